#include "worker/export/plain_copy_run.h"

#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <limits>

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

namespace {

// The names of the songs, built on a thread of their own a little ahead of the copies: the
// copies then wait for the disc only, and the naming rule's text work costs them nothing on
// a machine with a second core. At most `kAhead` songs are held, whatever the list's length.
class NamesAhead {
public:
    struct Named {
        QString sourceFile, title, displayPath, targetFile;
    };

    NamesAhead(const modExportNames::TargetInputs& targets, const std::vector<CopyRun::Song>& songs)
        : targets_(targets), songs_(songs), named_(kAhead) {
        thread_ = std::thread([this] { build(); });
    }
    ~NamesAhead() {
        stop_ = true;
        used_.store(std::numeric_limits<int>::max());
        used_.notify_one();
        thread_.join();
    }
    NamesAhead(const NamesAhead&) = delete;
    NamesAhead& operator=(const NamesAhead&) = delete;

    // The names of song `i` (counted from 0), once they are built; good until `doneWith(i)`.
    const Named& at(int i) {
        for (int ready = ready_.load(); ready <= i; ready = ready_.load()) ready_.wait(ready);
        return named_[size_t(i % kAhead)];
    }
    void doneWith(int i) {
        used_.store(i + 1);
        // The builder is woken once a stretch of room is free, not at every song.
        if ((i + 1) % (kAhead / 4) == 0) used_.notify_one();
    }

private:
    static constexpr int kAhead = 256;

    void build() {
        pthread_setname_np(pthread_self(), "copy names");
        const int count = int(songs_.size());
        for (int i = 0; i < count && !stop_; ++i) {
            for (int used = used_.load(); i - used >= kAhead && !stop_; used = used_.load())
                used_.wait(used);
            if (stop_) break;
            auto t = modExportNames::BuildTarget(targets_, songs_[size_t(i)].fields,
                                                 modExportNames::Use::CopyOnly);
            named_[size_t(i % kAhead)] = {std::move(t.sourceFile), std::move(t.title),
                                          std::move(t.displayPath), std::move(t.targetFile)};
            ready_.store(i + 1);
            ready_.notify_one();
        }
    }

    const modExportNames::TargetInputs& targets_;
    const std::vector<CopyRun::Song>& songs_;
    std::vector<Named> named_;
    std::atomic<int> ready_{0};  // songs named
    std::atomic<int> used_{0};   // songs whose names the copies are done with
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Room kept between the free space last asked for and the song in hand: above it the drive
// is not asked again at every song, only counted down by what the copies take.
constexpr qint64 kSpaceMargin = qint64(64) << 20;

}  // namespace

void CopyRun::run(modExportNames::TargetInputs targets, QString exportDrive,
                  std::vector<Song> songs) {
    pthread_setname_np(pthread_self(), "copies");
    Source source;
    qint64 lastSize = 0;
    // The export drive is looked up once. Its free space is asked for at the first song, and
    // again only when what is left of it, less what the copies since took, comes near the
    // song in hand, or after a copy failed: another program may be filling the drive.
    const auto drive = platform::fs::toNative(exportDrive.toStdString());
    qint64 freeLeft = 0;
    bool askFree = true;
    auto askForFree = [&] {
        std::error_code ec;
        if (!drive) return;
        const auto space = std::filesystem::space(*drive, ec);
        if (!ec) freeLeft = static_cast<qint64>(space.available);
    };
    auto finish = [this](End end) {
        {
            std::lock_guard lock(mutex_);
            pending_.end = end;
        }
        tell(true);
    };
    NamesAhead names(targets, songs);
    const int count = int(songs.size());
    for (int i = 0; i < count; ++i) {
        const Song& song = songs[size_t(i)];
        const auto& t = names.at(i);
        {
            std::lock_guard lock(mutex_);
            pending_.inHand = {song.row, t.title, t.displayPath};
        }
        tell(i == 0);
        source.open(t.sourceFile);
        if (source.isOpen()) lastSize = source.size();
        if (askFree || freeLeft - lastSize < kSpaceMargin) askForFree();
        askFree = false;
        if (freeLeft < lastSize) return finish(End::NoSpace);

        const QString target = makeFolders(t.targetFile);
        auto copy = [&] { return CopyUnlessSame(source, TargetPath(target, t.sourceFile)); };
        QString error = copy();
        if (error == QLatin1String("Path not found") && !foldersMade_.isEmpty()) {
            // Folders made earlier in the run went away meanwhile: made again, as they would
            // be for a song that needs them for the first time.
            foldersMade_.clear();
            ForgetFolderLookups();
            makeFolders(target);
            error = copy();
        }
        // What a copy takes, counted in whole blocks and a block of the folder's; a song that
        // was there already is counted as well, which only asks sooner.
        if (source.isOpen()) freeLeft -= (lastSize + 8191) / 4096 * 4096;
        if (!error.isEmpty()) askFree = true;
        source.close();
        names.doneWith(i);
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
