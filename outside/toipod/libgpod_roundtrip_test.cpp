// A database another tool wrote comes back from topc and toipod as it was: libgpod reads
// every field of every song and playlist as before, and after an edit only what was edited.
#include <gtest/gtest.h>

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

TEST_F(LibgpodRoundTripTest, AfterOneEditOnlyThatFieldDiffers) {
    topc();
    ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
    ASSERT_EQ(wf.songs.size(), 5u);
    const std::string dbid = ipoddb::attributeOr(wf.songs[0].attrs, "dbid_1");
    const std::string title = ipoddb::attributeOr(wf.songs[0].attrs, "title");
    ipoddb::setAttribute(wf.songs[0].attrs, "title", "Edited");
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));
    toipod();

    const LibgpodDump after = libgpodDump(dir / "ipod");
    ASSERT_EQ(after.songs.count(dbid.substr(14, 2) + dbid.substr(12, 2) + dbid.substr(10, 2) +
                                dbid.substr(8, 2) + dbid.substr(6, 2) + dbid.substr(4, 2) +
                                dbid.substr(2, 2) + dbid.substr(0, 2)),
              1u)
        << dbid;
    const std::vector<std::string> diff = differences(before, after);
    ASSERT_EQ(diff.size(), 1u) << lines(diff);
    EXPECT_NE(diff[0].find(" title: " + title + " -> Edited"), std::string::npos) << diff[0];
}

}  // namespace
