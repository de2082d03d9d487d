#include "worker/sync/sync_job.h"

#include <QFileInfo>
#include <QTimer>
#include <cmath>
#include <filesystem>

#include "common/whole_file.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/fs/target_names.h"
#include "worker/export/export_names.h"
#include "worker/export/plain_copy.h"

namespace modSyncJob {

bool CopySong(const QString& source, const std::filesystem::path& target, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const QString from = platform::fs::nativePath(source);
    if (from.isEmpty() || !QFileInfo(from).isFile()) return fail(QStringLiteral("File not found"));
    if (target.empty()) return fail(QStringLiteral("Path not found"));
    // The song is read off the iPod beneath its root: a link planted among its songs copies
    // nothing of the computer's. The copy is put in place whole.
    QString why;
    if (ModMainCode::CopyFileWhole(from.toStdString(), target, &why)) return fail(why);
    return true;
}

}  // namespace modSyncJob

SyncJob::SyncJob(QObject* parent) : QObject(parent) {}

SyncJob::~SyncJob() = default;

void SyncJob::start(std::vector<Song> songs, const QString& playlistPath) {
    songs_ = std::move(songs);
    cancelled_ = false;
    running_ = true;
    // Each run names its files afresh, and lists each of them once.
    modPlainCopy::ForgetTargetFolders();
    listed_.clear();
    playlist_.close();
    playlist_.setFileName(platform::fs::nativePath(playlistPath));
    playlistOpen_ = playlist_.open(QIODevice::WriteOnly | QIODevice::Truncate);
    copyFrom(1);
}

void SyncJob::copyFrom(int row) {
    const int count = int(songs_.size());
    if (cancelled_) return end(End::Cancelled);
    if (row > count) return end(End::Completed);
    const Song& song = songs_[std::size_t(row - 1)];
    emit songStarted(row);
    if (!song.damage.isEmpty()) {
        const QString name =
            song.title.trimmed().isEmpty() ? QStringLiteral("Row %1").arg(row) : song.title;
        emit songDone(row, name, song.damage);
        QTimer::singleShot(0, this, [this, row] { copyFrom(row + 1); });
        return;
    }
    emit infoMessage(QStringLiteral("Checking available space..."));
    const auto space =
        platform::fs::space((song.target.left(2) + QStringLiteral("\\")).toStdString());
    const qint64 size = QFileInfo(platform::fs::nativePath(song.source)).size();
    if (space && std::uint64_t(size) >= space->free) {
        emit message(QStringLiteral("Not enough space available on PC to copy any more songs.  "
                                    "Make more space available on drive ") +
                     song.target.left(2) + QStringLiteral(" and try again."));
        return end(End::NoSpace);
    }
    modExportNames::CreateFolderPath(song.target);
    emit infoMessage(song.title);
    // Named by the rule every target of the suite keeps: a name another song of this run has
    // taken gets " (2)", a name long in bytes is cut to one the file system takes, and the
    // file stays in its folder, so no song replaces another's copy.
    const std::filesystem::path target = modPlainCopy::TargetPath(song.target, song.source);
    const qsizetype cut = song.target.lastIndexOf(QLatin1Char('\\'));
    const QString written =
        target.empty() || cut < 0
            ? song.target
            : song.target.left(cut + 1) + QString::fromStdString(target.filename().string());
    QString error;
    if (modSyncJob::CopySong(song.source, target, &error) && playlistOpen_) {
        // A song listed twice is one file, which the playlist names once.
        const QString key = QString::fromStdString(platform::fs::foldedName(written.toStdString()));
        if (!listed_.contains(key)) {
            listed_.insert(key);
            playlist_.write((written + QStringLiteral("\r\n")).toUtf8());
        }
    }
    emit songDone(row, written, error);
    if (row % 2 == 0) emit progress(int(std::nearbyint(double(row) / count * 100.0)));
    // The next song waits for the next turn of the event loop: the window draws, and a
    // click on Cancel is heard, between songs.
    QTimer::singleShot(0, this, [this, row] { copyFrom(row + 1); });
}

void SyncJob::end(End how) {
    playlist_.close();
    running_ = false;
    emit progress(100);
    emit finished(how);
}
