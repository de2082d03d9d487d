#pragma once
// The main program's process-wide state, which several of its subsystems share: the phase
// of the start-up, the iTunes program, the system version seen and the folder picker's
// start. Every such value lives here, so a test can put them all back with ResetGlobals
// (which empties what the discovery found as well). No other program reads it (each
// keeps its own state, and what programs share goes through the settings store).
#include <QString>

#include "common/ipod_discovery.h"  // the iPod found

namespace ModMainCode {

// Where the start-up stands. Each phase follows the one before it; only the start-up
// sequence and the main window's load move it on, and never back.
enum class StartPhase {
    NotStarted,     // nothing has begun
    Checking,       // the first checks, before the splash window's work
    LoadingData,    // the iPod is found and its database read; progress goes to the splash
    LoadingWindow,  // the main window loads; from here the database may be edited
    Finishing,      // the main window has loaded; the start-up's last tasks run
    Running,        // the start-up is over
};
StartPhase startPhase();
// Moves the start-up on to `phase`; a phase already passed stays passed.
void advanceStartPhase(StartPhase phase);
// Puts the phase where a test needs it (and back to NotStarted for a fresh start).
void setStartPhase(StartPhase phase);
// Until the start-up is over: the work-file reader shows no progress window of its own.
bool startingUp();
// While the splash window is up and the main window loads: progress texts go to the splash.
bool formLoading();
// Once the main window's load has got that far: only then may the database be written.
bool dbEditEnabled();
// Cover art is added to iPods that support it (General/EnableCoverFlow).
extern bool gEnableCoverFlow;
// The iTunes program, and whether it was found there.
extern QString gITunesExePath;
extern bool gITunesFound;
// "CURRENT" or "NEW" once the iPod selection window has been answered; empty before.
extern QString gIPodKind;

// Set when a version of the NT family 3.x to 5.x was recognised; never set back.
extern bool gIsNT;
// Short code of the version last named by GetOSVersionText, or empty.
extern QString gOSShortCode;

// Puts every value of this header back as the program starts with it (for tests).
void ResetGlobals();

}  // namespace ModMainCode

namespace modOpenDir {
// The folder the picker preselects; every call overwrites it with its result.
extern QString gBrowseStartFolder;
}  // namespace modOpenDir
