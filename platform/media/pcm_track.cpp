#include "platform/media/pcm_track.h"

#include <algorithm>
#include <cstring>

namespace platform::media {

namespace {
// Silence is one block of zeros that every silent piece shares.
const std::shared_ptr<const Samples>& silentBlock() {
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
    samples.resize(static_cast<std::size_t>(n) * 2);
    starts_.push_back(frames_);
    pieces_.push_back({std::make_shared<const Samples>(std::move(samples)), 0, n});
    frames_ += n;
}

void PcmTrack::append(const PcmTrack& other) {
    insert(frames_, other);
}

void PcmTrack::clear() {
    pieces_.clear();
    starts_.clear();
    frames_ = 0;
}

std::size_t PcmTrack::pieceAt(std::int64_t frame, std::int64_t* start) const {
    // The last piece starting at or before the frame.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), frame);
    std::size_t i = it == starts_.begin() ? 0 : static_cast<std::size_t>(it - starts_.begin()) - 1;
    if (start) *start = starts_.empty() ? 0 : starts_[i];
    return i;
}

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
            out.pieces_.push_back({p.block, p.offset + (from - start), to - from});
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
    const std::size_t last = splitAt(end);
    pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(first),
                  pieces_.begin() + static_cast<std::ptrdiff_t>(last));
    reindex();
}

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
        const std::int64_t n = std::min(left, kBlockFrames);
        silence.starts_.push_back(silence.frames_);
        silence.pieces_.push_back({silentBlock(), 0, n});
        silence.frames_ += n;
        left -= n;
    }
    insert(at, silence);
}

int PcmTrack::forEach(std::int64_t begin, std::int64_t end,
                      const std::function<int(const std::int16_t*, long)>& fn) const {
    begin = std::clamp<std::int64_t>(begin, 0, frames_);
    end = std::clamp<std::int64_t>(end, begin, frames_);
    if (begin == end) return 0;
    std::int64_t start = 0;
    for (std::size_t i = pieceAt(begin, &start); i < pieces_.size() && start < end; ++i) {
        const Piece& p = pieces_[i];
        const std::int64_t from = std::max(begin, start), to = std::min(end, start + p.frames);
        for (std::int64_t at = from; at < to;) {
            const long n = static_cast<long>(std::min<std::int64_t>(65536, to - at));
            const int r = fn(p.block->data() + (p.offset + at - start) * 2, n);
            if (r != 0) return r;
            at += n;
        }
        start += p.frames;
    }
    return 0;
}

void PcmTrack::copyOut(std::int64_t begin, std::int64_t count, std::int16_t* out) const {
    forEach(begin, begin + count, [&](const std::int16_t* p, long n) {
        std::memcpy(out, p, static_cast<std::size_t>(n) * kFrameBytes);
        out += n * 2;
        return 0;
    });
}

Samples PcmTrack::flatten() const {
    Samples out(static_cast<std::size_t>(frames_) * 2);
    copyOut(0, frames_, out.data());
    return out;
}

int decodeInto(Decoder& dec, PcmTrack& out, const std::function<bool()>& cancelled,
               const std::function<void(std::int64_t)>& progress) {
    std::int64_t total = 0;
    Samples block;
    for (;;) {
        if (cancelled && cancelled()) return err::Unknown;
        if (block.empty()) block.reserve(static_cast<std::size_t>(PcmTrack::kBlockFrames) * 2);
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
            out.appendBlock(std::move(block));
            block = Samples();
            if (n == 0) return 0;
        }
    }
}

}  // namespace platform::media
