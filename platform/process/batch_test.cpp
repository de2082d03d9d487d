/*
 * Checks the batch parser alone, then whole batch runs against a mock iPod built in temporary
 * folders. The parse tests hand bytes to parseBatch and compare the commands or the error. The run
 * tests write a batch onto the mock iPod, load it, start it and wait for its finished signal, then
 * judge it by the files left on disk, the problems noted and what shell scripts standing in for
 * the programs recorded. The drive map and the environment variables behind it belong to the whole
 * process, so the fixture sets them before each run test and clears them afterwards.
 */
#include "platform/process/batch.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/fs/ipod_root.h"
#include "platform/process/process.h"
#include "platform/process/shell.h"
#include "platform/testing/test_support.h"
#include "platform/testing/wait_for.h"

using namespace platform::process;
using Kind = BatchCommand::Kind;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

namespace {

// One accepted line and what it must parse to. The program field is compared with the command's
// program for a Call and with its path for ChangeFolder and Delete; for Nothing and DriveChange
// only the kind and the line text are compared, so a drive letter is not checked through this
// table.
struct GoodLine {
    const char* line;
    Kind kind;
    const char* program;  // or the path for CD and DEL
    QStringList arguments;
};

// The quoted values show where a value ends: at the quote followed by a valid rest of the line,
// not at the first quote. In -n="ends in " --fwguid=1" the line itself ends in a quote, so the
// would-be option belongs to the name, which becomes: ends in " --fwguid=1. Other entries fix that
// a program name is lowered (TOPC.EXE gives topc.exe) while its arguments keep their case (-m=f:),
// and that double blanks between arguments add no empty argument.
const GoodLine kGood[] = {
    {"", Kind::Nothing, "", {}},
    {"E:", Kind::DriveChange, "", {}},
    {"CD C:\\Program Files\\Mellowin", Kind::ChangeFolder, "C:\\Program Files\\Mellowin", {}},
    {"DEL \"E:\\iPod_Control\\Music\\F07\\ABCD.mp3\"",
     Kind::Delete,
     "E:\\iPod_Control\\Music\\F07\\ABCD.mp3",
     {}},
    {"DEL \"E:\\iPod_Control\\Music\\F07\\a \"b\" & c.mp3\"",
     Kind::Delete,
     "E:\\iPod_Control\\Music\\F07\\a \"b\" & c.mp3",
     {}},
    {"del E:\\iPod_Control\\Music\\F07\\two words.mp3",
     Kind::Delete,
     "E:\\iPod_Control\\Music\\F07\\two words.mp3",
     {}},
    {"DEL C:\\Temp\\E.itunesdb_md5", Kind::Delete, "C:\\Temp\\E.itunesdb_md5", {}},
    {"del ", Kind::Delete, "", {}},
    {"topc.exe -m=E: --force", Kind::Call, "topc.exe", {"-m=E:", "--force"}},
    {"TOPC.EXE -m=f: --force", Kind::Call, "topc.exe", {"-m=f:", "--force"}},
    {"topc.exe -m= --force", Kind::Call, "topc.exe", {"-m=", "--force"}},
    {"toipod.exe -m=E: -n=\"My iPod\"", Kind::Call, "toipod.exe", {"-m=E:", "-n=My iPod"}},
    {"toipod.exe -m=E: -n=\"Bob's \"big\" & co; 100%|x\" --fwguid=000A2700138D1D2A",
     Kind::Call,
     "toipod.exe",
     {"-m=E:", "-n=Bob's \"big\" & co; 100%|x", "--fwguid=000A2700138D1D2A"}},
    {"toipod.exe -m=E: -n=\"ends in \" --fwguid=1\"",
     Kind::Call,
     "toipod.exe",
     {"-m=E:", "-n=ends in \" --fwguid=1"}},
    {"addsong.exe -m=E:  --set-title=\"T\" --set-genre=\"Other\" \"Z:\\m\\x.mp3\"",
     Kind::Call,
     "addsong.exe",
     {"-m=E:", "--set-title=T", "--set-genre=Other", "Z:\\m\\x.mp3"}},
    {"addsong.exe -m=E: --duplicate  --playlist=\"Mix\" --playlist-is-podcast  --set-title=\"T\" "
     "--set-artist=\" A \" --set-album=\"Al\" --set-genre=\"Rock\" \"C:\\music\\a b.mp3\"",
     Kind::Call,
     "addsong.exe",
     {"-m=E:", "--duplicate", "--playlist=Mix", "--playlist-is-podcast", "--set-title=T",
      "--set-artist= A ", "--set-album=Al", "--set-genre=Rock", "C:\\music\\a b.mp3"}},
    {"addsong.exe -m=E:  --set-title=\"T\" --set-genre=\"Jazz\" --set-year=\"1998\" \"Z:\\x.m4a\"",
     Kind::Call,
     "addsong.exe",
     {"-m=E:", "--set-title=T", "--set-genre=Jazz", "--set-year=1998", "Z:\\x.m4a"}},
    {"addsong.exe -m=E:  --playlist-is-podcast  --set-title=\"Say \"hi\" & bye\" "
     "--set-genre=\"Other\" "
     "\"Z:\\m\\a \"q\" b.mp3\"",
     Kind::Call,
     "addsong.exe",
     {"-m=E:", "--playlist-is-podcast", "--set-title=Say \"hi\" & bye", "--set-genre=Other",
      "Z:\\m\\a \"q\" b.mp3"}},
    {"addsong.exe -m=E:  --set-title=\"T\" --set-genre=\"Other\" --set-year=\"1999\" "
     "--set-songnum=\"1\" \"E:\\iPod_Control\\Music\\F03\\x.mp3\"",
     Kind::Call,
     "addsong.exe",
     {"-m=E:", "--set-title=T", "--set-genre=Other", "--set-year=1999", "--set-songnum=1",
      "E:\\iPod_Control\\Music\\F03\\x.mp3"}},
};

TEST(BatchParse, TheLinesTheSuiteWrites) {
    for (const auto& g : kGood) {
        SCOPED_TRACE(g.line);
        ParsedBatch b = parseBatch(QByteArray(g.line) + "\r\n");
        ASSERT_TRUE(b.ok()) << b.error.toStdString();
        // The line end added above must close the line without opening an empty second one, which
        // would count as another command of kind Nothing.
        ASSERT_EQ(b.commands.size(), 1);
        const BatchCommand& c = b.commands.first();
        EXPECT_EQ(c.kind, g.kind);
        EXPECT_EQ(c.line, QString::fromUtf8(g.line));
        if (g.kind == Kind::Call) {
            EXPECT_EQ(c.program, g.program);
            EXPECT_EQ(c.arguments, g.arguments);
        } else if (g.kind == Kind::ChangeFolder || g.kind == Kind::Delete) {
            EXPECT_EQ(c.path, QString::fromUtf8(g.program));
        }
    }
}

TEST(BatchParse, AnyOtherLineRefusesTheWholeBatch) {
    // Strings, not pointers: the line with a NUL inside keeps it (a pointer into a temporary
    // string dangled, and read as an empty line once the optimiser reused its storage).
    const std::string refused[] = {
        "topc.exe -m=E: --force & calc.exe",
        "topc.exe -m=E: --force | rm -rf /",
        "topc.exe -m=E: --force --extra",
        "toipod.exe -m=E: -n=\"x\"; rm -rf ~",
        "toipod.exe -m=E: -n=\"x\" --fwguid=1 & calc",
        "addsong.exe -m=E:  --set-title=\"T\" \"Z:\\m\\x.mp3\"",
        "quenchor.exe E:",
        "C:\\Windows\\system32\\cmd.exe /c calc",
        "%COMSPEC% /c calc",
        "echo hello",
        "@echo off",
        "call other.bat",
        "start topc.exe",
        "CD ..\\..",
        "CD",
        "DEL \"E:\\iPod_Control\\Music\\..\\..\\Mellowin.ini\"",
        "DEL \"E:\\iPod_Control\\Music\\F00\\x.mp3",
        "DEL \\\\server\\share\\x.mp3",
        "DEL x.mp3",
        "EE:",
        std::string("DEL \"E:\\a\0b\"", 12),
    };
    // The bad line stands second, between two good ones. That shows that the error counts lines
    // from 1, and that the good line already read before it is not handed back either. The entry
    // with a NUL gives its length, 12, because a plain C string would stop after the letter a and
    // test a different line.
    for (const std::string& line : refused) {
        SCOPED_TRACE(line);
        ParsedBatch b =
            parseBatch(QByteArray("E:\r\n") + QByteArray::fromStdString(line) + "\r\ndel \r\n");
        EXPECT_FALSE(b.ok());
        EXPECT_TRUE(b.commands.isEmpty());
        EXPECT_TRUE(b.error.startsWith("Batch line 2 is not one this program runs: "))
            << b.error.toStdString();
    }
}

TEST(BatchParse, LineEndsAndEncoding) {
    // LF alone, a missing last line end, and Windows-1252 bytes all read.
    ParsedBatch b = parseBatch("E:\nDEL \"E:\\iPod_Control\\Music\\F00\\caf\xe9.mp3\"");
    // The byte E9 followed by a full stop is not valid UTF-8, so the text has to be read as
    // Windows-1252, where E9 is é. The expected path below spells the same letter as the UTF-8
    // bytes C3 A9.
    ASSERT_TRUE(b.ok());
    ASSERT_EQ(b.commands.size(), 2);
    EXPECT_EQ(b.commands[1].path,
              QString::fromUtf8("E:\\iPod_Control\\Music\\F00\\caf\xc3\xa9.mp3"));
    EXPECT_EQ(b.commands[1].lineNumber, 2);
}

// An iPod on E:, a second drive F:, a private temp folder and a program folder with
// stand-ins that note how they were called.
class BatchRunTest : public ::testing::Test {
protected:
    // The order matters: the folders must exist and the variables must be set before the drive map
    // is reloaded, and the temp folder is asked for only once TMPDIR points at this test's own
    // folder. Otherwise a test would work with the drives or the temp folder of the machine it
    // runs on.
    void SetUp() override {
        stdfs::create_directories(ipod() / "iPod_Control/Music/F07");
        stdfs::create_directories(ipod() / "iPod_Control/iTunes");
        stdfs::create_directories(other_.path() / "iPod_Control/Music/F00");
        stdfs::create_directories(programs());
        setenv("TMPDIR", tmp_.path().c_str(), 1);
        setenv("MELLOWIN_DRIVES",
               ("E:=" + ipod().string() + ";F:=" + other_.path().string()).c_str(), 1);
        setenv("MLW_PROGRAM_FOLDER", programs().c_str(), 1);
        platform::fs::DriveMap::reload();
        temp_ = platform::fs::tempFolderNative();
    }
    // The reload comes after the variables are gone, so that no later test sees a drive map
    // pointing into folders this test is about to remove.
    void TearDown() override {
        unsetenv("MELLOWIN_DRIVES");
        unsetenv("MLW_PROGRAM_FOLDER");
        unsetenv("TMPDIR");
        platform::fs::DriveMap::reload();
    }

    stdfs::path ipod() const { return ipod_.path() / "ipod"; }
    // Beside the mock iPod and not inside it, so the program folder is not on E: and its Windows
    // path starts with another drive.
    stdfs::path programs() const { return ipod_.path() / "Program Files" / "Mellowin"; }
    std::string win(const stdfs::path& p) const { return platform::fs::toWindows(p); }

    // A stand-in that writes its working folder and arguments, one per line in
    // brackets, to calls.txt beside it, and then runs `extra`.
    void standIn(const std::string& name, const std::string& extra = {}) {
        // The file carries the name without .exe: a batch line calling topc.exe is expected to
        // find the script topc. The script appends, so several calls in one test add up in the
        // order they ran, and printf repeats its format for each argument, so -m=E: and --force
        // give two bracketed lines.
        const auto path = programs() / name;
        writeFile(
            path,
            "#!/bin/sh\n{ pwd; printf '[%s]\\n' \"$@\"; } >> \"$(dirname \"$0\")/calls.txt\"\n" +
                extra + "\n");
        // The file must be executable, or the call would fail to start and be noted as a problem
        // instead of being recorded.
        stdfs::permissions(path, stdfs::perms::owner_all);
    }
    std::string calls() const {
        return stdfs::exists(programs() / "calls.txt") ? readFile(programs() / "calls.txt") : "";
    }

    // Runs the batch text as a batch on E: would, to its end.
    std::unique_ptr<BatchRun> runToEnd(const std::string& text, QString* error = nullptr) {
        writeFile(ipod() / "mlw.bat", text);
        auto run = BatchRun::load("E:mlw.bat", error);
        // A refused batch comes back as null with the reason in error, and nothing has been
        // started by then. Tests of refusals rely on this.
        if (!run) return run;
        QEventLoop loop;
        // Connected before start(), because a batch without program calls finishes inside start().
        // The loop is then not entered at all: a quit that came before exec() is lost, and the
        // wait would last the full 20 seconds.
        QObject::connect(run.get(), &BatchRun::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        run->start();
        if (!run->isFinished()) loop.exec();
        // Also fails when the timer, not the run, ended the loop, so a hanging program shows up as
        // a failed test and not as a stuck one.
        EXPECT_TRUE(run->isFinished());
        return run;
    }

    TempDir ipod_, other_, tmp_;
    stdfs::path temp_;
};

TEST_F(BatchRunTest, ASongPathWithBlanksAndQuotesIsDeletedExactlyAndNothingElse) {
    const auto f07 = ipod() / "iPod_Control/Music/F07";
    const char* names[] = {"My \"odd\" song.mp3", "My", "odd", "song.mp3", "My \"odd\"",
                           "My odd song.mp3"};
    // The decoys are the pieces and variants that splitting at blanks or dropping quotes would
    // produce, so a wrongly read path would hit one of them.
    for (const char* n : names) writeFile(f07 / n, "x");
    writeFile(ipod() / "Mellowin.ini", "ini");
    // Unquoted, the rest of the line is one name: "&" starts no second command.
    auto run = runToEnd(
        "DEL \"E:\\iPod_Control\\Music\\F07\\My \"odd\" song.mp3\"\r\n"
        "del E:\\iPod_Control\\Music\\F07\\My & del E:\\Mellowin.ini\r\n");
    // The second line loads because all of it is one path inside the music folder: a file
    // Mellowin.ini in a folder named "My & del E:" below F07. Nothing like that exists, so it ends
    // as a noted problem, and neither the file My nor the real Mellowin.ini is touched.
    ASSERT_TRUE(run);
    EXPECT_FALSE(stdfs::exists(f07 / names[0]));
    for (int i = 1; i < 6; ++i) EXPECT_TRUE(stdfs::exists(f07 / names[i])) << names[i];
    EXPECT_TRUE(stdfs::exists(ipod() / "Mellowin.ini"));
    EXPECT_EQ(run->problems().size(), 1);  // no file of that name
}

TEST_F(BatchRunTest, DeletesInTheMusicFoldersAndTheTempFolder) {
    writeFile(ipod() / "iPod_Control/Music/F07/ABCD.mp3", "x");
    writeFile(ipod() / "iPod_Control/Music/F07/two words.mp3", "x");
    writeFile(temp_ / "E.itunesdb_md5", "x");
    // The first path differs from the file on disk in letter case throughout and must still find
    // it. The folder F07 lies strictly inside the music folder, so it passes the check at load and
    // is turned down only when its line runs; the music folder itself would refuse the whole
    // batch.
    const std::string text =
        "DEL \"e:\\IPOD_CONTROL\\music\\f07\\abcd.MP3\"\r\n"
        "del E:\\iPod_Control\\Music\\F07\\two words.mp3\r\n"
        "DEL " +
        win(temp_) +
        "\\E.itunesdb_md5\r\n"
        "DEL \"E:\\iPod_Control\\Music\\F07\\gone.mp3\"\r\n"
        "DEL \"E:\\iPod_Control\\Music\\F07\"\r\n"
        "del \r\n";
    auto run = runToEnd(text);
    ASSERT_TRUE(run);
    EXPECT_FALSE(stdfs::exists(ipod() / "iPod_Control/Music/F07/ABCD.mp3"));
    EXPECT_FALSE(stdfs::exists(ipod() / "iPod_Control/Music/F07/two words.mp3"));
    EXPECT_FALSE(stdfs::exists(temp_ / "E.itunesdb_md5"));
    // A missing file and a folder are noted, and the run goes on.
    EXPECT_TRUE(stdfs::is_directory(ipod() / "iPod_Control/Music/F07"));
    ASSERT_EQ(run->problems().size(), 2);
    EXPECT_TRUE(run->problems()[0].startsWith("Batch line 4"));
    EXPECT_TRUE(run->problems()[1].startsWith("Batch line 5"));
}

TEST_F(BatchRunTest, ADeletionOutsideRefusesTheBatchBeforeAnythingRuns) {
    const auto song = ipod() / "iPod_Control/Music/F07/ABCD.mp3";
    writeFile(ipod() / "iPod_Control/iTunes/iTunesDB", "db");
    writeFile(ipod() / "Mellowin.ini", "ini");
    writeFile(other_.path() / "iPod_Control/Music/F00/x.mp3", "x");
    stdfs::create_directories(ipod_.path() / "elsewhere");
    writeFile(ipod_.path() / "elsewhere/keep.txt", "x");
    // By its name F01 is an ordinary song folder; only resolving the link on disk shows that
    // keep.txt lies outside the music folder.
    stdfs::create_directory_symlink(ipod_.path() / "elsewhere", ipod() / "iPod_Control/Music/F01");
    standIn("topc");
    const char* outside[] = {
        "DEL \"E:\\iPod_Control\\iTunes\\iTunesDB\"",
        "DEL E:\\Mellowin.ini",
        "DEL \"E:\\iPod_Control\\Music\"",
        "DEL \"F:\\iPod_Control\\Music\\F00\\x.mp3\"",     // another drive's iPod
        "DEL \"E:\\iPod_Control\\Music\\F01\\keep.txt\"",  // a link that leads out
    };
    for (const char* line : outside) {
        SCOPED_TRACE(line);
        writeFile(song, "x");
        QString error;
        auto run = runToEnd(
            "Z:\r\ntopc.exe -m=E: --force\r\nDEL \"E:\\iPod_Control\\Music\\F07\\ABCD.mp3\"\r\n" +
                std::string(line) + "\r\n",
            &error);
        EXPECT_FALSE(run);
        EXPECT_EQ(
            error,
            QString("Batch line 4 deletes outside the iPod's music folders and the temp folder: ") +
                line);
        EXPECT_TRUE(stdfs::exists(song));
    }
    EXPECT_TRUE(stdfs::exists(ipod() / "iPod_Control/iTunes/iTunesDB"));
    EXPECT_TRUE(stdfs::exists(ipod() / "Mellowin.ini"));
    EXPECT_TRUE(stdfs::exists(other_.path() / "iPod_Control/Music/F00/x.mp3"));
    EXPECT_TRUE(stdfs::exists(ipod_.path() / "elsewhere/keep.txt"));
    EXPECT_EQ(calls(), "");
}

// The music folder itself, or one of its song folders, a link to the user's own folders: the
// delete never reaches what the link points at.
TEST_F(BatchRunTest, ADeleteNeverGoesThroughALinkedMusicFolder) {
    // With Music linked, the path leads to user/F00/letter.txt; with F00 linked, it leads to
    // user/letter.txt. Both files therefore exist in each pass, and both must survive.
    for (const char* linked : {"iPod_Control/Music", "iPod_Control/Music/F00"}) {
        SCOPED_TRACE(linked);
        const auto user = ipod_.path() / "user";
        writeFile(user / "F00/letter.txt", "the user's letter");
        writeFile(user / "letter.txt", "the user's letter");
        // The second pass needs this: the first one ended by removing Music, and a link to F00 can
        // only be made inside an existing folder.
        stdfs::create_directories(ipod() / "iPod_Control/Music");
        stdfs::remove_all(ipod() / linked);
        stdfs::create_directory_symlink(user, ipod() / linked);
        // The result is left unchecked on purpose of the wording above: refusing the batch or
        // noting a problem both satisfy it, as long as the letters stay.
        auto run = runToEnd("DEL \"E:\\iPod_Control\\Music\\F00\\letter.txt\"\r\n");
        EXPECT_TRUE(stdfs::exists(user / "F00/letter.txt"));
        EXPECT_TRUE(stdfs::exists(user / "letter.txt"));
        stdfs::remove(ipod() / linked);
        stdfs::remove_all(user);
    }
}

TEST_F(BatchRunTest, ProgramCallsRunOurStandInsInTheProgramFolderInOrder) {
    // The stand-in leaves a mark that the next line deletes: the DEL must wait for it.
    standIn("topc", "sleep 0.2; : > \"$TMPDIR/mellowin-$(id -u)/E.itunesdb_md5\"");
    const std::string text = win(programs()).substr(0, 2) +
                             "\r\n"
                             "CD " +
                             win(programs()) +
                             "\r\n"
                             "topc.exe -m=E: --force\r\n"
                             "DEL " +
                             win(temp_) + "\\E.itunesdb_md5\r\n";
    auto run = runToEnd(text);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->problems().isEmpty()) << run->problems().join("\n").toStdString();
    EXPECT_EQ(calls(), programs().string() + "\n[-m=E:]\n[--force]\n");
    EXPECT_FALSE(stdfs::exists(temp_ / "E.itunesdb_md5"));
    // The batch's folder changes are its own.
    EXPECT_EQ(platform::fs::DriveMap::current().currentFolder('Z'), "\\");
}

TEST_F(BatchRunTest, QuotesAndShellCharactersInNamesAreOnlyText) {
    standIn("toipod");
    standIn("addsong");
    const std::string text =
        "CD " + win(programs()) +
        "\r\n"
        "toipod.exe -m=E: -n=\"Bob's \"big\" $(touch pwned) & co; 100%|x\" --fwguid=000A27\r\n"
        "addsong.exe -m=E:  --playlist=\"a|b\" --set-title=\"`touch pwned`\" "
        "--set-genre=\"%PATH%\" "
        "\"Z:\\m\\a \"q\" & b;.mp3\"\r\n";
    auto run = runToEnd(text);
    ASSERT_TRUE(run);
    EXPECT_EQ(calls(), programs().string() +
                           "\n[-m=E:]\n[-n=Bob's \"big\" $(touch pwned) & co; 100%|x]\n"
                           "[--fwguid=000A27]\n" +
                           programs().string() +
                           "\n[-m=E:]\n[--playlist=a|b]\n[--set-title=`touch pwned`]\n"
                           "[--set-genre=%PATH%]\n[Z:\\m\\a \"q\" & b;.mp3]\n");
    // Had a shell seen the names, touch would have made this file in the working folder, which the
    // record above shows to be the program folder.
    EXPECT_FALSE(stdfs::exists(programs() / "pwned"));
}

TEST_F(BatchRunTest, TroublesWhileRunningAreNotedAndTheRunGoesOn) {
    writeFile(ipod() / "iPod_Control/Music/F07/ABCD.mp3", "x");
    const std::string text =
        "Q:\r\n"
        "CD E:\\No Such Folder\r\n"
        "topc.exe -m=E: --force\r\n"
        "DEL \"E:\\iPod_Control\\Music\\F07\\ABCD.mp3\"\r\n";
    QString error;
    auto run = runToEnd(text, &error);
    ASSERT_TRUE(run) << error.toStdString();
    EXPECT_EQ(run->problems().size(), 3);
    EXPECT_FALSE(stdfs::exists(ipod() / "iPod_Control/Music/F07/ABCD.mp3"));
}

TEST_F(BatchRunTest, TheDeleteBatchHoldsDeletionsOnly) {
    // It waits on the iPod for the next start: anything but DEL lines in it was not
    // written by the suite.
    standIn("addsong");
    const auto song = ipod() / "iPod_Control/Music/F07/ABCD.mp3";
    writeFile(song, "x");
    writeFile(ipod() / "Mlwdel.bat",
              "DEL \"E:\\iPod_Control\\Music\\F07\\ABCD.mp3\"\r\n"
              "addsong.exe -m=E:  --set-title=\"T\" --set-genre=\"Other\" \"Z:\\etc\\passwd\"\r\n");
    QString error;
    // The addsong line is well formed and would be accepted in another batch; the file's name
    // alone makes it refused. The name on disk, this one and the one loaded below differ in letter
    // case, so the rule cannot depend on the spelling.
    EXPECT_FALSE(BatchRun::load("E:MLWDEL.BAT", &error));
    EXPECT_TRUE(error.startsWith("Batch line 2 is not one a delete batch holds: addsong.exe"))
        << error.toStdString();
    EXPECT_TRUE(stdfs::exists(song));
    writeFile(ipod() / "Mlwdel.bat", "del E:\\iPod_Control\\Music\\F07\\ABCD.mp3\r\ndel \r\n");
    auto run = BatchRun::load("E:\\mlwdel.bat", &error);
    ASSERT_TRUE(run);
    // No event loop is needed: without program calls the run is complete when start() returns.
    run->start();
    EXPECT_TRUE(run->isFinished());
    EXPECT_FALSE(stdfs::exists(song));
    EXPECT_EQ(calls(), "");
}

// The iPod the session works on reaches every program the suite starts, by each way it starts
// them; this process's own environment is never changed (its other threads read it meanwhile).
TEST_F(BatchRunTest, ProgramsGetTheSessionsIpodInTheirOwnEnvironment) {
    const std::string seen =
        R"(printf '%s\n' "$MELLOWIN_IPOD_IDENTITY" >> "$(dirname "$0")/seen.txt")";
    standIn("toipod", seen);
    standIn("topc", seen);
    standIn("addsong", seen);
    // The method is called through this because the new variable of the same name already hides it
    // here.
    const auto ipod = platform::fs::IpodRoot::take(this->ipod());
    ASSERT_TRUE(ipod);
    platform::fs::holdSessionIpod(*ipod);
    const std::string handed = ipod->handedText();
    QString error;
    EXPECT_TRUE(runToEnd("toipod.exe -m=E: -n=\"iPod\"\r\n", &error)) << error.toStdString();
    auto started = startHidden(QStringLiteral("topc.exe -m=E:"));
    testing_support::waitForEnd(*started);
    EXPECT_EQ(::getenv(platform::fs::kIdentityVariable), nullptr);
    startHiddenNoWait(QStringLiteral("addsong.exe -m=E:"));
    const auto lines = [&] {
        const auto file = programs() / "seen.txt";
        return stdfs::exists(file) ? readFile(file) : std::string();
    };
    QElapsedTimer waited;
    waited.start();
    for (std::string now = lines();
         std::count(now.begin(), now.end(), '\n') < 3 && waited.elapsed() < 20000; now = lines())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The held iPod is state of the whole process, so it is let go before the checks and cannot
    // reach the tests that follow.
    platform::fs::holdSessionIpod(std::nullopt);
    EXPECT_EQ(lines(), handed + "\n" + handed + "\n" + handed + "\n");
    EXPECT_FALSE(platform::fs::handedIdentity());
}

// A batch run that talks to its calls hands the program what is sent, in order, what came
// before the program ran included, and hears what it says, the input ending when the caller
// says so; one that does not talk leaves its calls an empty input, and sends nothing.
TEST_F(BatchRunTest, ATalkingBatchsProgramReadsWhatIsSentAndIsHeard) {
    // The script's cat ends only at the end of its input, so a talking run cannot finish before
    // endSending(). Its answer goes to standard output, which is what heard() collects.
    standIn("toipod", R"sh(cat > "$(dirname "$0")/input.txt"; printf 'read %s\n' )sh"
                      R"sh("$(wc -c < "$(dirname "$0")/input.txt")")sh");
    writeFile(ipod() / "mlwU.bat", "toipod.exe -m=E: -n=\"iPod\"\r\n");
    for (const bool talks : {true, false}) {
        SCOPED_TRACE(talks ? "talking" : "not talking");
        QString error;
        auto run = BatchRun::load("E:mlwU.bat", &error);
        ASSERT_TRUE(run) << error.toStdString();
        if (talks) run->talkToCalls();
        // Sent before start(), so no program exists to read it yet; the run has to keep these
        // bytes and deliver them ahead of the later ones.
        EXPECT_EQ(run->send("before it runs, "), talks);
        QEventLoop loop;
        QObject::connect(run.get(), &BatchRun::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        run->start();
        EXPECT_EQ(run->send("once it runs"), talks);
        run->endSending();
        if (!run->isFinished()) loop.exec();
        ASSERT_TRUE(run->isFinished());
        // False for a talking run as well: once the run has finished, no call is left to read
        // anything.
        EXPECT_FALSE(run->send("after its end"));
        // The 16 bytes sent first and the 12 sent after start() make the 28 the program reports.
        // In the second pass the script still empties input.txt, so the first pass's text cannot
        // remain there.
        EXPECT_EQ(readFile(programs() / "input.txt"), talks ? "before it runs, once it runs" : "");
        EXPECT_EQ(run->heard().toStdString(), talks ? "read 28\n" : "");
    }
}

// What is sent reaches the program while the caller's thread stays busy (it runs no events
// meanwhile), a megabyte included: the program never waits for the caller's event loop to be
// told it started, nor to take its input a pipe's worth at a time.
TEST_F(BatchRunTest, WhatIsSentReachesTheProgramWithoutTheEventLoop) {
    standIn("toipod", R"sh(cat > "$(dirname "$0")/input.txt")sh");
    writeFile(ipod() / "mlwU.bat", "toipod.exe -m=E: -n=\"iPod\"\r\n");
    QString error;
    auto run = BatchRun::load("E:mlwU.bat", &error);
    ASSERT_TRUE(run) << error.toStdString();
    run->talkToCalls();
    run->start();
    // 1 << 20 is 1,048,576 bytes, far more than a pipe usually holds, so a single write into the
    // pipe cannot take it all.
    const QByteArray request(1 << 20, 'x');
    EXPECT_TRUE(run->send(request));
    // Counts a file that does not exist yet as 0 bytes, since the program may still be starting
    // while this is polled.
    const auto got = [&] {
        std::error_code ec;
        const auto size = stdfs::file_size(programs() / "input.txt", ec);
        return ec ? 0 : size;
    };
    QElapsedTimer waited;
    waited.start();
    // Sleeping here runs no Qt events, which is the point: the bytes have to arrive without help
    // from this thread. The input is still open too, so delivery may not hang on endSending().
    while (got() < std::size_t(request.size()) && waited.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(got(), std::size_t(request.size()));
    QEventLoop loop;
    QObject::connect(run.get(), &BatchRun::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    run->endSending();
    if (!run->isFinished()) loop.exec();
    EXPECT_TRUE(run->isFinished());
}

TEST_F(BatchRunTest, AMissingBatchFile) {
    QString error;
    EXPECT_FALSE(BatchRun::load("E:nothing.bat", &error));
    // The error repeats the path as the caller gave it, in Windows form, and not the place it
    // stands for on disk.
    EXPECT_EQ(error, "File not found: E:nothing.bat");
}

}  // namespace
