#include "main/database/song_files.h"

#include <QSet>
#include <filesystem>

#include "common/whole_file.h"
#include "main/database/db_internal.h"
#include "platform/fs/fs.h"

namespace modDB {

using detail::model;
using detail::Work;
using detail::writeBack;

namespace {

std::string utf8(const QString& s) {
    return s.toStdString();
}

}  // namespace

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

QString PendingDeletionsPath(const QString& ipodRoot) {
    return ipodRoot.left(2) + QStringLiteral("\\Mlwdel.pending");
}

namespace {

// The lower-case paths the model's songs not flagged deleted name.
QSet<QString> namedByListedSongs(const SongDatabase& db) {
    QSet<QString> named;
    for (size_t i = 1; i < model(db).songs.size(); ++i)
        if (!model(db).songs[i].FlagDelete) named.insert(model(db).songs[i].FileName.toLower());
    return named;
}

std::optional<std::filesystem::path> pendingNative(const SongDatabase& db) {
    return platform::fs::toNative(utf8(PendingDeletionsPath(db.identity().root)));
}

}  // namespace

void DeleteSongFilesWithWrite(SongDatabase& db, const std::vector<QString>& fileNames) {
    const QString root = db.identity().root;
    QByteArray lines;
    for (const QString& name : fileNames) {
        const auto full = songFilePath(root, name);
        if (!full) continue;
        writeBack(db).noteSongFileDeleted(name);
        lines += full->toUtf8() + "\r\n";
    }
    // Put down before the write starts: a program ended at any point after leaves them for
    // the next start. A list that cannot be put down (a full iPod) costs only that.
    if (const auto native = pendingNative(db); native && !lines.isEmpty())
        ModMainCode::AppendToFile(*native, lines);
}

void DeleteFilesOfWrittenDeletions(SongDatabase& db) {
    std::vector<QString> written = writeBack(db).takeDeletionsWritten();
    if (!written.empty()) {
        // A file a listed song names is never deleted: the song is back, or a new one took
        // the name.
        const QSet<QString> named = namedByListedSongs(db);
        SongFileDeleter files(db.identity().root);
        for (const QString& name : written)
            if (!named.contains(name.toLower())) files.remove(name);
    }
    // Nothing waits any more: the next start has nothing to finish.
    if (!writeBack(db).deletionsWaiting())
        if (const auto native = pendingNative(db)) ModMainCode::RemoveFile(*native);
}

void FinishDeletionsOfEarlierRun(SongDatabase& db) {
    const auto native = pendingNative(db);
    if (!native) return;
    // Read beneath the iPod's root, as it was written: a link put at its name is not followed.
    const auto bytes = ModMainCode::ReadFileWhole(*native);
    if (!bytes) return;
    const QList<QByteArray> lines = bytes->split('\n');
    const QString root = db.identity().root;
    SongFileDeleter files(root);
    for (const QByteArray& line : lines) {
        const QString full = QString::fromUtf8(line).trimmed();
        if (full.size() < 3 || full.left(2).compare(root.left(2), Qt::CaseInsensitive) != 0)
            continue;
        const QString name = full.mid(2);
        // The write never reached the iPod when its database still names the file; a file
        // already gone needs no line in the delete batch.
        if (!songFilePath(root, name) || SongPathListContains(db, root.left(2) + name)) continue;
        const auto file = platform::fs::toNative(utf8(full));
        std::error_code ec;
        if (!file || !std::filesystem::exists(std::filesystem::symlink_status(*file, ec))) continue;
        files.remove(name);
    }
    ModMainCode::RemoveFile(*native);
}

bool SongPathListContains(SongDatabase& db, const QString& fullPath) {
    SongDatabase& session = db;
    if (!Work::songPathsToIndex(session).empty()) {
        Work::songPathSet(session).reserve(
            Work::songPathSet(session).size() +
            static_cast<qsizetype>(Work::songPathsToIndex(session).size()));
        for (QString& path : Work::songPathsToIndex(session))
            Work::songPathSet(session).insert(std::move(path));
        std::vector<QString>().swap(Work::songPathsToIndex(session));
    }
    return Work::songPathSet(session).contains(fullPath.toLower());
}

}  // namespace modDB
