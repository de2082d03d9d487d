// Values of songs toipod writes where they lie, judged by the bytes libgpod writes.
#include "outside/toipod/toipod_test_support.h"

namespace {

using namespace toipodtest;

// A value the database cannot hold as the list gives it is refused whole, as a damaged list is:
// nothing written, exit 6, the value named. Values it holds, part stars and a number's
// largest among them, are written as given.
TEST_F(ToipodTest, AnEditListValueTheDatabaseCannotHoldWritesNothing) {
    const SignedIpod ipod = makeSignedIpod(dir.path(), db());
    ASSERT_FALSE(HasFailure());
    const std::string base = ipoddb::databaseStampOfBytes(ipod.before);
    const auto listFor = [&](const char* name, const char* value) {
        ipoddb::WorkFile changed = ipoddb::parseWorkFile(ipod.read);
        ipoddb::setAttribute(changed.songs[1].attrs, name, value);
        return editListFound(ipod.read, ipoddb::formatWorkFile(changed), base);
    };
    const auto folder = [&] { return namesIn(db().parent_path()); };
    const std::set<std::string> before = folder();
    struct Case {
        const char *name, *value;
    } refused[] = {
        {"rating", "150"},           {"rating", "-20"},      {"rating", "6.5"},
        {"playcount", "-3"},         {"playcount", "12abc"}, {"year", "99999999999"},
        {"skipcount", "4294967296"}, {"bpm", "40000"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        const auto list = listFor(c.name, c.value);
        ASSERT_TRUE(list);
        const auto r = toipodOnEdits(*list, base);
        EXPECT_EQ(r.exitCode, 6) << r.err;
        EXPECT_NE(r.err.find("cannot hold"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the iPod was not changed"), std::string::npos) << r.err;
        EXPECT_EQ(firstDifference(readAll(db()), ipod.before), "none");
        EXPECT_EQ(folder(), before);
    }
    struct Held {
        const char *name, *value, *read;
    } held[] = {
        {"rating", "3.5", "70"},
        {"rating", "100", "100"},
        {"playcount", "4294967295", "4294967295"},
        {"year", "2024", "2024"},
    };
    for (const Held& c : held) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        testing_support::writeFile(db(), ipod.before);
        const auto list = listFor(c.name, c.value);
        ASSERT_TRUE(list);
        const auto r = toipodOnEdits(*list, base);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(attributeOr(tunes2pod(dir / "ipod").songs[1].attrs, c.name), c.read);
    }
}

// An edit of fixed-size fields of songs on a signed iPod is written from the old file's
// bytes: the very bytes libgpod's writer makes of the same edit from the same database,
// signed as libgpod signs them, and read back by libgpod and gnuPod. What such a write
// cannot do (a text in the work file, a new playlist) and a database another program wrote
// meanwhile take the whole write.

TEST_F(ToipodTest, FieldEditsAreWrittenAsTheBytesLibgpodWrites) {
    const SignedIpod ipod = makeSignedIpod(dir.path(), db());
    ASSERT_FALSE(HasFailure());
    const std::string& before = ipod.before;
    const std::string& read = ipod.read;
    const auto guid = ipoddb::parseFirewireGuid("000A27001A2B3C4D");
    ASSERT_TRUE(guid);
    const std::string stamp = ipoddb::databaseStampOf(db().string());
    auto toipod = [&] { return run({tool("toipod"), "-m=E:", "-n=x"}, wholeRequest(stamp)); };
    // The header's signature aside, which covers the whole file.
    auto unsignedPart = [](std::string bytes) {
        bytes.replace(0x58, 20, std::string(20, '\0'));
        return songsAndPlaylists(bytes);
    };

    struct FieldEdit {
        const char* what;
        std::vector<std::size_t> songs;
        const char* attribute;
        const char* value;
        void (*libgpod)(Itdb_Track*);
        const char* peerValue;  // as gnuPod reads it back
        // The program's own writer leaves out of its lines what it does not keep.
        bool asTheProgramWrites = false;
    };
    const FieldEdit edits[] = {
        {"a rating", {1}, "rating", "80", [](Itdb_Track* t) { t->rating = 80; }, "80"},
        {"a play count", {2}, "playcount", "9", [](Itdb_Track* t) { t->playcount = 9; }, "9"},
        {"a rating of all songs, in part stars",
         {0, 1, 2, 3},
         "rating",
         "3.5",
         [](Itdb_Track* t) { t->rating = 70; },
         "70"},
        {"a rating of all songs as the program writes them",
         {0, 1, 2, 3},
         "rating",
         "60",
         [](Itdb_Track* t) { t->rating = 60; },
         "60",
         true},
        {"a year and a last play",
         {0},
         "year",
         "1999",
         [](Itdb_Track* t) {
             t->year = 1999;
             t->time_played = 1700000000;
         },
         "1999"},
    };
    for (const FieldEdit& edit : edits) {
        SCOPED_TRACE(edit.what);
        ipoddb::WorkFile changed = ipoddb::parseWorkFile(read);
        if (edit.asTheProgramWrites)
            for (ipoddb::Song& song : changed.songs)
                std::erase_if(song.attrs, [](const auto& a) {
                    return a.first == "dbid_1" || a.first == "dbid_2" ||
                           a.first.rfind("artwork", 0) == 0;
                });
        for (std::size_t k : edit.songs) {
            ipoddb::setAttribute(changed.songs[k].attrs, edit.attribute, edit.value);
            if (std::string(edit.attribute) == "year")
                ipoddb::setAttribute(changed.songs[k].attrs, "lastplay",
                                     std::to_string(1700000000LL + ipoddb::kMacEpochOffset));
        }
        testing_support::writeFile(db(), before);
        testing_support::writeFile(workFile(), ipoddb::formatWorkFile(changed));
        const auto r = toipod();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string ours = readAll(db());
        // The stamp the caller hears is the one of the database on the iPod.
        EXPECT_EQ(ipoddb::parseWriteAnswer(r.out).stamp, ipoddb::databaseStampOf(db().string()));
        // Written where it lay: the album list after the playlists is the old file's, where
        // libgpod draws its ids anew.
        EXPECT_EQ(ours.substr(songsAndPlaylists(ours).size()),
                  before.substr(songsAndPlaylists(before).size()));
        // Handed as the edits found against the file read, the tool writes the same bytes
        // without the work file.
        {
            const std::string written = readAll(workFile());
            testing_support::writeFile(db(), before);
            const auto list = editListFound(read, written, ipoddb::databaseStampOfBytes(before));
            ASSERT_TRUE(list);
            fs::remove(workFile());
            const auto e = toipodOnEdits(*list, ipoddb::databaseStampOfBytes(before));
            EXPECT_EQ(e.exitCode, 0) << e.err;
            EXPECT_EQ(firstDifference(readAll(db()), ours), "none");
            testing_support::writeFile(workFile(), written);
        }

        testing_support::writeFile(db(), before);
        GError* err = nullptr;
        Itdb_iTunesDB* itdb = itdb_parse((dir / "ipod").c_str(), &err);
        ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
        for (std::size_t k : edit.songs)
            edit.libgpod(static_cast<Itdb_Track*>(g_list_nth_data(itdb->tracks, guint(k))));
        ASSERT_TRUE(itdb_write(itdb, nullptr));
        itdb_free(itdb);
        const std::string theirs = readAll(db());
        EXPECT_EQ(firstDifference(unsignedPart(ours), unsignedPart(theirs)), "none");
        // The signature is libgpod's: made over libgpod's bytes it is the one libgpod wrote,
        // and the one over ours is the one ours carries.
        for (const std::string* signedDb : {&theirs, &ours}) {
            std::string again = *signedDb;
            ASSERT_TRUE(ipoddb::signHash58(again, *guid));
            EXPECT_EQ(again.substr(0x58, 20), signedDb->substr(0x58, 20));
            EXPECT_NE(again.substr(0x58, 20), std::string(20, '\0'));
        }
        // The same signature whatever pieces the bytes come in and wherever in memory they
        // lie, as the writer hands them over while it makes them.
        ASSERT_GT(theirs.size(), 2 * 4096u);
        for (const std::size_t piece : {std::size_t(1), std::size_t(0x6B), std::size_t(4095),
                                        std::size_t(4097), theirs.size()}) {
            for (const std::size_t shift : {0, 1, 61}) {
                std::string lying(shift, '\0');
                lying += theirs;
                const std::string_view bytes = std::string_view(lying).substr(shift);
                ipoddb::Hash58 hash(*guid);
                for (std::size_t at = 0; at < bytes.size(); at += piece)
                    ASSERT_TRUE(hash.add(bytes.substr(at, piece)));
                std::string header = theirs.substr(0, ipoddb::Hash58::kSignedHeader);
                ASSERT_TRUE(hash.finish(header));
                EXPECT_EQ(header.substr(0x58, 20), theirs.substr(0x58, 20))
                    << piece << " " << shift;
            }
        }

        // Both readers take ours.
        testing_support::writeFile(db(), ours);
        itdb = itdb_parse((dir / "ipod").c_str(), &err);
        ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
        EXPECT_EQ(g_list_length(itdb->tracks), 4u);
        itdb_free(itdb);
        const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");
        ASSERT_EQ(peer.songs.size(), 4u);
        for (std::size_t k : edit.songs)
            EXPECT_EQ(attributeOr(peer.songs[k].attrs, edit.attribute), edit.peerValue) << k;
        const auto* listed = findList(peer, "Both");
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(memberTitles(peer, *listed), (std::vector<std::string>{"L1", "M1"}));
    }

    // What the bytes cannot take goes the whole way, and nothing of it is lost. A work file
    // whose texts changed is written whole; the same texts handed as edits are written in
    // place (`asEdits`).
    struct Other {
        const char* what;
        void (*edit)(ipoddb::WorkFile&);
        bool (*kept)(const ipoddb::WorkFile&);
        bool asEdits = false;
    };
    const Other others[] = {
        {"a longer album, which the album list groups by",
         [](ipoddb::WorkFile& w) {
             ipoddb::setAttribute(w.songs[1].attrs, "album", "Blue longer");
         },
         [](const ipoddb::WorkFile& w) {
             return attributeOr(w.songs[1].attrs, "album") == "Blue longer";
         },
         true},
        {"a rating and a new playlist",
         [](ipoddb::WorkFile& w) {
             ipoddb::setAttribute(w.songs[0].attrs, "rating", "60");
             ipoddb::Playlist fresh;
             fresh.attrs = {{"name", "Fresh"}, {"plid", "77"}};
             fresh.ids = {attributeOr(w.songs[2].attrs, "id")};
             w.playlists.push_back(fresh);
         },
         [](const ipoddb::WorkFile& w) {
             return attributeOr(w.songs[0].attrs, "rating") == "60" && findList(w, "Fresh") &&
                    memberTitles(w, *findList(w, "Fresh")) == std::vector<std::string>{"M3"};
         }},
        {"a delete and a longer album",
         [](ipoddb::WorkFile& w) {
             const std::string gone = attributeOr(w.songs[0].attrs, "id");
             w.songs.erase(w.songs.begin());
             for (ipoddb::Playlist& pl : w.playlists) std::erase(pl.ids, gone);
             ipoddb::setAttribute(w.songs[0].attrs, "album", "Blue longer");
         },
         [](const ipoddb::WorkFile& w) {
             return w.songs.size() == 3 &&
                    attributeOr(w.songs[0].attrs, "album") == "Blue longer" &&
                    findList(w, "Both") &&
                    memberTitles(w, *findList(w, "Both")) == std::vector<std::string>{"L1"};
         },
         true},
    };
    for (const Other& other : others) {
        SCOPED_TRACE(other.what);
        ipoddb::WorkFile changed = ipoddb::parseWorkFile(read);
        other.edit(changed);
        testing_support::writeFile(db(), before);
        testing_support::writeFile(workFile(), ipoddb::formatWorkFile(changed));
        // As edits, it is found to be more, or refused by the tool, which then writes the
        // whole work file in the same run; or written in place.
        const auto list =
            editListFound(read, readAll(workFile()), ipoddb::databaseStampOfBytes(before));
        EXPECT_TRUE(list || !other.asEdits);
        if (list) {
            const auto e = toipodOnEdits(*list, ipoddb::databaseStampOfBytes(before));
            EXPECT_EQ(e.exitCode, 0) << e.err;
            EXPECT_EQ(e.err.find("the whole work file is written instead") == std::string::npos,
                      other.asEdits)
                << e.err;
            EXPECT_TRUE(other.kept(tunes2pod(dir / "ipod")));
            testing_support::writeFile(db(), before);
        }
        const auto r = toipod();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(other.kept(tunes2pod(dir / "ipod")));
    }

    // Another program's write since the database was read: it stays, and nothing is written.
    testing_support::writeFile(db(), before);
    const std::string theirs = anotherProgramWrites(dir / "ipod");
    ASSERT_FALSE(theirs.empty());
    ipoddb::WorkFile changed = ipoddb::parseWorkFile(read);
    ipoddb::setAttribute(changed.songs[0].attrs, "rating", "20");
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(changed));
    EXPECT_EQ(toipod().exitCode, 5);
    EXPECT_EQ(readAll(db()), theirs);
}

}  // namespace
