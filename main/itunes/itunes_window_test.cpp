// The iTunes side through the real main window on a fixture iPod: the Sync panel lists the
// songs the library lacks, the request writes the job, the real worker copies them and
// starts the recording stand-in of iTunes; and the library's songs reach the iPod through
// the import panel, where libgpod finds them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <csignal>
#include <set>
#include <thread>

#include "common/ini.h"
#include "common/itunes_test_support.h"
#include "common/settings.h"
#include "drawn/active_button.h"
#include "job-files/job_choices.h"
#include "job-files/job_files.h"
#include "main/database/db_globals.h"
#include "main/database/db_testing.h"
#include "main/database/song_database.h"
#include "main/importing/frm_import_panel.h"
#include "main/importing/import_test_support.h"
#include "main/itunes/frm_sync_panel.h"
#include "main/itunes/plug_itunes.h"
#include "main/itunes/sync_panel_testing.h"
#include "main/jobs/export_request.h"
#include "main/library/library_browser.h"
#include "main/library/music_view_install.h"
#include "main/shell/frm_main.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/work_file.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/pictures.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/designed/test_view.h"

namespace {

namespace fs = std::filesystem;
using itunes_testing::Home;
using testing_support::readFile;

// A Python string literal of a text.
std::string py(const QString& text) {
    // Backslashes are doubled first. In the other order, the backslash added before a quote would
    // itself be doubled and the quote would end the literal early.
    QString t = text;
    t.replace("\\", "\\\\").replace("\"", "\\\"");
    return "\"" + t.toStdString() + "\"";
}

// Puts the real main window over a fixture iPod on E: and a scratch home on C:. SetUp prepares
// only files and settings; a test writes its library first and then calls openWindow(). The window
// refers to the database inside ipod_, so ipod_ is declared before it and outlives it.
class ITunesWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ipod_.setUp(home_.root() / "fixture");
        // A fatal failure inside setUp() returns from that function only, so it has to be asked
        // for here before the paths are used.
        if (HasFatalFailure()) return;
        setenv("MELLOWIN_DRIVES",
               ("E:=" + ipod_.ipod.string() + ";C:=" + home_.c().string()).c_str(), 1);
        platform::fs::DriveMap::reload();
        // A small program that stands in for iTunes and writes down the arguments it was started
        // with.
        stub_ = fs::path(MLW_BINARY_DIR) / "tests" / "itunes_recording_stub";
        ASSERT_TRUE(fs::exists(stub_));
        library_ = home_.music() / "iTunes";
        // The program was chosen in an earlier run: no dialog at this start.
        Ambertrail::INI ini;
        ini.setFileName(ModMainCode::SettingsFilePath("E:"));
        ini.WriteValue("General", "FlagiTunes", "True");
        ini.WriteValue("General", "iTunesPath",
                       QString::fromStdString(platform::fs::toWindows(stub_)));
    }
    void TearDown() override {
        // The worker is a process of its own and may outlast the test. The check for 0 matters,
        // because kill() with pid 0 signals the whole process group, the test included.
        if (workerPid_ > 0) ::kill(pid_t(workerPid_), SIGTERM);
        ipod_.tearDown();
        // The environment belongs to the process, so these would otherwise still be set for the
        // next test.
        unsetenv("MLW_ITUNES_STUB_LOG");
        unsetenv("MELLOWIN_DIALOG_LOG");
    }
    // The main window as the program puts it together.
    void openWindow() {
        library::installMusicView(window_);
        importPanel_ = importing::PlugImportPanel(window_);
        // The import panel is plugged in first because this call is handed it.
        syncPanel_ = itunes::PlugITunes(window_, importPanel_);
        window_.resize(1000, 700);
        window_.show();
        window_.findChild<library::LibraryBrowser*>()->requestRefill();
        // The scan refuses to run while the song grid shows no rows, so a playlist has to be on
        // display.
        window_.displayPlaylist(1, 0);
    }

    Home home_;
    import_test::FixtureIPod ipod_;
    fs::path stub_, library_;
    frmMain window_{ModMainCode::iPod(), ipod_.db};
    frmImportPanel* importPanel_ = nullptr;
    frmSyncPanel* syncPanel_ = nullptr;
    // Filled in by StartWorker through a pointer; 0 as long as no worker was started.
    qint64 workerPid_ = 0;
};

// Covers the whole path: the scan lists the missing songs, the click writes the job and starts the
// real worker, and the worker copies the files, writes a playlist and starts the recording program
// with it. The library side has one song that is also on the iPod and one that is not; neither may
// appear in the list.
TEST_F(ITunesWindow, TheSyncListsWhatTheLibraryLacksAndTheWorkerCopiesIt) {
    // The library holds the first iPod song (in other letter case) and a song of its own.
    const clsDbSong& held = modDB::modelOf(ipod_.db).songs[1];
    ASSERT_TRUE(Home::writeLibrary(
        library_ / "iTunes Music Library.xml", "file://localhost/C:/Music/",
        {"{\"Name\": " + py(held.title.toUpper()) + ", \"Artist\": " + py(held.artist) +
             ", \"Album\": " + py(held.album) + ", \"Location\": loc(\"Music/held.mp3\")}",
         R"({"Name": "Only in iTunes", "Artist": "Elsewhere", "Location": loc("Music/o.mp3")})"}));
    fs::create_directories(home_.c() / "Music");
    // Copied from the filler in slot 0 onwards, so the loop after the scan can compare by the same
    // index.
    std::vector<QString> titlesBefore;
    for (const auto& s : modDB::modelOf(ipod_.db).songs) titlesBefore.push_back(s.title);

    openWindow();
    ASSERT_TRUE(window_.hooks().IsItunesInstalled());
    window_.hooks().LocateITunes();
    ActiveButton* butSync = ui(window_).butSync;
    EXPECT_TRUE(butSync->Enabled());
    EXPECT_EQ(butSync->property("Tag").toString(), "ENA");
    EXPECT_EQ(platform::registry::SettingsStore("Mellowin").value("Settings", "iTunes"),
              QString::fromStdString(platform::fs::toWindows(stub_)));

    window_.butSync_Click();
    // The window's place for the Sync panel now holds the plugged one.
    ASSERT_EQ(ui(window_).picSync, syncPanel_);
    EXPECT_TRUE(syncPanel_->isVisible());
    EXPECT_TRUE(ui(*syncPanel_).grdiTunes->isVisible());
    ASSERT_TRUE(scanned(*syncPanel_));

    auto& rows = ui(*syncPanel_).grdiTunes->ListItems();
    const long songs = long(modDB::modelOf(ipod_.db).songCount);
    ASSERT_GE(songs, 3);
    // Every song but the one the library holds.
    ASSERT_EQ(rows.Count(), songs - 1);
    for (int i = 1; i <= rows.Count(); ++i) {
        // Column 11 is the song's index in the model, and the held song is songs[1].
        EXPECT_NE(rows.Item(i).SubItems(11), "1") << "the library's song is not listed";
        EXPECT_TRUE(rows.Item(i).SubItems(14).startsWith("C:\\Music\\"));
    }
    EXPECT_TRUE(ui(*syncPanel_).cmdSyncUpdates->isEnabled());
    for (size_t i = 0; i < modDB::modelOf(ipod_.db).songs.size(); ++i)
        EXPECT_EQ(modDB::modelOf(ipod_.db).songs[i].title, titlesBefore[i])
            << "the scan leaves the model alone";
    testing_support::saveSnapshot("itunes", window_.grab().toImage(), "sync_panel");

    // Taken now because the request empties the list, and the paths are needed once the worker is
    // done.
    QStringList targets;
    for (int i = 1; i <= rows.Count(); ++i) targets << rows.Item(i).SubItems(14);
    const fs::path stubLog = home_.root() / "itunes-started.txt";
    // Set before the click, since a child process takes over the environment as it is when it
    // starts.
    setenv("MLW_ITUNES_STUB_LOG", stubLog.c_str(), 1);
    setenv("MELLOWIN_DIALOG_LOG", (home_.root() / "worker-dialogs.txt").c_str(), 1);
    // Starts the real worker and keeps its process id, so that TearDown can end it.
    syncPanel_->hooks().startWorker = [this](const QString& sw, QString* error) {
        return modExportRequest::StartWorker(sw, error, &workerPid_);
    };
    ui(*syncPanel_).cmdSyncUpdates->click();
    EXPECT_EQ(rows.Count(), 0);
    QString error;
    const auto job = modJobFiles::ReadJobFile(modJobFiles::ExportJobPath(), &error);
    ASSERT_TRUE(job) << error.toStdString();
    // The line of choices plus songs - 1 rows makes exactly songs lines.
    ASSERT_EQ(job->size(), size_t(songs));
    EXPECT_TRUE(modJobFiles::SyncChoices::parse(job->front(), &error)) << error.toStdString();
    for (const QStringList& f : std::vector<QStringList>(job->begin() + 1, job->end())) {
        ASSERT_EQ(f.size(), 15);
        // Field 11 leads back to the song in the model, so each row's bitrate is checked against
        // its own song.
        EXPECT_EQ(f[13],
                  songNumberText(modDB::modelOf(ipod_.db).songs[size_t(f[11].toInt())].bitrate));
    }
    ASSERT_GT(workerPid_, 0);

    QElapsedTimer t;
    t.start();
    // The file's existence is not enough, as it may be half written. The "--" closes the record,
    // so waiting for it makes the exact comparison below possible.
    while (!(fs::exists(stubLog) && readFile(stubLog).find("--") != std::string::npos) &&
           t.elapsed() < 90000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(stubLog)) << "iTunes was not started";
    const fs::path playlist = library_ / "MellowinExport.m3u";
    // One argument and nothing else: the playlist, as a native path.
    EXPECT_EQ(readFile(stubLog), playlist.string() + "\n--\n");
    const std::string lines = readFile(playlist);
    for (const QString& target : targets) {
        // The playlist holds the Windows form of each path, ended by a carriage return and line
        // feed, while the copied file has to be looked up by its native path.
        const QString native = platform::fs::nativePath(target);
        EXPECT_TRUE(fs::is_regular_file(native.toStdString())) << target.toStdString();
        EXPECT_NE(lines.find((target + "\r\n").toStdString()), std::string::npos)
            << target.toStdString();
    }
}

// A title holding characters a file name cannot keep ("<", ">") is copied under its cleaned
// name; the next scan looks for that same name, so a second sync lists and copies nothing.
TEST_F(ITunesWindow, ASecondSyncListsNothingWhateverTheTitles) {
    // The library is empty and the recording program adds nothing to it, so the second scan can
    // only know the songs by the files already at their target paths.
    ASSERT_TRUE(Home::writeLibrary(library_ / "iTunes Music Library.xml",
                                   "file://localhost/C:/Music/", {}));
    fs::create_directories(home_.c() / "Music");
    openWindow();
    ASSERT_TRUE(window_.hooks().IsItunesInstalled());
    window_.hooks().LocateITunes();
    ASSERT_GE(modDB::modelOf(ipod_.db).songCount, 2);
    // Changed in the model only, before the scan reads it. "Paris <Live>" must become "Paris
    // -Live-" both when the worker writes the file and when the next scan looks for it.
    modDB::modelOf(ipod_.db).songs[1].title = "Paris <Live>";
    modDB::modelOf(ipod_.db).songs[2].title = "Rain > Sun < Moon";
    window_.butSync_Click();
    ASSERT_TRUE(scanned(*syncPanel_));
    auto& rows = ui(*syncPanel_).grdiTunes->ListItems();
    ASSERT_EQ(rows.Count(), long(modDB::modelOf(ipod_.db).songCount));

    const fs::path stubLog = home_.root() / "itunes-started.txt";
    setenv("MLW_ITUNES_STUB_LOG", stubLog.c_str(), 1);
    setenv("MELLOWIN_DIALOG_LOG", (home_.root() / "worker-dialogs.txt").c_str(), 1);
    int workers = 0;
    syncPanel_->hooks().startWorker = [&](const QString& sw, QString* error) {
        ++workers;
        return modExportRequest::StartWorker(sw, error, &workerPid_);
    };
    ui(*syncPanel_).cmdSyncUpdates->click();
    ASSERT_EQ(workers, 1);
    QElapsedTimer t;
    t.start();
    // The worker starts iTunes after its copying, so once the record is complete the music folder
    // can be listed.
    while (!(fs::exists(stubLog) && readFile(stubLog).find("--") != std::string::npos) &&
           t.elapsed() < 90000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(stubLog))
        << "iTunes was not started: " << readFile(home_.root() / "worker-dialogs.txt");
    std::set<std::string> copied;
    for (const auto& e : fs::recursive_directory_iterator(home_.c() / "Music"))
        if (e.is_regular_file()) copied.insert(e.path().filename().string());
    // The last four characters are the extension with its dot, which the copy takes over from the
    // iPod's file.
    const std::string ext = modDB::modelOf(ipod_.db).songs[1].FileName.right(4).toStdString();
    EXPECT_TRUE(copied.count("Paris -Live-" + ext)) << *copied.begin();
    // The set holds bare file names, so this also fails if two songs ended up under the same name.
    EXPECT_EQ(copied.size(), size_t(modDB::modelOf(ipod_.db).songCount));

    ASSERT_TRUE(scanned(*syncPanel_));
    // Reports each row by title and path, which says more than the bare count after it.
    for (int i = 1; i <= rows.Count(); ++i)
        ADD_FAILURE() << "listed again: " << rows.Item(i).Text().toStdString() << " at "
                      << rows.Item(i).SubItems(14).toStdString();
    EXPECT_EQ(rows.Count(), 0);
    EXPECT_FALSE(ui(*syncPanel_).cmdSyncUpdates->isEnabled() && rows.Count() > 0);
    std::set<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(home_.c() / "Music"))
        if (e.is_regular_file()) after.insert(e.path().filename().string());
    // The same names as after the first sync, so the second scan has left the folder as it was.
    EXPECT_EQ(after, copied);
}

// Four tracks go in and three come out, since the file of "Not here" does not exist. Each of the
// others leaves out something different, and the rows show where the value then came from. The
// transfer is checked by reading the iPod's database back afterwards.
TEST_F(ITunesWindow, LibrarySongsReachTheIPodThroughTheImport) {
    fs::create_directories(home_.c() / "Music/Zoë");
    // The file's own title must lose against the name the library gives.
    import_test::makeAudio(home_.c() / "Music/Zoë/Un & deux.mp3", {"title=ignored"});
    import_test::makeAudio(home_.c() / "Music/Zoë/trois.m4a", {});
    // A track the library gives no year or length: both come from the file itself.
    import_test::makeAudio(home_.c() / "Music/Zoë/quatre.m4a", {"date=1999"});
    // The first track needs the X delimiter because "(13)" is followed by a quote, and that pair
    // of characters would end a plain raw string.
    ASSERT_TRUE(Home::writeLibrary(
        library_ / "iTunes Music Library.xml", "file://localhost/C:/Music/",
        {R"X({"Name": "Un & deux", "Artist": "Zoë", "Album": "Chiffres", "Genre": "(13)",
             "Location": loc("Music/Zoë/Un & deux.mp3")})X",
         R"({"Name": "Trois", "Artist": "Zoë", "Album": "Chiffres", "Year": 2001,
             "Location": loc("Music/Zoë/trois.m4a")})",
         R"({"Name": "Quatre", "Artist": "Zoë", "Album": "Chiffres",
             "Location": loc("Music/Zoë/quatre.m4a")})",
         R"({"Name": "Not here", "Artist": "Nobody", "Location": loc("Music/gone.mp3")})"}));
    openWindow();
    // Switches to the import mode, where the scan button can be seen.
    window_.ResetButtons(2);
    ASSERT_TRUE(ui(*importPanel_).cmdScaniTunes->isVisible());
    // The library is read on a thread of its own: the click returns at once with the buttons
    // off, a second scan is refused, and the rows come with the panel's signal.
    QSignalSpy ended(importPanel_, &frmImportPanel::iTunesScanEnded);
    ui(*importPanel_).cmdScaniTunes->click();
    auto& rows = ui(*importPanel_).grdImport->ListItems();
    EXPECT_EQ(rows.Count(), 0);
    EXPECT_FALSE(ui(*importPanel_).cmdScaniTunes->isEnabled());
    EXPECT_FALSE(ui(*importPanel_).cmdAddFolder->isEnabled());
    // Called directly, as a click on the disabled button would do nothing. The single signal
    // counted below shows that this call started no second reading.
    importPanel_->cmdScaniTunes_Click();
    ASSERT_TRUE(ended.wait(20000));
    EXPECT_EQ(ended.count(), 1);
    ASSERT_EQ(rows.Count(), 3);
    EXPECT_EQ(rows.Item(1).Text(), "Un & deux");
    // The library says "(13)", which is the number of this ID3 genre.
    EXPECT_EQ(rows.Item(1).SubItems(3), "Pop");
    // The library gives this track no number, and "1" is the fallback when the tags have none
    // either.
    EXPECT_EQ(rows.Item(1).SubItems(4), "1");
    // The library's own year is kept; the next row has none there and takes 1999 from the date in
    // its file.
    EXPECT_EQ(rows.Item(2).SubItems(11), "2001");
    EXPECT_EQ(rows.Item(3).SubItems(11), "1999");
    // The length in seconds, measured from the file because the library leaves it out.
    EXPECT_EQ(rows.Item(3).SubItems(9), "2");
    EXPECT_TRUE(ui(*importPanel_).cmdTransferToiPod->isEnabled());

    importPanel_->setTransferWindowShown([](frmImportToIpod*) {});
    QSignalSpy transferred(importPanel_, &frmImportPanel::songsTransferred);
    ui(*importPanel_).cmdTransferToiPod->click();
    ASSERT_TRUE(transferred.wait(60000));
    EXPECT_EQ(long(modDB::modelOf(ipod_.db).songCount), ipod_.songsBefore + 3);
    // Read back from the iPod's folder and not from the model, so the songs must really have been
    // written to its database.
    const ipoddb::WorkFile gpod = ipoddb::readITunesDB(ipod_.ipod.string());
    std::vector<std::string> titles;
    for (const auto& s : gpod.songs) titles.push_back(ipoddb::attributeOr(s.attrs, "title"));
    for (const std::string want : {"Un & deux", "Trois", "Quatre"})
        EXPECT_NE(std::find(titles.begin(), titles.end(), want), titles.end()) << want;
}

// No test library is written here, so the search itself comes up empty and the version is "0". The
// refusal happens within the click, before any reading starts, so the button can be checked at
// once without waiting for a signal.
TEST_F(ITunesWindow, WithoutALibraryTheScanButtonsSayWhy) {
    openWindow();
    EXPECT_FALSE(window_.hooks().IsItunesInstalled());
    EXPECT_EQ(window_.hooks().GetiTunesVer(), "0");
    ipod_.dialogs->expectMessage("iTunes XML file not found.");
    window_.ResetButtons(2);
    ui(*importPanel_).cmdScaniTunes->click();
    EXPECT_EQ(ui(*importPanel_).grdImport->ListItems().Count(), 0);
    EXPECT_TRUE(ui(*importPanel_).cmdScaniTunes->isEnabled());
}

}  // namespace
