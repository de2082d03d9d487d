#pragma once
// What the sound-device library (libmlw_media_audio.so, the one part of the suite on Qt
// Multimedia) gives the programs that load it: one table of its entry points. Qt Multimedia
// brings the sound server's client and a dozen codec libraries with it; loaded when a program
// first plays or records, they cost its start nothing.
#include <QIODevice>
#include <QString>
#include <QStringList>

namespace platform::media {

// A device's state and error, as the sound device reports them.
enum class DeviceState { Active, Suspended, Stopped, Idle };
enum class DeviceError { None, Open, IO, Underrun, Fatal };

// The default output, playing 16-bit PCM pulled from a device of the caller's.
class SoundOut {
public:
    virtual ~SoundOut() = default;
    virtual void setBufferSize(qsizetype bytes) = 0;
    virtual void setVolume(double volume) = 0;
    virtual void start(QIODevice* from) = 0;
    virtual void stop() = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual qint64 processedUSecs() const = 0;
    virtual qsizetype bufferSize() const = 0;
    virtual DeviceState state() const = 0;
    virtual DeviceError error() const = 0;
};

// An input, recording 16-bit PCM into the device it gives.
class SoundIn {
public:
    virtual ~SoundIn() = default;
    virtual void setVolume(double volume) = 0;
    // Where the sound arrives; nothing when the input could not be opened.
    virtual QIODevice* start() = 0;
    virtual void stop() = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual DeviceError error() const = 0;
};

struct AudioModule {
    // The table's layout: a library built from other sources is refused.
    int version;
    bool (*haveOutputs)();
    // Nothing when there is no default output or it does not take that format.
    SoundOut* (*openOutput)(int rate, int channels);
    // The inputs' descriptions, in the order openInput counts them.
    QStringList (*inputs)();
    SoundIn* (*openInput)(int device, int rate, int channels);
};

inline constexpr int kAudioModuleVersion = 1;
inline constexpr char kAudioModuleFile[] = "libmlw_media_audio.so";
inline constexpr char kAudioModuleEntry[] = "mlw_media_audio_module";

// The library's table, loaded the first time it is asked for; nothing without the library,
// and a program then behaves as on a machine with no sound device.
const AudioModule* audioModule();

}  // namespace platform::media
