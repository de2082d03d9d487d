// Sound reaches a real audio server: a PulseAudio daemon of the test's own with a null sink,
// the song player's output recorded from the sink's monitor by parec, compared with
// ffmpeg's decode of the same song by correlation and by length.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The left channel of interleaved stereo, as doubles.
std::vector<double> left(const std::vector<std::int16_t>& pcm) {
    std::vector<double> out(pcm.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = pcm[i * 2] / 32768.0;
    return out;
}

// First and one past the last frame louder than the threshold.
std::pair<size_t, size_t> soundSpan(const std::vector<double>& x, double threshold = 0.05) {
    size_t a = 0, b = x.size();
    while (a < b && std::fabs(x[a]) < threshold) ++a;
    while (b > a && std::fabs(x[b - 1]) < threshold) --b;
    return {a, b};
}

double correlation(const std::vector<double>& a, size_t aFrom, const std::vector<double>& b,
                   size_t bFrom, size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = a[aFrom + i], y = b[bFrom + i];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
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
        daemon_.start("pulseaudio",
                      {"--daemonize=no", "-n", "--use-pid-file=no", "--exit-idle-time=-1",
                       "--disallow-exit", "--disable-shm=yes", "--log-target=stderr",
                       "--load=module-null-sink sink_name=mlwtest rate=44100 channels=2",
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
    QThread::msleep(1000);
    const fs::path recorded = dir.path() / "recorded.raw";
    QProcess parec;
    parec.setStandardOutputFile(QString::fromStdString(recorded.string()));
    parec.start("parec", {"--server", pulse.server(), "--device=mlwtest.monitor", "--format=s16le",
                          "--rate=44100", "--channels=2", "--raw", "--latency-msec=20"});
    ASSERT_TRUE(parec.waitForStarted(5000));
    QThread::msleep(1000);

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
    QThread::msleep(500);
    parec.terminate();
    parec.waitForFinished(5000);
    silence.kill();
    silence.waitForFinished(5000);

    const auto ref = left(readPcm(reference));
    const auto rec = left(readPcm(recorded));
    const auto [r0, r1] = soundSpan(ref);
    const auto [c0, c1] = soundSpan(rec);
    ASSERT_GT(c1, c0) << "nothing was heard";
    const double refMs = (r1 - r0) * 1000.0 / kRate, recMs = (c1 - c0) * 1000.0 / kRate;
    EXPECT_NEAR(recMs, refMs, 50.0);
    // Align on the onset, then allow up to 50 ms either way for where it was heard.
    const size_t n = std::min(r1 - r0, c1 - c0) - 200;
    double best = 0;
    for (int lag = -2205; lag <= 2205; ++lag) {
        // A positive lag moves the recording, a negative one the reference.
        const size_t a = r0 + static_cast<size_t>(std::max(0, -lag));
        const size_t b = c0 + static_cast<size_t>(std::max(0, lag));
        const size_t m = std::min({n, ref.size() - a, rec.size() - b});
        best = std::max(best, correlation(ref, a, rec, b, m));
    }
    EXPECT_GT(best, 0.98) << "recorded " << recMs << " ms against " << refMs << " ms\n"
                          << testing_support::readFile(dir.path() / "pacat.log");
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_SINK");
}
