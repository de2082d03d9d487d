#pragma once
// One copy of the program works on one iPod at a time. The copy that opens an iPod holds
// a lock on it until it ends, in the user's private runtime folder and named by the iPod's
// folder (its device and inode), so another temp folder or another drive letter for the
// same iPod meets the same lock. The kernel lets go of the lock when its copy ends in any
// way, a crash included: a lock file left behind is stale and taken again. Beside the lock
// the holder listens on a local socket, through which a second start brings its window
// to the front.
#include <QString>
#include <functional>

namespace ModMainCode {

enum class IPodLock {
    Ours,       // this copy holds the lock now (or held it already)
    HeldElse,   // another running copy holds it
    Unchecked,  // the iPod or the runtime folder could not be asked: nothing to go by
};

// Takes the lock of the iPod at that native folder, without waiting.
IPodLock TakeIPodLock(const QString& nativeRoot);

// Asks the copy holding the iPod's lock to bring its main window to the front. True when
// it answered that it did, within a few seconds.
bool RaiseIPodHolder(const QString& nativeRoot);

// Listens for raise requests for the iPod this copy holds; `raise` runs on each.
void ListenForRaise(const QString& nativeRoot, std::function<void()> raise);

// The folder the locks live in: XDG_RUNTIME_DIR when it is this user's private folder,
// else a private folder of this user's under /tmp (never TMPDIR, which copies may differ
// in).
QString IPodLockFolder();

}  // namespace ModMainCode
