/*
 * Gives the controls their common ground: window handles, fonts, mouse and key arguments in the
 * host's numbers, and the ZolControl base class. Drawing is left to the derived control's Refresh,
 * which the language switch and a resize both call; paintEvent only copies surface_ to the screen.
 * The tooltip text and the form's colour and font are looked up as Qt properties by name, so a
 * host can supply them without knowing these classes.
 */
#include "controls/control_frame.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <atomic>

#include "controls/about_box.h"
#include "controls/tooltip.h"
#include "controls/vni.h"

namespace corvalen {

namespace gdi = platform::gdi;

qint32 handleOf(const QObject* widget) {
    if (!widget) return 0;
    static const char* const kKey = "_corvalen_hwnd";
    // The number is kept on the widget itself as a dynamic property: the first call hands it out
    // and later calls find it again. The first widget asked about gets 65552, the next 65554.
    const QVariant known = widget->property(kKey);
    if (known.isValid()) return known.toInt();
    // Handles look like the platform's: small even numbers above the reserved range.
    static std::atomic<qint32> next{0x10010};
    const qint32 handle = next.fetch_add(2);
    // Storing the number changes the object, hence the cast, though to callers this is a mere
    // query.
    const_cast<QObject*>(widget)->setProperty(kKey, handle);
    return handle;
}

QFont storedFont(const QString& faceName, double points, bool bold, bool italic, bool underline,
                 bool strikeOut) {
    QFont f;
    f.setFamily(faceName);
    // Qt refuses a point size of zero or less, so such a size becomes 8.25.
    f.setPointSizeF(points > 0 ? points : 8.25);
    f.setBold(bold);
    f.setItalic(italic);
    f.setUnderline(underline);
    f.setStrikeOut(strikeOut);
    return f;
}

QFont drawingFont(const QFont& stored) {
    return gdi::makeFont(stored.family(), stored.pointSizeF(), stored.bold(), stored.italic(),
                         stored.underline(), stored.strikeOut());
}

// The values are bits and add up: left and right together give 3.
static short buttonsOf(Qt::MouseButtons b) {
    short out = 0;
    if (b & Qt::LeftButton) out |= 1;
    if (b & Qt::RightButton) out |= 2;
    if (b & Qt::MiddleButton) out |= 4;
    return out;
}

short mouseButtonOf(const QMouseEvent& e) {
    return buttonsOf(e.button());
}
short mouseButtonsOf(const QMouseEvent& e) {
    return buttonsOf(e.buttons());
}

short shiftOf(Qt::KeyboardModifiers m) {
    short out = 0;
    if (m & Qt::ShiftModifier) out |= 1;
    if (m & Qt::ControlModifier) out |= 2;
    if (m & Qt::AltModifier) out |= 4;
    return out;
}

short keyCodeOf(const QKeyEvent& e) {
    const int k = e.key();
    // Qt's codes for these keys equal their upper-case character codes, so the number passes
    // unchanged.
    if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9) ||
        k == Qt::Key_Space)
        return short(k);
    // The function keys follow each other in both numberings, so F5 gives 112 + 4 = 116.
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return short(112 + (k - Qt::Key_F1));
    switch (k) {
        case Qt::Key_Backspace:
            return 8;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return 9;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return 13;
        case Qt::Key_Shift:
            return 16;
        case Qt::Key_Control:
            return 17;
        case Qt::Key_Alt:
            return 18;
        case Qt::Key_Pause:
            return 19;
        case Qt::Key_CapsLock:
            return 20;
        case Qt::Key_Escape:
            return 27;
        case Qt::Key_PageUp:
            return 33;
        case Qt::Key_PageDown:
            return 34;
        case Qt::Key_End:
            return 35;
        case Qt::Key_Home:
            return 36;
        case Qt::Key_Left:
            return 37;
        case Qt::Key_Up:
            return 38;
        case Qt::Key_Right:
            return 39;
        case Qt::Key_Down:
            return 40;
        case Qt::Key_Insert:
            return 45;
        case Qt::Key_Delete:
            return 46;
        default:
            return 0;
    }
}

short keyAsciiOf(const QKeyEvent& e) {
    const QString t = e.text();
    if (t.isEmpty()) return 0;
    const char16_t c = t[0].unicode();
    // Only the first UTF-16 unit counts. From 0x8000 on it would not fit a signed short and is
    // given as 0; a Vietnamese letter such as U+1EA1 passes as 7841.
    return c < 0x8000 ? short(c) : 0;
}

QPoint pointerPosition() {
    return QCursor::pos();
}

QWidget* widgetUnderPointer() {
    return QApplication::widgetAt(QCursor::pos());
}

ZolControl::ZolControl(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends moves only while a button is held, and plain hovering would go
    // unseen.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ZolControl::setTiengViet(bool value) {
    tiengViet_ = value;
    markChanged(QStringLiteral("TiengViet"));
    Refresh();
}

// The switch matters when handToolTip passes the text on, so no repaint is made.
void ZolControl::setTooltipTiengViet(bool value) {
    tooltipTiengViet_ = value;
    markChanged(QStringLiteral("ToolTipTiengViet"));
}

void ZolControl::About() {
    try {
        fAbout::showModal();
    } catch (...) {
        // The caller of About is never troubled by the box.
    }
}

QString ZolControl::hostToolTipText() const {
    const QVariant v = property("ToolTipText");
    return v.isValid() ? v.toString() : QString();
}

ColorLong ZolControl::formBackColor() const {
    const QVariant v = window()->property("BackColor");
    if (v.isValid()) return ColorLong(v.toLongLong());
    return gdi::systemColor(gdi::COLOR_BTNFACE);
}

QFont ZolControl::formFont() const {
    const QVariant v = window()->property("Font");
    if (v.isValid() && v.canConvert<QFont>()) return v.value<QFont>();
    return storedFont(QStringLiteral("MS Sans Serif"), 8.25);
}

QString ZolControl::shownText(const QString& stored) const {
    return tiengViet_ ? mUnicode::VniToUnicode(stored, QString(mUnicode::kVniMarker)) : stored;
}

void ZolControl::handToolTip() {
    const QString tip = hostToolTipText();
    if (tip.isEmpty()) return;
    FTip::instance().SetTip(Hwnd(), tip, 0, -1, tooltipTiengViet_, QStringLiteral("Verdana"), 300);
}

bool ZolControl::pointerInside(float X, float Y) const {
    // Written as a negated range test so that a NaN coordinate counts as outside too.
    if (!(X >= 0 && X <= float(width()) && Y >= 0 && Y <= float(height()))) return false;
    // This asks where the pointer is now, which may be later than the event that gave X and Y.
    return widgetUnderPointer() == this;
}

void ZolControl::captureMouse() {
    // Qt grabs the mouse only for a visible widget, and a grab already held is not repeated.
    if (isVisible() && QWidget::mouseGrabber() != this) grabMouse();
}

void ZolControl::releaseCapture() {
    // Only the control's own grab is given up, so another widget's capture stays.
    if (QWidget::mouseGrabber() == this) releaseMouse();
}

void ZolControl::paintEvent(QPaintEvent*) {
    if (surface_.isNull()) return;
    QPainter p(this);
    p.drawImage(0, 0, surface_);
}

void ZolControl::resizeEvent(QResizeEvent*) {
    Refresh();
}

}  // namespace corvalen
