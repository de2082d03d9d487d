/*
 * Drives VolumeEject against a fake system that holds a mount list and canned command answers,
 * with scripted dialogs in place of real ones. The fixture maps E: to a temp folder that looks
 * like an iPod and F: to a fixed disk, then records each finished() and each unload. Tests set the
 * answers and the expected message, start an eject and run the event loop until its end, then
 * check commands, dialogs and unloads. TearDown checks that the dialog script was used up.
 */
#include "common/volume_eject.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using platform::ui::ScriptedDialogs;
using platform::volume::CommandResult;
using testing_support::TempDir;

namespace {

// The kernel's mount list separates fields with blanks and writes a blank inside a path as \040.
// Without this, a temp folder with a blank in its path would split into two fields.
std::string escaped(const std::string& path) {
    std::string out;
    for (char c : path) out += c == ' ' ? std::string("\\040") : std::string(1, c);
    return out;
}

// The iPod's mount as the kernel lists it, with canned command answers. A successful
// unmount takes the mount away, as the real one does.
class FakeSystem : public platform::volume::System {
public:
    std::string ipodLine;
    std::string otherLines = "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n";
    std::vector<CommandResult> answers;  // in order; then success
    std::vector<std::vector<std::string>> commands;
    bool stayMounted = false;
    fs::path sys = "/nonexistent-sys";
    int commandMs = 0;  // how long each command takes, as a slow device does
    std::vector<std::thread::id> commandThreads;

    std::string mountInfo() override { return otherLines + ipodLine; }
    bool haveProgram(const std::string&) override { return true; }
    // Called on the worker thread. The records have no lock: one command runs at a time, and the
    // tests read them only after the eject has ended.
    CommandResult run(const std::vector<std::string>& argv) override {
        commands.push_back(argv);
        commandThreads.push_back(std::this_thread::get_id());
        if (commandMs) std::this_thread::sleep_for(std::chrono::milliseconds(commandMs));
        CommandResult r{0, {}};
        if (!answers.empty()) {
            r = answers.front();
            answers.erase(answers.begin());
        }
        // The second word of the command line is its verb. A failed unmount keeps the mount line,
        // and so does stayMounted even when the command succeeds.
        if (r.exitCode == 0 && argv[1] == "unmount" && !stayMounted) ipodLine.clear();
        return r;
    }
    bool flush(const std::string&) override { return true; }
    fs::path sysRoot() override { return sys; }

    int unmounts() const {
        int n = 0;
        for (const auto& c : commands) n += c[1] == "unmount";
        return n;
    }
};

// The nonzero exit code makes the fake keep the iPod's line, so the next attempt still finds it
// mounted.
const CommandResult kBusy{1, "Error unmounting /dev/sdb1: target is busy\n"};

class VolumeEjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(ipod_ / "iPod_Control" / "iTunes");
        setenv("MELLOWIN_DRIVES",
               ("E:=" + ipod_.path().string() + ";F:=" + disk_.path().string()).c_str(), 1);
        // The map must be read again after the variable changes, here and in TearDown, or the
        // drives of another test would stay in force.
        platform::fs::DriveMap::reload();
        system_.ipodLine =
            "41 22 8:17 / " + escaped(ipod_.path().string()) + " rw - vfat /dev/sdb1 rw\n";
        // A fixed disk mounted too: it must never be touched.
        system_.otherLines +=
            "43 22 8:1 / " + escaped(disk_.path().string()) + " rw - ext4 /dev/sda1 rw\n";
        auto d = std::make_unique<ScriptedDialogs>();
        // Only borrowed: ownership moves to Dialogs on the next line, so TearDown reads it before
        // it replaces the instance.
        dialogs_ = d.get();
        platform::ui::Dialogs::setInstance(std::move(d));
        eject_.unloadMainWindow = [this] { ++unloads_; };
        QObject::connect(&eject_, &VolumeEject::finished, [this](bool ok) { ends_.push_back(ok); });
    }
    void TearDown() override {
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        EXPECT_TRUE(dialogs_->scriptDone());
        platform::ui::Dialogs::setInstance(nullptr);
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }
    // Waits, the events running, for the end the eject tells; false when none came.
    bool ends() {
        // The worker's answers and the timer's ticks reach the eject through this thread's event
        // loop, so a plain sleep would never see the end. The 30 seconds only keep a broken chain
        // from hanging the test.
        QElapsedTimer waited;
        waited.start();
        while (ends_.empty() && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return !ends_.empty();
    }
    // Starts the eject and waits for its end; what finished() said.
    bool eject(const QString& letter) {
        // Cleared before the start, since a refused drive reports its end inside EjectVolume and
        // clearing later would lose it.
        ends_.clear();
        QString drive = letter;
        EXPECT_TRUE(eject_.EjectVolume(drive));
        // A wait that runs out gives false too, the same as a failed eject.
        return ends() && ends_.front();
    }
    void expectNoCommandBut(const std::string& device) {
        // The device is the last word of each command. With no commands at all this passes, so
        // callers also count the unmounts where that matters.
        for (const auto& c : system_.commands) EXPECT_EQ(c.back(), device);
    }

public:
    // Public because the drive cases change these through a VolumeEjectTest reference, which
    // protected access would refuse even to a test derived from it.
    TempDir ipod_, disk_;
    // Declared before eject_ and so destroyed after it: the destructor of eject_ waits for a
    // command that may still be using this system.
    FakeSystem system_;
    VolumeEject eject_{system_};
    ScriptedDialogs* dialogs_ = nullptr;
    int unloads_ = 0;
    std::vector<bool> ends_;
};

}  // namespace

TEST_F(VolumeEjectTest, UnmountsAndPowersOffTheIPodThenUnloads) {
    dialogs_->expectMessage(QStringLiteral("You can now unplug iPod drive E: from the computer."));
    QString drive = QStringLiteral("e");
    ASSERT_TRUE(eject_.EjectVolume(drive));
    // The colon is added to the caller's own text with its case kept; only the message shows the
    // letter in upper case.
    EXPECT_EQ(drive, QStringLiteral("e:"));
    // It returns at once, the device's commands still to come; a second start is refused.
    EXPECT_TRUE(eject_.running());
    // No events have run since the start, so the worker's answer cannot have been handled yet.
    EXPECT_TRUE(ends_.empty());
    EXPECT_TRUE(dialogs_->seen().empty());
    QString again = QStringLiteral("e");
    EXPECT_FALSE(eject_.EjectVolume(again));
    ASSERT_TRUE(ends());
    EXPECT_EQ(ends_, std::vector<bool>{true});
    EXPECT_FALSE(eject_.running());
    ASSERT_EQ(dialogs_->seen().size(), 1u);
    EXPECT_EQ(dialogs_->seen()[0].style, platform::ui::mb::OkOnly);
    EXPECT_EQ(unloads_, 1);
    EXPECT_EQ(system_.unmounts(), 1);
    expectNoCommandBut("/dev/sdb1");
}

// The device takes its time over the unmount and the power-off; the window must go on
// painting and ticking meanwhile, so the commands run on another thread.
TEST_F(VolumeEjectTest, ASlowDeviceNeverBlocksTheWindow) {
    // Two commands of 300 ms leave room for some 60 ticks of the 10 ms timer; the 10 asked for
    // below allow for a loaded machine.
    system_.commandMs = 300;
    int ticks = 0;
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, [&] { ++ticks; });
    repaint.start(10);
    dialogs_->expectMessage(QStringLiteral("You can now unplug iPod drive E: from the computer."));
    EXPECT_TRUE(eject(QStringLiteral("E")));
    EXPECT_EQ(unloads_, 1);
    ASSERT_FALSE(system_.commandThreads.empty());
    for (const auto& id : system_.commandThreads) EXPECT_NE(id, std::this_thread::get_id());
    // Two slow commands: the window's timer ran all along, not once at the end.
    EXPECT_GE(ticks, 10);
}

TEST_F(VolumeEjectTest, ABusyVolumeIsReportedInUseNeverAsDone) {
    // One answer for each attempt allowed: the first 20 failures each lead to another try, the
    // 21st ends it.
    system_.answers.assign(21, kBusy);
    dialogs_->expectMessage(QStringLiteral("iPod in use, unable to eject."));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(eject(QStringLiteral("E")));
    // Twenty-one lock periods of 50 ms, one attempt each.
    EXPECT_EQ(system_.unmounts(), 21);
    // Twenty waits of 50 ms lie between 21 attempts, about 1000 ms; the lower bound leaves room
    // for Qt's coarse timers, which may fire up to 5% early.
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_EQ(dialogs_->seen()[0].title, QStringLiteral("Warning"));
    EXPECT_EQ(unloads_, 0);
    EXPECT_FALSE(eject_.Timer_Eject.isActive());
    expectNoCommandBut("/dev/sdb1");
}

TEST_F(VolumeEjectTest, ALockThatSucceedsInTheLastPeriodStillCounts) {
    // The 20th failure brings the count to 20, which is not yet over the limit. The 21st attempt
    // finds the list of answers empty and so succeeds.
    system_.answers.assign(20, kBusy);
    dialogs_->expectMessage(QStringLiteral("You can now unplug iPod drive E: from the computer."));
    EXPECT_TRUE(eject(QStringLiteral("E")));
    EXPECT_EQ(system_.unmounts(), 21);
    EXPECT_FALSE(eject_.Timer_Eject.isActive());
}

TEST_F(VolumeEjectTest, OnlyTheIPodsOwnMountIsEverTouched) {
    struct Case {
        const char* what;
        std::function<void(VolumeEjectTest&)> arrange;
        QString drive;
    };
    const Case cases[] = {
        {"a fixed drive", [](VolumeEjectTest&) {}, QStringLiteral("F")},
        {"a drive that is not mapped", [](VolumeEjectTest&) {}, QStringLiteral("Q")},
        {"an iPod folder that is not a mount point",
         [](VolumeEjectTest& t) { t.system_.ipodLine.clear(); }, QStringLiteral("E")},
        {"a mount without iPod_Control",
         [](VolumeEjectTest& t) { fs::remove_all(t.ipod_ / "iPod_Control"); }, QStringLiteral("E")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(*this);
        dialogs_->expectMessage(QStringLiteral("iPod in use, unable to eject."));
        // The helper also expects EjectVolume to return true here: a refused drive counts as
        // started and reports its failure through finished().
        EXPECT_FALSE(eject(c.drive));
        // The record is not cleared between cases, so one stray command would fail each later case
        // as well.
        EXPECT_TRUE(system_.commands.empty());
    }
    EXPECT_EQ(unloads_, 0);
}

TEST_F(VolumeEjectTest, AnUnmountThatLeavesTheMountInPlaceIsNoSuccess) {
    // The unmount command exits with 0 while the mount line stays, so success must rest on the
    // mount list and not on the exit code alone.
    system_.stayMounted = true;
    dialogs_->expectMessage(QStringLiteral("iPod in use, unable to eject."));
    EXPECT_FALSE(eject(QStringLiteral("E")));
    EXPECT_EQ(unloads_, 0);
}

TEST(VolumeEjectCodes, ControlCodes) {
    struct Case {
        std::uint32_t type, function, method, access, code;
    };
    // For the third row, 0x2D gives 0x2D0000, access 1 gives 0x4000 and function 0x201 times 4
    // gives 0x804, together 0x2D4804.
    const Case cases[] = {{9, 6, 0, 0, 0x90018},
                          {9, 8, 0, 0, 0x90020},
                          {0x2D, 0x201, 0, 1, 0x2D4804},
                          {0x2D, 0x202, 0, 1, 0x2D4808}};
    for (const auto& c : cases) {
        std::uint32_t code = 0;
        VolumeEject::CtlCode(c.type, c.function, c.method, c.access, code);
        EXPECT_EQ(code, c.code);
    }
}
