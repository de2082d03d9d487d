#include "platform/media/playback.h"

#include <QIODevice>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/media/audio_module.h"

namespace platform::media {

bool audioIsNull() {
    const char* v = std::getenv("MELLOWIN_AUDIO");
    if (v && std::strcmp(v, "null") == 0) return true;
    const AudioModule* audio = audioModule();
    return !audio || !audio->haveOutputs();
}

// The bytes between the decoding thread and the device's pull; holds about a second.
class RingDevice : public QIODevice {
public:
    RingDevice() { open(QIODevice::ReadOnly); }
    bool push(const char* data, qint64 len, const std::atomic<bool>& stop) {
        std::unique_lock lock(m_);
        space_.wait(lock, [&] { return stop || buf_.size() < kCap; });
        if (stop) return false;
        buf_.insert(buf_.end(), data, data + len);
        pushed_ += len;
        filled_.notify_all();
        return true;
    }
    // Waits until `bytes` are held, the producer is done or the time is up.
    void waitFill(std::size_t bytes, const std::atomic<bool>& done,
                  std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        filled_.wait_for(lock, limit, [&] { return done.load() || buf_.size() >= bytes; });
    }
    void producerFinished() {
        std::lock_guard lock(m_);
        filled_.notify_all();
    }
    void clear() {
        std::lock_guard lock(m_);
        buf_.clear();
        space_.notify_all();
    }
    void wakeAll() { space_.notify_all(); }
    bool empty() {
        std::lock_guard lock(m_);
        return buf_.empty();
    }
    // Bytes handed in since the start.
    qint64 pushed() {
        std::lock_guard lock(m_);
        return pushed_;
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        std::lock_guard lock(m_);
        return static_cast<qint64>(buf_.size()) + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 max) override {
        std::lock_guard lock(m_);
        qint64 n = std::min<qint64>(max, static_cast<qint64>(buf_.size()));
        std::copy(buf_.begin(), buf_.begin() + n, data);
        buf_.erase(buf_.begin(), buf_.begin() + n);
        space_.notify_all();
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

public:
    static constexpr std::size_t kCap = kRate * kFrameBytes;

private:
    mutable std::mutex m_;
    std::condition_variable space_;
    std::condition_variable filled_;
    std::deque<char> buf_;
    qint64 pushed_ = 0;
};

SoundPlayback::SoundPlayback(QObject* parent) : QObject(parent) {
    poll_.setInterval(50);
    connect(&poll_, &QTimer::timeout, this, &SoundPlayback::pollDevice);
}

SoundPlayback::~SoundPlayback() {
    halt();
}

void SoundPlayback::onDevice(const std::function<void()>& f) {
    device_.call(f);
}

void SoundPlayback::setSource(Source source) {
    halt();
    source_ = std::move(source);
    position_ = 0;
    state_ = Idle;
}

void SoundPlayback::halt() {
    stop_ = true;
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    wake_.notify_all();
    if (ring_) ring_->wakeAll();
    thread_.stop();
    stop_ = false;
    poll_.stop();
    if (sink_) {
        onDevice([this] {
            sink_->stop();
            delete sink_;
        });
        sink_ = nullptr;
    }
    ring_.reset();
    ++generation_;
}

int SoundPlayback::play(std::int64_t fromFrame, std::int64_t toFrame) {
    halt();
    if (!source_.pcm && source_.path.empty()) return err::NoSound;
    position_ = fromFrame;
    producerDone_ = false;
    draining_ = false;
    if (!audioIsNull()) ring_ = std::make_shared<RingDevice>();
    {
        std::lock_guard lock(mutex_);
        chunkFrame_ = pausedAt_ = fromFrame;
        chunkFrames_ = 0;
        chunkStart_ = std::chrono::steady_clock::now();
    }
    state_ = Playing;
    unsigned gen = generation_;
    // Told to end by halt(), which wakes it wherever it waits.
    thread_.start([this, fromFrame, toFrame, gen] { run(fromFrame, toFrame, gen); }, {});
    if (ring_) {
        // The device starts on a quarter second of sound: a sink that finds nothing to
        // read at its start goes idle and may never ask again.
        ring_->waitFill(RingDevice::kCap / 4, producerDone_, std::chrono::milliseconds(1000));
        bool opened = false;
        onDevice([&] {
            sink_ = audioModule()->openOutput(kRate, kChannels);
            if (!sink_) return;
            // Left to itself the sink asks the sound server for a tenth of a second, which a
            // busy machine outlasts: the song then breaks up. Half a second, as music players
            // keep, rides that out; a pause stays instant, since it holds what is buffered.
            sink_->setBufferSize(kRate * kFrameBytes / 2);
            sink_->setVolume(volume_ / 100.0);
            sink_->start(ring_.get());
            opened = sink_->error() == DeviceError::None;
        });
        if (!opened) {
            halt();
            state_ = Stopped;
            return err::NoDriver;
        }
        deviceStart_ = fromFrame;
        poll_.start();
    }
    return err::Ok;
}

void SoundPlayback::run(std::int64_t from, std::int64_t to, unsigned gen) {
    using Clock = std::chrono::steady_clock;
    constexpr long kChunk = 2048;
    std::unique_ptr<Decoder> dec;
    if (!source_.pcm) {
        dec = std::make_unique<Decoder>();
        if (dec->open(source_.path) != 0 || (from > 0 && !dec->seekMs(framesToMs(from)))) {
            QMetaObject::invokeMethod(
                this,
                [this, gen] {
                    if (gen == generation_) emit failed(err::InvalidFile);
                },
                Qt::QueuedConnection);
            return;
        }
    }
    std::int64_t at = from;
    std::int64_t end = to;
    if (source_.pcm) {
        auto size = source_.pcm->frames();
        end = end < 0 ? size : std::min(end, size);
        at = std::min(at, end);
    }
    Samples buf;
    auto deadline = Clock::now();
    while (!stop_) {
        {
            std::unique_lock lock(mutex_);
            if (paused_) {
                wake_.wait(lock, [&] { return !paused_ || stop_; });
                deadline = Clock::now();
                continue;
            }
        }
        long want = kChunk;
        if (end >= 0) want = static_cast<long>(std::min<std::int64_t>(kChunk, end - at));
        buf.clear();
        long n = 0;
        if (want > 0) {
            if (source_.pcm) {
                n = want;
                buf.resize(static_cast<std::size_t>(n) * 2);
                source_.pcm->copyOut(at, n, buf.data());
            } else {
                n = dec->read(buf, want);
                if (n < 0) n = 0;  // a damaged tail ends the sound where it breaks
            }
        }
        if (n == 0) break;
        if (ring_) {
            if (!ring_->push(reinterpret_cast<const char*>(buf.data()), n * kFrameBytes, stop_))
                return;
            at += n;
        } else {
            // The virtual clock: a chunk is "heard" when its time has passed.
            std::unique_lock lock(mutex_);
            if (!paused_) {
                chunkFrame_ = at;
                chunkFrames_ = n;
                chunkStart_ = deadline;
                deadline += std::chrono::microseconds(n * 1000000LL / kRate);
                wake_.wait_until(lock, deadline, [&] { return stop_.load() || paused_; });
            }
            if (stop_) return;
            if (paused_) {
                // pause() worked out how much of this chunk was heard.
                at = pausedAt_;
                position_ = at;
                if (!source_.pcm) dec->seekMs(framesToMs(at));
                continue;
            }
            at += n;
            position_ = at;
        }
    }
    if (stop_) return;
    producerDone_ = true;
    if (ring_) ring_->producerFinished();
    if (!ring_) {
        QMetaObject::invokeMethod(
            this,
            [this, gen] {
                if (gen != generation_) return;
                thread_.stop();  // over already: only waited for
                state_ = Stopped;
                emit finished();
            },
            Qt::QueuedConnection);
    }
}

void SoundPlayback::pollDevice() {
    if (!sink_) return;
    qint64 processedUSecs = 0, bufferSize = 0;
    DeviceError error = DeviceError::None;
    DeviceState state = DeviceState::Stopped;
    onDevice([&] {
        processedUSecs = sink_->processedUSecs();
        error = sink_->error();
        state = sink_->state();
        bufferSize = sink_->bufferSize();
        // A sink that ran dry waits to be told that there is more to read.
        if (state == DeviceState::Idle && !ring_->empty()) emit ring_->readyRead();
    });
    position_ = deviceStart_ + processedUSecs * kRate / 1000000;
    if (error == DeviceError::Fatal || error == DeviceError::Open) {
        halt();
        state_ = Stopped;
        emit failed(err::NoDriver);
        return;
    }
    // The sink does not always report running dry; having passed every byte on is the same.
    const bool allPassed =
        processedUSecs * kRate / 1000000 * kFrameBytes >= ring_->pushed() - kFrameBytes;
    if (producerDone_ && ring_->empty() && (state == DeviceState::Idle || allPassed)) {
        // The sink has taken the last bytes, but the sound server still holds up to a buffer
        // of them: stopping now would cut the song's end off. Wait that long first.
        const auto now = std::chrono::steady_clock::now();
        if (!draining_) {
            draining_ = true;
            const qint64 bytesPerSecond = qint64(kRate) * kFrameBytes;
            const qint64 bufferedMs = bufferSize * 1000 / bytesPerSecond;
            drainUntil_ =
                now + std::chrono::milliseconds(std::clamp<qint64>(bufferedMs, 0, 2000) + 50);
        }
        if (now < drainUntil_) return;
        halt();
        state_ = Stopped;
        emit finished();
    }
}

void SoundPlayback::pause() {
    if (state_ != Playing) return;
    {
        // The position is fixed here, before the call returns, so it stands still from now.
        std::lock_guard lock(mutex_);
        auto heard = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - chunkStart_)
                         .count() *
                     kRate / 1000000;
        pausedAt_ = chunkFrame_ + std::clamp<std::int64_t>(heard, 0, chunkFrames_);
        if (!sink_) position_ = pausedAt_;
        paused_ = true;
    }
    wake_.notify_all();
    if (sink_) onDevice([this] { sink_->suspend(); });
    state_ = Paused;
}

void SoundPlayback::resume() {
    if (state_ != Paused) return;
    if (!thread_.running()) {
        play(position_);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    wake_.notify_all();
    if (sink_) onDevice([this] { sink_->resume(); });
    state_ = Playing;
}

void SoundPlayback::stop() {
    halt();
    position_ = 0;
    state_ = source_.pcm || !source_.path.empty() ? Stopped : Idle;
}

void SoundPlayback::seek(std::int64_t frame) {
    if (state_ == Playing) {
        play(frame);
    } else if (state_ == Paused) {
        // Stays paused at the new place; resume() plays on from there.
        halt();
        position_ = frame;
        state_ = Paused;
    } else {
        position_ = frame;
    }
}

std::int64_t SoundPlayback::position() const {
    return position_;
}

void SoundPlayback::setVolume(int percent) {
    volume_ = std::clamp(percent, 0, 100);
    if (sink_) onDevice([this] { sink_->setVolume(volume_ / 100.0); });
}

}  // namespace platform::media
