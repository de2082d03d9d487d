#include "platform/fs/fs.h"
#include "platform/fs/target_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>
#include <stdexcept>

#include "platform/testing/test_support.h"

namespace fs = platform::fs;
using testing_support::TempDir;
using testing_support::writeFile;

TEST(DriveMap, ParsesDriveListAndIgnoresJunk) {
    TempDir a, b;
    auto map = fs::DriveMap::fromText("E:=" + a.path().string() + "; f=" + b.path().string() +
                                      "\n#comment\nbogus;1:=/x;GG:=/y");
    ASSERT_TRUE(map.folderOf('e'));
    EXPECT_EQ(*map.folderOf('E'), a.path());
    EXPECT_EQ(*map.folderOf('F'), b.path());
    EXPECT_FALSE(map.folderOf('G'));
    EXPECT_EQ(*map.folderOf('Z'), "/");
    EXPECT_EQ(map.letters(), (std::vector<char>{'E', 'F', 'Z'}));
}

TEST(DriveMap, ResolvesComponentsWithoutRegardToCase) {
    TempDir ipod;
    writeFile(ipod / "iPod_Control/iTunes/iTunesDB", "x");
    writeFile(ipod / "iPod_Control/Music/F03/ABCD.mp3", "x");
    writeFile(ipod / "Mika \u0141\u00f3d\u017a Trio/Song.mp3", "x");
    writeFile(ipod / "\u00e5ngstr\u00d6m/x", "x");
    auto map = fs::DriveMap::fromText("E:=" + ipod.path().string());

    struct Case {
        const char* win;
        std::string native;
    } cases[] = {
        {"E:\\IPOD_CONTROL\\itunes\\itunesdb", (ipod / "iPod_Control/iTunes/iTunesDB").string()},
        {"e:/ipod_control/music/f03/abcd.MP3", (ipod / "iPod_Control/Music/F03/ABCD.mp3").string()},
        // Drive-relative: against the drive's current folder, the root by default.
        {"E:iPod_Control\\Music\\F03\\ABCD.mp3",
         (ipod / "iPod_Control/Music/F03/ABCD.mp3").string()},
        // A file that does not exist yet keeps its spelling below the last match.
        {"E:\\ipod_control\\New\\Song.mp3", (ipod / "iPod_Control/New/Song.mp3").string()},
        // ".." never climbs above the drive's root.
        {"E:\\..\\..\\etc\\passwd", (ipod / "etc/passwd").string()},
        // Letter case folds in every script, as the user's folder names use them.
        {"E:\\mika \u0142\u00f3d\u017a trio\\SONG.mp3",
         (ipod / "Mika \u0141\u00f3d\u017a Trio/Song.mp3").string()},
        {"E:\\MIKA \u0141\u00d3D\u0179 TRIO\\song.mp3",
         (ipod / "Mika \u0141\u00f3d\u017a Trio/Song.mp3").string()},
        {"E:\\\u00c5ngstr\u00f6m\\x", (ipod / "\u00e5ngstr\u00d6m/x").string()},
        {"E:\\", ipod.path().string()},
        {"E:", ipod.path().string()},
        {"Z:\\tmp", "/tmp"},
    };
    for (const auto& c : cases) {
        auto native = map.toNative(c.win);
        ASSERT_TRUE(native) << c.win;
        EXPECT_EQ(native->string(), c.native) << c.win;
        // An open of the name finds the same file, or says there is none.
        errno = 0;
        const fs::OpenedPath opened = map.open(c.win, O_RDONLY);
        if (std::filesystem::exists(c.native)) {
            EXPECT_GE(opened.fd, 0) << c.win;
            EXPECT_EQ(opened.path.string(), c.native) << c.win;
            struct stat a {
            }, b{};
            EXPECT_TRUE(::fstat(opened.fd, &a) == 0 && ::stat(c.native.c_str(), &b) == 0 &&
                        a.st_ino == b.st_ino && a.st_dev == b.st_dev)
                << c.win;
        } else {
            EXPECT_EQ(opened.fd, -1) << c.win;
            EXPECT_EQ(errno, ENOENT) << c.win;
        }
        if (opened.fd >= 0) ::close(opened.fd);
    }
    EXPECT_EQ(map.open("Q:\\unmapped", O_RDONLY).fd, -1);
    EXPECT_EQ(map.open("relative\\path", O_RDONLY).fd, -1);
    EXPECT_FALSE(map.toNative("relative\\path"));
    EXPECT_FALSE(map.toNative("Q:\\unmapped"));
    EXPECT_FALSE(map.toNative("\\\\server\\share\\x"));

    map.setCurrentFolder('E', "\\iPod_Control\\Music");
    EXPECT_EQ(map.toNative("E:F03\\ABCD.mp3")->string(),
              (ipod / "iPod_Control/Music/F03/ABCD.mp3").string());
}

TEST(DriveMap, NativeToWindowsPicksTheLongestMappedFolder) {
    TempDir ipod;
    auto map = fs::DriveMap::fromText("E:=" + ipod.path().string());
    EXPECT_EQ(map.toWindows(ipod / "iPod_Control/Music"), "E:\\iPod_Control\\Music");
    EXPECT_EQ(map.toWindows(ipod.path()), "E:\\");
    EXPECT_EQ(map.toWindows("/usr/share/doc"), "Z:\\usr\\share\\doc");
    EXPECT_EQ(map.toWindows("/"), "Z:\\");
    EXPECT_EQ(map.toWindows("relative"), "");
    // Round trip.
    EXPECT_EQ(map.toNative(map.toWindows("/usr/share"))->string(), "/usr/share");
}

TEST(DriveMap, DriveTypes) {
    TempDir ipod, plain;
    writeFile(ipod / "iPod_Control/iTunes/iTunesDB", "x");
    auto map = fs::DriveMap::fromText("E:=" + ipod.path().string() +
                                      ";F:=" + plain.path().string() + ";G:=/no/such/folder");
    EXPECT_EQ(map.driveType('E'), fs::DriveType::Removable);
    EXPECT_EQ(map.driveType('F'), fs::DriveType::Fixed);
    EXPECT_EQ(map.driveType('G'), fs::DriveType::NoRootDir);
    EXPECT_EQ(map.driveType('Q'), fs::DriveType::Unknown);
    // A folder that does not exist is not listed as a drive.
    EXPECT_EQ(map.letters(), (std::vector<char>{'E', 'F', 'Z'}));
}

// Mounted iPods come from the mount table the run is given, never from the machine's: a
// test builds its own, and an iPod plugged into the machine changes nothing in it.
TEST(DriveMap, AMountedIPodGetsTheNextFreeLetterFromTheGivenMountTable) {
    TempDir ipod, plain, tables;
    writeFile(ipod / "iPod_Control/iTunes/iTunesDB", "x");
    writeFile(tables / "mountinfo",
              "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
              "41 22 8:17 / " +
                  ipod.path().string() + " rw - vfat /dev/sdb1 rw\n");
    const std::string mountsWas =
        std::getenv("MELLOWIN_MOUNTS") ? std::getenv("MELLOWIN_MOUNTS") : "";
    setenv("MELLOWIN_DRIVES", ("D:=" + plain.path().string()).c_str(), 1);
    setenv("MELLOWIN_MOUNTS", (tables / "mountinfo").c_str(), 1);
    fs::DriveMap::reload();
    EXPECT_EQ(fs::DriveMap::current().folderOf('E'), ipod.path());
    EXPECT_EQ(fs::DriveMap::current().driveType('E'), fs::DriveType::Removable);
    EXPECT_EQ(fs::DriveMap::current().driveType('Z'), fs::DriveType::Fixed);

    setenv("MELLOWIN_MOUNTS", "/dev/null", 1);
    fs::DriveMap::reload();
    EXPECT_FALSE(fs::DriveMap::current().folderOf('E'));
    EXPECT_EQ(fs::DriveMap::current().letters(), (std::vector<char>{'D', 'Z'}));

    setenv("MELLOWIN_MOUNTS", mountsWas.c_str(), 1);
    unsetenv("MELLOWIN_DRIVES");
    fs::DriveMap::reload();
}

TEST(Paths, AttributesSpaceAndTempFolderThroughTheCurrentMap) {
    TempDir ipod, tmp;
    writeFile(ipod / "Song.mp3", "abc");
    setenv("MELLOWIN_DRIVES", ("E:=" + ipod.path().string()).c_str(), 1);
    setenv("TMPDIR", tmp.path().c_str(), 1);
    fs::DriveMap::reload();

    EXPECT_TRUE(fs::exists("E:\\song.MP3"));
    EXPECT_FALSE(fs::isFolder("E:\\song.mp3"));
    EXPECT_TRUE(fs::isFolder("E:\\"));
    EXPECT_FALSE(fs::exists("E:\\missing"));
    EXPECT_FALSE(fs::exists("Q:\\"));
    auto space = fs::space("E:");
    ASSERT_TRUE(space);
    EXPECT_GT(space->total, 0u);
    EXPECT_LE(space->free, space->total);

    std::string temp = fs::tempFolder();
    EXPECT_EQ(temp.back(), '\\');
    EXPECT_EQ(temp.rfind("Z:\\", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(fs::tempFolderNative().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(fs::logicalDriveStrings(), std::string("E:\\\0Z:\\\0", 8));
    EXPECT_EQ(fs::toWindows(fs::programFolderNative()), fs::programFolder());
    unsetenv("MELLOWIN_DRIVES");
    fs::DriveMap::reload();
}

// The name under $TMPDIR taken by something that is not a private folder of ours: the run
// settles on one numbered neighbour, never the shared folder and never a new one per call.
TEST(Paths, TempFolderTakenByOthersFallsBackToOneStableFolder) {
    TempDir tmp, elsewhere;
    setenv("TMPDIR", tmp.path().c_str(), 1);
    const std::string name = "mellowin-" + std::to_string(::getuid());

    // Ours but left open to others: made private again.
    std::filesystem::create_directory(tmp / name);
    ::chmod((tmp / name).c_str(), 0755);
    EXPECT_EQ(fs::tempFolderNative(), tmp / name);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::filesystem::remove(tmp / name);

    // A symlink planted under our name is never followed; neither is a file.
    std::filesystem::create_directory_symlink(elsewhere.path(), tmp / name);
    writeFile(tmp / (name + ".1"), "not a folder");
    const auto first = fs::tempFolderNative();
    EXPECT_EQ(first, tmp / (name + ".2"));
    EXPECT_EQ(fs::tempFolderNative(), first);
    ASSERT_EQ(::lstat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));

    // Every neighbour taken: a clear refusal rather than the shared folder.
    for (int n = 2; n <= 16; ++n) {
        std::filesystem::remove(tmp / (name + "." + std::to_string(n)));
        writeFile(tmp / (name + "." + std::to_string(n)), "x");
    }
    try {
        fs::tempFolderNative();
        ADD_FAILURE() << "a temp folder was handed out although every name was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find((tmp / name).string()), std::string::npos) << e.what();
    }
    unsetenv("TMPDIR");
}

TEST(Text, DecodesUtf8OrWindows1252) {
    EXPECT_EQ(fs::toUtf8("Mot\xc3\xb6rhead"), "Mot\xc3\xb6rhead");
    EXPECT_EQ(fs::toUtf8("Mot\xf6rhead"), "Mot\xc3\xb6rhead");
    EXPECT_EQ(fs::toUtf8("\x80 \x93x\x94"), "\xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d");
    EXPECT_EQ(fs::toUtf8("\xe6\x9d\xb1\xe4\xba\xac"), "\xe6\x9d\xb1\xe4\xba\xac");
    EXPECT_FALSE(fs::isValidUtf8("\xc0\xaf"));      // overlong
    EXPECT_FALSE(fs::isValidUtf8("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(fs::isValidUtf8("\xe6\x9d"));      // cut off
}

// A name longer than a file system takes is cut in its stem, after a whole character, and
// keeps its collision number and its extension whole.
TEST(FileNames, FitInTheBytesANameMayHave) {
    const std::string kana = "\xE3\x81\x82";  // one character, three bytes
    std::string longKana;
    for (int i = 0; i < 100; ++i) longKana += kana;  // 300 bytes
    const struct {
        std::string name, suffix;
        std::size_t max;
        std::string want;
    } cases[] = {
        {"Short.mp3", "", 255, "Short.mp3"},
        {"Short.mp3", " (2)", 255, "Short (2).mp3"},
        {"abcdefgh.wav", "", 10, "abcdef.wav"},
        {"abcdefgh.wav", " (2)", 10, "ab (2).wav"},
        // Cut before a character that would not fit whole.
        {"a" + kana + kana + ".ogg", "", 7, "a.ogg"},
        {"a" + kana + kana + ".ogg", "", 9, "a" + kana + ".ogg"},
        {longKana + ".m4a", " (12)", 255, longKana.substr(0, 246) + " (12).m4a"},
        // A dot early in a title is no extension.
        {"Mr. Jones and the long road home", "", 12, "Mr. Jones an"},
        {".hidden", "", 4, ".hid"},
    };
    for (const auto& c : cases) {
        const std::string got = platform::fs::fitFileName(c.name, c.suffix, c.max);
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_LE(got.size(), c.max) << c.name;
        EXPECT_TRUE(platform::fs::isValidUtf8(got)) << c.name;
    }
}

// The names one run gives the songs it writes into one folder: names that clash only once
// cleaned, or only in letter case in any script, or only once cut to the bytes a name may
// have, stay apart; a name that cleans to nothing is a proper name with its extension; none
// leaves its folder; a song that asks again gets what it was given.
TEST(FileNames, ARunGivesEachSongANameOfItsOwnInItsFolder) {
    std::string cyrillic, emoji;
    for (int i = 0; i < 150; ++i) cyrillic += "\xD0\x96";      // Ж, 300 bytes
    for (int i = 0; i < 67; ++i) emoji += "\xF0\x9F\x8E\xB5";  // a note, 268 bytes
    const std::string ascii(250, 'a');
    const struct {
        std::string folder, wanted, song, want;
    } cases[] = {
        {"A", "Song.mp3", "1", "Song.mp3"},
        {"A", "SONG.MP3", "2", "SONG (2).MP3"},
        {"A", "song.mp3", "3", "song (3).mp3"},
        {"A", "Song.mp3", "1", "Song.mp3"},  // the same song again
        {"B", "Song.mp3", "2", "Song.mp3"},  // another folder
        {"A", "a/b.mp3", "4", "a-b.mp3"},
        {"A", "a\\b.mp3", "5", "a-b (2).mp3"},
        {"A", ".mp3", "6", "Title.mp3"},
        {"A", "", "7", "Title (2).mp3"},
        {"A", "..", "8", "Title (3).mp3"},
        {"A", " ... .mp3", "9", "Title (4).mp3"},
        {"A", "Tab\there\x7f.mp3", "10", "Tabhere.mp3"},
        {"A",
         "\xC5\x81\xC3\xB3"
         "d\xC5\xBA.mp3",
         "11",
         "\xC5\x81\xC3\xB3"
         "d\xC5\xBA.mp3"},
        {"A",
         "\xC5\x82\xC3\xB3"
         "d\xC5\xBA.MP3",
         "12",
         "\xC5\x82\xC3\xB3"
         "d\xC5\xBA (2).MP3"},
        {"A", ascii + ".mp3", "13", ascii + ".mp3"},
        {"A", ascii + "xy.mp3", "14", ascii + "x.mp3"},
        {"A", ascii + "xz.mp3", "15", ascii.substr(0, 247) + " (2).mp3"},
        {"A", cyrillic + ".mp3", "16", cyrillic.substr(0, 250) + ".mp3"},
        {"A", cyrillic + "x.mp3", "17", cyrillic.substr(0, 246) + " (2).mp3"},
        {"A", emoji + "xx.mp3", "18", emoji.substr(0, 248) + ".mp3"},
    };
    platform::fs::TargetNames names;
    std::set<std::string> given;
    for (const auto& c : cases) {
        const std::string got = names.claim(c.folder, c.wanted, c.song, ".mp3");
        EXPECT_EQ(got, c.want) << c.wanted.substr(0, 40);
        EXPECT_LE(got.size(), platform::fs::kMaxNameBytes);
        EXPECT_TRUE(platform::fs::isValidUtf8(got));
        EXPECT_EQ(got.find_first_of("/\\"), std::string::npos);
        EXPECT_NE(got.front(), '.');
        given.insert(c.folder + "/" + platform::fs::foldedName(got));
    }
    EXPECT_EQ(given.size(), std::size(cases) - 1);  // one song asked twice
}
