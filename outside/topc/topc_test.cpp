// topc against gnuPod's own reader, on iPods built by gnupod-tools.
#include <gtest/gtest.h>

#include <gpod/itdb.h>

#include <map>
#include <regex>

#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/record_patch.h"

#include "outside/ipoddb/ipod_fixture.h"
#include "outside/ipoddb/work_file.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ipodtest;
using testing_support::run;
using testing_support::TempDir;

std::map<std::string, std::string> asMap(const ipoddb::Attributes& a) {
    return {a.begin(), a.end()};
}

const char* kSmartBlock =
    "\n <smartplaylist checkrule=\"both\" limititem=\"song\" limitsort=\"rating_high\" "
    "limitval=\"10\" "
    "liveupdate=\"1\" matchany=\"1\" moselected=\"\" name=\"Best &amp; newest\" plid=\"4242\" >\n"
    "   <spl action=\"CONTAINS\" field=\"ARTIST\" string=\"Bj&#xf6;rk\" />\n"
    "   <spl action=\"NOT_IS\" field=\"GENRE\" string=\"Jazz\" />\n"
    "   <spl action=\"eq\" field=\"year\" string=\"1999:1999\" />\n"
    "   <spl action=\"within\" field=\"addtime\" string=\"2_week\" />\n"
    " </smartplaylist>\n";

PeerIpod peerLayout() {
    PeerIpod layout;
    layout.groups.push_back(
        {"Road & <Trip>",
         {Tone{"one.mp3",
               {{"title", "Caf\xC3\xA9 \"Noir\" & <Blanc>"},
                {"artist", "Bj\xC3\xB6rk"},
                {"album", "D\xC3\xA9j\xC3\xA0 vu"},
                {"genre", "Pop"},
                {"track", "3/12"}},
               1.5},
          Tone{"two.m4a",
               {{"title", "Zw\xC3\xB6lf \xE6\x97\xA5\xE6\x9C\xAC"}, {"artist", "Ann"}},
               1.0}}});
    layout.groups.push_back(
        {"", {Tone{"three.mp3", {{"title", "Plain"}, {"artist", "Bob"}}, 1.0}}});
    layout.podcastFiles = {"ep1.mp3"};
    layout.extraBlock = kSmartBlock;
    return layout;
}

class TopcTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(havePeers())
            << "ffmpeg or gnupod-tools missing (scripts/install-deps installs them)";
        useDrive(dir / "ipod", dir / "tmp");
    }
    TempDir dir;
};

TEST_F(TopcTest, WritesWhatTunes2podReadsFromAGnupodIpod) {
    buildGnupodIpod(dir / "ipod", dir / "src", peerLayout());
    const auto r = run({tool("topc"), "-m=E:", "--force"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = readAll(workFile());
    const ipoddb::WorkFile ours = ipoddb::parseWorkFile(text);
    const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");

    ASSERT_EQ(ours.songs.size(), 4u);
    ASSERT_EQ(ours.songs.size(), peer.songs.size());
    for (std::size_t i = 0; i < ours.songs.size(); ++i) {
        auto a = asMap(ours.songs[i].attrs);
        auto b = asMap(peer.songs[i].attrs);
        // libgpod fills an empty second id with the first one as it reads.
        a.erase("dbid_2");
        b.erase("dbid_2");
        EXPECT_EQ(a, b) << "song " << i;
    }
    std::map<std::string, const ipoddb::Playlist*> peerLists;
    for (const auto& pl : peer.playlists) peerLists[ipoddb::attributeOr(pl.attrs, "name")] = &pl;
    ASSERT_EQ(ours.playlists.size(), peer.playlists.size());
    for (const auto& pl : ours.playlists) {
        const std::string name = ipoddb::attributeOr(pl.attrs, "name");
        ASSERT_TRUE(peerLists.count(name)) << name;
        const auto& other = *peerLists[name];
        EXPECT_EQ(pl.kind, other.kind) << name;
        EXPECT_EQ(pl.ids, other.ids) << name;
        auto a = asMap(pl.attrs);
        auto b = asMap(other.attrs);
        if (a.count("podcast")) {  // gnuPod makes up a new id for podcast lists each time
            a.erase("plid");
            b.erase("plid");
        }
        EXPECT_EQ(a, b) << name;
        ASSERT_EQ(pl.rules.size(), other.rules.size()) << name;
        for (std::size_t k = 0; k < pl.rules.size(); ++k)
            EXPECT_EQ(asMap(pl.rules[k]), asMap(other.rules[k])) << name << " rule " << k;
    }
    EXPECT_EQ(ipoddb::attributeOr(ours.songs[0].attrs, "title"), "Caf\xC3\xA9 \"Noir\" & <Blanc>");

    // gnuPod's form, which the suite's line reader relies on.
    EXPECT_EQ(
        text.rfind("<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>\n  <file addtime=",
                   0),
        0u);
    EXPECT_NE(text.find("title=\"Caf&#xe9; &quot;Noir&quot; &amp; &lt;Blanc&gt;\""),
              std::string::npos);
    EXPECT_NE(text.find("\n </files>\n"), std::string::npos);
    EXPECT_NE(text.find("<playlist name=\"Road &amp; &lt;Trip&gt;\" plid=\""), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    for (unsigned char c : text) ASSERT_LT(c, 0x80) << "non-ASCII byte in the work file";
    EXPECT_EQ(readAll(dir / "tmp" / ("mellowin-" + std::to_string(getuid())) / "load.txt"),
              "4\r\n");
}

// A database that cannot be read leaves the last good work file as it was.
TEST_F(TopcTest, FailsClearlyAndKeepsTheWorkFile) {
    const fs::path db = dir / "ipod/iPod_Control/iTunes/iTunesDB";
    fs::create_directories(db.parent_path());
    testing_support::writeFile(workFile(), "previous work file");
    struct Case {
        const char* what;
        std::string bytes;
        bool present;
    } cases[] = {
        {"missing", "", false},
        {"not a database", "this is not an iTunesDB at all, just text", true},
        {"cut off", std::string("mhbd\x68\x00\x00\x00\xff\xff\x00\x00", 12), true},
    };
    for (const Case& c : cases) {
        fs::remove(db);
        if (c.present) testing_support::writeFile(db, c.bytes);
        const auto r = run({tool("topc"), "-m=E:", "--force"});
        EXPECT_NE(r.exitCode, 0) << c.what;
        EXPECT_NE(r.err.find("topc: "), std::string::npos) << c.what;
        EXPECT_EQ(readAll(workFile()), "previous work file") << c.what;
    }
    const auto r = run({tool("topc"), "-m=Q:", "--force"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("Q:"), std::string::npos);
}

}  // namespace

namespace {

// Values libgpod's reader takes differently from gnuPod's: a text with half a UTF-16 pair,
// which libgpod drops whole, and every volume the field can hold.
TEST_F(TopcTest, ReadsBrokenTextsAndEveryVolumeAsTunes2podDoes) {
    const fs::path root = dir / "ipod";
    fs::create_directories(root / "iPod_Control/iTunes");
    fs::create_directories(root / "iPod_Control/Music/F00");
    {
        Itdb_iTunesDB* db = itdb_new();
        itdb_set_mountpoint(db, root.c_str());
        Itdb_Playlist* mpl = itdb_playlist_new("iPod", FALSE);
        itdb_playlist_set_mpl(mpl);
        itdb_playlist_add(db, mpl, -1);
        for (int volume = -255; volume <= 255; ++volume) {
            Itdb_Track* t = itdb_track_new();
            const std::string n = std::to_string(volume + 255);
            // The marker is made half a pair in the file below.
            t->title = g_strdup(volume == 0 ? "Caf\xC3\xA9 QQ & more" : ("Song " + n).c_str());
            t->ipod_path = g_strdup((":iPod_Control:Music:F00:s" + n + ".mp3").c_str());
            t->mediatype = 1;
            t->volume = volume;
            itdb_track_add(db, t, -1);
            itdb_playlist_add_track(mpl, t, -1);
        }
        ASSERT_TRUE(itdb_write(db, nullptr));
        itdb_free(db);
    }
    const fs::path file = root / "iPod_Control/iTunes/iTunesDB";
    std::string bytes = readAll(file);
    const std::string marker("Q\0Q\0", 4);
    const auto at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 4, std::string("\x00\xD8Q\0", 4));  // a high half without its low one
    testing_support::writeFile(file, bytes);

    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    const ipoddb::WorkFile ours = ipoddb::parseWorkFile(readAll(workFile()));
    const ipoddb::WorkFile peer = tunes2pod(root);
    ASSERT_EQ(ours.songs.size(), 511u);
    ASSERT_EQ(peer.songs.size(), 511u);
    std::size_t volumesDiffering = 0;
    for (std::size_t i = 0; i < ours.songs.size(); ++i) {
        const std::string v = ipoddb::attributeOr(ours.songs[i].attrs, "volume");
        const std::string pv = ipoddb::attributeOr(peer.songs[i].attrs, "volume");
        // gnuPod writes a value just below zero as "-0"; the number is what counts.
        if (std::stoi(v) != std::stoi(pv)) {
            ++volumesDiffering;
            ADD_FAILURE() << "raw volume " << int(i) - 255 << ": " << v << ", tunes2pod " << pv;
        }
    }
    EXPECT_EQ(volumesDiffering, 0u);
    const std::string title = ipoddb::attributeOr(ours.songs[255].attrs, "title");
    const std::string peerTitle = ipoddb::attributeOr(peer.songs[255].attrs, "title");
    // The text around the broken unit is kept, as gnuPod keeps it.
    EXPECT_EQ(title, "Caf\xC3\xA9 \xEF\xBF\xBDQ & more");
    EXPECT_EQ(peerTitle.rfind("Caf\xC3\xA9 ", 0), 0u) << peerTitle;
    EXPECT_NE(peerTitle.find("Q & more"), std::string::npos) << peerTitle;
}

// The start finds the database without libgpod where the iPod's layout leaves no doubt: in
// every layout, whatever the case of its names, the file it finds is the one libgpod finds.
TEST_F(TopcTest, FindsTheDatabaseWhereLibgpodFindsIt) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> layouts = {
        {"plain", {"iPod_Control/iTunes/iTunesDB"}},
        {"in other case", {"IPOD_CONTROL/itunes/itunesdb"}},
        {"compressed beside", {"iPod_Control/iTunes/iTunesDB", "iPod_Control/iTunes/iTunesCDB"}},
        {"compressed alone", {"iPod_Control/iTunes/iTunesCDB"}},
        {"two folders", {"iPod_Control/iTunes/iTunesDB", "ipod_control/iTunes/iTunesDB"}},
        {"two files", {"iPod_Control/iTunes/iTunesDB", "iPod_Control/iTunes/ITUNESDB"}},
        {"a phone's", {"iTunes/iTunes_Control/iTunes/iTunesDB"}},
        {"a phone's beside", {"iPod_Control/iTunes/iTunesDB", "iTunes_Control/iTunes/iTunesDB"}},
        {"an empty phone's beside", {"iPod_Control/iTunes/iTunesDB", "iTunes_Control/file"}},
        {"another phone's beside",
         {"iPod_Control/iTunes/iTunesDB", "iTunes/iTunes_Control/iTunes/iTunesDB"}},
        {"a folder by the name", {"iPod_Control/iTunes/iTunesDB/file"}},
        {"no database", {"iPod_Control/iTunes/Play Counts"}},
        {"nothing", {}},
    };
    for (const auto& [name, files] : layouts) {
        SCOPED_TRACE(name);
        const fs::path root = dir / "layouts" / name;
        fs::create_directories(root);
        for (const std::string& file : files) {
            fs::create_directories((root / file).parent_path());
            testing_support::writeFile(root / file, "");
        }
        gchar* found = itdb_get_itunesdb_path(root.c_str());
        const std::string libgpods = found ? found : "";
        g_free(found);
        EXPECT_EQ(ipoddb::databasePathOf(root.string()), libgpods);
    }
}

// The start reads the database's own bytes once instead of having libgpod build its whole
// structure; what it makes of them is libgpod's reading, byte for byte, on a database libgpod
// wrote with every field set: a song without a second id, a text with half a UTF-16 pair,
// plain and podcast playlists. What only libgpod's reading gives is left to it.
TEST_F(TopcTest, ReadsTheDatabaseOnceAsLibgpodReadsIt) {
    const fs::path root = dir / "ipod";
    const fs::path file = root / "iPod_Control/iTunes/iTunesDB";
    buildLibgpodIpod(root);
    // Smart playlists are libgpod's to read: the fixture's are taken out first.
    ASSERT_FALSE(ipoddb::readWorkFilePartsOnce(root.string()));
    removeSmartPlaylists(root);
    ASSERT_FALSE(HasFailure());
    std::string bytes = readAll(file);
    const auto records = ipoddb::trackRecords(bytes);
    ASSERT_TRUE(records && records->size() == 5u);
    // The first song's second id left empty, as other writers leave it.
    const std::size_t first = (*records)[0].at;
    bytes.replace(first + 168, 8, std::string(8, '\0'));
    // The second song's title "Title & <T> "q" 2" with half a pair for its T.
    const auto title = bytes.find(std::string("<\0T\0>\0", 6), (*records)[1].at);
    ASSERT_NE(title, std::string::npos);
    bytes.replace(title + 2, 2, std::string("\x00\xD8", 2));
    testing_support::writeFile(file, bytes);

    auto joined = [](const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& p : parts) text += p;
        // Podcast lists get a new id at each reading.
        return std::regex_replace(text, std::regex("plid=\"[0-9]+\" podcast"), "plid podcast");
    };
    const auto once = ipoddb::readWorkFilePartsOnce(root.string());
    ASSERT_TRUE(once);
    const std::string ours = joined(*once);
    EXPECT_EQ(ours, joined({ipoddb::readITunesDBText(root.string())}));
    EXPECT_NE(ours.find("title=\"Title &amp; &lt;&#xfffd;&gt; &quot;q&quot; 2"), std::string::npos);
    EXPECT_NE(ours.find("<playlist name=\"Peer Album\" plid podcast=\"1\" >"), std::string::npos)
        << ours;

    // Counts the iPod left to merge are libgpod's to read; the start's reading then is its.
    testing_support::writeFile(root / "iPod_Control/iTunes/Play Counts", "");
    EXPECT_FALSE(ipoddb::readWorkFilePartsOnce(root.string()));
}

}  // namespace
