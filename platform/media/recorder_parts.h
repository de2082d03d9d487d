#pragma once
// What the parts of the sound recorder share: its limits, the file its recording is spooled to
// and the small helpers of its jobs.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "platform/media/pcm_track.h"
#include "platform/media/recorder.h"

namespace platform::media {

// A long recording written to a file as it comes in.
struct SoundRecorder::Spool {
    std::string path;
    std::ofstream out;
    std::int64_t frames = 0;
};

namespace recorder_parts {

// Sounds above this are kept as their source file and read again when needed, so that a
// long sound is opened, shown, played and converted in little memory (five minutes of PCM
// are 50 MB); an edit decodes it once into a file of raw PCM in the private temp folder,
// and so does any sound that grows past it, so no sound is ever held in memory whole.
extern std::atomic<std::int64_t> holdLimitFrames;
// What one address may bring: past these a load from the network fails.
extern std::atomic<std::int64_t> networkMaxFrames;
extern std::atomic<int> networkMaxSeconds;
// Recordings past this are written to a file as they come in.
extern std::atomic<std::int64_t> recordSpoolFrames;

// Lets a sound go on a thread of its own: an hour held in the temp folder's file of raw
// sound is given back to the disk when the last track naming it goes, which on a busy disk
// held the window's thread for a quarter of a second as the editor closed after a save. The
// thread is the one a program waits for before it ends: a quit meanwhile neither cuts the
// freeing short nor leaves it running while the program's statics go.
void releaseAside(PcmTrack sound, PcmTrack clip);
// The 44-byte header of a 16-bit stereo WAV file of that many frames.
void writeWavHeader(std::ostream& o, std::int64_t frames);

// The part file a job writes beside its target: removed when the job is broken off before it
// settles it, so no half-written part is left beside the user's file.
class UnsettledPart {
public:
    explicit UnsettledPart(std::string path) : path_(std::move(path)) {}
    ~UnsettledPart() {
        if (settled_) return;
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    UnsettledPart(const UnsettledPart&) = delete;
    UnsettledPart& operator=(const UnsettledPart&) = delete;
    const std::string& path() const { return path_; }
    void settled() { settled_ = true; }

private:
    std::string path_;
    bool settled_ = false;
};

enum Edit { EditCopy = 0, EditDelete = 1, EditReduce = 2, EditSilence = 3 };

inline int clampInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, INT_MAX));
}

inline std::int16_t saturate(int v) {
    return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

}  // namespace recorder_parts
}  // namespace platform::media
