#pragma once
// A sound held in memory as a run of pieces of shared blocks of working PCM. A block never
// changes once it is in a track, so a copy of a track (the clipboard, the sound playing, the
// sound an analysis reads) shares the blocks instead of copying the samples, and cutting,
// deleting or inserting moves a few piece records, never the hour of samples behind them: an
// edit costs the same on a song and on an audiobook, and a sound is held once, not twice.
// A track is a value; copies may be read on other threads while the original is edited.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/media/codec.h"

namespace platform::media {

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

    // Adds the samples as a block of their own at the end, without copying them.
    void appendBlock(Samples samples);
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
    // Copies `count` frames from `begin` on into out (2 samples a frame).
    void copyOut(std::int64_t begin, std::int64_t count, std::int16_t* out) const;
    // The whole sound as one buffer (a copy; tests and hand-overs of short sounds).
    Samples flatten() const;

private:
    struct Piece {
        std::shared_ptr<const Samples> block;
        std::int64_t offset = 0;  // first frame of the block used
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

// Reads a decoder to its end into a track, a block at a time; a negative error code, or the
// error `cancelled` answers true to. `progress` is told the frames read so far.
int decodeInto(Decoder& dec, PcmTrack& out, const std::function<bool()>& cancelled = {},
               const std::function<void(std::int64_t)>& progress = {});

}  // namespace platform::media
