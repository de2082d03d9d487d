/*
 * Merges two edited copies of a work file that share a starting text: what this copy changed since
 * the start is laid over the other program's version. The three texts are parsed and indexed by
 * keys that mean the same in each, since song ids may differ between them. Songs are merged first,
 * because playlist members are then written with the ids the kept songs ended up with. Where both
 * sides changed one value differently, theirs stands until the end, when a single question settles
 * all such values together.
 */
#include "main/database/db_merge.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "outside/ipoddb/work_file.h"

namespace modDB {

namespace {

using ipoddb::Attributes;
using ipoddb::Playlist;
using ipoddb::WorkFile;

// Values the writers keep for themselves: song numbers made anew at every write, and the
// database ids and artwork links the writer matches its songs by. The iPod's own stay.
bool isHousekeeping(std::string_view name) {
    return name == "id" || name == "dbid_1" || name == "dbid_2" || name == "artworkcnt" ||
           name == "artworksize";
}

std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 are where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The iPod's file system ignores case, and so does the song's identity.
std::string songKey(const Attributes& a) {
    const std::string* path = ipoddb::findAttribute(a, "path");
    if (path && !path->empty()) return lower(*path);
    return "#" + ipoddb::attributeOr(a, "id");
}

// A list with a plid keeps its key when renamed, so the new name merges as a changed value; one
// without a plid becomes another list. The prefixes keep the kinds of key apart: a list merely
// named "12" is "name:12", never "plid:12".
std::string listKey(const Playlist& pl) {
    const std::string name = ipoddb::attributeOr(pl.attrs, "name");
    if (ipoddb::attributeOr(pl.attrs, "podcast") == "1") return "podcast:" + name;
    const std::string plid = ipoddb::attributeOr(pl.attrs, "plid");
    return plid.empty() ? "name:" + name : "plid:" + plid;
}

struct Side {
    explicit Side(std::string_view text) : wf(ipoddb::parseWorkFile(text)) {
        for (size_t i = 0; i < wf.songs.size(); ++i) {
            const std::string key = songKey(wf.songs[i].attrs);
            // On a duplicate key emplace keeps the first song. The later one's id is still entered
            // in keyOfId, so playlist entries for either lead to the same key.
            songByKey.emplace(key, i);
            keyOfId.emplace(ipoddb::attributeOr(wf.songs[i].attrs, "id"), key);
        }
        for (size_t i = 0; i < wf.playlists.size(); ++i)
            if (wf.playlists[i].kind == Playlist::Kind::Ordinary)
                listByKey.emplace(listKey(wf.playlists[i]), i);
    }
    const Attributes* song(const std::string& key) const {
        const auto it = songByKey.find(key);
        return it == songByKey.end() ? nullptr : &wf.songs[it->second].attrs;
    }
    const Playlist* list(const std::string& key) const {
        const auto it = listByKey.find(key);
        return it == listByKey.end() ? nullptr : &wf.playlists[it->second];
    }
    // Turns ids, which count only within this text, into keys that can be compared between sides.
    // Order and repeats stay; an id no song has is dropped.
    std::vector<std::string> memberKeys(const Playlist& pl) const {
        std::vector<std::string> keys;
        for (const std::string& id : pl.ids)
            if (const auto it = keyOfId.find(id); it != keyOfId.end()) keys.push_back(it->second);
        return keys;
    }

    WorkFile wf;
    std::unordered_map<std::string, size_t> songByKey;
    std::unordered_map<std::string, std::string> keyOfId;
    std::unordered_map<std::string, size_t> listByKey;
};

// A missing attribute gives nullopt and an empty one an empty string, so adding or removing an
// empty attribute still counts as a change.
std::optional<std::string> valueOf(const Attributes& a, std::string_view name) {
    const std::string* v = ipoddb::findAttribute(a, name);
    return v ? std::optional<std::string>(*v) : std::nullopt;
}

void putValue(Attributes& a, const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ipoddb::setAttribute(a, name, *value);
        return;
    }
    a.erase(std::remove_if(a.begin(), a.end(), [&](const auto& kv) { return kv.first == name; }),
            a.end());
}

// A value both sides changed, each its own way: this copy's value waits for the user.
struct Pending {
    bool song;
    // A position in out_.songs or out_.playlists, as `song` says. Both vectors still grow after
    // the entry is made, which could leave a pointer dangling.
    size_t index;
    std::string name;
    // Without a value when this copy removed the attribute; putValue then erases it.
    std::optional<std::string> ours;
};

class Merger {
public:
    Merger(std::string_view start, std::string_view ours, std::string_view theirs,
           const MergeQuestions& q)
        : s_(start), o_(ours), t_(theirs), q_(q) {}

    MergeAnswer run() {
        mergeSongs();
        mergePlaylists();
        // With no keepOurs to call, or when it returns false, nothing needs undoing: out_ already
        // holds the other program's values. The conflicts are counted either way.
        if (!pending_.empty() && q_.keepOurs &&
            q_.keepOurs(static_cast<int>(pending_.size()), example_)) {
            for (const Pending& p : pending_)
                putValue(p.song ? out_.songs[p.index].attrs : out_.playlists[p.index].attrs, p.name,
                         p.ours);
        }
        answer_.conflicts = static_cast<int>(pending_.size());
        answer_.text = ipoddb::formatWorkFile(out_);
        return answer_;
    }

private:
    // What this copy changed from the start goes onto the other program's values, unless
    // the other program changed the same value otherwise.
    void threeWay(const Attributes& start, const Attributes& ours, bool song, size_t index,
                  bool skipPlid) {
        Attributes& target = song ? out_.songs[index].attrs : out_.playlists[index].attrs;
        // Names only the other program has need no look: the target began as a copy of its
        // attributes.
        std::unordered_set<std::string> names;
        for (const Attributes* a : {&start, &ours})
            for (const auto& kv : *a) names.insert(kv.first);
        for (const std::string& name : names) {
            if ((song && isHousekeeping(name)) || (skipPlid && name == "plid")) continue;
            const auto s = valueOf(start, name), o = valueOf(ours, name), t = valueOf(target, name);
            // With a start of 60: ours 60 leaves theirs alone, and ours 80 with theirs 80 is
            // already done. Ours 80 with theirs still 60 writes 80 below; ours 80 with theirs 40
            // becomes a pending conflict.
            if (o == s || t == o) continue;
            if (t == s) {
                putValue(target, name, o);
                continue;
            }
            if (example_.empty())
                example_ = "the " + name + " of '" +
                           ipoddb::attributeOr(target, song ? "title" : "name") + "'";
            pending_.push_back({song, index, name, o});
        }
    }

    // Going through the names of both sides catches attributes added and removed as well as
    // changed ones.
    static bool editedSince(const Attributes& start, const Attributes& ours, bool song) {
        for (const Attributes* a : {&start, &ours})
            for (const auto& kv : *a)
                if (!(song && isHousekeeping(kv.first)) &&
                    valueOf(start, kv.first) != valueOf(ours, kv.first))
                    return true;
        return false;
    }

    void mergeSongs() {
        long long maxId = 0;
        for (const auto& theirs : t_.wf.songs) {
            const std::string key = songKey(theirs.attrs);
            const Attributes* start = s_.song(key);
            const Attributes* ours = o_.song(key);
            // Deleted here: it stays deleted.
            if (start && !ours) continue;
            out_.songs.push_back(theirs);
            if (start && ours) threeWay(*start, *ours, true, out_.songs.size() - 1, false);
            keep(key, out_.songs.back(), maxId);
        }
        for (const auto& ours : o_.wf.songs) {
            const std::string key = songKey(ours.attrs);
            // Already handled in the loop above; a song both sides added is kept in the other
            // program's form.
            if (t_.song(key)) continue;
            if (const Attributes* start = s_.song(key)) {
                // Deleted by the other program: what was done to it here goes with it.
                if (editedSince(*start, ours.attrs, true)) {
                    ++answer_.droppedEdits;
                    answer_.dropped.push_back("the song '" +
                                              ipoddb::attributeOr(ours.attrs, "title") + "'");
                }
                continue;
            }
            // Added here. A song whose file is gone is never listed.
            const std::string path = ipoddb::attributeOr(ours.attrs, "path");
            // Without a fileExists to ask, a song with a path is taken as present.
            if (path.empty() || (q_.fileExists && !q_.fileExists(path))) {
                ++answer_.lostSongs;
                answer_.lost.push_back("the song '" + ipoddb::attributeOr(ours.attrs, "title") +
                                       "'");
                continue;
            }
            out_.songs.push_back(ours);
            // The other program may have given its own new song the same number.
            if (usedIds_.count(ipoddb::attributeOr(ours.attrs, "id")))
                ipoddb::setAttribute(out_.songs.back().attrs, "id", std::to_string(maxId + 1));
            keep(key, out_.songs.back(), maxId);
        }
    }

    // Must be called once the song's id is final, as playlists are written with the id recorded
    // here.
    void keep(const std::string& key, const ipoddb::Song& song, long long& maxId) {
        const std::string id = ipoddb::attributeOr(song.attrs, "id");
        usedIds_.insert(id);
        idOfKey_.emplace(key, id);
        try {
            maxId = std::max(maxId, std::stoll(id));
        } catch (const std::exception&) {
            // A number that is none takes no part in choosing the next one.
        }
    }

    // The way back from memberKeys, into the merged file's ids. Keys of songs that were not kept
    // drop out, which is how deleted and lost songs leave the playlists.
    std::vector<std::string> idsOf(const std::vector<std::string>& keys) const {
        std::vector<std::string> ids;
        for (const std::string& key : keys)
            if (const auto it = idOfKey_.find(key); it != idOfKey_.end()) ids.push_back(it->second);
        return ids;
    }

    void mergePlaylists() {
        std::unordered_set<std::string> plids;
        long long maxPlid = 0;
        auto notePlid = [&](const Playlist& pl) {
            const std::string plid = ipoddb::attributeOr(pl.attrs, "plid");
            plids.insert(plid);
            try {
                maxPlid = std::max(maxPlid, std::stoll(plid));
            } catch (const std::exception&) {
                // A number that is none takes no part in choosing the next one.
            }
        };
        for (const Playlist& theirs : t_.wf.playlists) {
            if (theirs.kind == Playlist::Kind::Smart) {
                // Kept as the iPod has it, naming only songs that are still listed.
                Playlist p = theirs;
                p.ids = idsOf(t_.memberKeys(theirs));
                out_.playlists.push_back(std::move(p));
                continue;
            }
            const std::string key = listKey(theirs);
            const Playlist* start = s_.list(key);
            const Playlist* ours = o_.list(key);
            if (start && !ours) continue;  // deleted here
            out_.playlists.push_back(theirs);
            const size_t at = out_.playlists.size() - 1;
            std::vector<std::string> members = t_.memberKeys(theirs);
            if (start && ours) {
                // The plid is skipped because podcast lists are matched by name and may carry
                // different ones; theirs stays.
                threeWay(start->attrs, ours->attrs, false, at, true);
                const auto before = s_.memberKeys(*start), now = o_.memberKeys(*ours);
                const std::unordered_set<std::string> had(before.begin(), before.end()),
                    has(now.begin(), now.end());
                // Start A B C, ours A C D, theirs A B C E: B was removed here, leaving A C E, then
                // D is appended, giving A C E D. The order is theirs; a mere reordering here is
                // not carried over.
                members.erase(std::remove_if(members.begin(), members.end(),
                                             [&](const std::string& k) {
                                                 return had.count(k) && !has.count(k);
                                             }),
                              members.end());
                std::unordered_set<std::string> listed(members.begin(), members.end());
                for (const std::string& k : now)
                    if (!had.count(k) && listed.insert(k).second) members.push_back(k);
            }
            out_.playlists[at].ids = idsOf(members);
            notePlid(out_.playlists[at]);
        }
        for (const Playlist& ours : o_.wf.playlists) {
            if (ours.kind != Playlist::Kind::Ordinary) continue;
            const std::string key = listKey(ours);
            const Playlist* there = t_.list(key);
            const Playlist* start = s_.list(key);
            // Both sides may make a playlist with the same id (ids are made from the hour):
            // two new playlists of different names are two playlists.
            if (there && (start || ipoddb::attributeOr(there->attrs, "name") ==
                                       ipoddb::attributeOr(ours.attrs, "name")))
                continue;
            if (start) {
                // The other program deleted this list. Member keys are compared in order, so a
                // reordering alone also counts as a dropped edit.
                if (editedSince(start->attrs, ours.attrs, false) ||
                    s_.memberKeys(*start) != o_.memberKeys(ours)) {
                    ++answer_.droppedEdits;
                    answer_.dropped.push_back("the playlist '" +
                                              ipoddb::attributeOr(ours.attrs, "name") + "'");
                }
                continue;
            }
            Playlist p = ours;
            // Reached also by two new lists sharing a plid under different names: theirs keeps it,
            // this one gets the next above the highest noted.
            if (plids.count(ipoddb::attributeOr(p.attrs, "plid")))
                ipoddb::setAttribute(p.attrs, "plid", std::to_string(maxPlid + 1));
            p.ids = idsOf(o_.memberKeys(ours));
            notePlid(p);
            out_.playlists.push_back(std::move(p));
        }
    }

    // Constant throughout the merge, so the pointers song() and list() return stay valid.
    const Side s_, o_, t_;
    // Held by reference: the caller's questions must outlive run().
    const MergeQuestions& q_;
    WorkFile out_;
    MergeAnswer answer_;
    std::vector<Pending> pending_;
    std::string example_;
    std::unordered_set<std::string> usedIds_;
    std::unordered_map<std::string, std::string> idOfKey_;
};

}  // namespace

MergeAnswer MergeWorkFiles(std::string_view start, std::string_view ours, std::string_view theirs,
                           const MergeQuestions& questions) {
    // Each merge takes a new Merger, since run() adds to members that are never reset.
    return Merger(start, ours, theirs, questions).run();
}

}  // namespace modDB
