// Times the worker's conversion of a job of songs to MP3 at 192 kbit/s (load into the
// recorder, export with the LAME-style switches) against the ffmpeg command line converting
// the same files one after the other, and prints both with their ratio.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/recorder.h"
#include "platform/testing/test_support.h"

using namespace platform::media;
namespace fsys = std::filesystem;

namespace {

// Takes the flag by reference, because the signal handlers in main change it while processEvents
// runs; a copy would never turn true. There is no time limit, so the call returns only once the
// awaited signal has come.
bool waitFor(const bool& flag) {
    while (!flag) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("MELLOWIN_AUDIO", "null");
    QCoreApplication app(argc, argv);
    const int songs = argc > 1 ? std::atoi(argv[1]) : 20;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    testing_support::TempDir dir;

    std::printf("making %d songs of %d s (AAC in .m4a, as on an iPod)...\n", songs, seconds);
    std::vector<fsys::path> sources;
    for (int i = 0; i < songs; ++i) {
        auto src = dir / ("song" + std::to_string(i) + ".m4a");
        // Each song gets its own pitch, 200 Hz for song 0, 237 Hz for song 1 and 903 Hz for song
        // 19. The tone peaks at 0.4 and the noise adds at most 0.05, which stays below full scale,
        // so nothing clips.
        std::string expr = "sin(" + std::to_string(200 + 37 * i) + "*2*PI*t)*0.4+random(" +
                           std::to_string(i) + ")*0.05";
        auto r = testing_support::run(
            {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
             "aevalsrc=" + expr + "|" + expr + ":s=44100:d=" + std::to_string(seconds), "-c:a",
             "aac", "-b:a", "160k", src.string()});
        if (r.exitCode != 0) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
            return 1;
        }
        sources.push_back(src);
    }
    fsys::create_directories(dir / "ours");
    fsys::create_directories(dir / "peer");

    // The recorder control, driven the way the export window drives it.
    SoundRecorder rec;
    bool stopped = false, done = false;
    int result = 0;
    QObject::connect(&rec, &SoundRecorder::RecordingStopped, [&](int) { stopped = true; });
    QObject::connect(&rec, &SoundRecorder::SoundExportDone, [&](int r) {
        result = r;
        done = true;
    });
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < songs; ++i) {
        // Both flags must be cleared before the load starts. Left over from the previous song,
        // they would let both waits below return at once, and the export would begin before its
        // song was loaded.
        stopped = done = false;
        rec.SoundEditor.CloseSound();
        rec.SetSessionMode(0);
        if (rec.LoadSoundFile(44100, 2, 16, "", QString::fromStdString(sources[i].string())) != 0)
            return 1;
        waitFor(stopped);
        rec.ExportFormat = ExportMp3;
        rec.Mp3EncodeMode = 3;
        // The bit rate of 192 matches the 192k given to ffmpeg below, so both sides encode to the
        // same target. The song index replaces %1, giving the title "Song 7" for song 7.
        rec.Mp3EncoderSwitches = QString(
                                     " --add-id3v2 --ignore-tag-errors -p -b 192 --ta \"Artist\""
                                     " --tt \"Song %1\" --tl \"Album\" --ty \"2007\" --tg \"Rock\""
                                     " --tc \"\"")
                                     .arg(i);
        auto out = dir / "ours" / ("song" + std::to_string(i) + ".mp3");
        rec.SoundEditor.ExportRange(44100, 2, 16, 0, -1, QString::fromStdString(out.string()));
        waitFor(done);
        if (result != 0) return 1;
    }
    // The time is taken before waitIdle, so that wait is not part of the figure. Waiting before
    // the timer restarts keeps remaining recorder work from overlapping the ffmpeg run.
    const double ours = t.elapsed() / 1000.0;
    rec.waitIdle();

    t.restart();
    for (int i = 0; i < songs; ++i) {
        auto out = dir / "peer" / ("song" + std::to_string(i) + ".mp3");
        // A new ffmpeg process runs for each song, so its start-up time counts in the peer figure.
        auto r =
            testing_support::run({"ffmpeg", "-v", "error", "-y", "-i", sources[i].string(), "-c:a",
                                  "libmp3lame", "-b:a", "192k", "-metadata", "artist=Artist",
                                  "-metadata", "title=Song " + std::to_string(i), out.string()});
        if (r.exitCode != 0) return 1;
    }
    const double peer = t.elapsed() / 1000.0;

    // A ratio below 1 means the recorder was faster: 4 s against 5 s prints 0.800.
    std::printf("recorder control: %.2f s   ffmpeg command line: %.2f s   ratio: %.3f\n", ours,
                peer, ours / peer);
    return 0;
}
