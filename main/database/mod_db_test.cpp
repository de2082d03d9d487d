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

TEST(Helpers, GetParmFormatMsAsTimeAndPaths) {
    modDB::SongDatabase db;
    modDB::modelOf(db).currentDbLine =
        "<file comment=\"see title=x\" title=\"Real\" Rating=\"60\" open=\"x />";
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"title", " title="},  // a blank, the name and "=" inside an earlier value wins
        {"rating=", "60"},
        {"missing", ""},
        {"open", ""},  // unclosed
    };
    for (const auto& c : cases) {
        QString name = c.name;
        EXPECT_EQ(modDB::GetParm(db, name), c.value) << c.name;
        EXPECT_TRUE(name.endsWith('='));
    }
    struct Ms {
        double ms;
        const char* text;
    } times[] = {{0, "0:00:00"},        {3600000, "1:00:00"}, {3723000, "1:02:03"},
                 {59000, "0:00:59"},    {59500, "0:01:00"},   {1e15, "0:00:00"},
                 {36000000, "10:00:00"}};
    for (const auto& t : times) EXPECT_EQ(modDB::FormatMsAsTime(t.ms), t.text) << t.ms;
    EXPECT_EQ(modDB::ColonPathToBackslash(":iPod_Control:Music:F01:a.mp3"),
              "\\iPod_Control\\Music\\F01\\a.mp3");
}

TEST(LineEdits, SetAndRemoveAttributes) {
    // Every edit marks the model it was handed.
    modDB::SongModel songs;
    const QString base =
        "<file album=\"The year zero\" genre=\"Pop\" title=\"A  B\" compilation=\"\" year=\"1999\" "
        "/>";
    struct Case {
        const char* name;
        const char* value;
        QString line;
        QString want;
    } cases[] = {
        {"genre", "R&B", base,
         "<file album=\"The year zero\" genre=\"R&amp;B\" title=\"A  B\" compilation=\"\" "
         "year=\"1999\" />"},
        {"comment", "hi", base,
         "<file album=\"The year zero\" genre=\"Pop\" title=\"A  B\" comment=\"hi\" "
         "compilation=\"\" year=\"1999\" />"},
        {"year", "2001", base,
         "<file album=\"The year zero\" genre=\"Pop\" title=\"A  B\" compilation=\"\" "
         "year=\"2001\" "
         "/>"},
        {"title", "X", "<file Title=\"Old\" />", "<file title=\"X\" />"},
        // The value is set as typed, its blanks and all, and nothing else changes: not the
        // blanks of another value (a file named with two blanks), nor those between values.
        {"genre", "R&B  Soul", "<file genre=\"Pop\" title=\"A B\" year=\"1999\" />",
         "<file genre=\"R&amp;B  Soul\" title=\"A B\" year=\"1999\" />"},
        {"rating", "4",
         "<file path=\":iPod_Control:Music:F00:a  b.mp3\" rating=\"60\" title=\"Two  Blanks Song\" "
         "/>",
         "<file path=\":iPod_Control:Music:F00:a  b.mp3\" rating=\"4\" title=\"Two  Blanks Song\" "
         "/>"},
        {"comment", "a  b", "<file comment=\"\" title=\"Two  Blanks\" compilation=\"0\" />",
         "<file title=\"Two  Blanks\" comment=\"a  b\" compilation=\"0\" />"},
        {"Year", "1999", "<file  id=\"9\"  year=\"0\"   path=\"x  y\" />",
         "<file  id=\"9\"  Year=\"1999\"   path=\"x  y\" />"},
        {"comment", "c", "<file  title=\"x  y\"  />", "<file  title=\"x  y\"  comment=\"c\" />"},
        {"year", "2001", "<file genre=\"Pop\" year=\"1999\"/>",
         "<file genre=\"Pop\" year=\"2001\"/>"},
        // No compilation attribute: the value still lands, before the element's end.
        {"comment", "kept", "<file title=\"T\" />", "<file title=\"T\" comment=\"kept\" />"},
        {"comment", "now", "<file comment=\"\" title=\"T\" />",
         "<file title=\"T\" comment=\"now\" />"},
        // Line breaks and non-ASCII never split or break the line.
        {"comment", "a\r\nb \xc3\xbc", "<file compilation=\"\" />",
         "<file comment=\"a&#x0a;b &#xfc;\" compilation=\"\" />"},
        // Characters of several bytes before and after the value leave it where it stands.
        {"year", "2001", "<file title=\"Mot\xc3\xb6rhead \xe6\x9d\xb1\" year=\"1999\" />",
         "<file title=\"Mot\xc3\xb6rhead \xe6\x9d\xb1\" year=\"2001\" />"},
        {"genre", "R&B", "<file genre=\"\xc3\xbc\xc3\xbc\" title=\"\xc3\xa9\" />",
         "<file genre=\"R&amp;B\" title=\"\xc3\xa9\" />"},
        {"comment", "x", "<file title=\"\xc3\xa9  \xc3\xa9\" compilation=\"\" />",
         "<file title=\"\xc3\xa9  \xc3\xa9\" comment=\"x\" compilation=\"\" />"},
    };
    for (const auto& c : cases) {
        songs.changed = false;
        EXPECT_EQ(modDB::SetSongAttribute(songs, c.name, QString::fromUtf8(c.value), c.line),
                  c.want)
            << c.name;
        EXPECT_TRUE(songs.changed);
        // A song's kept line takes the same edit.
        clsDbSong song;
        song.fileLine() = c.line;
        songs.changed = false;
        modDB::EditSongAttribute(songs, song.fileLine(), c.name, QString::fromUtf8(c.value));
        EXPECT_EQ(song.fileLine().text(), c.want) << c.name;
        EXPECT_TRUE(songs.changed);
    }
    // Lines the bytes' way leaves to the text's way, or takes itself, end as the text's way
    // ends them: a name first spelt inside another value, in another case, a pair of blanks.
    const struct {
        const char* name;
        const char* value;
        const char* line;
    } alike[] = {
        {"rating", "2", "<file comment=\"x rating=55\" rating=\"40\" />"},
        {"rating", "2", "<file comment=\"x rating=\"5\" rating=\"40\" />"},
        {"rating", "2", "<file Rating=\"40\" title=\"T\" />"},
        {"rating", "2", "<file album=\"aaaaaaaaaaaaa\"  rating=\"40\" />"},
        {"rating", "2", "<file album=\"aaaaaaaaaaaaaa\" rating=\"40\"  />"},
        {"rating", "2", "<file rating=\"\" />"},
        {"rating", "100", "<file rating=\"2\" title=\"T\" />"},
    };
    for (const auto& c : alike) {
        const QString want = modDB::SetSongAttribute(songs, c.name, c.value, c.line);
        clsDbSong song;
        song.fileLine() = QString::fromUtf8(c.line);
        modDB::EditSongAttribute(songs, song.fileLine(), c.name, c.value);
        EXPECT_EQ(song.fileLine().text(), want) << c.line;
        clsDbSong many;
        many.fileLine() = QString::fromUtf8(c.line);
        modDB::EditSongsAttribute(songs, {&many}, c.name, c.value);
        EXPECT_EQ(many.fileLine().text(), want) << c.line;
    }
    songs.changed = false;
    const QString noDbid = "<file id=\"1\" />";
    EXPECT_EQ(modDB::RemoveSongAttribute(songs, "dbid_2", noDbid), noDbid);
    EXPECT_FALSE(songs.changed);
    // Wherever the attribute stands, one blank is left between its neighbours, and every other
    // blank of the line stays.
    const struct {
        const char* name;
        const char* line;
        const char* want;
    } removals[] = {
        {"dbid_1", "<file dbid_1=\"0100\" id=\"1\" />", "<file id=\"1\" />"},
        {"dbid_2", "<file id=\"1\" dbid_2=\"7\" />", "<file id=\"1\" />"},
        {"dbid_2", "<file id=\"1\" dbid_2=\"7\"/>", "<file id=\"1\" />"},
        {"artworkcnt", "<file id=\"1\" artworkcnt=\"\" title=\"T\" />",
         "<file id=\"1\" title=\"T\" />"},
        {"artworkcnt", "<file title=\"A  B\" id=\"1\" artworkcnt=\"0\" />",
         "<file title=\"A  B\" id=\"1\" />"},
        {"dbid_2", "<file  path=\"a  b\"  dbid_2=\"7\"  id=\"1\" />",
         "<file  path=\"a  b\"   id=\"1\" />"},
        {"ARTWORKSIZE", "<file artworksize=\"0\" id=\"1\" />", "<file id=\"1\" />"},
    };
    for (const auto& r : removals) {
        songs.changed = false;
        EXPECT_EQ(modDB::RemoveSongAttribute(songs, r.name, r.line), r.want) << r.line;
        EXPECT_TRUE(songs.changed);
    }
}

TEST_F(WorkFileTest, ReadsSongsPlaylistsAndSmartPlaylists) {
    music("iPod_Control/Music/F01/A.mp3");
    music("iPod_Control/Music/F02/B.mp4");
    music("iPod_Control/Music/F03/C.mp3");
    std::string text = kHead;
    text += songLine("2", ":iPod_Control:Music:F01:a.MP3",
                     "rating=\"60\" year=\"19??\" title=\"He said &quot;hi&quot; &amp;lt;\" "
                     "artist=\"AC/DC\" album=\"UNKNOWN ALBUM\"");
    text += songLine(
        "1", ":iPod_Control:Music:F02:B.mp4",
        "rating=\"70\" year=\"1975\" title=\"Mot&#xf6;rhead / Live\" dbid_1=\"ABCDEF1234500000\" "
        "playcount=\"12\" volume=\"&#x2d;30\" lastplay=\"3600\"");
    text += songLine("7", ":iPod_Control:Music:F09:gone.mp3", "year=\"1985\"");
    text += songLine("8", "", "year=\"Year\"");
    text += songLine("9", ":iPod_Control:Music:F03:C.mp3",
                     "rating=\"4\" year=\"year\" movie_flag=\"1\" bpm=\"120\"");
    text += songLine("007", ":iPod_Control:Music:F03:C.mp3", "year=\"1999\"");
    text +=
        " </files>\n\n<playlist name=\"Road &amp; Trip\" plid=\"42\" >\n  <add id=\"1\" />\n  <add "
        "id=\"2\" />\n"
        "  <add id=\"7\" />\n  <add id=\"77\" />\n  <add id=\"007\" />\n</playlist>\n\n<playlist "
        "name=\"Pods\" "
        "plid=\"43\" podcast=\"1\">\n"
        "</playlist>\n<playlist name=\"Tight\" plid=\"45\">\n</playlist>\n\n<smartplaylist "
        "name=\"Recent\" plid=\"44\">\n   <add id=\"9\" />\n</smartplaylist>\n\n</gnuPod>\n\r\n";
    writeFile(workFile(), text);
    // Another database's number, kept from before: replaced by this one's.
    writeFile(platform::fs::tempFolderNative() / "dbid.txt", "10000\r\n");
    dialogs_->expectMessage("Type mismatch");  // year "year" is not a number

    ASSERT_TRUE(parse());
    EXPECT_EQ(modDB::modelOf(db_).songCount, 6);
    ASSERT_EQ(modDB::modelOf(db_).songs.size(), 7u);
    const auto& s1 = modDB::modelOf(db_).songs[1];
    EXPECT_EQ(s1.rating, 3);
    EXPECT_TRUE(s1.fileLine().contains(" rating=\"3\""));
    EXPECT_EQ(s1.year, 1900);
    EXPECT_EQ(s1.title, "He said 'hi' &lt;");
    EXPECT_EQ(s1.artist, "AC-DC");
    EXPECT_EQ(s1.album, "Album");
    EXPECT_FALSE(s1.FlagDelete);  // found without regard to case
    EXPECT_EQ(s1.lengthMs, 61000);
    const auto& s2 = modDB::modelOf(db_).songs[2];
    EXPECT_EQ(s2.rating, 3.5);
    EXPECT_EQ(s2.title, QString::fromUtf8("Mot\xc3\xb6rhead - Live"));
    // The values no view shows come from the song's own line when asked, as the reader
    // reads the others: entities decoded, but the path as the line writes it.
    EXPECT_EQ(s1.path(), ":iPod_Control:Music:F01:a.MP3");
    struct Value {
        SongNumber (clsDbSong::*get)() const;
        const clsDbSong& song;
        SongNumber want;
    } values[] = {
        {&clsDbSong::addtime, s1, 1},
        {&clsDbSong::compilation, s1, std::nullopt},
        {&clsDbSong::playcount, s2, 12},
        {&clsDbSong::volume, s2, -30},
        {&clsDbSong::lastplay, s2, 3600},
        {&clsDbSong::bpm, s2, std::nullopt},
        // A line without entities: its first movie flag counts, as the reader's.
        {&clsDbSong::movie_flag, modDB::modelOf(db_).songs[5], 1},
        {&clsDbSong::bpm, modDB::modelOf(db_).songs[5], 120},
    };
    for (const auto& v : values) EXPECT_EQ((v.song.*v.get)(), v.want) << v.want.value_or(-999);
    EXPECT_TRUE(modDB::modelOf(db_).songs[3].FlagDelete);  // missing file
    EXPECT_TRUE(modDB::modelOf(db_).songs[4].FlagDelete);  // no path at all
    EXPECT_EQ(modDB::modelOf(db_).songs[4].year, 0);
    EXPECT_EQ(modDB::modelOf(db_).songs[5].rating, 4);
    // Ratings turned into stars are no edit: a write gives the file's values back.
    EXPECT_FALSE(db_.edited());

    ASSERT_EQ(modDB::modelOf(db_).playlistCount, 4);
    EXPECT_EQ(modDB::modelOf(db_).playlists[1].PlayListName(), "All songs");
    EXPECT_EQ(modDB::modelOf(db_).playlists[1].entries(), (std::vector<qint32>{1, 2, 5, 6}));
    const auto& road = modDB::modelOf(db_).playlists[2];
    EXPECT_EQ(road.PlayListName(), "Road & Trip");
    EXPECT_EQ(road.PlayListPLID(), "42");
    // Ids 1, 2 are positions 2, 1; "007" is a song's id as written, not the number 7.
    EXPECT_EQ(road.entries(), (std::vector<qint32>{2, 1, 6}));
    EXPECT_TRUE(modDB::modelOf(db_).playlists[3].isPlayListPodCast());
    EXPECT_EQ(modDB::modelOf(db_).playlists[3].PlayListPLID(), "43");
    EXPECT_EQ(modDB::modelOf(db_).playlists[4].PlayListPLID(), "45>");  // no blank before ">"
    EXPECT_EQ(
        modDB::modelOf(db_).smartPlaylistText,
        "<smartplaylist name=\"Recent\" plid=\"44\">\n<add id=\"5\" />\n</smartplaylist>\n\n");
    // The same block as a list to show, its member as a position.
    ASSERT_EQ(modDB::modelOf(db_).iPodSmartPlaylists.size(), 1u);
    EXPECT_EQ(modDB::modelOf(db_).iPodSmartPlaylists[0].PlayListName(), "Recent");
    EXPECT_EQ(modDB::modelOf(db_).iPodSmartPlaylists[0].entries(), (std::vector<qint32>{5}));

    EXPECT_EQ(modDB::modelOf(db_).smartPlaylists[2].entries(), (std::vector<qint32>{2}));  // 1975
    EXPECT_TRUE(modDB::modelOf(db_).smartPlaylists[1].entries().empty());  // 1900 is no decade
    EXPECT_EQ(modDB::modelOf(db_).smartPlaylists[5].entries(),
              (std::vector<qint32>{2, 5}));  // .mp4, a movie
    EXPECT_EQ(modDB::modelOf(db_).smartPlaylists[6].entries(),
              (std::vector<qint32>{2, 5}));  // 3.5 and 4 stars

    // The largest seed: "0100000000000000" gives 0x10; "ABCDEF12..." is negative.
    EXPECT_EQ(readFile(platform::fs::tempFolderNative() / "dbid.txt"), "10016\r\n");
    EXPECT_TRUE(modDB::SongPathListContains(db_, "E:\\iPod_Control\\Music\\F09\\gone.mp3"));

    // Reading again gives the same model; the path list keeps growing.
    dialogs_->expectMessage("Type mismatch");
    ASSERT_TRUE(parse());
    EXPECT_EQ(modDB::modelOf(db_).playlists[2].entries(), (std::vector<qint32>{2, 1, 6}));
    EXPECT_EQ(modDB::modelOf(db_).songPathList().count("gone.mp3"), 2);
}

TEST_F(WorkFileTest, PathsOfEveryReadAreKnownUntilReset) {
    music("iPod_Control/Music/F01/A.mp3");
    music("iPod_Control/Music/F02/B.mp3");
    const auto only = [](const std::string& id, const std::string& path) {
        return std::string(kHead) + songLine(id, path, "") + " </files>\n</gnuPod>\n";
    };
    writeFile(workFile(), only("1", ":iPod_Control:Music:F01:A.mp3"));
    ASSERT_TRUE(parse());
    // Asked between two reads: the second read's songs are known after it all the same.
    EXPECT_TRUE(modDB::SongPathListContains(db_, "e:\\ipod_control\\music\\f01\\a.MP3"));
    EXPECT_FALSE(modDB::SongPathListContains(db_, "E:\\iPod_Control\\Music\\F02\\B.mp3"));
    writeFile(workFile(), only("2", ":iPod_Control:Music:F02:B.mp3"));
    ASSERT_TRUE(parse());
    EXPECT_TRUE(modDB::SongPathListContains(db_, "E:\\iPod_Control\\Music\\F02\\B.mp3"));
    EXPECT_TRUE(modDB::SongPathListContains(db_, "E:\\iPod_Control\\Music\\F01\\A.mp3"));
    // Read and forgotten without a look-up between.
    modDB::Reset(db_);
    ASSERT_TRUE(parse());
    modDB::Reset(db_);
    EXPECT_FALSE(modDB::SongPathListContains(db_, "E:\\iPod_Control\\Music\\F02\\B.mp3"));
}

TEST_F(WorkFileTest, MissingEmptyCutOffAndGluedFilesAreRefused) {
    EXPECT_FALSE(parse());  // no file: nothing read, no message
    EXPECT_EQ(endedProgram_, 0);

    music("iPod_Control/Music/F01/A.mp3");
    std::string whole = std::string(kHead) + songLine("1", ":iPod_Control:Music:F01:A.mp3", "") +
                        " </files>\n</gnuPod>\n";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"cut off", whole.substr(0, whole.size() / 2)},
        {"no closing root", std::string(kHead) + songLine("1", ":a", "") + " </files>\n"},
        {"line ends CR LF",
         [&] {
             std::string t;
             for (char c : whole) t += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return t;
         }()},
    };
    for (const auto& c : cases) {
        writeFile(workFile(), c.text);
        dialogs_->expectMessage("Critical error. No data can be read from extracted work file.");
        int before = endedProgram_;
        EXPECT_FALSE(parse()) << c.what;
        EXPECT_EQ(endedProgram_, before + 1) << c.what;
    }
    writeFile(workFile(), whole);
    ASSERT_TRUE(parse());
    EXPECT_EQ(modDB::modelOf(db_).songCount, 1);
}

TEST_F(WorkFileTest, WritesTheModelBackInTheWorkFileLayout) {
    music("iPod_Control/Music/F01/A.mp3");
    music("iPod_Control/Music/F01/B.mp3");
    std::string text = kHead;
    text +=
        "  <file artworkcnt=\"0\" artworksize=\"0\" compilation=\"\" dbid_1=\"0100000000000000\" "
        "dbid_2=\"0\" id=\"10\" path=\":iPod_Control:Music:F01:A.mp3\" rating=\"80\" title=\"A\" "
        "/>\n";
    text +=
        "  <file artworkcnt=\"2\" compilation=\"\" dbid_1=\"0200000000000000\" id=\"11\" "
        "path=\":iPod_Control:Music:F01:B.mp3\" rating=\"70\" title=\"B\" />\n";
    text +=
        "  <file compilation=\"\" id=\"12\" path=\":iPod_Control:Music:F01:gone.mp3\" title=\"C\" "
        "/>\n";
    text +=
        " </files>\n<playlist name=\"Rock &amp; Roll\" plid=\"5\" >\n  <add id=\"11\" />\n  <add "
        "id=\"12\" />\n  <add id=\"10\" />\n</playlist>\n"
        "<smartplaylist name=\"S\" plid=\"6\">\n<add id=\"11\" />\n</smartplaylist>\n</gnuPod>\n";
    writeFile(workFile(), text);
    ASSERT_TRUE(parse());

    auto& pods = modDB::modelOf(db_).playlists.emplace_back();
    pods.setPlayListName("Pods <new>");
    pods.setPlayListPLID("9");
    pods.setIsPlayListPodCast(true);
    modDB::modelOf(db_).playlistCount++;

    bool xmlOnly = true;  // the write's own rating edits send it to the iPod anyway
    testing_support::writeDb(db_, xmlOnly);
    EXPECT_FALSE(xmlOnly);
    EXPECT_EQ(toolRuns_, 1);
    const std::string expected =
        "<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>\n"
        "   <file compilation=\"\" id=\"10\" path=\":iPod_Control:Music:F01:A.mp3\" rating=\"80\" "
        "title=\"A\" />\n"
        "   <file artworkcnt=\"2\" compilation=\"\" dbid_1=\"0200000000000000\" id=\"11\" "
        "path=\":iPod_Control:Music:F01:B.mp3\" rating=\"70\" title=\"B\" />\n"
        " </files>\n\n"
        "<playlist name=\"Rock &amp; Roll\" plid=\"5\" >\n  <add id=\"11\" />\n  <add id=\"10\" "
        "/>\n</playlist>\n\n"
        "<playlist name=\"Pods &lt;new&gt;\" plid=\"9\" podcast=\"1\" >\n</playlist>\n\n"
        "<smartplaylist name=\"S\" plid=\"6\">\n<add id=\"11\" />\n</smartplaylist>\n\n"
        "\n</gnuPod>\n\r\n";
    EXPECT_EQ(readFile(workFile()), expected);
    EXPECT_NE(ranBatch_.find("\r\nCD "), std::string::npos);
    EXPECT_NE(ranBatch_.find("\r\ntoipod.exe -m=E: -n=\"My iPod\"\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(ipod_ / "mlwU.bat"));  // removed after the run
    EXPECT_EQ(saved_.count("Settings/ModTime"), 1u);
    EXPECT_FALSE(modDB::modelOf(db_).dbModTime.isEmpty());

    // The same model written again gives the same text: nothing is escaped twice.
    std::string first = readFile(workFile());
    xmlOnly = true;
    testing_support::writeDb(db_, xmlOnly);
    EXPECT_EQ(readFile(workFile()), first);
}

// A playlist's name is its quoted value, whatever it holds: "=" does not end it, the plid is
// the value after it, and the name comes back the same after a write.
// Lines with characters of several bytes, and a file in Windows-1252, are written back as
// UTF-8 with the write's own edits in the right place.
// The write's edits of a line in one pass over its bytes give the bytes of the edits made one
// at a time, or leave the line to them.
TEST(LineEdits, AWritesEditsInOnePassAreTheEditsOneAtATime) {
    const std::vector<QLatin1String> artwork = {
        QLatin1String("dbid_1"), QLatin1String("artworkcnt"), QLatin1String("artworksize"),
        QLatin1String("dbid_2")};
    const struct {
        const char* line;
        const char* rating;  // nullptr: the rating is left alone
        bool inOnePass;
    } cases[] = {
        {"<file artworkcnt=\"0\" artworksize=\"0\" dbid_1=\"ab\" dbid_2=\"ab\" id=\"52\" "
         "rating=\"20\" title=\"T\" />",
         "80", true},
        {"<file rating=\"0\" dbid_1=\"ab\" title=\"A B\" artworkcnt=\"\" dbid_2=\"7\"/>", "100",
         true},
        {"<file DBID_1=\"ab\" Rating=\"100\" ArtworkSize=\"0\" id=\"1\" />", "60", true},
        {"<file title=\"x rating=5 dbid_1=y\" rating=\"40\" dbid_1=\"a\" dbid_1=\"b\" />", "20",
         true},
        {"<file title=\"Mot\xc3\xb6rhead \xe6\x9d\xb1\" dbid_2=\"9\" rating=\"60\" />", "80", true},
        {"<file album=\"&amp;\" artworkcnt=\"0\" id=\"3\" />", nullptr, true},
        {"<file id=\"3\" title=\"T\" />", nullptr, true},
        {"<file id=\"3\" title=\"T\" />", "80", false},
        {"<file rating=\"\" dbid_1=\"ab\" />", "80", false},
        {"<file title=\"A  B\" rating=\"20\" dbid_1=\"ab\" />", "80", true},
        {"<file rating=\"20\" dbid_1=\"ab\" title=\"T\"  />", nullptr, true},
    };
    const auto check = [&](const std::string& text, const char* rating, bool expectedInOnePass) {
        SCOPED_TRACE(text);
        SongLine oneAtATime = QString::fromStdString(text);
        bool removedOneAtATime = false;
        if (rating &&
            !modDB::detail::replaceValueInPlace(oneAtATime, QLatin1String("rating"), rating))
            oneAtATime = modDB::detail::setAttributeInLine("rating", rating, oneAtATime);
        for (const QLatin1String a : artwork)
            if (modDB::detail::removeAttributeInPlace(oneAtATime, QString(a)))
                removedOneAtATime = true;
        const QByteArray original = QByteArray::fromStdString(text);
        const QByteArray ratingBytes(rating ? rating : "");
        // Edited where the line lies or made anew: the bytes another holds stay as they were,
        // and a line made anew hands its old bytes back. A line with room grows where it lies.
        for (const int way : {0, 1, 2}) {
            const bool held = way == 1;
            SCOPED_TRACE(way == 0   ? "its bytes its own"
                         : way == 1 ? "its bytes held elsewhere too"
                                    : "its bytes its own, with room to grow");
            QByteArray line(original.constData(), original.size());
            line.squeeze();
            if (way == 2) line.reserve(original.size() + 16);
            const QByteArray holder = held ? line : QByteArray();
            QByteArray kept;
            bool removed = false;
            const bool inOnePass = modDB::detail::editLineBytes(
                line, rating ? &ratingBytes : nullptr, artwork, removed, &kept);
            EXPECT_EQ(inOnePass, expectedInOnePass);
            if (inOnePass) {
                EXPECT_EQ(line, oneAtATime.utf8());
                EXPECT_EQ(removed, removedOneAtATime);
            } else {
                EXPECT_EQ(line, original);
            }
            if (held) {
                EXPECT_EQ(holder, original);
            }
            if (!kept.isNull()) {
                EXPECT_EQ(kept, original);
            }
            if (line.size() > original.size()) {
                EXPECT_EQ(kept.isNull(), way == 2) << "a longer line";
            }
        }
    };
    for (const auto& c : cases) check(c.line, c.rating, c.inOnePass);
    // The pass reads sixteen bytes at a time: each name, its "=" and quote, and a pair of
    // blanks at every place in a block.
    for (int pad = 0; pad < 16; ++pad) {
        const std::string album = "<file album=\"" + std::string(std::size_t(pad), 'a') + "\"";
        check(album + " ARTWORKCNT=\"0\" id=\"1\" RatinG=\"20\" dbid_2=\"9\" />", "80", true);
        check(album + " rating=\"20\" dbid_1=\"ab\" />", "100", true);
        check(album + " title=\"x rating=\" rating=\"20\" />", "40", true);
        check(album + " rating=\"2\" id=\"1\" />", "100", true);
        check(album + "  rating=\"20\" dbid_1=\"ab\" />", "80", true);
        check(album + " rating=\"20\"  />", "80", true);
    }
}

// A few names looked up in one pass over a line are found where each looked up alone is
// found.
TEST(LineEdits, NamesFoundInOnePassAreFoundWhereEachAloneIs) {
    const std::array<QLatin1String, 3> names = {QLatin1String("rating"),
                                                QLatin1String("movie_flag"), QLatin1String("id")};
    const std::vector<std::string> lines = {
        "<file id=\"52\" movie_flag=\"0\" rating=\"40\" title=\"T\" />",
        "<file title=\"a rating=5 movie_flag=1\" rating=\"40\" Movie_Flag=\"1\" />",
        "<file RATING=\"100\" rating=\"20\" id=4 />",
        "<file ratings=\"1\" xrating=\"2\" rating =\"3\" id=\"\" />",
        "<file title=\"A  B\" rating=\"20\" />",
        "<file rating=\"20\"  />",
        "<file />",
        " rating=",
        "rating=\"1\"",
        "<file title=\"Mot\xc3\xb6rhead\" movie_flag=\"0\" />",
    };
    const auto check = [&](const std::string& text) {
        SCOPED_TRACE(text);
        const QByteArray line = QByteArray::fromStdString(text);
        std::array<qsizetype, 3> at{};
        modDB::detail::findAttributesBytes(line, names, at);
        for (size_t k = 0; k < names.size(); ++k)
            EXPECT_EQ(at[k], modDB::detail::findAttributeBytes(line, names[k])) << names[k].data();
    };
    for (const std::string& l : lines) check(l);
    // Sixteen bytes at a time: each name, its "=" and blanks at every place.
    for (int pad = 0; pad < 17; ++pad) {
        const std::string album = "<file album=\"" + std::string(std::size_t(pad), 'a') + "\"";
        check(album + " Rating=\"20\" movie_flag=\"1\" />");
        check(album + "  id=\"1\" />");
        check(album + " id=");
        check(std::string(std::size_t(pad), ' ') + "rating=");
    }
}

// A song whose file ends in a movie's extension, in any case, is in the videos list; one
// that only holds the letters elsewhere, or a like letter of another script, is not.
TEST(SmartLists, TheVideosListTakesAMoviesExtensionInAnyCase) {
    const struct {
        const char* fileName;
        bool video;
    } cases[] = {
        {"F01\\a.mov", true},
        {"F01\\a.MOV", true},
        {"F01\\a.Mp4", true},
        {"F01\\a.mp4x", true},
        {"F01\\a.mov.mp3", false},
        {"F01\\mov.mp3", false},
        {"F01\\a.mp3", false},
        {"F01\\\u00e9.MoV", true},
        {"F01\\\u00e9\u00e9.mp3", false},
        {"F01\\a.m\u043ev", false},  // a Cyrillic o
        {"", false},
    };
    for (const auto& c : cases) {
        clsDbSong song;
        song.FileName = QString::fromUtf8(c.fileName);
        const bool video =
            modDB::detail::smartListsOf(song, QStringLiteral("0"), false) & (1u << 5);
        EXPECT_EQ(video, c.video) << c.fileName;
    }
}

TEST_F(WorkFileTest, LinesOfEveryEncodingComeBackAsUtf8WithTheWritesEdits) {
    music("iPod_Control/Music/F01/A.mp3");
    const struct {
        const char* title;  // as the file holds it
        const char* written;
    } cases[] = {
        {"Mot\xc3\xb6rhead \xe6\x9d\xb1 \xf0\x9f\x8e\xb5",
         "Mot\xc3\xb6rhead \xe6\x9d\xb1 \xf0\x9f\x8e\xb5"},
        {"Caf\xe9 \x80", "Caf\xc3\xa9 \xe2\x82\xac"},  // Windows-1252
    };
    for (const auto& c : cases) {
        const std::string tail = std::string(" id=\"10\" path=\":iPod_Control:Music:F01:A.mp3\" ");
        writeFile(workFile(), std::string(kHead) + "  <file artworkcnt=\"0\" comment=\"" + c.title +
                                  "\" compilation=\"\" dbid_1=\"0100000000000000\"" + tail +
                                  "rating=\"80\" title=\"" + c.title +
                                  "\" />\n </files>\n</gnuPod>\n");
        ASSERT_TRUE(parse()) << c.title;
        EXPECT_EQ(modDB::modelOf(db_).songs[1].title.toUtf8().toStdString(), c.written);
        EXPECT_EQ(modDB::modelOf(db_).songs[1].rating, 4);
        bool xmlOnly = true;
        testing_support::writeDb(db_, xmlOnly);
        EXPECT_EQ(readFile(workFile()), std::string(kHead) + "   <file comment=\"" + c.written +
                                            "\" compilation=\"\"" + tail +
                                            "rating=\"80\" title=\"" + c.written +
                                            "\" />\n </files>\n\n\n</gnuPod>\n\r\n")
            << c.title;
    }
}

TEST_F(WorkFileTest, PlaylistNamesHoldingEqualsSignsAndQuotesComeBackWhole) {
    music("iPod_Control/Music/F01/A.mp3");
    const std::string startLines =
        "<playlist name=\"Rock=Good\" plid=\"5\" >\n"
        "<playlist name=\"a = b &amp; &quot;c&quot; &lt;d&gt; plid=\" plid=\"6\" >\n"
        "<playlist name=\"Talk=Show\" plid=\"7\" podcast=\"1\" >\n";
    std::string lists;
    for (std::size_t at = 0, nl; (nl = startLines.find('\n', at)) != std::string::npos; at = nl + 1)
        lists += startLines.substr(at, nl - at) + "\n  <add id=\"1\" />\n</playlist>\n\n";
    writeFile(workFile(), std::string(kHead) +
                              "  <file compilation=\"\" id=\"1\" "
                              "path=\":iPod_Control:Music:F01:A.mp3\" title=\"A\" />\n"
                              " </files>\n\n" +
                              lists + "\n</gnuPod>\n");
    ASSERT_TRUE(parse());
    struct Expected {
        const char* name;
        const char* plid;
        bool podcast;
    };
    const Expected expected[] = {{"Rock=Good", "5", false},
                                 {"a = b & \"c\" <d> plid=", "6", false},
                                 {"Talk=Show", "7", true}};
    ASSERT_EQ(modDB::modelOf(db_).playlistCount, 4);
    for (int k = 0; k < 3; ++k) {
        const auto& pl = modDB::modelOf(db_).playlists[std::size_t(k) + 2];
        EXPECT_EQ(pl.PlayListName(), QString::fromUtf8(expected[k].name)) << k;
        EXPECT_EQ(pl.PlayListPLID(), expected[k].plid) << k;
        EXPECT_EQ(pl.isPlayListPodCast(), expected[k].podcast) << k;
        EXPECT_EQ(pl.entries(), (std::vector<qint32>{1})) << k;
    }
    bool xmlOnly = true;
    testing_support::writeDb(db_, xmlOnly);
    const std::string written = readFile(workFile());
    EXPECT_NE(written.find(lists), std::string::npos) << written;
}

TEST_F(WorkFileTest, WorkFileOnlyWritesAndTheCommandLine) {
    music("iPod_Control/Music/F01/A.mp3");
    writeFile(workFile(),
              std::string(kHead) +
                  "  <file compilation=\"\" id=\"1\" path=\":iPod_Control:Music:F01:A.mp3\" "
                  "title=\"A\" />\n </files>\n</gnuPod>\n");
    ASSERT_TRUE(parse());
    bool xmlOnly = true;
    testing_support::writeDb(db_, xmlOnly);
    EXPECT_TRUE(xmlOnly);
    EXPECT_EQ(toolRuns_, 0);
    EXPECT_TRUE(modDB::modelOf(db_).dbModTime.isEmpty());

    // Named and given its GUID after it was made, as the options window and the load do.
    db_.changeIdentity([](ModMainCode::IPodIdentity& mine) {
        mine.name = "Joe's \"best\" iPod";
        mine.firewireGuid = "000A270001234567";
    });
    EXPECT_EQ(modDB::WriterCommandLine(db_),
              "toipod.exe -m=E: -n=\"Joe's 'best' iPod\" --fwguid=000A270001234567");

    // Nothing at all before the main window has loaded.
    program_.editsAllowed = [] { return false; };
    fs::remove(workFile());
    testing_support::writeDb(db_, xmlOnly);
    EXPECT_FALSE(fs::exists(workFile()));
}

TEST_F(WorkFileTest, ToolNeverRunsOnAWorkFileThatFailedToWrite) {
    fs::create_directories(ipod_ / "iPod_Control");
    writeFile(workFile(), std::string(kHead) + " </files>\n</gnuPod>\n");
    ASSERT_TRUE(parse());
    fs::remove(workFile());
    fs::create_directory(workFile());  // the file cannot be replaced
    dialogs_->expectMessage("in Mellowin.modDB.WriteDb at line 40");
    dialogs_->expectMessage("The iPod was not updated");
    bool xmlOnly = false;
    testing_support::writeDb(db_, xmlOnly);
    EXPECT_EQ(toolRuns_, 0);
    EXPECT_TRUE(db_.iPodBehind());
}

// A disk that takes only part of the work file: the songs part goes to the file while it
// is made, and a write that fails there is told like any other, the old file is kept
// whole and the writer tool never runs on the part.
TEST_F(WorkFileTest, AWorkFileCutOffByAFullDiskIsToldAndTheOldOneKept) {
    constexpr int kSongs = 6000;
    std::string text = kHead;
    for (int i = 1; i <= kSongs; ++i)
        text += songLine(std::to_string(i), ":iPod_Control:Music:F01:A.mp3", "rating=\"60\"");
    text += " </files>\n</gnuPod>\n";
    music("iPod_Control/Music/F01/A.mp3");
    writeFile(workFile(), text);
    ASSERT_TRUE(parse());
    const std::string before = readFile(workFile());
    // The file size limit stands in for the full disk: writes past it fail.
    dialogs_->expectMessage("in Mellowin.modDB.WriteDb at line 40");
    dialogs_->expectMessage("The iPod was not updated");
    {
        const testing_support::FileSizeLimit fullDisk(64 * 1024);
        ASSERT_TRUE(fullDisk.set());
        bool xmlOnly = false;
        testing_support::writeDb(db_, xmlOnly);
    }
    EXPECT_EQ(toolRuns_, 0);
    EXPECT_TRUE(db_.iPodBehind());
    EXPECT_EQ(readFile(workFile()), before);
    for (const auto& e : fs::directory_iterator(workFile().parent_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("E.TMPtunesDB.xml."))
            << "left behind: " << e.path();
}

// A writer that fails leaves the iPod as it was: the user is told, the edits stay for the
// next write, which sends them once the writer succeeds.
TEST_F(WorkFileTest, AFailedWriterIsToldAndTheNextWriteSendsTheEditsAgain) {
    music("iPod_Control/Music/F01/A.mp3");
    writeFile(workFile(), std::string(kHead) + songLine("1", ":iPod_Control:Music:F01:A.mp3", "") +
                              " </files>\n</gnuPod>\n");
    ASSERT_TRUE(parse());
    std::vector<int> exits = {1, 0};
    program_.startBatch = testing_support::batchStandIn([&](const QString&) {
        ++toolRuns_;
        const int code = exits.front();
        exits.erase(exits.begin());
        return code;
    });
    dialogs_->expectMessage("The iPod was not updated");
    bool xmlOnly = false;
    testing_support::writeDb(db_, xmlOnly);
    EXPECT_EQ(toolRuns_, 1);
    EXPECT_TRUE(db_.iPodBehind());
    EXPECT_TRUE(modDB::modelOf(db_).dbModTime.isEmpty());
    // A write of the work file only still sends what the iPod lacks.
    xmlOnly = true;
    testing_support::writeDb(db_, xmlOnly);
    EXPECT_EQ(toolRuns_, 2);
    EXPECT_FALSE(db_.iPodBehind());
    EXPECT_FALSE(modDB::modelOf(db_).dbModTime.isEmpty());
}

TEST_F(WorkFileTest, AddAndDeletePlaylists) {
    music("iPod_Control/Music/F01/A.mp3");
    writeFile(workFile(), std::string(kHead) +
                              songLine("1", ":iPod_Control:Music:F01:A.mp3", "title=\"A\"") +
                              " </files>\n<playlist name=\"Rock\" plid=\"5\" >\n  <add id=\"1\" "
                              "/>\n</playlist>\n</gnuPod>\n");
    ASSERT_TRUE(parse());
    db_.markInStep();

    dialogs_->expectInput("Enter name of new playlist:", QString("  rock "));
    dialogs_->expectMessage("Is new playlist rock a Podcast playlist?", platform::ui::mb::No);
    dialogs_->expectMessage("rock already exists.");
    modDB::AddNewPlaylist(db_);
    // Cancelled, the name still gets the podcast question; even Yes adds nothing.
    dialogs_->expectInput("Enter name of new playlist:", std::nullopt);
    dialogs_->expectMessage("Is new playlist  a Podcast playlist?", platform::ui::mb::Yes);
    modDB::AddNewPlaylist(db_);
    EXPECT_EQ(modDB::modelOf(db_).playlistCount, 2);
    EXPECT_FALSE(db_.edited());

    for (const char* name : {"Say \"hi\"", "Another"}) {
        dialogs_->expectInput("Enter name of new playlist:", QString(name));
        dialogs_->expectMessage("a Podcast playlist?", platform::ui::mb::Yes);
        modDB::AddNewPlaylist(db_);
    }
    ASSERT_EQ(modDB::modelOf(db_).playlistCount, 4);
    EXPECT_EQ(modDB::modelOf(db_).playlists[3].PlayListName(), "Say 'hi'");
    EXPECT_TRUE(modDB::modelOf(db_).playlists[3].isPlayListPodCast());
    // Two playlists added within the same hour still get ids of their own.
    EXPECT_EQ(modDB::modelOf(db_).playlists[3].PlayListPLID().size(), 10);
    EXPECT_NE(modDB::modelOf(db_).playlists[3].PlayListPLID(),
              modDB::modelOf(db_).playlists[4].PlayListPLID());
    EXPECT_TRUE(db_.edited());

    // Deleting with songs in the grid asks; Yes flags the playlist's songs too.
    dialogs_->expectMessage("delete the songs in this playlist as well?", platform::ui::mb::Cancel);
    modDB::DeletePlaylist(db_, 2, true);
    EXPECT_FALSE(modDB::modelOf(db_).playlists[2].FlagDelete());
    dialogs_->expectMessage("delete the songs in this playlist as well?", platform::ui::mb::Yes);
    modDB::DeletePlaylist(db_, 2, true);
    EXPECT_TRUE(modDB::modelOf(db_).playlists[2].FlagDelete());
    EXPECT_TRUE(modDB::modelOf(db_).songs[1].FlagDelete);
    // The write the deletion asked for puts the file's bytes down beside this thread.
    testing_support::waitForWriteBack(db_);
    EXPECT_EQ(toolRuns_, 1);
    std::string written = readFile(workFile());
    EXPECT_EQ(written.find("<file "), std::string::npos);
    EXPECT_EQ(written.find("Rock"), std::string::npos);
    EXPECT_NE(written.find("name=\"Say 'hi'\""), std::string::npos);
}

// A change (the import's tools on the work file) under way: a new playlist is refused with a
// word before anything is asked, and so is a second change; once the change is over, both go.
TEST_F(WorkFileTest, AnEditOrAChangeAskedDuringAChangeIsRefusedUntilItsEnd) {
    music("iPod_Control/Music/F01/A.mp3");
    writeFile(workFile(), std::string(kHead) +
                              songLine("1", ":iPod_Control:Music:F01:A.mp3", "title=\"A\"") +
                              " </files>\n</gnuPod>\n");
    ASSERT_TRUE(parse());
    db_.markInStep();
    const qint32 lists = modDB::modelOf(db_).playlistCount;

    std::unique_ptr<modDB::ChangeRun> change = modDB::ChangeRun::begin(db_);
    ASSERT_TRUE(change);
    dialogs_->expectMessage("still updating the iPod's songs");
    modDB::AddNewPlaylist(db_);
    EXPECT_EQ(modDB::modelOf(db_).playlistCount, lists);
    EXPECT_FALSE(db_.edited());
    dialogs_->expectMessage("still updating the iPod's songs");
    EXPECT_FALSE(modDB::ChangeRun::begin(db_));
    change.reset();

    dialogs_->expectInput("Enter name of new playlist:", QString("After"));
    dialogs_->expectMessage("a Podcast playlist?", platform::ui::mb::No);
    modDB::AddNewPlaylist(db_);
    EXPECT_EQ(modDB::modelOf(db_).playlistCount, lists + 1);
    EXPECT_TRUE(db_.edited());
}

TEST_F(WorkFileTest, MemberLinesNeverNameASongOutsideTheList) {
    music("iPod_Control/Music/F01/A.mp3");
    music("iPod_Control/Music/F01/B.mp3");
    std::string text = std::string(kHead) + songLine("10", ":iPod_Control:Music:F01:A.mp3", "") +
                       songLine("11", ":iPod_Control:Music:F01:B.mp3", "") +
                       " </files>\n<playlist name=\"L\" plid=\"5\" >\n";
    for (const char* member :
         {"<add id=\"0\" />", "<add id=\"-1\" />", "<add id=\"3\" />", "<add id=\"2147483647\" />",
          "9\" />", "<add id=\"99999999999\" />", "<add id=\"11\" />"})
        text += std::string("  ") + member + "\n";
    text += "</playlist>\n</gnuPod>\n";
    writeFile(workFile(), text);
    dialogs_->expectMessage("Type mismatch");  // the number too large for a position
    ASSERT_TRUE(parse());
    EXPECT_EQ(modDB::modelOf(db_).playlists[2].entries(), (std::vector<qint32>{2}));
}

namespace {

// What the model shows of a read or a write, as the progress window would get it.
struct ProgressRecord {
    QStringList labels;
    std::vector<int> values;
    int repaints = 0;
    bool open = false;
};

class RecordingView : public modDB::ProgressView {
public:
    explicit RecordingView(ProgressRecord& r) : r_(r) { r_.open = true; }
    ~RecordingView() override { r_.open = false; }
    void setLabel(const QString& text) override { r_.labels << text; }
    void setValue(int percent) override { r_.values.push_back(percent); }
    void repaintNow() override { ++r_.repaints; }

private:
    ProgressRecord& r_;
};

}  // namespace

TEST_F(WorkFileTest, ProgressIsShownWhileTheSongsAreReadAndWritten) {
    constexpr int kSongs = 12000;
    std::string text = kHead;
    for (int i = 1; i <= kSongs; ++i)
        text += songLine(std::to_string(i), ":iPod_Control:Music:F01:A.mp3", "rating=\"60\"");
    text += " </files>\n</gnuPod>\n";
    music("iPod_Control/Music/F01/A.mp3");
    writeFile(workFile(), text);
    ProgressRecord record;
    // A database of its own that updates its window at every chance.
    modDB::Services s = modDB::Following(program_);
    s.openProgress = [&] { return std::make_unique<RecordingView>(record); };
    s.progressInterval = std::chrono::milliseconds(0);
    modDB::SongDatabase shown(std::move(s), db_.identity());
    // The model reads on as many threads as the cores this process may run on.
    const bool manyCores = QThread::idealThreadCount() > 1;

    // The count is shown from the window's thread while the parts read and write; on a busy
    // machine the parts may all end before that thread first wakes, so each step is given a
    // few runs to show it. A step that never shows its count mid-way fails every run.
    bool shownWhileReading = false;
    for (int run = 0; run < 5 && !shownWhileReading; ++run) {
        record = {};
        ASSERT_TRUE(modDB::ParseDB(shown, shown.workFilePath()));
        EXPECT_FALSE(record.open);
        ASSERT_FALSE(record.labels.isEmpty());
        EXPECT_EQ(record.labels.front(), "Building playlists");
        EXPECT_TRUE(std::is_sorted(record.values.begin(), record.values.end()));
        // Shown before the songs were all read.
        shownWhileReading =
            record.repaints > 0 && record.values.size() > 2 && record.values.front() < 50;
    }
    if (manyCores) {
        EXPECT_TRUE(shownWhileReading);
    }

    bool shownWhileWriting = false;
    for (int run = 0; run < 5 && !shownWhileWriting; ++run) {
        record = {};
        bool xmlOnly = true;
        testing_support::writeDb(shown, xmlOnly);
        EXPECT_FALSE(record.open);
        ASSERT_GE(record.labels.size(), 2);
        EXPECT_EQ(record.labels.front(), "Updating changes");
        EXPECT_TRUE(record.labels.contains(QStringLiteral("Writing record %1").arg(kSongs)));
        EXPECT_EQ(record.labels.back(), "Updating iPod...");  // the rating edits run the tool
        EXPECT_EQ(record.values.back(), 100);
        // Records counted while the songs were written, before the last one.
        const qsizetype last =
            record.labels.indexOf(QStringLiteral("Writing record %1").arg(kSongs));
        shownWhileWriting =
            last > 1 && record.labels[1].startsWith("Writing record ") && record.repaints > 0;
    }
    if (manyCores) {
        EXPECT_TRUE(shownWhileWriting);
    }
}

// Each database counts and tells its own work: while one is read again, another's actions go
// on and its views hear nothing, and the one being read refuses a change until its read is over.
TEST_F(WorkFileTest, AReadOfOneDatabaseIsNoneOfAnothers) {
    music("iPod_Control/Music/F01/A.mp3");
    writeFile(workFile(), std::string(kHead) + songLine("1", ":iPod_Control:Music:F01:A.mp3", "") +
                              " </files>\n</gnuPod>\n");
    ASSERT_TRUE(parse());
    modDB::SongDatabase other{modDB::Following(program_)};
    int othersTold = 0, told = 0;
    QObject::connect(&other.events(), &modDB::DatabaseEvents::reread, [&] { ++othersTold; });
    QObject::connect(&db_.events(), &modDB::DatabaseEvents::reread, [&] { ++told; });
    ASSERT_TRUE(modDB::ReadAgain(db_, modDB::AfterReread::AllSongs, {}));
    ASSERT_TRUE(db_.reading());
    EXPECT_FALSE(other.reading());
    EXPECT_TRUE(modDB::MayStart(other, modDB::SongsAction::Change));
    dialogs_->expectMessage("Please try again once it is done.");
    EXPECT_FALSE(modDB::MayStart(db_, modDB::SongsAction::Change));
    bool ran = false;
    modDB::WhenWorkIsOver(other, [&] { ran = true; });
    EXPECT_TRUE(ran);
    QEventLoop readEnds;
    QObject::connect(&db_.events(), &modDB::DatabaseEvents::reread, &readEnds, &QEventLoop::quit);
    QTimer::singleShot(30000, &readEnds, &QEventLoop::quit);
    readEnds.exec();
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(db_.reading());
    EXPECT_EQ(othersTold, 0);
}

// A write asked while the model is read again, among the events that run meanwhile: it must
// not write the model being replaced, nor be dropped. It is made once the read is over, of
// the whole model.
TEST_F(WorkFileTest, AWriteAskedForDuringAReadWaitsForItsEnd) {
    constexpr int kSongs = 600;
    std::string text = kHead;
    for (int i = 1; i <= kSongs; ++i)
        text += songLine(std::to_string(i), ":iPod_Control:Music:F01:A.mp3", "");
    text +=
        " </files>\n\n<playlist name=\"Mix\" plid=\"42\" >\n  <add id=\"1\" />\n"
        "</playlist>\n</gnuPod>\n";
    music("iPod_Control/Music/F01/A.mp3");
    writeFile(workFile(), text);
    ASSERT_TRUE(parse());
    ASSERT_TRUE(modDB::ReadAgain(db_, modDB::AfterReread::AllSongs, {}));
    // Read on a thread of its own: the call returns at once.
    ASSERT_TRUE(db_.reading());
    bool xmlOnly = true;
    EXPECT_FALSE(testing_support::writeDb(db_, xmlOnly));
    EXPECT_EQ(db_.writeJob().state(), modDB::WriteBackJob::State::WaitingForRead);
    const std::string midRead = readFile(workFile());
    QEventLoop readEnds;
    QObject::connect(&db_.events(), &modDB::DatabaseEvents::reread, &readEnds, &QEventLoop::quit);
    QTimer::singleShot(30000, &readEnds, &QEventLoop::quit);
    readEnds.exec();
    EXPECT_FALSE(db_.reading());
    EXPECT_NE(db_.writeJob().state(), modDB::WriteBackJob::State::WaitingForRead);
    EXPECT_EQ(midRead, text);
    const std::string after = readFile(workFile());
    EXPECT_NE(after.find("<playlist name=\"Mix\" plid=\"42\" >\n  <add id=\"1\" />"),
              std::string::npos);
    size_t songs = 0;
    for (size_t at = after.find("<file "); at != std::string::npos;
         at = after.find("<file ", at + 1))
        ++songs;
    EXPECT_EQ(songs, static_cast<size_t>(kSongs));
    EXPECT_EQ(modDB::modelOf(db_).songCount, kSongs);
    EXPECT_EQ(modDB::modelOf(db_).playlistCount, 2);
}

TEST_F(WorkFileTest, BatchAndSeedFilesThatCannotBeWrittenAreReported) {
    music("iPod_Control/Music/F01/A.mp3");
    writeFile(workFile(), std::string(kHead) + songLine("1", ":iPod_Control:Music:F01:A.mp3", "") +
                              " </files>\n</gnuPod>\n");
    const fs::path dbid = platform::fs::tempFolderNative() / "dbid.txt";
    fs::create_directories(dbid / "taken");
    dialogs_->expectMessage("in Mellowin.modDB.ParseDB at line 170");
    ASSERT_TRUE(parse());
    EXPECT_EQ(modDB::modelOf(db_).songCount, 1);
    fs::remove_all(dbid);

    fs::create_directories(ipod_ / "mlwU.bat" / "taken");  // no batch can be written there
    dialogs_->expectMessage("The iPod was not updated");
    bool xmlOnly = false;
    testing_support::writeDb(db_, xmlOnly);
    EXPECT_EQ(toolRuns_, 0);
    EXPECT_TRUE(modDB::modelOf(db_).dbModTime.isEmpty());
    EXPECT_TRUE(db_.iPodBehind());
}

TEST(Globals, ResetEmptiesTheModelAndEveryValue) {
    modDB::SongDatabase db;
    modDB::modelOf(db).songs.resize(3);
    modDB::modelOf(db).songCount = 2;
    modDB::modelOf(db).playlists.resize(3);
    modDB::modelOf(db).playlistCount = 2;
    modDB::modelOf(db).smartPlaylists[6].AddID(1);
    modDB::modelOf(db).smartPlaylistText = "<smartplaylist />";
    modDB::modelOf(db).songPathPieces = {"E:\\a.mp3#"};
    modDB::modelOf(db).currentDbLine = "<file />";
    modDB::modelOf(db).maxDbid = 7;
    db.markEdited();
    modDB::modelOf(db).dbModTime = "1/1/2001";
    modDB::Reset(db);
    EXPECT_EQ(modDB::modelOf(db).songs.size(), 1u);
    EXPECT_EQ(modDB::modelOf(db).songCount, 0);
    EXPECT_EQ(modDB::modelOf(db).playlists.size(), 1u);
    EXPECT_EQ(modDB::modelOf(db).playlistCount, 0);
    EXPECT_TRUE(modDB::modelOf(db).smartPlaylists[6].entries().empty());
    EXPECT_EQ(modDB::modelOf(db).smartPlaylists[6].PlayListName(), "My Top Rated");
    for (const QString* text : {&modDB::modelOf(db).smartPlaylistText,
                                &modDB::modelOf(db).currentDbLine, &modDB::modelOf(db).dbModTime})
        EXPECT_TRUE(text->isEmpty()) << text->toStdString();
    EXPECT_TRUE(modDB::modelOf(db).songPathList().isEmpty());
    EXPECT_EQ(modDB::modelOf(db).maxDbid, 0);
    EXPECT_FALSE(db.edited());
}

// Each song's file is looked up without regard to case, among many in its folder: names
// outside ASCII fold as well, a doubled separator is one, and a name that lacks its file
// is one that is gone.
TEST_F(WorkFileTest, SongFilesAreFoundWithoutRegardToCaseAmongMany) {
    struct Case {
        const char* onDisk;  // in F07; empty: no file
        const char* inLine;
        bool there;
    } cases[] = {
        {"ÉTÉ.MP3", ":iPod_Control:music:f07:été.mp3", true},
        {"Straße.m4a", ":iPod_Control:music:f07:STRASSE.m4a", false},
        {"Ölig.mp3", ":IPOD_CONTROL:Music:F07:ÖLIG.MP3", true},
        {"plain.mp3", ":iPod_Control:music:f07:PLAIN.mp3", true},
        {"twice.mp3", ":iPod_Control::Music::F07:twice.mp3", true},
        {"", ":iPod_Control:music:f07:missing.mp3", false},
        {"a.mp3b", ":iPod_Control:music:f07:a.mp3", false},
        {"", ":iPod_Control:music:f08:plain.mp3", false},
    };
    for (int i = 0; i < 40; ++i)
        music("iPod_Control/Music/F07/filler" + std::to_string(i) + ".mp3");
    std::string text = kHead;
    int id = 1;
    for (const Case& c : cases) {
        if (*c.onDisk) music(std::string("iPod_Control/Music/F07/") + c.onDisk);
        text += songLine(std::to_string(id++), c.inLine, "");
    }
    writeFile(workFile(), text + " </files>\n</gnuPod>\n");
    ASSERT_TRUE(parse());
    ASSERT_EQ(modDB::modelOf(db_).songs.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(!modDB::modelOf(db_).songs[i + 1].FlagDelete, cases[i].there) << cases[i].inLine;
}

// The built-in video list holds the songs whose own description tells a video, in any
// case, read after and before songs whose description tells none.
TEST_F(WorkFileTest, TheVideoListFollowsEachSongsOwnDescription) {
    const char* descriptions[] = {"MPEG audio file", "QuickTime movie file", "QuickTime movie file",
                                  "MPEG audio file", "MPEG-4 VIDEO file",    "MPEG audio file"};
    std::string text = kHead;
    int id = 1;
    for (const char* fdesc : descriptions) {
        const std::string n = std::to_string(id++);
        text += songLine(n, ":iPod_Control:Music:F01:s" + n + ".mp3",
                         std::string("fdesc=\"") + fdesc + "\"");
    }
    writeFile(workFile(), text + " </files>\n</gnuPod>\n");
    ASSERT_TRUE(parse());
    EXPECT_EQ(modDB::modelOf(db_).smartPlaylists[5].entries(), (std::vector<qint32>{2, 3, 5}));
}

// A read while the iPod is gone (unmounted, its folder left) finds none of the files: the
// songs are not taken for lost, and "All songs" and the playlists keep them, as the grid
// shows them. With the iPod there, a song whose file is gone is still lost.
TEST_F(WorkFileTest, AReadWhileTheIPodIsGoneLosesNoSong) {
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "iPod gone" : "iPod there");
        fs::remove_all(ipod_.path() / "iPod_Control");
        music("iPod_Control/Music/F01/a.mp3");
        music("iPod_Control/Music/F02/b.mp3");
        std::string text = kHead;
        text += songLine("1", ":iPod_Control:Music:F01:a.mp3", "");
        text += songLine("2", ":iPod_Control:Music:F02:b.mp3", "");
        text += songLine("3", ":iPod_Control:Music:F03:lost.mp3", "");
        text +=
            " </files>\n<playlist name=\"Mix\" plid=\"42\" >\n  <add id=\"2\" />\n  <add "
            "id=\"3\" />\n</playlist>\n</gnuPod>\n";
        writeFile(workFile(), text);
        if (gone) fs::remove_all(ipod_.path() / "iPod_Control");
        ASSERT_TRUE(parse());
        ASSERT_EQ(modDB::modelOf(db_).songs.size(), 4u);
        EXPECT_FALSE(modDB::modelOf(db_).songs[1].FlagDelete);
        EXPECT_FALSE(modDB::modelOf(db_).songs[2].FlagDelete);
        EXPECT_EQ(modDB::modelOf(db_).songs[3].FlagDelete, !gone);
        const std::vector<qint32> all =
            gone ? std::vector<qint32>{1, 2, 3} : std::vector<qint32>{1, 2};
        const std::vector<qint32> mix = gone ? std::vector<qint32>{2, 3} : std::vector<qint32>{2};
        EXPECT_EQ(modDB::modelOf(db_).playlists[1].entries(), all);
        ASSERT_GE(modDB::modelOf(db_).playlists.size(), 3u);
        EXPECT_EQ(modDB::modelOf(db_).playlists[2].entries(), mix);
    }
}

// A file large enough to be read on several threads keeps the file's order in everything
// it fills: the songs, the path list, the playlists' members and the files found gone.
TEST_F(WorkFileTest, ALargeFileIsReadInTheFilesOrder) {
    constexpr int kSongs = 9000;
    std::string text = kHead;
    std::string members;
    QString paths;
    for (int i = 1; i <= kSongs; ++i) {
        const std::string name = "S" + std::to_string(i) + ".mp3";
        if (i % 3) music("iPod_Control/Music/F02/" + name);
        text += songLine(std::to_string(10 * i), ":iPod_Control:Music:F02:" + name, "");
        paths += QString::fromStdString("E:\\iPod_Control\\Music\\F02\\" + name + "#");
        if (i % 2) members = "  <add id=\"" + std::to_string(10 * i) + "\" />\n" + members;
    }
    text +=
        " </files>\n<playlist name=\"Back\" plid=\"9\" >\n" + members + "</playlist>\n</gnuPod>\n";
    writeFile(workFile(), text);
    ASSERT_TRUE(parse());
    ASSERT_EQ(modDB::modelOf(db_).songs.size(), size_t{kSongs} + 1);
    EXPECT_EQ(modDB::modelOf(db_).songPathList(), paths);
    std::vector<qint32> expected;
    for (int i = kSongs; i >= 1; --i) {
        EXPECT_EQ(modDB::modelOf(db_).songs[static_cast<size_t>(i)].ID, QString::number(10 * i));
        EXPECT_EQ(modDB::modelOf(db_).songs[static_cast<size_t>(i)].FlagDelete, i % 3 == 0) << i;
        if (i % 2 && i % 3) expected.push_back(i);
    }
    ASSERT_EQ(modDB::modelOf(db_).playlistCount, 2);
    EXPECT_EQ(modDB::modelOf(db_).playlists[2].entries(), expected);
}

namespace {

// Every value the reader gives a song, with a text that is null told apart from an empty one.
std::string songFields(const clsDbSong& s) {
    std::string out;
    auto add = [&](const char* name, const QString& v) {
        out += name;
        out += v.isNull() ? std::string("~") : "=" + v.toStdString();
        out += '|';
    };
    auto number = [&](const char* name, const SongNumber& v) {
        add(name, v ? QString::number(*v) : QString());
    };
    add("album", s.album);
    add("artist", s.artist);
    number("artworkcnt", s.artworkCount);
    number("bitrate", s.bitrate);
    number("cdnum", s.discNumber);
    number("cds", s.discCount);
    add("comment", s.comment);
    add("fdesc", s.fdesc);
    number("filesize", s.sizeBytes);
    add("genre", s.genre);
    add("id", s.ID);
    number("mediatype", s.mediaType);
    number("songnum", s.trackNumber);
    number("songs", s.trackCount);
    number("time", s.lengthMs);
    add("title", s.title);
    number("year", s.year);
    add("rating", QString::number(s.rating));
    add("file", s.FileName);
    add("length", lengthText(s.lengthMs));
    out += s.isPodCast ? "podcast|" : "";
    out += "line=" + s.fileLine().text().toStdString();
    return out;
}

}  // namespace

// Lines as other programs and hands leave them, each read into exactly the values it has
// always given: entities named and numbered (and the ones that are not), references that
// spell blanks, names or "=", names inside values, names twice or in capitals, values empty
// or missing, numbers that are none, runs of blanks, and the marks names are tidied of.
TEST_F(WorkFileTest, AwkwardLinesReadIntoTheSameValues) {
    struct Case {
        const char* line;
        const char* fields;
    } cases[] =
        {
            {R"(<file album="Plain" artist="Band" artworkcnt="1" bitrate="192" cdnum="1" cds="2" comment="c" dbid_1="0100000000000000" fdesc="MPEG audio file" filesize="3000" genre="Rock" id="1" mediatype="1" movie_flag="0" path=":iPod_Control:Music:F01:a.mp3" rating="0" songnum="3" songs="9" time="61000" title="T" year="1999" />)",
             R"(album=Plain|artist=Band|artworkcnt=1|bitrate=192|cdnum=1|cds=2|comment=c|fdesc=MPEG audio file|filesize=3000|genre=Rock|id=1|mediatype=1|songnum=3|songs=9|time=61000|title=T|year=1999|rating=0|file=\iPod_Control\Music\F01\a.mp3|length=0:01:01|)"
             R"(line=<file album="Plain" artist="Band" artworkcnt="1" bitrate="192" cdnum="1" cds="2" comment="c" dbid_1="0100000000000000" fdesc="MPEG audio file" filesize="3000" genre="Rock" id="1" mediatype="1" movie_flag="0" path=":iPod_Control:Music:F01:a.mp3" rating="0" songnum="3" songs="9" time="61000" title="T" year="1999" />)"},
            {R"(<file album="Caf&#xE9; &amp; Bar" artist="AC/DC &lt;live&gt;" comment="a&AMP;b &Amp; &ampx; &#0; &#x110000; & alone &; &#;&#x; &#x26;#65; &lt&gt;&amp;amp; &#x2d;&#45;" genre="Jazz" id="2" path=":iPod_Control:Music:F01:a&amp;b.mp3" rating="20" time="1000" title="&quot;Hi&quot; &apos;x&apos; &#34;q&#34; &#x1F3B5; &#128512;" year="19??" />)",
             R"(album=Café & Bar|artist=AC-DC <live>|artworkcnt~|bitrate~|cdnum~|cds~|comment=a&b & &ampx; &#0; &#x110000; & alone &; &#;&#x; &#65; &lt>&amp; --|fdesc~|filesize~|genre=Jazz|id=2|mediatype~|songnum~|songs~|time=1000|title='Hi' 'x' 'q' 🎵 😀|year=1900|rating=1|file=\iPod_Control\Music\F01\a&amp;b.mp3|length=0:00:01|)"
             R"(line=<file album="Caf&#xE9; &amp; Bar" artist="AC/DC &lt;live&gt;" comment="a&AMP;b &Amp; &ampx; &#0; &#x110000; & alone &; &#;&#x; &#x26;#65; &lt&gt;&amp;amp; &#x2d;&#45;" genre="Jazz" id="2" path=":iPod_Control:Music:F01:a&amp;b.mp3" rating="1" time="1000" title="&quot;Hi&quot; &apos;x&apos; &#34;q&#34; &#x1F3B5; &#128512;" year="19??" />)"},
            {R"(<file album="Caf&#xE9; &amp; Bar" genre="Rock" id="3" rating="40" title="Mötley &amp; Crüe 🎵 &lt;" artist="Mötley Crüe" time="59999" comment="é&#xD83C;&#x1F3B5;&ſ;&apoſ;" />)",
             R"(album=Café & Bar|artist=Mötley Crüe|artworkcnt~|bitrate~|cdnum~|cds~|comment=é?🎵&ſ;'|fdesc~|filesize~|genre=Rock|id=3|mediatype~|songnum~|songs~|time=59999|title=Mötley & Crüe 🎵 <|year=0|rating=2|file~|length=0:01:00|)"
             R"(line=<file album="Caf&#xE9; &amp; Bar" genre="Rock" id="3" rating="2" title="Mötley &amp; Crüe 🎵 &lt;" artist="Mötley Crüe" time="59999" comment="é&#xD83C;&#x1F3B5;&ſ;&apoſ;" />)"},
            {R"(<file title="A&#32;album=&#34;Sneaky&#34;" album="Real" id="4" rating="100" time="3600000" />)",
             R"(album=album=|artist~|artworkcnt~|bitrate~|cdnum~|cds~|comment~|fdesc~|filesize~|genre~|id=4|mediatype~|songnum~|songs~|time=3600000|title=A album='Sneaky'|year=0|rating=5|file~|length=1:00:00|)"
             R"(line=<file title="A&#32;album=&#34;Sneaky&#34;" album="Real" id="4" rating="5" time="3600000" />)"},
            {R"(<file ALBUM="First" album="Second" comment="x genre=Rock" genre="Pop" Id="5" RATING="60" TIME="-61000" Title=" / Live / " artist="UNKNOWN ARTIST" year="Year" />)", R"(album=First|artist=Artist|artworkcnt~|bitrate~|cdnum~|cds~|comment=x genre=Rock|fdesc~|filesize~|genre= genre=|id=5|mediatype~|songnum~|songs~|time=-61000|title=- Live -|year=0|rating=3|file~|length=0:-1:-1|)"
                                                                                                                                                                                    R"(line=<file ALBUM="First" album="Second" comment="x genre=Rock" genre="Pop" Id="5" RATING="3" TIME="-61000" Title=" / Live / " artist="UNKNOWN ARTIST" year="Year" />)"},
            {R"(<file album="" artist="" comment="" genre="" id="" path="" rating="" time="" title="" year="" />)",
             R"(album~|artist~|artworkcnt~|bitrate~|cdnum~|cds~|comment=|fdesc~|filesize~|genre~|id=|mediatype~|songnum~|songs~|time=0|title=|year=0|rating=0|file=|length=0:00:00|)"
             R"(line=<file album="" artist="" comment="" genre="" id="" path="" rating="" time="" title="" year="" />)"},
            {R"(<file id="7" rating="abc" time="1e5" year="19&#x39;9" genre="PodCast" album="unknown" artist="Back\slash" />)",
             R"(album=Album|artist=Back-slash|artworkcnt~|bitrate~|cdnum~|cds~|comment~|fdesc~|filesize~|genre=PodCast|id=7|mediatype~|songnum~|songs~|time=100000|title~|year=1999|rating=0|file~|length=0:01:40|podcast|)"
             R"(line=<file id="7" rating="abc" time="1e5" year="19&#x39;9" genre="PodCast" album="unknown" artist="Back\slash" />)"},
            {R"(<file id="8" rating="2.5e1" time="12x" title="x" />)",
             R"(album~|artist~|artworkcnt~|bitrate~|cdnum~|cds~|comment~|fdesc~|filesize~|genre~|id=8|mediatype~|songnum~|songs~|time=0|title=x|year=0|rating=1.25|file~|length=0:00:00|)"
             R"(line=<file id="8" rating="1.25" time="12x" title="x" />)"},
            {R"(<file  id="9"  rating="80"  title="two  blanks" />)",
             R"(album~|artist~|artworkcnt~|bitrate~|cdnum~|cds~|comment~|fdesc~|filesize~|genre~|id=9|mediatype~|songnum~|songs~|time=0|title=two  blanks|year=0|rating=4|file~|length=0:00:00|)"
             R"(line=<file  id="9"  rating="4"  title="two  blanks" />)"},
            {R"(<file id="10" rating=80 rating="60" title="unquoted first" />)",
             R"(album~|artist~|artworkcnt~|bitrate~|cdnum~|cds~|comment~|fdesc~|filesize~|genre~|id=10|mediatype~|songnum~|songs~|time=0|title=unquoted first|year=0|rating=3|file~|length=0:00:00|)"
             R"(line=<file id="10" rating=80 rating="3" title="unquoted first" />)"},
            {R"(<file id="11" title="cut off />)",
             R"(album~|artist~|artworkcnt~|bitrate~|cdnum~|cds~|comment~|fdesc~|filesize~|genre~|id=11|mediatype~|songnum~|songs~|time=0|title~|year=0|rating=0|file~|length=0:00:00|)"
             R"(line=<file id="11" title="cut off />)"},
            {R"(<file id="12" album="Mot&#xf6;rhead" time="99999999999999999" comment="&#x3D;&#61;" />)",
             R"(album=Motörhead|artist~|artworkcnt~|bitrate~|cdnum~|cds~|comment===|fdesc~|filesize~|genre~|id=12|mediatype~|songnum~|songs~|time=99999999999999999|title~|year=0|rating=0|file~|length=0:00:00|)"
             R"(line=<file id="12" album="Mot&#xf6;rhead" time="99999999999999999" comment="&#x3D;&#61;" />)"},
            {R"(<file id="13" foo&#32;album="Made" &#97;rtist="Made too" title="x&#x20;" />)",
             R"(album=Made|artist=Made too|artworkcnt~|bitrate~|cdnum~|cds~|comment~|fdesc~|filesize~|genre~|id=13|mediatype~|songnum~|songs~|time=0|title=x|year=0|rating=0|file~|length=0:00:00|)"
             R"(line=<file id="13" foo&#32;album="Made" &#97;rtist="Made too" title="x&#x20;" />)"},
            {R"(<file id="14" comment="&#x000041;&#0000065;&#x00000041; &#xZZ; &#X41; &#65;&#x42;" />)",
             R"(album~|artist~|artworkcnt~|bitrate~|cdnum~|cds~|comment=AA&#x00000041; &#xZZ; A AB|fdesc~|filesize~|genre~|id=14|mediatype~|songnum~|songs~|time=0|title~|year=0|rating=0|file~|length=0:00:00|)"
             R"(line=<file id="14" comment="&#x000041;&#0000065;&#x00000041; &#xZZ; &#X41; &#65;&#x42;" />)"},
            {R"(<file id="15" comment="&#x0x41; &# 65; &#+66;" title="&#x0x41;" />)",
             R"(album~|artist~|artworkcnt~|bitrate~|cdnum~|cds~|comment=A A B|fdesc~|filesize~|genre~|id=15|mediatype~|songnum~|songs~|time=0|title=A|year=0|rating=0|file~|length=0:00:00|)"
             R"(line=<file id="15" comment="&#x0x41; &# 65; &#+66;" title="&#x0x41;" />)"},
        };
    std::string text = kHead;
    for (const Case& c : cases) text += std::string("  ") + c.line + "\n";
    writeFile(workFile(), text + " </files>\n</gnuPod>\n");
    // "abc" and "12x"
    dialogs_->expectMessage("Type mismatch (2 values");
    ASSERT_TRUE(parse());
    ASSERT_EQ(modDB::modelOf(db_).songs.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(songFields(modDB::modelOf(db_).songs[i + 1]), cases[i].fields) << cases[i].line;
}

// The seed the next database ids start from comes from the songs' ids as the read has always
// taken them: trailing zeros but one dropped, the first eight digits read as hexadecimal.
TEST_F(WorkFileTest, DatabaseIdsGiveTheSameSeed) {
    const std::pair<const char*, qint64> cases[] = {
        {"0100000000000000", 0x10},
        {"1234567000", 0x12345670},
        {"7fffffff00", 0x7fffffff},
        {"&#x31;2340", 0x12340},
        {"+1230", 0x1230},
        {"12z40", 0},
        {"7FFFFFFF", 0},
        {"", 0},
    };
    for (const auto& [dbid, seed] : cases) {
        writeFile(workFile(), std::string(kHead) + "  <file id=\"1\" dbid_1=\"" + dbid +
                                  "\" />\n </files>\n</gnuPod>\n");
        modDB::modelOf(db_).maxDbid = 0;
        ASSERT_TRUE(parse());
        EXPECT_EQ(modDB::modelOf(db_).maxDbid, seed) << dbid;
    }
}
