/*
 * Lists the iPod's songs that the iTunes library lacks, then hands the listed rows to a worker
 * program as a job file. A scan is two jobs run one after the other on scan_: the library is read,
 * libraryRead starts the compare, songsCompared fills the list and endScan puts the buttons back;
 * a failed read goes straight to endScan. stopScan_ is the flag that ends either job early. The
 * list is all that passes from scan to job, so a row the user removes is not synced.
 */
#include "main/itunes/frm_sync_panel.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <memory>

#include "common/globals.h"
#include "common/mod_find_itunes_xml.h"
#include "common/settings_keys.h"
#include "drawn/xp_progress_bar.h"
#include "job-files/job_choices.h"
#include "job-files/job_files.h"
#include "main/database/db_globals.h"
#include "main/itunes/sync_scan.h"
#include "main/jobs/export_request.h"
#include "platform/fs/native_path.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"

namespace {

using designed::kept;
using Panel = SyncPanelControls;
using Row = designed::Row<Panel>;

// Stores the bar in the panel's controls itself. Scrolling 9 is the setting at rest: the scan
// changes it to 2 for the library read, and libraryRead and endScan put 9 back.
QWidget* progressBar(Panel& p, QWidget* container) {
    p.progSyncBar = new XP_ProgressBar(container);
    p.progSyncBar->setScrolling(9);
    p.progSyncBar->setColor(49152);
    return p.progSyncBar;
}
// The panel's help texts wrap in their places.
QWidget* helpText(Panel&, QWidget* container) {
    auto* l = new QLabel(container);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// The designed panel, in twips.
const Row kLayout[] = {
    {{"lbliTunesVer", {120, 150, 2055, 225}, "Unknown version"}, kept<&Panel::lbliTunesVer>},
    {{"cmdSyncScan",
      {120, 540, 2055, 420},
      "Scan iTunes",
      "Click this button to scan iTunes library"},
     kept<&Panel::cmdSyncScan>},
    {{"cmdCancelSync", {120, 540, 2055, 420}, "Cancel", "Stop scan", false},
     kept<&Panel::cmdCancelSync>},
    {{"cmdSyncUpdates",
      {120, 1080, 2055, 420},
      "Syncronize",
      "Copy listed songs from iPod to iTunes"},
     kept<&Panel::cmdSyncUpdates>},
    {{"progSyncBar", {120, 1620, 2055, 255}, "", "Progress bar for actions", false}, progressBar},
    {{"",
      {120, 2040, 2055, 1100},
      "Use this option to syncronize music from the iPod to the iTunes "
      "application."},
     helpText},
    {{"",
      {120, 3240, 2055, 1100},
      "Click on the Scan button to list tracks on the iPod which are not in the iTunes library."},
     helpText},
    {{"",
      {120, 4440, 2055, 1300},
      "When the scan completes, click on the Syncronize button to update iTunes library with new "
      "files from the iPod."},
     helpText},
};

}  // namespace

frmSyncPanel::frmSyncPanel(const ModMainCode::IPodIdentity& ipod, const modDB::SongModel& songs,
                           QWidget* parent)
    : QWidget(parent), ipod_(ipod), model_(songs) {
    setObjectName(QStringLiteral("picSync"));
    designed::build<Panel>(*this, this, kLayout);
    cmdCancelSync->setEnabled(false);

    // Not placed here: the main window shows the list in its middle column.
    grdiTunes = new platform::ui::ListView(this);
    grdiTunes->setObjectName(QStringLiteral("grdiTunes"));
    grdiTunes->setView(platform::ui::lvwReport);
    grdiTunes->setMultiSelect(true);
    grdiTunes->setFullRowSelect(true);
    // Captions and widths are matched by position, so both lists must keep the same order and the
    // widths must not be fewer.
    const QStringList& captions = modSyncScan::SyncColumnCaptions();
    for (int i = 0; i < captions.size(); ++i)
        grdiTunes->ColumnHeaders().Add(0, {}, captions[i],
                                       float(modSyncScan::SyncColumnWidths()[size_t(i)]));
    grdiTunes->hide();

    mnuOther = new QMenu(QStringLiteral("menuOther"), this);
    QAction* remove = mnuOther->addAction(QStringLiteral("&Remove select files"));
    // The menu takes the same path as the Delete key, whose code is 46, so both remove rows in one
    // way.
    connect(remove, &QAction::triggered, this, [this] { grdiTunes_KeyUp(46, 0); });

    connect(cmdSyncScan, &QPushButton::clicked, this, &frmSyncPanel::cmdSyncScan_Click);
    connect(cmdCancelSync, &QPushButton::clicked, this, &frmSyncPanel::cmdCancelSync_Click);
    connect(cmdSyncUpdates, &QPushButton::clicked, this, &frmSyncPanel::cmdSyncUpdates_Click);
    connect(grdiTunes, &platform::ui::ListView::KeyUp, this,
            [this](short& key, short shift) { grdiTunes_KeyUp(key, shift); });
    connect(grdiTunes, &platform::ui::ListView::ColumnClick, this,
            [this](platform::ui::ColumnHeader h) { grdiTunes_ColumnClick(h.Index()); });
    connect(grdiTunes, &platform::ui::ListView::MouseDown, this,
            [this](short buttonPressed, short, float, float) {
                if (buttonPressed == 2) mnuOther->popup(QCursor::pos());
            });

    // Defaults until the window puts its own hooks in. songGridRows and scanStepped have none,
    // which is why they are tested before each call.
    hooks_.cleanNameText = [](const QString& t) { return t; };
    hooks_.startWorker = [](const QString& workerSwitch, QString* error) {
        return modExportRequest::StartWorker(workerSwitch, error, nullptr);
    };
}

// The flag goes up before the join so that a running job ends early; the join must be over before
// the members the job uses are gone.
frmSyncPanel::~frmSyncPanel() {
    stopScan_ = true;
    scan_.join();
}

// True after a scan that listed nothing: "Syncronize" stayed off and the scan button came back.
// During a scan both are off, so it is false then.
bool frmSyncPanel::waitsForScan() const {
    return !cmdSyncUpdates->isEnabled() && cmdSyncScan->isEnabled();
}

// First half of a scan: checks, clears the old list and reads the library on the worker thread.
// All ways on from there lead to endScan, which turns the scan button on again.
void frmSyncPanel::cmdSyncScan_Click() {
    if (scan_.running()) return;
    // Without the hook the check is passed over and the scan goes ahead.
    if (hooks_.songGridRows && hooks_.songGridRows() == 0) {
        platform::ui::MsgBox(
            QStringLiteral(
                "Your iPod needs to contain music before you can compare it with iTunes."),
            platform::ui::mb::OkOnly, QStringLiteral("Sync"));
        return;
    }
    progSyncBar->show();
    cmdSyncScan->setEnabled(false);
    cmdSyncUpdates->setEnabled(false);
    grdiTunes->ListItems().Clear();

    progSyncBar->setScrolling(2);
    progSyncBar->setShowText(true);
    progSyncBar->setValue(0);
    // A cancelled scan leaves the flag set, and the new read would be told to stop at its first
    // track.
    stopScan_ = false;
    // What the settings and the globals say is taken here; the read runs on.
    const auto copy = modFindiTunesXML::LocateLibraryCopy();
    const QString shown = modFindiTunesXML::LibraryCopyShownAs();
    scan_.start([this, copy, shown] {
        QString error;
        // Empty means the read failed and `error` says why; a missing library is a value with
        // nothing in it, so the two cases stay apart in libraryRead.
        std::optional<modFindiTunesXML::IndexedLibrary> read;
        if (!copy) {
            // No library at all: nothing in it, so every song is listed.
            read.emplace();
        } else {
            // The bar runs round while the tracks are read: a tenth of its way every tenth
            // track, from the start again after the hundredth.
            long counter = 0;
            // The 10th track sets the bar to 10 and the 100th to 100; the 101st turns the counter
            // to 0 and the bar with it. The queued call takes the counter by value, as the read
            // has moved on by the time it runs.
            read = modFindiTunesXML::IndexLibraryCopyAt(*copy, shown, &error, [&](long) {
                if (++counter > 100) counter = 0;
                if (counter % 10 == 0)
                    QMetaObject::invokeMethod(
                        progSyncBar, [bar = progSyncBar, counter] { bar->setValue(int(counter)); },
                        Qt::QueuedConnection);
                // False asks the read to stop. The Cancel button is not shown yet, so at this
                // stage the flag comes mainly from the destructor.
                return !stopScan_;
            });
        }
        // Mutable, because libraryRead moves the library out of what this function holds.
        return [this, read = std::move(read), error]() mutable { libraryRead(read, error); };
    });
}

// Second half of a scan, back on the panel's side: takes in the library, swaps the scan button for
// Cancel, which lies in the same place, and starts the compare.
void frmSyncPanel::libraryRead(std::optional<modFindiTunesXML::IndexedLibrary>& read,
                               const QString& error) {
    progSyncBar->setScrolling(9);
    progSyncBar->setValue(0);
    progSyncBar->DrawProgressBar();
    if (!read) {
        // A library that cannot be read is said so; the list stays empty.
        platform::ui::MsgBox(error, platform::ui::mb::OkOnly | platform::ui::mb::Exclamation,
                             QStringLiteral("Sync"));
        // Needed on this path too, or both buttons would stay off and the bar would stay in view.
        return endScan();
    }
    const modFindiTunesXML::LibraryIndex index =
        modFindiTunesXML::KeepLibraryTracks(std::move(*read));
    // The next reader sees the library as it stands now.
    using modFindiTunesXML::gITunesLibraryCopy;
    using modFindiTunesXML::gITunesLibraryFile;
    if (!gITunesLibraryCopy.trimmed().isEmpty() && !gITunesLibraryFile.isEmpty()) {
        const QString copy = platform::fs::nativePath(gITunesLibraryCopy);
        const QString original = platform::fs::nativePath(gITunesLibraryFile);
        if (QFileInfo(original).isFile()) {
            // QFile::copy does not overwrite, so the old copy has to go first. It goes only when
            // the original is there; otherwise the old copy is kept.
            QFile::remove(copy);
            QFile::copy(original, copy);
        }
    }
    // The list is not redrawn from here until endScan turns updates on again.
    grdiTunes->setUpdatesEnabled(false);
    mSyncScanRunning = true;
    cmdCancelSync->setEnabled(true);
    cmdCancelSync->show();
    cmdSyncScan->hide();

    // The compare reads a copy of the songs: the window may change its own meanwhile.
    const QString folder = modFindiTunesXML::GetITunesMusicFolder();
    const long count = long(model_.songCount);
    // The job holds all it needs by value, the hooks included, so a hook replaced during the
    // compare takes effect only with the next scan.
    scan_.start([this, index, folder, count, songs = model_.songs, root = ipod_.root,
                 cleanName = hooks_.cleanNameText, stepped = hooks_.scanStepped] {
        modSyncScan::ScanHooks hooks;
        // One set of file tests serves the whole compare. It is shared because a std::function
        // must be copyable, and the hook keeps it alive.
        auto files = std::make_shared<modSyncScan::FileTests>();
        hooks.exists = [files](const QString& p) { return files->exists(p); };
        hooks.cleanName = cleanName;
        // Runs on the worker thread, and so does scanStepped, which must not touch controls. The
        // flag is read on both sides of the queued call, so a cancel in between counts at this
        // step and not at the next.
        hooks.progress = [this, &stepped](int percent) {
            if (stepped) stepped();
            if (stopScan_) return false;
            QMetaObject::invokeMethod(
                progSyncBar, [bar = progSyncBar, percent] { bar->setValue(percent); },
                Qt::QueuedConnection);
            return !stopScan_;
        };
        // After a cancel, whatever rows come back are still listed.
        auto rows = modSyncScan::ScanMissingSongs(songs, count, root, index, folder, hooks);
        return [this, rows = std::move(rows)]() mutable { songsCompared(rows); };
    });
}

// The title becomes the row's text and the cells from 1 on its sub-items, so cell k is sub-item k;
// cmdSyncUpdates_Click reads the row back by the same numbers.
void frmSyncPanel::songsCompared(std::vector<modSyncScan::SyncListRow>& rows) {
    std::vector<platform::ui::ListRow> listed;
    listed.reserve(rows.size());
    for (auto& r : rows) {
        platform::ui::ListRow row;
        row.text = r.cells[modSyncScan::sTitle];
        row.subItems = r.cells.mid(1);
        row.icon = row.smallIcon = r.icon;
        listed.push_back(std::move(row));
    }
    // Added in one call rather than row by row; `listed` is given away here.
    grdiTunes->ListItems().AddRows(std::move(listed));
    endScan();
}

// The one end of a scan, whether finished, cancelled or failed. "Syncronize" goes on only when
// something is listed; after an empty result it stays off, which waitsForScan reads.
void frmSyncPanel::endScan() {
    cmdSyncScan->show();
    cmdCancelSync->hide();
    grdiTunes->setUpdatesEnabled(true);
    if (grdiTunes->ListItems().Count() > 0) cmdSyncUpdates->setEnabled(true);
    cmdSyncScan->setEnabled(true);
    progSyncBar->setScrolling(9);
    progSyncBar->setValue(100);
    mSyncScanRunning = false;
    progSyncBar->hide();
    // Comes last, so a listener finds the buttons and the list in their final state.
    emit scanEnded();
}

// Only raises the flag and hides the bar and itself. The scan button returns when the compare has
// noticed the flag and endScan has run.
void frmSyncPanel::cmdCancelSync_Click() {
    progSyncBar->hide();
    mSyncScanRunning = false;
    stopScan_ = true;
    cmdCancelSync->hide();
}

// Starts a scan the first time only; the mark makes later ticks do nothing.
void frmSyncPanel::tmrSync_Timer() {
    if (!listTag_.isEmpty()) return;
    // Set before the scan starts, because a message box shown there could let another tick in.
    listTag_ = QStringLiteral("1");
    cmdSyncScan_Click();
}

void frmSyncPanel::grdiTunes_KeyUp(short KeyCode, short) {
    if (KeyCode != 46) return;
    auto& items = grdiTunes->ListItems();
    // Goes from the last row up, as a removal moves the rows below it: with rows 2 and 3 selected,
    // going down would remove 2, find the old 3 in its place and step past it.
    for (int i = items.Count(); i >= 1; --i)
        if (items.Item(i).Selected()) items.Remove(i);
}

// Columns count from 1 and sort keys from 0, so column 1 sorts by key 0, the row's text. A second
// click on the same column turns the order round; another column starts at order 0.
void frmSyncPanel::grdiTunes_ColumnClick(int column) {
    const int key = column - 1;
    if (grdiTunes->Sorted() && grdiTunes->SortKey() == key)
        grdiTunes->setSortOrder(grdiTunes->SortOrder() == 0 ? 1 : 0);
    else
        grdiTunes->setSortOrder(0);
    grdiTunes->setSortKey(key);
    grdiTunes->setSorted(true);
}

// Makes one job record per listed row, writes the job file and starts the worker on it. The list
// is cleared only after the file was written.
void frmSyncPanel::cmdSyncUpdates_Click() {
    auto& items = grdiTunes->ListItems();
    // Can be reached with the button on: a finished run clears the list and leaves the button
    // enabled, and the user may have removed all the rows.
    if (items.Count() == 0) {
        platform::ui::MsgBox(
            QStringLiteral("Click the scan iTunes button first.  If no songs appear on the screen "
                           "then there are no songs available to sync."),
            platform::ui::mb::OkOnly, QStringLiteral("Mellowin"));
        return;
    }
    progSyncBar->show();
    cmdSyncScan->setEnabled(false);
    cmdSyncUpdates->setEnabled(false);
    // Must be matched by the restore below; there is no return between the two.
    QApplication::setOverrideCursor(Qt::WaitCursor);

    QStringList records;
    const int count = items.Count();
    for (int i = 1; i <= count; ++i) {
        platform::ui::ListItem row = items.Item(i);
        QStringList cells;
        // Text first, then the sub-items, so that cells[k] is again column k of the scan's row.
        cells << row.Text();
        for (int k = 1; k <= modSyncScan::sITunesPath; ++k) cells << row.SubItems(k);
        // The song's place in the model, counted from 1. A text that is no number reads as 0, and
        // with 5 entries in `songs` only 1 to 4 pass; outside that range the bitrate stays blank.
        const long index = long(cells[modSyncScan::sIndex].toDouble());
        const QString bitrate = index >= 1 && size_t(index) < model_.songs.size()
                                    ? songNumberText(model_.songs[size_t(index)].bitrate)
                                    : QString();
        const modJobFiles::SyncRecord record =
            modSyncScan::SyncJobRecord(cells, bitrate, hooks_.cleanNameText);
        // The row shows what was written: its columns up to the status are the record's
        // first fields, in the same order.
        const QStringList shown = record.fields();
        row.setText(record.title);
        for (int k = 1; k <= modSyncScan::sStatus; ++k) row.setSubItems(k, shown[k]);
        // Set apart from the loop, which ends at the status column.
        row.setSubItems(modSyncScan::sITunesPath, record.iTunesPath);
        row.setIcon(21);
        row.setSmallIcon(21);
        records << record.compose();
    }
    // The worker starts the iTunes the user set up now, as the job says.
    modJobFiles::SyncChoices choices;
    choices.iTunesProgram = ModMainCode::gITunesExePath;
    QString error;
    // The choices stand first in the file, ahead of the song records.
    const bool written = modJobFiles::WriteJobFile(
        modJobFiles::ExportJobPath(), QStringList{choices.compose()} + records, &error);
    // The buttons and the cursor come back before the result is looked at, so a failed write
    // leaves them usable too.
    cmdSyncScan->setEnabled(true);
    cmdSyncUpdates->setEnabled(true);
    QApplication::restoreOverrideCursor();
    if (!written) {
        // Starting the worker now would run whatever job the file held before.
        platform::ui::MsgBox(error, platform::ui::mb::OkOnly | platform::ui::mb::Exclamation,
                             QStringLiteral("Sync"));
        progSyncBar->hide();
        // The rows stay listed, so the user can press the button again without a new scan.
        return;
    }
    settings::setUserValueOrTell(settings::kITunesProgram, ModMainCode::gITunesExePath);
    QString startError;
    if (hooks_.startWorker) hooks_.startWorker(QStringLiteral("/sync"), &startError);
    items.Clear();
    progSyncBar->hide();
}
