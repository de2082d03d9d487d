#pragma once
// The main window's import panel: the import list, its buttons, the size estimate and
// the transfer window. The main window embeds it; ShowImportPanel opens it on its own.
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "main/database/song_database.h"
#include "main/importing/import_list.h"
#include "main/importing/import_transfer.h"
#include "platform/process/worker_thread.h"
#include "platform/ui/common_controls/image_list.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/designed/designed.h"

class QPushButton;
class QMenu;
class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QLabel;
class QListWidget;
class XP_ProgressBar;

// The transfer's log, bar and Cancel.
class frmEditSong;

namespace designed {
struct TestView;
}

// The transfer window's designed controls, each named as its row names it.
struct ImportToIpodControls {
    QListWidget* List1 = nullptr;
    XP_ProgressBar* pgbFreeSpace = nullptr;
    QPushButton* cmdCancel = nullptr;
};

class frmImportToIpod : public QDialog, private ImportToIpodControls {
    Q_OBJECT
public:
    using Controls = ImportToIpodControls;

    explicit frmImportToIpod(QWidget* parent = nullptr);
    void AddLine(const QString& line);
    // The transfer's progress in percent; at 100 the window may close.
    void setProgress(int percent);
    // Whether the user pressed Cancel.
    bool cancelRequested() const { return cancelRequested_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // The window's tests read and move its controls.
    friend designed::TestView;

    bool cancelRequested_ = false;
    bool selectPending_ = false;
};

// The folder scan's progress: the folder or file being read, and Cancel.
// The search window's designed controls, each named as its row names it.
struct SearchFoldersControls {
    XP_ProgressBar* progTrackWrite = nullptr;
    QLabel* lblExportPath = nullptr;
    QLabel* lblInfo = nullptr;
    QPushButton* cmdCancel = nullptr;
};

class frmSearchFolders : public QDialog, private SearchFoldersControls {
    Q_OBJECT
public:
    using Controls = SearchFoldersControls;

    explicit frmSearchFolders(bool* cancel, QWidget* parent = nullptr);

    // While folders are searched the bar moves on by a step, from the start again past 90.
    void stepSearchBar();
    // While files are read the bar shows the share read, with its figure.
    void setReadProgress(int percent);
    // The folder or the step shown, and the line below it.
    void setPath(const QString& text);
    void setInfo(const QString& text);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // The window's tests press its Cancel.
    friend designed::TestView;

    bool* cancel_;
};

namespace importing {
// The import panel's controls as designed, in twips inside the panel, which is 2295 twips
// wide.
const std::vector<designed::Control>& ImportPanelLayout();

// The list's sort after a click on the header at `position` (1-based): the new key
// column and order ("ASC"/"DESC") from the last ones.
struct ImportSort {
    int column = 0;
    QString order;
};
ImportSort NextImportSort(const ImportSort& last, int position);
}  // namespace importing

namespace ModMainCode {
struct IPodIdentity;
}
namespace modDB {
struct SongModel;
}
// The panel's designed controls, each named as its row in the panel's table names it, the
// list's popup menu and the row pictures.
struct ImportPanelControls {
    platform::ui::ListView* grdImport = nullptr;
    QPushButton* cmdAddFile = nullptr;
    QPushButton* cmdAddFolder = nullptr;
    QPushButton* cmdScaniTunes = nullptr;
    QPushButton* cmdRecord = nullptr;
    QPushButton* cmdImportChangeTrack = nullptr;
    QPushButton* cmdEditSongFile = nullptr;
    QPushButton* cmdScanCoverArt = nullptr;
    QPushButton* cmdTransferToiPod = nullptr;
    QCheckBox* chkAllowDuplicates = nullptr;
    QComboBox* cboImportPlaylist = nullptr;
    QLineEdit* txtNewPlaylist = nullptr;
    QCheckBox* chkPlaylistMakePodcast = nullptr;
    QLabel* lblImportFileCount = nullptr;
    XP_ProgressBar* progEstImportSpaceFree = nullptr;
    XP_ProgressBar* prgCopyToIpod = nullptr;
    XP_ProgressBar* progImportCurUsed = nullptr;
    // Only "&Remove select files" is offered.
    QMenu* mnuOther = nullptr;
    QAction* mnuRemoveSelected = nullptr;
    QAction* mnuEditSong = nullptr;
    // File kinds by their type code, 21 for a transferred row.
    platform::ui::ImageList imlTree;
};

class frmImportPanel : public QWidget, private ImportPanelControls {
    Q_OBJECT
public:
    using Controls = ImportPanelControls;

    // The iPod the songs go to and the songs it already holds.
    frmImportPanel(const ModMainCode::IPodIdentity& ipod, modDB::SongDatabase& database,
                   QWidget* parent = nullptr);
    ~frmImportPanel() override;

    // The iPod this panel imports to.
    const ModMainCode::IPodIdentity& ipod() const { return ipod_; }
    // "Allow duplicate songs": the import and the rip's hand-over both go by it.
    bool allowDuplicates() const;

    // What the panel needs of the program around it. Each is set by the subsystem that owns
    // it; an unset one is skipped.
    struct Hooks {
        // Finds the library on the window's thread and gives what reads its songs as rows,
        // which runs on a thread of its own; either gives nothing, with the message to show,
        // when there is no library or it is refused.
        using ITunesRowsRead =
            std::function<std::optional<std::vector<importing::ImportListRow>>(QString* error)>;
        std::function<std::optional<ITunesRowsRead>(QString* error)> readITunesRows;
        // The song editor, opened by "Record" and by "Edit song file" (with the file).
        std::function<void()> openRecorder;
        std::function<void(const QString& path)> editSongFile;
        // The iPod drive's figures for the estimate; the real drive when not set.
        std::function<std::optional<std::pair<qint64, qint64>>()> driveFigures;
        // Asks for a new value of a field ("Title", "Artist"...) shown with its old value;
        // an empty answer keeps the cell. Nothing is asked when not set.
        std::function<QString(const QString& name, const QString& value)> askValue;
        // Stops the CD and the song player when they play or pause (before a drop).
        std::function<void()> stopPlayers;
    };
    Hooks& hooks() { return hooks_; }

    // The column and order the list was last sorted by (0 and empty before any sort).
    importing::ImportSort lastSort() const { return {mImportSortColumn, mImportSortOrder}; }
    // Told of the transfer and the search windows as they open.
    void setTransferWindowShown(std::function<void(frmImportToIpod*)> shown) {
        transferWindowShown = std::move(shown);
    }
    void setSearchWindowShown(std::function<void(frmSearchFolders*)> shown) {
        searchWindowShown = std::move(shown);
    }

    // The import list, which the main window shows in its middle column.
    platform::ui::ListView* importList() const { return grdImport; }

    // Adds files (Windows form) and shows the files that could not be read.
    void AddFilesToList(const QStringList& names);
    // The same for files another window hands in (the song editor's export), read on a thread
    // of their own: a file just written, an hour of sound, may be slow to read while the disk
    // takes it in, and no window waits meanwhile. Listed, and any not read told, on the
    // window's thread, then `then` runs; files handed in later are listed after.
    void AddFilesToListAside(const QStringList& names, std::function<void()> then);
    // Starts listing the folder's songs and returns at once; `then` runs once they are listed
    // (or the scan was cancelled). The folder is walked and its files read on other threads,
    // the search window showing where the scan is.
    void AddFolderToList(const QString& folder, bool prompt, std::function<void()> then = {});
    void CalcImportSize();
    void cmdAddFile_Click();
    void cmdAddFolder_Click();
    // Enables or disables "Add a music file" and "Scan folders" (a rip holds them while it
    // reads a track).
    void setAddButtonsEnabled(bool on);
    // Replaces the list by the iTunes library's songs that the readITunesRows hook gives.
    void cmdScaniTunes_Click();
    frmEditSong* cmdImportChangeTrack_Click();
    void cmdTransferToiPod_Click();
    // Opens the song editor on the selected row's file; nothing with an empty list.
    void cmdEditSongFile_Click();
    void RemoveSelectedRows();
    std::vector<importing::ImportListRow> Rows() const;

    // The list's own events.
    void grdImport_ColumnClick(int position);
    void grdImport_ItemClick(const platform::ui::ListItem& item);
    void grdImport_KeyDown(short keyCode, short shift);
    void grdImport_KeyUp(short keyCode, short shift);
    void grdImport_KeyPress(short keyAscii);
    void grdImport_MouseDown(short button);
    void grdImport_OLEDragOver(platform::ui::DataObject& data, int& effect);
    void grdImport_OLEDragDrop(platform::ui::DataObject& data);
    // What a drop adds (Windows forms): folders with their subfolders, then the files.
    void DropItems(const QStringList& items);
    void mnuRemoveSelected_Click();
    void cboImportPlaylist_Click();
    // Whether the list's transfer to the iPod runs.
    bool transferRunning() const { return transfer_ != nullptr; }
    // Empties the list, as the full rebuild of the playlist list does; a list whose rows a
    // transfer is taking to the iPod stays as it is until the transfer is over.
    void clearList();
    // The playlists offered in the playlist box; its text goes back to "All Songs".
    void setPlaylistChoices(const QStringList& playlists);
    // Chooses the box's first playlist as a user's choice would.
    void chooseFirstPlaylist();

signals:
    void songsTransferred();
    // The iTunes scan a click started is over, its rows listed or its message shown.
    void iTunesScanEnded();

protected:
    bool event(QEvent* e) override;

private:
    // Its tests read and move its controls as a user would.
    friend designed::TestView;

    // The column and order the list was last sorted by (0 and empty before any sort).
    int mImportSortColumn = 0;
    QString mImportSortOrder;
    // Set while a folder scan runs; the scan stops at the next file or folder.
    bool cancelScan = false;
    // The folder scan in hand and its steps.
    struct FolderScan;
    std::unique_ptr<FolderScan> scan_;
    void scanWalked(const QStringList& files);
    void scanNextFile();
    void scanAwaitFile();
    void scanEnded(bool cancelled);
    // The iTunes library's read, on a thread of its own while the window answers.
    platform::process::WorkerThread iTunesRead_;
    // The read of the files handed in, the first of `handed_`.
    platform::process::WorkerThread handedRead_;
    // The transfer to the iPod while it runs.
    std::unique_ptr<importing::TransferRun> transfer_;
    // Whether "Scan iTunes" was on when the transfer took it away.
    bool scanITunesWasOn_ = false;
    // `shown` is the transfer window, when it is still there.
    void transferred(const importing::TransferResult& result,
                     const std::vector<platform::ui::ListItem>& arrived, frmImportToIpod* shown);
    void iTunesRowsRead(const std::optional<std::vector<importing::ImportListRow>>& rows,
                        const QString& error);
    // Scans the folders one after the other, then runs `then`.
    void scanFolders(QStringList folders, std::function<void()> then);

    // The named files read as the list takes them, in their order, on the caller's thread.
    static std::vector<importing::ImportRowReader::Read> readFiles(const QStringList& names);
    void addReadFiles(std::vector<importing::ImportRowReader::Read>& reads);
    struct HandedFiles {
        QStringList names;
        std::function<void()> then;
    };
    std::deque<HandedFiles> handed_;
    void readNextHanded();
    // The rows of many reads, in their order, added to the list at once.
    void addReads(std::vector<importing::ImportRowReader::Read>& reads);
    void displayFileErrors();
    void updateButtons();
    void layoutPanel();
    void setBusy(bool busy);

    QString strFileErrors;
    // Rows whose year the user typed in "Edit Song"; the transfer takes their year along.
    std::vector<platform::ui::ListItem> yearsTyped_;
    bool mScanRunning = false;
    qint64 listedBytes_ = 0;
    bool listPlugged_ = false;  // the list stands in the main window's middle column
    // The designed controls, one for each row of the panel's table and in its order.
    std::vector<QPointer<QWidget>> designed_;
    Hooks hooks_;
    // Told of the transfer and the search windows as they open.
    std::function<void(frmImportToIpod*)> transferWindowShown;
    std::function<void(frmSearchFolders*)> searchWindowShown;
    const ModMainCode::IPodIdentity& ipod_;
    modDB::SongDatabase& database_;
    const modDB::SongModel& model_;
};

// Opens the import panel in a window of its own (until the main window hosts it).
frmImportPanel* ShowImportPanel(const ModMainCode::IPodIdentity& ipod,
                                modDB::SongDatabase& database, QWidget* parent = nullptr);

class frmMain;
namespace importing {
// Puts the import panel and its list in the main window's designed places and gives the
// window its size estimate.
frmImportPanel* PlugImportPanel(frmMain& window);
}  // namespace importing
