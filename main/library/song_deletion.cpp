#include "main/library/song_deletion.h"

#include <QFile>
#include <filesystem>
#include <unordered_set>

#include "common/whole_file.h"
#include "main/database/mod_db.h"
#include "platform/fs/fs.h"

namespace library {

namespace {

std::unordered_set<qint32> asSet(const std::vector<qint32>& songs) {
    return std::unordered_set<qint32>(songs.begin(), songs.end());
}

void removeFromSmartPlaylists(modDB::SongModel& model, const std::unordered_set<qint32>& ids) {
    for (size_t j = 1; j <= 6; ++j) {
        clsDbSmartPlaylist& spl = model.smartPlaylists[j];
        if (!spl.PlayListName().trimmed().isEmpty()) spl.RemoveIDs(ids);
    }
}

// The iPod's own smart lists show what the database holds; a deleted song leaves them
// in the same step as it leaves every other list.
void removeFromIPodSmartPlaylists(modDB::SongModel& model, const std::unordered_set<qint32>& ids) {
    for (clsDbSmartPlaylist& spl : model.iPodSmartPlaylists) spl.RemoveIDs(ids);
}

// A podcast show is the episodes the iPod holds of it: one whose last episode leaves it is
// gone from the iPod with the write, so it leaves the list now, not at the next start.
void removeFromList(clsDbPlayList& pl, const std::unordered_set<qint32>& ids) {
    const bool show = pl.isPlayListPodCast() && pl.NumSongs() > 0;
    pl.RemoveIDs(ids);
    if (show && pl.NumSongs() == 0) pl.setFlagDelete(true);
}

std::string utf8(const QString& s) {
    return s.toStdString();
}

}  // namespace

void removeSongsFromPlaylist(modDB::SongModel& model, qint32 number,
                             const std::vector<qint32>& songs) {
    const auto ids = asSet(songs);
    if (number >= 1 && static_cast<size_t>(number) < model.playlists.size())
        removeFromList(model.playlists[static_cast<size_t>(number)], ids);
    removeFromSmartPlaylists(model, ids);
}

void removeSongsFromIpod(modDB::SongModel& model, const std::vector<qint32>& songs) {
    for (qint32 id : songs) {
        if (id < 1 || static_cast<size_t>(id) >= model.songs.size()) continue;
        clsDbSong& song = model.songs[static_cast<size_t>(id)];
        song.FlagDelete = true;
        song.title.clear();
    }
    const auto ids = asSet(songs);
    for (qint32 n = 1; n <= model.playlistCount && static_cast<size_t>(n) < model.playlists.size();
         ++n) {
        clsDbPlayList& pl = model.playlists[static_cast<size_t>(n)];
        if (!pl.PlayListName().trimmed().isEmpty() && pl.NumSongs() > 0) removeFromList(pl, ids);
    }
    removeFromSmartPlaylists(model, ids);
    removeFromIPodSmartPlaylists(model, ids);
}

std::optional<QString> songFilePath(const QString& ipodRoot, const QString& fileName) {
    if (ipodRoot.size() < 2 || !fileName.startsWith(QLatin1Char('\\'))) return std::nullopt;
    const QString full = ipodRoot.left(2) + fileName;
    const auto parts = platform::fs::splitWindowsPath(utf8(full));
    // Whatever the work file says, only a file directly inside a music folder goes.
    if (!parts.rooted || parts.unc || parts.components.size() != 4) return std::nullopt;
    const auto& c = parts.components;
    if (!platform::fs::iequals(c[0], "iPod_Control") || !platform::fs::iequals(c[1], "Music"))
        return std::nullopt;
    if (c[2].size() < 2 || (c[2][0] != 'F' && c[2][0] != 'f')) return std::nullopt;
    for (const auto& comp : c)
        if (comp.empty() || comp == "." || comp == "..") return std::nullopt;
    return full;
}

QString deleteBatchLine(const QString& fullPath) {
    return QStringLiteral("DEL \"") + fullPath + QLatin1Char('"');
}

bool appendToDeleteBatch(const QString& ipodRoot, const QString& fullPath) {
    const auto native =
        platform::fs::toNative(utf8(ipodRoot.left(2) + QStringLiteral("\\Mlwdel.bat")));
    if (!native) return false;
    // Beneath the iPod's root: a link planted under the batch's name is never written through.
    return !ModMainCode::AppendToFile(
        *native, (deleteBatchLine(fullPath) + QStringLiteral("\r\n")).toUtf8());
}

SongFileDeleter::SongFileDeleter(const QString& ipodRoot) : root_(ipodRoot) {
    if (ipodRoot.size() < 2) return;
    const auto music =
        platform::fs::toNative(utf8(ipodRoot.left(2) + QStringLiteral("\\iPod_Control\\Music")));
    std::error_code ec;
    if (music) music_ = std::filesystem::canonical(*music, ec);
    if (ec) music_.clear();
}

SongFileDeleter::Folder& SongFileDeleter::folder(const std::string& name) {
    const std::string key = platform::fs::lowerAscii(name);
    auto [it, added] = folders_.try_emplace(key);
    if (!added || music_.empty()) return it->second;
    Folder& f = it->second;
    std::error_code ec;
    std::filesystem::path found = music_ / name;
    if (!std::filesystem::exists(std::filesystem::symlink_status(found, ec))) {
        found.clear();
        for (const auto& e : std::filesystem::directory_iterator(music_, ec))
            if (platform::fs::iequals(e.path().filename().string(), name)) {
                found = e.path();
                break;
            }
    }
    if (found.empty()) {
        f.missing = true;
        return f;
    }
    // A folder link that leads off the iPod's music folder is not ours to delete in.
    const auto real = std::filesystem::canonical(found, ec);
    if (ec || real.parent_path() != music_ || !std::filesystem::is_directory(real, ec)) {
        f.refused = true;
        return f;
    }
    f.native = real;
    return f;
}

std::filesystem::path SongFileDeleter::fileIn(Folder& f, const std::string& name) {
    std::error_code ec;
    std::filesystem::path exact = f.native / name;
    if (std::filesystem::exists(std::filesystem::symlink_status(exact, ec))) return exact;
    // The iPod's file system ignores case: the folder's names are read once, the first
    // time a name is not found as written.
    if (!f.listed) {
        f.listed = true;
        for (const auto& e : std::filesystem::directory_iterator(f.native, ec))
            f.names.try_emplace(platform::fs::lowerAscii(e.path().filename().string()),
                                e.path().filename().string());
    }
    const auto it = f.names.find(platform::fs::lowerAscii(name));
    return it == f.names.end() ? std::filesystem::path() : f.native / it->second;
}

FileDeletion SongFileDeleter::remove(const QString& fileName) {
    const auto full = songFilePath(root_, fileName);
    if (!full) return FileDeletion::Refused;
    const auto parts = platform::fs::splitWindowsPath(utf8(*full));
    Folder& f = folder(parts.components[2]);
    if (f.refused) return FileDeletion::Refused;
    std::error_code ec;
    const std::filesystem::path file =
        f.native.empty() ? std::filesystem::path() : fileIn(f, parts.components[3]);
    // A read-only file is kept, as a delete that does not force keeps it; so is a folder
    // where the file should be.
    using std::filesystem::perms;
    const auto st =
        file.empty() ? std::filesystem::file_status() : std::filesystem::symlink_status(file, ec);
    const bool removable =
        !file.empty() && !ec && !std::filesystem::is_directory(st) &&
        (std::filesystem::is_symlink(st) ||
         (st.permissions() & (perms::owner_write | perms::group_write | perms::others_write)) !=
             perms::none);
    if (removable && std::filesystem::remove(file, ec) && !ec) {
        f.names.erase(platform::fs::lowerAscii(file.filename().string()));
        return FileDeletion::Deleted;
    }
    appendToDeleteBatch(root_, *full);
    return FileDeletion::Deferred;
}

FileDeletion deleteSongFile(const QString& ipodRoot, const QString& fileName) {
    return SongFileDeleter(ipodRoot).remove(fileName);
}

}  // namespace library
