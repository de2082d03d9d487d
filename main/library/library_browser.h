#pragma once
// The main window's music view: the song grid, the hidden play queue, the playlist list
// with its library nodes and choice boxes, the find icon, the context and playlist menus
// and the deletion's progress window. The main window hosts it as a panel; what belongs
// to other panels (player, export, burn and stream lists, import list) is reached
// through the hooks.
#include <QAbstractListModel>
#include <QDialog>
#include <QTreeView>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <set>
#include <vector>

#include "main/database/mod_db.h"
#include "main/library/song_edits.h"
#include "main/library/song_grid_model.h"
#include "main/library/song_rows.h"

class QAction;
class QComboBox;
class QLabel;
class QListView;
class QMenu;
class QToolButton;
class XP_ProgressBar;
namespace designed {
struct TestView;
}

namespace ModMainCode {
struct IPodIdentity;
}
namespace modDB {
struct SongModel;
}
namespace library {

// The lines of a log list, kept as text. Lines added between two calls of showAdded
// reach the view as one insertion, so a list of 10,000 lines costs no more to show
// than its visible part.
class LogLines : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void add(const QString& line) { pending_.push_back(line); }
    // Hands the lines added since the last call to the view; false when there were none.
    bool showAdded();
    const QStringList& lines() const { return lines_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QStringList lines_, pending_;
};

// The deletion's progress window's designed controls, each named as its row names it.
struct DeleteSongControls {
    QLabel* Label1 = nullptr;
    QListView* List1 = nullptr;
    XP_ProgressBar* pgbFreeSpace = nullptr;
};

// The deletion's progress window.
class frmDeleteSong : public QDialog, private DeleteSongControls {
    Q_OBJECT
public:
    using Controls = DeleteSongControls;

    explicit frmDeleteSong(QWidget* owner = nullptr);
    // A line for List1; it shows, as the list's selected last line, at the next showLatest.
    void AddLine(const QString& line) { lines_->add(line); }
    void showLatest();
    // The deletion's progress in percent.
    void setProgress(int percent);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // The window's tests read its list through the controls above.
    friend designed::TestView;

    LogLines* lines_;
};

// The song grid's view; its mouse and key events go to the browser's handlers.
class SongGridView : public QTreeView {
    Q_OBJECT
public:
    using QTreeView::QTreeView;
    std::function<void(Qt::MouseButton)> mouseDown, mouseUp;
    std::function<void(int key)> keyUp;
    std::function<void(int ch)> keyPress;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    std::set<int> keysDown_;
};

// The playlist list; drags over it and drops on it go to the browser's handlers.
class PlaylistListView : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;
    // Returns the drop effect for the row under the pointer (nullptr over empty space).
    std::function<Qt::DropAction(QTreeWidgetItem*, const QMimeData*)> dragOver;
    std::function<void(const QMimeData*)> drop;
    std::function<void(Qt::MouseButton)> mouseDown;
    std::function<void(int key)> keyUp;

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    std::set<int> keysDown_;
};

// The music view's controls, each named as the designed window names it, the grid's model
// and the hidden play queue, and the grid's and the playlist list's menus.
struct LibraryBrowserControls {
    SongGridView* grdMusic = nullptr;
    SongGridModel* grdMusicModel = nullptr;
    SongGridModel* grdMusicList = nullptr;  // the hidden play queue
    PlaylistListView* grbiPodPlayLists = nullptr;
    QTreeWidget* grbiPodLib = nullptr;
    QComboBox* cboCDplaylist = nullptr;
    QComboBox* cboImportPlaylist = nullptr;
    QToolButton* Image5 = nullptr;
    QLabel* lblSongCount = nullptr;
    QMenu* mnuContext = nullptr;
    QAction *mnuPlaySong = nullptr, *mnuSet = nullptr, *mnuTransfer = nullptr, *mnuBurnCD = nullptr,
            *mnuAddToStream = nullptr, *mnuEditSonginfo = nullptr, *mnuEditSongFile = nullptr,
            *mnuDeleteSongs = nullptr;
    QAction *mnuSetYr = nullptr, *mnuSetRating = nullptr, *mnuSetGenre = nullptr,
            *mnuSetComment = nullptr;
    QMenu* mnuPlayLists = nullptr;
    QAction *mnuAddPlayList = nullptr, *mnuDeletePlayList1 = nullptr, *mnuExportPlaylist = nullptr,
            *mnuBurnPlayList = nullptr;
};

class LibraryBrowser : public QWidget, private LibraryBrowserControls {
    Q_OBJECT
public:
    using Controls = LibraryBrowserControls;

    // What the browser needs of the rest of the main window.
    struct Hooks {
        std::function<int()> playerStatus;    // the song player's status for player 0
        std::function<int()> cdPlayerStatus;  // the CD player's
        std::function<void()> stopPlayback;   // the player's stop button
        std::function<void()> playSelected;   // plays the grid's selected song
        std::function<void()> exportSelected;
        std::function<void()> addToBurnList;
        std::function<void()> addToStream;
        // Removes burn and sync list rows with these tags (letter case aside).
        std::function<void(const QString& title, const QString& artist, const QString& album)>
            removeFromBurnAndSync;
        std::function<void()> cleanStream;
        std::function<void()> controlButtons;  // the player's button-state update
        // An empty list leaves nothing to play or export: the player's controls and the
        // export panel's two buttons follow whether the list shown has entries.
        std::function<void(bool)> enablePlayer;
        std::function<void(bool)> enableExport;
        std::function<void()> getSpace;  // the drive-space display
        std::function<void()> clearImportList;
        // The playlists the import and rip panels offer, given at every build of the list.
        std::function<void(const QStringList& playlists)> playlistChoices;
        std::function<void()> importPlaylistChosen;
        std::function<void()> editSongDetails;  // the song-details dialog, modal
        // The now-playing labels' captions and the tags of the song loaded in the player.
        std::function<QStringList()> nowPlayingCaptions;  // album, artist, track
        std::function<QStringList()> loadedSong;          // title, artist, album
        // The playlist menu's export and burn of the selected playlist.
        std::function<void()> exportPlaylist;
        std::function<void()> burnPlaylist;
    };
    // The panels that plug into the browser set what it calls of theirs here.
    Hooks& hooks() { return hooks_; }

    // The iPod and the songs it shows and edits, handed over by the window that owns them.
    LibraryBrowser(const ModMainCode::IPodIdentity& ipod, modDB::SongDatabase& database,
                   QWidget* parent = nullptr);
    ~LibraryBrowser() override;

    // The song grid and the playlist list themselves, for the main window to put in the
    // places of its designed lists.
    QWidget* songGrid() const;
    QWidget* playlistList() const;
    // The window's tools panel shows the find icon, so the browser's own stays hidden.
    void hideFindIcon();
    // The songs the grid shows, and the hidden play queue the player keeps.
    SongGridModel& gridModel() const { return *grdMusicModel; }
    SongGridModel& playQueue() const { return *grdMusicList; }
    // The grid's current row (1-based, -1 until one is chosen); the player's playing row.
    qint32 currentRow() const { return mCurrentRow; }
    void setCurrentRow(qint32 row) { mCurrentRow = row; }
    // Whether the iPod's burn may be offered: the menus' burn entries follow it.
    void setWriterFound(bool found) { mWriterFound = found; }
    // A song column's width in pixels (0-based column).
    int songColumnWidth(int column) const;
    void setSongColumnWidth(int column, int pixels);
    // The playlist list's number of rows.
    int playlistRowCount() const;

    // Song grid fill and columns. A fill happens only when one was asked for since the last
    // (a browser starts with one asked for, so the start-up's first fill shows the songs).
    void displayPlaylist(qint32& playlistNbr, qint32& t);
    void requestRefill() { refillRequested_ = true; }
    // A deletion of songs runs: the playlist list and the player's stop wait for it.
    bool deleting() const { return deleting_; }
    // Shows a playlist afresh, as choosing it in the playlist list does: the play queue
    // is emptied and the grid filled even where it mirrored the queue.
    void showPlaylistAfresh(qint32 playlistNbr);
    void clearMusicGrid();
    void setGridColumns(const QString& mode);
    // Sorting.
    void SortListView(SongGridModel* lvw, int colHdr);
    void grdMusic_ColumnClick(int column);
    // Item events, keys, mouse and selection.
    void grdMusic_Click();
    void grdMusic_KeyPress(int ch);
    void grdMusic_KeyUp(int keyCode);
    void grdMusic_MouseDown(Qt::MouseButton button);
    void grdMusic_MouseUp(Qt::MouseButton button);
    QStringList getSelectedSongList() const;
    QList<qint32> GetSelectedPlaylists() const;
    // Playlist list.
    void BuildTree();
    void RefreshBuildTree();
    void displayPlaylists();
    void grbiPodPlayLists_Click(int row);
    Qt::DropAction grbiPodPlayLists_OLEDragOver(int row, const QMimeData* data);
    void grbiPodPlayLists_OLEDragDrop();
    void grbiPodPlayLists_KeyUp(int keyCode);
    void grbiPodPlayLists_MouseDown(Qt::MouseButton button);
    // Find.
    void Image5_Click();
    void FindNextSong();
    // Playlist edits.
    void mnuAddPlayList_Click();
    void mnuDeletePlayList1_Click();
    // Deleting songs.
    void mnuDeleteSongs_Click();
    // Asks, then starts the deletion and returns at once: the rows are listed in the progress
    // window a stretch at a time, then the songs go and the iPod is written; deletionEnded()
    // tells the end. A deletion asked while one runs is refused.
    void DeleteSelectedItems();
    // Edits.
    void mnuSetRating_Click();
    void mnuSetYr_Click();
    void mnuSetComment_Click();
    void mnuEditSonginfo_Click();
    // The play queue as the player keeps it.
    void CopyPlaySongs();
    void CheckCopyMusic();

    // Rows selected in the grid, one flag per row.
    std::vector<char> selectedRows() const;
    // 1-based position of the grid's current (focused) row, 0 when none.
    int focusedRow() const;
    void selectRow(int row, bool only = true);
    // Row selection of the grid by 1-based row.
    bool isRowSelected(int row) const;
    void deselectRow(int row);
    void selectAllSongs();
    void clearSelection();
    // Brings a 1-based row into view and repaints it.
    void scrollToRow(int row);
    // The grid takes the keyboard focus, except while the main window loads.
    void focusGrid();
    // The playlist list's selected row (1-based), 0 when none.
    int selectedPlaylistRow() const;
    // The playlist shown (1-based), and the last search and the row it found.
    qint32 currentPlaylist() const { return mCurrentPlaylist; }
    void setCurrentPlaylist(qint32 row) { mCurrentPlaylist = row; }
    const QString& findText() const { return mFindText; }
    int findIndex() const { return mFindIndex; }

signals:
    void deletionEnded();

private:
    // The browser's tests and benches reach its controls.
    friend designed::TestView;

    Hooks hooks_;
    QString grdMusicListTag;

    // The grid's and the playlist list's state.
    qint32 mCurrentRow = -1;
    qint32 mShownPlaylist = 1;
    qint32 mCurrentPlaylist = 1;
    int mPlaylistButton = 0;
    int mMode = 0;
    bool mWriterFound = false;
    bool mRecorderRipping = false;
    QString mFindText;
    int mFindIndex = 0;

    const ModMainCode::IPodIdentity& ipod_;
    modDB::SongDatabase& database_;
    const modDB::SongModel& model_;
    void layoutChildren();
    void resizeEvent(QResizeEvent* e) override;
    void fillPlaylistRows(bool full);
    // Asks for a write of the model; `then(written)` runs once it is over, `written` true when
    // the iPod took it.
    void writeBack(bool xmlOnly, std::function<void(bool written)> then = {});
    // Every read of the database goes through modDB::ReadAgain; these keep each row on
    // its song across it and show what the new read holds.
    void databaseAboutToBeRead();
    void databaseRead(modDB::AfterReread after);
    // The playlist list refilled with its counts, the shown playlist kept when it is
    // still there.
    void showPlaylistCounts(modDB::AfterReread after = modDB::AfterReread::KeepRows);
    bool queueMirrorsGrid() const;
    QString playlistRowTag(int row) const;
    qint32 playlistRowNumber(int row) const;
    bool filling_ = false;
    bool refillRequested_ = true;
    bool deleting_ = false;
    // The deletion while it runs.
    struct Deletion;
    std::unique_ptr<Deletion> deletion_;
    void deletionStep();
    void deletionListed();
    void deletionOver();
    // What the next fill of the grid is for; a fill for a new playlist or after a new read
    // never keeps the grid because it looks like the play queue.
    enum class NextFill { Asked, NewPlaylist, Reread };
    NextFill nextFill_ = NextFill::Asked;
    std::vector<QString> gridIdentities_, queueIdentities_;
};

}  // namespace library
