#pragma once
// One copy of the program works on one iPod at a time, whatever its session or user. The
// copy that opens an iPod holds a lock on it until it ends, in a file on the iPod itself
// ("iPod_Control/Mellowin.lock"): every copy that reaches the iPod, by any folder, drive
// letter, temp folder or user, meets the same file, and only a user who can write the iPod
// can make, replace or take it (the lock is a write lock, taken on the file opened for
// writing). The copy that takes it writes its session's token into it: the tools it starts
// are handed the token, and every write on the iPod checks the file under the lock's name is
// still the one locked and still carries it (platform/fs/ipod_root.h). The kernel lets go of the
// lock when its copy ends in any way, a crash included: the file stays, one for each iPod, and is
// taken again. Anything else under its name (a folder, a link, a pipe) is refused with a reason,
// never routed around. Beside the lock the holder listens on a local socket in its user's
// private folder, through which a second start of the same user brings its window to the
// front.
#include <QString>
#include <chrono>
#include <functional>

#include "platform/fs/ipod_root.h"

namespace ModMainCode {

enum class IPodLock {
    Ours,      // this copy holds the lock now (or held it already)
    HeldElse,  // another running copy holds it
    Refused,   // the lock cannot be taken: the reason says why (nothing was routed around)
};

// The iPod's lock file, beneath its root.
inline constexpr const char* kIPodLockFile = platform::fs::kLockFileName;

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
    friend IPodLock TakeIPodLock(const QString& nativeRoot, HeldIPodLock& hold, QString* why);
    void release();
    QString key_;
};

// Takes the lock of the iPod at that native folder, without waiting. When this copy gets it,
// `hold` keeps it until it ends (a lock this process held already stays with its holder).
// Refused says why in `why`, in words for the user.
IPodLock TakeIPodLock(const QString& nativeRoot, HeldIPodLock& hold, QString* why = nullptr);
// The same, the lock kept until ReleaseIPodLocks (for tools and tests that stand in for a
// copy).
IPodLock TakeIPodLock(const QString& nativeRoot, QString* why = nullptr);

// How long a take of the lock waits for the tools an ended copy left at work on the iPod
// before it is refused (a minute; tests shorten it).
void SetWaitForToolsAtWork(std::chrono::milliseconds bound);

// True when this copy holds the lock of the iPod at that native folder.
bool HoldsIPodLock(const QString& nativeRoot);

// Lets go of every iPod this process holds. A process that starts the program again (a
// test) must not keep a lock named after a folder that is gone: another folder made later
// may get its device and inode, and would be found open.
void ReleaseIPodLocks();

// Asks the copy holding the iPod's lock to bring its main window to the front. True when
// it answered that it did, within a few seconds.
bool RaiseIPodHolder(const QString& nativeRoot);

// Listens for raise requests for the iPod this copy holds; `raise` runs on each.
void ListenForRaise(const QString& nativeRoot, std::function<void()> raise);

// This user's private folder, for the raise socket: XDG_RUNTIME_DIR when it is this user's
// private folder, else a private folder of this user's under /tmp (never TMPDIR, which
// copies may differ in).
QString IPodLockFolder();

}  // namespace ModMainCode
