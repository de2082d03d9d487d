/*
 * Runs real batch files and small shell scripts through startHidden and startHiddenNoWait, and
 * checks how splitCommandLine takes a command text apart. The fixture points drive E: and the
 * program folder at temporary folders through environment variables; the batch tests write their
 * files there and judge a run by what it leaves on disk. A command started without waiting is
 * checked at the return or polled for.
 */
#include "platform/process/shell.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <filesystem>
#include <stdexcept>

#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"
#include "platform/testing/wait_for.h"

using namespace platform::process;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

namespace {

TEST(SplitCommandLine, ProgramAndArguments) {
    EXPECT_EQ(splitCommandLine("/bin/sleep 0.3"), (QStringList{"/bin/sleep", "0.3"}));
    EXPECT_EQ(splitCommandLine("\"C:\\Program Files\\x.exe\" a \"b c\"  d"),
              (QStringList{"C:\\Program Files\\x.exe", "a", "b c", "d"}));
    EXPECT_EQ(splitCommandLine("E:mlw.bat"), (QStringList{"E:mlw.bat"}));
    // Unquoted blanks in a program's path, as the suite writes them.
    EXPECT_EQ(splitCommandLine("C:\\Program Files\\Mellowin\\Quenchor.exe E:"),
              (QStringList{"C:\\Program Files\\Mellowin\\Quenchor.exe", "E:"}));
    // No extension marks where this program's name ends, so the file is made first for its
    // unquoted blanks to count as part of the path.
    TempDir dir;
    stdfs::create_directories(dir / "a b");
    writeFile(dir / "a b" / "run me", "");
    const QString runMe = QString::fromStdString((dir / "a b" / "run me").string());
    EXPECT_EQ(splitCommandLine(runMe + " x \"y z\""), (QStringList{runMe, "x", "y z"}));
    EXPECT_TRUE(splitCommandLine("  ").isEmpty());
}

class ShellBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directories(ipod_.path() / "iPod_Control/Music/F00");
        setenv("TMPDIR", tmp_.path().c_str(), 1);
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod_.path().string()).c_str(), 1);
        setenv("MLW_PROGRAM_FOLDER", programs_.path().c_str(), 1);
        // Reloaded once the variable is set, and again in TearDown once it is unset, so that E:
        // does not stay on this test's folder.
        platform::fs::DriveMap::reload();
        writeFile(programs_ / "toipod", "#!/bin/sh\nsleep 0.3\n");
        stdfs::permissions(programs_ / "toipod", stdfs::perms::owner_all);
    }
    void TearDown() override {
        unsetenv("MELLOWIN_DRIVES");
        unsetenv("MLW_PROGRAM_FOLDER");
        unsetenv("TMPDIR");
        platform::fs::DriveMap::reload();
    }
    TempDir ipod_, tmp_, programs_;
};

TEST_F(ShellBatchTest, ABatchRunsThroughOurRunnerAndTheWaitCoversItAll) {
    const auto song = ipod_.path() / "iPod_Control/Music/F00/a.mp3";
    writeFile(song, "x");
    // The name differs in case from the one started below, so the lookup has to ignore case. The
    // program sleeps 0.3 seconds before the DEL's turn comes, so the song being gone shows that
    // the wait covered the line after it too.
    writeFile(ipod_ / "mlwU.bat",
              "toipod.exe -m=E: -n=\"iPod\"\r\nDEL \"E:\\iPod_Control\\Music\\F00\\a.mp3\"\r\n");
    auto started = startHidden("E:mlwu.bat");
    EXPECT_TRUE(started->running());
    testing_support::waitForEnd(*started);
    EXPECT_FALSE(started->running());
    EXPECT_FALSE(stdfs::exists(song));
}

TEST_F(ShellBatchTest, OurProgramsRunFromTheProgramFolderByTheOriginalsName) {
    // Its arguments are written beside and renamed into place: a reader that sees the file
    // sees it whole, however late the stand-in gets to write.
    writeFile(programs_ / "quenchor",
              "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '[%s]' \"$@\" > \"$d/args.part\" && "
              "mv \"$d/args.part\" \"$d/args\"\n");
    stdfs::permissions(programs_ / "quenchor", stdfs::perms::owner_all);
    auto started = startHidden("C:\\Program Files\\Mellowin\\Quenchor.exe E: \"a b\"");
    testing_support::waitForEnd(*started);
    // printf repeats its format for each argument, so the brackets show that "a b" arrived as one.
    EXPECT_EQ(testing_support::readFile(programs_ / "args"), "[E:][a b]");

    // Removed so that the poll below cannot take the first run's file for the second's.
    stdfs::remove(programs_ / "args");
    startHiddenNoWait("Quenchor.exe F:");
    QElapsedTimer t;
    t.start();
    while (!stdfs::exists(programs_ / "args") && t.elapsed() < 30000) QThread::msleep(10);
    EXPECT_EQ(testing_support::readFile(programs_ / "args"), "[F:]");
}

// The batch calls no program, so all its lines run before the return and no wait is needed. The
// path's unquoted blank and the del without a name must not stop it.
TEST_F(ShellBatchTest, ADeleteBatchStartedWithoutWaitingHasDoneItsWorkOnReturn) {
    const auto song = ipod_.path() / "iPod_Control/Music/F00/my song.mp3";
    writeFile(song, "x");
    writeFile(ipod_ / "mlwdel.bat", "del E:\\iPod_Control\\Music\\F00\\my song.mp3\r\ndel \r\n");
    startHiddenNoWait("E:mlwdel.bat");
    EXPECT_FALSE(stdfs::exists(song));
}

TEST_F(ShellBatchTest, WhatCannotStartThrowsAClearError) {
    writeFile(ipod_ / "mlw.bat",
              "E:\r\nDEL \"E:\\iPod_Control\\Music\\F00\\a.mp3\"\r\nformat E:\r\n");
    writeFile(ipod_.path() / "iPod_Control/Music/F00/a.mp3", "x");
    const auto message = [](const QString& command) -> std::string {
        try {
            startHidden(command);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "started";
    };
    EXPECT_EQ(message("E:mlw.bat"), "Batch line 3 is not one this program runs: format E:");
    EXPECT_TRUE(stdfs::exists(ipod_.path() / "iPod_Control/Music/F00/a.mp3"));
    EXPECT_EQ(message("E:missing.bat"), "File not found: E:missing.bat");
    EXPECT_EQ(message("Quenchor.exe E:"), "File not found: Quenchor.exe");
    EXPECT_EQ(message(""), "File not found");
}

}  // namespace
