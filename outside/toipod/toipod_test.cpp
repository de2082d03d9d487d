// toipod against gnuPod's reader and libgpod, and its care for the database on the iPod.
#include <gtest/gtest.h>

#include <gpod/itdb.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/edit_list.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "outside/ipoddb/record_patch.h"
#include "outside/ipoddb/track_search.h"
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
        ASSERT_TRUE(havePeers())
            << "ffmpeg or gnupod-tools missing (scripts/install-deps installs them)";
        useDrive(dir / "ipod", dir / "tmp");
    }
    fs::path db() const { return dir / "ipod/iPod_Control/iTunes/iTunesDB"; }
    TempDir dir;
};

// The user waits on the tool from the moment it starts: libgpod and the libraries it brings
// along (image, device and XML libraries among them) load only once a step calls it, beside
// the read of the database, never before the tool's first line runs.
TEST(ToipodStart, LoadsNoLibgpodBeforeItRuns) {
    const auto listed = run({"ldd", tool("toipod")});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("libc.so"), std::string::npos) << listed.out;
    for (const char* late : {"libgpod", "libimobiledevice", "libgdk_pixbuf", "libxml2"})
        EXPECT_EQ(listed.out.find(late), std::string::npos) << late << " loads first:\n"
                                                            << listed.out;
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
    layout.extraBlock =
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
                    PeerIpod{{{"", {Tone{"a.mp3", {{"title", "A"}}, 1.0}}}}, {}, {}, {}});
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
    // Songs that are never closed nest 60,000 deep: refused by line, as any broken file.
    std::string deep = "<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>\n";
    for (int i = 0; i < 60000; ++i) deep += "  <file id=\"1\" title=\"x\">\n";
    testing_support::writeFile(workFile(), deep);
    auto r = run({tool("toipod"), "-m=E:", "-n=x"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("line 60004"), std::string::npos) << r.err;
    EXPECT_EQ(readAll(db()), before);

    fs::remove(workFile());
    r = run({tool("toipod"), "-m=E:", "-n=x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readAll(db()), before);
}

// A database that is not the one the caller measured (another program wrote it since) is
// not replaced; a damaged one is kept beside the new one without writing through a link
// planted under the keeper's name.
TEST_F(ToipodTest, KeepsADatabaseChangedSinceItWasMeasuredAndNeverWritesThroughALink) {
    buildGnupodIpod(dir / "ipod", dir / "src",
                    PeerIpod{{{"", {Tone{"a.mp3", {{"title", "A"}}, 1.0}}}}, {}, {}, {}});
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    const std::string before = readAll(db());
    // A stamp an earlier write left names a database no longer there: a write that leaves
    // none of its own takes it away.
    const fs::path writtenStamp = ipoddb::writtenStampPath(workFile().string());
    testing_support::writeFile(writtenStamp, ipoddb::databaseStampOfBytes("an older database"));
    auto r = run({"env", "MELLOWIN_IPOD_DB_EXPECTED=1:00000000000000000000000000000000",
                  tool("toipod"), "-m=E:", "-n=x"});
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_NE(r.err.find("changed by another program"), std::string::npos) << r.err;
    EXPECT_EQ(readAll(db()), before);
    EXPECT_FALSE(fs::exists(writtenStamp));

    testing_support::writeFile(dir / "precious.txt", "precious");
    fs::create_symlink(dir / "precious.txt", fs::path(db().string() + ".damaged"));
    testing_support::writeFile(db(), "this is no database");
    r = run({tool("toipod"), "-m=E:", "-n=x"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readAll(dir / "precious.txt"), "precious");
    EXPECT_EQ(readAll(fs::path(db().string() + ".damaged")), "this is no database");
    EXPECT_FALSE(fs::is_symlink(fs::path(db().string() + ".damaged")));
}

// A folder that is no iPod is refused by every tool alike, and nothing is made in it.
TEST_F(ToipodTest, RefusesAFolderWithoutIpodControl) {
    fs::create_directories(dir / "plain");
    makeTone(dir / "", Tone{"song.mp3", {{"title", "S"}}, 1.0});
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(ipoddb::WorkFile{}));
    const std::string folder = (dir / "plain").string();
    for (const auto& argv :
         {std::vector<std::string>{tool("toipod"), "-m=" + folder, "-n=x"},
          std::vector<std::string>{tool("addsong"), "-m=" + folder, (dir / "song.mp3").string()},
          std::vector<std::string>{tool("topc"), "-m=" + folder, "--force"}}) {
        const auto r = run(argv);
        EXPECT_EQ(r.exitCode, 1) << argv[0];
        EXPECT_NE(r.err.find("no iPod_Control folder"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir / "plain"));
}

// Smart playlist rules keep their values, those libgpod cannot write as given too, or the
// user hears of the one that cannot be kept.
TEST_F(ToipodTest, SmartRulesAreKeptOrReported) {
    PeerIpod layout;
    layout.groups.push_back({"", {Tone{"a.mp3", {{"title", "A"}, {"date", "1995"}}, 1.0}}});
    // Actions libgpod does not know, and a yes/no field libgpod writes without its value.
    layout.extraBlock =
        "\n <smartplaylist checkrule=\"spl\" limititem=\"song\" limitsort=\"random\" "
        "limitval=\"0\" liveupdate=\"1\" matchany=\"0\" moselected=\"\" name=\"Rules\" "
        "plid=\"55\" >\n"
        "   <spl action=\"gtoreq\" field=\"year\" string=\"1990:1990\" />\n"
        "   <spl action=\"ltoreq\" field=\"rating\" string=\"60:60\" />\n"
        "   <spl action=\"binaryis\" field=\"compilation\" string=\"1:1\" />\n"
        " </smartplaylist>\n";
    buildGnupodIpod(dir / "ipod", dir / "src", layout);
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    const std::string text = readAll(workFile());
    ASSERT_NE(text.find("string=\"1:1\""), std::string::npos);

    auto r = run({tool("toipod"), "-m=E:", "-n=x"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // libgpod's own complaints reach the user as the tool's warnings, not as assertions.
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            EXPECT_EQ(line.rfind("toipod: ", 0), 0u) << line;
        }
    }
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    const ipoddb::WorkFile ours = ipoddb::parseWorkFile(readAll(workFile()));
    const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");
    for (const ipoddb::WorkFile* wf : {&ours, &peer}) {
        SCOPED_TRACE(wf == &ours ? "topc" : "tunes2pod");
        const auto* rules = findList(*wf, "Rules");
        ASSERT_NE(rules, nullptr);
        std::vector<std::string> got;
        for (const auto& rule : rules->rules)
            got.push_back(attributeOr(rule, "field") + " " + attributeOr(rule, "action") + " " +
                          attributeOr(rule, "string"));
        EXPECT_EQ(got, (std::vector<std::string>{"year gtoreq 1990:1990", "rating ltoreq 60:60",
                                                 "compilation binaryis 1:1"}));
    }

    // A signed database cannot be mended after libgpod signed it: the user hears of the
    // rule, and the exit code says the iPod holds other than the work file asked.
    testing_support::writeFile(dir / "ipod/iPod_Control/Device/SysInfo", "ModelNumStr: xB029\n");
    testing_support::writeFile(workFile(), text);
    r = run({tool("toipod"), "-m=E:", "-n=x", "--fwguid=000A27001A2B3C4D"});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("not kept: smart playlist 'Rules': the rule compilation binaryis 1:1"),
              std::string::npos)
        << r.err;
}

// Newer iPods only take a signed database; the GUID is what libgpod signs it with.
TEST_F(ToipodTest, SignsTheDatabaseWithTheFirewireGuid) {
    buildGnupodIpod(dir / "ipod", dir / "src",
                    PeerIpod{{{"", {Tone{"a.mp3", {{"title", "A"}}, 1.0}}}}, {}, {}, {}});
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

// Every later write-back signs the database again, with the GUID the first one left in
// SysInfo, also when the write is not given it.
TEST_F(ToipodTest, ASignedDatabaseStaysSignedAfterTheNextWrite) {
    buildGnupodIpod(
        dir / "ipod", dir / "src",
        PeerIpod{
            {{"Mix", {Tone{"a.mp3", {{"title", "A"}}, 1.0}, Tone{"b.mp3", {{"title", "B"}}, 1.0}}}},
            {},
            {},
            {}});
    testing_support::writeFile(dir / "ipod/iPod_Control/Device/SysInfo", "ModelNumStr: xB029\n");
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    auto r = run({tool("toipod"), "-m=E:", "-n=x", "--fwguid=000A27001A2B3C4D"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string first = readAll(db()).substr(0x58, 20);
    ASSERT_NE(first, std::string(20, '\0'));

    // An edit, written back the way a close does when no GUID is at hand.
    ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
    ASSERT_EQ(wf.songs.size(), 2u);
    for (auto& [name, value] : wf.songs[0].attrs)
        if (name == "title") value = "A, renamed";
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));
    r = run({tool("toipod"), "-m=E:", "-n=x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string ours = readAll(db());
    ASSERT_GT(ours.size(), 0x6Cu);
    EXPECT_NE(ours.substr(0x58, 20), std::string(20, '\0'));
    EXPECT_NE(ours.substr(0x58, 20), first);
    const auto back = ipoddb::readITunesDB((dir / "ipod").string());
    ASSERT_EQ(back.songs.size(), 2u);
    EXPECT_EQ(attributeOr(back.songs[0].attrs, "title"), "A, renamed");

    // The GUID the next write signs with stays where libgpod reads it.
    EXPECT_NE(readAll(dir / "ipod/iPod_Control/Device/SysInfo").find("000A27001A2B3C4D"),
              std::string::npos);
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
    // Whatever the kills left, the next whole write takes away.
    ASSERT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "ipod/iPod_Control/iTunes")) {
        const std::string name = e.path().filename();
        if (name != "iTunesDB" && name.rfind("iTunesDB", 0) == 0) left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

// A write that was killed leaves libgpod's temp file; the next write that succeeds takes
// it away, and only what our killed write left.
TEST_F(ToipodTest, TheNextWriteRemovesTheLeftoversOfAKilledOne) {
    fs::create_directories(dir / "ipod/iPod_Control/iTunes");
    fs::create_directories(dir / "ipod/iPod_Control/Music/F00");
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(syntheticWorkFile(10)));
    ASSERT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
    const fs::path itunes = dir / "ipod/iPod_Control/iTunes";
    // The user's own copy, older than the killed write.
    testing_support::writeFile(itunes / "iTunesDB.backup", "mine");
    fs::last_write_time(itunes / "iTunesDB.backup",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    // What a write killed inside libgpod leaves: our marker, then libgpod's temp file.
    testing_support::writeFile(itunes / "iTunesDB.mellowin-writing", "");
    testing_support::writeFile(itunes / "iTunesDB.Xy12Zq", std::string(5000, 'x'));

    const auto r = run({tool("toipod"), "-m=E:", "-n=x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(itunes)) names.insert(e.path().filename());
    EXPECT_EQ(names.count("iTunesDB.Xy12Zq"), 0u);
    EXPECT_EQ(names.count("iTunesDB.mellowin-writing"), 0u);
    EXPECT_EQ(readAll(itunes / "iTunesDB.backup"), "mine");
    EXPECT_EQ(songsLibgpodReads(dir / "ipod"), 10u);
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

namespace {

// Podcast playlists keep their names and episodes, and a playlist keeps the order the
// database lists it in, whether gnuPod or toipod wrote the database; two round trips, read
// each time by topc and by tunes2pod.
TEST_F(ToipodTest, PodcastPlaylistsAndPlaylistOrderSurviveRoundTrips) {
    PeerIpod layout;
    layout.podcasts = {
        {"Morning Talk", {Tone{"a1.mp3", {{"title", "A1"}, {"album", "Show A"}}, 1.0}}},
        {"Evening Talk",
         {Tone{"a2.mp3", {{"title", "A2"}, {"album", "Show A"}}, 1.0},
          Tone{"b1.mp3", {{"title", "B1"}, {"album", "Show B"}}, 1.0}}}};
    layout.groups.push_back(
        {"",
         {Tone{"s1.mp3", {{"title", "S1"}}, 1.0}, Tone{"s2.mp3", {{"title", "S2"}}, 1.0},
          Tone{"s3.mp3", {{"title", "S3"}}, 1.0}}});
    // Songs 1, 2, 3 are S1, S2, S3 (they are added first): the playlist lists them as S3,
    // S1, S2, and mktunes gives each entry its song's id as the position.
    layout.extraBlock =
        "\n <playlist name=\"Ordered\" plid=\"777\" >\n   <add id=\"3\" />\n"
        "   <add id=\"1\" />\n   <add id=\"2\" />\n </playlist>\n";
    buildGnupodIpod(dir / "ipod", dir / "src", layout);

    const std::map<std::string, std::vector<std::string>> podcasts = {
        {"Morning Talk", {"A1"}}, {"Evening Talk", {"A2", "B1"}}};
    const std::vector<std::string> ordered = {"S3", "S1", "S2"};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto r = run({tool("topc"), "-m=E:", "--force"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const ipoddb::WorkFile ours = ipoddb::parseWorkFile(readAll(workFile()));
        const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");
        for (const ipoddb::WorkFile* wf : {&ours, &peer}) {
            SCOPED_TRACE(wf == &ours ? "topc" : "tunes2pod");
            EXPECT_EQ(podcastTitles(*wf), podcasts);
            const auto* list = findList(*wf, "Ordered");
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(memberTitles(*wf, *list), ordered);
        }
        // topc's work file goes back as it is, the way the suite writes an unchanged one.
        const auto w = run({tool("toipod"), "-m=E:", "-n=x"});
        ASSERT_EQ(w.exitCode, 0) << w.err;
    }
    // libgpod's own reading of the database toipod wrote holds the same lists.
    Itdb_iTunesDB* db = itdb_parse((dir / "ipod").c_str(), nullptr);
    ASSERT_NE(db, nullptr);
    std::size_t podcastEpisodes = 0;
    for (GList* l = db->playlists; l; l = l->next) {
        auto* pl = static_cast<Itdb_Playlist*>(l->data);
        if (pl->podcastflag) podcastEpisodes += g_list_length(pl->members);
    }
    itdb_free(db);
    EXPECT_EQ(podcastEpisodes, 3u);
}

}  // namespace

namespace {

// Songs the iPod files under many letters and orders: sort names, bands called "The ...",
// accents, a letter outside the first plane, digits and signs first, names left out, and
// songs alike in everything the iPod sorts by.
ipoddb::WorkFile songsOfEveryOrder() {
    struct Row {
        const char *title, *artist, *album, *genre, *composer, *extra;
        int songnum, cdnum;
    };
    const Row rows[] = {
        {"zebra", "The Beatles", "Abbey Road", "Rock", "Lennon", "", 2, 1},
        {"Apple", "the band", "Abbey Road", "Rock", "McCartney", "", 1, 1},
        {"\xC3\x89t\xC3\xA9", "Beatles", "Abbey Road", "Rock", "", "", 1, 2},
        {"\xC3\xA9"
         "cole",
         "\xC3\x96zil", "", "", "\xC3\x84rger", "", 0, 0},
        {"9 to 5", "Dolly", "9 to 5", "Country", "Dolly", "", 1, 0},
        {"...and more", "!!!", "(Live)", "", "", "", 3, 0},
        {"\xF0\x9D\x92\x9C lpha", "\xF0\x9D\x92\x9C", "Math", "Jazz", "", "", 1, 0},
        {"", "", "", "", "", "", 0, 0},
        {"Same", "Same", "Same", "Same", "Same", "", 1, 1},
        {"Same", "Same", "Same", "Same", "Same", "", 1, 1},
        {"Sorted", "Zed", "Zulu", "Pop", "Zorn", "sort", 4, 1},
        {"\xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C", "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE", "Gruppa",
         "Rock", "", "", 1, 1},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE3\x81\x82", "\xE6\x97\xA5", "J-Pop", "", "", 2, 1},
        {"b", "a", "c", "d", "e", "", 7, 0},
        {"B", "A", "C", "D", "E", "", 7, 0},
    };
    ipoddb::WorkFile wf;
    int id = 0;
    for (int copy = 0; copy < 3; ++copy) {
        for (const Row& r : rows) {
            const std::string n = std::to_string(++id);
            ipoddb::Song s{{{"id", n},
                            {"path", ":iPod_Control:Music:F00:s" + n + ".mp3"},
                            // libgpod gives a song without a second id a random one
                            {"dbid_2", "00000000000000" + std::string(id < 10 ? "0" : "") + n},
                            {"songnum", std::to_string(r.songnum + copy)},
                            {"cdnum", std::to_string(r.cdnum)},
                            {"time", "1000"},
                            {"filesize", "1000"}}};
            for (const auto& [name, value] :
                 {std::pair{"title", r.title}, std::pair{"artist", r.artist},
                  std::pair{"album", r.album}, std::pair{"genre", r.genre},
                  std::pair{"composer", r.composer}})
                if (*value) s.attrs.emplace_back(name, value);
            if (std::string(r.extra) == "sort") {
                s.attrs.emplace_back("sorttitle", "Aardvark");
                s.attrs.emplace_back("artistthe", "Aaron");
                s.attrs.emplace_back("sortalbum", "Alpha");
                s.attrs.emplace_back("sortcomposer", "Abel");
            }
            wf.songs.push_back(std::move(s));
        }
    }
    ipoddb::Playlist mix;
    mix.attrs = {{"name", "Mix"}, {"plid", "41"}};
    mix.ids = {"7", "3", "30", "1"};
    wf.playlists.push_back(mix);
    ipoddb::Playlist rock;
    rock.kind = ipoddb::Playlist::Kind::Smart;
    rock.attrs = {{"name", "Rock"},  {"plid", "43"},       {"liveupdate", "1"},
                  {"matchany", "0"}, {"checkrule", "spl"}, {"limitsort", "random"}};
    rock.rules = {{{"action", "IS"}, {"field", "GENRE"}, {"string", "Rock"}}};
    wf.playlists.push_back(rock);
    return wf;
}

// The database up to its songs and both playlist sections: the album and artist lists
// after them carry ids libgpod draws anew on every write.
std::string songsAndPlaylists(const std::string& db) {
    auto le32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0 && at + 4 <= db.size(); --i)
            v = (v << 8) | static_cast<unsigned char>(db[at + std::size_t(i)]);
        return v;
    };
    std::size_t at = le32(4);
    for (std::uint32_t c = le32(20); c > 0 && at < db.size() && le32(at + 12) != 4; --c)
        at += std::max<std::uint32_t>(le32(at + 8), 1);
    return db.substr(0, at);
}

// The keys of the albums in the database's album list, which libgpod draws anew on
// every write.
std::set<std::string> albumKeys(const std::string& db) {
    std::set<std::string> keys;
    for (std::size_t at = db.find("mhia"); at != std::string::npos; at = db.find("mhia", at + 4))
        keys.insert(db.substr(at + 20, 8));
    return keys;
}

std::string firstDifference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    if (i == a.size() && i == b.size()) return "none";
    return "at byte " + std::to_string(i) + " of " + std::to_string(a.size()) + " and " +
           std::to_string(b.size());
}

// On an iPod whose database carries no signature, toipod makes the master playlist's
// entries and sorted indexes itself: libgpod, reading what toipod wrote and writing it
// again, makes the very same bytes, and gnuPod's reader finds every song and list.
TEST_F(ToipodTest, LibgpodWritesAgainTheBytesToipodWrote) {
    fs::create_directories(dir / "ipod/iPod_Control/iTunes");
    fs::create_directories(dir / "ipod/iPod_Control/Music/F00");
    const ipoddb::WorkFile wf = songsOfEveryOrder();
    // The songs of every order, then none at all.
    for (const ipoddb::WorkFile& written : {wf, ipoddb::WorkFile{}}) {
        SCOPED_TRACE(std::to_string(written.songs.size()) + " songs");
        testing_support::writeFile(workFile(), ipoddb::formatWorkFile(written));
        const auto r = run({tool("toipod"), "-m=E:", "-n=x"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string ours = readAll(db());

        const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");
        ASSERT_EQ(peer.songs.size(), written.songs.size());
        for (std::size_t i = 0; i < written.songs.size(); ++i)
            EXPECT_EQ(attributeOr(peer.songs[i].attrs, "title"),
                      attributeOr(written.songs[i].attrs, "title"))
                << i;
        if (!written.songs.empty()) {
            const auto* mix = findList(peer, "Mix");
            ASSERT_NE(mix, nullptr);
            EXPECT_EQ(memberTitles(peer, *mix),
                      (std::vector<std::string>{"\xF0\x9D\x92\x9C lpha", "\xC3\x89t\xC3\xA9", "B",
                                                "zebra"}));
            ASSERT_NE(findList(peer, "Rock"), nullptr);
            EXPECT_EQ(findList(peer, "Rock")->kind, ipoddb::Playlist::Kind::Smart);
        }

        GError* err = nullptr;
        Itdb_iTunesDB* itdb = itdb_parse((dir / "ipod").c_str(), &err);
        ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
        ASSERT_TRUE(itdb_write(itdb, nullptr));
        itdb_free(itdb);
        const std::string libgpods = readAll(db());
        EXPECT_EQ(ours.size(), libgpods.size());
        EXPECT_GT(songsAndPlaylists(ours).size(), 1000 + 1000 * written.songs.size());
        EXPECT_EQ(firstDifference(songsAndPlaylists(ours), songsAndPlaylists(libgpods)), "none");
    }
    // Nothing of the write is left in the temp folder or beside the database.
    for (const fs::path& folder : {workFile().parent_path(), db().parent_path()})
        for (const auto& e : fs::directory_iterator(folder))
            EXPECT_TRUE(e.path().filename() == "iTunesDB" ||
                        e.path().filename().string().rfind("iTunesDB", 0) != 0)
                << e.path();
}

// The iPods that check their database take it only as libgpod signs it. toipod has libgpod
// write and sign it, with the list search of libgpod's reordering answered from an index:
// the bytes must be the very ones libgpod writes with its own search, signature and all,
// and both libgpod and gnuPod must read them.
TEST_F(ToipodTest, SignedDatabasesAreTheBytesLibgpodWrites) {
    PeerIpod layout;
    layout.groups = {{"Mix",
                      {Tone{"m1.mp3", {{"title", "M1"}, {"album", "Blue"}, {"genre", "Rock"}}, 1.0},
                       Tone{"m2.mp3", {{"title", "M2"}, {"album", "Blue"}}, 1.0},
                       Tone{"m3.mp3", {{"title", "M3"}, {"genre", "Rock"}}, 1.0}}},
                     {"",
                      {Tone{"s1.mp3", {{"title", "S1"}, {"artist", "Zed"}}, 1.0},
                       Tone{"s2.m4a", {{"title", "S2"}, {"artist", "Abe"}}, 1.0}}}};
    layout.podcasts = {
        {"Morning Talk", {Tone{"a1.mp3", {{"title", "A1"}, {"album", "Show A"}}, 1.0}}},
        {"Evening Talk",
         {Tone{"a2.mp3", {{"title", "A2"}, {"album", "Show A"}}, 1.0},
          Tone{"b1.mp3", {{"title", "B1"}, {"album", "Show B"}}, 1.0}}}};
    layout.extraBlock =
        "\n <smartplaylist checkrule=\"spl\" limititem=\"song\" limitsort=\"random\" "
        "limitval=\"0\" liveupdate=\"1\" matchany=\"0\" moselected=\"\" name=\"Rocks\" "
        "plid=\"66\" >\n"
        "   <spl action=\"IS\" field=\"genre\" string=\"Rock\" />\n"
        " </smartplaylist>\n";
    buildGnupodIpod(dir / "ipod", dir / "src", layout);
    const fs::path device = dir / "ipod/iPod_Control/Device";
    fs::create_directories(device);
    testing_support::writeFile(device / "SysInfo",
                               "ModelNumStr: xB029\nFirewireGuid: 0x000A27001A2B3C4D\n");
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    const auto r = run({tool("toipod"), "-m=E:", "-n=x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string ours = readAll(db());
    const std::string unsignedHeader(20, '\0');
    ASSERT_GT(ours.size(), 0x6Cu);
    EXPECT_NE(ours.substr(0x58, 20), unsignedHeader);

    // gnuPod's reader finds every song and list.
    const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");
    EXPECT_EQ(peer.songs.size(), 8u);
    const auto* mix = findList(peer, "Mix");
    ASSERT_NE(mix, nullptr);
    EXPECT_EQ(memberTitles(peer, *mix), (std::vector<std::string>{"M1", "M2", "M3"}));
    const auto* rocks = findList(peer, "Rocks");
    ASSERT_NE(rocks, nullptr);
    EXPECT_EQ(rocks->kind, ipoddb::Playlist::Kind::Smart);
    EXPECT_EQ(podcastTitles(peer), (std::map<std::string, std::vector<std::string>>{
                                       {"Morning Talk", {"A1"}}, {"Evening Talk", {"A2", "B1"}}}));

    GError* err = nullptr;
    Itdb_iTunesDB* itdb = itdb_parse((dir / "ipod").c_str(), &err);
    ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
    EXPECT_EQ(g_list_length(itdb->tracks), 8u);
    std::set<std::string> lists;
    for (GList* l = itdb->playlists; l; l = l->next)
        lists.insert(static_cast<Itdb_Playlist*>(l->data)->name);
    // gnuPod's podcast groups lie in its one podcast list, as libgpod read them before.
    EXPECT_EQ(lists, (std::set<std::string>{"x", "Mix", "Rocks", "Podcasts"}));

    itdb_free(itdb);

    // libgpod's write with its own search and with the index, from the same database and
    // the same draws: the tracks handed over out of order, one song outside the master
    // playlist, so that the reordering has work to do. The later iPods (signed otherwise,
    // with the key libgpod keeps in HashInfo) take the same way.
    struct Signed {
        const char* model;
        std::size_t at, length;
    };
    for (const Signed& sign : {Signed{"xB029", 0x58, 20}, Signed{"xC027", 0x72, 46}}) {
        SCOPED_TRACE(sign.model);
        testing_support::writeFile(device / "SysInfo", std::string("ModelNumStr: ") + sign.model +
                                                           "\nFirewireGuid: 0x000A27001A2B3C4D\n");
        std::string hashInfo = "HASHv0";
        hashInfo += std::string("\x00\x0A\x27\x00\x1A\x2B\x3C\x4D", 8) + std::string(12, '\0');
        for (int i = 0; i < 28; ++i) hashInfo += char(17 * i + 3);
        testing_support::writeFile(device / "HashInfo", hashInfo);
        // toipod on this iPod (the nano keeps its database compressed): libgpod reads back
        // every song and podcast episode.
        const auto w = run({tool("toipod"), "-m=E:", "-n=x"});
        ASSERT_EQ(w.exitCode, 0) << w.err;
        itdb = itdb_parse((dir / "ipod").c_str(), &err);
        ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
        EXPECT_EQ(g_list_length(itdb->tracks), 8u);
        std::size_t episodes = 0;
        for (GList* l = itdb->playlists; l; l = l->next) {
            auto* pl = static_cast<Itdb_Playlist*>(l->data);
            if (pl->podcastflag) episodes += g_list_length(pl->members);
        }
        EXPECT_EQ(episodes, 3u);
        Itdb_Playlist* mpl = itdb_playlist_mpl(itdb);
        std::vector<Itdb_Track*> mixed;
        for (GList* l = itdb->tracks; l; l = l->next)
            mixed.push_back(static_cast<Itdb_Track*>(l->data));
        std::reverse(mixed.begin(), mixed.end());
        std::rotate(mixed.begin(), mixed.begin() + 3, mixed.end());
        itdb_playlist_remove_track(mpl, mixed[4]);
        const std::size_t members = g_list_length(mpl->members);
        auto write = [&](bool quick, std::size_t& answered) {
            g_list_free(itdb->tracks);
            itdb->tracks = nullptr;
            for (auto t = mixed.rbegin(); t != mixed.rend(); ++t)
                itdb->tracks = g_list_prepend(itdb->tracks, *t);
            g_random_set_seed(51);
            const fs::path file = dir / (quick ? "quick" : "plain");
            gboolean ok = FALSE;
            if (quick) {
                ipoddb::QuickTrackSearch search(itdb);
                ok = itdb_write_file(itdb, file.c_str(), nullptr);
                answered = search.answered();
            } else {
                ok = itdb_write_file(itdb, file.c_str(), nullptr);
            }
            EXPECT_TRUE(ok);
            EXPECT_TRUE(ipoddb::tracksInMasterOrder(itdb));
            return readAll(file);
        };
        std::size_t answered = 0;
        const std::string plain = write(false, answered);
        const std::string quick = write(true, answered);
        itdb_free(itdb);
        EXPECT_EQ(answered, members);
        ASSERT_GT(plain.size(), sign.at + sign.length);
        EXPECT_NE(plain.substr(sign.at, sign.length), std::string(sign.length, '\0'));
        EXPECT_EQ(firstDifference(quick, plain), "none");
    }
}

// An edit of fixed-size fields of songs on a signed iPod is written from the old file's
// bytes: the very bytes libgpod's writer makes of the same edit from the same database,
// signed as libgpod signs them, and read back by libgpod and gnuPod. What such a write
// cannot do (a text the album list groups by, a new playlist) and a database another program
// wrote meanwhile take the whole write.
// A signed iPod of four songs in three lists (two songs in two lists, two of one album),
// as libgpod writes and signs it, and the work file read from it.
struct SignedIpod {
    std::string before, read;
};
SignedIpod makeSignedIpod(const fs::path& dir, const fs::path& database, bool signs = true) {
    PeerIpod layout;
    layout.groups = {{"Mix",
                      {Tone{"m1.mp3", {{"title", "M1"}, {"album", "Blue"}}, 1.0},
                       Tone{"m2.mp3", {{"title", "M2"}, {"album", "Blue"}}, 1.0},
                       Tone{"m3.mp3", {{"title", "M3"}, {"artist", "Zed"}}, 1.0}}},
                     {"Later", {Tone{"l1.mp3", {{"title", "L1"}, {"artist", "Abe"}}, 1.0}}}};
    buildGnupodIpod(dir / "ipod", dir / "src", layout);
    if (signs) {
        fs::create_directories(dir / "ipod/iPod_Control/Device");
        testing_support::writeFile(dir / "ipod/iPod_Control/Device/SysInfo",
                                   "ModelNumStr: xB029\nFirewireGuid: 0x000A27001A2B3C4D\n");
    }
    EXPECT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
    // Songs in more than one list: the second list names songs of the first.
    ipoddb::Playlist both;
    both.attrs = {{"name", "Both"}, {"plid", "4242"}};
    both.ids = {attributeOr(wf.songs[3].attrs, "id"), attributeOr(wf.songs[0].attrs, "id")};
    wf.playlists.push_back(both);
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));
    // libgpod writes and signs the database every row starts from.
    EXPECT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
    EXPECT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    SignedIpod out{readAll(database), readAll(workFile())};
    EXPECT_EQ(ipoddb::signatureOf(out.before),
              signs ? ipoddb::DbSignature::Hash58 : ipoddb::DbSignature::None);
    return out;
}

// Another program (libgpod) changes the first song's play count: the bytes of its database
// (`name`: the compressed one where the iPod keeps that).
std::string anotherProgramWrites(const fs::path& root, const char* name = "iTunesDB") {
    Itdb_iTunesDB* itdb = itdb_parse(root.c_str(), nullptr);
    if (!itdb) return {};
    static_cast<Itdb_Track*>(itdb->tracks->data)->playcount = 5;
    const bool written = itdb_write(itdb, nullptr);
    itdb_free(itdb);
    return written ? readAll(root / "iPod_Control/iTunes" / name) : std::string();
}

// The edit list the program finds between the work file the database was read as (`base`)
// and a new work file (`now`), song by song as the program makes its lines: nothing when it
// finds the change is more than values and deletes.
std::optional<std::string> editListFound(const std::string& base, const std::string& now,
                                         const std::string& database) {
    ipoddb::EditListMaker maker(base, database);
    if (!maker.possible()) return std::nullopt;
    std::map<std::string, std::string> lines;  // the new file's song lines by id
    std::istringstream in(now);
    std::string line;
    while (std::getline(in, line))
        if (line.find("<file ") != std::string::npos)
            lines[attributeOr(ipoddb::parseWorkFile("<gnuPod><files>" + line + "</files></gnuPod>")
                                  .songs[0]
                                  .attrs,
                              "id")] = line;
    std::vector<ipoddb::SongEdit> changed, deleted;
    for (std::size_t k = 0; k < maker.songs(); ++k) {
        const std::string id = std::to_string(52 + k);
        const auto it = lines.find(id);
        auto e = it == lines.end() ? maker.deleted(k, id) : maker.compare(k, it->second);
        if (!e) return std::nullopt;
        if (it == lines.end())
            deleted.push_back(*e);
        else if (!e->values.empty())
            changed.push_back(*e);
    }
    const std::size_t rest = now.find(" </files>");
    if (rest == std::string::npos) return std::nullopt;
    const std::string_view playlists = std::string_view(now).substr(rest);
    if (const auto list = maker.finish(changed, deleted, playlists))
        return ipoddb::formatEditList(*list);
    // Playlists only the whole write keeps: the program hands no list, but one made all the
    // same must be refused by the tool on its own.
    ipoddb::EditList list;
    list.database = database;
    list.songs = maker.songs();
    list.changed = std::move(changed);
    list.deleted = std::move(deleted);
    list.rest = std::string(playlists);
    return ipoddb::formatEditList(list);
}

// The edit list that rates the iPod's second song 80, found against its database.
std::optional<std::string> secondSongRated80(const SignedIpod& ipod, const std::string& base) {
    ipoddb::WorkFile changed = ipoddb::parseWorkFile(ipod.read);
    ipoddb::setAttribute(changed.songs[1].attrs, "rating", "80");
    return editListFound(ipod.read, ipoddb::formatWorkFile(changed), base);
}

// The names in a folder: a write given up leaves the database's folder as it was.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

// The tool run on an edit list instead of the work file, on the database as it was.
testing_support::RunResult toipodOnEdits(const fs::path& dir, const std::string& list,
                                         const std::string& expected) {
    testing_support::writeFile(dir / "edits", list);
    return run({"env", "MELLOWIN_IPOD_DB_EXPECTED=" + expected,
                "MELLOWIN_IPOD_DB_EDITS=" + (dir / "edits").string(), tool("toipod"),
                "-m=E:", "-n=x"});
}

// A value the database cannot hold as the list gives it is refused whole, as a damaged list is:
// nothing written, exit 6, the value named. Values it holds, part stars and a number's
// largest among them, are written as given.
TEST_F(ToipodTest, AnEditListValueTheDatabaseCannotHoldWritesNothing) {
    const SignedIpod ipod = makeSignedIpod(dir.path(), db());
    ASSERT_FALSE(HasFailure());
    const std::string base = ipoddb::databaseStampOfBytes(ipod.before);
    const auto listFor = [&](const char* name, const char* value) {
        ipoddb::WorkFile changed = ipoddb::parseWorkFile(ipod.read);
        ipoddb::setAttribute(changed.songs[1].attrs, name, value);
        return editListFound(ipod.read, ipoddb::formatWorkFile(changed), base);
    };
    const auto folder = [&] { return namesIn(db().parent_path()); };
    const std::set<std::string> before = folder();
    struct Case {
        const char *name, *value;
    } refused[] = {
        {"rating", "150"},           {"rating", "-20"},      {"rating", "6.5"},
        {"playcount", "-3"},         {"playcount", "12abc"}, {"year", "99999999999"},
        {"skipcount", "4294967296"}, {"bpm", "40000"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        const auto list = listFor(c.name, c.value);
        ASSERT_TRUE(list);
        const auto r = toipodOnEdits(dir.path(), *list, base);
        EXPECT_EQ(r.exitCode, 6) << r.err;
        EXPECT_NE(r.err.find("cannot hold"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the iPod was not changed"), std::string::npos) << r.err;
        EXPECT_EQ(firstDifference(readAll(db()), ipod.before), "none");
        EXPECT_EQ(folder(), before);
    }
    struct Held {
        const char *name, *value, *read;
    } held[] = {
        {"rating", "3.5", "70"},
        {"rating", "100", "100"},
        {"playcount", "4294967295", "4294967295"},
        {"year", "2024", "2024"},
    };
    for (const Held& c : held) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        testing_support::writeFile(db(), ipod.before);
        const auto list = listFor(c.name, c.value);
        ASSERT_TRUE(list);
        const auto r = toipodOnEdits(dir.path(), *list, base);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(attributeOr(tunes2pod(dir / "ipod").songs[1].attrs, c.name), c.read);
    }
}

// The tool started before its edit list is made reads the database and waits for the list:
// handed, it is written; asked for the whole work file instead, that is written by the same
// run; when the caller says none will come, or is gone, nothing is.
TEST_F(ToipodTest, AnEditListHandedLaterIsWaitedForAndNoneWritesNothing) {
    const SignedIpod ipod = makeSignedIpod(dir.path(), db());
    ASSERT_FALSE(HasFailure());
    const std::string base = ipoddb::databaseStampOfBytes(ipod.before);
    const auto list = secondSongRated80(ipod, base);
    ASSERT_TRUE(list);
    const fs::path edits = dir / "edits", wait = dir / "edits.wait";
    const fs::path marker = db().parent_path() / "iTunesDB.mellowin-writing";
    const auto folder = [&] { return namesIn(db().parent_path()); };
    const std::set<std::string> before = folder();
    const std::string path = tool("toipod");
    std::vector<std::string> args = {"/usr/bin/env",
                                     "MELLOWIN_IPOD_DB_EXPECTED=" + base,
                                     "MELLOWIN_IPOD_DB_EDITS=" + edits.string(),
                                     "MELLOWIN_IPOD_DB_EDITS_WAIT=" + wait.string(),
                                     path,
                                     "-m=E:",
                                     "-n=x"};
    // Started and seen waiting: it has read the database and begun its write (the marker of a
    // write under way stands) with no list in place yet. The test is the caller: it holds the
    // lock on the file that says a list is coming, as long as `lock` is open.
    int lock = -1;
    const auto startWaiting = [&]() -> pid_t {
        testing_support::writeFile(wait, "");
        lock = ::open(wait.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::flock(lock, LOCK_EX), 0);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        for (int i = 0; i < 6000 && !fs::exists(marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(fs::exists(marker));
        return pid;
    };
    // A tool that would wait on is ended after a minute, and counts as never ending.
    const auto exitCode = [](pid_t pid) {
        int status = 0;
        for (int i = 0; i < 6000; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -2;
    };

    {
        SCOPED_TRACE("none will come");
        const pid_t pid = startWaiting();
        fs::remove(wait);
        ::close(lock);
        EXPECT_EQ(exitCode(pid), 6);
        EXPECT_EQ(firstDifference(readAll(db()), ipod.before), "none");
        EXPECT_EQ(folder(), before);
    }
    {
        SCOPED_TRACE("the caller is gone: its lock goes, the file stays");
        const pid_t pid = startWaiting();
        ::close(lock);
        EXPECT_EQ(exitCode(pid), 6);
        EXPECT_EQ(firstDifference(readAll(db()), ipod.before), "none");
        EXPECT_EQ(folder(), before);
        fs::remove(wait);
    }
    {
        SCOPED_TRACE("handed");
        // The tool marks the iPod at work while it runs, for a copy taking the iPod next to
        // wait on (the copy's lock file stands on the iPod).
        const fs::path ipodLock = dir / "ipod/iPod_Control/Mellowin.lock";
        testing_support::writeFile(ipodLock, "");
        const pid_t pid = startWaiting();
        const int lockFd = ::open(ipodLock.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lockFd, 0);
        EXPECT_NE(::flock(lockFd, LOCK_EX | LOCK_NB), 0) << "the waiting tool marks nothing";
        testing_support::writeFile(dir / "edits.new", *list);
        fs::rename(dir / "edits.new", edits);
        fs::remove(wait);
        ::close(lock);
        EXPECT_EQ(exitCode(pid), 0);
        EXPECT_EQ(attributeOr(tunes2pod(dir / "ipod").songs[1].attrs, "rating"), "80");
        EXPECT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0) << "the ended tool still marks it";
        ::close(lockFd);
    }
    {
        SCOPED_TRACE("the whole work file asked for in its place, by the same run");
        testing_support::writeFile(db(), ipod.before);
        ipoddb::WorkFile retitled = ipoddb::parseWorkFile(ipod.read);
        ipoddb::setAttribute(retitled.songs[2].attrs, "comment", "a longer comment than before");
        const pid_t pid = startWaiting();
        testing_support::writeFile(workFile(), ipoddb::formatWorkFile(retitled));
        testing_support::writeFile(dir / "edits.new", ipoddb::formatWholeFileRequest(base));
        fs::rename(dir / "edits.new", edits);
        fs::remove(wait);
        ::close(lock);
        EXPECT_EQ(exitCode(pid), 0);
        const ipoddb::WorkFile back = tunes2pod(dir / "ipod");
        EXPECT_EQ(attributeOr(back.songs[2].attrs, "comment"), "a longer comment than before");
        EXPECT_EQ(attributeOr(back.songs[1].attrs, "rating"),
                  attributeOr(retitled.songs[1].attrs, "rating"));
    }
}

TEST_F(ToipodTest, FieldEditsAreWrittenAsTheBytesLibgpodWrites) {
    const SignedIpod ipod = makeSignedIpod(dir.path(), db());
    ASSERT_FALSE(HasFailure());
    const std::string& before = ipod.before;
    const std::string& read = ipod.read;
    const auto guid = ipoddb::parseFirewireGuid("000A27001A2B3C4D");
    ASSERT_TRUE(guid);
    const std::string stamp = "MELLOWIN_IPOD_DB_EXPECTED=" + ipoddb::databaseStampOf(db().string());
    auto toipod = [&] { return run({"env", stamp, tool("toipod"), "-m=E:", "-n=x"}); };
    // The header's signature aside, which covers the whole file.
    auto unsignedPart = [](std::string bytes) {
        bytes.replace(0x58, 20, std::string(20, '\0'));
        return songsAndPlaylists(bytes);
    };

    struct FieldEdit {
        const char* what;
        std::vector<std::size_t> songs;
        const char* attribute;
        const char* value;
        void (*libgpod)(Itdb_Track*);
        const char* peerValue;  // as gnuPod reads it back
        // The program's own writer leaves out of its lines what it does not keep.
        bool asTheProgramWrites = false;
    };
    const FieldEdit edits[] = {
        {"a rating", {1}, "rating", "80", [](Itdb_Track* t) { t->rating = 80; }, "80"},
        {"a play count", {2}, "playcount", "9", [](Itdb_Track* t) { t->playcount = 9; }, "9"},
        {"a rating of all songs, in part stars",
         {0, 1, 2, 3},
         "rating",
         "3.5",
         [](Itdb_Track* t) { t->rating = 70; },
         "70"},
        {"a rating of all songs as the program writes them",
         {0, 1, 2, 3},
         "rating",
         "60",
         [](Itdb_Track* t) { t->rating = 60; },
         "60",
         true},
        {"a year and a last play",
         {0},
         "year",
         "1999",
         [](Itdb_Track* t) {
             t->year = 1999;
             t->time_played = 1700000000;
         },
         "1999"},
    };
    for (const FieldEdit& edit : edits) {
        SCOPED_TRACE(edit.what);
        ipoddb::WorkFile changed = ipoddb::parseWorkFile(read);
        if (edit.asTheProgramWrites)
            for (ipoddb::Song& song : changed.songs)
                std::erase_if(song.attrs, [](const auto& a) {
                    return a.first == "dbid_1" || a.first == "dbid_2" ||
                           a.first.rfind("artwork", 0) == 0;
                });
        for (std::size_t k : edit.songs) {
            ipoddb::setAttribute(changed.songs[k].attrs, edit.attribute, edit.value);
            if (std::string(edit.attribute) == "year")
                ipoddb::setAttribute(changed.songs[k].attrs, "lastplay",
                                     std::to_string(1700000000LL + ipoddb::kMacEpochOffset));
        }
        testing_support::writeFile(db(), before);
        testing_support::writeFile(workFile(), ipoddb::formatWorkFile(changed));
        const auto r = toipod();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string ours = readAll(db());
        // The stamp left for the caller is the one of the database on the iPod.
        EXPECT_EQ(readAll(ipoddb::writtenStampPath(workFile().string())),
                  ipoddb::databaseStampOf(db().string()));
        // Written where it lay: the album list after the playlists is the old file's, where
        // libgpod draws its ids anew.
        EXPECT_EQ(ours.substr(songsAndPlaylists(ours).size()),
                  before.substr(songsAndPlaylists(before).size()));
        // Handed as the edits found against the file read, the tool writes the same bytes
        // without the work file.
        {
            const std::string written = readAll(workFile());
            testing_support::writeFile(db(), before);
            const auto list = editListFound(read, written, ipoddb::databaseStampOfBytes(before));
            ASSERT_TRUE(list);
            fs::remove(workFile());
            const auto e = toipodOnEdits(dir.path(), *list, ipoddb::databaseStampOfBytes(before));
            EXPECT_EQ(e.exitCode, 0) << e.err;
            EXPECT_EQ(firstDifference(readAll(db()), ours), "none");
            testing_support::writeFile(workFile(), written);
        }

        testing_support::writeFile(db(), before);
        GError* err = nullptr;
        Itdb_iTunesDB* itdb = itdb_parse((dir / "ipod").c_str(), &err);
        ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
        for (std::size_t k : edit.songs)
            edit.libgpod(static_cast<Itdb_Track*>(g_list_nth_data(itdb->tracks, guint(k))));
        ASSERT_TRUE(itdb_write(itdb, nullptr));
        itdb_free(itdb);
        const std::string theirs = readAll(db());
        EXPECT_EQ(firstDifference(unsignedPart(ours), unsignedPart(theirs)), "none");
        // The signature is libgpod's: made over libgpod's bytes it is the one libgpod wrote,
        // and the one over ours is the one ours carries.
        for (const std::string* signedDb : {&theirs, &ours}) {
            std::string again = *signedDb;
            ASSERT_TRUE(ipoddb::signHash58(again, *guid));
            EXPECT_EQ(again.substr(0x58, 20), signedDb->substr(0x58, 20));
            EXPECT_NE(again.substr(0x58, 20), std::string(20, '\0'));
        }
        // The same signature whatever pieces the bytes come in and wherever in memory they
        // lie, as the writer hands them over while it makes them.
        ASSERT_GT(theirs.size(), 2 * 4096u);
        for (const std::size_t piece : {std::size_t(1), std::size_t(0x6B), std::size_t(4095),
                                        std::size_t(4097), theirs.size()}) {
            for (const std::size_t shift : {0, 1, 61}) {
                std::string lying(shift, '\0');
                lying += theirs;
                const std::string_view bytes = std::string_view(lying).substr(shift);
                ipoddb::Hash58 hash(*guid);
                for (std::size_t at = 0; at < bytes.size(); at += piece)
                    ASSERT_TRUE(hash.add(bytes.substr(at, piece)));
                std::string header = theirs.substr(0, ipoddb::Hash58::kSignedHeader);
                ASSERT_TRUE(hash.finish(header));
                EXPECT_EQ(header.substr(0x58, 20), theirs.substr(0x58, 20))
                    << piece << " " << shift;
            }
        }

        // Both readers take ours.
        testing_support::writeFile(db(), ours);
        itdb = itdb_parse((dir / "ipod").c_str(), &err);
        ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
        EXPECT_EQ(g_list_length(itdb->tracks), 4u);
        itdb_free(itdb);
        const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");
        ASSERT_EQ(peer.songs.size(), 4u);
        for (std::size_t k : edit.songs)
            EXPECT_EQ(attributeOr(peer.songs[k].attrs, edit.attribute), edit.peerValue) << k;
        const auto* listed = findList(peer, "Both");
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(memberTitles(peer, *listed), (std::vector<std::string>{"L1", "M1"}));
    }

    // What the bytes cannot take goes the whole way, and nothing of it is lost.
    struct Other {
        const char* what;
        void (*edit)(ipoddb::WorkFile&);
        bool (*kept)(const ipoddb::WorkFile&);
    };
    const Other others[] = {
        {"a longer album, which the album list groups by",
         [](ipoddb::WorkFile& w) {
             ipoddb::setAttribute(w.songs[1].attrs, "album", "Blue longer");
         },
         [](const ipoddb::WorkFile& w) {
             return attributeOr(w.songs[1].attrs, "album") == "Blue longer";
         }},
        {"a rating and a new playlist",
         [](ipoddb::WorkFile& w) {
             ipoddb::setAttribute(w.songs[0].attrs, "rating", "60");
             ipoddb::Playlist fresh;
             fresh.attrs = {{"name", "Fresh"}, {"plid", "77"}};
             fresh.ids = {attributeOr(w.songs[2].attrs, "id")};
             w.playlists.push_back(fresh);
         },
         [](const ipoddb::WorkFile& w) {
             return attributeOr(w.songs[0].attrs, "rating") == "60" && findList(w, "Fresh") &&
                    memberTitles(w, *findList(w, "Fresh")) == std::vector<std::string>{"M3"};
         }},
        {"a delete and a longer album",
         [](ipoddb::WorkFile& w) {
             const std::string gone = attributeOr(w.songs[0].attrs, "id");
             w.songs.erase(w.songs.begin());
             for (ipoddb::Playlist& pl : w.playlists) std::erase(pl.ids, gone);
             ipoddb::setAttribute(w.songs[0].attrs, "album", "Blue longer");
         },
         [](const ipoddb::WorkFile& w) {
             return w.songs.size() == 3 &&
                    attributeOr(w.songs[0].attrs, "album") == "Blue longer" &&
                    findList(w, "Both") &&
                    memberTitles(w, *findList(w, "Both")) == std::vector<std::string>{"L1"};
         }},
    };
    for (const Other& other : others) {
        SCOPED_TRACE(other.what);
        ipoddb::WorkFile changed = ipoddb::parseWorkFile(read);
        other.edit(changed);
        testing_support::writeFile(db(), before);
        testing_support::writeFile(workFile(), ipoddb::formatWorkFile(changed));
        // As edits, it is found to be more, or refused by the tool, which then writes the
        // whole work file in the same run.
        if (const auto list =
                editListFound(read, readAll(workFile()), ipoddb::databaseStampOfBytes(before))) {
            const auto e = toipodOnEdits(dir.path(), *list, ipoddb::databaseStampOfBytes(before));
            EXPECT_EQ(e.exitCode, 0) << e.err;
            EXPECT_NE(e.err.find("the whole work file is written instead"), std::string::npos)
                << e.err;
            EXPECT_TRUE(other.kept(tunes2pod(dir / "ipod")));
            testing_support::writeFile(db(), before);
        }
        const auto r = toipod();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(other.kept(tunes2pod(dir / "ipod")));
    }

    // Another program's write since the database was read: it stays, and nothing is written.
    testing_support::writeFile(db(), before);
    const std::string theirs = anotherProgramWrites(dir / "ipod");
    ASSERT_FALSE(theirs.empty());
    ipoddb::WorkFile changed = ipoddb::parseWorkFile(read);
    ipoddb::setAttribute(changed.songs[0].attrs, "rating", "20");
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(changed));
    EXPECT_EQ(toipod().exitCode, 5);
    EXPECT_EQ(readAll(db()), theirs);
}

// A text handed in the edit list is written from the old file's bytes, on a plain and on a
// signed iPod: the song's record made again (a text it lacked added, one cleared dropped),
// every length around it fixed, and the master playlist's sorted indexes made again for a
// text they sort by: the very bytes libgpod writes of the same edit, in the one run of the
// tool, which gnuPod reads back. A text the album list groups by goes the whole way, in the
// same run.
TEST_F(ToipodTest, TextEditsAreWrittenAsTheBytesLibgpodWrites) {
    struct Case {
        const char* what;
        std::size_t song;
        const char* attribute;
        const char* value;  // "": cleared
        gchar* Itdb_Track::*member;
        bool inPlace;
        bool firstDeleted = false;
    };
    const Case cases[] = {
        {"a comment where the song had none", 0, "comment", "Heard at the fair",
         &Itdb_Track::comment, true},
        {"a title that moves the song first", 3, "title", "A1 first", &Itdb_Track::title, true},
        {"a title in several scripts", 2, "title",
         "\xc3\x9cn\xc3\xaf \xe2\x98\x83 \xf0\x9d\x84\x9e \xe6\x97\xa5\xe6\x9c\xac",
         &Itdb_Track::title, true},
        {"a title cleared", 1, "title", "", &Itdb_Track::title, true},
        {"a genre and a comment", 1, "genre", "Jazz", &Itdb_Track::genre, true},
        {"a title, the first song deleted", 3, "title", "A1 first", &Itdb_Track::title, true, true},
        {"an artist, which the album list groups by", 2, "artist", "Zed Two", &Itdb_Track::artist,
         false},
    };
    // The header's signature aside, which covers the whole file.
    auto unsignedPart = [](std::string bytes) {
        bytes.replace(0x58, 20, std::string(20, '\0'));
        return songsAndPlaylists(bytes);
    };
    const auto guid = ipoddb::parseFirewireGuid("000A27001A2B3C4D");
    ASSERT_TRUE(guid);
    for (const bool signs : {false, true}) {
        SCOPED_TRACE(signs ? "signed" : "plain");
        if (signs) fs::remove_all(dir.path() / "ipod");
        const SignedIpod ipod = makeSignedIpod(dir.path(), db(), signs);
        ASSERT_FALSE(HasFailure());
        const std::string stamp = ipoddb::databaseStampOfBytes(ipod.before);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const bool withComment = std::string(c.what).find("and a comment") != std::string::npos;
            ipoddb::WorkFile changed = ipoddb::parseWorkFile(ipod.read);
            ipoddb::setAttribute(changed.songs[c.song].attrs, c.attribute, c.value);
            if (withComment) ipoddb::setAttribute(changed.songs[c.song].attrs, "comment", "Late");
            if (c.firstDeleted) {
                const std::string gone = attributeOr(changed.songs[0].attrs, "id");
                changed.songs.erase(changed.songs.begin());
                for (ipoddb::Playlist& pl : changed.playlists) std::erase(pl.ids, gone);
            }
            const std::size_t at = c.firstDeleted ? c.song - 1 : c.song;
            testing_support::writeFile(db(), ipod.before);
            testing_support::writeFile(workFile(), ipoddb::formatWorkFile(changed));
            const auto list = editListFound(ipod.read, readAll(workFile()), stamp);
            ASSERT_TRUE(list);
            const auto e = toipodOnEdits(dir.path(), *list, stamp);
            ASSERT_EQ(e.exitCode, 0) << e.err;
            EXPECT_EQ(e.err.find("the whole work file is written instead") == std::string::npos,
                      c.inPlace)
                << e.err;
            const std::string ours = readAll(db());
            EXPECT_EQ(readAll(ipoddb::writtenStampPath(workFile().string())),
                      ipoddb::databaseStampOf(db().string()));

            // libgpod's write of the same edit from the same database.
            testing_support::writeFile(db(), ipod.before);
            GError* err = nullptr;
            Itdb_iTunesDB* itdb = itdb_parse((dir.path() / "ipod").c_str(), &err);
            ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
            auto* track = static_cast<Itdb_Track*>(g_list_nth_data(itdb->tracks, guint(c.song)));
            g_free(track->*c.member);
            track->*c.member = g_strdup(c.value);
            if (withComment) {
                g_free(track->comment);
                track->comment = g_strdup("Late");
            }
            if (c.firstDeleted) {
                auto* first = static_cast<Itdb_Track*>(itdb->tracks->data);
                for (GList* l = itdb->playlists; l; l = l->next)
                    while (
                        itdb_playlist_contains_track(static_cast<Itdb_Playlist*>(l->data), first))
                        itdb_playlist_remove_track(static_cast<Itdb_Playlist*>(l->data), first);
                itdb_track_remove(first);
            }
            ASSERT_TRUE(itdb_write(itdb, nullptr));
            itdb_free(itdb);
            const std::string theirs = readAll(db());
            if (c.inPlace) {
                EXPECT_EQ(firstDifference(unsignedPart(ours), unsignedPart(theirs)), "none");
            }
            if (signs) {
                std::string again = ours;
                ASSERT_TRUE(ipoddb::signHash58(again, *guid));
                EXPECT_EQ(again.substr(0x58, 20), ours.substr(0x58, 20));
            }

            // gnuPod reads ours so.
            testing_support::writeFile(db(), ours);
            const ipoddb::WorkFile peer = tunes2pod(dir.path() / "ipod");
            ASSERT_EQ(peer.songs.size(), c.firstDeleted ? 3u : 4u);
            EXPECT_EQ(attributeOr(peer.songs[at].attrs, c.attribute), c.value);
            if (withComment) {
                EXPECT_EQ(attributeOr(peer.songs[at].attrs, "comment"), "Late");
            }
            const auto* listed = findList(peer, "Both");
            ASSERT_NE(listed, nullptr);
            EXPECT_EQ(listed->ids.size(), c.firstDeleted ? 1u : 2u);
        }
    }
}

// Songs deleted on a signed iPod are dropped from the old file's bytes, from every list
// that held them, the rest numbered anew: the very bytes libgpod's writer makes of the same
// delete from the same database, which libgpod and gnuPod read back as they read libgpod's.
TEST_F(ToipodTest, DeletesAreWrittenAsTheBytesLibgpodWrites) {
    const SignedIpod ipod = makeSignedIpod(dir.path(), db());
    ASSERT_FALSE(HasFailure());
    const std::string stamp = "MELLOWIN_IPOD_DB_EXPECTED=" + ipoddb::databaseStampOf(db().string());
    auto unsignedPart = [](std::string bytes) {
        bytes.replace(0x58, 20, std::string(20, '\0'));
        return songsAndPlaylists(bytes);
    };
    const ipoddb::WorkFile read = ipoddb::parseWorkFile(ipod.read);
    ASSERT_EQ(read.songs.size(), 4u);
    auto titleOf = [&](std::size_t k) { return attributeOr(read.songs[k].attrs, "title"); };
    ASSERT_EQ(titleOf(0) + titleOf(1) + titleOf(2) + titleOf(3), "M1M2M3L1");

    struct Delete {
        const char* what;
        std::set<std::size_t> songs;
        bool rating = false;  // the first song kept is rated 80 as well
        bool inPlace = true;  // else libgpod writes it whole (of no song at all)
    };
    const Delete deletes[] = {
        {"a song in two lists", {0}},
        {"the first and the last song", {0, 3}},
        {"all songs of an album", {0, 1}},
        {"the last song, the only one of its list", {3}},
        {"a song in the middle, and a rating", {1}, true},
        {"every song", {0, 1, 2, 3}, false, false},
    };
    for (const Delete& d : deletes) {
        SCOPED_TRACE(d.what);
        ipoddb::WorkFile changed = read;
        std::set<std::string> gone;
        for (std::size_t k : d.songs) gone.insert(attributeOr(read.songs[k].attrs, "id"));
        std::erase_if(changed.songs, [&](const ipoddb::Song& song) {
            return gone.count(attributeOr(song.attrs, "id")) > 0;
        });
        for (ipoddb::Playlist& pl : changed.playlists)
            std::erase_if(pl.ids, [&](const std::string& id) { return gone.count(id) > 0; });
        if (d.rating) ipoddb::setAttribute(changed.songs[0].attrs, "rating", "80");
        testing_support::writeFile(db(), ipod.before);
        testing_support::writeFile(workFile(), ipoddb::formatWorkFile(changed));
        fs::remove(ipoddb::writtenStampPath(workFile().string()));
        const auto r = run({"env", stamp, tool("toipod"), "-m=E:", "-n=x"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string ours = readAll(db());
        // The database's stamp is left for the caller, however it was written.
        const fs::path left = ipoddb::writtenStampPath(workFile().string());
        EXPECT_EQ(readAll(left), ipoddb::databaseStampOf(db().string()));
        const bool inPlace = d.inPlace;
        // The same delete handed as edits: the same bytes where the work file was written in
        // place, else the list is refused and the whole work file written in the same run.
        {
            const std::string base = ipoddb::databaseStampOfBytes(ipod.before);
            const auto list = editListFound(ipod.read, readAll(workFile()), base);
            ASSERT_TRUE(list);
            const ipodtest::LibgpodDump wholeRead = ipodtest::libgpodDump(dir / "ipod");
            testing_support::writeFile(db(), ipod.before);
            const auto e = toipodOnEdits(dir.path(), *list, base);
            EXPECT_EQ(e.exitCode, 0) << e.err;
            if (inPlace)
                EXPECT_EQ(firstDifference(readAll(db()), ours), "none");
            else
                EXPECT_EQ(ipodtest::differences(wholeRead, ipodtest::libgpodDump(dir / "ipod")),
                          std::vector<std::string>{});
            testing_support::writeFile(db(), ours);
        }
        // Written where it lay: the albums left keep the keys of the old file's list, where
        // libgpod draws them anew.
        const std::set<std::string> keys = albumKeys(ours), old = albumKeys(ipod.before);
        EXPECT_TRUE(std::includes(old.begin(), old.end(), keys.begin(), keys.end()));
        // gnuPod's reader stops at a list left empty, libgpod's write as much as ours.
        auto gnupodReads = [&] {
            try {
                return ipoddb::formatWorkFile(tunes2pod(dir / "ipod"));
            } catch (const std::exception& e) {
                return std::string("fails: ") + e.what();
            }
        };
        const std::string oursRead = gnupodReads();

        testing_support::writeFile(db(), ipod.before);
        GError* err = nullptr;
        Itdb_iTunesDB* itdb = itdb_parse((dir / "ipod").c_str(), &err);
        ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
        std::vector<Itdb_Track*> doomed;
        for (std::size_t k : d.songs)
            doomed.push_back(static_cast<Itdb_Track*>(g_list_nth_data(itdb->tracks, guint(k))));
        if (d.rating)
            for (GList* l = itdb->tracks; l; l = l->next)
                if (std::find(doomed.begin(), doomed.end(), l->data) == doomed.end()) {
                    static_cast<Itdb_Track*>(l->data)->rating = 80;
                    break;
                }
        for (Itdb_Track* t : doomed) {
            for (GList* l = itdb->playlists; l; l = l->next)
                while (itdb_playlist_contains_track(static_cast<Itdb_Playlist*>(l->data), t))
                    itdb_playlist_remove_track(static_cast<Itdb_Playlist*>(l->data), t);
            itdb_track_remove(t);
        }
        ASSERT_TRUE(itdb_write(itdb, nullptr));
        itdb_free(itdb);
        const std::string theirs = readAll(db());
        EXPECT_EQ(firstDifference(unsignedPart(ours), unsignedPart(theirs)), "none");
        EXPECT_EQ(keys.size(), albumKeys(theirs).size());
        const std::string theirsRead = gnupodReads();

        // Signed over the bytes it carries; libgpod and gnuPod read it as libgpod's own.
        std::string again = ours;
        ASSERT_TRUE(ipoddb::signHash58(again, *ipoddb::parseFirewireGuid("000A27001A2B3C4D")));
        EXPECT_EQ(again.substr(0x58, 20), ours.substr(0x58, 20));
        testing_support::writeFile(db(), ours);
        itdb = itdb_parse((dir / "ipod").c_str(), &err);
        ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
        EXPECT_EQ(g_list_length(itdb->tracks), 4u - d.songs.size());
        itdb_free(itdb);
        EXPECT_EQ(oursRead, theirsRead);
    }
}

// An edit list the tool cannot trust is never applied, and the tool says why: one cut short or
// damaged, one naming a song that is not there, one made against a database another program
// has written since, one naming another database than its caller. The work file the list was
// found from is written whole in its place, in the same run; with none to take, nothing is.
TEST_F(ToipodTest, AnEditListItCannotTrustIsNeverAppliedAndTheWorkFileIsTakenInstead) {
    const SignedIpod ipod = makeSignedIpod(dir.path(), db());
    ASSERT_FALSE(HasFailure());
    const std::string base = ipoddb::databaseStampOfBytes(ipod.before);
    const auto list = secondSongRated80(ipod, base);
    ASSERT_TRUE(list);
    ASSERT_NE(list->find("song 1 "), std::string::npos) << *list;
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = *list;
        const std::size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string list, expected;
        // A caller that expects another database is refused the whole write too.
        int wholeWritten = 0;
    } cases[] = {
        {"cut short", list->substr(0, list->size() - 8), base},
        {"cut in its playlists", list->substr(0, list->find("</playlist>")), base},
        {"its end damaged", replaced("end 1 0", "end 2 0"), base},
        {"another song at the place", replaced("song 1 ", "song 2 "), base},
        {"a value the song does not hold", replaced("rating \"", "rating \"9"), base},
        {"a value the database has no place for", replaced(" rating ", " ratingx "), base},
        {"another database than the caller's", *list, "1:00000000000000000000000000000000", 5},
        // Found only once every song was weighed and the new file was being written.
        {"a playlist the database does not hold", replaced("plid=\"4242\"", "plid=\"4243\""), base},
    };
    // A write given up leaves the iPod's folder as it was: no new file half written beside
    // the database, no sign of a write under way.
    const auto folder = [&] { return namesIn(db().parent_path()); };
    const std::set<std::string> before = folder();
    // The work file the list was found from, and none.
    ipoddb::WorkFile rated = ipoddb::parseWorkFile(ipod.read);
    ipoddb::setAttribute(rated.songs[1].attrs, "rating", "80");
    const std::string ratedText = ipoddb::formatWorkFile(rated);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(workFile());
        const auto r = toipodOnEdits(dir.path(), c.list, c.expected);
        EXPECT_EQ(r.exitCode, 6) << r.err;
        EXPECT_NE(r.err.find("the edit list"), std::string::npos) << r.err;
        EXPECT_EQ(firstDifference(readAll(db()), ipod.before), "none");
        EXPECT_EQ(folder(), before);

        testing_support::writeFile(workFile(), ratedText);
        const auto whole = toipodOnEdits(dir.path(), c.list, c.expected);
        EXPECT_EQ(whole.exitCode, c.wholeWritten) << whole.err;
        EXPECT_NE(whole.err.find("the whole work file is written instead"), std::string::npos)
            << whole.err;
        if (c.wholeWritten != 0) {
            EXPECT_EQ(firstDifference(readAll(db()), ipod.before), "none");
            EXPECT_EQ(folder(), before);
            continue;
        }
        const ipoddb::WorkFile back = tunes2pod(dir / "ipod");
        ASSERT_EQ(back.songs.size(), rated.songs.size());
        for (std::size_t k = 0; k < back.songs.size(); ++k)
            EXPECT_EQ(attributeOr(back.songs[k].attrs, "rating"),
                      attributeOr(rated.songs[k].attrs, "rating"))
                << k;
        testing_support::writeFile(db(), ipod.before);
    }
    fs::remove(workFile());
    // A list naming every song is weighed in runs on several threads: a value the last song
    // does not hold refuses it all the same, whichever run is weighed first.
    ipoddb::WorkFile every = ipoddb::parseWorkFile(ipod.read);
    for (ipoddb::Song& song : every.songs) ipoddb::setAttribute(song.attrs, "rating", "60");
    const auto all = editListFound(ipod.read, ipoddb::formatWorkFile(every), base);
    ASSERT_TRUE(all);
    const std::size_t last = all->rfind("\nsong ");
    ASSERT_EQ(last, all->find("\nsong " + std::to_string(every.songs.size() - 1) + " ")) << *all;
    const std::size_t was = all->find(" rating ", last) + 8;
    const std::size_t wasEnd = all->find(' ', (*all)[was] == '"' ? all->find('"', was + 1) : was);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("every song, the last one's value another");
        const auto r =
            toipodOnEdits(dir.path(), std::string(*all).replace(was, wasEnd - was, "\"7\""), base);
        EXPECT_EQ(r.exitCode, 6) << r.err;
        EXPECT_EQ(firstDifference(readAll(db()), ipod.before), "none");
        EXPECT_EQ(folder(), before);
    }
    EXPECT_EQ(toipodOnEdits(dir.path(), *all, base).exitCode, 0);
    for (const ipoddb::Song& song : tunes2pod(dir / "ipod").songs)
        EXPECT_EQ(attributeOr(song.attrs, "rating"), "60");
    testing_support::writeFile(db(), ipod.before);

    // What the whole list says is written (the control the cases above are measured by).
    EXPECT_EQ(toipodOnEdits(dir.path(), *list, base).exitCode, 0);
    EXPECT_NE(readAll(db()), ipod.before);
    EXPECT_EQ(attributeOr(tunes2pod(dir / "ipod").songs[1].attrs, "rating"), "80");

    // Another program wrote the database since: its write stays.
    testing_support::writeFile(db(), ipod.before);
    const std::string theirs = anotherProgramWrites(dir / "ipod");
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(toipodOnEdits(dir.path(), *list, base).exitCode, 5);
    EXPECT_EQ(firstDifference(readAll(db()), theirs), "none");
}

}  // namespace

namespace {

struct ListSeen {
    std::string name;
    std::uint64_t id;
    bool podcast;
    std::size_t members;
    bool operator==(const ListSeen&) const = default;
};
std::ostream& operator<<(std::ostream& o, const ListSeen& l) {
    return o << "{" << l.name << ", id " << l.id << (l.podcast ? ", podcast, " : ", ") << l.members
             << " songs}";
}

// The playlists libgpod reads, but the master list.
std::vector<ListSeen> libgpodLists(const fs::path& root) {
    std::vector<ListSeen> out;
    GError* err = nullptr;
    Itdb_iTunesDB* db = itdb_parse(root.c_str(), &err);
    EXPECT_NE(db, nullptr) << (err ? err->message : "");
    if (!db) return out;
    for (GList* l = db->playlists; l; l = l->next) {
        auto* pl = static_cast<Itdb_Playlist*>(l->data);
        if (itdb_playlist_is_mpl(pl)) continue;
        out.push_back({pl->name, pl->id, pl->podcastflag != 0, g_list_length(pl->members)});
    }
    itdb_free(db);
    return out;
}

// The iPod's podcast list is its podcast menu: deleting the last episode of a show keeps it,
// under its name and id, and makes no list of the show's name, also when the next write
// comes from the work file read again. Two shows lie in the list; the second one's only
// episode goes. A write again from the same work file (the program wrote again before
// reading the iPod anew) finds the show a podcast list the iPod does not know, as one the
// user made: the work file and the panel name it, and so does the iPod, empty.
TEST_F(ToipodTest, DeletingTheLastEpisodeOfAShowKeepsThePodcastList) {
    buildLibgpodIpod(dir / "ipod", true);
    {
        Itdb_iTunesDB* db = itdb_parse((dir / "ipod").c_str(), nullptr);
        ASSERT_NE(db, nullptr);
        Itdb_Playlist* pods = itdb_playlist_podcasts(db);
        ASSERT_NE(pods, nullptr);
        ASSERT_EQ(g_list_length(pods->members), 1u);
        const fs::path music = dir / "ipod/iPod_Control/Music/F00";
        fs::copy_file(music / "episode.mp3", music / "other.mp3");
        Itdb_Track* other = itdb_track_duplicate(static_cast<Itdb_Track*>(pods->members->data));
        other->dbid = 0;
        g_free(other->title);
        other->title = g_strdup("Other Episode");
        g_free(other->album);
        other->album = g_strdup("Other Show");
        g_free(other->ipod_path);
        other->ipod_path = g_strdup(":iPod_Control:Music:F00:other.mp3");
        itdb_track_add(db, other, -1);
        itdb_playlist_add_track(itdb_playlist_mpl(db), other, -1);
        itdb_playlist_add_track(pods, other, -1);
        ASSERT_TRUE(itdb_write(db, nullptr));
        itdb_free(db);
    }
    std::vector<ListSeen> want = libgpodLists(dir / "ipod");
    const auto pods =
        std::find_if(want.begin(), want.end(), [](const ListSeen& l) { return l.podcast; });
    ASSERT_NE(pods, want.end());
    ASSERT_EQ(pods->members, 2u);
    pods->members = 1;

    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
    std::string gone;
    for (const auto& song : wf.songs)
        if (attributeOr(song.attrs, "title") == "Other Episode")
            gone = attributeOr(song.attrs, "id");
    ASSERT_FALSE(gone.empty());
    std::erase_if(wf.songs,
                  [&](const ipoddb::Song& song) { return attributeOr(song.attrs, "id") == gone; });
    for (auto& pl : wf.playlists) std::erase(pl.ids, gone);
    const std::string edited = ipoddb::formatWorkFile(wf);
    ASSERT_NE(edited.find("name=\"Other Show\""), std::string::npos);
    const fs::path kept = dir / "ipod before";
    fs::copy(dir / "ipod", kept, fs::copy_options::recursive);

    for (const bool readAgain : {false, true}) {
        SCOPED_TRACE(readAgain ? "written from the work file read again"
                               : "written again from the same work file");
        fs::remove_all(dir / "ipod");
        fs::copy(kept, dir / "ipod", fs::copy_options::recursive);
        testing_support::writeFile(workFile(), edited);
        auto r = run({tool("toipod"), "-m=E:", "-n=x"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(libgpodLists(dir / "ipod"), want);
        if (readAgain) {
            ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
        }
        r = run({tool("toipod"), "-m=E:", "-n=x"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<ListSeen> now = libgpodLists(dir / "ipod");
        if (!readAgain) {
            const auto show = std::find_if(
                now.begin(), now.end(), [](const ListSeen& l) { return l.name == "Other Show"; });
            ASSERT_NE(show, now.end());
            EXPECT_TRUE(show->podcast);
            EXPECT_EQ(show->members, 0u);
            now.erase(show);
        }
        EXPECT_EQ(now, want);
    }
}

// Another program's database renamed in at the moment the tool puts its own in place (the
// tool held at that rename on the iPod by rename_hold.c, loaded into it): the other program's
// database stays whole, and the tool says the database was changed, for its caller to merge.
// Every way the tool writes: the edit list, the whole work file it writes itself, and the
// whole work file libgpod writes (signed, and compressed beside an empty iTunesDB).
TEST_F(ToipodTest, ADatabaseRenamedInAtTheLastMomentIsNotReplaced) {
    enum class Ipod { Plain, Signed, Compressed };
    struct Case {
        const char* what;
        Ipod ipod;
        bool editList;  // else a new title: the database is written whole
    };
    for (const Case& c :
         {Case{"the edit list", Ipod::Signed, true},
          Case{"the whole work file", Ipod::Plain, false},
          Case{"the whole work file, signed by libgpod", Ipod::Signed, false},
          Case{"the whole work file, compressed by libgpod", Ipod::Compressed, false}}) {
        SCOPED_TRACE(c.what);
        const TempDir scratch;
        useDrive(scratch / "ipod", scratch / "tmp");
        const fs::path itunes = scratch / "ipod/iPod_Control/iTunes";
        const char* name = c.ipod == Ipod::Compressed ? "iTunesCDB" : "iTunesDB";
        const fs::path database = itunes / name;
        std::vector<std::string> env;
        std::string before;
        if (c.ipod != Ipod::Plain) {
            const bool failedBefore = HasFailure();
            const SignedIpod ipod = makeSignedIpod(scratch.path(), itunes / "iTunesDB");
            ASSERT_EQ(HasFailure(), failedBefore);
            before = ipod.before;
            if (c.ipod == Ipod::Compressed) {
                // A nano that keeps its database compressed, signed with the key in HashInfo.
                const fs::path device = scratch / "ipod/iPod_Control/Device";
                testing_support::writeFile(
                    device / "SysInfo", "ModelNumStr: xC027\nFirewireGuid: 0x000A27001A2B3C4D\n");
                std::string hashInfo = "HASHv0";
                hashInfo +=
                    std::string("\x00\x0A\x27\x00\x1A\x2B\x3C\x4D", 8) + std::string(12, '\0');
                for (int i = 0; i < 28; ++i) hashInfo += char(17 * i + 3);
                testing_support::writeFile(device / "HashInfo", hashInfo);
                ASSERT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
                ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
                ASSERT_TRUE(fs::exists(database));
                before = readAll(database);
            }
            if (c.editList) {
                const auto list = secondSongRated80(ipod, ipoddb::databaseStampOfBytes(before));
                ASSERT_TRUE(list);
                testing_support::writeFile(scratch / "edits", *list);
                env.push_back("MELLOWIN_IPOD_DB_EDITS=" + (scratch / "edits").string());
            }
        } else {
            buildGnupodIpod(scratch / "ipod", scratch / "src",
                            PeerIpod{{{"",
                                       {Tone{"a.mp3", {{"title", "A"}}, 1.0},
                                        Tone{"b.mp3", {{"title", "B"}}, 1.0}}}},
                                     {},
                                     {},
                                     {}});
            ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
            before = readAll(database);
        }
        if (!c.editList) {
            ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
            ipoddb::setAttribute(wf.songs[1].attrs, "title", "B again");
            testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));
        }
        env.push_back("MELLOWIN_IPOD_DB_EXPECTED=" + ipoddb::databaseStampOfBytes(before));
        // The other program's database, made by libgpod from the same one, waits beside it.
        const std::string other = anotherProgramWrites(scratch / "ipod", name);
        ASSERT_FALSE(other.empty());
        testing_support::writeFile(database, before);
        const fs::path otherFile = itunes / "other";
        testing_support::writeFile(otherFile, other);
        const std::string plainBefore = readAll(itunes / "iTunesDB");

        const fs::path reached = scratch / "reached", go = scratch / "go";
        ASSERT_EQ(::mkfifo(reached.c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
        const int reachedFd = ::open(reached.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reachedFd, 0);
        std::vector<std::string> args = {"/usr/bin/env",
                                         "LD_PRELOAD=" MLW_RENAME_HOLD,
                                         "MLW_HOLD_REACHED=" + reached.string(),
                                         "MLW_HOLD_GO=" + go.string(),
                                         std::string("MLW_HOLD_NAME=") + name,
                                         "MLW_HOLD_UNDER=" + itunes.string() + "/"};
        args.insert(args.end(), env.begin(), env.end());
        const std::string err = (scratch / "err").string();
        args.insert(args.end(),
                    {"sh", "-c", "exec \"$0\" -m=E: -n=x 2>\"$1\"", tool("toipod"), err});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // Reached, the other program renames its database in; then the tool goes on.
        int status = 0;
        bool ended = false, held = false;
        for (int i = 0; i < 6000 && !held && !ended; ++i) {
            pollfd p{reachedFd, POLLIN, 0};
            held = ::poll(&p, 1, 10) > 0 && (p.revents & POLLIN);
            ended = !held && ::waitpid(pid, &status, WNOHANG) == pid;
        }
        ::close(reachedFd);
        EXPECT_TRUE(held) << "the tool never reached its rename";
        if (held) {
            fs::rename(otherFile, database);
            const int goFd = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
            ::close(goFd);
        }
        if (!ended) ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 5) << readAll(err);
        // libgpod reads the other program's change, and none of the tool's.
        EXPECT_TRUE(readAll(database) == other) << "the other program's database was replaced";
        Itdb_iTunesDB* itdb = itdb_parse((scratch / "ipod").c_str(), nullptr);
        ASSERT_NE(itdb, nullptr);
        EXPECT_EQ(static_cast<Itdb_Track*>(itdb->tracks->data)->playcount, 5u);
        auto* second = static_cast<Itdb_Track*>(itdb->tracks->next->data);
        EXPECT_NE(second->rating, 80u);
        EXPECT_STRNE(second->title, "B again");
        itdb_free(itdb);
        // Nothing of the tool's write is left beside it, nor written there.
        for (const auto& e : fs::directory_iterator(itunes))
            EXPECT_EQ(e.path().filename().string().find("mlw"), std::string::npos) << e.path();
        if (c.ipod == Ipod::Compressed) {
            EXPECT_TRUE(readAll(itunes / "iTunesDB") == plainBefore) << "the tool wrote iTunesDB";
        }
    }
}

}  // namespace

namespace {

// Podcast lists the user made are the user's, beside the iPod's own podcast list: one made
// empty reaches the iPod and comes back from it, one with a song too, and both go from the
// iPod once the user deleted them. The iPod's podcast list stays throughout, as it was.
TEST_F(ToipodTest, PodcastListsTheUserMadeOrDeletedAreWrittenSo) {
    buildLibgpodIpod(dir / "ipod", true);
    const std::vector<ListSeen> before = libgpodLists(dir / "ipod");
    ASSERT_EQ(std::count_if(before.begin(), before.end(),
                            [](const ListSeen& l) { return l.podcast && l.members > 0; }),
              1);
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
    ASSERT_FALSE(wf.songs.empty());
    ipoddb::Playlist empty, full;
    empty.attrs = {{"name", "Empty Shows"}, {"plid", "2024061512"}, {"podcast", "1"}};
    full.attrs = {{"name", "Full Shows"}, {"plid", "2024061513"}, {"podcast", "1"}};
    full.ids = {attributeOr(wf.songs[0].attrs, "id")};
    wf.playlists.push_back(empty);
    wf.playlists.push_back(full);
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));
    auto r = run({tool("toipod"), "-m=E:", "-n=x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const auto seen = [&](const std::string& name) -> std::optional<ListSeen> {
        for (const ListSeen& l : libgpodLists(dir / "ipod"))
            if (l.name == name) return l;
        return std::nullopt;
    };
    // Written, and kept by a write of the work file read back from the iPod.
    for (const bool readBack : {false, true}) {
        SCOPED_TRACE(readBack ? "written again from the work file read back" : "written");
        if (readBack) {
            ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
            wf = ipoddb::parseWorkFile(readAll(workFile()));
            const auto* e = findList(wf, "Empty Shows");
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(attributeOr(e->attrs, "podcast"), "1");
            EXPECT_TRUE(e->ids.empty());
            ASSERT_NE(findList(wf, "Full Shows"), nullptr);
            r = run({tool("toipod"), "-m=E:", "-n=x"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        const auto e = seen("Empty Shows");
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->podcast);
        EXPECT_EQ(e->members, 0u);
        const auto f = seen("Full Shows");
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->podcast);
        EXPECT_EQ(f->members, 1u);
    }

    // Deleted, from the work file as read back: gone from the iPod; the iPod's own lists stay.
    std::erase_if(wf.playlists, [](const ipoddb::Playlist& pl) {
        const std::string name = attributeOr(pl.attrs, "name");
        return name == "Empty Shows" || name == "Full Shows";
    });
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));
    r = run({tool("toipod"), "-m=E:", "-n=x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(seen("Empty Shows"));
    EXPECT_FALSE(seen("Full Shows"));
    EXPECT_EQ(libgpodLists(dir / "ipod"), before);
}

}  // namespace
