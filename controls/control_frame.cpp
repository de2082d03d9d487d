#include "controls/control_frame.h"

#include "platform/ui/input/input.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>

#include <atomic>

#include "controls/about_box.h"
#include "controls/tooltip.h"
#include "controls/vni.h"

namespace corvalen {

namespace gdi = platform::gdi;

qint32 handleOf(const QObject* widget) {
    if (!widget) return 0;
    static const char* const kKey = "_corvalen_hwnd";
    const QVariant known = widget->property(kKey);
    if (known.isValid()) return known.toInt();
    // Handles look like the platform's: small even numbers above the reserved range.
    static std::atomic<qint32> next{0x10010};
    const qint32 handle = next.fetch_add(2);
    const_cast<QObject*>(widget)->setProperty(kKey, handle);
    return handle;
}

QFont storedFont(const QString& faceName, double points, bool bold, bool italic, bool underline,
                 bool strikeOut) {
    QFont f;
    f.setFamily(faceName);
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

short mouseButtonOf(const QMouseEvent& e) {
    return platform::ui::mouseButton(e.button());
}
short mouseButtonsOf(const QMouseEvent& e) {
    return platform::ui::mouseButton(e.buttons());
}
short shiftOf(Qt::KeyboardModifiers m) {
    return platform::ui::shiftState(m);
}
short keyCodeOf(const QKeyEvent& e) {
    return platform::ui::keyCode(e);
}

short keyAsciiOf(const QKeyEvent& e) {
    const QString t = e.text();
    if (t.isEmpty()) return 0;
    const char16_t c = t[0].unicode();
    return c < 0x8000 ? short(c) : 0;
}

QPoint pointerPosition() {
    return QCursor::pos();
}

QWidget* widgetUnderPointer() {
    return QApplication::widgetAt(QCursor::pos());
}

ZolControl::ZolControl(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ZolControl::setTiengViet(bool value) {
    tiengViet_ = value;
    markChanged(QStringLiteral("TiengViet"));
    Refresh();
}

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
    if (!(X >= 0 && X <= float(width()) && Y >= 0 && Y <= float(height()))) return false;
    return widgetUnderPointer() == this;
}

void ZolControl::captureMouse() {
    if (isVisible() && QWidget::mouseGrabber() != this) grabMouse();
}

void ZolControl::releaseCapture() {
    if (QWidget::mouseGrabber() == this) releaseMouse();
}

bool ZolControl::trackHover(short button, float X, float Y, bool keepWhileLeftHeld) {
    if (pointerInside(X, Y)) {
        captureMouse();
        return true;
    }
    if (!(keepWhileLeftHeld && button == 1)) releaseCapture();
    return false;
}

bool ZolControl::isSecondPressOfDoubleClick(const QMouseEvent& e) {
    const QStyleHints* hints = QGuiApplication::styleHints();
    const QPoint at = e.position().toPoint();
    const bool left = e.button() == Qt::LeftButton;
    // Events made by a program carry no time and are never taken for a double click.
    const bool second = left && lastPressLeft_ && e.timestamp() != 0 &&
                        e.timestamp() - lastPressTime_ < ulong(hints->mouseDoubleClickInterval()) &&
                        std::abs(at.x() - lastPressPos_.x()) <= hints->mouseDoubleClickDistance() &&
                        std::abs(at.y() - lastPressPos_.y()) <= hints->mouseDoubleClickDistance();
    // A third press starts counting afresh, as the window system does.
    lastPressLeft_ = left && !second;
    lastPressTime_ = e.timestamp();
    lastPressPos_ = at;
    return second;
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
