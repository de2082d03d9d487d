// The sound devices on Qt Multimedia, built as a library of its own that programs load when
// they first play or record (audio_module.h).
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QMediaDevices>

#include <memory>

#include "platform/media/audio_module.h"

namespace platform::media {

namespace {

// One frame takes 2 * channels bytes: stereo at 44100 Hz is 4 bytes a frame and 176400 bytes a
// second.
QAudioFormat pcm16(int rate, int channels) {
    QAudioFormat fmt;
    fmt.setSampleRate(rate);
    fmt.setChannelCount(channels);
    fmt.setSampleFormat(QAudioFormat::Int16);
    return fmt;
}

// A state not listed leaves the switch and counts as Stopped.
DeviceState stateOf(QAudio::State s) {
    switch (s) {
        case QAudio::ActiveState:
            return DeviceState::Active;
        case QAudio::SuspendedState:
            return DeviceState::Suspended;
        case QAudio::IdleState:
            return DeviceState::Idle;
        case QAudio::StoppedState:
            break;
    }
    return DeviceState::Stopped;
}

// An error not listed counts as Fatal, so it cannot pass for None.
DeviceError errorOf(QAudio::Error e) {
    switch (e) {
        case QAudio::NoError:
            return DeviceError::None;
        case QAudio::OpenError:
            return DeviceError::Open;
        case QAudio::IOError:
            return DeviceError::IO;
        case QAudio::UnderrunError:
            return DeviceError::Underrun;
        case QAudio::FatalError:
            break;
    }
    return DeviceError::Fatal;
}

// Wraps QAudioSink so that callers need only the SoundOut interface and no Qt Multimedia types.
// The sink pulls its data from the device given to start and does not own it, so that device has
// to outlive the playing.
class QtSoundOut final : public SoundOut {
public:
    QtSoundOut(const QAudioDevice& device, const QAudioFormat& fmt) : sink_(device, fmt) {}
    // Takes effect only before start; bufferSize() tells what the sink really uses once started.
    void setBufferSize(qsizetype bytes) override { sink_.setBufferSize(bytes); }
    void setVolume(double volume) override { sink_.setVolume(volume); }
    void start(QIODevice* from) override { sink_.start(from); }
    void stop() override { sink_.stop(); }
    void suspend() override { sink_.suspend(); }
    void resume() override { sink_.resume(); }
    qint64 processedUSecs() const override { return sink_.processedUSecs(); }
    qsizetype bufferSize() const override { return sink_.bufferSize(); }
    DeviceState state() const override { return stateOf(sink_.state()); }
    DeviceError error() const override { return errorOf(sink_.error()); }

private:
    QAudioSink sink_;
};

// The recording counterpart of QtSoundOut. The device that start returns belongs to source_, so
// callers must not delete it or use it after this object is gone.
class QtSoundIn final : public SoundIn {
public:
    QtSoundIn(const QAudioDevice& device, const QAudioFormat& fmt) : source_(device, fmt) {}
    void setVolume(double volume) override { source_.setVolume(volume); }
    QIODevice* start() override { return source_.start(); }
    void stop() override { source_.stop(); }
    void suspend() override { source_.suspend(); }
    void resume() override { source_.resume(); }
    DeviceError error() const override { return errorOf(source_.error()); }

private:
    QAudioSource source_;
};

bool haveOutputs() {
    return !QMediaDevices::audioOutputs().isEmpty();
}

// The object is kept nowhere here: the caller owns it and deletes it through SoundOut's virtual
// destructor.
SoundOut* openOutput(int rate, int channels) {
    const QAudioFormat fmt = pcm16(rate, channels);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || !device.isFormatSupported(fmt)) return nullptr;
    return new QtSoundOut(device, fmt);
}

QStringList inputs() {
    QStringList names;
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) names << device.description();
    return names;
}

// `device` is an index into the list as it stands now, so an input plugged in or removed since
// inputs() was called can shift the numbers.
SoundIn* openInput(int device, int rate, int channels) {
    const QList<QAudioDevice> all = QMediaDevices::audioInputs();
    if (device < 0 || device >= all.size()) return nullptr;
    return new QtSoundIn(all.at(device), pcm16(rate, channels));
}

// The values follow the member order of AudioModule. The loader compares the version before
// handing out the table, so a change to the struct needs a new kAudioModuleVersion.
const AudioModule kModule{kAudioModuleVersion, haveOutputs, openOutput, inputs, openInput};

}  // namespace

}  // namespace platform::media

// The loader finds this function by the text in kAudioModuleEntry: extern "C" keeps the name
// unmangled, and default visibility exports it even from a build that hides symbols. The table is
// static, so nobody frees it.
extern "C" __attribute__((visibility("default"))) const platform::media::AudioModule*
mlw_media_audio_module() {
    return &platform::media::kModule;
}
