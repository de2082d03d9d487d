// Times the real quillane on an export job written by the export request's own code, on a
// fixture iPod, against the peer tools doing the same work: the ffmpeg command line for
// each conversion to MP3 at 192 kbit/s, one cp of all the songs for the plain copy.
// The worker's designed start-up waits (one second before it reads the job, two before
// the export starts) are part of its run and are printed apart.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "job-files/job_files.h"
#include "main/jobs/export_request.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr double kDesignedWaits = 3.0;

bool make(const std::vector<std::string>& argv) {
    auto r = testing_support::run(argv);
    if (r.exitCode != 0) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.err.c_str());
    return r.exitCode == 0;
}

// Writes the job for the given files (paths below the iPod root) and runs quillane until
// it reports the end; seconds of wall time.
double runWorker(const fs::path& root, const std::vector<std::string>& files, const QString& folder,
                 const QString& format, int quality) {
    QStringList records;
    int n = 0;
    for (const auto& f : files) {
        QStringList fields = {QString("Song %1").arg(++n, 4, 10, QChar('0')),
                              "Bench Artist",
                              "Bench Album",
                              "Test",
                              "1:00",
                              "1 MB",
                              "01",
                              "",
                              "0",
                              "AAC audio file",
                              QString::fromStdString(f),
                              QString::number(n),
                              "2024",
                              "160"};
        records.append(modJobFiles::ComposeWorkerJobLine(fields));
    }
    modJobFiles::WriteJobFile(modJobFiles::ExportJobPath(), records, nullptr);
    modExportRequest::StoreExportChoices("E:", folder, "%T", format, quality);
    const fs::path log = root / "dialogs.log";
    fs::remove(log);
    QElapsedTimer clock;
    clock.start();
    qint64 pid = 0;
    QString error;
    if (!modExportRequest::StartWorker("/export", &error, &pid)) {
        std::fprintf(stderr, "quillane did not start: %s\n", error.toStdString().c_str());
        return -1;
    }
    while (true) {
        const std::string text = fs::exists(log) ? testing_support::readFile(log) : std::string();
        if (text.find("completed.") != std::string::npos) break;
        if (text.find("cancelled") != std::string::npos || clock.elapsed() > 3600 * 1000) {
            std::fprintf(stderr, "the export did not complete:\n%s\n", text.c_str());
            break;
        }
        QThread::msleep(10);
    }
    const double seconds = clock.elapsed() / 1000.0;
    platform::process::endProcesses({pid}, 500);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int songs = argc > 1 ? std::atoi(argv[1]) : 20;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const int copies = argc > 3 ? std::atoi(argv[3]) : 2000;
    const fs::path bin = fs::path(argv[0]).parent_path();
    testing_support::TempDir dir;
    const fs::path ipod = dir / "ipod", pc = dir / "pc";
    if (!make({std::string(MLW_SOURCE_DIR) + "/scripts/make-demo-ipod", "--small", ipod.string()}))
        return 1;
    fs::create_directories(pc);
    fs::create_directories(dir / "tmp");
    setenv("MELLOWIN_DRIVES", ("E:=" + ipod.string() + ";D:=" + pc.string()).c_str(), 1);
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    setenv("MLW_PROGRAM_FOLDER", fs::absolute(bin).c_str(), 1);
    setenv("MELLOWIN_REGISTRY", (dir / "registry.sqlite").c_str(), 1);
    setenv("MELLOWIN_DIALOG_LOG", (dir / "dialogs.log").c_str(), 1);
    setenv("MELLOWIN_AUDIO", "null", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    platform::fs::DriveMap::reload();

    std::printf("making %d songs of %d s (AAC in .m4a, as on an iPod)...\n", songs, seconds);
    std::vector<std::string> converted;
    for (int i = 0; i < songs; ++i) {
        const std::string rel = "\\iPod_Control\\Music\\F01\\B" + std::to_string(i) + ".m4a";
        const fs::path src =
            ipod / "iPod_Control" / "Music" / "F01" / ("B" + std::to_string(i) + ".m4a");
        const std::string expr = "sin(" + std::to_string(200 + 37 * i) + "*2*PI*t)*0.4+random(" +
                                 std::to_string(i) + ")*0.05";
        if (!make({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                   "aevalsrc=" + expr + "|" + expr + ":s=44100:d=" + std::to_string(seconds),
                   "-c:a", "aac", "-b:a", "160k", src.string()}))
            return 1;
        converted.push_back(rel);
    }
    const double ours = runWorker(dir.path(), converted, "D:\\mp3", "Convert to MP3", 192);
    QElapsedTimer clock;
    clock.start();
    fs::create_directories(pc / "peer-mp3");
    for (int i = 0; i < songs; ++i)
        make({"ffmpeg", "-v", "error", "-y", "-i",
              (ipod / "iPod_Control" / "Music" / "F01" / ("B" + std::to_string(i) + ".m4a"))
                  .string(),
              "-c:a", "libmp3lame", "-b:a", "192k",
              (pc / "peer-mp3" / ("B" + std::to_string(i) + ".mp3")).string()});
    const double peer = clock.elapsed() / 1000.0;
    std::printf("MP3 192 kbit/s, %d songs of %d s:\n", songs, seconds);
    std::printf("  quillane %.2f s (%.2f s without its designed %.0f s start-up waits)\n", ours,
                ours - kDesignedWaits, kDesignedWaits);
    std::printf("  ffmpeg   %.2f s\n  ratio    %.2f (%.2f without the waits)\n", peer, ours / peer,
                (ours - kDesignedWaits) / peer);

    std::printf("making %d songs to copy...\n", copies);
    const fs::path one = dir / "one.mp3";
    if (!make({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=6",
               "-c:a", "libmp3lame", "-b:a", "128k", one.string()}))
        return 1;
    std::vector<std::string> copied;
    std::vector<std::string> nativeSources;
    for (int i = 0; i < copies; ++i) {
        const std::string folder = "F" + std::to_string(10 + i % 10);
        const std::string name = "C" + std::to_string(i) + ".mp3";
        const fs::path src = ipod / "iPod_Control" / "Music" / folder / name;
        fs::copy_file(one, src, fs::copy_options::overwrite_existing);
        copied.push_back("\\iPod_Control\\Music\\" + folder + "\\" + name);
        nativeSources.push_back(src.string());
    }
    // The worker's fixed start: the same job with a single song, so that what the copies
    // add can be told apart from it.
    const double oursOne =
        runWorker(dir.path(), {copied.front()}, "D:\\copy-one", "No Conversion", 0);
    const double oursCopy = runWorker(dir.path(), copied, "D:\\copy", "No Conversion", 0);
    // The peer: one cp for all the songs, as a user copies a folder; a cp per song would
    // time process starts, not copies.
    fs::create_directories(pc / "peer-copy");
    std::vector<std::string> cpAll = {"cp", "-p"};
    cpAll.insert(cpAll.end(), nativeSources.begin(), nativeSources.end());
    cpAll.push_back((pc / "peer-copy").string());
    clock.restart();
    make(cpAll);
    const double peerCopy = clock.elapsed() / 1000.0;
    const double perCopy = (oursCopy - oursOne) / (copies - 1);
    const double peerPerCopy = peerCopy / copies;
    std::printf("plain copy, %d songs:\n", copies);
    std::printf(
        "  quillane %.2f s in all; with one song %.2f s (the fixed start, %.2f s of it the\n"
        "           designed %.0f s waits)\n",
        oursCopy, oursOne, kDesignedWaits, kDesignedWaits);
    std::printf("  cp -p, one run for all  %.2f s\n", peerCopy);
    std::printf("  per song once started: quillane %.3f ms, cp %.3f ms: ratio %.2f\n",
                perCopy * 1000, peerPerCopy * 1000, perCopy / peerPerCopy);
    std::printf("  in all: ratio %.2f (%.2f without the designed waits)\n", oursCopy / peerCopy,
                (oursCopy - kDesignedWaits) / peerCopy);
    return 0;
}
