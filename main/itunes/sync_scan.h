#pragma once
// The scan for iPod songs that the iTunes library lacks, and the target path each copy
// gets in the iTunes music folder. It reads the song model and never changes it: the
// name adjustments a listed row shows are made on the row's own copy of the song.
// Each song is looked up in hash sets, so the scan stays linear in songs plus tracks.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "common/mod_find_itunes_xml.h"
#include "job-files/sync_record.h"
#include "main/database/db_classes.h"

namespace modSyncScan {

// The columns of one sync-list row: Text and SubItems(1) to (14).
enum SyncColumn {
    sTitle = 0,
    sArtist,
    sAlbum,
    sGenre,
    sLength,
    sFilesize,
    sTrackNbr,
    sComments,
    sRating,
    sFiletype,
    sFilename,
    sIndex,
    sStatus,
    sYear,
    sITunesPath,
    sColumnCount
};
struct SyncListRow {
    QStringList cells = QStringList(sColumnCount, QString());
    int icon = 0;
};

// The captions and widths (twips) of the sync list's columns.
const QStringList& SyncColumnCaptions();
const std::vector<int>& SyncColumnWidths();

// The replacement steps that make a target path of the folder, names and extension.
QString CleanTargetPath(const QString& path);
// A song's title, artist and album as the row shows them and the path uses them (empty
// album "Album", empty artist "Artist", a title holding a path cut to its file name).
struct AdjustedNames {
    QString title, artist, album;
};
AdjustedNames AdjustNames(const clsDbSong& song);
// The expected target path of a song's copy below the music folder `folder`.
QString ExpectedPath(const QString& folder, const clsDbSong& song);
// A target path as the sync writes it: the folders through `cleanName` (when given) as one
// text, the file's name through it on its own, so that no cleaning joins the name to its
// folder; then the name made one the file system takes by the rule every target of the suite
// keeps (a name that cleans to nothing or to a bare extension gets "Title" and the song's
// `extension`; a name long in bytes is cut after a whole character).
QString TargetPathOf(const QString& path, const std::function<QString(const QString&)>& cleanName,
                     const QString& extension);
// Whether the library holds the song by its title, artist and album.
bool InLibrary(const modFindiTunesXML::LibraryIndex& index, const clsDbSong& song);

// File tests for a whole scan: each folder is listed once and its names kept, so tens of
// thousands of tests cost a few folder listings. Names compare without regard to case, as
// the drive map resolves them (in every script, as Unicode folds case). Files made
// during the scan are not seen.
class FileTests {
public:
    bool exists(const QString& windowsPath);

private:
    // The case-folded names in a folder (its Windows path, no closing backslash; kept by
    // its case-folded path); nothing when the folder is not there.
    const std::optional<QSet<QString>>& folder(const QString& folderPath);
    QHash<QString, std::optional<QSet<QString>>> folders_;
};

struct ScanHooks {
    // Whether a file exists at a Windows path.
    std::function<bool(const QString&)> exists;
    // Called at the progress steps with the percentage; returning false stops the scan.
    std::function<bool(int percent)> progress;
    // The rule the sync job applies to a target path before it copies there; the scan looks
    // for the copy under the name that rule gives, so a copied song is found next time.
    std::function<QString(const QString&)> cleanName;
};
// Scans songs 1 to `count` of `songs` (element 0 is empty) of the iPod at `ipodRoot`
// ("E:") against the library; the rows of the songs to copy, in model order.
std::vector<SyncListRow> ScanMissingSongs(const std::vector<clsDbSong>& songs, long count,
                                          const QString& ipodRoot,
                                          const modFindiTunesXML::LibraryIndex& index,
                                          const QString& musicFolder, const ScanHooks& hooks);

// "00" formatting of a track number: a number gets at least two digits, other text stays.
QString TrackNumberText(const QString& songnum);

// The sync job's record of one row: cells 0 to 12 cleaned of NUL and the separator,
// title, artist, album and target path through `cleanName`, and the bit rate.
modJobFiles::SyncRecord SyncJobRecord(const QStringList& cells, const QString& bitrate,
                                      const std::function<QString(const QString&)>& cleanName);

}  // namespace modSyncScan
