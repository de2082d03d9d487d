/*
 * Runs the presence check on a temporary folder mapped as drive E: and takes the iPod away by
 * renaming that folder. The fixture puts scripted dialogs and recording services in place, so the
 * message and the end of the program land in dialogs_ and events_ and the test process lives on.
 * The last case needs a real end, so it starts the helper program and then watches the writer's
 * file appear after the helper has gone.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <filesystem>

#include "common/extraction.h"
#include "common/globals.h"
#include "main/app/mod_main_code.h"
#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/timer/timer.h"

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

namespace {

const char* kGone = "The iPod has been disconnected from the PC.  Mellowin will now close.";

class PresenceCheckTest : public ::testing::Test {
protected:
    // The variable is set before the reload, so that E: leads to this test's folder.
    void SetUp() override {
        stdfs::create_directories(ipod() / "iPod_Control/iTunes");
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod().string()).c_str(), 1);
        platform::fs::DriveMap::reload();
        ModMainCode::iPodForTests().root = "E:";
        auto d = std::make_unique<platform::ui::ScriptedDialogs>();
        // Taken before the move, which leaves d empty; dialogs_ only observes the object and does
        // not own it.
        dialogs_ = d.get();
        platform::ui::Dialogs::setInstance(std::move(d));
        auto& s = ModMainCode::startupServices();
        s.stopPlayers = [this] { events_ << "players stopped"; };
        s.endProgram = [this] {
            // The count is read at the moment of the end, which shows whether the message came
            // before it.
            events_ << QString("ended after %1 messages").arg(dialogs_->seen().size());
        };
    }
    // The replaced services capture this, so they have to be reset before the fixture goes.
    void TearDown() override {
        ModMainCode::resetStartupServices();
        platform::ui::Dialogs::setInstance(nullptr);
        ModMainCode::iPodForTests().root.clear();
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }
    stdfs::path ipod() const { return dir_.path() / "ipod"; }
    // Timers fire only while events are processed, hence the loop in place of a sleep. It returns
    // silently when the time is up, so the caller checks the condition again.
    void waitUntil(const std::function<bool()>& done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    TempDir dir_;
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
    QStringList events_;
};

TEST_F(PresenceCheckTest, NothingHappensWhileTheIPodIsThereAndItEndsOnceWhenItGoes) {
    QWidget window;
    auto* timer = ModMainCode::StartPresenceCheck(&window);
    EXPECT_EQ(timer->Interval(), 1000);
    // A tick called by hand spares the test a wait of one second.
    ModMainCode::Timer_CheckMountedIPOD_Timer();
    EXPECT_TRUE(events_.isEmpty());

    dialogs_->expectMessage(kGone);
    stdfs::rename(ipod(), dir_.path() / "unplugged");
    // The timer's next tick tells it; the wait is long only for a loaded machine.
    waitUntil([&] { return !events_.isEmpty(); }, 60000);
    // The exact list fixes the order too: players first, then the end, with the message already
    // seen.
    EXPECT_EQ(events_, QStringList({"players stopped", "ended after 1 messages"}));
    EXPECT_TRUE(dialogs_->failures().isEmpty()) << dialogs_->failures().join("\n").toStdString();
}

TEST_F(PresenceCheckTest, AnEmptyIPodRootFailsAtTheFirstTick) {
    ModMainCode::iPodForTests().root.clear();
    dialogs_->expectMessage(kGone);
    ModMainCode::Timer_CheckMountedIPOD_Timer();
    EXPECT_EQ(events_.size(), 2);
}

// The real program ends at once; the writer tool it was waiting for finishes by itself,
// and its file is replaced whole.
TEST_F(PresenceCheckTest, EndingDuringAWriteBackLeavesTheWriterToFinishItsFile) {
    TempDir progs;
    const stdfs::path out = dir_.path() / "iTunesDB";
    // The script writes beside the target and renames at the end, so the target's name only ever
    // shows a whole file. Its 3 seconds of sleep outlast the helper, which loses the iPod after
    // 300 ms and checks every 1000 ms.
    writeFile(progs.path() / "toipod", "#!/bin/sh\nsleep 3\nseq 1 200000 > \"" + out.string() +
                                           ".tmp\"\nmv \"" + out.string() + ".tmp\" \"" +
                                           out.string() + "\"\n");
    stdfs::permissions(progs.path() / "toipod", stdfs::perms::owner_all);
    writeFile(ipod() / "mlwU.bat", "toipod.exe -m=E: -n=\"iPod\"\r\n");
    setenv("MLW_PROGRAM_FOLDER", progs.path().c_str(), 1);
    auto r = testing_support::run({MLW_BINARY_DIR "/tests/presence_check_helper", ipod().string(),
                                   (dir_.path() / "unplugged").string()});
    unsetenv("MLW_PROGRAM_FOLDER");
    EXPECT_EQ(r.exitCode, 1) << r.err;  // ended by the check, not by the writer's end
    EXPECT_FALSE(stdfs::exists(out));   // ... while the writer was still at work
    waitUntil([&] { return stdfs::exists(out); }, 6000);
    ASSERT_TRUE(stdfs::exists(out));
    const std::string text = readFile(out);
    // Six digits and the newline make 7 characters: the last line of seq, so nothing was cut off.
    EXPECT_EQ(text.substr(text.size() - 7), "200000\n");
}

}  // namespace
