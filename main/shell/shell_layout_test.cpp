// The window's arithmetic and rules, without a window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>

#include "common/shutdown.h"
#include "main/shell/drive_space.h"
#include "main/shell/shell_layout.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"

using namespace shell;

TEST(LayoutPassTest, FitsColumnsListsAndPanelsToTheWindow) {
    struct Case {
        int width, height;
        int outWidth, outHeight;  // after the minimum
        int playlists, plBotTop, list;
        int listWidth, listHeight, panelLeft, graphLeft, mp3Left, titleLeft;
    };
    // In the first row the heights are 10680 - 4770 = 5910 for the playlist frame, 5910 - 400 =
    // 5510 for its list and 10680 - 2340 = 8340 for the songs. The last row is 12510 wider, and
    // the song list's width and the left edges of the panel and the graph all grow by exactly
    // that.
    const Case cases[] = {
        // The minimum size, and anything below it, is 11610 x 10680.
        {11610, 10680, 11610, 10680, 5910, 8750, 5510, 6680, 8340, 9215, 9390, 2662, 938},
        {9000, 7000, 11610, 10680, 5910, 8750, 5510, 6680, 8340, 9215, 9390, 2662, 938},
        {11610, 20000, 11610, 20000, 15230, 18070, 14830, 6680, 17660, 9215, 9390, 2662, 938},
        // 1600 x 1000 pixels of client area.
        {24120, 15465, 24120, 15465, 10695, 13535, 10295, 19190, 13125, 21725, 21900, 8918, 7192},
    };
    for (const auto& c : cases) {
        LayoutInput in;
        in.width = c.width;
        in.height = c.height;
        const LayoutResult r = layoutPass(in);
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        EXPECT_FALSE(r.skipped);
        EXPECT_EQ(r.width, c.outWidth);
        EXPECT_EQ(r.height, c.outHeight);
        EXPECT_EQ(r.frPlaylistsHeight, c.playlists);
        EXPECT_EQ(r.frPLbotTop, c.plBotTop);
        EXPECT_EQ(r.playListsHeight, c.list);
        EXPECT_EQ(r.frPLbotWidth, 2400);
        EXPECT_EQ(r.grdMusic, (Rect{2510, 600, c.listWidth, c.listHeight}));
        EXPECT_EQ(r.picIPODLeft, c.panelLeft);
        EXPECT_EQ(r.picGraphLeft, c.graphLeft);
        // The two widths test the rounding of halves in both directions: 5805 - 3142.5 = 2662.5
        // goes down to 2662, and 12060 - 3142.5 = 8917.5 goes up to 8918.
        EXPECT_EQ(r.mp3ControlsLeft, c.mp3Left);
        EXPECT_EQ(r.radioControlsLeft, c.mp3Left);
        // Halves again, the other way round: 937.5 goes up to 938 and 7192.5 goes down to 7192.
        EXPECT_EQ(r.titleBarLeft, c.titleLeft);
        // The burn list always follows the music list; no other mode is down here.
        EXPECT_EQ(r.burnList, r.grdMusic);
        EXPECT_FALSE(r.importMoved);
        EXPECT_TRUE(r.otherList.isEmpty());
        EXPECT_FALSE(r.hidePlaylistFrame);
    }
}

// A screen with less room than the designed least lays the window out shorter: whatever the
// room, nothing a user needs stands under the player strip, and no list is left without rows.
TEST(LayoutPassTest, ShortScreensLayTheWindowOutShorterWithEveryPanelWholeAboveThePlayer) {
    struct Case {
        int room;       // outer twips of height the screen leaves
        int outHeight;  // the height laid out at
    };
    const Case cases[] = {
        {20000, kMinHeight},  // room to spare: the designed least
        {kMinHeight, kMinHeight},
        {9210, 9210},          // 1366 x 768 at 125 %
        {8100, 8100},          // 1920 x 1080 at 200 %
        {3000, kFloorHeight},  // no room at all: the floor
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "room " << c.room);
        LayoutInput in;
        in.width = kMinWidth;
        // Asking for no height at all leaves the least height to decide the result.
        in.height = 0;
        in.leastHeight = leastOuterHeight(c.room);
        const LayoutResult r = layoutPass(in);
        EXPECT_EQ(r.height, c.outHeight);
        // The player strip's top edge inside the window frame. At the floor this is 6780 - 465 -
        // 1140 = 5175.
        const int strip = r.height - kFrameHeightTwips - kPlayerStripHeight;
        for (const auto& mode : modeControls()) {
            const auto* panel = findDesigned(QString::fromLatin1(mode.panel));
            for (const auto& inside : designedControls()) {
                // Only visible controls directly on this mode's panel are measured, because their
                // top counts from the panel's own. Controls on the window itself have no parent
                // name to compare.
                if (!inside.parent || !inside.visible ||
                    QLatin1String(inside.parent) != QLatin1String(mode.panel))
                    continue;
                EXPECT_LE(panel->top + inside.top + inside.height, strip)
                    << inside.name << " of " << mode.panel;
            }
        }
        const auto* tools = findDesigned(QStringLiteral("frTools"));
        EXPECT_LE(tools->top + tools->height, strip);
        // At the floor the playlist frame is 6780 - 4770 = 2010 high, which puts this top at 4850;
        // with the 150 added it is 5000, under the limit of 5175.
        EXPECT_LE(r.frPLbotTop + 150, strip);
        // The tightest case is the floor again: 2010 - 400 = 1610 for the playlists, and 6780 -
        // 2340 = 4440 for the songs below.
        EXPECT_GE(r.playListsHeight, 1200) << "the playlist list shows a few rows";
        EXPECT_GE(r.grdMusic.height, 3000) << "the song list shows a few rows";
    }
}

TEST(LayoutPassTest, ModeButtonsDecideWhatFollowsAndWhetherPlaylistsHide) {
    LayoutInput in;
    in.minimised = true;
    // A minimised pass returns before it computes anything, so the flag is the only field worth
    // checking.
    EXPECT_TRUE(layoutPass(in).skipped);

    in = {};
    in.importDown = true;
    auto r = layoutPass(in);
    EXPECT_TRUE(r.importMoved);
    EXPECT_EQ(r.importList, r.grdMusic);
    EXPECT_TRUE(r.hidePlaylistFrame);

    // Of rip, sync and stream only the first whose button is down follows.
    in = {};
    in.syncDown = true;
    in.streamDown = true;
    r = layoutPass(in);
    EXPECT_EQ(r.otherList, "grdiTunes");
    EXPECT_EQ(r.otherPanel, "picSync");
    // Sync and stream stay pressed from above, so this shows rip winning over both.
    in.ripDown = true;
    r = layoutPass(in);
    EXPECT_EQ(r.otherList, "grdRipCD");
    EXPECT_EQ(r.otherPanel, "picRipCD");
    in = {};
    in.burnDown = true;
    EXPECT_TRUE(layoutPass(in).hidePlaylistFrame);
}

TEST(NowPlayingTest, LimitFollowsWidthAndAlbumPlace) {
    struct Case {
        int width, albumLeft, limit;
    };
    // The rows sit on both sides of each step. For example, 13500 gives n = 25 and a limit of 30,
    // 13600 gives 26 and 26 - 5 = 21, 14100 gives 31 and 31 - 10 = 21, and 14600 gives 36 and 36 -
    // 15 = 21. Album edges of 100 and 101 show where the label's place changes the limit.
    const Case cases[] = {
        {11610, 1080, 15},
        {11610, 100, 20},
        {13000, 1080, 15},
        {13000, 100, 20},
        {13100, 100, 30},
        {13100, 101, 15},
        {13500, 100, 30},
        {13600, 100, 21},
        {14000, 1080, 25},
        {14100, 100, 21},
        {14500, 100, 25},
        {14600, 100, 21},
        {20000, 100, 75},
        // 13050: n = 20.5 rounds to the even 20.
        {13050, 100, 20},
        {13150, 100, 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nowPlayingLimit(c.width, c.albumLeft), c.limit) << c.width << " " << c.albumLeft;

    EXPECT_EQ(shortenNowPlaying("Fourteen chars", 15), "Fourteen chars");
    // A text exactly as long as the limit already gets the dots, after all of its 15 characters;
    // only a shorter one is returned unchanged.
    EXPECT_EQ(shortenNowPlaying("Fifteen chars!!", 15), "Fifteen chars!!...");
    EXPECT_EQ(shortenNowPlaying("", 15), "");
}

TEST(DriveSpaceTest, PercentColourAndSizeText) {
    struct Case {
        std::uint64_t total, available;
        int percent, color;
        const char* text;
    };
    // The percentage is the used share, so 1000 with 100 available is 90. The colour changes
    // between 90 and 91 after rounding. Sizes count in steps of 1024, which makes 8000000000 bytes
    // 7.45 GB, and a total of 0 must give 0 percent instead of dividing by it.
    const Case cases[] = {
        {8000000000ULL, 4000000000ULL, 50, kSpaceColorNormal, "7.45 GB"},
        {1000, 100, 90, kSpaceColorNormal, "1000 Bytes"},
        {1000, 95, 90, kSpaceColorNormal, "1000 Bytes"},  // 90.5 rounds to the even 90
        {1000, 94, 91, kSpaceColorFull, "1000 Bytes"},    // 90.6 rounds to 91
        {1048576, 0, 100, kSpaceColorFull, "1.00 MB"},
        {0, 0, 0, kSpaceColorNormal, "0 Bytes"},
    };
    for (const auto& c : cases) {
        const SpaceShown s = driveSpace(c.total, c.available);
        EXPECT_EQ(s.percent, c.percent) << c.total << " " << c.available;
        EXPECT_EQ(s.color, c.color) << c.total << " " << c.available;
        // An assertion that ends the test, since the text is dereferenced below.
        ASSERT_TRUE(s.sizeText.has_value());
        // The expected texts are written with a point, so they are compared only where the system
        // locale uses one. The percentages and colours are checked everywhere.
        if (QLocale::system().decimalPoint() == QLatin1Char('.')) {
            EXPECT_EQ(*s.sizeText, c.text);
        }
    }
    // No drive: nothing to show, the label keeps its text.
    const SpaceShown none = driveSpace(std::nullopt, 0);
    // A missing total differs from a total of 0, which still gives the text "0 Bytes".
    EXPECT_FALSE(none.sizeText.has_value());
    EXPECT_EQ(none.percent, 0);
    EXPECT_EQ(none.color, kSpaceColorNormal);
}

TEST(ShutdownRulesTest, WildcardsMatchTheWindowsWay) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*.m??", "track01.mp3", true}, {"*.m??", "TRACK01.M4A", true},
        {"*.m??", "a.m", true},         {"*.m??", "a.mpeg", false},
        {"*.m??", "a.wav", false},      {"*.wa?", "x.wav", true},
        {"*.wa?", "x.wma", false},      {"*.tmp", "x.TMP", true},
        {"*.tmp", "x.tmp.txt", false},  {"*.m??.wav", "t.mp3.wav", true},
        {"*.m??.wav", "t.wav", false},  {"*.bat", "mlwU.bat", true},
        {"*.bat", "x.bat.keep", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(ShutdownRulesTest, TempCleanupTakesOnlyMatchingPlainFiles) {
    testing_support::TempDir dir;
    const auto root = dir.path();
    for (const char* f : {"rip1.mp3", "x.wav", "keep.txt", "a.m4a.wav", "E.TMPtunesDB.xml"})
        testing_support::writeFile(root / f, "x");
    std::filesystem::create_directory(root / "folder.mp3");
    testing_support::TempDir outside;
    testing_support::writeFile(outside / "theirs.mp3", "x");
    std::filesystem::create_symlink(outside / "theirs.mp3", root / "link.mp3");

    // The three are rip1.mp3, x.wav and a.m4a.wav, the last through "*.wa?", as its ending is what
    // counts.
    EXPECT_EQ(deleteMatchingFiles({"*.m??", "*.wa?"}, root), 3);
    EXPECT_TRUE(std::filesystem::exists(root / "keep.txt"));
    EXPECT_TRUE(std::filesystem::exists(root / "E.TMPtunesDB.xml"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "folder.mp3"));
    EXPECT_TRUE(std::filesystem::is_symlink(root / "link.mp3"));
    // The link's target is checked as well, since deleting through the link would reach a file
    // outside the folder.
    EXPECT_TRUE(std::filesystem::exists(outside / "theirs.mp3"));
}

TEST(ShutdownRulesTest, DeferredDeleteBatchQuotesEachPath) {
    // Each # ends a path in the list, and each path becomes one del line ending in CR LF. The
    // quotes matter for both samples: without them the space would split the first path, and the &
    // would start a new command in the second. The # at the very end leaves an empty last part,
    // which gives the bare del line.
    EXPECT_EQ(deferredDeleteBatch(
                  "E:\\iPod_Control\\Music\\F01\\A B.mp3#E:\\iPod_Control\\Music\\F02\\x&y.m4a#"),
              QByteArray("del \"E:\\iPod_Control\\Music\\F01\\A B.mp3\"\r\n"
                         "del \"E:\\iPod_Control\\Music\\F02\\x&y.m4a\"\r\n"
                         "del \r\n"));
}

TEST(ShutdownRulesTest, OnlyOurOwnProgramsFromOurFolderAreEnded) {
    const QString bin = "/opt/mellowin/bin";
    const QList<RunningProgram> running = {
        {100, "Brindle.exe", "/opt/mellowin/bin/brindle"},
        {101, "Brindle.exe", "/home/someone/other/brindle"},  // same name, not ours
        {102, "Mellowin.exe", "/opt/mellowin/bin/mellowin"},  // another copy: the user's
        {103, "Mellowin.exe", "/opt/mellowin/bin/mellowin"},  // this process
        {104, "xBrindle.exe", "/opt/mellowin/bin/xBrindle.exe"},
        {105, "sleep", "/usr/bin/sleep"},
    };
    // 101 has the right name but lies in another folder, so it is left out. 104 is included, which
    // shows that a longer name ending in the wanted one counts too.
    EXPECT_EQ(ownProgramsNamed(running, "Brindle.exe", bin, 103), (QList<qint64>{100, 104}));
    // The same result with the case changed, as Windows program names ignore case.
    EXPECT_EQ(ownProgramsNamed(running, "brindle.EXE", bin, 103), (QList<qint64>{100, 104}));
    // 103 is the calling process, and 102 must be spared too although its name and folder match.
    EXPECT_TRUE(ownProgramsNamed(running, "Mellowin.exe", bin, 103).isEmpty());
    // An empty name must select nothing, not every program in the folder.
    EXPECT_TRUE(ownProgramsNamed(running, "", bin, 103).isEmpty());
}

TEST(ShutdownRulesTest, WorkFileChangeIsAssumedWhenUnsure) {
    testing_support::TempDir dir;
    const auto file = dir / "E.TMPtunesDB.xml";
    // The file exists for the first two calls below, so their answer rests on the date text alone:
    // one is empty, the other no date.
    testing_support::writeFile(file, "<gnuPod/>");
    const QString native = QString::fromStdString(file.string());
    EXPECT_TRUE(workFileChanged("", native));
    EXPECT_TRUE(workFileChanged("not a date", native));
    // Here the date is well formed but the file is missing, which must also count as changed.
    EXPECT_TRUE(workFileChanged("01/01/2000 00:00:00",
                                QString::fromStdString((dir / "gone.xml").string())));
}
