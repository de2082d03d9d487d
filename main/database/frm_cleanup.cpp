#include "main/database/frm_cleanup.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <utility>

#include "common/date_format.h"
#include "common/extraction.h"
#include "common/name_helpers.h"
#include "common/paths.h"
#include "common/settings_keys.h"
#include "common/whole_file.h"
#include "main/database/db_internal.h"
#include "main/database/db_reread.h"
#include "main/database/db_writer_tool.h"
#include "main/database/lost_files.h"
#include "main/database/song_files.h"
#include "main/database/write_back_job.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/ui/common_controls/image_list.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

using platform::errors::Procedure;
using platform::ui::MsgBox;
namespace mb = platform::ui::mb;

namespace {

// The designed window, in twips.
constexpr int kWidth = 8850, kHeight = 5505;
using Row = designed::Row<CleanupControls>;
using designed::kept;
using designed::unkept;
using Window = CleanupControls;

// The first heading is bold.
QWidget* boldLabel(Window&, QWidget* container) {
    auto* l = new QLabel(container);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

// The list of lost files; the sentences above it tell what to do with it, not what it holds.
QWidget* lostFiles(Window& w, QWidget* container) {
    auto* list = kept<&Window::lvFiles>(w, container);
    list->setAccessibleName(QStringLiteral("Lost music files"));
    return list;
}

// The picture area holding the upper controls.
const Row kPicture[] = {
    {{"Label1", {120, 40, 8400, 255}, "Cleanup your iPod and remove lost music files"}, boldLabel},
    {{"Label3(8)", {120, 360, 8520, 600}}, kept<&Window::lblIntro>},
    {{"Label3(0)",
      {120, 960, 8400, 255},
      "Select songs you wish to put back into the iPod database and click on the Add button."},
     unkept<QLabel>},
    {{"Label3(1)",
      {120, 1320, 8400, 255},
      "If you want to delete all songs in the list then click on the Remove button."},
     unkept<QLabel>},
    {{"lvFiles", {120, 1680, 8415, 2415}}, lostFiles},
    {{"cmdUnselectAll", {120, 4200, 1335, 375}, "&Unselect All"}, kept<&Window::cmdUnselectAll>},
    {{"cmdSelectAll", {1560, 4200, 1335, 375}, "Se&lect all"}, kept<&Window::cmdSelectAll>},
    {{"cmdAddToiPodDB", {3000, 4200, 1335, 375}, "&Add to iPod", "Add selected files back to iPod"},
     kept<&Window::cmdAddToiPodDB>},
    {{"cmdRemoveFiles", {4440, 4200, 1335, 375}, "&Remove files"}, kept<&Window::cmdRemoveFiles>},
    {{"cmdScan", {5880, 4200, 1335, 375}, "&Scan", "Start Scan"}, kept<&Window::cmdScan>},
    {{"cmdCancelScan", {7320, 4200, 1215, 375}, "Ca&ncel", "Cancel scan"},
     kept<&Window::cmdCancelScan>},
    {{"chkIsPodCast", {2520, 4560, 1935, 255}, "Add as PodCast", nullptr, false},
     kept<&Window::chkIsPodCast>},
};
// Below the picture area, on the window itself; Close stands in front of Cancel.
const Row kWindow[] = {
    {{"picCleanup", {120, 120, 8605, 4750}}, unkept<QWidget>, kPicture},
    {{"lblInfo", {240, 5040, 7215, 375}}, kept<&Window::lblInfo>},
    {{"cmdCancel", {7440, 5040, 1335, 375}, "&Cancel"}, kept<&Window::cmdCancel>},
    {{"cmdOk", {7320, 5040, 1455, 375}, "Cl&ose", "Close this screen"}, kept<&Window::cmdOk>},
};

}  // namespace

namespace {

// The lost files' columns and the value of a file's row each shows.
struct Column {
    const char* header;
    int width;
    QString modCleanup::LostFileRow::*field;
};
using File = modCleanup::LostFileRow;
const Column kColumns[] = {{"Title", 2000, &File::title},   {"Album", 2000, &File::album},
                           {"Artist", 2000, &File::artist}, {"Year", 1000, &File::year},
                           {"Path", 1, &File::path},        {"Genre", 2000, &File::genre},
                           {"Track", 1000, &File::track}};

using platform::gdi::twipsToWholePixels;

QPixmap arrow(bool up) {
    QPixmap pm(12, 12);
    pm.fill(Qt::transparent);
    QPainter g(&pm);
    g.setBrush(Qt::gray);
    g.setPen(Qt::NoPen);
    if (up)
        g.drawPolygon(QPolygon({QPoint(6, 2), QPoint(11, 10), QPoint(1, 10)}));
    else
        g.drawPolygon(QPolygon({QPoint(1, 2), QPoint(11, 2), QPoint(6, 10)}));
    return pm;
}

void deleteFile(const QString& windowsPath) {
    // On the iPod beneath its root: never in a folder a planted link leads to.
    if (auto p = platform::fs::toNative(windowsPath.toStdString())) ModMainCode::RemoveFile(*p);
}

}  // namespace

frmCleanup::frmCleanup(modDB::SongDatabase& database, QWidget* parent, Hooks hooks)
    : QDialog(parent), database_(database), ipod_(database.identity()), hooks_(std::move(hooks)) {
    setWindowTitle(QStringLiteral("Cleanup iPod"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                   Qt::WindowTitleHint);
    designed::sizeClient(this, kWidth, kHeight);
    setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
    designed::build<CleanupControls>(*this, this, kWindow);
    imlSort_ = std::make_unique<platform::ui::ImageList>();
    imlSort_->Add(arrow(true));
    imlSort_->Add(arrow(false));
    // The introduction wraps over its lines.
    lblIntro->setWordWrap(true);
    for (QPushButton* b :
         {cmdUnselectAll, cmdSelectAll, cmdAddToiPodDB, cmdRemoveFiles, cmdCancelScan})
        b->setEnabled(false);
    lvFiles->setColumnHeaderIcons(imlSort_.get());

    connect(cmdScan, &QPushButton::clicked, this, &frmCleanup::cmdScan_Click);
    connect(cmdCancelScan, &QPushButton::clicked, this, &frmCleanup::cmdCancelScan_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmCleanup::cmdCancel_Click);
    connect(cmdOk, &QPushButton::clicked, this, &frmCleanup::cmdOk_Click);
    connect(cmdSelectAll, &QPushButton::clicked, this, &frmCleanup::cmdSelectAll_Click);
    connect(cmdUnselectAll, &QPushButton::clicked, this, &frmCleanup::cmdUnselectAll_Click);
    connect(cmdRemoveFiles, &QPushButton::clicked, this, &frmCleanup::cmdRemoveFiles_Click);
    connect(cmdAddToiPodDB, &QPushButton::clicked, this, &frmCleanup::cmdAddToiPodDB_Click);
    connect(lvFiles, &platform::ui::ListView::ColumnClick, this, &frmCleanup::lvFiles_ColumnClick);
    Form_Load();
}

void frmCleanup::stopScan() {
    stopScan_ = true;
}

// A close reaches the window while the scan runs or while the removal or the re-add asks or
// shows something: it stops a scan and waits for its end. A removal or re-add is finished
// first: stopped halfway it would leave the iPod's files and its database at odds.
void frmCleanup::closeEvent(QCloseEvent* event) {
    if (!closeDelay_.closeNow()) {
        stopScan();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void frmCleanup::reject() {
    // Escape closes a dialog without a close event.
    if (!closeDelay_.closeNow()) {
        stopScan();
        return;
    }
    QDialog::reject();
}

frmCleanup* frmCleanup::showWindow(modDB::SongDatabase& database, QWidget* owner, Hooks hooks) {
    frmCleanup* w = nullptr;
    // A window closed and not yet gone is not brought back: it is about to go.
    if (owner)
        for (frmCleanup* open : owner->findChildren<frmCleanup*>(Qt::FindDirectChildrenOnly))
            if (&open->database_ == &database && open->isVisible()) w = open;
    if (!w) {
        w = new frmCleanup(database, owner, std::move(hooks));
        w->setAttribute(Qt::WA_DeleteOnClose);
        if (QScreen* s = QGuiApplication::primaryScreen())
            w->move(s->availableGeometry().center() - w->rect().center());
    }
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

void frmCleanup::Form_Load() {
    lblIntro->setText(QStringLiteral(
        "Click on the Scan button to begin the cleanup process.  The files listed after the scan "
        "are on your iPod but not visible when you use your iPod because they are missing from "
        "the database which is on the iPod.  Click on the Remove button to delete the lost "
        "files."));
    lvFiles->ColumnHeaders().Clear();
    for (const Column& c : kColumns)
        lvFiles->ColumnHeaders().Add(0, {}, QString::fromLatin1(c.header),
                                     static_cast<float>(c.width));
    lvFiles->setMultiSelect(true);
    lvFiles->setView(platform::ui::lvwReport);
}

void frmCleanup::cmdScan_Click() {
    if (scan_.running()) return;
    scanning_ = std::make_unique<platform::ui::CloseDelay::Busy>(closeDelay_);
    lblInfo->setText(QStringLiteral("Searching for files..."));
    stopScan_ = false;
    scanCount_ = 0;
    lvFiles->ListItems().Clear();
    for (QPushButton* b : {cmdAddToiPodDB, cmdScan, cmdRemoveFiles, cmdCancel, cmdOk})
        b->setEnabled(false);
    cmdCancelScan->setEnabled(true);
    // First the walk: every file of the music folders. Which of them a song names is asked
    // here, of the window's songs, once the walk is back.
    scan_.start([this, root = ipod_.root] {
        QStringList files;
        modCleanup::ScanHooks hooks;
        hooks.found = [&files](const QString& path) { files << path; };
        hooks.cancelled = [this] { return stopScan_.load(); };
        modCleanup::ScanMusicFolders(root, hooks);
        return [this, files] { filesWalked(files); };
    });
}

void frmCleanup::filesWalked(const QStringList& files) {
    // The set behind the song-path list already holds the paths in lower case, so each
    // file costs one look-up.
    QStringList lost;
    for (const QString& path : files)
        if (!modDB::SongPathListContains(database_, path.toLower())) lost << path;
    // Then each lost file's tags, its row listed as soon as it is read.
    scan_.start([this, lost] {
        for (const QString& path : lost) {
            if (stopScan_) break;
            modCleanup::LostFileRow row;
            try {
                row = modCleanup::ReadLostFileRow(path);
            } catch (const std::exception&) {
                // Unlisted, as a file whose row could not be made; it is counted all the same.
                row = {};
            }
            QMetaObject::invokeMethod(
                this, [this, row] { lostFileRead(row); }, Qt::QueuedConnection);
        }
        return [this] { endScan(); };
    });
}

void frmCleanup::lostFileRead(const modCleanup::LostFileRow& row) {
    if (!row.title.trimmed().isEmpty()) {
        auto item = lvFiles->ListItems().Add(0, {}, row.title);
        for (int k = 1; k < static_cast<int>(std::size(kColumns)); ++k)
            item.setSubItems(k, row.*kColumns[k].field);
        item.EnsureVisible();
    }
    ++scanCount_;
    lblInfo->setText(QStringLiteral("Checked ") + QString::number(scanCount_) +
                     QStringLiteral(" files found on iPod"));
}

void frmCleanup::endScan() {
    if (lblInfo->text().startsWith(QLatin1String("Sea")))
        lblInfo->setText(QStringLiteral("None found."));
    cmdCancelScan->setEnabled(false);
    cmdScan->setEnabled(true);
    const bool rows = lvFiles->ListItems().Count() > 0;
    cmdUnselectAll->setEnabled(rows);
    cmdSelectAll->setEnabled(rows);
    if (rows) {
        cmdRemoveFiles->setEnabled(true);
        cmdAddToiPodDB->setEnabled(database_.editsAllowed());
        lvFiles->ListItems().Item(1).setSelected(true);
    }
    cmdCancel->setEnabled(true);
    cmdOk->setEnabled(true);
    emit scanEnded();
    // Last: a close asked meanwhile is made now.
    scanning_.reset();
}

void frmCleanup::cmdCancelScan_Click() {
    stopScan();
}

void frmCleanup::cmdCancel_Click() {
    stopScan();
}

void frmCleanup::cmdOk_Click() {
    close();
}

void frmCleanup::cmdSelectAll_Click() {
    if (lvFiles->ListItems().Count() == 0) return;
    lvFiles->SelectAll(true);
    cmdUnselectAll->setEnabled(true);
    cmdSelectAll->setEnabled(true);
    cmdRemoveFiles->setEnabled(true);
    cmdAddToiPodDB->setEnabled(database_.editsAllowed());
}

void frmCleanup::cmdUnselectAll_Click() {
    if (lvFiles->ListItems().Count() == 0) return;
    lvFiles->SelectAll(false);
    if (database_.editsAllowed()) cmdAddToiPodDB->setEnabled(false);
    cmdRemoveFiles->setEnabled(false);
    cmdUnselectAll->setEnabled(true);
    cmdSelectAll->setEnabled(true);
}

void frmCleanup::lvFiles_ColumnClick(const platform::ui::ColumnHeader& header) {
    SortListView(lvFiles, &header);
}

void frmCleanup::SortListView(platform::ui::ListView* list,
                              const platform::ui::ColumnHeader* header) {
    Procedure proc(QStringLiteral("Mellowin.frmCleanup.LVfiles"));
    proc.step(1, [&] {
        for (int i = 1; i <= list->ColumnHeaders().Count(); ++i)
            list->ColumnHeaders().Item(i).setIcon(0);
    });
    if (!header || header->IsNothing()) {
        proc.step(2, [&] {
            list->setSortKey(0);
            list->setSortOrder(platform::ui::lvwAscending);
            list->setSorted(true);
        });
        return;
    }
    proc.step(3, [&] {
        list->setSortKey(header->Index() - 1);
        list->setSortOrder(list->SortOrder() == platform::ui::lvwAscending
                               ? platform::ui::lvwDescending
                               : platform::ui::lvwAscending);
        list->setSorted(true);
        platform::ui::ColumnHeader h = list->ColumnHeaders().Item(header->Index());
        h.setIcon(list->SortOrder() == platform::ui::lvwDescending ? 2 : 1);
    });
}

void frmCleanup::cmdRemoveFiles_Click() {
    const platform::ui::CloseDelay::Busy busy(closeDelay_);
    if (MsgBox(QStringLiteral("Are you sure you wish to delete all songs listed?"),
               mb::YesNo | mb::Question, QStringLiteral("Confirm delete")) != mb::Yes)
        return;
    QString report = QStringLiteral(
        "The following files were locked and are not able to be deleted at this time.  Mellowin "
        "will try and delete these files when it is next started.\r\n\r\n");
    bool locked = false;
    auto& items = lvFiles->ListItems();
    for (int i = items.Count(); i >= 1; --i) {
        platform::ui::ListItem item = items.Item(i);
        if (item.Text().trimmed().isEmpty()) continue;
        const QString path = item.SubItems(4).trimmed();
        if (modCleanup::PendingDeleteListContains(path)) continue;
        lblInfo->setText(QStringLiteral("Flag Delete ") + item.Text());
        QString reason;
        lblInfo->repaint();
        const auto outcome = modCleanup::RemoveLostFile(ipod_.root, path, &reason);
        if (outcome == modCleanup::RemoveOutcome::Refused) continue;  // not ours to delete
        modCleanup::AddToPendingDeleteList(path);
        if (outcome == modCleanup::RemoveOutcome::Locked) {
            modCleanup::DeleteAtClose(modDB::detail::model(database_), path);
            report +=
                path + QStringLiteral(" because of error: ") + reason + QStringLiteral("\r\n");
            locked = true;
        }
        items.Remove(i);
    }
    lblInfo->setText(QStringLiteral("Update complete"));
    if (locked) {
        MsgBox(report, mb::OkOnly, QStringLiteral("Mellowin"));
        modCleanup::AppendDeleteBatch(ipod_.root);
    }
}

// The re-add while it runs: the rows it hands over, taken when it started, and where it is.
struct frmCleanup::ReAdd {
    struct Row {
        QString path;
        modCleanup::ReAddRequest request;
    };
    std::vector<Row> rows;  // last row first, as the list is walked from its end
    size_t next = 0;
    int selected = 0, handedOver = 0;
    bool cancelled = false;
    ReAddProgress progress;
    std::unique_ptr<modDB::ChangeRun> change;
    std::unique_ptr<modCleanup::ReAddRun> running;
    std::unique_ptr<modDB::WriterToolRun> writer;
    platform::ui::CloseDelay::Busy busy;
    explicit ReAdd(platform::ui::CloseDelay& delay) : busy(delay) {}
    void log(const QString& line) const {
        if (progress.log) progress.log(line);
    }
    bool isCancelled() {
        cancelled = cancelled || (progress.cancelled && progress.cancelled());
        return cancelled;
    }
};

frmCleanup::~frmCleanup() {
    stopScan_ = true;
    scan_.join();
}

void frmCleanup::cmdAddToiPodDB_Click() {
    // One re-add at a time: its button is off while one runs, and a click that comes another
    // way is refused.
    if (reAdd_) return;
    const platform::ui::CloseDelay::Busy busy(closeDelay_);
    if (hooks_.stopPlayback) hooks_.stopPlayback();
    auto& items = lvFiles->ListItems();
    const int selected = lvFiles->SelectedCount();
    if (selected == 0) {
        MsgBox(QStringLiteral("No songs selected for import."), mb::OkOnly);
        return reAddButtons();
    }
    auto run = std::make_unique<ReAdd>(closeDelay_);
    run->selected = selected;
    for (int i = items.Count(); i >= 1; --i) {
        platform::ui::ListItem item = items.Item(i);
        const QString path = item.SubItems(4).trimmed();
        if (item.Text().trimmed().isEmpty() || !item.Selected() ||
            modCleanup::PendingDeleteListContains(path))
            continue;
        modCleanup::ReAddRequest r;
        r.title = ModMainCode::StripNameChars(item.Text());
        r.album = ModMainCode::StripNameChars(item.SubItems(1));
        r.artist = ModMainCode::StripNameChars(item.SubItems(2));
        r.year = item.SubItems(3);
        r.genre = item.SubItems(5);
        r.track = item.SubItems(6).trimmed().isEmpty() ? QStringLiteral("1") : item.SubItems(6);
        r.file = path;
        r.podcast = chkIsPodCast->isChecked();
        run->rows.push_back({path, r});
    }
    // The rows handed over are the ones taken here: nothing in the window may change them.
    for (QWidget* w :
         std::initializer_list<QWidget*>{cmdAddToiPodDB, cmdRemoveFiles, cmdOk, cmdScan,
                                         cmdSelectAll, cmdUnselectAll, lvFiles, chkIsPodCast})
        w->setEnabled(false);
    if (hooks_.openProgress) run->progress = hooks_.openProgress(window());
    // Refused while a write runs (it says so): nothing is added then. Edits not yet written
    // reach the work file before the adder adds to it; the read at the end then holds them
    // and the new songs alike.
    run->change = modDB::ChangeRun::begin(database_);
    reAdd_ = std::move(run);
    if (!reAdd_->change) return reAddEnd(false, false);
    reAddNext();
}

void frmCleanup::reAddNext() {
    ReAdd& run = *reAdd_;
    while (run.next < run.rows.size() && !run.isCancelled()) {
        const ReAdd::Row& row = run.rows[run.next++];
        const modCleanup::ReAddRequest& r = row.request;
        lblInfo->setText(QStringLiteral("Adding ") + r.title);
        run.log(ModMainCode::GeneralDate(QDateTime::currentDateTime()) +
                QStringLiteral(" -> importing song: ") + r.title + QStringLiteral(", Album: ") +
                r.album + QStringLiteral(", Artist: ") + r.artist);
        if (run.progress.setValue)
            run.progress.setValue(std::clamp(
                static_cast<int>(std::lround(100.0 * static_cast<double>(run.next) / run.selected)),
                0, 99));
        run.running =
            std::make_unique<modCleanup::ReAddRun>(ipod_.root, database_.workFilePath(), r);
        if (platform::process::Started* started = run.running->started()) {
            connect(started, &platform::process::Started::finished, this, &frmCleanup::reAddRan,
                    Qt::QueuedConnection);
            return;
        }
        reAddRan();
    }
    // Nothing handed over: nothing to write or read again.
    if (run.handedOver == 0) return reAddEnd(false, true);
    run.log(ModMainCode::GeneralDate(QDateTime::currentDateTime()) +
            QStringLiteral(" -> Updating iPod..."));
    updateDatabase();
}

// One file's adder has ended.
void frmCleanup::reAddRan() {
    ReAdd& run = *reAdd_;
    const QString path = run.rows[run.next - 1].path;
    bool added = false;
    Procedure proc(QStringLiteral("Mellowin.frmCleanup.cmdAddToiPodDB_Click"),
                   Procedure::Mode::Silent);
    proc.step(6, [&] { added = run.running->added(); });
    const bool heardByItsEnd = run.running->started() != nullptr;
    run.running.reset();
    if (!added) {
        // The file stays, and so does its row.
        run.log(ModMainCode::GeneralDate(QDateTime::currentDateTime()) +
                QStringLiteral(" -> not added: ") + path);
    } else {
        // The lost file itself may not have gone (in use, the iPod busy): the close tries
        // again, and the next start's scan does not find it once more.
        modCleanup::DeleteAtClose(modDB::detail::model(database_), path);
        ++run.handedOver;
        auto& items = lvFiles->ListItems();
        for (int i = items.Count(); i >= 1; --i)
            if (items.Item(i).SubItems(4).trimmed() == path) {
                items.Remove(i);
                break;
            }
    }
    // Heard by the adder's signal: the walk goes on from here.
    if (heardByItsEnd) reAddNext();
}

void frmCleanup::reAddEnd(bool readAgain, bool updated) {
    // The progress window goes below: a question another part of the program stands over it
    // (the presence check's, before the program ends) is answered first.
    platform::ui::afterQuestions(this,
                                 [this, readAgain, updated] { reAddOver(readAgain, updated); });
}

void frmCleanup::reAddOver(bool readAgain, bool updated) {
    // The re-add still runs while its songs are read: its window and buttons stay as they are.
    if (readAgain)
        return std::exchange(reAdd_->change, nullptr)
            ->readAgain(modDB::AfterReread::AllSongs,
                        [window = QPointer<frmCleanup>(this), updated] {
                            if (window) window->reAddRead(updated);
                        });
    reAddRead(updated);
}

void frmCleanup::reAddRead(bool updated) {
    reAdd_->change.reset();
    modDB::ReadFromIPodIfAsked(database_, [window = QPointer<frmCleanup>(this), updated] {
        if (window) window->reAddClosed(updated);
    });
}

void frmCleanup::reAddClosed(bool updated) {
    const std::unique_ptr<ReAdd> run = std::move(reAdd_);
    if (run->progress.close) run->progress.close();
    // Said only of an update that happened.
    lblInfo->setText(updated ? QStringLiteral("Update complete")
                             : QStringLiteral("The iPod was not updated"));
    if (run->cancelled)
        MsgBox(QStringLiteral("Import cancelled. Not all songs imported."), mb::OkOnly,
               QStringLiteral("Mellowin"));
    reAddButtons();
    emit reAddEnded();
}

// The window's buttons as they stand once no re-add runs.
void frmCleanup::reAddButtons() {
    for (QWidget* w : std::initializer_list<QWidget*>{cmdOk, cmdScan, lvFiles, chkIsPodCast})
        w->setEnabled(true);
    const bool rows = lvFiles->ListItems().Count() > 0;
    cmdSelectAll->setEnabled(rows);
    cmdUnselectAll->setEnabled(rows);
    if (rows) {
        cmdRemoveFiles->setEnabled(true);
        cmdAddToiPodDB->setEnabled(database_.editsAllowed());
    }
}

// Starts the write of the iPod and returns at once; updateEnded() hears its end.
void frmCleanup::updateDatabase() {
    lblInfo->setText(QStringLiteral("Updating..."));
    // The write goes the way every write of the model goes: it asks before writing over
    // another program's changes, and a writer that fails is not taken for done.
    ReAdd& run = *reAdd_;
    run.writer = std::make_unique<modDB::WriterToolRun>(database_);
    connect(run.writer.get(), &modDB::WriterToolRun::finished, this,
            [this](modDB::WriterOutcome outcome) { updateEnded(true, outcome); });
    Procedure update(QStringLiteral("Mellowin.frmCleanup.cmdAddToiPodDB_Click"));
    if (!update.step(1, [&] { run.writer->start(); }))
        updateEnded(false, modDB::WriterOutcome::NotWritten);
}

void frmCleanup::updateEnded(bool started, modDB::WriterOutcome outcome) {
    // Deleted later: this may be the run's own signal.
    if (reAdd_->writer) reAdd_->writer.release()->deleteLater();
    const QString root = ipod_.root.left(2);
    Procedure update(QStringLiteral("Mellowin.frmCleanup.cmdAddToiPodDB_Click"));
    bool ok = started && update.step(1, [&] {
        if (outcome != modDB::WriterOutcome::Written) return;
        // The database's new time, as the write step keeps it; the writer's run noted the
        // work file's, so the close does not write the iPod once more.
        const auto database = platform::fs::toNative(
            (root + QStringLiteral("iPod_Control\\iTunes\\iTunesDB")).toStdString());
        const QFileInfo info(database ? QString::fromStdString(database->string()) : QString());
        if (!info.exists()) throw std::runtime_error("File not found");
        if (database_.program().saveSetting)
            database_.program().saveSetting(settings::kModTime.section(), settings::kModTime.key(),
                                            ModMainCode::GeneralDate(info.lastModified()));
    });
    if (!ok ||
        (outcome == modDB::WriterOutcome::NotWritten && ModMainCode::IPodPresent(ipod_.root)))
        MsgBox(QStringLiteral("Unable to update the iPod, please check space on the device."),
               mb::OkOnly);
    for (const char* name : {"mlwu.bat", "mlw.bat", "mlwimport.bat"})
        deleteFile(root + QLatin1Char('\\') + QLatin1String(name));
    reAddEnd(true, ok && outcome == modDB::WriterOutcome::Written);
}
