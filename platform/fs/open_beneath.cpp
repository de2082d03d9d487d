#include "platform/fs/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

namespace platform::fs {

namespace {

void closeKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// Kernels before 5.6 (and sandboxes that filter the call) have no openat2: the same rule is
// kept by walking the path one folder at a time without following a link.
std::atomic<bool> haveOpenat2{true};

}  // namespace

std::vector<std::string> relativeComponents(const std::string& rel) {
    std::vector<std::string> out;
    for (const auto& c : std::filesystem::path(rel)) {
        const std::string s = c.string();
        if (!s.empty() && s != ".") out.push_back(s);
    }
    return out;
}

int openBeneath(int folder, const std::string& rel, int flags, mode_t mode) {
    if (haveOpenat2) {
        open_how how{};
        how.flags = std::uint64_t(flags | O_CLOEXEC | O_NOFOLLOW);
        if (flags & O_CREAT) how.mode = mode;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, folder, rel.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS) return int(fd);
        haveOpenat2 = false;
    }
    const auto parts = relativeComponents(rel);
    if (!rel.empty() && rel.front() == '/') return errno = EXDEV, -1;
    if (parts.empty()) return ::openat(folder, ".", flags | O_CLOEXEC);
    int dir = ::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
        if (parts[i] == "..") {
            closeKeepingErrno(dir);
            return errno = EXDEV, -1;
        }
        const int next =
            ::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        closeKeepingErrno(dir);
        dir = next;
    }
    if (dir < 0) return -1;
    if (parts.back() == "..") {
        closeKeepingErrno(dir);
        return errno = EXDEV, -1;
    }
    const int fd = ::openat(dir, parts.back().c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    closeKeepingErrno(dir);
    return fd;
}

int openPlainFileBeneath(int folder, const std::string& rel, std::uint64_t maxBytes,
                         struct ::stat* st) {
    // Without O_NONBLOCK opening a FIFO waits for a writer; the type is checked on what was
    // opened, so nothing swapped in between the look and the open slips through.
    const int fd = openBeneath(folder, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct ::stat own {};
    struct ::stat& s = st ? *st : own;
    if (::fstat(fd, &s) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    if (!S_ISREG(s.st_mode) || std::uint64_t(s.st_size) > maxBytes) {
        ::close(fd);
        errno = S_ISREG(s.st_mode) ? EFBIG : EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace platform::fs
