// Bringing this copy's edits onto a database another program changed, on small work files:
// the common start, this copy's file and the other program's.
#include "main/database/db_merge.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "outside/ipoddb/work_file.h"

namespace {

using ipoddb::Attributes;
using ipoddb::Playlist;
using ipoddb::WorkFile;

// The path is built from the title, so two test songs with one title are one song to the merge,
// whatever their ids. `more` goes after the three fixed attributes.
ipoddb::Song song(const std::string& id, const std::string& title, Attributes more = {}) {
    Attributes a = {
        {"id", id}, {"path", ":iPod_Control:Music:F00:" + title + ".mp3"}, {"title", title}};
    a.insert(a.end(), more.begin(), more.end());
    return {a};
}

// The name is put first in `attrs`; a test below renames a playlist through `attrs[0]` and relies
// on that order.
Playlist list(const std::string& plid, const std::string& name, std::vector<std::string> ids) {
    Playlist p;
    p.attrs = {{"name", name}, {"plid", plid}};
    p.ids = std::move(ids);
    return p;
}

// Parses a merged text and indexes it by title, because the ids in the result may be either side's
// or new. Two songs sharing an id would collapse into one entry of `titleOfId`, which is how a
// clash of numbers shows up as a wrong size.
struct Read {
    explicit Read(const std::string& text) : wf(ipoddb::parseWorkFile(text)) {
        for (const auto& s : wf.songs) {
            byTitle[ipoddb::attributeOr(s.attrs, "title")] = s.attrs;
            titleOfId[ipoddb::attributeOr(s.attrs, "id")] = ipoddb::attributeOr(s.attrs, "title");
        }
    }
    std::string value(const std::string& title, const std::string& name) const {
        return ipoddb::attributeOr(byTitle.at(title), name);
    }
    // Member titles of the playlist called `name`, or {"<none>"} without one.
    std::vector<std::string> members(const std::string& name) const {
        for (const Playlist& pl : wf.playlists)
            if (ipoddb::attributeOr(pl.attrs, "name") == name) {
                std::vector<std::string> out;
                // `at` throws for a member id that no song carries, so a reference left dangling
                // by the merge fails the test here.
                for (const auto& id : pl.ids) out.push_back(titleOfId.at(id));
                return out;
            }
        return {"<none>"};
    }
    std::set<std::string> titles() const {
        std::set<std::string> out;
        for (const auto& [t, a] : byTitle) out.insert(t);
        return out;
    }

    WorkFile wf;
    std::map<std::string, Attributes> byTitle;
    std::map<std::string, std::string> titleOfId;
};

// For merges that must not ask. `files` lists the paths that count as still on the iPod; with the
// default empty set, every added song that is looked up counts as lost.
modDB::MergeQuestions noQuestions(std::set<std::string> files = {}) {
    modDB::MergeQuestions q;
    q.fileExists = [files](const std::string& path) { return files.count(path) > 0; };
    q.keepOurs = [](int, const std::string&) -> bool {
        // Marks the test failed but lets it run on, so the later checks still report.
        ADD_FAILURE() << "asked though no value was changed on both sides";
        return true;
    };
    return q;
}

// The common start: Mix holds A and B, Gone Here holds C, Gone There holds B.
const WorkFile kStart = {{song("1", "A", {{"comment", "old"}}), song("2", "B"), song("3", "C")},
                         {list("100", "Mix", {"1", "2"}), list("200", "Gone Here", {"3"}),
                          list("300", "Gone There", {"2"})}};

TEST(MergeWorkFiles, EachSideKeepsWhatItDidAndNoDeletedSongComesBack) {
    // Here: A's comment, C deleted with its playlist, a new song E (numbered 4, as the other
    // program numbered its own new song) put on Mix, and a song whose file is gone.
    WorkFile ours = kStart;
    ipoddb::setAttribute(ours.songs[0].attrs, "comment", "mine");
    ours.songs.erase(ours.songs.begin() + 2);
    ours.songs.push_back(song("4", "E"));
    ours.songs.push_back(song("5", "Lost"));
    // Mix now names 1, 2 and 4 here. The 4 means E in this file but D in the other one, so ids
    // cannot be carried across without translation.
    ours.playlists[0].ids.push_back("4");
    ours.playlists.erase(ours.playlists.begin() + 1);
    // The plid 400 is also used by the other side's New There: two different new playlists whose
    // ids collide.
    ours.playlists.push_back(list("400", "New Here", {"4", "1"}));
    // There: B deleted (and its playlist's member), D added, A rated, Mix renamed, a smart
    // playlist naming C, and every song renumbered as a writer does.
    WorkFile theirs = {
        {song("11", "A", {{"comment", "old"}, {"rating", "80"}}), song("13", "C"), song("4", "D")},
        {list("100", "Mix Renamed", {"11"}), list("200", "Gone Here", {"13"}),
         list("300", "Gone There", {}), list("400", "New There", {"4"})}};
    Playlist smart;
    smart.kind = Playlist::Kind::Smart;
    smart.attrs = {{"name", "Rules"}};
    // 13 is C, which this copy deleted, and 11 is A; the merge has to take C out of a smart
    // playlist it otherwise keeps.
    smart.ids = {"13", "11"};
    theirs.playlists.push_back(smart);

    const auto m = modDB::MergeWorkFiles(
        ipoddb::formatWorkFile(kStart), ipoddb::formatWorkFile(ours),
        ipoddb::formatWorkFile(theirs), noQuestions({":iPod_Control:Music:F00:E.mp3"}));
    const Read r(m.text);
    // B went there, C went here, and Lost has no file in the set passed above; A, D and E remain.
    EXPECT_EQ(r.titles(), (std::set<std::string>{"A", "D", "E"}));
    EXPECT_EQ(r.value("A", "comment"), "mine");
    EXPECT_EQ(r.value("A", "rating"), "80");
    // A was 1 at the start and is 11 in the other program's file; the result keeps the other
    // program's number.
    EXPECT_EQ(r.value("A", "id"), "11");
    // E takes a number of its own, and its playlists follow it.
    EXPECT_EQ(r.titleOfId.size(), 3u);
    // This copy's Mix was A, B, E and the other's only A. B is deleted, E is added under its new
    // number, and the rename made there holds.
    EXPECT_EQ(r.members("Mix Renamed"), (std::vector<std::string>{"A", "E"}));
    EXPECT_EQ(r.members("New Here"), (std::vector<std::string>{"E", "A"}));
    EXPECT_EQ(r.members("Gone Here"), std::vector<std::string>{"<none>"});
    EXPECT_EQ(r.members("Gone There"), std::vector<std::string>{});
    // New There named song 4, which must still be D and not this copy's E.
    EXPECT_EQ(r.members("New There"), std::vector<std::string>{"D"});
    EXPECT_EQ(r.members("Rules"), std::vector<std::string>{"A"});
    std::set<std::string> plids;
    for (const Playlist& pl : r.wf.playlists) {
        if (pl.kind == Playlist::Kind::Ordinary) {
            // `insert` answers false for a plid already seen, so the two playlists that both came
            // with 400 must end up with different ids.
            EXPECT_TRUE(plids.insert(ipoddb::attributeOr(pl.attrs, "plid")).second);
        }
    }
    EXPECT_EQ(m.lostSongs, 1);
    EXPECT_EQ(m.droppedEdits, 0);
    EXPECT_EQ(m.conflicts, 0);
}

TEST(MergeWorkFiles, EditsOfWhatTheOtherProgramDeletedGoWithIt) {
    // Here B gets a comment and A is added to Gone There; the other program has deleted both that
    // song and that playlist. Each edit counts as one dropped, hence 2 below, and neither leads to
    // a question.
    WorkFile ours = kStart;
    ipoddb::setAttribute(ours.songs[1].attrs, "comment", "mine");
    ours.playlists[2].ids.push_back("1");
    const WorkFile theirs = {{song("1", "A", {{"comment", "old"}}), song("3", "C")},
                             {list("100", "Mix", {"1"}), list("200", "Gone Here", {"3"})}};
    const auto m =
        modDB::MergeWorkFiles(ipoddb::formatWorkFile(kStart), ipoddb::formatWorkFile(ours),
                              ipoddb::formatWorkFile(theirs), noQuestions());
    const Read r(m.text);
    EXPECT_EQ(r.titles(), (std::set<std::string>{"A", "C"}));
    EXPECT_EQ(r.members("Gone There"), std::vector<std::string>{"<none>"});
    EXPECT_EQ(m.droppedEdits, 2);
}

// The comment of A and the name of Mix are changed on both sides, the year only here. That makes
// two conflicts, settled by a single question.
TEST(MergeWorkFiles, AsksOnlyAboutAValueBothChangedAndTakesTheAnswer) {
    WorkFile ours = kStart;
    ipoddb::setAttribute(ours.songs[0].attrs, "comment", "mine");
    ipoddb::setAttribute(ours.songs[0].attrs, "year", "1999");
    ours.playlists[0].attrs[0].second = "Our Mix";
    WorkFile theirs = kStart;
    ipoddb::setAttribute(theirs.songs[0].attrs, "comment", "theirs");
    theirs.playlists[0].attrs[0].second = "Their Mix";
    // The same three files are merged once with each answer.
    for (const bool keepOurs : {true, false}) {
        int asked = 0;
        modDB::MergeQuestions q;
        // `fileExists` stays unset: this copy adds no song, so there is no file to look up.
        q.keepOurs = [&](int count, const std::string& example) {
            ++asked;
            EXPECT_EQ(count, 2);
            EXPECT_EQ(example, "the comment of 'A'");
            return keepOurs;
        };
        const auto m =
            modDB::MergeWorkFiles(ipoddb::formatWorkFile(kStart), ipoddb::formatWorkFile(ours),
                                  ipoddb::formatWorkFile(theirs), q);
        const Read r(m.text);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(r.value("A", "comment"), keepOurs ? "mine" : "theirs");
        // Only this copy set the year, so it survives even when the user prefers the other
        // program's values.
        EXPECT_EQ(r.value("A", "year"), "1999");
        // The one answer also decides the playlist's name, while its members, changed by neither
        // side, stay A and B.
        EXPECT_EQ(r.members(keepOurs ? "Our Mix" : "Their Mix"),
                  (std::vector<std::string>{"A", "B"}));
    }
}

TEST(MergeWorkFiles, AFileThatIsNoWorkFileIsAnError) {
    const std::string start = ipoddb::formatWorkFile(kStart);
    // Half of a valid file has lost its closing line; it must be refused, not merged as a database
    // with fewer songs and playlists.
    EXPECT_THROW(
        modDB::MergeWorkFiles(start, start, start.substr(0, start.size() / 2), noQuestions()),
        ipoddb::ParseError);
}

}  // namespace
