#include "platform/process/shell.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <stdexcept>

#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"

using namespace platform::process;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

namespace {

TEST(WaitDeadline, TimeOutRulesOnAClockThatWrapsAtMidnight) {
    struct Case {
        double start;
        long long timeOut;
        double now;
        bool passed;
    } cases[] = {
        {100, 0, 100.5, false},    {100, 0, 86399.9, false},  // 0: no limit
        {100, -1, 100.5, true},    {100, -5, 0.0, false},     // below 0: any later moment
        {100, 10, 110, false},     {100, 10, 110.5, true},    // end reached
        {99.6, 10, 109.8, false},  {100.4, 10, 110.3, true},  // the start is taken in whole seconds
        {86390, 20, 86395, false}, {86390, 20, 86399.9, false}, {86390, 20, 5, false},
        {86390, 20, 10.5, true},   {86395, 10, 5.5, true},      {86395, 10, 86396, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.timeOut << " at " << c.now);
        EXPECT_EQ(WaitDeadline(c.start, c.timeOut).passed(c.now), c.passed);
    }
    WaitDeadline past(86390, 20);
    EXPECT_TRUE(past.crossesMidnight());
    EXPECT_EQ(past.end(), 10);
}

TEST(SplitCommandLine, ProgramAndArguments) {
    EXPECT_EQ(splitCommandLine("/bin/sleep 0.3"), (QStringList{"/bin/sleep", "0.3"}));
    EXPECT_EQ(splitCommandLine("\"C:\\Program Files\\x.exe\" a \"b c\"  d"),
              (QStringList{"C:\\Program Files\\x.exe", "a", "b c", "d"}));
    EXPECT_EQ(splitCommandLine("E:mlw.bat"), (QStringList{"E:mlw.bat"}));
    // Unquoted blanks in a program's path, as the suite writes them.
    EXPECT_EQ(splitCommandLine("C:\\Program Files\\Mellowin\\Quenchor.exe E:"),
              (QStringList{"C:\\Program Files\\Mellowin\\Quenchor.exe", "E:"}));
    TempDir dir;
    stdfs::create_directories(dir / "a b");
    writeFile(dir / "a b" / "run me", "");
    const QString runMe = QString::fromStdString((dir / "a b" / "run me").string());
    EXPECT_EQ(splitCommandLine(runMe + " x \"y z\""), (QStringList{runMe, "x", "y z"}));
    EXPECT_TRUE(splitCommandLine("  ").isEmpty());
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

TEST(ShellWait, WaitsToTheEndWhileTimersFireWithoutSpinning) {
    auto started = startHidden("/bin/sleep 0.6");
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    QElapsedTimer wall;
    wall.start();
    const double cpu = cpuSeconds();
    waitPumpingEvents(started.get(), [] { return false; });
    EXPECT_FALSE(started->running());
    EXPECT_GE(wall.elapsed(), 500);
    EXPECT_GE(ticks, 10);
    // Waiting sleeps: a spinning loop would use about as much processor time as wall time.
    EXPECT_LT(cpuSeconds() - cpu, 0.3);
}

TEST(ShellWait, StopsWhenToldAndTheCommandRunsOn) {
    TempDir dir;
    const auto gate = dir / "gate", mark = dir / "done";
    // The command ends only after the test lets it: still running when the wait stops,
    // however slowly either side gets there.
    auto started = startHidden(
        QString("/usr/bin/perl -e \"my ($g, $m) = @ARGV; select(undef, undef, undef, 0.02) "
                "until -e $g; open(F, '>', $m)\" ") +
        QString::fromStdString(gate.string() + " " + mark.string()));
    int rounds = 0;
    // A clock that moves only when asked: the wait ends once it says the time is up.
    double now = 100;
    const WaitDeadline deadline(now, 1);
    QTimer::singleShot(50, [&] { now = 101.5; });
    // Only a guard: should the wait sit out the command, the gate opens after a minute and
    // the wait comes back finding the command ended.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { writeFile(gate, ""); });
    guard.start(60000);
    waitPumpingEvents(started.get(), [&] {
        ++rounds;
        return deadline.passed(now);
    });
    EXPECT_TRUE(started->running());
    EXPECT_GE(rounds, 2);
    guard.stop();
    started.release()->releaseWhenDone();
    writeFile(gate, "");
    // Only a guard: a command that was let go and runs on leaves its mark well within it.
    QElapsedTimer t;
    t.start();
    while (!stdfs::exists(mark) && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(stdfs::exists(mark));
}

TEST(ShellWait, OneRoundWhenStopWaitingHoldsAtOnce) {
    // The command outlasts any wait that could pass for "at once": were the wait to sit it
    // out, it would come back finding the command ended.
    auto started = startHidden("/bin/sleep 60");
    int rounds = 0;
    waitPumpingEvents(started.get(), [&] {
        ++rounds;
        return true;
    });
    EXPECT_EQ(rounds, 1);
    EXPECT_TRUE(started->running());
}

class ShellBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directories(ipod_.path() / "iPod_Control/Music/F00");
        setenv("TMPDIR", tmp_.path().c_str(), 1);
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod_.path().string()).c_str(), 1);
        setenv("MLW_PROGRAM_FOLDER", programs_.path().c_str(), 1);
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
    writeFile(ipod_ / "mlwU.bat",
              "toipod.exe -m=E: -n=\"iPod\"\r\nDEL \"E:\\iPod_Control\\Music\\F00\\a.mp3\"\r\n");
    auto started = startHidden("E:mlwu.bat");
    EXPECT_TRUE(started->running());
    waitPumpingEvents(started.get(), [] { return false; });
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
    waitPumpingEvents(started.get(), [] { return false; });
    EXPECT_EQ(testing_support::readFile(programs_ / "args"), "[E:][a b]");

    stdfs::remove(programs_ / "args");
    startHiddenNoWait("Quenchor.exe F:");
    QElapsedTimer t;
    t.start();
    while (!stdfs::exists(programs_ / "args") && t.elapsed() < 30000) QThread::msleep(10);
    EXPECT_EQ(testing_support::readFile(programs_ / "args"), "[F:]");
}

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
