// The Song Editor driven through its real window: a generated song is loaded, edited with
// the menu commands and exported in every format and installed codec; each file is read
// back by ffprobe and decoded by ffmpeg and compared with the edit the commands describe.
// A recording from the null input goes to the import list through the import panel.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "audio-info/LoadTag.h"
#include "common/globals.h"
#include "controls/choice_box.h"
#include "main/database/db_globals.h"
#include "main/database/db_testing.h"
#include "main/database/song_database.h"
#include "main/editor/editor_dialogs.h"
#include "main/editor/editor_globals.h"
#include "main/editor/editor_plug.h"
#include "main/editor/editor_views.h"
#include "main/editor/frm_export_rec.h"
#include "main/editor/frm_main_rec.h"
#include "main/importing/frm_import_panel.h"
#include "main/importing/import_list.h"
#include "main/shell/frm_main.h"
#include "main/shell/shell_globals.h"
#include "platform/fs/fs.h"
#include "platform/media/codec.h"
#include "platform/media/media_test_util.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/pictures.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/testing/text_fit.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using platform::media::Samples;
using platform::ui::ScriptedDialogs;

namespace {

constexpr long kRate = 44100;
long frames(int ms) {
    return static_cast<long>(static_cast<long long>(ms) * kRate / 1000);
}

// The sound an ffmpeg decode gives back, as working PCM.
Samples decode(const fs::path& file) {
    auto r = testing_support::run({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "s16le",
                                   "-ac", "2", "-ar", "44100", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Samples out(r.out.size() / 2);
    std::memcpy(out.data(), r.out.data(), out.size() * 2);
    return out;
}

// Loudness per 50 ms window, both channels together.
std::vector<double> envelope(const Samples& s) {
    std::vector<double> env;
    const long window = 2205;
    for (long at = 0; (at + window) * 2 <= static_cast<long>(s.size()); at += window) {
        double sum = 0;
        for (long i = at * 2; i < (at + window) * 2; ++i) sum += double(s[i]) * s[i];
        env.push_back(std::sqrt(sum / (window * 2)));
    }
    return env;
}

// Lossy files keep the shape of the sound: the same loud and silent stretches in the
// same places. Windows at a change of level may be smeared by the codec's frame.
::testing::AssertionResult sameShape(const Samples& expected, const Samples& got) {
    const auto e = envelope(expected), g = envelope(got);
    double peak = 1;
    for (double v : e) peak = std::max(peak, v);
    const std::size_t n = std::min(e.size(), g.size());
    int bad = 0;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const bool edge = std::abs(e[i - 1] - e[i + 1]) > 0.2 * peak;
        if (!edge && std::abs(e[i] - g[i]) > 0.2 * peak) ++bad;
    }
    if (bad > 0) return ::testing::AssertionFailure() << bad << " windows differ in loudness";
    return ::testing::AssertionSuccess();
}

class EditorWindowTest : public ::testing::Test {
protected:
    // Declared first: whatever a test builds on it is gone before it.
    modDB::SongDatabase db_;

    void SetUp() override {
        ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
        ASSERT_TRUE(testing_support::requireProgram("ffprobe"));
        setenv("TMPDIR", (tmp_.path()).c_str(), 1);
        setenv("MELLOWIN_REGISTRY", (tmp_ / "registry.sqlite").c_str(), 1);
        fs::create_directories(tmp_ / "out");
        setDrives(false);
        auto owned = std::make_unique<ScriptedDialogs>();
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
        ModMainCode::ClearTagGlobals();
        editor::host() = {};
        ModMainCode::gEditFile.clear();
        ModMainCode::gExportFile.clear();
        ModMainCode::gRecordingLength.clear();
        song_ = media_test::testTone(frames(3000));
        media_test::writeWav(tmp_ / "song.wav", song_);
    }
    void TearDown() override {
        if (auto* e = editor::frmMainRec::current()) e->close();
        QApplication::processEvents();
        editor::dialogHook() = nullptr;
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        EXPECT_TRUE(dialogs_->scriptDone()) << "a prompt the test expected did not come";
        platform::ui::Dialogs::setInstance(nullptr);
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }

    // With an iPod, E: holds an iPod layout and its settings file.
    void setDrives(bool withIPod) {
        const fs::path ipod = tmp_ / "ipod";
        if (withIPod) {
            fs::create_directories(ipod / "iPod_Control" / "iTunes");
            testing_support::writeFile(ipod / "iPod_Control" / "iTunes" / "iTunesDB", "x");
            testing_support::writeFile(ipod / "Mellowin.ini",
                                       "[MP3]\r\nBITRATE=Good Quality (192 kbps)\r\n");
        }
        setenv("MELLOWIN_DRIVES", withIPod ? ("E:=" + ipod.string()).c_str() : "", 1);
        platform::fs::DriveMap::reload();
    }

    // Opens the editor on a file as "Edit song file" does and waits for the waveform.
    editor::frmMainRec* openOn(const fs::path& file) {
        ModMainCode::gEditFile = QString::fromStdString(file.string());
        auto* w = editor::frmMainRec::showEditor();
        spy_ = std::make_unique<QSignalSpy>(
            w->recorder(), &platform::media::SoundRecorder::WaveAnalyzerDisplayRangeChange);
        w->mnuFileLoad_Click();
        EXPECT_TRUE(waitShown(w));
        return w;
    }
    // Waits until the waveform of the changed sound is shown again.
    bool waitShown(editor::frmMainRec* w) {
        const auto before = spy_->count();
        const bool ok = media_test::waitUntil([&] { return spy_->count() > before; }, 30000);
        // Settled: no reload pending, the analysis ended, nothing left to show.
        auto settled = [&] {
            return !ui(*w).TimerReload->isActive() && !ui(*w).TimerDisplayWaveform->isActive() &&
                   ui(*w).LabelStatus->text() == "Status: Idle " && w->progressWindow() == nullptr;
        };
        // Settled for good once nothing more can come: the job's thread has ended, so all it
        // reports has been posted; those reports and the timers they start have run; and
        // still nothing is pending. A report that starts more work goes round again.
        for (int i = 0; i < 20; ++i) {
            if (!media_test::waitUntil(settled, 10000)) break;
            w->recorder()->waitIdle();
            QCoreApplication::processEvents();
            if (settled()) break;
        }
        return ok && settled();
    }
    void select(editor::frmMainRec* w, int begin, int end) {
        w->recorder()->WaveformAnalyzer.SetSelection(1, begin, end);
        QApplication::processEvents();
    }
    // The menu state follows the sound at the enabler's next tick: waited for by the tick,
    // not by a time a loaded machine may overrun.
    static void menusFollow(editor::frmMainRec* w) {
        QSignalSpy ticks(ui(*w).TimerMenuEnabler, &QTimer::timeout);
        EXPECT_TRUE(media_test::waitUntil([&] { return ticks.count() > 0; }, 10000))
            << "the menu state never followed";
    }
    void run(editor::frmMainRec* w, int id) {
        QAction* a = w->command(id);
        ASSERT_TRUE(a) << id;
        menusFollow(w);
        ASSERT_TRUE(a->isEnabled() && a->isVisible()) << a->text().toStdString();
        a->trigger();
    }

    // Exports the editor's sound to disk in a format (clicking its option) and waits for the
    // editor to close; returns the file written.
    fs::path exportToDisk(editor::frmMainRec* w,
                          OptionBox_Zol* editor::ExportDialogControls::*format,
                          const std::string& name) {
        QPointer<editor::frmMainRec> guard(w);
        ui(*w).cmdExport->click();
        editor::frmExportRec* d = w->loadedExportDialog();
        EXPECT_TRUE(d && d->isVisible());
        if (!d) return {};
        QTest::mouseClick(ui(*d).chkExport1, Qt::LeftButton);
        QTest::mouseClick(ui(*d).*format, Qt::LeftButton);
        EXPECT_TRUE((ui(*d).*format)->Checked());
        const fs::path target = tmp_ / "out" / name;
        dialogs_->expect({ScriptedDialogs::Kind::SaveFile,
                          "Save file as",
                          platform::ui::mb::Ok,
                          QString::fromStdString(target.string()),
                          {}});
        dialogs_->expectMessage("The song has been exported to disk.");
        ui(*d).CommandOK->click();
        EXPECT_TRUE(media_test::waitUntil([&] { return guard.isNull(); }, 60000))
            << "the editor did not close after the export";
        return target;
    }

    testing_support::TempDir tmp_;
    ScriptedDialogs* dialogs_ = nullptr;
    Samples song_;
    std::unique_ptr<QSignalSpy> spy_;
};

// The edit a series of commands makes, in frames.
struct Model {
    Samples pcm;
    Samples clip;
    void cut(int b, int e) {
        clip.assign(pcm.begin() + frames(b) * 2, pcm.begin() + frames(e) * 2);
        pcm.erase(pcm.begin() + frames(b) * 2, pcm.begin() + frames(e) * 2);
    }
    void append() { pcm.insert(pcm.end(), clip.begin(), clip.end()); }
    void silence(int at, int len) { pcm.insert(pcm.begin() + frames(at) * 2, frames(len) * 2, 0); }
    void remove(int b, int e) {
        pcm.erase(pcm.begin() + frames(b) * 2, pcm.begin() + frames(e) * 2);
    }
    int ms() const { return static_cast<int>(pcm.size() / 2 * 1000 / kRate); }
};

TEST_F(EditorWindowTest, EditsThroughTheMenusAndExportsEveryFormat) {
    auto* w = openOn(tmp_ / "song.wav");
    EXPECT_EQ(w->windowTitle(), "Song Editor");
    EXPECT_EQ(ui(*w).LabelTotalDuration->text(), "00:00:03.000");
    EXPECT_EQ(ui(*w).LabelRangeEnd->text(), "00:00:03.000");
    EXPECT_TRUE(ui(*w).cmdExport->isEnabled());
    EXPECT_TRUE(ui(*w).CommandPlay->isEnabled());
    Model m{song_, {}};

    // A drag over the waveform selects; its labels follow.
    QTest::mousePress(ui(*w).Picture1, Qt::LeftButton, {},
                      QPoint(ui(*w).Picture1->width() / 3, 20));
    QTest::mouseMove(ui(*w).Picture1, QPoint(ui(*w).Picture1->width() * 2 / 3, 20));
    QTest::mouseRelease(ui(*w).Picture1, Qt::LeftButton, {},
                        QPoint(ui(*w).Picture1->width() * 2 / 3, 20));
    QApplication::processEvents();
    EXPECT_NE(ui(*w).LabelSelectionDuration->text(), "00:00:00.000");
    EXPECT_TRUE(ui(*w).CommandPlaySelection->isEnabled());

    // Zoom to the selection and back.
    select(w, 1000, 2000);
    // Each zoom is over when the range's labels say its new range.
    const auto rangeSays = [&](const char* duration) {
        return media_test::waitUntil([&] { return ui(*w).LabelRangeDuration->text() == duration; },
                                     10000);
    };
    run(w, 5000);
    EXPECT_TRUE(rangeSays("00:00:01.000")) << ui(*w).LabelRangeDuration->text().toStdString();
    EXPECT_EQ(ui(*w).LabelRangeBegin->text(), "00:00:01.000");
    run(w, 5002);  // zoom in
    EXPECT_TRUE(rangeSays("00:00:00.500")) << ui(*w).LabelRangeDuration->text().toStdString();
    run(w, 5001);
    EXPECT_TRUE(rangeSays("00:00:03.000")) << ui(*w).LabelRangeDuration->text().toStdString();

    // Cut one second from the middle; the clipboard then holds it.
    select(w, 1000, 2000);
    run(w, 3001);
    m.cut(1000, 2000);
    ASSERT_TRUE(waitShown(w));
    EXPECT_EQ(ui(*w).LabelTotalDuration->text(), "00:00:02.000");
    EXPECT_EQ(ui(*w).LabelSelectionDuration->text(), "00:00:00.000");
    menusFollow(w);
    EXPECT_EQ(w->command(3003)->text(), "Paste in '&Append mode'");
    EXPECT_TRUE(w->command(3008)->isVisible());
    EXPECT_FALSE(w->command(3001)->isEnabled());

    // Paste appends it at the end.
    run(w, 3003);
    m.append();
    ASSERT_TRUE(waitShown(w));
    EXPECT_EQ(ui(*w).LabelTotalDuration->text(), "00:00:03.000");

    // Half a second of silence at 500 ms, through the silence dialog.
    select(w, 500, 500);
    editor::dialogHook() = [](QDialog& d) {
        auto* s = qobject_cast<editor::frmSilence*>(&d);
        ASSERT_TRUE(s);
        EXPECT_EQ(ui(*s).TextSilenceLength->text(), "1000");
        ui(*s).TextSilenceLength->setText("500");
        ui(*s).CommandOK->click();
    };
    run(w, 4001);
    m.silence(500, 500);
    ASSERT_TRUE(waitShown(w));
    EXPECT_EQ(ui(*w).LabelTotalDuration->text(), "00:00:03.500");

    // Delete the first quarter second.
    select(w, 0, 250);
    run(w, 3004);
    m.remove(0, 250);
    ASSERT_TRUE(waitShown(w));
    EXPECT_EQ(ui(*w).LabelTotalDuration->text(), "00:00:03.250");
    ASSERT_EQ(m.ms(), 3250);

    // Copy a piece and delete nothing: the sound stays.
    select(w, 100, 300);
    run(w, 3002);
    ASSERT_TRUE(waitShown(w));
    run(w, 3007);  // remove the selection
    menusFollow(w);
    EXPECT_FALSE(w->command(3002)->isEnabled());
    EXPECT_FALSE(w->command(5000)->isEnabled());

    testing_support::saveSnapshot("editor", w->grab().toImage(), "song_editor");
    // Every caption shows whole at the window's own size.
    EXPECT_EQ(testing_support::clippedTexts(*w), QStringList());

    // WAV on disk: exactly the edit.
    const fs::path wav = exportToDisk(w, &editor::ExportDialogControls::OptionWav, "Edited.WAV");
    const fs::path written = tmp_ / "out" / "Edited.wav";
    ASSERT_TRUE(fs::exists(written)) << "the path keeps its case and gets one extension";
    EXPECT_FALSE(fs::exists(wav.string() + ".wav"));
    auto probe = media_test::ffprobe(written);
    EXPECT_EQ(probe["codec_name"], "pcm_s16le");
    EXPECT_EQ(probe["channels"], "2");
    EXPECT_EQ(probe["sample_rate"], "44100");
    const Samples back = decode(written);
    ASSERT_EQ(back.size(), m.pcm.size());
    EXPECT_TRUE(back == m.pcm) << "the WAV differs from the edit";

    // Every other format, each from a fresh editor opened on the edited sound.
    struct Case {
        OptionBox_Zol* editor::ExportDialogControls::*option;
        const char* name;
        const char* file;
        const char* codec;
        int frame;  // samples of one codec frame
    };
    std::vector<Case> cases = {
        {&editor::ExportDialogControls::OptionMp3, "Take.mp3", "Take.mp3", "mp3", 1152},
        {&editor::ExportDialogControls::OptionAac, "Take", "Take.m4a", "aac", 1024},
        {&editor::ExportDialogControls::OptionOgg, "Take.ogg", "Take.ogg", "vorbis", 2048},
    };
    auto* probeEditor = openOn(written);
    const bool wma = probeEditor->recorder()->IsWmaEncoderAvailable();
    probeEditor->close();
    QApplication::processEvents();
    if (wma)
        cases.push_back(
            {&editor::ExportDialogControls::OptionWMA, "Take.wma", "Take.wma", "wmav2", 2048});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto* e = openOn(written);
        exportToDisk(e, c.option, c.name);
        const fs::path file = tmp_ / "out" / c.file;
        ASSERT_TRUE(fs::exists(file));
        auto p = media_test::ffprobe(file);
        EXPECT_EQ(p["codec_name"], c.codec);
        EXPECT_EQ(p["channels"], "2");
        EXPECT_EQ(p["sample_rate"], "44100");
        // The container's length counts whole codec frames; the decoded sound, with the
        // encoder's delay and padding taken off, is the edit's length within one frame.
        const double seconds =
            std::stod(p.count("duration") ? p["duration"] : p["format.duration"]);
        EXPECT_NEAR(seconds, m.ms() / 1000.0, 3.0 * c.frame / kRate);
        const Samples got = decode(file);
        EXPECT_NEAR(double(got.size() / 2), double(m.pcm.size() / 2), c.frame);
        EXPECT_TRUE(sameShape(m.pcm, got));
    }
}

TEST_F(EditorWindowTest, ExportsThroughEveryInstalledCodec) {
    const auto& codecs = platform::media::acmCodecs();
    ASSERT_FALSE(codecs.empty());
    for (std::size_t i = 0; i < codecs.size(); ++i) {
        SCOPED_TRACE(codecs[i].name);
        auto* w = openOn(tmp_ / "song.wav");
        // The codec dialog lists the encoders; this one and its last format are chosen.
        const int format = static_cast<int>(codecs[i].formats.size()) - 1;
        editor::dialogHook() = [&](QDialog& d) {
            auto* c = qobject_cast<editor::frmACMCodecs*>(&d);
            ASSERT_TRUE(c);
            EXPECT_EQ(ui(*c).ComboCodecs->count(), static_cast<int>(codecs.size()));
            EXPECT_EQ(ui(*c).ComboCodecs->currentIndex(), 0);
            ui(*c).ComboCodecs->setCurrentIndex(static_cast<int>(i));
            EXPECT_EQ(ui(*c).ComboCodecFormats->currentIndex(), 0)
                << "a new encoder starts at its first format";
            ui(*c).ComboCodecFormats->setCurrentIndex(format);
            ui(*c).CommandOK->click();
        };
        const fs::path target = exportToDisk(w, &editor::ExportDialogControls::OptionInstalledCodec,
                                             "codec" + std::to_string(i) + ".wav");
        editor::dialogHook() = nullptr;
        // The installed codec's file gets no extension.
        const fs::path file = target.parent_path() / target.stem();
        ASSERT_TRUE(fs::exists(file));
        auto p = media_test::ffprobe(file);
        EXPECT_EQ(p["codec_name"], codecs[i].encoder == "libmp3lame" ? "mp3" : codecs[i].encoder);
        EXPECT_EQ(p["sample_rate"], std::to_string(codecs[i].formats[format].first));
        EXPECT_EQ(p["channels"], std::to_string(codecs[i].formats[format].second));
        const Samples back = decode(file);
        if (codecs[i].encoder == "pcm_s16le")
            EXPECT_TRUE(back == song_);
        else
            EXPECT_TRUE(sameShape(song_, back));
        EXPECT_NEAR(double(back.size() / 2), double(song_.size() / 2), 2048);
    }
}

TEST_F(EditorWindowTest, FailedExportKeepsTheEditorAndSaysWhy) {
    auto* w = openOn(tmp_ / "song.wav");
    QPointer<editor::frmMainRec> guard(w);
    ui(*w).cmdExport->click();
    auto* d = w->loadedExportDialog();
    ASSERT_TRUE(d);
    QTest::mouseClick(ui(*d).OptionWav, Qt::LeftButton);
    dialogs_->expect({ScriptedDialogs::Kind::SaveFile,
                      "Save file as",
                      platform::ui::mb::Ok,
                      QString::fromStdString((tmp_ / "missing" / "folder" / "x.wav").string()),
                      {}});
    dialogs_->expectMessage("Export failed with the following error code: -8");
    ui(*d).CommandOK->click();
    ASSERT_TRUE(media_test::waitUntil([&] { return dialogs_->scriptDone(); }));
    // A close the failure had asked for would be a deferred delete, done by now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    ASSERT_FALSE(guard.isNull()) << "the editor stays open";
    EXPECT_EQ(w->recorder()->SoundEditor.GetDuration(), 3000);
    EXPECT_TRUE(dialogs_->seen().back().text.contains("could not be written"));
}

TEST_F(EditorWindowTest, RecordingFromTheNullInputGoesToTheImportList) {
    setDrives(true);
    setenv("MLW_PROGRAM_FOLDER", std::getenv("MLW_BIN_DIR"), 1);
    // The editor works for the iPod its host hands in, and leaves what the program's
    // discovery knows as it was.
    ModMainCode::IPodIdentity onE;
    onE.root = QStringLiteral("E:");
    const QString discovered = ModMainCode::iPod().root;
    frmImportPanel panel(onE, db_);
    bool mainShown = false;
    editor::PlugEditor(panel, db_, [&] { mainShown = true; });
    ui(panel).cmdRecord->click();
    auto* w = editor::frmMainRec::current();
    ASSERT_TRUE(w);
    EXPECT_EQ(ModMainCode::iPod().root, discovered);
    EXPECT_TRUE(modDB::modelOf(db_).busy);
    EXPECT_EQ(ui(*w).LabelStatus->text(), "iPod located on E:");
    EXPECT_GE(ui(*w).ComboInputDevices->count(), 1);
    spy_ = std::make_unique<QSignalSpy>(
        w->recorder(), &platform::media::SoundRecorder::WaveAnalyzerDisplayRangeChange);

    ui(*w).CommandStartRecording->click();
    EXPECT_TRUE(ui(*w).CommandStopRecording->isEnabled());
    ASSERT_TRUE(media_test::waitUntil(
        [&] { return ui(*w).LabelStatus->text().startsWith("Status: Recording... "); }));
    EXPECT_TRUE(ui(*w).LabelStatus->text().endsWith(" KBytes"));
    ui(*w).CommandPauseRecording->click();
    ASSERT_TRUE(
        media_test::waitUntil([&] { return ui(*w).CommandPauseRecording->text() == "Resume"; }));
    // Several ticks of the recorder pass during the pause: the status stays.
    ASSERT_TRUE(media_test::recorderTicks(*w->recorder(), 5));
    EXPECT_EQ(ui(*w).LabelStatus->text(), "Status: Paused");
    ui(*w).CommandPauseRecording->click();
    ASSERT_TRUE(
        media_test::waitUntil([&] { return ui(*w).CommandPauseRecording->text() == "&Pause"; }));
    ASSERT_TRUE(media_test::recordAtLeast(*w->recorder(), 1300));
    ui(*w).CommandStopRecording->click();
    ASSERT_TRUE(waitShown(w));
    const int ms = w->recorder()->SoundEditor.GetDuration();
    EXPECT_GE(ms, 1200);
    EXPECT_EQ(w->progressWindow(), nullptr)
        << "a live recording shows no progress window at the end";

    ui(*w).cmdExport->click();
    auto* d = w->loadedExportDialog();
    ASSERT_TRUE(d && ui(*d).chkExport0->Checked() && ui(*d).OptionMp3->Checked());
    EXPECT_FALSE(ui(*d).OptionOgg->Enabled());
    EXPECT_FALSE(ui(*d).chkExport0->Checked() && ui(*d).OptionWMA->Enabled());
    ui(*d).txtSong->setText("Take \"one\"");
    dialogs_->expectMessage("The song has been added to the import list in Mellowin.");
    QPointer<editor::frmMainRec> guard(w);
    ui(*d).CommandOK->click();
    ASSERT_TRUE(media_test::waitUntil([&] { return guard.isNull(); }, 30000));
    EXPECT_TRUE(mainShown);
    EXPECT_FALSE(modDB::modelOf(db_).busy);

    ASSERT_EQ(ui(panel).grdImport->ListItems().Count(), 1);
    const auto rows = panel.Rows();
    const QString path = rows[0].path;
    EXPECT_TRUE(path.contains("sound_")) << path.toStdString();
    EXPECT_TRUE(path.endsWith(".mp3"));
    EXPECT_EQ(rows[0].length, platform::media::formatPositionText(ms).left(8))
        << "the length is the recording's";
    EXPECT_EQ(rows[0].title, "Take 'one'");
    EXPECT_TRUE(ModMainCode::gRecordingLength.isEmpty());
    const auto native = platform::fs::toNative(path.toStdString());
    ASSERT_TRUE(native);
    auto p = media_test::ffprobe(*native);
    EXPECT_EQ(p["codec_name"], "mp3");
    EXPECT_EQ(p["bit_rate"], "192000") << "the bit rate is the one set on the iPod, not 320";
}

TEST_F(EditorWindowTest, ARecordingClosedWithoutExportLeavesNoLengthForTheNextImport) {
    setenv("MLW_PROGRAM_FOLDER", std::getenv("MLW_BIN_DIR"), 1);
    const QString song =
        "Z:" + QString::fromStdString((tmp_ / "song.wav").string()).replace('/', '\\');
    // The song's own length, as a list shows it when nothing was recorded.
    frmImportPanel untouched(ModMainCode::iPod(), db_);
    untouched.AddFilesToList({song});
    ASSERT_EQ(ui(untouched).grdImport->ListItems().Count(), 1);
    const QString own = untouched.Rows()[0].length;

    frmImportPanel panel(ModMainCode::iPod(), db_);
    editor::PlugEditor(panel, db_, [] {});
    ui(panel).cmdRecord->click();
    auto* w = editor::frmMainRec::current();
    ASSERT_TRUE(w);
    spy_ = std::make_unique<QSignalSpy>(
        w->recorder(), &platform::media::SoundRecorder::WaveAnalyzerDisplayRangeChange);
    ui(*w).CommandStartRecording->click();
    ASSERT_TRUE(media_test::waitUntil(
        [&] { return ui(*w).LabelStatus->text().startsWith("Status: Recording... "); }));
    ASSERT_TRUE(media_test::recordAtLeast(*w->recorder(), 1200));
    ui(*w).CommandStopRecording->click();
    ASSERT_TRUE(waitShown(w));
    const QString recorded = ui(*w).LabelTotalDuration->text();
    QPointer<editor::frmMainRec> guard(w);
    ui(*w).cmdClose->click();
    QApplication::processEvents();
    ASSERT_TRUE(guard.isNull());

    // The next file added shows its own length, not the recording's.
    EXPECT_TRUE(ModMainCode::gRecordingLength.isEmpty());
    panel.AddFilesToList({song});
    ASSERT_EQ(ui(panel).grdImport->ListItems().Count(), 1);
    EXPECT_EQ(panel.Rows()[0].length, own) << "the recording lasted " << recorded.toStdString();
}

// The export dialog pumps events while it loads; a close box or Alt+F4 that comes then must not
// free the editor under its Export button's handler: the editor closes after, unloaded whole.
TEST_F(EditorWindowTest, ACloseWhileTheExportDialogLoadsClosesTheEditorAfter) {
    auto* w = openOn(tmp_ / "song.wav");
    ASSERT_TRUE(w);
    // The dialog the load made is closed, so that Export makes and loads one afresh.
    QPointer<editor::frmExportRec> first = w->loadedExportDialog();
    ASSERT_TRUE(first);
    ui(*first).CommandCancel->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(first.isNull());

    QPointer<editor::frmMainRec> guard(w);
    QTimer::singleShot(0, w, [w] { w->close(); });
    ui(*w).cmdExport->click();
    ASSERT_FALSE(guard.isNull());
    EXPECT_TRUE(media_test::waitUntil([&] { return guard.isNull(); }));
    EXPECT_EQ(editor::frmMainRec::current(), nullptr);
    EXPECT_TRUE(ModMainCode::gEditFile.isEmpty()) << "the editor was not unloaded";
}

// The editor's place, written beside the window's thread as it closes, is in the store for
// its next opening: all four values of the place it was closed at.
TEST_F(EditorWindowTest, TheClosedEditorsPlaceReachesTheStore) {
    auto* w = editor::frmMainRec::showEditor();
    ASSERT_TRUE(w);
    w->move(w->pos() + QPoint(37, 23));
    QApplication::processEvents();
    const QRect frame = w->frameGeometry();
    w->close();
    QApplication::processEvents();
    const auto stored = [](const char* key) {
        return platform::registry::SettingsStore(QStringLiteral("Mellowin"))
            .value(QStringLiteral("Settings"), QStringLiteral("frmMainRec") + key);
    };
    const std::pair<const char*, int> want[] = {{"left", frame.x()},
                                                {"top", frame.y()},
                                                {"width", frame.width()},
                                                {"height", frame.height()}};
    EXPECT_TRUE(media_test::waitUntil([&] { return !stored("height").isEmpty(); }));
    for (const auto& [key, pixels] : want)
        EXPECT_EQ(stored(key), QString::number(pixels * 15)) << key;
}

TEST_F(EditorWindowTest, MenuStateFollowsTheSoundTheClipboardAndTheSelection) {
    auto* w = editor::frmMainRec::showEditor();
    menusFollow(w);
    // Nothing in memory: only the entries that never change.
    for (int id : {3000, 2001, 2002, 2004, 4003, 4004, 4005, 5001, 5002, 5003})
        EXPECT_TRUE(w->command(id)->isEnabled()) << id;
    for (int id : {3001, 3002, 3003, 3004, 3005, 3006, 3007, 4001, 4002, 2003, 5000})
        EXPECT_FALSE(w->command(id)->isEnabled()) << id;
    EXPECT_FALSE(w->command(3008)->isVisible());
    EXPECT_EQ(w->command(3003)->text(), "&Paste");
    EXPECT_EQ(w->command(4711), nullptr);
    w->CommandBars_Execute(4711);  // an unknown id does nothing
    EXPECT_EQ(ui(*w).LabelStatus->text(), "Status: Idle");
    EXPECT_EQ(ui(*w->exportDialog()).cboGenre->currentText(), "Classic Rock");
    EXPECT_EQ(ui(*w->exportDialog()).txtYear->text(), QString::number(QDate::currentDate().year()));

    // File "New" disables Export even with nothing in memory.
    ui(*w).cmdExport->setEnabled(true);
    w->command(3000)->trigger();
    EXPECT_FALSE(ui(*w).cmdExport->isEnabled());

    // Play selection without a selection plays nothing but switches the buttons.
    ui(*w).CommandPlaySelection->setEnabled(true);
    ui(*w).CommandPlaySelection->click();
    EXPECT_FALSE(ui(*w).CommandPlay->isEnabled());
    EXPECT_TRUE(ui(*w).CommandStop->isEnabled());
    ui(*w).CommandStop->click();
    EXPECT_TRUE(ui(*w).CommandPlay->isEnabled());
    EXPECT_FALSE(ui(*w).CommandStop->isEnabled());

    // The recorder behaviour options set the mode of the next recording only.
    QTest::mouseClick(ui(*w).OptionMix, Qt::LeftButton);
    EXPECT_EQ(w->behaviourOnRestartOrPaste(), 2);
    EXPECT_FALSE(ui(*w).OptionNew->Checked());
    QTest::mouseClick(ui(*w).OptionInsert, Qt::LeftButton);
    EXPECT_EQ(w->behaviourOnRestartOrPaste(), 3);

    // The level slider: the top is the loudest.
    ui(*w).SliderVolume1->setSliderPosition(30);
    w->SliderVolume1_Scroll();
    EXPECT_EQ(w->recorder()->GetInputVolume(0, 0), 70);
}

// Notes the first hide of a widget: where it was called from and which windows were shown.
class HideWitness : public QObject {
public:
    HideWitness(QWidget* watched, std::string& note) : note_(note) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::Hide || !note_.empty()) return false;
        void* frames[40];
        const int n = backtrace(frames, 40);
        char** names = backtrace_symbols(frames, n);
        for (int i = 0; names && i < n; ++i) note_ += std::string(names[i]) + "\n";
        std::free(names);
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                note_ += "shown: " + top->objectName().toStdString() + " (" +
                         top->metaObject()->className() + ")\n";
        if (QWidget* active = QApplication::activeWindow())
            note_ += "active: " + active->objectName().toStdString() + "\n";
        return false;
    }

private:
    std::string& note_;
};

// The edit reads done a tick before its analysis begins and brings up the progress window;
// a menu the user opened in between stays open, and the window waits for it.
TEST_F(EditorWindowTest, AMenuOpenedAsAnEditEndsStaysOpenThroughTheAnalysis) {
    auto* w = openOn(tmp_ / "song.wav");
    auto* bar = w->findChild<QMenuBar*>();
    auto* zoom = w->findChild<QMenu*>(QStringLiteral("Zoom"));
    ASSERT_TRUE(bar && zoom);
    bool opened = false;
    QObject::connect(w->recorder(), &platform::media::SoundRecorder::SoundEditDone, zoom, [&] {
        if (std::exchange(opened, true)) return;
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->actionGeometry(zoom->menuAction()).center());
    });
    // Who shut the menu, should it shut: the call chain and the windows then shown.
    std::string shutBy;
    HideWitness witness(zoom, shutBy);
    select(w, 500, 1500);
    run(w, 3004);
    ASSERT_TRUE(waitShown(w));
    ASSERT_TRUE(opened);
    EXPECT_EQ(ui(*w).LabelTotalDuration->text().trimmed(), "00:00:02.000");
    EXPECT_TRUE(zoom->isVisible()) << "the menu shut under the user's pointer\n" << shutBy;

    // Its entry still works, and no progress window is left behind.
    QTest::mouseClick(zoom, Qt::LeftButton, {}, zoom->actionGeometry(w->command(5001)).center());
    EXPECT_TRUE(media_test::waitUntil([&] { return !zoom->isVisible(); }, 10000));
    EXPECT_EQ(w->progressWindow(), nullptr);
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(top->isVisible() && top->objectName() == "frmMainRecD");

    // Work that outlasts the menu shows its window once the menu is shut.
    auto* r = w->recorder();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(zoom->menuAction()).center());
    ASSERT_TRUE(zoom->isVisible());
    emit r->WaveAnalysisStart();
    ASSERT_TRUE(w->progressWindow());
    EXPECT_FALSE(w->progressWindow()->isVisible());
    EXPECT_TRUE(zoom->isVisible());
    QTest::keyClick(zoom, Qt::Key_Escape);
    EXPECT_TRUE(media_test::waitUntil([&] { return w->progressWindow()->isVisible(); }, 5000));
    emit r->WaveAnalysisStop(0, 0);
    EXPECT_EQ(w->progressWindow(), nullptr);

    // The window is made once and hidden between jobs; the next job finds it as a new one
    // stands, whatever the job before left in it (a full bar, no Abort).
    emit r->WaveAnalysisStart();
    QPointer<editor::frmMainRecD> kept = w->progressWindow();
    ASSERT_TRUE(kept);
    emit r->WaveAnalysisPerc(70);
    kept->setAbortEnabled(false);
    emit r->WaveAnalysisStop(0, 0);
    EXPECT_EQ(w->progressWindow(), nullptr);
    EXPECT_FALSE(kept && kept->isVisible());
    emit r->SoundEditStarted(0);
    ASSERT_TRUE(kept) << "the progress window was taken down between jobs";
    EXPECT_EQ(w->progressWindow(), kept.data());
    EXPECT_TRUE(kept->isVisible());
    EXPECT_EQ(kept->findChild<QWidget*>("ProgressBar1")->property("Value").toInt(), 0);
    EXPECT_TRUE(kept->findChild<QPushButton*>("cmdStop")->isEnabled());
    emit r->WaveAnalysisStop(0, 0);
    EXPECT_EQ(w->progressWindow(), nullptr);
}

TEST_F(EditorWindowTest, SilenceLengthsOutsideTheLimitsAreRefused) {
    editor::frmSilence d;
    EXPECT_EQ(d.silenceLengthMs(), -1);
    for (const char* bad : {"0", "", "99999999"}) {
        ui(d).TextSilenceLength->setText(bad);
        dialogs_->expectMessage("The silence length must be a whole number");
        ui(d).CommandOK->click();
        EXPECT_EQ(d.silenceLengthMs(), -1) << bad;
        EXPECT_NE(d.result(), QDialog::Accepted);
    }
    ui(d).TextSilenceLength->setText("1000");
    ui(d).CommandOK->click();
    EXPECT_EQ(d.silenceLengthMs(), 1000);

    editor::frmUrl u;
    EXPECT_EQ(ui(u).TextURL->text(), "http://");
    EXPECT_EQ(ui(u).TextURL->selectedText(), "http://");
    ui(u).CommandOK->click();
    EXPECT_EQ(u.url(), "http://");
    editor::frmUrl u2;
    ui(u2).CommandCancel->click();
    EXPECT_TRUE(u2.url().isEmpty());

    editor::frmChooseBackgroundFile b;
    EXPECT_TRUE(ui(b).CheckLoop->Checked());
    ui(b).TextPathname->setText("C:\\x.wav");
    ui(b).CommandCancel->click();
    EXPECT_TRUE(b.pathname().isEmpty());
}

TEST_F(EditorWindowTest, LoadsFromAWebAddressAndRefusesOtherKinds) {
    auto server = testing_support::run({"python3", "-c", "print(1)"});
    ASSERT_EQ(server.exitCode, 0);
    QProcess http;
    http.setWorkingDirectory(QString::fromStdString(tmp_.path().string()));
    // The server's line naming its port comes through a pipe: unbuffered, and gathered across
    // reads, since a busy machine may hand it over in pieces and late.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("PYTHONUNBUFFERED", "1");
    http.setProcessEnvironment(env);
    http.setProcessChannelMode(QProcess::MergedChannels);
    http.start("python3", {"-m", "http.server", "--bind", "127.0.0.1", "0"});
    ASSERT_TRUE(http.waitForStarted(60000));
    QString said, port;
    ASSERT_TRUE(media_test::waitUntil(
        [&] {
            said += QString::fromUtf8(http.readAll());
            const auto m = QRegularExpression("port (\\d+)").match(said);
            if (m.hasMatch()) port = m.captured(1);
            return !port.isEmpty() || http.state() == QProcess::NotRunning;
        },
        120000));
    ASSERT_FALSE(port.isEmpty()) << said.toStdString();

    auto* w = editor::frmMainRec::showEditor();
    spy_ = std::make_unique<QSignalSpy>(
        w->recorder(), &platform::media::SoundRecorder::WaveAnalyzerDisplayRangeChange);
    QString address = "http://127.0.0.1:" + port + "/song.wav";
    editor::dialogHook() = [&](QDialog& d) {
        auto* u = qobject_cast<editor::frmUrl*>(&d);
        ASSERT_TRUE(u);
        ui(*u).TextURL->setText(address);
        ui(*u).CommandOK->click();
    };
    w->command(2002)->trigger();
    ASSERT_TRUE(waitShown(w));
    EXPECT_EQ(ui(*w).LabelTotalDuration->text(), "00:00:03.000");

    // Another kind of address is refused as a failed connection; a question comes first,
    // because a sound is in memory.
    address = "file://" + QString::fromStdString((tmp_ / "song.wav").string());
    dialogs_->expectMessage("A recording session is actually in memory", platform::ui::mb::Yes);
    dialogs_->expectMessage("Connection failed due to error -6");
    w->command(2002)->trigger();
    ASSERT_TRUE(media_test::waitUntil([&] { return dialogs_->scriptDone(); }));
    EXPECT_TRUE(
        media_test::waitUntil([&] { return w->recorder()->SoundEditor.GetDuration() == 0; }, 10000))
        << w->recorder()->SoundEditor.GetDuration();
    http.kill();
    http.waitForFinished();
}

TEST_F(EditorWindowTest, ExportDialogRules) {
    setDrives(true);
    editor::host().iPodRoot = QStringLiteral("E:");
    // A genre written with its number becomes the name.
    ModMainCode::gTagGenre = "(17)Rock";
    auto* w = editor::frmMainRec::showEditor();
    EXPECT_EQ(ui(*w->exportDialog()).cboGenre->currentText(), "Rock");
    EXPECT_TRUE(ui(*w->exportDialog()).OptionMp3->Checked()) << "a new recording proposes MP3";
    w->close();
    QApplication::processEvents();

    ModMainCode::gEditFile = QString::fromStdString((tmp_ / "song.m4a").string());
    w = editor::frmMainRec::showEditor();
    auto* d = w->exportDialog();
    EXPECT_EQ(d->windowTitle(), "Tag and export");
    EXPECT_TRUE(ui(*d).chkExport0->Checked());
    EXPECT_TRUE(ui(*d).OptionAac->Checked()) << "an AAC-family song proposes AAC";
    EXPECT_FALSE(ui(*d).OptionMp3->Checked());
    EXPECT_FALSE(ui(*d).OptionExportSelection->Enabled()) << "no selection when it was loaded";
    EXPECT_TRUE(ui(*d).OptionExportFull->Checked());
    d->show();
    // Disk opens the other formats; WMA takes 44100 and leaves the earlier check.
    QTest::mouseClick(ui(*d).chkExport1, Qt::LeftButton);
    EXPECT_TRUE(ui(*d).OptionOgg->Enabled());
    QTest::mouseClick(ui(*d).Option22050, Qt::LeftButton);
    if (ui(*d).OptionWMA->Enabled()) {
        QTest::mouseClick(ui(*d).OptionWMA, Qt::LeftButton);
        EXPECT_TRUE(ui(*d).Option44100->Checked());
        EXPECT_TRUE(ui(*d).Option22050->Checked());
        EXPECT_FALSE(ui(*d).Option22050->Enabled());
    }
    QTest::mouseClick(ui(*d).OptionOgg, Qt::LeftButton);
    // Back to the iPod: Ogg gives way to the proposed format.
    QTest::mouseClick(ui(*d).chkExport0, Qt::LeftButton);
    EXPECT_FALSE(ui(*d).OptionOgg->Checked());
    EXPECT_FALSE(ui(*d).OptionOgg->Enabled());
    EXPECT_TRUE(ui(*d).OptionAac->Checked());
    testing_support::saveSnapshot("editor", d->grab().toImage(), "export_dialog");
    EXPECT_EQ(testing_support::clippedTexts(*d), QStringList());

    // The year is checked before anything else.
    ui(*d).txtYear->setText("99");
    dialogs_->expectMessage("Year format must be YYYY");
    ui(*d).CommandOK->click();
    ui(*d).txtYear->setText("19x8");
    dialogs_->expectMessage("Year must be a number informat YYYY like 1980!");
    ui(*d).CommandOK->click();
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(ModMainCode::gExportFile.isEmpty() || !ModMainCode::gExportFile.contains("sound_"));
}

// The editor's window comes up without the codec's libraries: asked for while it was made, the
// window's thread waited for their whole load. A file export offers WMA as the libraries say,
// asked once the user turns to it. A case of its own process: no case before it loaded them.
TEST_F(EditorWindowTest, ComesUpWithoutWaitingForTheCodec) {
    auto loaded = std::make_shared<std::atomic<bool>>(false);
    platform::media::whenCodecLoaded([loaded] { *loaded = true; });
    ASSERT_FALSE(*loaded) << "the codec was loaded before the editor was made";
    setDrives(true);
    editor::host().iPodRoot = QStringLiteral("E:");
    auto* w = editor::frmMainRec::showEditor();
    auto* d = w->exportDialog();
    QApplication::processEvents();
    EXPECT_FALSE(*loaded) << "the editor's window waited for the codec as it was made";
    EXPECT_FALSE(ui(*d).OptionWMA->Enabled()) << "no WMA to the iPod";
    d->show();
    QTest::mouseClick(ui(*d).chkExport1, Qt::LeftButton);
    EXPECT_TRUE(*loaded);
    EXPECT_EQ(ui(*d).OptionWMA->Enabled(), platform::media::haveEncoder("wmav2"));
    d->hide();
}

// The real main window: the import panel's "Edit song file" opens the selected row's song
// in the editor, and closing the editor shows the main window again.
TEST_F(EditorWindowTest, EditSongFileFromTheMainWindowsImportPanel) {
    setenv("MLW_PROGRAM_FOLDER", std::getenv("MLW_BIN_DIR"), 1);
    auto made =
        testing_support::run({"ffmpeg", "-v", "error", "-i", (tmp_ / "song.wav").string(), "-c:a",
                              "libmp3lame", "-b:a", "192k", (tmp_ / "song.mp3").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    frmMain window(ModMainCode::iPod(), db_);
    frmImportPanel* panel = importing::PlugImportPanel(window);
    editor::PlugEditor(window, *panel);
    window.resize(800, 600);
    window.show();
    window.ResetButtons(2);
    EXPECT_TRUE(ui(*panel).cmdRecord->isVisible());
    EXPECT_FALSE(ui(*panel).cmdEditSongFile->isEnabled());
    panel->cmdEditSongFile_Click();  // an empty list: nothing at all
    EXPECT_EQ(editor::frmMainRec::current(), nullptr);

    const QString song =
        "Z:" + QString::fromStdString((tmp_ / "song.mp3").string()).replace('/', '\\');
    panel->AddFilesToList({song});
    ASSERT_EQ(ui(*panel).grdImport->ListItems().Count(), 1);
    ui(*panel).grdImport->setSelectedItem(ui(*panel).grdImport->ListItems().Item(1));
    panel->CalcImportSize();
    testing_support::saveSnapshot("editor", window.grab().toImage(), "main_window_import");
    // The click returns at once with the editor shown, running none of the window's events
    // meanwhile; the song loads from the event loop.
    bool eventsRan = false;
    QTimer::singleShot(0, [&] { eventsRan = true; });
    panel->cmdEditSongFile_Click();
    EXPECT_FALSE(eventsRan);
    auto* w = editor::frmMainRec::current();
    ASSERT_TRUE(w);
    EXPECT_EQ(ModMainCode::gEditFile, song);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->recorder()->SoundEditor.GetDuration(), 0);
    ASSERT_TRUE(media_test::waitUntil(
        [&] { return ui(*w).LabelTotalDuration->text().startsWith("00:00:03"); }));
    QPointer<editor::frmMainRec> guard(w);
    window.hide();
    ui(*w).cmdClose->click();
    QApplication::processEvents();
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(ModMainCode::gEditFile.isEmpty());
}

// "Edit song file" on songs whose ID3v2 tag is damaged: the sound is loaded first and its
// tags read only then, so a song whose sound loads is edited and the damaged tag is named in
// a plain message, and a file with no sound at all gets only "Cannot load file"; neither
// gets the error report meant for faults of the program.
TEST_F(EditorWindowTest, ADamagedTagIsToldPlainlyAfterTheSound) {
    const fs::path song = tmp_ / "damaged tag.mp3";
    auto made = testing_support::run({"ffmpeg", "-v", "error", "-i", (tmp_ / "song.wav").string(),
                                      "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3",
                                      "-metadata", "title=Broken Tag", song.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string bytes = testing_support::readFile(song);
    ASSERT_EQ(bytes.substr(0, 3), "ID3");
    bytes[6] = static_cast<char>(0x80);  // a size byte with its top bit set: no valid tag
    testing_support::writeFile(song, bytes);
    const QString path = QString::fromStdString(song.string());

    dialogs_->expectMessage("The tags of " + path + " could not be read");
    auto* w = openOn(song);
    EXPECT_TRUE(ui(*w).LabelTotalDuration->text().startsWith("00:00:03"))
        << ui(*w).LabelTotalDuration->text().toStdString();
    EXPECT_TRUE(ModMainCode::gTagTitle.isEmpty());
    EXPECT_TRUE(dialogs_->scriptDone());
    w->close();
    QApplication::processEvents();

    const fs::path noSound = tmp_ / "no sound.mp3";
    testing_support::writeFile(
        noSound, std::string("ID3\x04\x00\x00\x80\x00\x00\x00") + std::string(3000, 'x'));
    ModMainCode::gEditFile = QString::fromStdString(noSound.string());
    dialogs_->expectMessage("Cannot load file " + ModMainCode::gEditFile);
    auto* again = editor::frmMainRec::showEditor();
    again->mnuFileLoad_Click();
    EXPECT_TRUE(media_test::waitUntil([&] { return dialogs_->scriptDone(); }, 10000));
    for (const auto& prompt : dialogs_->seen())
        EXPECT_NE(prompt.title.toStdString(), "Application Error") << prompt.text.toStdString();
}

TEST_F(EditorWindowTest, ToolsInsertASoundFileAndMixABackgroundInALoop) {
    auto* w = openOn(tmp_ / "song.wav");
    const QString path = QString::fromStdString((tmp_ / "song.wav").string());
    // Inserted at a single-point selection.
    select(w, 1000, 1000);
    dialogs_->expect(
        {ScriptedDialogs::Kind::OpenFile, "Load a sound file", platform::ui::mb::Ok, path, {}});
    run(w, 4004);
    ASSERT_TRUE(waitShown(w));
    Samples expected(song_.begin(), song_.begin() + frames(1000) * 2);
    expected.insert(expected.end(), song_.begin(), song_.end());
    expected.insert(expected.end(), song_.begin() + frames(1000) * 2, song_.end());
    EXPECT_TRUE(w->recorder()->takeSound().pcm == expected);
    EXPECT_EQ(ui(*w).LabelTotalDuration->text(), "00:00:06.000");

    // Without a selection the background covers the whole sound, repeated.
    run(w, 3007);
    editor::dialogHook() = [&](QDialog& d) {
        auto* b = qobject_cast<editor::frmChooseBackgroundFile*>(&d);
        ASSERT_TRUE(b);
        ui(*b).TextPathname->setText(path);
        ui(*b).CommandOK->click();
    };
    run(w, 4002);
    ASSERT_TRUE(waitShown(w));
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<std::int16_t>(
            std::clamp(int(expected[i]) + int(song_[i % song_.size()]), -32768, 32767));
    EXPECT_TRUE(w->recorder()->takeSound().pcm == expected);
    EXPECT_EQ(ui(*w).LabelTotalDuration->text(), "00:00:06.000");

    // A file that cannot be loaded is named in the message.
    dialogs_->expect({ScriptedDialogs::Kind::OpenFile,
                      "Load a sound file",
                      platform::ui::mb::Ok,
                      path + ".missing",
                      {}});
    dialogs_->expectMessage("Cannot load file " + path + ".missing");
    run(w, 4003);
}

TEST_F(EditorWindowTest, SecondRecordingAppendsInTheAppendBehaviour) {
    auto* w = editor::frmMainRec::showEditor();
    spy_ = std::make_unique<QSignalSpy>(
        w->recorder(), &platform::media::SoundRecorder::WaveAnalyzerDisplayRangeChange);
    auto record = [&](int ms) {
        ui(*w).CommandStartRecording->click();
        EXPECT_TRUE(media_test::waitUntil(
            [&] { return ui(*w).LabelStatus->text().startsWith("Status: Recording... "); }));
        EXPECT_TRUE(media_test::recordAtLeast(*w->recorder(), ms));
        ui(*w).CommandStopRecording->click();
        EXPECT_TRUE(waitShown(w));
        return w->recorder()->SoundEditor.GetDuration();
    };
    const int first = record(600);
    EXPECT_GE(first, 500);
    QTest::mouseClick(ui(*w).OptionAppend, Qt::LeftButton);
    const int both = record(600);
    EXPECT_GE(both, first + 500) << "appended to the sound in memory";
    // The new-session behaviour replaces it.
    QTest::mouseClick(ui(*w).OptionNew, Qt::LeftButton);
    const int fresh = record(600);
    EXPECT_LT(fresh, both - 300);
}

}  // namespace
