#include "main/app/ipod_windows.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "common/globals.h"
#include "drawn/xp_progress_bar.h"
#include "platform/ui/control_support/control_support.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/timer/timer.h"

namespace {

using designed::Place;

struct SelectLayout {
    int width = 7260, height = 6150;
    Place Image1{0, 0, 11115, 840};
    Place heading{240, 120, 6800, 255};        // Label1(13)
    Place detected{840, 480, 6200, 255};       // Label1(14)
    Place ifNew{240, 1080, 6800, 435};         // Label1(0)
    Place ifNot{240, 1560, 3780, 435};         // Label1(1), wrapped clear of the right picture
    Place leftModel{1200, 2280, 2100, 2805};   // iml_iPod(9)
    Place rightModel{4080, 1560, 2100, 3525};  // iml_iPod(5)
    Place leftName{1680, 5160, 2000, 255};     // Label1(10)
    Place rightName{4560, 5160, 2000, 255};    // Label1(6)
    Place touch{240, 5760, 5300, 255};         // Label1(12)
    Place cmdCancel{5640, 5640, 1455, 375};
};
const SelectLayout kSelect;

struct UpdateLayout {
    int width = 3255, height = 1035;
    Place Label1{0, 120, 3255, 375};
    Place progReadIpod{120, 600, 3015, 255};
};
const UpdateLayout kUpdate;

QLabel* label(QWidget* parent, const QString& text, const Place& p, bool bold, bool wrap = false) {
    auto* l = new QLabel(text, parent);
    l->setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25, bold));
    l->setWordWrap(wrap);
    designed::place(l, p);
    return l;
}

// A drawing of a player of the given height-to-width kind: the pictures of the models.
QPixmap modelPicture(const QSize& size, bool tall) {
    QPixmap pm(size);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(pm.rect()).adjusted(10, tall ? 6 : 20, -10, -6);
    QLinearGradient g(body.topLeft(), body.bottomRight());
    g.setColorAt(0, QColor(230, 230, 235));
    g.setColorAt(1, QColor(150, 150, 160));
    p.setBrush(g);
    p.setPen(QColor(90, 90, 100));
    p.drawRoundedRect(body, 12, 12);
    const QRectF screen(body.left() + 10, body.top() + 10, body.width() - 20, body.height() * 0.4);
    p.setBrush(QColor(40, 60, 110));
    p.drawRect(screen);
    const double r = std::min(body.width(), body.height() * 0.45) * 0.35;
    const QPointF c(body.center().x(), screen.bottom() + (body.bottom() - screen.bottom()) / 2);
    p.setBrush(Qt::white);
    p.drawEllipse(c, r, r);
    p.drawEllipse(c, r / 3, r / 3);
    return pm;
}

}  // namespace

frmSelectIPOD::frmSelectIPOD(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmSelectIPOD"));
    setWindowTitle(QStringLiteral("Select your iPod"));
    setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25));
    platform::ui::setColours(this, QPalette::Window, Qt::white);
    designed::sizeClient(this, kSelect.width, kSelect.height);
    auto* header = new QLabel(this);
    header->setObjectName(QStringLiteral("Image1"));
    designed::place(header, kSelect.Image1);
    header->setStyleSheet(QStringLiteral(
        "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #80a8ea, stop:1 #ffffff);"));
    label(this, QStringLiteral("Do you have a new iPod?"), kSelect.heading, true);
    label(this, QStringLiteral("Mellowin has detected a new iPod model"), kSelect.detected, true);
    label(this,
          QStringLiteral("If you have one of the new iPods release in September 2007, click on the "
                         "model below"),
          kSelect.ifNew, false, true);
    label(this, QStringLiteral("If your iPod is now shown here, click on the close button."),
          kSelect.ifNot, false, true);
    left_ = new QLabel(this);
    left_->setObjectName(QStringLiteral("iml_iPod_9"));
    designed::place(left_, kSelect.leftModel);
    left_->setPixmap(modelPicture(left_->size(), false));
    right_ = new QLabel(this);
    right_->setObjectName(QStringLiteral("iml_iPod_5"));
    designed::place(right_, kSelect.rightModel);
    right_->setPixmap(modelPicture(right_->size(), true));
    for (QLabel* l : {left_, right_}) {
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
    }
    label(this, QStringLiteral("3rd Gen Nano"), kSelect.leftName, true);
    label(this, QStringLiteral("6th Gen iPod"), kSelect.rightName, true);
    label(this, QStringLiteral("1st Generation iPod iTouch is not supported"), kSelect.touch, true);
    cmdCancel_ = new QPushButton(QStringLiteral("&Close"), this);
    cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel_->setToolTip(QStringLiteral("Close this screen"));
    designed::place(cmdCancel_, kSelect.cmdCancel);
    connect(cmdCancel_, &QPushButton::clicked, this, &frmSelectIPOD::cmdCancel_Click);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

QLabel* frmSelectIPOD::iml_iPod(int index) const {
    return index == 9 ? left_ : index == 5 ? right_ : nullptr;
}

bool frmSelectIPOD::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease && (watched == left_ || watched == right_)) {
        iml_iPod_Click(watched == left_ ? 9 : 5);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void frmSelectIPOD::cmdCancel_Click() {
    ModMainCode::gIPodKind = QStringLiteral("CURRENT");
    done(QDialog::Rejected);
}

void frmSelectIPOD::iml_iPod_Click(int) {
    ModMainCode::gIPodKind = QStringLiteral("NEW");
    done(QDialog::Accepted);
}

frmUpdateIpod::frmUpdateIpod(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("frmUpdateIpod"));
    designed::sizeClient(this, kUpdate.width, kUpdate.height);
    Label1_ = new QLabel(QStringLiteral("Building iPod Db copy"), this);
    Label1_->setAlignment(Qt::AlignCenter);
    Label1_->setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 14.25));
    designed::place(Label1_, kUpdate.Label1);
    progReadIpod_ = new XP_ProgressBar(this);
    progReadIpod_->setColor(16744576);
    progReadIpod_->setScrolling(9);
    progReadIpod_->setShowText(true);
    designed::place(progReadIpod_, kUpdate.progReadIpod);
    Timer1_ = new platform::ui::IntervalTimer(this, 250, true);
    connect(Timer1_, &platform::ui::IntervalTimer::Timer, this, &frmUpdateIpod::Timer1_Timer);
}
