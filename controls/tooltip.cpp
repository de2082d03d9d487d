/*
 * Turns repeated requests for a tip into one window driven by three timers. SetTip stores the
 * request and starts the wait and process timers; the second tick of the wait calls ShowTip, which
 * draws the text into surface_ and places the window, and then the display timer starts. That
 * timer hides the window after a number of ticks, while the process timer hides it when a tick
 * finds the pointer over another window. The last window, text and pointer position decide whether
 * a request is new, so they outlive HideTip.
 */
#include "controls/tooltip.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QScreen>

#include "controls/control_frame.h"
#include "controls/vni.h"
#include "platform/ui/gdi/gdi.h"

namespace gdi = platform::gdi;

namespace {

constexpr gdi::ColorLong kStandardBack = gdi::rgb(255, 255, 225);

// Widgets live on the thread that runs the application's windows, so "one per thread" is
// one for that thread; it goes when the application object goes.
thread_local QPointer<FTip> tThreadTip;

}  // namespace

FTip& FTip::instance() {
    if (!tThreadTip) {
        tThreadTip = new FTip();
        // Runs while the application object is being destroyed. The QPointer is null if the window
        // has gone already, and deleting null does nothing.
        qAddPostRoutine([] { delete tThreadTip.data(); });
    }
    return *tThreadTip;
}

bool FTip::exists() {
    return !tThreadTip.isNull();
}

FTip::FTip()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      tmWaitStart_(this, 400, false),
      tmProcess_(this, 200, false),
      tmWaitEnd_(this, 400, false) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&tmWaitStart_, &platform::ui::IntervalTimer::Timer, this, &FTip::tmWaitStart_Timer);
    connect(&tmProcess_, &platform::ui::IntervalTimer::Timer, this, &FTip::tmProcess_Timer);
    connect(&tmWaitEnd_, &platform::ui::IntervalTimer::Timer, this, &FTip::tmWaitEnd_Timer);
    load();
}

void FTip::load() {
    tipBackColor_ = kStandardBack;
    tipTextColor_ = 0;
    largestWidth_ = 500;
    transparentLen_ = 255;
    font_ = StandFont();
    tmWaitStart_.setEnabled(true);
}

void FTip::resetForTest() {
    HideTip();
    tmWaitStart_.setEnabled(false);
    lastWindow_ = 0;
    lastText_.clear();
    tiengViet_ = false;
    waitEndCount_ = waitStartCount_ = 0;
    lastPointer_ = {};
    load();
}

QFont FTip::StandFont() {
    return corvalen::storedFont(QStringLiteral("Arial"), 10);
}

long FTip::TextWidthW(const gdi::Dc& dc, const QString& s) {
    return dc.textExtent(s).width();
}

void FTip::SetTip(qint32 tHwnd, const QString& s, ColorLong TTextColor, ColorLong TBackColor,
                  bool TiengViet, const std::optional<QString>& tFont, int tTipWidthMax) {
    // An empty text leaves a visible tip and the last request as they were.
    if (s.isEmpty()) return;
    largestWidth_ = tTipWidthMax;
    font_ = StandFont();
    if (tFont) font_.setFamily(*tFont);

    const QPoint pointer = corvalen::pointerPosition();
    // An exact repeat must not set the tick count back to 0, or frequent repeats would keep the
    // tip from showing. It also keeps a timed-out tip down until the pointer, text or window
    // changes.
    if (tHwnd == lastWindow_ && pointer == lastPointer_ && s == lastText_) return;
    // The tip stays where it is while the pointer moves over the same control.
    if (tHwnd == lastWindow_ && s == lastText_ && isVisible()) return;

    lastPointer_ = pointer;
    tipTextColor_ = TTextColor;
    tipBackColor_ = TBackColor == -1 ? kStandardBack : TBackColor;
    tiengViet_ = TiengViet;
    lastWindow_ = tHwnd;
    lastText_ = s;
    tmProcess_.setEnabled(true);
    if (isVisible()) {
        // Another control's tip is up: the new one replaces it without the delay.
        waitStartCount_ = 1;
        // With the count at 1 this call shows the tip at once and starts its display count over.
        tmWaitStart_Timer();
    } else {
        waitStartCount_ = 0;
        tmWaitStart_.setEnabled(true);
    }
    setWindowOpacity(transparentLen_ / 255.0);
}

void FTip::SetTipObject(QObject* Obj, ColorLong TTextColor, ColorLong TBackColor, bool TiengViet,
                        const std::optional<QString>& tFont, int tTipWidthMax) {
    if (!Obj) return;
    const QString text = Obj->property("Tag").toString();
    const QVariant hwnd = Obj->property("Hwnd");
    const qint32 window = hwnd.isValid() ? hwnd.toInt() : corvalen::handleOf(Obj);
    SetTip(window, text, TTextColor, TBackColor, TiengViet, tFont, tTipWidthMax);
}

void FTip::SetListTooltip(QListWidget* Mylst, int Button, float X, float Y, int lMaxWidth) {
    if (!Mylst || Button != 0) return;
    const QPoint at(gdi::twipsToWholePixels(X), gdi::twipsToWholePixels(Y));
    // X and Y count from the list's own corner, itemAt from its viewport's, which lies inside the
    // frame.
    QListWidgetItem* item = Mylst->itemAt(Mylst->viewport()->mapFrom(Mylst, at));
    Mylst->setProperty("Tag", item ? item->text() : QString());
    FTip::SetTip(corvalen::handleOf(Mylst), Mylst->property("Tag").toString(), 0, -1, true,
                 std::nullopt, lMaxWidth);
}

void FTip::tmWaitStart_Timer() {
    // The first tick after a request finds 0 and only raises the count; the second finds 1 and
    // shows.
    if (waitStartCount_ == 1) {
        waitEndCount_ = 0;
        ShowTip();
        tmWaitEnd_.setEnabled(true);
        tmWaitStart_.setEnabled(false);
    }
    waitStartCount_ = std::min(waitStartCount_ + 1, 255);
}

void FTip::tmWaitEnd_Timer() {
    // The count starts at 0, so the tick that finds 10 is the eleventh.
    if (waitEndCount_ == 10) HideTip();
    waitEndCount_ = std::min(waitEndCount_ + 1, 255);
}

void FTip::tmProcess_Timer() {
    if (corvalen::handleOf(corvalen::widgetUnderPointer()) != lastWindow_) {
        // HideTip leaves the wait timer alone, so a tip still waiting is cancelled here.
        tmWaitStart_.setEnabled(false);
        HideTip();
    }
}

void FTip::ShowTip() {
    // The window is armed from its load on; with nothing asked for yet there is nothing
    // to show.
    if (lastText_.isEmpty()) return;
    // lastText_ stays unconverted because SetTip compares it with the raw text of the next
    // request.
    const QString text =
        tiengViet_ ? mUnicode::VniToUnicode(lastText_, QString(mUnicode::kVniMarker)) : lastText_;
    const QPoint pointer = corvalen::pointerPosition();

    // Lay the text out first, so that the window is made its final size before the text is
    // drawn and no line is cut off by the size it had before.
    QImage probe(1, 1, QImage::Format_RGB32);
    gdi::Dc measure(probe);
    measure.setFont(corvalen::drawingFont(font_));
    const int w = int(TextWidthW(measure, text));
    gdi::Rect box{3, 3, 3 + w, 3};
    // With a limit of 300, a text 250 wide gives a right side of 253 and a window of 256. One 400
    // wide gets a right side of 306 and a window of 309, and wraps between 3 and 306.
    if (w > largestWidth_) box.right = largestWidth_ + 6;
    gdi::Rect laid = box;
    // DT_CALCRECT only measures; the tall rectangle lets the wrapped text decide the height.
    laid.bottom = std::numeric_limits<int>::max() / 2;
    const int h =
        measure.drawText(text, laid, gdi::DT_WORDBREAK | gdi::DT_CENTER | gdi::DT_CALCRECT);

    const int width = box.right + 3, height = h + 6;
    surface_ = QImage(width, height, QImage::Format_RGB32);
    gdi::Dc dc(surface_);
    dc.fillRect(gdi::Rect{0, 0, width, height}, tipBackColor_);
    dc.setFont(measure.font());
    dc.setBkMode(gdi::TRANSPARENT);
    dc.setTextColor(tipTextColor_);
    box.bottom = height;
    dc.drawText(text, box, gdi::DT_WORDBREAK | gdi::DT_CENTER);

    int x = pointer.x() + 1;
    const int y = pointer.y() + 22;
    const QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const int right = screen->geometry().x() + screen->geometry().width();
        // With the edge at 1920, a 100-pixel tip starting at 1900 moves to 1820.
        if (right < x + width) x = right - width;
    }
    setGeometry(x, y, width, height);
    show();

    const gdi::ColorLong light = gdi::rgb(220, 223, 228);
    dc.drawLine(0, 0, width, 0, light);
    dc.drawLine(0, 0, 0, height, light);
    // Drawn after the light edges, so the black ones take the bottom left and top right corners.
    dc.drawLine(0, height - 1, width, height - 1, 0);
    dc.drawLine(width - 1, 0, width - 1, height, 0);
    setWindowOpacity(transparentLen_ / 255.0);
    // surface_ got its border after show(), so the window is painted again.
    update();
}

void FTip::HideTip() {
    tmProcess_.setEnabled(false);
    tmWaitEnd_.setEnabled(false);
    hide();
}

void FTip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, surface_);
}
