#include "common/ipod_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/paths.h"
#include "common/whole_file.h"
#include "platform/fs/fs.h"
#include "platform/profile/profile.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

class IPodSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(ipod() / "iPod_Control/iTunes/iTunesDB", "db");
        writeFile(ipod() / "iPod_Control/Music/F00/A.mp3", "song");
        ::setenv("MELLOWIN_DRIVES", ("E:=" + ipod().string()).c_str(), 1);
        platform::fs::DriveMap::reload();
    }
    void TearDown() override {
        ModMainCode::EndIPodSession();
        ::unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }
    fs::path ipod() const { return dir / "ipod"; }
    TempDir dir;
};

// The small files the program writes on the iPod (the batches, the stream's config.xml, the
// settings) replace a link planted at their name instead of writing into the user's file.
TEST_F(IPodSessionTest, FilesOnTheIpodReplaceALinkAndNeverWriteThroughIt) {
    ASSERT_TRUE(ModMainCode::StartIPodSession("E:"));
    writeFile(dir / "user/letter.txt", "the user's letter");
    writeFile(dir / "user/notes.ini", "[notes]\r\nkeep=1\r\n");
    fs::create_symlink(dir / "user/letter.txt", ipod() / "config.xml");
    fs::create_symlink(dir / "user/notes.ini", ipod() / "Mellowin.ini");

    EXPECT_FALSE(ModMainCode::WriteFileWhole(ipod() / "config.xml", "<config/>"));
    EXPECT_TRUE(platform::profile::writeString(ipod() / "Mellowin.ini", "Stream", "Port", "8000"));
    EXPECT_EQ(readFile(dir / "user/letter.txt"), "the user's letter");
    EXPECT_EQ(readFile(dir / "user/notes.ini"), "[notes]\r\nkeep=1\r\n");
    EXPECT_FALSE(fs::is_symlink(ipod() / "config.xml"));
    EXPECT_EQ(readFile(ipod() / "config.xml"), "<config/>");
}

// The iPod unmounted meanwhile leaves its mount folder, or another folder stands under its
// name: the presence check says so, and no write lands there.
TEST_F(IPodSessionTest, AnIpodGoneOrSwappedIsNotPresentAndGetsNoFile) {
    ASSERT_TRUE(ModMainCode::StartIPodSession("E:"));
    EXPECT_TRUE(ModMainCode::IPodPresent("E:"));
    fs::rename(ipod(), dir / "away");
    writeFile(ipod() / "iPod_Control/iTunes/iTunesDB", "another iPod");
    EXPECT_FALSE(ModMainCode::IPodPresent("E:"));
    const auto failed = ModMainCode::WriteFileWhole(ipod() / "mlw.bat", "topc.exe -m=E:\r\n");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->contains("disconnected")) << failed->toStdString();
    EXPECT_FALSE(platform::profile::writeString(ipod() / "Mellowin.ini", "Stream", "Port", "1"));
    EXPECT_FALSE(fs::exists(ipod() / "mlw.bat"));
    EXPECT_FALSE(fs::exists(ipod() / "Mellowin.ini"));
}

// A cut run's unfinished copies go when the session starts; nothing else does.
TEST_F(IPodSessionTest, TheStartRemovesTheSuitesStaleParts) {
    writeFile(ipod() / "iPod_Control/Music/F03/mlw_song.mp3.mlwpart", "half a song");
    writeFile(ipod() / "iPod_Control/Music/F03/mlw_song.mp3", "a song");
    ASSERT_TRUE(ModMainCode::StartIPodSession("E:"));
    EXPECT_FALSE(fs::exists(ipod() / "iPod_Control/Music/F03/mlw_song.mp3.mlwpart"));
    EXPECT_TRUE(fs::exists(ipod() / "iPod_Control/Music/F03/mlw_song.mp3"));
    EXPECT_TRUE(fs::exists(ipod() / "iPod_Control/Music/F00/A.mp3"));
}

}  // namespace
