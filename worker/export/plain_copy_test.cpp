// The plain copy's target: found without regard to letter case, also after copies and
// other hands changed the folder, and written beside and renamed into place.
#include "worker/export/plain_copy.h"

#include <gtest/gtest.h>

#include <QString>
#include <cstdlib>

#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

class PlainCopy : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "out");
        writeFile(dir_ / "song.mp3", "new song");
        setenv("MELLOWIN_DRIVES", ("D:=" + dir_.path().string()).c_str(), 1);
        platform::fs::DriveMap::reload();
        modPlainCopy::ForgetTargetFolders();
    }
    void TearDown() override {
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }
    QString copy(const QString& target) {
        return modPlainCopy::CopyReplacing("D:\\song.mp3", modPlainCopy::TargetPath(target));
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_ / "out"))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    testing_support::TempDir dir_;
};

TEST_F(PlainCopy, ATargetDifferingOnlyInCaseReplacesTheFileThere) {
    writeFile(dir_ / "out" / "Old Song.MP3", "older");
    EXPECT_EQ(copy("D:\\OUT\\old song.mp3"), "");
    EXPECT_EQ(names(), std::vector<std::string>{"Old Song.MP3"});
    EXPECT_EQ(readFile(dir_ / "out" / "Old Song.MP3"), "new song");
}

TEST_F(PlainCopy, TheFolderListingFollowsOwnCopiesAndOtherHands) {
    EXPECT_EQ(copy("D:\\out\\First.mp3"), "");
    // A copy of this run is found again under another case.
    EXPECT_EQ(copy("D:\\out\\FIRST.MP3"), "");
    EXPECT_EQ(names(), std::vector<std::string>{"First.mp3"});
    // A file someone else put there after the folder was read is found as well.
    writeFile(dir_ / "out" / "Second.mp3", "theirs");
    fs::last_write_time(dir_ / "out", fs::last_write_time(dir_ / "out") + std::chrono::seconds(5));
    EXPECT_EQ(copy("D:\\out\\second.MP3"), "");
    EXPECT_EQ(names(), (std::vector<std::string>{"First.mp3", "Second.mp3"}));
    EXPECT_EQ(readFile(dir_ / "out" / "Second.mp3"), "new song");
}

TEST_F(PlainCopy, AFailedCopyLeavesTheOlderFileAndNoPart) {
    fs::create_directories(dir_ / "out" / "Blocked.mp3");
    EXPECT_EQ(copy("D:\\out\\blocked.mp3"), "Permission denied");
    writeFile(dir_ / "out" / "Kept.mp3", "older");
    EXPECT_EQ(modPlainCopy::CopyReplacing("D:\\missing.mp3",
                                          modPlainCopy::TargetPath("D:\\out\\Kept.mp3")),
              "File not found");
    EXPECT_EQ(readFile(dir_ / "out" / "Kept.mp3"), "older");
    EXPECT_EQ(names(), (std::vector<std::string>{"Blocked.mp3", "Kept.mp3"}));
}

}  // namespace
