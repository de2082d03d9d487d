/*
 * GoogleTest cases that drive the profile functions against real ini files and compare the values
 * read, the error codes and the exact bytes left on disk. Each test works in a TempDir of its own,
 * so no test depends on another's file. Two tests fork, one to write without root's rights and one
 * to write from two processes at the same time; there the child reports through its exit status
 * and the parent judges the outcome.
 */
#include "platform/profile/profile.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/test_support.h"

namespace profile = platform::profile;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// The blank after %T is trimmed, while the two blanks on each side inside the quotes of Quoted
// stay. Empty gives an empty text, which must stay distinct from the nothing that Missing gives.
TEST(Profile, ReadsWithWindowsRules) {
    TempDir dir;
    auto ini = dir / "Mellowin.ini";
    writeFile(ini,
              "; comment\r\n[General]\r\nExportLayout = %A\\%L\\%T \r\nEmpty=\r\n"
              "Quoted=\"  padded  \"\r\n[stream]\r\nStreamPort=5555x\r\nNeg=-12\r\n"
              "[General]\r\nExportLayout=second section ignored\r\n");
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> want;
    } cases[] = {
        {"GENERAL", "exportlayout", "%A\\%L\\%T"}, {"General", "Empty", ""},
        {"General", "Quoted", "  padded  "},       {"General", "Missing", std::nullopt},
        {"Nowhere", "ExportLayout", std::nullopt}, {"STREAM", "streamport", "5555x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(profile::readString(ini, c.section, c.key), c.want) << c.section << "/" << c.key;
    // The digits before the x count: 5555x reads as 5555, not as the default 1.
    EXPECT_EQ(profile::readInt(ini, "Stream", "StreamPort", 1), 5555);
    EXPECT_EQ(profile::readInt(ini, "Stream", "Neg", 1), -12);
    // With -1 as default, a missing key can be told from the 0 that a value without a leading
    // number reads as.
    EXPECT_EQ(profile::readInt(ini, "Stream", "Missing", -1), -1);
    EXPECT_EQ(profile::readString(dir / "nofile.ini", "a", "b"), std::nullopt);
    EXPECT_EQ(profile::lastError(), profile::ErrorCode::FileNotFound);
    // A repeated section is listed each time it occurs, in file order and with the file's
    // spelling, although readString above took ExportLayout from the first [General] alone.
    EXPECT_EQ(profile::sectionNames(ini),
              (std::vector<std::string>{"General", "stream", "General"}));
}

TEST(Profile, WritesCreateReplaceAndPassUntouchedLinesThrough) {
    TempDir dir;
    auto ini = dir / "sub" / "x.ini";
    EXPECT_FALSE(profile::writeString(ini, "General", "a", "1"));  // folder missing
    // A write makes the file, its sections and its keys but not the folder, so the folder has to
    // exist before the next call can succeed.
    std::filesystem::create_directories(dir / "sub");
    ASSERT_TRUE(profile::writeString(ini, "General", "noCDRmsg", "True"));
    ASSERT_TRUE(profile::writeString(ini, "MP3", "BITRATE", "320"));
    // The line keeps the spelling of its first write: noCDRmsg stays and only True becomes False.
    ASSERT_TRUE(profile::writeString(ini, "general", "NOCDRMSG", "False"));  // replaces
    ASSERT_TRUE(profile::writeString(ini, "GENERAL", "ExportLayout", "%A\\%L\\%T"));
    // The carriage return and the line feed each become a blank, hence two blanks in the expected
    // text. Written raw, the second half would stand in the file as a line of its own.
    ASSERT_TRUE(profile::writeString(ini, "General", "note", "two\r\nlines"));
    EXPECT_EQ(readFile(ini),
              "[General]\r\nnoCDRmsg=False\r\nExportLayout=%A\\%L\\%T\r\nnote=two  lines\r\n"
              "[MP3]\r\nBITRATE=320\r\n");
    // Delete a key; deleting what is not there changes nothing.
    ASSERT_TRUE(profile::writeString(ini, "General", "note", std::nullopt));
    // Deleting from a section that does not exist succeeds and must not create [Nope] on the way.
    ASSERT_TRUE(profile::writeString(ini, "Nope", "x", std::nullopt));
    ASSERT_TRUE(profile::deleteSection(ini, "mp3"));
    EXPECT_EQ(readFile(ini), "[General]\r\nnoCDRmsg=False\r\nExportLayout=%A\\%L\\%T\r\n");

    // Bytes the suite does not edit pass through, comments and odd lines included.
    auto odd = dir / "odd.ini";
    writeFile(odd, "junk line\n[A]\n; keep me\nk = v\n\n[B]\nx=\xe9t\xe9\n");
    // The new key goes after the last filled line of [A], before the blank line that separates it
    // from [B], and takes the file's bare line feeds instead of the usual CR LF.
    ASSERT_TRUE(profile::writeString(odd, "A", "new", "1"));
    EXPECT_EQ(readFile(odd), "junk line\n[A]\n; keep me\nk = v\nnew=1\n\n[B]\nx=\xe9t\xe9\n");
    // Windows-1252 bytes read as text.
    EXPECT_EQ(profile::readString(odd, "B", "x"), "\xc3\xa9t\xc3\xa9");

    // A value written again as the file holds it leaves the file alone: it is not replaced
    // (on the iPod every replace is a synced write). A value that differs, if only in case
    // or in the blanks around it, is written.
    struct stat before {
    }, after{};
    // A rename puts a new inode at the path, so an unchanged inode number shows that the file was
    // not replaced.
    ASSERT_EQ(::stat(odd.c_str(), &before), 0);
    ASSERT_TRUE(profile::writeStrings(odd, {{"a", "NEW", "1"}, {"B", "x", "\xe9t\xe9"}}));
    ASSERT_EQ(::stat(odd.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The value is the same, but the file has blanks around the equals sign, so the whole line is
    // rewritten as k=v.
    ASSERT_TRUE(profile::writeString(odd, "A", "k", "v"));
    EXPECT_EQ(readFile(odd), "junk line\n[A]\n; keep me\nk=v\nnew=1\n\n[B]\nx=\xe9t\xe9\n");
    ASSERT_TRUE(profile::writeString(odd, "A", "new", "1 "));
    EXPECT_EQ(readFile(odd), "junk line\n[A]\n; keep me\nk=v\nnew=1 \n\n[B]\nx=\xe9t\xe9\n");
}

// Many values at once leave the file as that many single writes would, starting from no
// file, a file with the sections already, odd line ends and a byte-order mark; a list with
// one bad name writes none of them.
TEST(Profile, ManyValuesAtOnceLeaveWhatOneAtATimeWould) {
    const std::vector<profile::Value> values = {
        {"General", "noCDRmsg", "True"},     {"MP3", "BITRATE", "320"},
        {"general", "NOCDRMSG", "False"},    {"STREAM", "Genre", "Other"},
        {"General", "old", std::nullopt},    {"Nope", "x", std::nullopt},
        {"General", "note", "two\r\nlines"}, {"stream", "BitRate", "320"},
    };
    const std::optional<std::string> starts[] = {
        std::nullopt,
        "[General]\r\nold=1\r\n\r\n[MP3]\r\nBITRATE=128\r\n",
        "junk\n[STREAM]\n; keep\nGenre = Rock\n",
        "\xEF\xBB\xBF[General]\r\nold=1\r\n",
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.value_or("(no file)"));
        TempDir dir;
        const auto one = dir / "one.ini", all = dir / "all.ini";
        if (start) writeFile(one, *start), writeFile(all, *start);
        for (const auto& v : values)
            ASSERT_TRUE(profile::writeString(one, v.section, v.key, v.value));
        ASSERT_TRUE(profile::writeStrings(all, values));
        EXPECT_EQ(readFile(all), readFile(one));

        const std::string before = readFile(all);
        // The first value is a good one and would show up in the file if the values were written
        // as they are checked; the empty key after it must stop both.
        EXPECT_FALSE(profile::writeStrings(all, {{"A", "k", "changed"}, {"General", "", "1"}}));
        EXPECT_EQ(profile::lastError(), profile::ErrorCode::InvalidName);
        EXPECT_EQ(readFile(all), before);
    }
}

TEST(Profile, UnreadableFileIsNeverReplaced) {
    TempDir dir;
    auto ini = dir / "locked.ini";
    writeFile(ini, "[A]\r\nk=v\r\n");
    ::chmod(ini.c_str(), 0);
    // The write is refused for the file it cannot read, though it may write beside it.
    auto refused = [&] {
        // The access check comes first so that the test fails, and does not pass by accident, when
        // the current user can read the file after all.
        return ::access(ini.c_str(), R_OK) != 0 && !profile::writeString(ini, "A", "k", "w") &&
               profile::lastError() == profile::ErrorCode::AccessDenied;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(refused());
    } else {
        // Root reads every file: the write is made by an unprivileged user, in a child.
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ::chmod(dir.path().c_str(), 0777);
        // Root's rights cannot be taken back once dropped, so they are dropped in a child and the
        // test process keeps its own. The folder was opened to everyone above, which leaves the
        // unreadable file as the reason for a refusal.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The groups go before the user: after setuid the process would no longer have the
            // right to change them.
            bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
                           ::setuid(nobody->pw_uid) == 0;
            ::_exit(!dropped ? 2 : refused() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the unprivileged write (status " << status << ", 2: could not drop root)";
    }
    ::chmod(ini.c_str(), 0644);
    EXPECT_EQ(readFile(ini), "[A]\r\nk=v\r\n");
}

// ConfigParser lowers key names but compares section names exactly, so reading c['STREAM'] also
// shows that the write to "stream" changed the existing section. Interpolation is off because the
// percent signs of ExportLayout would otherwise be taken as references.
TEST(Profile, PythonConfigParserReadsWhatWeWrite) {
    ASSERT_TRUE(testing_support::requireProgram("python3"));
    TempDir dir;
    auto ini = dir / "Mellowin.ini";
    ASSERT_TRUE(profile::writeString(ini, "General", "ExportLayout", "%A\\%L\\%T"));
    ASSERT_TRUE(profile::writeString(ini, "General", "'debugLevel", "1"));
    ASSERT_TRUE(profile::writeString(ini, "STREAM", "NAME", "Caf\xc3\xa9 Radio"));
    ASSERT_TRUE(profile::writeString(ini, "stream", "name", "Caf\xc3\xa9 Radio 2"));
    auto r = testing_support::run({"python3", "-c",
                                   "import configparser,sys\n"
                                   "c=configparser.ConfigParser(interpolation=None)\n"
                                   "c.read(sys.argv[1], encoding='utf-8')\n"
                                   "print(c['General']['exportlayout'], "
                                   "c['General'][\"'debuglevel\"], c['STREAM']['name'])\n",
                                   ini.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "%A\\%L\\%T 1 Caf\xc3\xa9 Radio 2\n");
}

// Both processes read, change and replace the same file 150 times. If one wrote back a copy read
// before the other's write, that other key would be missing from the counts at the end.
TEST(Profile, TwoProcessesWritingAtOnceLoseNothing) {
    TempDir dir;
    auto ini = dir / "shared.ini";
    constexpr int kEach = 150;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const char* who = child == 0 ? "child" : "parent";
    bool ok = true;
    for (int i = 0; i < kEach; ++i)
        ok &= profile::writeString(ini, who, "k" + std::to_string(i), std::to_string(i));
    // The loop above runs in both processes; the child leaves here, so the checks below and the
    // removal of the folder happen once, in the parent.
    if (child == 0) ::_exit(ok ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(profile::keyNames(ini, "parent").size(), size_t(kEach));
    EXPECT_EQ(profile::keyNames(ini, "child").size(), size_t(kEach));
    EXPECT_EQ(profile::readString(ini, "child", "k149"), "149");
}
