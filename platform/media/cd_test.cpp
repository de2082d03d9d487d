#include "platform/media/cd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/media/media_test_util.h"
#include "platform/testing/test_support.h"

using namespace platform::media;

namespace {

TEST(Cd, ImageListsTracksTextAndReadsPcmExactly) {
    testing_support::TempDir dir;
    auto img = media_test::makeDiscImage(dir.path());
    CdDriveInfo drive{'R', "img", img.cue.string(), true};
    CdDisc disc;
    ASSERT_EQ(disc.open(drive), 0);
    ASSERT_EQ(disc.tracks().size(), 3u);
    EXPECT_TRUE(disc.tracks()[0].audio);
    EXPECT_TRUE(disc.tracks()[1].audio);
    EXPECT_FALSE(disc.tracks()[2].audio);
    EXPECT_EQ(disc.tracks()[0].sectors, 150);
    auto text = disc.cdText();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->album, "Test Album");
    EXPECT_EQ(text->artist, "Test Artist");
    EXPECT_EQ(text->titles[2], "Zweites Lied \xC3\xBC");

    Samples got;
    std::vector<int> pct;
    ASSERT_EQ(disc.readTrack(
                  2,
                  [&](const std::int16_t* p, long n) {
                      got.insert(got.end(), p, p + n * 2);
                      return 0;
                  },
                  [&](int p) { pct.push_back(p); }, [] { return false; }),
              0);
    EXPECT_EQ(got, img.track2);
    EXPECT_EQ(pct.back(), 100);
    EXPECT_EQ(disc.readTrack(3, nullptr, nullptr, nullptr), err::NotAudioTrack);
    EXPECT_EQ(disc.readTrack(9, nullptr, nullptr, nullptr), err::InvalidTrack);

    CdDisc gone;
    EXPECT_EQ(gone.open({'S', "x", (dir / "none.cue").string(), true}), err::DriveNotReady);
    testing_support::writeFile(dir / "bad.cue",
                               "FILE \"nothing.bin\" BINARY\n  TRACK 01 AUDIO\n garbage");
    CdDisc bad;
    EXPECT_NE(bad.open({'T', "x", (dir / "bad.cue").string(), true}), 0);
}

// An image taken away while it is being opened (the disc leaving the drive mid-rip) is a
// drive without a disc. The library's own answer to a sheet it cannot open is to end the
// program, from whatever thread asked: that took a rip's window down, once, on a busy machine.
TEST(Cd, AnImageThatGoesWhileItIsOpenedIsNoDisc) {
    testing_support::TempDir dir;
    auto img = media_test::makeDiscImage(dir.path());
    const CdDriveInfo drive{'R', "img", img.cue.string(), true};
    const auto away = dir / "away.cue";
    std::atomic<bool> flipping{true};
    std::thread flipper([&] {
        std::error_code ec;
        while (flipping) {
            std::filesystem::rename(img.cue, away, ec);
            std::filesystem::rename(away, img.cue, ec);
        }
    });
    int opened = 0, gone = 0, other = 0;
    // Both outcomes are seen many times over, however the two threads are given the cores.
    for (int round = 0; round < 20000 || opened < 50 || gone < 50; ++round) {
        CdDisc disc;
        const int r = disc.open(drive);
        ++(r == 0 ? opened : r == err::DriveNotReady ? gone : other);
    }
    flipping = false;
    flipper.join();
    EXPECT_EQ(other, 0);
    CdDisc disc;
    ASSERT_EQ(disc.open(drive), 0);
    EXPECT_EQ(disc.tracks().size(), 3u);
}

TEST(Cd, XmcdCacheEntriesAreRead) {
    auto info = parseXmcd(
        "# xmcd\nDISCID=12345678\nDTITLE=Some Band / Their \xE9 Album\nDYEAR=1987\n"
        "DGENRE=Rock\nTTITLE0=One\nTTITLE1=Two part\nTTITLE1= continued\nTTITLEx=bad\n");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->artist, "Some Band");
    EXPECT_EQ(info->album, "Their \xC3\xA9 Album");  // Windows-1252 bytes read as such
    EXPECT_EQ(info->year, "1987");
    EXPECT_EQ(info->titles[1], "One");
    EXPECT_EQ(info->titles[2], "Two part continued");
    EXPECT_FALSE(parseXmcd("garbage without keys"));
}

TEST(Cd, CoverNamesStayInsideTheCoversFolder) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir / "covers");
    testing_support::writeFile(dir / "covers" / "A - B.jpg", "\xFF\xD8jpeg");
    testing_support::writeFile(dir / "secret.jpg", "\xFF\xD8jpeg");
    setenv("MELLOWIN_COVERS", (dir / "covers").c_str(), 1);
    EXPECT_EQ(findCover("", "A", "B"), (dir / "covers" / "A - B.jpg").string());
    EXPECT_EQ(findCover("", "..", "../../secret"), "");
    EXPECT_EQ(findCover("", "", ""), "");
    testing_support::writeFile(dir / "cover.png", "png");
    EXPECT_EQ(findCover(dir.path().string(), "x", "y"), (dir / "cover.png").string());
}

// The image list is one of the user's settings: it lives in XDG_CONFIG_HOME when that is set.
TEST(Cd, TheImageListFollowsTheSettingsFolder) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir / "config" / "mellowin");
    std::filesystem::create_directories(dir / "home" / ".config" / "mellowin");
    testing_support::writeFile(dir / "config" / "mellowin" / "cd-images", "/discs/mine.cue\n");
    testing_support::writeFile(dir / "home" / ".config" / "mellowin" / "cd-images",
                               "/discs/other.cue\n");
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    unsetenv("MELLOWIN_CD_IMAGES");
    std::vector<std::string> images;
    for (const CdDriveInfo& d : cdDrives())
        if (d.image) images.push_back(d.device);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(images, std::vector<std::string>{"/discs/mine.cue"});
}

}  // namespace

namespace {

// A disc without CD-TEXT is named from the local cache, found by its CD information id.
TEST(Cd, DiscIdFindsTheCacheEntry) {
    testing_support::TempDir dir;
    auto img = media_test::makeDiscImage(dir.path());
    std::string cue = testing_support::readFile(img.cue);
    std::string plain;
    std::istringstream in(cue);
    for (std::string line; std::getline(in, line);)
        if (line.find("TITLE") == std::string::npos && line.find("PERFORMER") == std::string::npos)
            plain += line + "\n";
    testing_support::writeFile(img.cue, plain);
    CdDisc disc;
    ASSERT_EQ(disc.open({'R', "img", img.cue.string(), true}), 0);
    EXPECT_FALSE(disc.cdText());
    // Tracks at 2, 4 and 6 seconds (with the lead-in), 5 seconds long, 3 tracks.
    EXPECT_EQ(disc.cddbDiscId(), 0x0C000503u);

    std::filesystem::create_directories(dir / "cache" / "rock");
    testing_support::writeFile(dir / "cache" / "rock" / "0c000503",
                               "# xmcd\nDTITLE=Cached Band / Cached Album\nDYEAR=2001\n"
                               "DGENRE=Rock\nTTITLE0=Alpha\nTTITLE1=Beta\n");
    setenv("MELLOWIN_CDDB_CACHE", (dir / "cache").c_str(), 1);
    auto info = cddbCacheLookup(disc.cddbDiscId());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->album, "Cached Album");
    EXPECT_EQ(info->titles[2], "Beta");
    EXPECT_FALSE(cddbCacheLookup(0x01020304));
}

}  // namespace

// The disc watch opens the image every second on the window's thread while a rip reads it on
// its own: the library's image reader is not made for two threads at once, and once crashed
// the program on a busy machine. Both go on together here for long enough to meet.
TEST(Cd, AnImageIsListedAndReadFromTwoThreadsAtOnce) {
    testing_support::TempDir dir;
    auto img = media_test::makeDiscImage(dir.path());
    const CdDriveInfo drive{'R', "img", img.cue.string(), true};
    std::atomic<bool> reading{true};
    std::atomic<int> listed{0}, unlisted{0};
    std::thread watch([&] {
        while (reading) {
            CdDisc disc;
            (disc.open(drive) == 0 && disc.tracks().size() == 3u ? listed : unlisted)++;
            if (disc.cdText()) listed++;
        }
    });
    int unread = 0, wrong = 0;
    // The reads go on until the other thread has listed the disc a few times as well: on a
    // busy machine it may start only after many rounds. The cap only keeps a thread that
    // never lists from holding the test.
    for (int round = 0; round < 200 || (listed + unlisted < 10 && round < 20000); ++round) {
        CdDisc disc;
        Samples got;
        if (disc.open(drive) != 0 || disc.readTrack(
                                         2,
                                         [&](const std::int16_t* p, long n) {
                                             got.insert(got.end(), p, p + n * 2);
                                             return 0;
                                         },
                                         [](int) {}, [] { return false; }) != 0) {
            ++unread;
            continue;
        }
        if (got != img.track2) ++wrong;
    }
    reading = false;
    watch.join();
    EXPECT_EQ(unread, 0) << "rounds whose read failed";
    EXPECT_EQ(wrong, 0) << "rounds that read other samples";
    EXPECT_GT(listed.load(), 0);
    EXPECT_EQ(unlisted.load(), 0) << "the disc seemed gone while it was read";
}
