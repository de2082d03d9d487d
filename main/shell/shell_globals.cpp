/*
 * Lowers two flags and empties the deferred deletes; only gEnableCoverFlow lies outside the given
 * model.
 */
#include "main/shell/shell_globals.h"

#include "common/globals.h"
#include "main/database/db_globals.h"

namespace shell {
void resetShellGlobals(modDB::SongModel& model) {
    model.busy = false;
    ModMainCode::gEnableCoverFlow = false;
    model.deferredDeletes.clear();
}
}  // namespace shell
