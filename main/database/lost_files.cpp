#include "main/database/lost_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "audio-info/tag_control.h"
#include "common/extraction.h"
#include "common/ipod_session.h"
#include "common/paths.h"
#include "common/whole_file.h"
#include "main/database/song_database.h"
#include "platform/fs/fs.h"
#include "platform/fs/ipod_root.h"

namespace stdfs = std::filesystem;

namespace modCleanup {

QString gPendingDeleteList;

namespace {

QSet<QString> gPendingSet;  // the lookup side of gPendingDeleteList, lower case

std::optional<stdfs::path> native(const QString& windowsPath) {
    return platform::fs::toNative(windowsPath.toStdString());
}

QString drivePart(const QString& ipodRoot) {
    return ipodRoot.left(2);
}

// The iPod the clean-up works on: the session's, or the drive as it is now.
std::optional<platform::fs::IpodRoot> ipodAt(const QString& ipodRoot) {
    if (auto session = ModMainCode::IPodSessionOf(ipodRoot)) return session;
    const auto folder = platform::fs::toNative(drivePart(ipodRoot).toStdString() + "\\");
    return folder ? platform::fs::IpodRoot::take(*folder) : std::nullopt;
}

int songLinesIn(const QString& workFile) {
    auto path = native(workFile);
    if (!path) return -1;
    QFile f(QString::fromStdString(path->string()));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return static_cast<int>(f.readAll().count("<file "));
}

}  // namespace

bool PendingDeleteListContains(const QString& path) {
    return gPendingSet.contains(path.trimmed().toLower());
}

void AddToPendingDeleteList(const QString& path) {
    const QString trimmed = path.trimmed();
    gPendingDeleteList += trimmed + QLatin1Char('#');
    gPendingSet.insert(trimmed.toLower());
}

void DeleteAtClose(modDB::SongModel& model, const QString& path) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) return;
    const QString listed = QLatin1Char('#') + model.deferredDeletes;
    if (listed.contains(QLatin1Char('#') + trimmed + QLatin1Char('#'), Qt::CaseInsensitive)) return;
    model.deferredDeletes += trimmed + QLatin1Char('#');
}

void Reset() {
    gPendingDeleteList.clear();
    gPendingSet.clear();
}

QString MusicFolder(const QString& ipodRoot, int n) {
    return drivePart(ipodRoot) + QStringLiteral("\\iPod_Control\\Music\\F") +
           QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

bool IsInMusicFolders(const QString& ipodRoot, const QString& path) {
    const auto parts = platform::fs::splitWindowsPath(path.toStdString());
    const QString drive = drivePart(ipodRoot);
    if (drive.size() != 2 || !parts.rooted || parts.unc ||
        QChar::fromLatin1(parts.drive).toUpper() != drive.at(0).toUpper())
        return false;
    // Exactly iPod_Control\Music\Fnn\name: no way up, no deeper folder.
    if (parts.components.size() != 4) return false;
    for (const auto& c : parts.components)
        if (c == ".." || c.empty()) return false;
    const QString folder = QString::fromStdString(parts.components[2]).toUpper();
    return platform::fs::iequals(parts.components[0], "iPod_Control") &&
           platform::fs::iequals(parts.components[1], "Music") && folder.size() == 3 &&
           folder.at(0) == QLatin1Char('F') && folder.at(1).isDigit() && folder.at(2).isDigit();
}

void ScanMusicFolders(const QString& ipodRoot, const ScanHooks& hooks) {
    const auto ipod = ipodAt(ipodRoot);
    if (!ipod) return;
    for (int n = 0; n <= 99; ++n) {
        const QString folder = MusicFolder(ipodRoot, n);
        auto path = native(folder);
        // Listed beneath the iPod's root: a linked music folder lists nothing, so the user's
        // files it points at are never offered as lost songs (nor deleted as such).
        std::optional<std::vector<platform::fs::IpodRoot::Entry>> entries;
        try {
            if (path) entries = ipod->list(*path);
        } catch (const platform::fs::IpodGone&) {
            return;
        }
        if (entries) {
            for (const auto& entry : *entries) {
                if (!entry.file) continue;
                const QString name = QString::fromStdString(platform::fs::toUtf8(entry.name));
                // The suite's own file still being written (or cut off by a crash): no song
                // of the user's, never one to put on the iPod.
                if (name.endsWith(QLatin1String(".mlwpart"), Qt::CaseInsensitive)) continue;
                const QString full = folder + QLatin1Char('\\') + name;
                if (hooks.known && hooks.known(full.toLower())) continue;
                if (hooks.found) hooks.found(full);
                if (hooks.cancelled && hooks.cancelled()) return;
            }
        }
        if (hooks.cancelled && hooks.cancelled()) return;
    }
}

std::vector<qint32> SongsWithMissingFiles(const modDB::SongModel& model) {
    std::vector<qint32> missing;
    for (size_t i = 1; i < model.songs.size(); ++i)
        if (model.songs[i].FlagDelete) missing.push_back(static_cast<qint32>(i));
    return missing;
}

LostFileRow ReadLostFileRow(const QString& path) {
    LostFileRow row;
    row.path = path;
    auto file = native(path);
    const audioinfo::TagControlReading tags =
        file ? audioinfo::AnalyseWithTagControl(QString::fromStdString(file->string()))
             : audioinfo::TagControlReading{};
    const QString title = tags.title;
    if (title.isEmpty()) {
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
        // Names of four characters or fewer give an empty display name, so the file is
        // counted but not listed.
        row.title = name.size() >= 4 ? name.left(name.size() - 4) : name;
        row.album = QStringLiteral("Album");
        row.artist = QStringLiteral("Artist");
        row.year = QStringLiteral("0");
        row.genre = QStringLiteral("Other");
        row.track = QStringLiteral("1");
        return row;
    }
    row.title = title;
    row.album = tags.album;
    row.artist = tags.artist;
    row.year = tags.year;
    row.genre = tags.genre;
    row.track = tags.track;
    return row;
}

RemoveOutcome RemoveLostFile(const QString& ipodRoot, const QString& path, QString* reason) {
    const QString trimmed = path.trimmed();
    if (!IsInMusicFolders(ipodRoot, trimmed)) {
        if (reason) *reason = QStringLiteral("the file is not in the iPod's music folders");
        return RemoveOutcome::Refused;
    }
    auto file = native(trimmed);
    const auto ipod = ipodAt(ipodRoot);
    if (!file || !ipod) {
        if (reason) *reason = QStringLiteral("Path not found");
        return RemoveOutcome::Locked;
    }
    // Deleted beneath the iPod's root, never through a linked folder.
    try {
        struct ::stat st {};
        if (ipod->remove(*file) || (!ipod->stat(*file, st) && errno == ENOENT))
            return RemoveOutcome::Deleted;
        // A file that stays is moved aside and the moved copy deleted, as the delete batch
        // would at the next start.
        stdfs::path aside = *file;
        aside += ".del";
        if (!ipod->rename(*file, aside)) {
            if (reason) *reason = QString::fromLocal8Bit(std::strerror(errno));
            return RemoveOutcome::Locked;
        }
        ipod->remove(aside);
        return RemoveOutcome::Deleted;
    } catch (const platform::fs::IpodGone&) {
        if (reason) *reason = ModMainCode::IPodGoneText(ipodRoot);
        return RemoveOutcome::Locked;
    }
}

bool AppendDeleteBatch(const QString& ipodRoot) {
    auto batch = native(drivePart(ipodRoot) + QStringLiteral("\\Mlwdel.bat"));
    if (!batch) return false;
    const auto ipod = ipodAt(ipodRoot);
    if (!ipod) return false;
    QByteArray lines;
    for (const QString& piece : gPendingDeleteList.split(QLatin1Char('#'))) {
        if (piece.trimmed().isEmpty() || piece.size() < 4) continue;
        lines += "DEL \"" + piece.toUtf8() + "\"\r\n";
    }
    try {
        QFile f;
        const int fd = ipod->open(*batch, O_WRONLY | O_APPEND | O_CREAT);
        if (fd < 0 ||
            !f.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0) ::close(fd);
            return false;
        }
        return f.write(lines) == lines.size() && f.flush();
    } catch (const platform::fs::IpodGone&) {
        return false;
    }
}

QString AddSongBatchLine(const QString& ipodRoot, const ReAddRequest& r) {
    // The batch runner takes each value between its quotes literally; a line break
    // would end the line, so none may stand in a value.
    auto value = [](QString v) {
        v.replace(QLatin1Char('\r'), QLatin1Char(' '));
        v.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return v;
    };
    QString line = QStringLiteral("addsong.exe -m=") + drivePart(ipodRoot) + QStringLiteral("  ");
    if (r.podcast) line += QStringLiteral(" --playlist-is-podcast  ");
    line += QStringLiteral("--set-title=\"") + value(r.title) + QLatin1Char('"');
    if (!r.artist.isEmpty())
        line += QStringLiteral(" --set-artist=\"") + value(r.artist) + QLatin1Char('"');
    if (!r.album.isEmpty())
        line += QStringLiteral(" --set-album=\"") + value(r.album) + QLatin1Char('"');
    line += QStringLiteral(" --set-genre=\"") + value(r.genre) + QLatin1Char('"');
    // The row's year and track stand for the file's own tags, which an untagged file lacks.
    auto digits = [](const QString& v) {
        const QString t = v.trimmed();
        if (t.isEmpty() || t.size() > 5) return QString();
        for (QChar c : t)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return QString();
        return t;
    };
    if (const QString y = digits(r.year); !y.isEmpty())
        line += QStringLiteral(" --set-year=\"") + y + QLatin1Char('"');
    if (const QString n = digits(r.track); !n.isEmpty())
        line += QStringLiteral(" --set-songnum=\"") + n + QLatin1Char('"');
    line += QStringLiteral(" \"") + value(r.file) + QLatin1Char('"');
    return line;
}

ReAddRun::ReAddRun(const QString& ipodRoot, const QString& workFile, const ReAddRequest& request)
    : root_(ipodRoot), workFile_(workFile), file_(request.file.trimmed()) {
    if (!IsInMusicFolders(ipodRoot, file_)) return;
    songsBefore_ = songLinesIn(workFile);
    const QString batchPath = drivePart(ipodRoot) + QStringLiteral("\\mlwimport.bat");
    auto batch = native(batchPath);
    if (!batch || !ipodAt(ipodRoot)) return;
    if (ModMainCode::WriteFileWhole(
            *batch, (AddSongBatchLine(ipodRoot, request) + QStringLiteral("\r\n")).toUtf8()))
        return;
    // From here on added() takes the batch away, also one that could not start.
    batchPath_ = batchPath;
    started_ = ModMainCode::ShellHidden(batchPath_);
}

ReAddRun::~ReAddRun() {
    // Ended before its end was heard (its window went): it finishes on its own.
    if (started_ && started_->running()) started_.release()->releaseWhenDone();
}

bool ReAddRun::added() {
    if (batchPath_.isEmpty()) return false;
    const bool ran = started_ != nullptr;
    if (const auto batch = native(batchPath_)) {
        if (const auto ipod = ipodAt(root_)) {
            try {
                ipod->remove(*batch);
            } catch (const platform::fs::IpodGone&) {
                // The batch went with the iPod; the work file below tells what happened.
            }
        }
    }
    batchPath_.clear();
    if (!ran) return false;
    const int after = songLinesIn(workFile_);
    // The adder reports nothing to the batch; the work file tells whether the song went in.
    // A file that did not go in stays where it is, off the pending-delete list.
    if (songsBefore_ < 0 || after != songsBefore_ + 1) return false;
    AddToPendingDeleteList(file_);
    QString reason;
    RemoveLostFile(root_, file_, &reason);
    return true;
}

}  // namespace modCleanup
