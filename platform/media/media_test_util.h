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

#include <QString>
#include <QStringList>
#include <functional>

namespace media_test {

// Pumps the event loop until pred holds or ms pass; false on time-out.
bool waitUntil(const std::function<bool()>& pred, int ms = 30000);

}  // namespace media_test

namespace platform::media {
class SoundRecorder;
}

namespace media_test {

// Lets a recording run until the recorder has taken `length` ms of sound: what it took,
// not the time passed, which a recorder on a loaded machine may trail. False on time-out.
bool recordAtLeast(platform::media::SoundRecorder& recorder, int length, int ms = 30000);
// Pumps the event loop until the recorder has looked at its input `ticks` more times and
// what it said then was heard: a recording's state that must hold "for a while" is judged
// after the ticks that could have changed it. False on time-out.
bool recorderTicks(platform::media::SoundRecorder& recorder, int ticks, int ms = 30000);

// A disc image: two audio tracks of two seconds each (distinct sound) and a data track,
// with CD-TEXT. Returns the .cue path; the tracks' PCM goes to track1/track2.
struct DiscImage {
    std::filesystem::path cue;
    platform::media::Samples track1, track2;
};
DiscImage makeDiscImage(const std::filesystem::path& folder);

}  // namespace media_test

namespace media_test {

// A file system with no space left but `room` bytes, for outputs that must fail as on a
// full disk: a small tmpfs mounted for the test and filled up. Where the test may not mount
// (no privilege), the process's file-size limit stands in while the object lives: a write
// past `room` bytes into any file fails there too (EFBIG instead of ENOSPC).
class FullDisk {
public:
    explicit FullDisk(long room = 0);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    bool limited_ = false;
    unsigned long long oldLimit_ = 0;
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace media_test
