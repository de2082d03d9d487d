// The Song Editor recording from a real sound server: the test starts its own PulseAudio
// daemon (private runtime folder) with a sine source and a null source, and records each
// through the editor's window.
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "audio-info/LoadTag.h"
#include "main/editor/editor_globals.h"
#include "main/editor/frm_main_rec.h"
#include "platform/fs/fs.h"
#include "platform/media/media_test_util.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;

namespace {

// Owns the PulseAudio child process and its folders under the given root. The constructor returns
// before the daemon is up, so ready() has to succeed before a client connects, and the root folder
// has to outlive the object.
class SoundServer {
public:
    explicit SoundServer(const fs::path& root) : root_(root) {
        fs::create_directories(root / "run");
        fs::create_directories(root / "home");
        // PulseAudio expects a runtime folder that belongs to the user alone, so the mode is set
        // to exactly 0700.
        fs::permissions(root / "run", fs::perms::owner_all);
        socket_ = (root / "run" / "native").string();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "run").string()));
        env.insert("HOME", QString::fromStdString((root / "home").string()));
        env.insert("PULSE_RUNTIME_PATH", QString::fromStdString((root / "run" / "pulse").string()));
        env.insert("PULSE_STATE_PATH", QString::fromStdString((root / "state").string()));
        daemon_.setProcessEnvironment(env);
        // Error output is merged in, so output() can show why the daemon did not start.
        daemon_.setProcessChannelMode(QProcess::MergedChannels);
        // The daemon skips its default script (-n), stays a direct child that QProcess can stop,
        // and does not exit while no client is connected. Anonymous access spares the test a
        // cookie file.
        daemon_.start(
            "pulseaudio",
            {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-F", "/dev/null",
             QString::fromStdString("--load=module-native-protocol-unix "
                                    "auth-anonymous=1 socket=" +
                                    socket_),
             "--load=module-sine-source source_name=mlwsine frequency=440 rate=44100",
             "--load=module-null-source source_name=mlwnull rate=44100 channels=2"});
    }
    // Asks the daemon to end and waits 5 s before killing it. The last wait lets a killed process
    // finish before QProcess is destroyed.
    ~SoundServer() {
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) daemon_.kill();
        daemon_.waitForFinished(2000);
    }
    // The socket file appears once the protocol module has loaded, so its existence is polled for
    // up to 10 s.
    bool ready() {
        return media_test::waitUntil([&] { return fs::exists(socket_); }, 10000);
    }
    QString server() const { return QString::fromStdString("unix:" + socket_); }
    QString output() { return QString::fromUtf8(daemon_.readAll()); }

private:
    fs::path root_;
    std::string socket_;
    QProcess daemon_;
};

TEST(EditorPulse, RecordsFromTheSoundServersSources) {
    ASSERT_TRUE(testing_support::requireProgram("pulseaudio"));
    testing_support::TempDir tmp;
    SoundServer server(tmp.path());
    ASSERT_TRUE(server.ready()) << server.output().toStdString();
    // The recorder talks to this server and to no other sound device.
    setenv("PULSE_SERVER", server.server().toUtf8().constData(), 1);
    unsetenv("MELLOWIN_AUDIO");
    // These variables, and the drive map read after them, have to be in place before showEditor,
    // so that the editor works in the temporary folder instead of the user's own settings.
    setenv("TMPDIR", tmp.path().c_str(), 1);
    setenv("MELLOWIN_REGISTRY", (tmp / "registry.sqlite").c_str(), 1);
    setenv("MELLOWIN_DRIVES", "", 1);
    platform::fs::DriveMap::reload();
    auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
    // Ownership moves to Dialogs, so this raw pointer is valid only until the instance is replaced
    // at the end of the test.
    auto* dialogs = owned.get();
    platform::ui::Dialogs::setInstance(std::move(owned));

    ModMainCode::gEditFile.clear();
    auto* w = editor::frmMainRec::showEditor();
    QStringList names;
    for (int i = 0; i < ui(*w).ComboInputDevices->count(); ++i)
        names << ui(*w).ComboInputDevices->itemText(i);
    QSignalSpy shown(w->recorder(),
                     &platform::media::SoundRecorder::WaveAnalyzerDisplayRangeChange);
    // Records about 1.5 s from the input whose name holds `name`; the loudest peak.
    auto record = [&](const QString& name) -> int {
        // A list search with a regular expression must match the whole item, so the .* on both
        // sides turns it into a search for a part of the name.
        const int device = static_cast<int>(names.indexOf(QRegularExpression(".*" + name + ".*")));
        EXPECT_GE(device, 0) << name.toStdString()
                             << " is not among the inputs: " << names.join(", ").toStdString();
        // The expectation above records the failure but does not leave the lambda, and an ASSERT
        // cannot be used in a function that returns a value.
        if (device < 0) return -1;
        ui(*w).ComboInputDevices->setCurrentIndex(device);
        w->ComboInputDevices_Click();
        // The spy keeps counting over both recordings, so the wait below looks for growth from
        // this count and not for a fixed number.
        const auto before = shown.count();
        ui(*w).CommandStartRecording->click();
        EXPECT_TRUE(media_test::waitUntil(
            [&] { return ui(*w).LabelStatus->text().startsWith("Status: Recording... "); }));
        EXPECT_TRUE(media_test::recordAtLeast(*w->recorder(), 1500));
        ui(*w).CommandStopRecording->click();
        EXPECT_TRUE(media_test::waitUntil([&] { return shown.count() > before; }, 30000));
        media_test::waitUntil([&] { return ui(*w).LabelStatus->text() == "Status: Idle "; });
        const int ms = w->recorder()->SoundEditor.GetDuration();
        // The target is 1500 ms; the lower bound leaves room for sound that is lost at the start
        // or the end.
        EXPECT_GE(ms, 1000) << name.toStdString();
        // The server may deliver its first buffers in a burst.
        EXPECT_LE(ms, 6000) << name.toStdString();
        EXPECT_EQ(ui(*w).LabelTotalDuration->text(), platform::media::formatPositionText(ms));
        // The larger of the two channels counts, so a tone in only one of them would be found as
        // well.
        int loudest = 0;
        for (const auto& p : w->recorder()->WaveformAnalyzer.peaks())
            loudest = std::max<int>(loudest, std::max(p.left, p.right));
        return loudest;
    };
    // Measured against a full scale of 32767, the tone must pass about 9 percent and silence must
    // stay under about 0.3 percent.
    EXPECT_GT(record("Sine"), 3000) << "the sine source's tone is in the recording";
    EXPECT_LT(record("Null Input"), 100) << "the null source gives silence";

    EXPECT_TRUE(dialogs->failures().isEmpty()) << dialogs->failures().join("\n").toStdString();
    // Closing and the events it queues are handled while the scripted dialogs are still installed,
    // so a late message box would not reach a real screen.
    w->close();
    QApplication::processEvents();
    platform::ui::Dialogs::setInstance(nullptr);
}

}  // namespace
