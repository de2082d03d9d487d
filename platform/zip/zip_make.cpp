// Making an archive: the folder walked, its files read ahead and written, each with its comment.
#include "platform/zip/zip.h"

#include <zip.h>

#include <QElapsedTimer>
#include <QMessageAuthenticationCode>
#include <QMetaMethod>
#include <QPasswordDigestor>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/process/thread_parts.h"
#include "platform/zip/zip_archive.h"
#include "platform/zip/zip_names.h"
#include "platform/zip/zip_run.h"
#include "platform/zip/zip_target.h"

namespace platform::zip {

namespace stdfs = std::filesystem;
using namespace parts;

namespace {

// One file of the drive being backed up, read by the archive writer when it gets to it. It is
// opened by its name below the drive's folder, held open for the whole run: a walk of a few
// names, not of the whole path again for every one of tens of thousands of files.
// The entries' comments, asked for on helper threads while the archive is written: each is
// set on its entry just before the entry is written (all that the archive's end needs). The
// writer asks for a comment itself when no helper has taken it yet (the helpers are short of
// processor time, or behind): it never sleeps on a comment it could be making.
struct Comments {
    enum : unsigned char { Open, Taken, Ready };
    using Ask = std::function<void(std::size_t)>;
    Comments(std::size_t count, Ask ask)
        : texts(count), state(new std::atomic<unsigned char>[count]), ask_(std::move(ask)) {
        for (std::size_t i = 0; i < count; ++i) state[i] = Open;
    }
    std::vector<QString> texts;
    std::unique_ptr<std::atomic<unsigned char>[]> state;

    // Asks for item i's comment, unless another thread has taken it.
    void askFor(std::size_t i) {
        unsigned char open = Open;
        if (!state[i].compare_exchange_strong(open, Taken)) return;
        ask_(i);
        state[i] = Ready;
        if (waiting_ > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_all();
        }
    }
    // The comment of item i, asked for here when nobody has taken it; nothing when the run
    // was aborted first.
    const QString* await(std::size_t i, const std::atomic<bool>& abort) {
        if (state[i] != Ready && !abort) askFor(i);
        // Taken by a helper that is at it now: a moment's wait, then a sleep.
        for (int spin = 0; spin < 64 && state[i] != Ready && !abort; ++spin)
            std::this_thread::yield();
        if (state[i] != Ready) {
            ++waiting_;
            std::unique_lock<std::mutex> lock(mutex_);
            while (state[i] != Ready && !abort) done_.wait_for(lock, std::chrono::milliseconds(50));
            --waiting_;
        }
        return state[i] == Ready ? &texts[i] : nullptr;
    }

private:
    Ask ask_;
    std::atomic<int> waiting_{0};
    std::mutex mutex_;
    std::condition_variable done_;
};

// One entry of the folder being backed up, as its walk found it.
struct SourceItem {
    std::string name;  // relative, '/' separated; folders end in '/'
    std::uint64_t size = 0;
    bool folder = false;
    time_t mtime = 0;
};

// Small files read whole on helper threads a little ahead of the archive's writer, each in
// one open: the writer then copies them from memory, and its own turn goes to the archive
// alone. A file the helpers did not get to, or could not read, the writer opens itself as
// always (its errors are told as before).
class ReadAhead {
public:
    ReadAhead(const std::vector<SourceItem>& items, int rootFd, const std::atomic<bool>& abort)
        : items_(items), rootFd_(rootFd), abort_(abort), slots_(new Slot[items.size()]) {}
    ~ReadAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        moved_.notify_all();
        if (helpers_) helpers_->join();
    }
    void start(unsigned threads) {
        helpers_.emplace(threads, [this](std::size_t) { work(); });
    }
    // The writer's turn at item i: its bytes when a helper has them, else nothing, and the
    // helpers may go on past it.
    std::optional<std::string> take(std::size_t i) {
        writerAt_ = i + 1;
        // Helpers that got far ahead wait until the writer is half as far behind them.
        if (waitingHelpers_ > 0 && i % (kFilesAhead / 8) == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            moved_.notify_all();
        }
        Slot& slot = slots_[i];
        unsigned char open = Open;
        if (slot.state.compare_exchange_strong(open, Left)) return std::nullopt;
        // A helper is reading it now: a moment's wait, then a sleep.
        for (int spin = 0; spin < 8 && slot.state == Taken && !abort_; ++spin)
            std::this_thread::yield();
        if (slot.state == Taken) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++waitingWriter_;
            while (slot.state == Taken && !abort_)
                read_.wait_for(lock, std::chrono::milliseconds(50));
            --waitingWriter_;
        }
        if (slot.state != Ready) return std::nullopt;
        return std::move(slot.bytes);
    }

private:
    static constexpr std::uint64_t kFileBytes = 64 << 10;
    static constexpr std::size_t kFilesAhead = 256, kFilesNear = 8;
    enum : unsigned char { Open, Taken, Ready, Left };
    struct Slot {
        std::atomic<unsigned char> state{Open};
        std::string bytes;
    };

    void work() {
        for (std::size_t i = next_++; i < items_.size() && !abort_; i = next_++) {
            if (i >= writerAt_ + kFilesAhead) {
                std::unique_lock<std::mutex> lock(mutex_);
                ++waitingHelpers_;
                moved_.wait(lock,
                            [&] { return stopping_ || abort_ || i < writerAt_ + kFilesAhead / 2; });
                --waitingHelpers_;
                if (stopping_ || abort_) return;
            }
            // Files the writer is about to reach are its own: a helper that fell behind goes
            // on past them rather than have the writer wait for it.
            if (const std::size_t near = writerAt_ + kFilesNear; i < near) {
                std::size_t n = next_;
                while (n < near && !next_.compare_exchange_weak(n, near)) {
                }
                continue;
            }
            const SourceItem& item = items_[i];
            if (item.folder || item.size > kFileBytes) continue;
            Slot& slot = slots_[i];
            unsigned char open = Open;
            if (!slot.state.compare_exchange_strong(open, Taken)) continue;
            slot.state = readWhole(item, slot.bytes) ? Ready : Left;
            if (waitingWriter_ > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                read_.notify_all();
            }
        }
    }

    // The file as the walk found it, in one read where it is as large as then; anything else
    // (grown, shrunk, replaced) is left to the writer.
    bool readWhole(const SourceItem& item, std::string& bytes) const {
        const int fd = ::openat(rootFd_, item.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        // One byte more than its size, to see its end in the same call.
        bytes.resize(static_cast<std::size_t>(item.size) + 1);
        std::size_t have = 0;
        for (;;) {
            const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
            // A read of a file that stops short of what was asked has met the file's end.
            if (have == bytes.size() || have == item.size) break;
        }
        ::close(fd);
        const bool whole = have == item.size;
        bytes.resize(whole ? have : 0);
        return whole;
    }

    const std::vector<SourceItem>& items_;
    const int rootFd_;
    const std::atomic<bool>& abort_;
    std::unique_ptr<Slot[]> slots_;
    std::atomic<std::size_t> next_{0}, writerAt_{0};
    std::atomic<int> waitingHelpers_{0}, waitingWriter_{0};
    std::mutex mutex_;
    std::condition_variable moved_, read_;
    bool stopping_ = false;
    std::optional<platform::process::ThreadParts> helpers_;
};

struct FileSource {
    ZipControl::Run* run;
    std::atomic<bool>* abort;
    // Where the entry's comment comes from, once the archive is being written.
    Comments* comments = nullptr;
    const std::atomic<bool>* writing = nullptr;
    zip_t* archive = nullptr;
    zip_uint64_t index = 0;
    std::size_t item = 0;
    bool commented = false;
    // Where the comment is made from the file's first bytes instead (see
    // ZipPreprocessingFileHead), under the file's full Windows-form name.
    ZipControl* fromHead = nullptr;
    const QString* drive = nullptr;
    // Read ahead of the writer, when a helper had it; `fd` is then unused.
    ReadAhead* ahead = nullptr;
    std::optional<std::string> bytes;
    std::size_t at = 0;
    int rootFd = -1;
    std::string relative;
    QString name;
    std::uint64_t size = 0;
    time_t mtime = 0;
    int fd = -1;
    std::uint64_t done = 0;
    int lastPercent = -1;
    QElapsedTimer sinceStatus;
    zip_error_t error;
};

// The entry's comment goes in the archive's directory at its end: it may be set any time
// before.
void setComment(FileSource& src, const QString& comment) {
    if (comment.isEmpty()) return;
    const QByteArray c = comment.toUtf8();
    zip_file_set_comment(src.archive, src.index, c.constData(),
                         static_cast<zip_uint16_t>(std::min<qsizetype>(c.size(), 0xffff)),
                         ZIP_FL_ENC_UTF_8);
}

zip_int64_t fileSourceCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    auto* src = static_cast<FileSource*>(state);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            src->at = 0;
            if (src->ahead) src->bytes = src->ahead->take(src->item);
            if (!src->bytes)
                src->fd = ::openat(src->rootFd, src->relative.c_str(), O_RDONLY | O_CLOEXEC);
            if (!src->bytes && src->fd < 0) {
                zip_error_set(&src->error, ZIP_ER_OPEN, errno);
                return -1;
            }
            src->done = 0;
            src->lastPercent = 0;
            src->sinceStatus.start();
            return 0;
        case ZIP_SOURCE_READ: {
            if (src->abort->load()) {
                zip_error_set(&src->error, ZIP_ER_CANCELLED, 0);
                return -1;
            }
            ssize_t got;
            if (src->bytes) {
                got = static_cast<ssize_t>(
                    std::min<std::uint64_t>(length, src->bytes->size() - src->at));
                std::memcpy(data, src->bytes->data() + src->at, static_cast<std::size_t>(got));
                src->at += static_cast<std::size_t>(got);
            } else {
                do got = ::read(src->fd, data, length);
                while (got < 0 && errno == EINTR);
            }
            if (got < 0) {
                zip_error_set(&src->error, ZIP_ER_READ, errno);
                return -1;
            }
            const auto n = static_cast<std::size_t>(got);
            if (src->fromHead && !src->commented) {
                src->commented = true;
                const QString fullName = *src->drive + '\\' + src->name;
                QString comment = fullName;
                emit src->fromHead->ZipPreprocessingFileHead(
                    fullName, QByteArrayView(static_cast<const char*>(data), qsizetype(n)),
                    src->size, comment);
                setComment(*src, comment);
            }
            src->done += n;
            src->run->doneBytes += n;
            const int percent = src->size ? static_cast<int>(src->done * 100 / src->size) : 100;
            if (percent != src->lastPercent && src->sinceStatus.elapsed() >= kStatusIntervalMs) {
                src->lastPercent = percent;
                src->sinceStatus.restart();
                src->run->status(src->name, src->size, src->size, percent, false);
                src->run->global();
            }
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            if (src->fd >= 0) ::close(src->fd);
            src->fd = -1;
            src->bytes.reset();
            ++src->run->processed;
            src->run->status(src->name, src->size, src->size, 100, true);
            src->run->global();
            return 0;
        case ZIP_SOURCE_STAT: {
            // Asked for just before the entry's header is written: its comment goes on first.
            if (src->comments && !src->commented && src->writing->load()) {
                src->commented = true;
                if (const QString* comment = src->comments->await(src->item, *src->abort))
                    setComment(*src, *comment);
            }
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = src->size;
            st->mtime = src->mtime;
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&src->error, data, length);
        case ZIP_SOURCE_FREE:
            if (src->fd >= 0) ::close(src->fd);
            zip_error_fini(&src->error);
            delete src;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// The cores this process may run on.
int usableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0) return CPU_COUNT(&cores);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The one walk of the folder a backup takes: every folder and regular file below it that can
// be read, and the restore temporaries met. Links, other kinds of file and files that cannot
// be read are handed to `skip` (relative name, skipping reason). Each folder is read once and
// its entries are asked about relative to it (their kind, size and time in one call, and
// whether a file can be read), not by their whole path: on an iPod of tens of thousands of
// files the path lookups cost more than the answers. A folder this user may not open is left
// out, as a walk that skips what it is denied. Folders are read on several threads at once
// (an iPod's songs lie in tens of folders), each subfolder opened from its own folder; the
// items come in no particular order.
class FolderWalk {
public:
    using Skip = std::function<void(const std::string& relative, int reason)>;
    FolderWalk(const std::atomic<bool>& abort, Skip skip) : abort_(abort), skip_(std::move(skip)) {}

    // Walks the folder open at `rootFd`, which stays the caller's, on `threads` threads (the
    // calling one among them); false when a folder could not be read whole (an abort stops
    // the walk without that).
    bool run(int rootFd, int threads) {
        const int fd = ::dup(rootFd);
        if (fd < 0) return false;
        ::lseek(fd, 0, SEEK_SET);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back({fd, std::string()});
            pending_ = 1;
        }
        platform::process::onThreads(static_cast<std::size_t>(std::max(threads, 1)),
                                     [this](std::size_t) { work(); });
        // What an abort or a failure left queued.
        for (const Folder& f : queue_) ::close(f.fd);
        queue_.clear();
        return !failed_;
    }

    std::vector<SourceItem> items;
    std::vector<std::string> partFiles;  // relative names
    std::uint64_t totalBytes = 0;

private:
    struct Folder {
        int fd;
        std::string prefix;
    };
    // What one thread found.
    struct Found {
        std::vector<SourceItem> items;
        std::vector<std::string> partFiles;
        std::uint64_t totalBytes = 0;
    };
    // Folders waiting beyond this many are read by the thread that found them, so that a
    // wide tree never holds a descriptor for every folder at once.
    static constexpr std::size_t kQueued = 64;

    bool stopped() const { return abort_ || failed_; }

    void work() {
        Found found;
        for (;;) {
            Folder folder;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                more_.wait(lock, [&] { return !queue_.empty() || pending_ == 0 || stopped(); });
                if (queue_.empty() || stopped()) break;
                folder = std::move(queue_.back());
                queue_.pop_back();
            }
            walkFolder(folder.fd, folder.prefix, found);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--pending_ == 0) more_.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (items.empty()) {
            items = std::move(found.items);
        } else {
            items.insert(items.end(), std::make_move_iterator(found.items.begin()),
                         std::make_move_iterator(found.items.end()));
        }
        partFiles.insert(partFiles.end(), found.partFiles.begin(), found.partFiles.end());
        totalBytes += found.totalBytes;
        // An abort or a failure ends the others' waits too.
        more_.notify_all();
    }

    // Takes `folderFd` over.
    void walkFolder(int folderFd, const std::string& prefix, Found& found) {
        DIR* folder = ::fdopendir(folderFd);
        if (!folder) {
            ::close(folderFd);
            failed_ = true;
            return;
        }
        const int fd = ::dirfd(folder);
        while (!stopped()) {
            errno = 0;
            const dirent* d = ::readdir(folder);
            if (!d) {
                if (errno != 0) failed_ = true;
                break;
            }
            const char* n = d->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            addEntry(fd, n, prefix + n, found);
        }
        ::closedir(folder);
    }

    void addEntry(int folderFd, const char* n, std::string rel, Found& found) {
        struct stat st {};
        if (::fstatat(folderFd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            skip(rel, skipping::Unreadable);
        } else if (S_ISLNK(st.st_mode)) {
            skip(rel, skipping::Link);
        } else if (S_ISDIR(st.st_mode)) {
            rel += '/';
            found.items.push_back({rel, 0, true, st.st_mtime});
            const int sub = ::openat(folderFd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                if (errno != EACCES && errno != EPERM) failed_ = true;
                return;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queue_.size() < kQueued) {
                    queue_.push_back({sub, std::move(rel)});
                    ++pending_;
                    more_.notify_one();
                    return;
                }
            }
            walkFolder(sub, rel, found);
        } else if (isTemporaryOf(n, kPartPrefix)) {
            // A restore's temporary is no file of the iPod's.
            found.partFiles.push_back(std::move(rel));
        } else if (platform::fs::isSuitesOwnFile(rel)) {
            // The writer's lock is the running session's, not the iPod's: a backup that
            // carried it would put another file at its name when restored.
            return;
        } else if (!S_ISREG(st.st_mode)) {
            skip(rel, skipping::NotAFile);
        } else if (::faccessat(folderFd, n, R_OK, 0) != 0) {
            skip(rel, skipping::Unreadable);
        } else {
            const auto size = static_cast<std::uint64_t>(st.st_size);
            found.items.push_back({std::move(rel), size, false, st.st_mtime});
            found.totalBytes += size;
        }
    }

    void skip(const std::string& rel, int reason) {
        std::lock_guard<std::mutex> lock(skipMutex_);
        skip_(rel, reason);
    }

    const std::atomic<bool>& abort_;
    Skip skip_;
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::condition_variable more_;
    std::vector<Folder> queue_;
    int pending_ = 0;  // folders queued or being read
    std::mutex skipMutex_;
};

}  // namespace

Result ZipControl::doZip(const Request& request, Run& run) {
    currentOperation_ = operation::Zipping;

    QString pattern = request.filesToProcess.trimmed();
    if (pattern.endsWith('*')) pattern.chop(1);
    if (pattern.endsWith('\\')) pattern.chop(1);
    const auto root = nativeFolder(pattern);
    if (!root) return finish(run, operation::Zipping, result::BadSource, 0, 0, 0);
    const QString driveText = pattern;

    auto archive = platform::fs::toNative(request.archivePath.trimmed().toStdString());
    std::error_code ec;
    if (!archive || !stdfs::is_directory(archive->parent_path(), ec))
        return finish(run, operation::Zipping, result::OpenZipFile, 0, 0, 0);
    const stdfs::path archiveFolder = stdfs::canonical(archive->parent_path(), ec);
    if (inside(archiveFolder, *root))
        return finish(run, operation::Zipping, result::ArchiveInsideSource, 0, 0, 0);

    {
        std::vector<stdfs::path> stale;
        const std::string prefix = archive->filename().string() + ".";
        for (stdfs::directory_iterator d(archiveFolder, ec), end; !ec && d != end; d.increment(ec))
            if (isTemporaryOf(d->path().filename().string(), prefix)) stale.push_back(d->path());
        ec.clear();
        removeStaleTemporaries(stale);
    }

    const auto skip = [&](const std::string& rel, int reason) {
        run.raise([this, name = toWindowsName(rel), reason] { emit SkippingFile64(name, reason); });
        ++run.skipped;
    };
    // The folder stays open for the whole run: the walk starts from it, and every file is
    // opened by its name below it.
    struct OpenFolder {
        int fd;
        ~OpenFolder() {
            if (fd >= 0) ::close(fd);
        }
    } const rootFolder{::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    const int rootFd = rootFolder.fd;
    const int rootError = errno;
    FolderWalk walk(abort_, skip);
    // The walk of the iPod runs on the worker too: on a large one it takes seconds, in which
    // the window must still answer.
    bool walkFailed = false;
    if (rootFd >= 0)
        walkFailed = !walk.run(rootFd, std::clamp(usableCores(), 1, 4));
    else
        walkFailed = rootError != EACCES && rootError != EPERM;
    if (abort_) return finish(run, operation::Zipping, result::UserAbort, 0, run.skipped, 0);
    if (walkFailed) return finish(run, operation::Zipping, result::BadSource, 0, run.skipped, 0);
    std::vector<SourceItem>& items = walk.items;
    run.totalBytes = walk.totalBytes;
    std::vector<stdfs::path> partFiles;
    for (const std::string& rel : walk.partFiles) partFiles.push_back(*root / rel);
    removeStaleTemporaries(partFiles, [&](const stdfs::path& file) {
        unlinkBeneath(rootFd, file.lexically_relative(*root).string());
    });
    std::sort(items.begin(), items.end(),
              [](const SourceItem& a, const SourceItem& b) { return a.name < b.name; });

    // The new archive is written beside the old one until complete, so the whole of it must
    // fit next to whatever is there now.
    if (auto space = platform::fs::space(platform::fs::toWindows(archiveFolder))) {
        const std::uint64_t needed = run.totalBytes + run.totalBytes / 100 + (1u << 20);
        if (space->free < needed)
            return finish(run, operation::Zipping, result::NotEnoughSpace, 0, run.skipped, 0);
    }

    Archive za;
    {
        zip_error_t error;
        zip_error_init(&error);
        if (zip_source_t* source = ArchiveFile::create(*archive, true, &error)) {
            za.reset(zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error));
            if (!za) zip_source_free(source);
        }
        const int ze = zip_error_code_zip(&error);
        zip_error_fini(&error);
        if (!za) return finish(run, operation::Zipping, openError(ze), 0, run.skipped, 0);
    }

    if (items.empty())
        return finish(run, operation::Zipping, result::NothingToDo, 0, run.skipped, 0);
    zip_register_cancel_callback_with_state(
        za.get(),
        [](zip_t*, void* abort) { return static_cast<std::atomic<bool>*>(abort)->load() ? 1 : 0; },
        nullptr, &abort_);

    // Entries are added, each with the comment its event gives, and written on the worker:
    // the window stays free to draw and to answer an abort all through.
    const QByteArray password = request.password.toUtf8();
    const int level = request.compressionLevel;
    int code = result::Success;
    std::invoke([&] {
        // Each file's comment is asked for on helper threads, in the archive's order, while
        // the entries are added and written: a tag lookup for each of tens of thousands of
        // songs costs as much as their bytes, and the two go on side by side.
        Comments comments(items.size(), [&](std::size_t i) {
            if (!items[i].folder)
                emit ZipPreprocessingFile(driveText + '\\' + toWindowsName(items[i].name),
                                          comments.texts[i]);
        });
        // A handler of the first bytes is asked by the writer as it reads them; only one of
        // the name alone needs the helpers for the comments. Otherwise they read the files
        // ahead of the writer.
        const bool fromHead =
            isSignalConnected(QMetaMethod::fromSignal(&ZipControl::ZipPreprocessingFileHead));
        const bool byName =
            !fromHead &&
            isSignalConnected(QMetaMethod::fromSignal(&ZipControl::ZipPreprocessingFile));
        std::atomic<bool> writing{false};
        std::atomic<std::size_t> next{0};
        const auto ask = [&] {
            for (std::size_t i = next++; i < items.size() && !abort_; i = next++)
                comments.askFor(i);
        };
        struct Helpers {
            std::atomic<bool>& abort;
            std::optional<platform::process::ThreadParts> threads;
            // Gone with the run, however it ends: an early end stops them first.
            ~Helpers() {
                const bool was = abort;
                abort = true;
                if (threads) threads->join();
                abort = was;
            }
        } helpers{abort_, {}};
        // The writer is the one thread the run waits for: the helpers take the cores this
        // process may run on besides its own, and never its turn on a machine of two.
        const unsigned helperCount = static_cast<unsigned>(std::clamp(usableCores() - 1, 1, 3));
        ReadAhead ahead(items, rootFd, abort_);
        if (byName)
            helpers.threads.emplace(helperCount, [&ask](std::size_t) { ask(); });
        else
            ahead.start(helperCount);
        for (std::size_t at = 0; at < items.size(); ++at) {
            const SourceItem& item = items[at];
            if (abort_) {
                code = result::UserAbort;
                return;
            }
            if (item.folder) {
                const zip_int64_t idx = zip_dir_add(za.get(), item.name.c_str(), ZIP_FL_ENC_UTF_8);
                if (idx >= 0) {
                    zip_file_set_external_attributes(za.get(), idx, 0, ZIP_OPSYS_UNIX,
                                                     (S_IFDIR | 0755u) << 16);
                    zip_file_set_mtime(za.get(), idx, item.mtime, 0);
                }
                continue;
            }
            const QString windowsName = toWindowsName(item.name);

            auto* src = new FileSource;
            src->run = &run;
            src->abort = &abort_;
            src->rootFd = rootFd;
            src->relative = item.name;
            src->name = windowsName;
            src->size = item.size;
            src->mtime = item.mtime;
            zip_error_init(&src->error);
            zip_error_t createError;
            zip_error_init(&createError);
            zip_source_t* source =
                zip_source_function_create(fileSourceCallback, src, &createError);
            zip_error_fini(&createError);
            if (!source) {
                delete src;
                code = result::InternalError;
                return;
            }
            const zip_int64_t idx = zip_file_add(za.get(), item.name.c_str(), source,
                                                 ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (idx < 0) {
                zip_source_free(source);
                code = result::InternalError;
                return;
            }
            if (fromHead) {
                src->fromHead = this;
                src->drive = &driveText;
            }
            if (byName)
                src->comments = &comments;
            else
                src->ahead = &ahead;
            src->writing = &writing;
            src->archive = za.get();
            src->index = static_cast<zip_uint64_t>(idx);
            src->item = at;
            if (level <= 0)
                zip_set_file_compression(za.get(), idx, ZIP_CM_STORE, 0);
            else
                zip_set_file_compression(za.get(), idx, ZIP_CM_DEFLATE,
                                         static_cast<zip_uint32_t>(std::min(level, 9)));
            if (!password.isEmpty() &&
                zip_file_set_encryption(za.get(), idx, ZIP_EM_AES_256, password.constData()) != 0) {
                code = result::InternalError;
                return;
            }
            zip_file_set_external_attributes(za.get(), idx, 0, ZIP_OPSYS_UNIX,
                                             (S_IFREG | 0644u) << 16);
        }
        writing = true;
        if (zip_close(za.get()) == 0) {
            za.release();
            return;
        }
        const int ze = zip_error_code_zip(zip_get_error(za.get()));
        if (abort_ || ze == ZIP_ER_CANCELLED)
            code = result::UserAbort;
        else if (zip_error_code_system(zip_get_error(za.get())) == EFBIG)
            code = result::FileTooLarge;
        else if (ze == ZIP_ER_READ || ze == ZIP_ER_OPEN)
            code = result::BadSource;
        else
            code = result::WriteTempZipFile;
    });
    if (code == result::Success) {
        run.raise([this] { emit MovingTempFileStatus(100); });
        run.global();
        if (run.skipped) code = result::FilesSkipped;
    }
    return finish(run, operation::Zipping, code, run.processed, run.skipped, run.totalBytes);
}

}  // namespace platform::zip
