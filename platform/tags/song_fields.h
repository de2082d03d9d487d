#pragma once
// The tag and stream values the stand-ins answer, read once per file with TagLib.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace TagLib::ID3v2 {
class Tag;
}

namespace platform::tags {

struct SongFields {
    std::string title, artist, album, genre, comment, year, track;  // UTF-8, "" when absent
    std::int64_t lengthMs = 0;
    int bitrate = 0;  // kbit/s
    int sampleRate = 0;
    int channels = 0;
};

// An MP3 file: ID3v2 first, ID3v1 for what it lacks. Multi-value frames give their first
// value; numeric genres are named from the suite's list. Nothing when unreadable.
std::optional<SongFields> readMpeg(const std::filesystem::path& path);

// What the frames of an MPEG audio stream say, walked one after another as a player finds
// them: a header that lies about the rest of the file (a Xing or VBRI count, or a rate taken
// for a file with junk in it) is not believed. The length, the bit rate shown and the one
// the iPod gets all come from here.
struct MpegStream {
    std::int64_t milliseconds = 0;  // the sound frames' playing time
    // kbit/s: the frames' own rate when they all share it, else every frame's bytes (the
    // encoder's header frame too, as an honest VBR header counts them) over the playing time.
    int kbps = 0;
    int sampleRate = 0;
};
// Nothing when no run of frames is found.
std::optional<MpegStream> mpegStream(std::string_view bytes);
// The same for a file; nothing as well when it cannot be read.
std::optional<MpegStream> mpegFileStream(const std::filesystem::path& path);

// Fills the tag fields from an ID3v2 tag (first frame, first value of each).
void fillFromId3v2(const TagLib::ID3v2::Tag& tag, SongFields& f);

// Genre text as stored in a frame: "17", "(17)", "(17)Rock", "(RX)", "(CR)" resolve to
// names; anything else stays as written.
std::string resolveGenre(const std::string& text);

}  // namespace platform::tags
