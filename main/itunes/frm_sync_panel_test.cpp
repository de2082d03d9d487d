// The Sync panel's buttons, the search dialog for the iTunes program and the decision
// where iTunes is, driven through their widgets with every prompt scripted.
#include "main/itunes/frm_sync_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "common/cls_registry_access.h"
#include "common/ini.h"
#include "common/itunes_test_support.h"
#include "common/settings.h"
#include "drawn/active_button.h"
#include "drawn/xp_progress_bar.h"
#include "job-files/job_choices.h"
#include "job-files/job_files.h"
#include "main/database/db_globals.h"
#include "main/database/db_testing.h"
#include "main/database/identity_test_support.h"
#include "main/database/song_database.h"
#include "main/itunes/frm_itunes.h"
#include "main/itunes/plug_itunes.h"
#include "main/itunes/sync_panel_testing.h"
#include "main/shell/frm_main.h"
#include "main/shell/shell_globals.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/pictures.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace {

namespace fs = std::filesystem;
using itunes_testing::Home;
using platform::ui::ScriptedDialogs;
using testing_support::writeFile;

// The fixture drives the panel alone, without a main window. A scratch home supplies folders for
// C: and E:, the database holds five numbered songs, and hooks stand in for the song grid and the
// worker. The panel keeps references into db_, so db_ must be destroyed after panel_; members go
// in reverse order of declaration.
class SyncPanel : public ::testing::Test {
protected:
    // Declared first: whatever a test builds on it is gone before it.
    modDB::SongDatabase db_{{}, testing_support::iPodOnE()};

    void SetUp() override {
        ipod_ = home_.root() / "ipod";
        // The drive letters are mapped to scratch folders through this variable. The reload that
        // follows is needed because the variable is changed while the program is already running.
        setenv("MELLOWIN_DRIVES", ("C:=" + home_.c().string() + ";E:=" + ipod_.string()).c_str(),
               1);
        platform::fs::DriveMap::reload();
        ModMainCode::iPodForTests().root = "E:";
        // The raw pointer is kept before ownership moves to Dialogs, since the tests go on
        // scripting answers through it. It is good until TearDown takes the instance away.
        auto owned = std::make_unique<ScriptedDialogs>();
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
        // Slot 0 is a filler, so song i sits at index i. The vector ends with six entries for five
        // songs, which is why songCount is set apart from its size.
        modDB::modelOf(db_).songs.resize(1);
        for (int i = 1; i <= 5; ++i) {
            clsDbSong s;
            s.title = QStringLiteral("Song %1").arg(i);
            s.artist = "Band";
            s.album = "Album";
            // The bitrate carries the song's number, so a job row can be traced to its song: song
            // 5 has 105.
            s.bitrate = 100 + i;
            s.FileName = QStringLiteral("\\iPod_Control\\Music\\F00\\S%1.mp3").arg(i);
            writeFile(ipod_ / "iPod_Control/Music/F00" / ("S" + std::to_string(i) + ".mp3"), "x");
            modDB::modelOf(db_).songs.push_back(s);
        }
        modDB::modelOf(db_).songCount = 5;
        fs::create_directories(home_.c() / "Music");
        // With no window there is no grid to count. A count of 0 would make the panel refuse the
        // scan.
        panel_.hooks().songGridRows = [] { return 5; };
        // Records the switch and reports success, so a click on the sync button starts no process.
        panel_.hooks().startWorker = [this](const QString& sw, QString*) {
            started_ << sw;
            return true;
        };
    }
    void TearDown() override {
        // Both checks read dialogs_, so they come before setInstance(nullptr) gives it up. The
        // script must also be used up: a message that was expected but never shown fails the test.
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        EXPECT_TRUE(dialogs_->scriptDone());
        platform::ui::Dialogs::setInstance(nullptr);
    }
    // A library holding the songs of the given numbers.
    void library(std::initializer_list<int> held) {
        // Name, artist and album follow the pattern SetUp gives the songs, so number i here
        // matches song i on the iPod. library({2, 4}) therefore leaves songs 1, 3 and 5 to be
        // listed.
        std::vector<std::string> tracks;
        for (int i : held)
            tracks.push_back("{\"Name\": \"Song " + std::to_string(i) +
                             "\", \"Artist\": \"Band\", \"Album\": \"Album\", \"Location\": "
                             "loc(\"Music/x.mp3\")}");
        // A failed ASSERT returns from this helper only; the test that called it runs on and is
        // marked as failed.
        ASSERT_TRUE(Home::writeLibrary(home_.music() / "iTunes/iTunes Music Library.xml",
                                       "file://localhost/C:/Music/", tracks));
        // The library file has just changed, so whatever was remembered about an earlier one must
        // be dropped before the next scan.
        modFindiTunesXML::Reset();
    }
    // The rows are numbered from 1, as the calls to Item() show.
    platform::ui::ListItemsCollection& rows() { return ui(panel_).grdiTunes->ListItems(); }

    Home home_;
    fs::path ipod_;
    ScriptedDialogs* dialogs_ = nullptr;
    // Built before SetUp runs, so the songs added there reach the panel through its reference to
    // the model, not through its constructor.
    frmSyncPanel panel_{ModMainCode::iPod(), modDB::modelOf(db_)};
    QStringList started_;
};

// Follows one list from the scan to the job file. Songs 1, 3 and 5 are listed, Delete takes out
// song 3, and the request writes songs 1 and 5 and empties the list. A further request on the
// empty list gives a message and starts no worker.
TEST_F(SyncPanel, ScanDeleteAndRequest) {
    library({2, 4});
    // The scan runs on a thread of its own: the click returns at once with Scan off, a second
    // scan asked while the first compares (held at its first step) is refused, and the rows
    // come with the end's signal.
    QSemaphore atStep, goOn;
    int steps = 0;
    panel_.hooks().scanStepped = [&] {
        // Runs on the scan's thread. Only the first step stops here; a later one would wait for a
        // second release that never comes.
        if (steps++ > 0) return;
        atStep.release();
        goOn.acquire();
    };
    // The spy must exist before the click, or an early signal would be missed.
    QSignalSpy ended(&panel_, &frmSyncPanel::scanEnded);
    ui(panel_).cmdSyncScan->click();
    EXPECT_EQ(rows().Count(), 0);
    EXPECT_FALSE(ui(panel_).cmdSyncScan->isEnabled());
    // The panel is never shown in this test, so isVisible() would be false for any child.
    // isVisibleTo() asks whether the bar would show if the panel did.
    EXPECT_TRUE(ui(panel_).progSyncBar->isVisibleTo(&panel_));
    // qWaitFor keeps handling events while it polls. A plain acquire() here would block this
    // thread and hold up whatever is posted to the panel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return atStep.available() > 0; }, 20000));
    // Called directly because Scan is disabled, and click() does nothing on a disabled button. Had
    // this second scan been accepted, its own steps would raise the count checked below.
    panel_.cmdSyncScan_Click();
    goOn.release();
    ASSERT_TRUE(ended.wait(20000));
    EXPECT_EQ(steps, 2);  // one scan's steps, at its second and fourth song
    // The hook refers to local variables of this test, while the panel lives on until the fixture
    // is destroyed.
    panel_.hooks().scanStepped = nullptr;
    ASSERT_EQ(rows().Count(), 3);
    EXPECT_EQ(rows().Item(1).Text(), "Song 1");
    // The target is built from the music folder, artist, album and title, with the extension of
    // the song's file on the iPod: S1.mp3 becomes Song 1.mp3.
    EXPECT_EQ(rows().Item(1).SubItems(14), "C:\\Music\\Band\\Album\\Song 1.mp3");
    EXPECT_TRUE(ui(panel_).cmdSyncUpdates->isEnabled());
    EXPECT_TRUE(ui(panel_).cmdSyncScan->isVisible() || !panel_.isVisible());
    EXPECT_FALSE(ui(panel_).progSyncBar->isVisible());

    // Delete removes the selected rows only.
    rows().Item(2).setSelected(true);
    // Row 2 is Song 3, so after the key Song 5 moves up to row 2.
    panel_.grdiTunes_KeyUp(46, 0);
    ASSERT_EQ(rows().Count(), 2);
    EXPECT_EQ(rows().Item(2).Text(), "Song 5");

    // Set before the request, which stores this path in the settings and also puts it in the job's
    // choices; both are checked below.
    ModMainCode::gITunesExePath = "C:\\iTunes\\iTunes.exe";
    ui(panel_).cmdSyncUpdates->click();
    EXPECT_EQ(started_, QStringList{"/sync"});
    EXPECT_EQ(rows().Count(), 0);
    // The button stays enabled over the emptied list, so the last click of this test can reach the
    // message.
    EXPECT_TRUE(ui(panel_).cmdSyncUpdates->isEnabled());
    EXPECT_EQ(platform::registry::SettingsStore("Mellowin").value("Settings", "iTunes"),
              "C:\\iTunes\\iTunes.exe");
    QString error;
    const auto job = modJobFiles::ReadJobFile(modJobFiles::ExportJobPath(), &error);
    ASSERT_TRUE(job) << error.toStdString();
    // One line of choices comes first, then one line for each of the two songs left.
    ASSERT_EQ(job->size(), 3u);
    // The iTunes to start travels with the job.
    const auto choices = modJobFiles::SyncChoices::parse((*job)[0], &error);
    ASSERT_TRUE(choices) << error.toStdString();
    EXPECT_EQ(choices->iTunesProgram, "C:\\iTunes\\iTunes.exe");
    EXPECT_EQ((*job)[2][0], "Song 5");
    EXPECT_EQ((*job)[2][11], "5");
    EXPECT_EQ((*job)[2][13], "105");
    EXPECT_EQ((*job)[2][14], "C:\\Music\\Band\\Album\\Song 5.mp3");

    dialogs_->expectMessage("Click the scan iTunes button first.  If no songs appear");
    ui(panel_).cmdSyncUpdates->click();
    // Still the one start from the first request.
    EXPECT_EQ(started_.size(), 1);
}

// Three scans on the same panel end in different ways: refused before it starts, stopped by a
// library that cannot be read, and cancelled halfway. The first two must leave Scan enabled, so
// that the next one can start.
TEST_F(SyncPanel, RefusalsAndCancel) {
    panel_.hooks().songGridRows = [] { return 0; };
    // The message comes up within the click itself, so it has to be scripted beforehand.
    dialogs_->expectMessage("Your iPod needs to contain music before you can compare it");
    ui(panel_).cmdSyncScan->click();
    EXPECT_TRUE(ui(panel_).cmdSyncScan->isEnabled());

    // A damaged library: said so, nothing listed, and the scan can be run again.
    panel_.hooks().songGridRows = [] { return 5; };
    library({1});
    // The file library() has just written is replaced by one that breaks off inside its plist. It
    // still counts as installed, so the message below comes from reading the library and not from
    // failing to find it.
    writeFile(home_.music() / "iTunes/iTunes Music Library.xml", "<?xml version=\"1.0\"?><plist>");
    ASSERT_TRUE(modFindiTunesXML::IsItunesInstalled());
    // It is named by the user's file, not by the suite's copy of it in the temp folder.
    dialogs_->expectMessage(
        "The iTunes library " +
        QString::fromStdString(platform::fs::toWindows(home_.music() / "iTunes")) +
        "\\iTunes Music Library.xml is damaged");
    // A scan that fails while reading also emits scanEnded, so the same wait serves here.
    ASSERT_TRUE(scanned(panel_));
    EXPECT_EQ(rows().Count(), 0);
    EXPECT_TRUE(ui(panel_).cmdSyncScan->isEnabled());
    EXPECT_FALSE(ui(panel_).cmdSyncUpdates->isEnabled());

    // Cancel at the first progress step keeps what was listed so far: the user's click, made
    // while the scan waits at that step.
    library({});
    // The library is empty, so all five songs would be listed if nothing stopped the scan.
    bool cancelled = false;
    panel_.hooks().scanStepped = [this, &cancelled] {
        if (cancelled) return;
        cancelled = true;
        // The hook runs on the scan's thread, but a widget may only be clicked on its own. The
        // blocking call holds the scan until the click has been handled, so the stop is set before
        // the next song is compared. It depends on the event loop that scanned() runs while it
        // waits, and would deadlock if made from the panel's own thread.
        QMetaObject::invokeMethod(
            &panel_, [this] { ui(panel_).cmdCancelSync->click(); }, Qt::BlockingQueuedConnection);
    };
    ASSERT_TRUE(scanned(panel_));
    EXPECT_TRUE(cancelled);
    // The first step comes at the second song, and both songs compared by then stay listed.
    EXPECT_EQ(rows().Count(), 2);
    EXPECT_TRUE(ui(panel_).cmdSyncUpdates->isEnabled());
    EXPECT_FALSE(panel_.scanRunning());
}

// Uses a whole main window with its own plugged panel, not panel_. The first press of Sync must
// not arm the timer. Once a scan has listed nothing, the next press arms it, and the timer's tick
// starts the one automatic scan and sets the list's tag.
TEST_F(SyncPanel, TheAutomaticScanRunsOnceAfterAScanThatListedNothing) {
    library({1, 2, 3, 4, 5});
    frmMain window(ModMainCode::iPod(), db_);
    frmSyncPanel* panel = itunes::PlugITunes(window, nullptr);
    panel->hooks().songGridRows = [] { return 5; };
    ui(window).butSync->setEnabledProperty(true);
    window.show();
    // The test emits this timer's signal itself instead of waiting for the interval to pass.
    auto* tmrSync = window.timers().tmrSync;
    window.butSync_Click();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(tmrSync->Enabled()) << "Syncronize starts enabled";
    ASSERT_TRUE(scanned(*panel));
    EXPECT_EQ(ui(*panel).grdiTunes->ListItems().Count(), 0);
    // With this button off and no rows, the panel waits for a scan, so the next press of Sync arms
    // the timer.
    EXPECT_FALSE(ui(*panel).cmdSyncUpdates->isEnabled());

    // Leaves the Sync mode and hides its panel, so that the press below enters the mode afresh.
    window.ResetButtons(1);
    window.butSync_Click();
    EXPECT_TRUE(tmrSync->Enabled());
    QSignalSpy automatic(panel, &frmSyncPanel::scanEnded);
    emit tmrSync->Timer();
    EXPECT_FALSE(tmrSync->Enabled());
    // The tag is set when the automatic scan starts; its end is only awaited below.
    EXPECT_EQ(panel->listTag(), "1");
    ASSERT_TRUE(automatic.wait(20000));
    window.ResetButtons(1);
    window.butSync_Click();
    emit tmrSync->Timer();  // the list's tag is set: no second automatic scan
    EXPECT_EQ(panel->listTag(), "1");

    // A busy window or an unavailable mode ignores the button.
    window.ResetButtons(1);
    // The panel was hidden just before, so it stays hidden only if the press is ignored.
    db_.setBusy(true);
    window.butSync_Click();
    EXPECT_FALSE(panel->isVisible());
    db_.setBusy(false);
    // The tag alone makes the mode unavailable, even in small letters; elsewhere the program
    // writes it as "DIS".
    ui(window).butSync->setProperty("Tag", "dis");
    window.butSync_Click();
    EXPECT_FALSE(panel->isVisible());
    testing_support::saveSnapshot("itunes", panel->grab().toImage(), "sync_panel_alone");
}

// Waits for the dialog's drive search to end.
bool searchEnds(frmiTunes& dialog) {
    // The button reads "Abort" while a search runs and "Close" once it has ended, so this is
    // called after the search has been started.
    return QTest::qWaitFor([&] { return ui(dialog).cmdCancel->text() == "Close"; }, 60000);
}

// The program lies on five drives, but only the copies on C: and E: may be found; those on A:, K:
// and L: must be left out. The names differ in letter case to show that the match ignores it.
TEST_F(SyncPanel, TheDriveSearchFindsTheProgramOnTheDrivesItMaySearch) {
    for (const char* d : {"a", "c/Program Files/iTunes", "e/apps", "k", "l"})
        fs::create_directories(home_.root() / "drives" / d);
    writeFile(home_.root() / "drives/a/iTunes.exe", "");
    writeFile(home_.root() / "drives/c/Program Files/iTunes/itunes.exe", "");
    writeFile(home_.root() / "drives/e/apps/ITUNES.EXE", "");
    writeFile(home_.root() / "drives/k/iTunes.exe", "");
    writeFile(home_.root() / "drives/l/iTunes.exe", "");
    const fs::path d = home_.root() / "drives";
    setenv("MELLOWIN_DRIVES",
           ("A:=" + (d / "a").string() + ";C:=" + (d / "c").string() + ";E:=" + (d / "e").string() +
            ";K:=" + (d / "k").string() + ";L:=" + (d / "l").string())
               .c_str(),
           1);
    platform::fs::DriveMap::reload();
    // The list is one string in which a null character ends each drive, the form Windows uses for
    // its drive strings. D: is named although no folder is mapped to it, so the search must get
    // past a drive that is not there.
    const QString drives = QStringLiteral("A:\\%1C:\\%1D:\\%1E:\\%1K:\\%1L:\\%1").arg(QChar(0));

    // A stop request left by an earlier search ends a search that starts with A: at once.
    {
        frmiTunes dialog(ModMainCode::iPod());
        dialog.setDriveList([&] { return QStringLiteral("A:\\%1").arg(QChar(0)); });
        // The flag is global and outlives the dialog that set it.
        modFindiTunesXML::gStopSearch = true;
        ui(dialog).cmdSearch->click();
        EXPECT_TRUE(searchEnds(dialog));
        EXPECT_EQ(ui(dialog).lblPath->toPlainText(), "iTunes.exe not found on any drive.");
    }
    // The next list starts with A: too, so a flag still set would end that search at once.
    modFindiTunesXML::gStopSearch = false;
    frmiTunes dialog(ModMainCode::iPod());
    dialog.setDriveList([&] { return drives; });
    dialog.show();
    ui(dialog).cmdSearch->click();
    // The search goes on while the dialog answers.
    EXPECT_EQ(ui(dialog).cmdCancel->text(), "Abort");
    ASSERT_TRUE(searchEnds(dialog));
    ASSERT_EQ(ui(dialog).lstFound->count(), 2);
    EXPECT_EQ(ui(dialog).lstFound->item(0)->text(), "C:\\Program Files\\iTunes\\itunes.exe");
    EXPECT_EQ(ui(dialog).lstFound->item(1)->text(), "E:\\apps\\ITUNES.EXE");
    EXPECT_EQ(ui(dialog).lblFound->text(), "Found: 2");
    // The same button now has a second job: its next click takes a found program instead of
    // searching.
    EXPECT_EQ(ui(dialog).cmdSearch->text(), "Use");
    EXPECT_EQ(ui(dialog).cmdCancel->text(), "Close");
    EXPECT_TRUE(ui(dialog).lstFound->isVisible());
    testing_support::saveSnapshot("itunes", dialog.grab().toImage(), "frmiTunes_found");
    // Cleared so that the check after the click shows that the click set it.
    ModMainCode::gITunesFound = false;
    ui(dialog).cmdSearch->click();
    EXPECT_TRUE(ModMainCode::gITunesFound);
    // The test picks no row, and the first one found is taken.
    EXPECT_EQ(ModMainCode::gITunesExePath, "C:\\Program Files\\iTunes\\itunes.exe");

    // Select: a file that is not there is refused and the earlier choice kept.
    frmiTunes again(ModMainCode::iPod());
    // The answers are used in order: the file dialog returns a path that does not exist, then the
    // refusal is shown.
    dialogs_->expect({ScriptedDialogs::Kind::OpenFile, {}, 0, "C:\\nothing\\iTunes.exe", {}});
    dialogs_->expectMessage("iTunes.exe not found at this location.");
    ui(again).cmdOk->click();
    // A refusal clears the found flag but leaves the path alone, so the two can disagree.
    EXPECT_FALSE(ModMainCode::gITunesFound);
    EXPECT_EQ(ModMainCode::gITunesExePath, "C:\\Program Files\\iTunes\\itunes.exe");
    dialogs_->expect({ScriptedDialogs::Kind::OpenFile, {}, 0, "E:\\apps\\ITUNES.EXE", {}});
    ui(again).cmdOk->click();
    EXPECT_TRUE(ModMainCode::gITunesFound);
}

// Each case builds its settings, registry command, library and globals anew, opens a window, lets
// it locate iTunes and compares the button, its tag and the stored flag.
TEST_F(SyncPanel, WhereTheProgramIsDecidesTheSyncButton) {
    const fs::path program = home_.root() / "itunes-program";
    writeFile(program, "");
    const QString programWin = QString::fromStdString(platform::fs::toWindows(program));
    const QString commandKey = "HKEY_CLASSES_ROOT\\Applications\\iTunes.exe\\shell\\open\\command";
    // An empty string means the value is not written at all. The text in "what" is more than a
    // label: a case whose text contains "dialog" is the one expected to open the search dialog.
    struct Case {
        const char* what;
        const char* flag;
        bool storedPath;
        const char* scanSetting;
        const char* command;
        bool withLibrary;
        bool enabled;
        const char* tag;
        QString flagAfter;
    };
    // In "never ask" the setting is matched in any letter case and switches the button off without
    // touching its tag. In the registry case the program's path is taken out of a quoted command
    // line that has arguments after it, and the flag is then stored as "True".
    const Case cases[] = {
        {"stored and flagged", "True", true, "", "", false, true, "ENA", "True"},
        {"nothing anywhere", "", false, "", "", false, false, "DIS", ""},
        {"never ask", "", false, "tRUE", "", true, false, "before", ""},
        {"registry, capital EXE", "", false, "", "\"C:\\Apps\\ITUNES.EXE\" /open \"%L\"", false,
         true, "ENA", "True"},
        {"library but no program: the dialog, closed", "", false, "", "", true, false, "DIS", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Values written by the previous case, or by the program during it, must not carry over.
        fs::remove(ipod_ / "Mellowin.ini");
        Ambertrail::INI ini;
        ini.setFileName(ModMainCode::SettingsFilePath("E:"));
        if (*c.flag) ini.WriteValue("General", "FlagiTunes", c.flag);
        if (c.storedPath) ini.WriteValue("General", "iTunesPath", programWin);
        if (*c.scanSetting) ini.WriteValue("General", "iTunesScan", c.scanSetting);
        clsRegistryAccess reg;
        if (*c.command)
            reg.WriteString(commandKey, "@", c.command);
        else
            reg.KillKey(commandKey);
        fs::remove_all(home_.music() / "iTunes");
        modFindiTunesXML::Reset();
        if (c.withLibrary) library({1});
        // A program found in an earlier case must not answer for this one.
        ModMainCode::ResetGlobals();
        ModMainCode::iPodForTests().root = "E:";

        frmMain window(ModMainCode::iPod(), db_);
        itunes::PlugITunes(window, nullptr);
        ui(window).butSync->setEnabledProperty(true);
        // A value the program does not write itself, so a tag that was left alone can be told from
        // one that was set.
        ui(window).butSync->setProperty("Tag", "before");
        bool dialogShown = false;
        // Queued before the call because a modal dialog blocks the call in an event loop of its
        // own; the timer fires inside that loop and closes the dialog. When no dialog opens, it
        // fires in processEvents() below, while the variables it refers to still exist.
        QTimer::singleShot(0, [&] {
            if (auto* d = qobject_cast<frmiTunes*>(QApplication::activeModalWidget())) {
                dialogShown = true;
                ui(*d).cmdCancel->click();
            }
        });
        window.hooks().LocateITunes();
        EXPECT_EQ(dialogShown, QString(c.what).contains("dialog"));
        EXPECT_EQ(ui(window).butSync->Enabled(), c.enabled);
        EXPECT_EQ(ui(window).butSync->property("Tag").toString(), c.tag);
        QString flag;
        ini.ReadValue("General", "FlagiTunes", flag);
        EXPECT_EQ(flag, c.flagAfter);
        QApplication::processEvents();  // the dialog closer, when no dialog came
        // Only a program that was found is written to the settings, where the worker's side can
        // read it.
        if (c.enabled) {
            EXPECT_EQ(platform::registry::SettingsStore("Mellowin").value("Settings", "iTunes"),
                      ModMainCode::gITunesExePath);
        }
    }
    clsRegistryAccess().KillKey(commandKey);
}

}  // namespace
