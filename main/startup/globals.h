#pragma once
// Process-wide state of the main program that several subsystems share.
#include <QString>

namespace ModMainCode {

// The iPod's drive letter and colon ("E:"), without a trailing backslash.
extern QString gIPodRoot;
// The iPod's display name and FireWire GUID (either may be empty).
extern QString gIPodName;
extern QString gFirewireGuid;

// True until just before the main window loads: the work-file reader shows no
// progress window of its own.
extern bool gStartingUp;
// True until the end of the main window's load: progress texts go to the splash window.
extern bool gFormLoading;
// True once the main window has finished loading: only then may the database be written.
extern bool gDbEditEnabled;
// Set before every refill of the song grid; the refill clears it.
extern bool gRefreshRequested;
// Cover art is added to iPods that support it (General/EnableCoverFlow).
extern bool gEnableCoverFlow;
// The iTunes program, and whether it was found there.
extern QString gITunesExePath;
extern bool gITunesFound;
// "CURRENT" or "NEW" once the iPod selection window has been answered; empty before.
extern QString gIPodKind;

}  // namespace ModMainCode
