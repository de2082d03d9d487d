/*
 * Pins down the exact results of the editor's plain helper functions: length bands, rounding, tag
 * text, file names, encoder switches, settings and input checks. Many cases sit on an edge, where
 * a changed comparison or rounding rule shows first. The tests call the functions directly with
 * literal input, so they need no window and do not depend on each other's order. The export dialog
 * builds its file names and encoder switches from several of these results, so a new expectation
 * here also means a change in what it writes.
 */
#include "main/editor/editor_logic.h"

#include <gtest/gtest.h>

namespace editor {
namespace {

TEST(EditorLogic, TimeScaleCodeFollowsTheLengthBands) {
    // A band includes its upper end: 5000 ms still gives 106, while 5001 ms already gives 104.
    const std::pair<qint64, int> cases[] = {{0, 106},      {5000, 106},   {5001, 104},
                                            {10000, 104},  {10001, 103},  {300000, 103},
                                            {300001, 102}, {7200000, 102}};
    for (auto [ms, code] : cases) EXPECT_EQ(TimeScaleCode(ms), code) << ms;
}

TEST(EditorLogic, KilobytesRoundHalvesToEven) {
    // Exact halves go to the even neighbour: 512 bytes are 0.5 KB and give 0, 1536 are 1.5 and
    // give 2, 2560 are 2.5 and give 2 again.
    const std::pair<qint64, qint64> cases[] = {{0, 0},    {512, 0},  {1536, 2},
                                               {2560, 2}, {3584, 4}, {1023, 1}};
    for (auto [bytes, kb] : cases) EXPECT_EQ(KilobytesOf(bytes), kb) << bytes;
}

TEST(EditorLogic, GenreKeepsWhatFollowsTheLastParenthesis) {
    EXPECT_EQ(GenreAfterParenthesis("(17)Rock"), "Rock");
    EXPECT_EQ(GenreAfterParenthesis("(17)"), "");
    EXPECT_EQ(GenreAfterParenthesis("(1)(2)Pop"), "Pop");
    EXPECT_EQ(GenreAfterParenthesis("Jazz"), "Jazz");
}

TEST(EditorLogic, CleanTagTextForMp3) {
    EXPECT_EQ(CleanTagText("AC/DC"), "ACDC");
    EXPECT_EQ(CleanTagText("a <word> b"), "a -word- b");
    // The marks and the entities go but the spaces between them stay, hence the two at the end.
    EXPECT_EQ(CleanTagText("Why? \"x\" *|;[]= &LT;&gt;"), "Why x  ");
    // A dot and a backslash side by side, in either order, become one dash.
    EXPECT_EQ(CleanTagText("a.\\b\\.c"), "a-b-c");
}

TEST(EditorLogic, GenreListRunsFromBluesToDanceHall) {
    const QStringList g = ExportGenres();
    ASSERT_EQ(g.size(), 126);
    EXPECT_EQ(g.first(), "Blues");
    // The export dialog preselects index 1 and falls back to it for a blank genre, so the order of
    // the list matters too.
    EXPECT_EQ(g.at(1), "Classic Rock");
    EXPECT_EQ(g.last(), "Dance Hall");
    EXPECT_TRUE(g.contains("Psychadelic"));
    EXPECT_TRUE(g.contains("Rock & Roll"));
}

// An existing .flac ending is kept even for MP3, while .ac3 does not count as an extension to
// replace and gets the new one behind it. An installed codec loses the old extension and gains
// none.
TEST(EditorLogic, ExportFileNameKeepsCaseAndReplacesOnlyAFinalExtension) {
    struct Case {
        const char* in;
        ExportKind kind;
        const char* out;
    } cases[] = {
        {"C:\\Rec\\Take.WAV", ExportKind::Mp3, "C:\\Rec\\Take.mp3"},
        {"C:\\Rec\\take.flac", ExportKind::Mp3, "C:\\Rec\\take.flac"},
        {"C:\\Rec\\take.ac3", ExportKind::Mp3, "C:\\Rec\\take.ac3.mp3"},
        {"C:\\My.wav.Songs\\Take", ExportKind::Aac, "C:\\My.wav.Songs\\Take.m4a"},
        {"C:\\Rec\\take.wav", ExportKind::InstalledCodec, "C:\\Rec\\take"},
        {"C:\\Rec\\take", ExportKind::Ogg, "C:\\Rec\\take.ogg"},
        {"C:\\Rec\\take.mp3", ExportKind::Wma, "C:\\Rec\\take.wma"},
        {"C:\\Rec\\take.m4a", ExportKind::Wav, "C:\\Rec\\take.wav"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExportFileName(c.in, c.kind), c.out) << c.in;
}

TEST(EditorLogic, TempNameCarriesDateAndTime) {
    const QDateTime at(QDate(2008, 3, 5), QTime(14, 7, 9));
    EXPECT_EQ(ExportTempName("Z:\\tmp\\", at), "Z:\\tmp\\sound_080305_140709");
}

TEST(EditorLogic, SwitchTexts) {
    // The fields are artist, song, album, year, comment and genre. The year is the one text that
    // goes into the switches without quotes.
    const TagTexts t{"Art", "Song", "Alb", "1999", "Com", "Pop"};
    EXPECT_EQ(Mp3Switches(320, t),
              " --add-id3v2 --ignore-tag-errors -p -b 320 --ta \"Art\" --tt \"Song\" --tl "
              "\"Alb\" --ty 1999 --tc \"Com\" --tg \"Pop\"");
    EXPECT_EQ(OggSwitches(6, t),
              " --quality 6 --artist \"Art\" --title \"Song\" --album \"Alb\" --genre \"Pop\" "
              "--date 1999 --tracknum 1 --comment \"Com\"");
    EXPECT_EQ(AacSwitches(t),
              "-w --artist \"Art\" --title \"Song\" --album \"Alb\" --genre \"Pop\" --year 1999 "
              "--comment \"Com\"");
}

TEST(EditorLogic, SettingValues) {
    EXPECT_EQ(BitrateFromSetting("192", 320), 192);
    EXPECT_EQ(BitrateFromSetting("Best Quality (320 kbps)", 128), 320);
    EXPECT_EQ(BitrateFromSetting("fast", 128), 128);
    EXPECT_EQ(OggQualityFromSetting(100), 10);
    // Percentages are divided by ten with halves to even: 55 is 5.5 and gives 6, 45 is 4.5 and
    // gives 4.
    EXPECT_EQ(OggQualityFromSetting(55), 6);
    EXPECT_EQ(OggQualityFromSetting(45), 4);
    EXPECT_EQ(OggQualityFromSetting(7), 7);
}

TEST(EditorLogic, SilenceLengthMustBePositiveAndWithinTheLimit) {
    EXPECT_EQ(ParseSilenceLength("1000"), 1000);
    EXPECT_EQ(ParseSilenceLength(QString::number(kMaxSilenceMs)), kMaxSilenceMs);
    // The list covers zero, a negative, text that is no number, a value too large for 32 bits and
    // one just over the limit.
    for (const char* bad : {"0", "-5", "", "abc", "99999999999", "3600001"})
        EXPECT_EQ(ParseSilenceLength(bad), -1) << bad;
}

TEST(EditorLogic, OnlyWebAddressesAreRead) {
    EXPECT_TRUE(IsReadableAddress("http://127.0.0.1/a.mp3"));
    EXPECT_TRUE(IsReadableAddress("HTTPS://host/x"));
    for (const char* bad :
         {"http://", "ftp://host/a.mp3", "file:///etc/passwd", "/etc/passwd", "mms://host/x"})
        EXPECT_FALSE(IsReadableAddress(bad)) << bad;
}

TEST(EditorLogic, FilterFormsDifferOnlyInTheAlacEntry) {
    EXPECT_TRUE(SoundFileFilter().contains("ALAC sounds (*.m4a)|*.m4a|"));
    EXPECT_TRUE(SoundFileFilter(true).contains("ALAC sounds (*.m4p;*.m4a)|*.m4p;*.m4a|"));
    EXPECT_EQ(SoundFileFilter().split('|').size(), 24);
}

}  // namespace
}  // namespace editor
