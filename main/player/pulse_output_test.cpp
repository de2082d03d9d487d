// Sound reaches a real audio server: a PulseAudio daemon of the test's own with a null sink,
// the song player's output recorded from the sink's monitor by parec, compared with
// ffmpeg's decode of the same song frame by frame and by length. The sink never rewinds:
// a rewind replays the start of a new stream into what the monitor has already handed on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/media/playback.h"
#include "platform/media/player.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

constexpr int kRate = 44100;

std::vector<std::int16_t> readPcm(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// One channel of interleaved stereo, as doubles.
std::vector<double> channel(const std::vector<std::int16_t>& pcm, int which) {
    std::vector<double> out(pcm.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = pcm[i * 2 + which] / 32768.0;
    return out;
}

// First and one past the last frame louder than the threshold.
std::pair<size_t, size_t> soundSpan(const std::vector<double>& x, double threshold = 0.05) {
    size_t a = 0, b = x.size();
    while (a < b && std::fabs(x[a]) < threshold) ++a;
    while (b > a && std::fabs(x[b - 1]) < threshold) --b;
    return {a, b};
}

// The sound between its first and last loud frame, with every stretch of pure digital
// silence inside it taken out. A sound server that runs short of sound (its client starved
// of the processor on a busy machine) plays such silence and then the rest, late but whole:
// how long that took depends on the machine, what was heard does not. The song itself never
// holds both channels at exactly zero for a millisecond.
struct Heard {
    std::vector<std::int16_t> pcm;
    double silentMs = 0;
    int gaps = 0;
};
Heard heardSound(const std::vector<std::int16_t>& recorded) {
    const auto [c0, c1] = soundSpan(channel(recorded, 0));
    Heard h;
    constexpr size_t kGap = 44;  // a millisecond
    size_t i = c0;
    while (i < c1) {
        size_t j = i;
        while (j < c1 && recorded[j * 2] == 0 && recorded[j * 2 + 1] == 0) ++j;
        if (j - i >= kGap) {
            h.silentMs += (j - i) * 1000.0 / kRate;
            ++h.gaps;
        } else {
            h.pcm.insert(h.pcm.end(), recorded.begin() + i * 2, recorded.begin() + j * 2);
        }
        if (j < c1)
            h.pcm.insert(h.pcm.end(), recorded.begin() + j * 2, recorded.begin() + j * 2 + 2);
        i = j + 1;
    }
    return h;
}

// The energy of the difference between a stretch of the song and of the recording, as a
// share of the song's: 0 for the same sound, 1 for silence, more for a wrong one. A quieter
// copy counts as a wrong one: nothing between the player and the server may change the level.
double residual(const std::vector<double>& song, size_t songFrom, const std::vector<double>& rec,
                size_t recFrom, size_t n) {
    double diff = 0, energy = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = song[songFrom + i], y = rec[recFrom + i];
        diff += (x - y) * (x - y);
        energy += x * x;
    }
    return energy > 0 ? diff / energy : 1;
}

class PulseServer {
public:
    explicit PulseServer(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir / "runtime");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(dir.string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((dir / "runtime").string()));
        env.insert("PULSE_RUNTIME_PATH", QString::fromStdString((dir / "runtime").string()));
        daemon_.setProcessEnvironment(env);
        daemon_.setStandardOutputFile(QString::fromStdString((dir / "daemon.log").string()));
        daemon_.setStandardErrorFile(QString::fromStdString((dir / "daemon.log").string()));
        daemon_.start(
            "pulseaudio",
            {"--daemonize=no", "-n", "--use-pid-file=no", "--exit-idle-time=-1", "--disallow-exit",
             "--disable-shm=yes", "--log-target=stderr",
             "--load=module-null-sink sink_name=mlwtest rate=44100 channels=2 norewinds=1",
             QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 "
                            "socket=%1")
                 .arg(QString::fromStdString(socket().string()))});
    }
    ~PulseServer() {
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) daemon_.kill();
        daemon_.waitForFinished(2000);
    }
    fs::path socket() const { return dir_ / "native"; }
    QString server() const { return "unix:" + QString::fromStdString(socket().string()); }
    bool ready() {
        if (!daemon_.waitForStarted(5000)) return false;
        for (int i = 0; i < 100; ++i) {
            if (daemon_.state() == QProcess::NotRunning) return false;
            QProcess pactl;
            pactl.start("pactl", {"--server", server(), "list", "short", "sinks"});
            pactl.waitForFinished(5000);
            if (pactl.exitCode() == 0 && pactl.readAllStandardOutput().contains("mlwtest"))
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    // Whether `pactl list short <what>` lists a line holding `holding`, within ten seconds.
    bool lists(const QString& what, const QByteArray& holding) {
        for (int i = 0; i < 200; ++i) {
            QProcess pactl;
            pactl.start("pactl", {"--server", server(), "list", "short", what});
            pactl.waitForFinished(5000);
            if (pactl.exitCode() == 0 && pactl.readAllStandardOutput().contains(holding))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

private:
    fs::path dir_;
    QProcess daemon_;
};

}  // namespace

TEST(PulseOutput, WhatThePlayerPlaysReachesTheServerUnchanged) {
    for (const char* tool : {"pulseaudio", "pactl", "parec", "ffmpeg"})
        ASSERT_TRUE(testing_support::requireProgram(tool));
    TempDir dir;
    PulseServer pulse(dir.path() / "pulse");
    ASSERT_TRUE(pulse.ready()) << testing_support::readFile(dir.path() / "pulse" / "daemon.log");
    // This process and the recorder talk to that server only.
    setenv("PULSE_SERVER", pulse.server().toUtf8().constData(), 1);
    setenv("PULSE_SINK", "mlwtest", 1);
    unsetenv("MELLOWIN_AUDIO");

    // A song whose pitch keeps moving, so that a misplaced or repeated piece shows.
    const fs::path song = dir.path() / "song.mp3";
    auto made = testing_support::run(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc=0.5*sin(2*PI*(220+440*t)*t)|0.5*sin(2*PI*(330+220*t)*t):s=44100:d=3", "-b:a",
         "192k", song.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const fs::path reference = dir.path() / "reference.raw";
    auto decoded = testing_support::run({"ffmpeg", "-v", "error", "-y", "-i", song.string(), "-f",
                                         "s16le", "-ac", "2", "-ar", "44100", reference.string()});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;

    // A stream of silence keeps the sink running, so its monitor records from the start.
    QProcess silence;
    silence.setStandardInputFile("/dev/zero");
    silence.setStandardErrorFile(QString::fromStdString((dir.path() / "pacat.log").string()));
    silence.start("pacat", {"--server", pulse.server(), "--device=mlwtest", "--playback",
                            "--format=s16le", "--rate=44100", "--channels=2", "--raw"});
    ASSERT_TRUE(silence.waitForStarted(5000));
    ASSERT_TRUE(pulse.lists("sinks", "RUNNING")) << "the silence never reached the sink";
    const fs::path recorded = dir.path() / "recorded.raw";
    QProcess parec;
    parec.setStandardOutputFile(QString::fromStdString(recorded.string()));
    parec.start("parec", {"--server", pulse.server(), "--device=mlwtest.monitor", "--format=s16le",
                          "--rate=44100", "--channels=2", "--raw", "--latency-msec=20"});
    ASSERT_TRUE(parec.waitForStarted(5000));
    // Recording once the monitor's first sound has reached the file.
    QElapsedTimer recording;
    recording.start();
    while ((!fs::exists(recorded) || fs::file_size(recorded) == 0) && recording.elapsed() < 10000)
        QThread::msleep(20);
    ASSERT_GT(fs::exists(recorded) ? fs::file_size(recorded) : 0, 0u) << "parec recorded nothing";

    {
        platform::media::PlaybackControl player;
        bool loaded = false, done = false;
        QObject::connect(&player, &platform::media::PlaybackControl::SoundLoaded,
                         [&](int, int) { loaded = true; });
        QObject::connect(&player, &platform::media::PlaybackControl::SoundDone,
                         [&](int) { done = true; });
        ASSERT_FALSE(platform::media::audioIsNull()) << "the test's server offers no output";
        ASSERT_EQ(player.LoadSound(0, QString::fromStdString(song.string())), 0);
        QElapsedTimer t;
        t.start();
        while (!loaded && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(player.PlaySound(0), 0);
        while (!done && t.elapsed() < 15000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(done) << "the song did not end: status " << player.GetPlayerStatus(0) << " at "
                          << player.GetPositionPercent(0) << "%";
    }
    // The song's end is in the file once the silence played after it is: half a second of
    // it past the last loud frame, recorded after the player said the song was done.
    const auto doneAt = fs::file_size(recorded);
    QElapsedTimer tail;
    tail.start();
    auto tailHeard = [&] {
        const auto pcm = readPcm(recorded);
        if (pcm.size() * 2 < doneAt + kRate * 4 / 2) return false;
        const auto [a, b] = soundSpan(channel(pcm, 0));
        return a < b && pcm.size() / 2 - b >= size_t(kRate / 2);
    };
    while (!tailHeard() && tail.elapsed() < 20000) QThread::msleep(50);
    EXPECT_TRUE(tailHeard()) << "the silence after the song never reached the recording";
    parec.terminate();
    parec.waitForFinished(5000);
    silence.kill();
    silence.waitForFinished(5000);

    // Every frame sent is heard, in order, at the song's rate, in each channel: the length
    // heard is the song's, and each channel matches the decode throughout.
    const auto refPcm = readPcm(reference);
    const Heard heard = heardSound(readPcm(recorded));
    ASSERT_FALSE(heard.pcm.empty()) << "nothing was heard";
    const auto [r0, r1] = soundSpan(channel(refPcm, 0));
    const double refMs = (r1 - r0) * 1000.0 / kRate, recMs = heard.pcm.size() / 2 * 1000.0 / kRate;
    const std::string said = "heard " + std::to_string(recMs) + " ms of sound against the song's " +
                             std::to_string(refMs) + " ms, besides " +
                             std::to_string(heard.silentMs) + " ms of silence in " +
                             std::to_string(heard.gaps) + " gaps\n" +
                             testing_support::readFile(dir.path() / "pacat.log");
    EXPECT_NEAR(recMs, refMs, 5.0) << said;
    for (int side : {0, 1}) {
        const auto ref = channel(refPcm, side);
        const auto rec = channel(heard.pcm, side);
        // Aligned on the onset; up to 50 ms either way is allowed for where it begins.
        const size_t n = std::min(r1 - r0, rec.size()) - 200;
        double best = 1;
        for (int lag = -2205; lag <= 2205; ++lag) {
            // A positive lag moves the recording, a negative one the reference.
            const size_t a = r0 + static_cast<size_t>(std::max(0, -lag));
            const size_t b = static_cast<size_t>(std::max(0, lag));
            if (a >= ref.size() || b >= rec.size()) continue;
            const size_t m = std::min({n, ref.size() - a, rec.size() - b});
            best = std::min(best, residual(ref, a, rec, b, m));
        }
        EXPECT_LT(best, 0.01) << (side ? "right" : "left") << " channel differs from the song by "
                              << best << ": " << said;
    }
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_SINK");
}
