#pragma once
// Who started this program. Every program the suite starts is told (programEnvironment) which
// process started it, so that a program that waits on its user for its starter's sake can see
// when that starter has ended.
#include <QObject>
#include <QString>
#include <functional>

namespace platform::process {

// The variable that names the starter: its process id and the moment it started, in the
// kernel's ticks since boot, so that another process given the same id later is never taken
// for it ("1234:567890").
inline constexpr const char* kOwnerVariable = "MELLOWIN_OWNER";

// This process, named as kOwnerVariable names an owner; empty when it cannot be told.
QString ownerTokenOfThisProcess();

// Calls `ended` once, on `context`'s thread and from its event loop, when the process the
// environment names as this one's starter has ended: at the next turn of the loop when it had
// ended before (or its id now belongs to another process). False when the environment names
// no starter; then `ended` is never called. The watch goes with `context`.
bool whenOwnerEnds(QObject* context, std::function<void()> ended);

}  // namespace platform::process
