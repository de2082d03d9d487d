// The song details dialog: what it loads, what Ok checks, and that an edit reaches the
// song it was opened for, in its line, its fields, its grid row and on the iPod.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "main/database/mod_db.h"
#include "main/library/frm_song_details.h"
#include "main/startup/extraction.h"
#include "main/startup/globals.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using frmEditSongGrdMusicGlobals::gEditSongIndex;
using frmEditSongGrdMusicGlobals::gEditSongRow;

namespace {

clsDbSong song(const QString& id, const QString& title, const QString& rating) {
    clsDbSong s;
    s.ID = id;
    s.title = title;
    s.artist = "Art";
    s.album = "";
    s.rating = rating;
    s.mediatype = "1";
    s.genre = "Chiptune";
    s.sFileLine = "<file id=\"" + id + "\" title=\"" + title + "\" artist=\"Art\" />";
    return s;
}

class SongDetails : public ::testing::Test {
protected:
    void SetUp() override {
        modDB::Reset();
        modDB::gSongs.push_back(song("10", "First", "2.5"));
        modDB::gSongs.push_back(song("11", "Second", "x"));
        modDB::gSongCount = 2;
        // The grid shows the songs sorted the other way round: row 1 is song 2.
        for (const char* h : {"Title", "Artist", "Album", "Genre", "4", "5", "Track", "Comment",
                              "Rating", "9", "10", "Index", "Year"})
            grid_.ColumnHeaders().Add(0, {}, h);
        for (int songIndex : {2, 1}) {
            auto item =
                grid_.ListItems().Add(0, {}, modDB::gSongs[static_cast<size_t>(songIndex)].title);
            item.setSubItems(11, QString::number(songIndex));
        }
        auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
    }
    void TearDown() override {
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        platform::ui::Dialogs::setInstance(nullptr);
    }
    frmEditSongGrdMusic::MainWindow main() {
        frmEditSongGrdMusic::MainWindow m;
        m.grdMusic = &grid_;
        m.topRatedShown = [this] { return topRatedShown_; };
        m.RefreshBuildTree = [this] { ++refreshes_; };
        return m;
    }
    platform::ui::ListView grid_;
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
    bool topRatedShown_ = false;
    int refreshes_ = 0;
};

TEST_F(SongDetails, LoadFillsTheBoxesAndTheirDefaults) {
    gEditSongIndex = 1;
    frmEditSongGrdMusic d(main());
    EXPECT_EQ(d.windowTitle(), "Change song details");
    EXPECT_EQ(d.size(), QSize(326, 409));
    EXPECT_EQ(d.txtsong->text(), "First");
    fs::create_directories(MLW_BINARY_DIR "/screenshots");
    d.grab().save(MLW_BINARY_DIR "/screenshots/change_song_details.png");
    EXPECT_EQ(d.txtAlbum->text(), "");
    EXPECT_EQ(d.cboRating->currentText(), "2.5");
    EXPECT_EQ(d.cboGenre->currentText(), "Chiptune");
    EXPECT_EQ(d.cboGenre->count(), 126);
    EXPECT_EQ(d.cboGenre->itemText(0), "Blues");
    EXPECT_EQ(d.cboGenre->itemText(125), "Dance Hall");
    EXPECT_EQ(d.cboMediaType->currentText(), "AUDIO");
    EXPECT_EQ((QStringList{d.txtSongNum->text(), d.txtSongNums->text(), d.txtCDnum->text(),
                           d.txtCDnums->text(), d.txtYear->text()}),
              (QStringList{"1", "1", "1", "1", "0"}));
    gEditSongIndex = 2;
    frmEditSongGrdMusic other(main());
    EXPECT_EQ(other.cboRating->currentText(), "0");
}

TEST_F(SongDetails, OkChecksTitleAndNumbersBeforeSavingAnything) {
    gEditSongIndex = 1;
    frmEditSongGrdMusic d(main());
    const QString line = modDB::gSongs[1].sFileLine;
    d.txtsong->setText("");
    dialogs_->expectMessage("You need to have a song title!", platform::ui::mb::Ok);
    d.cmdOk_Click();
    EXPECT_EQ(d.txtAlbum->text(), "Album");
    EXPECT_EQ(d.txtArtist->text(), "Art");
    d.txtsong->setText("Say \"hi\"");
    d.txtCDnum->setText("two");
    d.cmdOk_Click();
    EXPECT_EQ(d.txtsong->text(), "Say 'hi'");
    EXPECT_EQ(d.txtCDnum->text(), "1");
    EXPECT_EQ(modDB::gSongs[1].sFileLine, line);
    EXPECT_EQ(d.result(), 0);
}

TEST_F(SongDetails, OkReachesTheSongItWasOpenedForAfterTheGridWasResorted) {
    gEditSongIndex = 1;
    gEditSongRow = 2;
    frmEditSongGrdMusic d(main());
    // The grid is sorted again while the dialog is open: song 1 now stands in row 1.
    grid_.setSortKey(0);
    grid_.setSorted(true);
    ASSERT_EQ(grid_.ListItems().Item(1).SubItems(11), "1");
    d.txtsong->setText("Renamed");
    d.txtYear->setText(" 1999 ");
    d.cboGenre->setEditText("R&B");
    d.cboRating->setEditText("3.5");
    d.txtComment->setPlainText("a \"note\"");
    d.cmdOk_Click();
    const clsDbSong& s = modDB::gSongs[1];
    EXPECT_EQ(s.title, "Renamed");
    EXPECT_EQ(s.syear, "1999");
    EXPECT_EQ(s.album, "Album");
    EXPECT_EQ(s.comment, "a 'note'");
    EXPECT_TRUE(s.sFileLine.contains("year=\" 1999 \"")) << s.sFileLine.toStdString();
    EXPECT_TRUE(s.sFileLine.contains("genre=\"R&amp;B\"")) << s.sFileLine.toStdString();
    EXPECT_EQ(modDB::gSongs[2].title, "Second");
    EXPECT_EQ(grid_.ListItems().Item(1).Text(), "Renamed");
    EXPECT_EQ(grid_.ListItems().Item(1).SubItems(12), "1999");
    EXPECT_EQ(grid_.ListItems().Item(2).Text(), "Second");
    EXPECT_EQ(modDB::gSmartPlaylists[6].entries(), std::vector<qint32>{1});
    EXPECT_EQ(refreshes_, 1);
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(SongDetails, TopRatedFollowsTheRating) {
    const struct {
        const char* rating;
        bool member;
    } cases[] = {{"5", true}, {"4", true}, {"3.5", true}, {"2.5", false}, {"0", false}};
    for (const auto& c : cases) {
        modDB::gSmartPlaylists[6].AddID(1);  // there before: never twice
        gEditSongIndex = 1;
        gEditSongRow = 2;
        topRatedShown_ = true;
        frmEditSongGrdMusic d(main());
        d.cboRating->setEditText(c.rating);
        d.cmdOk_Click();
        EXPECT_EQ(modDB::gSmartPlaylists[6].entries(),
                  c.member ? std::vector<qint32>{1} : std::vector<qint32>{})
            << c.rating;
        // Shown in "My Top Rated", a song that leaves it leaves the grid too.
        EXPECT_EQ(grid_.ListItems().Count(), c.member ? 2 : 1) << c.rating;
        if (!c.member) return;
    }
}

TEST_F(SongDetails, CancelChangesNothing) {
    const QString line = modDB::gSongs[1].sFileLine;
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<frmEditSongGrdMusic*>(w)) {
                d->txtsong->setText("Changed");
                QTest::mouseClick(d->cmdCancel, Qt::LeftButton);
            }
    });
    modDB::gDbChanged = false;
    EXPECT_EQ(frmEditSongGrdMusic::showFor(1, 2, main()), QDialog::Rejected);
    EXPECT_EQ(modDB::gSongs[1].sFileLine, line);
    EXPECT_EQ(modDB::gSongs[1].title, "First");
    EXPECT_TRUE(modDB::gDbChanged);
}

// Every field edited in the dialog, written to the iPod and read back by gnuPod's reader.
TEST(SongDetailsOnIpod, EveryFieldReachesTheIpod) {
    const char* bin = std::getenv("MLW_BIN_DIR");
    ASSERT_TRUE(bin && fs::exists(fs::path(bin) / "toipod"));
    ASSERT_TRUE(ipodtest::havePeers());
    testing_support::TempDir root;
    auto made = testing_support::run(
        {MLW_SOURCE_DIR "/scripts/make-demo-ipod", "--small", (root / "ipod").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    fs::create_directories(root / "tmp");
    setenv("MELLOWIN_DRIVES", ("E:=" + (root / "ipod").string()).c_str(), 1);
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    setenv("MLW_PROGRAM_FOLDER", bin, 1);
    setenv("MELLOWIN_REGISTRY", (root / "registry.sqlite").c_str(), 1);
    platform::fs::DriveMap::reload();
    ModMainCode::gIPodRoot = "E:";
    ModMainCode::gIPodName = "Demo iPod";
    ModMainCode::gStartingUp = true;
    ModMainCode::gDbEditEnabled = true;
    modDB::Reset();
    modDB::services().showProgressWindow = false;
    modDB::services().shellAndWait = [](const QString& batch, int t) {
        ModMainCode::ShellandWaitA(batch, t);
    };
    platform::ui::Dialogs::setInstance(std::make_unique<platform::ui::ScriptedDialogs>());
    ModMainCode::ExtractDatabase("E:");
    ASSERT_TRUE(modDB::ParseDB(modDB::WorkFilePath()));
    const std::string id = modDB::gSongs[2].ID.toStdString();

    gEditSongIndex = 2;
    gEditSongRow = 1;
    frmEditSongGrdMusic d({});
    d.txtsong->setText("New Title");
    d.txtArtist->setText("New Artist");
    d.txtAlbum->setText("New Album");
    d.txtYear->setText("1984");
    d.cboGenre->setEditText("Synthpop");
    d.cboRating->setEditText("4");
    d.txtSongNum->setText("3");
    d.txtSongNums->setText("9");
    d.txtCDnum->setText("2");
    d.txtCDnums->setText("3");
    d.txtComment->setPlainText("Edited here");
    d.cmdOk_Click();
    bool xmlOnly = false;
    modDB::WriteDb(xmlOnly);

    const ipoddb::WorkFile peer = ipodtest::tunes2pod(root / "ipod");
    const ipoddb::Song* edited = nullptr;
    for (const auto& s : peer.songs)
        if (ipoddb::attributeOr(s.attrs, "title") == "New Title") edited = &s;
    ASSERT_NE(edited, nullptr);
    const std::pair<const char*, const char*> expected[] = {{"artist", "New Artist"},
                                                            {"album", "New Album"},
                                                            {"year", "1984"},
                                                            {"genre", "Synthpop"},
                                                            {"rating", "80"},
                                                            {"songnum", "3"},
                                                            {"songs", "9"},
                                                            {"cdnum", "2"},
                                                            {"cds", "3"},
                                                            {"comment", "Edited here"}};
    for (const auto& [attr, value] : expected)
        EXPECT_EQ(ipoddb::attributeOr(edited->attrs, attr), value) << attr;
    platform::ui::Dialogs::setInstance(nullptr);
    modDB::services().shellAndWait = {};
    for (const char* v : {"MELLOWIN_DRIVES", "MLW_PROGRAM_FOLDER", "MELLOWIN_REGISTRY", "TMPDIR"})
        unsetenv(v);
    platform::fs::DriveMap::reload();
}

}  // namespace
