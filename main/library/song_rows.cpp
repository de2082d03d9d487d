/*
 * Turns songs of the model into grid rows, and edits, sorts and searches those rows. buildSongRows
 * walks a list's entries and stores song positions; songCell works out a text on each read, until
 * setCell or own gives the row texts of its own, after which its song is no longer consulted.
 * SongRows keeps a bare pointer to the model, so the model must outlive the rows and their copies.
 * Sorting takes two steps: sortedOrder only computes a permutation, and reorder applies it. Song
 * positions count from 1, row numbers from 0 except in findTitlePrefix.
 */
#include "main/library/song_rows.h"

#include <QCollator>
#include <QHash>
#include <QList>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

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
        // A copy, so the narrower width does not reach the song grid's own columns.
        auto c = songGridColumns();
        c[colFiletype].widthTwips = 1000;
        return c;
    }();
    return columns;
}

// The dash pass runs over all three fields before the slash pass, so "- / Foo" becomes "Foo" while
// "/ - Foo" keeps its dash and becomes "- Foo". The space is required: "-Foo" stays as it is.
void stripLeadingMarks(QString& title, QString& album, QString& artist) {
    // Compared by hand: every song of a list goes through here when the list is shown.
    for (const char16_t mark : {u'-', u'/'})
        for (QString* field : {&title, &album, &artist})
            if (field->size() >= 2 && field->at(0) == mark && field->at(1) == u' ')
                field->remove(0, 2);
}

namespace {

// "00" as a number format: at least two digits; a text that is not a number is shown
// as it stands.
QString twoDigits(const SongNumber& songnum) {
    if (!songnum) return {};
    const long long n = *songnum;
    // The sign is set aside while padding, so 7 gives "07" and -5 gives "-05".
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
    // A second dot means the last extension alone may not decide the tests, so such a name is
    // looked at whole, as is one without a dot.
    if (!cache || dot < 0 || fileName.lastIndexOf(QLatin1Char('.'), dot - 1) >= 0)
        return lookOf(fileName, kind);
    const QString ext = fileName.mid(dot).toLower();
    // The zero character keeps kind and extension apart, so that two different pairs cannot run
    // together into one key.
    const QString key = kind + QChar(0) + ext;
    auto it = cache->constFind(key);
    if (it == cache->constEnd()) it = cache->insert(key, lookOf(ext, kind));
    return it.value();
}

const clsDbSong* songAt(const modDB::SongModel* model, qint32 position) {
    // Position 0 never names a song, even though the vector has an element there: with size 5 the
    // valid positions are 1 to 4. A null model also ends here, so callers need only test the
    // result.
    if (!model || position < 1 || static_cast<size_t>(position) >= model->songs.size())
        return nullptr;
    return &model->songs[static_cast<size_t>(position)];
}

double bytesOf(const clsDbSong& song) {
    return static_cast<double>(song.sizeBytes.value_or(0));
}

QString songCell(const clsDbSong& song, qint32 position, int column, LookCache* looks) {
    using modFindiTunesXML::DecodeNumericEntities;
    switch (column) {
        case colTitle:
            return DecodeNumericEntities(song.title);
        case colArtist:
            return DecodeNumericEntities(song.artist);
        case colAlbum:
            return DecodeNumericEntities(song.album);
        case colGenre:
            return DecodeNumericEntities(song.genre);
        case colLength:
            return lengthText(song.lengthMs);
        case colFilesize:
            return modFindiTunesXML::FormatByteSize(bytesOf(song));
        case colTrackNbr:
            return twoDigits(song.trackNumber);
        case colComments:
            return DecodeNumericEntities(song.comment);
        case colRating:
            return starsText(song.rating);
        case colFiletype:
            // The word replaces the song's kind for .mov and .mp4 names, and since sorting reads
            // this same cell, videos sort together under it.
            return lookOf(song.FileName, song.fdesc, looks).video ? QStringLiteral("Video")
                                                                  : song.fdesc;
        case colFilename:
            return song.FileName;
        case colIndex:
            return QString::number(position);
        case colYear:
            return QString::number(song.year);
        default:
            return {};
    }
}

SongGridRow songRow(const modDB::SongModel& model, qint32 position, LookCache* looks) {
    SongGridRow row;
    const clsDbSong* song = songAt(&model, position);
    if (!song) return row;
    for (int c = 0; c < kSongColumns; ++c) row.cell(c) = songCell(*song, position, c, looks);
    row.bytes = bytesOf(*song);
    row.icon = lookOf(song->FileName, song->fdesc, looks).picture;
    return row;
}

}  // namespace

namespace {

// The field each column shows, in the columns' order.
constexpr std::array<QString SongGridRow::*, kSongColumns> kColumnFields = {
    &SongGridRow::title,  &SongGridRow::artist,   &SongGridRow::album,    &SongGridRow::genre,
    &SongGridRow::length, &SongGridRow::filesize, &SongGridRow::trackNbr, &SongGridRow::comments,
    &SongGridRow::rating, &SongGridRow::filetype, &SongGridRow::filename, &SongGridRow::index,
    &SongGridRow::year};

QString SongGridRow::*fieldOf(int column) {
    // Checked before the table is read, so a bad column throws instead of reading past the end.
    // Rows with their own texts go through here; a row that follows its song gets an empty text
    // from songCell's default case.
    if (column < 0 || column >= kSongColumns) throw std::out_of_range("no such song column");
    return kColumnFields[static_cast<size_t>(column)];
}

}  // namespace

const QString& SongGridRow::cell(int column) const {
    return this->*fieldOf(column);
}

QString& SongGridRow::cell(int column) {
    return this->*fieldOf(column);
}

QStringList SongGridRow::cells() const {
    QStringList out;
    out.reserve(kSongColumns);
    for (int c = 0; c < kSongColumns; ++c) out << cell(c);
    return out;
}

SongGridRow makeSongRow(const modDB::SongModel& model, qint32 position) {
    return songRow(model, position, nullptr);
}

SongRows::SongRows(std::vector<SongGridRow> rows) {
    slots_.reserve(rows.size());
    for (SongGridRow& r : rows) append(std::move(r));
}

// Slots hold unique_ptrs, so each row's own texts are cloned and an edit to one copy leaves the
// other alone. The model is shared, not copied.
SongRows::SongRows(const SongRows& other) : songs_(other.songs_) {
    slots_.reserve(other.slots_.size());
    for (const Slot& s : other.slots_)
        slots_.push_back(
            {s.position, s.icon, s.own ? std::make_unique<SongGridRow>(*s.own) : nullptr});
}

SongRows& SongRows::operator=(const SongRows& other) {
    // The copy is finished before it is moved in, so if making it throws, the present rows are
    // still whole.
    if (this != &other) *this = SongRows(other);
    return *this;
}

SongRows::~SongRows() = default;

void SongRows::appendSong(qint32 position) {
    // The position is not checked here; one that names no song gives a row that reads as blank
    // apart from its index.
    slots_.push_back({position, 0, nullptr});
}

void SongRows::append(SongGridRow row) {
    // Own texts win over the position wherever a row is read, so the 0 is never looked up.
    slots_.push_back({0, 0, std::make_unique<SongGridRow>(std::move(row))});
}

QString SongRows::cell(size_t i, int column) const {
    const Slot& s = slots_[i];
    if (s.own) return s.own->cell(column);
    // Answered before the song is looked up, so the index still shows when the model has no such
    // song.
    if (column == colIndex) return QString::number(s.position);
    const clsDbSong* song = songAt(songs_, s.position);
    return song ? songCell(*song, s.position, column, nullptr) : QString();
}

bool SongRows::textIsEmpty(size_t i) const {
    const Slot& s = slots_[i];
    if (s.own) return s.own->cell(colTitle).isEmpty();
    const clsDbSong* song = songAt(songs_, s.position);
    // The answers must agree with text(i).isEmpty(), which is why entities are decoded here too
    // when the title has an ampersand.
    if (!song) return true;
    // Only an entity can make the shown title shorter than the song's.
    return song->title.contains(QLatin1Char('&'))
               ? modFindiTunesXML::DecodeNumericEntities(song->title).isEmpty()
               : song->title.isEmpty();
}

int SongRows::icon(size_t i) const {
    const Slot& s = slots_[i];
    if (s.own) return s.own->icon;
    // A picture set by setIcon outranks the one the file decides; setting 0 on a row without own
    // texts brings the file's picture back.
    if (s.icon) return s.icon;
    const clsDbSong* song = songAt(songs_, s.position);
    return song ? lookOf(song->FileName, song->fdesc, nullptr).picture : 1;
}

double SongRows::bytes(size_t i) const {
    const Slot& s = slots_[i];
    if (s.own) return s.own->bytes;
    const clsDbSong* song = songAt(songs_, s.position);
    return song ? bytesOf(*song) : 0;
}

qint32 SongRows::songIndex(size_t i) const {
    const Slot& s = slots_[i];
    // For a row with its own texts the index cell is the authority, because setCell may have
    // changed it since the slot's position was stored.
    return s.own ? s.own->songIndex() : s.position;
}

SongGridRow SongRows::operator[](size_t i) const {
    const Slot& s = slots_[i];
    if (s.own) return *s.own;
    SongGridRow row;
    if (songs_) row = songRow(*songs_, s.position, nullptr);
    // Without a song the made row has no index text. Filling it in lets own() freeze such a row
    // without losing the position it stood for.
    if (!songAt(songs_, s.position)) row.index = QString::number(s.position);
    if (s.icon) row.icon = s.icon;
    return row;
}

void SongRows::setCell(size_t i, int column, const QString& value) {
    Slot& s = slots_[i];
    if (!s.own) {
        if (column == colIndex) {
            bool ok = false;
            const qint32 position = value.toInt(&ok);
            // Only the exact spelling the cell would show moves the row to another song. "7" does;
            // "07" or "x" would read back differently, so it falls through and is kept as the
            // row's own text.
            if (ok && QString::number(position) == value) {
                s.position = position;
                return;
            }
        } else if (cell(i, column) == value) {
            return;
        }
    }
    // All cells are frozen as they show now, then this one is replaced. Later changes to the song
    // no longer reach any cell of the row.
    own(i).cell(column) = value;
}

void SongRows::setIcon(size_t i, int icon) {
    Slot& s = slots_[i];
    if (s.own)
        s.own->icon = icon;
    else
        s.icon = icon;
}

SongGridRow& SongRows::own(size_t i) {
    Slot& s = slots_[i];
    // The row is made in full before it is stored, since operator[] still reads through the song
    // while own is null. It lives on the heap, so the returned reference survives the list growing
    // or being reordered, but not the row's removal.
    if (!s.own) s.own = std::make_unique<SongGridRow>((*this)[i]);
    return *s.own;
}

void SongRows::reorder(const std::vector<int>& order) {
    // Rows are put in place by following the permutation's cycles: no second copy of
    // the list is ever allocated.
    std::vector<char> placed(order.size(), 0);
    // order must be a permutation of the rows: a repeated position could keep the walk from coming
    // back to start. With rows A, B, C and order {2, 0, 1}, A is held, C moves to 0, B to 2, and A
    // lands in 1, giving C, A, B.
    for (size_t start = 0; start < order.size() && start < slots_.size(); ++start) {
        if (placed[start]) continue;
        size_t to = start;
        // Taking the first row out leaves a gap that each move fills and passes on; the held row
        // closes the cycle. A row already in place is simply taken out and put back.
        Slot held = std::move(slots_[start]);
        for (;;) {
            placed[to] = 1;
            const size_t from = static_cast<size_t>(order[to]);
            if (from == start) {
                slots_[to] = std::move(held);
                break;
            }
            slots_[to] = std::move(slots_[from]);
            to = from;
        }
    }
}

void SongRows::removeFlagged(const std::vector<char>& gone) {
    size_t kept = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
        // A flag list shorter than the rows leaves the rows beyond it in place.
        if (i < gone.size() && gone[i]) continue;
        if (kept != i) slots_[kept] = std::move(slots_[i]);
        ++kept;
    }
    // The kept rows now fill the front: flags {0, 1, 0, 1, 0} on five rows leave kept at 3, and
    // the last two slots are cut off.
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(kept), slots_.end());
}

const std::vector<qint32>* playlistEntries(const modDB::SongModel& model, qint32 playlistNbr) {
    if (playlistNbr == 0) playlistNbr = 1;
    if (playlistNbr >= 1 && playlistNbr <= model.playlistCount &&
        static_cast<size_t>(playlistNbr) < model.playlists.size())
        return &model.playlists[static_cast<size_t>(playlistNbr)].entries();
    // With 10 ordinary playlists, 11 to 16 are the built-in smart lists 1 to 6, and 17 is the
    // first of the iPod's own, at element 0.
    const qint32 smart = playlistNbr - model.playlistCount;
    if (smart >= 1 && smart <= 6)
        return &model.smartPlaylists[static_cast<size_t>(smart)].entries();
    // Widened first, so that taking 7 from a very low number cannot overflow.
    const qint64 own = static_cast<qint64>(smart) - 7;
    if (own >= 0 && static_cast<size_t>(own) < model.iPodSmartPlaylists.size())
        return &model.iPodSmartPlaylists[static_cast<size_t>(own)].entries();
    return nullptr;
}

SongRows buildSongRows(modDB::SongModel& model, const std::vector<qint32>& entries,
                       const std::function<void(size_t)>& badEntry,
                       const std::function<void(size_t)>& progress) {
    // Which entries are shown, and the texts stripped in the model, in the list's order:
    // a song may stand in a list more than once. The rows' texts are made when shown.
    SongRows rows(&model);
    rows.reserve(entries.size());
    for (size_t i = 1; i <= entries.size(); ++i) {
        // Counted by entry, before the checks below, so skipped entries move the progress along
        // too.
        if (progress && i % 20 == 0) progress(i);
        const qint32 position = entries[i - 1];
        // Tested before the song is touched, because the entry is used as an index into songs.
        if (position < 1 || static_cast<size_t>(position) >= model.songs.size()) {
            if (badEntry) badEntry(i);
            continue;
        }
        clsDbSong& song = model.songs[static_cast<size_t>(position)];
        if (song.FlagDelete) continue;
        // Looked at where it stands, up to its first letter: a title's copy or its trimmed
        // view cost more than the check.
        if (std::all_of(song.title.cbegin(), song.title.cend(),
                        [](QChar c) { return c.isSpace(); }))
            continue;
        // This changes the song itself, not just the row, so the stripped texts show wherever the
        // model is read afterwards.
        stripLeadingMarks(song.title, song.album, song.artist);
        rows.appendSong(position);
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
    // Read by hand: this runs once per row for every sort by length.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const QChar* p = text.constData();
    const QChar* end = p + text.size();
    while (p < end && p->isSpace()) ++p;
    while (end > p && (end - 1)->isSpace()) --end;
    if (p == end) return nan;
    // Each colon folds the finished part into total in base 60. "1:02:03" makes total 1, then 62,
    // and ends as 62 * 60 + 3 = 3723; "3:35" gives 215 and a bare "45" gives 45.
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
    // digits is false after a trailing colon, so "3:" is no length; ":35" already failed in the
    // loop. Minutes and seconds are not held below 60, so "3:75" counts as 255.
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
    // NaN must not get out as a key: it compares false with everything, which breaks the ordering
    // std::stable_sort relies on.
    return ok && !std::isnan(v) ? v : -std::numeric_limits<double>::infinity();
}

double numberKey(const SongRows& rows, size_t i, int column, SortKind kind) {
    const QString cell = rows.cell(i, column);
    switch (kind) {
        case SortKind::Duration: {
            const double d = durationSeconds(cell);
            return std::isnan(d) ? -std::numeric_limits<double>::infinity() : d;
        }
        case SortKind::Bytes:
            // The cell's text only tells whether there is a size to sort by; the order comes from
            // the bytes, so sizes that round to the same text still sort apart.
            return cell.isEmpty() ? -std::numeric_limits<double>::infinity() : rows.bytes(i);
        default:
            return plainNumber(cell);
    }
}

// Sorts (key, position) pairs by key alone, so that comparisons read neighbouring
// memory and equal keys keep their order.
template <typename Key>
std::vector<int> orderBy(std::vector<std::pair<Key, int>>& keyed, bool descending) {
    // The comparison is turned round rather than the result reversed. Keys 5, 3, 5 give order 1,
    // 0, 2 ascending and 0, 2, 1 descending; a plain reversal would put row 2 before row 0.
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
    // Digits compare one by one, so "Track 10" comes before "Track 2".
    collator.setNumericMode(false);
    return collator;
}

}  // namespace

std::vector<int> sortedOrder(const SongRows& rows, int column, bool descending) {
    const SortKind kind = sortKindOf(column);
    if (kind == SortKind::Text) {
        // One collation key per row and sort, never a collation inside a comparison.
        const QCollator collator = textCollator();
        std::vector<QCollatorSortKey> keys;
        keys.reserve(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            keys.push_back(collator.sortKey(rows.cell(i, column)));
        std::vector<int> order(rows.size());
        // The sort moves row numbers while keys stay where they were made, so keys[a] is still the
        // key of row a in every comparison.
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
        keyed.emplace_back(numberKey(rows, i, column, kind), static_cast<int>(i));
    // The result has the form reorder expects: element k is the row that belongs in place k.
    return orderBy(keyed, descending);
}

int findTitlePrefix(const SongRows& rows, const QString& text, int startRow) {
    // A start of 0 or less begins at the first row, and one past the end finds nothing. With
    // titles "Abba", "Beck" and "Bell", looking for "be" from 1 returns 2 and from 3 returns 3.
    for (size_t i = static_cast<size_t>(std::max(startRow, 1)); i <= rows.size(); ++i)
        if (rows.text(i - 1).startsWith(text, Qt::CaseInsensitive)) return static_cast<int>(i);
    return 0;
}

}  // namespace library
