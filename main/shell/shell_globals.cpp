#include "main/shell/shell_globals.h"

#include "common/globals.h"
#include "main/database/db_globals.h"

namespace ModMainCode {
bool gActivatedOnce = false;
bool gCDInfoKnown = false;
}  // namespace ModMainCode

namespace modDB {
QString gDeferredDeletes;
}  // namespace modDB

namespace shell {
void resetShellGlobals() {
    modDB::model().busy = false;
    ModMainCode::gActivatedOnce = false;
    ModMainCode::gEnableCoverFlow = false;
    ModMainCode::gCDInfoKnown = false;
    modDB::gDeferredDeletes.clear();
}
}  // namespace shell
