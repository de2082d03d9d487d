#pragma once
// Test support for the rip: a disc image of generated tones with CD-TEXT, read by the
// recorder as a drive, and the decoded sound of what a rip wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace rip_test {

namespace fs = std::filesystem;
using testing_support::run;

using Pcm = std::vector<std::int16_t>;

inline Pcm readPcm(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    Pcm pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

// Stereo 16-bit PCM at 44.1 kHz as ffmpeg decodes the file.
inline Pcm decode(const fs::path& file, const fs::path& out) {
    auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file.string(), "-f", "s16le",
                  "-ac", "2", "-ar", "44100", out.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return readPcm(out);
}

// Signal-to-noise of a decoded track against the original, in dB, over the shorter length.
inline double snr(const Pcm& original, const Pcm& decoded) {
    const size_t n = std::min(original.size(), decoded.size());
    double s = 0, e = 0;
    for (size_t i = 0; i < n; ++i) {
        s += double(original[i]) * original[i];
        const double d = double(original[i]) - decoded[i];
        e += d * d;
    }
    return e == 0 ? 200.0 : 10.0 * std::log10(s / e);
}

// A disc image: three audio tracks of distinct tones (2 s, 3 s, 1 s), CD-TEXT naming the
// album, the artist and each track, and a data track after them.
struct Disc {
    fs::path cue;
    std::vector<Pcm> tracks;
};

inline Disc makeDisc(const fs::path& dir) {
    Disc d;
    const struct {
        const char* source;
        int seconds;
    } tones[] = {{"sine=frequency=440:sample_rate=44100", 2},
                 {"sine=frequency=660:sample_rate=44100", 3},
                 {"sine=frequency=1000:sample_rate=44100", 1}};
    std::string bin;
    int i = 0;
    for (const auto& t : tones) {
        const fs::path raw = dir / ("t" + std::to_string(++i) + ".raw");
        auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", t.source,
                      "-t", std::to_string(t.seconds), "-af", "volume=0.5", "-ac", "2", "-f",
                      "s16le", raw.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        d.tracks.push_back(readPcm(raw));
        EXPECT_EQ(d.tracks.back().size(), size_t(t.seconds) * 44100 * 2);
        std::ifstream in(raw, std::ios::binary);
        bin.append((std::istreambuf_iterator<char>(in)), {});
    }
    bin.append(2352 * 300, '\0');  // the data track, four seconds of sectors
    std::ofstream(dir / "disc.bin", std::ios::binary) << bin;
    d.cue = dir / "disc.cue";
    std::ofstream(d.cue) << "PERFORMER \"Rip Artist\"\n"
                            "TITLE \"Rip Album\"\n"
                            "FILE \"disc.bin\" BINARY\n"
                            "  TRACK 01 AUDIO\n"
                            "    TITLE \"First Tone\"\n"
                            "    PERFORMER \"Rip Artist\"\n"
                            "    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n"
                            "    TITLE \"../../Escape/Me\"\n"
                            "    PERFORMER \"Rip Artist\"\n"
                            "    INDEX 01 00:02:00\n"
                            "  TRACK 03 AUDIO\n"
                            "    TITLE \"Third? Tone\"\n"
                            "    PERFORMER \"Rip Artist\"\n"
                            "    INDEX 01 00:05:00\n"
                            "  TRACK 04 MODE1/2352\n"
                            "    INDEX 01 00:06:00\n";
    return d;
}

// A disc of tracks alike in length (two seconds each) whose tones are `frequencies`: tracks
// that a rip may name alike and whose files are then equally large, told apart by their
// sound alone.
inline Disc makeDiscOfTones(const fs::path& dir, const std::vector<int>& frequencies) {
    Disc d;
    std::string bin;
    std::string cue =
        "PERFORMER \"Pair Artist\"\nTITLE \"Pair Album\"\nFILE \"tones.bin\" BINARY\n";
    int n = 0;
    for (const int hz : frequencies) {
        const fs::path raw = dir / ("tone" + std::to_string(++n) + ".raw");
        auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "sine=frequency=" + std::to_string(hz) + ":sample_rate=44100", "-t", "2",
                      "-af", "volume=0.5", "-ac", "2", "-f", "s16le", raw.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        d.tracks.push_back(readPcm(raw));
        std::ifstream in(raw, std::ios::binary);
        bin.append((std::istreambuf_iterator<char>(in)), {});
        char index[64];
        std::snprintf(index, sizeof index, "  TRACK %02d AUDIO\n    INDEX 01 00:%02d:00\n", n,
                      2 * (n - 1));
        cue += index;
    }
    std::ofstream(dir / "tones.bin", std::ios::binary) << bin;
    d.cue = dir / "tones.cue";
    std::ofstream(d.cue) << cue;
    return d;
}

}  // namespace rip_test
