/*
 * Runs everything a check box and an option button have in common, leaving the picture of the box
 * to PaintBox and the effect of a click on the value to applyClick. Property setters and input
 * events change plain fields and then call Refresh, which repaints the whole control into surface_
 * from those fields. A mouse click passes through press, release and clickNotification before it
 * reaches runClick, while Space and a screen reader's action enter at runClick directly. The
 * constructor leaves the caption empty, so InitProperties or ReadProperties has to run before the
 * control shows its stored or starting look.
 */
#include "controls/choice_box.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBitmap>
#include <QKeyEvent>
#include <QMouseEvent>

#include "controls/colors.h"

namespace corvalen {

namespace gdi = platform::gdi;

namespace {

constexpr ColorLong kGreyText = gdi::rgb(167, 166, 170);
// Side of the square box in pixels. PaintCaption has its own 13 and 16 (the box plus a gap of 3),
// so a new size must be carried over there too.
constexpr int kBox = 13;

int roundInt(double v) {
    return int(gdi::roundHalfEven(v));
}

}  // namespace

// What a screen reader hears and does of a box it draws itself: a check box or an option
// button named by its caption, checked or not, that it can toggle as Space does.
class ChoiceBoxAccessible : public QAccessibleWidget {
public:
    ChoiceBoxAccessible(ChoiceBox* box, QAccessible::Role role) : QAccessibleWidget(box, role) {}

    QString text(QAccessible::Text t) const override {
        // A name set on the widget itself wins; the caption only fills in when there is none.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            QString name = box()->Caption();
            // The access key's marker is not read out; "&&" stands for one "&".
            name.replace(QLatin1String("&&"), QString(QChar(0xFFFF)));
            // Doubled markers are parked as U+FFFF by now, so this takes out single ones only:
            // "Save && E&xit" ends up as "Save & Exit".
            name.remove(QLatin1Char('&'));
            return name.replace(QChar(0xFFFF), QLatin1Char('&'));
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = box()->Checked();
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{toggleAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        // Toggle and press both take the path of Space, so the value changes, the box repaints and
        // Click is emitted. Going through clickNotification instead would depend on which mouse
        // button was pressed last.
        if (action == toggleAction() || action == pressAction())
            box()->runClick();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    // The cast holds because the constructor accepts nothing but a ChoiceBox.
    ChoiceBox* box() const { return static_cast<ChoiceBox*>(widget()); }
};

namespace {

QAccessibleInterface* choiceBoxInterface(const QString&, QObject* object) {
    if (auto* option = qobject_cast<OptionBox_Zol*>(object))
        return new ChoiceBoxAccessible(option, QAccessible::RadioButton);
    if (auto* check = qobject_cast<CheckBox_Zol*>(object))
        return new ChoiceBoxAccessible(check, QAccessible::CheckBox);
    // A null result tells Qt that this factory does not know the object, so it can look further.
    return nullptr;
}

}  // namespace

ChoiceBox::ChoiceBox(const QString& startCaption, QWidget* parent)
    : ZolControl(parent), startCaption_(startCaption) {
    // The initialiser of a local static runs once, so the first box built installs the factory for
    // all later ones.
    static const bool accessible = [] {
        QAccessible::installFactory(choiceBoxInterface);
        return true;
    }();
    (void)accessible;
    setFocusPolicy(Qt::StrongFocus);
    // No Refresh here: it would call PaintBox, which is still pure virtual while this base
    // constructor runs.
    resize(113, 22);
}

// Values for a newly placed control. They are not the fallbacks of ReadProperties: caption, font,
// background and tooltipTiengViet_ differ there. Fields are set directly, so nothing is marked as
// changed and one repaint serves them all.
void ChoiceBox::InitProperties() {
    font_ = storedFont(QStringLiteral("Arial"), 8.25);
    caption_ = startCaption_;
    tiengViet_ = true;
    forecolor_ = 0;
    shadow_ = true;
    shadowColor_ = 0xFFFFFF;
    backColor_ = gdi::systemColor(gdi::COLOR_BTNFACE);
    enabled_ = true;
    transparent_ = false;
    alignment_ = 0;
    checked_ = false;
    tooltipTiengViet_ = false;
    Refresh();
}

// Each fallback equals the default WriteProperties passes under the same key. Change the two
// together, or a control saved with the default could come back different.
void ChoiceBox::ReadProperties(const PropertyBag& bag) {
    tiengViet_ = bag.ReadProperty(QStringLiteral("TiengViet"), true).toBool();
    caption_ = bag.ReadProperty(QStringLiteral("Caption"), QString::fromLatin1(kDefaultCaption))
                   .toString();
    // WriteProperties stores colours as signed 32-bit numbers. Reading through 64 bits takes in a
    // negative value as well as one above 2147483647.
    forecolor_ = ColorLong(bag.ReadProperty(QStringLiteral("Forecolor"), 0).toLongLong());
    backColor_ =
        ColorLong(bag.ReadProperty(QStringLiteral("BackColor"), formBackColor()).toLongLong());
    shadowColor_ =
        ColorLong(bag.ReadProperty(QStringLiteral("ShadowColor"), 0xFFFFFF).toLongLong());
    shadow_ = bag.ReadProperty(QStringLiteral("Shadow"), true).toBool();
    alignment_ = bag.ReadProperty(QStringLiteral("Alignment"), 0).toInt();
    transparent_ = bag.ReadProperty(QStringLiteral("Transparent"), false).toBool();
    const QVariant font = bag.ReadProperty(QStringLiteral("Font"), formFont());
    // A stored value that cannot become a font gives way to the form's font.
    font_ = font.canConvert<QFont>() ? font.value<QFont>() : formFont();
    enabled_ = bag.ReadProperty(QStringLiteral("Enabled"), true).toBool();
    checked_ = bag.ReadProperty(QStringLiteral("Checked"), false).toBool();
    tooltipTiengViet_ = bag.ReadProperty(QStringLiteral("ToolTipTiengViet"), true).toBool();
    Refresh();
}

void ChoiceBox::WriteProperties(PropertyBag& bag) {
    bag.WriteProperty(QStringLiteral("TiengViet"), tiengViet_, true);
    bag.WriteProperty(QStringLiteral("Caption"), caption_, QString::fromLatin1(kDefaultCaption));
    bag.WriteProperty(QStringLiteral("Forecolor"), qint32(forecolor_), 0);
    bag.WriteProperty(QStringLiteral("BackColor"), qint32(backColor_), qint32(formBackColor()));
    bag.WriteProperty(QStringLiteral("ShadowColor"), qint32(shadowColor_), 0xFFFFFF);
    bag.WriteProperty(QStringLiteral("Shadow"), shadow_, true);
    bag.WriteProperty(QStringLiteral("Alignment"), alignment_, 0);
    bag.WriteProperty(QStringLiteral("Transparent"), transparent_, false);
    bag.WriteProperty(QStringLiteral("Font"), font_, formFont());
    bag.WriteProperty(QStringLiteral("Enabled"), enabled_, true);
    bag.WriteProperty(QStringLiteral("Checked"), checked_, false);
    bag.WriteProperty(QStringLiteral("ToolTipTiengViet"), tooltipTiengViet_, true);
    Refresh();
}

// Like the other setters, this does not compare with the old value: setting the same caption again
// still marks the property and repaints. The field must be stored first, since Refresh draws from
// it.
void ChoiceBox::setCaption(const QString& value) {
    caption_ = value;
    markChanged(QStringLiteral("Caption"));
    Refresh();
}
void ChoiceBox::setForecolor(ColorLong value) {
    forecolor_ = value;
    markChanged(QStringLiteral("Forecolor"));
    Refresh();
}
void ChoiceBox::setBackColor(ColorLong value) {
    backColor_ = value;
    markChanged(QStringLiteral("BackColor"));
    Refresh();
}
void ChoiceBox::setTransparent(bool value) {
    transparent_ = value;
    markChanged(QStringLiteral("Transparent"));
    Refresh();
}
// Values outside 0 to 3 are kept as given; boxOrigin then answers the top-left corner and
// PaintCaption starts from an empty rectangle.
void ChoiceBox::setAlignment(int value) {
    alignment_ = value;
    markChanged(QStringLiteral("Alignment"));
    Refresh();
}
void ChoiceBox::setFont(const QFont& value) {
    font_ = value;
    markChanged(QStringLiteral("Font"));
    Refresh();
}
void ChoiceBox::setShadow(bool value) {
    shadow_ = value;
    markChanged(QStringLiteral("Shadow"));
    Refresh();
}
void ChoiceBox::setShadowColor(ColorLong value) {
    shadowColor_ = value;
    markChanged(QStringLiteral("ShadowColor"));
    Refresh();
}
// Only the field changes here; Refresh passes it on to the widget.
void ChoiceBox::setEnabledProperty(bool value) {
    enabled_ = value;
    markChanged(QStringLiteral("Enabled"));
    Refresh();
}
// Sets the value without applyClick and without emitting Click, unlike runClick.
void ChoiceBox::setChecked(bool value) {
    checked_ = value;
    markChanged(QStringLiteral("Checked"));
    Refresh();
}

// Alignment 0 puts the box at the left, 1 at the right, 2 at the top and 3 at the bottom, centred
// along the other axis. The halving is an integer division: at 113 by 22, alignment 0 gives (0, 9
// / 2) = (0, 4) and alignment 1 gives (100, 4).
QPoint ChoiceBox::boxOrigin() const {
    const double W = width(), H = height();
    switch (alignment_) {
        case 0:
            return {0, roundInt(H - kBox) / 2};
        case 1:
            return {roundInt(W - kBox), roundInt(H - kBox) / 2};
        case 2:
            return {roundInt(W - kBox) / 2, 0};
        case 3:
            return {roundInt(W - kBox) / 2, roundInt(H - kBox)};
        default:
            return {0, 0};
    }
}

// WA_ForceDisabled is set when the widget itself was disabled, whatever its parent's state, so
// being equal to enabled_ means the two disagree. Qt updates the attribute before it moves the
// focus, so the nested Refresh from focusOutEvent finds them agreeing and does not call setEnabled
// again.
void ChoiceBox::Refresh() {
    // The window follows Enabled first: disabling it may take the focus away, and that
    // repaints on its own before this paint goes on.
    if (testAttribute(Qt::WA_ForceDisabled) == enabled_) QWidget::setEnabled(enabled_);

    // At least one pixel each way, because a QImage of zero size is null and cannot be painted on.
    surface_ = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    gdi::Dc dc(surface_);
    dc.fillRect(gdi::Rect{0, 0, surface_.width(), surface_.height()},
                transparent_ ? gdi::systemColor(gdi::COLOR_BTNFACE) : backColor_);
    Look look = Look::Normal;
    // Later tests override earlier ones, so a disabled box looks disabled whatever the pointer
    // does. A press dragged off the box shows the hover look until the button is let go.
    if (hoverState_ == eMouseLeavingClicking || hoverState_ == eMouseMoving) look = Look::Hover;
    if (hoverState_ == eMouseMovingClicking) look = Look::Pressed;
    if (!enabled_) look = Look::Disabled;
    PaintBox(dc, look, checked_);
    PaintCaption(dc);

    if (transparent_) {
        // Only the box, the tick, the caption and the focus rectangle stay; the pointer over
        // any other pixel is over the container.
        const QRgb face = gdi::toQRgb(gdi::systemColor(gdi::COLOR_BTNFACE)) & 0xFFFFFF;
        // RGB32 has no usable alpha. After the conversion every pixel is opaque, and those equal
        // to the button face colour are set to zero. This goes by colour alone, so a pixel that
        // PaintBox or PaintCaption draws in exactly that colour is cut out as well.
        QImage shaped = surface_.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < shaped.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(shaped.scanLine(y));
            for (int x = 0; x < shaped.width(); ++x)
                if ((line[x] & 0xFFFFFF) == face) line[x] = 0;
        }
        surface_ = shaped;
        // The mask also decides hits: mouseReleaseEvent checks it before counting a click.
        setMask(QBitmap::fromImage(shaped.createAlphaMask()));
    } else {
        // Without this, the shape from an earlier transparent paint would go on clipping the
        // control.
        clearMask();
    }
    update();
}

// Lays the caption out beside, below or above the box, centres it vertically, then draws shadow,
// text and focus rectangle in that order. Needs dc to cover the whole control.
void ChoiceBox::PaintCaption(gdi::Dc& dc) {
    const double W = width(), H = height();
    gdi::Rect r;
    unsigned align = gdi::DT_LEFT;
    switch (alignment_) {
        case 0:
            r = {16, 0, roundInt(W - 1), roundInt(H)};
            break;
        case 1:
            r = {1, 0, roundInt(W - 16), roundInt(H)}, align = gdi::DT_RIGHT;
            break;
        case 2:
            r = {1, 13, roundInt(W - 1), roundInt(H)}, align = gdi::DT_CENTER;
            break;
        case 3:
            r = {1, 0, roundInt(W - 1), roundInt(H - 13)}, align = gdi::DT_CENTER;
            break;
        default:
            r = {0, 0, 0, 0};
            break;
    }
    const QString text = shownText(caption_);
    dc.setFont(drawingFont(font_));
    dc.setBkMode(gdi::TRANSPARENT);
    const unsigned flags = gdi::DT_WORDBREAK | gdi::DT_NOCLIP | align;

    // DT_CALCRECT changes the rectangle it is given, so a copy is measured. With r from 0 to 22
    // and a text 14 high, the top moves to 4. A text 26 high gets top -2 and spills over both
    // edges evenly, which DT_NOCLIP lets through.
    gdi::Rect measure = r;
    const int h = dc.drawText(text, measure, flags | gdi::DT_CALCRECT);
    r.top += (r.bottom - r.top - h) / 2;

    // Drawn before the caption so that the caption lies on top; a disabled box has no shadow.
    if (shadow_ && enabled_) {
        gdi::Rect shadow = r;
        mAPI::ShiftRect(shadow, 1);
        dc.setTextColor(shadowColor_);
        dc.drawText(text, shadow, flags);
    }
    dc.setTextColor(enabled_ ? forecolor_ : kGreyText);
    gdi::Rect drawn = r;
    dc.drawText(text, drawn, flags);

    // Emptied before the early return, so lastFocusRect does not report a rectangle from an
    // earlier focus.
    focusRect_ = {};
    if (!hasFocus_) return;
    gdi::Rect f = r;
    f.left -= 1;
    f.top -= 2;
    f.bottom = f.top + h + 3;
    const int charHeight = dc.textExtent(text.left(1)).height();
    if (charHeight > 0 && h == charHeight)
        f.right = f.left + int(mAPI::MeasureTextW(dc, text)) + 2;
    else
        f.right += 1;
    dc.setTextColor(0);
    dc.drawFocusRect(f);
    focusRect_ = f;
}

void ChoiceBox::pressSteps(short button, short shift, float X, float Y) {
    // Kept before MouseDown goes out, because handlers receive the arguments by reference and may
    // change them. clickNotification and mouseDoubleClickEvent rely on the button really pressed.
    pressButton_ = button;
    emit MouseDown(button, shift, X, Y);
    // The holding window comes forward; the focus stays on this control.
    if (QWidget* form = window()) form->activateWindow();
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
}

void ChoiceBox::leftPress(short shift, float X, float Y) {
    // Set ahead of the real focus change, so this one repaint shows both the pressed look and the
    // focus rectangle. focusInEvent then skips its own repaint.
    hasFocus_ = true;
    hoverState_ = eMouseMovingClicking;
    Refresh();
    pressSteps(1, shift, X, Y);
}

void ChoiceBox::mousePressEvent(QMouseEvent* e) {
    const short button = mouseButtonOf(*e);
    const short shift = shiftOf(e->modifiers());
    const bool secondOfDouble = isSecondPressOfDoubleClick(*e);
    pressedHere_ = true;
    // Such a press leaves the recorded button, the look and inDoubleClick_ as they were.
    if (secondOfDouble) return;
    inDoubleClick_ = false;
    const float X = float(e->position().x()), Y = float(e->position().y());
    if (button == 1)
        leftPress(shift, X, Y);
    else
        pressSteps(button, shift, X, Y);
}

// Repeats the left press with fixed arguments, no shift and position (1, 1), and only if the last
// recorded press was a left one. inDoubleClick_ keeps the next release from counting, so a left
// double click gives two MouseDown but one Click.
void ChoiceBox::mouseDoubleClickEvent(QMouseEvent* e) {
    inDoubleClick_ = true;
    pressedHere_ = true;
    if (pressButton_ == 1) leftPress(0, 1, 1);
}

void ChoiceBox::mouseMoveEvent(QMouseEvent* e) {
    short button = mouseButtonsOf(*e);
    short shift = shiftOf(e->modifiers());
    float X = float(e->position().x()), Y = float(e->position().y());
    if (button == 0) handToolTip();
    if (trackHover(button, X, Y, true)) {
        if (button == 1) {
            // Coming back over the box with the left button still held restores the pressed look.
            hoverState_ = eMouseMovingClicking;
            Refresh();
        } else {
            const QPoint screen = e->globalPosition().toPoint();
            // A move event can arrive with the pointer still in place; comparing screen positions
            // avoids a repaint for it. MouseMove is emitted either way.
            if (screen != lastCursorPos_) {
                hoverState_ = eMouseMoving;
                Refresh();
                lastCursorPos_ = screen;
            }
        }
        emit MouseMove(button, shift, X, Y);
    } else {
        // Dragging off with the left button held changes the state once, and further moves outside
        // leave it alone. MouseLeave, though, is emitted for each such move.
        if (button == 1 && hoverState_ == eMouseMovingClicking) {
            hoverState_ = eMouseLeavingClicking;
            Refresh();
        } else if (hoverState_ != eMouseLeavingClicking) {
            hoverState_ = eMouseLeaving;
            Refresh();
        }
        emit MouseLeave(button, shift, X, Y);
    }
}

void ChoiceBox::mouseReleaseEvent(QMouseEvent* e) {
    short button = mouseButtonOf(*e);
    short shift = shiftOf(e->modifiers());
    float X = float(e->position().x()), Y = float(e->position().y());
    if (button == 1) {
        // Released while pressed over the box, it falls back to hover; released after being
        // dragged off, to normal.
        hoverState_ = hoverState_ == eMouseMovingClicking ? eMouseMoving : eMouseLeaving;
        Refresh();
    }
    emit MouseUp(button, shift, X, Y);
    // A click is a press and a release over the control; the release that ends a double
    // click is no new click.
    const bool over = rect().contains(e->position().toPoint()) &&
                      (!mask().isEmpty() ? mask().contains(e->position().toPoint()) : true);
    // On a transparent box a release over a cut-out pixel is not over the control. While another
    // button is still down, the release does not count either.
    const bool click = pressedHere_ && over && !inDoubleClick_ && e->buttons() == Qt::NoButton;
    // Both flags are reset before Click can go out, so a handler that lets further mouse events in
    // does not meet the state of this click.
    pressedHere_ = false;
    inDoubleClick_ = false;
    if (click) clickNotification();
}

void ChoiceBox::clickNotification() {
    // Only a press recorded as left changes the value; other buttons still give MouseDown and
    // MouseUp.
    if (pressButton_ != 1) return;
    runClick();
}

// The order matters: the value changes first and Click comes last, so a handler reading Checked
// gets the new value and the new picture is already painted.
void ChoiceBox::runClick() {
    applyClick();
    Refresh();
    emit Click();
}

void ChoiceBox::keyPressEvent(QKeyEvent* e) {
    short code = keyCodeOf(*e);
    short shift = shiftOf(e->modifiers());
    if (code == 32) {
        // Space changes the box whether or not the mouse was ever pressed on it, so that
        // it can be used from the keyboard alone.
        if (!e->isAutoRepeat()) runClick();
    } else if (code == 39) {
        focusNextChild();
    } else if (code == 37) {
        focusPreviousChild();
    }
    // Comes after the key has done its work, so for Space the Click precedes KeyDown, and a
    // handler changing the code cannot hold the action back. A held Space changes the box once but
    // repeats KeyDown.
    emit KeyDown(code, shift);
    const short ascii = keyAsciiOf(*e);
    // Zero means the key gives no character, and then there is no KeyPress.
    if (ascii != 0) {
        short a = ascii;
        emit KeyPress(a);
    }
}

void ChoiceBox::keyReleaseEvent(QKeyEvent* e) {
    short code = keyCodeOf(*e);
    short shift = shiftOf(e->modifiers());
    emit KeyUp(code, shift);
}

void ChoiceBox::focusInEvent(QFocusEvent*) {
    hasFocus_ = true;
    if (hoverState_ != eMouseMovingClicking) Refresh();
}

void ChoiceBox::focusOutEvent(QFocusEvent*) {
    hasFocus_ = false;
    // Needed to take the focus rectangle away; the hover state stays as it is.
    Refresh();
}

}  // namespace corvalen
