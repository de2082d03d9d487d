#pragma once
// Writing entries into a target folder: beneath it, never through a link, each file whole before it
// takes its name.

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
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/process/long_thread.h"
#include "platform/process/thread_parts.h"
#include "platform/zip/zip_names.h"

namespace platform::zip {

namespace stdfs = std::filesystem;

namespace parts {

// Removes the file at `rel` below the folder open at `rootFd`, never through a link.
inline void unlinkBeneath(int rootFd, const std::string& rel) {
    std::vector<std::string> parts;
    for (const auto& c : stdfs::path(rel)) parts.push_back(c.string());
    if (parts.empty()) return;
    int dir = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    for (std::size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
        const int next = parts[i] == ".." ? -1
                                          : ::openat(dir, parts[i].c_str(),
                                                     O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    if (dir < 0 || parts.back() == "..") {
        if (dir >= 0) ::close(dir);
        return;
    }
    ::unlinkat(dir, parts.back().c_str(), 0);
    ::close(dir);
}

inline bool isSymlinkEntry(zip_t* za, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
    return opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

// The names in each folder of the target, read once and matched without regard to case
// (the iPod's file system ignores it), so that a restore finds "iPod_Control" whatever the
// case its archive uses, without reading a large folder again for every entry. The folders
// are read beneath the target held.
class FolderIndex {
public:
    void hold(const platform::fs::HeldIpodRoot* target) { target_ = target; }
    stdfs::path child(const stdfs::path& folder, const std::string& name) {
        auto& names = namesOf(folder);
        auto it = names.find(platform::fs::lowerAscii(name));
        return folder / (it == names.end() ? name : it->second);
    }
    // Whether the folder held the name (in any case) when read, or got it since.
    bool has(const stdfs::path& folder, const std::string& name) {
        return namesOf(folder).count(platform::fs::lowerAscii(name)) != 0;
    }
    void added(const stdfs::path& folder, const std::string& name) {
        namesOf(folder).emplace(platform::fs::lowerAscii(name), name);
    }
    // Folders are read again at their next use; the temporaries met stay known.
    void forgetListings() { folders_.clear(); }

private:
    std::unordered_map<std::string, std::string>& namesOf(const stdfs::path& folder) {
        auto [it, fresh] = folders_.try_emplace(folder.string());
        if (fresh && target_) {
            const auto entries = target_->list(folder);
            for (const auto& entry :
                 entries ? *entries : std::vector<platform::fs::IpodRoot::Entry>{}) {
                if (isTemporaryOf(entry.name, kPartPrefix)) {
                    temporaries_.push_back(folder / entry.name);
                    continue;
                }
                it->second.emplace(platform::fs::lowerAscii(entry.name), entry.name);
            }
        }
        return it->second;
    }

public:
    // Restore temporaries met in the folders read so far.
    const std::vector<stdfs::path>& temporaries() const { return temporaries_; }

private:
    const platform::fs::HeldIpodRoot* target_ = nullptr;
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> folders_;
    std::vector<stdfs::path> temporaries_;
};

// A folder of the target a restore writes in, opened beneath the target held: the files of
// an entry are made in it by name, so a link put in its place meanwhile is never followed.
struct TargetFolder {
    explicit TargetFolder(int descriptor) : fd(descriptor) {}
    TargetFolder(const TargetFolder&) = delete;
    TargetFolder& operator=(const TargetFolder&) = delete;
    ~TargetFolder() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

// A temporary name of ours: the prefix and six letters or digits.
inline std::string temporaryName() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random(std::random_device{}());
    std::string name = kPartPrefix;
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
}

// A file that appears at its target only when complete, and is dropped otherwise. A new file
// is written as a nameless one and given its name at the end, where the file system can
// (one entry made in its folder, and nothing left behind by a run ended by force); a file
// that replaces another, or one on a file system without nameless files (FAT), is written
// beside its target under a temporary name and renamed over it. Everything is done in the
// folder held, by name, never through a link.
class PartFile {
public:
    PartFile(std::shared_ptr<TargetFolder> folder, std::string name, bool replacing)
        : folder_(std::move(folder)), name_(std::move(name)) {
        if (!replacing) {
            fd_ = ::openat(folder_->fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
            if (fd_ >= 0) return;
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
                error_ = errno;
                return;
            }
        }
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            std::string temp = temporaryName();
            fd_ = ::openat(folder_->fd, temp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd_ >= 0)
                temp_ = std::move(temp);
            else if (errno != EEXIST)
                break;
        }
        if (fd_ < 0) error_ = errno;
    }
    ~PartFile() { cancel(); }
    bool isOpen() const { return fd_ >= 0; }
    // The time of last change the file takes with it (0: the time of its writing).
    void setModified(time_t when) {
        if (when <= 0) return;
        const struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
        ::futimens(fd_, times);
    }
    // The error of the last failed step.
    int error() const { return error_; }
    bool write(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : ENOSPC;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool commit() {
        if (temp_.empty() && !link()) {
            cancel();
            return false;
        }
        const bool closed = ::close(fd_) == 0;
        if (!closed) error_ = errno;
        fd_ = -1;
        if (!closed || (!temp_.empty() &&
                        ::renameat(folder_->fd, temp_.c_str(), folder_->fd, name_.c_str()) != 0)) {
            if (closed) error_ = errno;
            cancel();
            return false;
        }
        temp_.clear();
        return true;
    }
    void cancel() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) ::unlinkat(folder_->fd, temp_.c_str(), 0);
        temp_.clear();
    }

private:
    // Names the nameless file: as its target, or, when a file of that name came meanwhile,
    // under a temporary name that commit() renames over it.
    bool link() {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, self.c_str(), folder_->fd, name_.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST) {
            error_ = errno;
            return false;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string temp = temporaryName();
            if (::linkat(AT_FDCWD, self.c_str(), folder_->fd, temp.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                temp_ = std::move(temp);
                return true;
            }
            if (errno != EEXIST) break;
        }
        error_ = errno;
        return false;
    }

    std::shared_ptr<TargetFolder> folder_;
    std::string name_;
    std::string temp_;
    int fd_ = -1;
    int error_ = 0;
};

// One entry of a restore: the events it raises, run in the archive's order once the entries
// before it are done, and, for a file handed to the writer, what it writes and how that went.
struct RestoreStep {
    enum State { Waiting, Written, Failed, Dropped };
    std::vector<std::function<void()>> events;
    std::vector<std::function<void()>> whenWritten;
    bool write = false;
    std::shared_ptr<TargetFolder> folder;
    std::string name;  // in the folder
    bool replacing = false;
    time_t mtime = 0;
    std::vector<char> data;
    std::size_t writer = 0;
    std::size_t number = 0;  // its place in the archive
    State state = Waiting;
    int error = 0;
};

// Writes the restored files handed to it, in order, on a thread of its own: making a file
// costs the file system more than taking it out of the archive, and the two go on side by
// side. After a failed write (in this writer or another), the files that come after it in the
// archive are dropped; once the run is aborted, all that wait are.
class FileWriter {
public:
    FileWriter(const std::atomic<bool>& abort, std::atomic<std::size_t>& failed)
        : abort_(abort), failed_(failed) {
        thread_.start([this] { loop(); },
                      [this] {
                          {
                              std::lock_guard<std::mutex> lock(mutex_);
                              stopping_ = true;
                          }
                          wake_.notify_all();
                      });
    }
    ~FileWriter() { thread_.stop(); }
    // When too many files or megabytes wait, waits until half of them are written.
    void add(const std::shared_ptr<RestoreStep>& step) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (queue_.size() >= kMostFiles || bytes_ >= kMostBytes) {
            waitingForRoom_ = true;
            room_.wait(lock, [&] { return !waitingForRoom_; });
        }
        bytes_ += step->data.size();
        queue_.push_back(step);
        wake_.notify_all();
    }
    // A buffer for a file's data, one the writer is done with where it has one: a new one for
    // every file costs more than the file's bytes.
    std::vector<char> buffer() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty()) return {};
        std::vector<char> b = std::move(spare_.back());
        spare_.pop_back();
        return b;
    }
    RestoreStep::State state(const RestoreStep& step, bool wait) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wait) settled_.wait(lock, [&] { return step.state != RestoreStep::Waiting; });
        return step.state;
    }

private:
    void loop() {
        for (;;) {
            std::shared_ptr<RestoreStep> step;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                step = queue_.front();
            }
            RestoreStep::State state = RestoreStep::Written;
            int error = 0;
            if (abort_ || step->number > failed_) {
                state = RestoreStep::Dropped;
            } else {
                PartFile out(step->folder, step->name, step->replacing);
                bool ok = out.isOpen() && out.write(step->data.data(), step->data.size());
                if (ok) {
                    out.setModified(step->mtime);
                    ok = out.commit();
                }
                if (!ok) error = out.error() != 0 ? out.error() : EIO;
            }
            if (error != 0) {
                state = RestoreStep::Failed;
                std::size_t first = failed_;
                while (step->number < first &&
                       !failed_.compare_exchange_weak(first, step->number)) {
                }
            }
            bool roomMade = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                queue_.pop_front();
                bytes_ -= step->data.size();
                step->state = state;
                step->error = error;
                if (spare_.size() < kMostFiles && step->data.capacity() <= (64u << 10)) {
                    step->data.clear();
                    spare_.push_back(std::move(step->data));
                }
                std::vector<char>().swap(step->data);
                if (waitingForRoom_ && queue_.size() <= kMostFiles / 2 &&
                    bytes_ <= kMostBytes / 2) {
                    waitingForRoom_ = false;
                    roomMade = true;
                }
            }
            settled_.notify_all();
            if (roomMade) room_.notify_all();
        }
    }

    static constexpr std::size_t kMostFiles = 256;
    static constexpr std::size_t kMostBytes = 16u << 20;
    const std::atomic<bool>& abort_;
    std::mutex mutex_;
    std::condition_variable wake_, settled_, room_;
    bool waitingForRoom_ = false;
    std::vector<std::vector<char>> spare_;
    std::deque<std::shared_ptr<RestoreStep>> queue_;
    std::size_t bytes_ = 0;
    bool stopping_ = false;
    // The place of the first file that could not be written.
    std::atomic<std::size_t>& failed_;
    platform::process::LongThread thread_;
};

// A file that cannot be written at the target, said by its cause.
inline int writeError(int error) {
    switch (error) {
        case EROFS:
        case EACCES:
        case EPERM:
            return result::TargetNotWritable;
        case ENOSPC:
        case EDQUOT:
            return result::DiskFull;
        case EFBIG:
            return result::FileTooLarge;
        default:
            return result::WriteFile;
    }
}

}  // namespace parts
}  // namespace platform::zip
