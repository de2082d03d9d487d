/*
 * Feeds libzip from and to a file on disk and turns its open errors into the wizard's result
 * codes. libzip drives everything through one callback whose state object belongs to the source,
 * which in turn belongs to the archive once that is open, so dropping the archive frees all three.
 * Reading and writing keep separate descriptors, positions and buffers. A write runs as begin,
 * writes and seeks, then commit or rollback, and the archive's own name is touched only by the
 * commit. The zipping code opens its own source for writing, while reading goes through
 * `openForReading`.
 */
#pragma once
// An archive opened through libzip, and what its errors mean to the wizard.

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
#include "platform/zip/zip_names.h"
#include "platform/zip/zip_target.h"

namespace platform::zip {

namespace stdfs = std::filesystem;

namespace parts {

// The default takes in whatever has no case of its own. The multi-disk error would land there too,
// so `openForReading` picks it out before calling this.
inline int openError(int zipError) {
    switch (zipError) {
        case ZIP_ER_NOENT:
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
            return result::OpenZipFile;
        case ZIP_ER_MEMORY:
            return result::InternalError;
        default:
            return result::NotAZipFile;
    }
}

// Discarding throws away unsaved changes, so an archive being made must be closed with `zip_close`
// explicitly. Once that succeeds the handle is already freed and must be released from the
// pointer, as `doZip` does; after a failed close it is still owned and is discarded here.
struct ArchiveCloser {
    void operator()(zip_t* za) const {
        if (za) zip_discard(za);
    }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
struct EntryCloser {
    void operator()(zip_file_t* f) const {
        if (f) zip_fclose(f);
    }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The archive file itself, as the zip library reads and writes it. Its own file access seeks
// and reads a block back around every entry's header, which for tens of thousands of small
// entries costs more system calls than the entries' data. Here reads come from a window of
// the file read ahead in one call, and writes gather in memory (the rewritten header of the
// entry just written included) and reach the file in large blocks. A new archive is written
// beside the old one as "<archive>.XXXXXX" and renamed over it when complete, keeping the
// old one's permissions (a new one takes the user's default).
class ArchiveFile {
public:
    // From success on, the source owns the object and deletes it through ZIP_SOURCE_FREE; only
    // when no source was made is it deleted here.
    static zip_source_t* create(const stdfs::path& path, bool forWriting, zip_error_t* error) {
        auto* self = new ArchiveFile(path, forWriting);
        zip_source_t* source = zip_source_function_create(&ArchiveFile::callback, self, error);
        if (!source) delete self;
        return source;
    }

private:
    static constexpr std::size_t kReadAhead = 256 << 10;
    static constexpr std::size_t kWriteBlock = 1 << 20;

    ArchiveFile(const stdfs::path& path, bool forWriting) : path_(path), forWriting_(forWriting) {
        zip_error_init(&error_);
    }
    ~ArchiveFile() {
        if (fd_ >= 0) ::close(fd_);
        dropTemporary();
        zip_error_fini(&error_);
    }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length,
                                zip_source_cmd_t cmd) {
        return static_cast<ArchiveFile*>(state)->handle(data, length, cmd);
    }

    // Keeps the error for the ZIP_SOURCE_ERROR command, by which libzip fetches it after a -1.
    zip_int64_t fail(int zipError, int systemError) {
        zip_error_set(&error_, zipError, systemError);
        return -1;
    }

    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_SUPPORTS: {
                zip_int64_t bits = zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                    ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                    ZIP_SOURCE_SUPPORTS, -1);
                // The write commands are offered only for a new archive, so a source opened for
                // reading can never replace or remove its file. The -1 ends the argument list.
                if (forWriting_)
                    bits |= zip_source_make_command_bitmap(
                        ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                        ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                        ZIP_SOURCE_REMOVE, -1);
                return bits;
            }
            // libzip takes a read error with ENOENT to mean that the archive does not exist, which
            // lets ZIP_CREATE start an empty one; another error code would make the open fail.
            case ZIP_SOURCE_STAT: {
                struct stat st {};
                // A new archive replaces whatever is there, which is never read.
                if (forWriting_) return fail(ZIP_ER_READ, ENOENT);
                if (::stat(path_.c_str(), &st) != 0) return fail(ZIP_ER_READ, errno);
                auto* out = static_cast<zip_stat_t*>(data);
                zip_stat_init(out);
                out->size = static_cast<zip_uint64_t>(st.st_size);
                out->mtime = st.st_mtime;
                out->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_OPEN: {
                fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
                struct stat st {};
                if (fd_ < 0 || ::fstat(fd_, &st) != 0) return fail(ZIP_ER_OPEN, errno);
                // The size is taken once from the open descriptor and bounds every read and seek
                // until the next open. The old window is dropped, as the file may have changed
                // since.
                size_ = static_cast<std::uint64_t>(st.st_size);
                at_ = 0;
                windowStart_ = 0;
                window_.clear();
                return 0;
            }
            case ZIP_SOURCE_READ:
                return read(static_cast<char*>(data), length);
            // Only the position moves. The window stays, so a seek back inside it costs no system
            // call.
            case ZIP_SOURCE_SEEK: {
                const zip_int64_t to =
                    zip_source_seek_compute_offset(at_, size_, data, length, &error_);
                if (to < 0) return -1;
                at_ = static_cast<std::uint64_t>(to);
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return static_cast<zip_int64_t>(at_);
            case ZIP_SOURCE_CLOSE:
                if (fd_ >= 0) ::close(fd_);
                fd_ = -1;
                window_.clear();
                return 0;
            case ZIP_SOURCE_BEGIN_WRITE:
                return beginWrite();
            case ZIP_SOURCE_WRITE:
                return write(static_cast<const char*>(data), length);
            // The offset is checked against what has been written so far, so a write starts at or
            // before the end and leaves no gap in the file.
            case ZIP_SOURCE_SEEK_WRITE: {
                const zip_int64_t to =
                    zip_source_seek_compute_offset(writeAt_, writtenSize_, data, length, &error_);
                if (to < 0) return -1;
                writeAt_ = static_cast<std::uint64_t>(to);
                return 0;
            }
            case ZIP_SOURCE_TELL_WRITE:
                return static_cast<zip_int64_t>(writeAt_);
            case ZIP_SOURCE_COMMIT_WRITE:
                return commit();
            case ZIP_SOURCE_ROLLBACK_WRITE:
                dropTemporary();
                return 0;
            // A file that is already gone counts as removed.
            case ZIP_SOURCE_REMOVE:
                if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
                    return fail(ZIP_ER_REMOVE, errno);
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error_, data, length);
            // The last command of a source: the object is gone afterwards, and its destructor
            // removes a temporary that was never committed.
            case ZIP_SOURCE_FREE:
                delete this;
                return 0;
            default:
                return fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    // May return less than asked. With a window over bytes 0 to 262143, a read of 100 bytes at
    // 262100 copies the 44 that are left; the next read, at 262144, misses the window and loads a
    // new one starting there.
    zip_int64_t read(char* data, zip_uint64_t length) {
        if (at_ >= size_ || length == 0) return 0;
        length = std::min<zip_uint64_t>(length, size_ - at_);
        const bool inWindow = at_ >= windowStart_ && at_ < windowStart_ + window_.size();
        if (!inWindow && length >= kReadAhead) {
            // A large read goes straight to the caller's buffer.
            const ssize_t n = preadFull(data, length, at_);
            if (n < 0) return fail(ZIP_ER_READ, errno);
            at_ += static_cast<std::uint64_t>(n);
            return n;
        }
        if (!inWindow) {
            window_.resize(kReadAhead);
            const ssize_t n = preadFull(window_.data(), kReadAhead, at_);
            // The window has already been resized, so it must be emptied: under the old
            // `windowStart_` its contents would pass for bytes of the file.
            if (n < 0) {
                window_.clear();
                return fail(ZIP_ER_READ, errno);
            }
            window_.resize(static_cast<std::size_t>(n));
            windowStart_ = at_;
            if (n == 0) return 0;
        }
        const std::size_t offset = static_cast<std::size_t>(at_ - windowStart_);
        const std::size_t n = std::min<std::size_t>(length, window_.size() - offset);
        std::memcpy(data, window_.data() + offset, n);
        at_ += n;
        return static_cast<zip_int64_t>(n);
    }

    // Repeats short and interrupted reads, so a result below `length` means the file ended there,
    // even if it was larger when opened.
    ssize_t preadFull(char* data, std::uint64_t length, std::uint64_t offset) {
        std::uint64_t done = 0;
        while (done < length) {
            const ssize_t n =
                ::pread(fd_, data + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            done += static_cast<std::uint64_t>(n);
        }
        return static_cast<ssize_t>(done);
    }

    // The permissions the archive keeps: the old one's, else what a new file gets.
    static mode_t archiveMode(const stdfs::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
        // The umask system call reports the mask only by setting a new one for the whole process,
        // which other threads creating files would feel; /proc tells it without a change. A mask
        // of 0022 gives 0666 & ~022 = 0644, and 022 is also assumed when the line cannot be read.
        mode_t mask = 022;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Umask:", 0) == 0)
                mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        return 0666 & ~mask;
    }

    // The temporary lies in the archive's own folder because a rename cannot cross file systems.
    // `doZip` finds leftovers of earlier runs by the archive's name and a dot, so the two must
    // keep the same pattern. mkstemp creates the file for its owner alone, hence the change of
    // mode.
    zip_int64_t beginWrite() {
        std::string name = path_.string() + ".XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0) return fail(ZIP_ER_TMPOPEN, errno);
        ::fchmod(fd, archiveMode(path_));
        writeFd_ = fd;
        temp_ = name;
        writeAt_ = writtenSize_ = blockStart_ = 0;
        block_.clear();
        block_.reserve(kWriteBlock);
        return 0;
    }

    // Writes the block at its own offset, then moves `blockStart_` to its end so that the next
    // write in sequence joins an empty block. A write that takes no bytes is told as a full disk
    // rather than tried forever.
    bool flush() {
        std::size_t done = 0;
        while (done < block_.size()) {
            const ssize_t n = ::pwrite(writeFd_, block_.data() + done, block_.size() - done,
                                       static_cast<off_t>(blockStart_ + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fail(ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        blockStart_ += block_.size();
        block_.clear();
        return true;
    }

    // With 1,000,000 bytes gathered from offset 0, rewriting 30 bytes at 500,000 changes them in
    // memory and the block keeps its length. Then 100,000 bytes at 1,000,000 would end past
    // 1,048,576, so the block is flushed and a new one starts at 1,000,000. A header already
    // flushed lies before `blockStart_` and gets a block of its own.
    zip_int64_t write(const char* data, zip_uint64_t length) {
        const std::uint64_t end = blockStart_ + block_.size();
        // Gathered when it continues the block or rewrites part of it, and the block has room.
        const bool joins = writeAt_ >= blockStart_ && writeAt_ <= end &&
                           writeAt_ + length <= blockStart_ + kWriteBlock;
        if (!joins) {
            if (!flush()) return -1;
            blockStart_ = writeAt_;
            if (length >= kWriteBlock) {
                block_.assign(data, data + length);
                if (!flush()) return -1;
                writeAt_ += length;
                writtenSize_ = std::max(writtenSize_, writeAt_);
                return static_cast<zip_int64_t>(length);
            }
        }
        const std::size_t offset = static_cast<std::size_t>(writeAt_ - blockStart_);
        // Only ever grows the block: a rewrite in its middle must keep the bytes after it.
        if (offset + length > block_.size()) block_.resize(offset + length);
        std::memcpy(block_.data() + offset, data, length);
        writeAt_ += length;
        writtenSize_ = std::max(writtenSize_, writeAt_);
        return static_cast<zip_int64_t>(length);
    }

    // The close is checked before the rename, since some file systems report a failed write only
    // then. The descriptor is given up first so that it is not closed twice. On any failure
    // `temp_` stays set, and the rollback or the destructor deletes the file while the old archive
    // remains.
    zip_int64_t commit() {
        if (!flush()) return -1;
        const int fd = std::exchange(writeFd_, -1);
        if (::close(fd) != 0) return fail(ZIP_ER_WRITE, errno);
        if (::rename(temp_.c_str(), path_.c_str()) != 0) return fail(ZIP_ER_RENAME, errno);
        temp_.clear();
        return 0;
    }

    // Harmless to repeat, and does nothing after a commit, which leaves neither descriptor nor
    // name.
    void dropTemporary() {
        if (writeFd_ >= 0) ::close(writeFd_);
        writeFd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
        block_.clear();
    }

    stdfs::path path_;
    bool forWriting_;
    zip_error_t error_;
    // Reading.
    int fd_ = -1;
    // `window_` holds the file's bytes from `windowStart_` on; `at_` is the next byte to read and
    // may lie outside it.
    std::uint64_t size_ = 0, at_ = 0, windowStart_ = 0;
    std::vector<char> window_;
    // Writing.
    int writeFd_ = -1;
    std::string temp_;
    // `block_` holds bytes from `blockStart_` on that are not yet in the temporary. `writtenSize_`
    // is the furthest end reached, which seeking back does not lower.
    std::uint64_t writeAt_ = 0, writtenSize_ = 0, blockStart_ = 0;
    std::vector<char> block_;
};

// Sets `code` only when it returns null. Links are followed, but a folder or device is refused
// before libzip sees it.
inline Archive openForReading(const QString& archivePath, int& code) {
    auto native = platform::fs::toNative(archivePath.trimmed().toStdString());
    std::error_code ec;
    if (!native || !stdfs::is_regular_file(*native, ec)) {
        code = result::OpenZipFile;
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_t* za = nullptr;
    if (zip_source_t* source = ArchiveFile::create(*native, false, &error)) {
        za = zip_open_from_source(source, ZIP_RDONLY, &error);
        // A failed open leaves the source with the caller; freeing it also deletes the
        // `ArchiveFile` behind it.
        if (!za) zip_source_free(source);
    }
    const int ze = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (!za) code = ze == ZIP_ER_MULTIDISK ? result::InsertDiskAbort : openError(ze);
    return Archive(za);
}

}  // namespace parts
}  // namespace platform::zip
