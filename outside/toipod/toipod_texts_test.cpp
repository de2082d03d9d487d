// Texts and deletes toipod writes where they lie, judged by the bytes libgpod writes.
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <tuple>

#include "outside/ipoddb/database_files.h"
#include "outside/ipoddb/record_texts.h"
#include "outside/toipod/toipod_test_support.h"

namespace {

using namespace toipodtest;

// A text handed in the edit list is written from the old file's bytes, on a plain and on a
// signed iPod: the song's record made again (a text it lacked added, one cleared dropped),
// every length around it fixed, the master playlist's sorted indexes made again for a text
// they sort by, and the album and artist lists for a text they are made from: the very bytes
// libgpod writes of the same edit (the lists' drawn keys aside), in the one run of the tool,
// which gnuPod reads back.
TEST_F(ToipodTest, TextEditsAreWrittenAsTheBytesLibgpodWrites) {
    struct Case {
        const char* what;
        std::size_t song;
        const char* attribute;
        const char* value;  // "": cleared
        gchar* Itdb_Track::*member;
        bool firstDeleted = false;
        std::vector<std::size_t> others = {};  // songs given the same value
    };
    // Longer than a song's record: the bytes between the songs move past the next record.
    const std::string longComment(1500, 'w');
    const Case cases[] = {
        {"a comment where the song had none", 0, "comment", "Heard at the fair",
         &Itdb_Track::comment},
        {"a comment longer than a record on songs apart",
         2,
         "comment",
         longComment.c_str(),
         &Itdb_Track::comment,
         false,
         {0}},
        {"a title that moves the song first", 3, "title", "A1 first", &Itdb_Track::title},
        {"a title in several scripts", 2, "title",
         "\xc3\x9cn\xc3\xaf \xe2\x98\x83 \xf0\x9d\x84\x9e \xe6\x97\xa5\xe6\x9c\xac",
         &Itdb_Track::title},
        {"a title cleared", 1, "title", "", &Itdb_Track::title},
        {"a genre and a comment", 1, "genre", "Jazz", &Itdb_Track::genre},
        {"a title, the first song deleted", 3, "title", "A1 first", &Itdb_Track::title, true},
        {"an artist of an album's song: a new album and artist", 1, "artist", "Zed Two",
         &Itdb_Track::artist},
        {"an artist that joins another's", 3, "artist", "Zed", &Itdb_Track::artist},
        {"an album that joins another's", 2, "album", "Blue", &Itdb_Track::album},
        {"an album that empties another", 0, "album", "Red", &Itdb_Track::album, false, {1}},
        {"an album cleared", 1, "album", "", &Itdb_Track::album},
        {"an album given to songs that had one and to songs that had none",
         2,
         "album",
         "Red",
         &Itdb_Track::album,
         false,
         {0, 1, 3}},
        {"an album artist", 0, "albumartist", "Various", &Itdb_Track::albumartist},
        {"an artist's sort form", 2, "artistthe", "Zed, The", &Itdb_Track::sort_artist},
        {"an album artist's sort form", 1, "sortalbumartist", "Various, The",
         &Itdb_Track::sort_albumartist},
        {"an album's sort form", 0, "sortalbum", "Blue, The", &Itdb_Track::sort_album},
        {"an album, the first song deleted", 3, "album", "Blue", &Itdb_Track::album, true},
        {"a podcast's feed address", 2, "podcastrss", "http://feeds.example/caf\xc3\xa9.xml",
         &Itdb_Track::podcastrss},
        {"a podcast's page address", 3, "podcastguid", "http://pod.example/ep/1",
         &Itdb_Track::podcasturl},
    };
    // The header's signature aside, which covers the whole file.
    auto unsignedPart = [](std::string bytes) {
        bytes.replace(0x58, 20, std::string(20, '\0'));
        return withoutDrawnKeys(bytes);
    };
    const auto guid = ipoddb::parseFirewireGuid("000A27001A2B3C4D");
    ASSERT_TRUE(guid);
    for (const bool signs : {false, true}) {
        SCOPED_TRACE(signs ? "signed" : "plain");
        if (signs) fs::remove_all(dir.path() / "ipod");
        const SignedIpod ipod = makeSignedIpod(dir.path(), db(), signs);
        ASSERT_FALSE(HasFailure());
        const std::string stamp = ipoddb::databaseStampOfBytes(ipod.before);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const bool withComment = std::string(c.what).find("and a comment") != std::string::npos;
            ipoddb::WorkFile changed = ipoddb::parseWorkFile(ipod.read);
            std::vector<std::size_t> given = c.others;
            given.push_back(c.song);
            for (const std::size_t k : given)
                ipoddb::setAttribute(changed.songs[k].attrs, c.attribute, c.value);
            if (withComment) ipoddb::setAttribute(changed.songs[c.song].attrs, "comment", "Late");
            if (c.firstDeleted) {
                const std::string gone = attributeOr(changed.songs[0].attrs, "id");
                changed.songs.erase(changed.songs.begin());
                for (ipoddb::Playlist& pl : changed.playlists) std::erase(pl.ids, gone);
            }
            const std::size_t at = c.firstDeleted ? c.song - 1 : c.song;
            testing_support::writeFile(db(), ipod.before);
            testing_support::writeFile(workFile(), ipoddb::formatWorkFile(changed));
            const auto list = editListFound(ipod.read, readAll(workFile()), stamp);
            ASSERT_TRUE(list);
            const auto e = toipodOnEdits(*list, stamp);
            ASSERT_EQ(e.exitCode, 0) << e.err;
            EXPECT_EQ(e.err.find("the whole work file is written instead"), std::string::npos)
                << e.err;
            const std::string ours = readAll(db());
            EXPECT_EQ(ipoddb::parseWriteAnswer(e.out).stamp,
                      ipoddb::databaseStampOf(db().string()));

            // libgpod's write of the same edit from the same database.
            testing_support::writeFile(db(), ipod.before);
            GError* err = nullptr;
            Itdb_iTunesDB* itdb = itdb_parse((dir.path() / "ipod").c_str(), &err);
            ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
            // A text cleared is none, as the whole write leaves it and libgpod reads it back.
            for (const std::size_t k : given) {
                auto* song = static_cast<Itdb_Track*>(g_list_nth_data(itdb->tracks, guint(k)));
                g_free(song->*c.member);
                song->*c.member = *c.value ? g_strdup(c.value) : nullptr;
            }
            auto* track = static_cast<Itdb_Track*>(g_list_nth_data(itdb->tracks, guint(c.song)));
            if (withComment) {
                g_free(track->comment);
                track->comment = g_strdup("Late");
            }
            if (c.firstDeleted) {
                auto* first = static_cast<Itdb_Track*>(itdb->tracks->data);
                for (GList* l = itdb->playlists; l; l = l->next)
                    while (
                        itdb_playlist_contains_track(static_cast<Itdb_Playlist*>(l->data), first))
                        itdb_playlist_remove_track(static_cast<Itdb_Playlist*>(l->data), first);
                itdb_track_remove(first);
            }
            ASSERT_TRUE(itdb_write(itdb, nullptr));
            itdb_free(itdb);
            const std::string theirs = readAll(db());
            EXPECT_EQ(firstDifference(unsignedPart(ours), unsignedPart(theirs)), "none");
            if (signs) {
                std::string again = ours;
                ASSERT_TRUE(ipoddb::signHash58(again, *guid));
                EXPECT_EQ(again.substr(0x58, 20), ours.substr(0x58, 20));
            }

            // libgpod and gnuPod read ours so.
            testing_support::writeFile(db(), ours);
            itdb = itdb_parse((dir.path() / "ipod").c_str(), &err);
            ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
            track = static_cast<Itdb_Track*>(g_list_nth_data(itdb->tracks, guint(at)));
            ASSERT_NE(track, nullptr);
            EXPECT_STREQ(track->*c.member ? track->*c.member : "", c.value);
            itdb_free(itdb);
            const ipoddb::WorkFile peer = tunes2pod(dir.path() / "ipod");
            ASSERT_EQ(peer.songs.size(), c.firstDeleted ? 3u : 4u);
            for (const std::size_t k : given)
                EXPECT_EQ(attributeOr(peer.songs[c.firstDeleted ? k - 1 : k].attrs, c.attribute),
                          c.value)
                    << k;
            if (withComment) {
                EXPECT_EQ(attributeOr(peer.songs[at].attrs, "comment"), "Late");
            }
            const auto* listed = findList(peer, "Both");
            ASSERT_NE(listed, nullptr);
            EXPECT_EQ(listed->ids.size(), c.firstDeleted ? 1u : 2u);
        }
    }
}

// The work file without the songs at the places `gone` names, and its lists without them.
ipoddb::WorkFile withoutSongs(ipoddb::WorkFile changed,
                              const std::function<bool(std::size_t)>& gone) {
    std::set<std::string> ids;
    for (std::size_t k = 0; k < changed.songs.size(); ++k)
        if (gone(k)) ids.insert(attributeOr(changed.songs[k].attrs, "id"));
    std::erase_if(changed.songs, [&](const ipoddb::Song& song) {
        return ids.count(attributeOr(song.attrs, "id")) > 0;
    });
    for (ipoddb::Playlist& pl : changed.playlists)
        std::erase_if(pl.ids, [&](const std::string& id) { return ids.count(id) > 0; });
    return changed;
}

// libgpod's own delete of the songs: out of every list that holds them, then out of the
// database.
void removeWithLibgpod(Itdb_iTunesDB* itdb, const std::vector<Itdb_Track*>& doomed) {
    for (Itdb_Track* t : doomed) {
        for (GList* l = itdb->playlists; l; l = l->next)
            while (itdb_playlist_contains_track(static_cast<Itdb_Playlist*>(l->data), t))
                itdb_playlist_remove_track(static_cast<Itdb_Playlist*>(l->data), t);
        itdb_track_remove(t);
    }
}

// Songs deleted on a signed iPod are dropped from the old file's bytes, from every list
// that held them, the rest numbered anew: the very bytes libgpod's writer makes of the same
// delete from the same database, which libgpod and gnuPod read back as they read libgpod's.
TEST_F(ToipodTest, DeletesAreWrittenAsTheBytesLibgpodWrites) {
    const SignedIpod ipod = makeSignedIpod(dir.path(), db());
    ASSERT_FALSE(HasFailure());
    const std::string stamp = ipoddb::databaseStampOf(db().string());
    auto unsignedPart = [](std::string bytes) {
        bytes.replace(0x58, 20, std::string(20, '\0'));
        return songsAndPlaylists(bytes);
    };
    const ipoddb::WorkFile read = ipoddb::parseWorkFile(ipod.read);
    ASSERT_EQ(read.songs.size(), 4u);
    auto titleOf = [&](std::size_t k) { return attributeOr(read.songs[k].attrs, "title"); };
    ASSERT_EQ(titleOf(0) + titleOf(1) + titleOf(2) + titleOf(3), "M1M2M3L1");

    struct Delete {
        const char* what;
        std::set<std::size_t> songs;
        bool rating = false;  // the first song kept is rated 80 as well
        bool inPlace = true;  // else libgpod writes it whole (of no song at all)
    };
    const Delete deletes[] = {
        {"a song in two lists", {0}},
        {"the first and the last song", {0, 3}},
        {"all songs of an album", {0, 1}},
        {"the last song, the only one of its list", {3}},
        {"a song in the middle, and a rating", {1}, true},
        {"every song", {0, 1, 2, 3}, false, false},
    };
    for (const Delete& d : deletes) {
        SCOPED_TRACE(d.what);
        ipoddb::WorkFile changed =
            withoutSongs(read, [&](std::size_t k) { return d.songs.count(k) > 0; });
        if (d.rating) ipoddb::setAttribute(changed.songs[0].attrs, "rating", "80");
        testing_support::writeFile(db(), ipod.before);
        testing_support::writeFile(workFile(), ipoddb::formatWorkFile(changed));
        const auto r = run({tool("toipod"), "-m=E:", "-n=x"}, wholeRequest(stamp));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string ours = readAll(db());
        // The database's stamp is told to the caller, however it was written.
        EXPECT_EQ(ipoddb::parseWriteAnswer(r.out).stamp, ipoddb::databaseStampOf(db().string()));
        const bool inPlace = d.inPlace;
        // The same delete handed as edits: the same bytes where the work file was written in
        // place, else the list is refused and the whole work file written in the same run.
        {
            const std::string base = ipoddb::databaseStampOfBytes(ipod.before);
            const auto list = editListFound(ipod.read, readAll(workFile()), base);
            ASSERT_TRUE(list);
            const ipodtest::LibgpodDump wholeRead = ipodtest::libgpodDump(dir / "ipod");
            testing_support::writeFile(db(), ipod.before);
            const auto e = toipodOnEdits(*list, base);
            EXPECT_EQ(e.exitCode, 0) << e.err;
            if (inPlace)
                EXPECT_EQ(firstDifference(readAll(db()), ours), "none");
            else
                EXPECT_EQ(ipodtest::differences(wholeRead, ipodtest::libgpodDump(dir / "ipod")),
                          std::vector<std::string>{});
            testing_support::writeFile(db(), ours);
        }
        // Written where it lay: the albums left keep the keys of the old file's list, where
        // libgpod draws them anew.
        const std::set<std::string> keys = albumKeys(ours), old = albumKeys(ipod.before);
        EXPECT_TRUE(std::includes(old.begin(), old.end(), keys.begin(), keys.end()));
        // gnuPod's reader stops at a list left empty, libgpod's write as much as ours.
        auto gnupodReads = [&] {
            try {
                return ipoddb::formatWorkFile(tunes2pod(dir / "ipod"));
            } catch (const std::exception& e) {
                return std::string("fails: ") + e.what();
            }
        };
        const std::string oursRead = gnupodReads();

        testing_support::writeFile(db(), ipod.before);
        GError* err = nullptr;
        Itdb_iTunesDB* itdb = itdb_parse((dir / "ipod").c_str(), &err);
        ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
        std::vector<Itdb_Track*> doomed;
        for (std::size_t k : d.songs)
            doomed.push_back(static_cast<Itdb_Track*>(g_list_nth_data(itdb->tracks, guint(k))));
        if (d.rating)
            for (GList* l = itdb->tracks; l; l = l->next)
                if (std::find(doomed.begin(), doomed.end(), l->data) == doomed.end()) {
                    static_cast<Itdb_Track*>(l->data)->rating = 80;
                    break;
                }
        removeWithLibgpod(itdb, doomed);
        ASSERT_TRUE(itdb_write(itdb, nullptr));
        itdb_free(itdb);
        const std::string theirs = readAll(db());
        EXPECT_EQ(firstDifference(unsignedPart(ours), unsignedPart(theirs)), "none");
        EXPECT_EQ(keys.size(), albumKeys(theirs).size());
        const std::string theirsRead = gnupodReads();

        // Signed over the bytes it carries; libgpod and gnuPod read it as libgpod's own.
        std::string again = ours;
        ASSERT_TRUE(ipoddb::signHash58(again, *ipoddb::parseFirewireGuid("000A27001A2B3C4D")));
        EXPECT_EQ(again.substr(0x58, 20), ours.substr(0x58, 20));
        testing_support::writeFile(db(), ours);
        itdb = itdb_parse((dir / "ipod").c_str(), &err);
        ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
        EXPECT_EQ(g_list_length(itdb->tracks), 4u - d.songs.size());
        itdb_free(itdb);
        EXPECT_EQ(oursRead, theirsRead);
    }
}

// A signed iPod whose database is megabytes, as libgpod writes and signs it: songs of a
// few dozen albums and artists with long titles, the master playlist and two lists, one of
// them naming songs out of their order. The work file read from it is the program's.
std::string makeLargeSignedIpod(const fs::path& root, int songs) {
    fs::create_directories(root / "iPod_Control/iTunes");
    fs::create_directories(root / "iPod_Control/Device");
    testing_support::writeFile(root / "iPod_Control/Device/SysInfo",
                               "ModelNumStr: xB029\nFirewireGuid: 0x000A27001A2B3C4D\n");
    Itdb_iTunesDB* itdb = itdb_new();
    itdb_set_mountpoint(itdb, root.c_str());
    Itdb_Playlist* master = itdb_playlist_new("x", FALSE);
    itdb_playlist_set_mpl(master);
    itdb_playlist_add(itdb, master, -1);
    Itdb_Playlist* mix = itdb_playlist_new("Mix", FALSE);
    itdb_playlist_add(itdb, mix, -1);
    Itdb_Playlist* late = itdb_playlist_new("Late", FALSE);
    itdb_playlist_add(itdb, late, -1);
    const auto text = [](const std::string& what, int n) {
        return g_strdup((what + std::to_string(n)).c_str());
    };
    for (int i = 0; i < songs; ++i) {
        Itdb_Track* t = itdb_track_new();
        t->title = text(std::string(i % 5 * 40, 'x') + "Song ", i);
        t->album = text("Album ", i % 37);
        t->artist = text("Artist ", i % 23);
        if (i % 4 == 0) t->albumartist = text("Various ", i % 3);
        t->ipod_path = text(":iPod_Control:Music:F00:s", i);
        t->rating = guint32(i % 6 * 20);
        itdb_track_add(itdb, t, -1);
        itdb_playlist_add_track(master, t, -1);
        if (i % 3 == 0) itdb_playlist_add_track(mix, t, -1);
        if (i % 7 == 1) itdb_playlist_add_track(late, t, 0);
    }
    EXPECT_TRUE(itdb_write(itdb, nullptr));
    itdb_free(itdb);
    EXPECT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    return readAll(workFile());
}

// The work file read as `read` without the songs at the places `gone` names, as the program
// writes it: the lists without them too.
std::string withoutSongs(const std::string& read, const std::function<bool(std::size_t)>& gone) {
    return ipoddb::formatWorkFile(withoutSongs(ipoddb::parseWorkFile(read), gone));
}

// A delete on an iPod whose database is megabytes, written where the bytes lie: songs
// deleted before, between and after others, and runs of them, the
// first and the last among them, leave the very bytes libgpod writes of the same delete
// (the drawn keys aside), signed over what they are, which libgpod and gnuPod read as they
// read libgpod's own.
TEST_F(ToipodTest, ALargeDeleteIsWrittenAsTheBytesLibgpodWrites) {
    constexpr int kSongs = 3000;
    const std::string read = makeLargeSignedIpod(dir / "ipod", kSongs);
    const std::string before = readAll(db());
    ASSERT_EQ(ipoddb::signatureOf(before), ipoddb::DbSignature::Hash58);
    // Large enough that a fault in the numbering of the later songs or lists shows.
    ASSERT_GT(before.size(), std::size_t(2) << 20);
    const auto gone = [](std::size_t k) {
        return k < 40 || k % 9 == 4 || (k >= 1200 && k < 1500) || k + 25 >= kSongs;
    };
    const std::string stamp = ipoddb::databaseStampOfBytes(before);
    const auto list = editListFound(read, withoutSongs(read, gone), stamp);
    ASSERT_TRUE(list);
    // No work file to fall back on: the delete is written where the bytes lie, or not at all.
    fs::remove(workFile());
    const auto r = toipodOnEdits(*list, stamp);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string ours = readAll(db());
    EXPECT_EQ(ipoddb::parseWriteAnswer(r.out).stamp, ipoddb::databaseStampOfBytes(ours));
    std::string again = ours;
    ASSERT_TRUE(ipoddb::signHash58(again, *ipoddb::parseFirewireGuid("000A27001A2B3C4D")));
    EXPECT_EQ(again.substr(0x58, 20), ours.substr(0x58, 20)) << "the signature is not the bytes'";
    const auto gnupodReads = [&] { return ipoddb::formatWorkFile(tunes2pod(dir / "ipod")); };
    const std::string oursRead = gnupodReads();

    testing_support::writeFile(db(), before);
    GError* err = nullptr;
    Itdb_iTunesDB* itdb = itdb_parse((dir / "ipod").c_str(), &err);
    ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
    std::vector<Itdb_Track*> doomed;
    std::size_t k = 0;
    for (GList* l = itdb->tracks; l; l = l->next, ++k)
        if (gone(k)) doomed.push_back(static_cast<Itdb_Track*>(l->data));
    removeWithLibgpod(itdb, doomed);
    ASSERT_TRUE(itdb_write(itdb, nullptr));
    itdb_free(itdb);
    const std::string theirs = readAll(db());
    const auto unsignedBytes = [](std::string bytes) {
        bytes.replace(0x58, 20, std::string(20, '\0'));
        return withoutDrawnKeys(bytes);
    };
    EXPECT_EQ(firstDifference(unsignedBytes(ours), unsignedBytes(theirs)), "none");
    EXPECT_EQ(oursRead, gnupodReads());
    testing_support::writeFile(db(), ours);
    EXPECT_EQ(songsLibgpodReads(dir / "ipod"), std::size_t(kSongs) - doomed.size());
}

// A delete given up half-way leaves the iPod as it was: the disk refusing the new file's
// later bytes once the first were written, or the database's last list found wanting only
// after its songs and playlists were made.
TEST_F(ToipodTest, ALargeDeleteGivenUpHalfWayLeavesTheDatabase) {
    const std::string read = makeLargeSignedIpod(dir / "ipod", 3000);
    const std::string good = readAll(db());
    ASSERT_EQ(ipoddb::signatureOf(good), ipoddb::DbSignature::Hash58);
    // The artist list's last item named by a number no song has.
    std::string wanting = good;
    {
        const auto le32 = [&](std::size_t at) {
            return std::uint32_t(ipoddb::readLe(wanting, at, 4));
        };
        std::size_t at = le32(4), artists = 0;
        for (std::uint32_t c = le32(20); c > 0; --c, at += le32(at + 8))
            if (le32(at + 12) == 8) artists = at;
        ASSERT_NE(artists, 0u);
        const std::size_t list = artists + le32(artists + 4);
        std::size_t item = list + le32(list + 4);
        for (std::uint32_t n = le32(list + 8); n > 1; --n) item += le32(item + 8);
        ipoddb::writeLe(wanting, item + 16, 4, 0x7FFFFFF0);
    }
    struct Case {
        const char* what;
        const std::string& database;
        bool diskFull;
    };
    const Case cases[] = {
        {"the disk full half-way", good, true},
        {"the last list found wanting", wanting, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::writeFile(db(), c.database);
        testing_support::writeFile(workFile(), read);
        const std::string stamp = ipoddb::databaseStampOfBytes(c.database);
        const auto list = editListFound(
            read, withoutSongs(read, [](std::size_t k) { return k == 0 || k % 5 == 2; }), stamp);
        ASSERT_TRUE(list);
        fs::remove(workFile());
        const std::set<std::string> folder = namesIn(db().parent_path());
        testing_support::RunResult r;
        if (c.diskFull) {
            // Inherited by the tool: a write past half the database's size fails there.
            rlimit old{};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
            rlimit small = old;
            small.rlim_cur = rlim_t(c.database.size() / 2);
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            r = toipodOnEdits(*list, stamp);
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        } else {
            r = toipodOnEdits(*list, stamp);
        }
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(ipoddb::parseWriteAnswer(r.out).outcome, ipoddb::WriteAnswer::Outcome::Written)
            << r.out;
        EXPECT_TRUE(readAll(db()) == c.database) << "the database was replaced";
        EXPECT_EQ(namesIn(db().parent_path()), folder);
    }
}

// A database of many songs (each of an album and an artist, as a delete where the bytes lie
// needs them), whose albums and artists fill lists long enough that libgpod's
// table of them grows several times, some songs naming an album artist and some not, so that
// two songs may each share an album with a third and not with each other: deletes and text
// edits made where the bytes lie list the groups left as libgpod lists them when it writes
// the same change, down to their order, numbers and texts (the drawn keys aside).
TEST(GroupListsTest, ChangesToManyGroupsListThemAsLibgpodDoes) {
    TempDir dir;
    const fs::path root = dir.path() / "ipod";
    fs::create_directories(root / "iPod_Control/iTunes");
    const fs::path database = root / "iPod_Control/iTunes/iTunesDB";
    constexpr int kSongs = 240;
    {
        Itdb_iTunesDB* itdb = itdb_new();
        itdb_set_mountpoint(itdb, root.c_str());
        Itdb_Playlist* master = itdb_playlist_new("iPod", FALSE);
        itdb_playlist_set_mpl(master);
        itdb_playlist_add(itdb, master, -1);
        const auto text = [](const char* what, int n) {
            return g_strdup((std::string(what) + std::to_string(n)).c_str());
        };
        for (int i = 0; i < kSongs; ++i) {
            Itdb_Track* t = itdb_track_new();
            // Every other song's record is longer than the one before it by more than a
            // record's header: one kept that moves down over a shorter one deleted lands on
            // its own old bytes, past where its album's number lay.
            t->title = text((std::string(i % 2 ? 300 : 0, '~') + "Song ").c_str(), i);
            // Each album's songs of several artists, half of them of an album artist too.
            t->album = text(i % 3 ? "Album " : "\xc3\x84lbum ", i % 31);
            t->artist = i % 2 ? text("Artist ", i % 4) : text("Solo ", i % 40);
            if (i / 31 % 2 == 0) t->albumartist = text("Various ", i / 62);
            if (i % 7 == 0) t->sort_artist = text("Sort ", i % 4);
            if (i % 9 == 0) t->sort_albumartist = text("Sort various ", i % 3);
            t->ipod_path = text(":iPod_Control:Music:F00:s", i);
            itdb_track_add(itdb, t, -1);
            itdb_playlist_add_track(master, t, -1);
        }
        ASSERT_TRUE(itdb_write(itdb, nullptr));
        itdb_free(itdb);
    }
    // The database as libgpod writes what it read: every row starts from it.
    const auto libgpodWrites = [&](const std::function<void(Itdb_iTunesDB*)>& change) {
        GError* err = nullptr;
        Itdb_iTunesDB* itdb = itdb_parse(root.c_str(), &err);
        EXPECT_NE(itdb, nullptr) << (err ? err->message : "");
        if (!itdb) return std::string();
        change(itdb);
        EXPECT_TRUE(itdb_write(itdb, nullptr));
        itdb_free(itdb);
        return readAll(database);
    };
    const std::string before = libgpodWrites([](Itdb_iTunesDB*) {});

    struct Change {
        const char* what;
        std::function<bool(int)> deleted = [](int) { return false; };
        // Song, the field, its new value ("" none).
        std::vector<std::tuple<int, gchar * Itdb_Track::*, std::uint32_t, std::string>> texts = {};
    };
    const Change changes[] = {
        {"every third song deleted", [](int i) { return i % 3 == 0; }},
        {"all but a few songs deleted: the table shrinks",
         [](int i) { return i % 40 != 1 && i % 40 != 6; }},
        {"the first song deleted, which opened the first album", [](int i) { return i == 0; }},
        // The songs kept move down over those gone in the bytes they were read into.
        {"runs of songs deleted at the start, in the middle and at the end",
         [](int i) { return i < 17 || (i >= 100 && i < 130) || i >= kSongs - 11; }},
        {"short songs deleted, each before a long one kept", [](int i) { return i % 8 == 4; }},
        {"albums and artists edited",
         [](int) { return false; },
         {{1, &Itdb_Track::album, 3, "Album 5"},
          {2, &Itdb_Track::artist, 4, "New artist"},
          {5, &Itdb_Track::albumartist, 22, ""},
          {6, &Itdb_Track::albumartist, 22, "Various 0"},
          {7, &Itdb_Track::sort_artist, 23, "Sort 9"},
          {40, &Itdb_Track::album, 3, ""}}},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        platform::memory::PresentBuffer buffer(before.size() + (1 << 16));
        before.copy(buffer.data(), before.size());
        ipoddb::RoomBytes bytes(std::move(buffer), before.size());
        if (!c.texts.empty()) {
            const auto records = ipoddb::trackRecords(before);
            ASSERT_TRUE(records);
            std::vector<ipoddb::TextEdit> edits;
            for (const auto& [song, member, type, value] : c.texts)
                edits.push_back({std::size_t(song), type, value});
            ASSERT_TRUE(
                ipoddb::withTexts(bytes, *records, std::move(edits), ipoddb::kFirstTrackId));
        } else {
            std::vector<bool> kept(kSongs);
            for (int i = 0; i < kSongs; ++i) kept[std::size_t(i)] = !c.deleted(i);
            ASSERT_TRUE(ipoddb::withoutTracks(bytes, kept, ipoddb::kFirstTrackId));
        }
        const std::string ours{std::string_view(bytes)};
        testing_support::writeFile(database, before);
        const std::string theirs = libgpodWrites([&](Itdb_iTunesDB* itdb) {
            std::vector<Itdb_Track*> doomed;
            int i = 0;
            for (GList* l = itdb->tracks; l; l = l->next, ++i) {
                auto* t = static_cast<Itdb_Track*>(l->data);
                if (c.deleted(i)) doomed.push_back(t);
                for (const auto& [song, member, type, value] : c.texts) {
                    if (song != i) continue;
                    g_free(t->*member);
                    t->*member = value.empty() ? nullptr : g_strdup(value.c_str());
                }
            }
            for (Itdb_Track* t : doomed) {
                itdb_playlist_remove_track(itdb_playlist_mpl(itdb), t);
                itdb_track_remove(t);
            }
        });
        testing_support::writeFile(database, before);
        EXPECT_EQ(firstDifference(withoutDrawnKeys(ours), withoutDrawnKeys(theirs)), "none");
    }
}

}  // namespace
