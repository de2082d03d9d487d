#include "common/globals.h"

namespace ModMainCode {

QString gIPodRoot;
QString gIPodName;
QString gFirewireGuid;
QString gIPodType;
QString gIPodModel;
qint64 gIPodCapacity = 0;
bool gStartingUp = false;
bool gFormLoading = false;
bool gDbEditEnabled = false;
bool gRefreshRequested = false;
bool gEnableCoverFlow = false;
QString gITunesExePath;
bool gITunesFound = false;
QString gIPodKind;
bool gIsNT = false;
QString gOSShortCode;

void ResetGlobals() {
    gIPodRoot.clear();
    gIPodName.clear();
    gFirewireGuid.clear();
    gIPodType.clear();
    gIPodModel.clear();
    gIPodCapacity = 0;
    gStartingUp = false;
    gFormLoading = false;
    gDbEditEnabled = false;
    gRefreshRequested = false;
    gEnableCoverFlow = false;
    gITunesExePath.clear();
    gITunesFound = false;
    gIPodKind.clear();
    gIsNT = false;
    gOSShortCode.clear();
    modOpenDir::gBrowseStartFolder.clear();
}

}  // namespace ModMainCode

namespace modOpenDir {

QString gBrowseStartFolder;

}  // namespace modOpenDir
