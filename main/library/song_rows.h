#pragma once
// The song grid's rows as plain data: how a song of the model becomes a row, how rows
// sort by a column and how a title is found. The grid's windows only show these rows.
#include <QString>
#include <array>
#include <functional>
#include <vector>

namespace modDB {
struct SongModel;
}

namespace library {

// Column positions of the song grid and the play queue (0 = the row text, n = sub-item n).
enum SongColumn : int {
    colTitle = 0,
    colArtist,
    colAlbum,
    colGenre,
    colLength,
    colFilesize,
    colTrackNbr,
    colComments,
    colRating,
    colFiletype,
    colFilename,
    colIndex,
    colYear,
    kSongColumns
};

struct ColumnDesign {
    const char* header;
    int widthTwips;
};
// The song grid's 13 columns; the play queue's are the same but for "Filetype" (1000).
const std::array<ColumnDesign, kSongColumns>& songGridColumns();
const std::array<ColumnDesign, kSongColumns>& playQueueColumns();

// One row of the song grid: the title as text, sub-items 1 to 12, the small picture.
struct SongGridRow {
    std::array<QString, kSongColumns> cells;
    int icon = 1;
    // The size in bytes behind the Filesize cell, so a size sorts as a size.
    double bytes = 0;

    const QString& text() const { return cells[colTitle]; }
    const QString& SubItems(int n) const { return cells[static_cast<size_t>(n)]; }
    void setSubItem(int n, const QString& value) { cells[static_cast<size_t>(n)] = value; }
    // The song's position in the model's songs (sub-item 11); 0 when the cell holds no number.
    qint32 songIndex() const { return cells[colIndex].toInt(); }
};

// Strips a leading "- " and then a leading "/ " from the song's title, album and artist
// in the model, each test once and in that order.
void stripLeadingMarks(QString& title, QString& album, QString& artist);

// The row of the song at `position` of the model's songs (which must exist).
SongGridRow makeSongRow(const modDB::SongModel& model, qint32 position);

// The entries of list `playlistNbr` (0 as 1; then the ordinary playlists, then the six
// built-in smart ones, then the iPod's own smart ones), or nothing when the number names
// no list.
const std::vector<qint32>* playlistEntries(const modDB::SongModel& model, qint32 playlistNbr);

// The rows of one list: songs flagged deleted and songs with a blank title are skipped;
// the title, album and artist of each shown song are stripped in the model. An entry
// that names no song goes to `badEntry` (its 1-based place) and is skipped.
// `progress` is told the place of every 20th entry.
std::vector<SongGridRow> buildSongRows(modDB::SongModel& model, const std::vector<qint32>& entries,
                                       const std::function<void(size_t)>& badEntry = {},
                                       const std::function<void(size_t)>& progress = {});

// How a column sorts: titles and names as text in the order of the user's language
// (letter case aside; a C locale sorts as English does), counts and numbers as numbers,
// a length as a duration, a size by its bytes.
enum class SortKind { Text, Number, Duration, Bytes };
SortKind sortKindOf(int column);

// Seconds of an "h:mm:ss" or "m:ss" length; NaN when it is not one.
double durationSeconds(const QString& text);

// The row order after a sort by `column`: positions (0-based) into `rows`. Equal keys
// keep their order; a blank or non-numeric cell comes before every number. In
// descending order the whole order is reversed but for equal keys.
std::vector<int> sortedOrder(const std::vector<SongGridRow>& rows, int column, bool descending);

// The first row at or after `startRow` (1-based) whose title begins with `text`
// (letter case aside); 0 when none does.
int findTitlePrefix(const std::vector<SongGridRow>& rows, const QString& text, int startRow);

}  // namespace library
