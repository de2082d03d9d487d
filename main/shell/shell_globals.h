#pragma once
// Program-wide flags the main window sets and its neighbours read.
#include <QString>

namespace ModMainCode {
// Set by the main window's first activation, never cleared.
extern bool gActivatedOnce;
// True once CD information arrived for the disc in the drive.
extern bool gCDInfoKnown;
}  // namespace ModMainCode

namespace modDB {
// iPod file paths, each followed by "#", whose deletion failed or was put off; the
// close writes them into the deferred-delete batch.
extern QString gDeferredDeletes;
}  // namespace modDB

namespace shell {
// Back to the start values, for tests.
void resetShellGlobals();
}  // namespace shell
