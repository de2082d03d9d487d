#pragma once
// Lost files: files in the iPod's hundred music folders that no song of the database
// names, and songs whose file is gone. Finding them, deleting them and putting them back
// into the database need no window; the clean-up window calls these.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace modDB {
struct SongModel;
}
namespace platform::process {
class Started;
}

namespace modCleanup {

// Every path the removal and the re-add handled this run, each followed by "#"; it is
// never emptied while the program runs.
extern QString gPendingDeleteList;

// Whether a path is in gPendingDeleteList, letter case disregarded.
bool PendingDeleteListContains(const QString& path);
void AddToPendingDeleteList(const QString& path);
// Hands a file the clean-up left to go (one that could not be deleted, one put back into the
// database) to the main window's close, which writes the model's deferred deletes into the
// delete batch and starts it: each path once, letter case disregarded.
void DeleteAtClose(modDB::SongModel& model, const QString& path);
void Reset();

// One music folder of the iPod: root ("E:") followed by "\iPod_Control\Music\F" and n
// as two digits.
QString MusicFolder(const QString& ipodRoot, int n);
// True when a Windows path names a file strictly inside one of the iPod's music folders.
bool IsInMusicFolders(const QString& ipodRoot, const QString& path);

// The scan's walk: every file of F00 to F99 but the suite's own unfinished ones (".mlwpart"
// after the name), in the file system's order, whose full
// Windows path `known` does not accept (it gets the path in lower case). `found` is
// called for each lost file; the walk ends early when `cancelled` says so.
struct ScanHooks {
    std::function<bool(const QString& lowerPath)> known;
    std::function<void(const QString& path)> found;
    std::function<bool()> cancelled;
};
void ScanMusicFolders(const QString& ipodRoot, const ScanHooks& hooks);

// Indexes of the model's songs whose file the reader did not find on the iPod.
std::vector<qint32> SongsWithMissingFiles(const modDB::SongModel& model);

// A lost file's row: what its tags give, or its file name and the defaults.
struct LostFileRow {
    QString title, album, artist, year, path, genre, track;
};
// Reads the tags through the tag control. Unreadable audio or an empty title give the
// file name without its last four characters and "Album", "Artist", "0", "Other", "1".
LostFileRow ReadLostFileRow(const QString& path);

enum class RemoveOutcome { Deleted, Locked, Refused };
// Deletes one lost file, only inside the music folders. A file that stays gets moved
// to "<path>.del" and that is deleted; when even that fails it is Locked and `reason`
// says why. Paths outside the music folders are Refused and nothing is touched.
RemoveOutcome RemoveLostFile(const QString& ipodRoot, const QString& path, QString* reason);
// Appends a quoted DEL line for each path of gPendingDeleteList to the iPod's delete
// batch ("Mlwdel.bat"), which the next start runs.
bool AppendDeleteBatch(const QString& ipodRoot);

// One lost file handed to the song adder: a batch on the iPod root that calls addsong with
// the row's texts, started hidden; the run returns at once and the caller hears its end by
// started()'s finished signal, then asks added(). Only a song the work file holds afterwards
// counts, and only then is the lost file itself deleted.
struct ReAddRequest {
    QString title, artist, album, genre, file;
    QString year, track;  // numbers; others are left out
    bool podcast = false;
};
QString AddSongBatchLine(const QString& ipodRoot, const ReAddRequest& request);
class ReAddRun {
public:
    ReAddRun(const QString& ipodRoot, const QString& workFile, const ReAddRequest& request);
    ~ReAddRun();
    ReAddRun(const ReAddRun&) = delete;
    ReAddRun& operator=(const ReAddRun&) = delete;
    // The adder's batch while it runs; null when nothing was started (a file outside the
    // music folders, a batch that could not be written or started): added() is false then.
    platform::process::Started* started() const { return started_.get(); }
    // Once the batch has ended: true when the song went in. Asked once.
    bool added();

private:
    QString root_, workFile_, file_, batchPath_;
    int songsBefore_ = -1;
    std::unique_ptr<platform::process::Started> started_;
};

}  // namespace modCleanup
