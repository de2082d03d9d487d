#pragma once
// Plays working PCM, held in memory or streamed from a file, to the sound device through
// the sound-device library (audio_module.h). Without a device (MELLOWIN_AUDIO=null, or none
// present, as on build machines) a null sink consumes the sound on a virtual clock that runs like
// the real one, so positions, pauses and the end of a sound behave the same everywhere.
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media/codec.h"
#include "platform/media/pcm_track.h"
#include "platform/process/event_thread.h"
#include "platform/process/long_thread.h"

namespace platform::media {

bool audioIsNull();

class RingDevice;
class SoundOut;

class SoundPlayback : public QObject {
    Q_OBJECT
public:
    struct Source {
        std::shared_ptr<const PcmTrack> pcm;  // either the sound itself
        std::string path;                     // or a file to stream
        std::int64_t frames = 0;              // length (0 when unknown for a stream)
    };
    enum State { Idle = 0, Playing = 1, Paused = 2, Stopped = 3 };

    explicit SoundPlayback(QObject* parent = nullptr);
    ~SoundPlayback() override;

    void setSource(Source source);
    const Source& source() const { return source_; }
    // Plays [from, to) in frames (to < 0: to the end). Returns 0 or an error code
    // (NoDriver when the device cannot be opened).
    int play(std::int64_t fromFrame, std::int64_t toFrame = -1);
    void pause();
    void resume();
    void stop();
    void seek(std::int64_t frame);
    std::int64_t position() const;
    State state() const { return state_; }
    void setVolume(int percent);
    int volume() const { return volume_; }

signals:
    // Raised on the owner's thread after the last frame was heard.
    void finished();
    void failed(int code);

private:
    void run(std::int64_t from, std::int64_t to, unsigned generation);
    void halt();
    void pollDevice();
    // Runs f on the device's thread and waits for it.
    void onDevice(const std::function<void()>& f);

    Source source_;
    std::atomic<State> state_{Idle};
    std::atomic<std::int64_t> position_{0};
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> generation_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool paused_ = false;
    // The chunk the virtual clock is playing, guarded by mutex_.
    std::int64_t chunkFrame_ = 0, chunkFrames_ = 0, pausedAt_ = 0;
    std::chrono::steady_clock::time_point chunkStart_;
    platform::process::LongThread thread_;
    int volume_ = 100;

    // real device: the sink lives on a thread of its own, which feeds it from the ring, so
    // that work on the owner's thread never leaves the sound server without sound.
    platform::process::EventThread device_{"sound output"};
    SoundOut* sink_ = nullptr;
    std::shared_ptr<RingDevice> ring_;
    QTimer poll_;
    std::int64_t deviceStart_ = 0;
    std::atomic<bool> producerDone_{false};
    // Waiting for the server to play out what the sink handed it.
    bool draining_ = false;
    std::chrono::steady_clock::time_point drainUntil_;
};

}  // namespace platform::media
