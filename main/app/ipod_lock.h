#pragma once
// One copy of the program works on one iPod at a time, whatever its session or user. The
// copy that opens an iPod holds a lock on it until it ends, in one place of the machine
// every copy meets (the system's lock folder), named by the iPod's folder (its device and
// inode), so another temp folder, runtime folder, drive letter or user for the same iPod
// meets the same lock. The kernel lets go of the lock when its copy ends in any way, a
// crash included: a lock file left behind is stale and taken again. Beside the lock the
// holder listens on a local socket in its user's private folder, through which a second
// start of the same user brings its window to the front.
#include <QString>
#include <cstdint>
#include <functional>

namespace ModMainCode {

enum class IPodLock {
    Ours,       // this copy holds the lock now (or held it already)
    HeldElse,   // another running copy holds it
    Unchecked,  // the iPod or the lock folders could not be asked: nothing to go by
};

// The lock one copy took on one iPod, held while this object lives: the iPod session owns
// it, so the iPod is let go exactly when the session ends.
class HeldIPodLock {
public:
    HeldIPodLock() = default;
    HeldIPodLock(HeldIPodLock&& other) noexcept;
    HeldIPodLock& operator=(HeldIPodLock&& other) noexcept;
    HeldIPodLock(const HeldIPodLock&) = delete;
    HeldIPodLock& operator=(const HeldIPodLock&) = delete;
    ~HeldIPodLock();

    // True while this object holds an iPod's lock.
    bool holds() const { return !key_.isEmpty(); }

private:
    friend IPodLock TakeIPodLock(const QString& nativeRoot, HeldIPodLock& hold);
    void release();
    QString key_;
};

// Takes the lock of the iPod at that native folder, without waiting. When this copy gets it,
// `hold` keeps it until it ends (a lock this process held already stays with its holder).
IPodLock TakeIPodLock(const QString& nativeRoot, HeldIPodLock& hold);
// The same, the lock kept until ReleaseIPodLocks (for tools and tests that stand in for a
// copy).
IPodLock TakeIPodLock(const QString& nativeRoot);

// True when this copy holds the lock of the iPod at that native folder.
bool HoldsIPodLock(const QString& nativeRoot);

// Runs `work` while no copy holds the lock named by an iPod folder's device and inode (as
// this user's per-iPod temp folders are named), keeping any copy from taking it meanwhile.
// False, and `work` not run, when a copy holds it or the lock folders cannot be asked.
bool WhileIPodLockFree(std::uint64_t device, std::uint64_t inode,
                       const std::function<void()>& work);

// Lets go of every iPod this process holds. A process that starts the program again (a
// test) must not keep a lock named after a folder that is gone: another folder made later
// may get its device and inode, and would be found open.
void ReleaseIPodLocks();

// Asks the copy holding the iPod's lock to bring its main window to the front. True when
// it answered that it did, within a few seconds.
bool RaiseIPodHolder(const QString& nativeRoot);

// Listens for raise requests for the iPod this copy holds; `raise` runs on each.
void ListenForRaise(const QString& nativeRoot, std::function<void()> raise);

// The machine's folder every copy's locks meet in: the system's lock folder (/run/lock)
// or else /tmp, each only when it is root's and sticky, so no user can remove or replace
// another's lock file. Empty when neither is.
QString SharedIPodLockFolder();

// This user's private folder, for the raise socket (and the lock when the machine's folder
// cannot be used): XDG_RUNTIME_DIR when it is this user's private folder, else a private
// folder of this user's under /tmp (never TMPDIR, which copies may differ in).
QString IPodLockFolder();

}  // namespace ModMainCode
