#pragma once
// The bytes of the track files, read once and shared by every listener that plays them, so
// that a thousand listeners of one station hold one copy of a song rather than a thousand.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace brindle {

class TrackCache {
public:
    // The whole file, shared while any listener holds it. nullptr when it cannot be opened or
    // is no regular file: opening never waits, so a FIFO or a device put in place of a track
    // is refused at once like a missing file instead of holding its listener forever.
    std::shared_ptr<const std::string> open(const std::filesystem::path& path);

    // The one cache of the process.
    static TrackCache& shared();

private:
    // A file rewritten since it was read is read again.
    struct Entry {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modified = 0;
        std::weak_ptr<const std::string> bytes;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace brindle
