/*
 * Runs one about box per thread from load to unload: showModal() builds it, waits in exec() until
 * it closes and deletes it, and the guarded pointer then turns null by itself. The constructor
 * lays out the labels and the button and has the background drawn once into an image, which
 * paintEvent only copies. The button's Click and the key filter both end in accept(), which ends
 * exec().
 */
#include "controls/about_box.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

#include "controls/button.h"
#include "controls/colors.h"
#include "controls/control_frame.h"
#include "controls/label.h"
#include "controls/vni.h"
#include "platform/ui/gdi/dc.h"

namespace gdi = platform::gdi;

namespace {

thread_local QPointer<fAbout> tThreadAbout;

// 5160 x 1665 twips.
constexpr int kWidth = 344, kHeight = 111;

}  // namespace

void fAbout::showModal() {
    if (!tThreadAbout) tThreadAbout = new fAbout();
    // The local guard also covers a box destroyed while exec() runs: data() is then null and the
    // delete does nothing.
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
    struct Line {
        const char* text;
        double points;
        bool bold;
        int top, height;
    };
    const Line lines[] = {{"Control ActiveX Zol", 12, true, 18, 24},
                          {"Unicode controls for Vietnamese text", 8, false, 44, 14},
                          {"Corvalen 1.00", 8, false, 58, 14}};
    for (const Line& l : lines) {
        auto* label = new Label_Zol(this);
        label->setTiengViet(false);
        label->setTransparent(true);
        label->setAlignment(Label_Zol::aCenter);
        label->setFont(corvalen::storedFont(QStringLiteral("Verdana"), l.points, l.bold));
        label->setText(QString::fromLatin1(l.text));
        label->setGeometry(12, l.top, kWidth - 24, l.height);
    }
    bOK_ = new Button_Zol(this);
    bOK_->setObjectName(QStringLiteral("bOK"));
    bOK_->setFont(corvalen::storedFont(QStringLiteral("Tahoma"), 8.25));
    bOK_->setCaption(QStringLiteral("D9o62ng y1"));
    // With 344 x 111 the button spans 256 to 332 and 77 to 101, leaving 12 pixels to its right and
    // 10 below.
    bOK_->setGeometry(kWidth - 88, kHeight - 34, 76, 24);
    connect(bOK_, &Button_Zol::Click, this, &QDialog::accept);
    // The box sees every key before the control with the focus does.
    installEventFilter(this);
    // The button does not pass keys on to its parent, so without this filter Esc would stop there
    // while it has the focus.
    bOK_->installEventFilter(this);
    Form_Load();
}

fAbout::~fAbout() = default;

void fAbout::Form_Load() {
    surface_ = QImage(kWidth, kHeight, QImage::Format_RGB32);
    gdi::Dc dc(surface_);
    mColor::Ramp rows;
    mColor::GradientColorList({0, 0xFFFFFF, 0}, kHeight, rows);
    for (int y = 0; y < kHeight; ++y) dc.drawLine(0, y, kWidth, y, rows[std::size_t(y)]);
    // Drawn after the ramp, whose lines run the full width and would cover the frame.
    dc.frameRect(gdi::Rect{0, 0, kWidth, kHeight}, gdi::rgb(64, 64, 64));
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
