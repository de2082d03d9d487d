/*
 * Reads an iTunesDB straight from its bytes into playlists, track ids and the texts whose UTF-16
 * is broken. readRawDb maps the file, inflates it if it is the compressed kind, and passes the
 * bytes to parseSections, which hands each section to the track or playlist reader. Those step
 * from element to element by the lengths stored in the file, with Reader checking the bounds of
 * the numbers and tags. The podcast functions at the end work only on the parsed result and sort
 * episodes under the headings they belong to.
 */
#include "outside/ipoddb/raw_db.h"

#include <glib.h>
#include <zlib.h>

#include <cstring>
#include <map>

namespace ipoddb {

namespace {

// A bounds-checked view of the bytes, low byte first. It owns nothing, so the bytes must outlive
// it. u32, u64 and tag check for themselves, but `bytes` does not promise the full length: call
// `fits` before it.
class Reader {
public:
    explicit Reader(std::string_view b) : b_(b) {}
    bool u32(std::size_t at, std::uint32_t& v) const {
        // Written as a subtraction so that an offset near the top of the range cannot wrap and
        // pass.
        if (at > b_.size() || b_.size() - at < 4) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(b_.data() + at);
        v = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
        return true;
    }
    bool u64(std::size_t at, std::uint64_t& v) const {
        std::uint32_t lo = 0, hi = 0;
        if (!u32(at, lo) || !u32(at + 4, hi)) return false;
        v = (std::uint64_t(hi) << 32) | lo;
        return true;
    }
    bool tag(std::size_t at, const char* t) const {
        return at <= b_.size() && b_.size() - at >= 4 && std::memcmp(b_.data() + at, t, 4) == 0;
    }
    bool fits(std::size_t at, std::size_t len) const {
        return at <= b_.size() && b_.size() - at >= len;
    }
    std::string_view bytes(std::size_t at, std::size_t len) const { return b_.substr(at, len); }

private:
    std::string_view b_;
};

// The texts of a string element: UTF-16 unless its encoding field says UTF-8.
bool isStringType(std::uint32_t type) {
    // Other types hold something else than a plain text in this layout, and their bytes must not
    // be checked or converted as one.
    return (type >= 1 && type <= 14 && type != 7 && type != 10 && type != 11) ||
           (type >= 18 && type <= 31 && type != 25 && type != 26);
}

// A string element's text, or false when the element does not hold together.
bool stringOf(const Reader& r, std::size_t m, std::uint32_t total, std::string& out, bool* valid) {
    // The text starts 40 bytes into the element. That `total` is at least 40 is tested before the
    // subtraction, which would otherwise wrap. An element of 60 bytes can hold 20 bytes of text,
    // ten UTF-16 units.
    std::uint32_t encoding = 0, len = 0;
    if (!r.u32(m + 24, encoding) || !r.u32(m + 28, len) || total < 40 || len > total - 40 ||
        !r.fits(m + 40, len))
        return false;
    const std::string_view raw = r.bytes(m + 40, len);
    if (encoding == 2) {
        // UTF-8 is copied as it stands and reported valid without a look at its contents.
        out.assign(raw);
        if (valid) *valid = true;
    } else {
        out = utf16ToUtf8(raw, valid);
    }
    return true;
}

// Whether a string element is UTF-8 or UTF-16 without a lone surrogate; an element that
// does not hold together counts as sound here and is left to the full reading.
bool utf16Sound(const Reader& r, std::size_t m, std::uint32_t total) {
    // Works without converting or allocating, since readTracks calls it for each text of each
    // track. It must agree with utf16ToUtf8 on what is broken.
    std::uint32_t encoding = 0, len = 0;
    if (!r.u32(m + 24, encoding) || !r.u32(m + 28, len) || total < 40 || len > total - 40 ||
        !r.fits(m + 40, len))
        return true;
    if (encoding == 2) return true;
    const std::string_view raw = r.bytes(m + 40, len);
    const std::size_t n = raw.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        // The high byte alone tells a surrogate: D8 to DB is the first half of a pair, DC to DF
        // the second. In 3D D8 00 DE the bytes looked at are D8 and DE, a sound pair.
        const unsigned hi = static_cast<unsigned char>(raw[2 * i + 1]);
        if (hi < 0xD8 || hi > 0xDF) continue;
        // A high surrogate must be followed by a low one; a low one never stands first.
        if (hi >= 0xDC || i + 1 >= n) return false;
        const unsigned next = static_cast<unsigned char>(raw[2 * i + 3]);
        if (next < 0xDC || next > 0xDF) return false;
        ++i;
    }
    return true;
}

// Appends to `out` as it goes, so after a failure it may hold the lists read up to then;
// parseSections throws the whole result away in that case.
bool readPlaylists(const Reader& r, std::size_t at, std::vector<RawPlaylist>& out) {
    std::uint32_t lh = 0, lists = 0;
    if (!r.tag(at, "mhlp") || !r.u32(at + 4, lh) || !r.u32(at + 8, lists)) return false;
    std::size_t p = at + lh;
    for (std::uint32_t l = 0; l < lists; ++l) {
        std::uint32_t yh = 0, ytotal = 0, mhods = 0, items = 0, flags = 0;
        RawPlaylist pl;
        if (!r.tag(p, "mhyp") || !r.u32(p + 4, yh) || !r.u32(p + 8, ytotal) ||
            !r.u32(p + 12, mhods) || !r.u32(p + 16, items) || !r.u64(p + 28, pl.id) ||
            !r.u32(p + 40, flags) || ytotal < yh || !r.fits(p, ytotal))
            return false;
        // Only the upper 16 bits of the word count: 0x00010000 marks a podcast list, 0x00000001
        // does not.
        pl.podcast = (flags >> 16) != 0;
        pl.master = r.fits(p + 20, 1) && r.bytes(p + 20, 1)[0] == 1;
        std::size_t q = p + yh;
        for (std::uint32_t k = 0; k < mhods; ++k) {
            std::uint32_t mtotal = 0, mtype = 0;
            if (!r.tag(q, "mhod") || !r.u32(q + 8, mtotal) || !r.u32(q + 12, mtype) || mtotal == 0)
                return false;
            // A broken name fails the whole reading, unlike a broken title of an entry further
            // down.
            if (mtype == 1 && !stringOf(r, q, mtotal, pl.name, nullptr)) return false;
            // Either of these two element types marks the list as smart; what they contain is not
            // read.
            if (mtype == 50 || mtype == 51) pl.smart = true;
            q += mtotal;
        }
        pl.items.reserve(items);
        for (std::uint32_t k = 0; k < items; ++k) {
            std::uint32_t ih = 0, itotal = 0;
            RawItem it;
            if (!r.tag(q, "mhip") || !r.u32(q + 4, ih) || !r.u32(q + 8, itotal) ||
                !r.u32(q + 16, it.groupFlag) || !r.u32(q + 20, it.groupId) ||
                !r.u32(q + 24, it.trackId) || !r.u32(q + 32, it.groupRef) || itotal < ih ||
                !r.fits(q, itotal))
                return false;
            // Walked by length, not by a count, so an element of length zero has to end the loop
            // or it would never move on. A broken element costs only the rest of this entry's
            // elements: the next entry is found from `itotal`.
            for (std::size_t m = q + ih; m + 16 <= q + itotal;) {
                std::uint32_t mtotal = 0, mtype = 0;
                if (!r.tag(m, "mhod") || !r.u32(m + 8, mtotal) || !r.u32(m + 12, mtype) ||
                    mtotal == 0)
                    break;
                if (mtype == 1) stringOf(r, m, mtotal, it.title, nullptr);
                m += mtotal;
            }
            pl.items.push_back(std::move(it));
            q += itotal;
        }
        out.push_back(std::move(pl));
        // Steps by the list's own length rather than from `q`, so bytes left over after its
        // entries are passed over.
        p += ytotal;
    }
    return true;
}

// Keeps every track's id in file order. A RawText carries the track's index in that order, not its
// id, so it can be matched with `trackIds`.
bool readTracks(const Reader& r, std::size_t at, RawDb& db) {
    std::uint32_t lh = 0, count = 0;
    if (!r.tag(at, "mhlt") || !r.u32(at + 4, lh) || !r.u32(at + 8, count)) return false;
    std::size_t p = at + lh;
    db.trackIds.reserve(count);
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t th = 0, ttotal = 0, mhods = 0, id = 0;
        if (!r.tag(p, "mhit") || !r.u32(p + 4, th) || !r.u32(p + 8, ttotal) ||
            !r.u32(p + 12, mhods) || !r.u32(p + 16, id) || ttotal < th || !r.fits(p, ttotal))
            return false;
        db.trackIds.push_back(id);
        std::size_t m = p + th;
        // The walk stays inside the track, and a broken element ends it for this track only, as
        // the next one is found from `ttotal`.
        for (std::uint32_t k = 0; k < mhods && m + 16 <= p + ttotal; ++k) {
            std::uint32_t mtotal = 0, mtype = 0;
            if (!r.tag(m, "mhod") || !r.u32(m + 8, mtotal) || !r.u32(m + 12, mtype) || mtotal == 0)
                break;
            // Only a broken text is kept, so the common, sound one is checked in place
            // rather than converted.
            if (isStringType(mtype) && !utf16Sound(r, m, mtotal)) {
                bool valid = true;
                // The text kept is the repaired one, with U+FFFD where a half of a pair stood
                // alone.
                if (stringOf(r, m, mtotal, text, &valid) && !valid)
                    db.repairedTexts.push_back(RawText{i, mtype, text});
            }
            m += mtotal;
        }
        p += ttotal;
    }
    return true;
}

}  // namespace

std::string utf16ToUtf8(std::string_view bytes, bool* valid) {
    std::string out;
    utf16ToUtf8(bytes, out, valid);
    return out;
}

void utf16ToUtf8(std::string_view bytes, std::string& out, bool* valid) {
    // An odd byte at the end is dropped.
    const std::size_t n = bytes.size() / 2;
    // Written in place: a unit makes at most three bytes, a pair of them four (and the
    // encoder asks for six bytes of room at the end).
    out.resize(3 * n + 6);
    char* o = out.data();
    bool ok = true;
    auto unit = [&](std::size_t i) {
        return std::uint32_t(static_cast<unsigned char>(bytes[2 * i])) |
               (std::uint32_t(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    };
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t cp = unit(i);
        if (cp < 0x80) {
            *o++ = static_cast<char>(cp);
            continue;
        }
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The second unit is
        // looked at only when there is one.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Only the lone unit is replaced; the one after it is read afresh and may be sound.
            cp = 0xFFFD;
            ok = false;
        }
        o += g_unichar_to_utf8(cp, o);
    }
    // Cuts the text back from its largest possible size to what was written.
    out.resize(static_cast<std::size_t>(o - out.data()));
    if (valid) *valid = ok;
}

namespace {

// With `whole` false only the sections of type 2 are read. The others are still stepped over by
// their lengths, so a section header that does not hold together fails either way.
std::optional<RawDb> parseSections(std::string_view bytes, bool whole) {
    const Reader r(bytes);
    std::uint32_t hdr = 0, children = 0;
    if (!r.tag(0, "mhbd") || !r.u32(4, hdr) || !r.u32(20, children)) return std::nullopt;
    RawDb db;
    std::size_t at = hdr;
    for (std::uint32_t c = 0; c < children; ++c) {
        std::uint32_t h = 0, total = 0, type = 0;
        if (!r.tag(at, "mhsd") || !r.u32(at + 4, h) || !r.u32(at + 8, total) ||
            !r.u32(at + 12, type) || total < h || !r.fits(at, total))
            return std::nullopt;
        // Types not handled here count as read. For type 3 the flag hasPodcastSection is set from
        // the reader's success, so it is true only when that section was read to its end.
        bool ok = true;
        if (type == 1 && whole)
            ok = readTracks(r, at + h, db);
        else if (type == 2)
            ok = readPlaylists(r, at + h, db.plain);
        else if (type == 3 && whole)
            ok = db.hasPodcastSection = readPlaylists(r, at + h, db.podcastSection);
        // No partial result is returned: callers get everything that was asked for or nothing.
        if (!ok) return std::nullopt;
        at += total;
    }
    return db;
}

}  // namespace

std::optional<RawDb> parseRawDb(std::string_view bytes) {
    return parseSections(bytes, true);
}

// For a caller that needs only the plain lists: track ids, broken texts and the podcast section
// are not filled, which spares walking every track.
std::optional<RawDb> parseRawPlaylists(std::string_view bytes) {
    return parseSections(bytes, false);
}

namespace {

// The later iPods keep the database compressed (iTunesCDB): the header as it is, marked at
// 0xA8, and the rest as one zlib stream. The whole, with the header marked as a plain
// file's, or nothing when the bytes are not that.
std::optional<std::string> inflated(std::string_view bytes) {
    Reader r(bytes);
    std::uint32_t header = 0;
    // The least header length of 0xA9 puts the mark at 0xA8 inside the header, and the header must
    // lie inside the bytes before it is copied.
    if (!r.tag(0, "mhbd") || !r.u32(4, header) || header < 0xA9 || header > bytes.size() ||
        static_cast<unsigned char>(bytes[0xA8]) != 1)
        return std::nullopt;
    std::string out(bytes.substr(0, header));
    out[0xA8] = 0;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    // zlib's input pointer is not const in its plain declaration, but inflate only reads through
    // it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + header));
    z.avail_in = static_cast<uInt>(bytes.size() - header);
    int rc = Z_OK;
    char chunk[1 << 16];
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        // What remains of `avail_out` tells how much of the chunk was not filled, so only the
        // bytes produced are added.
        out.append(chunk, sizeof chunk - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    // A stream that is cut short or damaged never reaches its end mark, and what was inflated so
    // far is dropped.
    if (rc != Z_STREAM_END) return std::nullopt;
    const std::uint32_t total = static_cast<std::uint32_t>(out.size());
    // The length field at offset 8 is set to the inflated size, low byte first, so that the header
    // agrees with the text returned.
    for (int i = 0; i < 4; ++i) out[8 + std::size_t(i)] = char((total >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace

std::optional<RawDb> readRawDb(const std::string& path) {
    // Mapped rather than copied: a large database is read once, by libgpod, already.
    GMappedFile* file = g_mapped_file_new(path.c_str(), FALSE, nullptr);
    if (!file) return std::nullopt;
    // Contents may be null for an empty file; the empty view then fails at the first tag and gives
    // nothing.
    const char* data = g_mapped_file_get_contents(file);
    const gsize size = g_mapped_file_get_length(file);
    const std::string_view bytes = data ? std::string_view(data, size) : std::string_view();
    std::optional<RawDb> db;
    if (const auto whole = inflated(bytes))
        db = parseRawDb(*whole);
    else
        db = parseRawDb(bytes);
    // Released only after the parse, which reads from the mapping; the names and titles it keeps
    // were copied into strings.
    g_mapped_file_unref(file);
    return db;
}

// True for the first podcast list only, the one podcastLists does not show when it is empty.
bool isPodcastMenu(const std::vector<RawPlaylist>& lists, std::size_t k) {
    if (k >= lists.size() || !lists[k].podcast) return false;
    for (std::size_t j = 0; j < k; ++j)
        if (lists[j].podcast) return false;
    return true;
}

std::vector<PodcastList> podcastLists(const RawDb& db) {
    std::vector<PodcastList> out;
    std::map<std::string, std::size_t> byName;
    // Finds a list by name or adds it, so groups of the same name become one and the lists keep
    // the order they were first met in. The reference is good only until the next call, since
    // adding may move the vector's contents.
    auto listNamed = [&](const std::string& name) -> PodcastList& {
        auto [it, fresh] = byName.emplace(name, out.size());
        if (fresh) out.push_back(PodcastList{name, {}});
        return out[it->second];
    };
    // The podcast section is preferred because its entries carry the groups; podcastHomesOf makes
    // the same choice, so the names of both match.
    const auto& lists = db.hasPodcastSection ? db.podcastSection : db.plain;
    for (std::size_t k = 0; k < lists.size(); ++k) {
        const RawPlaylist& pl = lists[k];
        if (!pl.podcast) continue;
        // A list that holds nothing has no group to be shown by: it is shown as itself.
        if (pl.items.empty()) {
            if (!isPodcastMenu(lists, k)) listNamed(pl.name);
            continue;
        }
        // All headings are gathered before any episode is placed, so an episode may stand before
        // its heading.
        std::map<std::uint32_t, std::string> headings;
        for (const RawItem& it : pl.items)
            if (it.groupFlag == 256) headings[it.groupId] = it.title;
        for (const RawItem& it : pl.items) {
            if (it.groupFlag == 256) {
                listNamed(it.title);  // a heading without episodes is still shown
                continue;
            }
            if (it.trackId == 0) continue;
            // With a heading of id 5 titled "News", an episode whose groupRef is 5 goes to "News";
            // one with 9, and no such heading, goes to the list's own name.
            auto h = headings.find(it.groupRef);
            // Episodes outside any group belong to the list itself, as in a flat section.
            listNamed(h != headings.end() ? h->second : pl.name).trackIds.push_back(it.trackId);
        }
    }
    return out;
}

// Maps each heading to the podcast list it stands in.
std::map<std::string, PodcastHome> podcastHomesOf(const RawDb& db) {
    std::map<std::string, PodcastHome> out;
    const auto& lists = db.hasPodcastSection ? db.podcastSection : db.plain;
    for (const RawPlaylist& pl : lists) {
        if (!pl.podcast) continue;
        // A heading named like its list is left out, as it would be its own home. When a title
        // occurs more than once, emplace keeps the first list it was found in.
        for (const RawItem& it : pl.items)
            if (it.groupFlag == 256 && it.title != pl.name)
                out.emplace(it.title, PodcastHome{pl.name, pl.id});
    }
    return out;
}

}  // namespace ipoddb
