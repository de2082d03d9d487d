#include "outside/ipoddb/database_stamp.h"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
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

std::string databaseStamp(int fd) {
    if (fd < 0) return {};
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                   &XXH3_freeState);
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) return {};
    // Read, not mapped: another program may cut the file short meanwhile, which a mapping
    // would answer with a crash. A block that stays in the cache is hashed while it is hot.
    std::vector<char> block(256 * 1024);
    unsigned long long size = 0;
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {};
        if (got == 0) break;
        XXH3_128bits_update(state.get(), block.data(), static_cast<size_t>(got));
        size += static_cast<unsigned long long>(got);
    }
    return stampText(size, XXH3_128bits_digest(state.get()));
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

}  // namespace ipoddb
