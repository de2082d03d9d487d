// Input devices and recording from them.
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

namespace {
// Recording needs an input only: a machine without speakers still records.
bool haveInputDevices() {
    // Only the exact value null switches real input off. An unset variable gives a null pointer,
    // which is tested before the comparison.
    const char* v = std::getenv("MELLOWIN_AUDIO");
    if (v && std::strcmp(v, "null") == 0) return false;
    const AudioModule* audio = audioModule();
    return audio && !audio->inputs().isEmpty();
}
}  // namespace

// The first argument is not used. An earlier SelectInputDevice choice is reset to device 0.
int SoundRecorder::InitRecording(qintptr, int& device, int& channel) {
    device = 0;
    channel = 0;
    inputDevice_ = 0;
    return 0;
}

// The result is at least 1, so index 0 passes the range checks below even on a machine without
// inputs.
int SoundRecorder::GetInputDeviceCount() const {
    // Without a device the null input stands in, so recording behaves the same.
    return haveInputDevices() ? static_cast<int>(audioModule()->inputs().size()) : 1;
}

QString SoundRecorder::GetInputDeviceName(int device) const {
    if (device < 0 || device >= GetInputDeviceCount()) return {};
    if (!haveInputDevices()) return QStringLiteral("Null input (no sound device)");
    return audioModule()->inputs().value(device);
}

int SoundRecorder::GetInputChannelCount(int device) const {
    return device >= 0 && device < GetInputDeviceCount() ? 1 : 0;
}

QString SoundRecorder::GetInputChannelName(int device, int channel) const {
    return GetInputChannelCount(device) > channel && channel >= 0 ? QStringLiteral("Master")
                                                                  : QString();
}

int SoundRecorder::GetCurrentInputChannel(int) const {
    return 0;
}

int SoundRecorder::SelectInputDevice(int device) {
    if (device < 0 || device >= GetInputDeviceCount()) return fail(err::InvalidInputDevice);
    // The choice is read once, when StartRecording opens the input, so a change in the middle of a
    // recording is refused.
    if (recording_) return fail(err::RecorderBusy);
    inputDevice_ = device;
    return 0;
}

// One volume serves every device: the index is checked, and -1 returned when it is out of range,
// but it does not select a value.
int SoundRecorder::GetInputVolume(int device, int) const {
    if (device < 0 || device >= GetInputDeviceCount()) return -1;
    return inputVolume_;
}

int SoundRecorder::SetInputVolume(int device, int, int volume) {
    if (device < 0 || device >= GetInputDeviceCount()) return fail(err::InvalidInputDevice);
    // Out of range values are pulled in, not refused: 150 is kept as 100 and reaches an open
    // source as 1.0. With no source open the value waits here until StartRecording applies it.
    inputVolume_ = std::clamp(volume, 0, 100);
    if (source_) source_->setVolume(inputVolume_ / 100.0);
    return 0;
}

// An input that does not open still returns 0. That failure is told by lastError_ and by
// RecordingStopped(0), so a caller must not take 0 as proof that recording runs.
int SoundRecorder::StartRecording(int rate, int channels, int bits, const QString&) {
    // One format is accepted because recordTick reads the input as 16-bit samples in left and
    // right pairs, without converting.
    if (rate != kRate || channels != kChannels || bits != 16) return fail(err::InvalidInputFormat);
    if (recording_ || busy_) return fail(err::RecorderBusy);
    recorded_.clear();
    recording_ = true;
    recPaused_ = false;
    recClockBase_ = 0;
    if (haveInputDevices()) {
        source_.reset(audioModule()->openInput(inputDevice_, kRate, kChannels));
        if (source_) {
            source_->setVolume(inputVolume_ / 100.0);
            sourceIo_ = source_->start();
        }
        // When openInput gives nothing, sourceIo_ is still null from the last stop or failure, so
        // the first test keeps source_ from being dereferenced. Keep clearing both together.
        if (!sourceIo_ || source_->error() != DeviceError::None) {
            source_.reset();
            sourceIo_ = nullptr;
            recording_ = false;
            lastError_ = err::InvalidInputDevice;
            post([this] {
                emit RecordingStarted();
                emit RecordingStopped(0);
            });
            return 0;
        }
    }
    // Started after the input is open. Only the null input takes its length from this clock; a
    // real input is as long as the bytes it delivers.
    recClock_.start();
    recTimer_.start();
    post([this] { emit RecordingStarted(); });
    return 0;
}

// Moves new input into recorded_, measures its peaks and posts the progress. PauseRecording and
// StopRecording call it directly as well, to collect what arrived last.
void SoundRecorder::recordTick() {
    if (!recording_) return;
    // Frames already in the spool file are no longer in recorded_, so the length of the take is
    // the sum of both.
    const std::int64_t spooled = spool_ ? spool_->frames : 0;
    std::size_t before = recorded_.size();
    if (sourceIo_) {
        // Read before the pause is tested, so input that arrives around a pause is thrown away
        // here and does not turn up in the take after resuming.
        QByteArray bytes = sourceIo_->readAll();
        if (!recPaused_) {
            auto n = bytes.size() / 2;
            const auto* p = reinterpret_cast<const std::int16_t*>(bytes.constData());
            // Only whole left and right pairs are added: 10 bytes are 5 samples, of which 4 go in.
            // Even indexes therefore stay left and odd ones right.
            recorded_.insert(recorded_.end(), p, p + n - (n % 2));
        }
    } else if (!recPaused_) {
        // The null input: silence on the virtual clock.
        qint64 ms = recClockBase_ + recClock_.elapsed();
        // If the clock stands for 5000 frames and 4000 are spooled, want is 1000 and recorded_
        // grows to 2000 zero samples. It is only ever grown here, never cut.
        const std::int64_t want = msToFrames(ms) - spooled;
        if (want * 2 > static_cast<std::int64_t>(recorded_.size()))
            recorded_.resize(static_cast<std::size_t>(want) * 2, 0);
    }
    int left = 0, right = 0;
    // Only samples added by this call count, so the meter shows the current level and not the
    // loudest so far. Widening to int first matters for -32768, whose absolute value does not fit
    // 16 bits; the 32768 is capped when emitted.
    for (std::size_t i = before; i + 1 < recorded_.size(); i += 2) {
        left = std::max(left, std::abs(int(recorded_[i])));
        right = std::max(right, std::abs(int(recorded_[i + 1])));
    }
    // Taken before spoolOut, since the spooled count read at the top matches recorded_ only until
    // then.
    auto frames = spooled + static_cast<std::int64_t>(recorded_.size() / 2);
    if (static_cast<std::int64_t>(recorded_.size() / 2) >= recordSpoolFrames) spoolOut();
    // Paused, the input is only drained: nothing grows, and a size would overwrite what the
    // window says of the pause.
    if (recPaused_) return;
    // Queued like every event, also when a pause or stop collects the last input.
    post([this, left, right, frames] {
        emit VUMeterValueChange(std::min(left, 32767), std::min(right, 32767));
        emit RecordingSize(clampInt(frames * kFrameBytes));
        emit RecordingDuration(clampInt(framesToMs(frames)));
    });
}

int SoundRecorder::PauseRecording() {
    if (!recording_ || recPaused_) return fail(err::RecorderBusy);
    // Must come before recPaused_ is set, or the input since the last tick would be dropped as
    // paused.
    recordTick();
    recPaused_ = true;
    // The base sums the finished stretches. With 3000 ms recorded, a pause of any length and 2000
    // ms more, the null input stands at 3000 + 2000 = 5000 ms, because ResumeRecording restarts
    // the clock.
    recClockBase_ += recClock_.elapsed();
    if (source_) source_->suspend();
    post([this] { emit RecordingPaused(); });
    return 0;
}

int SoundRecorder::ResumeRecording() {
    if (!recording_ || !recPaused_) return fail(err::RecorderBusy);
    recPaused_ = false;
    recClock_.restart();
    if (source_) source_->resume();
    post([this] { emit RecordingResumed(); });
    return 0;
}

int SoundRecorder::StopRecording() {
    if (!recording_) {
        // The editor's Abort also lands here while a sound is being read: stop that instead.
        if (busy_) {
            // This only asks the job to stop and returns without waiting for its end.
            cancel_ = true;
            return 0;
        }
        return fail(err::NoSound);
    }
    // Runs while recording_ is still true and the source still open; after either changes, the
    // last input could not be collected.
    recordTick();
    recTimer_.stop();
    recording_ = false;
    if (source_) {
        source_->stop();
        source_.reset();
        sourceIo_ = nullptr;
    }
    Samples take;
    std::string spooled;
    std::int64_t frames = 0;
    if (spool_) {
        // The rest goes after what is in the file, whose header now gets its length.
        spoolOut();
        frames = spool_->frames;
        // The length is known only now, so the header at the start of the file is written again
        // before closing. An error in the writes or the close shows in fail() below.
        spool_->out.seekp(0);
        writeWavHeader(spool_->out, frames);
        spool_->out.close();
        spooled = spool_->out.fail() ? std::string() : spool_->path;
        spool_.reset();
        if (spooled.empty()) frames = 0;
    } else {
        // Swapping hands the samples over without a copy and leaves recorded_ empty.
        take.swap(recorded_);
        frames = static_cast<std::int64_t>(take.size() / 2);
    }
    // Copied here so that a later change of sessionMode_ cannot alter the choice this job makes
    // between keeping the file and combining.
    const int mode = sessionMode_;
    const auto failed = [this](int code) { emit RecordingFinalizationDone(code); };
    int r = startJob(failed, [this, take = std::move(take), frames, spooled, mode]() mutable {
        post([this, frames] {
            emit RecordingDuration(clampInt(framesToMs(frames)));
            emit RecordingStopped(1);
            emit RecordingFinalizationStarted();
        });
        int res = 0;
        if (!spooled.empty() && mode == SessionNew) {
            // A long new recording stays in its file, read again when needed.
            std::lock_guard lock(mutex_);
            // Only the path and length are held, with no samples. PlayRange sees the path and
            // plays from the file, and an edit first brings the sound into memory.
            held_ = Held{{}, spooled, frames};
            frames_ = frames;
            WaveformAnalyzer.analyzed_ = false;
        } else {
            // With a spool file, take is empty and the track is filled by decoding that file.
            // Without one, the track takes over the samples and nothing is decoded.
            PcmTrack sound = PcmTrack::fromSamples(std::move(take));
            if (!spooled.empty()) {
                Decoder dec;
                if (dec.open(spooled) != 0 || decodeInto(dec, sound, {}, {}, holdLimitFrames) != 0)
                    res = err::InvalidFile;
            }
            if (res == 0) res = combine(std::move(sound));
        }
        // Set before finishJob, so the error is in place by the time the final event is emitted.
        if (res != 0) lastError_ = res;
        finishJob([this, res] { emit RecordingFinalizationDone(res); });
    });
    return r;
}

}  // namespace platform::media
