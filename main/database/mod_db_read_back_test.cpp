// The model after its own write: a read back in place leaves what a read of the file
// would, and the close writes only what the iPod lacks.
#include "main/database/mod_db.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <tuple>
#include <utility>

#include "common/date_format.h"
#include "common/globals.h"
#include "main/database/db_internal.h"
#include "main/database/db_line_text.h"
#include "main/database/db_testing.h"
#include "main/database/mod_db_test_support.h"
#include "main/database/write_back_test_support.h"
#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using workfile_test::kHead;
using workfile_test::songLine;
using workfile_test::WorkFileTest;

namespace {

// What a read of the work file leaves in the model, for comparing two ways to get there.
struct ModelState {
    std::vector<QString> lines;
    std::vector<double> ratings;
    std::array<std::vector<qint32>, 7> smart;
    bool changed = false;
    bool operator==(const ModelState&) const = default;
};

ModelState modelState(const modDB::SongModel& songs) {
    ModelState m;
    for (size_t i = 1; i < songs.songs.size(); ++i) {
        m.lines.push_back(songs.songs[i].fileLine());
        m.ratings.push_back(songs.songs[i].rating);
    }
    for (size_t l = 1; l <= 6; ++l) m.smart[l] = songs.smartPlaylists[l].entries();
    m.changed = songs.changed;
    return m;
}

}  // namespace

// The rating command writes the model and reads it back. While the file is the one it
// wrote and every song kept its place, the read-back is done in the model, and it must
// leave exactly what reading the file would: ratings in stars in the songs and their
// lines, "My Top Rated" following the new ratings, and no edit left for the close.
TEST_F(WorkFileTest, ReadingBackItsOwnWriteLeavesWhatAReadWould) {
    for (const char* f : {"A", "B", "C"})
        music(std::string("iPod_Control/Music/F01/") + f + ".mp3");
    writeFile(workFile(),
              std::string(kHead) + songLine("1", ":iPod_Control:Music:F01:A.mp3", "year=\"1975\"") +
                  songLine("2", ":iPod_Control:Music:F01:B.mp3", "year=\"1984\"") +
                  songLine("3", ":iPod_Control:Music:F01:C.mp3", "year=\"1999\"") +
                  " </files>\n<playlist name=\"P\" plid=\"5\" >\n  <add id=\"3\" />\n</playlist>\n"
                  "</gnuPod>\n");
    // Ratings as the file has them: 80 (four stars) for song 1, none for the others.
    {
        std::string text = readFile(workFile());
        const auto at = text.find("rating=\"0\"");
        text.replace(at, 10, "rating=\"80\"");
        writeFile(workFile(), text);
    }
    ASSERT_TRUE(parse());
    // The command's edit: five stars for song 2, none for song 1.
    for (auto [song, stars] : {std::pair{2, 5}, std::pair{1, 0}}) {
        auto& s = modDB::modelOf(db_).songs[static_cast<size_t>(song)];
        s.fileLine() = modDB::SetSongAttribute(modDB::modelOf(db_), "rating",
                                               QString::number(stars), s.fileLine());
        s.rating = stars;
    }
    bool xmlOnly = true;
    testing_support::writeDb(db_, xmlOnly);
    EXPECT_EQ(toolRuns_, 1);  // a rated song's line was edited: the iPod is written

    int reads = 0, refreshes = 0;
    auto r1 = QObject::connect(&db_.events(), &modDB::DatabaseEvents::reread,
                               [&](modDB::AfterReread) { ++reads; });
    auto r2 =
        QObject::connect(&db_.events(), &modDB::DatabaseEvents::refreshed, [&] { ++refreshes; });
    EXPECT_TRUE(modDB::ReadBackWritten(db_, modDB::AfterReread::KeepRows));
    EXPECT_EQ(std::pair(reads, refreshes), std::pair(0, 1));
    EXPECT_EQ(toolRuns_, 1);  // no second write-back
    const ModelState inPlace = modelState(modDB::modelOf(db_));
    EXPECT_EQ(inPlace.ratings, (std::vector<double>{0, 5, 0}));
    EXPECT_EQ(inPlace.smart[6], std::vector<qint32>{2});
    EXPECT_FALSE(inPlace.changed);
    ASSERT_TRUE(parse());
    EXPECT_EQ(inPlace, modelState(modDB::modelOf(db_)));

    // A song the write leaves out renumbers the others, and a file changed since the write
    // may hold anything: both are read.
    for (int round = 0; round < 2; ++round) {
        if (round == 0) modDB::modelOf(db_).songs[1].FlagDelete = true;
        testing_support::writeDb(db_, xmlOnly);
        if (round == 1) writeFile(workFile(), readFile(workFile()) + "\n");
        EXPECT_TRUE(modDB::ReadBackWritten(db_, modDB::AfterReread::KeepRows));
        // Read on a thread of its own: the call returns at once, and the views hear of its end.
        EXPECT_TRUE(db_.reading());
        if (reads != round + 1) {
            QEventLoop readEnds;
            QObject::connect(&db_.events(), &modDB::DatabaseEvents::reread, &readEnds,
                             &QEventLoop::quit);
            QTimer::singleShot(30000, &readEnds, &QEventLoop::quit);
            readEnds.exec();
        }
        EXPECT_EQ(reads, round + 1);
        EXPECT_FALSE(db_.reading());
        EXPECT_EQ(modDB::modelOf(db_).songs.size(), 3u);
    }
    EXPECT_EQ(refreshes, 1);
    QObject::disconnect(r1);
    QObject::disconnect(r2);
}

// The read back takes where the write found each line's rating and movie flag while it made
// the line, and looks a line through again once an edit among the write's events changed it:
// either way it leaves what it leaves when it looks every line through.
TEST_F(WorkFileTest, ReadingBackWhereTheWriteFoundTheValuesLeavesWhatLookingThemUpDoes) {
    for (const char* f : {"A", "B", "C"})
        music(std::string("iPod_Control/Music/F01/") + f + ".mp3");
    struct Case {
        const char* what;
        void (*meanwhile)(modDB::SongModel&);
    } cases[] = {
        {"nothing meanwhile", [](modDB::SongModel&) {}},
        {"a longer comment before the rating meanwhile",
         [](modDB::SongModel& songs) {
             auto& s = songs.songs[1];
             s.fileLine() =
                 modDB::SetSongAttribute(songs, "comment", "a much longer comment", s.fileLine());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<ModelState, 2> states;
        for (const bool marked : {true, false}) {
            std::string text =
                std::string(kHead) +
                songLine("1", ":iPod_Control:Music:F01:A.mp3", "comment=\"x\" year=\"1975\"") +
                songLine("2", ":iPod_Control:Music:F01:B.mp3", "year=\"1984\"") +
                songLine("3", ":iPod_Control:Music:F01:C.mp3", "year=\"1999\"") +
                " </files>\n</gnuPod>\n";
            text.replace(text.rfind("movie_flag=\"0\""), 14, "movie_flag=\"1\"");
            writeFile(workFile(), text);
            ASSERT_TRUE(parse());
            for (auto [song, stars] : {std::pair{1, 4}, std::pair{2, 5}, std::pair{3, 2}}) {
                auto& s = modDB::modelOf(db_).songs[static_cast<size_t>(song)];
                s.fileLine() = modDB::SetSongAttribute(modDB::modelOf(db_), "rating",
                                                       QString::number(stars), s.fileLine());
                s.rating = stars;
            }
            bool xmlOnly = true;
            testing_support::writeDb(db_, xmlOnly);
            c.meanwhile(modDB::modelOf(db_));
            if (!marked) modDB::writeBackOf(db_).dropLineMarks();
            EXPECT_TRUE(modDB::ReadBackWritten(db_, modDB::AfterReread::KeepRows));
            states[marked ? 0 : 1] = modelState(modDB::modelOf(db_));
        }
        EXPECT_EQ(states[0], states[1]);
        EXPECT_EQ(states[0].ratings, (std::vector<double>{4, 5, 2}));
        EXPECT_EQ(states[0].smart[5], std::vector<qint32>{3});  // the one movie
        EXPECT_EQ(states[0].smart[6], (std::vector<qint32>{1, 2}));
    }
}

// A write the work file could not take (a full disk) leaves the file as it was: the edit is
// still only in the model, and the close still writes it, rated songs or none.
TEST_F(WorkFileTest, AnEditAWorkFileWriteDidNotTakeIsLeftForTheClose) {
    for (const char* rating : {"0", "60"}) {
        SCOPED_TRACE(rating);
        music("iPod_Control/Music/F01/A.mp3");
        writeFile(workFile(), std::string(kHead) +
                                  songLine("1", ":iPod_Control:Music:F01:A.mp3", "year=\"1975\"") +
                                  " </files>\n</gnuPod>\n");
        std::string text = readFile(workFile());
        text.replace(text.find("rating=\"0\""), 10, std::string("rating=\"") + rating + "\"");
        writeFile(workFile(), text);
        ASSERT_TRUE(parse());
        bool xmlOnly = false;
        ASSERT_TRUE(testing_support::writeDb(db_, xmlOnly));
        ASSERT_FALSE(db_.needsWrite());
        const std::string before = readFile(workFile());

        auto& song = modDB::modelOf(db_).songs[1];
        song.fileLine() =
            modDB::SetSongAttribute(modDB::modelOf(db_), "year", "1987", song.fileLine());
        song.year = 1987;
        dialogs_->expectMessage("");
        // A rated song's line changes scale in every write: that one was for the iPod too.
        if (std::string(rating) != "0") dialogs_->expectMessage("The iPod was not updated");
        {
            const testing_support::FileSizeLimit full(64);
            xmlOnly = true;
            EXPECT_FALSE(testing_support::writeDb(db_, xmlOnly));
        }
        EXPECT_EQ(readFile(workFile()), before);
        EXPECT_TRUE(db_.needsWrite()) << "the close would not write the edit";

        // The close's write puts it down.
        xmlOnly = false;
        ASSERT_TRUE(testing_support::writeDb(db_, xmlOnly));
        EXPECT_NE(readFile(workFile()).find("year=\"1987\""), std::string::npos);
        EXPECT_FALSE(db_.needsWrite());
    }
}

// A value the song holds as a number that the file holds as no number (or as nothing) is
// written back as the file held it; only what the user set changes, and only there.
TEST_F(WorkFileTest, ValuesThatAreNoNumbersAreWrittenBackAsTheFileHeldThem) {
    for (const char* f : {"A", "B", "C"})
        music(std::string("iPod_Control/Music/F01/") + f + ".mp3");
    const std::string odd =
        "<file addtime=\"1\" artworkcnt=\"n/a\" artworksize=\"100\" bitrate=\"fast\" "
        "cdnum=\"\" cds=\"two\" dbid_1=\"0100000000000000\" filesize=\"big\" id=\"1\" "
        "mediatype=\"video\" movie_flag=\"0\" path=\":iPod_Control:Music:F01:A.mp3\" "
        "playcount=\"many\" rating=\"\" songnum=\"x\" songs=\"?\" time=\"long\" "
        "title=\"Odd\" year=\"abc\" />";
    const std::string badRating =
        "<file id=\"2\" path=\":iPod_Control:Music:F01:B.mp3\" rating=\"abc\" title=\"B\" "
        "year=\"\" />";
    const std::string plain =
        "<file id=\"3\" path=\":iPod_Control:Music:F01:C.mp3\" rating=\"0\" title=\"C\" "
        "year=\"1999\" />";
    writeFile(workFile(), std::string(kHead) + "  " + odd + "\n  " + badRating + "\n  " + plain +
                              "\n </files>\n</gnuPod>\n");
    dialogs_->expectMessage("Type mismatch");
    ASSERT_TRUE(parse());
    ASSERT_EQ(modDB::modelOf(db_).songs.size(), 4u);
    const clsDbSong& s1 = modDB::modelOf(db_).songs[1];
    EXPECT_EQ(std::tuple(s1.rating, s1.year, s1.lengthMs), std::tuple(0.0, 0, qint64{0}));
    EXPECT_FALSE(s1.bitrate || s1.sizeBytes || s1.artworkCount || s1.playcount());

    // The user's edits: a year for the song whose rating is no number, stars for the plain one.
    auto& s2 = modDB::modelOf(db_).songs[2];
    s2.fileLine() = modDB::SetSongAttribute(modDB::modelOf(db_), "year", "1987", s2.fileLine());
    s2.year = 1987;
    auto& s3 = modDB::modelOf(db_).songs[3];
    s3.fileLine() = modDB::SetSongAttribute(modDB::modelOf(db_), "rating", "4", s3.fileLine());
    s3.rating = 4;
    db_.markEdited();
    bool xmlOnly = true;
    ASSERT_TRUE(testing_support::writeDb(db_, xmlOnly));

    std::vector<std::string> lines;
    std::istringstream written(readFile(workFile()));
    for (std::string line; std::getline(written, line);)
        if (line.find("<file ") != std::string::npos) lines.push_back(line.substr(3));
    std::string edited2 = badRating, edited3 = plain;
    edited2.replace(edited2.find("year=\"\""), 7, "year=\"1987\"");
    edited3.replace(edited3.find("rating=\"0\""), 10, "rating=\"80\"");
    EXPECT_EQ(lines, (std::vector<std::string>{odd, edited2, edited3}));
}

// Another program that rewrites the iPod's database with as many bytes, within one tick of
// the FAT clock (the time is put back here), is still seen, wherever its change lies; the
// same bytes written again are not taken for a change.
TEST_F(WorkFileTest, AnotherProgramsSameSizeSameTimeChangeIsSeen) {
    const fs::path db = ipod_.path() / "iPod_Control/iTunes/iTunesDB";
    std::string bytes(700 * 1024 + 37, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
    writeFile(db, bytes);
    const auto time = fs::last_write_time(db);
    modDB::NoteIPodDatabaseRead(db_);
    EXPECT_FALSE(db_.iPodDatabaseChangedElsewhere());
    for (size_t at : {size_t{0}, size_t{256 * 1024}, bytes.size() / 2, bytes.size() - 1}) {
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        writeFile(db, changed);
        fs::last_write_time(db, time);
        EXPECT_TRUE(db_.iPodDatabaseChangedElsewhere()) << "a change at byte " << at;
    }
    writeFile(db, bytes);
    EXPECT_FALSE(db_.iPodDatabaseChangedElsewhere());
}

// The close asks one question of the database: whether the iPod lacks anything of this
// copy's. A work file another copy changed meanwhile holds none of this copy's edits.
TEST_F(WorkFileTest, TheCloseWritesOnlyWhatTheIPodLacks) {
    music("iPod_Control/Music/F01/A.mp3");
    const std::string text = std::string(kHead) +
                             "  <file compilation=\"\" id=\"1\" "
                             "path=\":iPod_Control:Music:F01:A.mp3\" title=\"A\" />\n"
                             " </files>\n</gnuPod>\n";
    writeFile(workFile(), text);
    ASSERT_TRUE(parse());
    modDB::SongDatabase& db = db_;
    const auto fileTime = [&] {
        return ModMainCode::GeneralDate(
            QFileInfo(QString::fromStdString(workFile().string())).lastModified());
    };
    const auto asRead = [&] {
        db.markInStep();
        modDB::writeBackOf(db).noteIPodWritten();
        modDB::modelOf(db).dbModTime = fileTime();
    };
    asRead();
    EXPECT_FALSE(db.needsWrite());
    const struct {
        const char* what;
        std::function<void()> make;
    } asks[] = {
        {"an edit", [&] { db.markEdited(); }},
        {"a failed write", [&] { modDB::writeBackOf(db).noteIPodBehind(); }},
        {"a write to the work file alone",
         [&] { modDB::writeBackOf(db).noteWrittenToWorkFileAlone(); }},
        {"a file time never noted", [&] { modDB::modelOf(db).dbModTime.clear(); }},
    };
    for (const auto& a : asks) {
        asRead();
        a.make();
        EXPECT_TRUE(db.needsWrite()) << a.what;
    }
    // The work file rewritten later, by another copy: nothing of this copy's to write.
    asRead();
    const auto later = fs::last_write_time(workFile()) + std::chrono::seconds(5);
    writeFile(workFile(), text + "\n");
    fs::last_write_time(workFile(), later);
    EXPECT_FALSE(db.needsWrite());
    // ...and by this copy's own tools, whose write it noted: the iPod lacks it.
    modDB::ModelIsWorkFile(db_);
    EXPECT_TRUE(db.needsWrite());
}

// As the copy ends, the work file goes only when the iPod holds all it holds: one with an
// edit the iPod lacks, one another program changed or holds stays for the next start.
TEST_F(WorkFileTest, TheWorkFileGoesAtTheEndOnlyWhenTheIPodHoldsIt) {
    music("iPod_Control/Music/F01/A.mp3");
    const std::string text = std::string(kHead) +
                             "  <file compilation=\"\" id=\"1\" "
                             "path=\":iPod_Control:Music:F01:A.mp3\" title=\"A\" />\n"
                             " </files>\n</gnuPod>\n";
    int held = -1;
    const auto asRead = [&] {
        modDB::Reset(db_);
        writeFile(workFile(), text);
        ASSERT_TRUE(parse());
        modDB::ModelIsWorkFile(db_);
        modDB::modelOf(db_).dbModTime = ModMainCode::GeneralDate(
            QFileInfo(QString::fromStdString(workFile().string())).lastModified());
    };
    const struct {
        const char* what;
        std::function<void()> make;
    } kept[] = {
        {"an edit not written", [&] { db_.markEdited(); }},
        {"a failed write", [&] { modDB::writeBackOf(db_).noteIPodBehind(); }},
        {"a write to the work file alone",
         [&] { modDB::writeBackOf(db_).noteWrittenToWorkFileAlone(); }},
        {"a change by another program",
         [&] {
             const auto later = fs::last_write_time(workFile()) + std::chrono::seconds(5);
             writeFile(workFile(), text + "\n");
             fs::last_write_time(workFile(), later);
         }},
        {"the song adder's lock on it",
         [&] {
             held = ::open(workFile().c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(::flock(held, LOCK_EX), 0);
         }},
    };
    for (const auto& k : kept) {
        asRead();
        k.make();
        EXPECT_FALSE(modDB::RemoveWorkFileHeldByIPod(db_)) << k.what;
        EXPECT_TRUE(fs::exists(workFile())) << k.what;
        if (held >= 0) ::close(std::exchange(held, -1));
    }
    asRead();
    EXPECT_TRUE(modDB::RemoveWorkFileHeldByIPod(db_));
    EXPECT_FALSE(fs::exists(workFile()));
}
