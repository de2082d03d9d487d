#include "main/database/mod_db.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <QStringTokenizer>
#include <QTemporaryFile>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/date_format.h"
#include "common/extraction.h"
#include "common/globals.h"
#include "common/paths.h"
#include "common/rating.h"
#include "common/settings_keys.h"
#include "common/whole_file.h"
#include "main/database/db_merge.h"
#include "main/database/ipod_read.h"
#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/edit_list.h"
#include "outside/ipoddb/work_file.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/memory/heap.h"
#include "platform/process/process.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/dialogs/dialogs.h"

void clsDbSong::awaitLines() {
    ModMainCode::AwaitWorkFile();
}

namespace modDB {

namespace {
DatabaseSession gOwnSession;
DatabaseSession* gSession = &gOwnSession;

// The one way in to the session the module works on now; model() and wb() are its parts.
DatabaseSession& bound() {
    return *gSession;
}

SongModel& model() {
    return bound().songs;
}

WriteBack& wb() {
    return bound().writeBack;
}

const ModMainCode::IPodIdentity& ipod() {
    return bound().ipod ? *bound().ipod : ModMainCode::iPod();
}
}  // namespace

void BindSession(DatabaseSession* s) {
    gSession = s ? s : &gOwnSession;
}

void UnbindSession(const DatabaseSession* s) {
    if (gSession == s) gSession = &gOwnSession;
}

DatabaseSession& BoundSessionForTests() {
    return bound();
}

namespace {

QString iPodDbNative() {
    const auto native = platform::fs::toNative(
        (ipod().root.left(2) + QStringLiteral("\\iPod_Control\\iTunes\\iTunesDB")).toStdString());
    return native ? QString::fromStdString(native->string()) : QString();
}

// Its size and a hash of its bytes, as the writer tool measures it (database_stamp.h): a
// large iPod's database is read whole before and after every write.
QByteArray iPodDbStamp() {
    const QString path = iPodDbNative();
    if (path.isEmpty()) return {};
    return QByteArray::fromStdString(
        ipoddb::databaseStampOf(QFile::encodeName(path).toStdString()));
}

QString workFileStamp() {
    const auto native = platform::fs::toNative(WorkFilePath().toStdString());
    if (!native) return {};
    const QFileInfo info(QString::fromStdString(native->string()));
    if (!info.exists()) return {};
    return QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char(':') +
           QString::number(info.size());
}

const char* const kSmartNames[7] = {"",           "60's Music", "70's Music",  "80's Music",
                                    "90's Music", "Videos",     "My Top Rated"};

const QString kCriticalNoData = QStringLiteral(
    "Critical error. No data can be read from extracted work file. Check PC available space.");

void pump() {
    if (services().pumpEvents) services().pumpEvents();
}

void splash(const QString& text) {
    if (services().splashActivity) services().splashActivity(text);
}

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

// The names the reader takes from a song line. Each line is scanned once for every
// " name=" (the first occurrence of each counts, values included, as a plain text
// search would find it) instead of one search of the whole line per attribute.
enum Attr {
    A_album,
    A_artist,
    A_artworkcnt,
    A_bitrate,
    A_cdnum,
    A_cds,
    A_comment,
    A_dbid_1,
    A_fdesc,
    A_filesize,
    A_genre,
    A_id,
    A_mediatype,
    A_movie_flag,
    A_rating,
    A_songnum,
    A_songs,
    A_time,
    A_title,
    A_year,
    A_count
};
const char* const kAttrNames[A_count] = {
    "album",  "artist",  "artworkcnt", "bitrate", "cdnum", "cds",       "comment",
    "dbid_1", "fdesc",   "filesize",   "genre",   "id",    "mediatype", "movie_flag",
    "rating", "songnum", "songs",      "time",    "title", "year"};

// A name of at most 16 characters as two words, zeros after its end.
std::pair<std::uint64_t, std::uint64_t> nameWords(std::string_view name) {
    char buf[16] = {};
    std::memcpy(buf, name.data(), std::min<size_t>(name.size(), sizeof buf));
    std::uint64_t head, tail;
    std::memcpy(&head, buf, 8);
    std::memcpy(&tail, buf + 8, 8);
    return {head, tail};
}

// The path, which the byte scan of a line finds with the other names.
constexpr int kPathName = A_count;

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

// A line's values by attribute. After readSong only the movie flag is sure to be the line's:
// it is the one value the reader hands on that the song does not keep.
struct AttrValues {
    std::array<QString, A_count> v;
};

QString starText(double stars, const QLocale& locale = QLocale::system()) {
    return locale.toString(stars, 'g', 15);
}

// The system locale with what the reader asks of it on every song worked out once: each
// question to the system locale takes a lock that all reading threads share.
struct Numbers {
    QLocale locale = QLocale::system();
    bool latinDigits = locale.zeroDigit() == QLatin1String("0");

    // starText, with whole stars below a thousand written as the plain digits they are
    // wherever digits are Latin ones.
    QString stars(double value) const {
        if (latinDigits && value >= 0 && value < 1000 && value == std::floor(value))
            return QString::number(static_cast<int>(value));
        return starText(value, locale);
    }
};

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
QString valueText(QByteArrayView raw, bool decode = true) {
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

// Most attribute values repeat from song to song ("0", "44100", a genre, an album);
// sharing one copy of each keeps a large database small, and so fast to build.
class ValuePool {
public:
    // `decode`: the bytes given are escaped, as a line holds them; else they are the text.
    explicit ValuePool(bool decode = true) : decode_(decode) {}

    QString get(QStringView value) {
        if (value.isEmpty()) return {};
        // One character, nearly always a digit ("0", "1"): most of a line's values.
        if (value.size() == 1 && value[0].unicode() < 128) return one(value[0].unicode());
        if (value.size() > 48) return value.toString();
        std::u16string_view key(reinterpret_cast<const char16_t*>(value.utf16()),
                                static_cast<size_t>(value.size()));
        auto it = pool_.find(key);
        if (it != pool_.end()) return it->second;
        QString stored = value.toString();
        std::u16string_view storedKey(reinterpret_cast<const char16_t*>(stored.utf16()),
                                      static_cast<size_t>(stored.size()));
        pool_.emplace(storedKey, stored);
        return stored;
    }

    // The same from the value's bytes in a line of UTF-8, still escaped: a value seen before
    // is neither converted nor decoded again. Each attribute remembers its last value, which
    // the next song nearly always repeats (the songs of an album stand together).
    const QString& get(QByteArrayView raw, int attr) {
        static const QString null;
        if (raw.isEmpty()) return null;
        // A single byte of UTF-8 is an ASCII character, which decodes to itself.
        if (raw.size() == 1) return one(static_cast<uchar>(raw[0]));
        const std::string_view key(raw.data(), static_cast<size_t>(raw.size()));
        Last& last = last_[static_cast<size_t>(attr)];
        if (last.raw == key) return last.text;
        last.raw.assign(key);
        if (raw.size() > 48) {
            last.text = valueText(raw, decode_);
            return last.text;
        }
        auto it = byBytes_.find(key);
        if (it == byBytes_.end()) {
            const std::string& stored = keys_.emplace_back(key);
            it = byBytes_.emplace(std::string_view(stored), valueText(raw, decode_)).first;
        }
        last.text = it->second;
        return last.text;
    }

    // A number's decimal text, as get() gives it: the small ones, most of a song's numbers,
    // are found by their value, neither written out nor hashed.
    const QString& number(std::uint32_t value, int attr) {
        if (value >= kSmallNumbers) {
            char digits[12];
            const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
            return get(QByteArrayView(digits, end - digits), attr);
        }
        std::vector<QString>& texts = small_[static_cast<size_t>(attr)];
        if (texts.empty()) texts.resize(kSmallNumbers);
        QString& text = texts[value];
        if (text.isNull()) text = QString::number(value);
        return text;
    }

    // FormatMsAsTime's text, one of each length: lengths repeat to the second.
    QString length(double ms) {
        long long h, m, secs;
        if (!msAsTimeParts(ms, h, m, secs) || h < 0 || m < 0 || secs < 0)
            return get(FormatMsAsTime(ms));
        QString& text = lengths_[(h * 60 + m) * 60 + secs];
        if (text.isNull()) text = FormatMsAsTime(ms);
        return text;
    }

    // The stars a rating of the file's scale becomes, worked out once for each rating.
    const QString& stars(double fileRating, const Numbers& numbers) {
        if (!stars_.isNull() && fileRating == starsOf_) return stars_;
        starsOf_ = fileRating;
        stars_ = numbers.stars(ModMainCode::StarsOfFileRating(fileRating));
        return stars_;
    }

private:
    QString& one(ushort c) {
        QString& text = ascii_[c];
        if (text.isNull()) text = QString(QChar(c));
        return text;
    }

    struct Last {
        std::string raw;
        QString text;
    };
    std::array<QString, 128> ascii_;
    std::unordered_map<std::u16string_view, QString> pool_;
    std::array<Last, A_count> last_;
    // Up to years, bit rates and song numbers.
    static constexpr std::uint32_t kSmallNumbers = 4096;
    std::array<std::vector<QString>, A_count> small_;
    std::deque<std::string> keys_;  // the keys of byBytes_, which never move
    std::unordered_map<std::string_view, QString> byBytes_;
    std::unordered_map<long long, QString> lengths_;
    bool decode_;
    double starsOf_ = 0;
    QString stars_;
};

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

// What one pass over a song line's bytes (UTF-8, entities still in) finds: where the "=" of
// each name the reader takes stands, the first of each as scanAttributes finds it.
struct LineBytes {
    std::array<qsizetype, A_count> eqAt;
    qsizetype pathEq;
    bool pairOfBlanks;  // two blanks in a row anywhere
};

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
    out.pairOfBlanks = false;
    const size_t n = line.size();
    for (size_t i = nextBlank(line, 0); i < n; i = nextBlank(line, i + 1)) {
        size_t j = i + 1;
        while (j < n && isIdentByte(line[j])) ++j;
        if (j < n && line[j] == ' ' && j == i + 1) out.pairOfBlanks = true;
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
qsizetype findAttribute(QStringView line, QLatin1String name, bool quoted = false) {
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

qsizetype findAttribute(const QString& line, const QString& name, bool quoted = false) {
    QByteArray latin = name.toLatin1();
    return findAttribute(QStringView(line), QLatin1String(latin), quoted);
}

// The same over a kept line's UTF-8 bytes. Names, blanks, "=" and quotes are ASCII and no
// byte of a longer character is, so the first match is the attribute the text search finds.
// A write looks up several names in every song's line: the search hops from blank to blank
// instead of looking at every byte.
qsizetype findAttributeBytes(QByteArrayView line, QLatin1String name, bool quoted = false) {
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

// valueViewAt over a kept line's bytes.
QByteArrayView valueBytesAt(QByteArrayView line, qsizetype eq) {
    const qsizetype q1 = line.indexOf('"', eq);
    if (q1 < 0) return {};
    const qsizetype q2 = line.indexOf('"', q1 + 1);
    if (q2 < 0) return {};
    return line.sliced(q1 + 1, q2 - q1 - 1);
}

bool holdsPairOfBlanks(std::string_view text);

// Asked of every line at every write, and of every song an edit changes.
bool hasPairOfBlanksBytes(QByteArrayView line) {
    return holdsPairOfBlanks(std::string_view(line.data(), static_cast<size_t>(line.size())));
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
std::optional<double> parseNumber(const QString& text, const QLocale& locale = QLocale::system()) {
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

// ------------------------------------------------------------- case-insensitive lookups

// The reader tests every song's file on the iPod; the iPod's file system ignores case.
// Each folder is listed once per read, by whichever thread asks for it first.
class FolderIndex {
    class Listing;

public:
    explicit FolderIndex(std::optional<std::filesystem::path> root) : root_(std::move(root)) {}

    // The listings one thread has asked for, found again without the index's lock: the two
    // threads of a read asking for every song would otherwise pass the lock between their
    // cores at each song. Listings never change once made.
    class Seen {
    public:
        const Listing* const* find(QStringView lowerDir) const {
            auto it = listings_.find(QString::fromRawData(lowerDir.data(), lowerDir.size()));
            return it == listings_.end() ? nullptr : &it->second;
        }
        void add(QStringView lowerDir, const Listing* listing) {
            listings_.emplace(lowerDir.toString(), listing);
        }

    private:
        std::unordered_map<QString, const Listing*> listings_;
    };

    // `lowerRel`: the path below the root in lower case, its parts parted by backslashes.
    // `seen`: the listings the asking thread has found before.
    bool exists(QStringView lowerRel, Seen* seen = nullptr) {
        while (lowerRel.endsWith(QLatin1Char('\\'))) lowerRel.chop(1);
        const qsizetype slash = lowerRel.lastIndexOf(QLatin1Char('\\'));
        const QStringView name = lowerRel.sliced(slash + 1);
        if (!root_ || name.isEmpty()) return false;
        const QStringView dir = slash < 0 ? QStringView() : lowerRel.first(slash);
        const Listing* const* known = seen ? seen->find(dir) : nullptr;
        const Listing* listing = known ? *known : listingOf(dir);
        if (seen && !known) seen->add(dir, listing);
        return listing && listing->holdsFile(name);
    }

    // Lists `lowerDir` and every folder right below it, for the songs that ask next.
    void listFoldersBelow(const QString& lowerDir) {
        const Listing* listing = listingOf(lowerDir);
        if (!listing) return;
        for (const QString& name : listing->folderNames())
            listingOf(lowerDir + QLatin1Char('\\') + name);
    }

private:
    struct Entry {
        std::string name;
        bool folder = false;
        bool regularFile = false;
    };
    // A folder's entries by their names in lower case. Every song asks once: the names lie
    // in one text and the table holds their hashes, so that a look-up costs one hash and,
    // nearly always, one comparison, and a listing of a thousand names a few allocations.
    class Listing {
    public:
        void add(std::string name, bool folder, bool regularFile) {
            const qsizetype at = lower_.size();
            bool ascii = true;
            for (char c : name) {
                const auto u = static_cast<unsigned char>(c);
                if (u >= 0x80) {
                    ascii = false;
                    break;
                }
                lower_ += QChar(u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u);
            }
            if (!ascii) {
                lower_.truncate(at);
                lower_ += QString::fromStdString(name).toLower();
            }
            entries_.push_back(
                Item{Entry{std::move(name), folder, regularFile}, at, lower_.size() - at});
        }
        // Made once every entry is added.
        void index() {
            size_t size = 16;
            while (size < 2 * entries_.size()) size *= 2;
            slots_.assign(size, Slot{});
            for (size_t i = 0; i < entries_.size(); ++i) {
                const QStringView key = keyOf(entries_[i]);
                const size_t hash = qHash(key, 0);
                for (size_t at = hash & (size - 1);; at = (at + 1) & (size - 1)) {
                    Slot& slot = slots_[at];
                    if (slot.entry < 0 || (slot.hash == hash && keyOf(slot) == key)) {
                        // Two names that differ only in case: the later one answers, as
                        // it always has.
                        const Item& item = entries_[i];
                        slot = Slot{hash, static_cast<qint32>(i), item.entry.regularFile,
                                    static_cast<std::uint32_t>(item.at),
                                    static_cast<std::uint32_t>(item.size)};
                        break;
                    }
                }
            }
        }
        const Entry* find(QStringView lowerName) const {
            const Slot* slot = slotOf(lowerName);
            return slot ? &entries_[slot->entry].entry : nullptr;
        }
        // Whether the name is a file's: asked for every song, from the table alone.
        bool holdsFile(QStringView lowerName) const {
            const Slot* slot = slotOf(lowerName);
            return slot && slot->regularFile;
        }
        const Entry* find(const QString& lowerName) const { return find(QStringView(lowerName)); }
        std::vector<QString> folderNames() const {
            std::vector<QString> names;
            for (const Item& item : entries_)
                if (item.entry.folder) names.push_back(keyOf(item).toString());
            return names;
        }

    private:
        struct Item {
            Entry entry;
            qsizetype at, size;  // its name in lower case, in lower_
        };
        // What a look-up needs of its entry, kept in the table: the entries themselves lie
        // elsewhere, and reading one for every song missed the cache once more.
        struct Slot {
            size_t hash = 0;
            qint32 entry = -1;
            bool regularFile = false;
            std::uint32_t at = 0, size = 0;  // as the entry's, which a listing's text fits
        };
        QStringView keyOf(const Item& item) const {
            return QStringView(lower_).sliced(item.at, item.size);
        }
        QStringView keyOf(const Slot& slot) const {
            return QStringView(lower_).sliced(slot.at, slot.size);
        }
        const Slot* slotOf(QStringView lowerName) const {
            if (slots_.empty()) return nullptr;
            const size_t hash = qHash(lowerName, 0);
            const size_t mask = slots_.size() - 1;
            for (size_t at = hash & mask;; at = (at + 1) & mask) {
                const Slot& slot = slots_[at];
                if (slot.entry < 0) return nullptr;
                if (slot.hash == hash && keyOf(slot) == lowerName) return &slot;
            }
        }
        QString lower_;
        std::vector<Item> entries_;
        std::vector<Slot> slots_;
    };

    // One folder's listing, made once by whichever thread asks first; a thread that asks
    // for another folder meanwhile lists that one at the same time.
    struct Folder {
        std::once_flag made;
        const Listing* listing = nullptr;  // null: there is no such folder
        std::unique_ptr<Listing> own;
        std::string path;
    };

    // The listing of a folder below the root, or null when there is no such folder.
    const Listing* listingOf(QStringView lowerDir) { return folder(lowerDir).listing; }

    const Folder& folder(QStringView lowerDir) {
        const QString key = QString::fromRawData(lowerDir.data(), lowerDir.size());
        Folder* f = nullptr;
        {
            std::shared_lock lock(mutex_);
            auto it = byDir_.find(key);
            if (it != byDir_.end()) f = it->second.get();
        }
        if (!f) {
            std::unique_lock lock(mutex_);
            // The key is copied out of the caller's text, which it only borrowed. Folders are
            // never removed, so a pointer to one stays good unlocked.
            auto& slot = byDir_[QString(key.constData(), key.size())];
            if (!slot) slot = std::make_unique<Folder>();
            f = slot.get();
        }
        std::call_once(f->made, [&] { make(*f, lowerDir); });
        return *f;
    }

    // A folder is listed from its parent's listing, which names it as it is on the disk;
    // the parents are listed once for all the folders below them.
    void make(Folder& f, QStringView lowerDir) {
        QString tidy;
        for (QStringView part : QStringTokenizer(lowerDir, QLatin1Char('\\'), Qt::SkipEmptyParts)) {
            if (!tidy.isEmpty()) tidy += QLatin1Char('\\');
            tidy += part;
        }
        if (tidy != lowerDir) {
            const Folder& same = folder(tidy);
            f.listing = same.listing;
            f.path = same.path;
            return;
        }
        if (lowerDir.isEmpty()) {
            if (!root_) return;
            f.path = root_->string();
        } else {
            const qsizetype slash = lowerDir.lastIndexOf(QLatin1Char('\\'));
            const Folder& parent = folder(slash < 0 ? QStringView() : lowerDir.first(slash));
            const Entry* entry =
                parent.listing ? parent.listing->find(lowerDir.sliced(slash + 1)) : nullptr;
            if (!entry || !entry->folder) return;
            f.path = parent.path + '/' + entry->name;
        }
        f.own = list(f.path);
        f.listing = f.own.get();
    }

    static std::unique_ptr<Listing> list(const std::string& dir) {
        auto listing = std::make_unique<Listing>();
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            listing->add(e.path().filename().string(), e.is_directory(ec), e.is_regular_file(ec));
        listing->index();
        return listing;
    }

    const std::optional<std::filesystem::path> root_;
    std::shared_mutex mutex_;
    std::unordered_map<QString, std::unique_ptr<Folder>> byDir_;
};

// The number a song id stands for when it is written exactly as the number would be.
std::optional<qint64> canonicalNumber(QStringView id) {
    const qsizetype sign = id.startsWith(QLatin1Char('-')) ? 1 : 0;
    const qsizetype digits = id.size() - sign;
    if (digits < 1 || digits > 19) return std::nullopt;
    for (qsizetype i = sign; i < id.size(); ++i)
        if (id[i] < QLatin1Char('0') || id[i] > QLatin1Char('9')) return std::nullopt;
    if (id[sign] == QLatin1Char('0') && (digits > 1 || sign)) return std::nullopt;
    bool ok = false;
    const qint64 v = id.toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

qint64 seedOf(QStringView dbid) {
    if (!dbid.endsWith(QLatin1Char('0'))) return std::numeric_limits<qint64>::min();
    while (dbid.endsWith(QLatin1String("00"))) dbid.chop(1);
    bool ok = false;
    quint32 v = dbid.left(8).toUInt(&ok, 16);
    if (!ok) return std::numeric_limits<qint64>::min();
    return static_cast<qint32>(v);
}

void resetModel() {
    // The lines made late go into the songs they were made for, never into the next model's.
    ModMainCode::AwaitWorkFile();
    model().songs.assign(1, clsDbSong{});
    model().playlists.assign(1, clsDbPlayList{});
    model().smartPlaylistText.clear();
    model().iPodSmartPlaylists.clear();
    model().playlistCount = 0;
    model().songCount = 0;
    model().changed = false;
    for (int i = 0; i <= 6; ++i) {
        model().smartPlaylists[i] = clsDbSmartPlaylist{};
        model().smartPlaylists[i].setPlayListName(QString::fromLatin1(kSmartNames[i]));
    }
    clsDbPlayList all;
    all.setIsPlayListPodCast(false);
    all.setPlayListPLID(QStringLiteral("1"));
    all.setPlayListName(QStringLiteral("All songs"));
    model().playlists.push_back(std::move(all));
}

// A work file the reader can trust: its head, its root element and its closing line are
// all there, and no song line was cut. Anything else would load a partial database that
// the next write would then put on the iPod.
bool looksWhole(const std::vector<QByteArrayView>& lines) {
    qsizetype first = 0, last = static_cast<qsizetype>(lines.size()) - 1;
    while (first <= last && trimBlanks(lines[first]).isEmpty()) ++first;
    while (last >= first && trimBlanks(lines[last]).isEmpty()) --last;
    if (first > last) return false;
    QByteArrayView head = trimBlanks(lines[first]);
    if (!head.startsWith("<?xml") && head != "<gnuPod>") return false;
    if (trimBlanks(lines[last]) != "</gnuPod>") return false;
    bool root = false;
    for (qsizetype i = first; i < last; ++i) {
        QByteArrayView t = trimBlanks(lines[i]);
        if (t == "<gnuPod>") root = true;
        if (t.startsWith("<file ") && !t.endsWith("/>")) return false;
    }
    return root;
}

// Blanks around every CR (and CR LF) dropped and the pieces glued, so a file with CR LF
// ends becomes one line, as the reader has always seen such a file.
QByteArray glueCrLines(QByteArray bytes) {
    bytes.replace("\r\n", "\r");
    QByteArray glued;
    glued.reserve(bytes.size());
    qsizetype from = 0;
    while (from <= bytes.size()) {
        qsizetype cr = bytes.indexOf('\r', from);
        if (cr < 0) cr = bytes.size();
        glued += trimBlanks(QByteArrayView(bytes).sliced(from, cr - from));
        from = cr + 1;
    }
    return glued;
}

// Nothing but line ends and blanks.
bool onlyLineEnds(QByteArrayView tail) {
    for (char c : tail)
        if (c != '\r' && c != '\n' && c != ' ') return false;
    return true;
}

// The file's bytes as the reader sees them (glueCrLines). The common file, without CRs, is
// used where it lies: mapped through `f`, which must stay open while the bytes are in use.
QByteArray readWorkFileBytes(const QString& path, QFile& f) {
    auto native = platform::fs::toNative(path.toStdString());
    if (!native) return {};
    f.setFileName(QString::fromStdString(native->string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const qint64 size = f.size();
    if (size > 0) {
        if (uchar* mapped = f.map(0, size)) {
#ifdef MADV_POPULATE_READ
            // Every page is read anyway: one call maps them all instead of one trap per page.
            ::madvise(mapped, static_cast<size_t>(size), MADV_POPULATE_READ);
#endif
            const auto* data = reinterpret_cast<const char*>(mapped);
            const QByteArrayView all(data, static_cast<qsizetype>(size));
            const qsizetype cr = all.indexOf('\r');
            if (cr < 0) return QByteArray::fromRawData(data, all.size());
            // The CR LF that ends every file this program writes is the file's only CR: the
            // text before it reads as the glued whole would, without a copy of it.
            if (onlyLineEnds(all.sliced(cr))) return QByteArray::fromRawData(data, cr);
            QByteArray copy(data, static_cast<qsizetype>(size));
            f.unmap(mapped);
            return glueCrLines(std::move(copy));
        }
    }
    QByteArray bytes = f.readAll();
    const qsizetype cr = bytes.indexOf('\r');
    if (cr < 0) return bytes;
    if (onlyLineEnds(QByteArrayView(bytes).sliced(cr))) return bytes.first(cr);
    return glueCrLines(std::move(bytes));
}

// Rewrites every song reference ` id="X"` of a text: `replace(X, out)` appends the new
// value to `out` and returns true, or returns false to keep X. Each occurrence is
// rewritten once, from its own text.
template <typename Replace>
QString rewriteIdReferences(const QString& text, Replace replace) {
    QString out;
    out.reserve(text.size());
    const QString needle = QStringLiteral(" id=\"");
    qsizetype from = 0;
    while (true) {
        qsizetype at = text.indexOf(needle, from);
        if (at < 0) break;
        qsizetype valueStart = at + needle.size();
        qsizetype close = text.indexOf(QLatin1Char('"'), valueStart);
        if (close < 0) break;
        out += QStringView(text).mid(from, valueStart - from);
        QStringView value = QStringView(text).mid(valueStart, close - valueStart);
        if (!replace(value, out)) out += value;
        from = close;
    }
    out += QStringView(text).mid(from);
    return out;
}

void criticalNoData() {
    platform::ui::MsgBox(kCriticalNoData);
    if (services().endProgram) services().endProgram();
}

}  // namespace

Services& services() {
    static Services s = [] {
        Services d;
        d.pumpEvents = [] { QCoreApplication::processEvents(); };
        d.endProgram = [] { std::quick_exit(1); };
        d.shellAndWait = [](const QString& batch, int timeOut) {
            return ModMainCode::ShellandWaitA(batch, timeOut);
        };
        d.saveSetting = [](const QString& section, const QString& key, const QString& value) {
            platform::registry::SettingsStore(QString::fromLatin1(settings::kUserStoreApplication))
                .setValue(section, key, value);
        };
        return d;
    }();
    return s;
}

void Reset() {
    resetModel();
    model().playlists.assign(1, clsDbPlayList{});
    model().songPathList.clear();
    bound().songPathSet.clear();
    bound().songPathsToIndex.clear();
    model().currentDbLine.clear();
    model().maxDbid = 0;
    model().dbModTime.clear();
    model().deferredDeletes.clear();
    wb() = WriteBack{};
}

bool SongPathListContains(const QString& fullPath) {
    DatabaseSession& session = bound();
    if (!session.songPathsToIndex.empty()) {
        session.songPathSet.reserve(session.songPathSet.size() +
                                    static_cast<qsizetype>(session.songPathsToIndex.size()));
        for (QString& path : session.songPathsToIndex) session.songPathSet.insert(std::move(path));
        std::vector<QString>().swap(session.songPathsToIndex);
    }
    return session.songPathSet.contains(fullPath.toLower());
}

QString WorkFilePath() {
    ModMainCode::AwaitWorkFile();
    return ModMainCode::GetTempFolder() + ipod().root.left(1) + QStringLiteral(".TMPtunesDB.xml");
}

namespace {

// The merge base's name: each copy keeps its own, so that no copy's write can take
// another's, whatever temp folder they share.
const QString kBaseInfix = QStringLiteral(".TMPtunesDB.ipod.");

}  // namespace

QString iPodDbTextPath() {
    // Kept from the work file: never from one still being written.
    ModMainCode::AwaitWorkFile();
    return ModMainCode::GetTempFolder() + ipod().root.left(1) + kBaseInfix +
           QString::number(::getpid()) + QStringLiteral(".xml");
}

int RemoveStaleMergeBases(const QString& tempFolder) {
    const auto folder = platform::fs::toNative(tempFolder.toStdString());
    if (!folder) return 0;
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
        const QString name = QString::fromStdString(entry.path().filename().string());
        if (name.size() < 2 || name.mid(1, kBaseInfix.size()) != kBaseInfix ||
            !name.endsWith(QStringLiteral(".xml")))
            continue;
        bool number = false;
        const qint64 pid = name.mid(1 + kBaseInfix.size(), name.size() - 1 - kBaseInfix.size() - 4)
                               .toLongLong(&number);
        // Only the base of a copy that has ended: a living copy's stays with it.
        if (!number || pid <= 0 || pid == ::getpid() ||
            !(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
            continue;
        std::error_code rm;
        if (std::filesystem::remove(entry.path(), rm)) ++removed;
    }
    return removed;
}

QString GetParm(QString& name) {
    // The line last read may be a song's, made late.
    ModMainCode::AwaitWorkFile();
    if (!name.endsWith(QLatin1Char('='))) name += QLatin1Char('=');
    qsizetype at = model().currentDbLine.indexOf(QLatin1Char(' ') + name, 0, Qt::CaseInsensitive);
    if (at < 0) return {};
    return valueViewAt(model().currentDbLine, at + name.size()).toString();
}

QString FormatMsAsTime(double ms) {
    long long h, m, secs;
    if (!msAsTimeParts(ms, h, m, secs)) return QStringLiteral("0:00:00");
    // As "%1:%2:%3" with the minutes and seconds two digits wide, in fewer steps: the
    // reader shows every song's length this way.
    char text[64];
    const int len = std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, secs);
    return QString::fromLatin1(text, len);
}

QString ColonPathToBackslash(const QString& path) {
    QString out = path;
    out.replace(QLatin1Char(':'), QLatin1Char('\\'));
    return out;
}

}  // namespace modDB

QString songLineValue(const SongLine& line, const char* name) {
    using namespace modDB;
    const QByteArray& bytes = line.utf8();
    const QLatin1String key(name);
    // Looked up in the bytes, untouched, when no entity decoded would make the answer
    // another; the other lines are decoded whole.
    const qsizetype raw = findAttributeBytes(bytes, key);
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
    using namespace modDB;
    const QString text = line.text();
    const QLatin1String key(name);
    const qsizetype at = findAttribute(QStringView(text), key);
    return at < 0 ? QString() : valueViewAt(text, at + 1 + key.size()).toString();
}

namespace modDB {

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

bool hasPairOfBlanks(QStringView line) {
    const char16_t* p = line.utf16();
    const qsizetype n = line.size();
    for (qsizetype i = 1; i < n; i += 2) {
        if (p[i] != u' ') continue;
        if (p[i - 1] == u' ' || (i + 1 < n && p[i + 1] == u' ')) return true;
    }
    return false;
}

QString collapsePairsOfBlanks(const QString& line) {
    if (!hasPairOfBlanks(line)) return line;
    const QChar* p = line.constData();
    const qsizetype len = line.size();
    qsizetype first = 0;
    while (first + 1 < len && !(p[first].unicode() == ' ' && p[first + 1].unicode() == ' '))
        ++first;
    if (first + 1 >= len) return line;
    QString out(line.size(), Qt::Uninitialized);
    const QChar* in = line.constData();
    QChar* o = out.data();
    const qsizetype n = line.size();
    qsizetype k = 0;
    for (qsizetype i = 0; i < n; ++i) {
        o[k++] = in[i];
        if (in[i] == QLatin1Char(' ') && i + 1 < n && in[i + 1] == QLatin1Char(' ')) ++i;
    }
    out.truncate(k);
    return out;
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

namespace {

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
    return collapsePairsOfBlanks(line);
}

}  // namespace

void EditSongAttribute(QString& fileLine, const QString& attributeName, const QString& newValue) {
    model().changed = true;
    // A value already there, spelt as asked, in a line without a pair of blanks: the new
    // value takes its place in the line itself. A rating on 80,000 songs made every line
    // anew, and the making cost more than the rest of the edit.
    const Span s = locate(fileLine, attributeName);
    if (s.begin >= 0 && !s.emptyValue && !hasPairOfBlanks(fileLine) &&
        QStringView(fileLine).sliced(s.begin + 1, attributeName.size()) == attributeName) {
        const QString escaped = escapeValue(newValue);
        if (!hasPairOfBlanks(escaped)) {
            const qsizetype from = s.begin + 1 + attributeName.size() + 2;
            fileLine.replace(from, s.end - 1 - from, escaped);
            return;
        }
    }
    fileLine = setAttributeInLine(attributeName, newValue, fileLine);
}

void EditSongAttribute(SongLine& fileLine, const QString& attributeName, const QString& newValue) {
    model().changed = true;
    // The common edit, as above, made in the line's bytes: the escaped value is ASCII.
    QByteArray& line = fileLine.utf8();
    const QByteArray name = attributeName.toLatin1();
    const qsizetype at = findAttributeBytes(line, QLatin1String(name), true);
    if (at >= 0 && !hasPairOfBlanksBytes(line) &&
        QByteArrayView(line).sliced(at + 1, name.size()) == name) {
        const qsizetype q1 = at + name.size() + 2;
        const qsizetype q2 = line.indexOf('"', q1 + 1);
        const QString escaped = escapeValue(newValue);
        if (q2 > q1 + 1 && !hasPairOfBlanks(escaped)) {
            line.replace(q1 + 1, q2 - q1 - 1, escaped.toLatin1());
            if (escaped.size() > q2 - q1 - 1) line.squeeze();
            return;
        }
    }
    QString text = fileLine.text();
    EditSongAttribute(text, attributeName, newValue);
    fileLine = text;
}

QString SetSongAttribute(const QString& attributeName, const QString& newValue,
                         const QString& fileLine) {
    QString line = fileLine;
    EditSongAttribute(line, attributeName, newValue);
    return line;
}

namespace {

QString removeAttributeInLine(const QString& attributeName, const QString& fileLine,
                              bool& removed) {
    Span s = locate(fileLine, attributeName);
    if (s.begin < 0) return fileLine;
    QString line = fileLine;
    if (s.emptyValue)
        line.remove(s.begin, s.end - s.begin);
    else
        line.replace(s.begin, s.end - s.begin, QStringLiteral(" "));
    removed = true;
    return collapsePairsOfBlanks(line);
}

// The same edit made in the line itself: a write takes the cover-art attributes out of every
// song's line, and making 80,000 lines anew, each copied twice, cost the first edit after a
// start more than the rest of its write. A line that already holds a pair of blanks gets the
// edit above, which collapses them all.
bool removeAttributeInPlace(QString& line, const QString& attributeName) {
    const Span s = locate(line, attributeName);
    if (s.begin < 0) return false;
    if (hasPairOfBlanks(line)) {
        bool removed = false;
        line = removeAttributeInLine(attributeName, line, removed);
        return removed;
    }
    // The blank before the attribute goes with it, unless nothing blank follows: the edit
    // above leaves one blank in its place either way.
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
    if (hasPairOfBlanksBytes(line)) {
        QString text = songLine.text();
        const bool removed = removeAttributeInPlace(text, attributeName);
        songLine = text;
        return removed;
    }
    const qsizetype begin = at, end = q2 + 1;
    const bool blankAfter = end < line.size() && line[end] == ' ';
    if (q2 == q1 + 1 || blankAfter)
        line.remove(begin, end - begin);
    else
        line.remove(begin + 1, end - begin - 1);
    return true;
}

}  // namespace

QString RemoveSongAttribute(const QString& attributeName, const QString& fileLine) {
    QString line = fileLine;
    if (removeAttributeInPlace(line, attributeName)) model().changed = true;
    return line;
}

// ------------------------------------------------------------------- progress

namespace {

// The progress window of one read or write. Long passes update it on a time interval:
// often enough that it keeps painting, never once per song.
class Progress {
public:
    Progress(bool wanted, const QString& label) {
        if (wanted && services().showProgressWindow && services().openProgress)
            view_ = services().openProgress();
        if (view_) view_->setLabel(label);
        clock_.start();
    }
    explicit operator bool() const { return view_ != nullptr; }

    void label(const QString& text) {
        if (view_) view_->setLabel(text);
    }
    void value(int percent) {
        value_ = percent;
        if (view_) view_->setValue(percent);
    }
    int value() const { return value_; }
    // True about once per interval, when there is a window to update.
    bool due() {
        if (!view_ || clock_.elapsed() < services().progressInterval.count()) return false;
        clock_.restart();
        return true;
    }
    // Paints the window now without running any other event: the model's own threads
    // may hold the songs meanwhile.
    void repaint() {
        if (view_) view_->repaintNow();
    }
    void close() { view_.reset(); }

private:
    std::unique_ptr<ProgressView> view_;
    QElapsedTimer clock_;
    int value_ = 0;
};

int percentOf(size_t done, size_t total) {
    if (total == 0) return 100;
    return static_cast<int>(
        std::nearbyint(100.0 * static_cast<double>(done) / static_cast<double>(total)));
}

// How many songs a part takes at a time.
constexpr size_t kChunk = 512;

// The items of one run on all cores, handed out a chunk at a time: a part whose core is
// busy with another program takes fewer chunks, instead of being waited for at the end.
class Ranges {
public:
    Ranges(size_t n, size_t chunk) : n_(n), chunk_(std::max<size_t>(1, chunk)) {}
    // The next chunk [from, to), or false when all are taken.
    bool take(size_t& from, size_t& to) {
        from = next_.fetch_add(chunk_, std::memory_order_relaxed);
        if (from >= n_) return false;
        to = std::min(n_, from + chunk_);
        return true;
    }

private:
    const size_t n_, chunk_;
    std::atomic<size_t> next_{0};
};

// Runs `work(ranges, done)` on one thread per core when there is enough work to share
// (each song depends on its own line alone), else once on this thread; each run of
// `work` takes its chunks of [0, n) from `ranges` until none is left. While the parts
// run, this thread only calls `tick(done)`, about once per progress interval; `done` is
// what the parts have counted so far.
template <typename Work, typename Tick>
void onAllCores(size_t n, Work work, Tick tick) {
    std::atomic<size_t> done{0};
    // The cores this process may run on, not the machine's: more threads than cores only
    // take turns, each with memory of its own.
    size_t parts = static_cast<size_t>(std::clamp(QThread::idealThreadCount(), 1, 8));
    if (n < 4000) parts = 1;
    if (parts == 1) {
        Ranges whole(n, n);
        work(whole, done);
        return;
    }
    Ranges ranges(n, kChunk);
    std::mutex m;
    std::condition_variable allDone;
    // Counted before any part starts, so that no part can end before it is counted.
    size_t running = parts;
    std::vector<std::thread> threads;
    for (size_t p = 0; p < parts; ++p) {
        threads.emplace_back([&] {
            work(ranges, done);
            std::lock_guard lock(m);
            if (--running == 0) allDone.notify_one();
        });
    }
    {
        std::unique_lock lock(m);
        const auto interval = std::max(services().progressInterval, std::chrono::milliseconds(1));
        while (!allDone.wait_for(lock, interval, [&] { return running == 0; })) {
            lock.unlock();
            tick(done.load(std::memory_order_relaxed));
            lock.lock();
        }
    }
    for (auto& t : threads) t.join();
}

// Runs `work(from, to, out)` over [0, n) in chunks of `chunk` items on every core this
// process may use, and hands each chunk's bytes to `consume(out)` on this thread in order,
// as soon as they are made, so that the consumer works while the next chunks are made. A
// few buffers go round: a large output never lies in memory whole, and the memory it is
// made in is the same few megabytes, warm, instead of fresh pages for every chunk. This
// thread calls `tick(done)` about once per progress interval, `done` being the items
// made so far.
template <typename Work, typename Consume, typename Tick>
void inOrderOnAllCores(size_t n, size_t chunk, Work work, Consume consume, Tick tick) {
    const size_t chunks = (n + chunk - 1) / chunk;
    const size_t cores = static_cast<size_t>(std::clamp(QThread::idealThreadCount(), 1, 8));
    const size_t workers = n < 4000 ? 0 : std::min(cores, chunks);
    if (workers == 0) {
        QByteArray out;
        for (size_t c = 0; c < chunks; ++c) {
            out.resize(0);
            work(c * chunk, std::min(n, (c + 1) * chunk), out);
            consume(out);
        }
        return;
    }
    const size_t ring = 2 * workers + 2;
    std::vector<QByteArray> buffers(ring);
    std::vector<char> ready(ring, 0);
    std::mutex m;
    std::condition_variable changed;
    size_t claimed = 0, consumed = 0;
    std::atomic<size_t> done{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < workers; ++t) {
        threads.emplace_back([&] {
            for (;;) {
                size_t c;
                {
                    std::unique_lock lock(m);
                    // A chunk is taken once the buffer it goes into has been consumed.
                    changed.wait(lock,
                                 [&] { return claimed >= chunks || claimed < consumed + ring; });
                    if (claimed >= chunks) return;
                    c = claimed++;
                }
                QByteArray& out = buffers[c % ring];
                out.resize(0);
                const size_t from = c * chunk, to = std::min(n, from + chunk);
                work(from, to, out);
                done.fetch_add(to - from, std::memory_order_relaxed);
                std::lock_guard lock(m);
                ready[c % ring] = 1;
                changed.notify_all();
            }
        });
    }
    const auto interval = std::max(services().progressInterval, std::chrono::milliseconds(1));
    QElapsedTimer ticked;
    ticked.start();
    for (size_t c = 0; c < chunks; ++c) {
        {
            std::unique_lock lock(m);
            while (!changed.wait_for(lock, interval, [&] { return ready[c % ring] != 0; })) {
                lock.unlock();
                tick(done.load(std::memory_order_relaxed));
                ticked.restart();
                lock.lock();
            }
            ready[c % ring] = 0;
        }
        consume(buffers[c % ring]);
        {
            std::lock_guard lock(m);
            consumed = c + 1;
            changed.notify_all();
        }
        if (ticked.elapsed() >= services().progressInterval.count()) {
            tick(done.load(std::memory_order_relaxed));
            ticked.restart();
        }
    }
    for (auto& t : threads) t.join();
}

}  // namespace

// ----------------------------------------------------------------------- reading

namespace {

// A line's text: UTF-8, or Windows-1252 where the text it came from is not UTF-8.
QString lineText(bool utf8, QByteArrayView v) {
    if (utf8) return QString::fromUtf8(v);
    return QString::fromStdString(
        platform::fs::toUtf8(std::string_view(v.data(), static_cast<size_t>(v.size()))));
}

// What each song's own values say beyond the song, worked out on all cores beside it for
// the passes in file order.
struct SongExtras {
    std::vector<qint64> seeds;
    std::vector<QString> lowerPaths;  // drive and FileName, in lower case
    std::vector<char> fileThere;
    std::vector<std::optional<qint64>> numericIds;
    std::vector<std::uint8_t> smartLists;  // bit n: built-in smart playlist n
    std::vector<char> yearUnreadable;
    // The path list's text of each run of songs, made with them, joined in file order.
    std::vector<QString> pathPieces;

    void assign(size_t songs, size_t pieces) {
        seeds.assign(songs + 1, std::numeric_limits<qint64>::min());
        lowerPaths.assign(songs + 1, QString());
        fileThere.assign(songs + 1, 0);
        numericIds.assign(songs + 1, std::nullopt);
        smartLists.assign(songs + 1, 0);
        yearUnreadable.assign(songs + 1, 0);
        pathPieces.assign(pieces, QString());
    }
    // What one thread noting songs keeps from song to song.
    struct Noting {
        FolderIndex::Seen folders;
        // The last song's description and whether it tells a video: the songs of an album
        // stand together, and nearly always share it.
        QString fdesc;
        bool videoDescription = false;
    };
    // Song `i` (from 1), read; `movieFlag` is its line's, which the song does not keep.
    void note(size_t i, const clsDbSong& song, const QString& movieFlag, const QString& drive,
              FolderIndex& folders, const QLocale& locale, QString& paths, Noting& noting);
};

// One read of the work file: what its steps hand on to each other.
struct ReadRun : SongExtras {
    explicit ReadRun(bool showWindow)
        : proc(QStringLiteral("Mellowin.modDB.ParseDB"), platform::errors::Procedure::Mode::Report,
               QString(), QString()),
          progress(showWindow, QStringLiteral("Building playlists")) {}

    QString text(QByteArrayView v) const { return lineText(utf8, v); }

    // True about once per progress interval.
    bool pumpDue() {
        if (pumped.isValid() && pumped.elapsed() < services().progressInterval.count())
            return false;
        pumped.start();
        return true;
    }

    platform::errors::Procedure proc;
    Progress progress;
    QElapsedTimer pumped;
    QFile file;  // holds the mapping that `bytes` may lie in
    QByteArray bytes;
    bool mapped = false;  // `bytes` lie in the file's mapping
    std::vector<QByteArrayView> lines;
    // Where the songs made from records stand among the lines: they are not in `lines`.
    size_t firstSongLine = 0;
    bool utf8 = true;
    // The playlist part's lines, blanks around them dropped (blank lines left out).
    std::vector<QByteArrayView> playlistLines;
    std::vector<QByteArrayView> songLines;
    int numberFailures = 0;
    // Song ids are numbers as the converter writes them; other ids are kept apart.
    std::unordered_map<qint64, qint32> positionOfNumericId;
    // The same for the small ids most files carry (1 to a few times the song count),
    // looked up by index: playlists name half a million members in a large file.
    std::vector<qint32> positionOfSmallId;
    std::unordered_map<QString, qint32> positionOfId;
    qint32 songCount = 0;
    // The iPod's folders, listed once for every song's look-up; the music folders are listed
    // ahead on a thread of their own while this one splits the file into lines.
    std::unique_ptr<FolderIndex> folders;
    std::jthread listingAhead;  // declared after `folders`: it ends before they go
    // Lines read from the iPod's database in this process, not from the work file: the part
    // each song's line lies in, and how many songs of each part are still to be read.
    IPodRead* fromIPod = nullptr;
    std::vector<std::uint32_t> songPart;
    std::unique_ptr<std::atomic<size_t>[]> songsLeftInPart;
};

// The iPod's music folders listed on a thread of their own while the songs are read: the
// first songs would otherwise wait for the listing.
std::jthread listMusicFoldersAhead(FolderIndex& folders) {
    return std::jthread([&folders] {
        try {
            folders.listFoldersBelow(QStringLiteral("ipod_control\\music"));
        } catch (const std::exception&) {
            // A folder not listed ahead is listed by the first song that asks for it.
        }
    });
}

void startListingFolders(ReadRun& run) {
    run.folders = std::make_unique<FolderIndex>(
        platform::fs::toNative((ipod().root.left(2) + QLatin1Char('\\')).toStdString()));
    run.listingAhead = listMusicFoldersAhead(*run.folders);
}

// The file's lines, or false when it cannot be trusted (looksWhole).
bool splitLines(ReadRun& run, const QString& path) {
    run.bytes = readWorkFileBytes(path, run.file);
    run.mapped = run.file.isOpen() && !run.bytes.isEmpty() && !run.bytes.data_ptr().isMutable();
    QByteArrayView all = trimBlanks(run.bytes);
    // Counted first: a list grown line by line would copy itself a score of times.
    size_t count = 1;
    for (const char *p = all.data(), *end = p + all.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))); ++p)
        ++count;
    run.lines.reserve(count);
    qsizetype from = 0;
    while (!all.isEmpty() && from <= all.size()) {
        qsizetype nl = all.indexOf('\n', from);
        if (nl < 0) nl = all.size();
        run.lines.push_back(all.sliced(from, nl - from));
        from = nl + 1;
    }
    if (run.lines.empty() || !looksWhole(run.lines)) return false;
    run.utf8 = platform::fs::isValidUtf8(
        std::string_view(run.bytes.constData(), static_cast<size_t>(run.bytes.size())));
    return true;
}

// The lines of the text the iPod's database was read into, where they lie, or false when
// they cannot be trusted (looksWhole).
bool splitParts(ReadRun& run, IPodRead& read, bool songsMade) {
    if (songsMade) {
        // The songs are made: the lines around them, the head and the playlists, are enough.
        const std::vector<std::string>& parts = read.parts();
        for (size_t k : {size_t(0), parts.size() - 1}) {
            if (k > 0) run.firstSongLine = run.lines.size();
            const std::string_view text = parts[k];
            size_t from = 0;
            while (from < text.size()) {
                size_t nl = text.find('\n', from);
                if (nl == std::string_view::npos) nl = text.size();
                run.lines.emplace_back(text.data() + from, static_cast<qsizetype>(nl - from));
                from = nl + 1;
            }
        }
        while (!run.lines.empty() && trimBlanks(run.lines.back()).isEmpty()) run.lines.pop_back();
        if (parts.size() < 3 || run.lines.empty() || !looksWhole(run.lines)) return false;
        run.utf8 = platform::fs::isValidUtf8(parts.back());
        run.fromIPod = &read;
        return true;
    }
    size_t count = 0;
    for (const auto& part : read.lines()) count += part.size();
    run.lines.reserve(count);
    for (const auto& part : read.lines())
        for (std::string_view line : part)
            run.lines.emplace_back(line.data(), static_cast<qsizetype>(line.size()));
    while (!run.lines.empty() && trimBlanks(run.lines.back()).isEmpty()) run.lines.pop_back();
    if (run.lines.empty() || !looksWhole(run.lines)) return false;
    run.utf8 = read.utf8();
    run.fromIPod = &read;
    return true;
}

// The part of the iPod's read that each song line lies in.
void notePartsOfSongs(ReadRun& run) {
    if (!run.fromIPod) return;
    const std::vector<std::string>& parts = run.fromIPod->parts();
    run.songPart.resize(run.songLines.size());
    run.songsLeftInPart = std::make_unique<std::atomic<size_t>[]>(parts.size());
    size_t part = 0;
    for (size_t i = 0; i < run.songLines.size(); ++i) {
        const char* at = run.songLines[i].data();
        while (part < parts.size() &&
               !(at >= parts[part].data() && at < parts[part].data() + parts[part].size()))
            ++part;
        if (part == parts.size()) part = 0;  // never: each line lies in a part
        run.songPart[i] = static_cast<std::uint32_t>(part);
        run.songsLeftInPart[part].fetch_add(1, std::memory_order_relaxed);
    }
}

// The end of the songs part, searched backwards, the first line never looked at; the
// playlist part is that line and every line after it.
void takePlaylistPart(ReadRun& run) {
    size_t playlistStart = 0;
    for (size_t i = run.lines.size() - 1; i >= 1; --i) {
        if (trimBlanks(run.lines[i].first(std::min<qsizetype>(8, run.lines[i].size()))) ==
            "</files") {
            playlistStart = i;
            break;
        }
    }
    // Kept as bytes: the part can hold half a million lines, and most are member lines
    // that are read without ever becoming text.
    run.playlistLines.reserve(run.lines.size() - playlistStart);
    for (size_t i = playlistStart; i < run.lines.size(); ++i) {
        if (trimBlanks(run.lines[i]).isEmpty()) continue;
        run.playlistLines.push_back(trimSpace(run.lines[i]));
    }
}

void collectSongLines(ReadRun& run) {
    // The splash counts the lines at most every tenth line and at most once per progress
    // interval: painting it for every tenth of 80,000 lines took longer than the reading.
    QElapsedTimer shown;
    for (size_t lineNo = 0; lineNo < run.lines.size(); ++lineNo) {
        QByteArrayView trimmedLine = trimBlanks(run.lines[lineNo]);
        if (trimmedLine.startsWith("<file ")) run.songLines.push_back(trimmedLine);
        if (lineNo % 10 == 0 && ModMainCode::formLoading() &&
            (!shown.isValid() || shown.elapsed() >= services().progressInterval.count())) {
            shown.start();
            splash(QStringLiteral("Verify tracks: ") + QString::number(lineNo));
            pump();
        }
        if (run.lines[lineNo] == "</files>") break;
    }
}

// setAttributeInLine for the common case, a line of single blanks whose attribute holds a
// value already: the value is replaced where it stands, in the line's own bytes.
bool replaceValueInPlace(SongLine& songLine, QLatin1String name, const QString& value) {
    QByteArray& line = songLine.utf8();
    const qsizetype at = findAttributeBytes(line, name, true);
    if (at < 0) return false;
    const qsizetype q1 = at + name.size() + 2;
    const qsizetype q2 = line.indexOf('"', q1 + 1);
    if (q2 < 0 || q2 == q1 + 1 || hasPairOfBlanksBytes(line)) return false;
    for (QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F || c == QLatin1Char('&') ||
            c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('"'))
            return false;
    line.replace(q1 + 1, q2 - q1 - 1, value.toLatin1());
    // A value grown in place leaves the line room to grow again, which every song would keep.
    if (value.size() > q2 - q1 - 1) line.squeeze();
    return true;
}

// Whether `value` is `name` but for case (the names are ASCII: the lengths must match).
bool isNamed(const QString& value, QLatin1String name) {
    return value.size() == name.size() && value.compare(name, Qt::CaseInsensitive) == 0;
}

// The album, artist and year a song shows for its line's values.
QString shownAlbum(QString album) {
    if (isNamed(album, QLatin1String("unknown")) || isNamed(album, QLatin1String("unknown album")))
        album = QStringLiteral("Album");
    return tidyName(std::move(album));
}
QString shownArtist(QString artist) {
    if (isNamed(artist, QLatin1String("unknown")) ||
        isNamed(artist, QLatin1String("unknown artist")))
        artist = QStringLiteral("Artist");
    return tidyName(std::move(artist));
}
QString shownYear(QString year) {
    if (year.isEmpty()) return QStringLiteral("0");
    year.replace(QLatin1Char('?'), QLatin1Char('0'));
    if (year == QLatin1String("Year") || year == QLatin1String("Unknown"))
        return QStringLiteral("0");
    return year;
}

// readSong from the line's text, decoded whole before its names are looked for.
int readSongText(clsDbSong& song, qint32 position, QByteArrayView fileBytes, bool utf8,
                 QString& line, ValuePool& pool, AttrValues& a, QString& decoded,
                 const Numbers& numbers, bool& ratingConverted, qint64& seed) {
    int failures = 0;
    line = lineText(utf8, fileBytes);
    // A line read as Windows-1252 is kept as the UTF-8 of its text, as the writer writes it.
    if (utf8)
        song.fileLine().setUtf8(fileBytes.toByteArray());
    else
        song.fileLine() = line;
    // The path is taken from the line as it stands, entities and all.
    QStringView path;
    {
        qsizetype at = findAttribute(QStringView(line), QLatin1String("path"));
        if (at >= 0) path = valueViewAt(line, at + 5);
    }
    song.Index = position;
    if (line.contains(QLatin1Char('&'))) {
        decodeEntitiesInto(line, decoded);
        scanAttributes(decoded, pool, a);
    } else {
        scanAttributes(line, pool, a);
    }
    // The database id's value may be read from the line itself, which the rating below
    // changes: it is taken first.
    seed = seedOf(a.v[A_dbid_1]);
    song.album = shownAlbum(a.v[A_album]);
    song.artist = shownArtist(a.v[A_artist]);
    song.comment = a.v[A_comment];
    song.artworkcnt = a.v[A_artworkcnt];
    song.bitrate = a.v[A_bitrate];
    song.cdnum = a.v[A_cdnum];
    song.cds = a.v[A_cds];
    song.fdesc = a.v[A_fdesc];
    song.filesize = a.v[A_filesize];
    song.genre = a.v[A_genre];
    song.isPodCast = isNamed(song.genre, QLatin1String("podcast"));
    song.ID = a.v[A_id];
    song.mediatype = a.v[A_mediatype];
    song.FileName = ColonPathToBackslash(path.toString());

    // The file's 0 to 100 scale becomes stars, in the song and in its kept line.
    song.rating = a.v[A_rating].isEmpty() ? QStringLiteral("0") : a.v[A_rating];
    if (auto r = parseNumber(song.rating, numbers.locale)) {
        if (*r >= 20) {
            QString stars = numbers.stars(ModMainCode::StarsOfFileRating(*r));
            if (!replaceValueInPlace(song.fileLine(), QLatin1String("rating"), stars))
                song.fileLine() = setAttributeInLine(QStringLiteral("rating"), stars, line);
            song.rating = stars;
            ratingConverted = true;
        }
    } else {
        ++failures;
        song.rating = QStringLiteral("0");
    }
    song.songnum = a.v[A_songnum];
    song.songs = a.v[A_songs];
    song.sTime = a.v[A_time].isEmpty() ? QStringLiteral("0") : a.v[A_time];
    {
        // Lengths are plain digits as the converter writes them; the full reading is slow
        // enough to show when 80,000 songs are read.
        bool ok = false;
        const auto whole = plainDigits(song.sTime);
        double ms = whole ? (ok = true, static_cast<double>(*whole)) : song.sTime.toDouble(&ok);
        if (!ok) ++failures;
        // Lengths repeat from song to song: one text of each is shared.
        song.lengthMinsSecs = pool.get(FormatMsAsTime(ok ? ms : 0));
    }
    song.title = tidyName(a.v[A_title]);
    song.syear = shownYear(a.v[A_year]);
    return failures;
}

// The seed of a database id from its bytes, as seedOf reads its text: an id of plain
// hexadecimal digits is worked out from the bytes.
qint64 seedOfBytes(QByteArrayView raw) {
    std::string_view id(raw.data(), static_cast<size_t>(raw.size()));
    if (id.find('&') != std::string_view::npos) return seedOf(valueText(raw));
    if (id.empty() || id.back() != '0') return std::numeric_limits<qint64>::min();
    while (id.size() >= 2 && id.substr(id.size() - 2) == "00") id.remove_suffix(1);
    quint32 v = 0;
    for (char c : id.substr(0, 8)) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return seedOf(valueText(raw));
        v = v * 16 + static_cast<quint32>(d);
    }
    return static_cast<qint32>(v);
}

// The song's kept line: the line's bytes with the value after `eq` made `value` in the same
// copy, where replaceValueInPlace would change it in place; false where it would not.
// Whether keepWithValue may put `value` into a line as it is.
bool keepsAsIs(const QString& value) {
    for (QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F || c == QLatin1Char('&') ||
            c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('"'))
            return false;
    return true;
}

bool keepWithValue(SongLine& kept, QByteArrayView line, const LineBytes& scan, qsizetype eq,
                   const QString& value) {
    if (eq < 0 || scan.pairOfBlanks || eq + 1 >= line.size() || line[eq + 1] != '"') return false;
    const qsizetype q1 = eq + 1, q2 = line.indexOf('"', q1 + 1);
    if (q2 < 0 || q2 == q1 + 1) return false;
    if (!keepsAsIs(value)) return false;
    // Room for the line as it came: a write puts the file's rating back, as long again.
    QByteArray out;
    out.reserve(std::max(line.size(), line.size() - (q2 - q1 - 1) + value.size()));
    out.resize(line.size() - (q2 - q1 - 1) + value.size());
    char* o = out.data();
    std::memcpy(o, line.data(), static_cast<size_t>(q1 + 1));
    o += q1 + 1;
    for (QChar c : value) *o++ = static_cast<char>(c.unicode());
    std::memcpy(o, line.data() + q2, static_cast<size_t>(line.size() - q2));
    kept.setUtf8(std::move(out));
    return true;
}

// readSongText over a line of UTF-8 that scanLineBytes found the names of: each value is
// taken from the bytes, and one seen before (as most are) is neither converted nor decoded
// again. The line becomes text only where a rating must be written into it the slow way.
int readSongBytes(clsDbSong& song, qint32 position, QByteArrayView fileBytes, const LineBytes& scan,
                  QString& line, ValuePool& pool, AttrValues& a, const Numbers& numbers,
                  bool& ratingConverted, qint64& seed) {
    int failures = 0;
    auto raw = [&](int attr) {
        const qsizetype eq = scan.eqAt[static_cast<size_t>(attr)];
        return eq < 0 ? QByteArrayView() : valueBytesAt(fileBytes, eq);
    };
    auto shared = [&](int attr) -> const QString& { return pool.get(raw(attr), attr); };
    song.Index = position;
    seed = seedOfBytes(raw(A_dbid_1));
    song.album = shownAlbum(shared(A_album));
    song.artist = shownArtist(shared(A_artist));
    {
        // A comment is shared like the others, but one that is there and empty is not null.
        const QByteArrayView comment = raw(A_comment);
        song.comment = comment.isEmpty() ? valueText(comment) : pool.get(comment, A_comment);
    }
    song.artworkcnt = shared(A_artworkcnt);
    song.bitrate = shared(A_bitrate);
    song.cdnum = shared(A_cdnum);
    song.cds = shared(A_cds);
    song.fdesc = shared(A_fdesc);
    song.filesize = valueText(raw(A_filesize));
    song.genre = shared(A_genre);
    song.isPodCast = isNamed(song.genre, QLatin1String("podcast"));
    song.ID = valueText(raw(A_id));
    song.mediatype = shared(A_mediatype);
    // The path as the line writes it, entities and all.
    song.FileName =
        valueText(scan.pathEq < 0 ? QByteArrayView() : valueBytesAt(fileBytes, scan.pathEq), false);
    song.FileName.replace(QLatin1Char(':'), QLatin1Char('\\'));
    a.v[A_movie_flag] = shared(A_movie_flag);

    const QString& rating = shared(A_rating);
    song.rating = rating.isEmpty() ? QStringLiteral("0") : rating;
    if (auto r = parseNumber(song.rating, numbers.locale)) {
        if (*r >= 20) {
            const QString& stars = pool.stars(*r, numbers);
            if (!keepWithValue(song.fileLine(), fileBytes, scan, scan.eqAt[A_rating], stars)) {
                song.fileLine().setUtf8(fileBytes.toByteArray());
                if (!replaceValueInPlace(song.fileLine(), QLatin1String("rating"), stars)) {
                    line = QString::fromUtf8(fileBytes);
                    song.fileLine() = setAttributeInLine(QStringLiteral("rating"), stars, line);
                }
            }
            song.rating = stars;
            ratingConverted = true;
        } else {
            song.fileLine().setUtf8(fileBytes.toByteArray());
        }
    } else {
        ++failures;
        song.rating = QStringLiteral("0");
        song.fileLine().setUtf8(fileBytes.toByteArray());
    }
    const QString time = valueText(raw(A_time));
    song.sTime = time.isEmpty() ? QStringLiteral("0") : time;
    {
        bool ok = false;
        const auto whole = plainDigits(song.sTime);
        double ms = whole ? (ok = true, static_cast<double>(*whole)) : song.sTime.toDouble(&ok);
        if (!ok) ++failures;
        song.lengthMinsSecs = pool.length(ok ? ms : 0);
    }
    song.songnum = shared(A_songnum);
    song.songs = shared(A_songs);
    song.title = tidyName(valueText(raw(A_title)));
    song.syear = shownYear(shared(A_year));
    return failures;
}

// One song from its line; what depends on the order of the songs comes later.
// Returns the count of values that should have been numbers and were not.
// `line` is the reader's own room for the line's text; the song keeps the line's bytes.
int readSong(clsDbSong& song, qint32 position, QByteArrayView fileBytes, bool utf8, QString& line,
             ValuePool& pool, AttrValues& a, QString& decoded, const Numbers& numbers,
             bool& ratingConverted, qint64& seed) {
    LineBytes scan;
    if (utf8 && scanLineBytes(fileBytes, scan))
        return readSongBytes(song, position, fileBytes, scan, line, pool, a, numbers,
                             ratingConverted, seed);
    return readSongText(song, position, fileBytes, utf8, line, pool, a, decoded, numbers,
                        ratingConverted, seed);
}

// Whether a song's description tells a video.
bool describesVideo(QStringView fdesc) {
    return fdesc.contains(QLatin1String("movie"), Qt::CaseInsensitive) ||
           fdesc.contains(QLatin1String("video"), Qt::CaseInsensitive);
}

// The built-in smart playlists a song belongs in, as bits 1 to 6; `yearUnreadable` when its
// year is no number. `videoDescription`: describesVideo of its description.
std::uint8_t smartListsOf(const clsDbSong& s, const QString& movieFlag, const QLocale& locale,
                          char& yearUnreadable, bool videoDescription) {
    std::uint8_t lists = 0;
    bool ok = false;
    int year = s.syear.toInt(&ok);
    if (!ok) {
        double y = s.syear.toDouble(&ok);
        year = ok ? static_cast<int>(y) : 0;
    }
    yearUnreadable = ok ? 0 : 1;
    if (year != 0) {
        for (int decade = 0; decade < 4; ++decade)
            if (year >= 1960 + 10 * decade && year < 1970 + 10 * decade)
                lists |= 1u << (decade + 1);
    }
    QStringView tail = QStringView(s.FileName).right(6);
    auto has = [](QStringView text, QLatin1String what) {
        return text.contains(what, Qt::CaseInsensitive);
    };
    const bool video = has(tail, QLatin1String(".mov")) || has(tail, QLatin1String(".mp4")) ||
                       videoDescription ||
                       (movieFlag != QLatin1String("0") && !movieFlag.isEmpty());
    if (video) lists |= 1u << 5;
    auto stars = parseNumber(s.rating.isEmpty() ? QStringLiteral("0") : s.rating, locale);
    if (stars && std::nearbyint(*stars) > 3) lists |= 1u << 6;
    return lists;
}

// `drive` and `path` joined in lower case. Paths are nearly always ASCII, whose lower case
// needs no look-up in Unicode's tables: every song's path is lowered at every read.
QString lowerPath(const QString& drive, const QString& path) {
    if (drive.isEmpty() && path.isEmpty()) return (drive + path).toLower();
    QString lower(drive.size() + path.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(lower.data());
    for (const QString* part : {&drive, &path}) {
        for (const QChar c : *part) {
            const char16_t u = c.unicode();
            if (u >= 0x80) return (drive + path).toLower();
            *out++ = u >= 'A' && u <= 'Z' ? static_cast<char16_t>(u - 'A' + 'a') : u;
        }
    }
    return lower;
}

void SongExtras::note(size_t i, const clsDbSong& song, const QString& movieFlag,
                      const QString& drive, FolderIndex& folders, const QLocale& locale,
                      QString& paths, Noting& noting) {
    paths += drive;
    paths += song.FileName;
    paths += QLatin1Char('#');
    QString& lower = lowerPaths[i];
    lower = lowerPath(drive, song.FileName);
    fileThere[i] = !song.FileName.isEmpty() &&
                   folders.exists(QStringView(lower).sliced(drive.size()), &noting.folders);
    numericIds[i] = canonicalNumber(song.ID);
    if (song.fdesc != noting.fdesc) {
        noting.fdesc = song.fdesc;
        noting.videoDescription = describesVideo(song.fdesc);
    }
    smartLists[i] =
        smartListsOf(song, movieFlag, locale, yearUnreadable[i], noting.videoDescription);
}

// A disk that is gone holds none of the files: every song would count as lost and leave
// "All songs" and its playlists, the grid emptied behind the message that the iPod is
// gone. Asked once the folders were listed: an iPod there now was there while they were.
void keepSongsOfAnIPodGone(ReadRun& run) {
    const size_t n = model().songs.size() - 1;
    if (n > 0 && !ModMainCode::IPodPresent(ipod().root))
        for (size_t i = 1; i <= n; ++i) run.fileThere[i] = !model().songs[i].FileName.isEmpty();
}

// The mapped pages that hold only song lines [from, to), which are read: each song now holds
// its own line, and the file's pages need not stay beside them. A page read again comes back
// from the file.
void dropLines(const ReadRun& run, size_t from, size_t to) {
    if (!run.mapped || from >= to) return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(run.songLines[from].data());
    const auto end = reinterpret_cast<std::uintptr_t>(run.songLines[to - 1].data() +
                                                      run.songLines[to - 1].size());
    const std::uintptr_t begin = (first + page - 1) / page * page, stop = end / page * page;
    if (stop > begin) ::madvise(reinterpret_cast<void*>(begin), stop - begin, MADV_DONTNEED);
}

// Songs [from, to) are read: a part none of whose songs is left goes once it is written.
void songsRead(ReadRun& run, size_t from, size_t to) {
    if (!run.fromIPod) return dropLines(run, from, to);
    while (from < to) {
        const std::uint32_t part = run.songPart[from];
        size_t n = 0;
        while (from < to && run.songPart[from] == part) ++from, ++n;
        if (run.songsLeftInPart[part].fetch_sub(n, std::memory_order_acq_rel) == n)
            run.fromIPod->release(part);
    }
}

// The songs from their lines, on all cores. The bar's first half follows this step.
void readSongs(ReadRun& run) {
    const size_t n = run.songLines.size();
    model().songs.resize(n + 1);
    run.assign(n, n / kChunk + 1);
    const QString drive = ipod().root.left(2);
    FolderIndex& folders = *run.folders;
    std::atomic<int> failures{0};
    std::atomic<bool> ratingsConverted{false};
    const Numbers numbers;
    onAllCores(
        n,
        [&](Ranges& ranges, std::atomic<size_t>& done) {
            ValuePool pool;
            AttrValues a;
            QString decoded, line;
            SongExtras::Noting noting;
            int partFailures = 0;
            bool converted = false;
            size_t from, to;
            while (ranges.take(from, to)) {
                QString& paths = run.pathPieces[from / kChunk];
                paths.reserve(static_cast<qsizetype>(to - from) * 48);
                for (size_t i = from; i < to; ++i) {
                    clsDbSong& song = model().songs[i + 1];
                    partFailures +=
                        readSong(song, static_cast<qint32>(i + 1), run.songLines[i], run.utf8, line,
                                 pool, a, decoded, numbers, converted, run.seeds[i + 1]);
                    // The song keeps no movie flag: the one its line gave is still in `a`.
                    run.note(i + 1, song, a.v[A_movie_flag], drive, folders, numbers.locale, paths,
                             noting);
                }
                songsRead(run, from, to);
                done.fetch_add(to - from, std::memory_order_relaxed);
            }
            failures += partFailures;
            if (converted) ratingsConverted = true;
        },
        [&](size_t done) {
            if (run.progress.value() < 100) run.progress.value(percentOf(done, 2 * n));
            run.progress.repaint();
        });
    if (run.listingAhead.joinable()) run.listingAhead.join();
    run.numberFailures += failures;
    if (ratingsConverted) model().changed = true;
    keepSongsOfAnIPodGone(run);
}

// A text of the record as the line reader would give it back: one whose escaping the
// reading undoes exactly (no control character or broken UTF-8 to drop, no quote, which
// comes back as an apostrophe) and that holds no "=", so that no " name=" inside it can be
// taken for an attribute.
bool plainRecordText(std::string_view text) {
    bool ascii = true;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == '"' || c == '=') return false;
        if (c >= 0x80) ascii = false;
    }
    // U+FFFE is dropped from the line.
    return ascii ||
           (platform::fs::isValidUtf8(text) && text.find("\xEF\xBF\xBE") == std::string_view::npos);
}

// A path the line holds as it is: it is read with its entities as they stand.
bool unescapedAscii(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"' || c == '=')
            return false;
    }
    return true;
}

QByteArrayView bytesOf(std::string_view text) {
    return QByteArrayView(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;

// The high bit of each of the eight bytes at `at` that is `c`, and of no other byte: the
// scans below look at a song's line eight bytes at a time.
std::uint64_t bytesThatAre(const char* at, char c) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    const std::uint64_t x = word ^ (static_cast<unsigned char>(c) * kEveryByte);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// How many "=" the text holds, eight bytes at a time: every song's line is counted whole,
// and a byte at a time that was a good part of making its song.
size_t equalSigns(std::string_view text) {
    size_t n = 0, i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        // The bits summed by a multiply, as a count of bits is a call on the cores built for.
        n += static_cast<size_t>(((bytesThatAre(text.data() + i, '=') >> 7) * kEveryByte) >> 56);
    }
    for (; i < text.size(); ++i) n += text[i] == '=';
    return n;
}

// A number's decimal text, as QString::number writes it: each song has three numbers of
// its own, which that would write through the locale's digits.
QString decimalText(std::uint32_t value) {
    char digits[10];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return QString::fromLatin1(digits, end - digits);
}

// Whether two blanks stand together in the text, eight bytes at a time: std::string_view's
// find would stop at each blank of a song's line, between every two of its values.
bool holdsPairOfBlanks(std::string_view text) {
    std::uint64_t before = 0;  // the high bit of the last word's blanks
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        const std::uint64_t blanks = bytesThatAre(text.data() + i, ' ');
        if ((blanks & (blanks >> 8)) || ((before >> 63) && (blanks & 0x80))) return true;
        before = blanks;
    }
    for (size_t k = i == 0 ? 1 : i; k < text.size(); ++k)
        if (text[k] == ' ' && text[k - 1] == ' ') return true;
    return false;
}

// Where a song's line holds its rating's name: looked for at every song rated.
size_t ratingAt(std::string_view line) {
    static const std::string_view name = " rating=\"";
    static const std::boyer_moore_horspool_searcher searcher(name.begin(), name.end());
    const auto at = std::search(line.begin(), line.end(), searcher);
    return at == line.end() ? std::string_view::npos : static_cast<size_t>(at - line.begin());
}

// The song's kept line from its line, as readSongBytes keeps it: the rating as stars when
// the file's is 20 or more.
void keepLineOf(SongLine& kept, std::string_view line, std::uint32_t rating, const QString& stars) {
    const QByteArrayView bytes(line.data(), static_cast<qsizetype>(line.size()));
    if (rating < 20) return kept.setUtf8(bytes.toByteArray());
    LineBytes scan;
    scan.pairOfBlanks = holdsPairOfBlanks(line);
    const size_t at = ratingAt(line);
    scan.eqAt[A_rating] = at == std::string_view::npos ? -1 : static_cast<qsizetype>(at + 7);
    if (keepWithValue(kept, bytes, scan, scan.eqAt[A_rating], stars)) return;
    kept.setUtf8(bytes.toByteArray());
    if (!replaceValueInPlace(kept, QLatin1String("rating"), stars))
        kept = setAttributeInLine(QStringLiteral("rating"), stars, QString::fromUtf8(bytes));
}

// The song readSongBytes reads from the record's line, set from the record's own values;
// false (and the song unspecified) where the line's reading could give anything else.
// `pool` holds texts as they are, never decoded. Without its line (left out to be made later),
// the song is set when its values alone say what a reader of the line would find, and keeps
// no line.
bool songFromRecord(clsDbSong& song, qint32 position, const ipoddb::RecordSong& r, ValuePool& pool,
                    const Numbers& numbers, QString& movieFlag, bool& ratingConverted, qint64& seed,
                    bool lineLeftOut) {
    // Every "=" of the line is an attribute's: each value below is the one a reader finds.
    const std::string_view line = r.line;
    if (lineLeftOut ? r.marked : equalSigns(line) != r.attributes) return false;
    for (std::string_view text : {r.album, r.artist, r.comment, r.fdesc, r.genre, r.title})
        if (!plainRecordText(text)) return false;
    // The path is read as the line writes it, entities and all.
    if (!unescapedAscii(r.path)) return false;
    // Numbers are shared as their decimal texts are.
    auto shared = [&](int attr, std::uint32_t v) -> const QString& { return pool.number(v, attr); };
    auto text = [&](int attr, std::string_view v) -> const QString& {
        return pool.get(bytesOf(v), attr);
    };
    song.Index = position;
    {
        char hex[16];
        for (int i = 0; i < 8; ++i) {
            const unsigned b = (r.dbid >> (8 * i)) & 0xFF;
            hex[2 * i] = "0123456789abcdef"[b >> 4];
            hex[2 * i + 1] = "0123456789abcdef"[b & 0xF];
        }
        seed = seedOfBytes(QByteArrayView(hex, 16));
    }
    song.album = shownAlbum(text(A_album, r.album));
    song.artist = shownArtist(text(A_artist, r.artist));
    // A comment is shared like the others, but one that is there and empty is not null.
    song.comment =
        r.comment.empty() ? valueText(bytesOf(r.comment), false) : text(A_comment, r.comment);
    song.artworkcnt = shared(A_artworkcnt, r.artworkcnt);
    song.bitrate = shared(A_bitrate, r.bitrate);
    song.cdnum = shared(A_cdnum, r.cdnum);
    song.cds = shared(A_cds, r.cds);
    song.fdesc = text(A_fdesc, r.fdesc);
    song.filesize = decimalText(r.filesize);
    song.genre = text(A_genre, r.genre);
    song.isPodCast = isNamed(song.genre, QLatin1String("podcast"));
    song.ID = decimalText(r.id);
    song.mediatype = shared(A_mediatype, r.mediatype);
    song.FileName = valueText(bytesOf(r.path), false);
    song.FileName.replace(QLatin1Char(':'), QLatin1Char('\\'));
    movieFlag = shared(A_movie_flag, r.movieFlag);
    song.rating = shared(A_rating, r.rating);
    const QByteArrayView bytes = bytesOf(line);
    if (lineLeftOut) {
        if (r.rating >= 20) {
            // The kept line takes the stars when it is made (keepLineOf), as it does here.
            const QString& stars = pool.stars(r.rating, numbers);
            if (!keepsAsIs(stars)) return false;
            song.rating = stars;
            ratingConverted = true;
        }
    } else if (r.rating >= 20) {
        // The file's 0 to 100 scale becomes stars, in the song and in its kept line.
        const QString& stars = pool.stars(r.rating, numbers);
        LineBytes scan;
        scan.pairOfBlanks = holdsPairOfBlanks(line);
        const size_t at = ratingAt(line);
        scan.eqAt[A_rating] = at == std::string_view::npos ? -1 : static_cast<qsizetype>(at + 7);
        if (!keepWithValue(song.fileLine(), bytes, scan, scan.eqAt[A_rating], stars)) return false;
        song.rating = stars;
        ratingConverted = true;
    } else {
        song.fileLine().setUtf8(bytes.toByteArray());
    }
    song.sTime = decimalText(r.time);
    song.lengthMinsSecs = pool.length(static_cast<double>(r.time));
    song.songnum = shared(A_songnum, r.songnum);
    song.songs = shared(A_songs, r.songs);
    song.title = tidyName(valueText(bytesOf(r.title), false));
    song.syear = shownYear(shared(A_year, r.year));
    return true;
}

}  // namespace

struct SongsFromRecords::Made {
    Made(const QString& ipodRoot, bool linesLater)
        : linesLater(linesLater),
          drive(ipodRoot.left(2)),
          folders(platform::fs::toNative((drive + QLatin1Char('\\')).toStdString())),
          // Listed while the database is parsed.
          listingAhead(listMusicFoldersAhead(folders)) {}

    // What each thread that makes lines keeps from song to song: the values as the record
    // gives them, and apart from them those a line's reading gives, escaped.
    struct Worker {
        ValuePool pool{false};
        ValuePool linePool;
        AttrValues a;
        QString line, decoded, movieFlag;
        SongExtras::Noting noting;
        int failures = 0;
        bool converted = false;
    };

    const bool linesLater;
    const QString drive;
    FolderIndex folders;
    std::jthread listingAhead;  // declared after `folders`: it ends before they go
    const Numbers numbers;
    bool begun = false;
    std::vector<clsDbSong> songs;  // from 1, as the model's
    SongExtras extras;
    std::vector<std::unique_ptr<Worker>> workers;
    // With the lines made later: the songs that took theirs at once, and the kept lines made
    // later for the others, which go into the model's songs at the work file's gate.
    std::vector<char> lineNow;
    std::vector<SongLine> lateLines;
    std::array<QString, 256> lateStars;  // by the file's rating, made once each
};

SongsFromRecords::SongsFromRecords(const QString& ipodRoot, bool linesLater)
    : made_(std::make_unique<Made>(ipodRoot, linesLater)) {}

SongsFromRecords::~SongsFromRecords() = default;

void SongsFromRecords::begin(std::size_t songs, std::size_t parts, std::size_t workers) {
    Made& m = *made_;
    m.songs.resize(songs + 1);
    if (m.linesLater) {
        m.lineNow.assign(songs + 1, 0);
        m.lateLines.assign(songs + 1, SongLine());
    }
    m.extras.assign(songs, parts);
    m.workers.clear();
    for (size_t w = 0; w < workers; ++w) m.workers.push_back(std::make_unique<Made::Worker>());
    m.begun = true;
}

bool SongsFromRecords::begun() const {
    return made_->begun;
}

bool SongsFromRecords::take(const ipoddb::RecordSong& r) {
    Made& m = *made_;
    Made::Worker& w = *m.workers[r.worker];
    const size_t i = r.index + 1;
    clsDbSong& song = m.songs[i];
    const auto position = static_cast<qint32>(i);
    const bool lineLeftOut = m.linesLater && r.line.empty();
    if (!songFromRecord(song, position, r, w.pool, m.numbers, w.movieFlag, w.converted,
                        m.extras.seeds[i], lineLeftOut)) {
        // Handed again with its line.
        if (lineLeftOut) return false;
        // The line's own reading, as a song read from the work file would be; the line is
        // ASCII, whatever the texts it was made of.
        song = clsDbSong{};
        w.failures += readSong(song, position, bytesOf(r.line), true, w.line, w.linePool, w.a,
                               w.decoded, m.numbers, w.converted, m.extras.seeds[i]);
        w.movieFlag = w.a.v[A_movie_flag];
    }
    m.extras.note(i, song, w.movieFlag, m.drive, m.folders, m.numbers.locale,
                  m.extras.pathPieces[r.part], w.noting);
    if (m.linesLater && !lineLeftOut) m.lineNow[i] = 1;
    return true;
}

void SongsFromRecords::keepLine(std::size_t index, std::string_view line, std::uint32_t rating) {
    Made& m = *made_;
    const size_t i = index + 1;
    if (i >= m.lateLines.size() || m.lineNow[i]) return;
    QString& stars = m.lateStars[std::min<std::uint32_t>(rating, 255)];
    if (rating >= 20 && stars.isNull())
        stars = m.numbers.stars(ModMainCode::StarsOfFileRating(rating));
    keepLineOf(m.lateLines[i], line, rating, stars);
}

namespace {

// The songs the reading made from the database's records, taken into the model in place of
// the lines' reading: the song parts of the text are the work file's alone from here on.
void takeSongsMade(ReadRun& run, SongsFromRecords::Made& made) {
    const size_t parts = run.fromIPod->parts().size();
    for (size_t part = 1; part + 1 < parts; ++part) run.fromIPod->release(part);
    if (made.listingAhead.joinable()) made.listingAhead.join();
    model().songs = std::move(made.songs);
    // The song pass went by as the records were read; the splash still tells how far it came.
    if (const size_t n = model().songs.size() - 1; n > 0 && ModMainCode::formLoading()) {
        const size_t last = run.firstSongLine + n - 1;
        splash(QStringLiteral("Verify tracks: ") + QString::number(last / 10 * 10));
        pump();
    }
    static_cast<SongExtras&>(run) = std::move(made.extras);
    for (const auto& w : made.workers) {
        run.numberFailures += w->failures;
        if (w->converted) model().changed = true;
    }
    // The threads' pools hold a few hundred thousand values: they are freed beside the
    // steps that follow.
    platform::memory::releaseAside(
        [pools = std::make_shared<decltype(made.workers)>(std::move(made.workers))] {});
    made.workers.clear();
    if (run.progress.value() < 50) run.progress.value(50);
    keepSongsOfAnIPodGone(run);
}

// In file order: the path list, the files that are gone, the ids, "All songs", the
// seed. The bar's second half follows this step.
void checkSongsInOrder(ReadRun& run) {
    const size_t n = model().songs.size() - 1;
    run.positionOfSmallId.assign(4 * model().songs.size() + 64, 0);
    std::vector<QString>& paths = bound().songPathsToIndex;
    paths.reserve(paths.size() + n);
    qsizetype pathsSize = model().songPathList.size();
    for (const QString& piece : run.pathPieces) pathsSize += piece.size();
    model().songPathList.reserve(pathsSize);
    for (const QString& piece : run.pathPieces) model().songPathList += piece;
    std::vector<qint32> present;
    present.reserve(n);
    for (size_t i = 1; i < model().songs.size(); ++i) {
        clsDbSong& song = model().songs[i];
        const qint32 position = static_cast<qint32>(i);
        paths.push_back(std::move(run.lowerPaths[i]));
        song.FlagDelete = !run.fileThere[i];
        if (run.seeds[i] != std::numeric_limits<qint64>::min() && run.seeds[i] > model().maxDbid)
            model().maxDbid = run.seeds[i];
        if (const auto& number = run.numericIds[i]) {
            if (*number >= 0 && static_cast<size_t>(*number) < run.positionOfSmallId.size()) {
                qint32& at = run.positionOfSmallId[static_cast<size_t>(*number)];
                if (!at) at = position;
            } else {
                run.positionOfNumericId.try_emplace(*number, position);
            }
        } else
            run.positionOfId.try_emplace(song.ID, position);
        if (!song.FlagDelete) present.push_back(position);
        // Events run about once per progress interval: running them every few songs cost
        // more than the songs themselves.
        if (position % 256 == 0 && run.pumpDue()) {
            if (run.progress.value() < 100) run.progress.value(percentOf(n + i, 2 * n));
            pump();
        }
    }
    model().playlists[1].AddIDs(present);
    run.songCount = static_cast<qint32>(model().songs.size()) - 1;
    // The line last read, as a read line by line would leave it.
    if (run.songCount > 0) model().currentDbLine = model().songs.back().fileLine();
}

// The number a song id stands for, as canonicalNumber, from the file's bytes.
std::optional<qint64> canonicalNumber(QByteArrayView id) {
    const qsizetype sign = id.startsWith('-') ? 1 : 0;
    const qsizetype digits = id.size() - sign;
    if (digits < 1 || digits > 18) {
        if (digits == 19) return canonicalNumber(QStringView(QString::fromLatin1(id)));
        return std::nullopt;
    }
    if (id[sign] == '0' && (digits > 1 || sign)) return std::nullopt;
    qint64 v = 0;
    for (qsizetype i = sign; i < id.size(); ++i) {
        if (id[i] < '0' || id[i] > '9') return std::nullopt;
        v = v * 10 + (id[i] - '0');
    }
    return sign ? -v : v;
}

// The position of the song whose id is `id` as the file writes it, or 0 when no song
// carries it.
qint32 positionOfId(const ReadRun& run, QByteArrayView id) {
    if (auto number = canonicalNumber(id)) {
        if (*number >= 0 && static_cast<size_t>(*number) < run.positionOfSmallId.size())
            return run.positionOfSmallId[static_cast<size_t>(*number)];
        auto it = run.positionOfNumericId.find(*number);
        return it != run.positionOfNumericId.end() ? it->second : 0;
    }
    if (run.positionOfId.empty()) return 0;
    auto it = run.positionOfId.find(run.text(id));
    return it != run.positionOfId.end() ? it->second : 0;
}

// A line of the playlist part as text, its references to songs by id turned into
// positions; an id no song carries keeps its text.
QString renumberedLine(const ReadRun& run, QByteArrayView line) {
    QByteArray out;
    out.reserve(line.size());
    qsizetype from = 0;
    while (true) {
        const qsizetype at = line.indexOf(" id=\"", from);
        if (at < 0) break;
        const qsizetype valueStart = at + 5;
        const qsizetype close = line.indexOf('"', valueStart);
        if (close < 0) break;
        out += line.sliced(from, valueStart - from);
        const QByteArrayView value = line.sliced(valueStart, close - valueStart);
        if (const qint32 position = positionOfId(run, value)) {
            char digits[16];
            const auto end = std::to_chars(digits, digits + sizeof digits, position).ptr;
            out.append(digits, end - digits);
        } else {
            out += value;
        }
        from = close;
    }
    out += line.sliced(from);
    return run.text(out);
}

// The song position a member line names, or nothing when it names none (a failure when
// what is left is not a number). A position outside the song list is never looked up.
std::optional<qint32> memberPosition(QStringView view, qint32 songCount, int& failures) {
    qint32 pos = 0;
    bool ok = false;
    // The common form, `<add id="N" />`, read without building new texts.
    if (view.startsWith(QLatin1String("<add id=\"")) && view.endsWith(QLatin1String("\" />")))
        pos = view.sliced(9, view.size() - 13).toInt(&ok);
    if (!ok) {
        QString member = view.toString();
        member.remove(QLatin1String("<add id="));
        member.remove(QLatin1String("/>"), Qt::CaseInsensitive);
        member.remove(QLatin1Char('"'));
        pos = member.trimmed().toInt(&ok);
        if (!ok) {
            ++failures;
            return std::nullopt;
        }
    }
    if (pos < 1 || pos > songCount || pos >= static_cast<qint64>(model().songs.size()))
        return std::nullopt;
    return pos;
}

// The same for a member line as the file has it: the common form `<add id="N" />` is
// looked up straight from its bytes, any other goes through its text.
std::optional<qint32> memberPosition(ReadRun& run, QByteArrayView line) {
    if (line.startsWith("<add id=\"") && line.endsWith("\" />")) {
        const QByteArrayView id = line.sliced(9, line.size() - 13);
        if (!id.contains('"')) {
            qint32 pos = positionOfId(run, id);
            bool ok = pos != 0;
            // An id no song carries is taken as a position when it is a number.
            if (!ok) pos = run.text(id).toInt(&ok);
            if (ok) {
                if (pos < 1 || pos > run.songCount ||
                    pos >= static_cast<qint64>(model().songs.size()))
                    return std::nullopt;
                return pos;
            }
        }
    }
    const QString text = renumberedLine(run, line);
    return memberPosition(QStringView(text), run.songCount, run.numberFailures);
}

// One playlist from its start line at `start` and the member lines after it.
clsDbPlayList readPlaylist(ReadRun& run, size_t start) {
    clsDbPlayList pl;
    const QString& line = model().currentDbLine;
    // The name is the quoted value after the first "=": it may hold "=" itself, and the
    // plid is read from what follows its closing quote.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    const qsizetype open = eq < 0 ? -1 : line.indexOf(QLatin1Char('"'), eq + 1);
    const qsizetype close = open < 0 ? -1 : line.indexOf(QLatin1Char('"'), open + 1);
    QString namePiece;
    QString rest;
    if (close >= 0) {
        namePiece = line.mid(open + 1, close - open - 1);
        rest = line.mid(close + 1);
    } else {
        const QStringList pieces = line.split(QLatin1Char('='));
        namePiece = pieces.size() > 1 ? pieces[1] : QString();
        namePiece.remove(QLatin1String(" plid"), Qt::CaseInsensitive);
        namePiece.remove(QLatin1Char('"'));
    }
    const QStringList pieces = rest.split(QLatin1Char('='));
    QString plidPiece = pieces.size() > 1 ? pieces[1] : QString();
    pl.setIsPlayListPodCast(rest.toLower().contains(QLatin1String("podcast=\"1\"")));
    // Taken out of the line before it is decoded, the name may hold the iPod's double
    // quotes: the writer escapes them again.
    QString name = namePiece.trimmed();
    name.replace(QLatin1String("&quot;"), QLatin1String("\""), Qt::CaseInsensitive);
    pl.setPlayListName(decodeEntities(name));
    plidPiece.remove(QLatin1String(" >"));
    plidPiece.remove(QLatin1String("podcast"), Qt::CaseInsensitive);
    plidPiece.remove(QLatin1Char(' '));
    plidPiece.remove(QLatin1String("plid"), Qt::CaseInsensitive);
    plidPiece.remove(QLatin1Char('"'));
    pl.setPlayListPLID(plidPiece.trimmed());
    pl.setPlayListHash(QStringLiteral("####"));
    if (ModMainCode::formLoading()) {
        splash(QStringLiteral("Found playlist: ") + pl.PlayListName());
        pump();
    }
    const auto& lines = run.playlistLines;
    std::vector<qint32> members;
    for (size_t j = start + 1; j < lines.size(); ++j) {
        if (lines[j] == "</playlist>") break;
        auto pos = memberPosition(run, lines[j]);
        // Whether the song is there is looked up in the read's own small list: half a
        // million members would each reach into a different song's record.
        if (pos && run.fileThere[static_cast<size_t>(*pos)]) members.push_back(*pos);
    }
    pl.AddIDs(members);
    return pl;
}

// The text of attribute `name` of an element's line, entities decoded; empty when absent.
QString attributeOf(QStringView line, QLatin1StringView name) {
    const QString key = QStringLiteral(" ") + name + QStringLiteral("=\"");
    const qsizetype at = line.indexOf(key);
    if (at < 0) return {};
    const qsizetype from = at + key.size();
    const qsizetype to = line.indexOf(QLatin1Char('"'), from);
    return to < 0 ? QString() : decodeEntities(line.sliced(from, to - from));
}

// A kept smart-playlist block, from its start line to its closing line; its name and the
// members it lists (their references already positions) make the list that is shown.
void keepSmartBlock(ReadRun& run, size_t start) {
    clsDbSmartPlaylist shown;
    const auto& lines = run.playlistLines;
    for (size_t j = start; j < lines.size(); ++j) {
        const QString line = renumberedLine(run, lines[j]);
        const QStringView t = QStringView(line).trimmed();
        if (j == start) shown.setPlayListName(attributeOf(t, QLatin1StringView("name")));
        model().smartPlaylistText += t;
        model().smartPlaylistText += QLatin1Char('\n');
        if (t == QLatin1String("</smartplaylist>")) break;
        if (j == start ||
            !(t.startsWith(QLatin1String("<splcont ")) || t.startsWith(QLatin1String("<add "))))
            continue;
        bool ok = false;
        const qint32 pos = attributeOf(t, QLatin1StringView("id")).toInt(&ok);
        if (ok && pos >= 1 && pos <= run.songCount &&
            static_cast<size_t>(pos) < model().songs.size() &&
            run.fileThere[static_cast<size_t>(pos)])
            shown.AddID(pos);
    }
    model().smartPlaylistText += QLatin1Char('\n');
    model().iPodSmartPlaylists.push_back(std::move(shown));
}

void readPlaylists(ReadRun& run) {
    if (ModMainCode::formLoading()) splash(QStringLiteral("Building playlists..."));
    const auto& lines = run.playlistLines;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool isPlaylist = lines[i].startsWith("<playlist");
        const bool isSmart = !isPlaylist && lines[i].startsWith("<smartpla");
        if (!isPlaylist && !isSmart) continue;
        if (isPlaylist) {
            model().currentDbLine = renumberedLine(run, lines[i]);
            model().playlists.push_back(readPlaylist(run, i));
        } else {
            model().currentDbLine = renumberedLine(run, lines[i]).trimmed();
            keepSmartBlock(run, i);
        }
    }
}

// The six built-in smart playlists, from the songs.
void fillSmartPlaylists(ReadRun& run) {
    for (qint32 p = 1; p <= run.songCount; ++p) {
        const auto i = static_cast<size_t>(p);
        if (p % 256 == 0 && run.pumpDue()) pump();
        if (model().songs[i].FlagDelete) continue;
        if (run.yearUnreadable[i]) ++run.numberFailures;
        for (size_t list = 1; list <= 6; ++list)
            if (run.smartLists[i] & (1u << list)) model().smartPlaylists[list].AddID(p);
    }
}

// dbid.txt for the outside database tools: the largest seed plus 10000. It is replaced
// whole, so that a full disk never leaves the tools a cut-off number. A file that holds the
// number already is left as it is: every read of the database comes here, and the replacing
// waits for the disk.
void writeDbidFile() {
    auto native = platform::fs::toNative(
        (ModMainCode::GetTempFolder() + QStringLiteral("dbid.txt")).toStdString());
    if (!native) throw std::runtime_error("Path not found");
    const QString path = QString::fromStdString(native->string());
    const QByteArray content = QByteArray::number(model().maxDbid + 10000) + "\r\n";
    if (QFile held(path); held.open(QIODevice::ReadOnly) && held.read(64) == content) return;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size() || !f.commit())
        throw std::runtime_error(
            QStringLiteral("Could not write %1: %2").arg(path, f.errorString()).toStdString());
}

}  // namespace

namespace {

// The model from the work file at `path`, or from the lines `fromIPod` read from the iPod's
// database; the steps after the lines are had are the same for both.
bool parseDb(const QString& path, IPodRead* fromIPod) {
    QString probe = path;
    if (!fromIPod && !ModMainCode::PathExists(probe)) return false;

    ReadRun run(!ModMainCode::startingUp());
    // Songs made from the database's records, for the iPod the model is of.
    SongsFromRecords* made = fromIPod ? fromIPod->songsFromRecords() : nullptr;
    if (made && made->made().drive != ipod().root.left(2)) {
        // Made for another drive's paths: read from the work file their lines went to.
        if (!fromIPod->waitForWorkFile().empty()) return false;
        made = nullptr;
        fromIPod = nullptr;
    }
    if (!made) startListingFolders(run);
    if (run.progress) pump();
    if (!(fromIPod ? splitParts(run, *fromIPod, made) : splitLines(run, path))) {
        run.progress.close();
        criticalNoData();
        return false;
    }
    resetModel();
    takePlaylistPart(run);
    if (made) {
        takeSongsMade(run, made->made());
    } else {
        collectSongLines(run);
        notePartsOfSongs(run);
        readSongs(run);
    }
    checkSongsInOrder(run);
    readPlaylists(run);
    fillSmartPlaylists(run);
    if (run.numberFailures > 0) {
        run.proc.step(160, [&] {
            throw std::runtime_error(
                QStringLiteral("Type mismatch (%1 values that should be numbers are not)")
                    .arg(run.numberFailures)
                    .toStdString());
        });
    }
    std::srand(static_cast<unsigned>(QDateTime::currentMSecsSinceEpoch()));
    run.proc.step(170, [&] { writeDbidFile(); });

    model().songCount = run.songCount;
    model().playlistCount = static_cast<qint32>(model().playlists.size()) - 1;
    // Lines made later are written later: the model is the file's once the gate settled
    // them (SettleLateLines).
    if (fromIPod && fromIPod->linesLate()) return true;
    // The work file was written beside the read: the model is the file's only once it is.
    if (fromIPod && !fromIPod->waitForWorkFile().empty()) return false;
    ModelIsWorkFile();
    return true;
}

// For as long as it lives, one more of a kind of step that pumps events is running.
struct Counted {
    explicit Counted(int& count) : count_(count) { ++count_; }
    ~Counted() { --count_; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    int& count_;
};

int readsRunning = 0;
int changesRunning = 0;

// Asked while a read ran, carried out once it is over: a write (to the iPod too, or to the
// work file alone) and the read back of a written edit. Asked of a half-read model they
// would take songs off the iPod; dropped, the edit that asked would be lost.
bool writeAfterRead = false;
bool writeAfterReadToIPod = false;
std::optional<AfterReread> readBackAfterWork;

void workAskedDuringTheRead();

// Commands that read the songs again, asked while work ran (WhenWorkIsOver).
std::deque<std::function<void()>>& commandsAfterWork() {
    static std::deque<std::function<void()>> commands;
    return commands;
}

bool workUnderWay() {
    return readsRunning > 0 || changesRunning > 0 || wb().writing;
}

// From the event loop, once the work that ran is over: never inside its last steps.
void runCommandsAfterWork() {
    if (commandsAfterWork().empty()) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            while (!workUnderWay() && !commandsAfterWork().empty()) {
                const std::function<void()> command = std::move(commandsAfterWork().front());
                commandsAfterWork().pop_front();
                command();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace

bool ModelBeingRead() {
    return readsRunning > 0;
}

namespace {

bool parseDbHeld(const QString& path, IPodRead* fromIPod) {
    // A new model: the last one's lines are settled first.
    ModMainCode::AwaitWorkFile();
    // The read pumps events while the model is half built, and every view still names its
    // songs by the numbers of the model being replaced: nothing may act on songs meanwhile.
    bool read = false;
    {
        const std::shared_ptr<void> hold =
            services().holdWhileReading ? services().holdWhileReading() : nullptr;
        const Counted running(readsRunning);
        read = parseDb(path, fromIPod);
    }
    // The read frees on its way much of what it built (its lists, the threads' pools, the
    // file's mapping); the heaps would keep those pages for the whole run. They go back
    // while the program takes its next steps.
    platform::memory::releaseAside();
    if (readsRunning == 0) workAskedDuringTheRead();
    return read;
}

void workAskedDuringTheRead() {
    if (std::exchange(writeAfterRead, false)) {
        bool xmlOnly = !std::exchange(writeAfterReadToIPod, false);
        WriteDb(xmlOnly);
    }
    if (!wb().writing)
        if (const auto after = std::exchange(readBackAfterWork, std::nullopt))
            ReadBackWritten(*after);
    runCommandsAfterWork();
}

}  // namespace

bool ParseDB(const QString& path) {
    return parseDbHeld(path, nullptr);
}

bool ParseDB(IPodRead& read) {
    const bool parsed = parseDbHeld(WorkFilePath(), &read);
    // The model holds the songs: their lines and the work file are made now, beside the
    // steps that follow.
    if (parsed) read.beginLateLines();
    return parsed;
}

void ModelIsWorkFile() {
    wb().workFileSeen = workFileStamp();
    wb().workFileRefused = false;  // the model is the file again
    wb().workFileLost = false;
}

bool SettleLateLines(IPodRead& read) {
    if (!read.waitForWorkFile().empty()) {
        // No step may take the file for the model's: a write-back would put it on the iPod.
        wb().workFileLost = true;
        return false;
    }
    if (SongsFromRecords* made = read.songsFromRecords()) {
        SongsFromRecords::Made& m = made->made();
        std::vector<clsDbSong>& songs = model().songs;
        // The gate runs before any new model: the songs are still those the lines are of.
        if (songs.size() == m.lateLines.size())
            for (size_t i = 1; i < songs.size(); ++i)
                if (!m.lineNow[i]) songs[i].fileLine() = std::move(m.lateLines[i]);
        std::vector<SongLine>().swap(m.lateLines);
        // The line last read, as a read line by line would leave it, when no playlist
        // followed the songs.
        if (model().currentDbLine.isEmpty() && songs.size() > 1)
            model().currentDbLine = songs.back().fileLine();
    }
    ModelIsWorkFile();
    return true;
}

// ----------------------------------------------------------------------- writing

namespace {

// A star value as the file's 0 to 100 scale: whole stars exactly as before, and a
// fractional value (3.5 stars from a rating of 70) back to the number it came from.
std::optional<QString> fileRating(const QString& stars, const QLocale& locale) {
    static const char* whole[] = {"1", "2", "3", "4", "5"};
    for (int i = 0; i < 5; ++i)
        if (stars == QLatin1String(whole[i]))
            return QString::number(ModMainCode::FileRatingOfStars(i + 1));
    auto v = parseNumber(stars, locale);
    if (v && *v > 0 && *v < 5 && std::floor(*v) != *v)
        return QString::number(ModMainCode::FileRatingOfStars(*v));
    return std::nullopt;
}

QString escapeName(const QString& name) {
    QString out = name;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return out;
}

// Song references in the kept smart-playlist blocks were turned into positions by the
// reader; they go back to the songs' own ids, as the playlists' members do.
QString smartTextWithIds() {
    return rewriteIdReferences(model().smartPlaylistText, [](QStringView value, QString& out) {
        bool ok = false;
        qint32 pos = value.toInt(&ok);
        if (!ok || pos < 1 || static_cast<size_t>(pos) >= model().songs.size()) return false;
        out += model().songs[static_cast<size_t>(pos)].ID;
        return true;
    });
}

// A song's id as the playlists name it, as UTF-8: nearly always plain digits, which are
// their own bytes.
std::string idBytes(const QString& id) {
    std::string out(static_cast<size_t>(id.size()), '\0');
    for (qsizetype i = 0; i < id.size(); ++i) {
        const char16_t c = id[i].unicode();
        if (c >= 0x80) return id.toStdString();
        out[static_cast<size_t>(i)] = static_cast<char>(c);
    }
    return out;
}

// One write of the model: what its steps hand on to each other.
struct WriteRun {
    WriteRun()
        : proc(QStringLiteral("Mellowin.modDB.WriteDb")),
          progress(true, QStringLiteral("Updating changes")) {}

    void label(qint64 record) {
        progress.label(QStringLiteral("Writing record ") + QString::number(record));
    }

    // The new work file, beside the old one, takes the songs part as it is made. What goes
    // wrong is kept for the write's step and told there; the bytes after it are dropped.
    void openFile() {
        const auto native = platform::fs::toNative(WorkFilePath().toStdString());
        if (!native) {
            error = "Path not found";
            return;
        }
        target = *native;
        file = std::make_unique<QTemporaryFile>(QString::fromStdString(native->string()) +
                                                QStringLiteral(".XXXXXX"));
        if (!file->open()) error = file->errorString().toStdString();
    }
    void put(QByteArrayView bytes) {
        if (!error.empty()) return;
        if (file->write(bytes.data(), bytes.size()) != bytes.size())
            error = file->errorString().toStdString();
    }

    // The edits against the work file as the iPod's database last stood, found as the songs
    // part is made, from that file mapped meanwhile: the writer tool then needs no more.
    void findEdits() {
        if (wb().iPodDbTextSize <= 0 || wb().iPodDbSeen.isEmpty()) return;
        const auto kept = platform::fs::toNative(iPodDbTextPath().toStdString());
        if (!kept) return;
        base.setFileName(QString::fromStdString(kept->string()));
        if (!base.open(QIODevice::ReadOnly) || base.size() != wb().iPodDbTextSize) return;
        uchar* map = base.map(0, base.size());
        if (!map) return;
        ::madvise(map, static_cast<size_t>(base.size()), MADV_SEQUENTIAL | MADV_WILLNEED);
        edits.emplace(
            std::string_view(reinterpret_cast<const char*>(map), static_cast<size_t>(base.size())),
            wb().iPodDbSeen.toStdString());
        // Songs added since the base was read are more than the edits can say.
        if (!edits->possible() || edits->songs() + 1 != model().songs.size()) {
            edits.reset();
            return;
        }
        songEdits.resize(model().songs.size());
    }
    // The song at `position` as its line is made or left out (deleted).
    void findEdit(size_t position, const clsDbSong& s, const QByteArray* line) {
        if (!edits || noEdits.load(std::memory_order_relaxed)) return;
        std::optional<ipoddb::SongEdit> e;
        if (!line) {
            const std::string id = idBytes(s.ID);
            e = edits->deleted(position - 1, id);
        } else if (!line->contains('\r')) {
            e = edits->compare(position - 1, std::string_view(line->constData(), line->size()));
        }
        if (!e)
            noEdits = true;
        else if (!line || !e->values.empty())
            songEdits[position] = std::move(e);
    }
    // The edit list once the whole file is made: nothing when a song asked for more.
    void finishEdits() {
        if (edits && !noEdits) {
            std::vector<ipoddb::SongEdit> changed, gone;
            for (size_t i = 1; i < songEdits.size(); ++i) {
                if (!songEdits[i]) continue;
                (songEdits[i]->values.empty() ? gone : changed).push_back(std::move(*songEdits[i]));
            }
            editList = edits->finish(std::move(changed), std::move(gone),
                                     std::string_view(doc.constData(), doc.size()));
        }
        edits.reset();
        std::vector<std::optional<ipoddb::SongEdit>>().swap(songEdits);
        base.close();
    }

    platform::errors::Procedure proc;
    Progress progress;
    QFile base;
    std::optional<ipoddb::EditListMaker> edits;
    // Each song's edit against the base, by its position, made on the cores that make its
    // line; one that is more than values changed leaves the write without edits.
    std::vector<std::optional<ipoddb::SongEdit>> songEdits;
    std::atomic<bool> noEdits{false};
    std::optional<ipoddb::EditList> editList;
    std::filesystem::path target;
    std::unique_ptr<QTemporaryFile> file;
    std::string error;
    // All after the songs part, made once the songs are written.
    QByteArray doc;
    // Which songs made it into the file: only those may be named by a playlist.
    std::vector<char> written;
    // Their ids as the playlists write them, made with the songs' lines: half a million
    // members would each reach into a different song's record for it.
    std::vector<std::string> ids;
    qint64 counter = 0;
};

// The songs part. The songs' own line edits and their bytes are made on all cores, each
// song on its own, and written into the file in order while the next ones are made.
void writeSongsPart(WriteRun& run) {
    size_t members = 0;
    for (size_t p = 2; p < model().playlists.size(); ++p)
        members += model().playlists[p].entries().size();
    run.doc.reserve(static_cast<qsizetype>(members * 24 + 4096));
    run.openFile();
    run.put("<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>\n");
    const size_t upper = model().songs.size() - 1;
    run.written.assign(model().songs.size(), 0);
    run.ids.assign(model().songs.size(), std::string());
    std::atomic<bool> linesEdited{false};
    const QLocale locale = QLocale::system();
    inOrderOnAllCores(
        upper, 1024,
        [&](size_t from, size_t to, QByteArray& out) {
            out.reserve(static_cast<qsizetype>((to - from) * 900));
            bool edited = false;
            for (size_t i = from + 1; i <= to; ++i) {
                clsDbSong& s = model().songs[i];
                if (s.FlagDelete) {
                    run.findEdit(i, s, nullptr);
                    continue;
                }
                if (auto r = fileRating(s.rating, locale)) {
                    if (!replaceValueInPlace(s.fileLine(), QLatin1String("rating"), *r))
                        s.fileLine() =
                            setAttributeInLine(QStringLiteral("rating"), *r, s.fileLine());
                    edited = true;
                }
                if (s.artworkcnt == QLatin1String("0")) {
                    for (const char* a : {"dbid_1", "artworkcnt", "artworksize", "dbid_2"})
                        if (removeAttributeInPlace(s.fileLine(), QString::fromLatin1(a)))
                            edited = true;
                }
                out += "   ";
                out += s.fileLine().utf8();
                out += '\n';
                run.findEdit(i, s, &s.fileLine().utf8());
                run.written[i] = 1;
                run.ids[i] = idBytes(s.ID);
            }
            // The file holds no carriage returns.
            if (out.contains('\r')) out.replace("\r", "");
            if (edited) linesEdited = true;
        },
        [&](const QByteArray& out) { run.put(out); },
        [&](size_t done) {
            run.label(static_cast<qint64>(done));
            run.progress.value(percentOf(done, upper));
            run.progress.repaint();
        });
    if (linesEdited) model().changed = true;
    run.counter = static_cast<qint64>(upper);
    run.label(run.counter);
    run.progress.value(100);
    pump();
    run.doc += " </files>\n\n";
}

void writePlaylist(WriteRun& run, const clsDbPlayList& pl) {
    QByteArray& doc = run.doc;
    doc += (QStringLiteral("<playlist name=\"") + escapeName(pl.PlayListName()) +
            QStringLiteral("\" plid=\"") + pl.PlayListPLID() + QLatin1Char('"'))
               .toUtf8();
    if (pl.isPlayListPodCast()) doc += " podcast=\"1\"";
    doc += " >\n";
    for (qint32 k = 1; k <= pl.PlayListCount(); ++k) {
        auto pos = static_cast<size_t>(pl.ReadSongID(k));
        // A song deleted with another playlist is left out here too.
        if (pos >= 1 && pos < run.written.size() && run.written[pos]) {
            const std::string& id = run.ids[pos];
            doc += "  <add id=\"";
            doc.append(id.data(), static_cast<qsizetype>(id.size()));
            doc += "\" />\n";
        }
    }
    doc += "</playlist>\n\n";
}

// The playlists part ("All songs" is never written), then the kept smart playlists.
void writePlaylistsPart(WriteRun& run) {
    const size_t plUpper = model().playlists.size() - 1;
    for (size_t p = 2; p <= plUpper; ++p) {
        run.label(run.counter);
        ++run.counter;
        pump();
        if (!model().playlists[p].FlagDelete()) writePlaylist(run, model().playlists[p]);
        run.progress.value(percentOf(p, plUpper));
    }
    run.doc += smartTextWithIds().toUtf8() + "\n</gnuPod>\n";
    if (run.doc.contains('\r')) run.doc.replace("\r", "");
    run.finishEdits();
    run.progress.value(100);
    pump();
}

// The file is replaced whole or not at all. It is not waited onto the disk: every start
// extracts the work file from the iPod afresh, so after a power cut the next start never
// reads this copy, and the wait cost more than the write.
void writeWorkFile(WriteRun& run) {
    run.doc += "\r\n";
    run.put(run.doc);
    if (run.error.empty() && !run.file->flush()) run.error = run.file->errorString().toStdString();
    if (!run.error.empty()) throw std::runtime_error(run.error);
    QTemporaryFile& f = *run.file;
    // Keeps what the file it replaces allowed; a new one stays private to the user.
    std::error_code ec;
    const auto old = std::filesystem::status(run.target, ec);
    if (!ec && std::filesystem::exists(old))
        std::filesystem::permissions(f.fileName().toStdString(), old.permissions(), ec);
    f.close();
    std::filesystem::rename(f.fileName().toStdString(), run.target, ec);
    if (ec) throw std::runtime_error(ec.message());
    f.setAutoRemove(false);
}

QString batchPath() {
    return ipod().root + QStringLiteral("mlwU.bat");
}

// The write batch on the iPod root. It is written whole or not at all: a cut-off batch
// would run a cut-off command line.
void writeBatch() {
    const QString programFolder = QString::fromStdString(platform::fs::programFolder());
    const QByteArray text = (programFolder.left(2) + QStringLiteral("\r\nCD ") + programFolder +
                             QStringLiteral("\r\n") + WriterCommandLine() + QStringLiteral("\r\n"))
                                .toUtf8();
    auto native = platform::fs::toNative(batchPath().toStdString());
    if (!native) throw std::runtime_error("Path not found");
    if (const auto failed = ModMainCode::WriteFileWhole(*native, text))
        throw std::runtime_error(failed->toStdString());
}

QString lastModified(const QString& windowsPath) {
    auto native = platform::fs::toNative(windowsPath.toStdString());
    QFileInfo info(native ? QString::fromStdString(native->string()) : QString());
    return ModMainCode::GeneralDate(info.lastModified());
}

// The edits this write found are put down for the writer tool beside the work file. A list
// that could not be put down is none: the tool then reads the work file, which holds them too.
void handEdits(WriteRun& run) {
    wb().editList.clear();
    if (!run.editList) return;
    const auto work = platform::fs::toNative(WorkFilePath().toStdString());
    if (!work) return;
    const std::string path = work->string() + ".edits";
    try {
        ipoddb::writeFileAtomically(path, ipoddb::formatEditList(*run.editList), false);
        wb().editList = path;
    } catch (const std::exception& e) {
        AppendDebugDump(QStringLiteral("the edits for the iPod's database: ") + e.what());
    }
    run.editList.reset();
}

void dropEdits() {
    if (wb().editList.empty()) return;
    std::error_code ec;
    std::filesystem::remove(wb().editList, ec);
    wb().editList.clear();
}

// The writer tool turns the work file into the iPod's database; the times after it are
// what the main window's close compares.
WriterOutcome updateIPod(WriteRun& run) {
    run.progress.label(QStringLiteral("Updating iPod..."));
    pump();
    const WriterOutcome outcome = RunWriterTool();
    if (outcome != WriterOutcome::Written) return outcome;
    run.proc.step(48, [&] {
        if (services().saveSetting)
            services().saveSetting(
                settings::kModTime.section(), settings::kModTime.key(),
                lastModified(ipod().root + QStringLiteral("iPod_Control\\iTunes\\iTunesDB")));
        model().dbModTime = lastModified(WorkFilePath());
    });
    return outcome;
}

// The model read from the iPod afresh, dropping what this copy had not written: the user
// chose the iPod's songs as another program left them.
void rereadFromIPod() {
    wb().rereadFromIPod = false;
    const auto read = IPodRead::start(ipod().root, true);
    const bool made = read && read->waitForLines([] { pump(); });
    if (made)
        NoteIPodDatabaseStamp(read->stamp());
    else
        NoteIPodDatabaseRead();
    emit events().aboutToReread();
    if (made)
        ParseDB(*read);
    else
        ParseDB(WorkFilePath());
    // Once the work file stands: it is the base later edits are measured from.
    NoteWorkFileIsIPods();
    emit events().reread(AfterReread::AllSongs);
    model().changed = false;
    wb().iPodBehind = false;
    wb().workFileAhead = false;
    wb().workFileSeen = workFileStamp();
    wb().writtenInStep.clear();
}

// The whole work file, or nothing when it cannot be read.
std::optional<QByteArray> fileBytes(const QString& windowsPath) {
    const auto native = platform::fs::toNative(windowsPath.toStdString());
    if (!native) return std::nullopt;
    QFile f(QString::fromStdString(native->string()));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

std::optional<QByteArray> workFileBytes() {
    return fileBytes(WorkFilePath());
}

// The work file as the iPod's database last stood (NoteWorkFileIsIPods), while its copy is
// whole: nothing when there is none or it was cut short.
std::optional<QByteArray> iPodDbText() {
    if (wb().iPodDbTextSize < 0) return std::nullopt;
    std::optional<QByteArray> text = fileBytes(iPodDbTextPath());
    if (!text || text->size() != wb().iPodDbTextSize) return std::nullopt;
    return text;
}

// The model read from the work file a write merged with another program's database. Once
// the iPod holds that file it is where later edits are measured from; while it does not
// (the writer failed), the next write merges from the same start again.
void rereadMerged() {
    wb().rereadMerged = false;
    emit events().aboutToReread();
    ParseDB(WorkFilePath());
    emit events().reread(AfterReread::AllSongs);
    wb().writtenInStep.clear();
    model().changed = wb().iPodBehind;
    if (!wb().iPodBehind) {
        NoteIPodDatabaseRead();
        NoteWorkFileIsIPods();
    } else if (wb().mergedOnto) {
        // The model now holds the other program's changes: measured from the old start,
        // they would count as this copy's own at the next merge.
        NoteIPodDatabaseText(*wb().mergedOnto, wb().mergedOntoStamp);
    }
    wb().mergedOnto.reset();
    wb().mergedOntoStamp.clear();
}

void removeBatch() {
    if (auto native = platform::fs::toNative(batchPath().toStdString())) {
        std::error_code ec;
        std::filesystem::remove(*native, ec);
    }
}

// Whether the write left no song and no playlist out, so that a read of the file would
// give every song the position it has now.
bool keptEveryPosition() {
    for (size_t i = 1; i < model().songs.size(); ++i)
        if (model().songs[i].FlagDelete) return false;
    for (size_t p = 2; p < model().playlists.size(); ++p)
        if (model().playlists[p].FlagDelete()) return false;
    return true;
}

// What a read of the file just written would change in the model, done in place: each
// rating the write put in the file's scale goes back to stars, the built-in smart
// playlists are made afresh, and the model counts as changed when a rating was converted.
void readBackInPlace() {
    const size_t n = model().songs.size() - 1;
    std::vector<std::uint8_t> lists(n + 1, 0);
    std::atomic<bool> converted{false};
    const Numbers numbers;
    onAllCores(
        n,
        [&](Ranges& ranges, std::atomic<size_t>&) {
            bool any = false;
            size_t from, to;
            while (ranges.take(from, to)) {
                for (size_t i = from + 1; i <= to; ++i) {
                    clsDbSong& song = model().songs[i];
                    const QByteArray& line = song.fileLine().utf8();
                    const qsizetype at = findAttributeBytes(line, QLatin1String("rating"));
                    const QByteArrayView value =
                        at < 0 ? QByteArrayView() : valueBytesAt(line, at + 7);
                    const auto r = parseNumber(
                        value.isEmpty() ? QStringLiteral("0") : QString::fromUtf8(value),
                        numbers.locale);
                    if (r && *r >= 20) {
                        const QString stars = numbers.stars(ModMainCode::StarsOfFileRating(*r));
                        if (!replaceValueInPlace(song.fileLine(), QLatin1String("rating"), stars))
                            song.fileLine() = setAttributeInLine(QStringLiteral("rating"), stars,
                                                                 song.fileLine());
                        song.rating = stars;
                        any = true;
                    }
                    char yearUnreadable = 0;
                    lists[i] = smartListsOf(song, song.movie_flag(), numbers.locale, yearUnreadable,
                                            describesVideo(song.fdesc));
                }
            }
            if (any) converted = true;
        },
        [](size_t) {});
    for (int list = 1; list <= 6; ++list) {
        clsDbSmartPlaylist fresh;
        fresh.setPlayListName(model().smartPlaylists[static_cast<size_t>(list)].PlayListName());
        model().smartPlaylists[static_cast<size_t>(list)] = std::move(fresh);
    }
    for (size_t i = 1; i <= n; ++i)
        for (size_t list = 1; list <= 6; ++list)
            if (lists[i] & (1u << list)) model().smartPlaylists[list].AddID(static_cast<qint32>(i));
    model().changed = converted;
}

}  // namespace

QString WriterCommandLine() {
    // No shell ever sees this line, but its quoting must still hold: a double quote in
    // the iPod's name would end the name early.
    QString name = ipod().name;
    name.replace(QLatin1Char('"'), QLatin1Char('\''));
    QString cmd = QStringLiteral("toipod.exe -m=") + ipod().root.left(2) +
                  QStringLiteral(" -n=\"") + name + QLatin1Char('"');
    if (!ipod().firewireGuid.isEmpty()) cmd += QStringLiteral(" --fwguid=") + ipod().firewireGuid;
    return cmd;
}

bool WriteDb(bool& bXmlOnly) {
    if (!ModMainCode::dbEditEnabled()) return false;
    // Written from the songs' lines, onto the work file: both settled first, and never onto
    // a file whose write failed, which does not hold the model.
    ModMainCode::AwaitWorkFile();
    if (wb().workFileLost) return false;
    // A model still being read holds only part of the songs and playlists: written, it
    // would take the rest off the iPod. It is written once the read is over.
    if (ModelBeingRead()) {
        writeAfterRead = true;
        if (!bXmlOnly) writeAfterReadToIPod = true;
        return false;
    }
    // The write pumps events; a write asked for meanwhile runs once this one is done.
    if (wb().writing) {
        wb().writeRequestedAgain = true;
        wb().writtenInStep.clear();  // the model now holds what the file being written lacks
        if (!bXmlOnly) model().changed = true;
        return false;
    }
    wb().writing = true;
    model().changed = false;
    WriterOutcome outcome = WriterOutcome::Written;
    bool iPodWritten = false;
    {
        WriteRun run;
        if (run.progress) pump();
        run.findEdits();
        writeSongsPart(run);
        writePlaylistsPart(run);
        // The writer tool never runs on a work file that failed to write.
        const bool fileWritten = run.proc.step(40, [&] { writeWorkFile(run); });
        wb().writtenInStep = fileWritten && keptEveryPosition() ? workFileStamp() : QString();
        wb().workFileRefused = !fileWritten;
        // From here the work file is this copy's own, while the writer tool still runs.
        if (fileWritten) {
            wb().workFileSeen = workFileStamp();
            wb().mergedOnto.reset();
            wb().mergedOntoStamp.clear();
        }
        if (model().changed || wb().iPodBehind) bXmlOnly = false;
        if (!bXmlOnly && fileWritten) {
            handEdits(run);
            outcome = updateIPod(run);
            iPodWritten = outcome == WriterOutcome::Written;
            dropEdits();
        }
        if (!bXmlOnly && !fileWritten) {
            wb().iPodBehind = true;
            outcome = WriterOutcome::NotWritten;
        }
        if (bXmlOnly && fileWritten) wb().workFileAhead = true;
        if (fileWritten) wb().workFileSeen = workFileStamp();
    }
    removeBatch();
    wb().writing = false;
    // Told once the progress window is gone; an iPod pulled out meanwhile is told gone by
    // the presence check instead.
    if (outcome == WriterOutcome::NotWritten && ModMainCode::IPodPresent(ipod().root))
        TellIPodNotUpdated();
    if (wb().rereadFromIPod && !wb().writeRequestedAgain) rereadFromIPod();
    if (wb().rereadMerged && !wb().writeRequestedAgain) rereadMerged();
    if (wb().writeRequestedAgain) {
        wb().writeRequestedAgain = false;
        bool again = false;
        WriteDb(again);
    }
    // An edit made among this write's events is in the file now: its read back follows.
    if (!wb().writing && !ModelBeingRead())
        if (const auto after = std::exchange(readBackAfterWork, std::nullopt))
            ReadBackWritten(*after);
    runCommandsAfterWork();
    return iPodWritten;
}

// ----------------------------------------------------------------- playlists

void AddNewPlaylist() {
    auto typed = platform::ui::InputBox(QStringLiteral("Enter name of new playlist:"),
                                        QStringLiteral("Add new playlist"), QString());
    QString name = typed.value_or(QString()).trimmed();
    name.replace(QLatin1Char('"'), QLatin1Char('\''));
    // Asked before the name is looked at: after an empty or cancelled entry too.
    const bool podcast =
        platform::ui::MsgBox(
            QStringLiteral("Is new playlist ") + name + QStringLiteral(" a Podcast playlist?"),
            platform::ui::mb::YesNo,
            QStringLiteral("Make playlist for Podcasts?")) == platform::ui::mb::Yes;
    if (name.isEmpty()) return;
    for (qint32 i = 1;
         i <= model().playlistCount && static_cast<size_t>(i) < model().playlists.size(); ++i) {
        if (model().playlists[static_cast<size_t>(i)].PlayListName().toLower() == name.toLower()) {
            platform::ui::MsgBox(name + QStringLiteral(" already exists."),
                                 platform::ui::mb::OkOnly, QStringLiteral("Playlist exists"));
            return;
        }
    }
    // The date and hour make the id; a second playlist in the same hour takes the next
    // free number so that the iPod never sees two playlists with one id.
    qint64 plid = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHH")).toLongLong();
    QSet<QString> used;
    for (const auto& pl : model().playlists) used.insert(pl.PlayListPLID());
    while (used.contains(QString::number(plid))) ++plid;

    ++model().playlistCount;
    model().playlists.resize(static_cast<size_t>(model().playlistCount) + 1);
    clsDbPlayList pl;
    pl.setFlagDelete(false);
    pl.setIsPlayListPodCast(podcast);
    pl.setPlayListPLID(QString::number(plid));
    pl.setPlayListName(name);
    model().playlists[static_cast<size_t>(model().playlistCount)] = std::move(pl);
    model().changed = true;
}

void DeletePlaylist(qint32 playlistNumber) {
    model().changed = true;
    int answer = platform::ui::mb::No;
    if (services().songGridRows && services().songGridRows() >= 1) {
        answer = platform::ui::MsgBox(
            QStringLiteral("Do you want to permanently delete the songs in this playlist as well?"),
            platform::ui::mb::YesNoCancel | platform::ui::mb::Question, QStringLiteral("Mellowin"));
        if (answer == platform::ui::mb::Cancel) return;
    }
    if (playlistNumber >= 1 && playlistNumber <= model().playlistCount &&
        static_cast<size_t>(playlistNumber) < model().playlists.size()) {
        clsDbPlayList& pl = model().playlists[static_cast<size_t>(playlistNumber)];
        pl.setFlagDelete(true);
        if (answer == platform::ui::mb::Yes) {
            for (qint32 k = 1; k <= pl.PlayListCount(); ++k) {
                auto pos = static_cast<size_t>(pl.ReadSongID(k));
                if (pos >= 1 && pos < model().songs.size()) model().songs[pos].FlagDelete = true;
            }
        }
    }
    model().changed = true;
    bool xmlOnly = false;
    WriteDb(xmlOnly);
}

void AppendDebugDump(const QString& dumpText) {
    // The dump lives in the temp folder: there is no drive C: to put it on.
    auto native = platform::fs::toNative(
        (ModMainCode::GetTempFolder() + QStringLiteral("dump_mlw.txt")).toStdString());
    if (!native) return;
    QFile f(QString::fromStdString(native->string()));
    if (f.open(QIODevice::Append)) f.write((dumpText + QStringLiteral("\r\n")).toUtf8());
}

// ----------------------------------------------------------------- reading again

DatabaseEvents& events() {
    static DatabaseEvents e;
    return e;
}

bool ChangeRunning() {
    return changesRunning > 0;
}

void WhenWorkIsOver(std::function<void()> command) {
    if (!workUnderWay()) return command();
    commandsAfterWork().push_back(std::move(command));
}

bool ReadAgain(AfterReread after, const std::function<bool()>& change) {
    // Among the events of a write, a read or a change: the work file is about to change,
    // and the model holds edits no file has yet. Nothing runs; the user tries again.
    if (workUnderWay()) {
        platform::ui::MsgBox(QStringLiteral("Mellowin is still updating the iPod's songs. "
                                            "Please try again once it is done."),
                             platform::ui::mb::OkOnly | platform::ui::mb::Exclamation,
                             QStringLiteral("Mellowin"));
        return false;
    }
    // The tools the change runs work on the work file: never on one that does not hold the
    // model.
    ModMainCode::AwaitWorkFile();
    if (wb().workFileLost) return false;
    // The read replaces the model by the file: edits only the model holds would be lost.
    if (model().changed) {
        bool xmlOnly = true;
        WriteDb(xmlOnly);
    }
    if (change) {
        const Counted running(changesRunning);
        if (!change()) return false;
    }
    emit events().aboutToReread();
    const bool read = ParseDB(WorkFilePath());
    emit events().reread(after);
    return read;
}

bool ReadBackWritten(AfterReread after) {
    ModMainCode::AwaitWorkFile();
    // An edit made among the events of a write or a read under way: the write it asked for
    // comes after that one, and the file holds neither it nor the model's other edits yet.
    // Read back now, the file would take them away; it is read back once they are in it.
    if (wb().writing || ModelBeingRead()) {
        readBackAfterWork = after;
        return true;
    }
    // A write the work file did not take is told by the write; reading the old file back
    // would take the user's edits away, so they stay in the model for the next write.
    if (wb().workFileRefused) return false;
    if (wb().writtenInStep.isEmpty() || workFileStamp() != wb().writtenInStep) {
        emit events().aboutToReread();
        const bool read = ParseDB(WorkFilePath());
        emit events().reread(after);
        return read;
    }
    readBackInPlace();
    emit events().refreshed();
    return true;
}

bool WriteRunning() {
    return wb().writing;
}

bool WorkFileChangedElsewhere() {
    ModMainCode::AwaitWorkFile();
    return !wb().workFileSeen.isEmpty() && workFileStamp() != wb().workFileSeen;
}

void NoteIPodDatabaseRead() {
    wb().iPodDbSeen = iPodDbStamp();
}

void NoteIPodDatabaseStamp(const QByteArray& stamp) {
    wb().iPodDbSeen = stamp;
}

bool IPodDatabaseChangedElsewhere() {
    return !wb().iPodDbSeen.isEmpty() && iPodDbStamp() != wb().iPodDbSeen;
}

bool IPodBehind() {
    return wb().iPodBehind;
}

bool WorkFileAhead() {
    return wb().workFileAhead;
}

void NoteWorkFileIsIPods() {
    wb().iPodDbTextSize = -1;
    const auto work = platform::fs::toNative(WorkFilePath().toStdString());
    const auto kept = platform::fs::toNative(iPodDbTextPath().toStdString());
    if (!work || !kept) return;
    // A second name on the file, not a copy: every writer of the work file leaves the file
    // under that name as it is. A base that could not be kept counts as none: the next write
    // then asks before writing over another program's songs.
    try {
        wb().iPodDbTextSize =
            static_cast<qint64>(ipoddb::keepWorkFileBase(work->string(), kept->string()));
    } catch (const std::exception& e) {
        std::error_code ec;
        std::filesystem::remove(*kept, ec);
        AppendDebugDump(QStringLiteral("the iPod's database kept to merge from: ") + e.what());
    }
}

void NoteIPodDatabaseText(const QByteArray& text, const QByteArray& stamp) {
    wb().iPodDbTextSize = -1;
    wb().iPodDbSeen = stamp;
    const auto kept = platform::fs::toNative(iPodDbTextPath().toStdString());
    // A copy that could not be put down counts as none: the next write then asks before
    // writing over another program's songs instead of merging from a wrong start.
    if (!kept || ModMainCode::WriteFileWhole(*kept, text)) return;
    wb().iPodDbTextSize = text.size();
}

namespace {

enum class Merge { Done, Failed, Impossible };

// The iPod's database changed since this copy read it: it is read again and this copy's
// edits, which the work file holds, are brought onto it, so that what the other program
// deleted stays deleted and what it added stays. Failed: the iPod's database could not be
// read or the merged file not written (the work file is as it was); Impossible: there is
// nothing to measure the edits from, or a file is no work file.
// `base` is the database the work file's edits are measured from; `theirs` gives the database
// as it was read for the merge, from which a merge once more in the same write measures.
// What the merge left out of this copy's work is said: the edits of songs and playlists the
// other program deleted, and songs added here whose files are gone from the iPod.
void tellLeftOutOfMerge(const MergeAnswer& merged) {
    if (merged.dropped.empty() && merged.lost.empty()) return;
    const auto lines = [](const std::vector<std::string>& what) {
        QString text;
        for (const std::string& w : what)
            text += QStringLiteral("\r\n") + QString::fromStdString(w);
        return text;
    };
    QString text;
    if (!merged.dropped.empty())
        text += QStringLiteral(
                    "Another program deleted from the iPod what was changed here, so "
                    "these changes are not on the iPod:") +
                lines(merged.dropped);
    if (!merged.lost.empty())
        text += QString(text.isEmpty() ? "" : "\r\n\r\n") +
                QStringLiteral(
                    "These songs added here are left out: their files are no longer "
                    "on the iPod.") +
                lines(merged.lost);
    platform::ui::MsgBox(text, platform::ui::mb::OkOnly | platform::ui::mb::Exclamation,
                         QStringLiteral("Mellowin"));
}

Merge mergeOntoIPod(const QByteArray& base, QByteArray& theirsRead) {
    const auto native = platform::fs::toNative(WorkFilePath().toStdString());
    const std::optional<QByteArray> ours = workFileBytes();
    if (base.isEmpty() || !native || !ours) return Merge::Impossible;
    const auto putOursBack = [&] { ModMainCode::WriteFileWhole(*native, *ours); };
    ModMainCode::ExtractDatabase(ipod().root);
    const std::optional<QByteArray> theirs = workFileBytes();
    if (!theirs || theirs->isEmpty()) {
        putOursBack();
        return Merge::Failed;
    }
    const QString drive = ipod().root.left(2);
    FolderIndex folders(platform::fs::toNative((drive + QLatin1Char('\\')).toStdString()));
    MergeQuestions questions;
    questions.fileExists = [&](const std::string& colonPath) {
        return folders.exists(ColonPathToBackslash(QString::fromStdString(colonPath)).toLower());
    };
    questions.keepOurs = [](int count, const std::string& example) {
        return platform::ui::MsgBox(
                   QStringLiteral("The songs on this iPod were changed by another program after "
                                  "Mellowin read them. Both changes are kept, but %1 of the same "
                                  "values were changed here too (such as %2).\r\n\r\nWrite the "
                                  "values changed here over them? (No keeps the other program's "
                                  "values.)")
                       .arg(count)
                       .arg(QString::fromStdString(example)),
                   platform::ui::mb::YesNo | platform::ui::mb::Question,
                   QStringLiteral("Mellowin")) == platform::ui::mb::Yes;
    };
    MergeAnswer merged;
    try {
        merged = MergeWorkFiles(std::string_view(base.constData(), base.size()),
                                std::string_view(ours->constData(), ours->size()),
                                std::string_view(theirs->constData(), theirs->size()), questions);
    } catch (const std::exception& e) {
        AppendDebugDump(QStringLiteral("merge with the iPod's database: ") + e.what());
        putOursBack();
        return Merge::Impossible;
    }
    if (merged.droppedEdits > 0 || merged.lostSongs > 0)
        AppendDebugDump(QStringLiteral("merge with the iPod's database: %1 edits of songs or "
                                       "playlists another program deleted, %2 songs without "
                                       "their file left out")
                            .arg(merged.droppedEdits)
                            .arg(merged.lostSongs));
    if (ModMainCode::WriteFileWhole(*native, QByteArray::fromStdString(merged.text))) {
        putOursBack();
        return Merge::Failed;
    }
    theirsRead = *theirs;
    tellLeftOutOfMerge(merged);
    return Merge::Done;
}

}  // namespace

namespace {

// The work file holds this copy's edits brought onto the database read as `theirs`, whose
// stamp was `stamp`: the model follows it once the caller's work is done.
void noteMerged(const QByteArray& theirs, const QByteArray& stamp) {
    wb().rereadMerged = true;
    wb().mergedOnto = theirs;
    wb().mergedOntoStamp = stamp;
}

// Where the writer tool leaves the stamp of the database it wrote.
std::optional<std::string> writtenStampFile() {
    const auto work = platform::fs::toNative(WorkFilePath().toStdString());
    if (!work) return std::nullopt;
    return ipoddb::writtenStampPath(work->string());
}

// Runs the writer tool on the work file; the database it replaces must still carry
// `expected`. Empty when it did not run. `written` is the stamp the tool left of the
// database it wrote, or empty when it left none.
std::optional<int> runWriter(const QByteArray& expected, QByteArray& written,
                             const std::string& editList = {}) {
    written.clear();
    // Handed to the tool for the run alone.
    const platform::process::HandedVariable expect(
        QString::fromLatin1(ipoddb::kExpectedDatabaseVariable), QString::fromLatin1(expected));
    std::optional<platform::process::HandedVariable> edits;
    if (!editList.empty())
        edits.emplace(QString::fromLatin1(ipoddb::kEditListVariable),
                      QFile::decodeName(QByteArray::fromStdString(editList)));
    // Only a stamp this run left is taken: one an earlier run left is put away first.
    std::optional<std::string> stampFile = writtenStampFile();
    if (stampFile && ::unlink(stampFile->c_str()) != 0 && errno != ENOENT) stampFile.reset();
    writeBatch();
    if (!services().shellAndWait) return std::nullopt;
    const std::optional<int> code = services().shellAndWait(batchPath(), 0);
    if (stampFile) {
        QFile f(QString::fromStdString(*stampFile));
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray text = f.read(128);
            if (ipoddb::looksLikeStamp(std::string_view(text.constData(), text.size())))
                written = text;
        }
        std::error_code ec;
        std::filesystem::remove(*stampFile, ec);
    }
    return code;
}

// The tool found the database changed by another program since it was read: not written.
constexpr int kWriterFoundDatabaseChanged = 5;
// The tool could not use the edit list handed to it: not written.
constexpr int kWriterCannotUseEdits = 6;
// How often a write merges again onto a database another program keeps changing: the first
// attempt finds a change only through the tool, so four merges take five attempts.
constexpr int kWriteAttempts = 5;

}  // namespace

WriterOutcome RunWriterTool() {
    // An iPod pulled out, its mount folder left: nothing is written into the folder. The
    // presence check tells the user.
    if (!ModMainCode::IPodPresent(ipod().root)) {
        wb().iPodBehind = true;
        return WriterOutcome::Gone;
    }
    // The database this write's edits are measured from: as this copy read it (kept as a
    // file, read only when a merge needs it), then as each merge of this write read it.
    std::optional<QByteArray> base;
    QByteArray seen = wb().iPodDbSeen;
    QByteArray writtenStamp;
    bool merged = false;
    bool written = false;
    // An iPod taken away while the writer ran is gone, not merely not written: its database
    // holds none of this write, and the caller must not tell the songs of the work file as
    // on the iPod.
    auto notWritten = [&] {
        wb().iPodBehind = true;
        return ModMainCode::IPodPresent(ipod().root) ? WriterOutcome::NotWritten
                                                     : WriterOutcome::Gone;
    };
    for (int attempt = 0; attempt < kWriteAttempts && !written; ++attempt) {
        // The tool replaces the database only while it still is this one, so a write of
        // another program between the merge and the write is merged in turn instead of
        // overwritten. The first attempt hands it the stamp the database was read with, not
        // read again here: a database changed since is refused by the tool, and the next
        // attempt reads it (all of it, for its hash) and merges.
        QByteArray expected = attempt == 0 && !seen.isEmpty() ? seen : iPodDbStamp();
        const bool changedElsewhere = !seen.isEmpty() && expected != seen;
        bool mergedNow = false;
        if (changedElsewhere) {
            QByteArray theirs;
            if (!base) base = iPodDbText().value_or(QByteArray());
            switch (mergeOntoIPod(*base, theirs)) {
                case Merge::Done:
                    mergedNow = merged = true;
                    base = theirs;
                    seen = expected;
                    break;
                case Merge::Failed:
                    if (merged) noteMerged(*base, seen);
                    return notWritten();
                case Merge::Impossible:
                    break;
            }
        }
        if (changedElsewhere && !mergedNow) {
            const int answer = platform::ui::MsgBox(
                QStringLiteral("The songs on this iPod were changed by another program after "
                               "Mellowin read them.\r\n\r\nWrite the changes made here over "
                               "them? (No keeps the iPod as the other program left it, reads its "
                               "songs again and drops the changes made here.)"),
                platform::ui::mb::YesNo | platform::ui::mb::Question, QStringLiteral("Mellowin"));
            if (answer != platform::ui::mb::Yes) {
                // The model follows the iPod once the caller's work is done
                // (ReadFromIPodIfAsked).
                wb().rereadFromIPod = true;
                return WriterOutcome::Declined;
            }
            // The user chose this copy's changes over the database as it stood when asked.
            seen = expected;
        }
        std::optional<int> code;
        bool ran = true;
        try {
            // The edits this write found were measured from the database as it was read: they
            // stand for the work file only while it still is that one. A list the tool
            // refuses is made good by a second run on the whole work file, which only a
            // runner that tells how the tool ended can ask for.
            const std::string edits = attempt == 0 && !changedElsewhere &&
                                              expected == wb().iPodDbSeen &&
                                              services().shellAndWait.tellsExitCode()
                                          ? wb().editList
                                          : std::string();
            code = runWriter(expected, writtenStamp, edits);
            // A list the tool cannot use costs nothing but the time: the work file holds the
            // same edits.
            if (!edits.empty() && code && *code == kWriterCannotUseEdits) {
                AppendDebugDump(
                    QStringLiteral("the writer tool took the whole work file: it "
                                   "could not use the edits"));
                code = runWriter(expected, writtenStamp);
            }
        } catch (const std::exception&) {
            ran = false;
        }
        removeBatch();
        if (!ran) break;
        // Without a runner (a benchmark of the model alone) there is no writer to fail.
        // 4: written, but some smart-playlist rules could not be kept.
        written = !code || *code == 0 || *code == 4;
        if (!written && *code != kWriterFoundDatabaseChanged) break;
    }
    // The model follows the merged file once the caller's work is done, written or not.
    if (merged) noteMerged(*base, seen);
    if (!written) return notWritten();
    wb().iPodBehind = false;
    wb().workFileAhead = false;
    // After a merge the start stays where it was until the model holds the merged file: a
    // write of the model asked for meanwhile merges once more instead of undoing it.
    if (!merged) {
        // The database as the tool left it: taken from its word when it gave it.
        if (writtenStamp.isEmpty())
            NoteIPodDatabaseRead();
        else
            wb().iPodDbSeen = writtenStamp;
        NoteWorkFileIsIPods();
    }
    return WriterOutcome::Written;
}

void ReadFromIPodIfAsked() {
    if (wb().rereadFromIPod && !wb().writing) rereadFromIPod();
    if (wb().rereadMerged && !wb().writing) rereadMerged();
}

void TellIPodNotUpdated() {
    // A full iPod is the usual cause; it is named when it is the cause.
    bool full = false;
    if (const auto root =
            platform::fs::toNative((ipod().root.left(2) + QStringLiteral("\\")).toStdString())) {
        std::error_code ec;
        const auto space = std::filesystem::space(*root, ec);
        const auto db = std::filesystem::file_size(iPodDbNative().toStdString(), ec);
        full = !ec && space.available < 2 * db + (1u << 20);
    }
    platform::ui::MsgBox(
        QStringLiteral("The iPod was not updated: ") +
            (full ? QStringLiteral("the iPod is full.")
                  : QStringLiteral("its song database could not be written.")) +
            QStringLiteral("\r\n\r\nYour changes are kept in Mellowin and are written to the "
                           "iPod with the next change, or when Mellowin closes.") +
            (full ? QStringLiteral(" Make room on the iPod first.") : QString()),
        platform::ui::mb::OkOnly | platform::ui::mb::Exclamation, QStringLiteral("Mellowin"));
}

}  // namespace modDB
