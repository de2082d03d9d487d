#include "worker/export/plain_copy_run.h"

#include <pthread.h>

#include <chrono>
#include <filesystem>

#include "platform/fs/fs.h"
#include "worker/export/plain_copy.h"

namespace modPlainCopy {

CopyRun::CopyRun(QObject* parent) : QObject(parent) {}

CopyRun::~CopyRun() {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
}

void CopyRun::start(const modExportNames::TargetInputs& targets, const QString& exportDrive,
                    std::vector<Song> songs) {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
    cancel_ = false;
    told_ = false;
    {
        std::lock_guard lock(mutex_);
        pending_ = News();
    }
    foldersMade_.clear();
    thread_ = std::thread([this, targets, exportDrive, songs = std::move(songs)]() mutable {
        run(targets, exportDrive, std::move(songs));
    });
}

CopyRun::News CopyRun::take() {
    told_ = false;
    std::lock_guard lock(mutex_);
    News out = std::move(pending_);
    pending_.done.clear();
    pending_.inHand = out.inHand;
    pending_.end = out.end;
    return out;
}

void CopyRun::tell(bool now) {
    // Ten times a second is enough for the bar and the list to move smoothly; a window woken
    // at every song would take the processor the copies need.
    const auto at = std::chrono::steady_clock::now();
    if (!now && at - lastTold_ < std::chrono::milliseconds(100)) return;
    lastTold_ = at;
    if (told_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this, [this] { emit news(); }, Qt::QueuedConnection);
}

QString CopyRun::makeFolders(const QString& path) {
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
    if (folder.isEmpty() || foldersMade_.contains(folder)) return path;
    modExportNames::CreateFolderPath(path);
    foldersMade_.insert(folder);
    return path;
}

void CopyRun::run(modExportNames::TargetInputs targets, QString exportDrive,
                  std::vector<Song> songs) {
    using modExportNames::BuildTarget;
    using modExportNames::Use;
    pthread_setname_np(pthread_self(), "copies");
    Source source;
    qint64 lastSize = 0, lastFree = 0;
    // The export drive is looked up once; its free space is asked for at every song.
    const auto drive = platform::fs::toNative(exportDrive.toStdString());
    auto finish = [this](End end) {
        {
            std::lock_guard lock(mutex_);
            pending_.end = end;
        }
        tell(true);
    };
    for (const Song& song : songs) {
        const auto t = BuildTarget(targets, song.fields, Use::CopyOnly);
        {
            std::lock_guard lock(mutex_);
            pending_.inHand = {song.row, t.title, t.displayPath};
        }
        tell(song.row == songs.front().row);
        source.open(t.sourceFile);
        if (source.isOpen()) lastSize = source.size();
        std::error_code ec;
        if (drive) {
            const auto space = std::filesystem::space(*drive, ec);
            if (!ec) lastFree = static_cast<qint64>(space.available);
        }
        if (lastFree < lastSize) return finish(End::NoSpace);

        const QString target = makeFolders(t.targetFile);
        auto copy = [&] {
            const auto native = TargetPath(target, t.sourceFile);
            return SameFile(source, native) ? QString() : CopyReplacing(source, native);
        };
        QString error = copy();
        if (error == QLatin1String("Path not found") && !foldersMade_.isEmpty()) {
            // Folders made earlier in the run went away meanwhile: made again, as they would
            // be for a song that needs them for the first time.
            foldersMade_.clear();
            ForgetFolderLookups();
            makeFolders(target);
            error = copy();
        }
        source.close();
        {
            std::lock_guard lock(mutex_);
            pending_.done.push_back({song.row, song.fields.title, error});
        }
        tell();
        if (cancel_) return finish(End::Cancelled);
    }
    finish(End::Completed);
}

}  // namespace modPlainCopy
