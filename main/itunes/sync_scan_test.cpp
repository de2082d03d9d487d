/*
 * Checks which iPod songs the scan lists as lacking in the iTunes library, and the target path and
 * job record each one gets. Two helpers make the input: `song` builds a model entry and `library`
 * an index with normalised keys. The tests climb from path rules and library lookup to
 * ScanMissingSongs, which learns about files and reports progress through ScanHooks. One test puts
 * FileTests behind those hooks on a temporary folder, so it changes the process-wide drive map and
 * has to put it back.
 */
#include "main/itunes/sync_scan.h"

#include <gtest/gtest.h>

#include <QSet>
#include <cstdlib>

#include "common/name_helpers.h"
#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"

namespace {

using namespace modSyncScan;
using modFindiTunesXML::KeyPart;
using modFindiTunesXML::LibraryIndex;

// The default file matters to the path tests: a title without an extension takes the one of
// FileName, so "Song" becomes "Song.mp3".
clsDbSong song(const QString& title, const QString& artist, const QString& album,
               const QString& file = "\\iPod_Control\\Music\\F00\\AAAA.mp3") {
    clsDbSong s;
    s.title = title;
    s.artist = artist;
    s.album = album;
    s.FileName = file;
    return s;
}

// Fills the index's three key sets in the form InLibrary looks up: parts through KeyPart, joined
// by 0x1F in the order title, artist, album. A song lacking an album or artist can then still
// match by the shorter keys. `any` is set inside the loop, so an empty list leaves the index as an
// empty library.
LibraryIndex library(std::initializer_list<std::array<const char*, 3>> tracks) {
    LibraryIndex index;
    const QChar sep(0x1F);
    for (const auto& t : tracks) {
        const QString n = KeyPart(t[0]), a = KeyPart(t[1]), al = KeyPart(t[2]);
        index.fullKeys.insert(n + sep + a + sep + al);
        index.titleArtist.insert(n + sep + a);
        index.titles.insert(n);
        index.any = true;
    }
    return index;
}

TEST(SyncScan, TargetPathsFollowTheNameRules) {
    // The title keeps what follows its last backslash, and an extension it already has is not
    // doubled. The genre PODCAST puts "Podcast" in the artist's place, so "Host" drops out. The
    // music folder is cleaned too: "O'Brien (x)" becomes "OBrien x". A removed colon leaves both
    // its spaces, a slash turns into a dash, and the closing dot of "R.E.M." stays.
    const struct {
        const char* folder;
        clsDbSong s;
        const char* genre;
        const char* path;
    } cases[] = {
        {"C:\\Music\\", song("Live\\Track One.mp3", "A", "B"), "",
         "C:\\Music\\A\\B\\Track One.mp3"},
        {"C:\\Music\\", song("x\\ab", "A", "B"), "", "C:\\Music\\A\\B\\ab.mp3"},
        {"C:\\Music\\", song("Song", "Artist name", ""), "",
         "C:\\Music\\Artist name\\Album\\Song.mp3"},
        {"C:\\Music\\", song("Ep", "Host", "Show"), "PODCAST", "C:\\Music\\Podcast\\Show\\Ep.mp3"},
        {"C:\\Users\\O'Brien (x)\\Music\\", song("T", "A", "B"), "",
         "C:\\Users\\OBrien x\\Music\\A\\B\\T.mp3"},
        {"C:\\Music\\", song("T", "A", "Vol. 1 : Part"), "", "C:\\Music\\A\\Vol. 1  Part\\T.mp3"},
        {"C:\\Music\\", song("Song.mp3", "A", "B"), "", "C:\\Music\\A\\B\\Song.mp3"},
        {"C:\\Music\\", song("Why? [Remix]", "AC/DC", "#1!"), "",
         "C:\\Music\\AC-DC\\1\\Why Remix.mp3"},
        {"C:\\Music\\", song("R", "R.E.M.", "Album"), "", "C:\\Music\\R.E.M.\\Album\\R.mp3"},
    };
    for (const auto& c : cases) {
        clsDbSong s = c.s;
        s.genre = c.genre;
        EXPECT_EQ(ExpectedPath(c.folder, s), c.path) << c.path;
    }
}

// The path a song is listed with, as the main program cleans it, keeps the song's file in
// its album folder under a proper name: a title that cleans to nothing is "Title" with the
// song's extension, and a title long in bytes is cut after a whole character so the name
// fits the bytes a file name may have. The job record carries the same path.
TEST(SyncScan, ListedPathsKeepAProperNameInTheAlbumFolder) {
    // The cuts fall on character boundaries: 250 bytes are 125 two-byte letters and 248 bytes are
    // 62 four-byte ones. With ".mp3" a 63rd emoji would make 256 bytes, one more than the 255 that
    // common file systems allow a name.
    std::string cyrillic, emoji;
    for (int i = 0; i < 150; ++i) cyrillic += "\xD0\x96";      // 300 bytes
    for (int i = 0; i < 67; ++i) emoji += "\xF0\x9F\x8E\xB5";  // 268 bytes
    emoji += "xx";
    const struct {
        std::string title, name;
    } cases[] = {
        {"???", "Title.mp3"},
        {"*", "Title.mp3"},
        {"a/b", "a-b.mp3"},
        {"...", "Title.mp3"},
        {std::string(250, 'L'), std::string(250, 'L') + ".mp3"},
        {cyrillic, cyrillic.substr(0, 250) + ".mp3"},
        {emoji, emoji.substr(0, 248) + ".mp3"},
    };
    for (const auto& c : cases) {
        // Element 0 is the model's empty place, so the song under test is number 1 and the count
        // passed is 1, not the vector's size.
        std::vector<clsDbSong> songs(1);
        songs.push_back(song(QString::fromStdString(c.title), "Band", "Album",
                             "\\iPod_Control\\Music\\F00\\AAAA.mp3"));
        ScanHooks hooks;
        hooks.cleanName = &ModMainCode::CleanNameText;
        const auto rows = ScanMissingSongs(songs, 1, "E:", LibraryIndex{}, "C:\\Music\\", hooks);
        ASSERT_EQ(rows.size(), 1u) << c.title;
        const std::string want = "C:\\Music\\Band\\Album\\" + c.name;
        EXPECT_EQ(rows[0].cells[sITunesPath].toStdString(), want) << c.title;
        // The cell was already cleaned by the scan; cleaning it again for the record must leave
        // the path unchanged, or the copy would land where the next scan does not look.
        const auto record = SyncJobRecord(rows[0].cells, "128", &ModMainCode::CleanNameText);
        EXPECT_EQ(record.iTunesPath.toStdString(), want) << c.title;
    }
}

TEST(SyncScan, LibraryMatchesByTitleArtistAndAlbum) {
    const LibraryIndex lib = library(
        {{"Song", "Band", "First"}, {"Love", "Someone", "Else"}, {"Hello, World", "X", "Y"}});
    EXPECT_TRUE(InLibrary(lib, song(" SONG ", "band", "First")));
    EXPECT_FALSE(InLibrary(lib, song("Song", "Band", "Second")));
    // Without an album (or artist) the iPod song is the library's track of that name.
    EXPECT_TRUE(InLibrary(lib, song("Song", "Band", "")));
    EXPECT_TRUE(InLibrary(lib, song("Love", "", "")));
    // A part of a longer title is not the same song.
    EXPECT_FALSE(InLibrary(lib, song("Lov", "", "")));
    // A song with no names at all counts as held once the library has a track, and as missing when
    // the library is empty.
    EXPECT_TRUE(InLibrary(lib, song("", "", "")));
    EXPECT_FALSE(InLibrary(LibraryIndex{}, song("", "", "")));
    // The characters the library reader drops compare alike on both sides.
    EXPECT_TRUE(InLibrary(lib, song("Hello, World", "X", "Y")));
    EXPECT_TRUE(InLibrary(lib, song("Hello&#44; World", "X", "Y")));
}

// Four of the five songs drop out, each for its own reason: song 1 matches by its names, 3 has no
// file on the iPod, 4 has its target path among the library's locations, and 5 has a file at its
// target. Song 2 is left, and its row shows the adjusted names.
TEST(SyncScan, ListsOnlyWhatTheLibraryLacksAndLeavesTheModelAlone) {
    std::vector<clsDbSong> songs(1);
    songs.push_back(song("Song", "Band", "First", "\\iPod_Control\\Music\\F00\\A.mp3"));
    songs.push_back(song("- New one", "- Band", "", "\\iPod_Control\\Music\\F00\\B.mp3"));
    songs.push_back(song("Missing file", "Band", "X", "\\iPod_Control\\Music\\F00\\C.mp3"));
    songs.push_back(song("By location", "Other", "X", "\\iPod_Control\\Music\\F00\\D.m4a"));
    songs.push_back(song("Exists at target", "Other", "X", "\\iPod_Control\\Music\\F00\\E.mp3"));
    songs[2].sizeBytes = 1536;
    songs[2].trackNumber = 3;
    songs[2].genre = "Rock&#45;Pop";
    const std::vector<clsDbSong> before = songs;
    LibraryIndex lib = library({{"Song", "Band", "First"}});
    // Locations are kept in lower case, so the scan has to fold its target path before it looks
    // here.
    lib.locations.insert("c:\\music\\other\\x\\by location.m4a");
    const QSet<QString> existing = {
        "E:\\iPod_Control\\Music\\F00\\A.mp3", "E:\\iPod_Control\\Music\\F00\\B.mp3",
        "E:\\iPod_Control\\Music\\F00\\D.m4a", "E:\\iPod_Control\\Music\\F00\\E.mp3",
        "C:\\Music\\Other\\X\\Exists at target.mp3"};
    ScanHooks hooks;
    hooks.exists = [&](const QString& p) { return existing.contains(p); };
    std::vector<int> steps;
    hooks.progress = [&](int percent) {
        steps.push_back(percent);
        return true;
    };
    const auto rows = ScanMissingSongs(songs, 5, "E:", lib, "C:\\Music\\", hooks);
    ASSERT_EQ(rows.size(), 1u);
    const QStringList& c = rows[0].cells;
    EXPECT_EQ(c[sTitle], "New one");
    EXPECT_EQ(c[sArtist], "Band");
    EXPECT_EQ(c[sAlbum], "Album");
    EXPECT_EQ(c[sGenre], "Rock_Pop");
    // 1536 bytes are 1.5 times 1024. The index cell below is the song's place in the model, 2, not
    // its place among the rows.
    EXPECT_EQ(c[sFilesize], "1.50 KB");
    EXPECT_EQ(c[sTrackNbr], "03");
    EXPECT_EQ(c[sIndex], "2");
    EXPECT_EQ(c[sFilename], "\\iPod_Control\\Music\\F00\\B.mp3");
    EXPECT_EQ(c[sITunesPath], "C:\\Music\\Band\\Album\\New one.mp3");
    // Two steps for five songs: 40 and 80 percent are songs 2 and 4 of 5.
    EXPECT_EQ(steps, (std::vector<int>{40, 80}));
    for (size_t i = 1; i < songs.size(); ++i) {
        EXPECT_EQ(songs[i].title, before[i].title);
        EXPECT_EQ(songs[i].album, before[i].album);
    }

    // Stopping at a progress step keeps what was listed so far.
    hooks.progress = [](int) { return false; };
    EXPECT_EQ(ScanMissingSongs(songs, 5, "E:", lib, "C:\\Music\\", hooks).size(), 1u);
}

// The file tests on real folders: a song already in the music folder is found whatever
// the letter case of its folders, in any script, so the sync does not copy it again.
TEST(SyncScan, FileTestsFindFilesInFoldersOfAnyScriptWhateverTheirCase) {
    testing_support::TempDir music;
    const std::string band = "Mika \u0141\u00f3d\u017a Trio";
    testing_support::writeFile(music / (band + "/\u00c9t\u00e9/Song.mp3"), "x");
    testing_support::writeFile(music / "Plain/Album/Other.mp3", "x");
    setenv("MELLOWIN_DRIVES", ("C:=" + music.path().string()).c_str(), 1);
    // The map has to be read again after the variable changes; only then does C: lead to the
    // temporary folder.
    platform::fs::DriveMap::reload();
    FileTests files;
    const struct {
        const char* path;
        bool there;
    } cases[] = {
        {"C:\\Mika \u0141\u00f3d\u017a Trio\\\u00c9t\u00e9\\Song.mp3", true},
        {"C:\\MIKA \u0141\u00d3D\u0179 TRIO\\\u00c9T\u00c9\\SONG.MP3", true},
        {"C:\\mika \u0142\u00f3d\u017a trio\\\u00e9t\u00e9\\song.mp3", true},
        {"C:\\Mika \u0141\u00f3d\u017a Trio\\\u00c9t\u00e9\\Gone.mp3", false},
        {"C:\\Mika Lodz Trio\\Ete\\Song.mp3", false},
        {"C:\\plain\\ALBUM\\other.mp3", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files.exists(QString::fromUtf8(c.path)), c.there) << c.path;

    // The scan lists only the song whose copy is not there yet.
    std::vector<clsDbSong> songs(1);
    songs.push_back(song("Song", QString::fromStdString(band), QString::fromUtf8("\u00c9t\u00e9"),
                         "\\iPod_Control\\Music\\F00\\A.mp3"));
    songs.push_back(song("New", QString::fromStdString(band), QString::fromUtf8("\u00c9t\u00e9"),
                         "\\iPod_Control\\Music\\F00\\B.mp3"));
    ScanHooks hooks;
    // E: is not mapped here, so the iPod's own files are simply taken as present; the music
    // folder's answers come from the real listing. With an empty library index, that listing alone
    // can rule a song out.
    hooks.exists = [&](const QString& p) {
        return p.startsWith(QLatin1String("E:")) || files.exists(p);
    };
    hooks.progress = [](int) { return true; };
    const auto rows = ScanMissingSongs(songs, 2, "E:", LibraryIndex{}, "C:\\", hooks);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[sTitle], "New");
    // Undone so that later tests in this process do not resolve C: to a folder that is gone.
    unsetenv("MELLOWIN_DRIVES");
    platform::fs::DriveMap::reload();
}

TEST(SyncScan, JobRecordCleansCellsAndCarriesTheBitRate) {
    QStringList cells(sColumnCount);
    cells[sTitle] = QStringLiteral("What?\"") + QChar(28) + "x";
    cells[sArtist] = "R.E.M.";
    cells[sYear] = "1999";
    cells[sITunesPath] = "C:\\Music\\R.E.M.\\Album\\Song.mp3";
    // The title loses its separator to SyncJobRecord and its question mark and quote to this rule.
    // The folders pass through the rule as one text, so the ".\" after "R.E.M" is found across the
    // folder border and becomes a dash, while the artist cell, with no backslash, stays as it is.
    auto clean = [](const QString& t) {
        QString o = t;
        return o.remove('?').remove('"').replace(".\\", "-");
    };
    const modJobFiles::SyncRecord r = SyncJobRecord(cells, "192", clean);
    EXPECT_EQ(r.title, "Whatx");
    EXPECT_EQ(r.artist, "R.E.M.");
    EXPECT_EQ(r.status, "");
    EXPECT_EQ(r.bitrate, "192");
    EXPECT_EQ(r.iTunesPath, "C:\\Music\\R.E.M-Album\\Song.mp3");
    // The line the worker reads gives the same record back.
    EXPECT_EQ(modJobFiles::SyncRecord::parse(r.compose()), r);
}

}  // namespace
