#pragma once
// The import list's logic: what one file becomes as a row, which files a folder gives,
// how full the iPod would be after the transfer, and the add-song line of one row. The
// import panel shows these rows; nothing here knows a window.
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio-info/clsAudioFile.h"
#include "audio-info/tag_control.h"
#include "platform/process/thread_parts.h"

namespace importing {

// The import list's twelve columns: Text ("Title") and SubItems(1) to (11).
enum Cell {
    cTitle = 0,
    cArtist,
    cAlbum,
    cGenre,
    cTrack,
    cBitrate,
    cLength,
    cSizeText,
    cPath,
    cSeconds,
    cBytes,
    cYear,
    cCellCount
};

// One row of the import list, by name. The list shows it as its twelve cells (cells()); a
// row taken back from the list (fromCells) holds what the user changed in it.
struct ImportListRow {
    QString title;
    QString artist;
    QString album;
    QString genre;
    // The next texts stay as the row's source gives them, and the list shows them so: the
    // track "07" of a file read here, "7" of a ripped one, a library's own number; the
    // length "3:35", the song editor's pending length, or a library's own figure.
    QString track;
    QString bitrate;
    QString length;
    QString sizeText;
    QString path;  // Windows form, letter case kept
    QString seconds;
    qint64 bytes = 0;
    QString year;
    int smallIcon = 0;
    // Empty for a file whose tags were read; otherwise what the user should know about
    // the row ("no tags: title from the file name", "not readable as audio").
    QString state;
    // The year cell was given, by the user or by the rip, rather than read from the file:
    // the song takes it to the iPod. A year read from the file stays the file's own, as
    // the list shows a stand-in ("2007", "0") for a year it cannot read.
    bool yearGiven = false;
    // How the user knows the row where its file's name means nothing to them (a ripped
    // track's file in the temp folder): the transfer tells the row by it. Empty: by its path.
    QString shownAs;

    // The list's cells: Text ("Title") and SubItems(1) to (11), in the captions' order.
    QStringList cells() const;
    // The row the list's cells show (a cell left out reads as empty); the picture, the
    // state and whether the year was given are the caller's to set.
    static ImportListRow fromCells(const QStringList& cells);
};

// The column captions, in order.
const QStringList& ImportColumnCaptions();

// "Video" or "Audio" for an accepted file name.
QString KindWord(const QString& path);
// What every path that lists files for the import (a folder scan, a drop, the file dialog)
// does with a file, by its name: takes it onto the list; names it among the files that could
// not be read (its name says sound or film of a kind the list does not take: ".mp2",
// ".mpg"); or passes it by without a word (pictures, texts and the like).
enum class FileTypeVerdict { Taken, Named, Passed };
FileTypeVerdict ImportFileType(const QString& path);
// Whether the file name ends in one of the nine accepted extensions (case ignored).
bool IsImportableName(const QString& path);

// The text up to its first NUL (a text starting with NUL is kept whole).
QString CutAtNul(const QString& text);

// The tag control's values over the record's, for a file the control recognises: every
// text (empty ones too), and the numbers that fit; an empty year becomes "0".
void TakeTagControlValues(const audioinfo::TagControlReading& tags, clsAudioFile& record);
// The length the player gives a file it can load, in whole seconds (halves to even); 0 when
// it cannot load the file or knows no length.
qint32 PlayerLengthSeconds(const QString& path);

// Reads one file (Windows-form path) into a row: the record's tags, then the tag control's
// over them, and the player's length when neither knew one. The record's tags are read only
// when the control leaves one of its values to them. False when the file is refused, with
// the error line (ending in CR LF) in `errorLine`; the path keeps its letter case.
// `recordingLength` is the song editor's pending length text, used once.
bool ReadImportRow(const QString& path, ImportListRow& row, QString& errorLine,
                   const QString& recordingLength = {});

// The rows of many files, read ahead on worker threads (one per core this process may run
// on, two at most) while the window takes them in the files' order: the window adds rows
// and paints while the next files are read. Each is read as ReadImportRow reads it; the
// song editor's pending length is the taker's to apply.
class ImportRowReader {
public:
    struct Read {
        bool ok = false;
        ImportListRow row;
        QString errorLine;
    };
    explicit ImportRowReader(QStringList files, int threads = 0);
    // Waits for the files being read; no other file is begun.
    ~ImportRowReader();
    ImportRowReader(const ImportRowReader&) = delete;
    ImportRowReader& operator=(const ImportRowReader&) = delete;

    // File `index`'s reading, taken once and in order; nothing when it was not read within
    // `waitMs` milliseconds, or when it will never be read (stopped before it was begun).
    std::optional<Read> take(int index, int waitMs);
    // No file not begun yet is read.
    void stop();

private:
    void work();

    const QStringList files_;
    std::mutex mutex_;  // guards the three below
    std::vector<std::optional<Read>> read_;
    int next_ = 0;  // the next file to begin
    bool stopped_ = false;
    std::condition_variable ready_;
    std::optional<platform::process::ThreadParts> threads_;  // started once the rest is made
};

// The files of a folder (Windows form) that the import takes or names (ImportFileType):
// subfolders first (depth first), then the folder's own files, names in order. Links are not
// followed, so a loop ends and nothing outside the folder is listed. When `cancelled` answers true
// the listing stops. `folderVisited` counts folders for the searching bar.
struct ScanHooks {
    std::function<void(const QString& folder)> folderVisited;
    std::function<bool()> cancelled;
};
QStringList CollectAudioFiles(const QString& folder, bool recurse, const ScanHooks& hooks = {});

// The estimate of the iPod's use after the transfer, 0 to 100: d = available - listed;
// 100 when d <= 0, else 100 - round-half-even(100 * d / total).
int EstimatePercent(qint64 listedBytes, qint64 totalBytes, qint64 availableBytes);
// The bar colour for an estimate: &HFF8080, or red (255) above 90.
int EstimateColour(int percent);

// The genre passed to the iPod: "(17)" and "17" become the ID3 name, an unknown number
// "Other"; empty, blank and "unknown" give "Other".
QString NormaliseGenre(const QString& genre);

// Text that is to stand between the double quotes of a batch line: a double quote
// becomes an apostrophe and a line break a blank, so the value cannot end its quoting
// or its line.
QString QuotedValueText(const QString& value);
// A year as the add-song tool takes it: the leading digits of the trimmed text, "0" for
// a text that begins with none ("Unknown").
QString YearDigits(const QString& year);

struct AddSongRequest {
    QString ipodRoot;  // "E:"
    bool allowDuplicates = false;
    QString playlist;
    bool podcast = false;
    QString title, artist, album, genre;
    // Stored in place of the file's own year when not empty (a ripped track's list row
    // knows its year better than the encoder's tag).
    QString year;
    QString file;  // Windows form
};
// The add-song tool's line; the title and genre rules are applied here. `now` gives the
// "Song HHMM" title of a path without a drive.
QString AddSongCommandLine(const AddSongRequest& r, const QString& hhmm);
// The same line after "addsong.exe -m=E:": what the tool reads a song at a time when one
// run of it takes all the songs of an import.
QString AddSongArguments(const AddSongRequest& r, const QString& hhmm);

// "12.34 MB" and the like.
QString FormatByteSize(qint64 bytes);

}  // namespace importing
