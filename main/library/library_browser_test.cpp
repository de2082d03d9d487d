// The music view on a real iPod layout, driven as a user drives it: sorting by header
// clicks, find, the "Set" edits, a playlist added, songs dragged onto it, a playlist
// deleted, songs deleted from a playlist and from the iPod. What reaches the iPod is
// read back by libgpod and by gnuPod's tunes2pod.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "common/extraction.h"
#include "common/extraction_test_support.h"
#include "common/globals.h"
#include "main/database/db_testing.h"
#include "main/database/frm_loading.h"
#include "main/database/identity_test_support.h"
#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "main/database/write_back_test_support.h"
#include "main/library/library_browser.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using namespace library;
using platform::ui::ScriptedDialogs;
namespace mb = platform::ui::mb;

namespace {

// Presses Delete in the grid and waits for the deletion it starts to end.
bool deleteInGrid(library::LibraryBrowser& view) {
    QSignalSpy ended(&view, &library::LibraryBrowser::deletionEnded);
    QTest::keyClick(ui(view).grdMusic, Qt::Key_Delete);
    return ended.count() > 0 || ended.wait(60000);
}

struct FileState {
    std::uintmax_t size;
    fs::file_time_type time;
    std::string bytes;
    bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> musicFiles(const fs::path& ipod) {
    std::map<std::string, FileState> out;
    for (const auto& e : fs::recursive_directory_iterator(ipod / "iPod_Control" / "Music"))
        if (e.is_regular_file())
            out[fs::relative(e.path(), ipod).string()] = {e.file_size(), e.last_write_time(),
                                                          testing_support::readFile(e.path())};
    return out;
}

class MusicView : public ::testing::Test {
protected:
    // Declared first: whatever a test builds on it is gone before it. What it needs of the
    // program is the test's, which a test changes as it goes.
    modDB::Services program_;
    modDB::SongDatabase db_{modDB::Following(program_), testing_support::iPodOnE()};

    void SetUp() override {
        ASSERT_TRUE(ipodtest::havePeers()) << "ffmpeg and gnupod-tools are needed";
        const std::string why = ipodtest::useDemoIpod(ipod(), root_.path());
        ASSERT_TRUE(why.empty()) << why;
        ModMainCode::iPodForTests().root = "E:";
        ModMainCode::iPodForTests().name = "Demo iPod";
        ModMainCode::iPodForTests().firewireGuid.clear();
        ModMainCode::setStartPhase(ModMainCode::StartPhase::Running);
        auto owned = std::make_unique<ScriptedDialogs>();
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
        testing_support::extractDatabase("E:");
        ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));

        view_ = std::make_unique<LibraryBrowser>(ModMainCode::iPod(), db_);
        view_->resize(1100, 500);
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        view_->BuildTree();
        view_->requestRefill();
        qint32 all = 0, t = 0;
        view_->displayPlaylist(all, t);
    }
    void TearDown() override {
        view_.reset();
        if (dialogs_) {
            EXPECT_TRUE(dialogs_->failures().isEmpty())
                << dialogs_->failures().join("\n").toStdString();
            EXPECT_TRUE(dialogs_->scriptDone());
            platform::ui::Dialogs::setInstance(nullptr);
        }
        for (const char* v : {"MELLOWIN_DRIVES", "MLW_PROGRAM_FOLDER", "MELLOWIN_REGISTRY"})
            unsetenv(v);
        platform::fs::DriveMap::reload();
    }

    fs::path ipod() const { return root_ / "ipod"; }
    SongGridModel& grid() { return *ui(*view_).grdMusicModel; }
    QStringList column(int c) {
        QStringList out;
        for (const auto& r : grid().rows()) out << r.SubItems(c);
        return out;
    }
    int rowOf(const QString& title) {
        for (int i = 0; i < grid().rowCount(); ++i)
            if (grid().rows()[static_cast<size_t>(i)].text() == title) return i;
        ADD_FAILURE() << "no row " << title.toStdString();
        return -1;
    }
    // Clicks rows the way a user picks several: the first plainly, the others with Ctrl.
    void pickRows(const QStringList& titles) {
        bool first = true;
        for (const QString& t : titles) {
            const QRect r = ui(*view_).grdMusic->visualRect(grid().index(rowOf(t), 0));
            QTest::mouseClick(ui(*view_).grdMusic->viewport(), Qt::LeftButton,
                              first ? Qt::KeyboardModifiers() : Qt::ControlModifier, r.center());
            first = false;
        }
    }
    void clickHeader(int column) {
        QHeaderView* h = ui(*view_).grdMusic->header();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(column) + 4, h->height() / 2));
    }
    QTreeWidgetItem* playlistRow(const QString& startsWith) {
        for (int i = 0; i < ui(*view_).grbiPodPlayLists->topLevelItemCount(); ++i)
            if (ui(*view_).grbiPodPlayLists->topLevelItem(i)->text(0).startsWith(startsWith))
                return ui(*view_).grbiPodPlayLists->topLevelItem(i);
        return nullptr;
    }
    void clickPlaylist(const QString& startsWith) {
        QTreeWidgetItem* item = playlistRow(startsWith);
        ASSERT_TRUE(item) << startsWith.toStdString();
        QTest::mouseClick(ui(*view_).grbiPodPlayLists->viewport(), Qt::LeftButton, {},
                          ui(*view_).grbiPodPlayLists->visualItemRect(item).center());
    }
    // Moves a drag carrying `data` over a playlist row; true when the row takes it.
    bool dragOverPlaylist(QTreeWidgetItem* item, const QMimeData* data) {
        QWidget* vp = ui(*view_).grbiPodPlayLists->viewport();
        const QPoint at = ui(*view_).grbiPodPlayLists->visualItemRect(item).center();
        QDragEnterEvent enter(at, Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(vp, &enter);
        QDragMoveEvent move(at, Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(vp, &move);
        return move.isAccepted() && move.dropAction() != Qt::IgnoreAction;
    }
    void drop(QTreeWidget* list, QTreeWidgetItem* item, const QMimeData* data) {
        QDropEvent d(list->visualItemRect(item).center(), Qt::MoveAction | Qt::CopyAction, data,
                     Qt::LeftButton, {});
        QCoreApplication::sendEvent(list->viewport(), &d);
    }
    std::unique_ptr<QMimeData> dragFromGrid() {
        QModelIndexList rows = ui(*view_).grdMusic->selectionModel()->selectedRows();
        return std::unique_ptr<QMimeData>(grid().mimeData(rows));
    }

    testing_support::TempDir root_;
    ScriptedDialogs* dialogs_ = nullptr;
    std::unique_ptr<LibraryBrowser> view_;
};

std::map<std::string, std::string> attrsOf(const ipoddb::Song& s) {
    return std::map<std::string, std::string>(s.attrs.begin(), s.attrs.end());
}

}  // namespace

TEST_F(MusicView, HeaderClicksSortTheGridAndThePlayQueue) {
    ASSERT_EQ(grid().rowCount(), 5);
    // The order toggles per list: the first click on any header sorts descending.
    clickHeader(colTitle);
    EXPECT_EQ(column(colTitle),
              (QStringList{"Ouverture", "Open Skies", "Gravel", "Episode 1: Héllo", "Déjà vu"}));
    EXPECT_EQ(grid().headerPicture(colTitle), 2);
    clickHeader(colArtist);
    EXPECT_EQ(grid().headerPicture(colTitle), 0);
    EXPECT_EQ(grid().headerPicture(colArtist), 1);
    EXPECT_EQ(column(colArtist).first(), "Demo Radio");
    EXPECT_EQ(column(colArtist).last(), "Zoë Ärnberg");
    clickHeader(colYear);
    QStringList years = column(colYear);
    EXPECT_EQ(years.first(), "2004");
    EXPECT_EQ(years.last(), "0");
    // The play queue follows the grid's new order; the selected row is the current one.
    QStringList queue;
    for (const auto& r : ui(*view_).grdMusicList->rows()) queue << r.text();
    EXPECT_EQ(queue, column(colTitle));
    EXPECT_EQ(view_->currentRow(), 1);
    pickRows({"Gravel"});
    clickHeader(colTitle);
    EXPECT_EQ(column(colTitle)[view_->currentRow() - 1], "Gravel");
    // A picture of the view for a person to look at.
    fs::create_directories(MLW_BINARY_DIR "/screenshots");
    view_->grab().save(MLW_BINARY_DIR "/screenshots/library_music_view.png");
}

// A style that draws the sort arrows in colours of its own.
class ColouredArrows : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                       const QWidget* widget) const override {
        if (which != SP_ArrowUp && which != SP_ArrowDown)
            return QProxyStyle::standardIcon(which, option, widget);
        QPixmap p(16, 16);
        p.fill(which == SP_ArrowUp ? Qt::blue : Qt::red);
        return QIcon(p);
    }
};

TEST_F(MusicView, TheSortArrowsAreTheStylesOwnAndFollowANewStyle) {
    const auto arrow = [&] {
        const auto icon = grid().headerData(colTitle, Qt::Horizontal, Qt::DecorationRole);
        return qvariant_cast<QIcon>(icon).pixmap(16, 16).toImage().pixelColor(8, 8);
    };
    const auto styleArrow = [](QStyle::StandardPixmap which) {
        return QApplication::style()->standardIcon(which).pixmap(16, 16).toImage().pixelColor(8, 8);
    };
    clickHeader(colTitle);
    EXPECT_EQ(arrow(), styleArrow(QStyle::SP_ArrowDown));
    const QString before = QApplication::style()->name();
    QApplication::setStyle(new ColouredArrows);
    EXPECT_EQ(arrow(), QColor(Qt::red));
    clickHeader(colTitle);
    EXPECT_EQ(arrow(), QColor(Qt::blue));
    QApplication::setStyle(before);
    EXPECT_EQ(arrow(), styleArrow(QStyle::SP_ArrowUp));
}

// A refill finds the row of the song that plays by the player's captions, and only while a
// song plays: the idle player's captions pick no row.
TEST_F(MusicView, ARefillFollowsTheSongThatPlaysOnly) {
    const int last = grid().rowCount() - 1;
    ASSERT_GT(last, 1);
    const SongGridRow playing = grid().rows()[static_cast<size_t>(last)];
    // The captions carry six characters more than the cells they are matched with.
    view_->hooks().nowPlayingCaptions = [&] {
        return QStringList{playing.SubItems(colAlbum) + "      ",
                           playing.SubItems(colArtist) + "      ", playing.text() + "      "};
    };
    struct Case {
        int song, cd;
        bool followed;
    };
    for (const Case c : {Case{1, 0, true}, Case{0, 0, false}, Case{2, 1, false}}) {
        view_->hooks().playerStatus = [&] { return c.song; };
        view_->hooks().cdPlayerStatus = [&] { return c.cd; };
        ui(*view_).grdMusic->clearSelection();
        view_->requestRefill();
        qint32 all = 0, t = 99;
        view_->displayPlaylist(all, t);
        const QModelIndexList picked = ui(*view_).grdMusic->selectionModel()->selectedRows();
        if (c.followed) {
            ASSERT_EQ(picked.size(), 1) << c.song;
            EXPECT_EQ(picked.first().row(), last);
        } else {
            EXPECT_TRUE(picked.isEmpty()) << c.song << " " << c.cd;
        }
    }
}

// A click on a playlist fills the grid before any other event runs: an event that was
// already waiting (a queued call here, as a click or a timer's tick would be) comes after
// and finds the playlist's rows in and the progress window gone, never the old rows under
// the progress window or a grid emptied halfway. The progress window was up for the fill.
TEST_F(MusicView, AFillRunsNoOtherEventAndHasItsRowsWhenItReturns) {
    QTreeWidgetItem* list = ui(*view_).grbiPodPlayLists->topLevelItem(1);
    ASSERT_TRUE(list);
    // The playlist's songs, as its row names them (KeyRole, TagRole, then its number).
    const qint32 number = list->data(0, Qt::UserRole + 3).toInt();
    const std::vector<qint32>* entries = playlistEntries(modDB::modelOf(db_), number);
    ASSERT_TRUE(entries && !entries->empty() &&
                static_cast<int>(entries->size()) != grid().rowCount())
        << number;

    struct ProgressLabels : QObject {
        QStringList shown;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (auto* w = qobject_cast<frmLoading*>(o); w && e->type() == QEvent::Hide)
                shown << w->Label1()->text();
            return false;
        }
    } labels;
    qApp->installEventFilter(&labels);
    int rowsSeen = -1;
    bool progressSeen = true;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            rowsSeen = grid().rowCount();
            progressSeen = frmLoading::WorkShown();
        },
        Qt::QueuedConnection);
    QTest::mouseClick(ui(*view_).grbiPodPlayLists->viewport(), Qt::LeftButton, {},
                      ui(*view_).grbiPodPlayLists->visualItemRect(list).center());
    qApp->removeEventFilter(&labels);
    EXPECT_EQ(rowsSeen, -1) << "an event ran inside the fill";
    EXPECT_EQ(grid().rowCount(), static_cast<int>(entries->size()));
    EXPECT_EQ(labels.shown, QStringList{"Loading track list"});
    QTRY_COMPARE_WITH_TIMEOUT(rowsSeen, static_cast<int>(entries->size()), 5000);
    EXPECT_FALSE(progressSeen);
}

TEST_F(MusicView, FindAndFindNext) {
    dialogs_->expectInput("Enter all or part of song", QString("o"));
    QTest::mouseClick(ui(*view_).Image5, Qt::LeftButton);
    EXPECT_EQ(view_->findText(), "o");
    const int first = view_->findIndex();
    EXPECT_TRUE(grid().rows()[static_cast<size_t>(first - 1)].text().startsWith("O"));
    QTest::keyClick(ui(*view_).grdMusic, Qt::Key_F3);
    EXPECT_GT(view_->findIndex(), first);
    dialogs_->expectMessage("No more found.");
    QTest::keyClick(ui(*view_).grdMusic, Qt::Key_F3);
    EXPECT_EQ(ui(*view_).grdMusic->selectionModel()->selectedRows().size(), 1);
    // On an empty grid the find icon asks nothing and stays usable.
    view_->clearMusicGrid();
    QTest::mouseClick(ui(*view_).Image5, Qt::LeftButton);
    EXPECT_TRUE(ui(*view_).Image5->isEnabled());
}

TEST_F(MusicView, EditsPlaylistsAndDeletionsReachTheIPod) {
    const auto filesBefore = musicFiles(ipod());
    // Rating, year and comment of two songs.
    pickRows({"Gravel", "Déjà vu"});
    dialogs_->expectInput("Enter new rating", QString("7"));
    dialogs_->expectMessage("Invalid rating, re-enter new value of 0, 1, 2 ,3 ,4 or 5");
    dialogs_->expectInput("Enter new rating", QString("3"));
    ui(*view_).mnuSetRating->trigger();
    testing_support::waitForWriteBack(db_);
    // After the new read every row still shows the song its index names.
    for (const auto& r : grid().rows())
        EXPECT_EQ(modDB::modelOf(db_).songs[static_cast<size_t>(r.songIndex())].title, r.text());
    // A year with a sign is refused, as the iPod would drop the sign the grid shows.
    dialogs_->expectInput("Enter new year:", QString("-123"));
    dialogs_->expectMessage("Invalid year, re-enter new value");
    dialogs_->expectInput("Enter new year:", QString("1987"));
    ui(*view_).mnuSetYr->trigger();
    testing_support::waitForWriteBack(db_);
    for (const char* t : {"Gravel", "D\xC3\xA9j\xC3\xA0 vu"})
        EXPECT_EQ(grid().rows()[static_cast<size_t>(rowOf(t))].SubItems(colYear), "1987");
    // Two blanks together reach the iPod as typed, the other values of the line as they were.
    const QString comment = QString::fromUtf8("<i>\"Bold\"  café & 東京 100%</i>");
    dialogs_->expectInput("Enter new comment:", comment);
    ui(*view_).mnuSetComment->trigger();
    testing_support::waitForWriteBack(db_);
    const QString stored = QString::fromUtf8("<i>'Bold'  café & 東京 100%</i>");
    EXPECT_EQ(grid().rows()[static_cast<size_t>(rowOf("Gravel"))].SubItems(colComments), stored);

    // A new playlist, and songs dragged onto it.
    const QString mix = QString::fromUtf8("Mix 'n' <Match> & Ünïcode");
    dialogs_->expectInput("Enter name of new playlist:", mix);
    dialogs_->expectMessage("a Podcast playlist?", mb::No);
    ui(*view_).mnuAddPlayList->trigger();
    testing_support::waitForWriteBack(db_);
    ASSERT_TRUE(playlistRow(mix + " (0)"));
    // A name box cancelled or left blank still asks whether the playlist is for podcasts, as
    // it asks before looking at the name; whatever the answer, no playlist is added.
    const qint32 lists = modDB::modelOf(db_).playlistCount;
    for (const std::optional<QString>& typed :
         {std::optional<QString>(), std::optional<QString>("   ")}) {
        dialogs_->expectInput("Enter name of new playlist:", typed);
        dialogs_->expectMessage("Is new playlist  a Podcast playlist?", mb::Yes);
        ui(*view_).mnuAddPlayList->trigger();
        EXPECT_TRUE(dialogs_->scriptDone());
        EXPECT_EQ(dialogs_->seen().back().title, "Make playlist for Podcasts?");
        EXPECT_EQ(modDB::modelOf(db_).playlistCount, lists);
    }
    pickRows({"Ouverture", "Gravel"});
    auto songs = dragFromGrid();
    EXPECT_FALSE(dragOverPlaylist(playlistRow("All songs"), songs.get()));
    EXPECT_FALSE(dragOverPlaylist(playlistRow("My Top Rated"), songs.get()));
    // Files dragged in from elsewhere land nowhere: not on a playlist, not on the grid.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile((root_ / "outside.mp3").string().c_str())});
    EXPECT_FALSE(dragOverPlaylist(playlistRow(mix), &files));
    {
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &files, Qt::LeftButton, {});
        QCoreApplication::sendEvent(ui(*view_).grdMusic->viewport(), &enter);
        EXPECT_FALSE(enter.isAccepted());
    }
    ASSERT_TRUE(dragOverPlaylist(playlistRow(mix), songs.get()));
    drop(ui(*view_).grbiPodPlayLists, playlistRow(mix), songs.get());
    testing_support::waitForWriteBack(db_);
    EXPECT_TRUE(playlistRow(mix + " (2)"));
    EXPECT_EQ(grid().rowCount(), 5);  // the grid shows "All songs" again

    // A playlist of the user's own that shares words with a built-in one can go; built-ins cannot.
    dialogs_->expectInput("Enter name of new playlist:", QString("70's Videos Mix"));
    dialogs_->expectMessage("a Podcast playlist?", mb::No);
    ui(*view_).mnuAddPlayList->trigger();
    testing_support::waitForWriteBack(db_);
    for (const char* builtIn : {"All songs", "My Top Rated", "70's Music"}) {
        ui(*view_).grbiPodPlayLists->setCurrentItem(playlistRow(builtIn));
        dialogs_->expectMessage(
            "You are not able to delete 'Smart Playlists' or 'All Songs' playlist.");
        QTest::keyClick(ui(*view_).grbiPodPlayLists, Qt::Key_Delete);
    }
    ui(*view_).grbiPodPlayLists->setCurrentItem(playlistRow("70's Videos Mix"));
    dialogs_->expectMessage("permanently delete the songs in this playlist", mb::No);
    QTest::keyClick(ui(*view_).grbiPodPlayLists, Qt::Key_Delete);
    testing_support::waitForWriteBack(db_);
    // The songs are read again once the deletion is written.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !playlistRow("70's Videos Mix") && !db_.reading(); }, 30000));
    ASSERT_TRUE(playlistRow(mix + " (2)"));

    // One song out of the new playlist only, another off the iPod.
    clickPlaylist(mix);
    ASSERT_EQ(grid().rowCount(), 2);
    pickRows({"Gravel"});
    dialogs_->expectMessage("from playlist only?", mb::Yes);
    ASSERT_TRUE(deleteInGrid(*view_));
    EXPECT_EQ(column(colTitle), QStringList{"Ouverture"});
    clickPlaylist("All songs");
    ASSERT_EQ(grid().rowCount(), 5);
    pickRows({"Open Skies"});
    const QString goneFile =
        grid().rows()[static_cast<size_t>(rowOf("Open Skies"))].SubItems(colFilename);
    dialogs_->expectMessage("Are you sure you want to delete the selected songs from the iPod?",
                            mb::Yes);
    ASSERT_TRUE(deleteInGrid(*view_));
    EXPECT_EQ(grid().rowCount(), 4);

    // Only the deleted song's file went.
    std::string goneRel = goneFile.mid(1).toStdString();
    std::replace(goneRel.begin(), goneRel.end(), '\\', '/');
    auto expected = filesBefore;
    ASSERT_EQ(expected.erase(goneRel), 1u) << goneRel;
    EXPECT_EQ(musicFiles(ipod()), expected);

    const ipoddb::WorkFile gpod = ipoddb::readITunesDB(ipod().string());
    const ipoddb::WorkFile gnupod = ipodtest::tunes2pod(ipod());
    for (const ipoddb::WorkFile* wf : {&gpod, &gnupod}) {
        SCOPED_TRACE(wf == &gpod ? "libgpod" : "tunes2pod");
        std::map<std::string, std::map<std::string, std::string>> byTitle;
        std::map<std::string, std::string> titleOfId;
        for (const auto& s : wf->songs) {
            auto a = attrsOf(s);
            titleOfId[a["id"]] = a["title"];
            byTitle[a["title"]] = a;
        }
        EXPECT_EQ(byTitle.size(), 4u);
        EXPECT_FALSE(byTitle.count("Open Skies"));
        for (const char* t : {"Gravel", "D\xC3\xA9j\xC3\xA0 vu"}) {
            SCOPED_TRACE(t);
            EXPECT_EQ(byTitle[t]["rating"], "60");
            EXPECT_EQ(byTitle[t]["year"], "1987");
            EXPECT_EQ(byTitle[t]["comment"], stored.toStdString());
        }
        EXPECT_NE(byTitle["Ouverture"]["rating"], "60");
        std::map<std::string, std::set<std::string>> lists;
        for (const auto& pl : wf->playlists) {
            if (pl.kind != ipoddb::Playlist::Kind::Ordinary) continue;
            auto& members = lists[ipoddb::attributeOr(pl.attrs, "name")];
            for (const auto& id : pl.ids) members.insert(titleOfId[id]);
        }
        EXPECT_EQ(lists[mix.toStdString()], (std::set<std::string>{"Ouverture"}));
        EXPECT_EQ(lists["Road Trip"], (std::set<std::string>{"Gravel"}));
        EXPECT_FALSE(lists.count("70's Videos Mix"));
    }
}

namespace {

// Counts the line measurements a list view asks of its delegate.
class MeasuringDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        ++measured;
        return QStyledItemDelegate::sizeHint(option, index);
    }
    mutable int measured = 0;
};

// What the deletion's progress window showed when it went away.
struct ProgressSeen : public QObject {
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Hide) {
            auto* window = static_cast<frmDeleteSong*>(watched);
            auto* list = ui(*window).List1;
            lines = list->model()->rowCount();
            current = list->currentIndex().data().toString();
            for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (!window->rect().contains(child->geometry()))
                    outside << QStringLiteral("%1 at %2,%3 %4x%5 in %6x%7")
                                   .arg(QString::fromLatin1(child->metaObject()->className()))
                                   .arg(child->x())
                                   .arg(child->y())
                                   .arg(child->width())
                                   .arg(child->height())
                                   .arg(window->width())
                                   .arg(window->height());
        }
        return false;
    }
    int lines = 0;
    QString current;
    QStringList outside;  // controls not wholly inside the window's client area
};

}  // namespace

// A delete the iPod does not take (its writer fails, as on a full iPod): the user is told,
// no file goes while the iPod's database still names its song, and the drive's figures are
// read again all the same. The next write that works takes the delete.
TEST_F(MusicView, ADeleteTheIPodDoesNotTakeKeepsTheSongsFiles) {
    const auto filesBefore = musicFiles(ipod());
    int spaceShown = 0;
    view_->hooks().getSpace = [&] { ++spaceShown; };
    program_.startBatch = testing_support::batchStandIn([](const QString&) { return 1; });
    pickRows({"Open Skies"});
    dialogs_->expectMessage("Are you sure you want to delete the selected songs from the iPod?",
                            mb::Yes);
    dialogs_->expectMessage("The iPod was not updated");
    spaceShown = 0;
    ASSERT_TRUE(deleteInGrid(*view_));
    EXPECT_EQ(grid().rowCount(), 4);  // the edit is kept
    EXPECT_GE(spaceShown, 1);
    EXPECT_EQ(musicFiles(ipod()), filesBefore);
    const auto listsEveryFile = [&](const ipoddb::WorkFile& wf) {
        for (const auto& song : wf.songs) {
            std::string path = attrsOf(song)["path"];
            std::replace(path.begin(), path.end(), ':', '/');
            EXPECT_TRUE(fs::exists(ipod() / path.substr(1))) << path;
        }
    };
    // An edit that only the work file would take at once sends the writer as well.
    pickRows({"Gravel"});
    dialogs_->expectInput("Enter new year:", QString("1999"));
    dialogs_->expectMessage("The iPod was not updated");
    spaceShown = 0;
    ui(*view_).mnuSetYr->trigger();
    testing_support::waitForWriteBack(db_);
    EXPECT_EQ(spaceShown, 1);
    const ipoddb::WorkFile kept = ipodtest::tunes2pod(ipod());
    EXPECT_EQ(kept.songs.size(), 5u);
    listsEveryFile(kept);

    // A later edit that the writer takes carries the delete along.
    program_.startBatch = ModMainCode::ShellHiddenTalking;
    pickRows({"Gravel"});
    dialogs_->expectInput("Enter new rating", QString("2"));
    spaceShown = 0;
    ui(*view_).mnuSetRating->trigger();
    testing_support::waitForWriteBack(db_);
    EXPECT_GE(spaceShown, 1);
    const ipoddb::WorkFile written = ipodtest::tunes2pod(ipod());
    EXPECT_EQ(written.songs.size(), 4u);
    listsEveryFile(written);
}

// A rating the disk does not take is told, and stays: the grid and the songs keep it, and
// the next write puts it in the work file along with the edit that write was made for.
TEST_F(MusicView, ARatingTheDiskRefusesIsToldAndWrittenByTheNextWrite) {
    const auto workFile = [this] {
        const auto native = platform::fs::toNative(db_.workFilePath().toStdString());
        std::map<std::string, std::string> ratingOf;
        for (const auto& s : ipoddb::parseWorkFile(testing_support::readFile(*native)).songs)
            ratingOf[attrsOf(s)["title"]] = attrsOf(s)["rating"];
        return ratingOf;
    };
    const auto before = workFile();
    pickRows({"Gravel"});
    dialogs_->expectInput("Enter new rating", QString("4"));
    dialogs_->expectMessage("in Mellowin.modDB.WriteDb at line 40");
    dialogs_->expectMessage("Your changes are kept in Mellowin");
    {
        // The file size limit stands in for a full disk: the new work file cannot be made.
        const testing_support::FileSizeLimit fullDisk(256);
        ASSERT_TRUE(fullDisk.set());
        ui(*view_).mnuSetRating->trigger();
        // The file's bytes go down beside the window's thread: the limit stands till the
        // failure is told.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs_->scriptDone(); }, 60000));
    }
    testing_support::waitForWriteBack(db_);
    EXPECT_EQ(workFile(), before);
    EXPECT_EQ(grid().rows()[static_cast<size_t>(rowOf("Gravel"))].SubItems(colRating), "4");
    const int gravel = grid().rows()[static_cast<size_t>(rowOf("Gravel"))].songIndex();
    EXPECT_EQ(modDB::modelOf(db_).songs[static_cast<size_t>(gravel)].rating, 4);

    pickRows({"Ouverture"});
    dialogs_->expectInput("Enter new rating", QString("2"));
    ui(*view_).mnuSetRating->trigger();
    testing_support::waitForWriteBack(db_);
    const auto after = workFile();
    EXPECT_EQ(after.at("Gravel"), "80");
    EXPECT_EQ(after.at("Ouverture"), "40");
}

// Two thousand songs selected with Ctrl+A and deleted with the Delete key: every file goes,
// the progress window lists every song with the last one current, and its list measures
// a line now and then, not once per song.
TEST(DeletingManySongs, TheProgressWindowShowsEverySongWithoutMeasuringEach) {
    testing_support::TempDir root;
    const fs::path ipod = root / "ipod";
    constexpr int kSongs = 2000;
    ipodtest::useDrive(ipod, root / "tmp");
    // The work file is written; the writer tool's run is the database tests' concern.
    modDB::Services program;
    program.startBatch = testing_support::batchStandIn([](const QString&) { return 0; });
    modDB::SongDatabase db(std::move(program), testing_support::iPodOnE());
    clsDbPlayList all;
    all.setPlayListName("All songs");
    std::vector<fs::path> files;
    for (int i = 1; i <= kSongs; ++i) {
        clsDbSong s;
        s.title = QString("Song %1").arg(i, 4, 10, QChar('0'));
        s.artist = "Artist";
        s.album = "Album";
        s.FileName = QString("\\iPod_Control\\Music\\F%1\\S%2.mp3").arg(i % 20).arg(i);
        s.Index = i;
        s.ID = QString::number(i);
        modDB::modelOf(db).songs.push_back(s);
        all.AddID(i);
        files.push_back(ipod / "iPod_Control" / "Music" / ("F" + std::to_string(i % 20)) /
                        ("S" + std::to_string(i) + ".mp3"));
        fs::create_directories(files.back().parent_path());
        testing_support::writeFile(files.back(), "x");
    }
    modDB::modelOf(db).songCount = kSongs;
    modDB::modelOf(db).playlists.push_back(all);
    modDB::modelOf(db).playlistCount = 1;
    ModMainCode::iPodForTests().root = "E:";
    ModMainCode::setStartPhase(ModMainCode::StartPhase::Running);
    auto owned = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs* dialogs = owned.get();
    platform::ui::Dialogs::setInstance(std::move(owned));

    LibraryBrowser view(ModMainCode::iPod(), db);
    view.resize(1100, 500);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.BuildTree();
    view.requestRefill();
    qint32 list = 0, t = 0;
    view.displayPlaylist(list, t);
    ASSERT_EQ(ui(view).grdMusicModel->rowCount(), kSongs);
    ui(view).grbiPodPlayLists->setCurrentItem(ui(view).grbiPodPlayLists->topLevelItem(0));
    const QString lastTitle = ui(view).grdMusicModel->rows().back().text();

    // Outlives the progress window, which goes at the end of the deletion.
    MeasuringDelegate delegate;
    bool watched = false;
    ProgressSeen seen;
    // Watches for the progress window while the deletion lets events run.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* progress = qobject_cast<frmDeleteSong*>(w); progress && w->isVisible()) {
                ui(*progress).List1->setItemDelegate(&delegate);
                watched = true;
                progress->installEventFilter(&seen);
                watch.stop();
            }
    });
    watch.start(0);
    dialogs->expectMessage("Are you sure you want to delete the selected songs from the iPod?",
                           mb::Yes);
    ui(view).grdMusic->setFocus();
    QTest::keyClick(ui(view).grdMusic, Qt::Key_A, Qt::ControlModifier);
    // The key returns at once with the grid off and no file gone yet; a deletion asked
    // meanwhile (the menu) is refused without a question, and the end comes by the signal.
    QSignalSpy ended(&view, &LibraryBrowser::deletionEnded);
    QTest::keyClick(ui(view).grdMusic, Qt::Key_Delete);
    EXPECT_EQ(ended.count(), 0);
    EXPECT_TRUE(view.deleting());
    EXPECT_FALSE(ui(view).grdMusic->isEnabled());
    EXPECT_TRUE(fs::exists(files.front()));
    view.DeleteSelectedItems();
    ASSERT_TRUE(ended.wait(60000));
    EXPECT_FALSE(view.deleting());
    EXPECT_TRUE(ui(view).grdMusic->isEnabled());

    EXPECT_EQ(ui(view).grdMusicModel->rowCount(), 0);
    int left = 0;
    for (const auto& f : files) left += fs::exists(f) ? 1 : 0;
    EXPECT_EQ(left, 0);
    ASSERT_TRUE(watched) << "no progress window was shown";
    EXPECT_EQ(seen.lines, kSongs);
    EXPECT_EQ(seen.current, "Removing song '" + lastTitle +
                                "' from album & 'Album' by artist 'Artist' from iPod...");
    EXPECT_LT(delegate.measured, 100);
    EXPECT_TRUE(seen.outside.isEmpty()) << seen.outside.join("; ").toStdString();
    EXPECT_TRUE(dialogs->failures().isEmpty()) << dialogs->failures().join("\n").toStdString();
    EXPECT_TRUE(dialogs->scriptDone());
    platform::ui::Dialogs::setInstance(nullptr);
    unsetenv("MELLOWIN_DRIVES");
    platform::fs::DriveMap::reload();
}

TEST(SongGridKeys, AKeyCountsOnlyWhenItWasPressedInTheGridOrList) {
    // The Enter or Delete that answers a dialog is released over the grid once the
    // dialog has gone; it must not play or delete anything.
    SongGridView grid;
    PlaylistListView lists;
    std::vector<int> gridKeys, listKeys;
    grid.keyUp = [&](int key) { gridKeys.push_back(key); };
    lists.keyUp = [&](int key) { listKeys.push_back(key); };
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Delete, Qt::Key_F3}) {
        QTest::sendKeyEvent(QTest::KeyAction::Release, &grid, key, QString(), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::KeyAction::Release, &lists, key, QString(), Qt::NoModifier);
    }
    EXPECT_TRUE(gridKeys.empty());
    EXPECT_TRUE(listKeys.empty());
    QTest::keyClick(&grid, Qt::Key_Return);
    QTest::keyClick(&grid, Qt::Key_Delete);
    QTest::keyClick(&lists, Qt::Key_Delete);
    EXPECT_EQ(gridKeys, (std::vector<int>{13, 46}));
    EXPECT_EQ(listKeys, (std::vector<int>{46}));
}

// A span of changed rows repaints the rows on screen, wherever the span starts or ends:
// the view narrows a large span to them.
TEST(SongGridView, AChangedSpanRepaintsTheRowsOnScreen) {
    SongGridModel model(songGridColumns());
    std::vector<SongGridRow> rows(3000);
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].setSubItem(colTitle, QStringLiteral("Song %1").arg(i));
        rows[i].setSubItem(colRating, QStringLiteral("0"));
    }
    model.setRows(std::move(rows));
    SongGridView view;
    view.setUniformRowHeights(true);
    view.setModel(&model);
    view.resize(500, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.scrollTo(model.index(1000, 0), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    struct Painted : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } painted;
    view.viewport()->installEventFilter(&painted);
    const auto shownAfter = [&](int first, int last) {
        painted.region = QRegion();
        model.rowsChanged(first, last);
        QApplication::processEvents();
        return painted.region;
    };
    const QRect topRow = view.visualRect(model.index(1000, colTitle));
    const QRect lowRow = view.visualRect(model.index(1003, colTitle));
    ASSERT_TRUE(view.viewport()->rect().contains(lowRow));
    // A span around the screen, one that starts on it, one that ends on it.
    EXPECT_TRUE(shownAfter(0, 2999).contains(topRow));
    EXPECT_TRUE(shownAfter(0, 2999).contains(lowRow));
    EXPECT_TRUE(shownAfter(1003, 2999).contains(lowRow));
    EXPECT_TRUE(shownAfter(0, 1000).contains(topRow));
}
