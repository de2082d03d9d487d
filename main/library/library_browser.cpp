#include "main/library/library_browser.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QDragEnterEvent>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <utility>

#include "common/globals.h"
#include "common/process_helpers.h"
#include "common/settings_keys.h"
#include "drawn/xp_progress_bar.h"
#include "main/database/frm_loading.h"
#include "main/database/mod_db.h"
#include "main/database/write_back_job.h"
#include "main/library/playlist_rows.h"
#include "main/library/song_deletion.h"
#include "main/library/song_edits.h"
#include "platform/errors/errors.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

namespace library {

namespace {

namespace mb = platform::ui::mb;
using platform::ui::InputBox;
using platform::ui::MsgBox;

using platform::gdi::twipsToWholePixels;

// A store that cannot be read asks for no stop: the view refreshes as it always does.
QString settingActions(const settings::Key& key) {
    try {
        return settings::userValue(key);
    } catch (const std::exception&) {
        return {};
    }
}

// The style's pictures, each made once: a style's icon reads every size of its image when
// it is made, and the grid asks for a row's picture each time it paints the row.
QIcon styleIcon(QStyle::StandardPixmap which) {
    static QPointer<QStyle> madeBy;
    static QHash<int, QIcon> made;
    QStyle* style = QApplication::style();
    if (madeBy != style) {
        made.clear();
        madeBy = style;
        // Gone with the style, before the application they were drawn for.
        QObject::connect(style, &QObject::destroyed, [] { made.clear(); });
    }
    auto it = made.constFind(which);
    if (it == made.constEnd()) it = made.insert(which, style->standardIcon(which));
    return it.value();
}

QIcon pictureOf(int number) {
    switch (number) {
        case 12:
        case 15:
        case 16:
        case 34:
            return styleIcon(QStyle::SP_MediaVolume);
        case 13:
        case 14:
            return styleIcon(QStyle::SP_MediaPlay);
        case 2:
        case 11:
            return styleIcon(QStyle::SP_MediaSeekForward);
        case 30:
            return styleIcon(QStyle::SP_FileIcon);
        case 31:
            return styleIcon(QStyle::SP_FileDialogContentsView);
        case 33:
            return styleIcon(QStyle::SP_DriveNetIcon);
        default:
            return styleIcon(QStyle::SP_FileIcon);
    }
}

QIcon headerPicture(int picture) {
    return styleIcon(picture == 1 ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown);
}

enum Role { KeyRole = Qt::UserRole + 1, TagRole, NumberRole };

using DeleteSong = DeleteSongControls;

// The designed window, in twips, in the order its controls stack and take the focus.
const designed::Row<DeleteSongControls> kDeleteSong[] = {
    {{"", {120, 120, 7455, 300}, "Songs are being removed from your iPod.  Please wait..."},
     designed::kept<&DeleteSong::Label1>},
    {{"", {120, 480, 7455, 2205}}, designed::kept<&DeleteSong::List1>},
    {{"", {120, 2880, 7455, 255}}, designed::kept<&DeleteSong::pgbFreeSpace>},
};

}  // namespace

// The deletion while it runs: the rows it removes, taken when it started, and where it is.
struct LibraryBrowser::Deletion {
    struct Row {
        size_t at;  // the row's position in the grid
        qint32 song;
        QString title, artist, album, file;
    };
    std::vector<Row> rows;
    size_t next = 0, total = 0;
    int shownPercent = -1;
    bool playlistOnly = false;
    qint32 playlist = 0;
    QString playlistName;
    std::vector<QString> songFiles;  // removed once the iPod's database no longer names them
    std::unique_ptr<frmDeleteSong> progress;
};

// ---- the deletion's progress window -------------------------------------------------

frmDeleteSong::frmDeleteSong(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("Please wait..."));
    setModal(false);
    frmLoading::PassesClose(*this);
    // The designed size is the client area: the window manager's title bar comes on top,
    // and the bar at the bottom stays inside with the margin the top has.
    setFixedSize(twipsToWholePixels(7725), twipsToWholePixels(2880 + 255 + 120));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSizeF(8.25);
    setFont(f);
    designed::build<DeleteSongControls>(*this, this, kDeleteSong);
    pgbFreeSpace->setAccessibleName(QStringLiteral("Progress"));
    Label1->setAlignment(Qt::AlignCenter);
    lines_ = new LogLines(List1);
    List1->setModel(lines_);
    // Every line is one line of the same font: the view measures one, not each.
    List1->setUniformItemSizes(true);
    List1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pgbFreeSpace->setMin(0);
    pgbFreeSpace->setMax(100);
    pgbFreeSpace->setColor(0x00C000);
    pgbFreeSpace->setShowText(true);
}

void frmDeleteSong::closeEvent(QCloseEvent* e) {
    // Closing cannot stop a deletion half made: the user's close is the main window's.
    if (!frmLoading::PassClose(*this, e)) QDialog::closeEvent(e);
}

void frmDeleteSong::setProgress(int percent) {
    pgbFreeSpace->setValue(percent);
}

void frmDeleteSong::showLatest() {
    if (!lines_->showAdded()) return;
    List1->setCurrentIndex(lines_->index(lines_->rowCount() - 1));
}

bool LogLines::showAdded() {
    if (pending_.isEmpty()) return false;
    const int first = static_cast<int>(lines_.size());
    beginInsertRows({}, first, first + static_cast<int>(pending_.size()) - 1);
    lines_ += pending_;
    pending_.clear();
    endInsertRows();
    return true;
}

int LogLines::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LogLines::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= lines_.size()) return {};
    if (role == Qt::DisplayRole) return lines_.at(index.row());
    return {};
}

// ---- the views ------------------------------------------------------------------------

void SongGridView::mousePressEvent(QMouseEvent* e) {
    QTreeView::mousePressEvent(e);
    if (mouseDown) mouseDown(e->button());
}

void SongGridView::mouseReleaseEvent(QMouseEvent* e) {
    QTreeView::mouseReleaseEvent(e);
    if (mouseUp) mouseUp(e->button());
}

// A span of changed rows is narrowed to the rows on screen: the tree view walks every row of
// a span, twice, for its height and for what to repaint, and a rating on all of 80,000 songs
// took that walk over every one. Rows off screen are drawn from the model when they come into
// view, and every row is as high as the first, which is always measured again when it changed.
void SongGridView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                               const QList<int>& roles) {
    const QAbstractItemModel* m = model();
    if (!m || !uniformRowHeights() || topLeft.parent().isValid() ||
        bottomRight.row() - topLeft.row() < 256) {
        QTreeView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    if (topLeft.row() == 0)
        QTreeView::dataChanged(topLeft, m->index(0, bottomRight.column()), roles);
    const QModelIndex top = indexAt(QPoint(0, 0));
    const QModelIndex bottom = indexAt(QPoint(0, viewport()->height() - 1));
    const int first = std::max(topLeft.row(), top.isValid() ? top.row() : 0);
    const int last =
        std::min(bottomRight.row(), bottom.isValid() ? bottom.row() : m->rowCount() - 1);
    if (first > last) return;
    QTreeView::dataChanged(m->index(first, topLeft.column()), m->index(last, bottomRight.column()),
                           roles);
}

// A key counts as released here only when it was pressed here too: the Enter that
// confirms a dialog is released over the grid once the dialog has gone, and must not
// play the selected song.
static bool releasedAfterPress(std::set<int>& down, QKeyEvent* e) {
    if (e->isAutoRepeat()) return false;
    return down.erase(e->key()) > 0;
}

void SongGridView::keyPressEvent(QKeyEvent* e) {
    if (!e->isAutoRepeat()) keysDown_.insert(e->key());
    QTreeView::keyPressEvent(e);
    if (!keyPress) return;
    if (e->key() == Qt::Key_Backspace)
        keyPress(8);
    else if (e->key() == Qt::Key_A && (e->modifiers() & Qt::ControlModifier))
        keyPress(1);
}

void SongGridView::keyReleaseEvent(QKeyEvent* e) {
    QTreeView::keyReleaseEvent(e);
    if (!releasedAfterPress(keysDown_, e) || !keyUp) return;
    switch (e->key()) {
        case Qt::Key_F3:
            keyUp(114);
            break;
        case Qt::Key_Delete:
            keyUp(46);
            break;
        case Qt::Key_Backspace:
            keyUp(8);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            keyUp(13);
            break;
        default:
            keyUp(e->key());
    }
}

// The grid takes no drop of its own: files from the computer reach the iPod through
// the import list.
void SongGridView::dragEnterEvent(QDragEnterEvent* e) {
    if (e->source() == this)
        QTreeView::dragEnterEvent(e);
    else
        e->ignore();
}
void SongGridView::dragMoveEvent(QDragMoveEvent* e) {
    e->ignore();
}
void SongGridView::dropEvent(QDropEvent* e) {
    e->ignore();
}

void PlaylistListView::dragEnterEvent(QDragEnterEvent* e) {
    // Entering is always allowed so that moving over the rows can answer row by row.
    e->acceptProposedAction();
}

void PlaylistListView::dragMoveEvent(QDragMoveEvent* e) {
    QTreeWidgetItem* item = itemAt(e->position().toPoint());
    const Qt::DropAction action = dragOver ? dragOver(item, e->mimeData()) : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) {
        e->ignore();
        return;
    }
    e->setDropAction(action);
    e->accept();
}

void PlaylistListView::dropEvent(QDropEvent* e) {
    QTreeWidgetItem* item = itemAt(e->position().toPoint());
    if (!dragOver || dragOver(item, e->mimeData()) == Qt::IgnoreAction) {
        e->ignore();
        return;
    }
    e->setDropAction(Qt::MoveAction);
    e->accept();
    if (drop) drop(e->mimeData());
}

void PlaylistListView::mousePressEvent(QMouseEvent* e) {
    if (mouseDown) mouseDown(e->button());
    QTreeWidget::mousePressEvent(e);
}

void PlaylistListView::keyPressEvent(QKeyEvent* e) {
    if (!e->isAutoRepeat()) keysDown_.insert(e->key());
    QTreeWidget::keyPressEvent(e);
}

void PlaylistListView::keyReleaseEvent(QKeyEvent* e) {
    QTreeWidget::keyReleaseEvent(e);
    if (releasedAfterPress(keysDown_, e) && keyUp)
        keyUp(e->key() == Qt::Key_Delete ? 46 : e->key());
}

// ---- the browser ---------------------------------------------------------------------

LibraryBrowser::LibraryBrowser(const ModMainCode::IPodIdentity& ipod, modDB::SongDatabase& database,
                               QWidget* parent)
    : QWidget(parent), ipod_(ipod), database_(database), model_(database.songs()) {
    grdMusicModel = new SongGridModel(songGridColumns(), this);
    grdMusicModel->iconFor = pictureOf;
    grdMusicModel->headerIconFor = headerPicture;
    grdMusicList = new SongGridModel(playQueueColumns(), this);

    grdMusic = new SongGridView(this);
    grdMusic->setObjectName(QStringLiteral("grdMusic"));
    grdMusic->setModel(grdMusicModel);
    grdMusic->setRootIsDecorated(false);
    grdMusic->setUniformRowHeights(true);
    grdMusic->setAllColumnsShowFocus(true);
    grdMusic->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grdMusic->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdMusic->setDragEnabled(true);
    grdMusic->setDragDropMode(QAbstractItemView::DragOnly);
    grdMusic->setAcceptDrops(true);
    grdMusic->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdMusic->header()->setSectionsClickable(true);
    grdMusic->header()->setSortIndicatorShown(false);
    grdMusic->header()->setStretchLastSection(false);
    connect(grdMusic->header(), &QHeaderView::sectionClicked, this,
            [this](int section) { grdMusic_ColumnClick(section); });
    connect(grdMusic, &QAbstractItemView::clicked, this, [this] { grdMusic_Click(); });
    connect(grdMusic, &QAbstractItemView::doubleClicked, this, [this] {
        if (hooks_.playSelected) hooks_.playSelected();
    });
    grdMusic->mouseDown = [this](Qt::MouseButton b) { grdMusic_MouseDown(b); };
    grdMusic->mouseUp = [this](Qt::MouseButton b) { grdMusic_MouseUp(b); };
    grdMusic->keyUp = [this](int k) { grdMusic_KeyUp(k); };
    grdMusic->keyPress = [this](int c) { grdMusic_KeyPress(c); };

    grbiPodPlayLists = new PlaylistListView(this);
    grbiPodPlayLists->setObjectName(QStringLiteral("grbiPodPlayLists"));
    grbiPodPlayLists->setColumnCount(2);
    grbiPodPlayLists->setHeaderHidden(true);
    grbiPodPlayLists->setColumnHidden(1, true);
    grbiPodPlayLists->setRootIsDecorated(false);
    grbiPodPlayLists->setAcceptDrops(true);
    grbiPodPlayLists->setDragDropMode(QAbstractItemView::DropOnly);
    grbiPodPlayLists->setDropIndicatorShown(true);
    grbiPodPlayLists->dragOver = [this](QTreeWidgetItem* item, const QMimeData* data) {
        const int row = item ? grbiPodPlayLists->indexOfTopLevelItem(item) + 1 : 0;
        return grbiPodPlayLists_OLEDragOver(row, data);
    };
    grbiPodPlayLists->drop = [this](const QMimeData*) { grbiPodPlayLists_OLEDragDrop(); };
    grbiPodPlayLists->mouseDown = [this](Qt::MouseButton b) { grbiPodPlayLists_MouseDown(b); };
    grbiPodPlayLists->keyUp = [this](int k) { grbiPodPlayLists_KeyUp(k); };
    connect(grbiPodPlayLists, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        grbiPodPlayLists_Click(grbiPodPlayLists->indexOfTopLevelItem(item) + 1);
    });

    grbiPodLib = new QTreeWidget(this);
    grbiPodLib->setHeaderHidden(true);
    grbiPodLib->hide();  // its panel is never shown
    cboCDplaylist = new QComboBox(this);
    cboCDplaylist->setEditable(true);
    cboCDplaylist->setToolTip(
        QStringLiteral("If you want to put these tracks in to a playlist then select it here"));
    cboCDplaylist->hide();
    cboImportPlaylist = new QComboBox(this);
    cboImportPlaylist->setEditable(true);
    cboImportPlaylist->hide();

    Image5 = new QToolButton(this);
    Image5->setObjectName(QStringLiteral("Image5"));
    Image5->setText(QStringLiteral("Find"));
    Image5->setToolTip(QStringLiteral("Find song"));
    Image5->setIcon(QApplication::style()->standardIcon(QStyle::SP_FileDialogContentsView));
    Image5->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(Image5, &QToolButton::clicked, this, [this] { Image5_Click(); });
    connect(&database_.events(), &modDB::DatabaseEvents::aboutToReread, this,
            [this] { databaseAboutToBeRead(); });
    connect(&database_.events(), &modDB::DatabaseEvents::reread, this,
            [this](modDB::AfterReread after) { databaseRead(after); });
    connect(&database_.events(), &modDB::DatabaseEvents::refreshed, this,
            [this] { showPlaylistCounts(); });
    lblSongCount = new QLabel(QStringLiteral("0"), this);
    lblSongCount->hide();

    mnuContext = new QMenu(QStringLiteral("Menu"), this);
    mnuPlaySong = mnuContext->addAction(QStringLiteral("&Play"), this, [this] {
        if (hooks_.stopPlayback) hooks_.stopPlayback();
        const int r = focusedRow();
        if (r) mCurrentRow = r;
        if (hooks_.playSelected) hooks_.playSelected();
    });
    mnuContext->addSeparator();
    QMenu* setMenu = mnuContext->addMenu(QStringLiteral("Set"));
    mnuSet = setMenu->menuAction();
    mnuSetYr = setMenu->addAction(QStringLiteral("&Year"), this, [this] { mnuSetYr_Click(); });
    mnuSetRating =
        setMenu->addAction(QStringLiteral("&Rating"), this, [this] { mnuSetRating_Click(); });
    mnuSetGenre = setMenu->addAction(QStringLiteral("&Genre"));
    mnuSetGenre->setVisible(false);
    mnuSetComment =
        setMenu->addAction(QStringLiteral("&Comment"), this, [this] { mnuSetComment_Click(); });
    mnuContext->addSeparator();
    mnuTransfer = mnuContext->addAction(QStringLiteral("&Export selected songs"), this, [this] {
        if (hooks_.exportSelected)
            hooks_.exportSelected();
        else if (getSelectedSongList().isEmpty())
            MsgBox(QStringLiteral("Please selected atleast one track to export."));
    });
    mnuBurnCD = mnuContext->addAction(QStringLiteral("&Add to Burn CD list"), this, [this] {
        if (hooks_.addToBurnList) hooks_.addToBurnList();
    });
    mnuAddToStream = mnuContext->addAction(QStringLiteral("Add to &Stream list"), this, [this] {
        if (hooks_.addToStream) hooks_.addToStream();
    });
    mnuEditSonginfo = mnuContext->addAction(QStringLiteral("&Edit song tags"), this,
                                            [this] { mnuEditSonginfo_Click(); });
    mnuEditSongFile = mnuContext->addAction(QStringLiteral("&Edit song file"));
    mnuEditSongFile->setVisible(false);
    mnuContext->addSeparator();
    mnuDeleteSongs = mnuContext->addAction(QStringLiteral("&Delete selected songs"), this,
                                           [this] { mnuDeleteSongs_Click(); });

    mnuPlayLists = new QMenu(this);
    mnuAddPlayList = mnuPlayLists->addAction(QStringLiteral("Add new playlist"), this,
                                             [this] { mnuAddPlayList_Click(); });
    mnuDeletePlayList1 = mnuPlayLists->addAction(QStringLiteral("Delete selected playlist"), this,
                                                 [this] { mnuDeletePlayList1_Click(); });
    mnuPlayLists->addSeparator();
    mnuExportPlaylist = mnuPlayLists->addAction(QStringLiteral("Export playlist"), this, [this] {
        if (hooks_.exportPlaylist) hooks_.exportPlaylist();
    });
    mnuBurnPlayList = mnuPlayLists->addAction(QStringLiteral("Burn playlist"), this, [this] {
        if (hooks_.burnPlaylist) hooks_.burnPlaylist();
    });

    setGridColumns(QStringLiteral("Songs"));
    layoutChildren();
}

LibraryBrowser::~LibraryBrowser() = default;

void LibraryBrowser::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

void LibraryBrowser::layoutChildren() {
    // The playlist list keeps its designed width at the left; the grid takes the rest.
    // Lists that the main window took into its own layout are left to it.
    const int listWidth = twipsToWholePixels(2700), findHeight = twipsToWholePixels(375);
    if (Image5->parentWidget() == this) Image5->setGeometry(0, 0, listWidth, findHeight);
    if (grbiPodPlayLists->parentWidget() == this)
        grbiPodPlayLists->setGeometry(0, findHeight, listWidth, std::max(0, height() - findHeight));
    if (grdMusic->parentWidget() == this)
        grdMusic->setGeometry(listWidth, 0, std::max(0, width() - listWidth), height());
}

std::vector<char> LibraryBrowser::selectedRows() const {
    return selectedRowFlags(grdMusic->selectionModel(), grdMusicModel->rowCount());
}

int LibraryBrowser::focusedRow() const {
    const QModelIndex i = grdMusic->currentIndex();
    return i.isValid() ? i.row() + 1 : 0;
}

void LibraryBrowser::selectRow(int row, bool only) {
    if (row < 1 || row > grdMusicModel->rowCount()) return;
    const QModelIndex i = grdMusicModel->index(row - 1, 0);
    auto flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    if (only) flags |= QItemSelectionModel::Clear;
    grdMusic->selectionModel()->setCurrentIndex(i, flags);
}

bool LibraryBrowser::isRowSelected(int row) const {
    return row >= 1 && grdMusic->selectionModel()->isRowSelected(row - 1, {});
}

void LibraryBrowser::deselectRow(int row) {
    grdMusic->selectionModel()->select(grdMusicModel->index(row - 1, 0),
                                       QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
}

void LibraryBrowser::selectAllSongs() {
    grdMusic->selectAll();
}

void LibraryBrowser::clearSelection() {
    grdMusic->selectionModel()->clearSelection();
}

void LibraryBrowser::scrollToRow(int row) {
    grdMusic->scrollTo(grdMusicModel->index(row - 1, 0));
    grdMusic->viewport()->update();
}

QWidget* LibraryBrowser::songGrid() const {
    return grdMusic;
}

QWidget* LibraryBrowser::playlistList() const {
    return grbiPodPlayLists;
}

void LibraryBrowser::hideFindIcon() {
    Image5->hide();
}

int LibraryBrowser::songColumnWidth(int column) const {
    return grdMusic->columnWidth(column);
}

void LibraryBrowser::setSongColumnWidth(int column, int pixels) {
    grdMusic->setColumnWidth(column, pixels);
}

int LibraryBrowser::playlistRowCount() const {
    return grbiPodPlayLists->topLevelItemCount();
}

int LibraryBrowser::selectedPlaylistRow() const {
    const auto items = grbiPodPlayLists->selectedItems();
    return items.isEmpty() ? 0 : grbiPodPlayLists->indexOfTopLevelItem(items.first()) + 1;
}

QString LibraryBrowser::playlistRowTag(int row) const {
    auto* item = grbiPodPlayLists->topLevelItem(row - 1);
    return item ? item->data(0, TagRole).toString() : QString();
}

qint32 LibraryBrowser::playlistRowNumber(int row) const {
    auto* item = grbiPodPlayLists->topLevelItem(row - 1);
    return item ? item->data(0, NumberRole).toInt() : 0;
}

void LibraryBrowser::focusGrid() {
    if (!ModMainCode::formLoading()) grdMusic->setFocus();
}

// ---- columns and the fill --------------------------------------------------------------

void LibraryBrowser::setGridColumns(const QString& mode) {
    if (mode.compare(QLatin1String("Songs"), Qt::CaseInsensitive) != 0) {
        grdMusic->setHeaderHidden(true);
        return;
    }
    grdMusic->setHeaderHidden(false);
    const auto& cols = songGridColumns();
    for (int c = 0; c < kSongColumns; ++c)
        grdMusic->setColumnWidth(c, twipsToWholePixels(cols[static_cast<size_t>(c)].widthTwips));
}

void LibraryBrowser::clearMusicGrid() {
    grdMusicModel->clear();
}

void LibraryBrowser::displayPlaylist(qint32& playlistNbr, qint32& t) {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.displayPlaylist"));
    const QString songCount = QString::number(std::max<qsizetype>(0, model_.songs.size() - 1));
    lblSongCount->setText(songCount);
    // A fill never starts inside a running one: a message about a bad entry, shown in its
    // middle, runs the windows' events.
    if (filling_) return;
    if (settingActions(settings::kStopRefresh)
            .compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        MsgBox(
            QStringLiteral("The iPod database is being updated with imported songs.  Please wait a "
                           "few seconds and try again."));
        return;
    }
    if (!refillRequested_) return;
    refillRequested_ = false;
    if (playlistNbr == 0) playlistNbr = 1;
    const std::vector<qint32>* entries = playlistEntries(model_, playlistNbr);
    const size_t count = entries ? entries->size() : 0;
    auto listHasEntries = [this](bool entries) {
        mnuTransfer->setEnabled(entries);
        if (hooks_.enablePlayer) hooks_.enablePlayer(entries);
        if (hooks_.enableExport) hooks_.enableExport(entries);
    };
    if (count == 0) {
        grdMusicModel->clear();
        listHasEntries(false);
        return;
    }
    listHasEntries(true);
    const NextFill purpose = std::exchange(nextFill_, NextFill::Asked);
    if (grdMusicModel->rowCount() > 0 && purpose == NextFill::Asked &&
        grdMusicList->rowCount() > 0 && t != 99 &&
        grdMusicModel->rowCount() == grdMusicList->rowCount() &&
        grdMusicModel->cell(0, colTitle)
                .compare(grdMusicList->cell(0, colTitle), Qt::CaseInsensitive) == 0)
        return;
    if (purpose == NextFill::NewPlaylist) {
        grdMusicList->clear();
        mCurrentRow = 1;
    }
    filling_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);

    // The reads' and writes' own progress window: it outlives the fill, so a close the user
    // sent it as the fill ended still reaches the program. The fill runs no other event:
    // a row holds only its song's number (its texts are made as it is shown), so even a
    // list of 80,000 songs is in within milliseconds, and an event run meanwhile would
    // find the grid empty. The window paints what it can at once.
    std::unique_ptr<modDB::ProgressView> progress;
    if (!ModMainCode::formLoading() && grdMusic->isVisible()) {
        progress = frmLoading::Open(window());
        progress->setLabel(QStringLiteral("Loading track list"));
        progress->repaintNow();
    }
    // Emptied only once no event runs before the new rows are in: a message shown among
    // them (the iPod's gone, and the program ends) stands over the user's songs, not over
    // an empty grid.
    grdMusicModel->clear();
    grdMusicModel->Sorted = false;
    grdMusicModel->clearHeaderPictures();
    SongRows rows = database_.tidyForShow([&](modDB::SongModel& model) {
        return buildSongRows(
            model, *entries,
            [&](size_t) {
                proc.step(42, [] { throw std::runtime_error("Subscript out of range"); });
            },
            [&](size_t i) {
                if (!progress) return;
                progress->setValue(static_cast<int>(std::nearbyint(
                    100.0 * static_cast<double>(i + 1) / static_cast<double>(count + 1))));
            });
    });
    grdMusicModel->setRows(std::move(rows));
    QApplication::restoreOverrideCursor();
    if (grdMusicModel->rowCount() == 0 && hooks_.controlButtons) hooks_.controlButtons();

    // The row of the song that plays, found by the now-playing captions. Only a song or a
    // CD that plays is followed: with neither (as at every start), the captions are the
    // idle player's and no row is looked for.
    const int song = hooks_.playerStatus ? hooks_.playerStatus() : 0;
    const int cd = hooks_.cdPlayerStatus ? hooks_.cdPlayerStatus() : 0;
    const bool followsPlaying = (song == 1 && mMode >= 0 && mMode <= 2) || (cd == 1 && mMode == 4);
    if (followsPlaying && hooks_.nowPlayingCaptions && grdMusicModel->rowCount() > 0) {
        const QStringList captions = hooks_.nowPlayingCaptions();  // album, artist, track
        if (captions.size() == 3 && captions[0].size() >= 6 && captions[1].size() >= 6 &&
            captions[2].size() >= 6) {
            auto agrees = [](const QString& cell, const QString& caption) {
                const qsizetype n = caption.size() - 6;
                // Compared where they stand: every row of a large grid is looked at.
                return QStringView(cell).left(n).compare(QStringView(caption).left(n),
                                                         Qt::CaseInsensitive) == 0;
            };
            const SongRows& all = grdMusicModel->rows();
            for (size_t i = 0; i < all.size(); ++i) {
                if (!agrees(all.cell(i, colAlbum), captions[0]) ||
                    !agrees(all.cell(i, colArtist), captions[1]) ||
                    !agrees(all.text(i), captions[2]))
                    continue;
                mCurrentRow = static_cast<qint32>(i + 1);
                selectRow(mCurrentRow);
                grdMusic->scrollTo(grdMusicModel->index(mCurrentRow - 1, 0));
                break;
            }
        }
    }
    progress.reset();
    filling_ = false;
    if (hooks_.controlButtons) hooks_.controlButtons();
    mCurrentRow = 1;
    lblSongCount->setText(songCount);
    if (hooks_.getSpace) hooks_.getSpace();
    // A grid with rows can always be searched again.
    Image5->setEnabled(true);
    grdMusic->scrollToTop();
}

// ---- sorting -----------------------------------------------------------------------------

void LibraryBrowser::SortListView(SongGridModel* lvw, int colHdr) {
    lvw->clearHeaderPictures();
    if (colHdr < 0) {
        lvw->SortKey = 0;
        lvw->SortOrder = 0;
    } else {
        lvw->SortKey = colHdr;
        lvw->SortOrder ^= 1;
        grdMusicModel->setHeaderPicture(colHdr, lvw->SortOrder == 1 ? 2 : 1);
    }
    lvw->Sorted = true;
    // A play queue that was just copied from the grid after the grid's own sort by the
    // same column and order already stands in that order.
    const bool alreadyInOrder = lvw == grdMusicList && colHdr >= 0 &&
                                lvw->SortKey == grdMusicModel->SortKey &&
                                lvw->SortOrder == grdMusicModel->SortOrder && queueMirrorsGrid();
    if (!alreadyInOrder) lvw->sortRows();
    CheckCopyMusic();
    const int selectedAt = focusedRow();
    if (selectedAt && grdMusic->selectionModel()->isRowSelected(selectedAt - 1, {})) {
        mCurrentRow = selectedAt;
        selectRow(mCurrentRow, false);
    } else {
        mCurrentRow = 1;
        selectRow(1, false);
    }
}

void LibraryBrowser::grdMusic_ColumnClick(int column) {
    if (grdMusicList->rowCount() == 0) {
        CopyPlaySongs();
    } else if (grdMusicModel->rowCount() > 0) {
        if (grdMusicModel->rowCount() != grdMusicList->rowCount() &&
            grdMusicList->cell(0, colTitle)
                    .compare(grdMusicModel->cell(0, colTitle), Qt::CaseInsensitive) != 0)
            CopyPlaySongs();
    }
    SortListView(grdMusicModel, column);
    SortListView(grdMusicList, column);
    if (mCurrentRow >= 1 && mCurrentRow <= grdMusicModel->rowCount())
        grdMusic->scrollTo(grdMusicModel->index(mCurrentRow - 1, 0));
    if (grdMusic->selectionModel()->hasSelection()) grdMusic->scrollTo(grdMusic->currentIndex());
}

// ---- the play queue -------------------------------------------------------------------

bool LibraryBrowser::queueMirrorsGrid() const {
    const SongRows& grid = grdMusicModel->rows();
    const SongRows& queue = grdMusicList->rows();
    if (grid.size() != queue.size()) return false;
    for (size_t i = 0; i < grid.size(); ++i)
        if (grid.cell(i, colIndex) != queue.cell(i, colIndex)) return false;
    return true;
}

void LibraryBrowser::CopyPlaySongs() {
    if (grdMusicModel->rowCount() == 0) return;
    // The queue's rows stand for the grid's songs as the grid's rows do.
    SongRows copy = grdMusicModel->rows();
    std::vector<char> blank(copy.size(), 0);
    for (size_t i = 0; i < copy.size(); ++i) {
        blank[i] = copy.text(i).isEmpty();
        copy.setIcon(i, 2);
    }
    copy.removeFlagged(blank);
    grdMusicList->setRows(std::move(copy));
}

void LibraryBrowser::CheckCopyMusic() {
    if (grdMusicModel->rowCount() == 0) return;
    const bool differ =
        grdMusicList->rowCount() == 0 || grdMusicList->rowCount() != grdMusicModel->rowCount() ||
        grdMusicList->cell(0, colTitle)
                .compare(grdMusicModel->cell(0, colTitle), Qt::CaseInsensitive) != 0;
    if (!differ) return;
    if (const int r = focusedRow()) mCurrentRow = r;
    CopyPlaySongs();
}

// ---- item events, keys, mouse, selection --------------------------------------------

void LibraryBrowser::grdMusic_Click() {
    if (grdMusicModel->rowCount() > 0 && mCurrentRow == -1) {
        if (const int r = focusedRow()) mCurrentRow = r;
    }
}

void LibraryBrowser::grdMusic_KeyPress(int ch) {
    if (ch == 8) {
        displayPlaylists();
    } else if (ch == 1) {
        if (grdMusicModel->rowCount() > 0) grdMusic->selectAll();
        grdMusic_Click();
    }
}

void LibraryBrowser::grdMusic_KeyUp(int keyCode) {
    if (keyCode == 114) {
        FindNextSong();
        return;
    }
    if (keyCode == 46 && ModMainCode::dbEditEnabled()) DeleteSelectedItems();
    if (keyCode == 8) displayPlaylists();
    if (keyCode == 13 && hooks_.playSelected) hooks_.playSelected();
}

void LibraryBrowser::grdMusic_MouseDown(Qt::MouseButton) {
    if (grdMusicModel->rowCount() == 0) return;
    mnuBurnCD->setEnabled(mWriterFound);
    const bool edit = ModMainCode::dbEditEnabled();
    for (QAction* a : {mnuSet, mnuEditSonginfo, mnuEditSongFile, mnuDeleteSongs})
        a->setEnabled(edit);
}

void LibraryBrowser::grdMusic_MouseUp(Qt::MouseButton button) {
    if (!grdMusic->selectionModel()->hasSelection()) return;
    if (button == Qt::RightButton) mnuContext->popup(QCursor::pos());
}

QStringList LibraryBrowser::getSelectedSongList() const {
    QStringList out;
    const auto flags = selectedRows();
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i]) out << grdMusicModel->cell(static_cast<int>(i), colIndex);
    return out;
}

QList<qint32> LibraryBrowser::GetSelectedPlaylists() const {
    QList<qint32> out;
    const auto flags = selectedRows();
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i]) out << static_cast<qint32>(i);
    return out;
}

// ---- the playlist list ------------------------------------------------------------------

void LibraryBrowser::fillPlaylistRows(bool full) {
    const PlaylistListContent content = buildPlaylistList(model_, full);
    grbiPodPlayLists->clear();
    cboCDplaylist->clear();
    cboImportPlaylist->clear();
    cboCDplaylist->setEditText(QStringLiteral("All Songs"));
    cboImportPlaylist->setEditText(QStringLiteral("All Songs"));
    QList<QTreeWidgetItem*> items;
    for (const PlaylistRow& r : content.rows) {
        auto* item = new QTreeWidgetItem(QStringList{r.text, r.second});
        item->setIcon(0, pictureOf(r.image));
        item->setData(0, KeyRole, r.key);
        item->setData(0, TagRole, r.tag);
        item->setData(0, NumberRole, r.listNumber);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled);
        items << item;
    }
    grbiPodPlayLists->addTopLevelItems(items);
    cboCDplaylist->addItems(content.choices);
    cboImportPlaylist->addItems(content.choices);
    cboCDplaylist->setEditText(QStringLiteral("All Songs"));
    cboImportPlaylist->setEditText(QStringLiteral("All Songs"));
    if (hooks_.playlistChoices) hooks_.playlistChoices(content.choices);
}

void LibraryBrowser::BuildTree() {
    mCurrentPlaylist = 1;
    grbiPodLib->clear();
    if (hooks_.clearImportList) hooks_.clearImportList();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    grbiPodLib->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("Burn to CD")}));
    grbiPodLib->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("Stream")}));
    fillPlaylistRows(true);
    if (cboImportPlaylist->count() > 0) cboImportPlaylist->setCurrentIndex(0);
    if (hooks_.importPlaylistChosen) hooks_.importPlaylistChosen();
    QApplication::restoreOverrideCursor();
    grdMusic_Click();
}

void LibraryBrowser::RefreshBuildTree() {
    fillPlaylistRows(false);
}

void LibraryBrowser::displayPlaylists() {
    BuildTree();
}

void LibraryBrowser::grbiPodPlayLists_Click(int row) {
    if (mRecorderRipping || deleting_ || mPlaylistButton == 2 || row == mShownPlaylist || row < 1)
        return;
    mCurrentPlaylist = row;
    grdMusic->show();
    grdMusicListTag = QString::number(row);
    // The row carries its playlist's number, so a playlist left out of the list (deleted
    // or without a name) never shifts which list a row shows.
    showPlaylistAfresh(playlistRowNumber(row));
    mShownPlaylist = row;
}

void LibraryBrowser::showPlaylistAfresh(qint32 playlistNbr) {
    nextFill_ = NextFill::NewPlaylist;
    refillRequested_ = true;
    qint32 t = 0;
    displayPlaylist(playlistNbr, t);
}

Qt::DropAction LibraryBrowser::grbiPodPlayLists_OLEDragOver(int row, const QMimeData* data) {
    if (!ModMainCode::dbEditEnabled()) return Qt::IgnoreAction;
    // Only songs dragged from the grid may land on a playlist: a drop adds the grid's
    // selected songs, so files from elsewhere would add songs nobody dragged.
    if (!data || !data->hasFormat(QString::fromLatin1(kSongsMimeType))) return Qt::IgnoreAction;
    if (row < 1) return Qt::IgnoreAction;
    grbiPodPlayLists->setCurrentItem(grbiPodPlayLists->topLevelItem(row - 1));
    mCurrentPlaylist = row;
    const QString tag = playlistRowTag(row);
    if (!tag.isEmpty() && tag.compare(QLatin1String("SPL"), Qt::CaseInsensitive) != 0 &&
        playlistRowNumber(row) > 1)
        return Qt::MoveAction;
    return Qt::IgnoreAction;
}

void LibraryBrowser::grbiPodPlayLists_OLEDragDrop() {
    if (!ModMainCode::dbEditEnabled()) return;
    if (!modDB::MayStart(database_, modDB::SongsAction::Edit)) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const qint32 target = playlistRowNumber(mCurrentPlaylist);
    if (mCurrentPlaylist > 1 && target > 1 &&
        playlistRowTag(mCurrentPlaylist).compare(QLatin1String("SPL"), Qt::CaseInsensitive) != 0) {
        const auto flags = selectedRows();
        std::vector<qint32> songs;
        for (size_t i = 0; i < flags.size(); ++i)
            if (flags[i]) songs.push_back(grdMusicModel->rows().songIndex(i));
        database_.edit(
            [&](modDB::SongModel& model) { return addSongsToPlaylist(model, target, songs) > 0; });
        grdMusic->clearSelection();
    }
    QApplication::restoreOverrideCursor();
    BuildTree();
    refillRequested_ = true;
    qint32 t = 0;
    displayPlaylist(mCurrentPlaylist, t);
}

void LibraryBrowser::grbiPodPlayLists_KeyUp(int keyCode) {
    if (keyCode == 46 && ModMainCode::dbEditEnabled()) mnuDeletePlayList1_Click();
}

void LibraryBrowser::grbiPodPlayLists_MouseDown(Qt::MouseButton button) {
    mPlaylistButton = button == Qt::RightButton ? 2 : 1;
    if (button != Qt::RightButton) return;
    const int row = selectedPlaylistRow();
    if (!row || grbiPodPlayLists->topLevelItem(row - 1)->text(0).isEmpty()) return;
    const bool edit = ModMainCode::dbEditEnabled();
    const bool rows = grdMusicModel->rowCount() > 0;
    mnuAddPlayList->setEnabled(edit);
    mnuDeletePlayList1->setEnabled(edit);
    mnuBurnPlayList->setEnabled(mWriterFound && rows);
    mnuExportPlaylist->setEnabled(rows);
    mnuPlayLists->popup(QCursor::pos());
}

// ---- find ----------------------------------------------------------------------------------

void LibraryBrowser::Image5_Click() {
    // Nothing to search: the icon stays usable for when the grid has rows again.
    if (!grdMusic->isVisible() || grdMusicModel->rowCount() == 0) return;
    Image5->setEnabled(true);
    mFindIndex = 0;
    mFindText.clear();
    const QString text =
        InputBox(QStringLiteral("Enter all or part of song and press enter\r\nTo repeat press F3:"),
                 QStringLiteral("Find song"), QString())
            .value_or(QString());
    const int found = findTitlePrefix(grdMusicModel->rows(), text, 1);
    mFindText = text;
    if (!found) {
        MsgBox(QStringLiteral("No match found."));
        return;
    }
    selectRow(found);
    grdMusic->scrollTo(grdMusicModel->index(found - 1, 0));
    mFindIndex = found;
}

void LibraryBrowser::FindNextSong() {
    const int found = findTitlePrefix(grdMusicModel->rows(), mFindText, mFindIndex + 1);
    if (!found) {
        MsgBox(QStringLiteral("No more found."));
        return;
    }
    selectRow(found);
    grdMusic->scrollTo(grdMusicModel->index(found - 1, 0));
    mFindIndex = found;
}

// ---- adding and deleting playlists -------------------------------------------------------

void LibraryBrowser::mnuAddPlayList_Click() {
    modDB::AddNewPlaylist(database_);
    BuildTree();
    focusGrid();
}

void LibraryBrowser::mnuDeletePlayList1_Click() {
    const int row = selectedPlaylistRow();
    if (!row) return;
    const qint32 number = playlistRowNumber(row);
    const bool smart = playlistRowTag(row).compare(QLatin1String("SPL"), Qt::CaseInsensitive) == 0;
    const QString name =
        !smart && number >= 1 && static_cast<size_t>(number) < model_.playlists.size()
            ? model_.playlists[static_cast<size_t>(number)].PlayListName()
            : QString();
    // Built-ins are known by what they are and by their whole names, never by words
    // that a user's own playlist may share.
    if (smart || number <= 1 || isBuiltInPlaylist(name)) {
        MsgBox(QStringLiteral(
            "You are not able to delete 'Smart Playlists' or 'All Songs' playlist."));
        return;
    }
    // Asked while an edit is being written, it waits for the write: the deletion reads the
    // songs again, which would take that edit away. The playlist is known by its id then,
    // as a read meanwhile may number the playlists anew.
    if (static_cast<size_t>(number) >= model_.playlists.size()) return;
    const QString plid = model_.playlists[static_cast<size_t>(number)].PlayListPLID();
    modDB::WhenWorkIsOver(database_, [this, plid] {
        for (qint32 n = 2; static_cast<size_t>(n) < model_.playlists.size(); ++n)
            if (model_.playlists[static_cast<size_t>(n)].PlayListPLID() == plid) {
                modDB::ReadAgain(database_, modDB::AfterReread::AllSongs, [this, n] {
                    // The deletion asks about songs only when the grid shows some.
                    modDB::DeletePlaylist(database_, n, grdMusicModel->rowCount() >= 1);
                    return true;
                });
                return;
            }
    });
}

// ---- deleting songs ------------------------------------------------------------------------

void LibraryBrowser::mnuDeleteSongs_Click() {
    const int r = focusedRow();
    bool go = true;
    if (r && hooks_.loadedSong) {
        const QStringList loaded = hooks_.loadedSong();  // title, artist, album
        const int at = r - 1;
        if (loaded.size() == 3 &&
            grdMusicModel->cell(at, colTitle).compare(loaded[0], Qt::CaseInsensitive) == 0 &&
            grdMusicModel->cell(at, colArtist).compare(loaded[1], Qt::CaseInsensitive) == 0 &&
            grdMusicModel->cell(at, colAlbum).compare(loaded[2], Qt::CaseInsensitive) == 0) {
            const int status = hooks_.playerStatus ? hooks_.playerStatus() : 0;
            if (status != 3 && status != 0) {
                MsgBox(QStringLiteral("Unable to delete track currently playing."));
                go = false;
            }
        }
    }
    if (go) DeleteSelectedItems();
    focusGrid();
}

void LibraryBrowser::DeleteSelectedItems() {
    // One deletion at a time: the grid is off while one runs, and one asked another way
    // (the menu) is refused.
    if (deletion_) return;
    if (!modDB::MayStart(database_, modDB::SongsAction::Edit)) return;
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.DeleteSelectedItems"));
    if (ModMainCode::IsProcessRunning(QStringLiteral("Quillane.exe"))) {
        MsgBox(
            QStringLiteral("Unable to delete while other Mellowin processes are running.  Please "
                           "complete all exporting/CD burning first."),
            mb::OkOnly, QStringLiteral("Mellowin"));
        return;
    }
    // The rows to delete are the ones selected now: stopping the song that plays takes
    // its row out of the selection, and the row is put back for the question.
    const auto flags = selectedRows();
    const int status = hooks_.playerStatus ? hooks_.playerStatus() : 0;
    if ((status == 1 || status == 2) && hooks_.stopPlayback) {
        hooks_.stopPlayback();
        for (size_t i = 0; i < flags.size(); ++i)
            if (flags[i]) selectRow(static_cast<int>(i) + 1, false);
    }

    // With no playlist chosen yet (as after the start) the grid shows all songs, as the
    // fill does for playlist 0: a deletion there is a deletion from the iPod.
    const int plRow = std::max(1, selectedPlaylistRow());
    const QString tag = playlistRowTag(plRow);
    int answer = 0;
    bool playlistOnly = false;
    const QString fromIpod =
        QStringLiteral("Are you sure you want to delete the selected songs from the iPod?");
    if (tag.compare(QLatin1String("SPL"), Qt::CaseInsensitive) == 0) {
        answer = MsgBox(fromIpod, mb::YesNo | mb::Question);
    } else if (plRow == 1) {
        answer = MsgBox(fromIpod, mb::YesNo | mb::Question);
    } else if (plRow > 1 && tag == QLatin1String("PL")) {
        answer =
            MsgBox(QStringLiteral("Do you wish to delete selected songs from playlist only? (Yes = "
                                  "Delete from playlist, No = Delete from iPod)"),
                   mb::YesNoCancel);
        if (answer == mb::Cancel) return;
        playlistOnly = answer == mb::Yes;
        answer = mb::Yes;
    }
    if (answer != mb::Yes) return deletionOver();
    refillRequested_ = true;
    deleting_ = true;
    database_.markEdited();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto run = std::make_unique<Deletion>();
    run->progress = std::make_unique<frmDeleteSong>(window());
    run->progress->show();
    // The rows are read once: what is removed below is exactly what is listed here.
    grdMusic->setEnabled(false);
    const auto& rows = grdMusicModel->rows();
    run->playlistOnly = playlistOnly;
    run->playlist = playlistRowNumber(plRow);
    run->playlistName =
        run->playlist >= 1 && static_cast<size_t>(run->playlist) < model_.playlists.size()
            ? model_.playlists[static_cast<size_t>(run->playlist)].PlayListName()
            : QString();
    run->total = rows.size();
    for (size_t i = 0; i < run->total; ++i)
        if (flags[i])
            run->rows.push_back({i, rows.songIndex(i), rows.text(i), rows.cell(i, colArtist),
                                 rows.cell(i, colAlbum), rows.cell(i, colFilename)});
    deletion_ = std::move(run);
    // The rows are listed a stretch at a time, the window drawn and answering in between.
    QTimer::singleShot(0, this, &LibraryBrowser::deletionStep);
}

void LibraryBrowser::deletionStep() {
    Deletion& run = *deletion_;
    const QString root = ipod_.root;
    // The window shows the latest line and repaints between stretches; once per row would
    // cost more than the work.
    const size_t stretchEnd = std::min(run.rows.size(), run.next + 256);
    for (; run.next < stretchEnd; ++run.next) {
        const Deletion::Row& row = run.rows[run.next];
        const int p = static_cast<int>(std::nearbyint(100.0 * static_cast<double>(row.at + 1) /
                                                      static_cast<double>(run.total)));
        // The bar is drawn anew at each new value, not at each row.
        if (p > 0 && p < 100 && p != run.shownPercent) {
            run.progress->setProgress(p);
            run.shownPercent = p;
        }
        const QString head = QStringLiteral("Removing song '") + row.title +
                             QStringLiteral("' from album & '") + row.album +
                             QStringLiteral("' by artist '") + row.artist;
        if (run.playlistOnly) {
            run.progress->AddLine(head + QStringLiteral("' from playlist '") + run.playlistName +
                                  QStringLiteral("'..."));
        } else {
            run.progress->AddLine(head + QStringLiteral("' from iPod..."));
            if (hooks_.removeFromBurnAndSync)
                hooks_.removeFromBurnAndSync(row.title, row.artist, row.album);
            if (songFilePath(root, row.file))
                run.songFiles.push_back(row.file);
            else
                run.progress->AddLine(
                    QStringLiteral("Not deleted, not in the iPod's music folders: ") + row.file);
        }
    }
    run.progress->showLatest();
    if (run.next < run.rows.size()) {
        QTimer::singleShot(0, this, &LibraryBrowser::deletionStep);
        return;
    }
    deletionListed();
}

// Every row is listed: the songs go from the model, the iPod is written, then their files.
void LibraryBrowser::deletionListed() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.DeleteSelectedItems"));
    const std::unique_ptr<Deletion> run = std::move(deletion_);
    std::vector<qint32> songs;
    std::vector<int> positions;
    for (const Deletion::Row& row : run->rows) {
        songs.push_back(row.song);
        positions.push_back(static_cast<int>(row.at));
    }
    proc.step(60, [&] {
        if (run->playlistOnly) {
            database_.edit([&](modDB::SongModel& model) {
                removeSongsFromPlaylist(model, run->playlist, songs);
            });
        } else {
            database_.edit([&](modDB::SongModel& model) { removeSongsFromIpod(model, songs); });
            // The files wait with the database for the write that takes their songs out of
            // the iPod's: this one, or the next when this one fails (a full iPod).
            modDB::DeleteSongFilesWithWrite(database_, run->songFiles);
        }
    });
    grdMusicModel->removeRowsAt(positions);
    grdMusic->setEnabled(true);
    run->progress->hide();
    // The rest follows the write, which runs among the window's events: the deletion counts
    // as under way until then.
    auto shown = std::make_shared<std::unique_ptr<frmDeleteSong>>(std::move(run->progress));
    proc.step(66, [&] {
        writeBack(false, [this, playlistOnly = run->playlistOnly, shown](bool) {
            if (!playlistOnly && hooks_.cleanStream) hooks_.cleanStream();
            RefreshBuildTree();
            mCurrentPlaylist = 1;
            if (auto* first = grbiPodPlayLists->topLevelItem(0))
                grbiPodPlayLists->setCurrentItem(first);
            CheckCopyMusic();
            if (hooks_.getSpace) hooks_.getSpace();
            settings::setUserValueOrTell(settings::kLockWait, QString());
            settings::setUserValueOrTell(settings::kUpdateIPOD, QString());
            frmLoading::Retire(std::move(*shown));
            QApplication::restoreOverrideCursor();
            deletionOver();
            emit deletionEnded();
        });
    });
}

void LibraryBrowser::deletionOver() {
    deleting_ = false;
    lblSongCount->setText(QString::number(std::max<qsizetype>(0, model_.songs.size() - 1)));
    if (auto* shown = grbiPodPlayLists->topLevelItem(mShownPlaylist - 1)) {
        grbiPodPlayLists->scrollToItem(shown);
        grbiPodPlayLists->setCurrentItem(shown);
    }
}

void LibraryBrowser::writeBack(bool xmlOnly, std::function<void(bool written)> then) {
    modDB::WriteBackJob& job = database_.writeJob();
    job.request(xmlOnly ? modDB::WriteBackJob::Kind::WorkFile : modDB::WriteBackJob::Kind::IPod);
    job.whenIdle(this, [this, then = std::move(then)](modDB::WriteBackJob::Outcome outcome) {
        // The drive's figures follow every write, also one that found the iPod full.
        if (hooks_.getSpace) hooks_.getSpace();
        if (then) then(outcome == modDB::WriteBackJob::Outcome::Written);
    });
}

// ---- rating, year, comment ------------------------------------------------------------------

void LibraryBrowser::databaseAboutToBeRead() {
    gridIdentities_.clear();
    queueIdentities_.clear();
    const SongRows& grid = grdMusicModel->rows();
    for (size_t i = 0; i < grid.size(); ++i)
        gridIdentities_.push_back(songIdentity(model_, grid.songIndex(i)));
    const SongRows& queue = grdMusicList->rows();
    for (size_t i = 0; i < queue.size(); ++i)
        queueIdentities_.push_back(songIdentity(model_, queue.songIndex(i)));
}

void LibraryBrowser::databaseRead(modDB::AfterReread after) {
    // The new read numbers the songs afresh; each row keeps the song it shows, and a row
    // whose song is gone leaves, in the grid and in the play queue alike.
    // The rows stay where they are, so the selection stays with them.
    std::vector<int> goneFromGrid, goneFromQueue;
    grdMusicModel->editRows([&](SongRows& rows) {
        goneFromGrid = database_.tidyForShow(
            [&](modDB::SongModel& model) { return remapRows(model, rows, gridIdentities_); });
        return std::vector<int>{};
    });
    grdMusicList->editRows([&](SongRows& rows) {
        goneFromQueue = database_.tidyForShow(
            [&](modDB::SongModel& model) { return remapRows(model, rows, queueIdentities_); });
        return std::vector<int>{};
    });
    gridIdentities_.clear();
    queueIdentities_.clear();
    grdMusicModel->removeRowsAt(goneFromGrid);
    grdMusicList->removeRowsAt(goneFromQueue);
    // A row made from its song shows the song as read now.
    grdMusicModel->rowsChanged(0, grdMusicModel->rowCount() - 1);
    grdMusicList->rowsChanged(0, grdMusicList->rowCount() - 1);

    showPlaylistCounts(after);
}

void LibraryBrowser::showPlaylistCounts(modDB::AfterReread after) {
    // The playlist list with its counts; a shown playlist the read no longer holds gives
    // way to "All songs".
    const qint32 shownList = playlistRowNumber(mShownPlaylist);
    // Refilled as the tree's full build does after songs came in, as its refresh does
    // after edits.
    fillPlaylistRows(after == modDB::AfterReread::AllSongs);
    int shownRow = 0;
    for (int r = 1; r <= grbiPodPlayLists->topLevelItemCount() && !shownRow; ++r)
        if (playlistRowNumber(r) == shownList && shownList >= 1) shownRow = r;
    lblSongCount->setText(QString::number(std::max<qsizetype>(0, model_.songs.size() - 1)));
    if (after == modDB::AfterReread::AllSongs || !shownRow) {
        shownRow = 1;
        mShownPlaylist = mCurrentPlaylist = 1;
        grdMusic->show();
        nextFill_ = NextFill::Reread;
        refillRequested_ = true;
        qint32 all = 1, t = 0;
        displayPlaylist(all, t);
    }
    if (auto* item = grbiPodPlayLists->topLevelItem(shownRow - 1))
        grbiPodPlayLists->setCurrentItem(item);
}

namespace {

// Asks until the answer is taken or refused; nothing when the command should stop.
std::optional<int> askNumber(
    const QString& prompt, const QString& title,
    const std::function<InputCheck(const std::optional<QString>&)>& check) {
    for (;;) {
        const InputCheck c = check(InputBox(prompt, title, QString()));
        if (!c.message.isEmpty()) MsgBox(c.message);
        if (c.outcome == InputCheck::Outcome::Take) return c.value;
        if (c.outcome == InputCheck::Outcome::Stop) return std::nullopt;
    }
}

// A "Set" edit that fails part-way is told; what it changed stays in the grid and the songs
// for the next write.
void tellEditFailed(const std::exception& e) {
    platform::errors::report(QString::fromUtf8(e.what()));
}

}  // namespace

void LibraryBrowser::mnuSetRating_Click() {
    if (!modDB::MayStart(database_, modDB::SongsAction::Edit)) return;
    const auto n = askNumber(QStringLiteral("Enter new rating 0 (not rated) to 5 (best):"),
                             QStringLiteral("Multiple change of rating"), checkRatingInput);
    if (!n) return;
    try {
        const std::vector<char> selected = selectedRows();
        grdMusicModel->editRows([&](SongRows& rows) {
            std::vector<int> changed;
            database_.edit([&](modDB::SongModel& model) {
                changed = applyRating(model, rows, selected, *n);
                return !changed.empty();
            });
            return changed;
        });
        writeBack(true);
        // The write has just put the model in the work file: reading it back only brings
        // the ratings and the lists made from them in step (every row keeps its song).
        modDB::ReadBackWritten(database_, modDB::AfterReread::KeepRows);
    } catch (const std::exception& e) {
        tellEditFailed(e);
        return;
    }
    focusGrid();
}

void LibraryBrowser::mnuSetYr_Click() {
    if (!modDB::MayStart(database_, modDB::SongsAction::Edit)) return;
    const int year = QDate::currentDate().year();
    const auto y = askNumber(
        QStringLiteral("Enter new year:"), QStringLiteral("Multiple change of album year"),
        [year](const std::optional<QString>& a) { return checkYearInput(a, year); });
    if (!y) return;
    try {
        const std::vector<char> selected = selectedRows();
        grdMusicModel->editRows([&](SongRows& rows) {
            std::vector<int> changed;
            database_.edit([&](modDB::SongModel& model) {
                changed = applyYear(model, rows, selected, *y);
                return !changed.empty();
            });
            return changed;
        });
        writeBack(true);
    } catch (const std::exception& e) {
        tellEditFailed(e);
        focusGrid();
    }
}

void LibraryBrowser::mnuSetComment_Click() {
    if (!modDB::MayStart(database_, modDB::SongsAction::Edit)) return;
    const auto c =
        commentFromInput(InputBox(QStringLiteral("Enter new comment:"),
                                  QStringLiteral("Multiple change of comment"), QString()));
    if (!c) return;
    try {
        const std::vector<char> selected = selectedRows();
        grdMusicModel->editRows([&](SongRows& rows) {
            std::vector<int> changed;
            database_.edit([&](modDB::SongModel& model) {
                changed = applyComment(model, rows, selected, *c);
                return !changed.empty();
            });
            return changed;
        });
        writeBack(true);
        RefreshBuildTree();
    } catch (const std::exception& e) {
        tellEditFailed(e);
        return;
    }
    focusGrid();
}

}  // namespace library
namespace library {

void LibraryBrowser::mnuEditSonginfo_Click() {
    const int r = focusedRow();
    if (r && grdMusic->selectionModel()->isRowSelected(r - 1, {})) {
        if (!modDB::MayStart(database_, modDB::SongsAction::Edit)) return;
        gEditSongIndex = grdMusicModel->rows().songIndex(static_cast<size_t>(r - 1));
        gEditSongRow = r;
        if (hooks_.editSongDetails) hooks_.editSongDetails();
        database_.markEdited();
    }
    focusGrid();
}

}  // namespace library
