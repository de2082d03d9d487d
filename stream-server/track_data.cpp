#include "stream-server/track_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace brindle {

TrackFile::TrackFile(int fd, std::uint64_t size, std::filesystem::path realPath)
    : fd_(fd), size_(size), realPath_(std::move(realPath)) {}

TrackFile::~TrackFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<const TrackPiece> TrackFile::piece(std::uint64_t offset) {
    {
        std::lock_guard lock(mutex_);
        auto it = pieces_.find(offset);
        if (it != pieces_.end())
            if (auto held = it->second.lock()) return held;
    }
    // Read without the lock: other listeners go on meanwhile. Two that reach the same new
    // piece at once may both read it; the later copy replaces the earlier in the map.
    std::shared_ptr<TrackPiece> piece;
    try {
        piece = std::make_shared<TrackPiece>();
        piece->offset = offset;
        const std::uint64_t want =
            offset < size_ ? std::min<std::uint64_t>(size_ - offset, kPieceSize) : 0;
        piece->bytes.resize(static_cast<std::size_t>(want));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::size_t got = 0;
    while (got < piece->bytes.size()) {
        ssize_t n = ::pread(fd_, piece->bytes.data() + got, piece->bytes.size() - got,
                            static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return nullptr;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file cut short while it plays plays as far as it went.
    piece->bytes.resize(got);
    std::lock_guard lock(mutex_);
    // Pieces nobody holds any more go, so that the map stays as small as the pieces in use.
    for (auto it = pieces_.begin(); it != pieces_.end();)
        it = it->second.expired() ? pieces_.erase(it) : std::next(it);
    pieces_[offset] = piece;
    return piece;
}

TrackCache& TrackCache::shared() {
    static TrackCache cache;
    return cache;
}

std::shared_ptr<TrackFile> TrackCache::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd < 0) return nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const long long modified =
        static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    const std::string key = path.string();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
        it->second.size == st.st_size && it->second.modified == modified) {
        if (auto file = it->second.file.lock()) {
            ::close(fd);
            return file;
        }
    }
    // The path the descriptor really reached: a folder on the way swapped for a link since the
    // list was checked shows here.
    std::error_code ec;
    auto real = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    std::shared_ptr<TrackFile> file;
    try {
        file = std::make_shared<TrackFile>(fd, static_cast<std::uint64_t>(st.st_size),
                                           ec ? std::filesystem::path() : real);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return nullptr;
    }
    // Entries of tracks nobody plays any more go, so that the map stays as small as the set
    // of tracks in use.
    for (auto e = entries_.begin(); e != entries_.end();)
        e = e->second.file.expired() ? entries_.erase(e) : std::next(e);
    entries_[key] = Entry{st.st_dev, st.st_ino, st.st_size, modified, file};
    return file;
}

}  // namespace brindle
