#include "main/importing/frm_import_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QChildEvent>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <map>

#include "audio-info/LoadTag.h"
#include "common/date_format.h"
#include "common/globals.h"
#include "common/settings_keys.h"
#include "drawn/xp_progress_bar.h"
#include "main/database/db_globals.h"
#include "main/importing/frm_edit_song.h"
#include "main/importing/import_transfer.h"
#include "main/shell/frm_main.h"
#include "platform/fs/fs.h"
#include "platform/media/player.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

using namespace importing;

namespace {

using designed::kept;
using designed::unkept;

// The transfer and the search windows as designed, in twips.
const designed::Row<ImportToIpodControls> kImportToIpod[] = {
    {{"", {120, 120, 9135, 4545}}, kept<&ImportToIpodControls::List1>},
    {{"", {120, 4800, 9135, 255}}, kept<&ImportToIpodControls::pgbFreeSpace>},
    {{"", {3960, 5160, 1455, 375}, "&Cancel"}, kept<&ImportToIpodControls::cmdCancel>},
};
const designed::Row<SearchFoldersControls> kSearchFolders[] = {
    {{"", {120, 120, 900, 255}, "Progress"}, unkept<QLabel>},
    {{"", {1080, 120, 5040, 255}}, kept<&SearchFoldersControls::progTrackWrite>},
    {{"", {120, 480, 900, 255}, "Path"}, unkept<QLabel>},
    {{"", {1080, 480, 5040, 255}, "..."}, kept<&SearchFoldersControls::lblExportPath>},
    {{"", {120, 840, 6000, 255}}, kept<&SearchFoldersControls::lblInfo>},
    {{"", {2400, 1260, 1455, 375}, "&Cancel", "Cancel operation"},
     kept<&SearchFoldersControls::cmdCancel>},
};

}  // namespace

frmImportToIpod::frmImportToIpod(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Import songs to iPod");
    designed::sizeClient(this, 9495, 6195);
    designed::build<ImportToIpodControls>(*this, this, kImportToIpod);
    List1->setAccessibleName(QStringLiteral("Import messages"));
    pgbFreeSpace->setAccessibleName(QStringLiteral("Progress"));
    // One line per song and more: rows of one height are laid out without measuring each.
    List1->setUniformItemSizes(true);
    pgbFreeSpace->setColor(0x00C000);
    pgbFreeSpace->setScrolling(9);
    pgbFreeSpace->setShowText(true);
    connect(cmdCancel, &QPushButton::clicked, this, [this] {
        cancelRequested_ = true;
        cmdCancel->setEnabled(false);
    });
    AddLine(ModMainCode::GeneralDate(QDateTime::currentDateTime()) +
            " -> Start import.  Uncompressed wav files take longer to import.");
}

void frmImportToIpod::AddLine(const QString& line) {
    List1->addItem(line);
    // The last line is selected when the window next takes its events, once for all the
    // lines added since: an import adds a line a song, and selecting each at once cost more
    // than the rest of the window's work for the song, with no one seeing it in between.
    if (selectPending_) return;
    selectPending_ = true;
    QTimer::singleShot(0, this, [this] {
        selectPending_ = false;
        List1->setCurrentRow(List1->count() - 1);
    });
}

void frmImportToIpod::setProgress(int percent) {
    pgbFreeSpace->setValue(percent);
}

void frmImportToIpod::closeEvent(QCloseEvent* e) {
    // The run owns this window until its write-back has begun.
    if (pgbFreeSpace->Value() < 100)
        e->ignore();
    else
        e->accept();
}

frmSearchFolders::frmSearchFolders(bool* cancel, QWidget* parent)
    : QDialog(parent), cancel_(cancel) {
    setWindowTitle("Searching for songs.....");
    designed::sizeClient(this, 6240, 1905);
    designed::build<SearchFoldersControls>(*this, this, kSearchFolders);
    progTrackWrite->setColor(0x00C000);
    connect(cmdCancel, &QPushButton::clicked, this, [this] { *cancel_ = true; });
}

void frmSearchFolders::stepSearchBar() {
    progTrackWrite->setValue(progTrackWrite->Value() >= 90 ? 0 : progTrackWrite->Value() + 3);
}

void frmSearchFolders::setReadProgress(int percent) {
    progTrackWrite->setValue(percent);
    progTrackWrite->setShowText(true);
}

void frmSearchFolders::setPath(const QString& text) {
    lblExportPath->setText(text);
}

void frmSearchFolders::setInfo(const QString& text) {
    lblInfo->setText(text);
}

void frmSearchFolders::closeEvent(QCloseEvent* e) {
    *cancel_ = true;
    e->accept();
}

namespace importing {}  // namespace importing

namespace {

using Row = designed::Row<ImportPanelControls>;
using Panel = ImportPanelControls;

// Disabled until there is something for it to act on.
template <auto Member>
QWidget* disabled(Panel& panel, QWidget* container) {
    QWidget* w = kept<Member>(panel, container);
    w->setEnabled(false);
    return w;
}
QWidget* playlists(Panel& panel, QWidget* container) {
    auto* box = static_cast<QComboBox*>(kept<&Panel::cboImportPlaylist>(panel, container));
    box->addItem("All Songs");
    return box;
}
QWidget* spaceAfter(Panel& panel, QWidget* container) {
    auto* bar =
        static_cast<XP_ProgressBar*>(kept<&Panel::progEstImportSpaceFree>(panel, container));
    bar->setColor(0xC000);
    bar->setShowText(true);
    return bar;
}
QWidget* transferred(Panel& panel, QWidget* container) {
    auto* bar = static_cast<XP_ProgressBar*>(kept<&Panel::prgCopyToIpod>(panel, container));
    bar->setShowText(true);
    return bar;
}

// The panel's designed controls, in twips inside the panel, in the order they stack and take
// the focus.
const Row kPanel[] = {
    {{"cmdAddFile",
      {120, 120, 2055, 375},
      "Add a music file",
      "Add a sing song file to the import list"},
     kept<&Panel::cmdAddFile>},
    {{"cmdAddFolder",
      {120, 555, 2055, 375},
      "Scan folders",
      "Scan folders for music to add to the import list"},
     kept<&Panel::cmdAddFolder>},
    {{"cmdScaniTunes",
      {120, 990, 2055, 375},
      "Scan iTunes",
      "Scan folders for music to add to the import list"},
     kept<&Panel::cmdScaniTunes>},
    {{"cmdRecord", {120, 1425, 2055, 375}, "Record"}, kept<&Panel::cmdRecord>},
    {{"cmdImportChangeTrack",
      {120, 1860, 2055, 375},
      "Edit tags",
      "Select a song and click this button to edit the song tags"},
     disabled<&Panel::cmdImportChangeTrack>},
    {{"cmdEditSongFile",
      {120, 2295, 2055, 375},
      "Edit song file",
      "Select an song and click this button to edit the song in the audio editor"},
     disabled<&Panel::cmdEditSongFile>},
    {{"cmdScanCoverArt", {120, 2730, 2055, 375}, "Search for cover art", nullptr, false},
     disabled<&Panel::cmdScanCoverArt>},
    {{"cmdTransferToiPod",
      {120, 2730, 2055, 375},
      "Start import",
      "Start importing the listed songs to the iPod"},
     kept<&Panel::cmdTransferToiPod>},
    {{"chkAllowDuplicates",
      {120, 3225, 2175, 255},
      "Allow duplicate songs",
      "If checked then more than one copy of the same song, if found will be imported."},
     kept<&Panel::chkAllowDuplicates>},
    {{"Label2", {120, 3600, 2055, 225}, "Import to playlist"}, unkept<QLabel>},
    {{"cboImportPlaylist", {120, 3840, 2055, 315}}, playlists},
    {{"Label3", {120, 4275, 2055, 225}, "or enter new playlist"}, unkept<QLabel>},
    {{"txtNewPlaylist", {120, 4515, 2055, 285}}, kept<&Panel::txtNewPlaylist>},
    {{"chkPlaylistMakePodcast", {120, 4920, 2055, 255}, "Playlist is podcast"},
     disabled<&Panel::chkPlaylistMakePodcast>},
    {{"Label6(36)", {120, 5295, 600, 225}, "Files"}, unkept<QLabel>},
    {{"lblImportFileCount", {780, 5295, 1395, 225}, "0"}, kept<&Panel::lblImportFileCount>},
    {{"Label6(30)", {120, 5640, 2055, 225}, "Space after transfer"}, unkept<QLabel>},
    {{"progEstImportSpaceFree",
      {120, 5880, 2055, 285},
      "",
      "Estimated space left on the iPod if you import the list of songs"},
     spaceAfter},
    {{"prgCopyToIpod", {120, 6285, 2055, 285}, "", "Import transfer progress"}, transferred},
    {{"progImportCurUsed", {120, 6690, 2055, 285}, "", nullptr, false},
     kept<&Panel::progImportCurUsed>},
};

}  // namespace

namespace importing {

const std::vector<designed::Control>& ImportPanelLayout() {
    static const std::vector<designed::Control> controls = [] {
        std::vector<designed::Control> all;
        for (const Row& row : kPanel) all.push_back(row.control);
        return all;
    }();
    return controls;
}

ImportSort NextImportSort(const ImportSort& last, int position) {
    if (position == last.column)
        return {position, last.order.compare("ASC", Qt::CaseInsensitive) == 0 ? "DESC" : "ASC"};
    return {position, "ASC"};
}

}  // namespace importing

namespace {

// The middle list's designed size when the panel stands on its own.
constexpr int kListWidthTwips = 6015;
constexpr int kListHeightTwips = 6855;
constexpr int kPanelWidthTwips = 2295;
constexpr int kTransferredPicture = 21;

using platform::gdi::twipsToWholePixels;

// A small picture for a row: a coloured tile with the kind's letter.
QPixmap rowPicture(const QColor& colour, const QString& letter) {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(colour);
    g.setPen(colour.darker(150));
    g.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
    QFont f = g.font();
    f.setPixelSize(10);
    f.setBold(true);
    g.setFont(f);
    g.setPen(Qt::white);
    g.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, letter);
    return p;
}

}  // namespace

frmImportPanel::frmImportPanel(const ModMainCode::IPodIdentity& ipod, modDB::SongDatabase& database,
                               QWidget* parent)
    : QWidget(parent), ipod_(ipod), database_(database), model_(database.songs()) {
    setObjectName("picImport");
    setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25));
    grdImport = new platform::ui::ListView(this);
    grdImport->setObjectName("grdImport");
    grdImport->setView(platform::ui::lvwReport);
    grdImport->setFullRowSelect(true);
    grdImport->setMultiSelect(true);
    grdImport->setOLEDropMode(platform::ui::ccOLEDropManual);
    const QStringList& captions = ImportColumnCaptions();
    for (int i = 0; i < captions.size(); ++i)
        grdImport->ColumnHeaders().Add(0, {}, captions[i],
                                       captions[i] == "Song length" ? 15 : 1440);
    // Pictures by file type code: 12 AAC, 13 MP4, 14 video, 15 MP3, 16 WAV, 34 protected,
    // 21 a row already on the iPod, 1 anything else.
    for (int i = 1; i <= 34; ++i) {
        QColor c(150, 150, 150);
        QString letter;
        switch (i) {
            case 12:
                c = QColor(40, 120, 200), letter = "a";
                break;
            case 13:
                c = QColor(120, 80, 180), letter = "4";
                break;
            case 14:
                c = QColor(180, 60, 140), letter = "v";
                break;
            case 15:
                c = QColor(40, 150, 90), letter = "3";
                break;
            case 16:
                c = QColor(200, 130, 30), letter = "w";
                break;
            case 34:
                c = QColor(160, 40, 40), letter = "p";
                break;
            case kTransferredPicture:
                c = QColor(0, 150, 0), letter = QString(QChar(0x2713));
                break;
            default:
                break;
        }
        imlTree.Add(rowPicture(c, letter));
    }
    grdImport->setSmallIcons(&imlTree);
    grdImport->setIcons(&imlTree);

    for (const Row& row : kPanel) {
        QWidget* w = row.make(*this, this);
        designed::dress(w, row.control);
        designed_.push_back(w);
    }
    layoutPanel();

    mnuOther = new QMenu("menuOther", this);
    mnuOther->setObjectName("mnuOther");
    mnuRemoveSelected = mnuOther->addAction("&Remove select files");
    mnuRemoveSelected->setObjectName("mnuRemoveSelected");
    mnuEditSong = mnuOther->addAction("&Edit Song description");
    mnuEditSong->setObjectName("mnuEditSong");
    mnuEditSong->setVisible(false);
    connect(mnuRemoveSelected, &QAction::triggered, this, &frmImportPanel::mnuRemoveSelected_Click);

    connect(cmdAddFile, &QPushButton::clicked, this, &frmImportPanel::cmdAddFile_Click);
    connect(cmdAddFolder, &QPushButton::clicked, this, &frmImportPanel::cmdAddFolder_Click);
    connect(cmdScaniTunes, &QPushButton::clicked, this, &frmImportPanel::cmdScaniTunes_Click);
    connect(cmdImportChangeTrack, &QPushButton::clicked, this,
            [this] { cmdImportChangeTrack_Click(); });
    connect(cmdTransferToiPod, &QPushButton::clicked, this,
            &frmImportPanel::cmdTransferToiPod_Click);
    connect(cmdRecord, &QPushButton::clicked, this, [this] {
        if (hooks_.openRecorder) hooks_.openRecorder();
    });
    connect(cmdEditSongFile, &QPushButton::clicked, this, &frmImportPanel::cmdEditSongFile_Click);
    connect(txtNewPlaylist, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (t.isEmpty()) chkPlaylistMakePodcast->setChecked(false);
        chkPlaylistMakePodcast->setEnabled(!t.isEmpty());
    });
    connect(cboImportPlaylist, &QComboBox::activated, this,
            &frmImportPanel::cboImportPlaylist_Click);
    using platform::ui::ListView;
    connect(grdImport, &ListView::ColumnClick, this,
            [this](platform::ui::ColumnHeader h) { grdImport_ColumnClick(h.Position()); });
    connect(grdImport, &ListView::ItemClick, this, &frmImportPanel::grdImport_ItemClick);
    connect(grdImport, &ListView::KeyDown, this,
            [this](short& key, short shift) { grdImport_KeyDown(key, shift); });
    connect(grdImport, &ListView::KeyUp, this,
            [this](short& key, short shift) { grdImport_KeyUp(key, shift); });
    connect(grdImport, &ListView::KeyPress, this, [this](short& ascii) {
        grdImport_KeyPress(ascii);
        if (ascii == 1) ascii = 0;  // taken: the list does nothing more with it
    });
    connect(grdImport, &ListView::MouseDown, this,
            [this](short b, short, float, float) { grdImport_MouseDown(b); });
    connect(grdImport, &ListView::OLEDragOver, this,
            [this](platform::ui::DataObject& d, int& effect, short, short, float, float, short) {
                grdImport_OLEDragOver(d, effect);
            });
    connect(grdImport, &ListView::OLEDragDrop, this,
            [this](platform::ui::DataObject& d, int& effect, short, short, float, float) {
                effect =
                    model_.busy ? platform::ui::vbDropEffectNone : platform::ui::vbDropEffectCopy;
                grdImport_OLEDragDrop(d);
            });
    CalcImportSize();
}

void frmImportPanel::layoutPanel() {
    // On its own the panel holds its list too, at the left; in the main window the list
    // stands in the middle column and the panel is the right-hand column alone.
    int left = 0;
    if (!listPlugged_) {
        grdImport->setGeometry(0, 0, twipsToWholePixels(kListWidthTwips),
                               twipsToWholePixels(kListHeightTwips));
        left = twipsToWholePixels(kListWidthTwips);
    }
    // A control the main window took into its own place is left where it is.
    for (std::size_t i = 0; i < designed_.size(); ++i) {
        QWidget* w = designed_[i];
        if (!w || w->parentWidget() != this) continue;
        const designed::Control& c = kPanel[i].control;
        w->setGeometry(designed::toPixels(c.place).translated(left, 0));
        w->setVisible(c.visible);
    }
}

bool frmImportPanel::event(QEvent* e) {
    const bool done = QWidget::event(e);
    if (e->type() == QEvent::ChildRemoved && static_cast<QChildEvent*>(e)->child() == grdImport) {
        listPlugged_ = true;
        layoutPanel();
    }
    return done;
}

bool frmImportPanel::allowDuplicates() const {
    return chkAllowDuplicates->isChecked();
}

void frmImportPanel::setBusy(bool busy) {
    database_.setBusy(busy);
}

std::vector<ImportRowReader::Read> frmImportPanel::readFiles(const QStringList& names) {
    std::vector<ImportRowReader::Read> reads;
    for (const QString& n : names) {
        const QString name = n.trimmed();
        if (name.isEmpty()) continue;
        ImportRowReader::Read& read = reads.emplace_back();
        if (name.endsWith(".cda", Qt::CaseInsensitive))
            read.errorLine = n + " has invalid file type.\r\n";
        else
            read.ok = ReadImportRow(name, read.row, read.errorLine);
    }
    return reads;
}

void frmImportPanel::addReadFiles(std::vector<ImportRowReader::Read>& reads) {
    addReads(reads);
    displayFileErrors();
}

void frmImportPanel::addReads(std::vector<ImportRowReader::Read>& reads) {
    std::vector<platform::ui::ListRow> rows;
    rows.reserve(reads.size());
    for (ImportRowReader::Read& read : reads) {
        if (!read.ok) {
            strFileErrors += read.errorLine;
            continue;
        }
        ImportListRow& row = read.row;
        // The song editor's length goes to one row, the first one read.
        if (!ModMainCode::gRecordingLength.trimmed().isEmpty())
            row.length = ModMainCode::gRecordingLength.trimmed();
        ModMainCode::gRecordingLength.clear();
        platform::ui::ListRow r;
        r.text = row.title;
        r.subItems = row.cells().mid(1);
        r.smallIcon = row.smallIcon;
        r.tag = row.state;  // what the user should know about a file read without tags
        listedBytes_ += row.bytes;
        rows.push_back(std::move(r));
    }
    if (rows.empty()) return;
    // The rows read meanwhile join the list together: the list and its count then change
    // once, not once a row, while the next files are read.
    grdImport->ListItems().AddRows(std::move(rows));
    lblImportFileCount->setText(QString::number(grdImport->ListItems().Count()));
}

void frmImportPanel::AddFilesToList(const QStringList& names) {
    std::vector<ImportRowReader::Read> reads = readFiles(names);
    addReadFiles(reads);
}

void frmImportPanel::AddFilesToListAside(const QStringList& names, std::function<void()> then) {
    handed_.push_back({names, std::move(then)});
    if (handed_.size() == 1) readNextHanded();
}

void frmImportPanel::readNextHanded() {
    if (handed_.empty()) return;
    handedRead_.start(
        [this, names = handed_.front().names]() -> platform::process::WorkerThread::Then {
            auto reads = std::make_shared<std::vector<ImportRowReader::Read>>(readFiles(names));
            return [this, reads] {
                const std::function<void()> then = std::move(handed_.front().then);
                handed_.pop_front();
                addReadFiles(*reads);
                if (then) then();
                readNextHanded();
            };
        });
}

void frmImportPanel::displayFileErrors() {
    if (strFileErrors.isEmpty()) return;
    const QString text = "The following files couldn't be read: \r\n" + strFileErrors;
    strFileErrors.clear();
    platform::ui::MsgBox(text, platform::ui::mb::OkOnly, "Important information");
}

// One folder's scan: the walk on a thread of its own, then the files read on others, their
// rows taken in the folder's order as they come.
struct frmImportPanel::FolderScan {
    std::unique_ptr<frmSearchFolders> progress;
    platform::process::WorkerThread walker;
    std::atomic<bool> stop{false};
    std::unique_ptr<ImportRowReader> reader;
    QStringList files;
    int at = 0;
    int readSteps = 0;    // twentieths of the files shown on the bar
    QElapsedTimer shown;  // the walker's own
    QTimer watch;         // carries a Cancel to the walk
    std::function<void()> then;
    ~FolderScan() {
        stop = true;
        walker.join();
        if (reader) reader->stop();
    }
};

frmImportPanel::~frmImportPanel() {
    // The read holds nothing of the panel's: it only has to end before the program does.
    iTunesRead_.join();
}

void frmImportPanel::AddFolderToList(const QString& folder, bool prompt,
                                     std::function<void()> then) {
    bool recurse = true;
    if (prompt)
        recurse = platform::ui::MsgBox("Do you want to search subfolders of " + folder,
                                       platform::ui::mb::YesNo | platform::ui::mb::Question,
                                       "Mellowin") == platform::ui::mb::Yes;
    cancelScan = false;
    scan_ = std::make_unique<FolderScan>();
    FolderScan& scan = *scan_;
    scan.then = std::move(then);
    scan.progress = std::make_unique<frmSearchFolders>(&cancelScan, window());
    scan.progress->show();
    if (searchWindowShown) searchWindowShown(scan.progress.get());
    if (recurse) scan.progress->setInfo("Getting file list...");
    // The walk tells where it is a few times a second: the window shows the last folder and
    // moves its bar on a step every fourth folder.
    scan.walker.start([this, &scan, folder, recurse] {
        ScanHooks hooks;
        int folders = 0, steps = 0;
        hooks.folderVisited = [&](const QString& f) {
            if (++folders % 4 == 0) ++steps;
            if (scan.shown.isValid() && scan.shown.elapsed() < 50) return;
            scan.shown.start();
            QMetaObject::invokeMethod(
                this,
                [this, f, steps] {
                    if (!scan_) return;
                    for (int i = 0; i < steps; ++i) scan_->progress->stepSearchBar();
                    scan_->progress->setPath(f);
                },
                Qt::QueuedConnection);
            steps = 0;
        };
        hooks.cancelled = [&scan] { return scan.stop.load(); };
        const QStringList files = CollectAudioFiles(folder, recurse, hooks);
        return [this, files] { scanWalked(files); };
    });
    // The search window's Cancel reaches the walk within a moment.
    scan.stop = cancelScan;
    scan.watch.setInterval(50);
    connect(&scan.watch, &QTimer::timeout, this, [this] {
        if (scan_ && cancelScan) scan_->stop = true;
    });
    scan.watch.start();
}

void frmImportPanel::scanWalked(const QStringList& files) {
    FolderScan& scan = *scan_;
    scan.watch.stop();
    scan.files = files;
    scan.progress->setReadProgress(0);
    scan.progress->setPath("Reading song tag information...");
    // The files are read on other threads meanwhile; their rows come in the folder's order.
    scan.reader = std::make_unique<ImportRowReader>(files);
    scanNextFile();
}

void frmImportPanel::scanNextFile() {
    FolderScan& scan = *scan_;
    const int i = scan.at;
    if (i >= scan.files.size()) {
        scanEnded(false);
        return;
    }
    scan.progress->setInfo(
        QStringLiteral("Reading file (%1\\%2)").arg(i + 1).arg(scan.files.size()));
    if (cancelScan) {
        scanEnded(true);
        return;
    }
    if ((i + 1) / 20 != scan.readSteps) {
        scan.readSteps = (i + 1) / 20;
        scan.progress->setReadProgress(qRound(100.0 * scan.readSteps * 20 / scan.files.size()));
    }
    if ((i + 1) % 50 == 0) CalcImportSize();
    scanAwaitFile();
}

void frmImportPanel::scanAwaitFile() {
    FolderScan& scan = *scan_;
    if (cancelScan) {
        scanEnded(true);
        return;
    }
    // A slow file is waited for a moment at a time, the window answering in between.
    std::optional<ImportRowReader::Read> read = scan.reader->take(scan.at, 10);
    if (!read) {
        QTimer::singleShot(0, this, [this] {
            if (scan_) scanAwaitFile();
        });
        return;
    }
    // With it, every file read already, in order, up to the next fiftieth file, whose
    // estimate counts the rows before it: the window adds them in one go, and the list and
    // its count change once, not once a file.
    std::vector<ImportRowReader::Read> ready;
    ready.push_back(std::move(*read));
    int& i = scan.at;
    while (++i < scan.files.size() && (i + 1) % 50 != 0 && (read = scan.reader->take(i, 0)))
        ready.push_back(std::move(*read));
    addReads(ready);
    QTimer::singleShot(0, this, [this] {
        if (scan_) scanNextFile();
    });
}

void frmImportPanel::scanEnded(bool cancelled) {
    std::unique_ptr<FolderScan> scan = std::move(scan_);
    if (scan->reader) scan->reader->stop();
    scan->progress->hide();
    if (!cancelled) displayFileErrors();
    CalcImportSize();
    if (scan->then) scan->then();
}

void frmImportPanel::scanFolders(QStringList folders, std::function<void()> then) {
    if (folders.isEmpty()) {
        then();
        return;
    }
    const QString folder = folders.takeFirst();
    AddFolderToList(folder, false, [this, folders, then] { scanFolders(folders, then); });
}

void frmImportPanel::CalcImportSize() {
    const int rows = grdImport->ListItems().Count();
    if (!mScanRunning) cmdTransferToiPod->setEnabled(rows > 0);
    lblImportFileCount->setText(QString::number(rows));
    std::optional<std::pair<qint64, qint64>> figures;
    if (hooks_.driveFigures) {
        figures = hooks_.driveFigures();
    } else if (const auto s = platform::fs::space((ipod_.root.left(2) + "\\").toStdString())) {
        figures = std::make_pair(static_cast<qint64>(s->total), static_cast<qint64>(s->free));
    }
    const qint64 listed = rows ? listedBytes_ : 0;
    const int percent = figures ? EstimatePercent(listed, figures->first, figures->second) : 100;
    // An empty list shows how full the iPod is now, in the colour it had.
    progEstImportSpaceFree->setValue(rows ? percent : progImportCurUsed->Value());
    if (rows) progEstImportSpaceFree->setColor(EstimateColour(percent));
    // The drive's use now, from the same figures as the main window's free-space bar.
    progImportCurUsed->setValue(figures ? EstimatePercent(0, figures->first, figures->second) : 0);
    if (!rows) progEstImportSpaceFree->setValue(progImportCurUsed->Value());
}

void frmImportPanel::RemoveSelectedRows() {
    grdImport->ListItems().RemoveSelected();
    // Sizes were read when the rows were added; the sum is taken again from them.
    listedBytes_ = 0;
    for (int i = 1; i <= grdImport->ListItems().Count(); ++i)
        listedBytes_ += grdImport->ListItems().Item(i).SubItems(cBytes).toLongLong();
    CalcImportSize();
}

void frmImportPanel::updateButtons() {
    const bool any = grdImport->ListItems().Count() > 0;
    if (!any) {
        cmdImportChangeTrack->setEnabled(false);
        cmdEditSongFile->setEnabled(false);
        progEstImportSpaceFree->setValue(0);
        cmdTransferToiPod->setEnabled(false);
        cmdScanCoverArt->setEnabled(false);
    } else if (progEstImportSpaceFree->Value() < 100) {
        cmdTransferToiPod->setEnabled(true);
        cmdImportChangeTrack->setEnabled(true);
        cmdEditSongFile->setEnabled(true);
    }
}

void frmImportPanel::grdImport_ColumnClick(int position) {
    const ImportSort next = NextImportSort({mImportSortColumn, mImportSortOrder}, position);
    mImportSortColumn = next.column;
    mImportSortOrder = next.order;
    grdImport->setSortKey(position - 1);
    grdImport->setSortOrder(next.order == "DESC" ? platform::ui::lvwDescending
                                                 : platform::ui::lvwAscending);
    grdImport->setSorted(true);
    const platform::ui::ListItem current = grdImport->SelectedItem();
    if (!current.IsNothing()) current.EnsureVisible();
}

void frmImportPanel::grdImport_ItemClick(const platform::ui::ListItem& item) {
    const bool titled = !item.IsNothing() && !item.Text().isEmpty();
    cmdImportChangeTrack->setEnabled(titled);
    cmdEditSongFile->setEnabled(titled);
}

void frmImportPanel::grdImport_KeyDown(short keyCode, short shift) {
    if (grdImport->ListItems().Count() == 0) return;
    static const struct {
        short key;
        const char* field;
        int cell;
    } kEditKeys[] = {{113, "Title", cTitle},
                     {114, "Artist", cArtist},
                     {115, "Album", cAlbum},
                     {116, "Genre", cGenre}};
    platform::ui::ListItem current = grdImport->SelectedItem();
    if (shift == 0 && !current.IsNothing() && hooks_.askValue) {
        for (const auto& k : kEditKeys) {
            if (k.key != keyCode) continue;
            const QString old = k.cell == cTitle ? current.Text() : current.SubItems(k.cell);
            const QString typed = hooks_.askValue(QString::fromLatin1(k.field), old);
            // A blank answer (or Esc) keeps the cell; a value is kept as typed.
            if (!typed.trimmed().isEmpty()) {
                if (k.cell == cTitle)
                    current.setText(typed);
                else
                    current.setSubItems(k.cell, typed);
            }
            break;
        }
    }
    grdImport->setFocus();
    current = grdImport->SelectedItem();
    if (!current.IsNothing()) current.setSelected(true);
}

void frmImportPanel::grdImport_KeyUp(short keyCode, short) {
    if (keyCode == 46) RemoveSelectedRows();
    updateButtons();
}

void frmImportPanel::grdImport_KeyPress(short keyAscii) {
    if (keyAscii == 1) grdImport->SelectAll(true);
}

void frmImportPanel::grdImport_MouseDown(short button) {
    if (button == 2) mnuOther->popup(QCursor::pos());
}

void frmImportPanel::mnuRemoveSelected_Click() {
    grdImport_KeyUp(46, 0);
    // The next transfer and the close write the database back first.
    database_.markEdited();
}

void frmImportPanel::cboImportPlaylist_Click() {
    chkPlaylistMakePodcast->setChecked(false);
    chkPlaylistMakePodcast->setEnabled(false);
}

void frmImportPanel::clearList() {
    if (transfer_) return;
    grdImport->ListItems().Clear();
    yearsTyped_.clear();
    listedBytes_ = 0;
    CalcImportSize();
    updateButtons();
}

void frmImportPanel::setPlaylistChoices(const QStringList& playlists) {
    cboImportPlaylist->clear();
    // Without a playlist read the box still names the whole library, as it did at first.
    cboImportPlaylist->addItems(playlists.isEmpty() ? QStringList{QStringLiteral("All Songs")}
                                                    : playlists);
}

void frmImportPanel::chooseFirstPlaylist() {
    if (cboImportPlaylist->count() > 0) cboImportPlaylist->setCurrentIndex(0);
    cboImportPlaylist_Click();
}

void frmImportPanel::grdImport_OLEDragOver(platform::ui::DataObject& data, int& effect) {
    // Files and folders alike are taken as a copy: an offered "move" left in place would
    // let the program they come from delete the user's music once the drop is done.
    if (data.FilesCount() > 0) effect = platform::ui::vbDropEffectCopy;
    // While an add, a scan or a transfer runs the list takes nothing: a transfer would
    // clear rows dropped meanwhile, and a second scan would share the first one's Cancel.
    if (model_.busy) effect = platform::ui::vbDropEffectNone;
}

void frmImportPanel::grdImport_OLEDragDrop(platform::ui::DataObject& data) {
    // The drop event returns first, so the program that offered the files is not held
    // while their tags are read.
    if (model_.busy) return;
    const QStringList items = data.FileList();
    QTimer::singleShot(0, this, [this, items] { DropItems(items); });
}

void frmImportPanel::DropItems(const QStringList& items) {
    if (hooks_.stopPlayers) hooks_.stopPlayers();
    strFileErrors.clear();
    setBusy(true);
    for (QPushButton* b : {cmdAddFile, cmdAddFolder, cmdTransferToiPod}) b->setEnabled(false);
    // Folders are scanned in their order; the files follow in one go, so a drop lists its
    // folders' songs before its single files.
    QStringList folders, files;
    for (const QString& item : items) {
        const auto native = platform::fs::toNative(item.toStdString());
        if (native && QFileInfo(QString::fromStdString(native->string())).isDir())
            folders << item;
        else
            files << item;
    }
    scanFolders(folders, [this, files] {
        AddFilesToList(files);
        cmdAddFile->setEnabled(true);
        cmdAddFolder->setEnabled(true);
        cmdTransferToiPod->setEnabled(grdImport->ListItems().Count() > 0);
        setBusy(false);
        CalcImportSize();
        updateButtons();
    });
}

void frmImportPanel::setAddButtonsEnabled(bool on) {
    for (QPushButton* b : {cmdAddFile, cmdAddFolder}) b->setEnabled(on);
}

void frmImportPanel::cmdAddFile_Click() {
    cmdImportChangeTrack->setEnabled(false);
    cmdEditSongFile->setEnabled(false);
    strFileErrors.clear();
    setBusy(true);
    for (QPushButton* b : {cmdAddFile, cmdAddFolder, cmdTransferToiPod}) b->setEnabled(false);
    const QString name = platform::ui::Dialogs::instance().openFile(
        {},
        "Audio files (*.wav, *.mp3, *.mp4, *.m4a, *.m4b, *.m4p, *.m4v, *.aac)|"
        "*.wav;*.mp3;*.mp4;*.m4a;*.m4b;*.m4p;*.m4v;*.aac");
    if (!name.isEmpty()) AddFilesToList({name});
    setBusy(false);
    cmdAddFile->setEnabled(true);
    cmdAddFolder->setEnabled(true);
    CalcImportSize();
    cmdScanCoverArt->setEnabled(true);
    updateButtons();
}

void frmImportPanel::cmdAddFolder_Click() {
    cmdImportChangeTrack->setEnabled(false);
    cmdEditSongFile->setEnabled(false);
    strFileErrors.clear();
    mScanRunning = true;
    setBusy(true);
    for (QPushButton* b : {cmdAddFile, cmdAddFolder, cmdScaniTunes, cmdTransferToiPod})
        b->setEnabled(false);
    const QString folder = platform::ui::Dialogs::instance().pickFolder({});
    cmdRecord->setEnabled(false);
    const auto done = [this] {
        setBusy(false);
        for (QPushButton* b : {cmdAddFile, cmdAddFolder, cmdScaniTunes, cmdRecord})
            b->setEnabled(true);
        mScanRunning = false;
        CalcImportSize();
        if (grdImport->ListItems().Count() > 0) cmdScanCoverArt->setEnabled(true);
        updateButtons();
    };
    if (folder.isEmpty())
        done();
    else
        AddFolderToList(folder, true, done);
}

void frmImportPanel::cmdScaniTunes_Click() {
    // One read at a time: its button is off while one runs, and a click that comes another
    // way is refused.
    if (iTunesRead_.running() || transfer_) return;
    cmdImportChangeTrack->setEnabled(false);
    mScanRunning = true;
    database_.setBusy(true);
    for (QPushButton* b : {cmdAddFile, cmdAddFolder, cmdScaniTunes, cmdTransferToiPod})
        b->setEnabled(false);
    QString error;
    const auto read = hooks_.readITunesRows ? hooks_.readITunesRows(&error) : std::nullopt;
    if (!read) return iTunesRowsRead(std::nullopt, error);
    iTunesRead_.start([this, read = *read] {
        QString failure;
        auto rows = read(&failure);
        return [this, rows = std::move(rows), failure] { iTunesRowsRead(rows, failure); };
    });
}

void frmImportPanel::iTunesRowsRead(const std::optional<std::vector<ImportListRow>>& rows,
                                    const QString& error) {
    if (rows) {
        // The library's songs replace the list, rows from files and folders too.
        grdImport->ListItems().Clear();
        yearsTyped_.clear();
        listedBytes_ = 0;
        std::vector<platform::ui::ListRow> listed;
        listed.reserve(rows->size());
        for (const ImportListRow& row : *rows) {
            platform::ui::ListRow r;
            r.text = row.title;
            r.subItems = row.cells().mid(1);
            r.smallIcon = row.smallIcon;
            r.tag = row.state;
            listedBytes_ += row.bytes;
            listed.push_back(std::move(r));
        }
        grdImport->ListItems().AddRows(std::move(listed));
    } else if (!error.isEmpty()) {
        platform::ui::MsgBox(error);
    }
    database_.setBusy(false);
    for (QPushButton* b : {cmdAddFile, cmdAddFolder, cmdScaniTunes}) b->setEnabled(true);
    mScanRunning = false;
    CalcImportSize();
    updateButtons();
    emit iTunesScanEnded();
}

frmEditSong* frmImportPanel::cmdImportChangeTrack_Click() {
    if (grdImport->ListItems().Count() == 0) return nullptr;
    const platform::ui::ListItem row = grdImport->SelectedItem();
    if (!row) return nullptr;
    auto* dialog = new frmEditSong(row, window());
    connect(dialog, &frmEditSong::yearWritten, this, [this, row] {
        if (std::find(yearsTyped_.begin(), yearsTyped_.end(), row) == yearsTyped_.end())
            yearsTyped_.push_back(row);
    });
    dialog->show();
    return dialog;
}

void frmImportPanel::cmdEditSongFile_Click() {
    if (grdImport->ListItems().Count() == 0) return;
    const platform::ui::ListItem row = grdImport->SelectedItem();
    if (!row || !hooks_.editSongFile) return;
    hooks_.editSongFile(row.SubItems(cPath));
}

std::vector<ImportListRow> frmImportPanel::Rows() const {
    std::vector<ImportListRow> rows;
    for (int i = 1; i <= grdImport->ListItems().Count(); ++i) {
        const platform::ui::ListItem item = grdImport->ListItems().Item(i);
        QStringList cells{item.Text()};
        for (int c = 1; c < cCellCount; ++c) cells << item.SubItems(c);
        ImportListRow r = ImportListRow::fromCells(cells);
        r.state = item.Tag();
        r.yearGiven = std::find(yearsTyped_.begin(), yearsTyped_.end(), item) != yearsTyped_.end();
        rows.push_back(r);
    }
    return rows;
}

void frmImportPanel::cmdTransferToiPod_Click() {
    // One transfer at a time: its button is off while one runs, and a click that comes
    // another way is refused.
    if (transfer_) return;
    setBusy(true);
    // The list is the transfer's until it is over: nothing may replace its rows or open the
    // recorder, whose close would let the mode buttons go.
    scanITunesWasOn_ = cmdScaniTunes->isEnabled();
    for (QPushButton* b : {cmdAddFile, cmdAddFolder, cmdImportChangeTrack, cmdEditSongFile,
                           cmdTransferToiPod, cmdScaniTunes, cmdRecord})
        b->setEnabled(false);
    // Kept for whoever looks: the choices of the latest import, both in one write, as the
    // store waits for the disk at each.
    static_assert(settings::kImportIsPostCast.sectionName == settings::kImportPlaylist.sectionName);
    try {
        platform::registry::SettingsStore store(
            QString::fromLatin1(settings::kUserStoreApplication));
        store.setValues(
            settings::kImportPlaylist.section(),
            {{settings::kImportIsPostCast.key(),
              chkPlaylistMakePodcast->isChecked() ? "True" : "False"},
             {settings::kImportPlaylist.key(), txtNewPlaylist->text().trimmed().isEmpty()
                                                   ? cboImportPlaylist->currentText()
                                                   : txtNewPlaylist->text().trimmed()}});
    } catch (const std::exception&) {
        // Nothing in the suite reads these values; the import goes on without them.
    }
    const auto rows = Rows();
    auto* w = new frmImportToIpod(window());
    w->setAttribute(Qt::WA_DeleteOnClose);
    if (!rows.empty()) w->show();
    if (transferWindowShown) transferWindowShown(w);
    TransferOptions o;
    o.allowDuplicates = allowDuplicates();
    o.podcast = chkPlaylistMakePodcast->isChecked();
    o.newPlaylist = txtNewPlaylist->text();
    o.comboPlaylist = cboImportPlaylist->currentText();
    grdImport->setMultiSelect(false);
    TransferHooks h;
    // Once its bar is full the window may be closed, and so deleted, while the write-back's
    // wait runs its events: the run ends without it.
    const QPointer<frmImportToIpod> shown(w);
    h.log = [shown](const QString& line) {
        if (shown) shown->AddLine(line);
    };
    h.progress = [this, shown](int p) {
        if (shown) shown->setProgress(p);
        prgCopyToIpod->setValue(p);
    };
    // What arrived, and the icons its rows had, until the run's end.
    struct Arrivals {
        std::vector<platform::ui::ListItem> items;
        std::map<int, std::pair<int, int>> iconsBefore;  // by row: icon, small icon
    };
    const auto arrived = std::make_shared<Arrivals>();
    h.rowDone = [this, arrived](int i) {
        platform::ui::ListItem item = grdImport->ListItems().Item(i + 1);
        arrived->iconsBefore[i] = {item.Icon(), item.SmallIcon()};
        item.setIcon(21);
        item.setSmallIcon(21);
        grdImport->setSelectedItem(item);
        arrived->items.push_back(item);
    };
    // The iPod went before the songs reached its database: the row stays, unticked, to be
    // imported again.
    h.rowUndone = [this, arrived](int i) {
        platform::ui::ListItem item = grdImport->ListItems().Item(i + 1);
        const auto before = arrived->iconsBefore.find(i);
        if (before != arrived->iconsBefore.end()) {
            item.setIcon(before->second.first);
            item.setSmallIcon(before->second.second);
        }
        std::erase(arrived->items, item);
    };
    // A row whose song did not arrive stays, in red, its reason kept as its state.
    h.rowFailed = [this](int i, const QString& why) {
        platform::ui::ListItem item = grdImport->ListItems().Item(i + 1);
        item.setTag(why);
        item.setForeColor(QColor(0xC0, 0, 0));
        item.setToolTipText(why);
    };
    h.cancelled = [shown] { return shown && shown->cancelRequested(); };
    transfer_ = std::make_unique<TransferRun>(ipod_, database_, rows, o, h);
    connect(transfer_.get(), &TransferRun::finished, this,
            [this, shown, arrived](const TransferResult& result) {
                // Not inside its own signal; over before anyone hears the end.
                transfer_.release()->deleteLater();
                transferred(result, arrived->items, shown);
            });
    transfer_->start();
}

void frmImportPanel::transferred(const TransferResult& result,
                                 const std::vector<platform::ui::ListItem>& arrived,
                                 frmImportToIpod* shown) {
    if (result.complete) {
        grdImport->ListItems().Clear();
        yearsTyped_.clear();
        listedBytes_ = 0;
    } else if (!result.stopped) {
        // The run went through the list: what arrived leaves it, what did not stays.
        for (const platform::ui::ListItem& item : arrived) {
            listedBytes_ -= item.SubItems(cBytes).toLongLong();
            grdImport->ListItems().Remove(item);
        }
        lblImportFileCount->setText(QString::number(grdImport->ListItems().Count()));
    }
    grdImport->setMultiSelect(true);
    if (shown) {
        shown->setProgress(100);
        shown->close();
    }
    setBusy(false);
    for (QPushButton* b :
         {cmdAddFile, cmdAddFolder, cmdImportChangeTrack, cmdEditSongFile, cmdRecord})
        b->setEnabled(true);
    if (scanITunesWasOn_) cmdScaniTunes->setEnabled(true);
    CalcImportSize();
    updateButtons();
    emit songsTransferred();
}

frmImportPanel* ShowImportPanel(const ModMainCode::IPodIdentity& ipod,
                                modDB::SongDatabase& database, QWidget* parent) {
    auto* panel = new frmImportPanel(ipod, database, parent);
    panel->setWindowTitle("Mellowin - Import");
    panel->resize(twipsToWholePixels(kListWidthTwips + kPanelWidthTwips),
                  twipsToWholePixels(kListHeightTwips));
    panel->show();
    return panel;
}

namespace importing {

frmImportPanel* PlugImportPanel(frmMain& window) {
    auto* panel = new frmImportPanel(window.ipod(), window.database(), &window);
    window.plugList(window.importControls().grdImport, panel->importList());
    window.plugPanel(window.importControls().picImport, panel);
    window.hooks().CalcImportSize = [panel] { panel->CalcImportSize(); };
    window.hooks().clearImportList = [panel] { panel->clearList(); };
    window.hooks().importPlaylistChoices = [panel](const QStringList& playlists) {
        panel->setPlaylistChoices(playlists);
    };
    window.hooks().importPlaylistChosen = [panel] { panel->chooseFirstPlaylist(); };
    window.hooks().importRunning = [panel] { return panel->transferRunning(); };
    // A drop stops the CD and the song player first when they play or pause.
    panel->hooks().stopPlayers = [&window] {
        auto playing = [](platform::media::PlaybackControl* p) {
            if (!p) return false;
            const int status = p->GetPlayerStatus(0);
            return status == platform::media::PlaybackControl::Playing ||
                   status == platform::media::PlaybackControl::Paused;
        };
        if (playing(window.AmpCD()) && window.hooks().cmdStopCD_Click)
            window.hooks().cmdStopCD_Click();
        if (playing(window.AmpMP3()) && window.hooks().cmdStopMP3_Click)
            window.hooks().cmdStopMP3_Click();
    };
    return panel;
}

}  // namespace importing
