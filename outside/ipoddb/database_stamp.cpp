#include "outside/ipoddb/database_stamp.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <xxhash.h>
// The same hash, by the widest vector unit this processor has (chosen as the program runs):
// about half the time of the library's plain one over a large iPod's database.
#if defined(__x86_64__)
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace ipoddb {

namespace {

std::string stampText(unsigned long long size, const XXH128_hash_t& sum) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu:%016llx%016llx", size,
                  static_cast<unsigned long long>(sum.high64),
                  static_cast<unsigned long long>(sum.low64));
    return text;
}

}  // namespace

struct StreamedStamp::State {
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> xxh{XXH3_createState(),
                                                                 &XXH3_freeState};
    unsigned long long size = 0;
    bool ok = xxh && XXH3_128bits_reset(xxh.get()) == XXH_OK;
};

StreamedStamp::StreamedStamp() : state_(std::make_unique<State>()) {}
StreamedStamp::~StreamedStamp() = default;

void StreamedStamp::add(std::string_view bytes) {
    if (!state_->ok) return;
    state_->ok = XXH3_128bits_update(state_->xxh.get(), bytes.data(), bytes.size()) == XXH_OK;
    state_->size += bytes.size();
}

std::string StreamedStamp::text() const {
    return state_->ok ? stampText(state_->size, XXH3_128bits_digest(state_->xxh.get()))
                      : std::string();
}

bool looksLikeStamp(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos || text.size() - colon - 1 != 32)
        return false;
    const auto digits = [](std::string_view part, const char* allowed) {
        return part.find_first_not_of(allowed) == std::string_view::npos;
    };
    return digits(text.substr(0, colon), "0123456789") &&
           digits(text.substr(colon + 1), "0123456789abcdef");
}

std::string databaseStamp(int fd) {
    if (fd < 0) return {};
    StreamedStamp stamp;
    // Read, not mapped: another program may cut the file short meanwhile, which a mapping
    // would answer with a crash. A block that stays in the cache is hashed while it is hot.
    std::vector<char> block(kStampBlock);
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {};
        if (got == 0) break;
        stamp.add(std::string_view(block.data(), static_cast<size_t>(got)));
    }
    return stamp.text();
}

bool readStamped(int fd, std::span<char> into, StreamedStamp* stamp) {
    std::size_t done = 0;
    while (done < into.size()) {
        const std::size_t want =
            stamp ? std::min(kStampBlock, into.size() - done) : into.size() - done;
        const ssize_t n = ::read(fd, into.data() + done, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (stamp) stamp->add(std::string_view(into.data() + done, std::size_t(n)));
        done += std::size_t(n);
    }
    return true;
}

std::string databaseStampOfBytes(std::string_view bytes) {
    // One pass over the whole, the same hash as the streamed one.
    return stampText(bytes.size(), XXH3_128bits(bytes.data(), bytes.size()));
}

std::string databaseStampOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string stamp = databaseStamp(fd);
    ::close(fd);
    return stamp;
}

DatabaseWatch::DatabaseWatch(const std::string& path) {
    const std::filesystem::path p(path);
    name_ = p.filename().string();
    const std::string folder = p.parent_path().string();
    struct statfs fs {};
    if (name_.empty() || ::statfs(folder.c_str(), &fs) != 0) return;
    // Written to by other machines, or by a program whose writes this kernel never sees.
    switch (static_cast<unsigned long>(fs.f_type)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x65735546UL:  // FUSE
        case V9FS_MAGIC:
        case CEPH_SUPER_MAGIC:
        case AFS_SUPER_MAGIC:
        case CODA_SUPER_MAGIC:
            return;
        default:
            break;
    }
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    const uint32_t events = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                            IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                            IN_DONT_FOLLOW;
    if (::inotify_add_watch(fd_, folder.c_str(), events) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

DatabaseWatch::~DatabaseWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool DatabaseWatch::untouched() {
    if (fd_ < 0) return false;
    alignas(inotify_event) char buf[16 * 1024];
    while (!touched_) {
        const ssize_t got = ::read(fd_, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        if (got <= 0) {
            touched_ = true;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buf + at, sizeof event);
            const char* name = buf + at + sizeof event;
            // The folder's own end, a lost queue or an unmount: nothing more can be told.
            if (event.mask &
                (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF | IN_MOVE_SELF))
                touched_ = true;
            // FAT names are one file whatever their case.
            else if (event.len > 0 && ::strcasecmp(name, name_.c_str()) == 0)
                touched_ = true;
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    return !touched_;
}

}  // namespace ipoddb
