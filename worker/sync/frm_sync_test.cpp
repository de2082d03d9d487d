#include "worker/sync/frm_sync.h"
#include "common/ipod_discovery.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <thread>

#include "common/ipod_session.h"
#include "common/itunes_test_support.h"
#include "drawn/xp_progress_bar.h"
#include "platform/testing/pictures.h"
#include "platform/testing/text_fit.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace {

namespace fs = std::filesystem;
using itunes_testing::Home;
using testing_support::readFile;
using testing_support::writeFile;

class SyncJob : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home_.root() / "ipod/iPod_Control/Music/F00");
        setenv("MELLOWIN_DRIVES",
               ("C:=" + home_.c().string() + ";E:=" + (home_.root() / "ipod").string()).c_str(), 1);
        platform::fs::DriveMap::reload();
        ModMainCode::iPodForTests().root = "E:";
        stubLog_ = home_.root() / "itunes-started.txt";
        setenv("MLW_ITUNES_STUB_LOG", stubLog_.c_str(), 1);
        dialogLog_ = home_.root() / "dialogs.txt";
        platform::ui::Dialogs::setInstance(
            std::make_unique<platform::ui::LoggingDialogs>(QString::fromStdString(dialogLog_)));
        const fs::path stub = fs::path(MLW_BINARY_DIR) / "tests" / "itunes_recording_stub";
        ASSERT_TRUE(fs::exists(stub));
        iTunes_.iTunesProgram = QString::fromStdString(platform::fs::toWindows(stub));
        library_ = home_.music() / "iTunes";
        fs::create_directories(home_.c() / "Music");
        ASSERT_TRUE(Home::writeLibrary(library_ / "iTunes Music Library.xml",
                                       "file://localhost/C:/Music/", {}));
    }
    void TearDown() override {
        platform::ui::Dialogs::setInstance(nullptr);
        unsetenv("MLW_ITUNES_STUB_LOG");
    }
    fs::path ipodFile(const std::string& name) {
        return home_.root() / "ipod/iPod_Control/Music/F00" / name;
    }
    void addSong(frmSync& w, const std::string& file, const std::string& target) {
        QStringList f(15);
        f[0] = QString::fromStdString(file);
        f[10] = QString::fromStdString("\\iPod_Control\\Music\\F00\\" + file);
        f[14] = QString::fromStdString(target);
        w.addSyncSong(modJobFiles::SyncRecord::fromFields(f));
    }
    // The job copies a song a turn of the event loop.
    static void waitForTheEnd(frmSync& w) {
        QElapsedTimer t;
        t.start();
        while (w.job().running() && t.elapsed() < 20000) QTest::qWait(5);
        EXPECT_FALSE(w.job().running());
    }
    std::string dialogs() { return fs::exists(dialogLog_) ? readFile(dialogLog_) : ""; }
    // Whether an iTunes this test's job started is running: its start returns once the
    // program runs, so one started is either still listed or has left its record.
    bool stubRunning() const {
        const std::string mark = "MLW_ITUNES_STUB_LOG=" + stubLog_.string() + '\0';
        std::error_code ec;
        for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            std::ifstream in(it->path() / "environ", std::ios::binary);
            const std::string env((std::istreambuf_iterator<char>(in)), {});
            if (env.find(mark) != std::string::npos &&
                fs::read_symlink(it->path() / "exe", ec).filename() == "itunes_recording_stub")
                return true;
        }
        return false;
    }
    // iTunes is started without waiting: its record appears a moment later.
    std::string waitForStub() {
        QElapsedTimer t;
        t.start();
        while (!fs::exists(stubLog_) || readFile(stubLog_).find("--") == std::string::npos) {
            if (t.elapsed() > 20000) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return readFile(stubLog_);
    }

    Home home_;
    fs::path stubLog_, dialogLog_, library_;
    modJobFiles::SyncChoices iTunes_;  // what the sync request asked to start
};

// A link planted among the iPod's songs is read through nothing: the computer's file it
// leads to is not copied into the user's music.
TEST_F(SyncJob, ALinkOnTheIPodCopiesNothingOfTheComputers) {
    writeFile(home_.root() / "secret.txt", "the user's private file");
    fs::create_symlink(home_.root() / "secret.txt", ipodFile("LINK.mp3"));
    writeFile(ipodFile("AAAA.mp3"), "song a");
    ASSERT_TRUE(ModMainCode::StartIPodSession("E:"));
    frmSync w;
    w.setChoices(iTunes_);
    w.setEndProgram([] {});
    addSong(w, "LINK.mp3", "C:\\Music\\Linked\\l.mp3");
    addSong(w, "AAAA.mp3", "C:\\Music\\Band\\a.mp3");
    w.SyncToiTunes();
    waitForTheEnd(w);
    ModMainCode::EndIPodSession();
    EXPECT_FALSE(fs::exists(home_.c() / "Music/Linked/l.mp3"));
    EXPECT_EQ(readFile(home_.c() / "Music/Band/a.mp3"), "song a");
    EXPECT_EQ(ui(w).grdiTunes->ListItems().Item(1).SmallIcon(), 23);
}

TEST_F(SyncJob, CopiesTheSongsWritesThePlaylistAndStartsITunesWithIt) {
    writeFile(ipodFile("AAAA.mp3"), "song a");
    writeFile(ipodFile("CCCC.mp3"), "song c, new");
    writeFile(home_.c() / "Music/Old/C/c.mp3", "an older copy");
    frmSync w;
    w.setChoices(iTunes_);
    bool ended = false;
    w.setEndProgram([&] { ended = true; });
    addSong(w, "AAAA.mp3", "C:\\Music\\Band\\Album\\Café & Co.mp3");
    addSong(w, "BBBB.mp3", "C:\\Music\\Band\\Album\\missing.mp3");
    addSong(w, "CCCC.mp3", "C:\\Music\\Old\\C\\c.mp3");
    w.SyncToiTunes();
    waitForTheEnd(w);

    EXPECT_EQ(readFile(home_.c() / "Music/Band/Album/Café & Co.mp3"), "song a");
    EXPECT_EQ(readFile(home_.c() / "Music/Old/C/c.mp3"), "song c, new");
    EXPECT_FALSE(fs::exists(home_.c() / "Music/Band/Album/missing.mp3"));
    for (const auto& e : fs::recursive_directory_iterator(home_.c()))
        EXPECT_NE(e.path().extension(), ".mlwpart") << e.path();

    auto& items = ui(w).grdiTunes->ListItems();
    EXPECT_EQ(items.Item(1).SubItems(12), "Transfered.");
    EXPECT_EQ(items.Item(2).SubItems(12), "Err: File not found");
    EXPECT_EQ(items.Item(2).SmallIcon(), 23);
    EXPECT_EQ(items.Item(3).SmallIcon(), 22);

    const fs::path playlist = library_ / "MellowinExport.m3u";
    EXPECT_EQ(readFile(playlist),
              "C:\\Music\\Band\\Album\\Café & Co.mp3\r\nC:\\Music\\Old\\C\\c.mp3\r\n");
    EXPECT_EQ(waitForStub(), playlist.string() + "\n--\n");
    const std::string said = dialogs();
    EXPECT_NE(said.find("iTunes is starting up"), std::string::npos) << said;
    EXPECT_NE(said.find("Error messages\tC:\\Music\\Band\\Album\\missing.mp3 - File not found"),
              std::string::npos)
        << said;
    EXPECT_EQ(ui(w).progTrackWrite->Value(), 100);
    testing_support::saveSnapshot("itunes", w.grab().toImage(), "frmSync_done");
    EXPECT_EQ(ui(w).cmdCancel->text(), "Close");
    EXPECT_FALSE(ended);
    QTest::mouseClick(ui(w).cmdCancel, Qt::LeftButton);
    EXPECT_TRUE(ended);
}

// A record cut short in the job file names no target: it is listed, told as damaged, and
// nothing is read or written for it; the songs around it are still copied.
TEST_F(SyncJob, ADamagedRecordIsToldAndTheOthersStillCopy) {
    writeFile(ipodFile("AAAA.mp3"), "a");
    writeFile(ipodFile("BBBB.mp3"), "b");
    writeFile(ipodFile("CCCC.mp3"), "c");
    frmSync w;
    w.setChoices(iTunes_);
    w.setEndProgram([] {});
    addSong(w, "AAAA.mp3", "C:\\Music\\x\\a.mp3");
    QStringList cut(11);
    cut[0] = "Cut Short";
    cut[10] = "\\iPod_Control\\Music\\F00\\BBBB.mp3";
    w.addSyncSong(modJobFiles::SyncRecord::fromFields(cut));
    addSong(w, "CCCC.mp3", "C:\\Music\\x\\c.mp3");
    w.SyncToiTunes();
    waitForTheEnd(w);

    EXPECT_EQ(readFile(home_.c() / "Music/x/a.mp3"), "a");
    EXPECT_EQ(readFile(home_.c() / "Music/x/c.mp3"), "c");
    for (const auto& e : fs::recursive_directory_iterator(home_.c())) {
        if (e.is_regular_file()) {
            EXPECT_NE(readFile(e.path()), "b") << e.path();
        }
    }
    const QString why =
        "its line in the job file is damaged (11 of 15 fields), so it was not copied";
    auto& items = ui(w).grdiTunes->ListItems();
    EXPECT_EQ(items.Item(2).Text(), "Cut Short");
    EXPECT_EQ(items.Item(2).SubItems(12), "Err: " + why);
    EXPECT_EQ(items.Item(2).SmallIcon(), 23);
    const std::string said = dialogs();
    EXPECT_NE(said.find("Cut Short - " + why.toStdString()), std::string::npos) << said;
}

TEST_F(SyncJob, ACancelStopsAfterTheSongInHandAndDoesNotStartITunes) {
    writeFile(ipodFile("AAAA.mp3"), "a");
    writeFile(ipodFile("BBBB.mp3"), "b");
    writeFile(library_ / "MellowinExport.m3u", "an earlier job\r\n");
    frmSync w;
    w.setChoices(iTunes_);
    w.setEndProgram([] {});
    addSong(w, "AAAA.mp3", "C:\\Music\\x\\a.mp3");
    addSong(w, "BBBB.mp3", "C:\\Music\\x\\b.mp3");
    w.SyncToiTunes();
    EXPECT_TRUE(w.job().running());
    ui(w).cmdCancel->click();  // while the first song is in hand
    waitForTheEnd(w);
    EXPECT_TRUE(fs::exists(home_.c() / "Music/x/a.mp3"));
    EXPECT_FALSE(fs::exists(home_.c() / "Music/x/b.mp3"));
    EXPECT_EQ(readFile(library_ / "MellowinExport.m3u"), "C:\\Music\\x\\a.mp3\r\n");
    EXPECT_NE(dialogs().find("Sync to iTunes cancelled."), std::string::npos);
    EXPECT_EQ(ui(w).lblInfo->text(), "Cancelled.");
    EXPECT_FALSE(stubRunning());
    EXPECT_FALSE(fs::exists(stubLog_));
}

TEST_F(SyncJob, WithoutALibraryNothingIsCopiedAndTheWorkerEnds) {
    fs::remove_all(library_);
    modFindiTunesXML::Reset();
    writeFile(ipodFile("AAAA.mp3"), "a");
    frmSync w;
    w.setChoices(iTunes_);
    bool ended = false;
    w.setEndProgram([&] { ended = true; });
    addSong(w, "AAAA.mp3", "C:\\Music\\x\\a.mp3");
    w.SyncToiTunes();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(fs::exists(home_.c() / "Music/x/a.mp3"));
    EXPECT_NE(dialogs().find("iTunes music configuration file not found."), std::string::npos);
}

TEST(SyncLaunch, AWindowsProgramRunsUnderWineWithAWindowsPath) {
    const auto l = modSyncJob::LaunchFor("C:\\Program Files\\iTunes\\iTunes.exe",
                                         "C:\\Music\\iTunes\\MellowinExport.m3u");
    EXPECT_EQ(l.program, "wine");
    ASSERT_EQ(l.arguments.size(), 2);
    EXPECT_EQ(l.arguments[1], "C:\\Music\\iTunes\\MellowinExport.m3u");
}

TEST(SyncWindow, NoCaptionIsCutShort) {
    frmSync w;
    EXPECT_EQ(testing_support::clippedTexts(w), QStringList{});
}

}  // namespace
