#include "common/ipod_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/info_log.h"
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

// A file kept only while the program runs (the extraction batch) is not waited onto the disk,
// but is still written whole in place of the one there (on the iPod never through a link), and
// leaves no temp file beside it.
TEST_F(IPodSessionTest, AFileKeptWhileRunningReplacesTheOneThereWholeAndLeavesNothingBeside) {
    ASSERT_TRUE(ModMainCode::StartIPodSession("E:"));
    writeFile(dir / "user/letter.txt", "the user's letter");
    for (const fs::path& folder : {ipod(), dir / "plain"}) {
        for (const auto kept :
             {platform::fs::Kept::WhileRunning, platform::fs::Kept::AcrossCrashes}) {
            SCOPED_TRACE(folder.string() + (kept == platform::fs::Kept::WhileRunning
                                                ? " while running"
                                                : " across crashes"));
            fs::create_directories(folder);
            fs::remove(folder / "mlw.bat");
            if (folder == ipod())
                fs::create_symlink(dir / "user/letter.txt", folder / "mlw.bat");
            else
                writeFile(folder / "mlw.bat", "an older batch, longer than the new one\r\n");
            const QByteArray text = "E:\r\nCD E:\\bin\r\ntopc.exe -m=E: --force\r\n";
            const auto failed = ModMainCode::WriteFileWhole(folder / "mlw.bat", text, kept);
            EXPECT_FALSE(failed) << (failed ? failed->toStdString() : "");
            EXPECT_FALSE(fs::is_symlink(folder / "mlw.bat"));
            EXPECT_EQ(readFile(folder / "mlw.bat"), text.toStdString());
            EXPECT_EQ(readFile(dir / "user/letter.txt"), "the user's letter");
            std::vector<std::string> beside;
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.is_regular_file() && entry.path().filename() != "mlw.bat")
                    beside.push_back(entry.path().filename().string());
            EXPECT_TRUE(beside.empty()) << beside.front();
        }
    }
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

// A presence check this process cannot make (no descriptor left) tells no iPod gone, whatever
// case the iPod's FAT gives its folder; an iPod that really went is told gone as before.
TEST_F(IPodSessionTest, ACheckThatCannotBeMadeTellsNoIpodGone) {
    fs::rename(ipod() / "iPod_Control", ipod() / "IPOD_CONTROL");
    bool present = false;
    {
        const testing_support::OutOfDescriptors full;
        present = ModMainCode::IPodPresent("E:");
    }
    EXPECT_TRUE(present);
    fs::rename(ipod(), dir / "away");
    EXPECT_FALSE(ModMainCode::IPodPresent("E:"));
}

}  // namespace

// The suite's other plain file work on the iPod (the info log and the delete batch appended
// to, the stream's and the clean-up's files removed, the cover art copied in) goes beneath
// the iPod's root too: a link planted there, to a file or a folder, leads nowhere.
TEST_F(IPodSessionTest, AppendRemoveAndCopyNeverFollowALinkOffTheIpod) {
    ASSERT_TRUE(ModMainCode::StartIPodSession("E:"));
    const fs::path user = dir / "user";
    writeFile(user / "letter.txt", "the user's letter");
    writeFile(user / "folder/A.mp3", "the user's song");
    writeFile(dir / "backup/F1_1.ithmb", "cover art");
    fs::create_symlink(user / "letter.txt", ipod() / "Mlwdel.bat");
    fs::create_symlink(user / "letter.txt", ipod() / "Mellowin-Info.txt");
    fs::create_symlink(user / "folder", ipod() / "iPod_Control/Music/F01");
    fs::create_symlink(user / "folder", ipod() / "iPod_Control/Artwork");

    EXPECT_TRUE(ModMainCode::AppendToFile(ipod() / "Mlwdel.bat", "DEL \"E:\\x.mp3\"\r\n"));
    ModMainCode::setInfoLogRootSource([] { return QStringLiteral("E:"); });
    ModMainCode::debugLog("module", "message", "detail");
    ModMainCode::setInfoLogRootSource({});
    EXPECT_FALSE(ModMainCode::RemoveFile(ipod() / "iPod_Control/Music/F01/A.mp3"));
    EXPECT_TRUE(ModMainCode::CopyFileWhole(dir / "backup/F1_1.ithmb",
                                           ipod() / "iPod_Control/Artwork/F1_1.ithmb"));
    EXPECT_EQ(readFile(user / "letter.txt"), "the user's letter");
    EXPECT_EQ(readFile(user / "folder/A.mp3"), "the user's song");
    std::vector<std::string> inFolder;
    for (const auto& e : fs::directory_iterator(user / "folder"))
        inFolder.push_back(e.path().filename().string());
    EXPECT_EQ(inFolder, std::vector<std::string>{"A.mp3"});

    // Read off the iPod: what a link there leads to is not copied to the computer.
    EXPECT_TRUE(ModMainCode::CopyFileWhole(ipod() / "iPod_Control/Artwork/A.mp3", dir / "A.mp3"));
    EXPECT_FALSE(fs::exists(dir / "A.mp3"));

    // Where no link stands, the same calls do their work.
    fs::remove(ipod() / "Mlwdel.bat");
    EXPECT_FALSE(ModMainCode::AppendToFile(ipod() / "Mlwdel.bat", "DEL a\r\n"));
    EXPECT_FALSE(ModMainCode::AppendToFile(ipod() / "Mlwdel.bat", "DEL b\r\n"));
    EXPECT_EQ(readFile(ipod() / "Mlwdel.bat"), "DEL a\r\nDEL b\r\n");
    EXPECT_TRUE(ModMainCode::RemoveFile(ipod() / "iPod_Control/Music/F00/A.mp3"));
    fs::remove(ipod() / "iPod_Control/Artwork");
    fs::create_directory(ipod() / "iPod_Control/Artwork");
    EXPECT_FALSE(ModMainCode::CopyFileWhole(dir / "backup/F1_1.ithmb",
                                            ipod() / "iPod_Control/Artwork/F1_1.ithmb"));
    EXPECT_EQ(readFile(ipod() / "iPod_Control/Artwork/F1_1.ithmb"), "cover art");
}

// A program on an iPod, and every tool it starts, keep their temp files in a folder of that
// iPod's own: a copy on another iPod clears and writes another folder.
TEST_F(IPodSessionTest, EachIpodHasATempFolderOfItsOwn) {
    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const fs::path user = platform::fs::tempFolderNative();
    ASSERT_TRUE(ModMainCode::StartIPodSession("E:"));
    const fs::path first = platform::fs::tempFolderNative();
    writeFile(dir / "other/iPod_Control/iTunes/iTunesDB", "db");
    ::setenv("MELLOWIN_DRIVES", ("E:=" + (dir / "other").string()).c_str(), 1);
    platform::fs::DriveMap::reload();
    ASSERT_TRUE(ModMainCode::StartIPodSession("E:"));
    const fs::path second = platform::fs::tempFolderNative();
    ModMainCode::EndIPodSession();
    EXPECT_EQ(platform::fs::tempFolderNative(), user);
    EXPECT_NE(first, second);
    for (const fs::path& p : {first, second}) {
        EXPECT_EQ(p.parent_path(), user);
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    ::unsetenv("TMPDIR");
}
