/*
 * Draws the start-up window and keeps it moving while other code works. The constructor builds the
 * controls from a layout table, centres the window, then lets Form_Load fill in the version and
 * start the timer. From then on the activity label has two writers: setActivity and the timer's
 * tick, which reads a progress file from the temp folder. A key press and the first paint on
 * screen go out as signals, for the receiver to act on.
 */
#include "main/app/frm_splash.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "common/paths.h"
#include "drawn/xp_progress_bar.h"
#include "main/app/mod_main_code.h"
#include "platform/fs/fs.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/timer/timer.h"

namespace {

using Window = SplashControls;
using Row = designed::Row<Window>;

// The labels are white on the picture.
QLabel* whiteLabel(QWidget* parent, double points) {
    auto* l = new QLabel(parent);
    l->setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), points));
    l->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    return l;
}
// The builders store each control in its member before returning it; Form_Load, setActivity and
// the tick use those pointers unchecked.
QWidget* version(Window& w, QWidget* container) {
    return w.lblVersion = whiteLabel(container, 8.25);
}
QWidget* activity(Window& w, QWidget* container) {
    w.lblActivity = whiteLabel(container, 9.75);
    w.lblActivity->setAlignment(Qt::AlignCenter);
    return w.lblActivity;
}
QWidget* busyBar(Window& w, QWidget* container) {
    w.ProgressBar1 = new XP_ProgressBar(container);
    w.ProgressBar1->setColor(32768);
    w.ProgressBar1->setScrolling(2);
    return w.ProgressBar1;
}

// The designed window, in twips; its controls go by their members alone.
constexpr int kWidth = 6225, kHeight = 4785;
const Row kLayout[] = {
    {{"", {360, 360, 1455, 255}, "Version ..."}, version},
    {{"", {360, 4080, 5535, 255}, "Loading..."}, activity},
    {{"", {360, 4350, 5535, 135}}, busyBar},
};

}  // namespace

frmSplash::frmSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::Tool) {
    setObjectName(QStringLiteral("frmSplash"));
    designed::sizeClient(this, kWidth, kHeight);
    // Must run before Form_Load, which writes to the label made here.
    designed::build<Window>(*this, this, kLayout);
    Timer1_ = new platform::ui::IntervalTimer(this, 250, false);
    connect(Timer1_, &platform::ui::IntervalTimer::Timer, this, &frmSplash::Timer1_Timer);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    Form_Load();
}

void frmSplash::setActivity(const QString& text) {
    lblActivity->setText(text);
    // Paints at once, so the text shows even if the caller goes on working without returning to
    // the event loop.
    lblActivity->repaint();
}

void frmSplash::Form_Load() {
    lblVersion->setText(QStringLiteral("Version %1.%2 Build %3")
                            .arg(ModMainCode::VersionMajor())
                            .arg(ModMainCode::VersionMinor())
                            .arg(ModMainCode::VersionRevision()));
    // The stand-in for the designed font is wider: the line grows rather than lose its end.
    lblVersion->resize(std::max(lblVersion->width(), lblVersion->sizeHint().width()),
                       lblVersion->height());
    Timer1_->setEnabled(true);
}

void frmSplash::Timer1_Timer() {
    // The bar gets 0, 2, ... 94; the next step, 96, is over 95 and wraps to 0, so a round takes 48
    // ticks.
    ProgressBar1->setValue(barPosition_);
    barPosition_ += 2;
    if (barPosition_ > 95) barPosition_ = 0;
    const auto native = platform::fs::toNative(
        (ModMainCode::GetTempFolder() + QStringLiteral("load.txt")).toStdString());
    // The bar has already moved by now, so a missing file stops only the text.
    if (!native) return;
    QFile f(QString::fromStdString(native->string()));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    // A half-written or locked file leaves the text as it was.
    lastLine_ = QString::fromUtf8(f.readLine()).trimmed();
    f.close();
    // Only the first line counts: "1200" is shown after the prefix, while an empty file keeps the
    // earlier text.
    if (!lastLine_.isEmpty())
        lblActivity->setText(QStringLiteral("Records extracted from iPod database: ") + lastLine_);
    lastLine_.clear();
}

void frmSplash::keyPressEvent(QKeyEvent* e) {
    e->accept();
    // Only hidden, not destroyed: the object stays valid for the signal's receiver.
    hide();
    emit unloadRequested();
}

void frmSplash::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    repaint();
}

void frmSplash::paintEvent(QPaintEvent*) {
    // The window's picture: the program's name on a dark field.
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(20, 40, 90));
    g.setColorAt(1, Qt::black);
    // The bottom 1100 twips stay black: from 4785 - 1100 = 3685 down, behind the activity text at
    // 4080 and the bar at 4350.
    p.fillRect(rect().adjusted(0, 0, 0, -platform::gdi::twipsToWholePixels(1100)), g);
    p.setPen(QColor(128, 168, 234));
    p.setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 32, true));
    p.drawText(
        rect().adjusted(0, 0, 0, -platform::gdi::twipsToWholePixels(1200)), Qt::AlignCenter,
        QStringLiteral(
            "Mellowin"));  // Painted for the screen only once the window system shows the window.
    // A paint before exposure leaves the flag unset, so a later one still sends the signal, once.
    if (!painted_ && windowHandle() && windowHandle()->isExposed()) {
        painted_ = true;
        emit firstPainted();
    }
}
