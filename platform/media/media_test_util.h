#pragma once
// Fixtures shared by the media tests: deterministic test sound, a WAV writer of our own
// (independent of the encoder under test) and ffprobe read-back.
#include <filesystem>
#include <map>
#include <string>

#include "platform/media/codec.h"

namespace media_test {

// A stereo signal that differs per channel and per sample, so any slip or swap shows.
platform::media::Samples testTone(long frames, int seed = 1);
void writeWav(const std::filesystem::path& file, const platform::media::Samples& pcm,
              int rate = 44100, int channels = 2);
// ffprobe's view of a file: stream fields as "codec_name", "sample_rate", "channels",
// "bit_rate", "duration"; format fields prefixed "format."; tags as "tag.<lower-case key>".
std::map<std::string, std::string> ffprobe(const std::filesystem::path& file);

}  // namespace media_test
