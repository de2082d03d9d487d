#include "main/shell/shell_globals.h"

#include "common/globals.h"

namespace ModMainCode {
bool gBusy = false;
bool gActivatedOnce = false;
bool gCDInfoKnown = false;
}  // namespace ModMainCode

namespace modDB {
QString gDeferredDeletes;
}  // namespace modDB

namespace shell {
void resetShellGlobals() {
    ModMainCode::gBusy = false;
    ModMainCode::gActivatedOnce = false;
    ModMainCode::gEnableCoverFlow = false;
    ModMainCode::gCDInfoKnown = false;
    modDB::gDeferredDeletes.clear();
}
}  // namespace shell
