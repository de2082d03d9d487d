#pragma once
// Decoding any sound file to the suite's working PCM (44100 Hz, 2 channels, signed 16-bit,
// interleaved) and encoding that PCM into the export formats, on the FFmpeg libraries.
// Plain C++ so that the controls can run it on worker threads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::media {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrameBytes = 4;  // one stereo frame of 16-bit samples

using Samples = std::vector<std::int16_t>;  // interleaved stereo frames

inline std::int64_t framesToMs(std::int64_t frames) {
    return frames * 1000 / kRate;
}
inline std::int64_t msToFrames(std::int64_t ms) {
    return ms * kRate / 1000;
}

// The controls' error codes (negative, as the original controls report them).
namespace err {
constexpr int Ok = 0;
constexpr int InvalidPlayer = -1;
constexpr int NoMemory = -2;
constexpr int OutOfRange = -3;
constexpr int InvalidFile = -6;
constexpr int FileCreation = -8;
constexpr int NoSound = -20;
constexpr int NotForFormat = -21;
constexpr int NoDriver = -22;
constexpr int Unsupported = -24;
constexpr int InvalidDrive = -35;
constexpr int DriveNotReady = -36;
constexpr int InvalidTrack = -37;
constexpr int NotAudioTrack = -41;
constexpr int DriveBusy = -42;
constexpr int Unavailable = -48;
constexpr int InvalidInputDevice = -50;
constexpr int InvalidInputFormat = -53;
constexpr int CoverNotAvailable = -56;
constexpr int CdInfoNotLocal = -59;
constexpr int CdControl = -62;
constexpr int RecorderBusy = -64;
constexpr int NotAnalyzed = -65;
constexpr int Unknown = -100;
}  // namespace err

// Streams a file's audio as working PCM. Nothing is held beyond one decoded packet, so a
// ten-hour audiobook costs no more memory than a song.
class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Opens a local file, or with allowNetwork an http(s) address; no other protocol of
    // FFmpeg's (concat:, subfile:, pipes...) is ever reachable from a name.
    int open(const std::string& pathOrUrl, bool allowNetwork = false);
    // Asked while a connection is made or the network is read: true gives up at once.
    void setInterrupt(std::function<bool()> giveUp) { giveUp_ = std::move(giveUp); }
    // Appends up to maxFrames frames to out; returns the frames added, 0 at the end,
    // a negative error code when the stream is damaged or its reading broke off (what was
    // decoded before the break comes out first).
    long read(Samples& out, long maxFrames);
    // Jumps to a position; the next read starts there.
    bool seekMs(std::int64_t ms);
    // The container's idea of the length (0 when it has none).
    std::int64_t durationMs() const;
    std::map<std::string, std::string> tags() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    std::function<bool()> giveUp_;
};

// Length of a file in ms from its container, without decoding; negative when unreadable.
std::int64_t probeDurationMs(const std::string& path);

// The picture embedded in a sound file (front cover), as its bytes; empty when none.
// ext receives ".jpg" or ".png".
std::string embeddedPicture(const std::string& path, std::string* ext = nullptr);

// Decodes a whole file into memory (editor loads, tests).
int decodeFile(const std::string& path, Samples& out);

enum class Format { Wav, Mp3, Aac, Ogg, Wma, AcmWav };

struct EncodeSettings {
    Format format = Format::Wav;
    int bitrateKbps = 0;    // 0: the encoder's own default
    int vbrQuality = -1;    // lame -V style, 0..9 (-1: constant bit rate)
    int oggQuality = -100;  // oggenc -q style, -1..10 (-100: not given)
    int sampleRate = kRate;
    int channels = kChannels;
    int bits = 16;
    std::string acmCodec;                     // FFmpeg encoder name for Format::AcmWav
    std::map<std::string, std::string> tags;  // FFmpeg's generic keys: title, artist...
    std::string coverArtPath;                 // embedded as the front cover where the format can
};

// Writes working PCM into a file of one of the export formats.
class Encoder {
public:
    Encoder();
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    int open(const std::string& path, const EncodeSettings& settings);
    int write(const std::int16_t* frames, long count);
    // Flushes and closes; the file is complete only when this returns 0.
    int finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// One installed encoder the editor may write into a WAV container.
struct AcmCodec {
    std::string name;                          // shown to the user
    std::string encoder;                       // FFmpeg's name
    std::vector<std::pair<int, int>> formats;  // (rate, channels)
};
const std::vector<AcmCodec>& acmCodecs();
bool haveEncoder(const std::string& ffmpegName);

// The codec's libraries are loaded when first used; this begins their load now on a thread
// of its own, for a program that will use them soon and has a core to spare meanwhile.
void loadCodecAhead();
// Calls `loaded` once the codec's libraries are loaded, or found missing: at once when they
// are already, else on the thread that loads them. Begins no load: what needs an answer before
// then asks (haveEncoder) and waits.
void whenCodecLoaded(std::function<void()> loaded);
// Until the load begun ahead is over: a program that ends waits for it here, never with
// the load still under way while the program's statics go.
void waitForCodecLoad();

}  // namespace platform::media
