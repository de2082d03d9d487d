/*
 * Holds the push button's properties and turns mouse, key and focus events into its look and its
 * signals. The setters store a value and go through changed(), which marks the key and repaints.
 * The left mouse button and Space share press() and release(), which move hoverState_ and emit
 * MouseDown and MouseUp, while Click goes out only through clickNotification(). Painting reads
 * hoverState_, hasFocus_ and enabled_, so these must be set before PaintButton() runs.
 */
#include "controls/button.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "controls/vni.h"
#include "platform/ui/gdi/gdi.h"

namespace gdi = platform::gdi;
using corvalen::PropertyBag;

namespace {

const QString kStartCaption = QStringLiteral("Nu1t ba61m");

gdi::ColorLong colorOf(const QVariant& v) {
    return gdi::ColorLong(v.toLongLong());
}

QString converted(const QString& caption) {
    return mUnicode::VniToUnicode(caption, QString(mUnicode::kVniMarker));
}

}  // namespace

Button_Zol::Button_Zol(QWidget* parent)
    : ZolControl(parent), surfaceBack_(gdi::systemColor(gdi::COLOR_WINDOW)) {
    setFocusPolicy(Qt::StrongFocus);
    // At 15 twips to the pixel this is 86 x 24.
    resize(gdi::twipsToWholePixels(1290), gdi::twipsToWholePixels(360));
    font_ = corvalen::storedFont(QStringLiteral("Arial"), 9.75);
    // Lets eventFilter() see dynamic properties set on the container. Only the parent given here
    // is watched.
    if (parent) parent->installEventFilter(this);
    setCaption(kStartCaption);
    PaintButton();
}

void Button_Zol::changed(const char* key) {
    markChanged(QString::fromLatin1(key));
    PaintButton();
}

void Button_Zol::setButtonStyle(int v) {
    buttonStyle_ = v;
    changed("ButtonStyle");
}
void Button_Zol::setEnabledProperty(bool v) {
    // Set before the widget is disabled: losing the focus then repaints through focusOutEvent(),
    // which must already find the new value.
    enabled_ = v;
    QWidget::setEnabled(v);
    changed("Enabled");
}
void Button_Zol::setCaption(const QString& v) {
    caption_ = v;
    // Converted once here, so painting only picks between the two stored texts.
    captionTV_ = converted(v);
    changed("Caption");
}
void Button_Zol::setForecolor(ColorLong v) {
    forecolor_ = v;
    changed("Forecolor");
}
void Button_Zol::setShadowColor(ColorLong v) {
    shadowColor_ = v;
    changed("ShadowColor");
}
void Button_Zol::setShadow(bool v) {
    shadow_ = v;
    changed("Shadow");
}
void Button_Zol::setAlignmentText(int v) {
    alignmentText_ = v;
    changed("AlignmentText");
}
void Button_Zol::setFont(const QFont& v) {
    font_ = v;
    changed("Font");
}
void Button_Zol::setPicture(const QImage& v) {
    picture_ = v;
    changed("Picture");
}
void Button_Zol::setAlignmentPicture(int v) {
    alignmentPicture_ = v;
    changed("AlignmentPicture");
}
void Button_Zol::setPictureSize(int v) {
    pictureSize_ = v;
    changed("PictureSize");
}
void Button_Zol::setTransPicture(bool v) {
    transPicture_ = v;
    changed("TransPicture");
}
void Button_Zol::setTransColor(ColorLong v) {
    transColor_ = v;
    changed("TransColor");
}
void Button_Zol::setPictureWidth(qint32 v) {
    pictureWidth_ = v;
    changed("PictureWidth");
}
void Button_Zol::setPictureHeight(qint32 v) {
    pictureHeight_ = v;
    changed("PictureHeight");
}

// Writes the fields directly instead of calling the setters, so loading marks nothing as changed
// and paints once, at the end. Several defaults differ from the field initialisers in the class: a
// missing PictureSize gives 1 here, while a button that was never loaded has 0.
void Button_Zol::ReadProperties(const PropertyBag& bag) {
    enabled_ = bag.ReadProperty(QStringLiteral("Enabled"), true).toBool();
    buttonStyle_ = bag.ReadProperty(QStringLiteral("ButtonStyle"), 0).toInt();
    tiengViet_ = bag.ReadProperty(QStringLiteral("TiengViet"), true).toBool();
    caption_ = bag.ReadProperty(QStringLiteral("Caption"), kStartCaption).toString();
    captionTV_ = converted(caption_);
    forecolor_ = colorOf(bag.ReadProperty(QStringLiteral("Forecolor"), 0));
    shadowColor_ = colorOf(bag.ReadProperty(QStringLiteral("ShadowColor"), 0));
    shadow_ = bag.ReadProperty(QStringLiteral("Shadow"), true).toBool();
    alignmentText_ = bag.ReadProperty(QStringLiteral("AlignmentText"), 2).toInt();
    const QVariant font = bag.ReadProperty(QStringLiteral("Font"), formFont());
    // A stored value that is not a font falls back to the form's font.
    font_ = font.canConvert<QFont>() ? font.value<QFont>() : formFont();
    alignmentPicture_ = bag.ReadProperty(QStringLiteral("AlignmentPicture"), 0).toInt();
    pictureSize_ = bag.ReadProperty(QStringLiteral("PictureSize"), 1).toInt();
    transPicture_ = bag.ReadProperty(QStringLiteral("TransPicture"), true).toBool();
    transColor_ = colorOf(bag.ReadProperty(QStringLiteral("TransColor"), 0xFFFFFF));
    const QVariant picture = bag.ReadProperty(QStringLiteral("Picture"));
    picture_ = picture.canConvert<QImage>() ? picture.value<QImage>() : QImage();
    pictureWidth_ = bag.ReadProperty(QStringLiteral("PictureWidth"), 32).toInt();
    pictureHeight_ = bag.ReadProperty(QStringLiteral("PictureHeight"), 32).toInt();
    tooltipTiengViet_ = bag.ReadProperty(QStringLiteral("ToolTipTiengViet"), true).toBool();
    QWidget::setEnabled(enabled_);
    PaintButton();
}

// The defaults passed here equal those in ReadProperties() and have to change together with them.
void Button_Zol::WriteProperties(PropertyBag& bag) const {
    bag.WriteProperty(QStringLiteral("Enabled"), enabled_, true);
    bag.WriteProperty(QStringLiteral("ButtonStyle"), buttonStyle_, 0);
    bag.WriteProperty(QStringLiteral("TiengViet"), tiengViet_, true);
    bag.WriteProperty(QStringLiteral("Caption"), caption_, kStartCaption);
    bag.WriteProperty(QStringLiteral("Forecolor"), qint32(forecolor_), 0);
    bag.WriteProperty(QStringLiteral("ShadowColor"), qint32(shadowColor_), 0);
    bag.WriteProperty(QStringLiteral("Shadow"), shadow_, true);
    bag.WriteProperty(QStringLiteral("AlignmentText"), alignmentText_, 2);
    bag.WriteProperty(QStringLiteral("Font"), font_, formFont());
    bag.WriteProperty(QStringLiteral("AlignmentPicture"), alignmentPicture_, 0);
    bag.WriteProperty(QStringLiteral("PictureSize"), pictureSize_, 1);
    bag.WriteProperty(QStringLiteral("TransPicture"), transPicture_, true);
    bag.WriteProperty(QStringLiteral("TransColor"), qint32(transColor_), 0xFFFFFF);
    // A null picture is left out, and ReadProperties() turns the missing entry back into a null
    // image.
    if (!picture_.isNull()) bag.WriteProperty(QStringLiteral("Picture"), picture_);
    bag.WriteProperty(QStringLiteral("PictureWidth"), pictureWidth_);
    bag.WriteProperty(QStringLiteral("PictureHeight"), pictureHeight_);
    bag.WriteProperty(QStringLiteral("ToolTipTiengViet"), tooltipTiengViet_);
}

// Mouse and keyboard: HoverState follows the pointer and the left button, and every change
// repaints.

void Button_Zol::press(short button, short shift, float X, float Y) {
    if (button == 1) {
        hoverState_ = eMouseMovingClicking;
        hasFocus_ = true;
        PaintButton();
    }
    // Kept before MouseDown goes out, because its handlers get the button by reference and may
    // change it. clickNotification() relies on this value later.
    pressButton_ = button;
    emit MouseDown(button, shift, X, Y);
    // The holding window comes forward; the focus goes to the button itself.
    if (QWidget* form = window()) form->activateWindow();
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
}

void Button_Zol::release(short button, short shift, float X, float Y) {
    if (button == 1) {
        // A release while still pressed gives the hot look. After a drag off the button the state
        // is eMouseLeavingClicking, so the release gives the normal or focused look.
        hoverState_ = hoverState_ == eMouseMovingClicking ? eMouseMoving : eMouseLeaving;
        PaintButton();
    }
    emit MouseUp(button, shift, X, Y);
}

void Button_Zol::clickNotification() {
    // A release of another button can get this far too; only a last press with button 1 clicks.
    if (pressButton_ == 1) emit Click();
}

void Button_Zol::mousePressEvent(QMouseEvent* e) {
    pressedHere_ = true;
    // A press taken as the second of a pair is dropped here and left to mouseDoubleClickEvent(),
    // so MouseDown is not emitted twice for it.
    if (secondPress_.isSecond(*e)) return;
    inDoubleClick_ = false;
    press(corvalen::mouseButtonOf(*e), corvalen::shiftOf(e->modifiers()), float(e->position().x()),
          float(e->position().y()));
}

void Button_Zol::mouseDoubleClickEvent(QMouseEvent*) {
    // The second press of a double click shows pressed again but clicks no second time.
    pressedHere_ = true;
    inDoubleClick_ = true;
    // Uses the button of the first press and fixed coordinates, not those of the event. A left
    // double click thus gives MouseDown and MouseUp twice but Click once, as inDoubleClick_ holds
    // back the second.
    if (pressButton_ == 1) press(1, 0, 1, 1);
}

void Button_Zol::mouseMoveEvent(QMouseEvent* e) {
    short button = corvalen::mouseButtonsOf(*e);
    short shift = corvalen::shiftOf(e->modifiers());
    float X = float(e->position().x()), Y = float(e->position().y());
    if (button == 0) handToolTip();
    if (pointerInside(X, Y)) {
        // Qt reports moves outside a widget only while it holds the mouse, so the capture is what
        // lets the else branch notice the pointer leaving.
        captureMouse();
        hoverState_ = button == 1 ? eMouseMovingClicking : eMouseMoving;
        PaintButton();
        emit MouseMove(button, shift, X, Y);
    } else {
        if (button == 1 && hoverState_ == eMouseMovingClicking) {
            // Dragging off with the left button down swaps the pressed look for the hot one;
            // dragging back in restores eMouseMovingClicking above. Further moves outside leave
            // this state alone and skip the repaint.
            hoverState_ = eMouseLeavingClicking;
            PaintButton();
        } else if (hoverState_ != eMouseLeavingClicking) {
            hoverState_ = eMouseLeaving;
            PaintButton();
        }
        // While the left button is down the capture stays, so a drag that comes back is still
        // followed.
        if (button != 1) releaseCapture();
        emit MouseLeave(button, shift, X, Y);
    }
}

void Button_Zol::mouseReleaseEvent(QMouseEvent* e) {
    release(corvalen::mouseButtonOf(*e), corvalen::shiftOf(e->modifiers()),
            float(e->position().x()), float(e->position().y()));
    // A click needs the press to have begun here, no button still down and the release inside the
    // button. MouseUp has already gone out by now, so Click follows it.
    const bool click = pressedHere_ && !inDoubleClick_ && e->buttons() == Qt::NoButton &&
                       rect().contains(e->position().toPoint());
    // Cleared before Click, whose handler may run an event loop of its own, such as a modal
    // dialog, and bring new mouse events here.
    pressedHere_ = false;
    inDoubleClick_ = false;
    if (click) clickNotification();
}

void Button_Zol::keyPressEvent(QKeyEvent* e) {
    short code = corvalen::keyCodeOf(*e);
    short shift = corvalen::shiftOf(e->modifiers());
    if (code == 39) {
        // The focus may move to another control here, yet KeyDown and KeyPress below are still
        // emitted by this button.
        focusNextChild();
    } else if (code == 37) {
        focusPreviousChild();
    } else if (code == 32) {
        // Every repeat of a held Space presses again; only its release clicks.
        spaceHeld_ = true;
        press(1, 0, 0, 0);
    }
    emit KeyDown(code, shift);
    // Taken from the event again, so a KeyDown handler that changes its code does not alter
    // KeyPress.
    short ascii = corvalen::keyAsciiOf(*e);
    if (ascii != 0) emit KeyPress(ascii);
}

void Button_Zol::keyReleaseEvent(QKeyEvent* e) {
    // A held key repeats its going down, not its coming up.
    if (e->isAutoRepeat()) return;
    short code = corvalen::keyCodeOf(*e);
    short shift = corvalen::shiftOf(e->modifiers());
    // spaceHeld_ makes sure Space went down here: one pressed in another control and released here
    // clicks nothing. The signals come as MouseUp, Click, KeyUp.
    if (code == 32 && spaceHeld_) {
        release(1, 0, 0, 0);
        clickNotification();
        spaceHeld_ = false;
    }
    emit KeyUp(code, shift);
}

void Button_Zol::AccessKeyPress() {
    // clickNotification() asks for button 1, and no press has set it on this path. Neither the
    // look nor the focus changes, and no MouseDown or MouseUp is emitted.
    pressButton_ = 1;
    clickNotification();
}

void Button_Zol::focusInEvent(QFocusEvent*) {
    hasFocus_ = true;
    // The pressed look is the same with and without focus, and press() has already painted it.
    if (hoverState_ != eMouseMovingClicking) PaintButton();
}

void Button_Zol::focusOutEvent(QFocusEvent*) {
    hasFocus_ = false;
    // Losing the focus also drops a pressed or hot look until the next mouse move or press.
    hoverState_ = eMouseLeaving;
    PaintButton();
}

void Button_Zol::AmbientChanged(const QString&) {
    // The name is not looked at: each reported change beeps alike.
    QApplication::beep();
    emit beeped();
}

bool Button_Zol::eventFilter(QObject* watched, QEvent* e) {
    // The container's colour and font are the ambient properties it reports.
    if (watched == parentWidget() && e->type() == QEvent::DynamicPropertyChange) {
        const auto* change = static_cast<QDynamicPropertyChangeEvent*>(e);
        // The event is only observed; it still goes on to the base filter and the container.
        AmbientChanged(QString::fromLatin1(change->propertyName()));
    }
    return ZolControl::eventFilter(watched, e);
}
