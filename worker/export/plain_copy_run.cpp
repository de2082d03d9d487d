#include "worker/export/plain_copy_run.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <limits>
#include <optional>

#include "platform/fs/fs.h"
#include "platform/process/thread_parts.h"
#include "worker/export/plain_copy.h"

namespace modPlainCopy {

CopyRun::CopyRun(QObject* parent) : QObject(parent) {}

CopyRun::~CopyRun() {
    cancel_ = true;
    thread_.join();
}

void CopyRun::start(const modExportNames::TargetInputs& targets, const QString& exportDrive,
                    std::vector<Song> songs) {
    cancel_ = true;
    thread_.join();
    cancel_ = false;
    told_ = false;
    {
        std::lock_guard lock(mutex_);
        pending_ = News();
    }
    folders_.clear();
    // The run tells its news and its end itself; nothing follows on this thread.
    thread_.start([this, targets, exportDrive, songs = std::move(songs)]() mutable {
        run(targets, exportDrive, std::move(songs));
        return platform::process::WorkerThread::Then{};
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
        thread_.emplace(1, [this](std::size_t) { build(); });
    }
    ~NamesAhead() {
        stop_ = true;
        used_.store(std::numeric_limits<int>::max());
        used_.notify_one();
        thread_->join();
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
    std::optional<platform::process::ThreadParts> thread_;  // made last: it reads the rest
};

// Room kept between the free space last asked for and the song in hand: above it the drive
// is not asked again at every song, only counted down by what the copies take.
constexpr qint64 kSpaceMargin = qint64(64) << 20;

}  // namespace

// The songs' contents are written by a few threads at once, batch by batch, behind the
// thread that opens the songs and makes their targets in the order of the list: the system
// copies several small files side by side in little more than the time of one. The window
// is still told of every song in the order of the list.
class CopyRun::Writers {
public:
    struct Handed {
        int row = 0;
        QString title, displayPath, rowText, error;
        BegunCopy begun;
        bool dropped = false;
        qint64 bytes = 0;  // what the copy still has to write
    };

    Writers(CopyRun& run, int firstRow) : run_(run), inHandRow_(firstRow) {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
        // Two at least: a writer often waits on the file system, and another then takes
        // its turn, also on a machine of two cores.
        const int count = std::clamp(usable, 2, 3);
        maxBatches_ = std::size_t(2 * count);
        threads_.emplace(std::size_t(count), [this](std::size_t) { write(); });
    }
    ~Writers() { end(false); }
    Writers(const Writers&) = delete;
    Writers& operator=(const Writers&) = delete;

    void hand(Handed song, qint64 bytes) {
        if (!song.begun.pending()) bytes = 0;
        song.bytes = bytes;
        unwritten_ += bytes;
        open_.songs.push_back(std::move(song));
        openBytes_ += bytes;
        // Big songs go one or a few to a batch, so that they too are written side by side.
        if (open_.songs.size() >= kBatchSongs || openBytes_ >= kBatchBytes) submit();
    }
    // Waits for the writers: after every song handed, or, when `dropQueued`, after the
    // songs being written; the targets made for the others are removed again.
    void end(bool dropQueued) {
        if (ended_) return;
        if (dropQueued) drop_ = true;
        if (!open_.songs.empty()) submit();
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        workCv_.notify_all();
        threads_->join();
    }
    // A copy failed since the last call (the drive may have filled).
    bool failedSince() { return failed_.exchange(false); }
    // Bytes handed over and not yet written: the drive's free space does not show them yet.
    qint64 unwritten() const { return unwritten_.load(); }

private:
    static constexpr std::size_t kBatchSongs = 16;
    static constexpr qint64 kBatchBytes = qint64(8) << 20;

    struct Batch {
        std::vector<Handed> songs;
        bool written = false;
    };

    void submit() {
        {
            std::unique_lock lock(mutex_);
            roomCv_.wait(lock, [&] { return batches_.size() < maxBatches_; });
            batches_.push_back(std::move(open_));
        }
        open_ = Batch();
        openBytes_ = 0;
        workCv_.notify_one();
    }

    void write() {
        pthread_setname_np(pthread_self(), "copy writes");
        while (true) {
            Batch* batch = nullptr;
            {
                std::unique_lock lock(mutex_);
                workCv_.wait(lock, [&] { return taken_ < batches_.size() || ended_; });
                if (taken_ >= batches_.size()) return;
                batch = &batches_[taken_++];
            }
            for (Handed& song : batch->songs) {
                if (!song.begun.pending()) continue;
                // A cancelled run ends after the song in hand: the others are not written.
                if ((drop_ || run_.cancel_) && song.row != inHandRow_) {
                    song.dropped = true;
                    song.begun = BegunCopy();
                } else {
                    song.error = song.begun.finish();
                    if (!song.error.isEmpty()) failed_ = true;
                }
                unwritten_ -= song.bytes;
            }
            std::lock_guard lock(mutex_);
            batch->written = true;
            tellWritten();
        }
    }

    // Tells the window of the batches written, from the oldest on, until one still being
    // written. Called with `mutex_` held.
    void tellWritten() {
        bool told = false;
        while (!batches_.empty() && batches_.front().written) {
            {
                std::lock_guard lock(run_.mutex_);
                for (const Handed& song : batches_.front().songs) {
                    if (song.dropped) continue;
                    run_.pending_.done.push_back({song.row, song.rowText, song.error});
                    // The song in hand is the first of those still being written, or the
                    // last one done when none is.
                    run_.pending_.inHand = {song.row, song.title, song.displayPath};
                }
                batches_.pop_front();
                --taken_;
                if (!batches_.empty() && !batches_.front().songs.empty()) {
                    const Handed& next = batches_.front().songs.front();
                    run_.pending_.inHand = {next.row, next.title, next.displayPath};
                }
                inHandRow_ = run_.pending_.inHand.row;
            }
            told = true;
        }
        if (!told) return;
        roomCv_.notify_one();
        run_.tell();
    }

    CopyRun& run_;
    std::optional<platform::process::ThreadParts> threads_;  // started once the rest is made
    std::size_t maxBatches_ = 2;
    Batch open_;  // the songs being gathered; the naming thread's own
    qint64 openBytes_ = 0;
    bool ended_ = false;  // guarded by mutex_ for the writers
    std::atomic<bool> drop_{false}, failed_{false};
    std::atomic<qint64> unwritten_{0};
    std::atomic<int> inHandRow_{0};  // the row told as the song in hand
    std::mutex mutex_;               // guards batches_ and taken_
    std::condition_variable workCv_, roomCv_;
    std::deque<Batch> batches_;  // in the order of the list, the oldest not yet told first
    std::size_t taken_ = 0;      // batches_ at the front that writers took
};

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
    // What the drive has free, less what the writers are still to write.
    auto askForFree = [&](qint64 unwritten) {
        std::error_code ec;
        if (!drive) return;
        const auto space = std::filesystem::space(*drive, ec);
        if (!ec) freeLeft = static_cast<qint64>(space.available) - unwritten;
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
    if (count > 0) {
        // The first song is told at once, before any copy.
        const auto& t = names.at(0);
        {
            std::lock_guard lock(mutex_);
            pending_.inHand = {songs.front().row, t.title, t.displayPath};
        }
        tell(true);
    }
    Writers writers(*this, count > 0 ? songs.front().row : 0);
    for (int i = 0; i < count; ++i) {
        const Song& song = songs[size_t(i)];
        const auto& t = names.at(i);
        source.open(t.sourceFile);
        if (source.isOpen()) lastSize = source.size();
        if (writers.failedSince()) askFree = true;
        if (askFree || freeLeft - lastSize < kSpaceMargin) askForFree(writers.unwritten());
        askFree = false;
        if (freeLeft < lastSize) {
            writers.end(false);
            return finish(End::NoSpace);
        }

        const QString target = folders_.make(t.targetFile);
        Writers::Handed handed;
        handed.row = song.row;
        handed.title = t.title;
        handed.displayPath = t.displayPath;
        handed.rowText = song.fields.title;
        auto begin = [&] {
            return BeginCopy(source, TargetPath(target, t.sourceFile), handed.begun);
        };
        handed.error = begin();
        if (handed.error == QLatin1String("Path not found") && folders_.remake(target))
            handed.error = begin();
        // What a copy takes, counted in whole blocks and a block of the folder's; a song that
        // was there already is counted as well, which only asks sooner.
        const bool counted = source.isOpen() || handed.begun.pending();
        if (counted) freeLeft -= (lastSize + 8191) / 4096 * 4096;
        if (!handed.error.isEmpty()) askFree = true;
        source.close();
        names.doneWith(i);
        writers.hand(std::move(handed), counted ? lastSize : 0);
        if (cancel_) {
            writers.end(true);
            return finish(End::Cancelled);
        }
    }
    writers.end(false);
    finish(End::Completed);
}

}  // namespace modPlainCopy
