// The whole write: the database made to hold exactly the work file's songs and playlists,
// written by libgpod, with what the work file cannot carry kept from the database on the iPod.
#include <gpod/itdb.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "outside/ipoddb/database_files.h"
#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/libgpod_staging.h"
#include "outside/ipoddb/master_playlist.h"
#include "outside/ipoddb/raw_db.h"
#include "outside/ipoddb/records_in_place.h"
#include "outside/ipoddb/smart_rules.h"
#include "outside/ipoddb/song_values.h"
#include "outside/ipoddb/track_search.h"
#include "platform/fs/fs.h"

namespace ipoddb {

namespace {

// Writes the database with the master playlist's entries made by us (see
// master_playlist.h): libgpod writes the rest into a file in the private temp folder,
// the entries go into it, and the whole is written to the iPod beside the database and
// renamed into place. False, with nothing in place, when libgpod's file is not laid out
// as expected; the caller then has libgpod write it all.
bool writeWithOurMasterEntries(Itdb_iTunesDB* db, Itdb_Playlist* mpl, const std::string& target,
                               const WriteOptions& opts) {
    namespace fs = std::filesystem;
    const fs::path temp = platform::fs::tempFolderNative();
    std::error_code ec;
    // What a killed write left there: a write in progress is never this old.
    const auto stale = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    for (const auto& e : fs::directory_iterator(temp, ec)) {
        const std::string name = e.path().filename().string();
        std::error_code tec;
        if (name.rfind("iTunesDB-", 0) == 0 && name.find(".partial") != std::string::npos &&
            e.last_write_time(tec) < stale && !tec)
            fs::remove(e.path(), tec);
    }
    const std::string partial =
        (temp / ("iTunesDB-" + std::to_string(::getpid()) + ".partial")).string();
    struct Remove {
        const std::string& path;
        ~Remove() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } removePartial{partial};

    GList* members = mpl->members;
    const int num = mpl->num;
    GError* err = nullptr;
    mpl->members = nullptr;
    mpl->num = 0;
    const gboolean wrote = itdb_write_file(db, partial.c_str(), &err);
    mpl->members = members;
    mpl->num = num;
    if (!wrote)
        throw std::runtime_error("cannot write the iPod's database: " +
                                 takeError(err, "unknown error"));
    if (err) g_error_free(err);
    std::vector<const Itdb_Track*> tracks;
    for (GList* l = members; l; l = l->next) tracks.push_back(static_cast<Itdb_Track*>(l->data));
    const std::string entries = masterPlaylistEntries(tracks);
    std::string bytes;
    if (!readWithRoom(partial, 2 * entries.size(), bytes))
        throw std::runtime_error("cannot read back the iPod's database from " + partial);
    // An empty master playlist is written as libgpod wrote it: without indexes.
    if (!tracks.empty() && !insertMasterPlaylistEntries(bytes, entries, tracks.size()))
        return false;
    // Checked at the last moment, once the new file stands complete beside the old one.
    replaceDatabase(target, bytes, [&] {
        return beforeReplacing(
            opts, [&] { return checkStillExpected(target, opts); },
            [&] { return std::optional<std::string>(databaseStampOfBytes(bytes)); });
    });
    // What libgpod's own write does after the file is in place.
    if (!opts.firewireGuid.empty() && !itdb_device_write_sysinfo(db->device, &err))
        throw std::runtime_error("cannot write the iPod's SysInfo: " +
                                 takeError(err, "unknown error"));
    if (!itdb_rename_files(itdb_get_mountpoint(db), &err))
        throw std::runtime_error("cannot write the iPod's database: " +
                                 takeError(err, "unknown error"));
    if (err) g_error_free(err);
    return true;
}

// Tracks that only stand in playlists for the write; the database does not own them.
struct StandIns {
    std::vector<Itdb_Track*> tracks;
    StandIns() = default;
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;
    ~StandIns() {
        for (Itdb_Track* t : tracks) itdb_track_free(t);
    }
    void push_back(Itdb_Track* t) { tracks.push_back(t); }
    bool empty() const { return tracks.empty(); }
};

}  // namespace

WriteReport writeITunesDB(const std::string& mountpoint, const WorkFile& wf,
                          const WriteOptions& opts) {
    return writeITunesDB(mountpoint, std::string_view(formatWorkFile(wf)), opts);
}

WriteReport writeITunesDB(const std::string& mountpoint, std::string_view text,
                          const WriteOptions& opts) {
    namespace fs = std::filesystem;
    restoreDatabaseSetAside(mountpoint);
    bool measured = false;
    if (std::optional<WriteReport> quick = writeChangedRecords(mountpoint, text, opts, measured))
        return *quick;
    WriteReport report;
    GError* err = nullptr;
    std::string dbPath = databasePathOf(mountpoint);
    // A database that is no longer the one the caller expected is refused before anything
    // else is tried: whatever would fail later (a full iPod), the caller first learns that
    // it must merge.
    if (!measured && !dbPath.empty()) checkStillExpected(dbPath, opts);

    // The database on the iPod gives what the work file cannot carry or holds rounded: the
    // cover art, values per song and playlist the line has no place for, exact volumes and
    // smart rules. Its own bytes give the podcast section's groups.
    DbPtr db;
    std::optional<RawDb> oldRaw;
    if (!dbPath.empty()) {
        try {
            oldRaw = readRawDb(dbPath);
        } catch (const std::exception&) {
            oldRaw.reset();  // without its groups, podcast lists are named by them
        }
        {
            // What libgpod says of the old rules it reads is not the user's business: the
            // rules written are the work file's, and libgpod speaks again of those.
            LibgpodMessages quiet;
            db.reset(itdb_parse(mountpoint.c_str(), &err));
        }
        if (!db) {
            // The work file holds everything that can still be read; the damaged file is
            // kept beside it for whoever wants to look at it.
            report.warnings.push_back(
                "the iPod's database could not be read (" + takeError(err, "unknown error") +
                "); a new one is written and the old one kept as iTunesDB.damaged");
            err = nullptr;
            // On the iPod beneath its root: a link planted under the name is replaced, never
            // written through.
            std::string damaged;
            if (!opts.ipod) {
                std::error_code ec;
                fs::copy_file(dbPath, dbPath + ".damaged", fs::copy_options::overwrite_existing,
                              ec);
            } else if (readWithRoom(dbPath, 0, damaged)) {
                try {
                    opts.ipod->replaceFile(dbPath + ".damaged", damaged);
                } catch (const std::exception&) {
                    // Only a copy for whoever wants to look: the write goes on without it.
                }
            }
        }
    }
    if (err) {
        g_error_free(err);
        err = nullptr;
    }
    if (!db) {
        gchar* control = itdb_get_control_dir(mountpoint.c_str());
        if (!control) throw std::runtime_error("no iPod_Control folder below " + mountpoint);
        g_free(control);
        db.reset(itdb_new());
        itdb_set_mountpoint(db.get(), mountpoint.c_str());
    }

    Itdb_Playlist* mpl = db->playlists ? itdb_playlist_mpl(db.get()) : nullptr;
    if (!mpl) {
        mpl = itdb_playlist_new(opts.ipodName.empty() ? "iPod" : opts.ipodName.c_str(), FALSE);
        itdb_playlist_set_mpl(mpl);
        itdb_playlist_add(db.get(), mpl, 0);
    }
    // Every other playlist is made anew from the work file; what its line does not carry is
    // taken from the playlist of the same id as the database had it.
    std::unordered_map<std::uint32_t, OldList> oldLists;
    // The database's podcast lists hold the shows the work file names. A list the work file
    // shows only by its shows is the iPod's podcast menu: a list whose last show went is
    // still the iPod's, under its own name and id. A list the work file showed by its own
    // name is the user's: it is written as the work file holds it, and goes when the user
    // deleted it.
    std::vector<PodcastHome> podcastMenus;
    std::vector<PodcastHome> keptMenus;
    std::set<std::string> shownByName;
    if (oldRaw)
        for (const PodcastList& shown : podcastLists(*oldRaw)) shownByName.insert(shown.name);
    Itdb_Playlist* const oldMenu = db->playlists ? itdb_playlist_podcasts(db.get()) : nullptr;
    for (GList* l = db->playlists; l;) {
        auto* pl = static_cast<Itdb_Playlist*>(l->data);
        l = l->next;
        if (pl == mpl) continue;
        oldLists.emplace(std::uint32_t(pl->id & 0xFFFFFFFFU), OldList(pl));
        if (pl->podcastflag && !pl->is_spl) {
            const PodcastHome home{pl->name ? pl->name : "", pl->id};
            podcastMenus.push_back(home);
            // Without the file's own groups the reading showed each list but an empty menu
            // by its own name.
            const bool shown =
                oldRaw ? shownByName.count(home.name) > 0 : (pl->members || pl != oldMenu);
            if (!shown) keptMenus.push_back(home);
        }
        itdb_playlist_remove(pl);
    }
    const std::map<std::string, PodcastHome> podcastHomes =
        oldRaw ? podcastHomesOf(*oldRaw) : std::map<std::string, PodcastHome>{};
    // Where a podcast list of the work file goes: the database's podcast list that held its
    // show, or that bears its name.
    auto podcastHomeOf = [&](const std::string& name) -> std::optional<PodcastHome> {
        if (const auto home = podcastHomes.find(name); home != podcastHomes.end())
            return home->second;
        for (const PodcastHome& menu : podcastMenus)
            if (menu.name == name) return menu;
        return std::nullopt;
    };

    // Songs are matched to the database's tracks by database id, then by file, so that
    // what the work file cannot carry (cover art) stays with them.
    std::unordered_map<std::uint64_t, Itdb_Track*> byDbid;
    std::unordered_map<std::string, Itdb_Track*> byPath;
    for (GList* l = db->tracks; l; l = l->next) {
        auto* t = static_cast<Itdb_Track*>(l->data);
        if (t->dbid) byDbid.emplace(t->dbid, t);
        if (t->ipod_path) {
            gchar* lower = g_ascii_strdown(t->ipod_path, -1);
            byPath.emplace(lower, t);
            g_free(lower);
        }
    }
    std::unordered_set<Itdb_Track*> kept;
    std::unordered_set<std::uint64_t> dbids;
    std::unordered_map<std::string, Itdb_Track*> byXmlId;
    GList* order = nullptr;
    std::size_t songCount = 0;
    std::vector<Itdb_Track*> created;
    const auto addSong = [&](const Attributes& attrs) {
        ++songCount;
        Itdb_Track* t = nullptr;
        const std::string* d1 = findAttribute(attrs, "dbid_1");
        const std::uint64_t dbid = d1 ? parseHexLe(*d1) : 0;
        if (dbid) {
            auto it = byDbid.find(dbid);
            if (it != byDbid.end() && !kept.count(it->second)) t = it->second;
        }
        if (!t) {
            if (const std::string* p = findAttribute(attrs, "path")) {
                gchar* lower = g_ascii_strdown(p->c_str(), -1);
                auto it = byPath.find(lower);
                g_free(lower);
                if (it != byPath.end() && !kept.count(it->second) &&
                    (dbid == 0 || it->second->dbid == dbid))
                    t = it->second;
            }
        }
        const bool isNew = t == nullptr;
        if (isNew) {
            t = itdb_track_new();
            created.push_back(t);
            t->itdb = db.get();
            t->dbid = dbid;
            applySongAttributes(t, attrs, nullptr);
        } else {
            const Attributes before = songAttributes(t);
            applySongAttributes(t, attrs, &before);
        }
        kept.insert(t);
        if (t->dbid == 0 || dbids.count(t->dbid)) {
            do {
                t->dbid = (std::uint64_t(g_random_int()) << 32) | g_random_int();
            } while (t->dbid == 0 || dbids.count(t->dbid) || byDbid.count(t->dbid));
        }
        dbids.insert(t->dbid);
        const std::string id = attributeOr(attrs, "id");
        if (!id.empty() && !byXmlId.emplace(id, t).second)
            report.warnings.push_back("two songs carry the id " + id +
                                      "; playlists name the first");
        order = g_list_prepend(order, t);
    };
    WorkFile wf;
    try {
        wf = parseWorkFile(text, addSong);
    } catch (...) {
        // Songs made for this write are not the database's yet: they go with the error.
        for (Itdb_Track* t : created) itdb_track_free(t);
        g_list_free(order);
        throw;
    }
    order = g_list_reverse(order);
    for (GList* l = db->tracks; l; l = l->next) {
        auto* t = static_cast<Itdb_Track*>(l->data);
        if (!kept.count(t)) itdb_track_free(t);
    }
    g_list_free(db->tracks);
    g_list_free(mpl->members);
    mpl->members = g_list_copy(order);
    const bool ourMasterEntries = keepsPlainDatabase(db.get(), mountpoint);
    db->tracks = order;
    mpl->num = int(songCount);
    if (!opts.ipodName.empty()) {
        g_free(mpl->name);
        mpl->name = g_strdup(opts.ipodName.c_str());
    }

    // libgpod numbers the songs as it writes, in the master playlist's order.
    std::unordered_map<const Itdb_Track*, std::size_t> position;
    {
        std::size_t k = 0;
        for (GList* l = mpl->members; l; l = l->next)
            position.emplace(static_cast<Itdb_Track*>(l->data), k++);
    }
    StandIns stand;
    std::vector<RuleMend> mends;
    std::unordered_set<std::uint64_t> plids{mpl->id};
    // Podcast groups that lay in a podcast list of another name: the list they are put back
    // into, and the group of each of its episodes.
    std::map<std::string, Itdb_Playlist*> homesMade;
    std::unordered_map<const Itdb_Playlist*, std::vector<std::string>> groupOfEpisode;
    auto podcastMenu = [&](const PodcastHome& home) {
        Itdb_Playlist*& into = homesMade[home.name];
        if (!into) {
            into = itdb_playlist_new(home.name.c_str(), FALSE);
            into->podcastflag = 1;
            if (plids.insert(home.id).second) into->id = home.id;
            if (const auto old = oldLists.find(std::uint32_t(into->id & 0xFFFFFFFFU));
                old != oldLists.end())
                old->second.carryTo(into);
            itdb_playlist_add(db.get(), into, -1);
            plids.insert(into->id);
        }
        return into;
    };
    // The songs a playlist line names, in its order; an id no song carries is said and skipped.
    auto membersOf = [&](const Playlist& in, const std::string& name) {
        std::vector<Itdb_Track*> songs;
        songs.reserve(in.ids.size());
        for (const std::string& id : in.ids) {
            if (auto it = byXmlId.find(id); it != byXmlId.end())
                songs.push_back(it->second);
            else
                report.warnings.push_back("playlist '" + name + "' names the song id " + id +
                                          ", which no song carries");
        }
        return songs;
    };
    for (const Playlist& in : wf.playlists) {
        const bool smart = in.kind == Playlist::Kind::Smart;
        const std::string name = attributeOr(in.attrs, "name");
        const bool podcast = !smart && flag(findAttribute(in.attrs, "podcast"));
        const std::uint64_t plid = parseUnsigned(findAttribute(in.attrs, "plid"));
        const std::optional<PodcastHome> home = podcast ? podcastHomeOf(name) : std::nullopt;
        if (home) {
            Itdb_Playlist* into = podcastMenu(*home);
            for (Itdb_Track* song : membersOf(in, name)) {
                into->members = g_list_append(into->members, song);
                ++into->num;
                groupOfEpisode[into].push_back(name);
            }
            continue;
        }
        Itdb_Playlist* pl = itdb_playlist_new(name.c_str(), smart ? TRUE : FALSE);
        const auto oldIt = plid ? oldLists.find(std::uint32_t(plid & 0xFFFFFFFFU)) : oldLists.end();
        const OldList* old =
            oldIt != oldLists.end() && oldIt->second.smart == smart ? &oldIt->second : nullptr;
        // The id the database had in full: the line holds only its lower half.
        const std::uint64_t id = old ? old->id : plid;
        if (id && plids.insert(id).second) pl->id = id;
        if (old) old->carryTo(pl);
        if (smart) {
            if (old && old->sameSettings(in.attrs))
                old->carrySettingsTo(pl);
            else
                applySmartAttributes(pl, in.attrs);
            while (pl->splrules.rules)
                itdb_splr_remove(pl, static_cast<Itdb_SPLRule*>(pl->splrules.rules->data));
            std::size_t written = 0;
            for (std::size_t k = 0; k < in.rules.size(); ++k) {
                const Attributes& rule = in.rules[k];
                Itdb_SPLRule* r = itdb_splr_add_new(pl, -1);
                std::string warning;
                if (old && old->sameRule(k, rule)) {
                    old->carryRuleTo(k, r);
                } else if (!applyRule(r, rule, warning)) {
                    itdb_splr_remove(pl, r);
                    report.rulesNotKept.push_back("smart playlist '" + name + "': " + warning +
                                                  ", rule left out");
                    continue;
                }
                if (const std::string why = ruleChangedByLibgpod(r); !why.empty())
                    mends.push_back(RuleMend{pl, written, r->fromvalue, r->tovalue,
                                             "smart playlist '" + name + "': the rule " +
                                                 attributeOr(rule, "field") + " " +
                                                 attributeOr(rule, "action") + " " +
                                                 attributeOr(rule, "string") + " " + why});
                ++written;
            }
        } else {
            pl->podcastflag = podcast ? 1 : 0;
        }
        GList* members = nullptr;
        int count = 0;
        for (Itdb_Track* song : membersOf(in, name)) {
            members = g_list_prepend(members, song);
            ++count;
        }
        pl->members = g_list_reverse(members);
        pl->num = count;
        itdb_playlist_add(db.get(), pl, -1);
        plids.insert(pl->id);
    }
    for (const PodcastHome& menu : keptMenus) podcastMenu(menu);

    WriteMarker marker(mountpoint);
    LibgpodMessages libgpodSays;
    // Live smart playlists take in the songs that now match, as the iPod would show them.
    itdb_spl_update_live(db.get());

    // libgpod's podcast section groups a podcast list's episodes under their album's name.
    // For the write, an episode stands in for each song: named for the list it belongs to
    // and carrying the number the song will be written with.
    for (GList* l = db->playlists; l; l = l->next) {
        auto* pl = static_cast<Itdb_Playlist*>(l->data);
        if (!pl->podcastflag) continue;
        const auto groups = groupOfEpisode.find(pl);
        std::size_t k = 0;
        for (GList* m = pl->members; m; m = m->next, ++k) {
            Itdb_Track* episode = itdb_track_new();
            episode->album = g_strdup(groups != groupOfEpisode.end() ? groups->second[k].c_str()
                                                                     : (pl->name ? pl->name : ""));
            episode->id = kFirstTrackId + guint32(position.at(static_cast<Itdb_Track*>(m->data)));
            stand.push_back(episode);
            m->data = episode;
        }
    }

    if (!opts.firewireGuid.empty())
        itdb_device_set_sysinfo(db->device, "FirewireGuid", opts.firewireGuid.c_str());

    checkStillOnTheIpod(opts);
    bool wrote = false;
    if (ourMasterEntries) {
        const std::string itunes = iTunesFolderOf(mountpoint);
        const std::string target = itunes.empty() ? std::string() : itunes + "/iTunesDB";
        wrote = !target.empty() && writeWithOurMasterEntries(db.get(), mpl, target, opts);
    }
    if (!wrote) {
        const std::string itunes = iTunesFolderOf(mountpoint);
        const std::string checked =
            itunes.empty() ? dbPath
                           : itunes + "/" +
                                 (dbPath.empty() ? std::string("iTunesDB")
                                                 : fs::path(dbPath).filename().string());
        // A database changed since it was read is refused before libgpod's work; the last
        // check is the one made as its file is put in place.
        checkStillExpected(checked, opts);
        // libgpod writes (and signs) it all; its search for each song of the master playlist
        // is answered from an index (see track_search.h).
        bool ok = false;
        LibgpodStaging staging(db.get(), mountpoint, opts);
        {
            QuickTrackSearch quick(db.get());
            ok = itdb_write(db.get(), &err);
        }
        // libgpod leaves the track list in the master playlist's order; should it not stand
        // so, the index answered wrong, and libgpod writes it again with its own search.
        if (ok && !tracksInMasterOrder(db.get())) ok = itdb_write(db.get(), &err);
        if (ok) {
            try {
                staging.place(checked);
            } catch (const DatabaseChanged&) {
                marker.abandon();
                throw;
            } catch (const std::exception& e) {
                marker.failed();
                throw std::runtime_error(std::string("cannot write the iPod's database: ") +
                                         e.what());
            }
            // What libgpod's own write does on the iPod once its files are in place.
            if (!itdb_rename_files(mountpoint.c_str(), &err)) ok = false;
            wrote = ok;
        }
        if (!ok) {
            const std::string why = takeError(err, "unknown error");
            marker.failed();
            if (platform::fs::failedForRoom(0, iTunesFolderOf(mountpoint)))
                throw std::runtime_error("the iPod is full: its database could not be written");
            throw std::runtime_error("cannot write the iPod's database: " + why);
        }
    }
    if (err) g_error_free(err);
    for (std::string& m : libgpodSays.take()) report.warnings.push_back(std::move(m));

    const std::string written = databasePathOf(mountpoint);
    // The file as libgpod wrote it was not waited for; ours and a mended one were.
    bool bytesWaitedFor = wrote;
    if (!mends.empty()) {
        if (mendRules(written, mends))
            bytesWaitedFor = true;
        else
            for (const RuleMend& m : mends) report.rulesNotKept.push_back(m.message);
    }
    if (!stand.empty()) {
        // The stand-ins name songs by the numbers libgpod was expected to give them.
        const auto raw = readRawDb(written);
        bool numbered = raw && raw->trackIds.size() == songCount;
        for (std::size_t k = 0; numbered && k < songCount; ++k)
            numbered = raw->trackIds[k] == kFirstTrackId + k;
        if (!numbered)
            throw std::runtime_error(
                "the podcast playlists were written with the wrong songs; run toipod again");
    }
    if (!written.empty()) {
        const std::string why = flushToDevice(written, bytesWaitedFor);
        if (!why.empty())
            throw std::runtime_error("the iPod's database may not be on the device: " + why);
    }
    marker.done();
    report.songs = songCount;
    report.playlists = wf.playlists.size();
    return report;
}

}  // namespace ipoddb
