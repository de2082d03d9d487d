// Reading and editing one line of the work file: entities, attribute look-ups and the
// edits of a song line.
#include "main/database/db_line_text.h"

#include "common/byte_masks.h"
#include "main/database/db_internal.h"
#include "main/database/db_progress.h"

namespace modDB::detail {

// ---------------------------------------------------------------- text helpers

bool isIdentChar(QChar c) {
    ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// Decodes the entities of a work-file line. "&quot;" becomes an apostrophe so that no
// value ever holds a double quote; numeric references (as gnuPod writes every non-ASCII
// character) are decoded too, so "Mot&#xf6;rhead" reads as it should.
void decodeEntitiesInto(QStringView in, QString& out) {
    out.resize(0);
    qsizetype amp = in.indexOf(QLatin1Char('&'));
    if (amp < 0) {
        out.append(in);
        return;
    }
    out.reserve(in.size());
    const qsizetype n = in.size();
    qsizetype copied = 0;  // text before this has been handled
    for (qsizetype i = amp; i >= 0 && i < n; i = in.indexOf(QLatin1Char('&'), i + 1)) {
        if (i < copied) continue;
        qsizetype semi = -1;
        for (qsizetype j = i + 1; j < n && j <= i + 10; ++j)
            if (in[j] == QLatin1Char(';')) {
                semi = j;
                break;
            }
        if (semi < 0) continue;
        QStringView ent = in.sliced(i + 1, semi - i - 1);
        auto is = [&](const char* name) {
            return ent.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
        };
        QString replacement;
        if (is("lt"))
            replacement = QStringLiteral("<");
        else if (is("gt"))
            replacement = QStringLiteral(">");
        else if (is("quot") || is("apos"))
            replacement = QStringLiteral("'");
        else if (is("amp"))
            replacement = QStringLiteral("&");
        else if (ent.size() >= 2 && ent[0] == QLatin1Char('#')) {
            bool ok = false;
            uint cp = (ent[1] == QLatin1Char('x') || ent[1] == QLatin1Char('X'))
                          ? ent.sliced(2).toUInt(&ok, 16)
                          : ent.sliced(1).toUInt(&ok, 10);
            if (!ok || cp == 0 || cp > 0x10FFFF) continue;
            if (cp == '"') {
                replacement = QStringLiteral("'");
            } else {
                char32_t u = cp;
                replacement = QString::fromUcs4(&u, 1);
            }
        } else {
            continue;
        }
        out.append(in.sliced(copied, i - copied));
        out.append(replacement);
        copied = semi + 1;
    }
    out.append(in.sliced(copied));
}

QString decodeEntities(QStringView in) {
    QString out;
    decodeEntitiesInto(in, out);
    return out;
}

// Escapes a value the suite writes itself, the way the work file's other writers do:
// the four markup characters as entities, line breaks and every non-ASCII character as
// numeric references, other control characters dropped.
QString escapeValue(const QString& value) {
    QString out;
    out.reserve(value.size() + 8);
    const auto ucs4 = value.toUcs4();
    for (qsizetype i = 0; i < ucs4.size(); ++i) {
        char32_t c = ucs4[i];
        switch (c) {
            case '&':
                out += QStringLiteral("&amp;");
                continue;
            case '<':
                out += QStringLiteral("&lt;");
                continue;
            case '>':
                out += QStringLiteral("&gt;");
                continue;
            case '"':
                out += QStringLiteral("&quot;");
                continue;
            case '\r':
                if (i + 1 < ucs4.size() && ucs4[i + 1] == '\n') continue;
                out += QStringLiteral("&#x0a;");
                continue;
            case '\n':
                out += QStringLiteral("&#x0a;");
                continue;
            default:
                break;
        }
        if (c < 0x20) continue;
        if (c < 0x7F)
            out += QChar(static_cast<ushort>(c));
        else
            out += QStringLiteral("&#x%1;").arg(static_cast<uint>(c), 0, 16);
    }
    return out;
}

// A name of at most 16 characters as two words, zeros after its end.
std::pair<std::uint64_t, std::uint64_t> nameWords(std::string_view name) {
    char buf[16] = {};
    std::memcpy(buf, name.data(), std::min<size_t>(name.size(), sizeof buf));
    std::uint64_t head, tail;
    std::memcpy(&head, buf, 8);
    std::memcpy(&tail, buf + 8, 8);
    return {head, tail};
}

// What a lower-case name of at most 12 characters stands for: an attribute, kPathName, or
// -1. A song line names seventy attributes: each is compared as two words with the few
// names of its length.
int nameIndexOfLower(std::string_view key) {
    struct Name {
        std::uint64_t head, tail;
        int attr;
    };
    struct ByLength {
        std::array<std::array<Name, 8>, 13> names{};
        std::array<int, 13> count{};
        ByLength() {
            for (int i = 0; i <= A_count; ++i) {
                const std::string_view name(i == kPathName ? "path" : kAttrNames[i]);
                const auto [head, tail] = nameWords(name);
                names[name.size()][static_cast<size_t>(count[name.size()]++)] = Name{head, tail, i};
            }
        }
    };
    static const ByLength index;
    if (key.empty() || key.size() > 12) return -1;
    const auto [head, tail] = nameWords(key);
    const auto& names = index.names[key.size()];
    for (int i = 0; i < index.count[key.size()]; ++i)
        if (names[static_cast<size_t>(i)].head == head &&
            names[static_cast<size_t>(i)].tail == tail)
            return names[static_cast<size_t>(i)].attr;
    return -1;
}

// The attribute a lower-case name stands for, or -1.
int attrIndexOfLower(std::string_view key) {
    const int a = nameIndexOfLower(key);
    return a == kPathName ? -1 : a;
}

int attrIndex(QStringView name) {
    if (name.isEmpty() || name.size() > 12) return -1;
    char buf[16];
    for (qsizetype i = 0; i < name.size(); ++i) {
        ushort u = name[i].unicode();
        buf[i] = static_cast<char>((u >= 'A' && u <= 'Z') ? u - 'A' + 'a' : (u < 128 ? u : 0));
    }
    return attrIndexOfLower(std::string_view(buf, static_cast<size_t>(name.size())));
}

QString starText(double stars, const QLocale& locale) {
    return locale.toString(stars, 'g', 15);
}

// The hours, minutes and seconds FormatMsAsTime shows; false for a length too large to show.
bool msAsTimeParts(double ms, long long& h, long long& m, long long& secs) {
    double s = ms / 1000.0;
    if (!std::isfinite(s) || std::fabs(s) > 2147483647.0) return false;
    m = static_cast<long long>(std::trunc(s / 60.0));
    secs = static_cast<long long>(std::nearbyint(s - 60.0 * static_cast<double>(m)));
    h = m / 60;
    m %= 60;
    // A remainder that rounds up to a whole minute is carried, not shown as ":60".
    if (secs >= 60) {
        secs -= 60;
        if (++m == 60) m = 0, ++h;
    }
    return true;
}

bool isIdentByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// decodeEntitiesInto over a value of ASCII bytes, read as bytes into one text. False (and
// `out` unspecified) for a value it leaves to the text's decoding: one with other bytes, or
// a reference it would not read the same.
bool decodeAsciiEntities(QByteArrayView raw, QString& out) {
    const char* d = raw.data();
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n; ++i)
        if (static_cast<uchar>(d[i]) >= 0x80) return false;
    out.resize(0);
    out.reserve(n);
    auto named = [](std::string_view ent, std::string_view name) {
        if (ent.size() != name.size()) return false;
        for (size_t k = 0; k < ent.size(); ++k) {
            const char c = ent[k];
            if (((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c) != name[k]) return false;
        }
        return true;
    };
    qsizetype copied = 0;  // bytes before this are in `out`
    for (qsizetype i = raw.indexOf('&'); i >= 0; i = raw.indexOf('&', i + 1)) {
        qsizetype semi = -1;
        for (qsizetype j = i + 1; j < n && j <= i + 10; ++j)
            if (d[j] == ';') {
                semi = j;
                break;
            }
        if (semi < 0) continue;
        const std::string_view ent(d + i + 1, static_cast<size_t>(semi - i - 1));
        char32_t c;
        if (named(ent, "lt")) {
            c = '<';
        } else if (named(ent, "gt")) {
            c = '>';
        } else if (named(ent, "quot") || named(ent, "apos")) {
            c = '\'';
        } else if (named(ent, "amp")) {
            c = '&';
        } else if (ent.size() >= 2 && ent[0] == '#') {
            const bool hex = ent[1] == 'x' || ent[1] == 'X';
            const std::string_view digits = ent.substr(hex ? 2 : 1);
            if (digits.empty()) continue;  // no number at all: left as it stands
            std::uint32_t cp = 0;
            const auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            // A spelling other than plain digits is left to the text's reading of numbers.
            if (ec != std::errc() || end != digits.data() + digits.size() || digits[0] == '-' ||
                digits[0] == '+')
                return false;
            if (cp == 0 || cp > 0x10FFFF) continue;
            if (cp >= 0xD800 && cp <= 0xDFFF) return false;
            c = cp == '"' ? U'\'' : cp;
        } else {
            continue;
        }
        out.append(QLatin1String(d + copied, i - copied));
        if (c < 0x10000) {
            out.append(QChar(static_cast<char16_t>(c)));
        } else {
            out.append(QChar::highSurrogate(c));
            out.append(QChar::lowSurrogate(c));
        }
        copied = semi + 1;
        i = semi;
    }
    out.append(QLatin1String(d + copied, n - copied));
    return true;
}

// A value's text as the reader gives it from the value's bytes in a line of UTF-8: entities
// decoded (unless `decode` is false), and a value present but empty told apart from one that
// is missing (null).
QString valueText(QByteArrayView raw, bool decode) {
    if (raw.isNull()) return {};
    if (raw.isEmpty()) {
        static const QChar none;
        return QString(&none, 0);
    }
    if (decode && raw.contains('&')) {
        QString out;
        if (decodeAsciiEntities(raw, out)) return out;
        decodeEntitiesInto(QString::fromUtf8(raw), out);
        return out;
    }
    return QString::fromUtf8(raw);
}

// Attributes whose values are one of a song's own (no sharing to be had).
bool isUniqueValue(int a) {
    return a == A_dbid_1 || a == A_filesize || a == A_id || a == A_time || a == A_title ||
           a == A_comment;
}

// Value of the attribute whose "=" stands at `eq`: the text between the next two quotes.
QStringView valueViewAt(QStringView line, qsizetype eq) {
    const QChar* d = line.data();
    const qsizetype n = line.size();
    qsizetype q1 = eq;
    while (q1 < n && d[q1].unicode() != '"') ++q1;
    if (q1 >= n) return {};
    qsizetype q2 = q1 + 1;
    while (q2 < n && d[q2].unicode() != '"') ++q2;
    if (q2 >= n) return {};
    return line.sliced(q1 + 1, q2 - q1 - 1);
}

void scanAttributes(QStringView line, ValuePool& pool, AttrValues& out) {
    std::array<qsizetype, A_count> eqAt;
    eqAt.fill(-1);
    const qsizetype n = line.size();
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (line[i] != QLatin1Char(' ')) continue;
        qsizetype j = i + 1;
        while (j < n && isIdentChar(line[j])) ++j;
        if (j == i + 1 || j >= n || line[j] != QLatin1Char('=')) continue;
        int a = attrIndex(line.mid(i + 1, j - i - 1));
        if (a >= 0 && eqAt[a] < 0) eqAt[a] = j;
        i = j - 1;
    }
    for (int a = 0; a < A_count; ++a) {
        if (eqAt[a] < 0) {
            out.v[a] = QString();
            continue;
        }
        QStringView v = valueViewAt(line, eqAt[a]);
        // The song keeps no copy of the database id: it only gives the seed.
        if (a == A_dbid_1)
            out.v[a] = QString::fromRawData(v.data(), v.size());
        else
            out.v[a] = isUniqueValue(a) ? v.toString() : pool.get(v);
    }
}

// Whether the entity at `amp` may decode to a character a name or its "=" is made of. The
// entities are decoded before the names are looked for, so such a reference could make a
// name, or end one, where the bytes hold none. Plain numeric references are worked out;
// any other spelling the decoding might take counts as one that may.
bool mayDecodeToNamePart(std::string_view line, size_t amp) {
    if (amp + 1 >= line.size() || line[amp + 1] != '#') return false;
    const size_t semi = line.find(';', amp + 1);
    if (semi == std::string_view::npos || semi > amp + 10) return false;
    std::string_view digits = line.substr(amp + 2, semi - amp - 2);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return false;
    unsigned cp = 0;
    for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0) return true;
        cp = cp * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    return cp < 128 && (cp == ' ' || cp == '=' || isIdentByte(static_cast<char>(cp)));
}

// The first blank at or after `from`, or the line's length. The blanks of a song line lie a
// dozen bytes apart: they are looked for eight bytes at a time.
size_t nextBlank(std::string_view line, size_t from) {
    const size_t n = line.size();
    size_t i = from;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, line.data() + i, 8);
            const std::uint64_t x = word ^ (ones * ' ');
            // The lowest byte marked is the first blank (marks above it may be false).
            const std::uint64_t blanks = (x - ones) & ~x & highs;
            if (blanks) return i + static_cast<size_t>(std::countr_zero(blanks) / 8);
        }
    }
    while (i < n && line[i] != ' ') ++i;
    return i;
}

// Looks for every " name=" in the line's bytes, hopping from blank to blank. False when the
// line must be read as decoded text instead (mayDecodeToNamePart).
bool scanLineBytes(QByteArrayView bytes, LineBytes& out) {
    const std::string_view line(bytes.data(), static_cast<size_t>(bytes.size()));
    for (size_t amp = line.find('&'); amp != std::string_view::npos; amp = line.find('&', amp + 1))
        if (mayDecodeToNamePart(line, amp)) return false;
    out.eqAt.fill(-1);
    out.pathEq = -1;
    const size_t n = line.size();
    for (size_t i = nextBlank(line, 0); i < n; i = nextBlank(line, i + 1)) {
        size_t j = i + 1;
        while (j < n && isIdentByte(line[j])) ++j;
        if (j == i + 1 || j >= n || line[j] != '=' || j - i - 1 > 12) continue;
        char key[16];
        for (size_t k = i + 1; k < j; ++k) {
            const char c = line[k];
            key[k - i - 1] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        const int a = nameIndexOfLower(std::string_view(key, j - i - 1));
        if (a == kPathName) {
            if (out.pathEq < 0) out.pathEq = static_cast<qsizetype>(j);
        } else if (a >= 0 && out.eqAt[static_cast<size_t>(a)] < 0) {
            out.eqAt[static_cast<size_t>(a)] = static_cast<qsizetype>(j);
        }
        i = j;
    }
    return true;
}

// Finds " name=" (or " name=\"" with `quoted`) without regard to case: the position of
// the blank, or -1. Attribute names are ASCII, so the folding is too; a plain scan keeps
// this cheap on lines of a thousand characters.
qsizetype findAttribute(QStringView line, QLatin1String name, bool quoted) {
    const qsizetype n = line.size(), m = name.size();
    const QChar* d = line.data();
    auto lower = [](ushort u) { return (u >= 'A' && u <= 'Z') ? ushort(u - 'A' + 'a') : u; };
    for (qsizetype i = 0; i + m + 1 < n; ++i) {
        if (d[i].unicode() != ' ') continue;
        qsizetype k = 0;
        while (k < m &&
               lower(d[i + 1 + k].unicode()) == lower(static_cast<uchar>(name[k].toLatin1())))
            ++k;
        if (k < m || d[i + 1 + m].unicode() != '=') continue;
        if (quoted && (i + m + 2 >= n || d[i + m + 2].unicode() != '"')) continue;
        return i;
    }
    return -1;
}

qsizetype findAttribute(const QString& line, const QString& name, bool quoted) {
    QByteArray latin = name.toLatin1();
    return findAttribute(QStringView(line), QLatin1String(latin), quoted);
}

// The same over a kept line's UTF-8 bytes. Names, blanks, "=" and quotes are ASCII and no
// byte of a longer character is, so the first match is the attribute the text search finds.
// A write looks up several names in every song's line: the search hops from blank to blank
// instead of looking at every byte.
qsizetype findAttributeBytes(QByteArrayView line, QLatin1String name, bool quoted) {
    const qsizetype n = line.size(), m = name.size();
    const char* d = line.data();
    const std::string_view bytes(d, static_cast<size_t>(n));
    auto lower = [](uchar u) { return (u >= 'A' && u <= 'Z') ? uchar(u - 'A' + 'a') : u; };
    for (size_t blank = nextBlank(bytes, 0); blank < bytes.size();
         blank = nextBlank(bytes, blank + 1)) {
        const auto i = static_cast<qsizetype>(blank);
        if (i + m + 1 >= n) break;
        qsizetype k = 0;
        while (k < m && lower(static_cast<uchar>(d[i + 1 + k])) ==
                            lower(static_cast<uchar>(name[k].toLatin1())))
            ++k;
        if (k < m || d[i + 1 + m] != '=') continue;
        if (quoted && (i + m + 2 >= n || d[i + m + 2] != '"')) continue;
        return i;
    }
    return -1;
}

bool setValueAt(QByteArray& line, qsizetype at, qsizetype nameSize, QByteArrayView value) {
    if (at < 0) return false;
    const qsizetype q1 = at + nameSize + 2;
    if (q1 >= line.size() || line[q1] != '"') return false;
    const qsizetype q2 = line.indexOf('"', q1 + 1);
    if (q2 < 0 || q2 == q1 + 1) return false;
    line.replace(q1 + 1, q2 - q1 - 1, value);
    // A value grown in place leaves the line room to grow again, which every song would keep.
    if (value.size() > q2 - q1 - 1) line.squeeze();
    return true;
}

// valueViewAt over a kept line's bytes.
QByteArrayView valueBytesAt(QByteArrayView line, qsizetype eq) {
    const qsizetype q1 = line.indexOf('"', eq);
    if (q1 < 0) return {};
    const qsizetype q2 = line.indexOf('"', q1 + 1);
    if (q2 < 0) return {};
    return line.sliced(q1 + 1, q2 - q1 - 1);
}

// Whether a blank stands at `blank` of the bytes at `d` with `name` after it, in any case:
// the start of " name" where a pass over the line found the byte after the name.
static bool namedAt(const char* d, qsizetype blank, QLatin1String name) {
    if (blank < 0 || d[blank] != ' ') return false;
    auto lower = [](uchar u) { return (u >= 'A' && u <= 'Z') ? uchar(u - 'A' + 'a') : u; };
    for (qsizetype c = 0; c < name.size(); ++c)
        if (lower(static_cast<uchar>(d[blank + 1 + c])) !=
            lower(static_cast<uchar>(name[c].toLatin1())))
            return false;
    return true;
}

void findAttributesBytes(QByteArrayView line, std::span<const QLatin1String> names,
                         std::span<qsizetype> at) {
    std::fill(at.begin(), at.end(), qsizetype(-1));
    const size_t count = std::min<size_t>({names.size(), at.size(), 16});
    auto lower = [](uchar u) { return (u >= 'A' && u <= 'Z') ? uchar(u - 'A' + 'a') : u; };
    // The names by their last byte: a blank, the name and "=" is found at its "=", which a
    // pass over sixteen bytes at a time finds among them.
    std::array<std::uint16_t, 256> byLast{};
    for (size_t k = 0; k < count; ++k)
        if (names[k].size() > 0)
            byLast[lower(static_cast<uchar>(names[k].back().toLatin1()))] |=
                static_cast<std::uint16_t>(1u << k);
    const qsizetype n = line.size();
    const char* d = line.data();
    std::uint16_t left = 0;
    for (size_t k = 0; k < count; ++k)
        if (names[k].size() > 0) left |= static_cast<std::uint16_t>(1u << k);
    const auto scan = [&](qsizetype i, const bytemasks::Masks& masks) {
        for (std::uint32_t equals = masks.equals; equals && left; equals &= equals - 1) {
            const qsizetype e = i + std::countr_zero(equals);
            if (e < 2 || e >= n) continue;
            for (std::uint16_t maybe = byLast[lower(static_cast<uchar>(d[e - 1]))] & left; maybe;
                 maybe &= static_cast<std::uint16_t>(maybe - 1)) {
                const size_t k = static_cast<size_t>(std::countr_zero(maybe));
                const qsizetype blank = e - 1 - names[k].size();
                if (!namedAt(d, blank, names[k])) continue;
                at[k] = blank;
                left &= static_cast<std::uint16_t>(~(1u << k));
            }
        }
    };
    qsizetype i = 0;
    for (; i + 16 <= n; i += 16) scan(i, bytemasks::masksOf(d + i));
    if (i < n) {
        char tail[16] = {};  // zeros past the end: neither blank nor "="
        std::memcpy(tail, d + i, static_cast<size_t>(n - i));
        scan(i, bytemasks::masksOf(tail));
    }
}

bool editLineBytes(QByteArray& line, const QByteArray* rating,
                   const std::vector<QLatin1String>& removed, bool& removedAny, QByteArray* kept) {
    removedAny = false;
    constexpr size_t kMost = 8;
    const size_t names = removed.size() + (rating ? 1 : 0);
    if (names > kMost) return false;
    std::array<QLatin1String, kMost> wanted{};
    std::array<qsizetype, kMost> at{};
    for (size_t k = 0; k < removed.size(); ++k) wanted[k] = removed[k];
    if (rating) wanted[removed.size()] = QLatin1String("rating");
    at.fill(-1);
    const qsizetype n = line.size();
    const char* d = line.constData();
    auto lower = [](uchar u) { return (u >= 'A' && u <= 'Z') ? uchar(u - 'A' + 'a') : u; };
    // Each name's first ` name="` (in any case), found where findAttributeBytes finds it:
    // taking whole attributes out and setting a value where it stands move no other
    // attribute's start, so each is found where the edits one at a time would find it. One
    // pass over the bytes, sixteen at a time, looks for them: every ` name="` ends in `="`,
    // so only the quotes after an "=" are looked at, and only for the names ending in the
    // byte before that "=".
    std::array<std::uint8_t, 256> byLast{};
    for (size_t k = 0; k < names; ++k)
        if (wanted[k].size() > 0)
            byLast[lower(static_cast<uchar>(wanted[k].back().toLatin1()))] |= uint8_t(1u << k);
    std::uint8_t found = 0;
    std::uint32_t equalsBefore = 0;  // the last byte of the block before
    const auto scan = [&](qsizetype i, const bytemasks::Masks& masks) {
        std::uint32_t after = masks.quote & ((masks.equals << 1) | equalsBefore);
        equalsBefore = (masks.equals >> 15) & 1;
        while (after) {
            const qsizetype q = i + std::countr_zero(after);  // the quote of `="`
            after &= after - 1;
            if (q < 2) continue;
            for (std::uint8_t maybe = byLast[lower(static_cast<uchar>(d[q - 2]))] & ~found; maybe;
                 maybe &= static_cast<std::uint8_t>(maybe - 1)) {
                const size_t k = static_cast<size_t>(std::countr_zero(maybe));
                const qsizetype blank = q - 2 - wanted[k].size();
                if (!namedAt(d, blank, wanted[k])) continue;
                at[k] = blank;
                found |= static_cast<std::uint8_t>(1u << k);
                break;
            }
        }
    };
    qsizetype i = 0;
    for (; i + 16 <= n; i += 16) scan(i, bytemasks::masksOf(d + i));
    if (i < n) {
        char tail[16] = {};  // zeros past the end: neither blank, "=" nor quote
        std::memcpy(tail, d + i, static_cast<size_t>(n - i));
        scan(i, bytemasks::masksOf(tail));
    }
    // The spans each edit replaces, and what takes their place.
    struct Span {
        qsizetype from, to;
        QByteArrayView with;
    };
    std::array<Span, kMost> spans{};
    size_t count = 0;
    for (size_t k = 0; k < names; ++k) {
        if (at[k] < 0) {
            if (k == removed.size()) return false;  // a rating the line lacks
            continue;
        }
        const qsizetype q1 = at[k] + wanted[k].size() + 2;
        const qsizetype q2 = line.indexOf('"', q1 + 1);
        if (k == removed.size()) {
            if (q2 < 0 || q2 == q1 + 1) return false;
            spans[count++] = {q1 + 1, q2, QByteArrayView(*rating)};
            continue;
        }
        if (q2 < 0) continue;
        const qsizetype begin = at[k], end = q2 + 1;
        const bool blankAfter = end < n && d[end] == ' ';
        spans[count++] =
            (q2 == q1 + 1 || blankAfter) ? Span{begin, end, {}} : Span{begin + 1, end, {}};
        removedAny = true;
    }
    // In the line's order: a few spans, put in place one by one.
    for (size_t k = 1; k < count; ++k)
        for (size_t j = k; j > 0 && spans[j].from < spans[j - 1].from; --j)
            std::swap(spans[j], spans[j - 1]);
    if (count == 0) return true;
    qsizetype size = n;
    for (size_t k = 0; k < count; ++k) size += spans[k].with.size() - (spans[k].to - spans[k].from);
    // Put where the line lies when no one else holds its bytes and they have room: a write
    // edits every song's line, and a new block for each, with the old one given back, kept
    // the cores at the heap's locks. The bytes between the edits move within the line: those
    // that move to the front first, front to back, then those that move to the back, back to
    // front, so that none is overwritten before it moved; the edits' own bytes go in last.
    const qsizetype room = line.capacity() - line.data_ptr().freeSpaceAtBegin();
    if (line.isDetached() && size <= room) {
        struct Move {
            qsizetype from, to, length;
        };
        std::array<Move, kMost + 1> moves{};
        std::array<qsizetype, kMost> withAt{};
        qsizetype from = 0, to = 0;
        for (size_t k = 0; k < count; ++k) {
            moves[k] = {from, to, spans[k].from - from};
            to += spans[k].from - from;
            withAt[k] = to;
            to += spans[k].with.size();
            from = spans[k].to;
        }
        moves[count] = {from, to, n - from};
        if (size > n) line.resize(size);  // within its room: the bytes stay where they lie
        char* w = line.data();
        for (size_t k = 0; k <= count; ++k)
            if (moves[k].to < moves[k].from)
                std::memmove(w + moves[k].to, w + moves[k].from,
                             static_cast<size_t>(moves[k].length));
        for (size_t k = count + 1; k-- > 0;)
            if (moves[k].to > moves[k].from)
                std::memmove(w + moves[k].to, w + moves[k].from,
                             static_cast<size_t>(moves[k].length));
        for (size_t k = 0; k < count; ++k)
            if (!spans[k].with.isEmpty())
                std::memcpy(w + withAt[k], spans[k].with.data(),
                            static_cast<size_t>(spans[k].with.size()));
        if (size < n) line.resize(size);
        return true;
    }
    QByteArray fresh(size, Qt::Uninitialized);
    char* w = fresh.data();
    qsizetype from = 0;
    for (size_t k = 0; k < count; ++k) {
        std::memcpy(w, d + from, static_cast<size_t>(spans[k].from - from));
        w += spans[k].from - from;
        if (!spans[k].with.isEmpty())
            std::memcpy(w, spans[k].with.data(), static_cast<size_t>(spans[k].with.size()));
        w += spans[k].with.size();
        from = spans[k].to;
    }
    std::memcpy(w, d + from, static_cast<size_t>(n - from));
    if (kept) *kept = std::move(line);
    line = std::move(fresh);
    return true;
}

// Whether decoding the entities of `bytes` (a line up to a value's closing quote) could
// change what a lookup in them finds: an entity inside the value from `valueFrom` on, or one
// before it that may make or end a name (mayDecodeToNamePart).
bool entityChangesLookup(QByteArrayView bytes, qsizetype valueFrom) {
    const std::string_view text(bytes.data(), static_cast<size_t>(bytes.size()));
    for (size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', amp + 1))
        if (static_cast<qsizetype>(amp) >= valueFrom || mayDecodeToNamePart(text, amp)) return true;
    return false;
}

QString tidyName(QString s) {
    s.replace(QLatin1Char('/'), QLatin1Char('-'));
    s.replace(QLatin1Char('\\'), QLatin1Char('-'));
    return s.trimmed();
}

QByteArrayView trimBlanks(QByteArrayView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.sliced(b, e - b);
}

// Blanks, tabs and line ends dropped at both ends.
QByteArrayView trimSpace(QByteArrayView s) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    qsizetype b = 0, e = s.size();
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    return s.sliced(b, e - b);
}

// The value of a text of plain digits (at most 15 of them, so that it is exact as a
// double), or nothing.
std::optional<qint64> plainDigits(QStringView text) {
    if (text.isEmpty() || text.size() > 15) return std::nullopt;
    qint64 whole = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        whole = whole * 10 + (c.unicode() - '0');
    }
    return whole;
}

// A star rating written with the user's decimal separator (or a full stop).
std::optional<double> parseNumber(const QString& text, const QLocale& locale) {
    // Plain digits mean the same in every locale (the C reading below takes them where a
    // locale would not); read so, they skip the system locale's lock, which every reading
    // thread would otherwise queue for.
    if (auto whole = plainDigits(text)) return static_cast<double>(*whole);
    bool ok = false;
    double v = locale.toDouble(text, &ok);
    if (!ok) v = QLocale::c().toDouble(text, &ok);
    if (!ok) return std::nullopt;
    return v;
}

}  // namespace modDB::detail

QString songLineValue(const SongLine& line, const char* name) {
    return songLineValueAt(line, name,
                           modDB::detail::findAttributeBytes(line.utf8(), QLatin1String(name)));
}

QString songLineValueAt(const SongLine& line, const char* name, qsizetype raw) {
    using namespace modDB::detail;
    const QByteArray& bytes = line.utf8();
    const QLatin1String key(name);
    // Looked up in the bytes, untouched, when no entity decoded would make the answer
    // another; the other lines are decoded whole.
    qsizetype q1 = -1, q2 = -1;
    if (raw >= 0) q1 = bytes.indexOf('"', raw + 1 + key.size());
    if (q1 >= 0) q2 = bytes.indexOf('"', q1 + 1);
    if (q2 < 0) q1 = bytes.size();
    if (!entityChangesLookup(QByteArrayView(bytes).first(q2 < 0 ? bytes.size() : q2 + 1), q1 + 1))
        return q2 < 0 ? QString() : QString::fromUtf8(bytes.constData() + q1 + 1, q2 - q1 - 1);
    const QString text = line.text();
    const QString decoded = decodeEntities(text);
    const qsizetype at = findAttribute(QStringView(decoded), key);
    return at < 0 ? QString() : valueViewAt(decoded, at + 1 + key.size()).toString();
}

QString songLineText(const SongLine& line, const char* name) {
    using namespace modDB::detail;
    const QString text = line.text();
    const QLatin1String key(name);
    const qsizetype at = findAttribute(QStringView(text), key);
    return at < 0 ? QString() : valueViewAt(text, at + 1 + key.size()).toString();
}

namespace modDB {

using namespace detail;

// -------------------------------------------------------------------- line edits

namespace {

// Where an attribute that a line lacks is put: before `compilation`, or, for lines
// without it, before the element's end, so that no edit is silently dropped.
qsizetype insertionPoint(const QString& line) {
    qsizetype at = findAttribute(QStringView(line), QLatin1String("compilation"));
    if (at >= 0) return at + 1;
    qsizetype end = line.lastIndexOf(QLatin1String("/>"));
    if (end < 0) end = line.lastIndexOf(QLatin1Char('>'));
    return end;
}

// Start of the attribute (its blank) and the end of its closing quote (exclusive).
struct Span {
    qsizetype begin = -1, end = -1;
    bool emptyValue = false;
};

Span locate(const QString& line, const QString& name) {
    Span s;
    qsizetype at = findAttribute(line, name, true);
    if (at < 0) return s;
    qsizetype q1 = at + name.size() + 2;
    qsizetype q2 = line.indexOf(QLatin1Char('"'), q1 + 1);
    if (q2 < 0) return s;
    s.begin = at;
    s.end = q2 + 1;
    s.emptyValue = q2 == q1 + 1;
    return s;
}

}  // namespace

namespace detail {

// The edit itself, without marking the model changed, so that songs can be read on
// several threads at once.
QString setAttributeInLine(const QString& attributeName, const QString& newValue,
                           const QString& fileLine) {
    QString attr = attributeName + QStringLiteral("=\"") + escapeValue(newValue) + QLatin1Char('"');
    Span s = locate(fileLine, attributeName);
    QString line;
    if (s.begin >= 0 && !s.emptyValue) {
        // Built in one piece: every song's line passes here while the work file is read.
        const QStringView whole(fileLine);
        line.reserve(fileLine.size() - (s.end - s.begin - 1) + attr.size());
        line.append(whole.first(s.begin + 1));
        line.append(attr);
        line.append(whole.sliced(s.end));
    } else {
        line = fileLine;
        if (s.begin >= 0) line.remove(s.begin, s.end - s.begin);
        qsizetype at = insertionPoint(line);
        if (at >= 0) {
            bool atCompilation =
                findAttribute(QStringView(line), QLatin1String("compilation")) >= 0;
            if (atCompilation)
                line.insert(at, attr + QLatin1Char(' '));
            else
                line.insert(at,
                            (line[at - 1] == QLatin1Char(' ') ? QString() : QStringLiteral(" ")) +
                                attr + QLatin1Char(' '));
        }
    }
    return line;
}

}  // namespace detail

namespace {

void editText(QString& fileLine, const QString& attributeName, const QString& newValue) {
    // A value already there, spelt as asked: the new value takes its place in the line
    // itself. A rating on 80,000 songs made every line anew, and the making cost more than
    // the rest of the edit.
    const Span s = locate(fileLine, attributeName);
    if (s.begin >= 0 && !s.emptyValue &&
        QStringView(fileLine).sliced(s.begin + 1, attributeName.size()) == attributeName) {
        const qsizetype from = s.begin + 1 + attributeName.size() + 2;
        fileLine.replace(from, s.end - 1 - from, escapeValue(newValue));
        return;
    }
    fileLine = setAttributeInLine(attributeName, newValue, fileLine);
}

// One value's edit, made ready once for all the lines it goes into: a rating set on 80,000
// songs escaped the same value and spelt the same name for each of them.
struct LineEdit {
    LineEdit(const QString& attributeName, const QString& newValue)
        : name(attributeName),
          value(newValue),
          nameBytes(attributeName.toLatin1()),
          escapedBytes(escapeValue(newValue).toLatin1()) {}  // escaped, the value is ASCII
    QString name, value;
    QByteArray nameBytes, escapedBytes;
};

void editLine(SongLine& fileLine, const LineEdit& edit) {
    // The common edit, as above, made in the line's bytes: the escaped value is ASCII.
    QByteArray& line = fileLine.utf8();
    const QByteArray& name = edit.nameBytes;
    // A first " name=" that opens no quoted value leaves the line to the text's way, as a
    // later one would.
    const qsizetype at = findAttributeBytes(line, QLatin1String(name));
    if (at >= 0 && QByteArrayView(line).sliced(at + 1, name.size()) == name &&
        setValueAt(line, at, name.size(), edit.escapedBytes))
        return;
    QString text = fileLine.text();
    editText(text, edit.name, edit.value);
    fileLine = text;
}

}  // namespace

void EditSongAttribute(SongModel& songs, QString& fileLine, const QString& attributeName,
                       const QString& newValue) {
    songs.changed = true;
    editText(fileLine, attributeName, newValue);
}

void EditSongAttribute(SongModel& songs, SongLine& fileLine, const QString& attributeName,
                       const QString& newValue) {
    songs.changed = true;
    editLine(fileLine, LineEdit(attributeName, newValue));
}

void EditSongsAttribute(SongModel& songs, std::vector<clsDbSong*> edited,
                        const QString& attributeName, const QString& newValue) {
    if (edited.empty()) return;
    songs.changed = true;
    std::sort(edited.begin(), edited.end());
    edited.erase(std::unique(edited.begin(), edited.end()), edited.end());
    // The lines stand whole before other threads reach into them: the model is had from
    // SongDatabase::edit, which settled them.
    const LineEdit edit(attributeName, newValue);
    onAllCores(
        edited.size(),
        [&](Ranges& ranges, std::atomic<size_t>&) {
            size_t from, to;
            while (ranges.take(from, to))
                for (size_t i = from; i < to; ++i) editLine(edited[i]->fileLine(), edit);
        },
        [](size_t) {});
}

QString SetSongAttribute(SongModel& songs, const QString& attributeName, const QString& newValue,
                         const QString& fileLine) {
    QString line = fileLine;
    EditSongAttribute(songs, line, attributeName, newValue);
    return line;
}

namespace detail {

// Takes an attribute out of the line itself: a write takes the cover-art attributes out of
// every song's line, and making 80,000 lines anew, each copied twice, cost the first edit
// after a start more than the rest of its write. Only the attribute and one blank go: every
// other byte, the blanks inside values and between them included, stays as it was.
bool removeAttributeInPlace(QString& line, const QString& attributeName) {
    const Span s = locate(line, attributeName);
    if (s.begin < 0) return false;
    // The blank before the attribute goes with it, unless nothing blank follows: one blank
    // is left in its place either way.
    const bool blankAfter = s.end < line.size() && line[s.end] == QLatin1Char(' ');
    if (s.emptyValue || blankAfter)
        line.remove(s.begin, s.end - s.begin);
    else
        line.remove(s.begin + 1, s.end - s.begin - 1);
    return true;
}

// The same in a kept line's bytes.
bool removeAttributeInPlace(SongLine& songLine, const QString& attributeName) {
    QByteArray& line = songLine.utf8();
    const QByteArray name = attributeName.toLatin1();
    const qsizetype at = findAttributeBytes(line, QLatin1String(name), true);
    if (at < 0) return false;
    const qsizetype q1 = at + name.size() + 2;
    const qsizetype q2 = line.indexOf('"', q1 + 1);
    if (q2 < 0) return false;
    const qsizetype begin = at, end = q2 + 1;
    const bool blankAfter = end < line.size() && line[end] == ' ';
    if (q2 == q1 + 1 || blankAfter)
        line.remove(begin, end - begin);
    else
        line.remove(begin + 1, end - begin - 1);
    return true;
}

}  // namespace detail

QString RemoveSongAttribute(SongModel& songs, const QString& attributeName,
                            const QString& fileLine) {
    QString line = fileLine;
    if (removeAttributeInPlace(line, attributeName)) songs.changed = true;
    return line;
}

}  // namespace modDB
