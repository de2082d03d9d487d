#pragma once
// For tests: the main program started on a small demo iPod the way a user starts it. The
// whole start-up sequence runs and leaves the real main window with every subsystem
// plugged in; prompts are answered from a script.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "main/app/mod_main_code.h"

class frmMain;

namespace modDB {
class SongDatabase;
}

namespace platform::ui {
class ScriptedDialogs;
}

namespace library {
class LibraryBrowser;
}

namespace testing_support {

class StartedProgram {
public:
    // Builds the demo iPod under `root` (folders "ipod" and "tmp") and starts the program on
    // it. False with `why` set when it did not come up.
    bool start(const std::filesystem::path& root, std::string* why);
    // Takes the window down without the close's shutdown steps and puts the process back.
    ~StartedProgram();

    // Builds the iPod in the given folder in place of the demo iPod when set; throws with
    // a message when it cannot.
    std::function<void(const std::filesystem::path& ipod)> makeIpod;

    // The song database the started program works on (its iPod session's).
    modDB::SongDatabase& database() const;

    frmMain* window = nullptr;
    library::LibraryBrowser* music = nullptr;
    platform::ui::ScriptedDialogs* dialogs = nullptr;
    std::filesystem::path ipod, temp;
    // What the program's main() owns: the session and the windows.
    std::unique_ptr<ModMainCode::Startup> startup;
};

}  // namespace testing_support
