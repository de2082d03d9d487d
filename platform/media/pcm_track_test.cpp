#include "platform/media/pcm_track.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <random>

#include "platform/media/media_test_util.h"
#include "platform/testing/test_support.h"

using platform::media::PcmFile;
using platform::media::PcmTrack;
using platform::media::Samples;
using platform::media::TrackBuilder;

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

// The samples in blocks of that many frames; with inFile, all of them in a PCM file.
PcmTrack blocksOf(const Samples& s, std::int64_t blockFrames, bool inFile = false) {
    TrackBuilder t(inFile ? 0 : INT64_MAX);
    for (std::size_t at = 0; at < s.size(); at += static_cast<std::size_t>(blockFrames) * 2)
        EXPECT_EQ(t.add(Samples(
                      s.begin() + static_cast<std::ptrdiff_t>(at),
                      s.begin() + static_cast<std::ptrdiff_t>(std::min(
                                      s.size(), at + static_cast<std::size_t>(blockFrames) * 2)))),
                  0);
    return t.take();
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
// reading the track, over a run of random edits on pieces of uneven sizes; every other
// round the sound starts in a PCM file instead of memory.
TEST(PcmTrack, EditsMatchTheSameEditsOnOneBuffer) {
    std::mt19937 random(51);
    for (int round = 0; round < 40; ++round) {
        Samples model = numbered(0, 5000);
        const bool inFile = round % 2 == 1;
        PcmTrack track = blocksOf(model, 1 + random() % 700, inFile);
        ASSERT_EQ(track.framesInMemory(), inFile ? 0 : 5000);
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

    // Past the memory limit the whole sound is in a file: the same samples, none in memory.
    platform::media::Decoder spilled;
    ASSERT_EQ(spilled.open((dir / "a.wav").string()), 0);
    PcmTrack f;
    ASSERT_EQ(platform::media::decodeInto(spilled, f, {}, {}, PcmTrack::kBlockFrames), 0);
    EXPECT_EQ(f.framesInMemory(), 0);
    EXPECT_EQ(f.flatten(), tone);
}

// The peaks of any stretch, from the file's overview where it can and the samples where it
// must, are those of the samples themselves: over pieces cut from the file at odd places,
// beside memory and silence, for ranges that start and end anywhere.
TEST(PcmTrack, PeaksOfAStretchAreThoseOfItsSamples) {
    std::mt19937 random(7);
    Samples noise(static_cast<std::size_t>(9 * PcmFile::kOverviewFrames + 123) * 2);
    for (auto& v : noise) v = static_cast<std::int16_t>(static_cast<int>(random() % 65536) - 32768);
    PcmTrack t = blocksOf(noise, 5000, true);
    t.erase(3 * PcmFile::kOverviewFrames - 7, 4 * PcmFile::kOverviewFrames + 11);
    t.insertSilence(1000, 777);
    t.insert(20000, PcmTrack::fromSamples(numbered(0, 300)));
    t.insert(5, t.slice(100, 2 * PcmFile::kOverviewFrames + 50));
    const Samples flat = t.flatten();
    for (int round = 0; round < 300; ++round) {
        std::int64_t a = random() % (t.frames() + 1), b = random() % (t.frames() + 1);
        if (a > b) std::swap(a, b);
        int wantL = 0, wantR = 0;
        for (std::int64_t f = a; f < b; ++f) {
            wantL = std::max(wantL, std::abs(int(flat[f * 2])));
            wantR = std::max(wantR, std::abs(int(flat[f * 2 + 1])));
        }
        int left = 0, right = 0;
        ASSERT_EQ(t.peaks(a, b, left, right), 0);
        ASSERT_EQ(left, wantL) << a << ".." << b;
        ASSERT_EQ(right, wantR) << a << ".." << b;
    }
}

// A disk that takes no more (here the file size limit) fails the write that does not fit,
// says so, and keeps every frame written before it whole; writing goes on once there is room.
TEST(PcmTrack, AFailedWriteToTheFileLosesNothingWritten) {
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    TrackBuilder b(0);
    ASSERT_EQ(b.add(numbered(0, 1000)), 0);
    rlimit small = old;
    small.rlim_cur = 1000 * 4 + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_EQ(b.add(numbered(1000, 1000)), platform::media::err::FileCreation);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(b.frames(), 1000);
    ASSERT_EQ(b.add(numbered(5000, 10)), 0);
    Samples want = numbered(0, 1000);
    const Samples more = numbered(5000, 10);
    want.insert(want.end(), more.begin(), more.end());
    EXPECT_EQ(b.take().flatten(), want);
}
