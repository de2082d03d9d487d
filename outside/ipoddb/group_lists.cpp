#include "outside/ipoddb/group_lists.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "outside/ipoddb/record_patch.h"
#include "outside/ipoddb/record_texts.h"
#include "platform/memory/present_memory.h"

namespace ipoddb {

namespace {

using platform::memory::PresentString;

// Where a song's record holds the numbers of its album and artist in those lists.
constexpr std::size_t kAlbumIdAt = 0x120, kArtistIdAt = 0x1E0;

// A song's texts the lists are made from, each as the number of its text among all the
// songs' (0: none): libgpod holds a text as a C string, and two songs share a group when
// those strings are equal, which is when their numbers are.
struct SongGroups {
    std::uint32_t album = 0, artist = 0, albumArtist = 0, sortArtist = 0, sortAlbumArtist = 0;
};

// The texts the songs name, each decoded once: a large database names a few thousand
// albums and artists over its tens of thousands of songs, and a text's bytes are looked up
// far faster than they are decoded.
class TextNumbers {
public:
    // The number of the text whose bytes these are; 0 for an empty one, which libgpod writes
    // for no song.
    std::uint32_t of(const RecordText& t) {
        auto& seen = t.utf16 ? utf16_ : utf8_;
        if (const auto it = seen.find(t.raw); it != seen.end()) return it->second;
        std::string text = textUtf8(t);
        // libgpod holds a text up to its first nul.
        text.resize(std::strlen(text.c_str()));
        std::uint32_t n = 0;
        if (!text.empty()) {
            const auto [it, made] = byText_.try_emplace(text, std::uint32_t(texts_.size()));
            if (made) {
                hashes_.push_back(g_str_hash(text.c_str()));
                texts_.push_back(std::move(text));
            }
            n = it->second;
        }
        seen.emplace(t.raw, n);
        return n;
    }
    const std::string* text(std::uint32_t n) const { return n ? &texts_[n] : nullptr; }
    guint hash(std::uint32_t n) const { return hashes_[n]; }

private:
    std::unordered_map<std::string_view, std::uint32_t> utf8_, utf16_;
    std::unordered_map<std::string, std::uint32_t> byText_;
    std::vector<std::string> texts_{std::string()};
    std::vector<guint> hashes_{0};
};

// libgpod finds a song's album in a hash table keyed by the album's name alone, and takes
// two songs for one album when their album artists agree, or, where either has none, their
// artists; it writes each list in the table's order. The same table, filled in the same
// order, gives the same order. The table's keys are the songs, which know the texts they name.
struct SongKey {
    const SongGroups* groups;
    const TextNumbers* texts;
};
guint albumHash(gconstpointer v) {
    const auto* k = static_cast<const SongKey*>(v);
    return k->texts->hash(k->groups->album);
}
gboolean sameAlbum(gconstpointer a, gconstpointer b) {
    const SongGroups& x = *static_cast<const SongKey*>(a)->groups;
    const SongGroups& y = *static_cast<const SongKey*>(b)->groups;
    if (x.album != y.album) return FALSE;
    if (x.albumArtist && y.albumArtist) return x.albumArtist == y.albumArtist;
    return x.artist == y.artist;
}
guint artistHash(gconstpointer v) {
    const auto* k = static_cast<const SongKey*>(v);
    return k->texts->hash(k->groups->artist);
}
gboolean sameArtist(gconstpointer a, gconstpointer b) {
    return static_cast<const SongKey*>(a)->groups->artist ==
           static_cast<const SongKey*>(b)->groups->artist;
}

struct TableDeleter {
    void operator()(GHashTable* t) const { g_hash_table_destroy(t); }
};
using Table = std::unique_ptr<GHashTable, TableDeleter>;

// One list's groups: each song's number in it (0: none), the song that opened each group, in
// the order the list holds them.
struct Grouping {
    std::vector<std::uint32_t> of;
    std::vector<std::size_t> first;  // by number - 1
    std::vector<std::uint32_t> order;
};
Grouping groupSongs(const std::vector<SongKey>& songs, std::uint32_t SongGroups::*name,
                    GHashFunc hash, GEqualFunc equal) {
    Grouping out;
    out.of.assign(songs.size(), 0);
    Table table(g_hash_table_new(hash, equal));
    for (std::size_t i = 0; i < songs.size(); ++i) {
        if (!(songs[i].groups->*name)) continue;
        gpointer found = g_hash_table_lookup(table.get(), &songs[i]);
        if (!found) {
            out.first.push_back(i);
            found = GUINT_TO_POINTER(out.first.size());
            g_hash_table_insert(table.get(), const_cast<SongKey*>(&songs[i]), found);
        }
        out.of[i] = GPOINTER_TO_UINT(found);
    }
    GHashTableIter it;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&it, table.get());
    while (g_hash_table_iter_next(&it, &key, &value)) out.order.push_back(GPOINTER_TO_UINT(value));
    return out;
}

void put32(std::span<char> out, std::size_t at, std::uint64_t v) {
    writeLe(out, at, 4, v);
}

// The list section at `at` (an album or artist list): its items' drawn keys by their numbers.
using Keys = std::unordered_map<std::uint32_t, std::array<char, 8>>;
bool keysOf(std::string_view db, std::size_t at, const char* listTag, const char* itemTag,
            Keys& out) {
    const auto sh = readLe(db, at + 4, 4), stotal = readLe(db, at + 8, 4);
    const std::size_t list = at + sh, end = at + stotal;
    if (!tagAt(db, list, listTag) || !fits(db, list, 12)) return false;
    std::size_t p = list + readLe(db, list + 4, 4);
    for (std::uint64_t k = 0, n = readLe(db, list + 8, 4); k < n; ++k) {
        if (!tagAt(db, p, itemTag) || !fits(db, p, 28)) return false;
        const auto total = readLe(db, p + 8, 4);
        if (total < 28 || p + total > end) return false;
        std::array<char, 8> key{};
        std::memcpy(key.data(), db.data() + p + 20, 8);
        out.emplace(std::uint32_t(readLe(db, p + 16, 4)), key);
        p += total;
    }
    return p == end;
}

// The key of a group: the one its first song's group had, unless another took it first;
// otherwise one drawn as libgpod draws them.
struct KeyGiver {
    const Keys& old;
    std::unordered_map<std::uint32_t, bool> taken;
    std::array<char, 8> operator()(std::uint32_t oldId) {
        if (const auto it = old.find(oldId); it != old.end() && !taken[oldId]) {
            taken[oldId] = true;
            return it->second;
        }
        std::array<char, 8> key{};
        for (std::size_t i = 0; i < 8; i += 4) {
            const guint32 r = g_random_int();
            std::memcpy(key.data() + i, &r, 4);
        }
        return key;
    }
};

// A list item as libgpod writes it: its header, its number and key, then its texts.
bool appendItem(PresentString& out, const char* tag, std::uint32_t header, std::uint32_t id,
                const std::array<char, 8>& key,
                const std::vector<std::pair<std::uint32_t, const std::string*>>& texts) {
    const std::size_t start = out.size();
    out.append(header, '\0');
    std::memcpy(out.data() + start, tag, 4);
    put32(out, start + 4, header);
    put32(out, start + 16, id);
    std::memcpy(out.data() + start + 20, key.data(), 8);
    put32(out, start + 28, 2);
    std::uint32_t count = 0;
    for (const auto& [type, text] : texts) {
        if (!text) continue;
        if (!appendTextElement(out, type, *text)) return false;
        ++count;
    }
    put32(out, start + 8, out.size() - start);
    put32(out, start + 12, count);
    return true;
}

}  // namespace

bool groupsBy(std::uint32_t type) {
    switch (type) {
        case 3:   // album
        case 4:   // artist
        case 22:  // album artist
        case 23:  // artist's sort form
        case 29:  // album artist's sort form
            return true;
        default:
            return false;
    }
}

namespace {

bool remake(RoomBytes& out) {
    std::string_view db(out);
    if (!tagAt(db, 0, "mhbd") || !fits(db, 0, 24)) return false;
    std::optional<std::size_t> albumsAt, artistsAt;
    std::size_t at = readLe(db, 4, 4);
    for (std::uint64_t s = 0, n = readLe(db, 20, 4); s < n; ++s) {
        if (!tagAt(db, at, "mhsd") || !fits(db, at, 16)) return false;
        const auto sh = readLe(db, at + 4, 4), stotal = readLe(db, at + 8, 4);
        if (stotal < sh || !fits(db, at, stotal)) return false;
        const auto type = readLe(db, at + 12, 4);
        if (type == 4) albumsAt = at;
        if (type == 8) artistsAt = at;
        at += stotal;
    }
    if (!albumsAt && !artistsAt) return true;
    Keys oldAlbums, oldArtists;
    if ((albumsAt && !keysOf(db, *albumsAt, "mhla", "mhia", oldAlbums)) ||
        (artistsAt && !keysOf(db, *artistsAt, "mhli", "mhii", oldArtists)))
        return false;

    const auto records = trackRecords(db, false, false);
    if (!records) return false;
    std::vector<SongGroups> songs(records->size());
    std::vector<std::uint32_t> oldAlbum(records->size()), oldArtist(records->size());
    TextNumbers names;
    std::vector<RecordText> texts;
    for (std::size_t i = 0; i < records->size(); ++i) {
        const TrackRecord& r = (*records)[i];
        if (r.header < kArtistIdAt + 4) return false;
        oldAlbum[i] = std::uint32_t(readLe(db, r.at + kAlbumIdAt, 4));
        oldArtist[i] = std::uint32_t(readLe(db, r.at + kArtistIdAt, 4));
        recordTexts(db, r, texts);
        for (const RecordText& t : texts) {
            std::uint32_t SongGroups::*member = nullptr;
            switch (t.type) {
                case 3:
                    member = &SongGroups::album;
                    break;
                case 4:
                    member = &SongGroups::artist;
                    break;
                case 22:
                    member = &SongGroups::albumArtist;
                    break;
                case 23:
                    member = &SongGroups::sortArtist;
                    break;
                case 29:
                    member = &SongGroups::sortAlbumArtist;
                    break;
                default:
                    continue;
            }
            // The last element of a type is the one libgpod holds. An empty text libgpod
            // writes for no song: where one lies, what libgpod groups it with is not known
            // here.
            const std::uint32_t n = names.of(t);
            if (n == 0) return false;
            songs[i].*member = n;
        }
    }
    std::vector<SongKey> keys(songs.size());
    for (std::size_t i = 0; i < songs.size(); ++i) keys[i] = {&songs[i], &names};
    const Grouping albums = groupSongs(keys, &SongGroups::album, albumHash, sameAlbum);
    const Grouping artists = groupSongs(keys, &SongGroups::artist, artistHash, sameArtist);
    for (std::size_t i = 0; i < records->size(); ++i) {
        put32(out, (*records)[i].at + kAlbumIdAt, albums.of[i]);
        put32(out, (*records)[i].at + kArtistIdAt, artists.of[i]);
    }

    // Each list made whole after its section's header and its own, which stay; the later
    // section first, so that the place of the other stays where it was found.
    const auto remakeList = [&](std::size_t section, bool ofAlbums) {
        db = std::string_view(out);
        const auto sh = readLe(db, section + 4, 4), stotal = readLe(db, section + 8, 4);
        const std::size_t list = section + sh;
        const auto lh = readLe(db, list + 4, 4);
        if (lh < 12 || !fits(db, list, lh) || sh + lh > stotal) return false;
        PresentString made;
        made.append(db.substr(section, sh + lh));
        const Grouping& g = ofAlbums ? albums : artists;
        KeyGiver key{ofAlbums ? oldAlbums : oldArtists, {}};
        for (const std::uint32_t id : g.order) {
            const std::size_t first = g.first[id - 1];
            const SongGroups& s = songs[first];
            const auto drawn = key((ofAlbums ? oldAlbum : oldArtist)[first]);
            if (ofAlbums) {
                const std::string* artist = names.text(s.albumArtist ? s.albumArtist : s.artist);
                const std::string* sort =
                    names.text(s.sortAlbumArtist ? s.sortAlbumArtist : s.sortArtist);
                if (!appendItem(made, "mhia", 88, id, drawn,
                                {{200, names.text(s.album)}, {201, artist}, {202, sort}}))
                    return false;
            } else if (!appendItem(made, "mhii", 80, id, drawn, {{300, names.text(s.artist)}})) {
                return false;
            }
        }
        put32(made, 8, made.size());
        put32(made, sh + 8, g.order.size());
        const long long delta =
            static_cast<long long>(made.size()) - static_cast<long long>(stotal);
        out.replace(section, stotal, made.data(), made.size());
        put32(out, 8,
              std::uint64_t(static_cast<long long>(readLe(std::string_view(out), 8, 4)) + delta));
        return true;
    };
    std::vector<std::pair<std::size_t, bool>> sections;
    if (albumsAt) sections.emplace_back(*albumsAt, true);
    if (artistsAt) sections.emplace_back(*artistsAt, false);
    std::sort(sections.rbegin(), sections.rend());
    for (const auto& [section, ofAlbums] : sections)
        if (!remakeList(section, ofAlbums)) return false;
    return true;
}

}  // namespace

bool remakeGroupLists(RoomBytes& db) {
    return remake(db);
}

}  // namespace ipoddb
