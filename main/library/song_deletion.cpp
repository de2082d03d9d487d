#include "main/library/song_deletion.h"

#include <QFile>
#include <unordered_set>

#include "main/database/mod_db.h"
#include "platform/fs/fs.h"
#include "platform/process/batch.h"

namespace library {

namespace {

std::unordered_set<qint32> asSet(const std::vector<qint32>& songs) {
    return std::unordered_set<qint32>(songs.begin(), songs.end());
}

void removeFromSmartPlaylists(const std::unordered_set<qint32>& ids) {
    for (size_t j = 1; j <= 6; ++j) {
        clsDbSmartPlaylist& spl = modDB::gSmartPlaylists[j];
        if (!spl.PlayListName().trimmed().isEmpty()) spl.RemoveIDs(ids);
    }
}

std::string utf8(const QString& s) {
    return s.toStdString();
}

}  // namespace

void removeSongsFromPlaylist(qint32 number, const std::vector<qint32>& songs) {
    const auto ids = asSet(songs);
    if (number >= 1 && static_cast<size_t>(number) < modDB::gPlaylists.size())
        modDB::gPlaylists[static_cast<size_t>(number)].RemoveIDs(ids);
    removeFromSmartPlaylists(ids);
}

void removeSongsFromIpod(const std::vector<qint32>& songs) {
    for (qint32 id : songs) {
        if (id < 1 || static_cast<size_t>(id) >= modDB::gSongs.size()) continue;
        clsDbSong& song = modDB::gSongs[static_cast<size_t>(id)];
        song.FlagDelete = true;
        song.title.clear();
    }
    const auto ids = asSet(songs);
    for (qint32 n = 1;
         n <= modDB::gPlaylistCount && static_cast<size_t>(n) < modDB::gPlaylists.size(); ++n) {
        clsDbPlayList& pl = modDB::gPlaylists[static_cast<size_t>(n)];
        if (!pl.PlayListName().trimmed().isEmpty() && pl.NumSongs() > 0) pl.RemoveIDs(ids);
    }
    removeFromSmartPlaylists(ids);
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
    QFile f(QString::fromStdString(native->string()));
    if (!f.open(QIODevice::Append)) return false;
    const QByteArray line = (deleteBatchLine(fullPath) + QStringLiteral("\r\n")).toUtf8();
    return f.write(line) == line.size();
}

FileDeletion deleteSongFile(const QString& ipodRoot, const QString& fileName) {
    const auto full = songFilePath(ipodRoot, fileName);
    if (!full) return FileDeletion::Refused;
    const QChar drive = ipodRoot.at(0).toUpper();
    QString why;
    auto run = platform::process::BatchRun::fromText(
        (deleteBatchLine(*full) + QStringLiteral("\r\n")).toUtf8(), drive, &why, true);
    if (!run) {
        // A folder link that leads off the iPod: not ours to delete, now or later.
        return FileDeletion::Refused;
    }
    // A read-only file is kept, as a delete that does not force keeps it.
    const auto attrs = platform::fs::attributes(utf8(*full));
    const bool readOnly = attrs && (*attrs & platform::fs::attr::ReadOnly);
    if (!readOnly) {
        run->start();
        if (run->isFinished() && run->problems().isEmpty() && !platform::fs::exists(utf8(*full)))
            return FileDeletion::Deleted;
    }
    appendToDeleteBatch(ipodRoot, *full);
    return FileDeletion::Deferred;
}

}  // namespace library
