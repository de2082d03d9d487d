#include "main/app/started_program.h"

#include <QCoreApplication>

#include <cstdlib>
#include <exception>

#include "common/extraction.h"
#include "common/globals.h"
#include "common/ipod_session.h"
#include "main/app/mod_main_code.h"
#include "main/database/mod_db.h"
#include "main/library/library_browser.h"
#include "main/shell/frm_main.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "platform/fs/fs.h"
#include "platform/fs/ipod_root.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"

namespace testing_support {

modDB::SongDatabase& StartedProgram::database() const {
    return window->database();
}

namespace {
struct ProgramEnded {};
}  // namespace

bool StartedProgram::start(const std::filesystem::path& root, std::string* why) {
    const char* bin = std::getenv("MLW_BIN_DIR");
    if (!bin || !std::filesystem::exists(std::filesystem::path(bin) / "toipod")) {
        *why = "the database tools are not built (MLW_BIN_DIR)";
        return false;
    }
    if (!ipodtest::havePeers()) {
        *why = "ffmpeg and gnupod-tools are needed";
        return false;
    }
    ipod = root / "ipod";
    temp = root / "tmp";
    if (makeIpod) {
        try {
            makeIpod(ipod);
        } catch (const std::exception& e) {
            *why = std::string("the iPod was not made: ") + e.what();
            return false;
        }
    } else {
        auto made = testing_support::makeSmallDemoIpod(ipod.string());
        if (made.exitCode != 0) {
            *why = "make-demo-ipod: " + made.err;
            return false;
        }
    }
    ipodtest::useDrive(ipod, temp);
    setenv("MLW_PROGRAM_FOLDER", bin, 1);
    setenv("MELLOWIN_REGISTRY", (root / "registry.sqlite").c_str(), 1);
    setenv("MELLOWIN_AUDIO", "null", 1);
    platform::fs::DriveMap::reload();
    // The writer start the program has: a story after the first in a process must not get a
    // stand-in an earlier test left.
    ModMainCode::startupServices().database.startBatch = ModMainCode::ShellHiddenTalking;
    ModMainCode::iPodForTests().root.clear();
    ModMainCode::setStartPhase(ModMainCode::StartPhase::NotStarted);
    auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
    dialogs = owned.get();
    platform::ui::Dialogs::setInstance(std::move(owned));
    auto& s = ModMainCode::startupServices();
    s.endProgram = [] { throw ProgramEnded{}; };
    s.isProcessRunning = [](const QString&) { return false; };
    startup = std::make_unique<ModMainCode::Startup>();
    // The start goes on from the event loop whenever it waits, as the program's own does.
    bool over = false;
    startup->main([&over] { over = true; });
    while (!over) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    try {
        if (const std::exception_ptr stopped = startup->stoppedBy())
            std::rethrow_exception(stopped);
    } catch (const ProgramEnded&) {
        *why = "the start-up ended the program";
        return false;
    }
    window = qobject_cast<frmMain*>(startup->mainWindow());
    music = window ? window->findChild<library::LibraryBrowser*>() : nullptr;
    if (!window || !music) {
        *why = "no main window with its music view";
        return false;
    }
    // The close's last step leaves the application's event loop. The test's process goes on
    // after it, and an application told to leave makes every later event loop return at once:
    // no program a later story starts would be waited for.
    window->services().endProgram = [] {};
    // On a desktop the shown window is activated at once; here no window manager does it,
    // and a first activation arriving later, when a dialog closes, would run the start's
    // activation steps in the middle of a story.
    window->Form_Activate();
    return true;
}

StartedProgram::~StartedProgram() {
    if (window) window->hide();
    ModMainCode::resetStartup();
    startup.reset();
    ModMainCode::resetStartupServices();
    platform::ui::Dialogs::setInstance(nullptr);
    for (const char* v : {"MELLOWIN_DRIVES", "MLW_PROGRAM_FOLDER", "MELLOWIN_REGISTRY"})
        unsetenv(v);
    ModMainCode::EndIPodSession();
    platform::fs::DriveMap::reload();
}

}  // namespace testing_support
