// Times the real quillane on an export job written by the export request's own code, on a
// fixture iPod, against the peer tools doing the same work: the ffmpeg command line for
// each conversion to MP3 at 192 kbit/s, one cp of all the songs for the plain copy.
// The worker's designed start-up waits (one second before it reads the job, two before
// the export starts) are part of its run and are printed apart.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>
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

// Processor seconds (user and system) a process has used so far; 0 when it is gone.
double cpuSecondsOf(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; user and system times are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::atof(field.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// Processor seconds the waited-for children of this process have used so far.
double childrenCpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Writes the job for the given files (paths below the iPod root) and runs quillane until
// it reports the end; seconds of wall time, and in `cpu` the processor seconds it used,
// which a machine busy with other work changes far less.
// With `watched` given, `copyPhase` gets the wall and processor seconds from the moment that
// folder appears (the first copy makes it, once the job is read and the window is up) to the
// end: what the copies themselves cost.
struct Phase {
    double wall = 0, cpu = 0;
};
double runWorker(const fs::path& root, const std::vector<std::string>& files, const QString& folder,
                 const QString& format, int quality, double* cpu = nullptr,
                 const fs::path* watched = nullptr, Phase* copyPhase = nullptr) {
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
    double phaseStart = -1, phaseCpu = 0;
    while (true) {
        if (watched && phaseStart < 0 && fs::exists(*watched)) {
            phaseStart = clock.elapsed() / 1000.0;
            phaseCpu = cpuSecondsOf(pid);
        }
        const std::string text = fs::exists(log) ? testing_support::readFile(log) : std::string();
        if (text.find("completed.") != std::string::npos) break;
        if (text.find("cancelled") != std::string::npos || clock.elapsed() > 3600 * 1000) {
            std::fprintf(stderr, "the export did not complete:\n%s\n", text.c_str());
            break;
        }
        QThread::msleep(watched && phaseStart < 0 ? 1 : 10);
    }
    const double seconds = clock.elapsed() / 1000.0;
    const double used = cpuSecondsOf(pid);
    if (cpu) *cpu = used;
    if (copyPhase && phaseStart >= 0) *copyPhase = {seconds - phaseStart, used - phaseCpu};
    platform::process::endProcesses({pid}, 500);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int songs = argc > 1 ? std::atoi(argv[1]) : 20;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const int copies = std::max(2, argc > 3 ? std::atoi(argv[3]) : 2000);
    const long long copyBytes = argc > 4 ? std::atoll(argv[4]) : 0;
    const int runs = std::max(1, argc > 5 ? std::atoi(argv[5]) : 1);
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

    QElapsedTimer clock;
    if (songs > 0) {
        std::printf("making %d songs of %d s (AAC in .m4a, as on an iPod)...\n", songs, seconds);
        std::vector<std::string> converted;
        for (int i = 0; i < songs; ++i) {
            const std::string rel = "\\iPod_Control\\Music\\F01\\B" + std::to_string(i) + ".m4a";
            const fs::path src =
                ipod / "iPod_Control" / "Music" / "F01" / ("B" + std::to_string(i) + ".m4a");
            const std::string expr = "sin(" + std::to_string(200 + 37 * i) +
                                     "*2*PI*t)*0.4+random(" + std::to_string(i) + ")*0.05";
            if (!make({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                       "aevalsrc=" + expr + "|" + expr + ":s=44100:d=" + std::to_string(seconds),
                       "-c:a", "aac", "-b:a", "160k", src.string()}))
                return 1;
            converted.push_back(rel);
        }
        const double ours = runWorker(dir.path(), converted, "D:\\mp3", "Convert to MP3", 192);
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
        std::printf("  ffmpeg   %.2f s\n  ratio    %.2f (%.2f without the waits)\n", peer,
                    ours / peer, (ours - kDesignedWaits) / peer);
    }
    clock.start();

    std::printf("making %d songs of %lld bytes to copy...\n", copies, copyBytes);
    // One file of the size asked for; large ones are shared as hard links, so that thousands
    // of songs of megabytes need the disc space of their copies only. Both sides read the
    // same files from the same cache.
    const fs::path one = dir / "one.mp3";
    if (copyBytes <= 0) {
        if (!make({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=6",
                   "-c:a", "libmp3lame", "-b:a", "128k", one.string()}))
            return 1;
    } else {
        std::mt19937 random(38);
        std::string bytes(size_t(copyBytes), '\0');
        for (auto& b : bytes) b = char(random());
        std::ofstream(one, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    const bool linked = copyBytes > (1 << 20);
    std::vector<std::string> copied;
    std::string sourceList;
    for (int i = 0; i < copies; ++i) {
        const std::string folder = "F" + std::to_string(10 + i % 10);
        const std::string name = "C" + std::to_string(i) + ".mp3";
        const fs::path src = ipod / "iPod_Control" / "Music" / folder / name;
        fs::remove(src);
        if (linked)
            fs::create_hard_link(one, src);
        else
            fs::copy_file(one, src);
        copied.push_back("\\iPod_Control\\Music\\" + folder + "\\" + name);
        sourceList += src.string();
        sourceList += '\0';
    }
    const fs::path listFile = dir / "sources.list";
    std::ofstream(listFile, std::ios::binary) << sourceList;
    // The worker's fixed start: the same job with a single song, so that what the copies
    // add can be told apart from it.
    double oursOneCpu = 0;
    const double oursOne =
        runWorker(dir.path(), {copied.front()}, "D:\\copy-one", "No Conversion", 0, &oursOneCpu);
    std::vector<double> ourRuns, peerRuns, ourCpuRuns, peerCpuRuns, phaseRuns;
    for (int run = 1; run <= runs; ++run) {
        const std::string target = "copy" + std::to_string(run);
        double oursCpu = 0;
        const fs::path watched = pc / target;
        Phase phase;
        const double ours = runWorker(dir.path(), copied, QString::fromStdString("D:\\" + target),
                                      "No Conversion", 0, &oursCpu, &watched, &phase);
        fs::remove_all(pc / target);
        // The peer: cp for all the songs, as a user copies a folder (xargs hands it as many
        // names as one command line takes); a cp per song would time process starts.
        const fs::path peerTarget = pc / ("peer-" + target);
        fs::create_directories(peerTarget);
        const double cpuBefore = childrenCpuSeconds();
        clock.restart();
        make({"xargs", "-0", "-a", listFile.string(), "cp", "-p", "-t", peerTarget.string()});
        const double peer = clock.elapsed() / 1000.0;
        const double peerCpu = childrenCpuSeconds() - cpuBefore;
        ourCpuRuns.push_back(oursCpu);
        peerCpuRuns.push_back(peerCpu);
        fs::remove_all(peerTarget);
        ourRuns.push_back(ours);
        peerRuns.push_back(peer);
        std::printf(
            "  run %d: quillane %.2f s in all, %.3f ms per song once started; cp -p %.2f s, "
            "%.3f ms per song; ratio %.2f\n",
            run, ours, (ours - oursOne) / (copies - 1) * 1000, peer, peer / copies * 1000,
            ((ours - oursOne) / (copies - 1)) / (peer / copies));
        std::printf(
            "         processor time: quillane %.3f ms per song once started, cp -p %.3f ms; "
            "ratio %.2f\n",
            (oursCpu - oursOneCpu) / (copies - 1) * 1000, peerCpu / copies * 1000,
            ((oursCpu - oursOneCpu) / (copies - 1)) / (peerCpu / copies));
        std::printf(
            "         from the first copy on: quillane %.3f ms per song (%.3f ms processor "
            "time); ratio to cp %.2f (%.2f)\n",
            phase.wall / copies * 1000, phase.cpu / copies * 1000,
            (phase.wall / copies) / (peer / copies), (phase.cpu / copies) / (peerCpu / copies));
        phaseRuns.push_back((phase.wall / copies) / (peer / copies));
    }
    std::sort(phaseRuns.begin(), phaseRuns.end());
    std::sort(ourCpuRuns.begin(), ourCpuRuns.end());
    std::sort(peerCpuRuns.begin(), peerCpuRuns.end());
    std::sort(ourRuns.begin(), ourRuns.end());
    std::sort(peerRuns.begin(), peerRuns.end());
    const double oursCopy = ourRuns[ourRuns.size() / 2];
    const double peerCopy = peerRuns[peerRuns.size() / 2];
    const double perCopy = (oursCopy - oursOne) / (copies - 1);
    const double peerPerCopy = peerCopy / copies;
    std::printf("plain copy, %d songs of %lld bytes, median of %d runs:\n", copies, copyBytes,
                runs);
    std::printf(
        "  quillane %.2f s in all; with one song %.2f s (the fixed start, %.2f s of it the\n"
        "           designed %.0f s waits)\n",
        oursCopy, oursOne, kDesignedWaits, kDesignedWaits);
    std::printf("  cp -p, one run for all  %.2f s\n", peerCopy);
    std::printf("  per song once started: quillane %.3f ms, cp %.3f ms: ratio %.2f\n",
                perCopy * 1000, peerPerCopy * 1000, perCopy / peerPerCopy);
    std::printf("  in all: ratio %.2f (%.2f without the designed waits)\n", oursCopy / peerCopy,
                (oursCopy - kDesignedWaits) / peerCopy);
    const double cpuPerCopy = (ourCpuRuns[ourCpuRuns.size() / 2] - oursOneCpu) / (copies - 1);
    const double peerCpuPerCopy = peerCpuRuns[peerCpuRuns.size() / 2] / copies;
    std::printf(
        "  processor time per song once started: quillane %.3f ms, cp %.3f ms: ratio %.2f\n",
        cpuPerCopy * 1000, peerCpuPerCopy * 1000, cpuPerCopy / peerCpuPerCopy);
    std::printf("  from the first copy on, per song: ratio to cp %.2f (median)\n",
                phaseRuns[phaseRuns.size() / 2]);
    return 0;
}
