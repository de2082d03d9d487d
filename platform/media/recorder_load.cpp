// Loading a sound from a file or an address, and what the other controls take of it.
#include "platform/media/recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/fs/fs.h"
#include "platform/media/playback.h"
#include "platform/media/recorder_parts.h"
#include "platform/media/switches.h"
#include "platform/memory/heap.h"

namespace platform::media {

using namespace recorder_parts;

int SoundRecorder::LoadSoundFile(int rate, int channels, int bits, const QString&,
                                 const QString& path) {
    if (rate != kRate || channels != kChannels || bits != 16) return fail(err::InvalidInputFormat);
    std::string native = nativePath(path);
    Decoder dec;
    int r = dec.open(native);
    if (r != 0) return fail(r);
    return loadInto(native, false);
}

int SoundRecorder::LoadSoundUrl(int rate, int channels, int bits, const QString&,
                                const QString& url) {
    if (rate != kRate || channels != kChannels || bits != 16) return fail(err::InvalidInputFormat);
    return loadInto(url.toStdString(), true);
}

int SoundRecorder::loadInto(const std::string& source, bool network) {
    const int mode = sessionMode_;
    const auto failed = [this](int) { emit RecordingStopped(0); };
    return startJob(failed, [this, source, network, mode] {
        if (network) post([this] { emit ConnectionToUrlStarted(); });
        Decoder dec;
        const auto started = std::chrono::steady_clock::now();
        const auto deadline = started + std::chrono::seconds(networkMaxSeconds.load());
        // Abort and the time limit reach a connection that is still being made.
        dec.setInterrupt([this, deadline] {
            return cancel_.load() || std::chrono::steady_clock::now() > deadline;
        });
        // An address load reads only from the network, never a local file by its name.
        QString lower = QString::fromStdString(source).left(8).toLower();
        bool web = lower.startsWith("http://") || lower.startsWith("https://");
        int r = network && !web ? err::InvalidFile : dec.open(source, network);
        if (network) post([this, r] { emit ConnectionToUrlDone(r == 0 ? 1 : 0); });
        if (r != 0) {
            lastError_ = r;
            finishJob([this] {
                emit RecordingStarted();
                emit RecordingStopped(0);
            });
            return;
        }
        post([this] { emit RecordingStarted(); });
        // The sound is taken a block at a time: it never grows by doubling into a copy, and
        // past the hold limit it goes to a file (a new sound from a local file is only
        // counted past the limit, below).
        TrackBuilder in(!network && mode == SessionNew ? INT64_MAX : holdLimitFrames.load());
        Samples block, scratch;
        std::int64_t frames = 0, reported = 0;
        auto lastReport = std::chrono::steady_clock::time_point();
        // A file known to be long is never taken into memory at all.
        bool keepFile =
            !network && mode == SessionNew && dec.durationMs() >= framesToMs(holdLimitFrames);
        while (true) {
            if (cancel_) {
                r = err::Unknown;
                break;
            }
            if (!keepFile && block.empty())
                block.reserve(static_cast<std::size_t>(PcmTrack::kBlockFrames) * 2);
            const auto room = PcmTrack::kBlockFrames - static_cast<std::int64_t>(block.size() / 2);
            // Past the hold limit the PCM is only counted, not kept.
            long n = dec.read(keepFile ? scratch : block,
                              static_cast<long>(std::min<std::int64_t>(65536, room)));
            scratch.clear();
            if (static_cast<std::int64_t>(block.size() / 2) >= PcmTrack::kBlockFrames) {
                if (const int e = in.add(std::move(block)); e != 0) n = e;
                block = Samples();
            }
            if (n < 0) {
                // An abort breaks a read off as well: it ends as an abort, not as a failed read.
                r = cancel_ ? err::Unknown : static_cast<int>(n);
                break;
            }
            if (n == 0) break;
            frames += n;
            if (network) {
                const auto spent = std::chrono::steady_clock::now() - started;
                if (frames > networkMaxFrames) {
                    r = err::OutOfRange;  // longer than a sound the editor takes in
                    break;
                }
                if (spent > std::chrono::seconds(networkMaxSeconds.load())) {
                    r = err::Unavailable;  // the address took too long
                    break;
                }
            }
            if (!keepFile && !network && mode == SessionNew && frames >= holdLimitFrames) {
                keepFile = true;
                in.take();
                Samples().swap(block);
            }
            // Told every half second of sound, but no more than ten times a second: a file
            // decodes far faster than it plays, and every report repaints the window.
            const auto now = std::chrono::steady_clock::now();
            if (frames - reported >= kRate / 2 &&
                now - lastReport >= std::chrono::milliseconds(100)) {
                reported = frames;
                lastReport = now;
                post([this, frames] {
                    emit RecordingSize(clampInt(frames * kFrameBytes));
                    emit RecordingDuration(clampInt(framesToMs(frames)));
                });
            }
        }
        if (r == 0 && frames == 0) r = err::InvalidFile;
        if (r != 0) {
            lastError_ = r;
            finishJob([this] { emit RecordingStopped(0); });
            return;
        }
        if (keepFile) {
            std::lock_guard lock(mutex_);
            held_ = Held{{}, source, frames};
            frames_ = frames;
            WaveformAnalyzer.analyzed_ = false;
        } else {
            block.shrink_to_fit();
            r = in.add(std::move(block));
            if (r == 0) r = combine(in.take());
        }
        finishRecording(r, frames);
    });
}

int SoundRecorder::settlePartFile(int result, const std::filesystem::path& part,
                                  const std::filesystem::path& target) {
    std::error_code ec;
    if (result == 0) {
        std::filesystem::rename(part, target, ec);
        if (ec) result = err::FileCreation;
    }
    if (result != 0) {
        std::filesystem::remove(part, ec);
        lastError_ = result;
    }
    return result;
}

void SoundRecorder::finishRecording(int result, std::int64_t frames) {
    if (result != 0) {
        lastError_ = result;
        finishJob([this] { emit RecordingStopped(0); });
        return;
    }
    finishJob([this, frames] {
        emit RecordingSize(clampInt(frames * kFrameBytes));
        emit RecordingDuration(clampInt(framesToMs(frames)));
        emit RecordingStopped(1);
        emit RecordingFinalizationStarted();
        emit RecordingFinalizationDone(0);
    });
}

int SoundRecorder::PasteClipboard(int rate, int channels, int bits, const QString&) {
    if (rate != kRate || channels != kChannels || bits != 16) return fail(err::InvalidInputFormat);
    PcmTrack clip;
    {
        std::lock_guard lock(mutex_);
        clip = clipboard_;
    }
    if (clip.empty()) return fail(err::NoSound);
    const auto failed = [this](int) { emit RecordingStopped(0); };
    return startJob(failed, [this, clip = std::move(clip)]() mutable {
        post([this] { emit RecordingStarted(); });
        std::int64_t frames = clip.frames();
        int r = combine(std::move(clip));
        finishRecording(r, frames);
    });
}

bool SoundRecorder::HasClipboardSound() const {
    // Asked by the window's menu timer: never waits for an edit that holds the lock.
    return hasClipboard_;
}

int SoundRecorder::SetSessionMode(int mode) {
    if (mode < SessionNew || mode > SessionInsert) return fail(err::OutOfRange);
    sessionMode_ = mode;
    return 0;
}

int SoundRecorder::SetInsertPosition(int ms) {
    insertFrame_ = msToFrames(std::max(0, ms));
    return 0;
}

int SoundRecorder::SetMixPosition(int ms) {
    mixFrame_ = msToFrames(std::max(0, ms));
    return 0;
}

int SoundRecorder::ApplyBackgroundSound(int beginMs, int endMs, int loop, float volume, int) {
    background_ =
        Background{true, std::max(0, beginMs), endMs, loop != 0, std::clamp(volume, 0.f, 400.f)};
    return 0;
}

SoundRecorder::SoundHandOver SoundRecorder::takeSound(bool asOneBuffer) const {
    SoundHandOver out;
    {
        std::lock_guard lock(mutex_);
        out.track = held_.pcm;
        out.sourcePath = held_.sourcePath;
        out.frames = held_.frames;
    }
    if (asOneBuffer) out.pcm = out.track.flatten();
    return out;
}

}  // namespace platform::media
