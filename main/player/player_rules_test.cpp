// The song player's rules that need no window: time texts, video and load-path tests,
// the next-song choice and the error texts.
#include "main/player/player_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace player;

TEST(PlayerTexts, PositionAndLengthFollowTheDisplayRules) {
    EXPECT_EQ(positionText(0, 1, 5), "00:01:05");
    EXPECT_EQ(positionText(12, 3, 59), "12:03:59");
    EXPECT_EQ(positionText(123, 3, 7), "23:03:07");  // only the last two digits

    // The third and fourth cases differ by one character: twelve keep "010:02:", thirteen lose
    // ".456", so the same digits show as 00:10:02 and 10:02:03.
    struct Case {
        const char* control;
        const char* shown;
    } cases[] = {
        {"03:07.123", "00:03:07"},      // minutes and seconds with milliseconds
        {"1:02:03.456", "01:02:03"},    // hours
        {"010:02:03.45", "00:10:02"},   // exactly 12 characters: its first seven
        {"010:02:03.456", "10:02:03"},  // ten hours and more
        {"00:00.000", "00:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(lengthDisplay(c.control), c.shown) << c.control;
}

TEST(PlayerPaths, VideosLoadTailAndFailureText) {
    EXPECT_TRUE(isVideoForStart("\\ipod_control\\music\\f00\\a.M4V"));
    EXPECT_TRUE(isVideoForStart("x.MP4"));
    // ".m4a" differs from ".m4v" in its last letter only, so a looser match would fail here.
    EXPECT_FALSE(isVideoForStart("x.m4a"));
    EXPECT_FALSE(isVideoForStart("x.mp3"));
    // The next-song choice does not know .m4v.
    EXPECT_FALSE(isVideoForChoice("x.m4v"));
    EXPECT_TRUE(isVideoForChoice("x.3gp"));

    // The folder is found at index 1, so the tail starts at 0 and the path comes back whole; the
    // next path has it at 5 and loses "junk".
    EXPECT_EQ(loadTail("\\ipod_control\\music\\f00\\a.mp3"), "\\ipod_control\\music\\f00\\a.mp3");
    EXPECT_EQ(loadTail("junk\\ipod_control\\music\\a.mp3"), "\\ipod_control\\music\\a.mp3");
    EXPECT_EQ(loadTail("ipod_control\\a.mp3"), "ipod_control\\a.mp3");  // at the start
    EXPECT_EQ(loadTail("\\music\\a.mp3"), "\\music\\a.mp3");

    EXPECT_EQ(loadFailureText(true, -6),
              "Error loading audio track. The file is missing from iPod. Error returned by "
              "Mellowin is: -6");
    EXPECT_EQ(loadFailureText(false, -1),
              "Error loading audio track.Error returned by Mellowin 'unable to play sound, "
              "possible problem with audio driver missing or needs re-install'.");
}

namespace {

// A scripted source of numbers in [0, 1).
struct Script {
    std::vector<double> values;
    // Also the count of numbers taken, which the test compares with the length of the script.
    size_t at = 0;
    // at() throws once the numbers run out, so a draw too many fails the test instead of reading
    // past the end.
    double operator()() { return values.at(at++); }
};

}  // namespace

TEST(NextSongChoice, FollowsShuffleRepeatAndTheEndOfTheList) {
    struct Case {
        const char* what;
        // In the order wasPlaying, current, queueRows, shuffle, repeat, lastPick.
        NextChoiceInput in;
        std::vector<double> draws;
        bool stop;
        int row;
    } cases[] = {
        {"in order", {2, 2, 5, false, false, 0}, {}, false, 3},
        {"last row stops", {5, 5, 5, false, false, 0}, {}, true, 0},
        {"repeat keeps the row", {3, 3, 5, false, true, 0}, {}, false, 3},
        {"repeat on the last row", {5, 5, 5, false, true, 0}, {}, false, 5},
        {"goes on from the grid's selected row", {2, 4, 5, false, false, 0}, {}, false, 5},
        {"selected row at the end wraps to 1", {2, 5, 5, false, false, 0}, {}, false, 1},
        {"shuffle draws", {2, 2, 5, true, false, 0}, {0.5}, false, 3},
        {"shuffle never repeats the last pick",
         {2, 2, 5, true, false, 3},
         {0.5, 0.5, 0.0},
         false,
         1},
        {"shuffle with repeat keeps the row", {2, 2, 5, true, true, 2}, {}, false, 2},
        {"shuffle with one row", {1, 1, 1, true, false, 1}, {}, false, 1},
        {"shuffle at the end goes on", {5, 5, 5, true, false, 5}, {0.99}, false, 5 - 0},
    };
    // The last case: a draw of 0.99 over 5 rows is 5, the last pick: it draws again.
    cases[10].draws = {0.99, 0.1};
    // 0.1 * 5 is 0.5, which floors to 0 and gives row 1. Index 10 is the table's last entry, so a
    // case inserted above it shifts the index.
    cases[10].row = 1;
    for (auto& c : cases) {
        Script s{c.draws};
        // std::ref keeps the std::function on s itself; otherwise a copy would do the counting and
        // leave s.at at 0.
        const NextChoice out = chooseNext(c.in, std::ref(s));
        EXPECT_EQ(out.stop, c.stop) << c.what;
        if (!c.stop) {
            EXPECT_EQ(out.row, c.row) << c.what;
        }
        // Catches a missing draw as well as a needless one: an empty script proves that random was
        // not called.
        EXPECT_EQ(s.at, c.draws.size()) << c.what;
    }
}

TEST(NextSongChoice, ShuffleDrawsFromTheQueueAndNeverTwiceInARow) {
    ShuffleSource source(42);
    // No row is 0, so the first pick is never drawn again.
    int last = 0;
    std::set<int> seen;
    for (int i = 0; i < 500; ++i) {
        source.mix(7);
        const NextChoice out =
            chooseNext({last, last, 7, true, false, last}, [&] { return source.next(); });
        ASSERT_FALSE(out.stop);
        ASSERT_GE(out.row, 1);
        ASSERT_LE(out.row, 7);
        ASSERT_NE(out.row, last);
        last = out.row;
        seen.insert(out.row);
    }
    // Each of the 7 rows has to turn up within the 500 runs, so a draw that never reaches the
    // first or last row fails here.
    EXPECT_EQ(seen.size(), 7u);
    // The same seed gives the same sequence.
    ShuffleSource a(9), b(9);
    // Both get the same count, as the sequence depends on the mixes as well as on the seed.
    a.mix(3);
    b.mix(3);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(a.next(), b.next());
}

TEST(PlayerErrorTexts, TableAsBuiltAtStart) {
    const auto t = playerErrorTexts();
    EXPECT_EQ(t[42],
              "ERR_CD_DRIVE_BUSY -42 The specified CD drive is busy loading another audio track");
    EXPECT_EQ(t[20],
              "ERR_SOUND_NOT_LOADED -20 The last operation failed because no sound was loaded");
    EXPECT_EQ(t[100], "ERR_GENERIC -100 An unknown error occurred");
    EXPECT_EQ(t[0], "No error was generated by the latest method call");
    for (int i = 91; i <= 97; ++i) EXPECT_TRUE(t[static_cast<size_t>(i)].isEmpty()) << i;
    for (int i = 3; i <= 90; ++i) {
        // The blanks on both sides tie the match to the whole number: " -4 " is not found in the
        // text of -42.
        EXPECT_TRUE(t[static_cast<size_t>(i)].contains(QStringLiteral(" -%1 ").arg(i))) << i;
        EXPECT_TRUE(t[static_cast<size_t>(i)].startsWith("ERR_")) << i;
    }
}
