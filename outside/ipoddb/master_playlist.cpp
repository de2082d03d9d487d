/*
 * Turns a list of songs into the byte layout of an iTunesDB master playlist and splices it into a
 * database already written. Each song is first reduced to collation keys, letters and numbers; the
 * sorts and letter tables then work from those alone. The finished text goes to
 * insertMasterPlaylistEntries, which checks the whole structure before it changes a byte and then
 * puts the same text in twice. The functions share no state beyond the strings passed in, and
 * numbers are written and read low byte first.
 */
#include "outside/ipoddb/master_playlist.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <thread>

#include "platform/process/thread_parts.h"

namespace ipoddb {

namespace {

void put32(std::string& b, std::uint32_t v) {
    const char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                           char((v >> 24) & 0xFF)};
    b.append(bytes, 4);
}

void put16(std::string& b, std::uint16_t v) {
    const char bytes[2] = {char(v & 0xFF), char((v >> 8) & 0xFF)};
    b.append(bytes, 2);
}

// Counts in 32-bit words, not bytes: putZeros(out, 10) adds 40 bytes.
void putZeros(std::string& b, std::size_t words) {
    b.append(4 * words, '\0');
}

bool get32(const std::string& b, std::size_t at, std::uint32_t& v) {
    // Subtracting from the size, rather than adding to `at`, keeps a huge offset from wrapping
    // round and passing. On failure `v` is left as it was.
    if (at > b.size() || b.size() - at < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    // The top byte is widened to unsigned first, since shifting 0x80 or more up by 24 would
    // overflow a signed int.
    v = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
    return true;
}

// Has no bounds check of its own: use it only on a field that get32 has already read at the same
// place.
void set32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

bool tagAt(const std::string& b, std::size_t at, const char* tag) {
    return at <= b.size() && b.size() - at >= 4 && b.compare(at, 4, tag) == 0;
}

// The five orders the iPod browses the library by, in the order they are written.
enum Order : std::uint32_t {
    Title = 0x03,
    Album = 0x04,
    Artist = 0x05,
    Genre = 0x07,
    Composer = 0x12
};
// Each sort starts from the result of the one before, so changing this sequence can change how
// songs that compare equal are placed.
constexpr std::array<Order, 5> kOrders = {Title, Artist, Album, Genre, Composer};
// These index the arrays in Keys; kFields is their size and must stay last.
enum Field { FTitle, FAlbum, FArtist, FGenre, FComposer, kFields };

// What one song is sorted and filed by, worked out once so that the many comparisons touch no GLib
// call. A missing text stays an empty key, which strcmp puts before the others.
struct Keys {
    std::array<std::string, kFields> text;  // collation keys
    std::array<std::uint16_t, kFields> letter{};
    int trackNr = 0;
    int cdNr = 0;
};

// The letter a name is filed under: the first letter or digit, in capitals; "0" for a
// digit or a name without either.
std::uint16_t letterOf(const char* s) {
    // The walk below steps by whole characters and needs valid UTF-8, so a broken text is filed
    // under "0" before it starts.
    if (!g_utf8_validate(s, -1, nullptr)) return '0';
    for (const char* p = s; *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (!g_unichar_isalnum(c)) continue;
        if (!g_unichar_isalpha(c)) return '0';
        // U+10428 becomes U+10400 in capitals, and 0x400 >> 10 is 1, so it is filed under 0xD801.
        // A "(what" is filed under W, its bracket being passed over.
        const gunichar upper = g_unichar_toupper(c);
        // A letter outside the first plane is filed under the first half of its pair.
        if (upper >= 0x10000) return std::uint16_t(0xD800 + ((upper - 0x10000) >> 10));
        return std::uint16_t(upper);
    }
    return '0';
}

// An empty sort name counts as none. Key and letter come from the same text, so a song's place and
// its letter agree; with neither text the key stays empty. The collation key follows the process's
// locale and is meant for strcmp.
void keyOf(Keys& k, Field f, const char* preferred, const char* plain) {
    const char* s = preferred && *preferred ? preferred : plain;
    if (!s) {
        k.letter[f] = '0';
        return;
    }
    gchar* key = g_utf8_collate_key(s, -1);
    k.text[f] = key;
    g_free(key);
    k.letter[f] = letterOf(s);
}

// "The Band" is filed as "Band, The" followed by five 0x01, when no sort name is given.
template <class Song>
std::string theArtist(const Song* t) {
    if (t->sort_artist && *t->sort_artist) return t->sort_artist;
    // The four characters compared include the space, so "Theory" keeps its name, while "the band"
    // is turned round too. An empty result tells keysOf to fall back on the plain artist.
    if (!t->artist || !*t->artist || g_ascii_strncasecmp("The ", t->artist, 4) != 0) return {};
    return std::string(t->artist + 4) + ", The\x01\x01\x01\x01\x01";
}

template <class Song>
Keys keysOf(const Song* t) {
    Keys k;
    keyOf(k, FAlbum, t->sort_album, t->album);
    keyOf(k, FTitle, t->sort_title, t->title);
    const std::string artist = theArtist(t);
    keyOf(k, FArtist, artist.empty() ? nullptr : artist.c_str(), t->artist);
    keyOf(k, FGenre, nullptr, t->genre);
    keyOf(k, FComposer, t->sort_composer, t->composer);
    k.trackNr = t->track_nr;
    k.cdNr = t->cd_nr;
    return k;
}

int differenceOf(int a, int b) {
    // Unsigned subtraction wraps where a signed one would overflow. 2 and 5 give 0xFFFFFFFD, which
    // reads back as -3.
    return int(std::uint32_t(a) - std::uint32_t(b));
}

// Compares by a chain that stops at the first difference. Title order looks at the title alone.
// The others end with album, disc, track and title; Artist puts the artist before these, Composer
// the composer, and Genre the genre and then the artist.
int compareIn(Order order, const Keys& a, const Keys& b) {
    auto text = [&](Field f) { return std::strcmp(a.text[f].c_str(), b.text[f].c_str()); };
    int r = 0;
    if (order == Title) return text(FTitle);
    if (order == Genre && (r = text(FGenre)) != 0) return r;
    if ((order == Artist || order == Genre) && (r = text(FArtist)) != 0) return r;
    if (order == Composer && (r = text(FComposer)) != 0) return r;
    if ((r = text(FAlbum)) != 0) return r;
    if ((r = differenceOf(a.cdNr, b.cdNr)) != 0) return r;
    if ((r = differenceOf(a.trackNr, b.trackNr)) != 0) return r;
    return text(FTitle);
}

// The field whose letters fill an order's letter table. It must be the one compareIn looks at
// first, or songs with the same letter would not lie together.
Field fieldOf(Order order) {
    switch (order) {
        case Title:
            return FTitle;
        case Album:
            return FAlbum;
        case Artist:
            return FArtist;
        case Genre:
            return FGenre;
        case Composer:
            return FComposer;
    }
    return FTitle;
}

// The five sorted indexes with their letter tables for `members`, put at the end of `out`.
template <class Song>
void appendIndexes(std::string& out, const std::vector<const Song*>& members) {
    const std::size_t n = members.size();
    std::vector<Keys> keys(n);
    // Collation keys are the costly part; the songs are shared out among the cores.
    const std::size_t parts =
        n < 4000 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    // Rounded up so that the parts cover every song: 4001 songs in 8 parts make chunks of 501, the
    // last part taking the 494 left. A core count of 0, meaning unknown, was raised to 1 above.
    const std::size_t chunk = (n + parts - 1) / std::max<std::size_t>(parts, 1);
    // Each part writes only its own stretch of `keys`, which already has its full size, so no lock
    // is needed. The sorts below need all the parts finished.
    auto makePart = [&](std::size_t part) {
        for (std::size_t i = part * chunk; i < std::min(n, (part + 1) * chunk); ++i)
            keys[i] = keysOf(members[i]);
    };
    platform::process::onThreads(parts, makePart);

    // Room for five pairs of elements, with a guess of 64 letters each, and for the 120 bytes per
    // song that masterPlaylistEntries adds after them.
    out.reserve(out.size() + 5 * (4 * n + 72 + 40 + 12 * 64) + n * 120);
    // Each order is a stable sort of the one before, the first of the songs taken from the
    // last: songs that compare equal keep the place that gives them.
    std::vector<std::uint32_t> index(n);
    std::iota(index.rbegin(), index.rend(), 0U);
    for (const Order order : kOrders) {
        std::stable_sort(index.begin(), index.end(), [&](std::uint32_t a, std::uint32_t b) {
            return compareIn(order, keys[a], keys[b]) < 0;
        });
        // The sorted index, type 52: a 24-byte header, 48 bytes of order, count and zeros, then
        // one number per song. Three songs make 4 * 3 + 72 = 84 bytes.
        out += "mhod";
        put32(out, 24);
        put32(out, std::uint32_t(4 * n + 72));
        put32(out, 52);
        putZeros(out, 2);
        put32(out, order);
        put32(out, std::uint32_t(n));
        putZeros(out, 10);
        // A run of neighbouring songs with the same letter; `start` is a position in the sorted
        // order, not in `members`.
        struct Jump {
            std::uint16_t letter;
            std::uint32_t start, count;
        };
        std::vector<Jump> jumps;
        const Field f = fieldOf(order);
        for (std::uint32_t i = 0; i < n; ++i) {
            // The number written is the song's position in `members`, so the entries must later be
            // written in that same order.
            put32(out, index[i]);
            const std::uint16_t letter = keys[index[i]].letter[f];
            // Letters A, A, B give the runs {A, 0, 2} and {B, 2, 1}.
            if (jumps.empty() || jumps.back().letter != letter) jumps.push_back({letter, i, 0});
            ++jumps.back().count;
        }
        // The letter table, type 53: 40 bytes before the runs, then 12 for each, the 16-bit letter
        // being padded to 32 bits.
        out += "mhod";
        put32(out, 24);
        put32(out, std::uint32_t(12 * jumps.size() + 40));
        put32(out, 53);
        putZeros(out, 2);
        put32(out, order);
        put32(out, std::uint32_t(jumps.size()));
        putZeros(out, 2);
        for (const Jump& j : jumps) {
            put16(out, j.letter);
            put16(out, 0);
            put32(out, j.start);
            put32(out, j.count);
        }
    }
}

}  // namespace

std::string masterPlaylistIndexes(const std::vector<const SortSong*>& members) {
    std::string out;
    appendIndexes(out, members);
    return out;
}

// The indexes come first because they count among the playlist's own elements, which stand before
// its entries. Each track's id is read here, so it must already be the one used in the database.
std::string masterPlaylistEntries(const std::vector<const Itdb_Track*>& members) {
    const std::size_t n = members.size();
    std::string out;
    appendIndexes(out, members);
    for (std::uint32_t i = 0; i < n; ++i) {
        // An entry naming the song, with its place in the list.
        out += "mhip";
        // The entry's header is 76 bytes with the song's id at offset 24; the 44-byte element
        // after it holds the position.
        put32(out, 76);
        put32(out, 76 + 44);
        put32(out, 1);
        putZeros(out, 2);
        put32(out, members[i]->id);
        putZeros(out, 12);
        out += "mhod";
        put32(out, 24);
        put32(out, 44);
        put32(out, 100);
        putZeros(out, 2);
        put32(out, i);
        putZeros(out, 4);
    }
    return out;
}

// All checks come before the first write, which is how a refusal leaves `db` untouched.
bool insertMasterPlaylistEntries(std::string& db, const std::string& entries, std::size_t count) {
    std::uint32_t hdr = 0, total = 0, children = 0;
    if (!tagAt(db, 0, "mhbd") || !get32(db, 4, hdr) || !get32(db, 8, total) ||
        !get32(db, 20, children) || total != db.size() || carriesSignature(db))
        return false;
    // Where each playlist section's master playlist ends, and the fields to fix on the way.
    struct Section {
        // Offsets into the text as it was before the insertions. They stay good because the field
        // fixes change no length and the later section is filled first.
        std::size_t mhsd, mhyp, end;
    };
    std::vector<Section> sections;
    std::size_t at = hdr;
    for (std::uint32_t c = 0; c < children; ++c) {
        std::uint32_t h = 0, size = 0, type = 0;
        if (!tagAt(db, at, "mhsd") || !get32(db, at + 4, h) || !get32(db, at + 8, size) ||
            !get32(db, at + 12, type) || size < h || db.size() - at < size)
            return false;
        if (type == 2 || type == 3) {
            const std::size_t mhlp = at + h;
            std::uint32_t lh = 0, lists = 0;
            if (!tagAt(db, mhlp, "mhlp") || !get32(db, mhlp + 4, lh) || !get32(db, mhlp + 8, lists))
                return false;
            const std::size_t y = mhlp + lh;
            std::uint32_t yh = 0, ysize = 0, mhods = 0, items = 0;
            if (lists == 0 || !tagAt(db, y, "mhyp") || !get32(db, y + 4, yh) ||
                !get32(db, y + 8, ysize) || !get32(db, y + 12, mhods) ||
                !get32(db, y + 16, items) || ysize < yh || at + size - y < ysize)
                return false;
            // The master playlist, written empty: its name and its view settings only.
            if (static_cast<unsigned char>(db[y + 20]) != 1 || mhods != 2 || items != 0)
                return false;
            // With no entries present, the playlist ends right after its two elements, so the new
            // indexes land directly behind those.
            sections.push_back(Section{at, y, y + ysize});
        }
        at += size;
    }
    if (sections.size() != 2) return false;
    const std::size_t grow = entries.size();
    // Lengths in the file are 32 bits wide, and the text goes in twice.
    if (std::uint64_t(total) + 2 * grow > 0xFFFFFFFFULL) return false;
    for (const Section& s : sections) {
        std::uint32_t v = 0;
        get32(db, s.mhsd + 8, v);
        set32(db, s.mhsd + 8, std::uint32_t(v + grow));
        get32(db, s.mhyp + 8, v);
        set32(db, s.mhyp + 8, std::uint32_t(v + grow));
        // The two elements already there and the ten new ones, an index and a letter table for
        // each of five orders.
        set32(db, s.mhyp + 12, 12);
        set32(db, s.mhyp + 16, std::uint32_t(count));
    }
    set32(db, 8, std::uint32_t(total + 2 * grow));
    // In place, from the last: the text keeps the room the caller gave it.
    for (auto s = sections.rbegin(); s != sections.rend(); ++s) db.insert(s->end, entries);
    return true;
}

bool carriesSignature(const std::string& db) {
    // The two places libgpod signs the header in.
    constexpr std::size_t kHash58 = 0x58, kHash58Len = 20, kHash72 = 0x72, kHash72Len = 46;
    std::uint32_t hdr = 0;
    // A header length that cannot be read counts as signed, so the caller leaves the file alone.
    if (!get32(db, 4, hdr)) return true;
    // Any byte other than zero in either range counts. The ranges are cut at the header's end:
    // with a header of 0x68 bytes only 0x58 to 0x67 are looked at.
    for (const auto& [from, len] : {std::pair{kHash58, kHash58Len}, std::pair{kHash72, kHash72Len}})
        for (std::size_t i = from; i < std::min<std::size_t>(from + len, hdr); ++i)
            if (db[i] != '\0') return true;
    return false;
}

}  // namespace ipoddb
