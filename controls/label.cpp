/*
 * Keeps a label's properties, size and picture in step and turns Qt mouse events into the label's
 * own signals. A setter stores its value and goes through changed, which marks the property and
 * runs UpdateLabel; that measures the text when AutoSize is on, resizes, paints and emits Change.
 * A resize leads back into UpdateLabel, and the nesting ends once the measured size equals the
 * current one. ReadProperties fills the fields directly and repaints once, with the same defaults
 * that WriteProperties compares against. The mouse handlers share pressedHere_ and inDoubleClick_,
 * which decide whether a release counts as a click.
 */
#include "controls/label.h"

#include <QMouseEvent>

#include <limits>

#include "controls/colors.h"
#include "platform/errors/errors.h"

namespace gdi = platform::gdi;
using corvalen::PropertyBag;

namespace {

// Sums of sizes are 32-bit and report an overflow rather than wrap.
qint32 checked32(qint64 v) {
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        throw platform::errors::overflow();
    return qint32(v);
}

// A size given in twips at the fixed 15 to the pixel must fit a 32-bit value.
int checkedPixels(qint64 px) {
    // The product is tested before the clamp, so 143165577 px, which is 2147483655 twips, throws,
    // while 143165576 px passes and is then cut to QWIDGETSIZE_MAX.
    checked32(px * gdi::kTwipsPerPixel);
    return int(std::clamp<qint64>(px, 0, QWIDGETSIZE_MAX));
}

// A stored value that does not convert to a number reads as 0, which is black.
gdi::ColorLong colorOf(const QVariant& v) {
    return gdi::ColorLong(v.toLongLong());
}

}  // namespace

Label_Zol::Label_Zol(QWidget* parent) : ZolControl(parent) {
    font_ = corvalen::storedFont(QStringLiteral("Arial"), 8.25);
    resize(100, 20);
    // Resizing a hidden widget only leaves a resize event pending, so the first picture has to be
    // painted by this direct call.
    UpdateLabel();
}

// Runs after the setter has stored its value, with no test for an unchanged one: setting the same
// value again still marks and repaints. Marking comes first, so when UpdateLabel throws an
// overflow the property is already stored and marked.
void Label_Zol::changed(const char* key) {
    markChanged(QString::fromLatin1(key));
    UpdateLabel();
}

// Keeps the text as typed; shownText prepares it for display at each update, so Text gives back
// what was set.
void Label_Zol::setText(const QString& v) {
    text_ = v;
    changed("Text");
}
void Label_Zol::setAutoSize(bool v) {
    autoSize_ = v;
    changed("AutoSize");
}
void Label_Zol::setBackColor(ColorLong v) {
    backColor_ = v;
    changed("BackColor");
}
void Label_Zol::setForecolor(ColorLong v) {
    forecolor_ = v;
    changed("ForeColor");
}
void Label_Zol::setBorderColor(ColorLong v) {
    borderColor_ = v;
    changed("BorderColor");
}
void Label_Zol::setBorderSize(qint32 v) {
    // A negative size keeps the old value, yet the call still marks, repaints and emits Change.
    // With the 3D and frame styles the repaint then overwrites the size with 2 or 3.
    if (v >= 0) borderSize_ = v;
    changed("BorderSize");
}
void Label_Zol::setFont(const QFont& v) {
    font_ = v;
    changed("Font");
}
void Label_Zol::setWordWrap(bool v) {
    wordWrap_ = v;
    changed("WordWrap");
}
void Label_Zol::setBorderStyle(int v) {
    borderStyle_ = v;
    changed("BorderStyle");
}
void Label_Zol::setTransparent(bool v) {
    transparent_ = v;
    changed("Transparent");
}
void Label_Zol::setEdgeSpace(qint32 v) {
    if (v >= 0) edgeSpace_ = v;
    changed("EdgeSpace");
}
void Label_Zol::setOutlineColor(ColorLong v) {
    // System colours are negative numbers and are ignored here; the other colour setters take
    // them.
    if (v >= 0) outlineColor_ = v;
    changed("OutlineColor");
}
void Label_Zol::setShadow(bool v) {
    shadow_ = v;
    changed("Shadow");
}
void Label_Zol::setShadowDepth(short v) {
    if (v >= 0) shadowDepth_ = v;
    changed("ShadowDepth");
}
void Label_Zol::setShadowStyle(int v) {
    shadowStyle_ = v;
    changed("ShadowStyle");
}
void Label_Zol::setShadowColorStart(ColorLong v) {
    shadowColorStart_ = v;
    changed("ShadowColorStart");
}
void Label_Zol::setShadowColorEnd(ColorLong v) {
    shadowColorEnd_ = v;
    changed("ShadowColorEnd");
}
void Label_Zol::setAlignment(int v) {
    alignment_ = v;
    changed("Alignment");
}
void Label_Zol::setBackColorStyle(int v) {
    backColorStyle_ = v;
    changed("BackColorStyle");
}
void Label_Zol::setGradientBackColorStyle(int v) {
    gradientStyle_ = v;
    changed("GradientBackColorStyle");
}
void Label_Zol::setGradientBackColorStart(ColorLong v) {
    gradientStart_ = v;
    changed("GradientBackColorStart");
}
void Label_Zol::setGradientBackColorEnd(ColorLong v) {
    gradientEnd_ = v;
    changed("GradientBackColorEnd");
}

void Label_Zol::UpdateLabel() {
    const QString text = shownText(text_);
    if (autoSize_) {
        // 64-bit copies keep the sums below from wrapping before checked32 sees them. A shadow
        // that is off takes no room.
        const qint64 B = borderSize_, E = edgeSpace_, S = shadow_ ? shadowDepth_ : 0;
        // Measuring needs a Dc on some image. What is drawn on it here is dropped, since
        // PaintLabel starts a new picture.
        if (surface_.size() != size() || surface_.isNull())
            surface_ = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
        gdi::Dc dc(surface_);
        dc.setFont(corvalen::drawingFont(font_));
        dc.setBkMode(gdi::TRANSPARENT);
        dc.setTextColor(forecolor_);
        qint64 T = 0;
        int newWidth = width();
        if (wordWrap_) {
            // Wrapping keeps the width and lets the height follow. With width 60, border 2, edge
            // space 3 and depth 1 the text gets x from 5 to 54. The height comes from the result
            // of DrawLabelText, not from the 100 given here.
            const gdi::Rect r{checked32(B + E), checked32(B + E),
                              checked32(qint64(width()) - B - E - S), 100};
            T = DrawLabelText(dc, text, r, true);
        } else {
            // Without wrapping the width follows the text: border 2, edge space 3 and depth 1 add
            // 4 + 6 + 1 = 11 px.
            newWidth = checkedPixels(checked32(mAPI::MeasureTextW(dc, text) + 2 * B + 2 * E + S));
            // The height of one line is used whatever the text holds, so an empty text keeps a
            // line's height and a line break adds none.
            T = dc.textExtent(QStringLiteral("A")).height();
        }
        const int newHeight = checkedPixels(checked32(T + 2 * B + 2 * E + S));
        applySize(newWidth, newHeight);
    }
    // Painting follows the sizing because the picture takes the widget's size. After a size change
    // the nested UpdateLabel has already painted and emitted Change, so Change comes twice.
    PaintLabel(text);
    emit Change();
}

void Label_Zol::applySize(int w, int h) {
    // This test ends the recursion: the nested UpdateLabel measures the same size and does not
    // resize again.
    if (size() == QSize(w, h)) return;
    resize(w, h);
    // A hidden window learns of its new size only when shown; the size change is handled
    // here and now in either case, so that the label is laid out at once.
    if (testAttribute(Qt::WA_PendingResizeEvent)) {
        // Clearing the flag keeps Qt from delivering the same pending resize when the label is
        // shown.
        setAttribute(Qt::WA_PendingResizeEvent, false);
        UpdateLabel();
    }
}

// With AutoSize on, a size given from outside can be corrected here, because UpdateLabel measures
// again and resizes back. Qt does not support exceptions leaving an event handler, so an overflow
// has to be caught.
void Label_Zol::resizeEvent(QResizeEvent*) {
    try {
        UpdateLabel();
    } catch (const platform::errors::Error&) {
        // A window's resize has no caller to hear of it; the picture keeps what was drawn.
    }
}

// Assigns the fields directly, so one repaint at the end covers them together. The defaults differ
// from a new label's values: an empty bag gives a transparent label without shadow. They must
// match those in WriteProperties, or a value left out on saving would load as another.
void Label_Zol::ReadProperties(const PropertyBag& bag) {
    const QVariant font = bag.ReadProperty(QStringLiteral("Font"), formFont());
    // A stored entry that does not convert to a font falls back to the form's font.
    font_ = font.canConvert<QFont>() ? font.value<QFont>() : formFont();
    text_ = bag.ReadProperty(QStringLiteral("Text"), QStringLiteral("Nha4n")).toString();
    autoSize_ = bag.ReadProperty(QStringLiteral("AutoSize"), false).toBool();
    wordWrap_ = bag.ReadProperty(QStringLiteral("WordWrap"), false).toBool();
    tiengViet_ = bag.ReadProperty(QStringLiteral("TiengViet"), true).toBool();
    backColor_ = colorOf(
        bag.ReadProperty(QStringLiteral("BackColor"), gdi::systemColor(gdi::COLOR_BTNFACE)));
    forecolor_ = colorOf(bag.ReadProperty(QStringLiteral("ForeColor"), 0));
    borderColor_ = colorOf(bag.ReadProperty(QStringLiteral("BorderColor"), 0));
    borderSize_ = bag.ReadProperty(QStringLiteral("BorderSize"), 1).toInt();
    borderStyle_ = bag.ReadProperty(QStringLiteral("BorderStyle"), 0).toInt();
    transparent_ = bag.ReadProperty(QStringLiteral("Transparent"), true).toBool();
    edgeSpace_ = bag.ReadProperty(QStringLiteral("EdgeSpace"), 1).toInt();
    outlineColor_ = colorOf(bag.ReadProperty(QStringLiteral("OutlineColor"), 0xFFFFFF));
    shadow_ = bag.ReadProperty(QStringLiteral("Shadow"), false).toBool();
    shadowDepth_ = short(bag.ReadProperty(QStringLiteral("ShadowDepth"), 1).toInt());
    shadowStyle_ = bag.ReadProperty(QStringLiteral("ShadowStyle"), 0).toInt();
    // ForeColor must be read before this, as it is the default: with ForeColor 0x123456 and no
    // stored start colour, the shadow starts at 0x123456.
    shadowColorStart_ =
        colorOf(bag.ReadProperty(QStringLiteral("ShadowColorStart"), qint32(forecolor_)));
    shadowColorEnd_ = colorOf(bag.ReadProperty(QStringLiteral("ShadowColorEnd"), 0xFFFFFF));
    alignment_ = bag.ReadProperty(QStringLiteral("Alignment"), 0).toInt();
    backColorStyle_ = bag.ReadProperty(QStringLiteral("BackColorStyle"), 0).toInt();
    gradientStyle_ = bag.ReadProperty(QStringLiteral("GradientBackColorStyle"), 0).toInt();
    gradientStart_ = colorOf(bag.ReadProperty(QStringLiteral("GradientBackColorStart"), 0));
    gradientEnd_ = colorOf(bag.ReadProperty(QStringLiteral("GradientBackColorEnd"), 0xFFFFFF));
    tooltipTiengViet_ = bag.ReadProperty(QStringLiteral("ToolTipTiengViet"), true).toBool();
    UpdateLabel();
}

// Hands the values over with their defaults, and a value equal to its default is left out of the
// bag. Nothing is repainted, so Change is not emitted.
void Label_Zol::WriteProperties(PropertyBag& bag) const {
    bag.WriteProperty(QStringLiteral("Font"), font_, formFont());
    bag.WriteProperty(QStringLiteral("Text"), text_, QStringLiteral("Nha4n"));
    bag.WriteProperty(QStringLiteral("AutoSize"), autoSize_, false);
    bag.WriteProperty(QStringLiteral("WordWrap"), wordWrap_, false);
    bag.WriteProperty(QStringLiteral("TiengViet"), tiengViet_, true);
    bag.WriteProperty(QStringLiteral("BackColor"), qint32(backColor_),
                      qint32(gdi::systemColor(gdi::COLOR_BTNFACE)));
    bag.WriteProperty(QStringLiteral("ForeColor"), qint32(forecolor_), 0);
    bag.WriteProperty(QStringLiteral("BorderColor"), qint32(borderColor_), 0);
    bag.WriteProperty(QStringLiteral("BorderSize"), borderSize_, 1);
    bag.WriteProperty(QStringLiteral("BorderStyle"), borderStyle_, 0);
    bag.WriteProperty(QStringLiteral("Transparent"), transparent_, true);
    bag.WriteProperty(QStringLiteral("EdgeSpace"), edgeSpace_, 1);
    bag.WriteProperty(QStringLiteral("OutlineColor"), qint32(outlineColor_), 0xFFFFFF);
    bag.WriteProperty(QStringLiteral("Shadow"), shadow_, false);
    bag.WriteProperty(QStringLiteral("ShadowDepth"), shadowDepth_, 1);
    bag.WriteProperty(QStringLiteral("ShadowStyle"), shadowStyle_, 0);
    // Compared with the text colour instead of a fixed number: equal colours store nothing, and on
    // loading the shadow start follows ForeColor.
    bag.WriteProperty(QStringLiteral("ShadowColorStart"), qint32(shadowColorStart_),
                      qint32(forecolor_));
    bag.WriteProperty(QStringLiteral("ShadowColorEnd"), qint32(shadowColorEnd_), 0xFFFFFF);
    bag.WriteProperty(QStringLiteral("Alignment"), alignment_, 0);
    bag.WriteProperty(QStringLiteral("BackColorStyle"), backColorStyle_, 0);
    bag.WriteProperty(QStringLiteral("GradientBackColorStyle"), gradientStyle_, 0);
    bag.WriteProperty(QStringLiteral("GradientBackColorStart"), qint32(gradientStart_), 0);
    bag.WriteProperty(QStringLiteral("GradientBackColorEnd"), qint32(gradientEnd_), 0xFFFFFF);
    bag.WriteProperty(QStringLiteral("ToolTipTiengViet"), tooltipTiengViet_, true);
}

void Label_Zol::mousePressEvent(QMouseEvent* e) {
    // The signals take references, so the values are put into locals that a slot may overwrite.
    short button = corvalen::mouseButtonOf(*e);
    short shift = corvalen::shiftOf(e->modifiers());
    float X = float(e->position().x()), Y = float(e->position().y());
    pressedHere_ = true;
    // The second press of a double click stops here without MouseDown; DblClick comes from
    // mouseDoubleClickEvent.
    if (secondPress_.isSecond(*e)) return;
    inDoubleClick_ = false;
    emit MouseDown(button, shift, X, Y);
    // The form holding the label takes the focus, as a click on a bare form would.
    if (QWidget* form = parentWidget()) form->setFocus(Qt::MouseFocusReason);
}

// QWidget's own handler would call mousePressEvent; this one does not, so the press is not handled
// twice. inDoubleClick_ makes the coming release send MouseUp without Click.
void Label_Zol::mouseDoubleClickEvent(QMouseEvent*) {
    pressedHere_ = true;
    inDoubleClick_ = true;
    emit DblClick();
}

void Label_Zol::mouseMoveEvent(QMouseEvent* e) {
    short button = corvalen::mouseButtonsOf(*e);
    short shift = corvalen::shiftOf(e->modifiers());
    float X = float(e->position().x()), Y = float(e->position().y());
    if (button == 0) handToolTip();
    // The capture taken inside lets the first move outside still arrive here; that move gives up
    // the capture and is reported as MouseLeave.
    if (pointerInside(X, Y)) {
        captureMouse();
        emit MouseMove(button, shift, X, Y);
    } else {
        releaseCapture();
        emit MouseLeave(button, shift, X, Y);
    }
}

void Label_Zol::mouseReleaseEvent(QMouseEvent* e) {
    short button = corvalen::mouseButtonOf(*e);
    short shift = corvalen::shiftOf(e->modifiers());
    float X = float(e->position().x()), Y = float(e->position().y());
    // MouseUp goes out before Click, also for a release that is no click. The click test below
    // reads the event and not X and Y, which a slot may have changed.
    emit MouseUp(button, shift, X, Y);
    // A click is a press and a release over the label; the release that ends a double
    // click is no new click.
    const bool click = pressedHere_ && !inDoubleClick_ && e->buttons() == Qt::NoButton &&
                       rect().contains(e->position().toPoint());
    // Both flags are reset before Click is emitted, so a slot that opens a dialog leaves no old
    // press behind.
    pressedHere_ = false;
    inDoubleClick_ = false;
    if (click) emit Click();
}
