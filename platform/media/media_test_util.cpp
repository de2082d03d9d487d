/*
 * Builds the inputs and failure conditions that media tests run against: repeatable stereo tones,
 * WAV files assembled byte by byte, a BIN/CUE disc image made from those tones, and a parsed
 * ffprobe report to judge outputs by. The two recorder helpers rest on one waiting loop that pumps
 * Qt events, so signals and timers are delivered while a test waits. The full-disk fixture changes
 * state outside itself, either a mount or the process's file-size limit and signal handler, and
 * its destructor puts that back.
 */
#include "platform/media/media_test_util.h"

#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/testing/test_support.h"

namespace media_test {

// The seed moves both frequencies and restarts the noise, so equal arguments give equal samples.
// Seed 1 gives 220 Hz left and 337 Hz right; seed 2 gives 440 Hz and 344 Hz.
platform::media::Samples testTone(long frames, int seed) {
    platform::media::Samples out(static_cast<std::size_t>(frames) * 2);
    std::uint32_t noise = 0x12345u * static_cast<std::uint32_t>(seed);
    for (long i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        double t = static_cast<double>(i) / 44100.0;
        double l = 0.45 * std::sin(2 * M_PI * (220.0 * seed) * t);
        double r = 0.35 * std::sin(2 * M_PI * (330.0 + 7 * seed) * t + 0.5);
        // The jitter lies in -32..31 and goes onto the two channels with opposite signs. The
        // louder channel peaks near 0.45 * 32767 = 14745, so the sum stays well inside 16 bits.
        int jitter = static_cast<int>((noise >> 16) % 64) - 32;
        out[static_cast<std::size_t>(i) * 2] = static_cast<std::int16_t>(l * 32767) + jitter;
        out[static_cast<std::size_t>(i) * 2 + 1] = static_cast<std::int16_t>(r * 32767) - jitter;
    }
    return out;
}

namespace {
// Shifting the bytes out low end first gives RIFF's little-endian order on any host: 44100
// (0xAC44) becomes 44 AC 00 00.
void put32(std::ofstream& o, std::uint32_t v) {
    char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    o.write(b, 4);
}
void put16(std::ofstream& o, std::uint16_t v) {
    char b[2] = {char(v), char(v >> 8)};
    o.write(b, 2);
}
}  // namespace

// The samples are written as they are, without resampling or mixing, so rate and channels must
// describe how pcm was made.
void writeWav(const std::filesystem::path& file, const platform::media::Samples& pcm, int rate,
              int channels) {
    std::ofstream o(file, std::ios::binary);
    std::uint32_t bytes = static_cast<std::uint32_t>(pcm.size() * 2);
    o.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data header make 36, plus the samples.
    put32(o, 36 + bytes);
    o.write("WAVEfmt ", 8);
    put32(o, 16);
    put16(o, 1);
    put16(o, static_cast<std::uint16_t>(channels));
    put32(o, static_cast<std::uint32_t>(rate));
    put32(o, static_cast<std::uint32_t>(rate * channels * 2));
    put16(o, static_cast<std::uint16_t>(channels * 2));
    put16(o, 16);
    o.write("data", 4);
    put32(o, bytes);
    o.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

std::map<std::string, std::string> ffprobe(const std::filesystem::path& file) {
    auto res =
        testing_support::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                              "stream=codec_name,sample_rate,channels,bit_rate,duration,start_time:"
                              "stream_tags:format=duration,bit_rate:format_tags",
                              "-of", "default=nw=1", file.string()});
    std::map<std::string, std::string> out;
    std::istringstream in(res.out);
    std::string line;
    bool inFormat = false;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // Tags bypass the section test below. Since emplace keeps the first value, a stream's
        // title wins over a title in the format section.
        if (key.rfind("TAG:", 0) == 0) {
            key = key.substr(4);
            for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out.emplace("tag." + key, value);
            continue;
        }
        // ffprobe prints the stream section before the format section.
        if (key == "codec_name") inFormat = false;
        // The output has no section headers, so a repeated duration or bit_rate marks the start of
        // the format section. The first "duration" line keeps its plain key; the second sets the
        // flag and is stored as "format.duration", as are the fields after it.
        if (out.count(key) && (key == "duration" || key == "bit_rate")) inFormat = true;
        out[inFormat ? "format." + key : key] = value;
    }
    return out;
}

}  // namespace media_test

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include "platform/media/recorder.h"

namespace media_test {

// The condition is tried before the clock is read, so one that already holds succeeds even with ms
// at 0.
bool waitUntil(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

bool recordAtLeast(platform::media::SoundRecorder& recorder, int length, int ms) {
    int taken = 0;
    auto seen = QObject::connect(&recorder, &platform::media::SoundRecorder::RecordingDuration,
                                 [&](int d) { taken = d; });
    const bool ok = waitUntil([&] { return taken >= length; }, ms);
    // The lambda refers to a local variable, so the connection must be gone before this function
    // returns.
    QObject::disconnect(seen);
    return ok;
}

// Finds the recorder's timer by object name and counts its timeouts from here on. Without such a
// timer it returns false at once instead of waiting.
bool recorderTicks(platform::media::SoundRecorder& recorder, int ticks, int ms) {
    auto* tick = recorder.findChild<QTimer*>(QStringLiteral("recordTick"));
    if (!tick) return false;
    int seen = 0;
    auto counted = QObject::connect(tick, &QTimer::timeout, [&] { ++seen; });
    const bool ok = waitUntil([&] { return seen >= ticks; }, ms);
    QObject::disconnect(counted);
    // Delivers what the last tick left in the event queue before the caller judges the state.
    QCoreApplication::sendPostedEvents();
    return ok;
}

DiscImage makeDiscImage(const std::filesystem::path& folder) {
    DiscImage img;
    // A 2352-byte audio sector holds 588 stereo frames of 4 bytes. At 75 sectors a second, 150
    // sectors are 88200 frames, or two seconds, which the cue sheet's index times depend on.
    const long sectorFrames = 2352 / 4;
    img.track1 = testTone(150 * sectorFrames, 2);
    img.track2 = testTone(150 * sectorFrames, 5);
    std::string bin;
    auto add = [&](const platform::media::Samples& s) {
        bin.append(reinterpret_cast<const char*>(s.data()), s.size() * 2);
    };
    add(img.track1);
    add(img.track2);
    for (int i = 0; i < 100; ++i) {  // data sectors: sync pattern then filler
        std::string sector(2352, static_cast<char>(i));
        sector[0] = 0;
        for (int k = 1; k < 11; ++k) sector[k] = static_cast<char>(0xFF);
        sector[11] = 0;
        // Byte 15 holds the sector's mode and has to agree with MODE1/2352 in the cue sheet.
        sector[15] = 1;
        bin += sector;
    }
    testing_support::writeFile(folder / "disc.bin", bin);
    img.cue = folder / "disc.cue";
    testing_support::writeFile(img.cue,
                               "PERFORMER \"Test Artist\"\n"
                               "TITLE \"Test Album\"\n"
                               "FILE \"disc.bin\" BINARY\n"
                               "  TRACK 01 AUDIO\n"
                               "    TITLE \"First Song\"\n"
                               "    PERFORMER \"Test Artist\"\n"
                               "    INDEX 01 00:00:00\n"
                               "  TRACK 02 AUDIO\n"
                               "    TITLE \"Zweites Lied \xC3\xBC\"\n"
                               "    PERFORMER \"Test Artist\"\n"
                               "    INDEX 01 00:02:00\n"
                               "  TRACK 03 MODE1/2352\n"
                               "    INDEX 01 00:04:00\n");
    return img;
}

}  // namespace media_test

namespace media_test {

FullDisk::FullDisk(long room) {
    char pattern[] = "/tmp/mlw-full-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    dir_ = pattern;
    // A refused mount is not an error here; it leads to the file-size limit further down.
    mounted_ =
        ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") == 0;
    if (mounted_) {
        // Filled until the disk says so, so that the next byte written anywhere fails.
        std::FILE* fill = std::fopen((dir_ / "filler").c_str(), "wb");
        if (!fill) throw std::runtime_error("cannot fill the test disk");
        std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), fill) == block.size() &&
               std::fflush(fill) == 0) {
        }
        std::fclose(fill);
        std::error_code ec;
        std::filesystem::resize_file(dir_ / "filler",
                                     std::filesystem::file_size(dir_ / "filler") - room, ec);
        if (ec) throw std::runtime_error("cannot make room on the test disk");
        return;
    }
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    oldLimit_ = lim.rlim_cur;
    // SIGXFSZ would by default end the process at the first write past the limit. Ignored, it lets
    // that write fail with EFBIG.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, so it can be raised again without privilege. A room of 0
    // becomes a limit of 1 byte.
    lim.rlim_cur = static_cast<rlim_t>(std::max(1L, room));
    limited_ = ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
    if (!limited_)
        throw std::runtime_error("neither a small disk nor a file-size limit can be had");
}

FullDisk::~FullDisk() {
    if (limited_) {
        rlimit lim{};
        ::getrlimit(RLIMIT_FSIZE, &lim);
        // The limit goes back up before the signal handler returns, so no write can meet the low
        // limit with the old handler in place.
        lim.rlim_cur = oldLimit_;
        ::setrlimit(RLIMIT_FSIZE, &lim);
        std::signal(SIGXFSZ, oldHandler_);
    }
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace media_test
