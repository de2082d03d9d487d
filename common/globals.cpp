/*
 * Holds the main program's shared state and answers questions about the start-up from a single
 * phase value. The answers compare phases by order, so the order of the enumerators in StartPhase
 * carries meaning.
 */
#include "common/globals.h"

#include <algorithm>

namespace ModMainCode {

namespace {
StartPhase gPhase = StartPhase::NotStarted;
}  // namespace
bool gEnableCoverFlow = false;
QString gITunesExePath;
bool gITunesFound = false;
QString gIPodKind;
bool gIsNT = false;
QString gOSShortCode;

void ResetGlobals() {
    resetDiscoveryGlobals();
    gPhase = StartPhase::NotStarted;
    gEnableCoverFlow = false;
    gITunesExePath.clear();
    gITunesFound = false;
    gIPodKind.clear();
    gIsNT = false;
    gOSShortCode.clear();
    modOpenDir::gBrowseStartFolder.clear();
}

StartPhase startPhase() {
    return gPhase;
}

void advanceStartPhase(StartPhase phase) {
    // The larger phase wins: LoadingData asked for while Running leaves Running. Going back takes
    // setStartPhase or ResetGlobals.
    gPhase = std::max(gPhase, phase);
}

void setStartPhase(StartPhase phase) {
    gPhase = phase;
}

bool startingUp() {
    return gPhase >= StartPhase::Checking && gPhase <= StartPhase::Finishing;
}

bool formLoading() {
    return gPhase == StartPhase::LoadingData || gPhase == StartPhase::LoadingWindow;
}

bool dbEditEnabled() {
    return gPhase >= StartPhase::LoadingWindow;
}

}  // namespace ModMainCode

namespace modOpenDir {

QString gBrowseStartFolder;

}  // namespace modOpenDir
