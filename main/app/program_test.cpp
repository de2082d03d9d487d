// The program as a user starts it: the real executable on a small demo iPod.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/testing/test_support.h"

using testing_support::readFile;
using testing_support::TempDir;
namespace stdfs = std::filesystem;

namespace {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = testing_support::makeSmallDemoIpod(ipod().string());
        ASSERT_EQ(made.exitCode, 0) << made.err;
        stdfs::create_directories(dir_.path() / "tmp");
    }
    stdfs::path ipod() const { return dir_.path() / "ipod"; }
    // In the temp folder of the iPod's own, named by its folder's device and inode (and by
    // the iPod's mark, where it tells one).
    stdfs::path workFile() const {
        struct stat st {};
        EXPECT_EQ(::stat(ipod().c_str(), &st), 0);
        std::ostringstream own;
        own << "ipod-" << std::hex << st.st_dev << '-' << st.st_ino;
        const stdfs::path user = dir_.path() / "tmp" / ("mellowin-" + std::to_string(getuid()));
        std::error_code ec;
        for (const auto& entry : stdfs::directory_iterator(user, ec)) {
            const std::string name = entry.path().filename().string();
            if (name == own.str() || name.rfind(own.str() + "-", 0) == 0)
                return entry.path() / "E.TMPtunesDB.xml";
        }
        return user / own.str() / "E.TMPtunesDB.xml";
    }
    QProcessEnvironment environment() const {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", QString::fromStdString((dir_.path() / "tmp").string()));
        env.insert("MELLOWIN_DRIVES", QString::fromStdString("E:=" + ipod().string()));
        env.insert("MELLOWIN_REGISTRY",
                   QString::fromStdString((dir_.path() / "reg.sqlite").string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("MLW_QUIT_AFTER_START", "1");
        return env;
    }
    void endsCleanlyAt(const std::vector<std::string>& moments);
    TempDir dir_;
};

// One copy works on an iPod at a time: of two started at once, one opens it; the other
// either opens it after the first has ended or hands over to the first and ends without
// reading the iPod.
TEST_F(ProgramTest, TwoCopiesStartedAtOnceOneOpensTheIPodAndNoWorkFileIsLeft) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        QProcess a, b;
        for (QProcess* p : {&a, &b}) {
            p->setProcessEnvironment(environment());
            p->setProcessChannelMode(QProcess::MergedChannels);
        }
        a.start(MLW_BINARY_DIR "/bin/mellowin", {});
        b.start(MLW_BINARY_DIR "/bin/mellowin", {});
        int opened = 0;
        for (QProcess* p : {&a, &b}) {
            // A copy that failed would sit at its message box until killed.
            if (!p->waitForFinished(180000)) p->kill(), p->waitForFinished();
            EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
            const std::string out = p->readAll().toStdString();
            if (out.find("Mellowin started: ") != std::string::npos) {
                EXPECT_EQ(p->exitCode(), 0) << out;
                ++opened;
            } else {
                // A refused start says why and ends with an error, for the script that ran it:
                // the open copy's window was brought to the front, or, where that copy was
                // still in its start on a busy machine and did not answer, that it is open.
                EXPECT_NE(out.find("Mellowin is already open on th"), std::string::npos) << out;
                EXPECT_EQ(p->exitCode(), 1) << out;
            }
        }
        EXPECT_GE(opened, 1);
        // Nothing was edited: the copy that opened the iPod took its work file as it ended.
        EXPECT_FALSE(stdfs::exists(workFile()));
        for (const auto& e : stdfs::directory_iterator(ipod()))
            EXPECT_NE(e.path().extension(), ".bat") << e.path();
    }
}

// A start asked to end the moment its window stands, as a user who closes the window at once:
// the song lines and the work file are still being made on other threads then. The program
// ends only once they are done, never under them (it crashed now and then), and with nothing
// edited it takes the work file with it, once written.
TEST_F(ProgramTest, AQuitTheMomentTheWindowStandsWaitsForTheWorkMadeAfterIt) {
    constexpr int kSongs = 8000;
    const stdfs::path made = dir_.path() / "made";
    const auto generated = testing_support::run({MLW_BINARY_DIR "/bin/ipod_tools_bench", "--songs",
                                                 std::to_string(kSongs), "--keep", made.string()});
    ASSERT_EQ(generated.exitCode, 0) << generated.out << generated.err;
    stdfs::remove_all(ipod());
    stdfs::rename(made / "ipod", ipod());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::error_code ec;
        stdfs::remove(workFile(), ec);
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(MLW_BINARY_DIR "/bin/mellowin", {});
        if (!p.waitForFinished(300000)) p.kill(), p.waitForFinished();
        ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAllStandardError().toStdString();
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const std::string out = p.readAllStandardOutput().toStdString();
        EXPECT_NE(out.find("Mellowin started: " + std::to_string(kSongs) + " rows"),
                  std::string::npos)
            << out;
        EXPECT_FALSE(stdfs::exists(workFile())) << "the work file of a session with no edit stayed";
    }
}

// The program ends cleanly whenever it is asked to end during its start: after each step of
// the start, and at each of the first turns of the event loop after the window shows, while
// the songs' lines and the work file made after it may still be under way. Each time it
// ends with 0 (no thread of its own still at work as it returns), leaves the iPod's database
// as it was and lets go of the iPod (the next start opens it), and a work file it leaves
// holds every song. The steps and the turns are two cases, which run beside each other.
void ProgramTest::endsCleanlyAt(const std::vector<std::string>& moments) {
    constexpr int kSongs = 5000;
    const stdfs::path made = dir_.path() / "made";
    const auto generated =
        testing_support::run({MLW_BINARY_DIR "/bin/ipod_tools_bench", "--songs",
                              std::to_string(kSongs), "--signed", "--keep", made.string()});
    ASSERT_EQ(generated.exitCode, 0) << generated.out << generated.err;
    stdfs::remove_all(ipod());
    stdfs::rename(made / "ipod", ipod());
    const stdfs::path database = ipod() / "iPod_Control" / "iTunes" / "iTunesDB";
    const std::string before = readFile(database);
    for (const std::string& moment : moments) {
        SCOPED_TRACE(moment);
        std::error_code ec;
        stdfs::remove(workFile(), ec);
        struct stat was {};
        ASSERT_EQ(::stat(database.c_str(), &was), 0);
        auto env = environment();
        env.remove("MLW_QUIT_AFTER_START");
        env.insert("MLW_QUIT_AT", QString::fromStdString(moment));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(MLW_BINARY_DIR "/bin/mellowin", {});
        if (!p.waitForFinished(300000)) p.kill(), p.waitForFinished();
        const std::string out = p.readAllStandardOutput().toStdString();
        const std::string err = p.readAllStandardError().toStdString();
        ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << out << err;
        ASSERT_EQ(p.exitCode(), 0) << out << err;
        const bool ended = out.find("Mellowin ended after the start's step \"" + moment + "\"") !=
                           std::string::npos;
        const bool closed = out.find("Mellowin closed " + moment.substr(moment.find('+') + 1) +
                                     " turns after its window showed") != std::string::npos;
        EXPECT_TRUE(ended || closed) << out << err;
        EXPECT_TRUE(readFile(database) == before) << "the iPod's database was changed";
        // Nor written again alike: the songs' ratings the read turned into stars are no edit.
        struct stat now {};
        ASSERT_EQ(::stat(database.c_str(), &now), 0);
        EXPECT_EQ(std::tuple(now.st_ino, now.st_mtim.tv_sec, now.st_mtim.tv_nsec),
                  std::tuple(was.st_ino, was.st_mtim.tv_sec, was.st_mtim.tv_nsec))
            << "the iPod's database was written again";
        if (!stdfs::exists(workFile())) continue;
        const std::string work = readFile(workFile());
        std::size_t songs = 0;
        for (std::size_t at = work.find("<file "); at != std::string::npos;
             at = work.find("<file ", at + 1))
            ++songs;
        EXPECT_EQ(songs, static_cast<std::size_t>(kSongs));
        EXPECT_NE(work.find("</gnuPod>"), std::string::npos);
    }
}

TEST_F(ProgramTest, AnEndAskedAfterAnyStepOfTheStartIsClean) {
    endsCleanlyAt(
        {"checked", "splash", "session", "prepared", "read", "loaded", "tidied", "window"});
}

TEST_F(ProgramTest, AnEndAskedAtAnyTurnAfterTheWindowShowsIsClean) {
    // A turn of an idle loop takes microseconds, the work after the window a good part of a
    // second: the turns grow fourfold, past the work's end on any machine.
    std::vector<std::string> moments = {"shown+0"};
    for (int turns = 1; turns <= (1 << 20); turns *= 4)
        moments.push_back("shown+" + std::to_string(turns));
    endsCleanlyAt(moments);
}

// A start that only checks the program comes up never waits for a click: refused (no iPod,
// a folder under the lock's name) it says why on standard error and ends with 1, also when a
// test logs its prompts to a file.
TEST_F(ProgramTest, ARefusedQuitAfterStartSaysWhyAndEndsWithOne) {
    struct Case {
        const char* what;
        bool noIpod;
        const char* said;
    };
    const stdfs::path log = dir_.path() / "dialogs.log";
    for (const Case& c : {Case{"no iPod", true, "make sure your iPod is connected"},
                          Case{"a folder under the lock's name", false, "Mellowin.lock"}}) {
        for (const bool logged : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (logged ? ", prompts logged" : ""));
            std::error_code ec;
            stdfs::remove_all(ipod() / "iPod_Control" / "Mellowin.lock", ec);
            stdfs::remove(log, ec);
            if (!c.noIpod) stdfs::create_directory(ipod() / "iPod_Control" / "Mellowin.lock");
            QProcess p;
            auto env = environment();
            if (c.noIpod) {
                env.remove("MELLOWIN_DRIVES");
                // No drive map of the user's own either.
                env.insert("XDG_CONFIG_HOME",
                           QString::fromStdString((dir_.path() / "config").string()));
            }
            if (logged) env.insert("MELLOWIN_DIALOG_LOG", QString::fromStdString(log.string()));
            p.setProcessEnvironment(env);
            p.start(MLW_BINARY_DIR "/bin/mellowin", {});
            const bool ended = p.waitForFinished(180000);
            if (!ended) p.kill(), p.waitForFinished();
            ASSERT_TRUE(ended) << "still waiting on a prompt";
            EXPECT_EQ(p.exitCode(), 1);
            const std::string err = p.readAllStandardError().toStdString();
            EXPECT_NE(err.find(c.said), std::string::npos) << err;
            if (logged) {
                EXPECT_NE(readFile(log).find(c.said), std::string::npos);
            }
            EXPECT_EQ(p.readAllStandardOutput().toStdString().find("Mellowin started"),
                      std::string::npos);
        }
    }
}

// The settings file on the iPod and the settings store hold the user's settings: made
// readable by the user alone, whatever the umask.
TEST_F(ProgramTest, NewSettingsFilesAreTheUsersAlone) {
    stdfs::remove(ipod() / "Mellowin.ini");
    const stdfs::path store = dir_.path() / "reg.sqlite";
    stdfs::remove(store);
    QProcess p;
    p.setProcessEnvironment(environment());
    const mode_t before = ::umask(0);
    p.start(MLW_BINARY_DIR "/bin/mellowin", {});
    ::umask(before);
    if (!p.waitForFinished(180000)) p.kill(), p.waitForFinished();
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    for (const stdfs::path& file : {ipod() / "Mellowin.ini", store}) {
        ASSERT_TRUE(stdfs::exists(file)) << file;
        EXPECT_EQ(stdfs::status(file).permissions() & stdfs::perms::all,
                  stdfs::perms::owner_read | stdfs::perms::owner_write)
            << file;
    }
}

}  // namespace
