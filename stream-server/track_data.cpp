#include "stream-server/track_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brindle {

namespace {
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool readAll(int fd, std::string& out) {
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file cut short while it was read plays as far as it went.
    out.resize(got);
    return true;
}
}  // namespace

TrackCache& TrackCache::shared() {
    static TrackCache cache;
    return cache;
}

std::shared_ptr<const std::string> TrackCache::open(const std::filesystem::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const long long modified =
        static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    const std::string key = path.string();
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end() && it->second.device == st.st_dev &&
            it->second.inode == st.st_ino && it->second.size == st.st_size &&
            it->second.modified == modified) {
            if (auto bytes = it->second.bytes.lock()) return bytes;
        }
    }
    // Read without the lock: other listeners go on meanwhile. Two that start the same new
    // track at once may both read it; the later copy replaces the earlier in the cache.
    auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(st.st_size), '\0');
    readAll(fd.get(), *bytes);
    std::lock_guard lock(mutex_);
    // Entries of tracks nobody plays any more go, so that the map stays as small as the set
    // of tracks in use.
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.bytes.expired() ? entries_.erase(it) : std::next(it);
    entries_[key] = Entry{st.st_dev, st.st_ino, st.st_size, modified, bytes};
    return bytes;
}

}  // namespace brindle
