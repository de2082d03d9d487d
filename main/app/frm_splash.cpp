#include "main/app/frm_splash.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <algorithm>

#include "common/paths.h"
#include "drawn/xp_progress_bar.h"
#include "main/app/mod_main_code.h"
#include "platform/fs/fs.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/timer/timer.h"

namespace {

struct Layout {
    int width = 6225, height = 4785;
    designed::Place lblVersion{360, 360, 1455, 255};
    designed::Place lblActivity{360, 4080, 5535, 255};
    designed::Place ProgressBar1{360, 4350, 5535, 135};
};
const Layout kLayout;

QLabel* whiteLabel(QWidget* parent, const QString& text, double points) {
    auto* l = new QLabel(text, parent);
    l->setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), points));
    l->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    return l;
}

}  // namespace

frmSplash::frmSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::Tool) {
    setObjectName(QStringLiteral("frmSplash"));
    designed::sizeClient(this, kLayout.width, kLayout.height);
    lblVersion_ = whiteLabel(this, QStringLiteral("Version ..."), 8.25);
    designed::place(lblVersion_, kLayout.lblVersion);
    lblActivity_ = whiteLabel(this, QStringLiteral("Loading..."), 9.75);
    lblActivity_->setAlignment(Qt::AlignCenter);
    designed::place(lblActivity_, kLayout.lblActivity);
    ProgressBar1_ = new XP_ProgressBar(this);
    ProgressBar1_->setColor(32768);
    ProgressBar1_->setScrolling(2);
    designed::place(ProgressBar1_, kLayout.ProgressBar1);
    Timer1_ = new platform::ui::IntervalTimer(this, 250, false);
    connect(Timer1_, &platform::ui::IntervalTimer::Timer, this, &frmSplash::Timer1_Timer);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    Form_Load();
}

void frmSplash::Form_Load() {
    lblVersion_->setText(QStringLiteral("Version %1.%2 Build %3")
                             .arg(ModMainCode::VersionMajor())
                             .arg(ModMainCode::VersionMinor())
                             .arg(ModMainCode::VersionRevision()));
    // The stand-in for the designed font is wider: the line grows rather than lose its end.
    lblVersion_->resize(std::max(lblVersion_->width(), lblVersion_->sizeHint().width()),
                        lblVersion_->height());
    Timer1_->setEnabled(true);
}

void frmSplash::Timer1_Timer() {
    ProgressBar1_->setValue(barPosition_);
    barPosition_ += 2;
    if (barPosition_ > 95) barPosition_ = 0;
    const auto native = platform::fs::toNative(
        (ModMainCode::GetTempFolder() + QStringLiteral("load.txt")).toStdString());
    if (!native) return;
    QFile f(QString::fromStdString(native->string()));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    // A half-written or locked file leaves the text as it was.
    lastLine_ = QString::fromUtf8(f.readLine()).trimmed();
    f.close();
    if (!lastLine_.isEmpty())
        lblActivity_->setText(QStringLiteral("Records extracted from iPod database: ") + lastLine_);
    lastLine_.clear();
}

void frmSplash::keyPressEvent(QKeyEvent* e) {
    e->accept();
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
    p.fillRect(rect().adjusted(0, 0, 0, -platform::gdi::twipsToWholePixels(1100)), g);
    p.setPen(QColor(128, 168, 234));
    p.setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 32, true));
    p.drawText(rect().adjusted(0, 0, 0, -platform::gdi::twipsToWholePixels(1200)), Qt::AlignCenter,
               QStringLiteral("Mellowin"));
}
