// toipod against gnuPod's reader and libgpod, and its care for the database on the iPod.
#include <gtest/gtest.h>

#include <gpod/itdb.h>

#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <thread>

#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "outside/ipoddb/work_file.h"
#include "platform/testing/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ipodtest;
using ipoddb::attributeOr;
using testing_support::run;
using testing_support::TempDir;

class ToipodTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(requirePeers());
        useDrive(dir / "ipod", dir / "tmp");
    }
    fs::path db() const { return dir / "ipod/iPod_Control/iTunes/iTunesDB"; }
    TempDir dir;
};

// Titles of a playlist's members, so that lists compare across renumbered song ids.
std::vector<std::string> memberTitles(const ipoddb::WorkFile& wf, const ipoddb::Playlist& pl) {
    std::map<std::string, std::string> titles;
    for (const auto& s : wf.songs)
        titles[attributeOr(s.attrs, "id")] = attributeOr(s.attrs, "title");
    std::vector<std::string> out;
    for (const auto& id : pl.ids)
        out.push_back(titles.count(id) ? titles[id] : "<missing " + id + ">");
    return out;
}

const ipoddb::Playlist* findList(const ipoddb::WorkFile& wf, const std::string& name) {
    for (const auto& pl : wf.playlists)
        if (attributeOr(pl.attrs, "name") == name) return &pl;
    return nullptr;
}

TEST_F(ToipodTest, EditedWorkFileSurvivesTheRoundTripThroughBothReaders) {
    PeerIpod layout;
    layout.groups.push_back(
        {"Old list",
         {Tone{"one.mp3", {{"title", "One"}, {"artist", "Ann"}}, 1.0},
          Tone{"two.m4a", {{"title", "Two"}, {"artist", "Bj\xC3\xB6rk"}}, 1.0}}});
    layout.groups.push_back(
        {"Kept", {Tone{"three.mp3", {{"title", "Three"}, {"artist", "Cid"}}, 1.0}}});
    layout.podcastFiles = {"ep1.mp3"};
    layout.smartBlock =
        "\n <smartplaylist checkrule=\"spl\" limititem=\"song\" limitsort=\"random\" "
        "limitval=\"25\" "
        "liveupdate=\"1\" matchany=\"0\" moselected=\"\" name=\"Loved\" plid=\"99\" >\n"
        "   <spl action=\"gt\" field=\"rating\" string=\"60:60\" />\n"
        "   <spl action=\"CONTAINS\" field=\"ARTIST\" string=\"Bj&#xf6;rk\" />\n"
        " </smartplaylist>\n";
    buildGnupodIpod(dir / "ipod", dir / "src", layout);
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);

    ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
    ASSERT_EQ(wf.songs.size(), 4u);
    ipoddb::setAttribute(wf.songs[0].attrs, "title", "Caf\xC3\xA9 & <Bar> \"quoted\"");
    ipoddb::setAttribute(wf.songs[1].attrs, "rating", "80");
    // Part stars, as the suite's writer leaves them in the line, come back in hundredths.
    ipoddb::setAttribute(wf.songs[2].attrs, "rating", "3.5");
    std::erase_if(wf.playlists,
                  [](const auto& pl) { return attributeOr(pl.attrs, "name") == "Old list"; });
    ipoddb::Playlist fresh;
    fresh.attrs = {{"name", "Fresh & new"}, {"plid", "777"}};
    fresh.ids = {attributeOr(wf.songs[2].attrs, "id"), attributeOr(wf.songs[0].attrs, "id")};
    wf.playlists.push_back(fresh);
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));

    const auto r = run({tool("toipod"), "-m=E:", "-n=\"My iPod\""});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    const ipoddb::WorkFile back = ipoddb::parseWorkFile(readAll(workFile()));
    for (const ipoddb::WorkFile* got : {&peer, &back}) {
        SCOPED_TRACE(got == &peer ? "tunes2pod" : "topc");
        ASSERT_EQ(got->songs.size(), wf.songs.size());
        for (std::size_t i = 0; i < wf.songs.size(); ++i) {
            std::map<std::string, std::string> want(wf.songs[i].attrs.begin(),
                                                    wf.songs[i].attrs.end());
            std::map<std::string, std::string> have(got->songs[i].attrs.begin(),
                                                    got->songs[i].attrs.end());
            if (i == 2) want["rating"] = "70";
            for (auto* m : {&want, &have}) {
                m->erase("id");  // the writer numbers songs anew
                m->erase("dbid_2");
            }
            EXPECT_EQ(have, want) << "song " << i;
        }
        EXPECT_EQ(findList(*got, "Old list"), nullptr);
        const auto* f = findList(*got, "Fresh & new");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(memberTitles(*got, *f),
                  (std::vector<std::string>{"Three", "Caf\xC3\xA9 & <Bar> \"quoted\""}));
        const auto* kept = findList(*got, "Kept");
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(memberTitles(*got, *kept), std::vector<std::string>{"Three"});
        const auto* talks = findList(*got, "Talks");
        ASSERT_NE(talks, nullptr);
        EXPECT_EQ(attributeOr(talks->attrs, "podcast"), "1");
        const auto* loved = findList(*got, "Loved");
        ASSERT_NE(loved, nullptr);
        EXPECT_EQ(loved->kind, ipoddb::Playlist::Kind::Smart);
        ASSERT_EQ(loved->rules.size(), 2u);
        EXPECT_EQ(attributeOr(loved->rules[0], "action"), "gt");
        EXPECT_EQ(attributeOr(loved->rules[0], "string"), "60:60");
        EXPECT_EQ(attributeOr(loved->rules[1], "string"), "Bj\xC3\xB6rk");
        EXPECT_EQ(attributeOr(loved->attrs, "liveupdate"), "1");
        EXPECT_EQ(attributeOr(loved->attrs, "limitval"), "25");
    }
}

TEST_F(ToipodTest, RefusesAWorkFileThatDoesNotParseAndLeavesTheIpodAlone) {
    buildGnupodIpod(dir / "ipod", dir / "src",
                    PeerIpod{{{"", {Tone{"a.mp3", {{"title", "A"}}, 1.0}}}}, {}, {}});
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    const std::string good = readAll(workFile());
    const std::string before = readAll(db());
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"cut off", good.substr(0, good.size() / 2)},
        {"without its end", good.substr(0, good.rfind("</gnuPod>"))},
        {"not XML", "hello, this is no work file\n"},
        {"unclosed value", "<gnuPod><files><file title=\"oops /></files></gnuPod>"},
        {"mismatched", "<gnuPod><files></playlist></gnuPod>"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        testing_support::writeFile(workFile(), c.text);
        const auto r = run({tool("toipod"), "-m=E:", "-n=x"});
        EXPECT_EQ(r.exitCode, 3) << c.what;
        EXPECT_NE(r.err.find("does not parse"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(readAll(db()), before) << c.what;
    }
    fs::remove(workFile());
    const auto r = run({tool("toipod"), "-m=E:", "-n=x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readAll(db()), before);
}

// Newer iPods only take a signed database; the GUID is what libgpod signs it with.
TEST_F(ToipodTest, SignsTheDatabaseWithTheFirewireGuid) {
    buildGnupodIpod(dir / "ipod", dir / "src",
                    PeerIpod{{{"", {Tone{"a.mp3", {{"title", "A"}}, 1.0}}}}, {}, {}});
    testing_support::writeFile(dir / "ipod/iPod_Control/Device/SysInfo", "ModelNumStr: xB029\n");
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    const std::string before = readAll(db());

    auto r = run({tool("toipod"), "-m=E:", "-n=x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("firewire"), std::string::npos) << r.err;
    EXPECT_EQ(readAll(db()), before);

    r = run({tool("toipod"), "-m=E:", "-n=x", "--fwguid=000A27001A2B3C4D"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string signedDb = readAll(db());
    ASSERT_GT(signedDb.size(), 0x6Cu);
    EXPECT_NE(signedDb.substr(0x58, 20), std::string(20, '\0'));
    EXPECT_EQ(ipoddb::readITunesDB((dir / "ipod").string()).songs.size(), 1u);
}

ipoddb::WorkFile syntheticWorkFile(std::size_t songs) {
    ipoddb::WorkFile wf;
    for (std::size_t i = 1; i <= songs; ++i) {
        const std::string n = std::to_string(i);
        wf.songs.push_back(ipoddb::Song{{{"id", n},
                                         {"title", "Song " + n},
                                         {"artist", "Artist " + std::to_string(i % 97)},
                                         {"album", "Album " + std::to_string(i % 300)},
                                         {"path", ":iPod_Control:Music:F00:s" + n + ".mp3"},
                                         {"time", "180000"},
                                         {"filesize", "4000000"}}});
    }
    ipoddb::Playlist pl;
    pl.attrs = {{"name", "Half"}, {"plid", "5"}};
    for (std::size_t i = 1; i <= songs; i += 2) pl.ids.push_back(std::to_string(i));
    wf.playlists.push_back(pl);
    return wf;
}

std::size_t songsLibgpodReads(const fs::path& root) {
    GError* err = nullptr;
    Itdb_iTunesDB* db = itdb_parse(root.c_str(), &err);
    if (!db) {
        if (err) g_error_free(err);
        return 0;
    }
    const std::size_t n = g_list_length(db->tracks);
    itdb_free(db);
    return n;
}

// Whenever toipod dies, the iPod holds the old database or the new one, whole.
TEST_F(ToipodTest, KillingAWriteLeavesAWholeDatabase) {
    fs::create_directories(dir / "ipod/iPod_Control/iTunes");
    fs::create_directories(dir / "ipod/iPod_Control/Music/F00");
    constexpr std::size_t kOld = 3000, kNew = 3001;
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(syntheticWorkFile(kOld)));
    ASSERT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
    ASSERT_EQ(songsLibgpodReads(dir / "ipod"), kOld);
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(syntheticWorkFile(kNew)));

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
    const auto full = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - t0);
    ASSERT_EQ(songsLibgpodReads(dir / "ipod"), kNew);

    std::mt19937 rng(12345);
    for (int round = 0; round < 12; ++round) {
        // Every other round starts from the old database, so kills land on real changes.
        testing_support::writeFile(
            workFile(), ipoddb::formatWorkFile(syntheticWorkFile(round % 2 ? kNew : kOld)));
        const std::string path = tool("toipod");
        std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>("-m=E:"),
                                   const_cast<char*>("-n=x"), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (full.count() + 1)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::size_t n = songsLibgpodReads(dir / "ipod");
        EXPECT_TRUE(n == kOld || n == kNew) << "round " << round << " read " << n << " songs";
    }
}

}  // namespace

namespace {

// Cover art lives outside the work file; a rewrite keeps it with its song.
TEST_F(ToipodTest, KeepsCoverArtTheWorkFileCannotCarry) {
    fs::create_directories(dir / "ipod/iPod_Control/iTunes");
    fs::create_directories(dir / "ipod/iPod_Control/Music/F00");
    fs::create_directories(dir / "ipod/iPod_Control/Artwork");
    testing_support::writeFile(dir / "ipod/iPod_Control/Device/SysInfo", "ModelNumStr: xA002\n");
    ASSERT_EQ(run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                   "color=red:s=64x64", "-frames:v", "1", (dir / "cover.jpg").string()})
                  .exitCode,
              0);
    {
        Itdb_iTunesDB* db = itdb_new();
        itdb_set_mountpoint(db, (dir / "ipod").c_str());
        Itdb_Playlist* mpl = itdb_playlist_new("iPod", FALSE);
        itdb_playlist_set_mpl(mpl);
        itdb_playlist_add(db, mpl, -1);
        for (const char* title : {"With cover", "Without"}) {
            Itdb_Track* t = itdb_track_new();
            t->title = g_strdup(title);
            t->ipod_path =
                g_strdup((std::string(":iPod_Control:Music:F00:") + title[0] + ".mp3").c_str());
            t->mediatype = 1;
            itdb_track_add(db, t, -1);
            itdb_playlist_add_track(mpl, t, -1);
            if (std::string(title) == "With cover") {
                ASSERT_TRUE(itdb_track_set_thumbnails(t, (dir / "cover.jpg").c_str()));
            }
        }
        ASSERT_TRUE(itdb_write(db, nullptr));
        itdb_free(db);
    }
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
    ASSERT_EQ(wf.songs.size(), 2u);
    EXPECT_EQ(attributeOr(wf.songs[0].attrs, "artworkcnt"), "1");
    ipoddb::setAttribute(wf.songs[0].attrs, "title", "Renamed, cover kept");
    std::swap(wf.songs[0], wf.songs[1]);
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));
    const auto r = run({tool("toipod"), "-m=E:", "-n=x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    Itdb_iTunesDB* db = itdb_parse((dir / "ipod").c_str(), nullptr);
    ASSERT_NE(db, nullptr);
    std::map<std::string, bool> covers;
    for (GList* l = db->tracks; l; l = l->next) {
        auto* t = static_cast<Itdb_Track*>(l->data);
        covers[t->title] = itdb_track_has_thumbnails(t);
    }
    itdb_free(db);
    EXPECT_EQ(covers,
              (std::map<std::string, bool>{{"Renamed, cover kept", true}, {"Without", false}}));
}

}  // namespace
