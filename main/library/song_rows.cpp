#include "main/library/song_rows.h"

#include <QCollator>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "common/itunes_text.h"
#include "common/name_helpers.h"
#include "main/database/mod_db.h"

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

namespace {

// What a file name and a kind text decide about a row: its picture and whether it is a
// video. The tests look for the extensions anywhere in the name; in a name with one dot
// that is its extension, so such names are decided once per kind and extension.
struct FileLook {
    int picture = 1;
    bool video = false;
};

FileLook lookOf(const QString& fileName, const QString& kind) {
    return {ModMainCode::FileTypeCode(fileName, kind),
            fileName.contains(QLatin1String(".mov"), Qt::CaseInsensitive) ||
                fileName.contains(QLatin1String(".mp4"), Qt::CaseInsensitive)};
}

using LookCache = QHash<QString, FileLook>;

FileLook lookOf(const QString& fileName, const QString& kind, LookCache* cache) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (!cache || dot < 0 || fileName.lastIndexOf(QLatin1Char('.'), dot - 1) >= 0)
        return lookOf(fileName, kind);
    const QString ext = fileName.mid(dot).toLower();
    const QString key = kind + QChar(0) + ext;
    auto it = cache->constFind(key);
    if (it == cache->constEnd()) it = cache->insert(key, lookOf(ext, kind));
    return it.value();
}

SongGridRow songRow(const modDB::SongModel& model, qint32 position, LookCache* looks) {
    using modFindiTunesXML::DecodeNumericEntities;
    const clsDbSong& song = model.songs[static_cast<size_t>(position)];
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
    const FileLook look = lookOf(song.FileName, song.fdesc, looks);
    c[colFiletype] = look.video ? QStringLiteral("Video") : song.fdesc;
    c[colFilename] = song.FileName;
    c[colIndex] = QString::number(position);
    c[colYear] = song.syear;
    row.icon = look.picture;
    return row;
}

}  // namespace

SongGridRow makeSongRow(const modDB::SongModel& model, qint32 position) {
    return songRow(model, position, nullptr);
}

const std::vector<qint32>* playlistEntries(const modDB::SongModel& model, qint32 playlistNbr) {
    if (playlistNbr == 0) playlistNbr = 1;
    if (playlistNbr >= 1 && playlistNbr <= model.playlistCount &&
        static_cast<size_t>(playlistNbr) < model.playlists.size())
        return &model.playlists[static_cast<size_t>(playlistNbr)].entries();
    const qint32 smart = playlistNbr - model.playlistCount;
    if (smart >= 1 && smart <= 6)
        return &model.smartPlaylists[static_cast<size_t>(smart)].entries();
    const qint64 own = static_cast<qint64>(smart) - 7;
    if (own >= 0 && static_cast<size_t>(own) < model.iPodSmartPlaylists.size())
        return &model.iPodSmartPlaylists[static_cast<size_t>(own)].entries();
    return nullptr;
}

std::vector<SongGridRow> buildSongRows(modDB::SongModel& model, const std::vector<qint32>& entries,
                                       const std::function<void(size_t)>& badEntry,
                                       const std::function<void(size_t)>& progress) {
    // Which entries are shown, and the texts stripped in the model, in the list's order on
    // this thread: a song may stand in a list more than once.
    std::vector<qint32> shown;
    shown.reserve(entries.size());
    for (size_t i = 1; i <= entries.size(); ++i) {
        const qint32 position = entries[i - 1];
        if (position < 1 || static_cast<size_t>(position) >= model.songs.size()) {
            if (badEntry) badEntry(i);
            continue;
        }
        clsDbSong& song = model.songs[static_cast<size_t>(position)];
        if (song.FlagDelete) continue;
        // Looked at where it stands: a copy of every title cost more than the check.
        if (QStringView(song.title).trimmed().isEmpty()) continue;
        stripLeadingMarks(song.title, song.album, song.artist);
        shown.push_back(position);
    }
    // Each row is made from its own song alone, so the rows of a large list are made on every
    // core while this thread tells the progress, in the list's places.
    std::vector<SongGridRow> rows(shown.size());
    constexpr size_t kChunk = 1024;
    std::atomic<size_t> next{0};
    size_t made = 0;
    std::mutex m;
    std::condition_variable madeMore;
    const auto work = [&] {
        LookCache looks;
        for (size_t from; (from = next.fetch_add(kChunk)) < shown.size();) {
            const size_t to = std::min(shown.size(), from + kChunk);
            for (size_t k = from; k < to; ++k) rows[k] = songRow(model, shown[k], &looks);
            std::lock_guard lock(m);
            made += to - from;
            madeMore.notify_one();
        }
    };
    size_t told = 0;
    const auto tell = [&](size_t rowsMade) {
        if (!progress || shown.empty()) return;
        const size_t place = rowsMade * entries.size() / shown.size();
        for (size_t i = (told / 20 + 1) * 20; i <= place; i += 20) progress(i);
        told = std::max(told, place);
    };
    const size_t cores = static_cast<size_t>(std::clamp(QThread::idealThreadCount(), 1, 8));
    if (cores == 1 || shown.size() < 4 * kChunk) {
        work();
    } else {
        std::vector<std::thread> threads;
        for (size_t c = 0; c < cores; ++c) threads.emplace_back(work);
        std::unique_lock lock(m);
        while (made < shown.size()) {
            madeMore.wait(lock);
            const size_t now = made;
            lock.unlock();
            tell(now);
            lock.lock();
        }
        lock.unlock();
        for (auto& t : threads) t.join();
    }
    tell(shown.size());
    // A list of entries none of which is shown still tells where it got to.
    if (shown.empty() && progress)
        for (size_t i = 20; i <= entries.size(); i += 20) progress(i);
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
    // Read by hand: this runs once per row for every sort by length.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const QChar* p = text.constData();
    const QChar* end = p + text.size();
    while (p < end && p->isSpace()) ++p;
    while (end > p && (end - 1)->isSpace()) --end;
    if (p == end) return nan;
    double total = 0, part = 0;
    int parts = 1;
    bool digits = false;
    for (; p < end; ++p) {
        const char16_t c = p->unicode();
        if (c >= u'0' && c <= u'9') {
            part = part * 10 + (c - u'0');
            digits = true;
        } else if (c == u':' && digits && parts < 3) {
            total = total * 60 + part;
            part = 0;
            digits = false;
            ++parts;
        } else {
            return nan;
        }
    }
    return digits ? total * 60 + part : nan;
}

namespace {

// A cell as a number: whole numbers are read by hand, anything else the slow way; a
// blank or a text that is no number comes before every number.
double plainNumber(const QString& cell) {
    const QChar* p = cell.constData();
    const qsizetype n = cell.size();
    if (n > 0 && n < 16) {
        double v = 0;
        qsizetype i = 0;
        for (; i < n; ++i) {
            const char16_t c = p[i].unicode();
            if (c < u'0' || c > u'9') break;
            v = v * 10 + (c - u'0');
        }
        if (i == n) return v;
    }
    bool ok = false;
    const double v = cell.trimmed().toDouble(&ok);
    return ok && !std::isnan(v) ? v : -std::numeric_limits<double>::infinity();
}

double numberKey(const SongGridRow& row, int column, SortKind kind) {
    const QString& cell = row.cells[static_cast<size_t>(column)];
    switch (kind) {
        case SortKind::Duration: {
            const double d = durationSeconds(cell);
            return std::isnan(d) ? -std::numeric_limits<double>::infinity() : d;
        }
        case SortKind::Bytes:
            return cell.isEmpty() ? -std::numeric_limits<double>::infinity() : row.bytes;
        default:
            return plainNumber(cell);
    }
}

// Sorts (key, position) pairs by key alone, so that comparisons read neighbouring
// memory and equal keys keep their order.
template <typename Key>
std::vector<int> orderBy(std::vector<std::pair<Key, int>>& keyed, bool descending) {
    if (descending)
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return b.first < a.first; });
    else
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> order;
    order.reserve(keyed.size());
    for (const auto& k : keyed) order.push_back(k.second);
    return order;
}

}  // namespace

namespace {

QCollator textCollator() {
    // A C locale orders by character codes, which puts every accented or non-Latin
    // letter after "z"; it names no language, so the order is Unicode's own, which
    // English collation follows unchanged.
    QLocale locale;
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    return collator;
}

}  // namespace

std::vector<int> sortedOrder(const std::vector<SongGridRow>& rows, int column, bool descending) {
    const SortKind kind = sortKindOf(column);
    const size_t c = static_cast<size_t>(column);
    if (kind == SortKind::Text) {
        // One collation key per row and sort, never a collation inside a comparison.
        const QCollator collator = textCollator();
        std::vector<QCollatorSortKey> keys;
        keys.reserve(rows.size());
        for (const SongGridRow& row : rows) keys.push_back(collator.sortKey(row.cells[c]));
        std::vector<int> order(rows.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        if (descending)
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                return keys[static_cast<size_t>(b)].compare(keys[static_cast<size_t>(a)]) < 0;
            });
        else
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                return keys[static_cast<size_t>(a)].compare(keys[static_cast<size_t>(b)]) < 0;
            });
        return order;
    }
    std::vector<std::pair<double, int>> keyed;
    keyed.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        keyed.emplace_back(numberKey(rows[i], column, kind), static_cast<int>(i));
    return orderBy(keyed, descending);
}

int findTitlePrefix(const std::vector<SongGridRow>& rows, const QString& text, int startRow) {
    for (size_t i = static_cast<size_t>(std::max(startRow, 1)); i <= rows.size(); ++i)
        if (rows[i - 1].text().startsWith(text, Qt::CaseInsensitive)) return static_cast<int>(i);
    return 0;
}

}  // namespace library
