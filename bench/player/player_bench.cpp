// Plays an MP3 at real time through the playback control (on the null device's clock, so
// the figure is the decoding and pacing the player does) and measures the CPU time it
// takes, then has ffmpeg decode the same file at real time ("-re ... -f null") and
// measures the same. While the song plays, a 10 ms timer on the main thread records how
// late it fires: decoding runs on its own thread, so the window stays responsive.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/media/player.h"
#include "platform/testing/test_support.h"

namespace {

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("MELLOWIN_AUDIO", "null");
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    testing_support::TempDir dir;
    const auto song = dir / "song.mp3";
    auto made = testing_support::run(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc=0.4*sin(2*PI*(220+20*t)*t)|0.4*sin(2*PI*(330+10*t)*t):s=44100:d=" +
             std::to_string(seconds),
         "-b:a", "192k", song.string()});
    if (made.exitCode != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", made.err.c_str());
        return 1;
    }

    platform::media::PlaybackControl player;
    bool loaded = false, done = false;
    QObject::connect(&player, &platform::media::PlaybackControl::SoundLoaded,
                     [&](int, int) { loaded = true; });
    QObject::connect(&player, &platform::media::PlaybackControl::SoundDone,
                     [&](int) { done = true; });
    if (player.LoadSound(0, QString::fromStdString(song.string())) != 0) return 1;
    while (!loaded) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    QElapsedTimer wall, tick;
    qint64 worstLateMs = 0;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { worstLateMs = std::max(worstLateMs, tick.restart() - 10); });
    const double before = cpuSeconds(RUSAGE_SELF);
    wall.start();
    tick.start();
    probe.start();
    player.PlaySound(0);
    QEventLoop loop;
    QObject::connect(&player, &platform::media::PlaybackControl::SoundDone, &loop,
                     &QEventLoop::quit);
    if (!done) loop.exec();
    probe.stop();
    const double ours = cpuSeconds(RUSAGE_SELF) - before;
    const double ourWall = wall.elapsed() / 1000.0;

    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    wall.restart();
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-re", "-i", QString::fromStdString(song.string()), "-f",
                            "null", "-"});
    ffmpeg.waitForFinished(-1);
    const double theirs = cpuSeconds(RUSAGE_CHILDREN) - childBefore;
    const double theirWall = wall.elapsed() / 1000.0;

    std::printf("song of %d s played at real time\n", seconds);
    std::printf("  player:          %.3f s CPU in %.1f s (main thread late by at most %lld ms)\n",
                ours, ourWall, static_cast<long long>(worstLateMs));
    std::printf("  ffmpeg -re null: %.3f s CPU in %.1f s\n", theirs, theirWall);
    std::printf("  ratio player/ffmpeg: %.2f\n", theirs > 0 ? ours / theirs : 0.0);
    return 0;
}
