// A song's values from its work-file line, as the reader takes them: each value decoded,
// numbers read, the song's kept line made; the bytes of a UTF-8 line are read without
// making its text where they can be.
#include "main/database/song_line_read.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "common/date_format.h"
#include "common/rating.h"
#include "main/database/db_classes.h"
#include "main/database/db_internal.h"
#include "platform/fs/fs.h"

namespace modDB::detail {

// A line's text: UTF-8, or Windows-1252 where the text it came from is not UTF-8.
QString lineText(bool utf8, QByteArrayView v) {
    if (utf8) return QString::fromUtf8(v);
    return QString::fromStdString(
        platform::fs::toUtf8(std::string_view(v.data(), static_cast<size_t>(v.size()))));
}

static qint64 seedOf(QStringView dbid) {
    if (!dbid.endsWith(QLatin1Char('0'))) return std::numeric_limits<qint64>::min();
    while (dbid.endsWith(QLatin1String("00"))) dbid.chop(1);
    bool ok = false;
    quint32 v = dbid.left(8).toUInt(&ok, 16);
    if (!ok) return std::numeric_limits<qint64>::min();
    return static_cast<qint32>(v);
}

bool isPlainValue(const QString& value) {
    for (QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F || c == QLatin1Char('&') ||
            c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('"'))
            return false;
    return true;
}

// setAttributeInLine for the common case, a line whose attribute holds a value already: the
// value is replaced where it stands, in the line's own bytes.
bool replaceValueInPlace(SongLine& songLine, QLatin1String name, const QString& value) {
    QByteArray& line = songLine.utf8();
    const qsizetype at = findAttributeBytes(line, name, true);
    if (at < 0 || !isPlainValue(value)) return false;
    return setValueAt(line, at, name.size(), value.toLatin1());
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
static QString shownYear(QString year) {
    if (year.isEmpty()) return QStringLiteral("0");
    year.replace(QLatin1Char('?'), QLatin1Char('0'));
    if (year == QLatin1String("Year") || year == QLatin1String("Unknown"))
        return QStringLiteral("0");
    return year;
}
// The year a song has for its line's value: 0, and `unreadable`, where it is no number.
static qint32 yearOf(const QString& text, bool& unreadable) {
    const QString shown = shownYear(text);
    bool ok = false;
    qint32 year = shown.toInt(&ok);
    if (!ok) {
        const double y = shown.toDouble(&ok);
        ok = ok && std::isfinite(y) && std::fabs(y) < 2147483648.0;
        year = ok ? static_cast<qint32>(y) : 0;
    }
    unreadable = !ok;
    return year;
}
// A number of the line's bytes, entities still in: nearly always plain digits.
static SongNumber numberOfBytes(QByteArrayView raw) {
    if (!raw.isEmpty() && raw.size() <= 15) {
        qint64 v = 0;
        for (char c : raw) {
            if (c < '0' || c > '9') return songNumberOf(valueText(raw));
            v = v * 10 + (c - '0');
        }
        return v;
    }
    return songNumberOf(valueText(raw));
}
// A length as the line gives it: the converter writes whole milliseconds; a fraction is
// dropped.
static std::optional<qint64> lengthOf(const QString& time) {
    if (time.isEmpty()) return 0;
    if (const auto whole = plainDigits(time)) return *whole;
    bool ok = false;
    if (const qint64 whole = time.toLongLong(&ok); ok) return whole;
    const double ms = time.toDouble(&ok);
    if (!ok) return std::nullopt;
    if (!std::isfinite(ms) || std::fabs(ms) > 9.0e18) return 0;
    return static_cast<qint64>(ms);
}

// readSong from the line's text, decoded whole before its names are looked for.
static int readSongText(clsDbSong& song, qint32 position, QByteArrayView fileBytes, bool utf8,
                        QString& line, ValuePool& pool, AttrValues& a, QString& decoded,
                        const Numbers& numbers, qint64& seed, bool& yearUnreadable) {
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
    song.artworkCount = songNumberOf(a.v[A_artworkcnt]);
    song.bitrate = songNumberOf(a.v[A_bitrate]);
    song.discNumber = songNumberOf(a.v[A_cdnum]);
    song.discCount = songNumberOf(a.v[A_cds]);
    song.fdesc = a.v[A_fdesc];
    song.sizeBytes = songNumberOf(a.v[A_filesize]);
    song.genre = a.v[A_genre];
    song.isPodCast = isNamed(song.genre, QLatin1String("podcast"));
    song.ID = a.v[A_id];
    song.mediaType = songNumberOf(a.v[A_mediatype]);
    song.FileName = ColonPathToBackslash(path.toString());

    // The file's 0 to 100 scale becomes stars, in the song and in its kept line.
    song.rating = 0;
    if (auto r = parseNumber(a.v[A_rating].isEmpty() ? QStringLiteral("0") : a.v[A_rating],
                             numbers.locale)) {
        song.rating = ModMainCode::StarsOfLineRating(*r);
        if (ModMainCode::IsFileScaleRating(*r)) {
            QString stars = numbers.stars(song.rating);
            if (!replaceValueInPlace(song.fileLine(), QLatin1String("rating"), stars))
                song.fileLine() = setAttributeInLine(QStringLiteral("rating"), stars, line);
        }
    } else {
        ++failures;
    }
    song.trackNumber = songNumberOf(a.v[A_songnum]);
    song.trackCount = songNumberOf(a.v[A_songs]);
    const auto length = lengthOf(a.v[A_time]);
    if (!length) ++failures;
    song.lengthMs = length.value_or(0);
    song.title = tidyName(a.v[A_title]);
    song.year = yearOf(a.v[A_year], yearUnreadable);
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
bool keepWithValue(SongLine& kept, QByteArrayView line, const LineBytes& scan, qsizetype eq,
                   const QString& value) {
    if (eq < 0 || eq + 1 >= line.size() || line[eq + 1] != '"') return false;
    const qsizetype q1 = eq + 1, q2 = line.indexOf('"', q1 + 1);
    if (q2 < 0 || q2 == q1 + 1) return false;
    if (!isPlainValue(value)) return false;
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
static int readSongBytes(clsDbSong& song, qint32 position, QByteArrayView fileBytes,
                         const LineBytes& scan, QString& line, ValuePool& pool, AttrValues& a,
                         const Numbers& numbers, qint64& seed, bool& yearUnreadable) {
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
    song.artworkCount = numberOfBytes(raw(A_artworkcnt));
    song.bitrate = numberOfBytes(raw(A_bitrate));
    song.discNumber = numberOfBytes(raw(A_cdnum));
    song.discCount = numberOfBytes(raw(A_cds));
    song.fdesc = shared(A_fdesc);
    song.sizeBytes = numberOfBytes(raw(A_filesize));
    song.genre = shared(A_genre);
    song.isPodCast = isNamed(song.genre, QLatin1String("podcast"));
    song.ID = valueText(raw(A_id));
    song.mediaType = numberOfBytes(raw(A_mediatype));
    // The path as the line writes it, entities and all.
    song.FileName =
        valueText(scan.pathEq < 0 ? QByteArrayView() : valueBytesAt(fileBytes, scan.pathEq), false);
    song.FileName.replace(QLatin1Char(':'), QLatin1Char('\\'));
    a.v[A_movie_flag] = shared(A_movie_flag);

    const QString& rating = shared(A_rating);
    song.rating = 0;
    if (auto r = parseNumber(rating.isEmpty() ? QStringLiteral("0") : rating, numbers.locale)) {
        song.rating = ModMainCode::StarsOfLineRating(*r);
        if (ModMainCode::IsFileScaleRating(*r)) {
            const QString& stars = pool.stars(*r, numbers);
            if (!keepWithValue(song.fileLine(), fileBytes, scan, scan.eqAt[A_rating], stars)) {
                song.fileLine().setUtf8(fileBytes.toByteArray());
                if (!replaceValueInPlace(song.fileLine(), QLatin1String("rating"), stars)) {
                    line = QString::fromUtf8(fileBytes);
                    song.fileLine() = setAttributeInLine(QStringLiteral("rating"), stars, line);
                }
            }
        } else {
            song.fileLine().setUtf8(fileBytes.toByteArray());
        }
    } else {
        ++failures;
        song.fileLine().setUtf8(fileBytes.toByteArray());
    }
    const auto length = lengthOf(valueText(raw(A_time)));
    if (!length) ++failures;
    song.lengthMs = length.value_or(0);
    song.trackNumber = numberOfBytes(raw(A_songnum));
    song.trackCount = numberOfBytes(raw(A_songs));
    song.title = tidyName(valueText(raw(A_title)));
    song.year = yearOf(shared(A_year), yearUnreadable);
    return failures;
}

// One song from its line; what depends on the order of the songs comes later.
// Returns the count of values that should have been numbers and were not.
// `line` is the reader's own room for the line's text; the song keeps the line's bytes.
int readSong(clsDbSong& song, qint32 position, QByteArrayView fileBytes, bool utf8, QString& line,
             ValuePool& pool, AttrValues& a, QString& decoded, const Numbers& numbers, qint64& seed,
             bool& yearUnreadable) {
    LineBytes scan;
    if (utf8 && scanLineBytes(fileBytes, scan))
        return readSongBytes(song, position, fileBytes, scan, line, pool, a, numbers, seed,
                             yearUnreadable);
    return readSongText(song, position, fileBytes, utf8, line, pool, a, decoded, numbers, seed,
                        yearUnreadable);
}

// Whether a song's description tells a video.
bool describesVideo(QStringView fdesc) {
    return fdesc.contains(QLatin1String("movie"), Qt::CaseInsensitive) ||
           fdesc.contains(QLatin1String("video"), Qt::CaseInsensitive);
}

// The built-in smart playlists a song belongs in, as bits 1 to 6. `videoDescription`:
// describesVideo of its description.
std::uint8_t smartListsOf(const clsDbSong& s, const QString& movieFlag, bool videoDescription) {
    std::uint8_t lists = 0;
    const qint32 year = s.year;
    if (year != 0) {
        for (int decade = 0; decade < 4; ++decade)
            if (year >= 1960 + 10 * decade && year < 1970 + 10 * decade)
                lists |= 1u << (decade + 1);
    }
    QStringView tail = QStringView(s.FileName).right(6);
    // Asked of every song at every read: an ASCII tail is looked through without Unicode's
    // case tables, which no ASCII letter needs.
    const bool ascii =
        std::all_of(tail.begin(), tail.end(), [](QChar c) { return c.unicode() < 0x80; });
    auto has = [ascii](QStringView text, QLatin1String what) {
        if (!ascii) return text.contains(what, Qt::CaseInsensitive);
        const auto lower = [](char16_t c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c - 'A' + 'a') : c;
        };
        for (qsizetype at = 0; at + what.size() <= text.size(); ++at) {
            qsizetype k = 0;
            while (k < what.size() &&
                   lower(text[at + k].unicode()) == lower(static_cast<char16_t>(what[k].unicode())))
                ++k;
            if (k == what.size()) return true;
        }
        return false;
    };
    const bool video = has(tail, QLatin1String(".mov")) || has(tail, QLatin1String(".mp4")) ||
                       videoDescription ||
                       (movieFlag != QLatin1String("0") && !movieFlag.isEmpty());
    if (video) lists |= 1u << 5;
    if (std::nearbyint(s.rating) > 3) lists |= 1u << 6;
    return lists;
}

}  // namespace modDB::detail
