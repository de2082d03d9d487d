/*
 * Adds up the playing time of MPEG audio from the frame headers alone. feed gathers header bytes
 * one at a time, asks frameLength for the frame's size and time, then skips the body; ID3v2 tags
 * are skipped the same way without adding time. The count left to skip and a half-read header are
 * kept between calls, so the blocks of a stream must come in order.
 */
#include "stream-server/mp3_clock.h"

#include <algorithm>

namespace brindle {

int Mp3Clock::frameLength(const std::uint8_t h[4], double* seconds) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    int version = (h[1] >> 3) & 3;  // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
    int layer = (h[1] >> 1) & 3;    // 3: I, 2: II, 1: III
    int bitrateIndex = h[2] >> 4;
    int rateIndex = (h[2] >> 2) & 3;
    int padding = (h[2] >> 1) & 1;
    // These values would also break the arithmetic below: version 1 gives a zero rate to divide
    // by, and layer 0 or bitrate index 15 would read outside the table.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static const int kbps[2][3][15] = {
        {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},       // MPEG 1 III
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},      // MPEG 1 II
         {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}},  // MPEG 1 I
        {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},           // MPEG 2 II/III
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}}};  // MPEG 2 I
    static const int rates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    bool mpeg1 = version == 3;
    int rate = rates[version][rateIndex];
    int bitrate = kbps[mpeg1 ? 0 : 1][layer - 1][bitrateIndex] * 1000;
    int samples;
    int length;
    if (layer == 3) {
        samples = 384;
        length = (12 * bitrate / rate + padding) * 4;
    } else {
        samples = layer == 1 && !mpeg1 ? 576 : 1152;
        // MPEG 1 Layer III at 128 kbit/s and 44100 Hz: 1152 / 8 * 128000 / 44100 gives 417 bytes,
        // 418 with padding, for about 26 ms.
        length = samples / 8 * bitrate / rate + padding;
    }
    if (seconds) *seconds = static_cast<double>(samples) / rate;
    return length >= 4 ? length : 0;
}

void Mp3Clock::newFile() {
    skip_ = 0;
    have_ = 0;
    junk_ = 0;
}

double Mp3Clock::feed(const std::uint8_t* data, std::size_t size) {
    double total = 0;
    std::size_t pos = 0;
    while (pos < size) {
        if (skip_ > 0) {
            std::size_t n = std::min(skip_, size - pos);
            skip_ -= n;
            pos += n;
            continue;
        }
        header_[have_++] = data[pos++];
        if (have_ < 4) continue;
        if (header_[0] == 'I' && header_[1] == 'D' && header_[2] == '3') {
            // An ID3v2 tag: ten bytes of head, then the size in 7-bit bytes.
            if (have_ < 10) continue;
            // Size bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257. The ten head bytes are not part of the
            // size and have already been taken.
            std::size_t tag = (header_[6] & 0x7Fu) << 21 | (header_[7] & 0x7Fu) << 14 |
                              (header_[8] & 0x7Fu) << 7 | (header_[9] & 0x7Fu);
            if (header_[5] & 0x10) tag += 10;  // footer
            skip_ = tag;
            have_ = 0;
            junk_ = 0;
            continue;
        }
        double seconds = 0;
        int length = frameLength(header_, &seconds);
        if (length > 0) {
            // The whole frame counts once its header is complete, even if its body arrives in
            // later calls.
            total += seconds;
            skip_ = static_cast<std::size_t>(length) - 4;
            have_ = 0;
            junk_ = 0;
        } else {
            ++junk_;
            // Not in step with the frames: look again one byte further on.
            std::copy(header_ + 1, header_ + have_, header_);
            // Three bytes stay, since the real header may begin with them.
            --have_;
        }
    }
    return total;
}

}  // namespace brindle
