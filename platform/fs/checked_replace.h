#pragma once
// A file put in place of another only while the name still holds the file the caller checked:
// the rule that keeps a write from replacing what another program put there meanwhile. The
// names are exchanged in one step and what came out is looked at after, so nothing can slip
// in between the look and the replacement. No Qt here.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::fs {

// One file as it stood when it was checked: the same file (device and number), not written
// since (size and time of its last write).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
};
FileIdentity identityOf(const struct ::stat& st);
// Nothing when the descriptor cannot be looked at.
std::optional<FileIdentity> identityOf(int fd);

// What the name must still hold for the new file to take it.
struct NameHolds {
    enum class Kind { Anything, Nothing, File };
    Kind kind = Kind::Anything;
    FileIdentity file;
    static NameHolds anything() { return {}; }
    static NameHolds nothing() { return {Kind::Nothing, {}}; }
    static NameHolds theFile(const FileIdentity& f) { return {Kind::File, f}; }
};

struct Replacement {
    // False: the name held another file than the one checked (or none), and holds it still;
    // `from` still names the new file.
    bool placed = false;
    // Where the file the name held before lies now, for the caller to remove when it suits;
    // "" when there is none to remove.
    std::string previous;
};

// Puts the file `from` at `to` when `to` still holds what `holds` says. Where the file system
// exchanges names (renameat2 RENAME_EXCHANGE) nothing can come between the check and the
// replacement: the names are swapped, what came out is compared, and swapped back when it is
// another program's. Where it cannot (FUSE, older kernels), the old file is first taken
// aside under a name of ours and compared there, and the new one is put at the name only
// while none is there (RENAME_NOREPLACE, or a second name made by link(2), which refuses a
// name in use even where the file system makes no second names). A file system with neither
// (FUSE's FAT) leaves one gap: a file renamed in between the refused link and the rename that
// follows it, two calls apart, is replaced. Meanwhile the name is empty for those calls; a
// program stopped there leaves the old file aside (restoreSetAside). Throws std::system_error
// when a call fails otherwise; the names are then as the message says.
Replacement replaceIfStill(const std::string& from, const std::string& to, const NameHolds& holds);

// Whether a write into `folder` that failed with `error` (0: not known) failed for want of
// room: the disk says so (ENOSPC, EDQUOT), or has next to no room left whatever it answered
// (FUSE's FAT answers EPERM for a full disk). A file system that tells no size is not taken
// for full. Asked before the failed write's own file is removed, which holds the room.
bool failedForRoom(int error, const std::string& folder);

// Where the old file waits while the fallback above puts the new one in place; a program
// stopped in between leaves it there, and restoreSetAside puts it back while the name is free.
std::string setAsidePath(const std::string& to);
// True when a file left aside was put back at `to`.
bool restoreSetAside(const std::string& to);

}  // namespace platform::fs
