// Opens a long sound in the Song Editor's real window (offscreen), waits for its waveform,
// exports it to MP3 through the export dialog, and prints the time and the peak memory of
// the whole program, beside ffmpeg converting the same file.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <filesystem>

#include "controls/choice_box.h"
#include "main/editor/editor_globals.h"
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

int main(int argc, char** argv) {
    qputenv("MELLOWIN_AUDIO", "null");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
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
