// The song details dialog: what it loads, what Ok checks, and that an edit reaches the
// song it was opened for, in its line, its fields and its grid row.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "main/database/db_testing.h"
#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "main/library/frm_song_details.h"
#include "main/library/song_edits.h"
#include "main/library/song_grid_model.h"
#include "platform/testing/qt_printers.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

using library::gEditSongIndex;
using library::gEditSongRow;

namespace {

// Builds a song whose line holds just id, title and artist, so the other attributes can get there
// only through an edit. Title and id go into the line unescaped: keep quotes and ampersands out of
// them.
clsDbSong song(const QString& id, const QString& title, const QString& rating) {
    clsDbSong s;
    s.ID = id;
    s.title = title;
    s.artist = "Art";
    s.album = "";
    s.rating = rating.toDouble();
    s.mediaType = 1;
    s.genre = "Chiptune";
    s.fileLine() = "<file id=\"" + id + "\" title=\"" + title + "\" artist=\"Art\" />";
    return s;
}

// Holds a database with two songs, a grid that shows them and scripted message boxes. The dialogs
// under test get pointers to these members, so they must not outlive the fixture.
class SongDetails : public ::testing::Test {
protected:
    void SetUp() override {
        // The two songs land at positions 1 and 2, the numbers the tests use; their IDs 10 and 11
        // are something else.
        modDB::modelOf(db_).songs.push_back(song("10", "First", "2.5"));
        modDB::modelOf(db_).songs.push_back(song("11", "Second", "x"));
        modDB::modelOf(db_).songCount = 2;
        // The grid shows the songs sorted the other way round: row 1 is song 2.
        grid_.setRows(rows({2, 1}));
        auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
        // The raw pointer is taken before ownership moves to Dialogs, so tests can still script
        // messages.
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
    }
    void TearDown() override {
        // Read before the instance is replaced below, because the fixture does not own the object
        // behind dialogs_.
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        platform::ui::Dialogs::setInstance(nullptr);
    }
    // Makes grid rows for the given song positions, with title and index filled and the rest
    // blank. The title is copied from the model now, so a song must be added there before its row
    // is made.
    std::vector<library::SongGridRow> rows(std::initializer_list<int> songs) {
        std::vector<library::SongGridRow> out;
        for (int songIndex : songs) {
            library::SongGridRow row;
            row.title = modDB::modelOf(db_).songs[static_cast<size_t>(songIndex)].title;
            row.index = QString::number(songIndex);
            out.push_back(row);
        }
        return out;
    }
    // The row counts from one, as in the dialog, and column 0 reads the title.
    QString cell(int row, int column) const {
        return grid_.rows()[static_cast<size_t>(row - 1)].SubItems(column);
    }
    frmEditSongGrdMusic::MainWindow main() {
        frmEditSongGrdMusic::MainWindow m;
        m.grdMusic = &grid_;
        // The flag is read when the dialog asks, so a test may also set it after main() was
        // called.
        m.topRatedShown = [this] { return topRatedShown_; };
        m.RefreshBuildTree = [this] { ++refreshes_; };
        m.database = &db_;
        m.reads = &db_.events();
        return m;
    }
    modDB::SongDatabase db_;
    library::SongGridModel grid_{library::songGridColumns()};
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
    bool topRatedShown_ = false;
    int refreshes_ = 0;
};

TEST_F(SongDetails, LoadFillsTheBoxesAndTheirDefaults) {
    // gEditSongRow is not set here: loading accepts any row number, since it keeps the row only if
    // that row shows the song.
    gEditSongIndex = 1;
    frmEditSongGrdMusic d(main());
    EXPECT_EQ(d.windowTitle(), "Change song details");
    EXPECT_EQ(d.size(), QSize(337, 409));
    EXPECT_EQ(ui(d).txtsong->text(), "First");
    std::filesystem::create_directories(MLW_BINARY_DIR "/screenshots");
    d.grab().save(MLW_BINARY_DIR "/screenshots/change_song_details.png");
    // An empty album is loaded as empty; the name "Album" comes in with Ok.
    EXPECT_EQ(ui(d).txtAlbum->text(), "");
    EXPECT_EQ(ui(d).cboRating->currentText(), "2.5");
    EXPECT_EQ(ui(d).cboGenre->currentText(), "Chiptune");
    EXPECT_EQ(ui(d).cboGenre->count(), 126);
    EXPECT_EQ(ui(d).cboGenre->itemText(0), "Blues");
    EXPECT_EQ(ui(d).cboGenre->itemText(125), "Dance Hall");
    EXPECT_EQ(ui(d).cboMediaType->currentText(), "AUDIO");
    EXPECT_EQ((QStringList{ui(d).txtSongNum->text(), ui(d).txtSongNums->text(),
                           ui(d).txtCDnum->text(), ui(d).txtCDnums->text(), ui(d).txtYear->text()}),
              (QStringList{"1", "1", "1", "1", "0"}));
    // The second song was made with the rating "x", which became 0 and is shown as "0".
    gEditSongIndex = 2;
    frmEditSongGrdMusic other(main());
    EXPECT_EQ(ui(other).cboRating->currentText(), "0");
}

TEST_F(SongDetails, OkChecksTitleAndNumbersBeforeSavingAnything) {
    gEditSongIndex = 1;
    frmEditSongGrdMusic d(main());
    // A copy and not a reference, so it can be compared after each refused Ok.
    const QString line = modDB::modelOf(db_).songs[1].fileLine();
    ui(d).txtsong->setText("");
    dialogs_->expectMessage("You need to have a song title!", platform::ui::mb::Ok);
    d.cmdOk_Click();
    EXPECT_EQ(ui(d).txtAlbum->text(), "Album");
    EXPECT_EQ(ui(d).txtArtist->text(), "Art");
    ui(d).txtsong->setText("Say \"hi\"");
    ui(d).txtCDnum->setText("two");
    // The title has its quotes replaced before the CD number is refused, so the box shows the
    // change while the song's line is unchanged.
    d.cmdOk_Click();
    EXPECT_EQ(ui(d).txtsong->text(), "Say 'hi'");
    EXPECT_EQ(ui(d).txtCDnum->text(), "1");
    EXPECT_EQ(modDB::modelOf(db_).songs[1].fileLine(), line);
    // A year with a sign is no year the iPod holds: refused as a year that is no number is.
    ui(d).txtYear->setText("-123");
    d.cmdOk_Click();
    EXPECT_EQ(ui(d).txtYear->text(), "0");
    EXPECT_EQ(modDB::modelOf(db_).songs[1].fileLine(), line);
    // Rejected is also 0 in QDialog, so this shows that no Ok was accepted, not that the dialog is
    // still open.
    EXPECT_EQ(d.result(), 0);
}

TEST_F(SongDetails, OkReachesTheSongItWasOpenedForAfterTheGridWasResorted) {
    gEditSongIndex = 1;
    // Row 2 shows song 1, because the fixture lists the songs as 2, 1.
    gEditSongRow = 2;
    frmEditSongGrdMusic d(main());
    // The grid is sorted again while the dialog is open: song 1 now stands in row 1.
    grid_.SortKey = library::colTitle;
    grid_.SortOrder = 0;
    grid_.sortRows();
    // The rest of the test depends on the song having moved; without this the old row would pass
    // as well.
    ASSERT_EQ(cell(1, library::colIndex), "1");
    ui(d).txtsong->setText("Renamed");
    // The blanks tell the three targets apart: the line keeps them, the song takes the number 1999
    // and the grid cell is trimmed.
    ui(d).txtYear->setText(" 1999 ");
    ui(d).cboGenre->setEditText("R&B");
    // 3.5 rounds to 4, which puts the song into the top-rated playlist checked below.
    ui(d).cboRating->setEditText("3.5");
    ui(d).txtComment->setPlainText("a \"note\"");
    d.cmdOk_Click();
    const clsDbSong& s = modDB::modelOf(db_).songs[1];
    EXPECT_EQ(s.title, "Renamed");
    EXPECT_EQ(s.year, 1999);
    EXPECT_EQ(s.album, "Album");
    EXPECT_EQ(s.comment, "a 'note'");
    EXPECT_TRUE(s.fileLine().contains("year=\" 1999 \"")) << s.fileLine().toStdString();
    // The ampersand is escaped in the line but stays plain in the grid cell.
    EXPECT_TRUE(s.fileLine().contains("genre=\"R&amp;B\"")) << s.fileLine().toStdString();
    EXPECT_EQ(modDB::modelOf(db_).songs[2].title, "Second");
    EXPECT_EQ(cell(1, library::colTitle), "Renamed");
    EXPECT_EQ(cell(1, library::colYear), "1999");
    EXPECT_EQ(cell(1, library::colGenre), "R&B");
    EXPECT_EQ(cell(1, library::colRating), "3.5");
    EXPECT_EQ(cell(1, library::colArtist), "Art");
    EXPECT_EQ(cell(2, library::colTitle), "Second");
    EXPECT_EQ(modDB::modelOf(db_).smartPlaylists[6].entries(), std::vector<qint32>{1});
    EXPECT_EQ(refreshes_, 1);
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(SongDetails, AGridFilledAnewWhileOpenStillGetsTheRightRow) {
    gEditSongIndex = 2;
    // Row 1 shows song 2 at opening, so the dialog starts with a remembered row.
    gEditSongRow = 1;
    frmEditSongGrdMusic d(main());
    // A new fill of the grid puts other rows in place; the song now stands in row 3.
    modDB::modelOf(db_).songs.push_back(song("12", "Third", "1"));
    // Row 1 now shows song 1, so the remembered row no longer fits and the dialog has to search
    // the grid for song 2.
    grid_.setRows(rows({1, 3, 2}));
    ui(d).txtsong->setText("Edited");
    d.cmdOk_Click();
    EXPECT_EQ(modDB::modelOf(db_).songs[2].title, "Edited");
    EXPECT_EQ((QStringList{cell(1, 0), cell(2, 0), cell(3, 0)}),
              (QStringList{"First", "Third", "Edited"}));
}

// The values 3.5 and 2.5 pin the rounding of halves to even: 4 is in, 2 is out.
TEST_F(SongDetails, TopRatedFollowsTheRating) {
    const struct {
        const char* rating;
        bool member;
    } cases[] = {{"5", true}, {"4", true}, {"3.5", true}, {"2.5", false}, {"0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rating);
        // The grid is filled again each round, because a case that leaves the playlist removes a
        // row.
        grid_.setRows(rows({2, 1}));
        // With the song already listed, the low ratings test the removal and the high ones test
        // that it is not listed twice.
        modDB::modelOf(db_).smartPlaylists[6].AddID(1);  // there before: never twice
        gEditSongIndex = 1;
        gEditSongRow = 2;
        topRatedShown_ = true;
        frmEditSongGrdMusic d(main());
        ui(d).cboRating->setEditText(c.rating);
        d.cmdOk_Click();
        EXPECT_EQ(modDB::modelOf(db_).smartPlaylists[6].entries(),
                  c.member ? std::vector<qint32>{1} : std::vector<qint32>{});
        // Shown in "My Top Rated", a song that leaves it leaves the grid too.
        EXPECT_EQ(grid_.rowCount(), c.member ? 2 : 1);
    }
}

TEST_F(SongDetails, CancelChangesNothing) {
    const QString line = modDB::modelOf(db_).songs[1].fileLine();
    // Queued before showFor, which blocks in the dialog's own event loop; the timer fires there,
    // finds the open dialog, types a title and presses Cancel.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<frmEditSongGrdMusic*>(w)) {
                ui(*d).txtsong->setText("Changed");
                QTest::mouseClick(ui(*d).cmdCancel, Qt::LeftButton);
            }
    });
    // Clears the edited mark first, so the last check proves that showFor sets it even after
    // Cancel.
    db_.markInStep();
    gEditSongIndex = 1;
    gEditSongRow = 2;
    EXPECT_EQ(frmEditSongGrdMusic::showFor(main()), QDialog::Rejected);
    EXPECT_EQ(modDB::modelOf(db_).songs[1].fileLine(), line);
    EXPECT_EQ(modDB::modelOf(db_).songs[1].title, "First");
    EXPECT_TRUE(db_.edited());
}

}  // namespace
