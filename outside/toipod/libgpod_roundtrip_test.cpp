// A database another tool wrote comes back from topc and toipod as it was: libgpod reads
// every field of every song and playlist as before, and after an edit only what was edited.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "outside/ipoddb/ipod_fixture.h"
#include "outside/ipoddb/work_file.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ipodtest;
using testing_support::run;
using testing_support::TempDir;

std::string lines(const std::vector<std::string>& v) {
    return std::accumulate(v.begin(), v.end(), std::string(),
                           [](std::string a, const std::string& b) { return a + b + "\n"; });
}

class LibgpodRoundTripTest : public ::testing::Test {
protected:
    void SetUp() override {
        useDrive(dir / "ipod", dir / "tmp");
        buildLibgpodIpod(dir / "ipod");
        before = libgpodDump(dir / "ipod");
    }
    void topc() { ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0); }
    void toipod() {
        const auto r = run({tool("toipod"), "-m=E:", "-n=Peer iPod"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    TempDir dir;
    LibgpodDump before;
};

TEST_F(LibgpodRoundTripTest, AWriteWithoutEditsChangesNothing) {
    ASSERT_EQ(before.songs.size(), 5u);
    for (int round = 1; round <= 2; ++round) {
        topc();
        toipod();
        EXPECT_EQ(lines(differences(before, libgpodDump(dir / "ipod"))), "")
            << "after round " << round;
    }
}

// Each edit changes its own field and nothing else; a value the work file holds rounded
// (the volume in whole percent) is written from the edit once it is edited.
TEST_F(LibgpodRoundTripTest, AfterAnEditOnlyThatFieldDiffers) {
    struct Edit {
        const char* attribute;
        const char* value;
        std::string expected;  // the line the differences gain
    };
    const Edit edits[] = {{"title", "Edited", " title: Title & <T> \"q\" 1 -> Edited"},
                          {"volume", "-50", " volume: -20 -> -127"}};
    std::vector<std::string> expected;
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.attribute);
        topc();
        ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
        ASSERT_EQ(wf.songs.size(), 5u);
        auto first = std::find_if(wf.songs.begin(), wf.songs.end(), [](const auto& song) {
            return ipoddb::attributeOr(song.attrs, "songnum") == "1";
        });
        ASSERT_NE(first, wf.songs.end());
        ipoddb::setAttribute(first->attrs, edit.attribute, edit.value);
        testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));
        toipod();
        expected.push_back(edit.expected);
        const std::vector<std::string> diff = differences(before, libgpodDump(dir / "ipod"));
        ASSERT_EQ(diff.size(), expected.size()) << lines(diff);
        for (std::size_t k = 0; k < diff.size(); ++k)
            EXPECT_NE(diff[k].find(expected[k]), std::string::npos) << lines(diff);
    }
}

// gnuPod's mktunes gives every database an empty podcast list, which the work file does not
// list: a write of an edit keeps it, and libgpod reads nothing changed but the edit.
TEST(GnupodRoundTripTest, AnEditKeepsTheEmptyPodcastListGnupodMade) {
    if (!havePeers()) GTEST_SKIP() << "gnupod-tools and ffmpeg are needed";
    TempDir dir;
    const fs::path ipod = dir.path() / "ipod";
    fs::create_directories(ipod);
    useDrive(ipod, dir.path() / "tmp");
    ASSERT_EQ(run({"gnupod_INIT", "-m", ipod.string()}).exitCode, 0);
    makeTone(dir.path(), Tone{"a.mp3", {{"title", "Song A"}}, 1.0});
    ASSERT_EQ(
        run({"gnupod_addsong", "-m", ipod.string(), (dir.path() / "a.mp3").string()}).exitCode, 0);
    ASSERT_EQ(testing_support::runGnupod({"mktunes", "-m", ipod.string()}).exitCode, 0);
    const LibgpodDump before = libgpodDump(ipod);
    ASSERT_EQ(before.playlists.count("Podcasts"), 1u);
    // gnuPod writes its podcast list without an id, and libgpod makes one up at each read:
    // what two reads of the unchanged file disagree on is no value of the file's.
    std::vector<std::string> unstable = differences(before, libgpodDump(ipod));
    for (std::string& line : unstable) line = line.substr(0, line.find(':'));
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
    ASSERT_EQ(wf.songs.size(), 1u);
    ipoddb::setAttribute(wf.songs[0].attrs, "year", "1999");
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));
    const auto r = run({tool("toipod"), "-m=E:"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> diff;
    for (const std::string& line : differences(before, libgpodDump(ipod)))
        if (std::find(unstable.begin(), unstable.end(), line.substr(0, line.find(':'))) ==
            unstable.end())
            diff.push_back(line);
    ASSERT_EQ(diff.size(), 1u) << lines(diff);
    EXPECT_NE(diff[0].find(" year: 0 -> 1999"), std::string::npos) << lines(diff);
    EXPECT_EQ(libgpodDump(ipod).playlists.count("Podcasts"), 1u);
}

}  // namespace
