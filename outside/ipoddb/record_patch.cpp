#include "outside/ipoddb/record_patch.h"

#include <glib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>

#include "outside/ipoddb/group_lists.h"
#include "outside/ipoddb/raw_db.h"

namespace ipoddb {

bool fits(std::string_view db, std::size_t at, std::size_t len) {
    return at <= db.size() && db.size() - at >= len;
}

bool tagAt(std::string_view db, std::size_t at, const char* tag) {
    return fits(db, at, 4) && std::memcmp(db.data() + at, tag, 4) == 0;
}

namespace {

// readLe of four bytes, in one load: the walk of the records reads a few for each element
// of every song, on the start's path.
std::uint32_t le32(std::string_view db, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(db.data() + at);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

// The string element at `m` of `total` bytes, or false when it is no string or does not
// hold together. Podcast addresses are UTF-8 without a length of their own; every other
// text says its encoding and length.
bool textOf(std::string_view db, std::size_t m, std::uint32_t type, std::uint32_t header,
            std::uint32_t total, RecordText& out) {
    if (type == 15 || type == 16) {
        if (header > total) return false;
        out.raw = db.substr(m + header, total - header);
        out.utf16 = false;
        return true;
    }
    const bool isString = (type >= 1 && type <= 14 && type != 7 && type != 10 && type != 11) ||
                          (type >= 18 && type <= 31 && type != 25 && type != 26);
    if (!isString || total < 40) return false;
    const auto encoding = le32(db, m + 24);
    const auto len = le32(db, m + 28);
    if (len > total - 40) return false;
    out.raw = db.substr(m + 40, len);
    out.utf16 = encoding != 2;
    return true;
}

// The substitution table of the 0x58 key schedule and its inverse: those of AES, made from
// the field's inverses and the affine map rather than written out.
struct Sboxes {
    std::array<unsigned char, 256> forward{}, inverse{};
    Sboxes() {
        auto mul = [](unsigned a, unsigned b) {
            unsigned r = 0;
            while (b) {
                if (b & 1) r ^= a;
                a <<= 1;
                if (a & 0x100) a ^= 0x11B;
                b >>= 1;
            }
            return r;
        };
        for (unsigned x = 0; x < 256; ++x) {
            unsigned inv = 0;
            for (unsigned y = 1; x && y < 256; ++y)
                if (mul(x, y) == 1) inv = y;
            auto rotl = [](unsigned v, unsigned n) { return ((v << n) | (v >> (8 - n))) & 0xFF; };
            const unsigned s =
                inv ^ rotl(inv, 1) ^ rotl(inv, 2) ^ rotl(inv, 3) ^ rotl(inv, 4) ^ 0x63;
            forward[x] = static_cast<unsigned char>(s);
            inverse[s] = static_cast<unsigned char>(x);
        }
    }
};

// The signature hashes the whole database, a hundred megabytes and more on a large iPod:
// libcrypto's SHA-1 uses the processor's own instructions where it has them.
std::optional<std::array<unsigned char, 20>> sha1(std::initializer_list<std::string_view> parts) {
    std::array<unsigned char, 20> out{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) == 1;
    for (std::string_view p : parts)
        ok = ok && EVP_DigestUpdate(ctx.get(), p.data(), p.size()) == 1;
    unsigned int len = 0;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &len) == 1 && len == out.size();
    if (!ok) return std::nullopt;
    return out;
}

std::string_view view(const unsigned char* p, std::size_t n) {
    return {reinterpret_cast<const char*>(p), n};
}

}  // namespace

std::uint64_t readLe(std::string_view db, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = width; i > 0; --i)
        v = (v << 8) | static_cast<unsigned char>(db[at + i - 1]);
    return v;
}

void writeLe(std::span<char> db, std::size_t at, std::size_t width, std::uint64_t value) {
    for (std::size_t i = 0; i < width; ++i, value >>= 8)
        db[at + i] = static_cast<char>(value & 0xFF);
}

void RoomBytes::resize(std::size_t size) {
    if (size > buffer_.size()) {
        // Past the room: a buffer of its own, with as much room again.
        platform::memory::PresentBuffer larger(size + (buffer_.size() - size_) + (1 << 20));
        std::memcpy(larger.data(), buffer_.data(), size_);
        buffer_ = std::move(larger);
    }
    size_ = size;
}

void RoomBytes::replace(std::size_t pos, std::size_t len, const char* bytes, std::size_t n) {
    const std::size_t was = size_;
    if (n > len) resize(was + (n - len));
    std::memmove(data() + pos + n, data() + pos + len, was - pos - len);
    std::memcpy(data() + pos, bytes, n);
    if (n < len) resize(was - (len - n));
}

std::string textUtf8(const RecordText& text) {
    return text.utf16 ? utf16ToUtf8(text.raw) : std::string(text.raw);
}

bool holdsText(const RecordText& text, std::string_view utf8) {
    if (!text.utf16 && text.raw == utf8) return true;
    // The line's text written as UTF-16 and compared unit by unit; a text the encoding does
    // not give back exactly (a lone surrogate in the file, a byte that is not UTF-8) is
    // decoded and compared as libgpod reads it.
    const std::string_view raw = text.raw;
    std::size_t at = 0;
    auto unit = [&](std::uint32_t u) {
        if (raw.size() - at < 2 || static_cast<unsigned char>(raw[at]) != (u & 0xFF) ||
            static_cast<unsigned char>(raw[at + 1]) != (u >> 8))
            return false;
        at += 2;
        return true;
    };
    bool same = text.utf16;
    for (std::size_t i = 0; same && i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = 0;
        std::size_t n = 0;
        if (c < 0x80)
            cp = c, n = 1;
        else if ((c & 0xE0) == 0xC0)
            cp = c & 0x1F, n = 2;
        else if ((c & 0xF0) == 0xE0)
            cp = c & 0x0F, n = 3;
        else if ((c & 0xF8) == 0xF0)
            cp = c & 0x07, n = 4;
        if (n == 0 || utf8.size() - i < n) {
            same = false;
            break;
        }
        for (std::size_t k = 1; k < n; ++k) {
            const auto cc = static_cast<unsigned char>(utf8[i + k]);
            if ((cc & 0xC0) != 0x80) same = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        i += n;
        // Overlong forms and surrogates are no UTF-8: left to the decoding below.
        if (!same || (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            same = false;
            break;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            same = unit(0xD800 | (cp >> 10)) && unit(0xDC00 | (cp & 0x3FF));
        } else {
            same = unit(cp);
        }
    }
    if (same && at == raw.size()) return true;
    // Both as C strings, which end at the first nul: so libgpod holds a text, and so the
    // work file's value is put into a song.
    const std::string decoded = textUtf8(text);
    return std::string_view(decoded.c_str()) == std::string_view(std::string(utf8).c_str());
}

namespace {

// The texts of the record of `total` bytes at `p`, into `out` when given; false when its
// elements do not lie within it.
bool scanTexts(std::string_view db, std::size_t p, std::uint32_t header, std::uint64_t total,
               std::vector<RecordText>* out) {
    const auto mhods = le32(db, p + 12);
    std::size_t m = p + header;
    for (std::uint64_t k = 0; k < mhods; ++k) {
        if (!tagAt(db, m, "mhod") || !fits(db, m, 16)) return false;
        const auto mh = le32(db, m + 4);
        const auto mtotal = le32(db, m + 8);
        const auto type = le32(db, m + 12);
        if (mtotal < 16 || m + mtotal > p + total) return false;
        RecordText text;
        text.type = type;
        if (out && textOf(db, m, type, mh, mtotal, text)) out->push_back(text);
        m += mtotal;
    }
    return true;
}

}  // namespace

void recordTexts(std::string_view db, const TrackRecord& r, std::vector<RecordText>& out) {
    out.clear();
    // The bytes were found whole; read again, they are checked again all the same.
    if (!fits(db, r.at, 16)) return;
    const auto total = readLe(db, r.at + 8, 4);
    if (total < r.header || !fits(db, r.at, total)) return;
    if (!scanTexts(db, r.at, r.header, total, &out)) out.clear();
}

std::optional<std::vector<TrackRecord>> trackRecords(std::string_view db, bool withTexts,
                                                     bool textsChecked) {
    if (!tagAt(db, 0, "mhbd") || !fits(db, 0, 24)) return std::nullopt;
    const auto header = readLe(db, 4, 4);
    const auto sections = readLe(db, 20, 4);
    std::size_t at = header;
    for (std::uint64_t s = 0; s < sections; ++s) {
        if (!tagAt(db, at, "mhsd") || !fits(db, at, 16)) return std::nullopt;
        const auto sh = readLe(db, at + 4, 4), stotal = readLe(db, at + 8, 4);
        if (stotal < sh || !fits(db, at, stotal)) return std::nullopt;
        if (readLe(db, at + 12, 4) != 1) {
            at += stotal;
            continue;
        }
        const std::size_t list = at + sh;
        if (!tagAt(db, list, "mhlt") || !fits(db, list, 12)) return std::nullopt;
        const auto count = readLe(db, list + 8, 4);
        std::size_t p = list + readLe(db, list + 4, 4);
        const std::size_t end = at + stotal;
        std::vector<TrackRecord> tracks;
        tracks.reserve(std::size_t(std::min<std::uint64_t>(count, db.size() / 16)));
        for (std::uint64_t t = 0; t < count; ++t) {
            if (!tagAt(db, p, "mhit") || !fits(db, p, 16) || p >= end) return std::nullopt;
            TrackRecord r;
            r.at = p;
            r.header = std::uint32_t(readLe(db, p + 4, 4));
            const auto total = readLe(db, p + 8, 4);
            if (total < r.header || p + total > end) return std::nullopt;
            if ((withTexts || textsChecked) &&
                !scanTexts(db, p, r.header, total, withTexts ? &r.texts : nullptr))
                return std::nullopt;
            tracks.push_back(std::move(r));
            p += total;
        }
        return tracks;
    }
    return std::nullopt;
}

namespace {

// The bytes made again in the buffer they were read into: each piece kept moves down over
// the pieces dropped before it. No piece grows, so the bytes made never reach past those
// still to be read, and no byte is overwritten before it was read; a value of a piece that
// moved is read before it moves. A fresh buffer of the database's size would cost a trap
// into the kernel for each of its pages.
struct Out {
    std::span<char> bytes;
    std::size_t size = 0;
    // Whether every piece moved down: one that would move up overwrote bytes not yet read.
    bool down = true;
    std::string_view view() const { return {bytes.data(), size}; }
    void copy(std::size_t at, std::size_t len) {
        if (at < size) {
            down = false;
            return;
        }
        if (at != size) std::memmove(bytes.data() + size, bytes.data() + at, len);
        size += len;
    }
    // Nothing more is written once a piece failed to move down.
    void append32(std::uint64_t v) {
        if (!down) return;
        writeLe(bytes, size, 4, v);
        size += 4;
    }
    void set32(std::size_t at, std::uint64_t v) {
        if (down) writeLe(bytes, at, 4, v);
    }
};

constexpr std::uint32_t kNone = 0xFFFFFFFFU;

// Where a song's record holds the numbers of its album and artist in those lists.
constexpr std::size_t kAlbumIdAt = 0x120, kArtistIdAt = 0x1E0;
constexpr std::uint32_t kTrackHeaderWithGroups = kArtistIdAt + 4;

struct Renumbering {
    std::uint32_t firstId = 0;
    std::vector<std::uint32_t> newIndex;  // by the old index of a song; kNone when dropped
    // The song's new index, kNone when it is dropped, nothing when the id names no song.
    std::optional<std::uint32_t> of(std::uint64_t id) const {
        if (id < firstId || id - firstId >= newIndex.size()) return std::nullopt;
        return newIndex[std::size_t(id - firstId)];
    }
};

// What a sorted index kept of its places, for the letter table of its order that follows.
struct IndexKept {
    std::uint64_t order = ~0ULL;
    std::vector<bool> places;
};

// The master playlist's sorted index (type 52) or letter table (type 53) for the entries
// kept; `position` maps the list's old places to the new ones.
bool filterIndex(std::string_view db, std::size_t m, std::uint32_t total,
                 const std::vector<std::uint32_t>& position, std::uint32_t kept, IndexKept& index,
                 Out& out) {
    const auto type = readLe(db, m + 12, 4);
    const auto order = readLe(db, m + 24, 4);
    const std::size_t start = out.size;
    if (type == 52) {
        if (total < 72) return false;
        const auto n = readLe(db, m + 28, 4);
        if (n != position.size() || total != 4 * n + 72) return false;
        out.copy(m, 72);
        index.order = order;
        index.places.assign(std::size_t(n), false);
        for (std::uint64_t k = 0; k < n; ++k) {
            const auto old = readLe(db, m + 72 + 4 * k, 4);
            if (old >= position.size()) return false;
            if (position[std::size_t(old)] == kNone) continue;
            index.places[std::size_t(k)] = true;
            out.append32(position[std::size_t(old)]);
        }
        out.set32(start + 8, 4ULL * kept + 72);
        out.set32(start + 28, kept);
        return true;
    }
    // The letter table: each letter's run of places in the index before it, counted anew;
    // a letter left without songs goes, and runs of one letter that meet are one.
    if (total < 40 || index.order != order || index.places.size() != position.size()) return false;
    const auto runs = readLe(db, m + 28, 4);
    if (total != 12 * runs + 40) return false;
    out.copy(m, 40);
    std::uint32_t place = 0, written = 0;
    std::size_t last = 0;
    std::uint64_t oldPlace = 0;
    for (std::uint64_t k = 0; k < runs; ++k) {
        const std::size_t j = m + 40 + 12 * k;
        const auto count = readLe(db, j + 8, 4);
        if (readLe(db, j + 4, 4) != oldPlace || oldPlace + count > position.size()) return false;
        std::uint32_t left = 0;
        for (auto e = std::size_t(oldPlace); e < oldPlace + count; ++e) left += index.places[e];
        oldPlace += count;
        if (left == 0) continue;
        if (written > 0 && readLe(out.view(), last, 2) == readLe(db, j, 2)) {
            out.set32(last + 8, readLe(out.view(), last + 8, 4) + left);
        } else {
            last = out.size;
            out.copy(j, 12);
            out.set32(last + 4, place);
            out.set32(last + 8, left);
            ++written;
        }
        place += left;
    }
    if (oldPlace != position.size()) return false;
    out.set32(start + 8, 12ULL * written + 40);
    out.set32(start + 28, written);
    return true;
}

}  // namespace

bool withoutTracks(RoomBytes& bytes, const std::vector<bool>& kept, std::uint32_t firstId) {
    const std::string_view db(bytes);
    if (!tagAt(db, 0, "mhbd") || !fits(db, 0, 24)) return false;
    Renumbering renumber;
    renumber.firstId = firstId;
    renumber.newIndex.assign(kept.size(), kNone);
    std::uint32_t keptCount = 0;
    for (std::size_t k = 0; k < kept.size(); ++k)
        if (kept[k]) renumber.newIndex[k] = keptCount++;
    // libgpod writes a database without songs without the master playlist's indexes.
    if (keptCount == 0) return false;
    const auto header = readLe(db, 4, 4);
    const auto sections = readLe(db, 20, 4);
    if (!fits(db, 0, header)) return false;
    // The songs' albums and artists, numbered from 1 in the order the songs kept first name
    // them, as libgpod numbers them when it writes; the lists of both keep those named.
    const auto records = trackRecords(db, false);
    if (!records || records->size() != kept.size()) return false;
    std::map<std::uint32_t, std::uint32_t> albums, artists;
    for (std::size_t t = 0; t < kept.size(); ++t) {
        const TrackRecord& r = (*records)[t];
        if (r.header < kTrackHeaderWithGroups) return false;
        if (!kept[t]) continue;
        const auto album = std::uint32_t(readLe(db, r.at + kAlbumIdAt, 4));
        const auto artist = std::uint32_t(readLe(db, r.at + kArtistIdAt, 4));
        if (album == 0 || artist == 0) return false;
        albums.emplace(album, std::uint32_t(albums.size() + 1));
        artists.emplace(artist, std::uint32_t(artists.size() + 1));
    }
    Out out{bytes};
    out.copy(0, header);
    std::size_t at = header;
    for (std::uint64_t s = 0; s < sections; ++s) {
        if (!tagAt(db, at, "mhsd") || !fits(db, at, 16)) return false;
        const auto sh = readLe(db, at + 4, 4), stotal = readLe(db, at + 8, 4);
        const auto type = readLe(db, at + 12, 4);
        if (stotal < sh || !fits(db, at, stotal)) return false;
        const std::size_t sectionStart = out.size;
        const std::size_t end = at + stotal;
        if (type == 1) {
            out.copy(at, sh);
            const std::size_t list = at + sh;
            if (!tagAt(db, list, "mhlt") || !fits(db, list, 12)) return false;
            const auto lh = readLe(db, list + 4, 4);
            if (readLe(db, list + 8, 4) != kept.size() || !fits(db, list, lh)) return false;
            const std::size_t listStart = out.size;
            out.copy(list, lh);
            out.set32(listStart + 8, keptCount);
            std::size_t p = list + lh;
            for (std::size_t t = 0; t < kept.size(); ++t) {
                if (!tagAt(db, p, "mhit") || !fits(db, p, 20)) return false;
                const auto total = readLe(db, p + 8, 4);
                if (total < 20 || p + total > end || readLe(db, p + 16, 4) != firstId + t)
                    return false;
                if (kept[t]) {
                    const std::uint32_t album =
                        albums.at(std::uint32_t(readLe(db, p + kAlbumIdAt, 4)));
                    const std::uint32_t artist =
                        artists.at(std::uint32_t(readLe(db, p + kArtistIdAt, 4)));
                    const std::size_t r = out.size;
                    out.copy(p, total);
                    out.set32(r + 16, firstId + renumber.newIndex[t]);
                    out.set32(r + kAlbumIdAt, album);
                    out.set32(r + kArtistIdAt, artist);
                }
                p += total;
            }
            if (p != end) return false;
        } else if (type == 2 || type == 3) {
            out.copy(at, sh);
            const std::size_t list = at + sh;
            if (!tagAt(db, list, "mhlp") || !fits(db, list, 12)) return false;
            const auto lh = readLe(db, list + 4, 4), lists = readLe(db, list + 8, 4);
            if (!fits(db, list, lh)) return false;
            out.copy(list, lh);
            std::size_t p = list + lh;
            for (std::uint64_t l = 0; l < lists; ++l) {
                if (!tagAt(db, p, "mhyp") || !fits(db, p, 48)) return false;
                const auto yh = readLe(db, p + 4, 4), ytotal = readLe(db, p + 8, 4);
                const auto mhods = readLe(db, p + 12, 4), items = readLe(db, p + 16, 4);
                const bool master = readLe(db, p + 20, 1) == 1;
                const std::size_t yend = p + ytotal;
                if (ytotal < yh || yend > end) return false;
                const std::size_t listStart = out.size;
                out.copy(p, yh);
                // The entries first: where each of the list's places goes.
                std::size_t q = p + yh;
                const std::size_t mhodsAt = q;
                for (std::uint64_t k = 0; k < mhods; ++k) {
                    if (!tagAt(db, q, "mhod") || !fits(db, q, 16)) return false;
                    const auto mtotal = readLe(db, q + 8, 4);
                    if (mtotal < 16 || q + mtotal > yend) return false;
                    q += mtotal;
                }
                std::vector<std::uint32_t> position;
                position.reserve(std::size_t(std::min<std::uint64_t>(items, db.size() / 16)));
                std::uint32_t place = 0;
                std::size_t e = q;
                for (std::uint64_t k = 0; k < items; ++k) {
                    if (!tagAt(db, e, "mhip") || !fits(db, e, 36)) return false;
                    const auto itotal = readLe(db, e + 8, 4);
                    if (itotal < 36 || e + itotal > yend || readLe(db, e + 16, 4) != 0)
                        return false;
                    const auto to = renumber.of(readLe(db, e + 24, 4));
                    if (!to) return false;
                    position.push_back(*to == kNone ? kNone : place++);
                    e += itotal;
                }
                if (e != yend) return false;
                // The list's own elements: the master playlist's indexes follow its songs.
                IndexKept index;
                for (std::size_t m = mhodsAt; m < q;) {
                    const auto mtotal = std::uint32_t(readLe(db, m + 8, 4));
                    const auto mtype = readLe(db, m + 12, 4);
                    if (mtype == 52 || mtype == 53) {
                        if (!master || !filterIndex(db, m, mtotal, position, place, index, out))
                            return false;
                    } else {
                        out.copy(m, mtotal);
                    }
                    m += mtotal;
                }
                e = q;
                for (std::uint64_t k = 0; k < items; ++k) {
                    const auto itotal = readLe(db, e + 8, 4);
                    if (position[std::size_t(k)] != kNone) {
                        const auto song = *renumber.of(readLe(db, e + 24, 4));
                        const auto ih = readLe(db, e + 4, 4);
                        const std::size_t r = out.size;
                        out.copy(e, itotal);
                        if (!out.down) return false;
                        out.set32(r + 24, firstId + song);
                        // The entry's place in its list, in its position element.
                        const std::string_view made = out.view();
                        for (std::size_t m = ih; m + 28 <= itotal;) {
                            const auto mtotal = readLe(made, r + m + 8, 4);
                            if (mtotal < 16) return false;
                            if (tagAt(made, r + m, "mhod") && readLe(made, r + m + 12, 4) == 100) {
                                if (readLe(made, r + m + 24, 4) != k) return false;
                                out.set32(r + m + 24, position[std::size_t(k)]);
                            }
                            m += mtotal;
                        }
                    }
                    e += itotal;
                }
                out.set32(listStart + 8, out.size - listStart);
                out.set32(listStart + 16, place);
                p = yend;
            }
            if (p != end) return false;
        } else if (type == 4 || type == 8) {
            // The album list (mhla of mhia) or the artist list (mhli of mhii): each item
            // named by a song kept stays, under its new number.
            const auto& numbers = type == 4 ? albums : artists;
            out.copy(at, sh);
            const std::size_t list = at + sh;
            if (!tagAt(db, list, type == 4 ? "mhla" : "mhli") || !fits(db, list, 12)) return false;
            const auto lh = readLe(db, list + 4, 4), count = readLe(db, list + 8, 4);
            if (!fits(db, list, lh)) return false;
            const std::size_t listStart = out.size;
            out.copy(list, lh);
            std::size_t p = list + lh;
            std::uint32_t left = 0;
            for (std::uint64_t k = 0; k < count; ++k) {
                if (!tagAt(db, p, type == 4 ? "mhia" : "mhii") || !fits(db, p, 20)) return false;
                const auto total = readLe(db, p + 8, 4);
                if (total < 20 || p + total > end) return false;
                const auto it = numbers.find(std::uint32_t(readLe(db, p + 16, 4)));
                if (it != numbers.end()) {
                    const std::size_t r = out.size;
                    out.copy(p, total);
                    out.set32(r + 16, it->second);
                    ++left;
                }
                p += total;
            }
            if (p != end || left != numbers.size()) return false;
            out.set32(listStart + 8, left);
        } else {
            // Any other section must name no song: only empty ones are known.
            if (!fits(db, at + sh, 12) || readLe(db, at + sh + 8, 4) != 0) return false;
            out.copy(at, stotal);
        }
        out.set32(sectionStart + 8, out.size - sectionStart);
        at = end;
    }
    if (!out.down) return false;
    out.set32(8, out.size);
    bytes.resize(out.size);
    // libgpod lists the groups in the order of a table whose size follows their count: with
    // fewer groups the ones kept may stand in another order.
    return remakeGroupLists(bytes);
}

DbSignature signatureOf(std::string_view db) {
    if (!fits(db, 0, 0x72 + 46)) return DbSignature::Other;
    switch (readLe(db, 0x30, 2)) {
        case 0:
            return DbSignature::None;
        case 1:
            return DbSignature::Hash58;
        default:
            return DbSignature::Other;
    }
}

std::optional<std::vector<unsigned char>> parseFirewireGuid(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.size() < 16 || text.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < 16; i += 2) {
        const int hi = g_ascii_xdigit_value(text[i]), lo = g_ascii_xdigit_value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>(hi << 4 | lo));
    }
    return out;
}

Hash58::Hash58(const std::vector<unsigned char>& guid) : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (guid.size() < 8) return;
    static const Sboxes boxes;
    // The key: a hash of a fixed prefix and of substitutions of the least common multiples
    // of the GUID's byte pairs.
    static const unsigned char kPrefix[18] = {0x67, 0x23, 0xFE, 0x30, 0x45, 0x33, 0xF8, 0x90, 0x99,
                                              0x21, 0x07, 0xC1, 0xD0, 0x12, 0xB2, 0xA1, 0x07, 0x81};
    unsigned char y[16];
    for (int i = 0; i < 4; ++i) {
        const unsigned a = guid[std::size_t(2 * i)], b = guid[std::size_t(2 * i + 1)];
        unsigned m = 1;
        if (a && b) {
            unsigned g = a, h = b;
            while (h) {
                const unsigned r = g % h;
                g = h;
                h = r;
            }
            m = a * b / g;
        }
        const unsigned hi = (m >> 8) & 0xFF, lo = m & 0xFF;
        y[4 * i] = boxes.forward[hi];
        y[4 * i + 1] = boxes.inverse[hi];
        y[4 * i + 2] = boxes.forward[lo];
        y[4 * i + 3] = boxes.inverse[lo];
    }
    const auto digest = sha1({view(kPrefix, sizeof kPrefix), view(y, sizeof y)});
    if (!digest) return;
    unsigned char inner[64] = {};
    for (std::size_t i = 0; i < 64; ++i) {
        const unsigned char k = i < digest->size() ? (*digest)[i] : 0;
        inner[i] = k ^ 0x36;
        outer_[i] = k ^ 0x5C;
    }
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha1(), nullptr) == 1 &&
          EVP_DigestUpdate(ctx_.get(), inner, sizeof inner) == 1;
}

Hash58::~Hash58() = default;

bool Hash58::add(std::string_view bytes) {
    if (!ok_) return false;
    if (taken_ < kSignedHeader) {
        // The database's own id and the bytes after the scheme are left out of the hash, as
        // is the hash itself; the scheme says 0x58.
        const std::size_t n = std::min(bytes.size(), kSignedHeader - taken_);
        std::memcpy(header_.data() + taken_, bytes.data(), n);
        taken_ += n;
        bytes.remove_prefix(n);
        if (taken_ < kSignedHeader) return true;
        std::memset(header_.data() + 0x18, 0, 8);
        std::memset(header_.data() + 0x32, 0, 20);
        std::memset(header_.data() + 0x58, 0, 20);
        writeLe(header_, 0x30, 2, 1);
        ok_ = EVP_DigestUpdate(ctx_.get(), header_.data(), header_.size()) == 1;
    }
    taken_ += bytes.size();
    // A page at a time, each piece ending where a page of memory does: over a database of a
    // hundred megabytes that has left the caches, the library's hash runs about half again as
    // fast when handed pages than when handed megabytes at once.
    constexpr std::uintptr_t kPage = 4096;
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (ok_ && at < end) {
        const auto pageEnd = (reinterpret_cast<std::uintptr_t>(at) | (kPage - 1)) + 1;
        const std::size_t n = std::min(std::size_t(end - at),
                                       std::size_t(pageEnd - reinterpret_cast<std::uintptr_t>(at)));
        ok_ = EVP_DigestUpdate(ctx_.get(), at, n) == 1;
        at += n;
    }
    return ok_;
}

bool Hash58::finish(std::span<char> header) {
    if (!ok_ || taken_ < kSignedHeader || header.size() < kSignedHeader) return false;
    ok_ = false;
    std::array<unsigned char, 20> first{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), first.data(), &len) != 1 || len != first.size())
        return false;
    const auto hash = sha1({view(outer_.data(), outer_.size()), view(first.data(), first.size())});
    if (!hash) return false;
    writeLe(header, 0x30, 2, 1);
    std::memcpy(header.data() + 0x58, hash->data(), hash->size());
    return true;
}

bool signHash58(std::span<char> db, const std::vector<unsigned char>& guid) {
    if (db.size() < Hash58::kSignedHeader || guid.size() < 8) return false;
    Hash58 hash(guid);
    return hash.add(std::string_view(db.data(), db.size())) && hash.finish(db);
}

}  // namespace ipoddb
