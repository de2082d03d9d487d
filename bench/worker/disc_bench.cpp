// Times the data-disc image of many songs on an image drive, through the engine the burn
// window drives: songs that all share one title beside the same number of songs with titles
// of their own, and beside xorriso building the same image (Rock Ridge, Joliet) from a folder
// holding the songs under their disc names. Exits with 1 when one title costs more than
// twice the different titles, the budget that keeps the image linear in its files.
// Run by hand: build/bin/disc_bench [songs] [xorriso] (4,000 songs when left out; "no" as
// the second argument leaves xorriso out, which takes a quarter of an hour at 100,000).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/disc/disc.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using namespace platform::disc;

namespace {

// Seconds from the start of the write to its completed event; negative when it failed.
double writeImage(const fs::path& iso, const fs::path& songs, int count, bool sameTitle) {
    // An image drive of a double-layer DVD's size: 100,000 songs of 8 KB fill more than a CD.
    setenv("MELLOWIN_DISC_IMAGES", (iso.string() + "@4173824").c_str(), 1);
    fs::remove(iso);
    Engine e;
    if (!e.start(false)) return -1;
    int status = -1;
    QObject::connect(&e, &Engine::WriteProgress, [&](int, int, int, int s) {
        if (s == StatusCompleted || s == StatusFailed || s == StatusCancelled) status = s;
    });
    e.dataFiles().prepare();
    for (int i = 0; i < count; ++i)
        e.dataFiles().addFile(
            QString::fromStdString((songs / ("s" + std::to_string(i) + ".mp3")).string()),
            sameTitle ? QStringLiteral("\\Same Title.mp3")
                      : QStringLiteral("\\Title %1.mp3").arg(i));
    QElapsedTimer clock;
    clock.start();
    if (!e.writeData(e.device(0))) return -1;
    while (status < 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return status == StatusCompleted ? clock.elapsed() / 1000.0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 4000;
    testing_support::TempDir dir;
    const fs::path songs = dir / "songs", named = dir / "named";
    fs::create_directories(songs);
    fs::create_directories(named);
    std::printf("making %d songs of 8 KB...\n", count);
    const std::string bytes(8192, 'x');
    for (int i = 0; i < count; ++i) {
        const fs::path f = songs / ("s" + std::to_string(i) + ".mp3");
        testing_support::writeFile(f, bytes);
        const std::string disc =
            i == 0 ? "Same Title.mp3" : "Same Title (" + std::to_string(i + 1) + ").mp3";
        fs::create_hard_link(f, named / disc);
    }
    const double same = writeImage(dir / "same.iso", songs, count, true);
    const double different = writeImage(dir / "different.iso", songs, count, false);
    const bool withPeer = !(argc > 2 && std::string(argv[2]) == "no");
    QElapsedTimer clock;
    clock.start();
    double peer = -1;
    if (withPeer) {
        auto r =
            testing_support::run({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-joliet-long",
                                  "-o", (dir / "peer.iso").string(), named.string()});
        if (r.exitCode == 0) peer = clock.elapsed() / 1000.0;
    }
    std::printf("data disc image of %d songs (engine, verify off):\n", count);
    std::printf("  one title      %.2f s\n", same);
    std::printf("  own titles     %.2f s: one title costs %.2fx\n", different, same / different);
    std::printf("  xorriso        %.2f s: one title through the engine is %.2fx xorriso\n", peer,
                same / peer);
    const bool within = same > 0 && different > 0 && same <= 2 * different;
    std::printf("  budget (one title <= 2x own titles): %s\n", within ? "met" : "MISSED");
    return within ? 0 : 1;
}
