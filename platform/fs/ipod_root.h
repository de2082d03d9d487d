#pragma once
// The iPod a program works on, known by the device and inode of its root folder as found
// at start. Every file operation on the iPod goes through here: it first makes sure the
// folder is still that iPod (an iPod unmounted meanwhile leaves its empty mount folder, or
// another device, under the same name), and then works beneath the root without ever
// following a link, so nothing is read, written or deleted outside the iPod. No Qt here:
// the console server and the outside tools use it too.
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fs {

// The suite's own file on an iPod, in iPod_Control: the writer's lock, which holds the mark
// of the session that took it. It belongs to the suite alone: no backup carries it, and no
// restore or tool writes or replaces it (a file put in its place is one no copy holds).
inline constexpr const char* kLockFileName = "Mellowin.lock";
// Whether a path relative to an iPod's root ('/' or '\\' between its names, any case) names
// the suite's own lock file.
bool isSuitesOwnFile(std::string_view relative);

struct RootIdentity {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    // The iPod's own mark, as it tells it: the GUID its SysInfo states ("g" and the hex
    // digits), else its database's id ("d" and the hex digits); empty when it tells neither.
    // Two FAT iPods mounted one after the other at one folder read the same device and
    // inode: their marks tell them apart.
    std::string mark;
    // The mark of the session that holds the iPod: the token the copy holding its lock wrote
    // into the lock file, and that file's device and inode; empty when the lock file told none.
    // Two iPods made from one image (a clone, one restored from the other's backup) tell the
    // same mark, but only the one this session locked carries its token, in the file it locked.
    std::string session = {};
    std::uint64_t lockDev = 0;
    std::uint64_t lockIno = 0;
    bool operator==(const RootIdentity&) const = default;
};

// Writes a new session mark into the lock file held open for writing at `fd`, in place of
// what it held; the token written, or empty (errno set) when the disk did not take it.
std::string writeSessionMark(int fd);

// The identity of the folder the path names now, its iPod's mark included; nothing when
// there is no folder.
std::optional<RootIdentity> identityOf(const std::filesystem::path& folder);

// Whether the iPod that now tells `now` may be the one that told `found` at start. A GUID
// found must be told again alike; a database's id found must not have become another one
// (a database that tells none, as one another program wrote anew, says nothing either way).
bool sameIpodMark(const std::string& found, const std::string& now);

// Whether a file written must outlive a crash of the machine (it is waited onto the disk), or
// is used and removed while the program runs.
enum class Kept { AcrossCrashes, WhileRunning };

// The iPod is gone or another folder stands in its place: the work stops there.
class IpodGone : public std::runtime_error {
public:
    IpodGone() : std::runtime_error("the iPod has been disconnected from the PC") {}

protected:
    explicit IpodGone(const char* why) : std::runtime_error(why) {}
};

// Another iPod stands in the folder: same device and inode perhaps, but another mark.
class IpodSwapped : public IpodGone {
public:
    IpodSwapped()
        : IpodGone(
              "another iPod has been connected in place of the iPod this program works "
              "on") {}
};

// The lock file under its name is not the one the session found at start, or no longer
// carries the session's token: the iPod in the folder is another one made from the same
// image, or something replaced the lock, and another copy may be writing to the iPod now.
class IpodLockLost : public IpodGone {
public:
    IpodLockLost()
        : IpodGone(
              "the iPod's lock file iPod_Control/Mellowin.lock is no longer the one this "
              "program's session holds: another iPod made from the same image stands in its "
              "place, or another program replaced that file, and another copy of the program "
              "may be working on the iPod") {}
};

// What one look at a folder said of the iPod in it. Every check that may tell the user the
// iPod (or its disk) is gone goes by this one rule: only a look that saw the folder missing,
// replaced or without iPod_Control says so. A look this process could not make (no descriptor
// left, no memory, a call cut short) is made again, and one that never answers is Unanswered:
// no answer of "gone". Another: the folder is the one found at start, but the iPod in it
// tells another mark. LockLost: the folder and the mark are the iPod's, but its lock file is
// not the session's (IpodLockLost).
enum class IpodLook { Present, NoFolder, Replaced, NoControl, Unanswered, Another, LockLost };
// The look at a folder named by its path, whatever device it is (an iPod no program has
// taken yet); errno tells why when Unanswered.
IpodLook lookAtIpod(const std::filesystem::path& folder);
// Whether that look did not see the iPod gone.
bool ipodFolderPresent(const std::filesystem::path& folder);

// The environment variable through which a program hands the iPod it found at start to the
// tools it starts, so a tool started after the iPod was swapped refuses:
// "<dev>:<ino>:<mark>:<folder>", with ":s<token>.<lock dev>.<lock ino>" after the mark when
// a session's token was found.
inline constexpr const char* kIdentityVariable = "MELLOWIN_IPOD_IDENTITY";

class IpodRoot {
public:
    IpodRoot() = default;
    IpodRoot(std::filesystem::path mountpoint, RootIdentity identity);
    // The folder as it is now; nothing when it is no folder.
    static std::optional<IpodRoot> take(const std::filesystem::path& mountpoint);
    // The folder as the starting program found it, when kIdentityVariable names this folder;
    // else as it is now.
    static std::optional<IpodRoot> takeHanded(const std::filesystem::path& mountpoint);
    // The text for kIdentityVariable.
    std::string handedText() const;

    const std::filesystem::path& mountpoint() const { return mountpoint_; }
    const RootIdentity& identity() const { return identity_; }

    // The same folder for a restore, which may have to make the iPod again: a wiped iPod
    // holds no iPod_Control, so the checks ask only that the folder be the one found, and
    // iPod_Control may be made in it. (A restore into a folder of the computer is held so too.)
    IpodRoot beingRestored() const;

    // Whether the folder is still the iPod found at start and holds an iPod_Control folder
    // (a folder, not a link): an emptied folder is no iPod either. False only when a look saw
    // it so (see IpodLook).
    bool present() const;
    // Throws IpodGone unless present() (IpodSwapped when another iPod stands there).
    void check() const;
    // What a look at the folder sees now, measured against the iPod found at start.
    IpodLook look() const;

    // The calls below take native paths below the mountpoint (as the drive map gives them).
    // They throw IpodGone when the iPod is no longer there and std::runtime_error for a
    // path that is not below the mountpoint; other failures set errno and return -1/false.
    // A link anywhere on the way fails with ELOOP or ENOTDIR.

    // open(2) beneath the root; the caller owns the descriptor.
    int open(const std::filesystem::path& file, int flags, mode_t mode = 0644) const;
    // Makes one folder in a folder that exists, on the iPod found at start only; iPod_Control
    // is never made (EPERM): a folder without it is no iPod.
    bool makeFolder(const std::filesystem::path& folder) const;
    bool remove(const std::filesystem::path& file) const;
    bool removeFolder(const std::filesystem::path& folder) const;
    bool rename(const std::filesystem::path& from, const std::filesystem::path& to) const;

    struct Entry {
        std::string name;
        bool folder = false;
        bool file = false;  // a plain file; links are neither
        // The entry's modification time, when the list was asked for times (-1 otherwise,
        // or when it could not be read).
        std::int64_t sec = -1, nsec = -1;
    };
    // The folder's entries; nothing when it cannot be read (errno set). With `times`, each
    // entry's own time too, read beside its name rather than by a walk from the root.
    std::optional<std::vector<Entry>> list(const std::filesystem::path& folder,
                                           bool times = false) const;
    // Writes the file whole through a temp file beside it renamed into place; a link at its
    // name is replaced, never written through. False (errno set) when the disk did not take
    // all of it; nothing is left half written. A file of no use after a crash (a batch run
    // and deleted within this start) is not waited onto the disk.
    bool replaceFile(const std::filesystem::path& file, std::string_view bytes,
                     Kept kept = Kept::AcrossCrashes) const;
    // lstat(2) beneath the root.
    bool stat(const std::filesystem::path& path, struct ::stat& st) const;

    // Whether the path is lexically below the mountpoint (no "..").
    bool holds(const std::filesystem::path& path) const;

private:
    friend class HeldIpodRoot;
    std::string relative(const std::filesystem::path& path) const;

    std::filesystem::path mountpoint_;
    RootIdentity identity_;
    bool needsControl_ = true;
};

// The iPod's root opened once and checked to be the iPod found at start, then held: every
// call works beneath the folder held, not beneath its name. An iPod swapped or unmounted
// while it is held cannot send a write to whatever stands under the name since: the write
// reaches the iPod held, or fails. Work made of several calls (a song's copy, its naming)
// takes one hold for all of them, rather than a check by name before each; what it must
// not tell as done on an iPod gone meanwhile, it asks present() about once the work is done.
// The calls are those of IpodRoot (which makes a hold for each), but never throw IpodGone.
class HeldIpodRoot {
public:
    // Throws IpodGone when the iPod is not present() (IpodSwapped when another iPod stands
    // there). When the root could not be looked at, nothing is held and every call fails
    // with the reason in errno.
    explicit HeldIpodRoot(const IpodRoot& ipod);
    HeldIpodRoot(HeldIpodRoot&& other) noexcept;
    HeldIpodRoot& operator=(HeldIpodRoot&& other) noexcept;
    HeldIpodRoot(const HeldIpodRoot&) = delete;
    HeldIpodRoot& operator=(const HeldIpodRoot&) = delete;
    ~HeldIpodRoot();

    const IpodRoot& ipod() const { return ipod_; }
    const std::filesystem::path& mountpoint() const { return ipod_.mountpoint(); }
    // Whether the iPod's name still leads to the folder held, and it holds iPod_Control.
    bool present() const { return ipod_.present(); }

    int open(const std::filesystem::path& file, int flags, mode_t mode = 0644) const;
    bool makeFolder(const std::filesystem::path& folder) const;
    bool remove(const std::filesystem::path& file) const;
    bool removeFolder(const std::filesystem::path& folder) const;
    bool rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
    std::optional<std::vector<IpodRoot::Entry>> list(const std::filesystem::path& folder,
                                                     bool times = false) const;
    bool replaceFile(const std::filesystem::path& file, std::string_view bytes,
                     Kept kept = Kept::AcrossCrashes) const;
    bool stat(const std::filesystem::path& path, struct ::stat& st) const;

private:
    int openParent(const std::filesystem::path& path, std::string& last) const;

    IpodRoot ipod_;
    int fd_ = -1;
    // Why the root is not held, when a look at it could not tell whether it is there.
    int unheld_ = 0;
};

// The iPod this process's session works on, set when the session starts and cleared
// (nothing) when it ends. The process's own environment is never changed for it: this
// program runs other threads, which read the environment meanwhile. The programs it starts
// get it in kIdentityVariable of their own environment (platform/process builds it).
void holdSessionIpod(std::optional<IpodRoot> ipod);
// The iPod held by holdSessionIpod; nothing when no session of this process holds one.
std::optional<IpodRoot> sessionIpod();

// The iPod this process works on, when that iPod's folder holds `path`: its session's, else
// the one the program that started it handed in kIdentityVariable; nothing otherwise. Paths
// on the iPod go through it; other paths are the computer's own and are left as they are.
std::optional<IpodRoot> handedIpodHolding(const std::filesystem::path& path);

// The identity of the iPod this process works on (as handedIpodHolding finds it); nothing
// when none was handed.
std::optional<RootIdentity> handedIdentity();

// Removes the suite's own unfinished copies (".mlwpart") a cut run left in the music folders.
// A part a living writer still holds (it keeps a lock on it) is left alone. The count removed.
int removeStaleParts(const IpodRoot& root);

// The lock a writer of a part keeps while the part is its own, so removeStaleParts spares it.
bool holdPart(int fd);

// A tool of the suite marks the iPod it works on, for as long as it runs: a shared lock
// (flock) on the iPod's lock file, beside the record lock the copy holding the iPod keeps on
// that file, which it leaves alone. A copy that ends in any way may leave its tools running;
// the copy that takes the iPod next waits for them (waitForToolsAtWork) before it reads or
// writes anything. Nothing is marked when the iPod has no lock file (no copy ever held it).
void markToolAtWork(const IpodRoot& root);
// Waits, up to `bound`, until no tool marks the iPod whose lock file is open at `fd`; false
// when one still does then.
bool waitForToolsAtWork(int fd, std::chrono::milliseconds bound);

}  // namespace platform::fs
