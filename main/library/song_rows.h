#pragma once
// The song grid's rows as plain data: how a song of the model becomes a row, how rows
// sort by a column and how a title is found. The grid's windows only show these rows.
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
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

// One row of the song grid, by name: the texts its columns show, the small picture. The
// grid asks for a column's text by its number (cell); everything else names the field.
struct SongGridRow {
    QString title;
    QString artist;
    QString album;
    QString genre;
    QString length;    // "3:35"
    QString filesize;  // "3.4 MB"
    QString trackNbr;  // "07"
    QString comments;
    QString rating;
    QString filetype;
    QString filename;  // the song's path on the iPod
    // The song's position in the model's songs, as the grid shows it.
    QString index;
    QString year;
    int icon = 1;
    // The size in bytes behind the Filesize cell, so a size sorts as a size.
    double bytes = 0;

    // The text column `column` shows (colTitle is the row's text, n is sub-item n); throws
    // std::out_of_range for a number that names no column.
    const QString& cell(int column) const;
    QString& cell(int column);
    // The texts of the columns, in their order.
    QStringList cells() const;
    const QString& text() const { return title; }
    const QString& SubItems(int n) const { return cell(n); }
    void setSubItem(int n, const QString& value) { cell(n) = value; }
    // The song's position in the model's songs; 0 when the index cell holds no number.
    qint32 songIndex() const { return index.toInt(); }
};

// Strips a leading "- " and then a leading "/ " from the song's title, album and artist
// in the model, each test once and in that order.
void stripLeadingMarks(QString& title, QString& album, QString& artist);

// The row of the song at `position` of the model's songs (which must exist).
SongGridRow makeSongRow(const modDB::SongModel& model, qint32 position);

// The rows of a grid. A row made from a song holds only the song's position and makes its
// texts when they are read, from the song as it stands then: a grid of 80,000 songs holds
// no million texts, and a song's change shows in its row at once. A row given texts that
// its song would not show holds them as its own from then on, as a list control's item does.
class SongRows {
public:
    SongRows() = default;
    explicit SongRows(const modDB::SongModel* songs) : songs_(songs) {}
    // Rows with texts of their own.
    SongRows(std::vector<SongGridRow> rows);  // NOLINT(google-explicit-constructor)
    SongRows(const SongRows& other);
    SongRows& operator=(const SongRows& other);
    SongRows(SongRows&&) noexcept = default;
    SongRows& operator=(SongRows&&) noexcept = default;
    ~SongRows();

    size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    // Appends the row of the song at `position`.
    void appendSong(qint32 position);
    // Room for `rows` rows, made at once: a list of every song grows no other way.
    void reserve(size_t rows) { slots_.reserve(rows); }
    void append(SongGridRow row);

    // Row `i` (0-based): cell `column`, the title, the picture, the bytes behind the size,
    // the song's position (0 when the index cell holds no number). A row whose song the
    // model no longer holds shows blank cells.
    QString cell(size_t i, int column) const;
    QString text(size_t i) const { return cell(i, colTitle); }
    // Whether text(i) is empty, without making it: an edit asks it of every row selected.
    bool textIsEmpty(size_t i) const;
    // Whether row `i` shows its song's values as the song holds them: no text of its own was
    // set on it.
    bool showsItsSong(size_t i) const { return !slots_[i].own; }
    int icon(size_t i) const;
    double bytes(size_t i) const;
    qint32 songIndex(size_t i) const;
    // The whole row, all texts made.
    SongGridRow operator[](size_t i) const;
    SongGridRow front() const { return (*this)[0]; }
    SongGridRow back() const { return (*this)[size() - 1]; }

    // Sets cell `column` of row `i`: a row made from a song keeps following it when the
    // text is what the song shows (a new position for the index cell moves it to that song).
    void setCell(size_t i, int column, const QString& value);
    void setIcon(size_t i, int icon);
    // Row `i` with its texts as its own from now on, to change as it stands.
    SongGridRow& own(size_t i);

    // Puts the rows in `order`: row k becomes the row that stood at order[k].
    void reorder(const std::vector<int>& order);
    // Removes every row whose flag is set, the others closing up in their order.
    void removeFlagged(const std::vector<char>& gone);

    class const_iterator {
    public:
        const_iterator(const SongRows* rows, size_t i) : rows_(rows), i_(i) {}
        SongGridRow operator*() const { return (*rows_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

    private:
        const SongRows* rows_;
        size_t i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct Slot {
        qint32 position = 0;
        // 0: the picture the song's file decides.
        int icon = 0;
        std::unique_ptr<SongGridRow> own;
    };
    const modDB::SongModel* songs_ = nullptr;
    std::vector<Slot> slots_;
};

// The entries of list `playlistNbr` (0 as 1; then the ordinary playlists, then the six
// built-in smart ones, then the iPod's own smart ones), or nothing when the number names
// no list.
const std::vector<qint32>* playlistEntries(const modDB::SongModel& model, qint32 playlistNbr);

// The rows of one list: songs flagged deleted and songs with a blank title are skipped;
// the title, album and artist of each shown song are stripped in the model. An entry
// that names no song goes to `badEntry` (its 1-based place) and is skipped.
// `progress` is told the place of every 20th entry. The rows follow `model`'s songs.
SongRows buildSongRows(modDB::SongModel& model, const std::vector<qint32>& entries,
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
std::vector<int> sortedOrder(const SongRows& rows, int column, bool descending);

// The first row at or after `startRow` (1-based) whose title begins with `text`
// (letter case aside); 0 when none does.
int findTitlePrefix(const SongRows& rows, const QString& text, int startRow);

}  // namespace library
