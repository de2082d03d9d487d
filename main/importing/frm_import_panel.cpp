#include "main/importing/frm_import_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/database/db_globals.h"
#include "main/drawn/xp_progress_bar.h"
#include "main/importing/LoadTag.h"
#include "main/importing/frm_edit_song.h"
#include "main/importing/import_transfer.h"
#include "main/shell/frm_main.h"
#include "main/startup/date_format.h"
#include "main/startup/globals.h"
#include "platform/fs/fs.h"
#include "platform/ui/dialogs/dialogs.h"

using namespace importing;

frmImportToIpod::frmImportToIpod(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Import songs to iPod");
    setFixedSize(9495 / 15, 6195 / 15);
    List1 = new QListWidget(this);
    List1->setGeometry(8, 8, 609, 303);
    pgbFreeSpace = new XP_ProgressBar(this);
    pgbFreeSpace->setGeometry(8, 320, 609, 17);
    pgbFreeSpace->setColor(0x00C000);
    pgbFreeSpace->setScrolling(9);
    pgbFreeSpace->setShowText(true);
    cmdCancel = new QPushButton("&Cancel", this);
    cmdCancel->setGeometry(264, 344, 97, 25);
    connect(cmdCancel, &QPushButton::clicked, this, [this] {
        cancelRequested = true;
        cmdCancel->setEnabled(false);
    });
    AddLine(ModMainCode::GeneralDate(QDateTime::currentDateTime()) +
            " -> Start import.  Uncompressed wav files take longer to import.");
}

void frmImportToIpod::AddLine(const QString& line) {
    List1->addItem(line);
    List1->setCurrentRow(List1->count() - 1);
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
    setFixedSize(6240 / 15, 1905 / 15);
    (new QLabel("Progress", this))->setGeometry(8, 8, 60, 17);
    progTrackWrite = new XP_ProgressBar(this);
    progTrackWrite->setGeometry(72, 8, 336, 17);
    progTrackWrite->setColor(0x00C000);
    (new QLabel("Path", this))->setGeometry(8, 32, 60, 17);
    lblExportPath = new QLabel("...", this);
    lblExportPath->setGeometry(72, 32, 336, 17);
    lblInfo = new QLabel(this);
    lblInfo->setGeometry(8, 56, 400, 17);
    cmdCancel = new QPushButton("&Cancel", this);
    cmdCancel->setToolTip("Cancel operation");
    cmdCancel->setGeometry(160, 84, 97, 25);
    connect(cmdCancel, &QPushButton::clicked, this, [this] { *cancel_ = true; });
}

void frmSearchFolders::closeEvent(QCloseEvent* e) {
    *cancel_ = true;
    e->accept();
}

frmImportPanel::frmImportPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("picImport");
    auto* outer = new QHBoxLayout(this);
    grdImport = new platform::ui::ListView(this);
    grdImport->setObjectName("grdImport");
    grdImport->setView(3);
    grdImport->setFullRowSelect(true);
    grdImport->setMultiSelect(true);
    const QStringList& captions = ImportColumnCaptions();
    for (int i = 0; i < captions.size(); ++i)
        grdImport->ColumnHeaders().Add(0, {}, captions[i],
                                       captions[i] == "Song length" ? 15 : 1440);
    outer->addWidget(grdImport, 1);

    auto* side = new QVBoxLayout();
    outer->addLayout(side);
    auto button = [&](const char* name, const char* caption, const char* tip) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        b->setToolTip(tip);
        side->addWidget(b);
        return b;
    };
    cmdAddFile =
        button("cmdAddFile", "Add a music file", "Add a sing song file to the import list");
    cmdAddFolder =
        button("cmdAddFolder", "Scan folders", "Scan folders for music to add to the import list");
    cmdImportChangeTrack = button("cmdImportChangeTrack", "Edit tags",
                                  "Select a song and click this button to edit the song tags");
    cmdImportChangeTrack->setEnabled(false);
    cmdRecord = button("cmdRecord", "Record", "");
    cmdEditSongFile =
        button("cmdEditSongFile", "Edit song file",
               "Select an song and click this button to edit the song in the audio editor");
    cmdEditSongFile->setEnabled(false);
    cmdTransferToiPod =
        button("cmdTransferToiPod", "Start import", "Start importing the listed songs to the iPod");
    chkAllowDuplicates = new QCheckBox("Allow duplicate songs", this);
    chkAllowDuplicates->setToolTip(
        "If checked then more than one copy of the same song, if found will be imported.");
    side->addWidget(chkAllowDuplicates);
    side->addWidget(new QLabel("Import to playlist", this));
    cboImportPlaylist = new QComboBox(this);
    cboImportPlaylist->addItem("All Songs");
    side->addWidget(cboImportPlaylist);
    side->addWidget(new QLabel("or enter new playlist", this));
    txtNewPlaylist = new QLineEdit(this);
    side->addWidget(txtNewPlaylist);
    chkPlaylistMakePodcast = new QCheckBox("Playlist is podcast", this);
    chkPlaylistMakePodcast->setEnabled(false);
    side->addWidget(chkPlaylistMakePodcast);
    auto* count = new QHBoxLayout();
    count->addWidget(new QLabel("Files", this));
    lblImportFileCount = new QLabel("0", this);
    count->addWidget(lblImportFileCount);
    side->addLayout(count);
    side->addWidget(new QLabel("Space after transfer", this));
    progEstImportSpaceFree = new XP_ProgressBar(this);
    progEstImportSpaceFree->setToolTip(
        "Estimated space left on the iPod if you import the list of songs");
    progEstImportSpaceFree->setColor(0xC000);
    progEstImportSpaceFree->setShowText(true);
    progEstImportSpaceFree->setFixedHeight(17);
    side->addWidget(progEstImportSpaceFree);
    prgCopyToIpod = new XP_ProgressBar(this);
    prgCopyToIpod->setToolTip("Import transfer progress");
    prgCopyToIpod->setShowText(true);
    prgCopyToIpod->setFixedHeight(17);
    side->addWidget(prgCopyToIpod);
    side->addStretch(1);

    connect(cmdAddFile, &QPushButton::clicked, this, &frmImportPanel::cmdAddFile_Click);
    connect(cmdAddFolder, &QPushButton::clicked, this, &frmImportPanel::cmdAddFolder_Click);
    connect(cmdImportChangeTrack, &QPushButton::clicked, this,
            [this] { cmdImportChangeTrack_Click(); });
    connect(cmdTransferToiPod, &QPushButton::clicked, this,
            &frmImportPanel::cmdTransferToiPod_Click);
    connect(cmdRecord, &QPushButton::clicked, this, [this] {
        if (openRecorder) openRecorder();
    });
    connect(cmdEditSongFile, &QPushButton::clicked, this, &frmImportPanel::cmdEditSongFile_Click);
    connect(txtNewPlaylist, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (t.isEmpty()) chkPlaylistMakePodcast->setChecked(false);
        chkPlaylistMakePodcast->setEnabled(!t.isEmpty());
    });
    connect(grdImport, &platform::ui::ListView::KeyUp, this, [this](short& key, short) {
        if (key == 46) RemoveSelectedRows();
        updateButtons();
    });
    CalcImportSize();
}

void frmImportPanel::addOne(const QString& path) {
    ImportListRow row;
    QString error;
    if (!ReadImportRow(path, row, error, ModMainCode::gRecordingLength)) {
        strFileErrors += error;
        return;
    }
    ModMainCode::gRecordingLength.clear();  // the song editor's length goes to one row
    platform::ui::ListRow r;
    r.text = row.cells[cTitle];
    r.subItems = row.cells.mid(1);
    r.smallIcon = row.smallIcon;
    r.tag = row.state;  // what the user should know about a file read without tags
    grdImport->ListItems().AddRows({r});
    listedBytes_ += row.cells[cBytes].toLongLong();
    lblImportFileCount->setText(QString::number(grdImport->ListItems().Count()));
}

void frmImportPanel::AddFilesToList(const QStringList& names) {
    for (const QString& n : names) {
        const QString name = n.trimmed();
        if (name.isEmpty()) continue;
        if (name.endsWith(".cda", Qt::CaseInsensitive))
            strFileErrors += n + " has invalid file type.\r\n";
        else
            addOne(name);
    }
    displayFileErrors();
}

void frmImportPanel::displayFileErrors() {
    if (strFileErrors.isEmpty()) return;
    const QString text = "The following files couldn't be read: \r\n" + strFileErrors;
    strFileErrors.clear();
    platform::ui::MsgBox(text, platform::ui::mb::OkOnly, "Important information");
}

void frmImportPanel::AddFolderToList(const QString& folder, bool prompt) {
    bool recurse = true;
    if (prompt)
        recurse = platform::ui::MsgBox("Do you want to search subfolders of " + folder,
                                       platform::ui::mb::YesNo | platform::ui::mb::Question,
                                       "Mellowin") == platform::ui::mb::Yes;
    cancelScan = false;
    frmSearchFolders progress(&cancelScan, window());
    progress.show();
    if (searchWindowShown) searchWindowShown(&progress);
    ScanHooks hooks;
    int folders = 0;
    hooks.folderVisited = [&](const QString& f) {
        // The searching bar moves on every fourth folder.
        if (++folders % 4 == 0)
            progress.progTrackWrite->setValue(
                progress.progTrackWrite->Value() >= 90 ? 0 : progress.progTrackWrite->Value() + 3);
        progress.lblExportPath->setText(f);
        QApplication::processEvents();
    };
    hooks.cancelled = [this] { return cancelScan; };
    if (recurse) progress.lblInfo->setText("Getting file list...");
    const QStringList files = CollectAudioFiles(folder, recurse, hooks);
    progress.progTrackWrite->setValue(0);
    progress.progTrackWrite->setShowText(true);
    progress.lblExportPath->setText("Reading song tag information...");
    bool cancelled = false;
    for (int i = 0; i < files.size(); ++i) {
        progress.lblInfo->setText(
            QStringLiteral("Reading file (%1\\%2)").arg(i + 1).arg(files.size()));
        if (cancelScan) {
            cancelled = true;
            break;
        }
        if ((i + 1) % 20 == 0)
            progress.progTrackWrite->setValue(qRound(100.0 * (i + 1) / files.size()));
        if ((i + 1) % 50 == 0) CalcImportSize();
        addOne(files[i]);
        QApplication::processEvents();
    }
    progress.hide();
    if (!cancelled) displayFileErrors();
    CalcImportSize();
}

void frmImportPanel::CalcImportSize() {
    const int rows = grdImport->ListItems().Count();
    if (!mScanRunning) cmdTransferToiPod->setEnabled(rows > 0);
    lblImportFileCount->setText(QString::number(rows));
    std::optional<std::pair<qint64, qint64>> figures;
    if (driveFigures) {
        figures = driveFigures();
    } else if (const auto s =
                   platform::fs::space((ModMainCode::gIPodRoot.left(2) + "\\").toStdString())) {
        figures = std::make_pair(static_cast<qint64>(s->total), static_cast<qint64>(s->free));
    }
    const qint64 listed = rows ? listedBytes_ : 0;
    const int percent = figures ? EstimatePercent(listed, figures->first, figures->second) : 100;
    progEstImportSpaceFree->setValue(percent);
    if (rows) progEstImportSpaceFree->setColor(EstimateColour(percent));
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
        cmdTransferToiPod->setEnabled(false);
        progEstImportSpaceFree->setValue(0);
    } else if (progEstImportSpaceFree->Value() < 100) {
        cmdTransferToiPod->setEnabled(true);
        cmdImportChangeTrack->setEnabled(true);
        cmdEditSongFile->setEnabled(true);
    }
}

void frmImportPanel::cmdAddFile_Click() {
    cmdAddFile->setEnabled(false);
    cmdAddFolder->setEnabled(false);
    const QString name = platform::ui::Dialogs::instance().openFile(
        {},
        "Audio files (*.wav, *.mp3, *.mp4, *.m4a, *.m4b, *.m4p, *.m4v, *.aac)|"
        "*.wav;*.mp3;*.mp4;*.m4a;*.m4b;*.m4p;*.m4v;*.aac");
    if (!name.isEmpty()) AddFilesToList({name});
    cmdAddFile->setEnabled(true);
    cmdAddFolder->setEnabled(true);
    CalcImportSize();
    updateButtons();
}

void frmImportPanel::cmdAddFolder_Click() {
    mScanRunning = true;
    cmdAddFile->setEnabled(false);
    cmdAddFolder->setEnabled(false);
    cmdTransferToiPod->setEnabled(false);
    const QString folder = platform::ui::Dialogs::instance().pickFolder({});
    if (!folder.isEmpty()) AddFolderToList(folder, true);
    mScanRunning = false;
    cmdAddFile->setEnabled(true);
    cmdAddFolder->setEnabled(true);
    CalcImportSize();
    updateButtons();
}

frmEditSong* frmImportPanel::cmdImportChangeTrack_Click() {
    if (grdImport->ListItems().Count() == 0) return nullptr;
    const platform::ui::ListItem row = grdImport->SelectedItem();
    if (!row) return nullptr;
    auto* dialog = new frmEditSong(row, window());
    dialog->show();
    return dialog;
}

void frmImportPanel::cmdEditSongFile_Click() {
    if (grdImport->ListItems().Count() == 0) return;
    const platform::ui::ListItem row = grdImport->SelectedItem();
    if (!row || !editSongFile) return;
    editSongFile(row.SubItems(cPath));
}

std::vector<ImportListRow> frmImportPanel::Rows() const {
    std::vector<ImportListRow> rows;
    for (int i = 1; i <= grdImport->ListItems().Count(); ++i) {
        const platform::ui::ListItem item = grdImport->ListItems().Item(i);
        ImportListRow r;
        r.cells[cTitle] = item.Text();
        for (int c = 1; c < cCellCount; ++c) r.cells[c] = item.SubItems(c);
        rows.push_back(r);
    }
    return rows;
}

void frmImportPanel::cmdTransferToiPod_Click() {
    for (QPushButton* b : {cmdAddFile, cmdAddFolder, cmdImportChangeTrack, cmdTransferToiPod})
        b->setEnabled(false);
    const auto rows = Rows();
    auto* w = new frmImportToIpod(window());
    w->setAttribute(Qt::WA_DeleteOnClose);
    if (!rows.empty()) w->show();
    if (transferWindowShown) transferWindowShown(w);
    TransferOptions o;
    o.allowDuplicates = chkAllowDuplicates->isChecked();
    o.podcast = chkPlaylistMakePodcast->isChecked();
    o.newPlaylist = txtNewPlaylist->text();
    o.comboPlaylist = cboImportPlaylist->currentText();
    grdImport->setMultiSelect(false);
    TransferHooks h;
    h.log = [w](const QString& line) { w->AddLine(line); };
    h.progress = [this, w](int p) {
        w->pgbFreeSpace->setValue(p);
        prgCopyToIpod->setValue(p);
    };
    h.rowDone = [this](int i) {
        platform::ui::ListItem item = grdImport->ListItems().Item(i + 1);
        item.setIcon(21);
        item.setSmallIcon(21);
        grdImport->setSelectedItem(item);
    };
    h.cancelled = [w] { return w->cancelRequested; };
    h.pumpEvents = [] { QApplication::processEvents(); };
    const TransferResult result = TransferToIPod(rows, o, h);
    if (result.complete) {
        grdImport->ListItems().Clear();
        listedBytes_ = 0;
    }
    grdImport->setMultiSelect(true);
    w->pgbFreeSpace->setValue(100);
    w->close();
    cmdAddFile->setEnabled(true);
    cmdAddFolder->setEnabled(true);
    CalcImportSize();
    updateButtons();
    emit songsTransferred();
}

frmImportPanel* ShowImportPanel(QWidget* parent) {
    auto* panel = new frmImportPanel(parent);
    panel->setWindowTitle("Mellowin - Import");
    panel->resize(900, 420);
    panel->show();
    return panel;
}

namespace importing {

frmImportPanel* PlugImportPanel(frmMain& window) {
    auto* panel = new frmImportPanel(&window);
    window.plugList(QStringLiteral("grdImport"), panel->grdImport);
    window.plugPanel(QStringLiteral("picImport"), panel);
    window.hooks().CalcImportSize = [panel] { panel->CalcImportSize(); };
    // The re-read model is shown again: the tree and the "All songs" playlist.
    QObject::connect(panel, &frmImportPanel::songsTransferred, &window, [&window] {
        if (window.hooks().BuildTree) window.hooks().BuildTree();
        window.displayPlaylist(1, 0);
    });
    return panel;
}

}  // namespace importing
