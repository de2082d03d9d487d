// Opens a long sound in the Song Editor's real window (offscreen), waits for its waveform,
// exports it to MP3 through the export dialog, and prints the time and the peak memory of
// the whole program, beside ffmpeg converting the same file.
// With --edit it times the whole job a user waits for in the editor: open the sound, cut a
// minute out of it (Edit, Cut), delete another (Edit, Delete selection), listen to it a
// moment, and export it to MP3 through the export dialog until "The song has been exported
// to disk."; beside ffmpeg doing the same job on the same file (decode, leave out the same
// two minutes, encode MP3 at the same bit rate). Each side runs as a process of its own, the
// same number of times, in turns, so that processor time and peak memory are each its own.
// The editor's side also reports the longest time its window's thread was kept from its
// events (a timer asking for a repaint of the waveform every 5 ms) from the click on Load to
// the end of the export.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controls/choice_box.h"
#include "main/editor/editor_globals.h"
#include "main/editor/editor_views.h"
#include "main/editor/frm_export_rec.h"
#include "main/editor/frm_main_rec.h"
#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;

namespace {
long peakKb(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_maxrss;
}
// Waits for events rather than spinning: the processor time measured is the program's.
bool waitUntil(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(10);
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}
}  // namespace

// The window's thread seen from inside: a timer ticks every 5 ms and notes the longest gap
// between two of its ticks; every tenth tick repaints the waveform, as a window showing
// progress would, so a paint that waits for the sound shows as a stall too.
class StallProbe : public QObject {
public:
    explicit StallProbe(QWidget* painted) : painted_(painted) {
        clock_.start();
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.elapsed();
            if (last_ >= 0) longest_ = std::max(longest_, now - last_);
            last_ = now;
            if (++ticks_ % 10 == 0 && painted_) painted_->repaint();
        });
        timer_.start();
    }
    qint64 longestMs() const { return longest_; }
    long ticks() const { return ticks_; }

private:
    QPointer<QWidget> painted_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1, longest_ = 0;
    long ticks_ = 0;
};

// ---------------------------------------------------------------- the editor's side (a child)

// The editor's job on `source`, written to `target`; prints one line of figures. The time
// spent listening is the user's own and is left out of the wall time, not of the stall.
int editorJob(const fs::path& source, const fs::path& target) {
    auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
    auto* dialogs = owned.get();
    platform::ui::Dialogs::setInstance(std::move(owned));
    dialogs->expect({platform::ui::ScriptedDialogs::Kind::SaveFile,
                     "Save file as",
                     platform::ui::mb::Ok,
                     QString::fromStdString(target.string()),
                     {}});
    dialogs->expectMessage("The song has been exported to disk.");

    ModMainCode::gEditFile = QString::fromStdString(source.string());
    QPointer<editor::frmMainRec> w = editor::frmMainRec::showEditor();
    auto* r = w->recorder();
    QSignalSpy shown(r, &platform::media::SoundRecorder::WaveAnalyzerDisplayRangeChange);
    QSignalSpy edits(r, &platform::media::SoundRecorder::SoundEditDone);
    QSignalSpy playing(r, &platform::media::SoundRecorder::SoundPlaybackPlaying);
    QCoreApplication::processEvents();
    StallProbe probe(ui(*w).Picture1);
    QElapsedTimer clock;
    clock.start();
    const int hour = 60 * 60 * 1000;
    w->mnuFileLoad_Click();
    if (!waitUntil([&] { return shown.count() > 0; }, hour)) {
        std::fprintf(stderr, "the waveform was not shown\n");
        return 1;
    }
    const qint64 openMs = clock.elapsed();
    // Minute 2 cut, then what was minute 10 of the file deleted (minute 9 once 2 is gone).
    struct Step {
        int beginMs, endMs;
        void (editor::frmMainRec::*command)();
        int edits;
    } steps[] = {{60000, 120000, &editor::frmMainRec::mnuEditCut_Click, 2},
                 {540000, 600000, &editor::frmMainRec::mnuEditDeleteSel_Click, 1}};
    for (const Step& step : steps) {
        shown.clear();
        edits.clear();
        r->WaveformAnalyzer.SetSelection(1, step.beginMs, step.endMs);
        (w->*step.command)();
        if (!waitUntil([&] { return edits.count() >= step.edits && shown.count() > 0; }, hour)) {
            std::fprintf(stderr, "an edit did not end\n");
            return 1;
        }
    }
    const qint64 editedMs = clock.elapsed();
    // A moment's listening to the edited sound, as a user checks a cut.
    QElapsedTimer listening;
    listening.start();
    w->CommandPlay_Click();
    waitUntil([&] { return playing.count() > 0; }, 60000);
    waitUntil([] { return false; }, 300);
    w->CommandStop_Click();
    const qint64 listenedMs = listening.elapsed();
    const QString length = ui(*w).LabelTotalDuration->text().trimmed();

    ui(*w).cmdExport->click();
    editor::frmExportRec* d = w->loadedExportDialog();
    QTest::mouseClick(ui(*d).chkExport1, Qt::LeftButton);
    QTest::mouseClick(ui(*d).OptionMp3, Qt::LeftButton);
    ui(*d).CommandOK->click();
    if (!waitUntil([&] { return w.isNull(); }, hour)) {
        std::fprintf(stderr, "the export did not end\n");
        return 1;
    }
    const qint64 totalMs = clock.elapsed();
    if (!dialogs->failures().isEmpty() || !fs::exists(target)) {
        std::fprintf(stderr, "the export failed: %s\n", qPrintable(dialogs->failures().join("; ")));
        return 1;
    }
    platform::ui::Dialogs::setInstance(nullptr);
    std::printf(
        "result wall_ms=%lld open_ms=%lld edits_ms=%lld export_ms=%lld stall_ms=%lld "
        "repaints=%ld length=%s\n",
        static_cast<long long>(totalMs - listenedMs), static_cast<long long>(openMs),
        static_cast<long long>(editedMs - openMs),
        static_cast<long long>(totalMs - editedMs - listenedMs),
        static_cast<long long>(probe.longestMs()), probe.ticks(), qPrintable(length));
    return 0;
}

// ---------------------------------------------------------------- the runs (the parent)

struct Spent {
    bool ok = false;
    double wall = 0, cpu = 0, peakMb = 0;
    std::string out;
};

// Runs a program as a child of its own with its output in `log`; its wall time, its own
// processor time and peak memory.
Spent spawnAndWait(const std::vector<std::string>& argv, const fs::path& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    Spent s;
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, args[0], &files, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (started != 0) return s;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return s;
    s.wall = clock.elapsed() / 1000.0;
    s.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    s.peakMb = usage.ru_maxrss / 1024.0;
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    s.out = testing_support::readFile(log);
    return s;
}

long long field(const std::string& text, const std::string& name) {
    const auto at = text.find(" " + name + "=");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 2);
}

struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    return {v.front(), v[v.size() / 2], v.back()};
}

int editBench(int minutes, int runs, const fs::path& self, const fs::path& source,
              const fs::path& dir) {
    std::vector<double> wallRatio, cpuRatio, stalls, peaks;
    bool ok = true;
    for (int run = 1; run <= runs; ++run) {
        const fs::path ourOut = dir / "ours.mp3", peerOut = dir / "peer.mp3";
        fs::remove(ourOut);
        fs::remove(peerOut);
        auto ours = [&] {
            return spawnAndWait({self.string(), "--edit-job", source.string(), ourOut.string()},
                                dir / "ours.log");
        };
        auto peer = [&] {
            return spawnAndWait(
                // The editor holds its sound as 16-bit PCM, and LAME takes longer on that
                // than on the decoder's floats: the peer works in the same samples.
                {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.string(), "-af",
                 "aselect='not(between(t,60,120)+between(t,600,660))',asetpts=N/SR/TB,"
                 "aformat=sample_fmts=s16",
                 "-c:a", "libmp3lame", "-b:a", "320k", peerOut.string()},
                dir / "peer.log");
        };
        // In turns: which side goes first changes from run to run.
        Spent a, b;
        if (run % 2) {
            a = ours();
            b = peer();
        } else {
            b = peer();
            a = ours();
        }
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "run %d failed: %s%s\n", run, a.out.c_str(), b.out.c_str());
            ok = false;
            continue;
        }
        const double wall = field(a.out, "wall_ms") / 1000.0;
        const long long stall = field(a.out, "stall_ms");
        const auto lengthAt = a.out.find("length=");
        const std::string length =
            lengthAt == std::string::npos ? "?" : a.out.substr(lengthAt + 7, 12);
        std::printf(
            "run %d: editor %.1f s from Load to the export's message (open %.1f, edits %.1f, "
            "export %.1f), %.1f s processor time, peak memory %.0f MiB, longest stall %lld ms "
            "over %lld ticks; %s left\n"
            "       ffmpeg %.1f s, %.1f s processor time, peak memory %.0f MiB; ratio wall %.2f, "
            "processor %.2f\n",
            run, wall, field(a.out, "open_ms") / 1000.0, field(a.out, "edits_ms") / 1000.0,
            field(a.out, "export_ms") / 1000.0, a.cpu, a.peakMb, stall, field(a.out, "repaints"),
            length.c_str(), b.wall, b.cpu, b.peakMb, wall / b.wall, a.cpu / b.cpu);
        std::fflush(stdout);
        wallRatio.push_back(wall / b.wall);
        cpuRatio.push_back(a.cpu / b.cpu);
        stalls.push_back(double(stall));
        peaks.push_back(a.peakMb);
    }
    if (wallRatio.empty()) return 1;
    const Spread w = spread(wallRatio), c = spread(cpuRatio), st = spread(stalls),
                 pk = spread(peaks);
    const double pcmMb = double(minutes) * 60 * 44100 * 4 / (1024 * 1024);
    std::printf("sound of %d minutes (%.0f MiB of PCM), %zu runs each, in turns:\n", minutes, pcmMb,
                wallRatio.size());
    std::printf("  editor / ffmpeg, wall:      min %.2f  median %.2f  max %.2f\n", w.min, w.median,
                w.max);
    std::printf("  editor / ffmpeg, processor: min %.2f  median %.2f  max %.2f\n", c.min, c.median,
                c.max);
    std::printf("  longest stall of the window: min %.0f  median %.0f  max %.0f ms (goal 100)\n",
                st.min, st.median, st.max);
    std::printf("  editor's peak memory: min %.0f  median %.0f  max %.0f MiB (the PCM %.0f MiB)\n",
                pk.min, pk.median, pk.max, pcmMb);
    return ok && st.max <= 100 ? 0 : 2;
}

int main(int argc, char** argv) {
    qputenv("MELLOWIN_AUDIO", "null");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--edit-job") {
        testing_support::TempDir jobDir;
        qputenv("TMPDIR", QByteArray::fromStdString(jobDir.path().string()));
        qputenv("MELLOWIN_REGISTRY",
                QByteArray::fromStdString((jobDir / "registry.sqlite").string()));
        qputenv("MELLOWIN_DRIVES", "");
        platform::fs::DriveMap::reload();
        return editorJob(argv[2], argv[3]);
    }
    bool edit = false;
    int minutes = 60, runs = 3;
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--edit")
            edit = true;
        else
            numbers.push_back(std::atoi(argv[i]));
    }
    if (!numbers.empty()) minutes = numbers[0];
    if (numbers.size() > 1) runs = std::max(1, numbers[1]);
    testing_support::TempDir dir;
    qputenv("TMPDIR", QByteArray::fromStdString(dir.path().string()));
    qputenv("MELLOWIN_REGISTRY", QByteArray::fromStdString((dir / "registry.sqlite").string()));
    qputenv("MELLOWIN_DRIVES", "");
    platform::fs::DriveMap::reload();

    const fs::path source = dir / "long.mp3";
    std::printf("making a sound of %d minutes (MP3, 128 kbit/s)...\n", minutes);
    std::fflush(stdout);
    auto made =
        testing_support::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                              "aevalsrc=sin(440*2*PI*t)*0.4|sin(660*2*PI*t)*0.3:s=44100:d=" +
                                  std::to_string(minutes * 60),
                              "-c:a", "libmp3lame", "-b:a", "128k", source.string()});
    if (made.exitCode != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", made.err.c_str());
        return 1;
    }
    if (edit) return editBench(minutes, runs, fs::absolute(argv[0]), source, dir.path());
    const long baseKb = peakKb(RUSAGE_SELF);

    auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
    auto* dialogs = owned.get();
    platform::ui::Dialogs::setInstance(std::move(owned));
    const fs::path target = dir / "exported.mp3";
    dialogs->expect({platform::ui::ScriptedDialogs::Kind::SaveFile,
                     "Save file as",
                     platform::ui::mb::Ok,
                     QString::fromStdString(target.string()),
                     {}});
    dialogs->expectMessage("The song has been exported to disk.");

    QElapsedTimer clock;
    clock.start();
    ModMainCode::gEditFile = QString::fromStdString(source.string());
    QPointer<editor::frmMainRec> w = editor::frmMainRec::showEditor();
    QSignalSpy shown(w->recorder(),
                     &platform::media::SoundRecorder::WaveAnalyzerDisplayRangeChange);
    w->mnuFileLoad_Click();
    if (!waitUntil([&] { return shown.count() > 0; }, 30 * 60 * 1000)) {
        std::fprintf(stderr, "the waveform was not shown\n");
        return 1;
    }
    const qint64 openMs = clock.elapsed();
    std::printf("opened: %s long, waveform shown after %.1f s\n",
                qPrintable(ui(*w).LabelTotalDuration->text()), openMs / 1000.0);
    std::fflush(stdout);
    ui(*w).cmdExport->click();
    editor::frmExportRec* d = w->loadedExportDialog();
    QTest::mouseClick(ui(*d).chkExport1, Qt::LeftButton);
    QTest::mouseClick(ui(*d).OptionMp3, Qt::LeftButton);
    ui(*d).CommandOK->click();
    if (!waitUntil([&] { return w.isNull(); }, 60 * 60 * 1000)) {
        std::fprintf(stderr, "the export did not end\n");
        return 1;
    }
    const qint64 totalMs = clock.elapsed();
    const long oursKb = peakKb(RUSAGE_SELF);
    if (!dialogs->failures().isEmpty() || !fs::exists(target)) {
        std::fprintf(stderr, "the export failed: %s\n", qPrintable(dialogs->failures().join("; ")));
        return 1;
    }

    // The peer: ffmpeg converting the same file with the same encoder settings.
    clock.restart();
    auto peer = testing_support::run({"ffmpeg", "-v", "error", "-y", "-i", source.string(), "-c:a",
                                      "libmp3lame", "-b:a", "320k", (dir / "peer.mp3").string()});
    const qint64 peerMs = clock.elapsed();
    const long peerKb = peakKb(RUSAGE_CHILDREN);
    if (peer.exitCode != 0) return 1;

    std::printf(
        "song editor: open %.1f s + export %.1f s = %.1f s, peak memory %.0f MB "
        "(%.0f MB before the editor opened)\n",
        openMs / 1000.0, (totalMs - openMs) / 1000.0, totalMs / 1000.0, oursKb / 1024.0,
        baseKb / 1024.0);
    std::printf("ffmpeg:      convert %.1f s, peak memory %.0f MB\n", peerMs / 1000.0,
                peerKb / 1024.0);
    std::printf("ratio (editor / ffmpeg): time %.2f, memory %.2f\n",
                double(totalMs) / std::max<qint64>(1, peerMs),
                double(oursKb) / std::max(1L, peerKb));
    std::printf("peak memory %s the 200 MB goal\n", oursKb < 200 * 1024 ? "within" : "ABOVE");
    platform::ui::Dialogs::setInstance(nullptr);
    return oursKb < 200 * 1024 ? 0 : 2;
}
