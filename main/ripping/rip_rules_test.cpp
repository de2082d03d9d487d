/*
 * Pins the rip rules to literal results, so a changed space, quote or rounding shows up as a
 * failure. The cases call the free functions directly, with no drive or encoder behind them.
 * Results feed one another only inside a case: the run stamp goes into a file name, and the
 * defaulted tags go into the switch texts.
 */
#include "main/ripping/rip_rules.h"

#include <gtest/gtest.h>

using namespace ripping;

TEST(RipRules, QualityListsAndBitRates) {
    EXPECT_EQ(QualityEntries(FormatAac).first(), "High (152 kbps)");
    EXPECT_EQ(QualityEntries(FormatMp3).size(), 6);
    EXPECT_EQ(QualityEntries(FormatMp3).first(), "Best (320 kbps)");
    EXPECT_EQ(QualityEntries(FormatWav), QStringList{"No compression"});
    // "No compression" holds none of the known figures, so the starting 320 stays.
    const struct {
        const char* text;
        int rate;
    } cases[] = {{"Higher (192 kbps)", 192}, {"High (152 kbps)", 152},  {"No compression", 320},
                 {"Low (64 kbps)", 64},      {"Average (96 kbps)", 96}, {"Best (320 kbps)", 320}};
    for (const auto& c : cases) EXPECT_EQ(BitrateFromQuality(c.text), c.rate) << c.text;
}

TEST(RipRules, RunStampAndFileNames) {
    const QDateTime at(QDate(2026, 5, 4), QTime(14, 30, 15));
    // Month and day are left out, so 14:30:15 on another day of 2026 gives the same stamp.
    EXPECT_EQ(RunStamp(at), "M2026143015");
    EXPECT_EQ(RipFileName("C:\\Temp\\", RunStamp(at), 1, FormatMp3), "C:\\Temp\\M20261430151.mp3");
    // Stamp and track number join without a separator: "M1" and 12 give "M112".
    EXPECT_EQ(RipFileName("C:\\Temp", "M1", 12, FormatAac), "C:\\Temp\\M112.m4a");
    EXPECT_EQ(RipFileName("C:\\Temp", "M1", 3, FormatWav), "C:\\Temp\\M13.wav");
}

TEST(RipRules, SwitchTexts) {
    TagSet t = WithDefaults({"ACDC", "", "", "", ""});
    EXPECT_EQ(t.title, "Title");
    EXPECT_EQ(t.genre, "Other");
    EXPECT_EQ(t.year, "0");
    t.title = "Song";
    EXPECT_EQ(Mp3Switches(192, t),
              " --add-id3v2 --ignore-tag-errors -p -b 192 --ta \"ACDC\" --tt \"Song\" --tl "
              "\"Album\" --ty 0 --tg \"Other\"");
    EXPECT_EQ(AacSwitchesFirst(152, t, ""),
              "-w -b 152  --artist \"ACDC\" --title \"Song\" --genre \"Other\" --track 1 --year 0");
    // The last 14 characters are the whole comment switch with its leading space; the empty
    // comment above adds no switch.
    EXPECT_EQ(AacSwitchesFirst(152, t, "c").right(14), " --comment \"c\"");
    EXPECT_EQ(AacSwitchesLater(96, t, 3, "c", "/x/cover.jpg"),
              "-w -b 96  --album \"Album\" --artist \"ACDC\" --title \"Song\" --genre \"Other\" "
              "--track 3 --year 0 --comment \"c\"  --cover-art \"/x/cover.jpg\"");
}

TEST(RipRules, TitleCleanUps) {
    EXPECT_EQ(StripTrackFilePath("D:\\Track01.cda"), "Track01");
    EXPECT_EQ(StripTrackFilePath("E:\\TRACK05.CDA"), "TRACK05");
    EXPECT_EQ(StripTrackFilePath("No path"), "No path");
    // The row number wins over the number in the file name.
    EXPECT_EQ(PlainListTitle("Track04.CDA", 3), "Track 3");
    EXPECT_EQ(PlainListTitle("   ", 1), "Track 1");
    EXPECT_EQ(PlainListTitle("Song", 1), "Song");
    EXPECT_EQ(NamedListTitle("A/B?: c", 2), "A-B-: c");
    EXPECT_EQ(NamedListTitle(" ", 4), "Track 4");
    // Seven characters become seven dashes, which is not blank, so the "Track 1" fallback stays
    // out.
    EXPECT_EQ(NamedListTitle("\\|~$%^*", 1), "-------");
}

TEST(RipRules, EstimatesPercentagesAndErrors) {
    EXPECT_EQ(SpaceEstimate(false, 3), 30000000);
    // Two WAV rows at 325 * 1048576 bytes each.
    EXPECT_EQ(SpaceEstimate(true, 2), 681574400);
    EXPECT_EQ(TotalPercent(1, 3), 33);
    EXPECT_EQ(TotalPercent(2, 3), 67);
    EXPECT_EQ(TotalPercent(3, 3), 100);
    // 12.5 goes down to 12 and 37.5 up to 38, the even neighbour both times.
    EXPECT_EQ(TotalPercent(1, 8), 12);
    EXPECT_EQ(TotalPercent(3, 8), 38);
    EXPECT_EQ(RipErrorText(-42), "ERR CD DRIVE BUSY.");
    EXPECT_EQ(RipErrorText(-41), "NO AUDIO TRACK FOUND.");
    EXPECT_EQ(RipErrorText(-1), "ERR UNKNOWN");
    EXPECT_EQ(LabelOrDefault("U2", "Artist"), "Artist");
    EXPECT_EQ(LabelOrDefault("ABBA", "Artist"), "ABBA");
    EXPECT_EQ(LabelOrDefault("7", "0"), "0");
}

TEST(RipRules, CoverCacheNamesStayInTheirFolder) {
    EXPECT_EQ(CoverCacheFile("/c", "Art:ist", ""), "/c/Artist_.jpg");
    EXPECT_EQ(CoverCacheFile("/c/", "A", "B"), "/c/A_B.jpg");
    EXPECT_EQ(CoverCacheFile("/c", "  ", "B"), "");
    for (const char* artist : {"../../etc", "..", "a/../../b", "..\\x"}) {
        // The album climbs too, so both halves of the name are tried at once.
        const QString f = CoverCacheFile("/c", artist, "../../up");
        EXPECT_TRUE(f.startsWith("/c/")) << artist;
        // Skipping the three characters of "/c/" leaves the bare file name to check.
        EXPECT_FALSE(f.mid(3).contains('/')) << f.toStdString();
        EXPECT_FALSE(f.mid(3).startsWith('.')) << f.toStdString();
    }
}
