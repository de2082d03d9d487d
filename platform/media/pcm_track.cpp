/*
 * Holds long PCM sound as a list of pieces that refer to shared, unchanging memory blocks or to
 * ranges of a temporary file, so cutting and inserting move references, not samples. Decoding
 * hands blocks to a builder, which keeps them in memory up to a limit and then moves everything
 * into one file before the finished track is taken out. Readers find their first piece by binary
 * search over the start positions, which must therefore match the piece list after every edit. The
 * file records peaks as it grows, so peak queries read little of it. Positions and lengths count
 * stereo frames of two samples, and failed reads or writes come back as nonzero codes.
 */
#include "platform/media/pcm_track.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fs/fs.h"

namespace platform::media {

// The file has no name in the folder, so its space is freed once the descriptor closes, even if
// the process crashes. Null means that no file could be made.
std::shared_ptr<PcmFile> PcmFile::create() {
    std::string folder;
    try {
        folder = platform::fs::tempFolderNative().string();
    } catch (const std::exception&) {
        return nullptr;  // no private temp folder: the caller's write fails
    }
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without nameless files: a named one, unnamed at once.
        std::string name = folder + "/pcm-XXXXXX";
        // mkostemp writes the chosen name over the X's, so the unlink below removes the real file
        // while the descriptor stays usable.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return nullptr;
        ::unlink(name.c_str());
    }
    return std::shared_ptr<PcmFile>(new PcmFile(fd));
}

PcmFile::~PcmFile() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {
// The largest magnitudes of a run of interleaved frames, added to left and right.
void peaksOfSamples(const std::int16_t* p, std::int64_t frames, int& left, int& right) {
    // Widening to int first matters for -32768, whose magnitude 32768 does not fit in 16 signed
    // bits. left and right only ever rise, so several runs can be folded into the same pair.
    for (const std::int16_t* s = p; s < p + frames * 2; s += 2) {
        left = std::max(left, std::abs(int(s[0])));
        right = std::max(right, std::abs(int(s[1])));
    }
}
}  // namespace

// frames_ moves forward only after the whole write has succeeded. A failed append therefore leaves
// the length and the overview as they were.
int PcmFile::append(const std::int16_t* samples, std::int64_t frames) {
    const auto* p = reinterpret_cast<const char*>(samples);
    std::size_t left = static_cast<std::size_t>(frames) * kFrameBytes;
    off_t at = static_cast<off_t>(frames_) * kFrameBytes;
    while (left > 0) {
        // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        const ssize_t n = ::pwrite(fd_, p, left, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A full disk: what did arrive of this write is not part of the sound.
            [[maybe_unused]] int r = ::ftruncate(fd_, static_cast<off_t>(frames_) * kFrameBytes);
            return err::FileCreation;
        }
        p += n;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    // The overview follows what the file now holds.
    for (std::int64_t f = 0; f < frames;) {
        const std::int64_t at = frames_ + f;
        const std::int64_t run = at / kOverviewFrames;
        const auto index = static_cast<std::size_t>(run);
        if (overview_.size() <= index) overview_.resize(index + 1);
        // Stops at the end of the current run. With runs of 100 frames, say, 50 frames appended at
        // frame 80 are split into 20 for run 0 and 30 for run 1.
        const std::int64_t n = std::min(frames - f, (run + 1) * kOverviewFrames - at);
        // Starting from the stored peaks lets a run that an earlier append left part-filled be
        // completed rather than overwritten.
        int l = overview_[index].left, r = overview_[index].right;
        peaksOfSamples(samples + f * 2, n, l, r);
        overview_[index] = {static_cast<std::uint16_t>(l), static_cast<std::uint16_t>(r)};
        f += n;
    }
    frames_ += frames;
    return 0;
}

// Takes whole runs from the overview and reads only the ragged ends from the file. left and right
// are raised, not reset, so the caller sets their starting values.
int PcmFile::peaks(std::int64_t first, std::int64_t end, int& left, int& right) const {
    end = std::min(end, frames_);
    if (first >= end) return 0;
    // Rounds the start up and, on the next line, the end down. With runs of 100 frames, 250 to 730
    // gives runs 3 to 6 from the overview and leaves 250-299 and 700-729 to be read.
    const std::int64_t wholeFrom = (first + kOverviewFrames - 1) / kOverviewFrames;
    const std::int64_t wholeTo = end / kOverviewFrames;
    Samples edge;
    auto readPeaks = [&](std::int64_t a, std::int64_t b) {
        if (a >= b) return 0;
        edge.resize(static_cast<std::size_t>(b - a) * 2);
        if (const int r = read(a, b - a, edge.data()); r != 0) return r;
        peaksOfSamples(edge.data(), b - a, left, right);
        return 0;
    };
    // No whole run fits, as for 120 to 180 with runs of 100, where wholeFrom is 2 and wholeTo is
    // 1. The edge reads below would then reach outside the range, so it is read directly.
    if (wholeFrom >= wholeTo) return readPeaks(first, end);
    for (std::int64_t run = wholeFrom; run < wholeTo; ++run) {
        left = std::max<int>(left, overview_[static_cast<std::size_t>(run)].left);
        right = std::max<int>(right, overview_[static_cast<std::size_t>(run)].right);
    }
    if (const int r = readPeaks(first, wholeFrom * kOverviewFrames); r != 0) return r;
    return readPeaks(wholeTo * kOverviewFrames, end);
}

// out must have room for frames * 2 samples. After an error it may be partly overwritten.
int PcmFile::read(std::int64_t first, std::int64_t frames, std::int16_t* out) const {
    auto* p = reinterpret_cast<char*>(out);
    std::size_t left = static_cast<std::size_t>(frames) * kFrameBytes;
    off_t at = static_cast<off_t>(first) * kFrameBytes;
    while (left > 0) {
        const ssize_t n = ::pread(fd_, p, left, at);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes means the file ended before the range did, which is an error here and not a
        // short read.
        if (n <= 0) return err::InvalidFile;
        p += n;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

namespace {
// Silence is one block of zeros that every silent piece shares.
const std::shared_ptr<const Samples>& silentBlock() {
    // Silent pieces are recognised by comparing pointers with this block, so it must stay the
    // single instance. It is kBlockFrames long, and no silent piece may be longer.
    static const auto block =
        std::make_shared<const Samples>(static_cast<std::size_t>(PcmTrack::kBlockFrames) * 2, 0);
    return block;
}
}  // namespace

PcmTrack PcmTrack::fromSamples(Samples samples) {
    PcmTrack t;
    t.appendBlock(std::move(samples));
    return t;
}

// Restores the rule that starts_[i] is the sum of the frames before piece i and frames_ the total.
// Needed after pieces change anywhere but at the end.
void PcmTrack::reindex() {
    starts_.resize(pieces_.size());
    std::int64_t at = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        starts_[i] = at;
        at += pieces_[i].frames;
    }
    frames_ = at;
}

void PcmTrack::appendBlock(Samples samples) {
    const auto n = static_cast<std::int64_t>(samples.size() / 2);
    if (n == 0) return;
    // Drops an odd trailing sample, so that a block holds whole stereo frames.
    samples.resize(static_cast<std::size_t>(n) * 2);
    starts_.push_back(frames_);
    pieces_.push_back({std::make_shared<const Samples>(std::move(samples)), nullptr, 0, n});
    frames_ += n;
}

void PcmTrack::appendFile(std::shared_ptr<const PcmFile> file, std::int64_t first,
                          std::int64_t frames) {
    if (frames <= 0) return;
    starts_.push_back(frames_);
    pieces_.push_back({nullptr, std::move(file), first, frames});
    frames_ += frames;
}

void PcmTrack::append(const PcmTrack& other) {
    insert(frames_, other);
}

// Counts the frames that pieces refer to, not bytes allocated: two pieces on the same block both
// count. File pieces and shared silence count nothing.
std::int64_t PcmTrack::framesInMemory() const {
    std::int64_t n = 0;
    for (const Piece& p : pieces_)
        if (p.block && p.block != silentBlock()) n += p.frames;
    return n;
}

void PcmTrack::clear() {
    pieces_.clear();
    starts_.clear();
    frames_ = 0;
}

std::size_t PcmTrack::pieceAt(std::int64_t frame, std::int64_t* start) const {
    // The last piece starting at or before the frame.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), frame);
    // With starts 0, 100 and 250, frame 100 finds 250 and steps back to piece 1. A frame past the
    // end gives the last piece, so callers clamp first.
    std::size_t i = it == starts_.begin() ? 0 : static_cast<std::size_t>(it - starts_.begin()) - 1;
    if (start) *start = starts_.empty() ? 0 : starts_[i];
    return i;
}

// Makes frame a piece boundary and returns the index of the piece that begins there, or the piece
// count at the track's end. The sound and its length stay the same. Splitting a 150-frame piece
// with start 100 and offset 40 at frame 130 leaves a head of 30 frames and a tail of 120 with
// offset 70.
std::size_t PcmTrack::splitAt(std::int64_t frame) {
    if (frame >= frames_) return pieces_.size();
    if (frame <= 0) return 0;
    std::int64_t start = 0;
    const std::size_t i = pieceAt(frame, &start);
    if (start == frame) return i;
    Piece tail = pieces_[i];
    const std::int64_t head = frame - start;
    pieces_[i].frames = head;
    tail.offset += head;
    tail.frames -= head;
    pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(i) + 1, frame);
    return i + 1;
}

// The new track shares the blocks and files of this one, so its cost grows with the number of
// pieces and not with the length of the sound.
PcmTrack PcmTrack::slice(std::int64_t begin, std::int64_t end) const {
    PcmTrack out;
    begin = std::clamp<std::int64_t>(begin, 0, frames_);
    end = std::clamp<std::int64_t>(end, begin, frames_);
    if (begin == end) return out;
    std::int64_t start = 0;
    for (std::size_t i = pieceAt(begin, &start); i < pieces_.size() && start < end; ++i) {
        const Piece& p = pieces_[i];
        const std::int64_t from = std::max(begin, start), to = std::min(end, start + p.frames);
        if (to > from) {
            out.starts_.push_back(out.frames_);
            out.pieces_.push_back({p.block, p.file, p.offset + (from - start), to - from});
            out.frames_ += to - from;
        }
        start += p.frames;
    }
    return out;
}

void PcmTrack::erase(std::int64_t begin, std::int64_t end) {
    begin = std::clamp<std::int64_t>(begin, 0, frames_);
    end = std::clamp<std::int64_t>(end, begin, frames_);
    if (begin == end) return;
    const std::size_t first = splitAt(begin);
    // The end is split second because that can only add a piece after `first`. In the other order,
    // splitting at begin could shift `last` by one.
    const std::size_t last = splitAt(end);
    pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(first),
                  pieces_.begin() + static_cast<std::ptrdiff_t>(last));
    reindex();
}

// Only references are copied from the other track. A position outside this track is clamped to its
// start or end.
void PcmTrack::insert(std::int64_t at, const PcmTrack& other) {
    if (other.empty()) return;
    at = std::clamp<std::int64_t>(at, 0, frames_);
    const std::size_t i = splitAt(at);
    pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(i), other.pieces_.begin(),
                   other.pieces_.end());
    reindex();
}

void PcmTrack::insertSilence(std::int64_t at, std::int64_t frames) {
    if (frames <= 0) return;
    PcmTrack silence;
    for (std::int64_t left = frames; left > 0;) {
        // Each piece is capped at the shared block's length, since readers index straight into it.
        // Long silence thus costs a few list entries and no new samples.
        const std::int64_t n = std::min(left, kBlockFrames);
        silence.starts_.push_back(silence.frames_);
        silence.pieces_.push_back({silentBlock(), nullptr, 0, n});
        silence.frames_ += n;
        left -= n;
    }
    insert(at, silence);
}

// Passes the range to fn in order, at most 65536 frames at a time. The first nonzero answer, from
// a file read or from fn, ends the walk and is returned.
int PcmTrack::forEach(std::int64_t begin, std::int64_t end,
                      const std::function<int(const std::int16_t*, long)>& fn) const {
    begin = std::clamp<std::int64_t>(begin, 0, frames_);
    end = std::clamp<std::int64_t>(end, begin, frames_);
    if (begin == end) return 0;
    std::int64_t start = 0;
    Samples read;  // a chunk of a piece in a file
    for (std::size_t i = pieceAt(begin, &start); i < pieces_.size() && start < end; ++i) {
        const Piece& p = pieces_[i];
        const std::int64_t from = std::max(begin, start), to = std::min(end, start + p.frames);
        for (std::int64_t at = from; at < to;) {
            const long n = static_cast<long>(std::min<std::int64_t>(65536, to - at));
            const std::int16_t* samples = nullptr;
            if (p.file) {
                // The buffer is reused for the next chunk, so fn must not keep the pointer it is
                // given.
                read.resize(static_cast<std::size_t>(n) * 2);
                const int r = p.file->read(p.offset + at - start, n, read.data());
                if (r != 0) return r;
                samples = read.data();
            } else {
                samples = p.block->data() + (p.offset + at - start) * 2;
            }
            const int r = fn(samples, n);
            if (r != 0) return r;
            at += n;
        }
        start += p.frames;
    }
    return 0;
}

// Raises left and right as the file's version does. Silent pieces are skipped, since zeros cannot
// lift a peak that starts at 0 or more.
int PcmTrack::peaks(std::int64_t begin, std::int64_t end, int& left, int& right) const {
    begin = std::clamp<std::int64_t>(begin, 0, frames_);
    end = std::clamp<std::int64_t>(end, begin, frames_);
    if (begin == end) return 0;
    std::int64_t start = 0;
    for (std::size_t i = pieceAt(begin, &start); i < pieces_.size() && start < end; ++i) {
        const Piece& p = pieces_[i];
        const std::int64_t from = std::max(begin, start), to = std::min(end, start + p.frames);
        if (p.file) {
            const std::int64_t first = p.offset + from - start;
            if (const int r = p.file->peaks(first, first + to - from, left, right); r != 0)
                return r;
        } else if (p.block != silentBlock()) {
            peaksOfSamples(p.block->data() + (p.offset + from - start) * 2, to - from, left, right);
        }
        start += p.frames;
    }
    return 0;
}

// Frames asked for past the track's end are not written, so on success that part of out keeps what
// it held.
int PcmTrack::copyOut(std::int64_t begin, std::int64_t count, std::int16_t* out) const {
    std::int16_t* const first = out;
    const int r = forEach(begin, begin + count, [&](const std::int16_t* p, long n) {
        std::memcpy(out, p, static_cast<std::size_t>(n) * kFrameBytes);
        out += n * 2;
        return 0;
    });
    // What could not be read is silence, never what the buffer held before.
    if (r != 0) {
        // Limits the silence to frames the track really has. If 1000 are asked for, 600 exist and
        // reading fails after 200, frames 200 to 599 become zero.
        const std::int64_t have = std::clamp<std::int64_t>(frames_ - begin, 0, count);
        std::fill(out, first + have * 2, std::int16_t{0});
    }
    return r;
}

// Loads the whole track into memory. No code is returned, so a part that could not be read appears
// as silence.
Samples PcmTrack::flatten() const {
    Samples out(static_cast<std::size_t>(frames_) * 2);
    copyOut(0, frames_, out.data());
    return out;
}

int TrackBuilder::add(Samples samples) {
    const auto n = static_cast<std::int64_t>(samples.size() / 2);
    if (n == 0) return 0;
    // Once a file exists, even small blocks go there, which keeps the sound in order. With a limit
    // of 1000, two blocks of 400 stay in memory; a third would make 1200, so the 800 held move to
    // the file and the third follows.
    if (!file_ && frames_ + n <= memoryFrames_) {
        memory_.appendBlock(std::move(samples));
        frames_ += n;
        return 0;
    }
    if (!file_) {
        // Grown past what is held in memory: what there is moves to the file, and so does
        // everything after it.
        file_ = PcmFile::create();
        if (!file_) return err::FileCreation;
        const int r = memory_.forEach(0, memory_.frames(), [&](const std::int16_t* p, long k) {
            return file_->append(p, k);
        });
        if (r != 0) return r;
        memory_.clear();
    }
    const int r = file_->append(samples.data(), n);
    if (r == 0) frames_ += n;
    return r;
}

// Hands over the sound and leaves the builder empty for reuse. The file goes to the track as
// read-only.
PcmTrack TrackBuilder::take() {
    PcmTrack out;
    if (file_)
        out.appendFile(std::move(file_), 0, frames_);
    else
        out = std::move(memory_);
    memory_.clear();
    file_.reset();
    frames_ = 0;
    return out;
}

// The sound reaches out only after the decoder has reported its end, so a cancelled or failed
// decode leaves out as it was. A decoder that yields no frames at all still counts as success.
int decodeInto(Decoder& dec, PcmTrack& out, const std::function<bool()>& cancelled,
               const std::function<void(std::int64_t)>& progress, std::int64_t memoryFrames) {
    TrackBuilder built(memoryFrames);
    std::int64_t total = 0;
    Samples block;
    for (;;) {
        if (cancelled && cancelled()) return err::Unknown;
        if (block.empty()) block.reserve(static_cast<std::size_t>(PcmTrack::kBlockFrames) * 2);
        // read adds to the end of block, so each request is capped at the room left. The cap of
        // 65536 frames also sets how often cancellation is checked and progress reported.
        const auto room = PcmTrack::kBlockFrames - static_cast<std::int64_t>(block.size() / 2);
        const long n = dec.read(block, static_cast<long>(std::min<std::int64_t>(65536, room)));
        if (n < 0) return static_cast<int>(n);
        if (n > 0) {
            total += n;
            if (progress) progress(total);
        }
        if (n == 0 || static_cast<std::int64_t>(block.size() / 2) >= PcmTrack::kBlockFrames) {
            // A short last block gives back the room it did not fill.
            if (n == 0) block.shrink_to_fit();
            const int r = built.add(std::move(block));
            if (r != 0) return r;
            // The old vector was moved from, so a fresh one makes sure that the next round sees an
            // empty block and reserves room again.
            block = Samples();
            if (n == 0) {
                out.append(built.take());
                return 0;
            }
        }
    }
}

}  // namespace platform::media
