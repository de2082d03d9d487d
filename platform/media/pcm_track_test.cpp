#include "platform/media/pcm_track.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/media/media_test_util.h"
#include "platform/testing/test_support.h"

using platform::media::PcmTrack;
using platform::media::Samples;

namespace {

// Frames numbered from `first`, left and right told apart, so a misplaced frame shows.
Samples numbered(std::int64_t first, std::int64_t frames) {
    Samples s;
    for (std::int64_t f = first; f < first + frames; ++f) {
        s.push_back(static_cast<std::int16_t>(f % 30000));
        s.push_back(static_cast<std::int16_t>(-(f % 30000)));
    }
    return s;
}

PcmTrack blocksOf(const Samples& s, std::int64_t blockFrames) {
    PcmTrack t;
    for (std::size_t at = 0; at < s.size(); at += static_cast<std::size_t>(blockFrames) * 2)
        t.appendBlock(
            Samples(s.begin() + static_cast<std::ptrdiff_t>(at),
                    s.begin() + static_cast<std::ptrdiff_t>(std::min(
                                    s.size(), at + static_cast<std::size_t>(blockFrames) * 2))));
    return t;
}

Samples walked(const PcmTrack& t, std::int64_t begin, std::int64_t end) {
    Samples out;
    t.forEach(begin, end, [&](const std::int16_t* p, long n) {
        out.insert(out.end(), p, p + n * 2);
        return 0;
    });
    return out;
}

}  // namespace

// Every edit is checked against the same edit on one plain buffer, through each way of
// reading the track, over a run of random edits on pieces of uneven sizes.
TEST(PcmTrack, EditsMatchTheSameEditsOnOneBuffer) {
    std::mt19937 random(51);
    for (int round = 0; round < 40; ++round) {
        Samples model = numbered(0, 5000);
        PcmTrack track = blocksOf(model, 1 + random() % 700);
        PcmTrack clip;
        Samples clipModel;
        std::int64_t next = 100000;
        for (int step = 0; step < 30; ++step) {
            const auto frames = static_cast<std::int64_t>(model.size() / 2);
            ASSERT_EQ(track.frames(), frames);
            std::int64_t a = frames ? random() % (frames + 1) : 0;
            std::int64_t b = frames ? random() % (frames + 1) : 0;
            if (a > b) std::swap(a, b);
            auto at = [&](std::int64_t f) { return model.begin() + f * 2; };
            switch (random() % 5) {
                case 0:
                    track.erase(a, b);
                    model.erase(at(a), at(b));
                    break;
                case 1: {
                    clip = track.slice(a, b);
                    clipModel.assign(at(a), at(b));
                    break;
                }
                case 2: {
                    track.insert(a, clip);
                    model.insert(at(a), clipModel.begin(), clipModel.end());
                    break;
                }
                case 3: {
                    const std::int64_t n = random() % 900;
                    track.insertSilence(a, n);
                    model.insert(at(a), static_cast<std::size_t>(n) * 2, 0);
                    break;
                }
                default: {
                    const std::int64_t n = 1 + random() % 400;
                    PcmTrack more = PcmTrack::fromSamples(numbered(next, n));
                    Samples moreModel = numbered(next, n);
                    next += n;
                    track.insert(b, more);
                    model.insert(at(b), moreModel.begin(), moreModel.end());
                    break;
                }
            }
            ASSERT_EQ(track.flatten(), model) << "round " << round << " step " << step;
            // The clipboard keeps what was copied whatever happens to the track after.
            ASSERT_EQ(clip.flatten(), clipModel);
        }
        const auto frames = static_cast<std::int64_t>(model.size() / 2);
        const std::int64_t a = frames ? random() % frames : 0;
        const std::int64_t b = a + (frames ? random() % (frames - a + 1) : 0);
        EXPECT_EQ(walked(track, a, b), Samples(model.begin() + a * 2, model.begin() + b * 2));
        Samples part(static_cast<std::size_t>(b - a) * 2);
        track.copyOut(a, b - a, part.data());
        EXPECT_EQ(part, Samples(model.begin() + a * 2, model.begin() + b * 2));
    }
}

TEST(PcmTrack, RangesOutsideTheSoundAreClampedAndLongSilenceIsShared) {
    PcmTrack t = PcmTrack::fromSamples(numbered(0, 10));
    t.erase(8, 50);
    EXPECT_EQ(t.flatten(), numbered(0, 8));
    EXPECT_EQ(t.slice(-5, 3).flatten(), numbered(0, 3));
    t.insert(1000, PcmTrack::fromSamples(numbered(8, 2)));
    EXPECT_EQ(t.flatten(), numbered(0, 10));
    // Ten minutes of silence cost one shared block, not 100 MB.
    t.insertSilence(5, 10LL * 60 * 44100);
    EXPECT_EQ(t.frames(), 10 + 10LL * 60 * 44100);
    Samples head(20);
    t.copyOut(0, 10, head.data());
    Samples want = numbered(0, 5);
    want.resize(20, 0);
    EXPECT_EQ(head, want);
    Samples tail(10);
    t.copyOut(t.frames() - 5, 5, tail.data());
    EXPECT_EQ(tail, numbered(5, 5));
}

// A decoded sound is the file's samples, in blocks past the first; a walk stops at the
// first answer that is not zero and returns it.
TEST(PcmTrack, DecodedSoundHoldsTheFileAndWalksStopWhenTold) {
    testing_support::TempDir dir;
    const auto frames = PcmTrack::kBlockFrames * 2 + 1234;
    const Samples tone = media_test::testTone(static_cast<long>(frames));
    media_test::writeWav(dir / "a.wav", tone);
    platform::media::Decoder dec;
    ASSERT_EQ(dec.open((dir / "a.wav").string()), 0);
    PcmTrack t;
    std::int64_t told = 0;
    ASSERT_EQ(platform::media::decodeInto(dec, t, {}, [&](std::int64_t n) { told = n; }), 0);
    EXPECT_EQ(told, frames);
    EXPECT_EQ(t.flatten(), tone);
    int calls = 0;
    EXPECT_EQ(
        t.forEach(0, t.frames(), [&](const std::int16_t*, long) { return ++calls == 2 ? -7 : 0; }),
        -7);
    EXPECT_EQ(calls, 2);
    // A cancelled read keeps nothing of its own and says so.
    platform::media::Decoder again;
    ASSERT_EQ(again.open((dir / "a.wav").string()), 0);
    PcmTrack none;
    EXPECT_NE(platform::media::decodeInto(again, none, [] { return true; }), 0);
}
