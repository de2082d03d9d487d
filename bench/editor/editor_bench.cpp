// Opens a long sound in the Song Editor's real window (offscreen), waits for its waveform,
// exports it to MP3 through the export dialog, and prints the time and the peak memory of
// the whole program, beside ffmpeg converting the same file.
// With --edit it instead cuts a minute out of the sound through the Edit menu's cut and
// deletes another through Delete, and prints the longest time the window's thread was kept
// from its events (repainting the waveform every 5 ms) during the edits, beside ffmpeg
// cutting the same range out of the file.
#include <sys/resource.h>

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
#include <string>

#include "controls/choice_box.h"
#include "main/editor/editor_globals.h"
#include "main/editor/editor_views.h"
#include "main/editor/frm_export_rec.h"
#include "main/editor/frm_main_rec.h"
#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;

namespace {
long peakKb(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_maxrss;
}
bool waitUntil(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
}  // namespace

// The window's thread seen from inside: a timer asks for a repaint of the waveform every
// 5 ms and notes the longest gap between two of its ticks.
class StallProbe : public QObject {
public:
    explicit StallProbe(QWidget* painted) : painted_(painted) {
        clock_.start();
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.elapsed();
            if (last_ >= 0) longest_ = std::max(longest_, now - last_);
            last_ = now;
            ++ticks_;
            if (painted_) painted_->repaint();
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

int editBench(int minutes, const fs::path& source, const fs::path& dir) {
    const long baseKb = peakKb(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    ModMainCode::gEditFile = QString::fromStdString(source.string());
    QPointer<editor::frmMainRec> w = editor::frmMainRec::showEditor();
    auto* r = w->ActiveSoundRecorder1;
    QSignalSpy shown(r, &platform::media::SoundRecorder::WaveAnalyzerDisplayRangeChange);
    QSignalSpy edits(r, &platform::media::SoundRecorder::SoundEditDone);
    w->mnuFileLoad_Click();
    if (!waitUntil([&] { return shown.count() > 0; }, 30 * 60 * 1000)) {
        std::fprintf(stderr, "the waveform was not shown\n");
        return 1;
    }
    const qint64 openMs = clock.elapsed();
    const long openKb = peakKb(RUSAGE_SELF);
    std::printf("opened: %s long, waveform shown after %.1f s, peak memory %.0f MB\n",
                qPrintable(w->LabelTotalDuration->text()), openMs / 1000.0, openKb / 1024.0);
    std::fflush(stdout);

    // The first edit reads the whole sound into memory; the second works on it there.
    struct Step {
        const char* name;
        int beginMs, endMs;
        void (editor::frmMainRec::*command)();
    } steps[] = {
        {"cut of minute 2", 60000, 120000, &editor::frmMainRec::mnuEditCut_Click},
        {"delete of minute 10", 540000, 600000, &editor::frmMainRec::mnuEditDeleteSel_Click}};
    bool ok = true;
    qint64 editsMs = 0, worst = 0;
    for (const Step& step : steps) {
        shown.clear();
        edits.clear();
        const int wanted = step.command == &editor::frmMainRec::mnuEditCut_Click ? 2 : 1;
        r->WaveformAnalyzer.SetSelection(1, step.beginMs, step.endMs);
        QCoreApplication::processEvents();
        StallProbe probe(w->Picture1);
        clock.restart();
        (w->*step.command)();
        // Done when the edits have ended and the new waveform is shown.
        ok = waitUntil([&] { return edits.count() >= wanted && shown.count() > 0; },
                       30 * 60 * 1000) &&
             ok;
        const qint64 ms = clock.elapsed();
        editsMs += ms;
        worst = std::max(worst, probe.longestMs());
        std::printf(
            "%s: %.1f s until the new waveform, longest stall of the window %lld ms "
            "(%ld repaints)\n",
            step.name, ms / 1000.0, static_cast<long long>(probe.longestMs()), probe.ticks());
        std::fflush(stdout);
    }
    const long editKb = peakKb(RUSAGE_SELF);
    const QString after = w->LabelTotalDuration->text();
    w->close();

    // The peer: ffmpeg cutting the same two minutes out of the file.
    QElapsedTimer peerClock;
    peerClock.start();
    auto peer =
        testing_support::run({"ffmpeg", "-v", "error", "-y", "-i", source.string(), "-af",
                              "aselect='not(between(t,60,120)+between(t,600,660))',asetpts=N/SR/TB",
                              "-f", "wav", (dir / "peer.wav").string()});
    const qint64 peerMs = peerClock.elapsed();
    if (peer.exitCode != 0) return 1;
    std::printf("sound of %d minutes: %s after the edits\n", minutes, qPrintable(after));
    std::printf(
        "song editor: edits %.1f s, longest stall %lld ms, peak memory %.0f MB "
        "(open %.0f MB, %.0f MB before)\n",
        editsMs / 1000.0, static_cast<long long>(worst), editKb / 1024.0, openKb / 1024.0,
        baseKb / 1024.0);
    std::printf("ffmpeg:      the same cuts %.1f s, peak memory %.0f MB\n", peerMs / 1000.0,
                peakKb(RUSAGE_CHILDREN) / 1024.0);
    std::printf("ratio (editor / ffmpeg): time %.2f\n",
                double(editsMs) / std::max<qint64>(1, peerMs));
    std::printf("longest stall %s the 100 ms goal; memory at open %s the 200 MB goal\n",
                worst <= 100 ? "within" : "ABOVE", openKb < 200 * 1024 ? "within" : "ABOVE");
    return ok && worst <= 100 ? 0 : 2;
}

int main(int argc, char** argv) {
    qputenv("MELLOWIN_AUDIO", "null");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool edit = false;
    int minutes = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--edit")
            edit = true;
        else
            minutes = std::atoi(argv[i]);
    }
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
    if (edit) {
        platform::ui::Dialogs::setInstance(std::make_unique<platform::ui::ScriptedDialogs>());
        const int rc = editBench(minutes, source, dir.path());
        platform::ui::Dialogs::setInstance(nullptr);
        return rc;
    }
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
    QSignalSpy shown(w->ActiveSoundRecorder1,
                     &platform::media::SoundRecorder::WaveAnalyzerDisplayRangeChange);
    w->mnuFileLoad_Click();
    if (!waitUntil([&] { return shown.count() > 0; }, 30 * 60 * 1000)) {
        std::fprintf(stderr, "the waveform was not shown\n");
        return 1;
    }
    const qint64 openMs = clock.elapsed();
    std::printf("opened: %s long, waveform shown after %.1f s\n",
                qPrintable(w->LabelTotalDuration->text()), openMs / 1000.0);
    std::fflush(stdout);
    w->cmdExport->click();
    editor::frmExportRec* d = w->loadedExportDialog();
    QTest::mouseClick(d->chkExport1, Qt::LeftButton);
    QTest::mouseClick(d->OptionMp3, Qt::LeftButton);
    d->CommandOK->click();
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
