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

// The bit rate an MP3 file's stream states, in kbit/s (see SongFields::bitrate): the frames'
// own rate, or a VBR header's average. 0 when no audio is found or the header lacks counts.
int mpegStatedBitrate(const std::filesystem::path& path);
// The same for the whole file's bytes, read already.
int mpegStatedBitrate(std::string_view bytes);

// Fills the tag fields from an ID3v2 tag (first frame, first value of each).
void fillFromId3v2(const TagLib::ID3v2::Tag& tag, SongFields& f);

// Genre text as stored in a frame: "17", "(17)", "(17)Rock", "(RX)", "(CR)" resolve to
// names; anything else stays as written.
std::string resolveGenre(const std::string& text);

}  // namespace platform::tags
