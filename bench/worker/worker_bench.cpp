// Times the real quillane on an export job written by the export request's own code, on a
// fixture iPod, against the peer tools doing the same work: the ffmpeg command line for
// each conversion to MP3 at 192 kbit/s, one cp -p of all the songs for the plain copy.
// The plain copy is timed one way, from the worker's start to its message "Export
// completed.", and once started: from the moment the export makes its target folder (its
// first act after the designed start-up waits of one second before it reads the job and two
// before the export starts) to the same message; both instants are seen by inotify as they
// happen, not polled. Ours and cp -p take turns, the same number of runs each.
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

#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "job-files/job_choices.h"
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
    records.prepend(modJobFiles::ExportChoices{folder, "%T", format, quality}.compose());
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
    // The log's folder and the watched folder's parent tell of every change as it happens.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch, root.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
    if (watched) inotify_add_watch(watch, watched->parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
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
        pollfd wait{watch, POLLIN, 0};
        ::poll(&wait, 1, 100);
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
    }
    ::close(watch);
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

    std::printf("making %d songs to copy...\n", copies);
    // One file of the size asked for (else a 6 s MP3); large ones are shared as hard links, so
    // that thousands of songs of megabytes need the disc space of their copies only. Both
    // sides read the same files from the same cache.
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
    const auto songBytes = static_cast<long long>(fs::file_size(one));
    const bool linked = songBytes > (1 << 20);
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
    std::printf("plain copy of %d songs of %lld bytes (%.1f MB in all), %d runs each, in turns:\n",
                copies, songBytes, double(songBytes) * copies / 1e6, runs);
    std::vector<double> allRatio, startedRatio, cpuRatio;
    for (int run = 1; run <= runs; ++run) {
        const std::string target = "copy" + std::to_string(run);
        const fs::path watched = pc / target;
        double oursCpu = 0, ours = 0, peer = 0, peerCpu = 0;
        Phase phase;
        auto runOurs = [&] {
            ours = runWorker(dir.path(), copied, QString::fromStdString("D:\\" + target),
                             "No Conversion", 0, &oursCpu, &watched, &phase);
        };
        // The peer: cp -p for all the songs, as a user copies a folder (xargs hands it as many
        // names as one command line takes); a cp per song would time process starts.
        const fs::path peerTarget = pc / ("peer-" + target);
        auto runPeer = [&] {
            fs::create_directories(peerTarget);
            const double cpuBefore = childrenCpuSeconds();
            clock.restart();
            make({"xargs", "-0", "-a", listFile.string(), "cp", "-p", "-t", peerTarget.string()});
            peer = clock.elapsed() / 1000.0;
            peerCpu = childrenCpuSeconds() - cpuBefore;
        };
        // Each side starts with what the other wrote gone and on the disc: a side writing
        // while the other's 200 MB are still being flushed pays for them.
        std::size_t written = 0;
        auto settle = [&] {
            if (fs::exists(watched))
                for (const auto& e : fs::recursive_directory_iterator(watched))
                    written += e.is_regular_file() ? 1 : 0;
            fs::remove_all(watched);
            fs::remove_all(peerTarget);
            ::sync();
        };
        settle();
        written = 0;
        if (run % 2) {
            runOurs();
            settle();
            runPeer();
        } else {
            runPeer();
            settle();
            runOurs();
        }
        settle();
        std::printf(
            "  run %d: quillane %.2f s from its start to \"Export completed.\" (%.2f s of it from "
            "its first folder on, %zu files written), %.2f s processor time (%.2f s from the "
            "first folder on)\n"
            "         cp -p %.3f s, %.3f s processor time; ratio once started %.2f (processor "
            "%.2f), in all %.2f\n",
            run, ours, phase.wall, written, oursCpu, phase.cpu, peer, peerCpu, phase.wall / peer,
            phase.cpu / std::max(1e-6, peerCpu), ours / peer);
        std::fflush(stdout);
        allRatio.push_back(ours / peer);
        startedRatio.push_back(phase.wall / peer);
        cpuRatio.push_back(phase.cpu / std::max(1e-6, peerCpu));
    }
    auto show = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("  %s: min %.2f  median %.2f  max %.2f\n", what, v.front(), v[v.size() / 2],
                    v.back());
    };
    show("quillane once started / cp -p, wall", startedRatio);
    show("quillane once started / cp -p, processor", cpuRatio);
    show("quillane from its start / cp -p, wall (the designed waits are 3 s of it)", allRatio);
    return 0;
}
