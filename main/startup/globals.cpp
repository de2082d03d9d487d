#include "main/startup/globals.h"

namespace ModMainCode {

QString gIPodRoot;
QString gIPodName;
QString gFirewireGuid;
bool gStartingUp = false;
bool gFormLoading = false;
bool gDbEditEnabled = false;

}  // namespace ModMainCode
