/*
 * Drives the real sync window against a temporary home, in which drive C: holds the music and E:
 * stands for the iPod. Each job test writes song files, adds records, calls SyncToiTunes and turns
 * the event loop until the job ends, then judges the rows, the files on disk, the playlist and the
 * logged dialogs. A recording stub takes the place of iTunes and writes down its arguments. Two
 * smaller tests check the launch command and the window's captions on their own.
 */
#include "worker/sync/frm_sync.h"
#include "common/ipod_discovery.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "common/ipod_session.h"
#include "common/itunes_test_support.h"
#include "drawn/xp_progress_bar.h"
#include "platform/testing/pictures.h"
#include "platform/testing/test_support.h"
#include "platform/testing/text_fit.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace {

namespace fs = std::filesystem;
using itunes_testing::Home;
using testing_support::readFile;
using testing_support::writeFile;

// Within this namespace the fixture's name hides the job class of the same name, so the tests
// reach the job through w.job().
class SyncJob : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home_.root() / "ipod/iPod_Control/Music/F00");
        // The mapping is read from the environment, so it has to be set before the reload below.
        setenv("MELLOWIN_DRIVES",
               ("C:=" + home_.c().string() + ";E:=" + (home_.root() / "ipod").string()).c_str(), 1);
        platform::fs::DriveMap::reload();
        ModMainCode::iPodForTests().root = "E:";
        stubLog_ = home_.root() / "itunes-started.txt";
        // The stub inherits this variable when the job starts it, and stubRunning finds the
        // process by it.
        setenv("MLW_ITUNES_STUB_LOG", stubLog_.c_str(), 1);
        dialogLog_ = home_.root() / "dialogs.txt";
        // Dialogs go to a log file, so a message box cannot hold up the test and its text can be
        // checked afterwards.
        platform::ui::Dialogs::setInstance(
            std::make_unique<platform::ui::LoggingDialogs>(QString::fromStdString(dialogLog_)));
        const fs::path stub = fs::path(MLW_BINARY_DIR) / "tests" / "itunes_recording_stub";
        ASSERT_TRUE(fs::exists(stub));
        // The program is handed over as a Windows path, as a job's choices would carry it; having
        // no ".exe" ending, it is started directly with a native playlist path.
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
    // Fills only the fields these tests need out of 15: 0 the title, 10 the path on the iPod, 14
    // the target. The file name serves as the title.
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
        // The wait gives up after 20 seconds, and this turns a job that hangs into a failure.
        EXPECT_FALSE(w.job().running());
    }
    std::string dialogs() { return fs::exists(dialogLog_) ? readFile(dialogLog_) : ""; }
    // Whether an iTunes this test's job started is running: its start returns once the
    // program runs, so one started is either still listed or has left its record.
    bool stubRunning() const {
        // Entries in a process's environ end in a NUL, so including it keeps a longer path that
        // merely starts with this one from matching.
        const std::string mark = "MLW_ITUNES_STUB_LOG=" + stubLog_.string() + '\0';
        std::error_code ec;
        for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            std::ifstream in(it->path() / "environ", std::ios::binary);
            const std::string env((std::istreambuf_iterator<char>(in)), {});
            // The program's name is checked as well, since other children of the test inherit the
            // same variable. An error from reading one link does not end the walk: increment sets
            // ec anew before the loop tests it.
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
        // The file can exist before it is fully written; the "--" that closes the stub's record
        // shows that the arguments are all there. After 20 seconds an empty string is returned,
        // which fails the caller's comparison.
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
    // The link has a song's name and sits in the song folder, so only looking at the file itself
    // can tell it apart.
    fs::create_symlink(home_.root() / "secret.txt", ipodFile("LINK.mp3"));
    writeFile(ipodFile("AAAA.mp3"), "song a");
    // Opens the iPod session before the job reads any song; it is ended once the job is over.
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
    // Icon 23 is the failure mark, so the link is reported in its row and not silently passed
    // over.
    EXPECT_EQ(ui(w).grdiTunes->ListItems().Item(1).SmallIcon(), 23);
}

TEST_F(SyncJob, CopiesTheSongsWritesThePlaylistAndStartsITunesWithIt) {
    writeFile(ipodFile("AAAA.mp3"), "song a");
    writeFile(ipodFile("CCCC.mp3"), "song c, new");
    // The target of the third song already exists, which shows that an older copy is replaced.
    writeFile(home_.c() / "Music/Old/C/c.mp3", "an older copy");
    frmSync w;
    w.setChoices(iTunes_);
    bool ended = false;
    w.setEndProgram([&] { ended = true; });
    addSong(w, "AAAA.mp3", "C:\\Music\\Band\\Album\\Café & Co.mp3");
    // No BBBB.mp3 was written to the iPod, so this row has to fail while its neighbours succeed.
    addSong(w, "BBBB.mp3", "C:\\Music\\Band\\Album\\missing.mp3");
    addSong(w, "CCCC.mp3", "C:\\Music\\Old\\C\\c.mp3");
    w.SyncToiTunes();
    waitForTheEnd(w);

    EXPECT_EQ(readFile(home_.c() / "Music/Band/Album/Café & Co.mp3"), "song a");
    EXPECT_EQ(readFile(home_.c() / "Music/Old/C/c.mp3"), "song c, new");
    EXPECT_FALSE(fs::exists(home_.c() / "Music/Band/Album/missing.mp3"));
    // No partly written file may stay behind, neither from the failed song nor from the copied
    // ones.
    for (const auto& e : fs::recursive_directory_iterator(home_.c()))
        EXPECT_NE(e.path().extension(), ".mlwpart") << e.path();

    auto& items = ui(w).grdiTunes->ListItems();
    EXPECT_EQ(items.Item(1).SubItems(12), "Transfered.");
    EXPECT_EQ(items.Item(2).SubItems(12), "Err: File not found");
    EXPECT_EQ(items.Item(2).SmallIcon(), 23);
    EXPECT_EQ(items.Item(3).SmallIcon(), 22);

    const fs::path playlist = library_ / "MellowinExport.m3u";
    // Only the two copied songs are listed, as Windows paths with CRLF line ends; the missing one
    // is left out.
    EXPECT_EQ(readFile(playlist),
              "C:\\Music\\Band\\Album\\Café & Co.mp3\r\nC:\\Music\\Old\\C\\c.mp3\r\n");
    // The playlist's native path is the only argument, followed by the stub's closing mark.
    EXPECT_EQ(waitForStub(), playlist.string() + "\n--\n");
    const std::string said = dialogs();
    EXPECT_NE(said.find("iTunes is starting up"), std::string::npos) << said;
    EXPECT_NE(said.find("Error messages\tC:\\Music\\Band\\Album\\missing.mp3 - File not found"),
              std::string::npos)
        << said;
    EXPECT_EQ(ui(w).progTrackWrite->Value(), 100);
    testing_support::saveSnapshot("itunes", w.grab().toImage(), "frmSync_done");
    EXPECT_EQ(ui(w).cmdCancel->text(), "Close");
    // The end of the job alone must not end the worker; only the press on Close below does.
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
    // Eleven fields end at index 10, so the record still names a real song but has no target at
    // 14. A job that ignored the damage would have a file to copy, and the search below for the
    // content "b" would find it.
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
    // With no target to name, the error list gives the song's title instead.
    EXPECT_NE(said.find("Cut Short - " + why.toStdString()), std::string::npos) << said;
}

TEST_F(SyncJob, ACancelStopsAfterTheSongInHandAndDoesNotStartITunes) {
    writeFile(ipodFile("AAAA.mp3"), "a");
    writeFile(ipodFile("BBBB.mp3"), "b");
    // A playlist left by an earlier job shows that a cancelled run writes its own and does not
    // keep the old lines.
    writeFile(library_ / "MellowinExport.m3u", "an earlier job\r\n");
    frmSync w;
    w.setChoices(iTunes_);
    w.setEndProgram([] {});
    addSong(w, "AAAA.mp3", "C:\\Music\\x\\a.mp3");
    addSong(w, "BBBB.mp3", "C:\\Music\\x\\b.mp3");
    w.SyncToiTunes();
    EXPECT_TRUE(w.job().running());
    // The event loop has not turned since the start, so the click arrives before the first song is
    // done.
    ui(w).cmdCancel->click();  // while the first song is in hand
    waitForTheEnd(w);
    EXPECT_TRUE(fs::exists(home_.c() / "Music/x/a.mp3"));
    EXPECT_FALSE(fs::exists(home_.c() / "Music/x/b.mp3"));
    // The song in hand is finished and listed; the second is neither copied nor listed.
    EXPECT_EQ(readFile(library_ / "MellowinExport.m3u"), "C:\\Music\\x\\a.mp3\r\n");
    EXPECT_NE(dialogs().find("Sync to iTunes cancelled."), std::string::npos);
    EXPECT_EQ(ui(w).lblInfo->text(), "Cancelled.");
    // The order matters: a stub that ends between the two checks has left its record by the second
    // one. The other way round, it could write its record and exit unseen.
    EXPECT_FALSE(stubRunning());
    EXPECT_FALSE(fs::exists(stubLog_));
}

// A song of `seconds` seconds on the iPod, encoded by ffmpeg with a pitch of its own.
void makeSong(const fs::path& file, int seconds) {
    // The pitch follows the length: 1 second gives 250 Hz and 11 seconds 750 Hz. Songs therefore
    // differ in both content and duration, and a mixed-up copy shows in either.
    const auto r =
        testing_support::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=" + std::to_string(200 + 50 * seconds) +
                                  ":duration=" + std::to_string(seconds),
                              "-c:a", "libmp3lame", "-b:a", "64k", file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

std::string sha256(const fs::path& file) {
    return QCryptographicHash::hash(QByteArray::fromStdString(readFile(file)),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The "0" in front keeps stod from throwing on empty output and leaves a number unchanged: "03.03"
// is read as 3.03 and rounds to 3. A failed probe gives -1, a length that no song has.
int probedSeconds(const fs::path& file) {
    const auto r = testing_support::run({"ffprobe", "-v", "error", "-show_entries",
                                         "format=duration", "-of", "csv=p=0", file.string()});
    return r.exitCode == 0 ? int(std::lround(std::stod("0" + r.out))) : -1;
}

// Songs of one artist, album and title, titles that are one only once cleaned or only in
// letter case, and titles long in bytes: each song is copied into a file of its own inside
// the album folder, and the playlist names each copy once. Judged by the bytes (sha256) and
// by ffprobe reading each file as its own song.
TEST_F(SyncJob, EverySongIsAFileOfItsOwnAndThePlaylistNamesEachOnce) {
    ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
    ASSERT_TRUE(testing_support::requireProgram("ffprobe"));
    std::string cyrillic, emoji;
    for (int i = 0; i < 150; ++i) cyrillic += "\xD0\x96";      // 300 bytes
    for (int i = 0; i < 67; ++i) emoji += "\xF0\x9F\x8E\xB5";  // 268 bytes
    emoji += "xx";
    const std::string album = "C:\\Music\\Band\\Album\\";
    // Twelve rows name eleven different songs, since S01 is listed twice; the counts below rest on
    // this.
    const struct {
        std::string file, target;
        int seconds;
    } songs[] = {
        {"S01.mp3", album + "Same.mp3", 1},
        {"S02.mp3", album + "Same.mp3", 2},
        {"S03.mp3", album + "SAME.MP3", 3},
        {"S01.mp3", album + "Same.mp3", 1},  // the same song listed twice
        // What titles like "???" and "*" come as, and a name that holds a separator.
        {"S04.mp3", album + "Title.mp3", 4},
        {"S05.mp3", album + "Title.mp3", 5},
        {"S06.mp3", album + ".mp3", 6},
        {"S07.mp3", album + "a-b.mp3", 7},
        {"S08.mp3", album + "a/b.mp3", 8},
        {"S09.mp3", album + std::string(250, 'L') + ".mp3", 9},
        {"S10.mp3", album + cyrillic + ".mp3", 10},
        {"S11.mp3", album + emoji + ".mp3", 11},
    };
    std::map<std::string, int> secondsOf;  // by sha256
    frmSync w;
    w.setChoices(iTunes_);
    w.setEndProgram([] {});
    for (const auto& song : songs) {
        if (!fs::exists(ipodFile(song.file))) makeSong(ipodFile(song.file), song.seconds);
        // Keyed by content, so the second S01 falls on the same entry and the map ends with 11.
        secondsOf[sha256(ipodFile(song.file))] = song.seconds;
        addSong(w, song.file, song.target);
    }
    w.SyncToiTunes();
    waitForTheEnd(w);

    auto& items = ui(w).grdiTunes->ListItems();
    for (int row = 1; row <= int(std::size(songs)); ++row)
        EXPECT_EQ(items.Item(row).SubItems(12), "Transfered.") << row;
    // Every file the sync made is in the album folder, and each song is one of them.
    std::map<std::string, std::string> shaOf;  // by file name
    for (const auto& e : fs::recursive_directory_iterator(home_.c() / "Music"))
        if (e.is_regular_file()) {
            // The "a/b" title must not create a folder "a" inside the album.
            EXPECT_EQ(e.path().parent_path(), home_.c() / "Music/Band/Album") << e.path();
            // 255 bytes is the usual limit for one file name on Linux, counted in bytes and not in
            // characters.
            EXPECT_LE(e.path().filename().string().size(), 255u);
            shaOf[e.path().filename().string()] = sha256(e.path());
        }
    std::set<std::string> copied;
    for (const auto& [name, sha] : shaOf) copied.insert(sha);
    // Eleven files and, below, eleven different contents: no song overwrote another and the
    // repeated one was not copied twice.
    EXPECT_EQ(shaOf.size(), secondsOf.size());
    EXPECT_EQ(copied.size(), secondsOf.size());
    EXPECT_EQ(shaOf["Same.mp3"], sha256(ipodFile("S01.mp3")));
    EXPECT_EQ(shaOf["Same (2).mp3"], sha256(ipodFile("S02.mp3")));
    // "SAME.MP3" counts as taken although only its case differs, and 2 is already used, so it gets
    // 3 and keeps its own spelling.
    EXPECT_EQ(shaOf["SAME (3).MP3"], sha256(ipodFile("S03.mp3")));
    EXPECT_EQ(shaOf["Title (2).mp3"], sha256(ipodFile("S05.mp3")));
    // A target with nothing before ".mp3" is named "Title"; S04 and S05 hold that name and number
    // 2, so it gets 3.
    EXPECT_EQ(shaOf["Title (3).mp3"], sha256(ipodFile("S06.mp3")));
    // The slash is replaced by a dash, which makes the name equal to that of S07.
    EXPECT_EQ(shaOf["a-b (2).mp3"], sha256(ipodFile("S08.mp3")));
    // With 4 bytes for ".mp3", 251 are left. Two-byte letters fill 250 of them, as a 126th would
    // not fit.
    EXPECT_EQ(shaOf[cyrillic.substr(0, 250) + ".mp3"], sha256(ipodFile("S10.mp3")));
    // Four-byte characters fill 248 of the 251 bytes, 62 whole ones, so no character is cut in
    // half.
    EXPECT_EQ(shaOf[emoji.substr(0, 248) + ".mp3"], sha256(ipodFile("S11.mp3")));

    // The playlist names each copy once, as the row now shows it, and each line is the file
    // of its own song.
    std::vector<std::string> lines;
    std::stringstream playlist(readFile(library_ / "MellowinExport.m3u"));
    for (std::string line; std::getline(playlist, line);) {
        ASSERT_FALSE(line.empty());
        // getline splits at the line feed only, so a CRLF line still ends in a carriage return,
        // which is taken off before the path is used.
        ASSERT_EQ(line.back(), '\r');
        lines.push_back(line.substr(0, line.size() - 1));
    }
    EXPECT_EQ(lines.size(), secondsOf.size());
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size());
    std::set<std::string> listed;
    for (const auto& line : lines) {
        const auto file = platform::fs::toNative(line);
        ASSERT_TRUE(file && fs::is_regular_file(*file)) << line;
        const std::string sha = sha256(*file);
        listed.insert(sha);
        // A file that is none of the songs would look up 0 seconds here and fail.
        EXPECT_EQ(probedSeconds(*file), secondsOf[sha]) << line;
    }
    // The files listed and the files copied are the same set, so no copy is left out of the
    // playlist.
    EXPECT_EQ(listed, copied);
    // Row 2 asked for "Same.mp3", which row 1 had taken; its path column shows the name it was
    // given.
    EXPECT_EQ(items.Item(2).SubItems(14).toStdString(), album + "Same (2).mp3");
}

// A copy that fails is told with the system's own reason, not a blanket text, and is not in
// the playlist.
TEST_F(SyncJob, AFailedCopyTellsItsReason) {
    // 64 KiB is above the 16 KiB limit set below, while the other song of one byte and the
    // playlist stay far under it.
    writeFile(ipodFile("AAAA.mp3"), std::string(64 * 1024, 'a'));
    writeFile(ipodFile("BBBB.mp3"), "b");
    frmSync w;
    w.setChoices(iTunes_);
    w.setEndProgram([] {});
    addSong(w, "AAAA.mp3", "C:\\Music\\x\\big.mp3");
    addSong(w, "BBBB.mp3", "C:\\Music\\x\\small.mp3");
    {
        // The limit is set only around the job, so the file is the first thing to run into it.
        testing_support::FileSizeLimit limit(16 * 1024);
        ASSERT_TRUE(limit.set());
        w.SyncToiTunes();
        waitForTheEnd(w);
    }
    auto& items = ui(w).grdiTunes->ListItems();
    EXPECT_EQ(items.Item(1).SubItems(12), "Err: File too large");
    EXPECT_EQ(items.Item(2).SubItems(12), "Transfered.");
    EXPECT_FALSE(fs::exists(home_.c() / "Music/x/big.mp3"));
    EXPECT_EQ(readFile(library_ / "MellowinExport.m3u"), "C:\\Music\\x\\small.mp3\r\n");
    const std::string said = dialogs();
    EXPECT_NE(said.find("C:\\Music\\x\\big.mp3 - File too large"), std::string::npos) << said;
    // The failed copy must not leave its temporary file in the music folder.
    for (const auto& e : fs::recursive_directory_iterator(home_.c() / "Music"))
        EXPECT_EQ(e.path().filename().string().find("mlw"), std::string::npos) << e.path();
}

TEST_F(SyncJob, WithoutALibraryNothingIsCopiedAndTheWorkerEnds) {
    fs::remove_all(library_);
    // SyncToiTunes searches only when no folder is known, so a folder remembered from an earlier
    // search would hide that the library is gone.
    modFindiTunesXML::Reset();
    writeFile(ipodFile("AAAA.mp3"), "a");
    frmSync w;
    w.setChoices(iTunes_);
    bool ended = false;
    w.setEndProgram([&] { ended = true; });
    addSong(w, "AAAA.mp3", "C:\\Music\\x\\a.mp3");
    w.SyncToiTunes();
    // No wait is needed: without a library the end is called inside SyncToiTunes and the job is
    // not started.
    EXPECT_TRUE(ended);
    EXPECT_FALSE(fs::exists(home_.c() / "Music/x/a.mp3"));
    EXPECT_NE(dialogs().find("iTunes music configuration file not found."), std::string::npos);
}

TEST(SyncLaunch, AWindowsProgramRunsUnderWineWithAWindowsPath) {
    const auto l = modSyncJob::LaunchFor("C:\\Program Files\\iTunes\\iTunes.exe",
                                         "C:\\Music\\iTunes\\MellowinExport.m3u");
    EXPECT_EQ(l.program, "wine");
    // Checked with ASSERT because the next line reads the second argument, which would be out of
    // range in a shorter list.
    ASSERT_EQ(l.arguments.size(), 2);
    EXPECT_EQ(l.arguments[1], "C:\\Music\\iTunes\\MellowinExport.m3u");
}

TEST(SyncWindow, NoCaptionIsCutShort) {
    frmSync w;
    // Comparing with an empty list makes a failure print the captions that do not fit.
    EXPECT_EQ(testing_support::clippedTexts(w), QStringList{});
}

}  // namespace
