#pragma once
// One line of the work file as the reader and the writer see it: entities, the attributes a
// song line is scanned for, their values shared from song to song, and the edits of a line.
#include <QByteArrayView>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/rating.h"
#include "main/database/db_classes.h"
#include "main/database/db_globals.h"

namespace modDB::detail {

void decodeEntitiesInto(QStringView in, QString& out);
QString decodeEntities(QStringView in);
QString escapeValue(const QString& value);
QString starText(double stars, const QLocale& locale = QLocale::system());
bool msAsTimeParts(double ms, long long& h, long long& m, long long& secs);
QString valueText(QByteArrayView raw, bool decode = true);
QStringView valueViewAt(QStringView line, qsizetype eq);
qsizetype findAttribute(QStringView line, QLatin1String name, bool quoted = false);
qsizetype findAttribute(const QString& line, const QString& name, bool quoted = false);
qsizetype findAttributeBytes(QByteArrayView line, QLatin1String name, bool quoted = false);
QByteArrayView valueBytesAt(QByteArrayView line, qsizetype eq);
// The value of the ` name="` whose blank is at `at`, `nameSize` the name's length, made
// `value` where it stands, where a quoted value of at least one byte stands there; false, the
// line as it was, where none does. `value` goes in as it is: bytes a line takes unescaped.
bool setValueAt(QByteArray& line, qsizetype at, qsizetype nameSize, QByteArrayView value);
// findAttributeBytes of each of a few names (at most sixteen) at once, in one pass over the
// line.
void findAttributesBytes(QByteArrayView line, std::span<const QLatin1String> names,
                         std::span<qsizetype> at);
// What a write changes in a song's line before the line goes into the file, made in one
// pass over its bytes: the rating's value set to `rating` (when given) and the attributes
// `removed` names taken out, with the very bytes the edits one at a time give
// (replaceValueInPlace, removeAttributeInPlace). False, with the line as it was, when those
// would take the text's way (a rating without a value): the caller then makes them one at a
// time. `removedAny` says whether an attribute was taken out. The edits are made in the
// line's own bytes when no one else holds them and they have room; a line made anew hands its
// old bytes to `kept` when given.
bool editLineBytes(QByteArray& line, const QByteArray* rating,
                   const std::vector<QLatin1String>& removed, bool& removedAny,
                   QByteArray* kept = nullptr);

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;

// The high bit of each of the eight bytes at `at` that is `c`, and of no other byte: the
// line scans look at a song's line eight bytes at a time.
inline std::uint64_t bytesThatAre(const char* at, char c) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    const std::uint64_t x = word ^ (static_cast<unsigned char>(c) * kEveryByte);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

QString tidyName(QString s);
QByteArrayView trimBlanks(QByteArrayView s);
QByteArrayView trimSpace(QByteArrayView s);
std::optional<qint64> plainDigits(QStringView text);
std::optional<double> parseNumber(const QString& text, const QLocale& locale = QLocale::system());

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

// The path, which the byte scan of a line finds with the other names.
constexpr int kPathName = A_count;

// A line's values by attribute. After readSong only the movie flag is sure to be the line's:
// it is the one value the reader hands on that the song does not keep.
struct AttrValues {
    std::array<QString, A_count> v;
};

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
    bool decode_;
    double starsOf_ = 0;
    QString stars_;
};

// What one pass over a song line's bytes (UTF-8, entities still in) finds: where the "=" of
// each name the reader takes stands, the first of each as scanAttributes finds it.
struct LineBytes {
    std::array<qsizetype, A_count> eqAt;
    qsizetype pathEq;
};

void scanAttributes(QStringView line, ValuePool& pool, AttrValues& out);
bool scanLineBytes(QByteArrayView bytes, LineBytes& out);

// The edits of a line without marking the model changed, so that songs can be read on
// several threads at once. An edit changes the one attribute it names and no other byte of
// the line: the blanks inside other values (a file named with two blanks) and between them
// stay as they are.
QString setAttributeInLine(const QString& attributeName, const QString& newValue,
                           const QString& fileLine);
bool removeAttributeInPlace(QString& line, const QString& attributeName);
bool removeAttributeInPlace(SongLine& songLine, const QString& attributeName);

}  // namespace modDB::detail

namespace modDB {

// Sets or removes one attribute of a song's kept line; both mark `songs`, the model the line
// is of, changed.
QString SetSongAttribute(SongModel& songs, const QString& attributeName, const QString& newValue,
                         const QString& fileLine);
// The same edit made in the song's own line.
void EditSongAttribute(SongModel& songs, QString& fileLine, const QString& attributeName,
                       const QString& newValue);
void EditSongAttribute(SongModel& songs, SongLine& fileLine, const QString& attributeName,
                       const QString& newValue);
// The same edit of many songs' kept lines, made on all cores: each line is its own. A song
// named twice is edited once.
void EditSongsAttribute(SongModel& songs, std::vector<clsDbSong*> edited,
                        const QString& attributeName, const QString& newValue);
QString RemoveSongAttribute(SongModel& songs, const QString& attributeName,
                            const QString& fileLine);

}  // namespace modDB
