/*
 * Holds folders open by descriptor and reaches files relative to them, so renaming or replacing a
 * path later does not change which folder is meant. find() turns names of any case into a relative
 * path that openFile(), readFile() or folder() can take. Refusals leave errno for refusalText() to
 * word. PageBuffer stands apart and owns one anonymous mapping.
 */
#include "stream-server/station_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/fs.h"
#include "platform/fs/open_beneath.h"

namespace brindle {

std::shared_ptr<const StationFolder> StationFolder::open(const std::filesystem::path& folder) {
    // O_PATH gives a handle that serves only as a starting point for other calls; the folder
    // cannot be listed through it directly.
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::shared_ptr<const StationFolder>(new StationFolder(fd, folder));
}

StationFolder::~StationFolder() {
    ::close(fd_);
}

std::shared_ptr<const StationFolder> StationFolder::folder(const std::filesystem::path& rel) const {
    const int fd = platform::fs::openBeneath(fd_, rel.string(), O_PATH | O_DIRECTORY);
    if (fd < 0) return nullptr;
    // The new object owns its own descriptor, so it may outlive the folder it was reached from.
    return std::shared_ptr<const StationFolder>(new StationFolder(fd, path_ / rel));
}

bool StationFolder::status(struct ::stat& st) const {
    return ::fstat(fd_, &st) == 0;
}

int StationFolder::openFile(const std::filesystem::path& rel, std::uint64_t maxBytes,
                            struct ::stat* st) const {
    return platform::fs::openPlainFileBeneath(fd_, rel.string(), maxBytes, st);
}

std::optional<std::string> StationFolder::readFile(const std::filesystem::path& rel,
                                                   std::uint64_t maxBytes) const {
    struct ::stat st {};
    const int fd = openFile(rel, maxBytes, &st);
    if (fd < 0) return std::nullopt;
    std::string text;
    // A file that grows while it is read still stops at the bound.
    char block[8192];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close() may overwrite errno, and the caller needs the reason the read failed.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return std::nullopt;
        }
        if (n == 0) break;
        // Checked before appending, so text never exceeds maxBytes; a file of exactly maxBytes
        // passes.
        if (text.size() + std::size_t(n) > maxBytes) {
            ::close(fd);
            errno = EFBIG;
            return std::nullopt;
        }
        text.append(block, std::size_t(n));
    }
    ::close(fd);
    return text;
}

std::filesystem::path StationFolder::find(const std::vector<std::string>& components) const {
    // The folder held is listed, not whatever its name leads to now.
    const std::filesystem::path held = "/proc/self/fd/" + std::to_string(fd_);
    // The prefix is taken off again: "/proc/self/fd/5/Music/a.mp3" becomes "Music/a.mp3", fit to
    // be opened beneath fd_.
    return platform::fs::resolveCaseInsensitive(held, components).lexically_relative(held);
}

std::string refusalText(int error) {
    switch (error) {
        case ELOOP:
        case ENOTDIR:
        case EXDEV:
            return "a link or a way out of its folder";
        case EINVAL:
            return "no plain file";
        case EFBIG:
            return "too large";
        case ENOENT:
            return "not found";
        default:
            return "cannot be read";
    }
}

PageBuffer::PageBuffer(std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mapping leaves data_ null and size_ 0, so the destructor has nothing to unmap.
    if (p == MAP_FAILED) return;
    data_ = static_cast<char*>(p);
    size_ = size;
}

PageBuffer::~PageBuffer() {
    if (data_) ::munmap(data_, size_);
}

}  // namespace brindle
