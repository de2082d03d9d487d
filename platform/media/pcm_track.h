#pragma once
// A sound held in memory as a run of pieces of shared blocks of working PCM. A block never
// changes once it is in a track, so a copy of a track (the clipboard, the sound playing, the
// sound an analysis reads) shares the blocks instead of copying the samples, and cutting,
// deleting or inserting moves a few piece records, never the hour of samples behind them: an
// edit costs the same on a song and on an audiobook, and a sound is held once, not twice.
// A track is a value; copies may be read on other threads while the original is edited.
// A long sound's blocks are not in memory at all but in a file of raw PCM in the private
// temp folder (see PcmFile): pieces over it are read a chunk at a time, so an hour of sound
// costs the process a few megabytes, however it is cut.
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/media/codec.h"

namespace platform::media {

// Raw working PCM in a file of its own in the private temp folder, written once from its
// start and then only read. The file has no name (or loses it at once), so it is gone with
// the last track that uses it, also after a crash.
class PcmFile {
public:
    // A new empty file; nullptr when none can be made.
    static std::shared_ptr<PcmFile> create();
    ~PcmFile();
    PcmFile(const PcmFile&) = delete;
    PcmFile& operator=(const PcmFile&) = delete;

    // Adds frames at the end; err::FileCreation when the disk takes less than all of them
    // (the file's length stays what it was).
    int append(const std::int16_t* samples, std::int64_t frames);
    // Reads `frames` frames from `first` on; err::InvalidFile when they cannot be read.
    int read(std::int64_t first, std::int64_t frames, std::int16_t* out) const;
    std::int64_t frames() const { return frames_; }

    // The overview kept as the file is written: the largest magnitude of each channel per
    // run of kOverviewFrames frames, so the waveform of any stretch is found without
    // reading the sound again.
    static constexpr std::int64_t kOverviewFrames = 4096;
    // The peaks of the frames [first, end): the overview for its whole runs, the samples
    // for the rest; an error code when those cannot be read.
    int peaks(std::int64_t first, std::int64_t end, int& left, int& right) const;

private:
    explicit PcmFile(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::int64_t frames_ = 0;
    struct Run {
        std::uint16_t left = 0, right = 0;
    };
    std::vector<Run> overview_;  // the last one may be partly filled
};

class PcmTrack {
public:
    // Frames a decoded sound is packed into per block: a megabyte, small enough that the
    // block an edit splits keeps little unused sound alive, large enough that an hour is a
    // few hundred pieces.
    static constexpr std::int64_t kBlockFrames = 1 << 18;

    PcmTrack() = default;
    // Takes the samples as one block, without copying them.
    static PcmTrack fromSamples(Samples samples);

    std::int64_t frames() const { return frames_; }
    bool empty() const { return frames_ == 0; }
    // Frames whose samples are held in memory (not in a file, not shared silence).
    std::int64_t framesInMemory() const;

    // Adds the samples as a block of their own at the end, without copying them.
    void appendBlock(Samples samples);
    // Adds the frames [first, first + frames) of a file at the end.
    void appendFile(std::shared_ptr<const PcmFile> file, std::int64_t first, std::int64_t frames);
    void append(const PcmTrack& other);
    // The frames [begin, end), sharing this track's blocks.
    PcmTrack slice(std::int64_t begin, std::int64_t end) const;
    void erase(std::int64_t begin, std::int64_t end);
    void insert(std::int64_t at, const PcmTrack& other);
    void insertSilence(std::int64_t at, std::int64_t frames);
    void clear();

    // Hands the frames [begin, end) to fn in runs of contiguous interleaved samples, in
    // order; the first non-zero answer of fn ends the walk and is returned.
    int forEach(std::int64_t begin, std::int64_t end,
                const std::function<int(const std::int16_t*, long)>& fn) const;
    // The largest magnitude of each channel over the frames [begin, end) (0..32768), in
    // little reading where the sound is in a file; an error code when it cannot be read.
    int peaks(std::int64_t begin, std::int64_t end, int& left, int& right) const;
    // Copies `count` frames from `begin` on into out (2 samples a frame); an error code
    // when a file behind the track cannot be read.
    int copyOut(std::int64_t begin, std::int64_t count, std::int16_t* out) const;
    // The whole sound as one buffer (a copy; tests and hand-overs of short sounds).
    Samples flatten() const;

private:
    struct Piece {
        std::shared_ptr<const Samples> block;  // the samples in memory, or
        std::shared_ptr<const PcmFile> file;   // in a file
        std::int64_t offset = 0;               // first frame of the block used
        std::int64_t frames = 0;
    };
    // Splits the piece holding `frame` so that a piece starts there; the index of that piece
    // (pieces_.size() at the end).
    std::size_t splitAt(std::int64_t frame);
    // The piece holding `frame` and the frame its piece starts at.
    std::size_t pieceAt(std::int64_t frame, std::int64_t* start) const;
    void reindex();

    std::vector<Piece> pieces_;
    std::vector<std::int64_t> starts_;  // first frame of each piece
    std::int64_t frames_ = 0;
};

// Builds a track from decoded blocks: in memory while it is short, and once it grows past
// `memoryFrames` all of it in a PcmFile, so a long sound is never held in memory whole.
class TrackBuilder {
public:
    explicit TrackBuilder(std::int64_t memoryFrames) : memoryFrames_(memoryFrames) {}
    // Takes the samples (whole frames); a negative error code when the file cannot be
    // made or written.
    int add(Samples samples);
    std::int64_t frames() const { return frames_; }
    // The track built; the builder is empty afterwards.
    PcmTrack take();

private:
    std::int64_t memoryFrames_;
    std::int64_t frames_ = 0;
    PcmTrack memory_;
    std::shared_ptr<PcmFile> file_;
};

// Reads a decoder to its end onto the end of a track, a block at a time; a negative error
// code, or the error `cancelled` answers true to. `progress` is told the frames read so far.
// Past `memoryFrames` the sound read goes to a file (see TrackBuilder).
int decodeInto(Decoder& dec, PcmTrack& out, const std::function<bool()>& cancelled = {},
               const std::function<void(std::int64_t)>& progress = {},
               std::int64_t memoryFrames = INT64_MAX);

}  // namespace platform::media
