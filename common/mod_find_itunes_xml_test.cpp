/*
 * Tests the iTunes library reader, from its text helpers up to a full scan. The library tests
 * write an XML file into a Home, then either parse that file directly with ParseLibrary or go
 * through the located private copy with Find_iTunesXML and ReadiTunesXML. The second route leaves
 * its results in globals such as gITunesTracks, gITunesTrackCount and gITunesLibraryCopy, so the
 * order of calls inside a test matters: the library must be on disk before it is looked for or
 * read, and the globals are checked after that.
 */
#include "common/mod_find_itunes_xml.h"

#include <gtest/gtest.h>

#include "common/itunes_test_support.h"
#include "platform/registry/settings_store.h"

namespace {

using namespace modFindiTunesXML;
using itunes_testing::Home;
namespace fs = std::filesystem;

// Each entry is a Python dict literal. Order and number matter, as the tests address tracks by
// index. The fifth entry has no Location, so a scan keeps five of the six and the last entry moves
// from index 5 in this list to index 4 in gITunesTracks.
const std::vector<std::string> kTracks = {
    // Non-ASCII, an ampersand, quotes and a comma, in a percent-encoded location.
    R"({"Name": "Café & \"Quotes\", Live", "Artist": "Björk", "Album": "Homogenic",
        "Genre": "Pop", "Kind": "MPEG audio file", "Size": 123456, "Total Time": 215000,
        "Track Number": 1, "Year": 1997, "Bit Rate": 192, "Sample Rate": 44100,
        "Date Added": datetime.datetime(2009, 1, 2, 3, 4, 5),
        "Location": loc("Music/Björk/Homogenic/01 Café & Co.mp3")})",
    R"({"Name": "Episode 1", "Artist": "Host", "Album": "The Show", "Genre": "Podcast",
        "Podcast": True, "Location": loc("Music/Podcasts/The Show/ep1.mp3")})",
    R"({"Name": "Clip", "Artist": "Band", "Kind": "MPEG-4 video file", "Has Video": True,
        "Location": loc("Music/Band/clip.m4v")})",
    R"({"Name": "Gone", "Artist": "Nobody", "Location": loc("Music/Nowhere/gone.mp3")})",
    R"({"Name": "Stream without a file", "Artist": "Radio", "Track Type": "URL"})",
    R"({"Name": "Off the map", "Location": "file://localhost/Q:/elsewhere/x.mp3"})",
};

TEST(ITunesText, LineCleanerCommandsAndLocations) {
    // The cleaner drops the tabs, the tags, the key and also the comma inside the value.
    // ParseLibrary keeps commas, so the two give different text for the same name.
    EXPECT_EQ(sClean("\t\t\t<key>Name</key><string>Hello, World</string>", "Name"), "Hello World");
    EXPECT_EQ(sClean("<key>Total Time</key><integer>215000</integer>", "Total Time"), "215000");
    // The key asked for is not the one on the line, and Artist stands there both as key and as
    // value. One Artist must be left, not two and not none.
    EXPECT_EQ(sClean("<key>Artist</key><string>Artist</string>", "Name"), "Artist");

    EXPECT_EQ(CleanOpenCommand("\"C:\\Program Files\\iTunes\\iTunes.exe\" /open \"%L\""),
              "C:\\Program Files\\iTunes\\iTunes.exe");
    // Without the /open switch the answer is empty, although a quoted program path is present.
    EXPECT_EQ(CleanOpenCommand("\"C:\\iTunes\\iTunes.exe\" \"%1\""), "");

    // Percent escapes are bytes of UTF-8 and are decoded together: %C3%A9 is two escapes but one
    // letter, é.
    EXPECT_EQ(DecodeLocation("file://localhost/C:/Music/My%20Band/01%20Caf%C3%A9.mp3"),
              "C:\\Music\\My Band\\01 Café.mp3");
    // Decoding happens once. %25 becomes a percent sign, and the sign is not taken as the start of
    // a new escape with the y after it.
    EXPECT_EQ(DecodeLocation("file://localhost/C:/A%26B/x%25y.mp3"), "C:\\A&B\\x%y.mp3");
    // A location without a drive letter goes under Z:, the letter Wine gives the Unix root by
    // default.
    EXPECT_EQ(DecodeLocation("file:///home/me/Music/a%20b.mp3"), "Z:\\home\\me\\Music\\a b.mp3");
}

TEST(ITunesLibrary, PlistlibLibraryIsReadExactly) {
    Home home;
    const fs::path file = home.music() / "iTunes" / "iTunes Music Library.xml";
    ASSERT_TRUE(Home::writeLibrary(file, "file://localhost/C:/Music/", kTracks));
    QString error;
    const auto lib = ParseLibrary(QString::fromStdString(file.string()), &error);
    ASSERT_TRUE(lib) << error.toStdString();
    EXPECT_EQ(lib->applicationVersion, "9.2.1.5");
    EXPECT_EQ(lib->musicFolder, "file://localhost/C:/Music/");
    // Parsing alone drops nothing: the track without a location is still among the six here and
    // goes only in ReadiTunesXML below.
    ASSERT_EQ(lib->tracks.size(), kTracks.size());
    const clsiTunesDbSong& t = lib->tracks[0];
    EXPECT_EQ(t.sName, "Café & \"Quotes\", Live");
    EXPECT_EQ(t.sArtist, "Björk");
    // Numbers stay text in the song record, just as they stand in the XML.
    EXPECT_EQ(t.sTotal_Time, "215000");
    EXPECT_EQ(t.sYear, "1997");
    EXPECT_EQ(t.sDate_Added, "2009-01-02T03:04:05Z");
    EXPECT_EQ(t.sSample_Rate, "44100");

    // Through the located copy: the tracks with a name and a location are kept.
    ASSERT_TRUE(IsItunesInstalled());
    const auto index = ReadiTunesXML(&error);
    ASSERT_TRUE(index) << error.toStdString();
    ASSERT_EQ(gITunesTrackCount, 5);
    // The scan stores locations decoded to Windows paths, whereas ParseLibrary leaves them as file
    // URLs.
    EXPECT_EQ(gITunesTracks[0].sLocation, "C:\\Music\\Björk\\Homogenic\\01 Café & Co.mp3");
    EXPECT_EQ(gITunesTracks[4].sLocation, "Q:\\elsewhere\\x.mp3");
    // The control character 0x1F joins the parts of a full key. Ordinary names do not contain it,
    // so title, artist and album cannot run into each other.
    const QChar sep(0x1F);
    // Keys are lower case and lose the comma: the title ending in "Quotes", Live is looked up as
    // "quotes" live. A lookup has to fold its text the same way to find anything.
    EXPECT_TRUE(index->fullKeys.contains(QStringLiteral("café & \"quotes\" live") + sep + "björk" +
                                         sep + "homogenic"));
    EXPECT_TRUE(index->locations.contains("c:\\music\\band\\clip.m4v"));
    EXPECT_FALSE(index->titles.contains("stream without a file"));
}

TEST(ITunesLibrary, TheOneLineLayoutOfITunesReadsTheSame) {
    Home home;
    const fs::path file = home.c() / "lib.xml";
    // This layout has each key and its value on one line, numeric character references, Location
    // ahead of Name, and a playlist with a Name key of its own. That playlist must not turn into a
    // second track.
    testing_support::writeFile(file, R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Application Version</key><string>7.4.3</string>
	<key>Music Folder</key><string>file://localhost/C:/Documents%20and%20Settings/Me/My%20Music/iTunes/iTunes%20Music/</string>
	<key>Tracks</key>
	<dict>
		<key>41</key>
		<dict>
			<key>Location</key><string>file://localhost/C:/Music/Simon%20&#38;%20Garfunkel/01%20Boxer.mp3</string>
			<key>Track ID</key><integer>41</integer>
			<key>Name</key><string>The Boxer</string>
			<key>Artist</key><string>Simon &#38; Garfunkel</string>
			<key>Compilation</key><true/>
		</dict>
	</dict>
	<key>Playlists</key>
	<array><dict><key>Name</key><string>Library</string><key>Playlist ID</key><integer>1</integer></dict></array>
</dict>
</plist>
)");
    QString error;
    const auto lib = ParseLibrary(QString::fromStdString(file.string()), &error);
    ASSERT_TRUE(lib) << error.toStdString();
    EXPECT_EQ(lib->applicationVersion, "7.4.3");
    ASSERT_EQ(lib->tracks.size(), 1u);
    EXPECT_EQ(lib->tracks[0].sArtist, "Simon & Garfunkel");
    // Two decodings follow each other. The XML parser turns &#38; into an ampersand, then
    // DecodeLocation turns each %20 into a blank, so %20&#38;%20 ends as an ampersand between two
    // blanks.
    EXPECT_EQ(DecodeLocation(lib->tracks[0].sLocation),
              "C:\\Music\\Simon & Garfunkel\\01 Boxer.mp3");
    EXPECT_EQ(DecodeLocation(lib->musicFolder),
              "C:\\Documents and Settings\\Me\\My Music\\iTunes\\iTunes Music\\");
}

TEST(ITunesLibrary, BadFilesAreRefusedWithAMessageAndChangeNothing) {
    Home home;
    const fs::path good = home.music() / "iTunes" / "iTunes Music Library.xml";
    ASSERT_TRUE(Home::writeLibrary(good, "file://localhost/C:/Music/", kTracks));
    QString error;
    // A good read comes first to fill the globals. The loop below can then show that a refused
    // file leaves those five tracks in place.
    ASSERT_TRUE(ReadiTunesXML(&error));
    ASSERT_EQ(gITunesTrackCount, 5);
    std::string whole = testing_support::readFile(good);
    testing_support::writeFile(home.root() / "secret.txt", "SECRET");

    // Each case pairs the file's content with a fragment the error must contain. Declaring an
    // entity is refused whether it expands text (b stands for ten times a, 100 letters) or points
    // at a file, while using an undeclared one counts as damage.
    const struct {
        const char* what;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"truncated", whole.substr(0, whole.size() / 2), "damaged"},
        {"not xml", "\x00\x01garbage", "damaged"},
        {"no plist", "<?xml version=\"1.0\"?><html><body/></html>", "not an iTunes library"},
        {"entity expansion",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
         "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><plist><dict><key>Tracks</key><dict><key>1</key>"
         "<dict><key>Name</key><string>&b;</string><key>Location</key><string>x</string></dict>"
         "</dict></dict></plist>",
         "declares entities"},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file://" +
             (home.root() / "secret.txt").string() +
             "\">]><plist><dict><key>Tracks</key><dict><key>1</key><dict><key>Name</key>"
             "<string>&x;</string></dict></dict></dict></plist>",
         "declares entities"},
        {"undeclared entity",
         "<?xml version=\"1.0\"?><plist><dict><key>Application Version</key><string>&x;"
         "</string></dict></plist>",
         "damaged"},
    };
    for (const auto& c : cases) {
        testing_support::writeFile(good, c.bytes);
        // The copy is refreshed from the library, as a scan does.
        ASSERT_TRUE(QFile::remove(platform::fs::nativePath(gITunesLibraryCopy)));
        // QFile::copy does not overwrite an existing file, which is why the old copy has to be
        // removed just before.
        ASSERT_TRUE(QFile::copy(QString::fromStdString(good.string()),
                                platform::fs::nativePath(gITunesLibraryCopy)));
        // Cleared so that the message of the previous case cannot satisfy the check for this one.
        error.clear();
        EXPECT_FALSE(ReadiTunesXML(&error)) << c.what;
        EXPECT_TRUE(error.contains(c.says)) << c.what << ": " << error.toStdString();
        // The content of the file named by the external entity must not show up in the message
        // either.
        EXPECT_FALSE(error.contains("SECRET")) << c.what;
        EXPECT_EQ(gITunesTrackCount, 5) << c.what;
        EXPECT_EQ(gITunesTracks[0].sArtist, "Björk") << c.what;
    }

    testing_support::writeFile(good, whole);
    error.clear();
    // The library is whole again, so the refusal comes from the last argument, a limit of 1000
    // that this file exceeds.
    EXPECT_FALSE(ParseLibrary(QString::fromStdString(good.string()), &error, false, {}, 1000));
    EXPECT_TRUE(error.contains("too large")) << error.toStdString();
}

TEST(ITunesLocate, TheLibraryIsFoundWhereALinuxUserKeepsOne) {
    using platform::registry::SettingsStore;
    const auto places = {"xdg", "wine", "wine-public", "configured", "none"};
    for (const std::string place : places) {
        // A new Home for each place keeps the library of one round from being found in the next.
        Home home;
        // The Wine profile folder carries the user's name, so USER has to match the folder built
        // for the "wine" case.
        setenv("USER", "mellowin-user", 1);
        fs::path folder;
        if (place == "xdg") folder = home.music() / "iTunes";
        if (place == "wine") folder = home.root() / "wine/drive_c/users/mellowin-user/Music/iTunes";
        if (place == "wine-public") folder = home.root() / "wine/drive_c/users/Public/Music/iTunes";
        if (place == "configured") {
            folder = home.root() / "elsewhere";
            // The configured folder is stored in Windows form, so the search has to map it back to
            // a native path.
            SettingsStore("Mellowin")
                .setValue("Settings", "iTunesLibraryFolder",
                          QString::fromStdString(platform::fs::toWindows(folder)));
        }
        // A marker value: it must survive a search that finds nothing and be replaced by one that
        // succeeds.
        SettingsStore("Mellowin").setValue("Settings", "iTunesPath", "earlier");
        if (!folder.empty()) {
            fs::create_directories(home.c() / "Music");
            // The "wine" round uses the other file name, so both names are shown to be accepted.
            ASSERT_TRUE(Home::writeLibrary(
                folder / (place == "wine" ? "iTunes Library.xml" : "iTunes Music Library.xml"),
                "file://localhost/C:/Music/", {kTracks[0]}));
        }
        const QString copy = Find_iTunesXML();
        if (place == "none") {
            EXPECT_TRUE(copy.isEmpty());
            EXPECT_FALSE(IsItunesInstalled());
            // With no library the version is the text "0", not an empty one, while the music
            // folder is empty.
            EXPECT_EQ(GetiTunesVer(), "0");
            EXPECT_EQ(GetITunesMusicFolder(), "");
            EXPECT_EQ(SettingsStore("Mellowin").value("Settings", "iTunesPath"), "earlier");
            continue;
        }
        ASSERT_FALSE(copy.isEmpty()) << place;
        // The private copy lives in our temp folder, not beside the user's library.
        EXPECT_TRUE(copy.startsWith(QString::fromStdString(platform::fs::tempFolder()))) << place;
        EXPECT_TRUE(fs::exists(platform::fs::nativePath(copy).toStdString()));
        // The folder remembered is the one of the user's own library, not the one of the private
        // copy.
        EXPECT_EQ(gITunesFolder, QString::fromStdString(platform::fs::toWindows(folder))) << place;
        EXPECT_EQ(GetiTunesVer(), "9.2.1.5");
        EXPECT_EQ(gITunesMusicFolder, "C:\\Music\\");
        EXPECT_EQ(SettingsStore("Mellowin").value("Settings", "iTunesPath"), copy);
        // The values tell these two settings apart: iTunesPath holds the path of the private copy,
        // and iTunesCopyPath holds the decoded music folder.
        EXPECT_EQ(SettingsStore("Mellowin").value("Settings", "iTunesCopyPath"), "C:\\Music\\");
        // Exactly one entry, the library itself, may be in the folder. The exists test comes first
        // because a directory_iterator on a missing folder throws.
        EXPECT_EQ(fs::directory_entry(folder).exists()
                      ? std::distance(fs::directory_iterator(folder), fs::directory_iterator{})
                      : 0,
                  1)
            << "nothing is written beside the library";
    }
}

}  // namespace
