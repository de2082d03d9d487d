/*
 * Runs the three switch parsers over sample texts and compares the settings, tags and ignored
 * options they return. The samples cover nested quotes, blanks in values, shell syntax and
 * malformed input. A last test feeds all three parsers generated texts and checks that each tag
 * value was cut from its input.
 */
#include "platform/media/switches.h"

#include <gtest/gtest.h>

using namespace platform::media;

namespace {

TEST(Switches, LameTextOfTheRipAndTheExport) {
    auto r = parseLameSwitches(
        " --add-id3v2 --ignore-tag-errors -p -b 192 --ta \"AC/DC\" --tt \"Say \"Hi\"\" --tl \"\""
        " --ty 1999 --tg \"Hard Rock\" --tc \"\xC3\xA9t\xC3\xA9 \"");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.settings.format, Format::Mp3);
    EXPECT_EQ(r.settings.bitrateKbps, 192);
    EXPECT_EQ(r.settings.tags["artist"], "AC/DC");
    EXPECT_EQ(r.settings.tags["title"], "Say \"Hi\"");  // the unescaped quote stays in the tag
    EXPECT_EQ(r.settings.tags["album"], "");
    EXPECT_EQ(r.settings.tags["date"], "1999");
    EXPECT_EQ(r.settings.tags["genre"], "Hard Rock");
    // The blank before the closing quote has to survive: quoted values are not trimmed.
    EXPECT_EQ(r.settings.tags["comment"], "\xC3\xA9t\xC3\xA9 ");
}

TEST(Switches, FaacTextsOfFirstAndLaterTracks) {
    auto first = parseFaacSwitches(
        "-w -b 128  --artist \"A\" --title \"T\" --genre \"Other\" --track 1 --year 0");
    ASSERT_TRUE(first.ok()) << first.error;
    EXPECT_EQ(first.settings.bitrateKbps, 128);
    EXPECT_EQ(first.settings.tags["track"], "1");
    EXPECT_EQ(first.settings.tags["date"], "0");
    // Asked with count(), since operator[] would add the missing key and return an empty string.
    EXPECT_EQ(first.settings.tags.count("album"), 0u);

    auto later = parseFaacSwitches(
        "-w -b 152  --album \"Al -- bum\" --artist \"A\" --title \"T\" --genre \"G\" --track 12"
        " --year 2001 --comment \"c\"  --cover-art \"/tmp/x y/cover.jpg\"");
    ASSERT_TRUE(later.ok()) << later.error;
    EXPECT_EQ(later.settings.tags["album"], "Al -- bum");
    EXPECT_EQ(later.settings.tags["comment"], "c");
    EXPECT_EQ(later.settings.coverArtPath, "/tmp/x y/cover.jpg");
}

TEST(Switches, OggencTextsOfTheWorkerAndTheEditor) {
    auto r = parseOggencSwitches(
        " --quality 8 --artist \"A\" --title \"T\" --album \"B\" --genre \"None\" --date 2000"
        " --tracknum 1 --comment \"recorded live\"");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.settings.oggQuality, 8);
    EXPECT_EQ(r.settings.tags["track"], "1");
    EXPECT_EQ(r.settings.tags["comment"], "recorded live");
    auto named = parseOggencSwitches("-c \"LOCATION=Bristol\"");
    EXPECT_EQ(named.settings.tags["location"], "Bristol");
}

TEST(Switches, NothingReachesAShellOrChoosesTheOutput) {
    // Shell syntax is plain text inside a tag; an output switch has no effect.
    auto r = parseLameSwitches("-b 128 --tt \"$(rm -rf ~); `x` | y\" -o /etc/passwd --bogus 3");
    // Ignored options are not errors, so the text still counts as understood.
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.settings.tags["title"], "$(rm -rf ~); `x` | y");
    EXPECT_NE(std::find(r.ignored.begin(), r.ignored.end(), "-o"), r.ignored.end());
    EXPECT_NE(std::find(r.ignored.begin(), r.ignored.end(), "--bogus"), r.ignored.end());
}

TEST(Switches, MalformedTextsAreErrors) {
    // The flag picks the parser. The cases cover a missing value, an unlisted rate, a word for a
    // number, an open quote and a rate below the AAC range.
    struct Case {
        const char* text;
        bool lame;
    } cases[] = {{"-b", true},          {"-b 191", true},   {"-b fast", true},
                 {"--tt \"open", true}, {"-w -b 0", false}, {"--artist", false}};
    for (const auto& c : cases) {
        auto r = c.lame ? parseLameSwitches(c.text) : parseFaacSwitches(c.text);
        EXPECT_FALSE(r.ok()) << c.text;
    }
    EXPECT_FALSE(parseOggencSwitches("--quality 11").ok());
    // An empty text gives no tokens and so no error.
    EXPECT_TRUE(parseLameSwitches("").ok());
}

}  // namespace

namespace {

// Any text at all is either understood or refused; none crashes the reader or invents text.
TEST(Switches, ArbitraryTextsAreSafe) {
    // Rich in blanks, quotes, dashes and option letters, so that real options turn up often. The
    // last two bytes form one UTF-8 letter but are drawn singly, which also yields broken
    // sequences.
    const std::string alphabet = " \"-btaqlyg1239x\xC3\xA9";
    // A fixed start makes each run produce the same texts, so a failure can be repeated.
    std::uint32_t seed = 7;
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        int len = static_cast<int>(seed % 40);
        for (int i = 0; i < len; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Uses the upper bits, because the low bits of such a generator repeat after short
            // periods.
            text += alphabet[(seed >> 16) % alphabet.size()];
        }
        for (auto* parse : {&parseLameSwitches, &parseFaacSwitches, &parseOggencSwitches}) {
            auto r = (*parse)(text);
            for (const auto& [key, value] : r.settings.tags)
                EXPECT_NE(text.find(value), std::string::npos) << text;
        }
        // Moves the seed on even after an empty text; without this a length of 0 would repeat for
        // all remaining rounds.
        seed = seed * 1103515245u + 12345u;
    }
}

}  // namespace
