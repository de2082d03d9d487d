// The library browser's logic on a small model built in memory: rows, sort orders per
// column, find, the playlist list, deletion's model changes and the edit prompts.
#include <gtest/gtest.h>

#include <QLocale>

#include "common/itunes_text.h"
#include "main/database/db_testing.h"
#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "main/library/playlist_rows.h"
#include "main/library/song_deletion.h"
#include "main/library/song_edits.h"
#include "main/library/song_grid_model.h"
#include "main/library/song_rows.h"
#include "platform/testing/qt_printers.h"

using namespace library;

namespace {

struct SongSpec {
    const char* title;
    const char* artist = "";
    const char* album = "";
    const char* length = "0:03:00";
    const char* size = "1000";
    const char* track = "1";
    const char* rating = "0";
    const char* year = "0";
    const char* file = "\\iPod_Control\\Music\\F00\\A.mp3";
    const char* comment = "";
};

// "h:mm:ss" as milliseconds.
qint64 msOf(const char* length) {
    qint64 seconds = 0;
    for (const QString& part : QString::fromLatin1(length).split(':'))
        seconds = seconds * 60 + part.toLongLong();
    return seconds * 1000;
}

// Each test builds its songs into a database of its own.
class SongModelTest : public ::testing::Test {
protected:
    void makeModel(const std::vector<SongSpec>& specs) {
        modDB::Reset(db_);
        for (const SongSpec& s : specs) {
            clsDbSong song;
            song.title = QString::fromUtf8(s.title);
            song.artist = QString::fromUtf8(s.artist);
            song.album = QString::fromUtf8(s.album);
            song.lengthMs = msOf(s.length);
            song.sizeBytes = songNumberOf(QString::fromLatin1(s.size));
            song.trackNumber = songNumberOf(QString::fromLatin1(s.track));
            song.rating = QString::fromLatin1(s.rating).toDouble();
            song.year = QString::fromLatin1(s.year).toInt();
            song.FileName = s.file;
            song.comment = QString::fromUtf8(s.comment);
            song.fdesc = "MPEG audio file";
            song.Index = static_cast<double>(modDB::modelOf(db_).songs.size());
            song.ID = QString::number(100 + modDB::modelOf(db_).songs.size());
            song.fileLine() = QStringLiteral("<file id=\"%1\" rating=\"%2\" compilation=\"0\" />")
                                  .arg(song.ID, QString::fromLatin1(s.rating));
            modDB::modelOf(db_).songs.push_back(song);
        }
        modDB::modelOf(db_).songCount = static_cast<double>(specs.size());
        clsDbPlayList all;
        all.setPlayListName("All songs");
        for (size_t i = 1; i <= specs.size(); ++i) all.AddID(static_cast<qint32>(i));
        modDB::modelOf(db_).playlists.push_back(all);
        modDB::modelOf(db_).playlistCount = 1;
        const char* smart[] = {"60's Music", "70's Music", "80's Music",
                               "90's Music", "Videos",     "My Top Rated"};
        for (int j = 1; j <= 6; ++j)
            modDB::modelOf(db_).smartPlaylists[static_cast<size_t>(j)].setPlayListName(
                smart[j - 1]);
    }

    SongRows allRows() {
        return buildSongRows(modDB::modelOf(db_), *playlistEntries(modDB::modelOf(db_), 0));
    }

    modDB::SongDatabase db_;
};
using SongRowsDb = SongModelTest;
using PlaylistListDb = SongModelTest;
using PlaylistEditsDb = SongModelTest;
using SongDeletionDb = SongModelTest;
using SongEditsDb = SongModelTest;
using SongGridDb = SongModelTest;

QStringList column(const SongRows& rows, const std::vector<int>& order, int col) {
    QStringList out;
    for (int i : order) out << rows[static_cast<size_t>(i)].SubItems(col);
    return out;
}

}  // namespace

TEST(LibraryText, DecodeAndSizeTexts) {
    EXPECT_EQ(modFindiTunesXML::DecodeNumericEntities("AC/DC &#38; Friends\\x"),
              "AC-DC & Friends-x");
    EXPECT_EQ(modFindiTunesXML::DecodeNumericEntities("a&#45;b&#45c&#59d&#59;e&#33"), "a_b_cd;e!");
    EXPECT_EQ(modFindiTunesXML::DecodeNumericEntities("&#65; stays"), "&#65; stays");
    struct Case {
        double bytes;
        const char* text;
    } cases[] = {{0, "0 Bytes"},       {1023, "1023 Bytes"},    {1024, "1.00 KB"},
                 {1572864, "1.50 MB"}, {1073741824, "1.00 GB"}, {5000000000.0, "4.66 GB"}};
    for (const Case& c : cases)
        EXPECT_EQ(modFindiTunesXML::FormatByteSize(c.bytes), c.text) << c.bytes;
}

TEST_F(SongRowsDb, CellsOfARow) {
    makeModel({{"- / Intro", "- Band", "/ Album", "0:10:05", "1572864", "7", "3", "1987",
                "\\iPod_Control\\Music\\F01\\CLIP.MP4", "a/b"},
               {"-Dash", "", "", "1:00:00", "12", "123"}});
    auto rows = allRows();
    ASSERT_EQ(rows.size(), 2u);
    const SongGridRow& r = rows[0];
    EXPECT_EQ(r.title, "Intro");
    EXPECT_EQ(r.artist, "Band");
    EXPECT_EQ(r.album, "Album");
    EXPECT_EQ(r.length, "0:10:05");
    EXPECT_EQ(r.filesize, "1.50 MB");
    EXPECT_EQ(r.trackNbr, "07");
    EXPECT_EQ(r.comments, "a-b");
    EXPECT_EQ(r.rating, "3");
    EXPECT_EQ(r.filetype, "Video");
    EXPECT_EQ(r.filename, "\\iPod_Control\\Music\\F01\\CLIP.MP4");
    EXPECT_EQ(r.index, "1");
    EXPECT_EQ(r.year, "1987");
    // The grid asks by column number and finds the same texts.
    EXPECT_EQ(r.cell(colFilename), r.filename);
    EXPECT_EQ(r.cell(colIndex), r.index);
    EXPECT_EQ(rows[0].icon, 13);
    // The marks leave the model too; a dash before a letter stays.
    EXPECT_EQ(modDB::modelOf(db_).songs[1].title, "Intro");
    EXPECT_EQ(rows[1].text(), "-Dash");
    EXPECT_EQ(rows[1].SubItems(colTrackNbr), "123");
    EXPECT_EQ(rows[1].SubItems(colFilesize), "12 Bytes");
}

// Whether a row's title is empty, told without making the title: as the title it shows
// would tell it, entities and all, for a song's row, a row of its own and a song gone.
TEST_F(SongRowsDb, ARowsTitleIsEmptyAsItsShownTitleIs) {
    makeModel({{"a"}, {"b"}, {"c"}, {"d"}, {"e"}});
    auto rows = allRows();
    const char* titles[] = {"", "A/B", "&#59", "x&#59", "&#38;"};
    for (size_t i = 0; i < std::size(titles); ++i)
        modDB::modelOf(db_).songs[i + 1].title = titles[i];
    rows.append(SongGridRow());
    rows.appendSong(99);
    ASSERT_EQ(rows.size(), std::size(titles) + 2);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows.textIsEmpty(i), rows.text(i).isEmpty()) << i;
    EXPECT_TRUE(rows.textIsEmpty(2));  // "&#59" shows as nothing
}

TEST_F(SongRowsDb, DeletedBlankAndBrokenEntriesGetNoRow) {
    makeModel({{"One"}, {"  "}, {"Three"}, {"Four"}});
    modDB::modelOf(db_).songs[3].FlagDelete = true;
    modDB::modelOf(db_).playlists[1].AddID(99);
    std::vector<size_t> bad;
    auto rows = buildSongRows(modDB::modelOf(db_), *playlistEntries(modDB::modelOf(db_), 1),
                              [&](size_t i) { bad.push_back(i); });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text(), "One");
    EXPECT_EQ(rows[1].text(), "Four");
    EXPECT_EQ(bad, (std::vector<size_t>{5}));
    EXPECT_EQ(playlistEntries(modDB::modelOf(db_), 1 + 6 + 1), nullptr);
    EXPECT_NE(playlistEntries(modDB::modelOf(db_), 1 + 6), nullptr);  // "My Top Rated"
}

// A large list: each row is the row of its own entry, in the list's order, a song listed
// twice has two rows, and the progress is told at every 20th place of the list.
TEST_F(SongRowsDb, ALargeListKeepsItsOrderAndItsProgress) {
    std::vector<std::string> titles;
    for (int i = 1; i <= 9000; ++i)
        titles.push_back(i % 7 == 0 ? std::string(" ") : "- Song " + std::to_string(i));
    std::vector<SongSpec> specs;
    for (const std::string& t : titles) specs.push_back({t.c_str()});
    makeModel(specs);
    for (size_t i = 11; i < modDB::modelOf(db_).songs.size(); i += 11)
        modDB::modelOf(db_).songs[i].FlagDelete = true;
    std::vector<qint32> entries;
    for (qint32 i = 9000; i >= 1; --i) entries.push_back(i);
    entries.insert(entries.begin() + 4500, 5);  // the same song again, halfway down
    entries.push_back(5);

    std::vector<size_t> told;
    const auto rows =
        buildSongRows(modDB::modelOf(db_), entries, {}, [&](size_t i) { told.push_back(i); });
    std::vector<qint32> expected;
    for (const qint32 p : entries) {
        const clsDbSong& song = modDB::modelOf(db_).songs[static_cast<size_t>(p)];
        if (!song.FlagDelete && !song.title.trimmed().isEmpty()) expected.push_back(p);
    }
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        ASSERT_EQ(rows[k].cells(), makeSongRow(modDB::modelOf(db_), expected[k]).cells())
            << "row " << k;
        ASSERT_EQ(rows[k].icon, 15) << "row " << k;
    }
    EXPECT_EQ(modDB::modelOf(db_).songs[1].title, "Song 1");
    std::vector<size_t> everyTwentieth;
    for (size_t i = 20; i <= entries.size(); i += 20) everyTwentieth.push_back(i);
    EXPECT_EQ(told, everyTwentieth);
}

// Each column's ascending order: numbers as numbers, lengths as durations, sizes by
// their bytes, text without regard to case, blanks first.
TEST_F(SongRowsDb, SortOrderPerColumn) {
    makeModel({
        {"beta", "Zed", "b", "0:10:05", "2048", "12", "5", "1999",
         "\\iPod_Control\\Music\\F00\\B.mp3", "x"},
        {"Alpha", "", "B", "0:09:59", "1000", "9", "", "0", "\\iPod_Control\\Music\\F00\\a.mp3",
         ""},
        {"gamma", "abba", "a", "1:00:00", "1048576", "", "3", "2005",
         "\\iPod_Control\\Music\\F00\\C.mp3", "Y"},
        {"Delta", "Abba", "A", "", "900", "100", "1", "1985", "\\iPod_Control\\Music\\F00\\d.mp3",
         "w"},
    });
    auto rows = allRows();
    struct Case {
        int column;
        QStringList ascending;
    } cases[] = {
        {colTitle, {"Alpha", "beta", "Delta", "gamma"}},
        {colArtist, {"", "abba", "Abba", "Zed"}},  // equal keys keep their order
        {colAlbum, {"a", "A", "b", "B"}},
        {colLength, {"0:00:00", "0:09:59", "0:10:05", "1:00:00"}},
        {colFilesize, {"900 Bytes", "1000 Bytes", "2.00 KB", "1.00 MB"}},
        {colTrackNbr, {"", "09", "12", "100"}},
        {colComments, {"", "w", "x", "Y"}},
        {colRating, {"0", "1", "3", "5"}},
        {colIndex, {"1", "2", "3", "4"}},
        {colYear, {"0", "1985", "1999", "2005"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(column(rows, sortedOrder(rows, c.column, false), c.column), c.ascending);
        QStringList descending = column(rows, sortedOrder(rows, c.column, true), c.column);
        std::reverse(descending.begin(), descending.end());
        if (c.column != colArtist && c.column != colAlbum) {
            EXPECT_EQ(descending, c.ascending);
        }
    }
    // Equal keys keep their order in descending sorts too.
    EXPECT_EQ(column(rows, sortedOrder(rows, colArtist, true), colArtist),
              (QStringList{"Zed", "abba", "Abba", ""}));
    // Ten rows: index 10 after index 9.
    std::vector<SongGridRow> tenRows(10);
    for (int i = 0; i < 10; ++i)
        tenRows[static_cast<size_t>(i)].setSubItem(colIndex, QString::number(10 - i));
    const SongRows ten(std::move(tenRows));
    EXPECT_EQ(column(ten, sortedOrder(ten, colIndex, false), colIndex).mid(8),
              (QStringList{"9", "10"}));
}

// A row shows its song as the song stands when the row is read: an edit of the song shows
// at once. A row given a text its song does not show holds that text as a list item does;
// a row whose song is gone shows blanks.
TEST_F(SongRowsDb, ARowShowsItsSongAsItStandsNow) {
    makeModel({{"One", "", "", "0:03:00", "1000", "1", "1"}, {"Two"}});
    SongGridModel grid(songGridColumns());
    grid.setRows(allRows());
    clsDbSong& one = modDB::modelOf(db_).songs[1];
    one.title = "Uno &#38; Dos";
    one.rating = 5;
    EXPECT_EQ(grid.data(grid.index(0, colTitle), Qt::DisplayRole).toString(), "Uno & Dos");
    EXPECT_EQ(grid.cell(0, colRating), "5");

    // The comment as typed stays in the row, where the song would show "x-y".
    const std::vector<char> first{1, 0};
    grid.editRows(
        [&](SongRows& rows) { return applyComment(modDB::modelOf(db_), rows, first, "x/y"); });
    EXPECT_EQ(one.comment, "x/y");
    EXPECT_EQ(grid.cell(0, colComments), "x/y");
    // A rating set to what the song holds keeps the row the song's: a later change shows.
    grid.editRows([&](SongRows& rows) {
        return applyRating(modDB::modelOf(db_), rows, {0, 1}, 2);
    });
    modDB::modelOf(db_).songs[2].rating = 4;
    EXPECT_EQ(grid.cell(1, colRating), "4");

    // A new number in the index cell points the row at that song.
    grid.editRows([&](SongRows& rows) {
        rows.setCell(1, colIndex, "1");
        return std::vector<int>{};
    });
    EXPECT_EQ(grid.cell(1, colTitle), "Uno & Dos");
    EXPECT_EQ(grid.rows().songIndex(1), 1);

    modDB::modelOf(db_).songs.resize(1);
    EXPECT_EQ(grid.data(grid.index(1, colTitle), Qt::DisplayRole).toString(), "");
    EXPECT_EQ(grid.rows()[1].SubItems(colIndex), "1");
}

TEST_F(SongRowsDb, FindByTitlePrefix) {
    makeModel({{"Hello"}, {"Say hello"}, {"HELLO again"}, {"Help"}});
    auto rows = allRows();
    EXPECT_EQ(findTitlePrefix(rows, "hello", 1), 1);
    EXPECT_EQ(findTitlePrefix(rows, "hello", 2), 3);
    EXPECT_EQ(findTitlePrefix(rows, "hello", 4), 0);
    EXPECT_EQ(findTitlePrefix(rows, "hello", 9), 0);
    EXPECT_EQ(findTitlePrefix(rows, "say", 1), 2);
    EXPECT_EQ(findTitlePrefix(rows, "llo", 1), 0);  // the middle of a title never matches
}

TEST_F(PlaylistListDb, RowsChoicesAndSkippedPlaylists) {
    makeModel({{"One"}, {"Two"}});
    auto add = [this](const char* name, bool podcast = false, bool deleted = false) {
        clsDbPlayList pl;
        pl.setPlayListName(QString::fromUtf8(name));
        pl.setIsPlayListPodCast(podcast);
        pl.setFlagDelete(deleted);
        modDB::modelOf(db_).playlists.push_back(pl);
        ++modDB::modelOf(db_).playlistCount;
    };
    add("Gone", false, true);
    add("   ");
    add("Casts", true);
    add("ab\\>  Cut ");
    modDB::modelOf(db_).smartPlaylists[6].AddID(2);
    auto full = buildPlaylistList(modDB::modelOf(db_), true);
    QStringList texts;
    for (const auto& r : full.rows) texts << r.text;
    EXPECT_EQ(texts, (QStringList{"All songs (2)", "Casts (0)", "ab\\>  Cut  (0)", "60's Music (0)",
                                  "70's Music (0)", "80's Music (0)", "90's Music (0)",
                                  "Videos (0)", "My Top Rated (1)"}));
    EXPECT_EQ(full.rows[1].listNumber, 4);  // the playlist's own number, not its row
    EXPECT_EQ(full.rows[1].key, "PL4");
    EXPECT_EQ(full.rows[1].image, 33);
    EXPECT_EQ(full.rows[8].listNumber, 5 + 6);
    EXPECT_EQ(full.choices, (QStringList{"All songs", "Casts", "Cut"}));
    auto light = buildPlaylistList(modDB::modelOf(db_), false);
    EXPECT_EQ(light.rows[1].image, 33);
    EXPECT_EQ(light.rows[2].image, 30);
    EXPECT_EQ(light.choices.last(), "ab\\>  Cut ");
}

TEST(PlaylistList, BuiltInNamesAreWholeNames) {
    struct Case {
        const char* name;
        bool builtIn;
    } cases[] = {{"All songs", true},    {"ALL SONGS", true},
                 {"My Top Rated", true}, {"60's Music", true},
                 {"videos", true},       {"70's Videos Mix", false},
                 {"my top 40", false},   {"All songs I like", false},
                 {"90's", false}};
    for (const Case& c : cases) EXPECT_EQ(isBuiltInPlaylist(c.name), c.builtIn) << c.name;
}

TEST_F(PlaylistEditsDb, DropAddsOnlyNewMembers) {
    makeModel({{"A"}, {"B"}, {"C"}});
    clsDbPlayList pl;
    pl.setPlayListName("Mine");
    pl.AddID(2);
    modDB::modelOf(db_).playlists.push_back(pl);
    modDB::modelOf(db_).playlistCount = 2;
    db_.markInStep();
    // Through the database, as the list's drop makes it: marked only where a song was added.
    const auto drop = [this] {
        int added = 0;
        db_.edit([&added](modDB::SongModel& model) {
            added = addSongsToPlaylist(model, 2, {1, 2, 3});
            return added > 0;
        });
        return added;
    };
    EXPECT_EQ(drop(), 2);
    EXPECT_TRUE(db_.edited());
    EXPECT_EQ(modDB::modelOf(db_).playlists[2].entries(), (std::vector<qint32>{2, 1, 3}));
    db_.markInStep();
    EXPECT_EQ(drop(), 0);
    EXPECT_FALSE(db_.edited());
}

TEST_F(SongDeletionDb, ModelChangesMatchOneByOneRemoval) {
    makeModel({{"A"}, {"B"}, {"C"}, {"D"}, {"E"}});
    clsDbPlayList mine;
    mine.setPlayListName("Mine");
    for (qint32 id : {5, 2, 4, 2, 1}) mine.AddID(id);
    modDB::modelOf(db_).playlists.push_back(mine);
    modDB::modelOf(db_).playlistCount = 2;
    for (qint32 id : {4, 2, 4}) modDB::modelOf(db_).smartPlaylists[3].AddID(id);
    clsDbPlayList oneByOne = modDB::modelOf(db_).playlists[2];
    oneByOne.RemoveID(2);
    oneByOne.RemoveID(4);

    removeSongsFromPlaylist(modDB::modelOf(db_), 2, {2, 4});
    EXPECT_EQ(modDB::modelOf(db_).playlists[2].entries(), oneByOne.entries());
    EXPECT_EQ(modDB::modelOf(db_).playlists[2].PlayListHash(), oneByOne.PlayListHash());
    EXPECT_FALSE(modDB::modelOf(db_).playlists[2].holds(2));
    EXPECT_EQ(modDB::modelOf(db_).playlists[1].NumSongs(), 5);  // "All songs" untouched
    EXPECT_TRUE(modDB::modelOf(db_).smartPlaylists[3].entries().empty());

    removeSongsFromIpod(modDB::modelOf(db_), {1, 3});
    EXPECT_TRUE(modDB::modelOf(db_).songs[1].FlagDelete);
    EXPECT_TRUE(modDB::modelOf(db_).songs[3].title.isEmpty());
    EXPECT_EQ(modDB::modelOf(db_).playlists[1].entries(), (std::vector<qint32>{2, 4, 5}));
    EXPECT_EQ(modDB::modelOf(db_).playlists[2].entries(), (std::vector<qint32>{5}));
}

TEST(SongDeletion, OnlyFilesInTheMusicFoldersMayGo) {
    struct Case {
        const char* fileName;
        bool allowed;
    } cases[] = {
        {"\\iPod_Control\\Music\\F07\\ABCD.mp3", true},
        {"\\ipod_control\\music\\f12\\it's & 100% \"q\" \xc3\xa9.m4a", true},
        {"\\iPod_Control\\Music\\F07\\..\\..\\iTunes\\iTunesDB", false},
        {"\\iPod_Control\\iTunes\\iTunesDB", false},
        {"\\iPod_Control\\Music\\F07", false},
        {"\\iPod_Control\\Music\\X07\\a.mp3", false},
        {"\\iPod_Control\\Music\\F07\\sub\\a.mp3", false},
        {"\\Mellowin.ini", false},
        {"iPod_Control\\Music\\F07\\a.mp3", false},
        {"\\\\server\\share\\a.mp3", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(songFilePath("E:", QString::fromUtf8(c.fileName)).has_value(), c.allowed)
            << c.fileName;
    EXPECT_EQ(*songFilePath("E:\\", "\\iPod_Control\\Music\\F07\\A.mp3"),
              "E:\\iPod_Control\\Music\\F07\\A.mp3");
    EXPECT_EQ(deleteBatchLine("E:\\iPod_Control\\Music\\F07\\A B.mp3"),
              "DEL \"E:\\iPod_Control\\Music\\F07\\A B.mp3\"");
}

TEST(SongEdits, RatingAndYearPrompts) {
    using O = InputCheck::Outcome;
    struct Case {
        std::optional<QString> answer;
        O outcome;
        const char* message;
        int value;
    };
    const Case ratings[] = {
        {std::nullopt, O::Stop, "", 0},
        {" ", O::Stop, "", 0},
        {"7", O::AskAgain, "Invalid rating, re-enter new value of 0, 1, 2 ,3 ,4 or 5", 0},
        {"12", O::Stop, "Rating must be value 0,1,2,3,4 or 5", 0},
        {" 3", O::Stop, "Rating must be value 0,1,2,3,4 or 5", 0},
        {"x", O::Stop, "You must enter a number only!", 0},
        {"0", O::Take, "", 0},
        {"3", O::Take, "", 3},
    };
    for (const Case& c : ratings) {
        auto got = checkRatingInput(c.answer);
        EXPECT_EQ(got.outcome, c.outcome) << c.answer.value_or("<cancel>").toStdString();
        EXPECT_EQ(got.message, c.message);
        EXPECT_EQ(got.value, c.value);
    }
    const Case years[] = {
        {"1899", O::AskAgain, "Invalid year, re-enter new value", 0},
        {"2027", O::AskAgain, "Invalid year, re-enter new value", 0},
        {"1900", O::Take, "", 1900},
        {"2026", O::Take, "", 2026},
        {"0000", O::Take, "", 0},
        // The iPod holds a year without a sign: one with a sign is asked again.
        {"-123", O::AskAgain, "Invalid year, re-enter new value", 0},
        {"85", O::Stop, "Year format must be YYYY", 0},
        {"19x5", O::Stop, "Year must be a number!", 0},
    };
    for (const Case& c : years) {
        auto got = checkYearInput(c.answer, 2026);
        EXPECT_EQ(got.outcome, c.outcome) << c.answer->toStdString();
        EXPECT_EQ(got.message, c.message);
        EXPECT_EQ(got.value, c.value);
    }
    EXPECT_EQ(commentFromInput(QString("  say \"hi\" ")), QString("say 'hi'"));
    EXPECT_EQ(commentFromInput(QString("   ")), std::nullopt);
}

TEST_F(SongEditsDb, EditsReachSelectedRowsAndTheirSongsOnly) {
    makeModel({{"A", "", "", "0:01:00", "1", "1", "3"},
               {"B"},
               {"C", "", "", "0:01:00", "1", "1", "0", "0", "\\iPod_Control\\Music\\F00\\C.mp3",
                "Same"}});
    auto rows = allRows();
    std::vector<char> sel{1, 0, 1};
    EXPECT_EQ(applyRating(modDB::modelOf(db_), rows, sel, 3),
              (std::vector<int>{2}));  // row 1 already has 3
    EXPECT_EQ(modDB::modelOf(db_).songs[3].rating, 3);
    EXPECT_TRUE(modDB::modelOf(db_).songs[3].fileLine().contains("rating=\"3\""));
    EXPECT_EQ(modDB::modelOf(db_).songs[2].rating, 0);
    EXPECT_EQ(applyYear(modDB::modelOf(db_), rows, sel, 1999), (std::vector<int>{0, 2}));
    EXPECT_EQ(rows[2].SubItems(colYear), "1999");
    EXPECT_EQ(applyComment(modDB::modelOf(db_), rows, sel, "same"),
              (std::vector<int>{0}));  // case aside, unchanged
    EXPECT_EQ(modDB::modelOf(db_).songs[1].comment, "same");
}

// The Set edits change the grid's own rows: what an edit changed shows, also when it stops
// part-way (a row naming no song), and the rows it did not reach keep their cells.
TEST_F(SongEditsDb, TheGridShowsWhatAnEditOfItsRowsChanged) {
    makeModel({{"A"}, {"B"}, {"C"}, {"D"}});
    SongGridModel grid(songGridColumns());
    grid.setRows(allRows());
    std::vector<std::pair<int, int>> shown;
    QObject::connect(
        &grid, &QAbstractItemModel::dataChanged,
        [&](const QModelIndex& a, const QModelIndex& b) { shown.emplace_back(a.row(), b.row()); });
    const std::vector<char> sel{0, 1, 1, 0};
    EXPECT_EQ(grid.editRows(
                  [&](SongRows& rows) { return applyRating(modDB::modelOf(db_), rows, sel, 4); }),
              (std::vector<int>{1, 2}));
    EXPECT_EQ(grid.rows()[1].SubItems(colRating), "4");
    EXPECT_EQ(grid.rows()[2].SubItems(colRating), "4");
    EXPECT_EQ(grid.rows()[3].SubItems(colRating), "0");
    EXPECT_EQ(shown, (std::vector<std::pair<int, int>>{{1, 2}}));

    // Row 3 names no song: the edit stops there, after row 2 took the new year.
    grid.row(3).setSubItem(colIndex, "99");
    shown.clear();
    const std::vector<char> all{0, 0, 1, 1};
    EXPECT_THROW(grid.editRows([&](SongRows& rows) {
        return applyYear(modDB::modelOf(db_), rows, all, 1999);
    }),
                 std::runtime_error);
    EXPECT_EQ(grid.rows()[2].SubItems(colYear), "1999");
    EXPECT_EQ(modDB::modelOf(db_).songs[3].year, 1999);
    EXPECT_EQ(grid.rows()[1].SubItems(colYear), "0");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_LE(shown[0].first, 2);
    EXPECT_GE(shown[0].second, 2);
}

// A rating of many rows reaches each song's line once, also for a song two rows show, and an
// edit that stops at a row naming no song leaves the lines before it rated and those after
// it as they were, as its rows show.
TEST_F(SongEditsDb, ARatingOfManyRowsReachesEachSongsLineOnce) {
    constexpr size_t kSongs = 9000, kStop = 6000;
    makeModel(std::vector<SongSpec>(kSongs, SongSpec{"S"}));
    auto rows = allRows();
    rows.own(7).setSubItem(colIndex, "1");  // the first song, a second time
    rows.own(kStop).setSubItem(colIndex, "99999");
    const std::vector<char> all(kSongs, 1);
    EXPECT_THROW(applyRating(modDB::modelOf(db_), rows, all, 5), std::runtime_error);
    EXPECT_TRUE(db_.edited());
    for (size_t row = 0; row < kSongs; ++row) {
        if (row == 7 || row == kStop) continue;
        const clsDbSong& song = modDB::modelOf(db_).songs[row + 1];
        const QString want = row < kStop ? "5" : "0";
        ASSERT_EQ(
            song.fileLine().text(),
            QStringLiteral("<file id=\"%1\" rating=\"%2\" compilation=\"0\" />").arg(song.ID, want))
            << row;
        ASSERT_EQ(song.rating, row < kStop ? 5 : 0) << row;
        ASSERT_EQ(rows.cell(row, colRating), want) << row;
    }
}

// Rows removed at once leave the others whole and in their order, whatever the pattern.
TEST_F(SongGridDb, RemovedRowsLeaveTheOthersInOrder) {
    makeModel({{"A"}, {"B"}, {"C"}, {"D"}, {"E"}});
    const std::vector<std::pair<std::vector<int>, QStringList>> cases{
        {{0, 2, 4}, {"B", "D"}},
        {{3, 4}, {"A", "B", "C"}},
        {{0, 1}, {"C", "D", "E"}},
        {{0, 1, 2, 3, 4}, {}},
        {{1, 9, -1}, {"A", "C", "D", "E"}}};
    for (const auto& [gone, left] : cases) {
        SongGridModel grid(songGridColumns());
        grid.setRows(allRows());
        grid.removeRowsAt(gone);
        QStringList titles, songs;
        for (const auto& r : grid.rows()) {
            titles << r.text();
            songs << modDB::modelOf(db_).songs[static_cast<size_t>(r.songIndex())].title;
        }
        EXPECT_EQ(titles, left);
        EXPECT_EQ(songs, left);
    }
}

TEST_F(SongEditsDb, RowsFollowTheirSongsThroughANewRead) {
    makeModel({{"A"}, {"B"}, {"C"}, {"D"}});
    auto rows = allRows();
    std::vector<QString> ids;
    for (const auto& r : rows) ids.push_back(songIdentity(modDB::modelOf(db_), r.songIndex()));
    // A new read that leaves song 2 out numbers the songs after it one lower, and brings
    // back the leading marks the fill had taken off.
    modDB::modelOf(db_).songs.erase(modDB::modelOf(db_).songs.begin() + 2);
    modDB::modelOf(db_).songs[2].title = "- C";
    EXPECT_EQ(remapRows(modDB::modelOf(db_), rows, ids), (std::vector<int>{1}));
    EXPECT_EQ(rows[2].songIndex(), 2);
    EXPECT_EQ(rows.text(2), "C");
    EXPECT_EQ(modDB::modelOf(db_).songs[static_cast<size_t>(rows[2].songIndex())].title, "C");
    EXPECT_EQ(modDB::modelOf(db_).songs[static_cast<size_t>(rows[3].songIndex())].title, "D");
}

// Text columns sort in the order of the user's language: in English (and in a C locale,
// which names none) accented letters stand with their base letters and other scripts
// after Latin; in Swedish "Å" is a letter of its own after "Z".
TEST_F(SongRowsDb, TextSortsInTheUsersLanguage) {
    const QLocale before;
    makeModel({{"t1", "Zed Band"},
               {"t2", "Ångström Ünit"},
               {"t3", "Ω Omega"},
               {"t4", "abba"},
               {"t5", "Émile Évrard"},
               {"t6", "Bob"}});
    const auto rows = allRows();
    struct Case {
        QLocale locale;
        QStringList ascending;
    } cases[] = {
        {QLocale::c(), {"abba", "Ångström Ünit", "Bob", "Émile Évrard", "Zed Band", "Ω Omega"}},
        {QLocale(QLocale::English, QLocale::UnitedKingdom),
         {"abba", "Ångström Ünit", "Bob", "Émile Évrard", "Zed Band", "Ω Omega"}},
        {QLocale(QLocale::Swedish, QLocale::Sweden),
         {"abba", "Bob", "Émile Évrard", "Zed Band", "Ångström Ünit", "Ω Omega"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        QLocale::setDefault(c.locale);
        EXPECT_EQ(column(rows, sortedOrder(rows, colArtist, false), colArtist), c.ascending);
    }
    QLocale::setDefault(before);
}

// The iPod's own smart playlists stand after the user's playlists and before the built-in
// ones, with the members the database lists; a song deleted from the iPod leaves them.
TEST_F(PlaylistListDb, TheIPodsOwnSmartPlaylistsAreRows) {
    makeModel({{"A"}, {"B"}, {"C"}});
    clsDbSmartPlaylist jazz, blank;
    jazz.setPlayListName("All that Jazz");
    jazz.AddID(3);
    jazz.AddID(1);
    modDB::modelOf(db_).iPodSmartPlaylists = {blank, jazz};
    const auto list = buildPlaylistList(modDB::modelOf(db_), true);
    QStringList texts;
    for (const auto& r : list.rows) texts << r.text;
    EXPECT_EQ(texts,
              (QStringList{"All songs (3)", "All that Jazz (2)", "60's Music (0)", "70's Music (0)",
                           "80's Music (0)", "90's Music (0)", "Videos (0)", "My Top Rated (0)"}));
    EXPECT_TRUE(list.rows[1].smart());
    EXPECT_EQ(list.choices, QStringList{"All songs"});
    const std::vector<qint32>* entries =
        playlistEntries(modDB::modelOf(db_), list.rows[1].listNumber);
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (std::vector<qint32>{3, 1}));
    EXPECT_EQ(playlistEntries(modDB::modelOf(db_), list.rows[1].listNumber + 1), nullptr);
    removeSongsFromIpod(modDB::modelOf(db_), {3});
    EXPECT_EQ(*entries, std::vector<qint32>{1});
}
