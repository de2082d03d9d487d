#include "main/app/mod_main_code.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "common/extraction.h"
#include "common/globals.h"
#include "common/ipod_discovery.h"
#include "common/ipod_session.h"
#include "common/settings_keys.h"
#include "drawn/active_button.h"
#include "main/app/frm_configure.h"
#include "main/app/frm_splash.h"
#include "main/app/ipod_lock.h"
#include "main/app/ipod_session.h"
#include "main/app/ipod_windows.h"
#include "main/app/small_dialogs.h"
#include "main/database/db_testing.h"
#include "main/database/frm_cleanup.h"
#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "main/database/write_back_test_support.h"
#include "main/importing/frm_import_panel.h"
#include "main/itunes/frm_itunes.h"
#include "main/jobs/disc_dialogs.h"
#include "main/library/frm_song_details.h"
#include "main/library/library_browser.h"
#include "main/ripping/frm_change_album_details.h"
#include "main/ripping/frm_rip_panel.h"
#include "main/shell/frm_main.h"
#include "main/shell/frm_message.h"
#include "main/streaming/frm_stream_info.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/fs/ipod_root.h"
#include "platform/process/shell.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/accessible_names.h"
#include "platform/testing/test_support.h"
#include "platform/testing/text_fit.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;
using platform::ui::ScriptedDialogs;

namespace {

// How the tests see "the program ends": the sequence stops where it is.
struct ProgramEnded {};

const char* kNoIPod = "Please make sure your iPod is connected and appears as a drive";
// A whole work file an earlier start left, of songs this iPod does not hold.
const std::string kEarlierWorkFile =
    "<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>\n  <file id=\"1\" "
    "path=\":iPod_Control:Music:F00:OLD.mp3\" title=\"From an earlier start\" />\n </files>\n"
    "</gnuPod>\n";

// One small demo iPod made by the suite's own script, copied afresh for each test.
class DemoIPod {
public:
    static const stdfs::path& master() {
        static TempDir dir;
        static bool made = [] {
            auto r = testing_support::run({MLW_SOURCE_DIR "/scripts/make-demo-ipod", "--small",
                                           (dir.path() / "ipod").string()});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            return true;
        }();
        (void)made;
        static const stdfs::path p = dir.path() / "ipod";
        return p;
    }
};

class StartupTest : public ::testing::Test {
public:
    void SetUp() override {
        startup_ = std::make_unique<ModMainCode::Startup>();
        stdfs::copy(DemoIPod::master(), ipod(), stdfs::copy_options::recursive);
        stdfs::create_directories(tmp_.path() / "tmp");
        setenv("TMPDIR", (tmp_.path() / "tmp").c_str(), 1);
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod().string()).c_str(), 1);
        setenv("MELLOWIN_REGISTRY", (tmp_.path() / "registry.sqlite").c_str(), 1);
        setenv("MLW_PROGRAM_FOLDER", MLW_BINARY_DIR "/bin", 1);
        platform::fs::DriveMap::reload();
        // The program keeps its temp files in the iPod's own folder once it works on it.
        temp_ = platform::fs::tempFolderOf(*platform::fs::identityOf(ipod()));
        resetGlobals();
        auto d = std::make_unique<ScriptedDialogs>();
        dialogs_ = d.get();
        platform::ui::Dialogs::setInstance(std::move(d));
        auto& s = ModMainCode::startupServices();
        s.endProgram = [] { throw ProgramEnded{}; };
        s.isProcessRunning = [](const QString&) { return false; };
        messageWindow_.clear();
        closer_.setInterval(10);
        closer_.disconnect();
        QObject::connect(&closer_, &QTimer::timeout, [this] {
            // The message window is modal: read what it says and close it as a user would.
            auto* w = qobject_cast<frmMessage*>(QApplication::activeModalWidget());
            if (!w || !w->isVisible()) return;
            messageWindow_ << w->text();
            ui(*w).cmdOk->click();
        });
        closer_.start();
    }
    void TearDown() override {
        closer_.stop();
        ModMainCode::resetStartup();
        startup_.reset();
        ModMainCode::resetStartupServices();
        ModMainCode::EndIPodSession();
        platform::ui::Dialogs::setInstance(nullptr);
        platform::errors::setSink({});
        resetGlobals();
        for (const char* v :
             {"TMPDIR", "MELLOWIN_DRIVES", "MELLOWIN_REGISTRY", "MLW_PROGRAM_FOLDER"})
            unsetenv(v);
        platform::fs::DriveMap::reload();
    }
    static void resetGlobals() {
        ModMainCode::iPodForTests().root.clear();
        ModMainCode::iPodForTests().name.clear();
        ModMainCode::setStartPhase(ModMainCode::StartPhase::NotStarted);
    }

    stdfs::path ipod() const { return root_.path() / "ipod"; }
    // Runs the sequence; true when it came to its end, false when the program was ended.
    bool runMain() {
        // The start goes on from the event loop whenever it waits, as the program's own does.
        bool over = false;
        startup_->main([&over] { over = true; });
        while (!over) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        try {
            if (const std::exception_ptr stopped = startup_->stoppedBy())
                std::rethrow_exception(stopped);
            return true;
        } catch (const ProgramEnded&) {
            return false;
        }
    }
    void expectDialogsAsScripted() {
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        EXPECT_TRUE(dialogs_->scriptDone());
    }
    // What a start that fails must leave alone on the iPod.
    void expectIPodUntouched(const std::string& databaseBefore) {
        EXPECT_EQ(readFile(ipod() / "iPod_Control/iTunes/iTunesDB"), databaseBefore);
        EXPECT_FALSE(stdfs::exists(ipod() / "Mellowin.ini"));
        EXPECT_FALSE(stdfs::exists(ipod() / "config.xml"));
        EXPECT_EQ(startup_->mainWindow(), nullptr);
    }
    void useConverter(const std::string& script) {
        stdfs::create_directories(progs_.path());
        writeFile(progs_.path() / "topc", "#!/bin/sh\n" + script);
        stdfs::permissions(progs_.path() / "topc", stdfs::perms::owner_all);
        setenv("MLW_PROGRAM_FOLDER", progs_.path().c_str(), 1);
    }
    QString splashText() const {
        auto* s = startup_->splash();
        return s ? ui(*s).lblActivity->text() : QStringLiteral("<no splash>");
    }

    modDB::SongDatabase db_;
    TempDir root_, tmp_, progs_;
    stdfs::path temp_;
    std::unique_ptr<ModMainCode::Startup> startup_;
    ScriptedDialogs* dialogs_ = nullptr;
    QTimer closer_;
    QStringList messageWindow_;
};

namespace {

// Counts the paints of the main window's own widgets.
class MainWindowPaints : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            if (auto* w = qobject_cast<QWidget*>(o); w && qobject_cast<frmMain*>(w->window()))
                ++count;
        return false;
    }
};

// The splash's step texts as they reach the screen: each paint of its step line. At the
// first text the model's read paints, an event is queued: it tells whether it ran while the
// model was still being read.
class SplashTextPaints : public QObject {
public:
    QStringList texts;
    bool queuedInRead = false;
    std::optional<bool> ranInRead;
    // Whether the session's model is being read now.
    std::function<bool()> reading;
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* label = qobject_cast<QLabel*>(o);
        if (e->type() == QEvent::Paint && label && qobject_cast<frmSplash*>(label->window()) &&
            label->alignment() & Qt::AlignHCenter &&
            (texts.isEmpty() || texts.back() != label->text())) {
            texts << label->text();
            if (!queuedInRead && reading()) {
                queuedInRead = true;
                QMetaObject::invokeMethod(
                    this, [this] { ranInRead = reading(); }, Qt::QueuedConnection);
            }
        }
        return false;
    }
};

}  // namespace

// The start waits for the splash on the screen and for the iPod's read in the event loop, never
// running events inside a step: when main returns, the splash stands and nothing of the iPod
// has begun; the rest runs from the loop, and each step's text reaches the screen in order.
TEST_F(StartupTest, TheStartGoesOnFromTheEventLoopAndEachStepsTextIsPainted) {
    SplashTextPaints paints;
    paints.reading = [this] {
        return startup_->session() && startup_->session()->database().reading();
    };
    QApplication::instance()->installEventFilter(&paints);
    bool over = false;
    startup_->main([&over] { over = true; });
    ASSERT_NE(startup_->splash(), nullptr);
    EXPECT_TRUE(startup_->splash()->isVisible());
    EXPECT_EQ(startup_->session(), nullptr);
    EXPECT_FALSE(startup_->over());
    while (!over) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::instance()->removeEventFilter(&paints);
    EXPECT_FALSE(startup_->stoppedBy());
    ASSERT_NE(startup_->mainWindow(), nullptr);
    EXPECT_TRUE(startup_->mainWindow()->isVisible());
    EXPECT_EQ(startup_->splash(), nullptr);
    const QStringList expected = {"Check PC environment...",   "Extract song data from iPod...",
                                  "Loading song data...",      "Data loaded...",
                                  "Reading Stream data...",    "Starting application load...",
                                  "Starting media engines...", "Running startup tasks...",
                                  "Checking config file...",   "Running final tasks..."};
    qsizetype at = 0;
    for (const QString& text : paints.texts)
        if (at < expected.size() && text == expected[at]) ++at;
    EXPECT_EQ(at, expected.size()) << "painted: " << paints.texts.join(" | ").toStdString();
    // The read of the songs painted its own texts, and no other event ran inside it.
    EXPECT_TRUE(paints.queuedInRead) << "painted: " << paints.texts.join(" | ").toStdString();
    EXPECT_EQ(paints.ranInRead, std::optional<bool>(false));
    expectDialogsAsScripted();
}

TEST_F(StartupTest, StepsRunInOrderAndTheMainWindowOpensOnTheDemoIPod) {
    // Leftovers of an earlier run and a delete batch the last run left for this start.
    writeFile(ipod() / "Mellowin-Info-old.txt", "old log\r\n");
    writeFile(temp_ / "I0001.wav", "x");
    const stdfs::path marked = ipod() / "iPod_Control/Music/F00/MARKED.mp3";
    writeFile(marked, "x");
    writeFile(ipod() / "Mlwdel.bat", "DEL \"" + platform::fs::toWindows(marked) + "\"\r\n");
    writeFile(ipod() / "Mlwdel.old", "x");
    writeFile(ipod() / "OTHER.BAT", "E:\r\n");
    stdfs::permissions(ipod() / "OTHER.BAT", stdfs::perms::owner_read);
    // What a cut import left: the suite's unfinished copy goes, the song beside it stays.
    const stdfs::path part = ipod() / "iPod_Control/Music/F03/mlw_song.mp3.mlwpart";
    writeFile(part, "half a song");
    writeFile(ipod() / "iPod_Control/Music/F03/mlw_song.mp3", "a song");

    QStringList steps;
    auto& s = ModMainCode::startupServices();
    s.isProcessRunning = [&](const QString& name) {
        steps << "process check " + name + (ModMainCode::formLoading() ? " formLoading" : "");
        return true;  // iTunes runs: a warning, and start-up goes on
    };
    dialogs_->expectMessage(
        "iTunes is running. We recommend you close iTunes before using Mellowin.");
    s.windowComponentsPresent = [&] {
        steps << "components, splash " + QString(startup_->splash() ? "shown" : "not yet");
        return true;
    };
    s.freeSpace = [&](const QString& folder) -> std::optional<std::uint64_t> {
        const bool temp = folder == QString::fromStdString(platform::fs::tempFolder());
        steps << "free space of " + (temp ? QStringLiteral("the temp folder") : folder) +
                     ", splash '" + splashText() + "', F99 " +
                     (stdfs::is_directory(ipod() / "iPod_Control/Music/F99") ? "made" : "missing") +
                     ", old logs " +
                     (stdfs::exists(ipod() / "Mellowin-Info-old.txt") ? "kept" : "deleted") +
                     ", type='" +
                     platform::registry::SettingsStore("Mellowin")
                         .value("Settings", "Type", "unset") +
                     "'";
        return ModMainCode::kMinimumTempSpace;  // exactly the minimum passes
    };
    const auto realStart = s.startBatch;
    s.startBatch = [&](const QString& batch) {
        steps << "delete batch " + batch + ", songs " +
                     (startup_->session() && startup_->session()->songs().songs.size() > 1
                          ? "loaded"
                          : "none") +
                     ", splash '" + splashText() + "'";
        return realStart(batch);
    };
    auto& services = ModMainCode::startupServices();
    const auto realLoad = services.loadMainWindow;
    MainWindowPaints paints;
    QApplication::instance()->installEventFilter(&paints);
    int paintedWhileLoading = -1;
    services.loadMainWindow = [&](ModMainCode::IPodSession& session) -> QWidget* {
        steps << QString(
                     "main window loads, splash '%1', ini %2, config %3, mlw.bat %4, "
                     "starting %5, form loading %6, unfinished copy %7")
                     .arg(splashText())
                     .arg(stdfs::exists(ipod() / "Mellowin.ini") ? "made" : "missing")
                     .arg(stdfs::exists(ipod() / "config.xml") ? "made" : "missing")
                     .arg(stdfs::exists(ipod() / "mlw.bat") ? "there" : "gone")
                     .arg(ModMainCode::startingUp())
                     .arg(ModMainCode::formLoading())
                     .arg(stdfs::exists(part) ? "left" : "gone");
        QWidget* loaded = realLoad(session);
        paintedWhileLoading = paints.count;
        return loaded;
    };
    services.displayPlaylist = [&](int n, int second) {
        steps << QString("playlist %1 %2, batches %3, window %4")
                     .arg(n)
                     .arg(second)
                     .arg(stdfs::exists(ipod() / "OTHER.BAT") || stdfs::exists(ipod() / "mlw.bat")
                              ? "left"
                              : "gone")
                     .arg(startup_->mainWindow()->isVisible() ? "shown" : "hidden");
    };

    ASSERT_TRUE(runMain());
    const QStringList expected = {
        "process check itunes.exe formLoading",
        "components, splash not yet",
        "free space of the temp folder, splash 'Check PC environment...', F99 made, old logs "
        "deleted, type=''",
        "delete batch E:Mlwdel.bat, songs loaded, splash 'Deleting marked music files...'",
        "main window loads, splash 'Starting application load...', ini made, config made, "
        "mlw.bat there, starting 1, form loading 1, unfinished copy gone",
        "playlist 0 0, batches gone, window hidden",
    };
    EXPECT_EQ(steps.join("\n").toStdString(), expected.join("\n").toStdString());
    expectDialogsAsScripted();
    EXPECT_TRUE(messageWindow_.isEmpty()) << messageWindow_.join("\n").toStdString();

    ASSERT_NE(startup_->mainWindow(), nullptr);
    EXPECT_TRUE(startup_->mainWindow()->isVisible());
    // The window is drawn once it shows, not while it loads unseen.
    EXPECT_EQ(paintedWhileLoading, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints.count > 0; }, 10000));
    QApplication::instance()->removeEventFilter(&paints);
    // The import list's editing keys ask through the program's own input window.
    auto* importPanel = startup_->mainWindow()->findChild<frmImportPanel*>("picImport");
    ASSERT_NE(importPanel, nullptr);
    EXPECT_TRUE(importPanel->hooks().askValue);
    EXPECT_EQ(startup_->splash(), nullptr);
    EXPECT_FALSE(ModMainCode::startingUp());
    EXPECT_EQ(ModMainCode::iPodForTests().root, "E:");
    EXPECT_GE(startup_->session()->songs().songs.size(), 2u);
    // The window does not wait for the songs' lines and the work file: they land by
    // themselves, and what is noted of the file with them.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !startup_->session()->database().linesPending(); }, 60000));
    EXPECT_FALSE(startup_->session()->songs().dbModTime.isEmpty());
    EXPECT_FALSE(
        platform::registry::SettingsStore("Mellowin").value("Settings", "ModTime").isEmpty());
    // The pending delete ran once; every batch is gone from the iPod's root.
    EXPECT_FALSE(stdfs::exists(marked));
    EXPECT_TRUE(stdfs::exists(ipod() / "iPod_Control/Music/F03/mlw_song.mp3"));
    for (const auto& e : stdfs::directory_iterator(ipod())) {
        EXPECT_NE(platform::fs::lowerAscii(e.path().extension().string()), ".bat") << e.path();
        EXPECT_NE(e.path().filename(), "Mlwdel.old");
    }
    EXPECT_FALSE(stdfs::exists(temp_ / "I0001.wav"));
    EXPECT_FALSE(stdfs::exists(temp_ / "load.txt"));
    EXPECT_FALSE(stdfs::exists(temp_ / "dummy.txt"));
    EXPECT_EQ(readFile(ipod() / "config.xml"), ModMainCode::DefaultStreamConfig().toStdString());
    const std::string ini = readFile(ipod() / "Mellowin.ini");
    EXPECT_NE(ini.find("[General]"), std::string::npos);
    EXPECT_NE(ini.find("StreamPort=5555"), std::string::npos);
    // The presence check runs on the main window.
    EXPECT_NE(startup_->mainWindow()->findChild<QObject*>("Timer_CheckMountedIPOD"), nullptr);

    // The options window opened from the window turns off the "Scan iTunes" button the
    // window shows, the import panel's own, when the iTunes picked there is not found.
    auto* window = qobject_cast<frmMain*>(startup_->mainWindow());
    ASSERT_NE(window, nullptr);
    QPushButton* scan = ui(*window).cmdScaniTunes;
    ASSERT_TRUE(importPanel->isAncestorOf(scan));
    scan->setEnabled(true);
    window->hooks().showConfigure();
    auto* options = window->findChild<frmConfigure*>();
    ASSERT_NE(options, nullptr);
    dialogs_->expect({ScriptedDialogs::Kind::OpenFile, "Find iTunes", 0, QString(), {}});
    dialogs_->expectMessage("iTunes.exe not found at this location.");
    options->cmdSelectiTunes_Click();
    EXPECT_FALSE(scan->isEnabled());
    // A rename there is the session's: the write names the iPod so, the window shows it, and
    // the discovery's record follows.
    frmConfigure::okPauseMs() = 0;
    ui(*options).txtIpodName->setText("Renamed iPod");
    options->cmdOk_Click();
    frmConfigure::okPauseMs() = 1000;
    EXPECT_EQ(window->windowTitle(), "Renamed iPod");
    EXPECT_EQ(window->ipod().name, "Renamed iPod");
    EXPECT_EQ(ModMainCode::iPod().name, "Renamed iPod");
    EXPECT_TRUE(modDB::WriterCommandLine(startup_->session()->database())
                    .contains(QStringLiteral(" -n=\"Renamed iPod\"")));
    expectDialogsAsScripted();
}

namespace {

// The main windows the program has made, shown or not.
QList<frmMain*> mainWindowsMade() {
    QList<frmMain*> made;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<frmMain*>(w)) made << main;
    return made;
}

}  // namespace

// The main window is made with its panels while the iPod's songs are read, before they are
// loaded: the load takes that window, which then shows every song, the iPod's settings and
// the panels' state as a window made after the read does.
TEST_F(StartupTest, TheWindowMadeWhileTheSongsAreReadIsTheOneLoadedWithTheSongsAndSettings) {
    writeFile(ipod() / "Mellowin.ini",
              "[General]\r\nNAME=Read Ahead\r\nMP3random=1\r\n[Stream]\r\nStreamPort=6001\r\n");
    auto& services = ModMainCode::startupServices();
    const auto realLoad = services.loadMainWindow;
    QList<frmMain*> madeBeforeLoad;
    services.loadMainWindow = [&](ModMainCode::IPodSession& session) -> QWidget* {
        madeBeforeLoad = mainWindowsMade();
        return realLoad(session);
    };
    ASSERT_TRUE(runMain());
    auto* window = qobject_cast<frmMain*>(startup_->mainWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(madeBeforeLoad, QList<frmMain*>{window});
    EXPECT_EQ(mainWindowsMade(), QList<frmMain*>{window});
    EXPECT_TRUE(window->isVisible());
    const std::size_t songs = startup_->session()->songs().songs.size() - 1;
    ASSERT_GE(songs, 2u);
    auto* grid = window->findChild<QAbstractItemView*>("grdMusic");
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(grid->model(), nullptr);
    EXPECT_EQ(grid->model()->rowCount(), static_cast<int>(songs));
    auto* playlists = window->findChild<QAbstractItemView*>("grbiPodPlayLists");
    ASSERT_NE(playlists, nullptr);
    ASSERT_NE(playlists->model(), nullptr);
    EXPECT_GE(playlists->model()->rowCount(), 1);
    EXPECT_EQ(window->windowTitle(), "Read Ahead");
    EXPECT_TRUE(ui(*window).butShuffle->isChecked());
    EXPECT_EQ(ui(*window).txtPort->text(), "6001");
    // The import panel made ahead has the program's input window for its editing keys.
    auto* importPanel = window->findChild<frmImportPanel*>("picImport");
    ASSERT_NE(importPanel, nullptr);
    EXPECT_TRUE(importPanel->hooks().askValue);
    expectDialogsAsScripted();
}

// A start that ends after the songs are loaded, before the window's load, leaves the window it
// made ahead unshown; it goes before the session it works on, whichever way that goes.
TEST_F(StartupTest, AWindowMadeAheadThatNoLoadTookGoesWithItsSession) {
    for (const bool forgotten : {true, false}) {
        SCOPED_TRACE(forgotten ? "the start forgotten" : "another session begun");
        ModMainCode::resetStartup();
        startup_.reset();
        startup_ = std::make_unique<ModMainCode::Startup>();
        ASSERT_TRUE(startup_->endAfter("tidied"));
        ASSERT_TRUE(runMain());
        EXPECT_TRUE(startup_->endedEarly());
        EXPECT_EQ(startup_->mainWindow(), nullptr);
        const QList<frmMain*> made = mainWindowsMade();
        ASSERT_EQ(made.size(), 1);
        EXPECT_FALSE(made.front()->isVisible());
        if (forgotten)
            startup_->reset();
        else
            startup_->startSessionForTests();
        EXPECT_TRUE(mainWindowsMade().isEmpty());
    }
    expectDialogsAsScripted();
}

// The hundred music folders: those missing are made, one under another case is the same
// folder (the iPod's FAT ignores case), and nothing is made through a link planted there.
TEST_F(StartupTest, OnlyTheMusicFoldersMissingAreMadeWhateverTheirCase) {
    const stdfs::path music = ipod() / "iPod_Control/Music";
    stdfs::remove_all(music);
    stdfs::create_directories(music / "F00");
    stdfs::create_directories(music / "f05");
    stdfs::create_directories(root_.path() / "elsewhere");
    stdfs::create_directory_symlink(root_.path() / "elsewhere", music / "F07");
    ASSERT_TRUE(startup_->endAfter("prepared"));
    ASSERT_TRUE(runMain());
    std::set<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(music))
        names.insert(entry.path().filename());
    EXPECT_EQ(names.size(), 100u);
    for (int n = 0; n <= 99; ++n) {
        char name[4];
        std::snprintf(name, sizeof name, "F%02d", n);
        const std::string expected = n == 5 ? "f05" : name;
        EXPECT_TRUE(names.count(expected)) << expected;
    }
    EXPECT_TRUE(stdfs::is_symlink(music / "F07"));
    EXPECT_TRUE(stdfs::is_empty(root_.path() / "elsewhere"));
}

TEST_F(StartupTest, TheDeleteBatchReachesOnlyTheMusicFoldersAndGoesEitherWay) {
    // A delete batch naming a file outside the music folders is refused whole: the song
    // it also names and the outside file both stay, and the batch is gone all the same.
    const stdfs::path song = ipod() / "iPod_Control/Music/F01/KEEP.mp3";
    const stdfs::path outside = root_.path() / "precious.txt";
    writeFile(song, "x");
    writeFile(outside, "x");
    writeFile(ipod() / "mlwdel.bat", "DEL \"" + platform::fs::toWindows(song) + "\"\r\nDEL \"" +
                                         platform::fs::toWindows(outside) + "\"\r\n");
    ASSERT_TRUE(runMain());
    EXPECT_TRUE(stdfs::exists(song));
    EXPECT_TRUE(stdfs::exists(outside));
    EXPECT_FALSE(stdfs::exists(ipod() / "mlwdel.bat"));
    expectDialogsAsScripted();
}

namespace {

// The delete batch as the program starts it, whose end is told only once the test lets it go
// (and the real batch has ended): a batch that is still running for as long as the test likes.
class HeldBatch : public platform::process::Started {
public:
    explicit HeldBatch(std::unique_ptr<platform::process::Started> real) : real_(std::move(real)) {
        if (real_ && real_->running())
            connect(real_.get(), &platform::process::Started::finished, this, &HeldBatch::tell);
    }
    bool running() const override { return !told_; }
    int exitCode() const override { return real_ ? real_->exitCode() : 0; }
    void releaseWhenDone() override { deleteLater(); }
    void letGo() {
        held_ = false;
        tell();
    }

private:
    void tell() {
        if (held_ || told_ || (real_ && real_->running())) return;
        told_ = true;
        emit finished();
    }
    std::unique_ptr<platform::process::Started> real_;
    bool held_ = true;
    bool told_ = false;
};

}  // namespace

// The files the last run marked go before the main window loads: while their batch still
// runs, the start waits (its windows answering), and it goes on once the batch has ended.
TEST_F(StartupTest, TheStartGoesOnOnlyOnceTheDeleteBatchHasEnded) {
    const stdfs::path marked = ipod() / "iPod_Control/Music/F00/MARKED.mp3";
    writeFile(marked, "x");
    writeFile(ipod() / "Mlwdel.bat", "DEL \"" + platform::fs::toWindows(marked) + "\"\r\n");
    QStringList steps;
    auto& s = ModMainCode::startupServices();
    const auto realStart = s.startBatch;
    s.startBatch = [&](const QString& batch) -> std::unique_ptr<platform::process::Started> {
        steps << "delete batch started";
        auto held = std::make_unique<HeldBatch>(realStart(batch));
        HeldBatch* h = held.get();
        // A few turns of the event loop while the batch runs, then its end.
        auto turns = std::make_shared<int>(0);
        auto* ticker = new QTimer(h);
        QObject::connect(ticker, &QTimer::timeout, h, [&steps, h, ticker, turns, this] {
            if (++*turns < 5) return;
            ticker->stop();
            steps << QString("batch still running: window %1, splash '%2'")
                         .arg(startup_->mainWindow() ? "loaded" : "not loaded", splashText());
            h->letGo();
        });
        ticker->start(0);
        return held;
    };
    const auto realLoad = s.loadMainWindow;
    s.loadMainWindow = [&](ModMainCode::IPodSession& session) -> QWidget* {
        steps << "main window loads, delete batch " +
                     QString(stdfs::exists(ipod() / "Mlwdel.bat") ? "left" : "gone");
        return realLoad(session);
    };

    ASSERT_TRUE(runMain());
    EXPECT_EQ(steps.join("\n").toStdString(),
              QStringList({"delete batch started",
                           "batch still running: window not loaded, splash 'Deleting marked "
                           "music files...'",
                           "main window loads, delete batch gone"})
                  .join("\n")
                  .toStdString());
    EXPECT_FALSE(stdfs::exists(marked));
    expectDialogsAsScripted();
}

// The files the last run marked are deleted beside the window's thread, which a long list held
// still: the batch still runs when its start returns, and its files go while that thread does
// not turn at all.
TEST_F(StartupTest, TheDeleteBatchRunsBesideTheWindowsThread) {
    std::vector<stdfs::path> marked;
    std::string batch;
    for (int n = 0; n < 40; ++n) {
        marked.push_back(ipod() / "iPod_Control/Music/F00" /
                         ("MARKED" + std::to_string(n) + ".mp3"));
        writeFile(marked.back(), "x");
        batch += "DEL \"" + platform::fs::toWindows(marked.back()) + "\"\r\n";
    }
    writeFile(ipod() / "Mlwdel.bat", batch);
    auto& s = ModMainCode::startupServices();
    const auto realStart = s.startBatch;
    bool runningWhenStarted = false, goneMeanwhile = false;
    s.startBatch = [&](const QString& path) {
        auto started = realStart(path);
        runningWhenStarted = started && started->running();
        // No event of the window's thread is handled while this waits.
        QElapsedTimer t;
        t.start();
        while (!goneMeanwhile && t.elapsed() < 60000) {
            goneMeanwhile = std::none_of(marked.begin(), marked.end(),
                                         [](const stdfs::path& p) { return stdfs::exists(p); });
            QThread::msleep(10);
        }
        return started;
    };
    ASSERT_TRUE(runMain());
    EXPECT_TRUE(runningWhenStarted);
    EXPECT_TRUE(goneMeanwhile);
    EXPECT_FALSE(stdfs::exists(ipod() / "Mlwdel.bat"));
    expectDialogsAsScripted();
}

TEST_F(StartupTest, ASecondStartRefusedByTheIPodsLockLeavesTheFirstCopysRunAlone) {
    // The first copy: another process holding the iPod's lock, as a running copy does.
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t first = ::fork();
    if (first == 0) {
        ::close(answer[0]);
        const char got =
            static_cast<char>(ModMainCode::TakeIPodLock(QString::fromStdString(ipod().string())));
        if (::write(answer[1], &got, 1) != 1) ::_exit(3);
        for (;;) ::pause();
    }
    ::close(answer[1]);
    char got = -1;
    ASSERT_EQ(::read(answer[0], &got, 1), 1);
    ::close(answer[0]);
    ASSERT_EQ(static_cast<ModMainCode::IPodLock>(got), ModMainCode::IPodLock::Ours);
    // What the first copy's run is using: a converted song in the temp folder, its trace
    // and the iPod's type it was told.
    writeFile(temp_ / "I0001.wav", "RIFF");
    writeFile(temp_ / "Mellowin_TracingResults.txt", "trace");
    platform::registry::SettingsStore store(QString::fromLatin1(settings::kUserStoreApplication));
    store.setValue(settings::kIPodType.section(), settings::kIPodType.key(),
                   QStringLiteral("NANO"));
    dialogs_->expectMessage(
        "Mellowin is already open on the iPod on drive E:. Only one copy of Mellowin can work "
        "on an iPod at a time.");
    const bool ran = runMain();
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    EXPECT_FALSE(ran);
    expectDialogsAsScripted();
    EXPECT_EQ(readFile(temp_ / "I0001.wav"), "RIFF");
    EXPECT_EQ(readFile(temp_ / "Mellowin_TracingResults.txt"), "trace");
    EXPECT_EQ(store.value(settings::kIPodType.section(), settings::kIPodType.key()).toStdString(),
              "NANO");
}

TEST_F(StartupTest, TheReadBegunBeforeTheWindowsIsTakenOverWithTheIPodHeldThroughout) {
    // Another copy holding the iPod: nothing begins early, no batch is written for it.
    {
        int answer[2];
        ASSERT_EQ(::pipe(answer), 0);
        const pid_t other = ::fork();
        if (other == 0) {
            ::close(answer[0]);
            ModMainCode::TakeIPodLock(QString::fromStdString(ipod().string()));
            if (::write(answer[1], "x", 1) != 1) ::_exit(3);
            for (;;) ::pause();
        }
        ::close(answer[1]);
        char got = 0;
        ASSERT_EQ(::read(answer[0], &got, 1), 1);
        ::close(answer[0]);
        EXPECT_FALSE(startup_->startExtractionEarly());
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
        EXPECT_EQ(startup_->session(), nullptr);
        EXPECT_FALSE(stdfs::exists(ipod() / "mlw.bat"));
        EXPECT_FALSE(stdfs::exists(temp_ / "E.TMPtunesDB.xml"));
    }

    ASSERT_TRUE(startup_->startExtractionEarly());
    ModMainCode::IPodSession* session = startup_->session();
    ASSERT_NE(session, nullptr);
    // The iPod is this copy's while its database is read.
    EXPECT_TRUE(session->holdsLock());

    // The visible steps keep their order; the wait is where the extraction stood.
    QStringList steps;
    auto& s = ModMainCode::startupServices();
    s.freeSpace = [&](const QString&) -> std::optional<std::uint64_t> {
        steps << "free space, splash '" + splashText() + "'";
        return ModMainCode::kMinimumTempSpace;
    };
    const auto realLoad = s.loadMainWindow;
    s.loadMainWindow = [&](ModMainCode::IPodSession& session) -> QWidget* {
        steps << QString("main window loads, songs %1")
                     .arg(startup_->session() && startup_->session()->songs().songs.size() > 1
                              ? "loaded"
                              : "none");
        return realLoad(session);
    };
    ASSERT_TRUE(runMain());
    EXPECT_EQ(steps.join("\n").toStdString(),
              "free space, splash 'Check PC environment...'\n"
              "main window loads, songs loaded");
    // The session begun early is the one the window works on.
    EXPECT_EQ(startup_->session(), session);
    EXPECT_TRUE(session->holdsLock());
    EXPECT_FALSE(stdfs::exists(ipod() / "mlw.bat"));
    expectDialogsAsScripted();
}

TEST_F(StartupTest, DeletesOnTheIPodReachNothingOnceAnotherFolderStandsInItsPlace) {
    // The session's iPod is unmounted and another folder stands under its name: what
    // matches there is not the iPod's to delete.
    ASSERT_TRUE(ModMainCode::StartIPodSession(QStringLiteral("E:")));
    stdfs::rename(ipod(), root_.path() / "unmounted");
    stdfs::create_directories(ipod() / "iPod_Control");
    writeFile(ipod() / "mine.bat", "x");
    writeFile(ipod() / "Mlwdel.txt", "x");
    EXPECT_EQ(ModMainCode::DeleteMatching(QStringLiteral("E:\\*.bat")), 0);
    EXPECT_EQ(ModMainCode::DeleteMatching(QStringLiteral("E:\\Mlwdel.*")), 0);
    EXPECT_TRUE(stdfs::exists(ipod() / "mine.bat"));
    EXPECT_TRUE(stdfs::exists(ipod() / "Mlwdel.txt"));
    // On the iPod itself a match goes, and a link is no file of the iPod's to delete.
    stdfs::remove_all(ipod());
    stdfs::rename(root_.path() / "unmounted", ipod());
    writeFile(ipod() / "mine.bat", "x");
    writeFile(root_.path() / "outside.bat", "x");
    stdfs::create_symlink(root_.path() / "outside.bat", ipod() / "link.bat");
    EXPECT_EQ(ModMainCode::DeleteMatching(QStringLiteral("E:\\*.BAT")), 1);
    EXPECT_FALSE(stdfs::exists(ipod() / "mine.bat"));
    EXPECT_TRUE(stdfs::is_symlink(ipod() / "link.bat"));
    EXPECT_TRUE(stdfs::exists(root_.path() / "outside.bat"));
    ModMainCode::EndIPodSession();
}

TEST_F(StartupTest, AKeyOnTheSplashSendsItAwayAndStartUpGoesOn) {
    auto& s = ModMainCode::startupServices();
    s.freeSpace = [this](const QString&) {
        QTest::keyClick(startup_->splash(), Qt::Key_Escape);
        return std::optional<std::uint64_t>(ModMainCode::kMinimumTempSpace * 100);
    };
    ASSERT_TRUE(runMain());
    EXPECT_EQ(startup_->splash(), nullptr);
    ASSERT_NE(startup_->mainWindow(), nullptr);
    EXPECT_TRUE(startup_->mainWindow()->isVisible());
    expectDialogsAsScripted();
}

TEST_F(StartupTest, ExistingSettingsFilesAreLeftByteForByte) {
    const std::string ini = "[General]\r\nNAME=My \"old\" iPod\r\n; no other key\r\n";
    const std::string config = "<vellory_config><port>6000</port></vellory_config>";
    writeFile(ipod() / "Mellowin.ini", ini);
    writeFile(ipod() / "config.xml", config);
    ASSERT_TRUE(runMain());
    // The main window's load records the cover-flow choice it found missing; the rest
    // stays as it was.
    EXPECT_EQ(readFile(ipod() / "Mellowin.ini"), ini + "EnableCoverFlow=True\r\n");
    EXPECT_EQ(readFile(ipod() / "config.xml"), config);
    expectDialogsAsScripted();
}

TEST_F(StartupTest, EachFailedCheckEndsWithItsMessageAndLosesNothing) {
    struct Case {
        const char* name;
        std::function<void(StartupTest&)> arrange;
        const char* message;           // message box, when one is expected
        const char* messageWindow;     // message window text start, when one is expected
        bool splashLeft = false;       // the splash still shows when the message comes
        bool beforeConverter = false;  // a check the converter may not run before
    };
    const Case cases[] = {
        {"program folder on a network share",
         [](StartupTest&) {
             ModMainCode::startupServices().programFolder = [] {
                 return QStringLiteral("\\\\server\\apps\\Mellowin");
             };
         },
         "You are unable to run Mellowin from a network drive.  Please install or copy the "
         "program to a physical disk.",
         nullptr},
        {"what the windows need is missing",
         [](StartupTest&) {
             ModMainCode::startupServices().windowComponentsPresent = [] { return false; };
         },
         nullptr, "Some files needed to run Mellowin are missing"},
        {"no iPod",
         [](StartupTest&) {
             setenv("MELLOWIN_DRIVES", "", 1);
             platform::fs::DriveMap::reload();
         },
         kNoIPod, nullptr, false, true},
        {"one byte less than the minimum free",
         [](StartupTest&) {
             ModMainCode::startupServices().freeSpace = [](const QString&) {
                 return std::optional<std::uint64_t>(ModMainCode::kMinimumTempSpace - 1);
             };
         },
         nullptr,
         "NOT ENOUGH STORAGE AVAILABLE\r\n\r\nMellowin needs to write to the windows temp folder",
         false, true},
        {"temp folder not writable",
         [](StartupTest& t) { stdfs::create_directories(t.temp_ / "dummy.txt"); }, nullptr,
         "ERROR WRITING TO WINDOWS TEMP FOLDER\r\n\r\nMellowin needs to write", false, true},
        {"the iPod's database does not read",
         [](StartupTest& t) {
             std::string broken = readFile(t.ipod() / "iPod_Control/iTunes/iTunesDB");
             for (std::size_t at = 8; at < broken.size(); at += 7) broken[at] = '\xff';
             writeFile(t.ipod() / "iPod_Control/iTunes/iTunesDB", broken);
             // The damage reaches the database's id: the iPod's mark, and its folder, with it.
             t.temp_ = platform::fs::tempFolderOf(*platform::fs::identityOf(t.ipod()));
             // Left by an earlier start: never to be taken for this database.
             writeFile(t.temp_ / "E.TMPtunesDB.xml", kEarlierWorkFile);
         },
         "The application is not able to read the data file extracted from the iPod. Please check "
         "available disk space on your PC.",
         nullptr, true},
        {"the work file cannot be written",
         [](StartupTest& t) { stdfs::create_directories(t.temp_ / "E.TMPtunesDB.xml"); },
         "The application is not able to read the data file extracted from the iPod. Please check "
         "available disk space on your PC.",
         nullptr, true},
    };
    // Each also with the converter begun before the windows, as the program starts: a check
    // that fails there leaves nothing begun, and the same message comes in its place.
    for (const bool early : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (early ? ", converter begun early" : ""));
            TearDown();
            stdfs::remove_all(ipod());
            stdfs::remove_all(tmp_.path() / "tmp");
            SetUp();
            c.arrange(*this);
            const std::string database = readFile(ipod() / "iPod_Control/iTunes/iTunesDB");
            if (early) {
                EXPECT_EQ(startup_->startExtractionEarly(), !c.beforeConverter);
            }
            if (startup_->session()) {
                EXPECT_TRUE(stdfs::exists(ipod() / "mlw.bat"));
            } else {
                EXPECT_EQ(startup_->session(), nullptr);
                if (stdfs::exists(ipod())) {
                    EXPECT_FALSE(stdfs::exists(ipod() / "mlw.bat"));
                }
            }
            if (c.message) dialogs_->expectMessage(c.message);
            bool splashAtMessage = false;
            ModMainCode::startupServices().endProgram = [&] {
                splashAtMessage = startup_->splash() != nullptr;
                throw ProgramEnded{};
            };
            EXPECT_FALSE(runMain());
            expectDialogsAsScripted();
            if (c.messageWindow) {
                ASSERT_EQ(messageWindow_.size(), 1);
                EXPECT_TRUE(messageWindow_[0].startsWith(c.messageWindow))
                    << messageWindow_[0].toStdString();
            } else {
                EXPECT_TRUE(messageWindow_.isEmpty()) << messageWindow_.join("\n").toStdString();
            }
            EXPECT_EQ(splashAtMessage, c.splashLeft);
            if (stdfs::exists(ipod())) expectIPodUntouched(database);
            EXPECT_NE(readFile(temp_ / "E.TMPtunesDB.xml"), kEarlierWorkFile);
        }
}

TEST_F(StartupTest, ExactlyTheMinimumFreeSpacePassesAndTheMessageNamesBothSizes) {
    EXPECT_TRUE(ModMainCode::EnoughTempSpace(10485760));
    EXPECT_FALSE(ModMainCode::EnoughTempSpace(10485759));
    QLocale::setDefault(QLocale::c());
    const QString text = ModMainCode::NotEnoughStorageText("C:\\Temp\\", 10485759);
    EXPECT_EQ(text.toStdString(),
              "NOT ENOUGH STORAGE AVAILABLE\r\n\r\nMellowin needs to write to the windows temp "
              "folder which is located at C:\\Temp\\.\r\nBecause this folder does not have enough "
              "free space accessable, Mellowin will not be able to run and will now close.  Space "
              "available is " +
                  ModMainCode::formatByteSize(10485759).toStdString() +
                  ". Mellowin needs atleast " +
                  ModMainCode::formatByteSize(10485760).toStdString() +
                  ". Please free up more space on drive C: before starting Mellowin.");
}

// Every text of the main window, in each mode at its smallest, and of the windows it opens
// shows whole in the fonts it is drawn with.
TEST_F(StartupTest, EveryTextFitsItsBoxAtTheSmallestSize) {
    ASSERT_TRUE(runMain());
    auto* w = qobject_cast<frmMain*>(startup_->mainWindow());
    ASSERT_NE(w, nullptr);
    w->resize(w->minimumSize());
    // Each window is also kept as a picture under build/screenshots for a person to look at.
    const stdfs::path shots = stdfs::path(MLW_BINARY_DIR) / "screenshots";
    stdfs::create_directories(shots);
    auto keep = [&](QWidget& window, const QString& name) {
        window.grab().save(QString::fromStdString((shots / name.toStdString()).string()));
    };
    QStringList clipped;
    for (const auto& m : shell::modeControls()) {
        QTest::mouseClick(w->findChild<ActiveButton*>(QLatin1String(m.button)), Qt::LeftButton);
        QCoreApplication::processEvents();
        clipped << testing_support::clippedTexts(*w);
        keep(*w, QStringLiteral("smallest-%1.png").arg(QLatin1String(m.button)));
    }
    // The drive label names whatever drive the iPod is on: the widest letters fit too.
    QTest::mouseClick(ui(*w).butIPOD, Qt::LeftButton);
    auto* drive = w->findChild<QLabel*>(QStringLiteral("Label6(8)"));
    ASSERT_NE(drive, nullptr);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        drive->setText(QStringLiteral("iPod mounted as drive %1:").arg(QLatin1Char(letter)));
        clipped << testing_support::clippedTexts(*w);
    }
    const auto check = [&](QWidget&& dialog) {
        clipped << testing_support::clippedTexts(dialog);
        keep(dialog,
             QStringLiteral("dialog-%1.png").arg(QLatin1String(dialog.metaObject()->className())));
    };
    check(frmConfigure(db_, w));
    check(frmAbout(w));
    check(frmFileNeeded(w));
    check(frmGetInfo(w));
    check(frmUserOption(w));
    check(frmDebug(w));
    check(frmSelectIPOD(w));
    check(frmUpdateIpod(w));
    check(frmCleanup(db_, w));
    check(library::frmDeleteSong(w));
    frmEditSongGrdMusic::MainWindow details;
    details.database = &db_;
    details.reads = &db_.events();
    check(frmEditSongGrdMusic(details, w));
    check(streaming::frmStreamInfo(ModMainCode::iPod(), w));
    check(frmErase(w));
    check(frmDiscInfo(w));
    check(frmCDmessage(ModMainCode::iPod(), w));
    check(frmImportToIpod(w));
    check(frmiTunes(ModMainCode::iPod(), w));
    if (auto* rip = w->findChild<frmRipPanel*>()) check(frmChangeAlbumDetails(*rip, w));
    clipped.removeDuplicates();
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join("\n").toStdString();
    expectDialogsAsScripted();
}

// What a screen reader meets: every control of the main window, in each mode, and of the
// windows it opens that a user reaches by Tab, types in, chooses from or reads a value from
// has a name it speaks, and a progress bar or slider a value it reads.
TEST_F(StartupTest, EveryControlAUserReachesHasANameAScreenReaderSpeaks) {
    ASSERT_TRUE(runMain());
    auto* w = qobject_cast<frmMain*>(startup_->mainWindow());
    ASSERT_NE(w, nullptr);
    QStringList unnamed;
    const auto check = [&](QWidget& window, const QString& where) {
        for (const QString& control : testing_support::unnamedControls(&window))
            unnamed << where + QStringLiteral(": ") + control;
    };
    // The text buttons shown together each have an Alt key of their own.
    QStringList keys;
    for (const auto& m : shell::modeControls()) {
        auto* button = w->findChild<ActiveButton*>(QLatin1String(m.button));
        if (!button || button->focusPolicy() == Qt::NoFocus) continue;
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
        check(*w, QLatin1String(m.button));
        std::map<QString, QString> holder;
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            const QString text = b->text();
            if (!b->isVisibleTo(w) ||
                !std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); }))
                continue;
            const QString key = QKeySequence::mnemonic(text).toString();
            if (key.isEmpty())
                keys << QStringLiteral("%1: %2 has no Alt key").arg(m.button, text);
            else if (!holder.emplace(key, text).second)
                keys << QStringLiteral("%1: %2 and %3 share %4")
                            .arg(m.button, holder[key], text, key);
        }
    }
    EXPECT_TRUE(keys.isEmpty()) << keys.join("\n").toStdString();
    const auto dialog = [&](QWidget&& window) {
        check(window, QLatin1String(window.metaObject()->className()));
    };
    dialog(frmConfigure(db_, w));
    dialog(frmAbout(w));
    dialog(frmFileNeeded(w));
    frmGetInfo info(w);
    info.setData(QStringLiteral("Artist"), QStringLiteral("North Road"));
    info.Form_Load();
    check(info, QStringLiteral("frmGetInfo"));
    dialog(frmUserOption(w));
    dialog(frmDebug(w));
    dialog(frmSelectIPOD(w));
    dialog(frmUpdateIpod(w));
    dialog(frmCleanup(db_, w));
    dialog(library::frmDeleteSong(w));
    frmEditSongGrdMusic::MainWindow details;
    details.database = &db_;
    details.reads = &db_.events();
    dialog(frmEditSongGrdMusic(details, w));
    dialog(streaming::frmStreamInfo(ModMainCode::iPod(), w));
    dialog(frmErase(w));
    dialog(frmDiscInfo(w));
    dialog(frmCDmessage(ModMainCode::iPod(), w));
    dialog(frmImportToIpod(w));
    dialog(frmiTunes(ModMainCode::iPod(), w));
    if (auto* rip = w->findChild<frmRipPanel*>()) dialog(frmChangeAlbumDetails(*rip, w));
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join("\n").toStdString();
    expectDialogsAsScripted();
}

// Tab goes through the started window as it reads, the panels plugged in at start-up among
// them: the mode strip, the tools, the playlists, the song list, the export panel from top to
// bottom, then the player's row from left to right.
TEST_F(StartupTest, TabGoesThroughTheWindowInReadingOrder) {
    ASSERT_TRUE(runMain());
    auto* w = qobject_cast<frmMain*>(startup_->mainWindow());
    ASSERT_NE(w, nullptr);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // The controls Tab stops at, from the first mode button round to it again.
    auto* first = w->findChild<QWidget*>(QStringLiteral("butIPOD"));
    ASSERT_NE(first, nullptr);
    QStringList stops;
    for (QWidget* c = first->nextInFocusChain(); c != first; c = c->nextInFocusChain()) {
        ASSERT_LT(stops.size(), 1000);
        if (c->isVisible() && c->isEnabled() && (c->focusPolicy() & Qt::TabFocus) &&
            c->window() == w)
            stops << c->objectName();
    }
    stops.prepend(first->objectName());
    const char* landmarks[] = {
        "butIPOD",           "butImport",        "butStream",       "Image6",
        "imgLostFiles",      "grbiPodPlayLists", "grdMusic",        "txtExportFolder",
        "cmdSelectFolder",   "txtFormat",        "cboExportFormat", "cmdExportFiles",
        "cmdExportAllFiles", "butRepeat",        "butPlay",         "butNext",
        "butShuffle",        "sldTrackPos"};
    int previous = -1;
    for (const char* name : landmarks) {
        SCOPED_TRACE(name);
        const int at = int(stops.indexOf(QLatin1String(name)));
        ASSERT_GE(at, 0) << stops.join(" ").toStdString();
        EXPECT_GT(at, previous) << stops.join(" ").toStdString();
        previous = at;
    }
}

TEST_F(StartupTest, TheStreamingSettingsFileHasItsTwelveLines) {
    const QByteArray text = ModMainCode::DefaultStreamConfig();
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 13);  // twelve lines, each ended by CR LF
    EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r");
    EXPECT_EQ(lines[3], "<port>5555</port>\r");
    EXPECT_EQ(lines[8], "<icy-url>mellowin.org</icy-url>\r");
    EXPECT_EQ(lines[11], "</vellory_config>\r");
}

TEST_F(StartupTest, TheSplashCountsRecordsAndItsBarWrapsBefore96) {
    // The converter writes its count in the iPod's temp folder, the session handed to it.
    ASSERT_TRUE(ModMainCode::StartIPodSession("E:"));
    frmSplash splash;
    EXPECT_EQ(ui(splash).lblVersion->text(), QString("Version %1.%2 Build %3")
                                                 .arg(ModMainCode::VersionMajor())
                                                 .arg(ModMainCode::VersionMinor())
                                                 .arg(ModMainCode::VersionRevision()));
    QList<int> positions;
    for (int i = 0; i < 50; ++i) {
        positions << splash.barPosition();
        splash.Timer1_Timer();
    }
    EXPECT_EQ(positions[47], 94);
    EXPECT_EQ(positions[48], 0);
    EXPECT_EQ(ui(splash).lblActivity->text(), "Loading...");  // no progress file yet
    writeFile(temp_ / "load.txt", "\r\n");
    splash.Timer1_Timer();
    EXPECT_EQ(ui(splash).lblActivity->text(), "Loading...");  // an empty first line changes nothing
    writeFile(temp_ / "load.txt", "1234\r\n");
    splash.Timer1_Timer();
    EXPECT_EQ(ui(splash).lblActivity->text(), "Records extracted from iPod database: 1234");
}

}  // namespace

// The work file is written after the window shows: held by the song adder meanwhile, its
// write fails. The user is told the adder holds it (no want of disk space), the program ends,
// and a write-back asked for before the end reaches neither the work file nor the iPod.
TEST_F(StartupTest, AWorkFileWriteThatFailsAfterTheWindowIsToldAndEndsTheProgram) {
    // Without smart playlists the start reads the database from its own bytes, and makes the
    // lines and the file after the window.
    ipodtest::removeSmartPlaylists(ipod());
    const std::string database = readFile(ipod() / "iPod_Control/iTunes/iTunesDB");
    writeFile(temp_ / "E.TMPtunesDB.xml", "the adder's");
    const int held = ::open((temp_ / "E.TMPtunesDB.xml").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The truth, not a want of disk space: the adder holds the file.
    dialogs_->expectMessage("is being changed by another program (songs being added to the iPod)");
    int ended = 0;
    ModMainCode::startupServices().endProgram = [&] { ++ended; };
    ASSERT_TRUE(runMain());
    ASSERT_NE(startup_->mainWindow(), nullptr);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !startup_->session()->database().linesPending(); }, 60000));
    EXPECT_EQ(ended, 1);
    startup_->session()->database().markEdited();
    bool xmlOnly = false;
    EXPECT_FALSE(testing_support::writeDb(startup_->session()->database(), xmlOnly));
    ::close(held);
    expectDialogsAsScripted();
    EXPECT_EQ(readFile(temp_ / "E.TMPtunesDB.xml"), "the adder's");
    EXPECT_EQ(readFile(ipod() / "iPod_Control/iTunes/iTunesDB"), database);
}
