#pragma once
// What deleting songs does to the model and to the iPod's files, apart from any window.
#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace modDB {
struct SongModel;
}

namespace library {

// Takes the songs out of ordinary playlist `number` and out of every smart playlist
// whose name is not blank. Both this and the removal from the iPod flag deleted a podcast
// show left without episodes: the iPod keeps no show of none.
void removeSongsFromPlaylist(modDB::SongModel& model, qint32 number,
                             const std::vector<qint32>& songs);

// Flags the songs deleted, empties their titles and takes them out of every ordinary
// playlist (named, not empty) and every named smart playlist, each list in one pass.
void removeSongsFromIpod(modDB::SongModel& model, const std::vector<qint32>& songs);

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

}  // namespace library
