#include "controls/about_box.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

#include "controls/colors.h"
#include "controls/control_frame.h"
#include "controls/vni.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/timer/timer.h"

namespace gdi = platform::gdi;

namespace {

thread_local QPointer<fAbout> tThreadAbout;

// 5160 x 1665 twips.
constexpr int kWidth = 344, kHeight = 111;

}  // namespace

void fAbout::showModal() {
    if (!tThreadAbout) tThreadAbout = new fAbout();
    QPointer<fAbout> box = tThreadAbout;
    box->exec();
    delete box.data();
}

fAbout* fAbout::current() {
    return tThreadAbout.data();
}

fAbout::fAbout(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setFixedSize(kWidth, kHeight);
    setModal(true);
    bOK_ = new QPushButton(mUnicode::VniToUnicode(QStringLiteral("D9o62ng y1")), this);
    bOK_->setObjectName(QStringLiteral("bOK"));
    bOK_->setFont(corvalen::drawingFont(corvalen::storedFont(QStringLiteral("Tahoma"), 8.25)));
    bOK_->setGeometry(kWidth - 88, kHeight - 34, 76, 24);
    bOK_->setAutoDefault(false);
    connect(bOK_, &QPushButton::clicked, this, &QDialog::accept);
    // The box sees every key before the control with the focus does.
    installEventFilter(this);
    bOK_->installEventFilter(this);
    Form_Load();
}

fAbout::~fAbout() = default;

void fAbout::Form_Load() {
    platform::ui::DoEvents();
    surface_ = QImage(kWidth, kHeight, QImage::Format_RGB32);
    gdi::Dc dc(surface_);
    mColor::Ramp rows;
    mColor::GradientColorList({0, 0xFFFFFF, 0}, kHeight, rows);
    for (int y = 0; y < kHeight; ++y) dc.drawLine(0, y, kWidth, y, rows[std::size_t(y)]);
    dc.frameRect(gdi::Rect{0, 0, kWidth, kHeight}, gdi::rgb(64, 64, 64));

    dc.setBkMode(gdi::TRANSPARENT);
    dc.setTextColor(0);
    dc.setFont(corvalen::drawingFont(corvalen::storedFont(QStringLiteral("Verdana"), 12, true)));
    gdi::Rect title{12, 22, kWidth - 12, 44};
    dc.drawText(QStringLiteral("Control ActiveX Zol"), title, gdi::DT_CENTER | gdi::DT_SINGLELINE);
    dc.setFont(corvalen::drawingFont(corvalen::storedFont(QStringLiteral("Verdana"), 8)));
    gdi::Rect line1{12, 46, kWidth - 12, 60};
    dc.drawText(QStringLiteral("Unicode controls for Vietnamese text"), line1,
                gdi::DT_CENTER | gdi::DT_SINGLELINE);
    gdi::Rect line2{12, 60, kWidth - 12, 74};
    dc.drawText(QStringLiteral("Corvalen 1.00"), line2, gdi::DT_CENTER | gdi::DT_SINGLELINE);
}

bool fAbout::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        const int code = corvalen::keyCodeOf(*static_cast<QKeyEvent*>(e));
        if (code == 27 || code == 13) {
            accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void fAbout::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, surface_);
}
