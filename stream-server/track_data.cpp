#include "stream-server/track_data.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "stream-server/stream_playlist.h"

namespace brindle {

namespace {
class PiecePool {
public:
    // Freed pieces kept for reuse: a quarter of a megabyte for the whole station.
    static constexpr std::size_t kKept = 16;

    char* take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                char* p = free_.back();
                free_.pop_back();
                return p;
            }
        }
        void* p = ::mmap(nullptr, kTrackPieceSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    void give(char* p) {
        {
            std::lock_guard lock(mutex_);
            if (free_.size() < kKept) {
                free_.push_back(p);
                return;
            }
        }
        ::munmap(p, kTrackPieceSize);
    }
    static PiecePool& shared() {
        static PiecePool pool;
        return pool;
    }

private:
    std::mutex mutex_;
    std::vector<char*> free_;
};
}  // namespace

TrackPiece::TrackPiece() : memory(PiecePool::shared().take()) {}

TrackPiece::~TrackPiece() {
    if (memory) PiecePool::shared().give(memory);
}

TrackFile::TrackFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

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
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!piece->memory) return nullptr;
    piece->offset = offset;
    const std::uint64_t want =
        offset < size_ ? std::min<std::uint64_t>(size_ - offset, kPieceSize) : 0;
    std::size_t got = 0;
    while (got < want) {
        ssize_t n = ::pread(fd_, piece->memory + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return nullptr;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file cut short while it plays plays as far as it went.
    piece->bytes = std::string_view(piece->memory, got);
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

std::shared_ptr<TrackFile> TrackCache::open(const StreamTrack& track, std::string& trouble) {
    struct stat st {};
    const int fd = track.folder()
                       ? track.folder()->openFile(track.relativePath(), kMaxSongBytes, &st)
                       : (errno = ENOENT, -1);
    if (fd < 0) {
        trouble = "cannot be opened: " + refusalText(errno);
        return nullptr;
    }
    const long long modified =
        static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    const std::string key = track.nativePath().string();
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end() && it->second.device == st.st_dev &&
            it->second.inode == st.st_ino && it->second.size == st.st_size &&
            it->second.modified == modified) {
            if (auto file = it->second.file.lock()) {
                ::close(fd);
                return file;
            }
        }
    }
    // The list was checked when it was read; the file may have been replaced since.
    if (!looksLikeMp3(fd)) {
        ::close(fd);
        trouble = "not an MP3 file";
        return nullptr;
    }
    std::shared_ptr<TrackFile> file;
    try {
        file = std::make_shared<TrackFile>(fd, static_cast<std::uint64_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        trouble = "could not be read";
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    // Entries of tracks nobody plays any more go, so that the map stays as small as the set
    // of tracks in use.
    for (auto e = entries_.begin(); e != entries_.end();)
        e = e->second.file.expired() ? entries_.erase(e) : std::next(e);
    entries_[key] = Entry{st.st_dev, st.st_ino, st.st_size, modified, file};
    return file;
}

}  // namespace brindle
