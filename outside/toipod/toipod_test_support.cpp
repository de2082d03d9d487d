#include "outside/toipod/toipod_test_support.h"

namespace toipodtest {

// A caller's request for the whole work file, measured from the database stamped `database`.
std::string wholeRequest(const std::string& database) {
    return ipoddb::formatWriteRequest({ipoddb::WriteRequest::Kind::WholeFile, database, {}});
}

ipoddb::WorkFile syntheticWorkFile(std::size_t songs) {
    ipoddb::WorkFile wf;
    for (std::size_t i = 1; i <= songs; ++i) {
        const std::string n = std::to_string(i);
        wf.songs.push_back(ipoddb::Song{{{"id", n},
                                         {"title", "Song " + n},
                                         {"artist", "Artist " + std::to_string(i % 97)},
                                         {"album", "Album " + std::to_string(i % 300)},
                                         {"path", ":iPod_Control:Music:F00:s" + n + ".mp3"},
                                         {"time", "180000"},
                                         {"filesize", "4000000"}}});
    }
    ipoddb::Playlist pl;
    pl.attrs = {{"name", "Half"}, {"plid", "5"}};
    for (std::size_t i = 1; i <= songs; i += 2) pl.ids.push_back(std::to_string(i));
    wf.playlists.push_back(pl);
    return wf;
}

std::size_t songsLibgpodReads(const fs::path& root) {
    GError* err = nullptr;
    Itdb_iTunesDB* db = itdb_parse(root.c_str(), &err);
    if (!db) {
        if (err) g_error_free(err);
        return 0;
    }
    const std::size_t n = g_list_length(db->tracks);
    itdb_free(db);
    return n;
}

// Songs the iPod files under many letters and orders: sort names, bands called "The ...",
// accents, a letter outside the first plane, digits and signs first, names left out, and
// songs alike in everything the iPod sorts by.
ipoddb::WorkFile songsOfEveryOrder() {
    struct Row {
        const char *title, *artist, *album, *genre, *composer, *extra;
        int songnum, cdnum;
    };
    const Row rows[] = {
        {"zebra", "The Beatles", "Abbey Road", "Rock", "Lennon", "", 2, 1},
        {"Apple", "the band", "Abbey Road", "Rock", "McCartney", "", 1, 1},
        {"\xC3\x89t\xC3\xA9", "Beatles", "Abbey Road", "Rock", "", "", 1, 2},
        {"\xC3\xA9"
         "cole",
         "\xC3\x96zil", "", "", "\xC3\x84rger", "", 0, 0},
        {"9 to 5", "Dolly", "9 to 5", "Country", "Dolly", "", 1, 0},
        {"...and more", "!!!", "(Live)", "", "", "", 3, 0},
        {"\xF0\x9D\x92\x9C lpha", "\xF0\x9D\x92\x9C", "Math", "Jazz", "", "", 1, 0},
        {"", "", "", "", "", "", 0, 0},
        {"Same", "Same", "Same", "Same", "Same", "", 1, 1},
        {"Same", "Same", "Same", "Same", "Same", "", 1, 1},
        {"Sorted", "Zed", "Zulu", "Pop", "Zorn", "sort", 4, 1},
        {"\xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C", "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE", "Gruppa",
         "Rock", "", "", 1, 1},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE3\x81\x82", "\xE6\x97\xA5", "J-Pop", "", "", 2, 1},
        {"b", "a", "c", "d", "e", "", 7, 0},
        {"B", "A", "C", "D", "E", "", 7, 0},
    };
    ipoddb::WorkFile wf;
    int id = 0;
    for (int copy = 0; copy < 3; ++copy) {
        for (const Row& r : rows) {
            const std::string n = std::to_string(++id);
            ipoddb::Song s{{{"id", n},
                            {"path", ":iPod_Control:Music:F00:s" + n + ".mp3"},
                            // libgpod gives a song without a second id a random one
                            {"dbid_2", "00000000000000" + std::string(id < 10 ? "0" : "") + n},
                            {"songnum", std::to_string(r.songnum + copy)},
                            {"cdnum", std::to_string(r.cdnum)},
                            {"time", "1000"},
                            {"filesize", "1000"}}};
            for (const auto& [name, value] :
                 {std::pair{"title", r.title}, std::pair{"artist", r.artist},
                  std::pair{"album", r.album}, std::pair{"genre", r.genre},
                  std::pair{"composer", r.composer}})
                if (*value) s.attrs.emplace_back(name, value);
            if (std::string(r.extra) == "sort") {
                s.attrs.emplace_back("sorttitle", "Aardvark");
                s.attrs.emplace_back("artistthe", "Aaron");
                s.attrs.emplace_back("sortalbum", "Alpha");
                s.attrs.emplace_back("sortcomposer", "Abel");
            }
            wf.songs.push_back(std::move(s));
        }
    }
    ipoddb::Playlist mix;
    mix.attrs = {{"name", "Mix"}, {"plid", "41"}};
    mix.ids = {"7", "3", "30", "1"};
    wf.playlists.push_back(mix);
    ipoddb::Playlist rock;
    rock.kind = ipoddb::Playlist::Kind::Smart;
    rock.attrs = {{"name", "Rock"},  {"plid", "43"},       {"liveupdate", "1"},
                  {"matchany", "0"}, {"checkrule", "spl"}, {"limitsort", "random"}};
    rock.rules = {{{"action", "IS"}, {"field", "GENRE"}, {"string", "Rock"}}};
    wf.playlists.push_back(rock);
    return wf;
}

// The database up to its songs and both playlist sections: the album and artist lists
// after them carry ids libgpod draws anew on every write.
std::string songsAndPlaylists(const std::string& db) {
    auto le32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0 && at + 4 <= db.size(); --i)
            v = (v << 8) | static_cast<unsigned char>(db[at + std::size_t(i)]);
        return v;
    };
    std::size_t at = le32(4);
    for (std::uint32_t c = le32(20); c > 0 && at < db.size() && le32(at + 12) != 4; --c)
        at += std::max<std::uint32_t>(le32(at + 8), 1);
    return db.substr(0, at);
}

// The keys of the albums in the database's album list, which libgpod draws anew on
// every write.
std::set<std::string> albumKeys(const std::string& db) {
    std::set<std::string> keys;
    for (std::size_t at = db.find("mhia"); at != std::string::npos; at = db.find("mhia", at + 4))
        keys.insert(db.substr(at + 20, 8));
    return keys;
}

// The whole database with the keys of its album and artist lists' items zeroed: libgpod
// draws them anew on every write, while the lists' order, numbers and texts are its rule.
std::string withoutDrawnKeys(std::string db) {
    auto le32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0 && at + 4 <= db.size(); --i)
            v = (v << 8) | static_cast<unsigned char>(db[at + std::size_t(i)]);
        return v;
    };
    std::size_t at = le32(4);
    for (std::uint32_t c = le32(20); c > 0 && at + 16 <= db.size(); --c) {
        if (le32(at + 12) == 4 || le32(at + 12) == 8) {
            const std::size_t list = at + le32(at + 4);
            std::size_t p = list + le32(list + 4);
            for (std::uint32_t k = le32(list + 8); k > 0 && p + 28 <= db.size(); --k) {
                db.replace(p + 20, 8, std::string(8, '\0'));
                p += std::max<std::uint32_t>(le32(p + 8), 1);
            }
        }
        at += std::max<std::uint32_t>(le32(at + 8), 1);
    }
    return db;
}

std::string firstDifference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    if (i == a.size() && i == b.size()) return "none";
    return "at byte " + std::to_string(i) + " of " + std::to_string(a.size()) + " and " +
           std::to_string(b.size());
}

SignedIpod makeSignedIpod(const fs::path& dir, const fs::path& database, bool signs) {
    PeerIpod layout;
    layout.groups = {{"Mix",
                      {Tone{"m1.mp3", {{"title", "M1"}, {"album", "Blue"}}, 1.0},
                       Tone{"m2.mp3", {{"title", "M2"}, {"album", "Blue"}}, 1.0},
                       Tone{"m3.mp3", {{"title", "M3"}, {"artist", "Zed"}}, 1.0}}},
                     {"Later", {Tone{"l1.mp3", {{"title", "L1"}, {"artist", "Abe"}}, 1.0}}}};
    buildGnupodIpod(dir / "ipod", dir / "src", layout);
    if (signs) {
        fs::create_directories(dir / "ipod/iPod_Control/Device");
        testing_support::writeFile(dir / "ipod/iPod_Control/Device/SysInfo",
                                   "ModelNumStr: xB029\nFirewireGuid: 0x000A27001A2B3C4D\n");
    }
    EXPECT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
    // Songs in more than one list: the second list names songs of the first.
    ipoddb::Playlist both;
    both.attrs = {{"name", "Both"}, {"plid", "4242"}};
    both.ids = {attributeOr(wf.songs[3].attrs, "id"), attributeOr(wf.songs[0].attrs, "id")};
    wf.playlists.push_back(both);
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));
    // libgpod writes and signs the database every row starts from.
    EXPECT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
    EXPECT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    SignedIpod out{readAll(database), readAll(workFile())};
    EXPECT_EQ(ipoddb::signatureOf(out.before),
              signs ? ipoddb::DbSignature::Hash58 : ipoddb::DbSignature::None);
    return out;
}

// Another program (libgpod) changes the first song's play count: the bytes of its database
// (`name`: the compressed one where the iPod keeps that).
std::string anotherProgramWrites(const fs::path& root, const char* name) {
    Itdb_iTunesDB* itdb = itdb_parse(root.c_str(), nullptr);
    if (!itdb) return {};
    static_cast<Itdb_Track*>(itdb->tracks->data)->playcount = 5;
    const bool written = itdb_write(itdb, nullptr);
    itdb_free(itdb);
    return written ? readAll(root / "iPod_Control/iTunes" / name) : std::string();
}

// The edit list the program finds between the work file the database was read as (`base`)
// and a new work file (`now`), song by song as the program makes its lines: nothing when it
// finds the change is more than values and deletes.
std::optional<std::string> editListFound(const std::string& base, const std::string& now,
                                         const std::string& database) {
    ipoddb::EditListMaker maker(base, database);
    if (!maker.possible()) return std::nullopt;
    std::map<std::string, std::string> lines;  // the new file's song lines by id
    std::istringstream in(now);
    std::string line;
    while (std::getline(in, line))
        if (line.find("<file ") != std::string::npos)
            lines[attributeOr(ipoddb::parseWorkFile("<gnuPod><files>" + line + "</files></gnuPod>")
                                  .songs[0]
                                  .attrs,
                              "id")] = line;
    std::vector<ipoddb::SongEdit> changed, deleted;
    for (std::size_t k = 0; k < maker.songs(); ++k) {
        const std::string id = std::to_string(52 + k);
        const auto it = lines.find(id);
        auto e = it == lines.end() ? maker.deleted(k, id) : maker.compare(k, it->second);
        if (!e) return std::nullopt;
        if (it == lines.end())
            deleted.push_back(*e);
        else if (!e->values.empty())
            changed.push_back(*e);
    }
    const std::size_t rest = now.find(" </files>");
    if (rest == std::string::npos) return std::nullopt;
    const std::string_view playlists = std::string_view(now).substr(rest);
    if (const auto list = maker.finish(changed, deleted, playlists))
        return ipoddb::formatEditList(*list);
    // Playlists only the whole write keeps: the program hands no list, but one made all the
    // same must be refused by the tool on its own.
    ipoddb::EditList list;
    list.database = database;
    list.songs = maker.songs();
    list.changed = std::move(changed);
    list.deleted = std::move(deleted);
    list.rest = std::string(playlists);
    return ipoddb::formatEditList(list);
}

// The edit list that rates the iPod's second song 80, found against its database.
std::optional<std::string> secondSongRated80(const SignedIpod& ipod, const std::string& base) {
    ipoddb::WorkFile changed = ipoddb::parseWorkFile(ipod.read);
    ipoddb::setAttribute(changed.songs[1].attrs, "rating", "80");
    return editListFound(ipod.read, ipoddb::formatWorkFile(changed), base);
}

// The names in a folder: a write given up leaves the database's folder as it was.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

// The tool run on an edit list instead of the work file, on the database as it was.
testing_support::RunResult toipodOnEdits(const std::string& list, const std::string& expected) {
    return run({tool("toipod"), "-m=E:", "-n=x"},
               ipoddb::formatWriteRequest({ipoddb::WriteRequest::Kind::Edits, expected, list}));
}

std::ostream& operator<<(std::ostream& o, const ListSeen& l) {
    return o << "{" << l.name << ", id " << l.id << (l.podcast ? ", podcast, " : ", ") << l.members
             << " songs}";
}

// The playlists libgpod reads, but the master list.
std::vector<ListSeen> libgpodLists(const fs::path& root) {
    std::vector<ListSeen> out;
    GError* err = nullptr;
    Itdb_iTunesDB* db = itdb_parse(root.c_str(), &err);
    EXPECT_NE(db, nullptr) << (err ? err->message : "");
    if (!db) return out;
    for (GList* l = db->playlists; l; l = l->next) {
        auto* pl = static_cast<Itdb_Playlist*>(l->data);
        if (itdb_playlist_is_mpl(pl)) continue;
        out.push_back({pl->name, pl->id, pl->podcastflag != 0, g_list_length(pl->members)});
    }
    itdb_free(db);
    return out;
}

}  // namespace toipodtest
