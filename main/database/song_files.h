#pragma once
// The files of deleted songs on the iPod: which paths may go, deleting them, the delete batch
// for those that cannot go now, and the deletions that wait for the write that takes their
// songs out of the iPod's database.
#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace modDB {

class SongDatabase;

// Whether a full song path is in the model's songPathList, without searching the text.
bool SongPathListContains(SongDatabase& db, const QString& fullPath);

// The full path of a song's file ("E:" and the grid's path below the root) when that
// path names a file directly inside one of the iPod's music folders
// ("\iPod_Control\Music\F..\name"); nothing for any other path, which is never deleted.
std::optional<QString> songFilePath(const QString& ipodRoot, const QString& fileName);

enum class FileDeletion { Deleted, Deferred, Refused };
// Deletes songs' files now; a file that is read-only, in use or missing is not deleted but
// gets its line in the delete batch on the iPod root, to go at the next start. A path
// outside the music folders (also through a folder link that leads off them) is neither
// deleted nor deferred. One deleter for many songs finds each music folder once.
class SongFileDeleter {
public:
    explicit SongFileDeleter(const QString& ipodRoot);
    FileDeletion remove(const QString& fileName);

private:
    struct Folder {
        std::filesystem::path native;  // empty when missing or refused
        bool missing = false, refused = false, listed = false;
        std::unordered_map<std::string, std::string> names;  // lower case -> as stored
    };
    Folder& folder(const std::string& name);
    std::filesystem::path fileIn(Folder& f, const std::string& name);

    QString root_;
    std::filesystem::path music_;  // the music folder, links resolved; empty when none
    std::unordered_map<std::string, Folder> folders_;
};
// The same for one song.
FileDeletion deleteSongFile(const QString& ipodRoot, const QString& fileName);

// The delete batch's line for a file: DEL and the path in double quotes.
QString deleteBatchLine(const QString& fullPath);
// Appends that line to root & "Mlwdel.bat" (created when missing); false when it could
// not be written.
bool appendToDeleteBatch(const QString& ipodRoot, const QString& fullPath);

// A deleted song's file goes with the write that takes the song out of the iPod's database,
// whichever write that is: the one asked with the deletion, or one after it when that one
// failed (a full iPod), or the import's or the clean-up's. Until then a database on the iPod
// that lists the song still finds its file. The deletions belong to the database, and are
// also put down beside the delete batch, so that a program ended before the write lets the
// next start finish them.
//
// `fileNames`: the songs' paths below the root, as the model holds them, the songs already
// flagged deleted in the model. Paths outside the music folders are never taken.
void DeleteSongFilesWithWrite(SongDatabase& db, const std::vector<QString>& fileNames);
// The iPod took the work file made since: the files of the songs it left out go, save one a
// song of the model still names (read again from the iPod, the song came back).
void DeleteFilesOfWrittenDeletions(SongDatabase& db);
// At the start, once the database is read from the iPod: the deletions an earlier run put
// down go now for every file no song of the database names; one a song still names stays
// (its write never reached the iPod). Once that is done nothing of them is kept.
void FinishDeletionsOfEarlierRun(SongDatabase& db);
// Where the deletions waiting for a write are put down: root & "Mlwdel.pending", one full
// path a line.
QString PendingDeletionsPath(const QString& ipodRoot);

}  // namespace modDB
