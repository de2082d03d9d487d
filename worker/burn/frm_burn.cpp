/*
 * Builds the burn dialog from a layout table and keeps it in step with a BurnJob, which does the
 * converting and writing. The dispatch's factory makes the window, gives it the choices and loads
 * it; once it is shown, activation sets the row pictures and Timer1 hands the songs to the job.
 * From then on the job's signals drive the bars, rows and buttons, and the buttons only call back
 * into the job. List rows count from 1 and songs_ from 0, so both must be filled and cleared
 * together.
 */
#include "worker/burn/frm_burn.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "common/ipod_discovery.h"
#include "drawn/xp_progress_bar.h"
#include "platform/errors/errors.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"
#include "worker/burn/burn_texts.h"

using platform::gdi::twipsToWholePixels;
using platform::ui::MsgBox;
namespace mb = platform::ui::mb;

namespace modBurnWindow {

// The order is a contract: position 0 is the row's own text and positions 1 to 12 are its
// subitems, so a song's fields must come in the same order. Columns of width 1 carry data rather
// than show it.
const std::vector<Column>& ListColumns() {
    static const std::vector<Column> columns = {
        {"Title", 2000},    {"Artist", 2000}, {"Album", 2000}, {"Genre", 1000}, {"Length", 1000},
        {"Filesize", 1000}, {"TrackNbr", 1},  {"Comments", 1}, {"Rating", 800}, {"Filetype", 3000},
        {"Filename", 1},    {"Index", 1},     {"Wav Loc", 1},
    };
    return columns;
}

}  // namespace modBurnWindow

namespace {

// Picture numbers count from 1 in the order the constructor adds them to iml16, so a change of
// order there must be followed here.
constexpr int kIconConverting = 6;
constexpr int kIconConverted = 1;
constexpr int kIconWriting = 7;
// The subitem number of "Wav Loc", the last entry of ListColumns().
constexpr int kColumnWavLoc = 12;

QPixmap rowPicture(const QColor& color, const QString& letter) {
    QPixmap pm(16, 16);
    // A new pixmap holds undefined pixels, and the rounded square leaves the corners uncovered.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(color.darker());
    p.drawRoundedRect(1, 1, 14, 14, 3, 3);
    p.setPen(Qt::white);
    QFont f = p.font();
    // A size in pixels keeps the letter inside the 16 pixel square whatever the screen's
    // resolution.
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, letter);
    return pm;
}

}  // namespace

namespace {

using designed::kept;
using designed::unkept;
using Row = designed::Row<BurnWindowControls>;
using Window = BurnWindowControls;

XP_ProgressBar* greenBar(XP_ProgressBar* bar) {
    bar->setColor(platform::gdi::rgb(0, 192, 0));
    bar->setScrolling(9);
    bar->setShowText(true);
    return bar;
}

// The member is a template argument, so each use is a function of its own that fits the table's
// make entry. The cast holds only for members that are XP_ProgressBar pointers.
template <auto Member>
QWidget* bar(Window& w, QWidget* container) {
    return greenBar(static_cast<XP_ProgressBar*>(kept<Member>(w, container)));
}
// The status line wraps its lines from the top.
QWidget* burnInfo(Window& w, QWidget* container) {
    auto* label = static_cast<QLabel*>(kept<&Window::lblBurnInfo>(w, container));
    // The constructor also reads this flag: a wrapping label isn't treated as a fixed caption when
    // it is placed.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// The designed window, in twips; a height of 0 is a label's own height.
const Row kLayout[] = {
    {{"grdBurnList", {120, 120, 10095, 3615}}, kept<&Window::grdBurnList>},
    {{"Label3", {120, 3960, 1395, 0}, "File conversion:"}, unkept<QLabel>},
    {{"progConversion", {1560, 3960, 8655, 255}}, bar<&Window::progConversion>},
    {{"Label2", {120, 4320, 1395, 0}, "Total conversion:"}, unkept<QLabel>},
    {{"progTrackWrite", {1560, 4320, 8655, 255}}, bar<&Window::progTrackWrite>},
    {{"Label4", {120, 4680, 1395, 0}, "Track write:"}, unkept<QLabel>},
    {{"progTrackProgress", {1560, 4680, 8655, 255}}, bar<&Window::progTrackProgress>},
    {{"Label5", {120, 5040, 1395, 0}, "Total written:"}, unkept<QLabel>},
    {{"ProgTotalTrackWritten", {1560, 5040, 8655, 255}}, bar<&Window::ProgTotalTrackWritten>},
    {{"Label1", {120, 5520, 1395, 0}, "Action:"}, unkept<QLabel>},
    {{"lblBurnInfo", {1560, 5520, 7095, 615}, "CD writer ready"}, burnInfo},
    {{"cmdAbort", {8760, 5760, 1455, 375}, "&Cancel"}, kept<&Window::cmdAbort>},
    {{"cmdClose", {8760, 5760, 1455, 375}, "C&lose"}, kept<&Window::cmdClose>},
};

}  // namespace

// The layout loop must run before the columns and connections, which use the control pointers it
// fills.
frmBurn::frmBurn(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmBurn"));
    setWindowTitle(QStringLiteral("Create music CD"));
    const QFont tahoma = platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25);
    setFont(tahoma);
    const int labelHeight = QFontMetrics(tahoma).height() + 2;
    // Pictures 1 to 7: WAV, MP4, MOV, MP3, AAC, being converted, being written.
    const std::pair<QColor, const char*> pictures[] = {
        {QColor(70, 110, 200), "w"},    {QColor(120, 80, 170), "v"}, {QColor(150, 90, 160), "m"},
        {QColor(60, 150, 90), "3"},     {QColor(40, 140, 160), "a"}, {QColor(230, 160, 0), ">"},
        {QColor(200, 40, 40), "\u25CF"}};
    for (const auto& [color, letter] : pictures)
        iml16.Add(rowPicture(color, QString::fromUtf8(letter)));

    for (const Row& row : kLayout) {
        QWidget* w = row.make(*this, this);
        designed::dress(w, row.control);
        // The stand-in for Tahoma runs wider: a fixed caption keeps its whole width.
        auto* label = qobject_cast<QLabel*>(w);
        // The last argument is true only for labels that don't wrap: "File conversion:" gets it,
        // while lblBurnInfo, the bars and the buttons don't.
        designed::placeFitted(w, row.control.place, labelHeight, label && !label->wordWrap());
    }
    cmdClose->setToolTip(QStringLiteral("Click this button to cancel operation"));
    // The columns exist from the start, so that a job's rows find their cells even when the
    // load ends early.
    for (const auto& column : modBurnWindow::ListColumns())
        grdBurnList->ColumnHeaders().Add(0, {}, QString::fromLatin1(column.header),
                                         float(column.width));
    // One image list serves both icon sizes, so one picture number fits both in setRowIcons.
    grdBurnList->setSmallIcons(&iml16);
    grdBurnList->setIcons(&iml16);
    grdBurnList->setFullRowSelect(true);
    // The window keeps its designed size: the title bar and frame are outside the client.
    setFixedSize(twipsToWholePixels(10485 - 90), twipsToWholePixels(6840 - 500));

    connect(cmdAbort, &QPushButton::clicked, this, &frmBurn::cmdAbort_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmBurn::cmdClose_Click);
    connect(&Timer1, &platform::ui::IntervalTimer::Timer, this, &frmBurn::Timer1_Timer);
    connect(&tmrbut, &platform::ui::IntervalTimer::Timer, this, &frmBurn::tmrbut_Timer);
    connect(&job_, &BurnJob::infoMessage, lblBurnInfo, &QLabel::setText);
    connect(&job_, &BurnJob::progress, this, &frmBurn::showProgress);
    connect(&job_, &BurnJob::rowChanged, this, &frmBurn::showRow);
    connect(&job_, &BurnJob::wavAssigned, this, [this](int row, const QString& wav) {
        if (row >= 1 && row <= rowCount())
            grdBurnList->ListItems().Item(row).setSubItems(kColumnWavLoc, wav);
    });
    connect(&job_, &BurnJob::message, this,
            [](const QString& text, int buttons, const QString& caption) {
                MsgBox(text, buttons, caption);
            });
    // A question needs its answer back, so it goes through a callback that returns the box's
    // result; the message signal above drops it.
    job_.setAnswerer([](const QString& text, int buttons, const QString& caption) {
        return MsgBox(text, buttons, caption);
    });
    // Both buttons have the same place in the layout, so showing one goes with hiding the other.
    connect(&job_, &BurnJob::writing, this, [this] {
        cmdAbort->show();
        cmdClose->hide();
    });
    connect(&job_, &BurnJob::cancelling, this, &frmBurn::showCancelling);
    connect(&job_, &BurnJob::finished, this, &frmBurn::showEnded);
    connect(&job_, &BurnJob::closeWanted, this, &QWidget::close);
}

frmBurn::~frmBurn() = default;

// ---- Window ------------------------------------------------------------------------------

void frmBurn::addBurnSong(const modJobFiles::BurnRecord& song) {
    auto item = grdBurnList->ListItems().Add(0, {}, song.title);
    const QStringList shown = song.fields();
    // The list must hold at least 13 fields, as field 0 is the title already used. Field 12 stands
    // in the Wav Loc column until wavAssigned replaces it.
    for (int k = 1; k <= 12; ++k) item.setSubItems(k, shown[k]);
    songs_.push_back(song);
}

// Clearing only one of the two would pair later rows with the wrong songs.
void frmBurn::clearRows() {
    grdBurnList->ListItems().Clear();
    songs_.clear();
}

// Needs the choices set first, since the title takes the writer's name from them. When init fails
// the window stays usable: it keeps the constructor's columns, offers Close and gives the writer
// back at once.
void frmBurn::Form_Load() {
    cmdClose->hide();
    cmdAbort->show();
    bActivated = false;
    if (!job_.init()) {
        MsgBox(QStringLiteral("Unable to init CD Writer."), mb::OkOnly, QStringLiteral("Mellowin"));
        cmdAbort->hide();
        cmdClose->show();
        ClearWriterBusy();
        return;
    }
    grdBurnList->setView(platform::ui::lvwReport);
    // Without this the constructor's 13 columns would be there twice.
    grdBurnList->ColumnHeaders().Clear();
    for (const auto& column : modBurnWindow::ListColumns())
        grdBurnList->ColumnHeaders().Add(0, {}, QString::fromLatin1(column.header),
                                         float(column.width));
    progTrackWrite->setValue(0);
    ProgTotalTrackWritten->setValue(0);
    setWindowTitle(QStringLiteral("Writing to ") + job_.choices().writerName);
}

// The zero timer runs Form_Activate from the event loop, after this event has been handled, and is
// dropped if the window is destroyed first.
void frmBurn::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Offscreen and minimised starts may never bring an activation; the first show counts.
    QTimer::singleShot(0, this, [this] { Form_Activate(); });
}

// Works once per load, so showing the window again doesn't start a second job.
void frmBurn::Form_Activate() {
    if (bActivated) return;
    bActivated = true;
    for (int i = 1; i <= rowCount() && i <= int(songs_.size()); ++i) {
        const modJobFiles::BurnRecord& s = songs_[std::size_t(i - 1)];
        // The call gets a copy, so the stored record can't change through it.
        QString fileName = s.filename;
        // The file type is used directly as a picture number: "MPEG audio file" with song.mp3
        // gives 4, the MP3 picture.
        setRowIcons(i, modMutex::GetBurnFileType(s.filetype, fileName));
    }
    // After a failed init the rows still get their pictures, but no write is scheduled.
    if (job_.engineReady()) Timer1.setEnabled(true);
}

void frmBurn::Timer1_Timer() {
    // Turned off first, because the timer repeats and a message box opened by the job would let
    // another tick in.
    Timer1.setEnabled(false);
    WriteDisc();
}

// Runs 15 seconds after a cancel and offers Close without asking whether the job has ended, so a
// slow cancel doesn't hold the user.
void frmBurn::tmrbut_Timer() {
    tmrbut.setEnabled(false);
    cmdAbort->hide();
    cmdClose->show();
    lblBurnInfo->setText(QStringLiteral("Click close to exit."));
}

// Changes nothing in the window itself; the job answers with cancelling, which leads to
// showCancelling.
void frmBurn::cmdAbort_Click() {
    job_.cancel();
}

void frmBurn::showCancelling() {
    lblBurnInfo->setText(QStringLiteral("Cancel in progress, please wait..."));
    cmdAbort->setEnabled(false);
    tmrbut.setEnabled(true);
}

void frmBurn::showEnded() {
    cmdAbort->hide();
    cmdClose->show();
    cmdClose->setEnabled(true);
    cmdClose->setFocus();
}

void frmBurn::cmdClose_Click() {
    bActivated = true;  // a close must not start the job again through a late activation
    ClearWriterBusy();
    close();
}

// Accepts every close, even while the job runs. The title bar, the Close button and the job's
// closeWanted all come through here.
void frmBurn::closeEvent(QCloseEvent* event) {
    event->accept();
    Form_Unload();
}

void frmBurn::Form_Unload() {
    // A close within the first two seconds must not let the timer start the job after it was
    // stopped.
    Timer1.setEnabled(false);
    job_.stop();
}

void frmBurn::WriteDisc() {
    std::vector<BurnJob::Song> songs;
    // Songs go over in row order, so the job's row numbers match the list.
    for (int row = 1; row <= rowCount() && row <= int(songs_.size()); ++row) {
        const modJobFiles::BurnRecord& s = songs_[std::size_t(row - 1)];
        // Only the drive is taken from the root, and the file name brings its own backslash: "E:"
        // and "\song.mp3" give "E:\song.mp3".
        songs.push_back({s.title, s.filename, ModMainCode::iPod().root.left(2) + s.filename});
    }
    job_.setSongs(std::move(songs));
    job_.start();
}

// ---- What the job reports -----------------------------------------------------------------

void frmBurn::showProgress(BurnJob::Bar bar, int percent) {
    // Go by the captions, not the member names: progTrackWrite stands beside "Total conversion:"
    // and progTrackProgress beside "Track write:".
    switch (bar) {
        case BurnJob::Bar::FileConversion:
            progConversion->setValue(percent);
            break;
        case BurnJob::Bar::TotalConversion:
            progTrackWrite->setValue(percent);
            break;
        case BurnJob::Bar::TrackWrite:
            progTrackProgress->setValue(percent);
            break;
        case BurnJob::Bar::TotalWritten:
            ProgTotalTrackWritten->setValue(percent);
            break;
    }
}

void frmBurn::showRow(int row, BurnJob::RowState state) {
    if (row < 1 || row > rowCount()) return;
    auto item = grdBurnList->ListItems().Item(row);
    switch (state) {
        case BurnJob::RowState::Converting:
            setRowIcons(row, kIconConverting);
            break;
        // Has the same picture as Converting, but also moves the selection to the row.
        case BurnJob::RowState::InHand:
            setRowIcons(row, kIconConverting);
            selectRow(row);
            break;
        case BurnJob::RowState::Converted:
            item.EnsureVisible();
            setRowIcons(row, kIconConverted);
            break;
        case BurnJob::RowState::Writing:
        case BurnJob::RowState::WritingData:
            // Repeated reports for one row don't select it again. WritingData leaves the picture
            // as it was.
            if (!item.Selected()) selectRow(row);
            if (state == BurnJob::RowState::Writing) setRowIcons(row, kIconWriting);
            item.EnsureVisible();
            break;
    }
}

// ---- Rows ---------------------------------------------------------------------------------

int frmBurn::rowCount() const {
    return grdBurnList->ListItems().Count();
}

// Doesn't check the row; callers keep it within 1 to rowCount().
void frmBurn::setRowIcons(int row, int icon) {
    auto item = grdBurnList->ListItems().Item(row);
    item.setIcon(icon);
    item.setSmallIcon(icon);
}

void frmBurn::selectRow(int row) {
    grdBurnList->setSelectedItem(grdBurnList->ListItems().Item(row));
}

// The choices go in before the load, which needs them. The window has no parent, so the returned
// pointer is its only owner, and it comes back even when the load failed.
void PlugBurnWindow() {
    setBurnWindowFactory([](const modJobFiles::BurnChoices& choices) {
        auto w = std::make_unique<frmBurn>();
        w->setChoices(choices);
        w->Form_Load();
        return std::unique_ptr<JobWindow>(std::move(w));
    });
}
