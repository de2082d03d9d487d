#include "outside/ipoddb/edit_list.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace ipoddb;

std::string songLine(int id, const std::string& rating, const std::string& title = "T",
                     const std::string& extra = " artworkcnt=\"0\" dbid_2=\"00ff\"") {
    return "<file" + extra + " id=\"" + std::to_string(id) + "\" path=\":iPod_Control:Music:F0" +
           std::to_string(id) + ":s.mp3\" rating=\"" + rating + "\" title=\"" + title + "\" />";
}

// The list's line for one song's edit, as the whole list writes it; empty for none.
std::string listLineOf(const std::optional<SongEdit>& e) {
    if (!e || e->values.empty()) return {};
    EditList list;
    list.changed.push_back(*e);
    const std::string text = formatEditList(list);
    const std::size_t at = text.find("\nsong ") + 1;
    return text.substr(at, text.find('\n', at) + 1 - at);
}

std::string workFile(const std::vector<std::string>& lines, const std::string& indent = "  ") {
    std::string text = "<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>\n";
    for (const std::string& l : lines) text += indent + l + "\n";
    return text +
           " </files>\n<playlist name=\"A\" plid=\"9\" >\n  <add id=\"53\" />\n</playlist>\n"
           "</gnuPod>\n";
}

// The new file's lines set beside the base's, as the program finds its edits.
TEST(EditListMaker, TellsChangedValuesAndDeletedSongsAndRefusesMore) {
    const std::string base =
        workFile({songLine(52, "20"), songLine(53, "40", "M&#xe9;"), songLine(54, "60")});
    EditListMaker maker(base, "122:abc");
    ASSERT_TRUE(maker.possible());
    ASSERT_EQ(maker.songs(), 3u);

    // Unchanged, with another indentation; a value the database keeps nowhere dropped (as the
    // program drops the cover-art values) changes nothing.
    auto same = maker.compare(0, "   " + songLine(52, "20") + "\r");
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->values.empty());
    auto dropped = maker.compare(0, songLine(52, "20", "T", " dbid_2=\"00ff\""));
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dropped->values.empty());
    dropped = maker.compare(0, songLine(52, "20", "T", ""));  // dbid_2 left out: kept
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dropped->values.empty());

    // A rating changed, with the cover-art values dropped beside it.
    auto rated = maker.compare(1, songLine(53, "80", "M&#xe9;", ""));
    ASSERT_TRUE(rated);
    EXPECT_EQ(rated->index, 1u);
    EXPECT_EQ(rated->path, ":iPod_Control:Music:F053:s.mp3");
    ASSERT_EQ(rated->values.size(), 1u);
    EXPECT_EQ(rated->values[0].name, "rating");
    EXPECT_EQ(rated->values[0].was, "40");
    EXPECT_EQ(rated->values[0].now, "80");
    // A value the line lacked before, and one it lacks now.
    auto played = maker.compare(2, songLine(54, "60", "T", " playcount=\"3\""));
    ASSERT_TRUE(played);
    ASSERT_EQ(played->values.size(), 1u);
    EXPECT_EQ(played->values[0].name, "playcount");
    EXPECT_FALSE(played->values[0].was);
    EXPECT_EQ(played->values[0].now, "3");

    // A text, told as values are: its was and now as the lines hold them, escaped.
    auto titled = maker.compare(1, songLine(53, "40", "Caf&#xe9; &amp; bar"));
    ASSERT_TRUE(titled);
    ASSERT_EQ(titled->values.size(), 1u);
    EXPECT_EQ(titled->values[0].name, "title");
    EXPECT_EQ(titled->values[0].was, "M&#xe9;");
    EXPECT_EQ(titled->values[0].now, "Caf&#xe9; &amp; bar");

    auto gone = maker.deleted(2, "54");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->path, ":iPod_Control:Music:F054:s.mp3");
    EXPECT_FALSE(maker.deleted(2, "53")) << "another song than the base holds there";

    struct Refused {
        const char* what;
        std::size_t index;
        std::string line;
    } refused[] = {
        {"another song at the place", 0, songLine(53, "40", "M&#xe9;")},
        {"a song past the base's end", 3, songLine(55, "20")},
        {"a value named twice", 0, songLine(52, "80", "T", " rating=\"20\" artworkcnt=\"0\"")},
        {"not a song line", 0, "<add id=\"52\" />"},
        {"a value cut open", 0, "<file id=\"52\" rating=\"80 />"},
        {"values in another order", 0,
         "<file artworkcnt=\"0\" dbid_2=\"00ff\" id=\"52\" rating=\"80\" "
         "path=\":iPod_Control:Music:F052:s.mp3\" title=\"T\" />"},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(maker.compare(r.index, r.line)) << r.what;
        std::string piece;
        EXPECT_FALSE(maker.compareInto(r.index, r.line, piece)) << r.what;
    }

    // A value the base names twice, changed where the first stands: which one the writer
    // would take cannot be told. Values the new line lacks beside it are told apart from it.
    const std::string doubled =
        workFile({songLine(52, "20", "T", " artworkcnt=\"0\" rating=\"20\"")});
    EditListMaker twice(doubled, "122:abc");
    ASSERT_TRUE(twice.possible());
    EXPECT_FALSE(twice.compare(0, songLine(52, "20", "T", " rating=\"80\"")));
    EXPECT_TRUE(twice.compare(0, songLine(52, "20", "T", " rating=\"20\"")));

    // A base whose songs are not numbered from the database's first song names no place.
    const std::string renumbered = workFile({songLine(52, "20"), songLine(60, "40")});
    EditListMaker other(renumbered, "122:abc");
    ASSERT_TRUE(other.possible());
    EXPECT_FALSE(other.compare(1, songLine(60, "80")));
    EXPECT_FALSE(EditListMaker("<gnuPod>", "122:abc").possible());
}

// A line that differs from its base in one value is told without reading every value, and
// tells the same as a reading of them all: whatever its texts hold that looks like a name.
TEST(EditListMaker, TellsOneValueChangedWhateverItsTextsHold) {
    const std::string path = ":iPod_Control:Music:F00:s.mp3";
    const auto line = [&](const std::string& before, const std::string& rating,
                          const std::string& after = "") {
        return "<file" + before + " id=\"52\" path=\"" + path + "\" rating=\"" + rating + "\"" +
               after + " />";
    };
    struct Case {
        const char* what;
        std::string base, now;
        const char* was;
        const char* rated;
    } cases[] = {
        {"a longer value", line("", "0"), line("", "100"), "0", "100"},
        {"a shorter one", line("", "100"), line("", "80"), "100", "80"},
        {"one that was empty", line("", ""), line("", "5"), "", "5"},
        {"a text after it holding its name", line("", "20", " title=\"a rating=\""),
         line("", "80", " title=\"a rating=\""), "20", "80"},
        {"a text before the path holding its name", line(" album=\"x path=\"", "20"),
         line(" album=\"x path=\"", "40"), "20", "40"},
    };
    for (const Case& c : cases) {
        EditListMaker maker(workFile({c.base}), "122:abc");
        ASSERT_TRUE(maker.possible()) << c.what;
        const auto e = maker.compare(0, c.now);
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(e->path, path) << c.what;
        ASSERT_EQ(e->values.size(), 1u) << c.what;
        EXPECT_EQ(e->values[0].name, "rating") << c.what;
        EXPECT_EQ(e->values[0].was, c.was) << c.what;
        EXPECT_EQ(e->values[0].now, c.rated) << c.what;
    }
}

// The look-ups that tell a line's place, its path and how often the names it changes are
// spelt take one pass over the base alone; what they find must be what a look-up of each
// finds in each line, wherever the bytes fall in the line and whatever its texts end in.
TEST(EditListMaker, TellsTheSameWhereverTheNamesFallAndWhateverTheTextsEndIn) {
    const std::string path = ":iPod_Control:Music:F00:s.mp3";
    // ` cds="0"x="1"` lacks the blank between two values: a reading of every value refuses
    // the line, so that the changes told beside it are told from the bytes alone or not at all.
    const std::string unreadable = " cds=\"0\"x=\"1\"";
    const auto line = [&](const std::string& before, const std::string& rating,
                          const std::string& between = "", const std::string& after = "") {
        return "<file" + before + " id=\"52\"" + between + " path=\"" + path + "\" rating=\"" +
               rating + "\"" + after + " />";
    };
    struct Case {
        std::string what, base, now;
        std::vector<std::pair<std::string, std::string>> told;  // name, new value; none: refused
    };
    std::vector<Case> cases;
    // The path's `="` at each place in a block of sixteen bytes the pass reads at once.
    for (int pad = 0; pad < 16; ++pad) {
        const std::string album = " album=\"" + std::string(std::size_t(pad), 'a') + "\"";
        cases.push_back({"the path " + std::to_string(pad) + " bytes on",
                         line("", "20", album),
                         line("", "80", album),
                         {{"rating", "80"}}});
    }
    cases.push_back({"a value changed to end in its name's spelling",
                     line(unreadable, "20"),
                     line(unreadable, " rating="),
                     {}});
    cases.push_back({"a value changed to end in another changed value's name",
                     line(unreadable, "20", "", " bpm=\"1\""),
                     line(unreadable, "80", "", " bpm=\"a rating=\""),
                     {}});
    cases.push_back({"a value added that ends in the spelling of a value left out",
                     line(unreadable + " artworkcnt=\"0\"", "20"),
                     line(unreadable, "80", "", " bpm=\"x artworkcnt=\""),
                     {}});
    cases.push_back({"a base whose text ends in the spelling of the value changed",
                     line(unreadable, "20", "", " bpm=\"a rating=\""),
                     line(unreadable, "80", "", " bpm=\"a rating=\""),
                     {}});
    cases.push_back({"the same with that text left out",
                     line(unreadable, "20", "", " bpm=\"a rating=\""),
                     line(unreadable, "80"),
                     {}});
    cases.push_back({"the same beside a base that reads",
                     line("", "20", "", " bpm=\"a rating=\""),
                     line("", "80", "", " bpm=\"a rating=\""),
                     {{"rating", "80"}}});
    for (const Case& c : cases) {
        EditListMaker maker(workFile({c.base}), "122:abc");
        ASSERT_TRUE(maker.possible()) << c.what;
        const auto e = maker.compare(0, c.now);
        if (c.told.empty()) {
            EXPECT_FALSE(e) << c.what;
            continue;
        }
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(e->path, path) << c.what;
        ASSERT_EQ(e->values.size(), c.told.size()) << c.what;
        for (std::size_t k = 0; k < c.told.size(); ++k) {
            EXPECT_EQ(e->values[k].name, c.told[k].first) << c.what;
            EXPECT_EQ(e->values[k].now, c.told[k].second) << c.what;
        }
    }
}

// Lines that differ from their base in several places tell what a reading of all their
// values tells: each line is set beside its base once as it is and once with a second blank
// after "<file", which only a reading of every value takes.
TEST(EditListMaker, TellsSeveralValuesChangedAsAReadingOfThemAllDoes) {
    const std::vector<std::pair<std::string, std::string>> values = {
        {"album", "A b"},      {"artworkcnt", "0"}, {"artworksize", "0"}, {"bitrate", "192"},
        {"comment", "x id=1"}, {"dbid_1", "ab"},    {"dbid_2", "ab"},     {"genre", "R&amp;B"},
        {"playcount", "3"},    {"rating", "20"},    {"samplecount", "0"}, {"title", "T &lt;x&gt;"},
        {"volume", "0"},       {"year", "1999"},    {"compilation", ""},  {"lastplay", "0"}};
    const auto lineOf = [](std::size_t k, const std::vector<std::pair<std::string, std::string>>& v,
                           const std::string& end, std::size_t id = 0) {
        std::string line = "<file";
        for (std::size_t n = 0; n < v.size(); ++n) {
            if (n == 3) line += " id=\"" + std::to_string(id ? id : 52 + k) + "\"";
            if (n == 8) line += " path=\":iPod_Control:Music:F00:s" + std::to_string(k) + ".mp3\"";
            line += " " + v[n].first + "=\"" + v[n].second + "\"";
        }
        return line + end;
    };
    constexpr std::size_t kSongs = 64;
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < kSongs; ++k) lines.push_back(lineOf(k, values, " />"));
    EditListMaker maker(workFile(lines), "122:abc");
    ASSERT_TRUE(maker.possible());
    std::mt19937 random(7);
    const auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
    std::size_t told = 0, several = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::size_t k = pick(kSongs);
        auto v = values;
        std::string end = pick(4) ? " />" : "/>";
        for (std::size_t edits = 1 + pick(4); edits > 0; --edits) {
            const std::size_t at = pick(v.size());
            switch (pick(6)) {
                case 0:  // a value changed
                    v[at].second = std::to_string(pick(200));
                    break;
                case 1:  // left out
                    if (v.size() > 4) v.erase(v.begin() + std::ptrdiff_t(at));
                    break;
                case 2:  // one the base lacks
                    v.insert(v.begin() + std::ptrdiff_t(at), {"bpm", std::to_string(pick(9))});
                    break;
                case 3:  // named twice
                    v.insert(v.begin() + std::ptrdiff_t(at), v[pick(v.size())]);
                    break;
                case 4:  // two in another order
                    std::swap(v[at], v[pick(v.size())]);
                    break;
                default:  // a text holding what looks like a name
                    v[at].second = "a " + v[pick(v.size())].first + "=b";
                    break;
            }
        }
        // Now and then another song's id beside the values changed.
        const std::string now = lineOf(k, v, end, pick(10) ? 0 : 52 + pick(kSongs));
        SCOPED_TRACE(lines[k] + "\n" + now);
        const auto e = maker.compare(k, now);
        const auto whole = maker.compare(k, "<file " + now.substr(5));
        ASSERT_EQ(bool(e), bool(whole));
        // The list's line made straight from the two lines is the edit's line.
        std::string piece = "before\n";
        ASSERT_EQ(maker.compareInto(k, now, piece), bool(e));
        EXPECT_EQ(piece, "before\n" + listLineOf(e));
        if (!e) continue;
        ++told;
        ASSERT_EQ(e->values.size(), whole->values.size());
        if (e->values.size() > 1) ++several;
        for (std::size_t n = 0; n < e->values.size(); ++n) {
            EXPECT_EQ(e->values[n].name, whole->values[n].name);
            EXPECT_EQ(e->values[n].was, whole->values[n].was);
            EXPECT_EQ(e->values[n].now, whole->values[n].now);
        }
        if (!e->values.empty()) {
            EXPECT_EQ(e->path, whole->path);
        }
    }
    // The table reaches lines told and lines with several values told.
    EXPECT_GT(told, 400u);
    EXPECT_GT(several, 100u);
}

TEST(EditList, ReadsBackWhatItWritesAndRefusesAListDamagedOrCutShort) {
    EditList list;
    list.database = "122350130:bb7dfc67822f78fd83aaf783c7c3bceb";
    list.songs = 3;
    list.changed.push_back({1, ":iPod_Control:Music:F01:a b.mp3", {{"rating", "20", "80"}}});
    list.changed.push_back(
        {2, std::nullopt, {{"playcount", std::nullopt, "3"}, {"year", "1999", std::nullopt}}});
    list.deleted.push_back({0, ":iPod_Control:Music:F00:x.mp3", {}});
    list.rest =
        " </files>\n<playlist name=\"A\" plid=\"9\" >\n  <add id=\"53\" "
        "/>\n</playlist>\n</gnuPod>\n";
    const std::string text = formatEditList(list);
    const EditList back = parseEditList(text);
    EXPECT_EQ(formatEditList(back), text);
    EXPECT_EQ(back.rest, list.rest);
    ASSERT_EQ(back.changed.size(), 2u);
    EXPECT_FALSE(back.changed[1].path);
    EXPECT_FALSE(back.changed[1].values[0].was);
    EXPECT_FALSE(back.changed[1].values[1].now);

    // Cut anywhere, it is refused.
    for (std::size_t n = 0; n < text.size(); ++n)
        EXPECT_THROW(parseEditList(text.substr(0, n)), EditListError) << "cut at " << n;
    // The line it tells is the one at fault: the first line of the list is line 1.
    const auto lineOf = [](const std::string& damaged) {
        try {
            parseEditList(damaged);
        } catch (const EditListError& e) {
            const std::string what = e.what();
            const std::size_t at = what.rfind("(line ");
            return at == std::string::npos ? -1 : std::atoi(what.c_str() + at + 6);
        }
        return 0;
    };

    const auto damaged = [&](std::string from, std::string to) {
        std::string t = text;
        const std::size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    // Lines: 1-3 the head, 4-5 the songs changed, 6 the one deleted, 7 "rest", 8-12 the
    // playlists, 13 the blank after them, 14 the end.
    const struct {
        std::string text;
        int line;
    } broken[] = {
        {damaged("end 2 1", "end 2 2"), 14},
        {damaged("end 2 1\n", "end 2 1\nmore\n"), 15},
        {damaged("rest " + std::to_string(list.rest.size()),
                 "rest " + std::to_string(list.rest.size() - 1)),
         13},
        {damaged("rest " + std::to_string(list.rest.size()),
                 "rest " + std::to_string(list.rest.size() + 20)),
         8},
        {damaged("song 2", "song 3"), 5},
        {damaged("song 2", "sing 2"), 5},
        {damaged("\"80\"", "\"80"), 4},
        {damaged("mellowin edits 1", "mellowin edits 2"), 1},
        {damaged("songs 3", "songs x"), 3},
        {damaged("database 122350130", "database"), 2},
        {damaged(" rating \"20\" \"80\"", ""), 4},
        {damaged("gone 0 \"", "gone 0 x\""), 6},
        {text.substr(0, text.find("gone")), 6},
        {"", 1},
    };
    for (const auto& b : broken) EXPECT_EQ(lineOf(b.text), b.line) << b.text;
    try {
        parseEditList(text.substr(0, text.size() / 2));
        FAIL();
    } catch (const EditListError& e) {
        EXPECT_NE(std::string(e.what()).find("edit list"), std::string::npos) << e.what();
    }
}

}  // namespace

// The writer changes songs where they lie only under ordinary playlists named by their name
// and number: a list ending in any other is not made, so that the writer is not started
// once for a list it refuses and once more for the whole file.
TEST(EditListMaker, MakesNoListWhosePlaylistsTheWriterWouldRefuse) {
    const std::string base = workFile({songLine(52, "20"), songLine(53, "40")});
    EditListMaker maker(base, "122:abc");
    ASSERT_TRUE(maker.possible());
    const auto rated = maker.compare(1, songLine(53, "80"));
    ASSERT_TRUE(rated && !rated->values.empty());
    const std::string end = "</gnuPod>\n";
    struct Case {
        const char* what;
        std::string rest;
        bool made;
    } cases[] = {
        {"ordinary lists",
         " </files>\n<playlist name=\"A\" plid=\"9\" >\n  <add id=\"53\" />\n"
         "</playlist>\n" +
             end,
         true},
        {"no list", " </files>\n" + end, true},
        {"a podcast list",
         " </files>\n<playlist name=\"Talks\" plid=\"8\" podcast=\"1\" >\n"
         "  <add id=\"52\" />\n</playlist>\n" +
             end,
         false},
        {"a smart list",
         " </files>\n<smartplaylist name=\"S\" plid=\"7\" checkrules=\"1\" >\n"
         "  <spl field=\"rating\" action=\"IS\" string=\"80\" />\n"
         "</smartplaylist>\n" +
             end,
         false},
        {"a list without its number", " </files>\n<playlist name=\"A\" >\n</playlist>\n" + end,
         false},
        {"playlists that do not read", " </files>\n<playlist name=\"A plid=\"9\" >\n" + end, false},
    };
    const auto gone = maker.deleted(0, "52");
    ASSERT_TRUE(gone);
    for (const Case& c : cases) {
        const auto list = maker.finish({*rated}, {*gone}, c.rest + "\r");
        EXPECT_EQ(bool(list), c.made) << c.what;
        // Made piece by piece, the list is the same text, or none alike.
        std::string text = maker.head();
        ASSERT_TRUE(maker.compareInto(1, songLine(53, "80"), text));
        ASSERT_TRUE(maker.compareInto(0, songLine(52, "20"), text));  // changes nothing
        ASSERT_TRUE(maker.deletedInto(0, "52", text));
        const auto tail = maker.tail(1, 1, c.rest + "\r");
        ASSERT_EQ(bool(tail), c.made) << c.what;
        if (list) {
            EXPECT_EQ(list->changed.size(), 1u) << c.what;
            EXPECT_EQ(text + *tail, formatEditList(*list)) << c.what;
        }
    }
    std::string piece;
    EXPECT_FALSE(maker.deletedInto(0, "53", piece));
    EXPECT_TRUE(piece.empty());
}
