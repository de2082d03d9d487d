// The sound editor: ranges cut, copied, reduced and silenced, and playing them.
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

// Worked out from the frame count and not from samples, so it also holds for a sound that is kept
// only as a file.
int RecorderSoundEditor::GetDuration() const {
    return clampInt(framesToMs(r_.frames_));
}

QString RecorderSoundEditor::GetDurationText(int, int) const {
    return formatPositionText(framesToMs(r_.frames_));
}

// Size as plain PCM, in 64 bits and not clamped, unlike the value sent with RecordingSize.
qint64 RecorderSoundEditor::GetSoundSize() const {
    return r_.frames_ * kFrameBytes;
}

int RecorderSoundEditor::CloseSound() {
    if (r_.recording_) return r_.fail(err::RecorderBusy);
    if (r_.busy_) {
        // Discarding the sound ends what is still being done with it.
        r_.cancel_ = true;
        // The wait comes before mutex_ is taken below: jobs lock it themselves, so waiting with it
        // held could block both sides for good.
        r_.waitIdle();
    }
    // Playback may share the held samples or read the held file, so it lets go before they are
    // released.
    r_.playback_->setSource({});
    PcmTrack released;
    std::lock_guard lock(r_.mutex_);
    released = std::move(r_.held_.pcm);
    r_.held_ = {};
    r_.frames_ = 0;
    releaseAside(std::move(released), {});
    r_.WaveformAnalyzer.analyzed_ = false;
    // Taken while mutex_ is held. Code that needs both locks must take them in this order to avoid
    // a deadlock.
    std::lock_guard peaksLock(r_.WaveformAnalyzer.peaksMutex_);
    r_.WaveformAnalyzer.peaks_.clear();
    return 0;
}

// Shared by copy, delete and reduce. The job edits a track of its own and puts it in place only on
// success, so a failed edit leaves the held sound as it was.
int SoundRecorder::editRange(int edit, int beginMs, int endMs) {
    if (frames_ == 0) return fail(err::NoSound);
    std::int64_t begin = clampFrame(beginMs), end = clampFrame(endMs);
    // The ends may come in either order: 3000 to 1000 ms means the same as 1000 to 3000.
    if (begin > end) std::swap(begin, end);
    playback_->setSource({});  // the sound playing is about to change
    const auto failed = [this, edit](int) { emit SoundEditDone(edit, 0); };
    return startJob(failed, [this, edit, begin, end] {
        post([this, edit] { emit SoundEditStarted(edit); });
        int result = 1;
        // A long recording may be held as a file only, and an edit needs its samples. A failure
        // here or in materialise ends the edit with result 0.
        int failure = bringIntoMemory();
        PcmTrack pcm, replaced;
        {
            std::lock_guard lock(mutex_);
            if (failure == 0 && !materialise()) failure = err::InvalidFile;
            if (failure != 0)
                result = 0;
            else
                pcm = held_.pcm;
        }
        if (result == 1) {
            switch (edit) {
                case EditCopy:
                    // An empty range fails and leaves the earlier clipboard content alone.
                    if (begin == end)
                        result = 0;
                    else {
                        PcmTrack clip = pcm.slice(begin, end);
                        std::lock_guard lock(mutex_);
                        // The old clip moves to replaced, which was declared outside the lock, so
                        // its samples are let go only after mutex_ is free.
                        replaced = std::exchange(clipboard_, std::move(clip));
                        hasClipboard_ = true;
                    }
                    break;
                case EditDelete:
                    // An empty range is not refused here, unlike in the other two cases, and the
                    // edit reports success.
                    pcm.erase(begin, end);
                    break;
                case EditReduce:
                    // Reducing to an empty range would silently throw the sound away.
                    if (begin == end)
                        result = 0;
                    else
                        pcm = pcm.slice(begin, end);
                    break;
            }
        }
        if (result == 1 && edit != EditCopy) {
            std::lock_guard lock(mutex_);
            // Track and both frame counts change under one lock, so PlayRange, which reads them
            // under the same lock, cannot pair new samples with an old length.
            replaced = std::exchange(held_.pcm, std::move(pcm));
            held_.frames = held_.pcm.frames();
            frames_ = held_.frames;
        }
        if (result == 1) WaveformAnalyzer.analyzed_ = false;
        // Without a failure code the only way to result 0 is an empty range, hence OutOfRange.
        if (result == 0) lastError_ = failure != 0 ? failure : err::OutOfRange;
        finishJob([this, edit, result] { emit SoundEditDone(edit, result); });
    });
}

int RecorderSoundEditor::CopyRange(int b, int e) {
    return r_.editRange(EditCopy, b, e);
}
int RecorderSoundEditor::DeleteRange(int b, int e) {
    return r_.editRange(EditDelete, b, e);
}
int RecorderSoundEditor::ReduceToRange(int b, int e) {
    return r_.editRange(EditReduce, b, e);
}

// Follows the same course as editRange, but does not refuse up front when frames_ is 0.
int RecorderSoundEditor::InsertSilence(int positionMs, int lengthMs) {
    if (lengthMs <= 0) return r_.fail(err::OutOfRange);
    // A negative position means the start: -500 becomes 0 before clampFrame sees it.
    std::int64_t at = r_.clampFrame(std::max(0, positionMs));
    std::int64_t len = msToFrames(lengthMs);
    r_.playback_->setSource({});
    const auto failed = [this](int) { emit r_.SoundEditDone(EditSilence, 0); };
    return r_.startJob(failed, [this, at, len] {
        r_.post([this] { emit r_.SoundEditStarted(EditSilence); });
        int result = 1;
        int failure = r_.bringIntoMemory();
        PcmTrack pcm;
        {
            std::lock_guard lock(r_.mutex_);
            if (failure == 0 && !r_.materialise()) failure = err::InvalidFile;
            if (failure != 0)
                result = 0;
            else
                pcm = r_.held_.pcm;
        }
        if (result == 1) {
            // Done on the job's own track without the lock, so the held sound stays readable
            // meanwhile.
            pcm.insertSilence(at, len);
            {
                std::lock_guard lock(r_.mutex_);
                // After the swap pcm holds the old track, which is let go only once the lock's
                // block has ended.
                std::swap(r_.held_.pcm, pcm);
                r_.held_.frames = r_.held_.pcm.frames();
                r_.frames_ = r_.held_.frames;
            }
            r_.WaveformAnalyzer.analyzed_ = false;
        }
        if (result == 0) r_.lastError_ = failure;
        r_.finishJob([this, result] { emit r_.SoundEditDone(EditSilence, result); });
    });
}

int RecorderSoundEditor::Play() {
    return PlayRange(0, -1);
}

int RecorderSoundEditor::PlayRange(int beginMs, int endMs) {
    if (r_.frames_ == 0) return r_.fail(err::NoSound);
    SoundPlayback::Source src;
    {
        std::lock_guard lock(r_.mutex_);
        // The sound playing shares the held samples: nothing is copied, and an edit made
        // meanwhile changes a track of its own.
        if (r_.held_.sourcePath.empty())
            src.pcm = std::make_shared<const PcmTrack>(r_.held_.pcm);
        else
            src.path = r_.held_.sourcePath;
        src.frames = r_.held_.frames;
    }
    // Clamped to the current length and put in order, so reversed ends play the same stretch.
    std::int64_t b = r_.clampFrame(beginMs), e = r_.clampFrame(endMs);
    if (b > e) std::swap(b, e);
    // The source must be set before play, which works on whatever source is current.
    r_.playback_->setSource(std::move(src));
    int res = r_.playback_->play(b, e);
    if (res != 0) return r_.fail(res);
    r_.post([this] { emit r_.SoundPlaybackPlaying(); });
    return 0;
}

int RecorderSoundEditor::PausePlayback() {
    // Only a playing sound can be paused; a stopped or already paused one is answered with
    // NoSound.
    if (r_.playback_->state() != SoundPlayback::Playing) return r_.fail(err::NoSound);
    r_.playback_->pause();
    r_.post([this] { emit r_.SoundPlaybackPaused(); });
    return 0;
}

int RecorderSoundEditor::ResumePlayback() {
    if (r_.playback_->state() != SoundPlayback::Paused) return r_.fail(err::NoSound);
    r_.playback_->resume();
    // Resuming sends the same event as a fresh start, so a listener cannot tell the two apart by
    // it.
    r_.post([this] { emit r_.SoundPlaybackPlaying(); });
    return 0;
}

int RecorderSoundEditor::StopPlayback() {
    // Read before stopping, because afterwards it would no longer tell whether anything was
    // active. Stopping when idle returns 0 and sends no event.
    auto st = r_.playback_->state();
    r_.playback_->stop();
    if (st == SoundPlayback::Playing || st == SoundPlayback::Paused)
        r_.post([this] { emit r_.SoundPlaybackStopped(); });
    return 0;
}

}  // namespace platform::media
