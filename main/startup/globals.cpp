/*
 * Defines the shared state; flags start false and strings empty, so readers see "not yet known"
 * until assignment.
 */
#include "main/startup/globals.h"

namespace ModMainCode {

QString gIPodRoot;
QString gIPodName;
QString gFirewireGuid;
bool gStartingUp = false;
bool gFormLoading = false;
bool gDbEditEnabled = false;
bool gRefreshRequested = false;
bool gEnableCoverFlow = false;
QString gITunesExePath;
bool gITunesFound = false;
QString gIPodKind;

}  // namespace ModMainCode
