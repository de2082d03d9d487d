/*
 * Runs the sync job behind a window: songs are added as rows, SyncToiTunes turns them into a list
 * for the job, and the job's signals come back to update the rows, the progress bar and the
 * labels. A completed job leads on to starting iTunes with the playlist, a cancelled one does not.
 * The row number is the shared key: row n of the grid is songs_[n - 1], so both must grow
 * together. The worker ends through endProgram, called when the user closes the window after the
 * job or when no iTunes library is found.
 */
#include "worker/sync/frm_sync.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <cmath>

#include "common/ipod_discovery.h"
#include "common/mod_find_itunes_xml.h"
#include "common/name_helpers.h"
#include "common/process_helpers.h"
#include "common/settings_keys.h"
#include "drawn/xp_progress_bar.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/process/process.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"
#include "worker/export/export_names.h"
#include "worker/export/frm_msg.h"

namespace modSyncJob {

// Picks the command line by the program's name and by whether this system can execute it.
// "C:\Program Files\iTunes\iTunes.exe" without an executable bit becomes wine with the program's
// native path and the playlist as given; a program without ".exe" is started directly with the
// playlist's native path.
Launch LaunchFor(const QString& iTunesProgram, const QString& playlist) {
    const QString native = platform::fs::nativePath(iTunesProgram);
    const bool windowsProgram = iTunesProgram.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
    const QString playlistNative = platform::fs::nativePath(playlist);
    Launch l;
    if (windowsProgram && !QFileInfo(native).isExecutable()) {
        // A Windows iTunes runs under Wine and takes the playlist the Windows way.
        l.program = QStringLiteral("wine");
        l.arguments = {native, playlist};
    } else {
        l.program = native;
        // An ".exe" that is executable here is started directly, yet still gets the playlist as a
        // Windows path.
        l.arguments = {windowsProgram ? playlist : playlistNative};
    }
    return l;
}

}  // namespace modSyncJob

namespace {

using platform::gdi::twipsToWholePixels;

// Widths are in twips. The position counts: entry 0 is the row's text and entry k is subitem k, so
// Status is subitem 12 and the iTunes path 14, the numbers the show methods use. Filename and
// Index are one twip wide, which keeps them out of sight without shifting the columns after them.
const struct {
    const char* header;
    int width;
} kColumns[] = {{"Title", 2500},  {"Artist", 3000},   {"Album", 3000},      {"Genre", 3000},
                {"Length", 1000}, {"Filesize", 1000}, {"TrackNbr", 1000},   {"Comments", 1000},
                {"Rating", 800},  {"Filetype", 1100}, {"Filename", 1},      {"Index", 1},
                {"Status", 3000}, {"Year", 1000},     {"iTunes path", 5000}};

void message(const QString& text) {
    platform::ui::MsgBox(text, platform::ui::mb::OkOnly);
}

using designed::kept;
using designed::unkept;
using Row = designed::Row<SyncWindowControls>;
using Window = SyncWindowControls;

// The designed window, in twips, in the order its controls stack and take the focus: the
// song list over the strip Picture1 with the run's progress.
const Row kWindow[] = {
    {{"grdiTunes", {120, 120, 9135, 3735}}, kept<&Window::grdiTunes>},
    {{"", {0, 4035, 9360, 1215}}, kept<&Window::Picture1>},
};
// Positions here are relative to Picture1, not to the window. The two conversion entries start at
// 1560, below the strip's height of 1215, so they lie outside its visible part.
const Row kPicture1[] = {
    {{"", {120, 0, 1400, 255}, "List Progress:"}, unkept<QLabel>},
    {{"", {120, 360, 1400, 255}, "Export path:"}, unkept<QLabel>},
    {{"", {120, 720, 1400, 255}, "Progressing:"}, unkept<QLabel>},
    {{"", {120, 1560, 1400, 255}, "Conversion:"}, unkept<QLabel>},
    {{"", {1560, 0, 7695, 255}}, kept<&Window::progTrackWrite>},
    {{"", {1560, 360, 7575, 255}}, kept<&Window::lblExportPath>},
    {{"lblInfo", {1560, 720, 5775, 255}, "Waiting..."}, kept<&Window::lblInfo>},
    {{"cmdCancel", {7800, 720, 1455, 375}, "&Cancel", "Click this button to cancel operation"},
     kept<&Window::cmdCancel>},
    {{"", {1560, 1560, 7695, 255}, "No conversion"}, kept<&Window::lblConvertType>},
};

}  // namespace

frmSync::frmSync(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmSync"));
    setWindowTitle(QStringLiteral("Syncronize songs to iTunes"));
    QFont tahoma(QStringLiteral("DejaVu Sans"));
    tahoma.setPointSizeF(8.25);
    setFont(tahoma);
    // Qt holds back the resize event of a window not yet shown, so Form_Resize first runs when the
    // controls below exist.
    resize(twipsToWholePixels(9360), twipsToWholePixels(5250));

    // This call has to come first: it sets Picture1, the parent of the controls built next.
    designed::build<SyncWindowControls>(*this, this, kWindow);
    designed::build<SyncWindowControls>(*this, Picture1, kPicture1);
    progTrackWrite->setShowText(true);

    connect(cmdCancel, &QPushButton::clicked, this, &frmSync::cmdCancel_Click);
    connect(&Timer_Sync, &platform::ui::IntervalTimer::Timer, this, &frmSync::SyncToiTunes);
    connect(&job_, &SyncJob::infoMessage, lblInfo, &QLabel::setText);
    connect(&job_, &SyncJob::progress, this, [this](int percent) {
        // Once the bar stands at 100 a late progress signal cannot pull it back; SyncToiTunes
        // resets it to 0.
        if (progTrackWrite->Value() < 100) progTrackWrite->setValue(percent);
    });
    connect(&job_, &SyncJob::songStarted, this, &frmSync::showSongStarted);
    connect(&job_, &SyncJob::songDone, this, &frmSync::showSongDone);
    connect(&job_, &SyncJob::message, this, [](const QString& text) { message(text); });
    connect(&job_, &SyncJob::finished, this, &frmSync::showEnd);
    // The default end of the worker; setEndProgram can replace it after construction.
    endProgram = [this] {
        accept();
        QCoreApplication::exit(0);
    };
    Form_Load();
}

frmSync::~frmSync() = default;

void frmSync::Form_Load() {
    grdiTunes->setView(platform::ui::lvwReport);
    grdiTunes->ColumnHeaders().Clear();
    for (const auto& c : kColumns)
        grdiTunes->ColumnHeaders().Add(0, {}, QString::fromUtf8(c.header), float(c.width));
}

void frmSync::addSyncSong(const modJobFiles::SyncRecord& song) {
    platform::ui::ListRow row;
    row.text = song.title;
    row.smallIcon = ModMainCode::FileTypeCode(song.filename, song.filetype);
    // The title is already the row's text, so the subitems start at field 1 and subitem k is field
    // k.
    row.subItems = song.fields().mid(1);
    grdiTunes->ListItems().AddRows({row});
    songs_.push_back(song);
}

void frmSync::SyncToiTunes() {
    using modFindiTunesXML::gITunesFolder;
    using modFindiTunesXML::gITunesMusicFolder;
    // Off before anything else, so that a later tick cannot start the job a second time, even
    // while a message is open.
    Timer_Sync.setEnabled(false);
    progTrackWrite->setValue(0);
    // The search is made only while no folder is known; if the folder is still blank afterwards,
    // the worker ends with nothing copied.
    if (gITunesFolder.trimmed().isEmpty()) modFindiTunesXML::Find_iTunesXML();
    if (gITunesFolder.trimmed().isEmpty()) {
        message(QStringLiteral(
            "iTunes music configuration file not found.  Please start and stop iTunes to "
            "enable the file to be created and then retry the sync process."));
        if (endProgram) endProgram();
        return;
    }
    playlistPath_ = gITunesFolder + QStringLiteral("\\MellowinExport.m3u");
    lblExportPath->setText(gITunesMusicFolder);
    lblConvertType->setText(QStringLiteral("No conversion"));
    std::vector<SyncJob::Song> songs;
    auto& items = grdiTunes->ListItems();
    // Rows count from 1 and songs_ from 0; the double bound keeps the index inside both.
    for (int i = 1; i <= items.Count() && i <= int(songs_.size()); ++i) {
        const modJobFiles::SyncRecord& s = songs_[std::size_t(i - 1)];
        // The source is the iPod's root joined to the record's path: "E:" and
        // "\iPod_Control\Music\F00\AAAA.mp3" give "E:\iPod_Control\Music\F00\AAAA.mp3". The damage
        // text travels along, so a damaged record keeps its row.
        songs.push_back({s.title, ModMainCode::iPod().root + s.filename, s.iTunesPath, s.damage()});
    }
    // Returns while the job is still running; the rest happens through the signals connected in
    // the constructor.
    job_.start(std::move(songs), playlistPath_);
}

void frmSync::showSongStarted(int row) {
    platform::ui::ListItem item = grdiTunes->ListItems().Item(row);
    item.setSubItems(12, QStringLiteral("Ready for transfer."));
    item.setIcon(21);
    item.setSmallIcon(21);
}

// Icon 22 marks a copied song and 23 a failed one. The target is where the copy really went: a
// song that asked for "Same.mp3" may come back as "Same (2).mp3", and the path column then changes
// to that.
void frmSync::showSongDone(int row, const QString& target, const QString& error) {
    platform::ui::ListItem item = grdiTunes->ListItems().Item(row);
    const int icon = error.isEmpty() ? 22 : 23;
    item.setIcon(icon);
    item.setSmallIcon(icon);
    item.setSubItems(
        12, error.isEmpty() ? QStringLiteral("Transfered.") : QStringLiteral("Err: ") + error);
    // The row shows where its copy went when that is not the path it asked for.
    if (const QString asked = item.SubItems(14); !asked.isEmpty() && asked != target)
        item.setSubItems(14, target);
    item.EnsureVisible();
    // Errors are gathered here and shown together by showEnd, so a failed song does not stop the
    // run with a message.
    if (!error.isEmpty())
        errorList += target + QStringLiteral(" - ") + error + QStringLiteral("\r\n");
}

void frmSync::showEnd(SyncJob::End end) {
    progTrackWrite->setValue(100);
    if (end == SyncJob::End::Completed) {
        startITunes();
    } else {
        message(QStringLiteral("Sync to iTunes cancelled."));
        lblInfo->setText(QStringLiteral("Cancelled."));
    }
    // cmdCancel_Click reads this text to tell closing from cancelling, so changing the wording
    // here means changing it there too.
    cmdCancel->setText(QStringLiteral("Close"));
    if (!errorList.trimmed().isEmpty()) frmMsg::ShowText(errorList, this);
    // A cancel left the button disabled; without this the user could not press Close.
    cmdCancel->setEnabled(true);
}

// Runs only after a completed job. Without a program it tells the user and returns, leaving the
// copied songs and the playlist in place.
void frmSync::startITunes() {
    const QString program = choices_.iTunesProgram;
    if (program.isEmpty()) {
        lblInfo->setText(
            QStringLiteral("iTunes not found.  Unable to complete sync to iTunes library."));
        message(QStringLiteral("iTunes not found.  Unable to sync iTunes library."));
        return;
    }
    lblInfo->setText(QStringLiteral("Startup iTunes to complete sync process."));
    // Asked before the start, because a running iTunes would not load the new list.
    if (ModMainCode::IsProcessRunning(QStringLiteral("itunes.exe")))
        message(
            QStringLiteral("Please close iTunes before clicking Ok to this message.  "
                           "iTunes will not load the new list of songs if it is "
                           "running."));
    const auto launch = modSyncJob::LaunchFor(program, playlistPath_);
    platform::process::startDetached(launch.program, launch.arguments);
    message(
        QStringLiteral("iTunes is starting up and indexing songs. iTunes may take a "
                       "few minutes to perform this task depending on how many new "
                       "songs have been added.\r\nPLEASE MAKE SURE ITUNES IS SHUTDOWN "
                       "BEFORE YOU RUN SYNC SCAN AGAIN."));
}

void frmSync::cmdCancel_Click() {
    // Both tests are needed: a cancel sets the text to "Close" at once, while the job is still
    // finishing its song.
    if (cmdCancel->text() == QLatin1String("Close") && !job_.running()) {
        if (endProgram) endProgram();
        return;
    }
    mbCancel = true;
    job_.cancel();
    cmdCancel->setEnabled(false);
    lblInfo->setText(QStringLiteral("Cancel in progress, completing current step..."));
    cmdCancel->setText(QStringLiteral("Close"));
}

void frmSync::closeEvent(QCloseEvent* e) {
    // Closing during the job is a cancel request; the window stays until the song in hand
    // is done, so the job never reaches a control that is gone.
    if (job_.running()) {
        e->ignore();
        // mbCancel keeps repeated closing from sending the cancel again.
        if (!mbCancel) cmdCancel_Click();
        return;
    }
    e->accept();
    if (endProgram) endProgram();
}

void frmSync::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    Form_Resize();
}

// Keeps the strip at the bottom and gives the grid the height left over. In twips, the grid ends
// 180 above the strip's height from the bottom (120 top, 300 taken off) and the strip starts 100
// above it, a gap of 80. The max calls keep a very small window from asking for negative sizes.
void frmSync::Form_Resize() {
    if (isMinimized()) return;
    const int W = width(), H = height();
    const int pad = twipsToWholePixels(200);
    Picture1->setGeometry(0, H - Picture1->height() - pad / 2, W, Picture1->height());
    grdiTunes->resize(std::max(0, W - twipsToWholePixels(240)),
                      std::max(0, H - Picture1->height() - twipsToWholePixels(300)));
    progTrackWrite->resize(std::max(0, W - twipsToWholePixels(1900)), progTrackWrite->height());
    cmdCancel->move(W - cmdCancel->width() - pad, cmdCancel->y());
    // Takes the bar's new width, so it must follow the bar's resize.
    lblExportPath->resize(progTrackWrite->width(), lblExportPath->height());
}

std::unique_ptr<JobWindow> makeSyncWindow(const modJobFiles::SyncChoices& choices) {
    auto w = std::make_unique<frmSync>();
    // The choices are read only when iTunes is started, but are set before the window is handed
    // out.
    w->setChoices(choices);
    return w;
}
