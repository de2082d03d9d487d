#include "platform/fs/checked_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace platform::fs {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The file system has no such call, or takes no such flag (FUSE answers EINVAL).
bool cannot(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTTY;
}

bool same(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

// Whether the name holds the file checked, looked at without following a link.
bool holdsTheFile(const std::string& path, const FileIdentity& checked) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && same(identityOf(st), checked);
}

// Puts `from` at `to` only while no file is there; false, with `from` as it was, when one is.
// Where neither form that refuses an occupied name exists, the rename replaces whatever came.
bool placeWhereNone(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) return false;
    if (!cannot(errno)) fail("cannot put " + from + " at " + to);
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EPERM && errno != EMLINK && !cannot(errno))
        fail("cannot put " + from + " at " + to);
    if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot put " + from + " at " + to);
    return true;
}

}  // namespace

FileIdentity identityOf(const struct ::stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

std::optional<FileIdentity> identityOf(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    return identityOf(st);
}

bool failedForRoom(int error, const std::string& folder) {
    if (error == ENOSPC || error == EDQUOT) return true;
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0 || vfs.f_blocks == 0) return false;
    return std::uint64_t(vfs.f_bavail) * vfs.f_frsize < 64 * 1024;
}

std::string setAsidePath(const std::string& to) {
    return to + ".mlw-set-aside";
}

bool restoreSetAside(const std::string& to) {
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) return false;
    const std::string aside = setAsidePath(to);
    if (::lstat(aside.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    try {
        return placeWhereNone(aside, to);
    } catch (const std::system_error&) {
        return false;
    }
}

Replacement replaceIfStill(const std::string& from, const std::string& to, const NameHolds& holds) {
    using Kind = NameHolds::Kind;
    if (holds.kind == Kind::Anything) {
        if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot replace " + to);
        return {true, {}};
    }
    if (holds.kind == Kind::Nothing) return {placeWhereNone(from, to), {}};
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
        // `from` names what the name held the moment the new file took it.
        if (holdsTheFile(from, holds.file)) return {true, from};
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0)
            fail("another program's file came to " + to + " and now lies at " + from +
                 "; it could not be put back");
        return {false, {}};
    }
    if (errno == ENOENT) {
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0) fail("cannot replace " + to + " with " + from);
        // No file at the name: another program took it away.
        return {false, {}};
    }
    if (!cannot(errno)) fail("cannot replace " + to);
    const std::string aside = setAsidePath(to);
    if (::rename(to.c_str(), aside.c_str()) != 0) {
        if (errno == ENOENT) return {false, {}};
        fail("cannot replace " + to);
    }
    if (!holdsTheFile(aside, holds.file)) {
        // Another program's: it goes back, unless yet another came to the name meanwhile,
        // whose file is then the newer and stays.
        if (!placeWhereNone(aside, to)) return {false, aside};
        return {false, {}};
    }
    try {
        if (!placeWhereNone(from, to)) return {false, aside};
    } catch (const std::system_error&) {
        // The name is not left empty for a failure of ours.
        try {
            placeWhereNone(aside, to);
        } catch (const std::system_error&) {
        }
        throw;
    }
    return {true, aside};
}

}  // namespace platform::fs
