#include "outside/ipoddb/record_patch.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "outside/ipoddb/raw_db.h"

namespace ipoddb {

namespace {

bool fits(std::string_view db, std::size_t at, std::size_t len) {
    return at <= db.size() && db.size() - at >= len;
}

bool tagAt(std::string_view db, std::size_t at, const char* tag) {
    return fits(db, at, 4) && std::memcmp(db.data() + at, tag, 4) == 0;
}

// The string element at `m` of `total` bytes, or false when it is no string or does not
// hold together. Podcast addresses are UTF-8 without a length of their own; every other
// text says its encoding and length.
bool textOf(std::string_view db, std::size_t m, std::uint32_t type, std::uint32_t header,
            std::uint32_t total, std::string& out) {
    if (type == 15 || type == 16) {
        if (header > total) return false;
        out.assign(db.substr(m + header, total - header));
        return true;
    }
    const bool isString = (type >= 1 && type <= 14 && type != 7 && type != 10 && type != 11) ||
                          (type >= 18 && type <= 31 && type != 25 && type != 26);
    if (!isString || total < 40) return false;
    const auto encoding = std::uint32_t(readLe(db, m + 24, 4));
    const auto len = std::uint32_t(readLe(db, m + 28, 4));
    if (len > total - 40) return false;
    const std::string_view raw = db.substr(m + 40, len);
    if (encoding == 2)
        out.assign(raw);
    else
        out = utf16ToUtf8(raw);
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

std::array<unsigned char, 20> sha1(std::initializer_list<std::string_view> parts) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA1);
    for (std::string_view p : parts)
        g_checksum_update(sum, reinterpret_cast<const guchar*>(p.data()), gssize(p.size()));
    std::array<unsigned char, 20> out{};
    gsize len = out.size();
    g_checksum_get_digest(sum, out.data(), &len);
    g_checksum_free(sum);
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

std::optional<std::vector<TrackRecord>> trackRecords(std::string_view db) {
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
            const auto mhods = readLe(db, p + 12, 4);
            if (total < r.header || p + total > end) return std::nullopt;
            std::size_t m = p + r.header;
            for (std::uint64_t k = 0; k < mhods; ++k) {
                if (!tagAt(db, m, "mhod") || !fits(db, m, 16)) return std::nullopt;
                const auto mh = std::uint32_t(readLe(db, m + 4, 4));
                const auto mtotal = std::uint32_t(readLe(db, m + 8, 4));
                const auto type = std::uint32_t(readLe(db, m + 12, 4));
                if (mtotal < 16 || m + mtotal > p + total) return std::nullopt;
                RecordText text;
                text.type = type;
                if (textOf(db, m, type, mh, mtotal, text.utf8)) r.texts.push_back(std::move(text));
                m += mtotal;
            }
            tracks.push_back(std::move(r));
            p += total;
        }
        return tracks;
    }
    return std::nullopt;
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

bool signHash58(std::span<char> db, const std::vector<unsigned char>& guid) {
    if (db.size() < 0x6C || guid.size() < 8) return false;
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
    unsigned char inner[64] = {}, outer[64] = {};
    for (std::size_t i = 0; i < 64; ++i) {
        const unsigned char k = i < digest.size() ? digest[i] : 0;
        inner[i] = k ^ 0x36;
        outer[i] = k ^ 0x5C;
    }
    // The database's own id and the bytes after the scheme are left out of the hash, as is
    // the hash itself; the scheme says 0x58.
    const std::string id(db.data() + 0x18, 8), after(db.data() + 0x32, 20);
    std::memset(db.data() + 0x18, 0, 8);
    std::memset(db.data() + 0x32, 0, 20);
    std::memset(db.data() + 0x58, 0, 20);
    writeLe(db, 0x30, 2, 1);
    const auto first = sha1({view(inner, 64), std::string_view(db.data(), db.size())});
    const auto hash = sha1({view(outer, 64), view(first.data(), first.size())});
    std::memcpy(db.data() + 0x58, hash.data(), hash.size());
    std::memcpy(db.data() + 0x18, id.data(), 8);
    std::memcpy(db.data() + 0x32, after.data(), 20);
    return true;
}

}  // namespace ipoddb
