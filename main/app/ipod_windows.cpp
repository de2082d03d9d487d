/*
 * Lays out two fixed dialogs from tables of rows, one asking which iPod model the user has, the
 * other showing a progress bar while a database copy is built. Each row pairs a place in twips
 * with a maker function, and designed::build works through the table for the window; makers that
 * fill a member let the constructor and the slots reach that control later. The model dialog
 * answers twice over, in its dialog result and in the shared ModMainCode::gIPodKind. Its pictures
 * are painted in code, to the size the table gives their labels.
 */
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

using designed::kept;

// The window's texts, in its font or its bold, on one line or wrapped.
template <bool Bold, bool Wrap = false>
QWidget* text(SelectIpodControls&, QWidget* container) {
    // Bold and Wrap are template arguments so that each pairing is a function of its own that a
    // row can name. The words come from the row, and no member is set, so nothing here reaches
    // these labels afterwards.
    auto* l = new QLabel(container);
    l->setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25, Bold));
    l->setWordWrap(Wrap);
    return l;
}
QWidget* header(SelectIpodControls&, QWidget* container) {
    auto* l = new QLabel(container);
    // The gradient spans the whole label, which kSelect makes 11115 twips wide in a window of
    // 7260: at the window's right edge the blue is about 65 per cent of the way to white.
    l->setStyleSheet(QStringLiteral(
        "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #80a8ea, stop:1 #ffffff);"));
    return l;
}

// The designed window, in twips; the texts go by their places alone (Label1(13) first).
constexpr int kSelectWidth = 7260, kSelectHeight = 6150;
// Qt stacks a later sibling above an earlier one, so Image1 stays ahead of the two texts lying on
// it (tops at 120 and 480, within its height of 840). The wrapped text beside the right picture
// ends at 240 + 3780 = 4020, short of the picture's left edge at 4080.
const designed::Row<SelectIpodControls> kSelect[] = {
    {{"Image1", {0, 0, 11115, 840}}, header},
    {{"", {240, 120, 6800, 255}, "Do you have a new iPod?"}, text<true>},
    {{"", {840, 480, 6200, 255}, "Mellowin has detected a new iPod model"}, text<true>},
    {{"",
      {240, 1080, 6800, 435},
      "If you have one of the new iPods release in September 2007, click on the model below"},
     text<false, true>},
    // Wrapped clear of the right picture.
    {{"", {240, 1560, 3780, 435}, "If your iPod is now shown here, click on the close button."},
     text<false, true>},
    {{"iml_iPod_9", {1200, 2280, 2100, 2805}}, kept<&SelectIpodControls::iml_iPod_9>},
    {{"iml_iPod_5", {4080, 1560, 2100, 3525}}, kept<&SelectIpodControls::iml_iPod_5>},
    {{"", {1680, 5160, 2000, 255}, "3rd Gen Nano"}, text<true>},
    {{"", {4560, 5160, 2000, 255}, "6th Gen iPod"}, text<true>},
    {{"", {240, 5760, 5300, 255}, "1st Generation iPod iTouch is not supported"}, text<true>},
    {{"cmdCancel", {5640, 5640, 1455, 375}, "&Close", "Close this screen"},
     kept<&SelectIpodControls::cmdCancel>},
};

// Like progress below, stores its widget in the controls before returning it, so the member is
// usable once build has run.
QWidget* building(UpdateIpodControls& w, QWidget* container) {
    w.Label1 = new QLabel(container);
    w.Label1->setAlignment(Qt::AlignCenter);
    w.Label1->setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 14.25));
    return w.Label1;
}
QWidget* progress(UpdateIpodControls& w, QWidget* container) {
    w.progReadIpod = new XP_ProgressBar(container);
    w.progReadIpod->setColor(16744576);
    w.progReadIpod->setScrolling(9);
    w.progReadIpod->setShowText(true);
    return w.progReadIpod;
}

// The designed window, in twips; its controls go by their members alone.
constexpr int kUpdateWidth = 3255, kUpdateHeight = 1035;
const designed::Row<UpdateIpodControls> kUpdate[] = {
    {{"", {0, 120, 3255, 375}, "Building iPod Db copy"}, building},
    {{"", {120, 600, 3015, 255}}, progress},
};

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
    // The wheel's radius follows the narrower of the body's width and 45 per cent of its height. A
    // tall picture of 140 by 235 has a body of 120 by 223, so the radius is 100.35 * 0.35, about
    // 35, centred in the space below the screen.
    const double r = std::min(body.width(), body.height() * 0.45) * 0.35;
    const QPointF c(body.center().x(), screen.bottom() + (body.bottom() - screen.bottom()) / 2);
    p.setBrush(Qt::white);
    p.drawEllipse(c, r, r);
    // Drawn with the same white brush, so only the pen's outline sets the inner button apart from
    // the wheel.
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
    designed::sizeClient(this, kSelectWidth, kSelectHeight);
    // Has to come before the lines below: it fills iml_iPod_9, iml_iPod_5 and cmdCancel, and the
    // pictures are painted to the size the labels have by then.
    designed::build<SelectIpodControls>(*this, this, kSelect);
    iml_iPod_9->setPixmap(modelPicture(iml_iPod_9->size(), false));
    iml_iPod_5->setPixmap(modelPicture(iml_iPod_5->size(), true));
    for (QLabel* l : {iml_iPod_9, iml_iPod_5}) {
        l->setCursor(Qt::PointingHandCursor);
        // A QLabel has no clicked signal, so the dialog watches the labels' events itself and
        // takes a mouse release in eventFilter as the choice.
        l->installEventFilter(this);
    }
    connect(cmdCancel, &QPushButton::clicked, this, &frmSelectIPOD::cmdCancel_Click);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

bool frmSelectIPOD::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        (watched == iml_iPod_9 || watched == iml_iPod_5)) {
        iml_iPod_Click(watched == iml_iPod_9 ? 9 : 5);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void frmSelectIPOD::cmdCancel_Click() {
    // Stored ahead of done(), which emits the dialog's finished signal: whoever acts on the result
    // finds the kind already set. The picture click keeps the same order.
    ModMainCode::gIPodKind = QStringLiteral("CURRENT");
    done(QDialog::Rejected);
}

void frmSelectIPOD::iml_iPod_Click(int) {
    ModMainCode::gIPodKind = QStringLiteral("NEW");
    done(QDialog::Accepted);
}

// CustomizeWindowHint drops the default title bar buttons and only the title is asked for again,
// so the window offers no close button while the copy is being built.
frmUpdateIpod::frmUpdateIpod(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("frmUpdateIpod"));
    designed::sizeClient(this, kUpdateWidth, kUpdateHeight);
    designed::build<UpdateIpodControls>(*this, this, kUpdate);
    Timer1_ = new platform::ui::IntervalTimer(this, 250, true);
    connect(Timer1_, &platform::ui::IntervalTimer::Timer, this, &frmUpdateIpod::Timer1_Timer);
}
