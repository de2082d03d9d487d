#pragma once
// What an iPod database holds, read from its bytes rather than by either side being timed:
// the songs, the playlists, its size and whether it is signed. Benchmarks print it beside a
// time so that a figure says what the write or read it times left on the iPod.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/testing/test_support.h"

namespace bench {

struct DbFacts {
    std::size_t songs = 0, playlists = 0, bytes = 0;
    bool isSigned = false;
};

inline DbFacts dbFacts(const std::filesystem::path& file) {
    const std::string b = testing_support::readFile(file);
    auto le32 = [&](std::size_t at) -> std::uint32_t {
        if (at + 4 > b.size()) return 0;
        return std::uint32_t(static_cast<unsigned char>(b[at])) |
               std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8 |
               std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 16 |
               std::uint32_t(static_cast<unsigned char>(b[at + 3])) << 24;
    };
    DbFacts f;
    f.bytes = b.size();
    if (b.size() < 0x6C || b.compare(0, 4, "mhbd") != 0) return f;
    f.isSigned = b.substr(0x58, 20) != std::string(20, '\0');
    std::size_t at = le32(4);
    for (std::uint32_t c = le32(20); c > 0 && at + 16 <= b.size(); --c) {
        const std::uint32_t type = le32(at + 12);
        const std::size_t list = at + le32(at + 4);
        if (type == 1) f.songs = le32(list + 8);
        if (type == 2) f.playlists = le32(list + 8);
        at += std::max<std::uint32_t>(le32(at + 8), 1);
    }
    return f;
}

inline std::string describe(const DbFacts& f) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "database of %zu songs, %zu playlists, %.1f MB, %s", f.songs,
                  f.playlists, double(f.bytes) / 1e6, f.isSigned ? "signed" : "not signed");
    return buf;
}

}  // namespace bench
