/*
 * Adds up the playing time of MPEG audio by walking its frames from header to header. readFrame
 * decodes four bytes into a length and a sample count, and the scan uses the length to find where
 * the next header must be. The file version brings the bytes into memory, by reading or mapping,
 * and hands them to the same scan.
 */
#include "outside/ipoddb/mpeg_length.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <string>

namespace ipoddb {

namespace {

struct Frame {
    int length = 0;
    int samples = 0;
    int rate = 0;
    int sideInfo = 0;        // bytes between the header and a Xing tag
    std::uint32_t kind = 0;  // version, layer and rate: the same all through one stream
};

// Needs four readable bytes at `h`. What it leaves in `f` means something only when it returns
// true.
bool readFrame(const unsigned char* h, Frame& f) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    const int version = (h[1] >> 3) & 3;  // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
    const int layer = (h[1] >> 1) & 3;    // 3: I, 2: II, 1: III
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    // Reserved values, the free bitrate and the invalid one are refused. This also keeps the table
    // lookups in range and the row of zero rates unused, so the divisions below never divide by
    // zero.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    // Indexed by MPEG 1 or later, then by the layer bits less one, so the rows run III, II, I.
    static const int kbps[2][3][15] = {
        {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}},
        {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}}};
    static const int rates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    const bool mpeg1 = version == 3;
    f.rate = rates[version][rateIndex];
    const int bitrate = kbps[mpeg1 ? 0 : 1][layer - 1][bitrateIndex] * 1000;
    if (layer == 3) {
        f.samples = 384;
        f.length = (12 * bitrate / f.rate + padding) * 4;
    } else {
        f.samples = layer == 1 && !mpeg1 ? 576 : 1152;
        // A layer III frame of MPEG 1 at 128 kbit/s and 44100 Hz is 144 * 128000 / 44100 = 417
        // bytes, 418 with padding.
        f.length = f.samples / 8 * bitrate / f.rate + padding;
    }
    const bool mono = (h[3] >> 6) == 3;
    f.sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    // The checksum bit, bitrate and padding are left out because they may change from frame to
    // frame.
    f.kind = std::uint32_t(h[1] & 0xFE) << 8 | (h[2] & 0x0C);
    return f.length >= 4;
}

// The first frame of a stream may hold the encoder's description of it instead of sound.
bool isInfoFrame(std::string_view frame, const Frame& f) {
    // In MPEG 1 stereo this is 4 + 32 = 36; the VBRI tag is looked for at 36 whatever the side
    // information's size.
    const std::size_t at = 4 + std::size_t(f.sideInfo);
    auto tagAt = [&](std::size_t p, std::string_view tag) {
        return frame.size() >= p + tag.size() && frame.substr(p, tag.size()) == tag;
    };
    return tagAt(at, "Xing") || tagAt(at, "Info") || tagAt(36, "VBRI");
}

}  // namespace

std::optional<long long> mpegSoundMilliseconds(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t pos = 0;
    // ID3v2 tags at the start, one after another.
    while (pos + 10 <= n && p[pos] == 'I' && p[pos + 1] == 'D' && p[pos + 2] == '3') {
        // Seven bits count in each size byte: 00 00 02 01 means 2 * 128 + 1 = 257. The ten header
        // bytes are not included in it.
        std::size_t size = std::size_t(p[pos + 6] & 0x7F) << 21 |
                           std::size_t(p[pos + 7] & 0x7F) << 14 |
                           std::size_t(p[pos + 8] & 0x7F) << 7 | std::size_t(p[pos + 9] & 0x7F);
        if (p[pos + 5] & 0x10) size += 10;  // footer
        pos += 10 + size;
    }
    double ms = 0;
    bool found = false;
    bool first = true;
    std::uint32_t kind = 0;
    bool inStep = false;  // the last frame was followed by this one
    Frame f;
    while (pos + 4 <= n) {
        // A frame cut off by the end of the bytes is not counted. A failure here drops out of
        // step, and the search goes on byte by byte.
        if (!readFrame(p + pos, f) || pos + std::size_t(f.length) > n ||
            (inStep && f.kind != kind)) {
            inStep = false;
            ++pos;
            continue;
        }
        if (!inStep) {
            // Out of step, a header is believed only when another of its kind follows it.
            Frame next;
            const std::size_t at = pos + std::size_t(f.length);
            // So a lone frame counts for nothing, while the last frame of a run counts because the
            // one before led to it.
            if (at + 4 > n || !readFrame(p + at, next) || next.kind != f.kind) {
                ++pos;
                continue;
            }
            kind = f.kind;
            inStep = true;
        }
        // Only the first accepted frame can be taken for a description; a tag in a later one does
        // not stop it from counting.
        if (!(first && isInfoFrame(bytes.substr(pos, std::size_t(f.length)), f)))
            ms += 1000.0 * f.samples / f.rate, found = true;
        first = false;
        pos += std::size_t(f.length);
    }
    if (!found) return std::nullopt;
    // Fractions are kept until here: 100 frames of 1152 samples at 44100 Hz are 2612.24 ms,
    // returned as 2612.
    return static_cast<long long>(ms + 0.5);
}

std::optional<long long> mpegFileSoundMilliseconds(const std::string& nativePath) {
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // An empty file stops here as well; a mapping of length zero would fail.
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = std::size_t(st.st_size);
    // A small file is read: unmapping it would cost more than the read.
    if (size < (std::size_t(1) << 20)) {
        std::string bytes(size, '\0');
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd, bytes.data() + done, size - done, off_t(done));
            if (n < 0 && errno == EINTR) continue;
            // An early end means the file shrank after its size was taken; the short count then
            // gives no result.
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ::close(fd);
        if (done != size) return std::nullopt;
        return mpegSoundMilliseconds(bytes);
    }
    // The mapping stays valid after the descriptor is closed, so the close can come before the
    // result is checked.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return std::nullopt;
    const auto ms = mpegSoundMilliseconds(std::string_view(static_cast<const char*>(map), size));
    ::munmap(map, size);
    return ms;
}

}  // namespace ipoddb
