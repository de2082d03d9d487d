// The plain copy's target: found without regard to letter case, also after copies and
// other hands changed the folder, and written beside and renamed into place.
#include "worker/export/plain_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QString>
#include <cstdlib>

#include "common/ipod_session.h"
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
    QString copy(const QString& target, const QString& source = "D:\\song.mp3") {
        return modPlainCopy::CopyReplacing(source, modPlainCopy::TargetPath(target, source));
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

// A file of an earlier export under another letter case is that export's file: it is
// replaced, not joined by a second one.
TEST_F(PlainCopy, ATargetDifferingOnlyInCaseFromBeforeTheRunReplacesTheFileThere) {
    writeFile(dir_ / "out" / "Old Song.MP3", "older");
    EXPECT_EQ(copy("D:\\OUT\\old song.mp3"), "");
    EXPECT_EQ(names(), std::vector<std::string>{"Old Song.MP3"});
    EXPECT_EQ(readFile(dir_ / "out" / "Old Song.MP3"), "new song");
}

// Two songs of one run never become one file, whatever the letter case of their names;
// the same song named twice keeps its one file.
TEST_F(PlainCopy, TwoSongsOfOneRunKeepTwoFiles) {
    for (const char* song : {"intro-a.mp3", "intro-b.mp3", "intro-c.mp3", "intro-d.mp3", "own.mp3"})
        writeFile(dir_ / song, song);
    EXPECT_EQ(copy("D:\\out\\Intro.mp3", "D:\\intro-a.mp3"), "");
    EXPECT_EQ(copy("D:\\out\\INTRO.mp3", "D:\\intro-b.mp3"), "");
    EXPECT_EQ(copy("D:\\out\\Intro.mp3", "D:\\intro-c.mp3"), "");
    // A song whose own name is one the numbering would give still gets it; the numbering
    // passes over it.
    EXPECT_EQ(copy("D:\\out\\Intro (4).mp3", "D:\\own.mp3"), "");
    EXPECT_EQ(copy("D:\\out\\intro.mp3", "D:\\intro-d.mp3"), "");
    EXPECT_EQ(copy("D:\\out\\intro.MP3", "D:\\intro-a.mp3"), "");
    EXPECT_EQ(names(), (std::vector<std::string>{"INTRO (2).mp3", "Intro (3).mp3", "Intro (4).mp3",
                                                 "Intro.mp3", "intro (5).mp3"}));
    EXPECT_EQ(readFile(dir_ / "out" / "intro (5).mp3"), "intro-d.mp3");
    EXPECT_EQ(readFile(dir_ / "out" / "Intro.mp3"), "intro-a.mp3");
    EXPECT_EQ(readFile(dir_ / "out" / "INTRO (2).mp3"), "intro-b.mp3");
    EXPECT_EQ(readFile(dir_ / "out" / "Intro (3).mp3"), "intro-c.mp3");
    EXPECT_EQ(readFile(dir_ / "out" / "Intro (4).mp3"), "own.mp3");
}

// A link planted among the iPod's songs is read through nothing, as in the sync: the
// computer's file it leads to is not copied out.
TEST_F(PlainCopy, ALinkOnTheIpodCopiesNothingOfTheComputers) {
    const fs::path songs = dir_ / "iPod_Control" / "Music" / "F00";
    fs::create_directories(songs);
    writeFile(dir_ / "secret.txt", "the user's private file");
    fs::create_symlink(dir_ / "secret.txt", songs / "LINK.mp3");
    writeFile(songs / "SONG.mp3", "song");
    ASSERT_TRUE(ModMainCode::StartIPodSession("D:"));
    EXPECT_NE(copy("D:\\out\\Linked.mp3", "D:\\iPod_Control\\Music\\F00\\LINK.mp3"), "");
    EXPECT_EQ(copy("D:\\out\\Song.mp3", "D:\\iPod_Control\\Music\\F00\\SONG.mp3"), "");
    ModMainCode::EndIPodSession();
    EXPECT_EQ(names(), std::vector<std::string>{"Song.mp3"});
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
    // A FIFO where a song should be is no song, and waiting for a writer would hang the run.
    ASSERT_EQ(mkfifo((dir_ / "fifo.mp3").c_str(), 0600), 0);
    EXPECT_EQ(copy("D:\\out\\Fifo.mp3", "D:\\fifo.mp3"), "File not found");
    EXPECT_EQ(names(), (std::vector<std::string>{"Blocked.mp3", "Kept.mp3"}));
}

// A song exported before and unchanged since (same size and time) is left as it is, also
// under another letter case; one that changed is written again.
TEST_F(PlainCopy, AnUnchangedSongIsLeftAndAChangedOneIsWrittenAgain) {
    auto exportOnce = [&](const QString& target) {
        modPlainCopy::ForgetTargetFolders();
        modPlainCopy::Source source;
        EXPECT_TRUE(source.open("D:\\song.mp3"));
        return modPlainCopy::CopyUnlessSame(source,
                                            modPlainCopy::TargetPath(target, "D:\\song.mp3"));
    };
    auto inode = [&] {
        struct stat st {};
        ::stat((dir_ / "out" / "Song.mp3").c_str(), &st);
        return st.st_ino;
    };
    ASSERT_EQ(exportOnce("D:\\out\\Song.mp3"), "");
    const auto first = inode();
    EXPECT_EQ(exportOnce("D:\\OUT\\song.MP3"), "");
    EXPECT_EQ(inode(), first);
    writeFile(dir_ / "song.mp3", "a changed song");
    EXPECT_EQ(exportOnce("D:\\out\\Song.mp3"), "");
    EXPECT_EQ(readFile(dir_ / "out" / "Song.mp3"), "a changed song");
    EXPECT_NE(inode(), first);
    EXPECT_EQ(names(), std::vector<std::string>{"Song.mp3"});
}

}  // namespace

// A run makes each folder once; when another program removed it meanwhile, the run makes
// it again only after a copy found it gone, and only when it had made folders at all.
TEST_F(PlainCopy, FoldersARunMadeAreMadeAgainOnceFoundGone) {
    modPlainCopy::RunFolders folders;
    EXPECT_FALSE(folders.remake("D:\\out\\A\\B\\x.mp3"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "A"));
    EXPECT_EQ(folders.make("D:\\out\\A\\B\\x.mp3"), "D:\\out\\A\\B\\x.mp3");
    EXPECT_TRUE(fs::is_directory(dir_ / "out" / "A" / "B"));
    fs::remove_all(dir_ / "out" / "A");
    folders.make("D:\\out\\A\\B\\y.mp3");
    EXPECT_FALSE(fs::exists(dir_ / "out" / "A")) << "the run looked at the disk again";
    EXPECT_TRUE(folders.remake("D:\\out\\A\\B\\y.mp3"));
    EXPECT_TRUE(fs::is_directory(dir_ / "out" / "A" / "B"));
}
