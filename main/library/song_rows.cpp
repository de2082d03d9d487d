#include "main/library/song_rows.h"

#include <QList>
#include <algorithm>
#include <cmath>
#include <limits>

#include "main/database/mod_db.h"
#include "main/library/itunes_text.h"
#include "main/startup/name_helpers.h"

namespace library {

const std::array<ColumnDesign, kSongColumns>& songGridColumns() {
    static const std::array<ColumnDesign, kSongColumns> columns{{
        {"Title", 2500},
        {"Artist", 2000},
        {"Album", 2000},
        {"Genre", 1000},
        {"Length", 1000},
        {"Filesize", 1000},
        {"TrackNbr", 1000},
        {"Comments", 3000},
        {"Rating", 1000},
        {"Filetype", 3000},
        {"Filename", 1},
        {"Index", 1},
        {"Year", 1000},
    }};
    return columns;
}

const std::array<ColumnDesign, kSongColumns>& playQueueColumns() {
    static const std::array<ColumnDesign, kSongColumns> columns = [] {
        auto c = songGridColumns();
        c[colFiletype].widthTwips = 1000;
        return c;
    }();
    return columns;
}

void stripLeadingMarks(QString& title, QString& album, QString& artist) {
    for (const char* mark : {"- ", "/ "})
        for (QString* field : {&title, &album, &artist})
            if (field->startsWith(QLatin1String(mark))) field->remove(0, 2);
}

namespace {

// "00" as a number format: at least two digits; a text that is not a number is shown
// as it stands.
QString twoDigits(const QString& songnum) {
    bool ok = false;
    const double v = songnum.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return songnum;
    const long long n = std::llround(v);
    QString s = QString::number(n < 0 ? -n : n);
    if (s.size() < 2) s.prepend(QLatin1Char('0'));
    return n < 0 ? QLatin1Char('-') + s : s;
}

}  // namespace

SongGridRow makeSongRow(qint32 position) {
    using modFindiTunesXML::DecodeNumericEntities;
    const clsDbSong& song = modDB::gSongs[static_cast<size_t>(position)];
    SongGridRow row;
    auto& c = row.cells;
    c[colTitle] = DecodeNumericEntities(song.title);
    c[colArtist] = DecodeNumericEntities(song.artist);
    c[colAlbum] = DecodeNumericEntities(song.album);
    c[colGenre] = DecodeNumericEntities(song.genre);
    c[colLength] = song.lengthMinsSecs;
    bool ok = false;
    row.bytes = song.filesize.trimmed().toDouble(&ok);
    if (!ok) row.bytes = 0;
    c[colFilesize] = modFindiTunesXML::FormatByteSize(row.bytes);
    c[colTrackNbr] = twoDigits(song.songnum);
    c[colComments] = DecodeNumericEntities(song.comment);
    c[colRating] = song.rating;
    const bool video = song.FileName.contains(QLatin1String(".mov"), Qt::CaseInsensitive) ||
                       song.FileName.contains(QLatin1String(".mp4"), Qt::CaseInsensitive);
    c[colFiletype] = video ? QStringLiteral("Video") : song.fdesc;
    c[colFilename] = song.FileName;
    c[colIndex] = QString::number(position);
    c[colYear] = song.syear;
    row.icon = ModMainCode::FileTypeCode(song.FileName, song.fdesc);
    return row;
}

const std::vector<qint32>* playlistEntries(qint32 playlistNbr) {
    if (playlistNbr == 0) playlistNbr = 1;
    if (playlistNbr >= 1 && playlistNbr <= modDB::gPlaylistCount &&
        static_cast<size_t>(playlistNbr) < modDB::gPlaylists.size())
        return &modDB::gPlaylists[static_cast<size_t>(playlistNbr)].entries();
    const qint32 smart = playlistNbr - modDB::gPlaylistCount;
    if (smart >= 1 && smart <= 6)
        return &modDB::gSmartPlaylists[static_cast<size_t>(smart)].entries();
    return nullptr;
}

std::vector<SongGridRow> buildSongRows(const std::vector<qint32>& entries,
                                       const std::function<void(size_t)>& badEntry,
                                       const std::function<void(size_t)>& progress) {
    std::vector<SongGridRow> rows;
    rows.reserve(entries.size());
    for (size_t i = 1; i <= entries.size(); ++i) {
        if (progress && i % 20 == 0) progress(i);
        const qint32 position = entries[i - 1];
        if (position < 1 || static_cast<size_t>(position) >= modDB::gSongs.size()) {
            if (badEntry) badEntry(i);
            continue;
        }
        clsDbSong& song = modDB::gSongs[static_cast<size_t>(position)];
        if (song.FlagDelete) continue;
        if (song.title.trimmed().isEmpty()) continue;
        stripLeadingMarks(song.title, song.album, song.artist);
        rows.push_back(makeSongRow(position));
    }
    return rows;
}

SortKind sortKindOf(int column) {
    switch (column) {
        case colLength:
            return SortKind::Duration;
        case colFilesize:
            return SortKind::Bytes;
        case colTrackNbr:
        case colRating:
        case colIndex:
        case colYear:
            return SortKind::Number;
        default:
            return SortKind::Text;
    }
}

double durationSeconds(const QString& text) {
    const QStringView t = QStringView(text).trimmed();
    if (t.isEmpty()) return std::numeric_limits<double>::quiet_NaN();
    double total = 0;
    int parts = 0;
    for (QStringView part : t.split(QLatin1Char(':'))) {
        bool ok = false;
        const int v = part.toInt(&ok);
        if (!ok || v < 0) return std::numeric_limits<double>::quiet_NaN();
        total = total * 60 + v;
        ++parts;
    }
    return parts <= 3 ? total : std::numeric_limits<double>::quiet_NaN();
}

namespace {

double numberKey(const SongGridRow& row, int column, SortKind kind) {
    const QString& cell = row.cells[static_cast<size_t>(column)];
    switch (kind) {
        case SortKind::Duration: {
            const double d = durationSeconds(cell);
            return std::isnan(d) ? -std::numeric_limits<double>::infinity() : d;
        }
        case SortKind::Bytes:
            return cell.isEmpty() ? -std::numeric_limits<double>::infinity() : row.bytes;
        default: {
            bool ok = false;
            const double v = cell.trimmed().toDouble(&ok);
            return ok && !std::isnan(v) ? v : -std::numeric_limits<double>::infinity();
        }
    }
}

template <typename Key, typename Less>
std::vector<int> orderBy(const std::vector<Key>& keys, bool descending, Less less) {
    std::vector<int> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    if (descending)
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return less(keys[static_cast<size_t>(b)], keys[static_cast<size_t>(a)]);
        });
    else
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return less(keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)]);
        });
    return order;
}

}  // namespace

std::vector<int> sortedOrder(const std::vector<SongGridRow>& rows, int column, bool descending) {
    const SortKind kind = sortKindOf(column);
    if (kind == SortKind::Text) {
        // Keys folded once per sort, never inside a comparison.
        std::vector<QString> keys;
        keys.reserve(rows.size());
        for (const SongGridRow& r : rows)
            keys.push_back(r.cells[static_cast<size_t>(column)].toCaseFolded());
        return orderBy(keys, descending, [](const QString& a, const QString& b) { return a < b; });
    }
    std::vector<double> keys;
    keys.reserve(rows.size());
    for (const SongGridRow& r : rows) keys.push_back(numberKey(r, column, kind));
    return orderBy(keys, descending, [](double a, double b) { return a < b; });
}

int findTitlePrefix(const std::vector<SongGridRow>& rows, const QString& text, int startRow) {
    for (size_t i = static_cast<size_t>(std::max(startRow, 1)); i <= rows.size(); ++i)
        if (rows[i - 1].text().startsWith(text, Qt::CaseInsensitive)) return static_cast<int>(i);
    return 0;
}

}  // namespace library
