// The main window driven as a user meets it: loaded, switched between its modes, sized,
// closed; with the settings file, the settings store and the iPod's database checked
// afterwards.
#include "main/shell/frm_main.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "common/extraction.h"
#include "common/globals.h"
#include "common/ini.h"
#include "common/ipod_discovery.h"
#include "common/shutdown.h"
#include "controls/choice_box.h"
#include "drawn/active_button.h"
#include "drawn/xp_progress_bar.h"
#include "main/database/db_testing.h"
#include "main/database/frm_loading.h"
#include "main/database/identity_test_support.h"
#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "main/database/write_back_job.h"
#include "main/database/write_back_test_support.h"
#include "main/shell/drive_space.h"
#include "main/shell/shell_globals.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "platform/fs/fs.h"
#include "platform/media/codec.h"
#include "platform/process/process.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/control_support/control_support.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(ipod_ / "iPod_Control" / "iTunes");
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod_.path().string()).c_str(), 1);
        setenv("TMPDIR", tmp_.path().c_str(), 1);
        setenv("MELLOWIN_REGISTRY", (registry_ / "registry.sqlite").c_str(), 1);
        platform::fs::DriveMap::reload();
        ModMainCode::iPodForTests().root = "E:";
        ModMainCode::iPodForTests().name = "IPOD";
        ModMainCode::setStartPhase(ModMainCode::StartPhase::LoadingData);
        shell::resetShellGlobals(modDB::modelOf(db_));
        auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
    }
    void TearDown() override {
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        platform::ui::Dialogs::setInstance(nullptr);
        unsetenv("MELLOWIN_DRIVES");
        unsetenv("MELLOWIN_REGISTRY");
        platform::fs::DriveMap::reload();
    }

    // A window whose outside effects are recorded instead of done.
    std::unique_ptr<frmMain> makeWindow() {
        auto w = std::make_unique<frmMain>(ModMainCode::iPod(), db_);
        auto& s = w->services();
        s.splashActivity = [this](const QString& t) { trace_ << "splash:" + t; };
        s.debugLog = [this](const QString& module, const QString& m, const QString&) {
            EXPECT_EQ(module, "Bramwyn_frmMain");
            trace_ << "log:" + m;
        };
        s.endProgramsNamed = [this](const QStringList& names) { ended_ << names; };
        s.startProgram = [this](const QString& p, const QStringList& a) {
            started_ << p + " " + a.join(' ');
            return true;
        };
        s.startBatch = [this](const QString& b) { started_ << "batch " + b; };
        s.shellOpen = [this](const QString& p) { started_ << "open " + p; };
        s.endProgram = [this] { trace_ << "end"; };
        auto& h = w->hooks();
        auto traced = [this](const char* name, std::function<void()> inner = {}) {
            return [this, name, inner] {
                trace_ << QStringLiteral("call:") + name;
                if (inner) inner();
            };
        };
        h.BuildTree = traced("BuildTree");
        h.StreamLoad = traced("StreamLoad", h.StreamLoad);
        h.LocateITunes = traced("LocateITunes");
        h.CalcImportSize = traced("CalcImportSize");
        auto columns = h.setGridColumns;
        h.setGridColumns = [this, columns](const QString& m) {
            trace_ << "call:setGridColumns " + m;
            columns(m);
        };
        return w;
    }

    fs::path ini() const { return ipod_ / "Mellowin.ini"; }
    platform::registry::SettingsStore store() const {
        return platform::registry::SettingsStore(QStringLiteral("Mellowin"));
    }
    bool shown(frmMain& w, const char* name) const {
        return !w.findChild<QWidget*>(QLatin1String(name))->isHidden();
    }
    QString labelText(frmMain& w, const char* name) const {
        return w.findChild<QLabel*>(QLatin1String(name))->text();
    }

    TempDir ipod_, tmp_, registry_;
    // What the database needs of the program: the test's, which a test changes as it goes. As
    // the program's, a read holds the window's input and the start's phase is asked.
    modDB::Services program_ = [] {
        modDB::Services s;
        s.holdWhileReading = frmLoading::HoldInput;
        s.editsAllowed = ModMainCode::dbEditEnabled;
        s.startingUp = ModMainCode::startingUp;
        s.splashShowsLoad = ModMainCode::formLoading;
        return s;
    }();
    modDB::SongDatabase db_{modDB::Following(program_), testing_support::iPodOnE("IPOD")};
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
    // The close's write-back runs the writer tool and hears of its end by signal: the program
    // ends after it.
    bool awaitEnd() {
        return QTest::qWaitFor([this] { return trace_.contains("end"); }, 60000);
    }
    QStringList trace_, ended_, started_;
};

// `want` appears in `trace` in this order (other entries may lie between).
void expectInOrder(const QStringList& trace, const QStringList& want) {
    qsizetype at = 0;
    for (const QString& w : want) {
        const qsizetype found = trace.indexOf(w, at);
        ASSERT_GE(found, 0) << "missing or out of order: " << w.toStdString() << "\nin:\n"
                            << trace.join('\n').toStdString();
        at = found + 1;
    }
}

}  // namespace

TEST_F(MainWindowTest, LoadRunsItsStepsInOrderAndOpensInTheMusicMode) {
    writeFile(ini(), "[General]\r\nNAME=Road iPod\r\n");
    // The disk enumeration's answer for the iPod's FireWire GUID, which the load asks.
    struct GuidAsked {
        std::function<QString()> before = ModMainCode::discoveryServices().firewireGuid;
        GuidAsked() {
            ModMainCode::discoveryServices().firewireGuid = [] {
                return QStringLiteral("000A27001A2B3C4D");
            };
        }
        ~GuidAsked() { ModMainCode::discoveryServices().firewireGuid = before; }
    } guidAsked;
    auto w = makeWindow();
    w->Form_Load();
    expectInOrder(trace_, {"splash:Starting media engines...",
                           "splash:Running startup tasks...",
                           "log:Load Start",
                           "splash:Checking config file...",
                           "splash:Get iPod serial number...",
                           "log:Skin load",
                           "splash:Load application skin...",
                           "log:Skin function exit",
                           "log:Looking for Mellowin.ini",
                           "log:Get Temp and clean temp",
                           "splash:Cleanup old files...",
                           "log:Read configuration",
                           "log:Linking external libraries...",
                           "log:Init sound engine...",
                           "log:Init Media player",
                           "log:Reading iPod DB...",
                           "log:Read settings",
                           "log:Read songs",
                           "log:Init Spectrum",
                           "splash:Init Spectrum engine...",
                           "splash:Reading CD drives...",
                           "log:Get CD drive details...",
                           "splash:Init on screen controls...",
                           "call:setGridColumns Songs",
                           "log:Calc Space...",
                           "log:Get iPod type...",
                           "call:BuildTree",
                           "splash:Checking space...",
                           "log:Resizing forms...",
                           "log:Set CD drive monitor on...",
                           "log:Startup complete.",
                           "call:LocateITunes",
                           "call:StreamLoad",
                           "log:Init CD monitor",
                           "splash:Starting CD monitor...",
                           "splash:Running final checks...",
                           "call:CalcImportSize",
                           "splash:Startup complete.",
                           "log:Load End"});
    // The stream server of an earlier run is ended early.
    EXPECT_EQ(ended_, QStringList{"Brindle.exe"});
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(ModMainCode::dbEditEnabled());
    EXPECT_FALSE(ModMainCode::formLoading());
    EXPECT_FALSE(modDB::modelOf(db_).busy);
    EXPECT_EQ(w->currentMode(), 0);
    EXPECT_EQ(w->playingRow(), -1);
    EXPECT_EQ(w->playlistRow(), 1);
    EXPECT_EQ(w->windowTitle(), "Road iPod");
    // The name the iPod's settings hold and the GUID the load asked are what the next write
    // names and signs the iPod with.
    EXPECT_EQ(modDB::WriterCommandLine(db_),
              "toipod.exe -m=E: -n=\"Road iPod\" --fwguid=000A27001A2B3C4D");
    EXPECT_EQ(ui(*w).butIPOD->Value(), 1);
    EXPECT_TRUE(shown(*w, "picIPOD"));
    EXPECT_TRUE(shown(*w, "grdMusic"));
    EXPECT_EQ(labelText(*w, "Label6(8)"), "iPod mounted as drive E:");
    EXPECT_EQ(labelText(*w, "lblCurIndex"), "Music: -1");
    EXPECT_EQ(labelText(*w, "lblStreamIP"), "No network found");
    // The fixed lists.
    auto* formats = ui(*w).cboExportFormat;
    EXPECT_EQ(formats->currentText(), "No Conversion");
    EXPECT_EQ(formats->itemText(formats->count() - 1), "Convert to OGG Vorbis");
    EXPECT_EQ(ui(*w).cboMP3->currentText(), "Best Quality (320 kbps)");
    EXPECT_EQ(ui(*w).cboAAC->currentText(), "High Quality (152 kbps)");
    EXPECT_TRUE(ui(*w).cboMP3->isHidden());
    auto* genres = ui(*w).lstGenre;
    ASSERT_EQ(genres->count(), 126);
    EXPECT_EQ(genres->itemText(17), "Rock");
    EXPECT_EQ(genres->itemText(67), "Psychadelic");
    EXPECT_EQ(genres->itemText(125), "Dance Hall");
    // iTunes is not there yet: the sync button is marked unavailable.
    EXPECT_FALSE(ui(*w).butSync->Enabled());
    EXPECT_EQ(ui(*w).butSync->property("Tag").toString(), "DIS");
    EXPECT_FALSE(ui(*w).cmdScaniTunes->isEnabled());
    // The temp folder's dbid file.
    EXPECT_EQ(readFile(platform::fs::tempFolderNative() / "dbid.txt"), "1\r\n");
}

// The streaming server an earlier run left is ended beside the rest of the load, off the
// window's thread, and the load is over only once it is; a failure there is no failure of the
// load.
TEST_F(MainWindowTest, TheEarlierServersEndRunsBesideTheLoadWhichWaitsForIt) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the end fails" : "the end works");
        auto w = makeWindow();
        const std::thread::id windowsThread = std::this_thread::get_id();
        std::atomic<bool> beside = false, over = false;
        w->services().endProgramsNamed = [&](const QStringList& names) {
            beside = std::this_thread::get_id() != windowsThread;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            over = true;
            if (fails) throw std::runtime_error("no process list");
            ended_ << names;
        };
        ended_.clear();
        w->Form_Load();
        EXPECT_TRUE(beside);
        EXPECT_TRUE(over);
        EXPECT_EQ(ended_, fails ? QStringList() : QStringList{"Brindle.exe"});
        EXPECT_TRUE(w->isVisible());
    }
}

TEST_F(MainWindowTest, LoadWithoutSettingsFileCreatesItAndKeepsTheDesignedValues) {
    auto w = makeWindow();
    w->Form_Load();
    EXPECT_TRUE(fs::exists(ini()));
    EXPECT_EQ(labelText(*w, "txtPort"), "5555");
    EXPECT_FALSE(ui(*w).chkStreamAuto->Checked());
    EXPECT_FALSE(ui(*w).butShuffle->isChecked());
    EXPECT_FALSE(ModMainCode::gEnableCoverFlow);
    EXPECT_EQ(w->windowTitle(), "Mellowin");
    auto& h = w->hooks();
    ASSERT_EQ(h.songGridColumnCount(), 13);
    EXPECT_EQ(h.songGridColumnWidth(3), 1000);
    EXPECT_EQ(h.songGridColumnWidth(11), 1);
    EXPECT_EQ(h.songGridColumnWidth(12), 1);
}

// The window's load does not wait for the codec's libraries: the export list offers WMA
// once they are loaded, in its place before OGG Vorbis, the entry chosen meanwhile kept.
TEST_F(MainWindowTest, TheExportListOffersWmaOnceTheCodecIsLoaded) {
    auto w = makeWindow();
    w->Form_Load();
    auto* formats = ui(*w).cboExportFormat;
    formats->setCurrentText("Convert to OGG Vorbis");
    // What loads the libraries (the start, once its window has painted) and says whether
    // this FFmpeg writes WMA.
    ASSERT_TRUE(platform::media::haveEncoder("wmav2")) << "this FFmpeg cannot write WMA";
    ASSERT_TRUE(QTest::qWaitFor([&] { return formats->count() == 6; }));
    QStringList offered;
    for (int i = 0; i < formats->count(); ++i) offered << formats->itemText(i);
    EXPECT_EQ(offered, QStringList({"No Conversion", "Convert to MP3", "Convert to WAV",
                                    "Convert to AAC", "Convert to WMA", "Convert to OGG Vorbis"}));
    EXPECT_EQ(formats->currentText(), "Convert to OGG Vorbis");
}

TEST_F(MainWindowTest, LoadPutsTheStoredSettingsIntoTheWindow) {
    struct Case {
        const char* ini;
        bool autoStart, shuffle, coverFlow;
        const char* port;
        const char* caption;
        int column3;
    };
    const Case cases[] = {
        {"[General]\r\nAutoStartStream=true\r\nMP3random=1\r\nNAME=   "
         "\r\n[STREAM]\r\nStreamPort=8000\r\n"
         "[MUSIC]\r\n3=2500\r\n11=3000\r\n",
         true, true, true, "8000", "Mellowin", 2500},
        {"[General]\r\nAutoStartStream=1\r\nEnableCoverFlow=TRUE\r\nNAME=My iPod\r\n", true, false,
         true, "5555", "My iPod", 1000},
        {"[General]\r\nAutoStartStream=0\r\nMP3random=yes\r\nEnableCoverFlow=no\r\n", false, false,
         false, "5555", "Mellowin", 1000},
        {"[General]\r\nAutoStartStream=False\r\n", false, false, true, "5555", "Mellowin", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        writeFile(ini(), c.ini);
        shell::resetShellGlobals(modDB::modelOf(db_));
        auto w = makeWindow();
        w->Form_Load();
        EXPECT_EQ(ui(*w).chkStreamAuto->Checked(), c.autoStart);
        EXPECT_EQ(ui(*w).butShuffle->isChecked(), c.shuffle);
        EXPECT_EQ(ModMainCode::gEnableCoverFlow, c.coverFlow);
        EXPECT_EQ(labelText(*w, "txtPort"), c.port);
        EXPECT_EQ(w->windowTitle(), c.caption);
        EXPECT_EQ(w->hooks().songGridColumnWidth(3), c.column3);
        EXPECT_EQ(w->hooks().songGridColumnWidth(11), 1);
        Ambertrail::INI file;
        file.setFileName("E:Mellowin.ini");
        QString flow;
        ASSERT_TRUE(file.ReadValue("General", "EnableCoverFlow", flow));
        EXPECT_EQ(flow, c.coverFlow ? "True" : "False");
    }
}

TEST_F(MainWindowTest, EachModeShowsItsPanelListAndButton) {
    auto w = makeWindow();
    w->setWriterFound(true);
    w->show();
    struct Mode {
        int mode;
        const char* button;
        const char* panel;
        const char* list;
    };
    const Mode modes[] = {
        {2, "butImport", "picImport", "grdImport"}, {3, "butRipCD", "picRipCD", "grdRipCD"},
        {4, "butBurn", "picBurnCD", "grdBurnList"}, {5, "butSync", "picSync", "grdiTunes"},
        {6, "butStream", "picStream", "grdStream"}, {0, "butIPOD", "picIPOD", "grdMusic"}};
    const char* panels[] = {"picIPOD",   "picImport", "picRipCD",
                            "picBurnCD", "picSync",   "picStream"};
    const char* lists[] = {"grdMusic",  "grdImport", "grdRipCD",   "grdBurnList",
                           "grdiTunes", "grdStream", "grdImportCD"};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.panel);
        ui(*w).txtSong->setText("abc");
        w->ResetButtons(m.mode);
        if (m.mode == 4) ui(*w).butBurn->setValue(1);  // the burn button's owner marks it
        EXPECT_EQ(w->currentMode(), m.mode);
        for (const char* p : panels)
            EXPECT_EQ(w->findChild<QWidget*>(QLatin1String(p))->isVisible(),
                      qstrcmp(p, m.panel) == 0)
                << p;
        for (const char* l : lists)
            EXPECT_EQ(w->findChild<QWidget*>(QLatin1String(l))->isVisible(),
                      qstrcmp(l, m.list) == 0)
                << l;
        for (const auto& other : modes)
            EXPECT_EQ(w->findChild<ActiveButton*>(QLatin1String(other.button))->Value(),
                      other.mode == m.mode ? 1 : 0)
                << other.button;
        EXPECT_EQ(ui(*w).frPlaylists->isVisible(), m.mode == 0);
        EXPECT_EQ(ui(*w).frPLbot->isVisible(), m.mode == 0);
        EXPECT_TRUE(ui(*w).Picture1->isVisible());
        EXPECT_EQ(ui(*w).picSpectrum->isVisible(), m.mode == 0);
        // The music mode empties the search boxes.
        EXPECT_EQ(ui(*w).txtSong->text().isEmpty(), m.mode == 0);
    }
}

// The player strip as a user sees it at rest: the transport buttons are pictures with their
// tips, the spectrum box shows its unlit meter and the cover box stays out of sight.
TEST_F(MainWindowTest, ThePlayerStripShowsPicturesAtRest) {
    auto w = makeWindow();
    w->Form_Load();
    w->show();
    const std::pair<const char*, const char*> tips[] = {{"butRepeat", "Repeat current track"},
                                                        {"butPrev", "Play previous song"},
                                                        {"butPlay", "Play song"},
                                                        {"butPause", "Pause"},
                                                        {"butStop", "Stop playing"},
                                                        {"butNext", "Play next song"},
                                                        {"butShuffle", "Random track selection"}};
    QList<QImage> faces;
    for (const auto& [name, tip] : tips) {
        SCOPED_TRACE(name);
        auto* b = w->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->text().isEmpty());
        EXPECT_EQ(b->toolTip(), tip);
        const QImage face = b->grab().toImage();
        // A symbol lighter than the face stands in the middle.
        int light = 0;
        for (int y = face.height() / 4; y < face.height() * 3 / 4; ++y)
            for (int x = face.width() / 4; x < face.width() * 3 / 4; ++x)
                light += QColor(face.pixel(x, y)).lightness() > 200;
        EXPECT_GT(light, 10);
        for (const QImage& other : faces) EXPECT_NE(face, other);
        faces << face;
    }
    const QImage meter = ui(*w).picSpectrum->grab().toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < meter.height(); ++y)
        for (int x = 0; x < meter.width(); ++x) colours.insert(meter.pixel(x, y) & 0xFFFFFF);
    EXPECT_GE(colours.size(), 3) << "a plain box";
    EXPECT_FALSE(ui(*w).picCover->isVisible());
}

TEST_F(MainWindowTest, ModeSwitchEdgeCases) {
    auto w = makeWindow();
    w->show();
    // A disabled import button is neither released nor pressed, but its panel shows.
    ui(*w).butImport->setEnabledProperty(false);
    ui(*w).butImport->setValue(1);
    w->ResetButtons(2);
    EXPECT_TRUE(ui(*w).picImport->isVisible());
    EXPECT_EQ(ui(*w).butImport->Value(), 1);
    ui(*w).butImport->setValue(0);
    ui(*w).butImport->setEnabledProperty(true);

    // A disabled sync button: nothing at all is shown and the mode stays.
    w->ResetButtons(6);
    ui(*w).butSync->setEnabledProperty(false);
    w->ResetButtons(5);
    EXPECT_EQ(w->currentMode(), 6);
    for (const char* n : {"picIPOD", "picImport", "picRipCD", "picBurnCD", "picSync", "picStream",
                          "grdMusic", "grdiTunes", "grdStream", "frPlaylists"})
        EXPECT_FALSE(w->findChild<QWidget*>(QLatin1String(n))->isVisible()) << n;
    EXPECT_TRUE(ui(*w).Picture1->isVisible());

    // Without a writer a pressed burn button is released and disabled.
    w->setWriterFound(false);
    ui(*w).butBurn->setValue(1);
    w->ResetButtons(0);
    EXPECT_EQ(ui(*w).butBurn->Value(), 0);
    EXPECT_FALSE(ui(*w).butBurn->Enabled());

    // Now-playing labels: the rip mode empties all three; 2, 4 and 5 artist and track
    // only without an album; 0 and 6 keep them.
    struct Case {
        int mode;
        const char* album;
        bool trackKept, albumKept;
    };
    // A loaded window has a player, stopped: the layout pass leaves the labels alone.
    w->Form_Load();
    ui(*w).butSync->setEnabledProperty(true);
    const Case cases[] = {{3, "Album", false, false}, {2, "Album", true, true},
                          {2, "", false, true},       {4, "", false, true},
                          {5, "", false, true},       {0, "", true, true},
                          {6, "", true, true}};
    for (const auto& c : cases) {
        w->ResetButtons(0);
        ui(*w).lblTrack->setText("Track");
        ui(*w).lblArtist->setText("Artist");
        ui(*w).lblAlbum->setText(c.album);
        w->ResetButtons(c.mode);
        EXPECT_EQ(labelText(*w, "lblTrack").isEmpty(), !c.trackKept) << c.mode << c.album;
        EXPECT_EQ(labelText(*w, "lblArtist").isEmpty(), !c.trackKept) << c.mode << c.album;
        EXPECT_EQ(labelText(*w, "lblAlbum") == c.album, c.albumKept) << c.mode << c.album;
    }
}

TEST_F(MainWindowTest, ModeButtonsSwitchWhenClickedUnlessBusy) {
    auto w = makeWindow();
    w->setWriterFound(true);
    w->show();
    emit ui(*w).butStream->Click();
    EXPECT_EQ(w->currentMode(), 6);
    db_.setBusy(true);
    emit ui(*w).butImport->Click();
    EXPECT_EQ(w->currentMode(), 6);
    db_.setBusy(false);
    ui(*w).butSync->setProperty("Tag", "DIS");
    emit ui(*w).butSync->Click();
    EXPECT_EQ(w->currentMode(), 6);
    emit ui(*w).butBurn->Click();
    EXPECT_EQ(w->currentMode(), 4);
    EXPECT_EQ(ui(*w).butBurn->Value(), 1);
    EXPECT_FALSE(ui(*w).frPlaylists->isVisible());
    emit ui(*w).butIPOD->Click();
    EXPECT_EQ(w->currentMode(), 0);
    EXPECT_TRUE(ui(*w).frPlaylists->isVisible());
}

namespace {

// Contrast of two colours as it is judged for the eye (relative luminance).
double contrast(const QColor& a, const QColor& b) {
    auto l = [](const QColor& c) {
        auto lin = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double la = l(a), lb = l(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// The focus on a picture button is seen: the pixels its frame takes along the edge change by
// at least 3:1 from what they showed without the focus, on the dark strips and the light tools
// panel alike.
TEST_F(MainWindowTest, APictureButtonsFocusChangesItsEdgeByThreeToOne) {
    auto w = makeWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    for (QWidget* b :
         std::initializer_list<QWidget*>{ui(*w).butIPOD, ui(*w).butStream, ui(*w).Image6,
                                         ui(*w).imgLostFiles, ui(*w).butPlay, ui(*w).butShuffle}) {
        SCOPED_TRACE(b->objectName().toStdString());
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        QCoreApplication::processEvents();
        const QImage before = w->grab(QRect(b->mapTo(w.get(), QPoint()), b->size())).toImage();
        b->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(b->hasFocus());
        const QImage after = w->grab(QRect(b->mapTo(w.get(), QPoint()), b->size())).toImage();
        ASSERT_EQ(before.size(), after.size());
        int edge = 0, seen = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x) {
                if (x > 1 && y > 1 && x < after.width() - 2 && y < after.height() - 2) continue;
                ++edge;
                if (contrast(before.pixelColor(x, y), after.pixelColor(x, y)) >= 3) ++seen;
            }
        ASSERT_GT(edge, 0);
        EXPECT_EQ(seen, edge);
    }
}

// Every control a user clicks is one for the keyboard and for a screen reader too: a named
// button that Tab reaches, that Space or Enter presses, and that assistive technology presses
// through its action; the one placed past the title strip's end is reached by none of them.
TEST_F(MainWindowTest, EveryClickableControlIsANamedButtonTheKeyboardReaches) {
    auto w = makeWindow();
    w->setWriterFound(true);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    const std::set<shell::Kind> pictures = {shell::Kind::ModeButton, shell::Kind::ToolImage,
                                            shell::Kind::PlayerButton};
    const std::set<shell::Kind> clickable = {shell::Kind::ModeButton,   shell::Kind::ToolImage,
                                             shell::Kind::PlayerButton, shell::Kind::Button,
                                             shell::Kind::Check,        shell::Kind::Option};
    for (const auto& spec : shell::designedControls()) {
        if (!clickable.count(spec.kind)) continue;
        SCOPED_TRACE(spec.name);
        auto* c = w->findChild<QWidget*>(QLatin1String(spec.name));
        ASSERT_NE(c, nullptr);
        if (QLatin1String(spec.name) == QLatin1String("butSearch")) {
            EXPECT_EQ(c->focusPolicy(), Qt::NoFocus);
            // Nor is it listed to a screen reader as a button that shows.
            EXPECT_TRUE(QAccessible::queryAccessibleInterface(c)->state().invisible);
            continue;
        }
        EXPECT_TRUE(c->focusPolicy() & Qt::TabFocus);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty());
        if (!pictures.count(spec.kind)) continue;
        EXPECT_EQ(a->role(), QAccessible::Button);
        ASSERT_NE(a->actionInterface(), nullptr);
        EXPECT_TRUE(a->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(ui(*w).Image6)->text(QAccessible::Name),
              QStringLiteral("Settings"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(ui(*w).butPlay)->text(QAccessible::Name),
              QStringLiteral("Play song"));

    int configure = 0, stops = 0;
    w->hooks().showConfigure = [&] { ++configure; };
    w->hooks().cmdStopMP3_Click = [&] { ++stops; };
    ui(*w).Image6->setFocus();
    QTest::keyClick(ui(*w).Image6, Qt::Key_Space);
    EXPECT_EQ(configure, 1);
    QAccessible::queryAccessibleInterface(ui(*w).Image6)
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(configure, 2);
    ui(*w).butImport->setFocus();
    QTest::keyClick(ui(*w).butImport, Qt::Key_Return);
    EXPECT_EQ(w->currentMode(), shell::ModeImport);
    QAccessible::queryAccessibleInterface(ui(*w).butStream)
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(w->currentMode(), shell::ModeStream);
    ui(*w).butStop->setFocus();
    QTest::keyClick(ui(*w).butStop, Qt::Key_Space);
    EXPECT_EQ(stops, 1);
    // Tab goes from mode button to mode button along the strip.
    ui(*w).butIPOD->setFocus();
    QTest::keyClick(ui(*w).butIPOD, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), ui(*w).butImport);
}

TEST_F(MainWindowTest, LayoutKeepsTheMinimumAndFollowsTheWindow) {
    auto w = makeWindow();
    w->show();
    struct Case {
        int width, height;  // client pixels asked for
    };
    for (const Case c : {Case{400, 300}, Case{766, 681}, Case{1600, 1000}, Case{1200, 1300}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        w->resize(c.width, c.height);
        w->Form_Resize();
        // The least height is the screen's to say; the test's screen may be a short one.
        const int least = w->minimumHeight() * 15 + shell::kFrameHeightTwips;
        shell::LayoutInput in;
        in.width = std::max(c.width * 15 + shell::kFrameWidthTwips, shell::kMinWidth);
        in.height = std::max(c.height * 15 + shell::kFrameHeightTwips, least);
        in.leastHeight = least;
        const auto r = shell::layoutPass(in);
        EXPECT_GE(w->outerWidthTwips(), shell::kMinWidth);
        EXPECT_GE(w->outerHeightTwips(), least);
        EXPECT_GE(least, shell::kFloorHeight);
        const QRect grid = ui(*w).grdMusic->geometry();
        EXPECT_NEAR(grid.x(), r.grdMusic.left / 15.0, 1);
        EXPECT_NEAR(grid.width(), r.grdMusic.width / 15.0, 1);
        EXPECT_NEAR(grid.height(), r.grdMusic.height / 15.0, 1);
        EXPECT_NEAR(ui(*w).picIPOD->x(), r.picIPODLeft / 15.0, 1);
        // The player strip at the bottom, its buttons and the title strip centred.
        const QRect strip = ui(*w).Picture1->geometry();
        EXPECT_EQ(strip.bottom(), w->height() - 1);
        EXPECT_EQ(strip.width(), w->width());
        const QRect controls = ui(*w).PicMP3controls->geometry();
        // Centred on the outer window, whose frame adds half its width on the left.
        EXPECT_NEAR(controls.center().x(), w->width() / 2.0, 5);
        EXPECT_NEAR(ui(*w).picTitleBar->geometry().center().x(), w->width() / 2.0, 5);
        // Nothing of the panels reaches under the player strip.
        EXPECT_LE(grid.bottom(), strip.top());
        EXPECT_LE(ui(*w).frPLbot->geometry().bottom(), strip.top());
        EXPECT_LE(ui(*w).picIPOD->geometry().right(), w->width());
    }
}

TEST_F(MainWindowTest, NowPlayingTextsAreShortenedWhilePlaying) {
    auto w = makeWindow();
    w->show();
    w->setNowPlaying("A very long song title indeed", "Short", "Twenty chars exactly");
    ui(*w).lblAlbum->move(1080 / 15, 28);
    // No player control yet counts as playing.
    w->Form_Resize();
    EXPECT_EQ(labelText(*w, "lblTrack"), "A very long son...");
    EXPECT_EQ(labelText(*w, "lblAlbum"), "Short");
    EXPECT_EQ(labelText(*w, "lblArtist"), "Twenty chars ex...");
}

TEST_F(MainWindowTest, DriveSpaceShowsTheIPodsSizeAndUse) {
    auto w = makeWindow();
    EXPECT_EQ(labelText(*w, "lblDriveSize"), "Unknown");
    w->GetSpace();
    const auto space = fs::space(ipod_.path());
    const auto shown = shell::driveSpace(space.capacity, space.available);
    EXPECT_EQ(labelText(*w, "lblDriveSize"), *shown.sizeText);
    auto* bar = ui(*w).pgbFreeSpace;
    EXPECT_EQ(bar->Value(), shown.percent);
    EXPECT_EQ(bar->Color(), shown.color);
    EXPECT_EQ(ui(*w).progImportCurUsed->Value(), shown.percent);

    // A missing drive leaves the label as it was.
    ModMainCode::iPodForTests().root = "Q:";
    ui(*w).lblDriveSize->setText("before");
    w->GetSpace();
    EXPECT_EQ(labelText(*w, "lblDriveSize"), "before");
}

TEST_F(MainWindowTest, SettingsAreSavedAtCloseAndReadAgain) {
    // The close's write of the songs is not what is judged here: its writer is a stand-in.
    program_.startBatch = testing_support::batchStandIn([](const QString&) { return 0; });
    {
        auto w = makeWindow();
        w->Form_Load();
        ui(*w).txtExportFolder->setText("Z:\\music out");
        ui(*w).txtFormat->setText("%ARTIST%\\%TITLE%");
        ui(*w).cboExportFormat->setCurrentText("Convert to MP3");
        ui(*w).chkStreamAuto->setChecked(true);
        ui(*w).butShuffle->setChecked(true);
        w->hooks().setSongGridColumnWidth(3, 2400);
        // A place and size the test's screen holds whole are kept to the pixel.
        ASSERT_TRUE(w->screen()->availableGeometry().contains(QRect(10, 20, 780, 720)));
        w->moveTwips(150, 300, 11700, 10800);
        // The move lands as the window's events run, as it does before a user can close.
        QCoreApplication::processEvents();
        trace_.clear();
        w->close();
        EXPECT_TRUE(awaitEnd()) << trace_.join("\n").toStdString();
    }
    Ambertrail::INI file;
    file.setFileName("E:Mellowin.ini");
    QString v;
    ASSERT_TRUE(file.ReadValue("General", "defaultExtractFolder", v));
    EXPECT_EQ(v, "Z:\\music out");
    ASSERT_TRUE(file.ReadValue("General", "ExportFormat", v));
    EXPECT_EQ(v, "Convert to MP3");
    ASSERT_TRUE(file.ReadValue("General", "AutoStartStream", v));
    EXPECT_EQ(v, "True");
    ASSERT_TRUE(file.ReadValue("General", "MP3random", v));
    EXPECT_EQ(v, "1");
    ASSERT_TRUE(file.ReadValue("MUSIC", "3", v));
    EXPECT_EQ(v, "2400");
    ASSERT_TRUE(file.ReadValue("MUSIC", "11", v));
    EXPECT_EQ(v, "1");
    EXPECT_EQ(store().value("Settings", "Left"), "150");
    EXPECT_EQ(store().value("Settings", "Top"), "300");
    EXPECT_EQ(store().value("Settings", "Width"), "11700");
    EXPECT_EQ(store().value("Settings", "Height"), "10800");
    EXPECT_EQ(store().value("Settings", "frmMaintop"), "300");

    auto w = makeWindow();
    w->Form_Load();
    EXPECT_EQ(ui(*w).txtExportFolder->text(), "Z:\\music out");
    EXPECT_EQ(ui(*w).txtFormat->text(), "%ARTIST%\\%TITLE%");
    // The format list is rebuilt at every start.
    EXPECT_EQ(ui(*w).cboExportFormat->currentText(), "No Conversion");
    EXPECT_TRUE(ui(*w).chkStreamAuto->Checked());
    EXPECT_TRUE(ui(*w).butShuffle->isChecked());
    EXPECT_EQ(w->hooks().songGridColumnWidth(3), 2400);
    EXPECT_EQ(w->outerWidthTwips(), 11700);
    EXPECT_EQ(w->outerHeightTwips(), 10800);
}

// A place or size kept from another screen layout (a bigger screen, one at another scale, one
// since taken away) comes back whole on today's screen, at no less than the least size.
TEST_F(MainWindowTest, AStoredPlaceOrSizeBeyondTheScreenComesBackWholeOnIt) {
    struct Case {
        const char *left, *top, *width, *height;
    };
    for (const Case c :
         {Case{"-90000", "150000", "11610", "10680"}, Case{"300", "300", "30000", "24000"},
          Case{"6000", "4500", "11610", "10680"}}) {
        SCOPED_TRACE(testing::Message()
                     << c.left << "," << c.top << " " << c.width << "x" << c.height);
        store().setValue("Settings", "Left", c.left);
        store().setValue("Settings", "Top", c.top);
        store().setValue("Settings", "Width", c.width);
        store().setValue("Settings", "Height", c.height);
        auto w = makeWindow();
        w->Form_Load();
        const QRect screen = w->screen()->availableGeometry();
        const QRect frame = w->frameGeometry();
        EXPECT_TRUE(screen.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_GE(w->width(), w->minimumWidth());
        EXPECT_GE(w->height(), w->minimumHeight());
    }
}

TEST_F(MainWindowTest, FirstActivationFinishesTheStartOnlyOnce) {
    writeFile(ipod_ / "mlwx.bat", "E:\r\n");
    writeFile(ipod_ / "keep.txt", "x");
    writeFile(ipod_ / "iPod_Control" / "iTunes" / "iTunesDB", "db");
    auto w = makeWindow();
    int starts = 0;
    w->hooks().cmdStreamStart_Click = [&] { ++starts; };
    ui(*w).chkStreamAuto->setChecked(true);
    // An empty stream list: the server does not start.
    db_.markEdited();
    w->Form_Activate();
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(fs::exists(ipod_ / "mlwx.bat"));
    EXPECT_TRUE(fs::exists(ipod_ / "keep.txt"));
    EXPECT_TRUE(w->activatedOnce());
    EXPECT_FALSE(db_.edited());
    EXPECT_FALSE(store().value("Settings", "ModTime").isEmpty());

    // A later activation leaves the start alone.
    writeFile(ipod_ / "mlwy.bat", "E:\r\n");
    db_.markEdited();
    modDB::modelOf(db_).dbModTime = "kept";
    w->Form_Activate();
    EXPECT_TRUE(fs::exists(ipod_ / "mlwy.bat"));
    EXPECT_TRUE(db_.edited());
    EXPECT_EQ(modDB::modelOf(db_).dbModTime, "kept");
    EXPECT_TRUE(w->timers().tmrCheckSC->Enabled());
}

// The batch keeps the lines the run put in it before.
TEST_F(MainWindowTest, CloseWritesTheDeferredDeleteBatchAndEndsOnlyItself) {
    auto w = makeWindow();
    modDB::modelOf(db_).deferredDeletes =
        "E:\\iPod_Control\\Music\\F01\\A B.mp3#E:\\iPod_Control\\Music\\F02\\C.mp3#";
    writeFile(platform::fs::tempFolderNative() / "rip.mp3", "x");
    writeFile(platform::fs::tempFolderNative() / "keep.xml", "x");
    // A line the run put in the batch earlier, its last line break missing: it stays.
    writeFile(ipod_ / "mlwdel.bat", "DEL \"E:\\iPod_Control\\Music\\F09\\Z.mp3\"");
    w->close();
    EXPECT_EQ(readFile(ipod_ / "mlwdel.bat"),
              "DEL \"E:\\iPod_Control\\Music\\F09\\Z.mp3\"\r\n"
              "del \"E:\\iPod_Control\\Music\\F01\\A B.mp3\"\r\ndel "
              "\"E:\\iPod_Control\\Music\\F02\\C.mp3\"\r\ndel \r\n");
    EXPECT_TRUE(started_.contains("batch E:mlwdel.bat"));
    EXPECT_FALSE(fs::exists(platform::fs::tempFolderNative() / "rip.mp3"));
    EXPECT_TRUE(fs::exists(platform::fs::tempFolderNative() / "keep.xml"));
    EXPECT_EQ(ended_, (QStringList{"Brindle.exe", "Vantrel.exe", "Brindle.exe", "Vantrel.exe",
                                   "Mellowin.exe", "Mellowin.1.exe", "Mellowin.Earlyrun.exe"}));
    // No eject asked for: no question, no closer.
    EXPECT_FALSE(started_.join(' ').contains("Quenchor"));
}

// On a full iPod the batch is not written whole: the close says so and starts no batch,
// neither a cut one nor the one an earlier close left.
TEST_F(MainWindowTest, ADeferredDeleteBatchTheIPodCannotTakeIsToldAndNotStarted) {
    auto w = makeWindow();
    // Longer than the limit below, which the settings store and the ini files stay under.
    for (int i = 0; i < 3000; ++i)
        modDB::modelOf(db_).deferredDeletes +=
            QString("E:\\iPod_Control\\Music\\F01\\Song %1.mp3#").arg(i);
    writeFile(ipod_ / "mlwdel.bat", "del \"E:\\iPod_Control\\Music\\F09\\Z.mp3\"\r\n");
    const std::string earlier = readFile(ipod_ / "mlwdel.bat");
    dialogs_->expectMessage("The files Cleanup left for deletion were not deleted");
    // The file size limit stands in for the full disk: the batch is longer than it allows.
    {
        const testing_support::FileSizeLimit fullDisk(96 * 1024);
        ASSERT_TRUE(fullDisk.set());
        w->close();
    }
    EXPECT_TRUE(readFile(ipod_ / "mlwdel.bat") == earlier) << "the earlier batch was replaced";
    EXPECT_FALSE(started_.contains("batch E:mlwdel.bat"));
}

// The close's one write of the window's settings can fail like any other: the user is told,
// and the close still ends the program.
TEST_F(MainWindowTest, SettingsTheCloseCannotWriteOnTheIPodAreTold) {
    auto w = makeWindow();
    // A folder where the file belongs: no replace can put a file there, whoever runs the test.
    fs::remove(ipod_ / "Mellowin.ini");
    fs::create_directory(ipod_ / "Mellowin.ini");
    dialogs_->expectMessage("were not saved on the iPod");
    w->close();
    EXPECT_TRUE(dialogs_->scriptDone()) << "the failed write was not told";
    EXPECT_TRUE(fs::is_directory(ipod_ / "Mellowin.ini"));
    EXPECT_TRUE(ended_.contains("Mellowin.exe"));
}

TEST_F(MainWindowTest, EjectAsksAndHandsTheDriveToTheCloser) {
    store().setValue("Settings", "Eject", "tRUE");
    {
        auto w = makeWindow();
        dialogs_->expectMessage("Eject iPod?", platform::ui::mb::Yes);
        w->close();
        EXPECT_TRUE(started_.contains("Quenchor.exe E:"));
        EXPECT_EQ(dialogs_->seen().back().title, "Eject");
    }
    started_.clear();
    auto w = makeWindow();
    dialogs_->expectMessage("Eject iPod?", platform::ui::mb::No);
    w->close();
    EXPECT_FALSE(started_.join(' ').contains("Quenchor"));
}

// The window and its panels read the iPod the discovery keeps, not a copy of it: a drive
// found again after the window was built is the one its close hands to the closer.
TEST_F(MainWindowTest, TheCloseUsesTheIPodAsFoundAfterTheWindowWasBuilt) {
    setenv("MELLOWIN_DRIVES",
           ("E:=" + ipod_.path().string() + ";F:=" + ipod_.path().string()).c_str(), 1);
    platform::fs::DriveMap::reload();
    store().setValue("Settings", "Eject", "tRUE");
    auto w = makeWindow();
    ModMainCode::updateIPod([](ModMainCode::IPodIdentity& found) { found.root = "F:"; });
    EXPECT_EQ(w->ipod().root, "F:");
    dialogs_->expectMessage("Eject iPod?", platform::ui::mb::Yes);
    w->close();
    EXPECT_TRUE(started_.contains("Quenchor.exe F:")) << started_.join(' ').toStdString();
}

TEST_F(MainWindowTest, SmallHelpers) {
    EXPECT_EQ(frmMain::CleanNameText("AC/DC"), "ACDC");
    EXPECT_EQ(frmMain::CleanNameText("a<b>c"), "a-b-c");
    EXPECT_EQ(frmMain::CleanNameText("Best of [Live]"), "Best of Live");
    EXPECT_EQ(frmMain::CleanNameText("x&LT;y&gt;z"), "xyz");
    EXPECT_EQ(frmMain::CleanNameText("C:\\a.\\b\\.c?*|;=\""), "C:\\a-b-c");

    fs::create_directories(tmp_ / "drive");
    setenv("MELLOWIN_DRIVES",
           ("E:=" + ipod_.path().string() + ";C:=" + (tmp_ / "drive").string()).c_str(), 1);
    platform::fs::DriveMap::reload();
    frmMain::EnsurePathExists("C:\\Music\\Artist\\Album\\01.mp3");
    EXPECT_TRUE(fs::is_directory(tmp_ / "drive" / "Music" / "Artist" / "Album"));
    EXPECT_FALSE(fs::exists(tmp_ / "drive" / "Music" / "Artist" / "Album" / "01.mp3"));
    frmMain::EnsurePathExists("C:\\Other\\");
    EXPECT_TRUE(fs::is_directory(tmp_ / "drive" / "Other"));

    auto w = makeWindow();
    ui(*w).cmdTransferToiPod->setEnabled(true);
    w->setWriterFound(true);
    w->Timer1_Timer();
    EXPECT_FALSE(ui(*w).cmdTransferToiPod->isEnabled());
    EXPECT_TRUE(ui(*w).butBurn->Enabled());
    w->setWriterFound(false);
    w->Timer1_Timer();
    EXPECT_FALSE(ui(*w).butBurn->Enabled());
    // Timer1 never runs by itself.
    EXPECT_FALSE(w->timers().Timer1->Enabled());
    EXPECT_TRUE(w->timers().Timer_CheckMountedIPOD->Enabled());
    EXPECT_EQ(w->timers().tmrGetImportCovers->Interval(), 10000);
}

TEST_F(MainWindowTest, ToolsPanelOpensTheSuitesParts) {
    auto w = makeWindow();
    int configure = 0, about = 0, cleanup = 0;
    w->hooks().showConfigure = [&] { ++configure; };
    w->hooks().showAbout = [&] { ++about; };
    w->hooks().showCleanup = [&] { ++cleanup; };
    w->Image6_Click();
    w->Image4_Click();
    w->imgLostFiles_Click();
    w->Image2_Click();
    w->imgBackup_Click();
    EXPECT_EQ(configure + about + cleanup, 3);
    ASSERT_EQ(started_.size(), 2);
    EXPECT_TRUE(started_[0].endsWith("\\help\\mellowin.html")) << started_[0].toStdString();
    EXPECT_TRUE(started_[1].endsWith("\\Stowfold.exe"));
}

// Help that is not there is said, not passed over: a click that does nothing looks broken.
TEST_F(MainWindowTest, HelpThatIsNotInstalledIsSaid) {
    // The test program's folder holds no help, and no share/ folder stands beside it.
    auto w = std::make_unique<frmMain>(ModMainCode::iPod(), db_);
    dialogs_->expectMessage("mellowin.html is not installed");
    w->Image2_Click();
    EXPECT_TRUE(dialogs_->scriptDone()) << "the click said nothing";
}

// The close's write-back reaches the iPod through the real writer tool, and both
// libgpod and gnuPod read the edit back.
TEST_F(MainWindowTest, CloseWritesAChangedDatabaseBackThroughTheWriterTool) {
    const std::string bin = std::getenv("MLW_BIN_DIR") ? std::getenv("MLW_BIN_DIR") : "";
    ASSERT_TRUE(fs::exists(fs::path(bin) / "toipod")) << "build the suite first";
    ASSERT_TRUE(testing_support::haveProgram("tunes2pod")) << "gnupod-tools are missing";
    setenv("MLW_PROGRAM_FOLDER", bin.c_str(), 1);
    TempDir demo;
    const fs::path root = demo / "ipod";
    auto made = testing_support::makeSmallDemoIpod(root.string());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    setenv("MELLOWIN_DRIVES", ("E:=" + root.string()).c_str(), 1);
    platform::fs::DriveMap::reload();
    auto extract = testing_support::run({bin + "/topc", "-m=E:", "--force"});
    ASSERT_EQ(extract.exitCode, 0) << extract.err;
    ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
    ASSERT_GE(modDB::modelOf(db_).songs.size(), 2u);

    // The writer tool started as the program starts it.
    program_.startBatch = ModMainCode::ShellHiddenTalking;
    auto w = makeWindow();
    w->Form_Load();
    w->Form_Activate();
    ASSERT_FALSE(db_.edited());
    auto& song = modDB::modelOf(db_).songs[1];
    song.fileLine() =
        modDB::SetSongAttribute(modDB::modelOf(db_), "title",
                                QString::fromUtf8("Caf\xc3\xa9 written back"), song.fileLine());
    song.title = QString::fromUtf8("Caf\xc3\xa9 written back");
    ASSERT_TRUE(db_.edited());
    w->close();
    EXPECT_TRUE(awaitEnd());
    unsetenv("MLW_PROGRAM_FOLDER");

    auto byLibgpod = ipoddb::readITunesDB(root.string());
    bool found = false;
    for (const auto& s : byLibgpod.songs)
        for (const auto& [k, v] : s.attrs)
            found = found || (k == "title" && v == "Caf\xc3\xa9 written back");
    EXPECT_TRUE(found) << "libgpod does not see the edit";
    auto byGnupod = ipodtest::tunes2pod(root);
    found = false;
    for (const auto& s : byGnupod.songs)
        for (const auto& [k, v] : s.attrs)
            found = found || (k == "title" && v == "Caf\xc3\xa9 written back");
    EXPECT_TRUE(found) << "tunes2pod does not see the edit";
    EXPECT_EQ(byGnupod.songs.size(), byLibgpod.songs.size());
}

// The rating command's write puts the song's stars into the iPod's scale and its read back
// turns them into stars again: that is no edit. The close after it starts no writer tool, and
// the iPod's database stays the file the rating's write made (not even rewritten alike).
TEST_F(MainWindowTest, TheCloseAfterARatingsWriteLeavesTheIPodsDatabaseAlone) {
    const std::string bin = std::getenv("MLW_BIN_DIR") ? std::getenv("MLW_BIN_DIR") : "";
    TempDir demo;
    const std::string why = ipodtest::useDemoIpod(demo / "ipod", demo.path());
    ASSERT_TRUE(why.empty()) << why;
    const fs::path database = demo / "ipod" / "iPod_Control" / "iTunes" / "iTunesDB";
    auto extract = testing_support::run({bin + "/topc", "-m=E:", "--force"});
    ASSERT_EQ(extract.exitCode, 0) << extract.err;
    ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
    modDB::NoteIPodDatabaseRead(db_);
    modDB::NoteWorkFileIsIPods(db_);
    ASSERT_GE(modDB::modelOf(db_).songs.size(), 3u);

    int toolRuns = 0;
    program_.startBatch = [&toolRuns](const QString& batch) {
        ++toolRuns;
        return ModMainCode::ShellHiddenTalking(batch);
    };
    auto w = makeWindow();
    w->Form_Load();
    w->Form_Activate();
    // The rating command: three stars in the song's line, the work file written (the writer
    // tool runs, as the line's rating changed scale) and read back once the write is over.
    auto& song = modDB::modelOf(db_).songs[2];
    song.fileLine() = modDB::SetSongAttribute(modDB::modelOf(db_), "rating", "3", song.fileLine());
    song.rating = 3;
    bool xmlOnly = true;
    testing_support::writeDb(db_, xmlOnly);
    ASSERT_TRUE(modDB::ReadBackWritten(db_, modDB::AfterReread::KeepRows));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !db_.writeRunning(); }, 60000));
    QCoreApplication::processEvents();
    ASSERT_EQ(db_.writeJob().lastOutcome(), modDB::WriteBackJob::Outcome::Written);
    EXPECT_EQ(song.rating, 3);
    ASSERT_EQ(toolRuns, 1);
    struct stat written {};
    ASSERT_EQ(::stat(database.c_str(), &written), 0);
    const std::string title = song.title.toStdString();

    w->close();
    EXPECT_TRUE(awaitEnd());
    EXPECT_EQ(toolRuns, 1) << "the close ran the writer tool again";
    struct stat after {};
    ASSERT_EQ(::stat(database.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, written.st_ino) << "the close wrote the iPod's database again";
    EXPECT_EQ(after.st_mtim.tv_nsec, written.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, written.st_mtim.tv_sec);
    std::string rating;
    for (const auto& s : ipoddb::readITunesDB((demo / "ipod").string()).songs)
        if (ipoddb::attributeOr(s.attrs, "title") == title)
            rating = ipoddb::attributeOr(s.attrs, "rating");
    EXPECT_EQ(rating, "60") << "libgpod does not see the rating";
    unsetenv("MLW_PROGRAM_FOLDER");
}

// Programs with our names that are not ours to end: another user's, and this user's
// started from elsewhere. The close passes them over; our own stream server goes.
TEST_F(MainWindowTest, CloseNeverEndsAnotherUsersOrForeignProcesses) {
    ASSERT_EQ(::geteuid(), 0u) << "starting processes as another user needs root";
    ASSERT_TRUE(testing_support::haveProgram("setpriv")) << "util-linux's setpriv is missing";
    TempDir scratch;
    const fs::path ours = fs::path("/tmp") / ("mlw-i18-bin-" + std::to_string(::getpid()));
    const fs::path foreign = fs::path("/tmp") / ("mlw-i18-other-" + std::to_string(::getpid()));
    for (const auto& d : {ours, foreign}) {
        fs::create_directories(d);
        fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    }
    for (const char* name : {"brindle", "mellowin"}) {
        fs::copy_file("/bin/sleep", ours / name, fs::copy_options::overwrite_existing);
        fs::copy_file("/bin/sleep", foreign / name, fs::copy_options::overwrite_existing);
    }
    setenv("MLW_PROGRAM_FOLDER", ours.c_str(), 1);
    auto start = [](const std::vector<std::string>& argv) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<char*> a;
            for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            ::execv(a[0], a.data());
            ::_exit(127);
        }
        return pid;
    };
    const std::string setpriv = "/usr/bin/setpriv";
    std::vector<pid_t> others = {
        start({setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
               (ours / "brindle").string(), "60"}),
        start({setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
               (ours / "mellowin").string(), "60"}),
        start({(foreign / "brindle").string(), "60"}),
        start({(ours / "mellowin").string(), "60"}),  // another copy of the program
    };
    const pid_t ownServer = start({(ours / "brindle").string(), "60"});
    // Each is its program once the close looks, however slowly the machine starts them: a
    // child still in setpriv, or not yet past its exec, would be passed over for its name.
    const std::vector<std::pair<pid_t, fs::path>> started = {{others[0], ours / "brindle"},
                                                             {others[1], ours / "mellowin"},
                                                             {others[2], foreign / "brindle"},
                                                             {others[3], ours / "mellowin"},
                                                             {ownServer, ours / "brindle"}};
    auto until = [](auto done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    for (const auto& [pid, program] : started) {
        const fs::path exe = fs::path("/proc") / std::to_string(pid) / "exe";
        ASSERT_TRUE(until([&] {
            std::error_code ec;
            return fs::read_symlink(exe, ec) == program;
        })) << pid
            << " never became " << program;
    }

    auto w = makeWindow();
    w->services().endProgramsNamed = [](const QStringList& names) {
        shell::endOwnProgramsNamed(names, 500);
    };
    w->close();

    auto alive = [](pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == 0;
    };
    for (pid_t p : others) EXPECT_TRUE(alive(p)) << "process " << p << " was ended";
    // Left running, it would run its full minute.
    EXPECT_TRUE(until([&] { return !alive(ownServer); }))
        << "our own stream server was left running";
    for (pid_t p : others) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }
    unsetenv("MLW_PROGRAM_FOLDER");
    fs::remove_all(ours);
    fs::remove_all(foreign);
}

// Every row of the layout table keeps its control in a member of its kind's class, and in a
// member no other row keeps its control in: a row bound to another member, or given another
// kind, stops the window at start.
TEST(MainWindowControls, TableAndMembersAgree) {
    EXPECT_EQ(frmMain::tableFaults(), QStringList());
    modDB::SongDatabase db;
    frmMain w(ModMainCode::iPod(), db);
    for (const auto& spec : shell::designedControls())
        EXPECT_NE(w.findChild<QWidget*>(QLatin1String(spec.name)), nullptr) << spec.name;
    EXPECT_EQ(ui(w).cboWMA->count(), 10);
    EXPECT_EQ(ui(w).Label6[8]->text(), QStringLiteral("iPod mounted as drive"));
    EXPECT_EQ(ui(w).opCDrecordType[1]->objectName(), QStringLiteral("opCDrecordType(1)"));
}

namespace {
// The contrast of two colours by the sRGB formula for relative luminance.
double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
}  // namespace

// What a row says of a control's looks is what the window shows: its ground, its text's
// colour, weight and alignment, a button that stays down.
TEST(MainWindowControls, EachControlLooksAsItsRowSays) {
    modDB::SongDatabase db;
    frmMain w(ModMainCode::iPod(), db);
    const QColor strip(57, 67, 103), white(Qt::white);
    for (const auto& spec : shell::designedControls()) {
        SCOPED_TRACE(spec.name);
        auto* c = w.findChild<QWidget*>(QLatin1String(spec.name));
        ASSERT_NE(c, nullptr);
        const shell::Look& look = spec.look;
        if (spec.kind == shell::Kind::Picture) {
            EXPECT_EQ(c->autoFillBackground(), look.ground != shell::Ground::Clear);
            // A clear box shows its container's ground, whatever colour it inherits.
            if (look.ground != shell::Ground::Clear) {
                EXPECT_EQ(c->palette().color(QPalette::Window) == strip,
                          look.ground == shell::Ground::Strip);
            }
            EXPECT_EQ(qobject_cast<QLabel*>(c) != nullptr, look.ground == shell::Ground::Spectrum);
        }
        if (spec.kind == shell::Kind::Label) {
            auto* l = qobject_cast<QLabel*>(c);
            const bool onStrip =
                look.text == shell::TextLook::OnStrip || look.text == shell::TextLook::TitleOnStrip;
            // The text reads on the ground it stands on, through clear boxes: white on the
            // strips, black on the light panels, whatever the desktop's text colour.
            const QWidget* ground = l->parentWidget();
            while (ground && !ground->autoFillBackground()) ground = ground->parentWidget();
            ASSERT_NE(ground, nullptr);
            const QColor text = l->palette().color(QPalette::WindowText);
            const QColor behind = ground->palette().color(QPalette::Window);
            EXPECT_TRUE(text == white || text == QColor(Qt::black)) << text.name().toStdString();
            if (onStrip) {
                EXPECT_EQ(text, white);
            }
            // Judged as a reader's contrast checker would: the ratio of the two relative
            // luminances, at least what body text needs.
            EXPECT_GE(contrastRatio(text, behind), 4.5)
                << text.name().toStdString() << " on " << behind.name().toStdString();
            EXPECT_EQ(l->font().bold(), look.text == shell::TextLook::TitleOnStrip);
            EXPECT_EQ(l->wordWrap(), look.text == shell::TextLook::Wrapped);
            EXPECT_EQ(l->alignment() == Qt::AlignHCenter, look.text == shell::TextLook::Centred);
        }
        if (spec.kind == shell::Kind::ModeButton) {
            EXPECT_EQ(qobject_cast<ActiveButton*>(c)->Style() == 1, look.toggles);
        }
        if (spec.kind == shell::Kind::PlayerButton) {
            EXPECT_EQ(qobject_cast<QPushButton*>(c)->isCheckable(), look.toggles);
        }
    }
}

// A style whose pictures are each a colour of their own, one style differing from another.
class ColouredPictures : public QProxyStyle {
public:
    explicit ColouredPictures(int shift) : shift_(shift) {}
    static QColor colourOf(int which, int shift) {
        return QColor::fromHsv((which * 37 + shift) % 360, 255, 255);
    }
    QIcon standardIcon(StandardPixmap which, const QStyleOption*, const QWidget*) const override {
        QPixmap p(64, 64);
        p.fill(colourOf(which, shift_));
        return QIcon(p);
    }

private:
    int shift_;
};

// The tools panel shows the style's own pictures, each its own, when they were looked up
// ahead of the window, and the style's of the moment when the style changed since.
TEST(MainWindowControls, TheToolPicturesAreTheStylesOwnLookedUpAheadOrNot) {
    const QString before = QApplication::style()->name();
    const auto shown = [](const frmMain& w) {
        std::map<std::string, QRgb> colours;
        for (const auto& spec : shell::designedControls()) {
            if (spec.kind != shell::Kind::ToolImage) continue;
            const auto* l = w.findChild<QLabel*>(QLatin1String(spec.name));
            colours[spec.name] = l ? l->pixmap().toImage().pixel(8, 8) : 0;
        }
        return colours;
    };
    const auto colour = [](QStyle::StandardPixmap which) {
        return ColouredPictures::colourOf(which, 1).rgb();
    };
    const std::map<std::string, QRgb> want = {
        {"Image6", colour(QStyle::SP_FileDialogDetailedView)},
        {"Image4", colour(QStyle::SP_MessageBoxInformation)},
        {"Image2", colour(QStyle::SP_DialogHelpButton)},
        {"imgBackup", colour(QStyle::SP_DriveHDIcon)},
        {"Image5", colour(QStyle::SP_FileDialogContentsView)},
        {"imgLostFiles", colour(QStyle::SP_TrashIcon)},
    };
    QApplication::setStyle(new ColouredPictures(1));
    frmMain::prepareToolPictures();
    {
        modDB::SongDatabase db;
        frmMain w(ModMainCode::iPod(), db);
        EXPECT_EQ(shown(w), want);
    }
    QApplication::setStyle(new ColouredPictures(200));
    frmMain::prepareToolPictures();
    QApplication::setStyle(new ColouredPictures(1));
    {
        modDB::SongDatabase db;
        frmMain w(ModMainCode::iPod(), db);
        EXPECT_EQ(shown(w), want);
    }
    QApplication::setStyle(before);
}
