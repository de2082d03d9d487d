// addsong on a gnupod-tools iPod: the copy, the work file lines, and gnuPod reading the result.
#include <gtest/gtest.h>

#include "outside/ipoddb/ipod_fixture.h"
#include "outside/ipoddb/work_file.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ipodtest;
using ipoddb::attributeOr;
using testing_support::run;
using testing_support::TempDir;

class AddsongTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(requirePeers());
        useDrive(dir / "ipod", dir / "tmp");
        ::setenv("MELLOWIN_DRIVES",
                 ("E:=" + (dir / "ipod").string() + ";F:=" + (dir / "src").string()).c_str(), 1);
        buildGnupodIpod(dir / "ipod", dir / "src",
                        PeerIpod{{{"Mix", {Tone{"old.mp3", {{"title", "Old"}}, 1.0}}}}, {}, {}});
        ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
        makeTone(dir / "src", Tone{"new song!.mp3",
                                   {{"title", "Caf\xC3\xA9"},
                                    {"artist", "Ann & Bob"},
                                    {"album", "Live"},
                                    {"track", "4"}},
                                   1.0});
        makeTone(dir / "src", Tone{"ep.m4a", {{"title", "Episode 1"}, {"album", "Talks"}}, 1.0});
    }
    ipoddb::WorkFile work() const { return ipoddb::parseWorkFile(readAll(workFile())); }
    TempDir dir;
};

TEST_F(AddsongTest, CopiesTheFileAndAddsItsLineAndPlaylists) {
    const std::string before = readAll(workFile());
    const std::string songsPart = before.substr(0, before.find(" </files>"));

    auto r = run({tool("addsong"), "-m=E:", "--playlist=\"Mix\"", "--set-title=\"New & <one>\"",
                  "--set-genre=\"Rock\"", "F:\\new song!.mp3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The songs already there are not written again.
    EXPECT_EQ(readAll(workFile()).substr(0, songsPart.size()), songsPart);

    ipoddb::WorkFile wf = work();
    ASSERT_EQ(wf.songs.size(), 2u);
    const auto& song = wf.songs[1].attrs;
    EXPECT_EQ(attributeOr(song, "title"), "New & <one>");
    EXPECT_EQ(attributeOr(song, "artist"), "Ann & Bob");
    EXPECT_EQ(attributeOr(song, "genre"), "Rock");
    EXPECT_EQ(attributeOr(song, "songnum"), "4");
    EXPECT_EQ(std::stoi(attributeOr(song, "id")),
              std::stoi(attributeOr(wf.songs[0].attrs, "id")) + 1);
    const std::string path = attributeOr(song, "path");
    ASSERT_EQ(path.rfind(":iPod_Control:Music:F", 0), 0u) << path;
    EXPECT_EQ(path.find('!'), std::string::npos);
    std::string native = path;
    std::replace(native.begin(), native.end(), ':', '/');
    EXPECT_EQ(readAll(dir / ("ipod" + native)), readAll(dir / "src/new song!.mp3"));
    ASSERT_EQ(wf.playlists.size(), 1u);
    EXPECT_EQ(wf.playlists[0].ids.back(), attributeOr(song, "id"));

    // The same song again is not copied a second time unless duplicates are asked for.
    r = run({tool("addsong"), "-m=E:", "--set-title=\"New & <one>\"", "F:\\new song!.mp3"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(work().songs.size(), 2u);
    r = run({tool("addsong"), "-m=E:", "--duplicate", "--set-title=\"New & <one>\"",
             "F:\\new song!.mp3"});
    EXPECT_EQ(r.exitCode, 0);
    wf = work();
    ASSERT_EQ(wf.songs.size(), 3u);
    EXPECT_NE(attributeOr(wf.songs[2].attrs, "path"), path);

    // A podcast without a playlist joins the podcast list named by its album.
    r = run({tool("addsong"), "-m=E:", "--playlist-is-podcast", "F:\\ep.m4a"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    ASSERT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
    const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");
    ASSERT_EQ(peer.songs.size(), 4u);
    EXPECT_EQ(attributeOr(peer.songs[1].attrs, "title"), "New & <one>");
    EXPECT_EQ(attributeOr(peer.songs[3].attrs, "podcast"), "1");
    bool sawTalks = false;
    for (const auto& pl : peer.playlists) {
        const std::string name = attributeOr(pl.attrs, "name");
        if (name == "Mix") {
            EXPECT_EQ(pl.ids.size(), 2u);
        }
        if (name == "Talks") {
            sawTalks = true;
            EXPECT_EQ(attributeOr(pl.attrs, "podcast"), "1");
            EXPECT_EQ(pl.ids.size(), 1u);
        }
    }
    EXPECT_TRUE(sawTalks);
}

TEST_F(AddsongTest, RefusesWithoutTouchingAnything) {
    testing_support::writeFile(dir / "src/notes.txt", "not music");
    const std::string whole = readAll(workFile());
    struct Case {
        const char* what;
        std::string workFile;
        std::string file;
    } cases[] = {
        {"missing file", whole, "F:\\nothere.mp3"},
        {"not music", whole, "F:\\notes.txt"},
        {"cut-off work file", whole.substr(0, whole.size() - 12), "F:\\ep.m4a"},
    };
    for (const Case& c : cases) {
        testing_support::writeFile(workFile(), c.workFile);
        const auto r = run({tool("addsong"), "-m=E:", c.file});
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_NE(r.err.find("addsong: "), std::string::npos) << c.what;
        EXPECT_EQ(readAll(workFile()), c.workFile) << c.what;
        std::size_t copies = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir / "ipod/iPod_Control/Music"))
            copies += e.path().filename().string().rfind("mlw_", 0) == 0;
        EXPECT_EQ(copies, 0u) << c.what;
    }
}

}  // namespace
