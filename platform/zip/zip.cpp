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

namespace platform::zip {

namespace stdfs = std::filesystem;

Halves split(std::uint64_t value) {
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xffffffffu)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(value >> 32))};
}

namespace {

constexpr std::size_t kChunk = 1 << 20;
// Restored files up to this size are read whole and written while the next ones are read.
constexpr std::uint64_t kHandedOver = 1 << 20;
// Status reports for one entry come at most this often, besides its first and last.
constexpr qint64 kStatusIntervalMs = 100;
// How often the worker hands its events over.
constexpr qint64 kBatchMs = 40;

// How much to ask of an entry of `size` bytes of which `done` are read: the rest and one
// byte more, so that data past the declared size shows without being taken in bulk.
zip_uint64_t readSize(const std::vector<char>& buffer, std::uint64_t size, std::uint64_t done) {
    const std::uint64_t rest = size > done ? size - done : 0;
    return static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), rest + 1));
}

QString toWindowsName(const std::string& utf8Name) {
    QString name = QString::fromUtf8(utf8Name);
    name.replace('/', '\\');
    return name;
}

std::optional<stdfs::path> nativeFolder(QString folder) {
    folder = folder.trimmed();
    if (folder.isEmpty()) return std::nullopt;
    if (folder.size() == 2 && folder[1] == ':') folder += '\\';
    auto native = platform::fs::toNative(folder.toStdString());
    std::error_code ec;
    if (!native || !stdfs::is_directory(*native, ec)) return std::nullopt;
    return stdfs::canonical(*native, ec);
}

bool inside(const stdfs::path& child, const stdfs::path& root) {
    auto c = child.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (c == child.end() || *c != *r) return false;
    }
    return true;
}

bool hasControlCharacters(const std::string& name) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The names, marked as UTF-8, that hold control characters. The library takes such a name
// for a damaged directory and opens nothing of the archive; its central directory is read
// here only to say which entries those are.
std::vector<std::string> markedNamesWithControls(const stdfs::path& archive) {
    std::vector<std::string> names;
    std::ifstream in(archive, std::ios::binary);
    if (!in) return names;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    const std::uint64_t tailSize = std::min<std::uint64_t>(size, 0xffff + 22 + 20);
    std::string tail(tailSize, '\0');
    in.seekg(static_cast<std::streamoff>(size - tailSize));
    if (!in.read(tail.data(), static_cast<std::streamsize>(tailSize))) return names;
    const auto u16 = [](const std::string& b, std::size_t at) -> std::uint64_t {
        return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
    };
    const auto u32 = [&](const std::string& b, std::size_t at) {
        return u16(b, at) | u16(b, at + 2) << 16;
    };
    const auto u64 = [&](const std::string& b, std::size_t at) {
        return u32(b, at) | u32(b, at + 4) << 32;
    };
    const std::size_t end = tail.rfind(std::string("PK\5\6", 4));
    if (end == std::string::npos || end + 22 > tail.size()) return names;
    std::uint64_t cdSize = u32(tail, end + 12), cdOffset = u32(tail, end + 16);
    if (cdOffset == 0xffffffffu && end >= 20 && tail.compare(end - 20, 4, "PK\6\7") == 0) {
        std::string record(56, '\0');
        in.seekg(static_cast<std::streamoff>(u64(tail, end - 20 + 8)));
        if (!in.read(record.data(), 56) || record.compare(0, 4, "PK\6\6") != 0) return names;
        cdSize = u64(record, 40);
        cdOffset = u64(record, 48);
    }
    if (cdOffset > size || cdSize > size - cdOffset || cdSize > (std::uint64_t{1} << 28))
        return names;
    std::string cd(cdSize, '\0');
    in.seekg(static_cast<std::streamoff>(cdOffset));
    if (!in.read(cd.data(), static_cast<std::streamsize>(cdSize))) return names;
    for (std::size_t at = 0; at + 46 <= cd.size() && cd.compare(at, 4, "PK\1\2") == 0;) {
        const std::uint64_t flags = u16(cd, at + 8), n = u16(cd, at + 28);
        if (at + 46 + n > cd.size()) break;
        const std::string name = cd.substr(at + 46, n);
        if ((flags & 0x800) != 0 && hasControlCharacters(name)) names.push_back(name);
        at += 46 + n + u16(cd, at + 30) + u16(cd, at + 32);
    }
    return names;
}

// A drive's colon and the backslash: no file name on the iPod's FAT can hold them, and a
// Windows reader would take them for a drive or a folder.
bool hasForbiddenCharacters(const std::string& name) {
    return name.find_first_of(":\\") != std::string::npos;
}

// An entry name is safe when it stays below the target: relative, no "..". (Names with
// control or forbidden characters are refused before this, for that reason.)
bool safeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// Entries encrypted in the second AES form carry no checksum (their stored CRC is 0) and are
// authenticated by their code alone; the library still compares the zero checksum at their
// end. Such an entry whose data was read in full is sound when its code verifies: the
// HMAC-SHA1 of its encrypted data under the key the password derives, read back raw.
bool authenticatedWithoutChecksum(zip_t* za, zip_uint64_t index, const zip_stat_t& st,
                                  std::uint64_t bytesRead, const QByteArray& password,
                                  std::vector<char>& buffer) {
    int keyLength = 0;
    switch (st.encryption_method) {
        case ZIP_EM_AES_128:
            keyLength = 16;
            break;
        case ZIP_EM_AES_192:
            keyLength = 24;
            break;
        case ZIP_EM_AES_256:
            keyLength = 32;
            break;
        default:
            return false;
    }
    constexpr std::uint64_t kVerifier = 2, kCode = 10;
    const std::uint64_t salt = static_cast<std::uint64_t>(keyLength / 2);
    if (st.crc != 0 || bytesRead != st.size || st.comp_size < salt + kVerifier + kCode)
        return false;
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> raw(
        zip_fopen_index(za, index, ZIP_FL_ENCRYPTED), zip_fclose);
    if (!raw) return false;
    const std::uint64_t dataEnd = st.comp_size - kCode;
    QByteArray head, code;
    std::optional<QMessageAuthenticationCode> mac;
    for (std::uint64_t at = 0; at < st.comp_size;) {
        // Never asked past the end: there the library reports its checksum again.
        const auto want =
            static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), st.comp_size - at));
        const zip_int64_t n = zip_fread(raw.get(), buffer.data(), want);
        if (n <= 0) return false;
        const char* p = buffer.data();
        for (std::uint64_t left = static_cast<std::uint64_t>(n); left > 0;) {
            std::uint64_t take = left;
            if (at < salt + kVerifier) {
                take = std::min(left, salt + kVerifier - at);
                head.append(p, static_cast<qsizetype>(take));
                if (head.size() == static_cast<qsizetype>(salt + kVerifier)) {
                    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
                        QCryptographicHash::Sha1, password, head.left(static_cast<qsizetype>(salt)),
                        1000, static_cast<quint64>(2 * keyLength + 2));
                    if (key.right(2) != head.right(2)) return false;
                    mac.emplace(QCryptographicHash::Sha1, key.mid(keyLength, keyLength));
                }
            } else if (at < dataEnd) {
                take = std::min(left, dataEnd - at);
                mac->addData(p, static_cast<qsizetype>(take));
            } else {
                code.append(p, static_cast<qsizetype>(take));
            }
            at += take;
            p += take;
            left -= take;
        }
    }
    return mac && code.size() == static_cast<qsizetype>(kCode) &&
           mac->result().left(static_cast<qsizetype>(kCode)) == code;
}

// The temporaries our runs make: "<archive>.zip.XXXXXX" beside an archive being written,
// ".stowfold-XXXXXX" beside a file being restored.
constexpr const char* kPartPrefix = ".stowfold-";
bool isTemporaryOf(const std::string& name, const std::string& prefix) {
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes those of `files` that no process holds open: what runs ended by force (killed,
// powered off) left behind. A run still going holds its temporary open from the moment it
// makes it until it renames or removes it, so that one is kept. Each is removed by `remove`,
// given the path as listed.
void removeStaleTemporaries(
    const std::vector<stdfs::path>& files,
    const std::function<void(const stdfs::path&)>& remove = [](const stdfs::path& file) {
        ::unlink(file.c_str());
    }) {
    if (files.empty()) return;
    // The path as the processes' descriptors name it -> as listed; whether one holds it.
    std::unordered_map<std::string, std::pair<stdfs::path, bool>> held;
    for (const auto& f : files) {
        std::error_code ec;
        held.emplace(stdfs::weakly_canonical(f, ec).string(), std::make_pair(f, false));
    }
    std::error_code ec;
    for (stdfs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
        const std::string pid = proc->path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        std::error_code fec;
        for (stdfs::directory_iterator fd(proc->path() / "fd", fec), fend; !fec && fd != fend;
             fd.increment(fec)) {
            std::error_code lec;
            const auto it = held.find(stdfs::read_symlink(fd->path(), lec).string());
            if (!lec && it != held.end()) it->second.second = true;
        }
    }
    for (const auto& [path, listed] : held)
        if (!listed.second) remove(listed.first);
}

// Removes the file at `rel` below the folder open at `rootFd`, never through a link.
void unlinkBeneath(int rootFd, const std::string& rel) {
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

bool isSymlinkEntry(zip_t* za, zip_uint64_t index) {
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
std::string temporaryName() {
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
        : abort_(abort), failed_(failed), thread_([this] { loop(); }) {}
    ~FileWriter() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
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
    std::thread thread_;
};

// A file that cannot be written at the target, said by its cause.
int writeError(int error) {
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

int openError(int zipError) {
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
                if (forWriting_)
                    bits |= zip_source_make_command_bitmap(
                        ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                        ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                        ZIP_SOURCE_REMOVE, -1);
                return bits;
            }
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
                size_ = static_cast<std::uint64_t>(st.st_size);
                at_ = 0;
                windowStart_ = 0;
                window_.clear();
                return 0;
            }
            case ZIP_SOURCE_READ:
                return read(static_cast<char*>(data), length);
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
            case ZIP_SOURCE_REMOVE:
                if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
                    return fail(ZIP_ER_REMOVE, errno);
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error_, data, length);
            case ZIP_SOURCE_FREE:
                delete this;
                return 0;
            default:
                return fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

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
        mode_t mask = 022;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Umask:", 0) == 0)
                mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        return 0666 & ~mask;
    }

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
        if (offset + length > block_.size()) block_.resize(offset + length);
        std::memcpy(block_.data() + offset, data, length);
        writeAt_ += length;
        writtenSize_ = std::max(writtenSize_, writeAt_);
        return static_cast<zip_int64_t>(length);
    }

    zip_int64_t commit() {
        if (!flush()) return -1;
        const int fd = std::exchange(writeFd_, -1);
        if (::close(fd) != 0) return fail(ZIP_ER_WRITE, errno);
        if (::rename(temp_.c_str(), path_.c_str()) != 0) return fail(ZIP_ER_RENAME, errno);
        temp_.clear();
        return 0;
    }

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
    std::uint64_t size_ = 0, at_ = 0, windowStart_ = 0;
    std::vector<char> window_;
    // Writing.
    int writeFd_ = -1;
    std::string temp_;
    std::uint64_t writeAt_ = 0, writtenSize_ = 0, blockStart_ = 0;
    std::vector<char> block_;
};

Archive openForReading(const QString& archivePath, int& code) {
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
        if (!za) zip_source_free(source);
    }
    const int ze = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (!za) code = ze == ZIP_ER_MULTIDISK ? result::InsertDiskAbort : openError(ze);
    return Archive(za);
}

}  // namespace

// The state one operation shares between its worker and the events it raises. The
// worker's events reach the control's thread in batches, a few times a second, each batch
// raising its events in order there: one handover per batch, not one per event, so that tens
// of thousands of entries neither flood the window's queue nor keep it from answering.
struct ZipControl::Run {
    explicit Run(ZipControl* c) : control(c) {}
    ZipControl* control;
    std::uint64_t totalBytes = 0;
    std::uint64_t doneBytes = 0;
    int lastGlobal = -1;
    int processed = 0;
    int skipped = 0;
    bool onWorker = false;
    std::vector<std::function<void()>> pending;
    QElapsedTimer sincePost;

    // Raises an event: at once on the control's thread, in the next batch from the worker.
    template <typename F>
    void raise(F event) {
        if (!onWorker) {
            event();
            return;
        }
        pending.emplace_back(std::move(event));
        if (!sincePost.isValid()) sincePost.start();
        if (sincePost.elapsed() >= kBatchMs) post();
    }
    // Raises a question and, from the worker, waits until its handler has returned: what the
    // run does next may depend on the answer, and nothing of the run is shown meanwhile.
    template <typename F>
    void ask(F event) {
        if (!onWorker) {
            event();
            return;
        }
        struct Answer {
            std::mutex mutex;
            std::condition_variable given;
            bool done = false;
        };
        auto answer = std::make_shared<Answer>();
        raise([event = std::move(event), answer]() mutable {
            event();
            std::lock_guard<std::mutex> lock(answer->mutex);
            answer->done = true;
            answer->given.notify_all();
        });
        post();
        std::unique_lock<std::mutex> lock(answer->mutex);
        while (!answer->done && !control->closing_)
            answer->given.wait_for(lock, std::chrono::milliseconds(50));
    }
    void post() {
        if (pending.empty()) return;
        auto batch = std::make_shared<std::vector<std::function<void()>>>(std::move(pending));
        pending.clear();
        QMetaObject::invokeMethod(
            control,
            [batch] {
                for (auto& event : *batch) event();
            },
            Qt::QueuedConnection);
        sincePost.restart();
    }
    void global() {
        const int percent =
            totalBytes ? static_cast<int>(doneBytes * 100 / totalBytes) : (processed ? 100 : 0);
        if (percent != lastGlobal) {
            lastGlobal = percent;
            raise([c = control, percent] { emit c->GlobalStatus64(percent); });
        }
    }
    void status(const QString& name, std::uint64_t size, std::uint64_t compressed, int percent,
                bool finished) {
        const Halves s = split(size), c = split(compressed);
        raise([control = control, name, s, c, percent, finished] {
            emit control->FileStatus64(name, s.low, s.high, c.low, c.high, percent, finished);
        });
    }
};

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
        for (auto& t : threads_) t.join();
    }
    void start(unsigned threads) {
        for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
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
    std::vector<std::thread> threads_;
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
        std::vector<std::thread> others;
        for (int t = 1; t < threads; ++t) others.emplace_back([this] { work(); });
        work();
        for (auto& t : others) t.join();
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

ZipControl::ZipControl(QObject* parent) : QObject(parent) {
    // A write past the file size limit would end the process with no word; ignored, it
    // fails with an error the operation reports.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

ZipControl::~ZipControl() {
    closing_ = true;
    abort_ = true;
    if (worker_) worker_->wait();
}

Result ZipControl::finish(Run& run, int op, int code, int processed, int skipped,
                          std::uint64_t total) {
    const Halves t = split(total);
    run.raise([this, op, processed, skipped, t, code] {
        currentOperation_ = op;
        emit ProcessCompleted64(processed, skipped, t.low, t.high, code);
        currentOperation_ = operation::Idle;
    });
    return {code, processed, skipped, total};
}

bool ZipControl::start(Operation operation) {
    if (running_) return false;
    if (worker_) worker_->wait();
    abort_ = false;
    running_ = true;
    worker_.reset(QThread::create([this, operation = std::move(operation)] {
        Run run{this};
        run.onWorker = true;
        const Result result = operation(run);
        run.raise([this, result] {
            running_ = false;
            emit finished(result);
        });
        run.post();
    }));
    worker_->start();
    return true;
}

Result ZipControl::runHere(const Operation& operation) {
    abort_ = false;
    Run run{this};
    return operation(run);
}

bool ZipControl::startZip(const Request& request) {
    return start([this, request](Run& run) { return doZip(request, run); });
}
bool ZipControl::startTest(const Request& request) {
    return start([this, request](Run& run) { return doTest(request, run); });
}
bool ZipControl::startUnzip(const Request& request) {
    return start([this, request](Run& run) { return doUnzip(request, run); });
}
bool ZipControl::startCheck(const Request& request) {
    return start([this, request](Run& run) { return doCheck(request, run); });
}
Result ZipControl::zip(const Request& request) {
    return runHere([&](Run& run) { return doZip(request, run); });
}
Result ZipControl::testZipFile(const Request& request) {
    return runHere([&](Run& run) { return doTest(request, run); });
}
Result ZipControl::unzip(const Request& request) {
    return runHere([&](Run& run) { return doUnzip(request, run); });
}
Result ZipControl::checkArchive(const Request& request) {
    return runHere([&](Run& run) { return doCheck(request, run); });
}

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
            std::vector<std::thread> threads;
            // Gone with the run, however it ends: an early end stops them first.
            ~Helpers() {
                const bool was = abort;
                abort = true;
                for (auto& t : threads) t.join();
                abort = was;
            }
        } helpers{abort_, {}};
        // The writer is the one thread the run waits for: the helpers take the cores this
        // process may run on besides its own, and never its turn on a machine of two.
        const unsigned helperCount = static_cast<unsigned>(std::clamp(usableCores() - 1, 1, 3));
        ReadAhead ahead(items, rootFd, abort_);
        if (byName)
            for (unsigned t = 0; t < helperCount; ++t) helpers.threads.emplace_back(ask);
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

Result ZipControl::doTest(const Request& request, Run& run) {
    currentOperation_ = operation::Testing;
    int code = result::Success;
    Archive za = openForReading(request.archivePath, code);
    if (!za) return finish(run, operation::Testing, code, 0, 0, 0);
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za.get(), i, 0, &st) == 0) run.totalBytes += st.size;
    }
    const QByteArray password = request.password.toUtf8();
    zip_set_default_password(za.get(), password.isEmpty() ? nullptr : password.constData());

    const auto skip = [&](const QString& name, int reason) {
        run.raise([this, name, reason] { emit SkippingFile64(name, reason); });
        ++run.skipped;
    };
    std::invoke([&] {
        std::vector<char> buffer(kChunk);
        for (zip_int64_t i = 0; i < count && code == result::Success; ++i) {
            zip_stat_t st;
            if (zip_stat_index(za.get(), i, ZIP_FL_ENC_GUESS, &st) != 0) continue;
            const QString name = toWindowsName(st.name);
            zip_uint32_t length = 0;
            const char* c = zip_file_get_comment(za.get(), i, &length, ZIP_FL_ENC_GUESS);
            run.raise([this, name, comment = c ? QString::fromUtf8(c, length) : QString()] {
                emit TestingFile64(name, comment);
            });
            if (name.endsWith('\\')) continue;
            Entry f(zip_fopen_index(za.get(), i, 0));
            if (!f) {
                const int ze = zip_error_code_zip(zip_get_error(za.get()));
                if (ze == ZIP_ER_WRONGPASSWD || ze == ZIP_ER_NOPASSWD) {
                    run.ask([this] { emit InvalidPassword(); });
                    code = result::InvalidPassword;
                } else {
                    skip(name, skipping::UnsupportedMethod);
                }
                continue;
            }
            QElapsedTimer since;
            since.start();
            std::uint64_t done = 0;
            bool bad = false;
            for (;;) {
                if (abort_) {
                    code = result::UserAbort;
                    break;
                }
                // Never more than the entry declares: one byte past it shows a lying entry.
                const zip_int64_t n =
                    zip_fread(f.get(), buffer.data(), readSize(buffer, st.size, done));
                if (n < 0) {
                    std::vector<char> scratch(kChunk);
                    bad = !authenticatedWithoutChecksum(za.get(), i, st, done, password, scratch);
                    break;
                }
                if (n == 0) break;
                if (static_cast<std::uint64_t>(n) > st.size - done) {
                    bad = true;
                    break;
                }
                done += static_cast<std::uint64_t>(n);
                run.doneBytes += static_cast<std::uint64_t>(n);
                if (since.elapsed() >= kStatusIntervalMs) {
                    since.restart();
                    run.status(name, st.size, st.comp_size,
                               st.size ? static_cast<int>(done * 100 / st.size) : 100, false);
                    run.global();
                }
            }
            if (code != result::Success) break;
            if (bad) {
                skip(name, skipping::CorruptData);
                continue;
            }
            ++run.processed;
            run.status(name, st.size, st.comp_size, 100, true);
            run.global();
        }
    });
    if (code == result::Success && run.skipped) code = result::CorruptData;
    return finish(run, operation::Testing, code, run.processed, run.skipped, run.totalBytes);
}

namespace {

// One entry of an archive being restored, as the checks before extraction found it.
struct UnzipItem {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t compressed = 0;
    time_t mtime = 0;
    bool folder = false;
    bool encrypted = false;
    bool aes = false;
    // A later file entry of the archive has the same name (letter case aside, as on the
    // iPod's FAT): that one is restored, as unzip and 7-Zip keep the later one too.
    bool superseded = false;
    // The suite's own lock file, which an archive made before backups left it out may hold:
    // never restored, and not counted as a file of the backup.
    bool suitesOwn = false;
};

// The parts of an entry's name, without empty ones and ".".
std::vector<std::string> nameParts(const std::string& name) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start < name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// Whether an entry read whole was read intact: its data ended where its size says, or its
// only fault is the checksum an authenticated AES entry need not carry.
bool readToItsEnd(zip_t* za, zip_uint64_t index, std::uint64_t done, const QByteArray& password) {
    zip_stat_t st;
    std::vector<char> scratch(kChunk);
    return zip_stat_index(za, index, 0, &st) == 0 &&
           authenticatedWithoutChecksum(za, index, st, done, password, scratch);
}

}  // namespace

struct ZipControl::RestorePlan {
    stdfs::path root;
    // The target folder, held from the checks on: every read and write of the restore is
    // made beneath it.
    std::optional<platform::fs::HeldIpodRoot> target;
    Archive za;
    std::vector<UnzipItem> items;
    FolderIndex index;
    // Where the entries are encrypted, one that is not was put there by someone who did not
    // know the password.
    bool onlyEncrypted = false;
    QByteArray password;
};

namespace {

// Reads the archive's entries into the plan and checks each name and method. Everything
// that would stop the restore is found before anything is written; the one reason reported
// is the first of: a name, a path, a method.
int readEntries(ZipControl& control, ZipControl::Run& run, ZipControl::RestorePlan& plan) {
    zip_t* za = plan.za.get();
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count <= 0) return result::EmptyZipFile;
    plan.items.reserve(static_cast<std::size_t>(count));
    int refused = result::Success;
    const auto refuse = [&refused](int reason) {
        const auto rank = [](int code) {
            return code == result::BadEntryName ? 0 : code == result::UnsafePath ? 1 : 2;
        };
        if (refused == result::Success || rank(reason) < rank(refused)) refused = reason;
    };
    const auto warn = [&run, c = &control](const QString& name, int code) {
        run.raise([c, name, code] { emit c->Warning(name, code); });
    };
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, i, ZIP_FL_ENC_GUESS, &st) != 0 || !st.name)
            return result::NotAZipFile;
        UnzipItem item{st.name,  st.size, st.comp_size,
                       st.mtime, false,   st.encryption_method != ZIP_EM_NONE};
        item.aes = st.encryption_method == ZIP_EM_AES_128 ||
                   st.encryption_method == ZIP_EM_AES_192 || st.encryption_method == ZIP_EM_AES_256;
        item.folder = !item.name.empty() && item.name.back() == '/';
        item.suitesOwn = !item.folder && platform::fs::isSuitesOwnFile(item.name);
        if (item.suitesOwn) {
            // Written by no restore: a file put at the lock's name while a copy holds the
            // lock is one a second copy would take.
        } else if (hasControlCharacters(item.name)) {
            warn(QString::fromUtf8(st.name), warning::ControlCharacters);
            refuse(result::BadEntryName);
        } else if (hasForbiddenCharacters(item.name)) {
            warn(QString::fromUtf8(st.name), warning::ForbiddenCharacters);
            refuse(result::BadEntryName);
        } else if (!safeEntryName(item.name)) {
            warn(QString::fromUtf8(st.name), warning::UnsafePath);
            refuse(result::UnsafePath);
        } else if (isSymlinkEntry(za, i)) {
            warn(toWindowsName(item.name), warning::SymbolicLink);
            refuse(result::UnsafePath);
        } else if (!item.folder &&
                   (!zip_compression_method_supported(st.comp_method, 0) ||
                    (item.encrypted && !zip_encryption_method_supported(
                                           static_cast<zip_uint16_t>(st.encryption_method), 0)))) {
            // Found at its turn, such an entry would be skipped after others were written: a
            // database restored without the songs it names.
            warn(toWindowsName(item.name), warning::UnsupportedMethod);
            refuse(result::UnsupportedMethod);
        }
        if (!item.suitesOwn) run.totalBytes += item.size;
        plan.items.push_back(std::move(item));
    }
    // Of the file entries of one name, the last is the one restored.
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        UnzipItem& item = plan.items[i];
        if (item.folder || item.suitesOwn) continue;
        std::string key;
        for (const std::string& part : nameParts(item.name))
            key.append(platform::fs::lowerAscii(part)).push_back('/');
        const auto [at, fresh] = last.try_emplace(key, i);
        if (fresh) continue;
        plan.items[at->second].superseded = true;
        run.totalBytes -= plan.items[at->second].size;
        at->second = i;
    }
    return refused;
}

// Whether the password opens the archive. It is proven by an AES entry whose password check
// passes, or by an entry read intact to its end (the traditional scheme's quick check lets
// one wrong password in 256 through, its checksum does not). A damaged entry proves nothing
// either way, so the next ones are asked; a few that all refuse mean the password is wrong.
// Sets whether the archive's entries are encrypted.
bool passwordOpens(ZipControl::RestorePlan& plan) {
    constexpr int kProofTries = 16;
    std::vector<char> buffer(kChunk);
    bool anyEncrypted = false, proven = false, opened = false;
    int tries = 0;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const UnzipItem& item = plan.items[i];
        if (!item.encrypted || item.folder || item.suitesOwn) continue;
        anyEncrypted = true;
        if (proven || tries == kProofTries) continue;
        ++tries;
        Entry f(zip_fopen_index(plan.za.get(), i, 0));
        if (!f) continue;
        if (item.aes) {
            proven = true;
            continue;
        }
        // An empty entry's checksum proves nothing; it counts only when no other can.
        if (item.size == 0) {
            opened = true;
            continue;
        }
        std::uint64_t done = 0;
        for (;;) {
            const zip_int64_t n =
                zip_fread(f.get(), buffer.data(), readSize(buffer, item.size, done));
            if (n <= 0) {
                proven = n == 0 && done == item.size;
                break;
            }
            done += static_cast<std::uint64_t>(n);
            if (done > item.size) break;
        }
    }
    plan.onlyEncrypted = anyEncrypted;
    return !anyEncrypted || proven || opened;
}

// The room the restore needs at the target: what each file adds over the file it replaces,
// and the largest file once more, written beside its old version. Every target folder is
// read here, on the worker: many entries make it take a while.
int checkRoom(ZipControl::Run& run, ZipControl::RestorePlan& plan, const std::atomic<bool>& abort) {
    std::uint64_t needed = 0, largest = 0;
    std::invoke([&] {
        for (const UnzipItem& item : plan.items) {
            if (abort) return;
            if (item.folder || item.superseded || item.suitesOwn ||
                (plan.onlyEncrypted && !item.encrypted))
                continue;
            std::uint64_t existing = 0;
            stdfs::path folder = plan.root;
            const std::vector<std::string> parts = nameParts(item.name);
            for (std::size_t p = 0; p + 1 < parts.size(); ++p)
                folder = plan.index.child(folder, parts[p]);
            // Only a name its folder holds is looked at: a restore onto an empty iPod asks
            // nothing of the file system here.
            struct stat st {};
            if (!parts.empty() && plan.index.has(folder, parts.back()) &&
                plan.target->stat(plan.index.child(folder, parts.back()), st) &&
                S_ISREG(st.st_mode))
                existing = static_cast<std::uint64_t>(st.st_size);
            if (item.size > existing) needed += item.size - existing;
            largest = std::max(largest, item.size);
        }
    });
    if (abort) return result::UserAbort;
    if (auto space = platform::fs::space(platform::fs::toWindows(plan.root)))
        if (space->free < needed + largest) return result::NotEnoughSpace;
    return result::Success;
}

// The extraction of a checked archive, on the worker. Files up to a megabyte are read whole
// and handed to two writers, which make them while the next ones are read; a larger file
// is written here, in pieces, once the ones before it are done. Every entry's events are
// raised in the archive's order, once the entries before it are done.
class Restorer {
public:
    Restorer(ZipControl& control, ZipControl::Run& run, ZipControl::RestorePlan& plan,
             const std::atomic<bool>& abort)
        : control_(control), run_(run), plan_(plan), abort_(abort), buffer_(kChunk) {
        const int root = plan.target->open(plan.root, O_RDONLY | O_DIRECTORY);
        const long pathconfMax = root >= 0 ? ::fpathconf(root, _PC_NAME_MAX) : -1;
        if (root >= 0) ::close(root);
        nameMax_ = pathconfMax > 0 ? static_cast<std::size_t>(pathconfMax) : 255;
    }

    void restoreAll() {
        for (int w = 0; w < 2; ++w)
            writers_.push_back(std::make_unique<FileWriter>(abort_, writeFailed_));
        QElapsedTimer sinceLook;
        sinceLook.start();
        for (std::size_t i = 0; i < plan_.items.size() && code == result::Success; ++i) {
            settle(false);
            if (code != result::Success) break;
            // The files go beneath the folder held, whatever its name leads to now; an iPod
            // unplugged or unmounted meanwhile ends the run soon after, and says so.
            if (sinceLook.elapsed() >= kStatusIntervalMs) {
                sinceLook.restart();
                if (!plan_.target->present()) code = result::TargetGone;
                if (code != result::Success) break;
            }
            restoreEntry(i);
        }
        settle(true);
        writers_.clear();
        lastFolderHeld_.reset();
        // A failure, or a run that seemed to go well, on a target gone meanwhile, or with a
        // folder it wrote in moved away and something else (a link) put at its name: that
        // is what it is told as. (The files went into the folders held, never elsewhere.)
        if (code != result::UserAbort &&
            (!plan_.target->present() ||
             std::any_of(heldFolders_.begin(), heldFolders_.end(), [&](const auto& held) {
                 struct stat st {};
                 return !plan_.target->stat(held.first, st) || st.st_dev != held.second.st_dev ||
                        st.st_ino != held.second.st_ino;
             })))
            code = result::TargetGone;
    }

    int code = result::Success;
    int wrongPassword = 0;
    int restored = 0;

private:
    // The entry being restored: its number, its Windows name and its step.
    struct InHand {
        std::size_t number;
        QString name;
        std::shared_ptr<RestoreStep> step;
    };

    void restoreEntry(std::size_t i) {
        const UnzipItem& item = plan_.items[i];
        if (item.suitesOwn) return;
        InHand entry{i, toWindowsName(item.name), std::make_shared<RestoreStep>()};
        zip_uint32_t length = 0;
        const char* c = zip_file_get_comment(plan_.za.get(), i, &length, ZIP_FL_ENC_GUESS);
        later(entry,
              [this, name = entry.name, comment = c ? QString::fromUtf8(c, length) : entry.name] {
                  run_.raise([&control = control_, name, comment] {
                      emit control.UnzipPreprocessingFile64(name, comment);
                  });
              });

        const std::vector<std::string> parts = nameParts(item.name);
        // A name the target's file system cannot hold is said to be that, not taken for one
        // that leaves the target.
        if (std::any_of(parts.begin(), parts.end(),
                        [&](const std::string& part) { return part.size() > nameMax_; }) ||
            plan_.root.native().size() + 1 + item.name.size() >= PATH_MAX)
            return skipLater(entry, skipping::NameTooLong);
        if (item.superseded) return skipLater(entry, skipping::LaterEntry);
        const std::size_t folders = item.folder ? parts.size() : parts.size() - 1;
        int blocked = 0;
        const std::shared_ptr<TargetFolder> folder = folderOf(parts, folders, blocked);
        if (code != result::Success) return;
        if (!folder) return skipLater(entry, blocked);
        if (item.folder) {
            later(entry, [this] { ++run_.processed; });
            return handOn(entry);
        }
        if (plan_.onlyEncrypted && !item.encrypted) return skipLater(entry, skipping::NotEncrypted);
        const std::string name = plan_.index.child(lastFolderPath_, parts.back()).filename();
        struct stat st {};
        const bool replacing = plan_.index.has(lastFolderPath_, parts.back()) &&
                               ::fstatat(folder->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (replacing && !S_ISREG(st.st_mode)) return skipLater(entry, inTheWay(st.st_mode));
        Entry f(zip_fopen_index(plan_.za.get(), i, 0));
        if (!f) return skipLater(entry, unopenedReason());
        const bool written = item.size <= kHandedOver
                                 ? handOver(entry, f.get(), folder, name, replacing)
                                 : writeLarge(entry, f.get(), folder, name, replacing);
        if (written && !replacing) plan_.index.added(lastFolderPath_, parts.back());
    }

    // What stands in the way of an entry, by its kind.
    static int inTheWay(mode_t mode) {
        return S_ISDIR(mode)   ? skipping::FolderInTheWay
               : S_ISREG(mode) ? skipping::FileInTheWay
               : S_ISLNK(mode) ? skipping::LinkInTheWay
                               : skipping::OtherInTheWay;
    }

    // The folder the entry goes in, made one level at a time beneath the target held and
    // matched without regard to case. Nothing is ever made or written through a link: one
    // met on the way, or a file, refuses the entry, and `blocked` says what stood there.
    // Nothing too when the run ended on the way.
    std::shared_ptr<TargetFolder> folderOf(const std::vector<std::string>& parts,
                                           std::size_t folders, int& blocked) {
        blocked = skipping::OutsideTarget;
        if (parts.empty()) return nullptr;
        std::string key;
        for (std::size_t p = 0; p < folders; ++p) key.append(parts[p]).push_back('/');
        // The entries of one folder come one after another: the folder held for the entry
        // before is taken as it is.
        if (lastFolderHeld_ && key == lastFolder_) return lastFolderHeld_;
        const platform::fs::HeldIpodRoot& target = *plan_.target;
        stdfs::path at = plan_.root;
        for (std::size_t p = 0; p < folders; ++p) {
            const stdfs::path parent = at;
            at = plan_.index.child(parent, parts[p]);
            // A folder this run made or found sound is not looked at again.
            if (soundFolders_.count(at.native())) continue;
            struct stat st {};
            bool found = target.stat(at, st);
            if (!found && errno == ENOENT) {
                // A file of that name may be on its way: the folder is made, or refused, as
                // if the files before it were all written.
                settle(true);
                if (code != result::Success) return nullptr;
                found = target.stat(at, st);
            }
            if (!found && errno == ENOENT) {
                // A new folder is made on the target found at the start, or not at all.
                if (!target.present()) {
                    code = result::TargetGone;
                    return nullptr;
                }
                found = target.makeFolder(at) || errno == EEXIST;
                if (found) plan_.index.added(parent, parts[p]);
                found = found && target.stat(at, st);
            }
            if (!found) {
                blocked = errno == ELOOP     ? skipping::LinkInTheWay
                          : errno == ENOTDIR ? skipping::FileInTheWay
                                             : skipping::Unreadable;
                return nullptr;
            }
            if (!S_ISDIR(st.st_mode)) {
                blocked = inTheWay(st.st_mode);
                return nullptr;
            }
            soundFolders_.insert(at.native());
        }
        // Opened beneath the root without following a link: a link put there since it was
        // looked at is refused here.
        const int fd = target.open(at, O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            blocked = errno == ELOOP ? skipping::LinkInTheWay : skipping::FileInTheWay;
            return nullptr;
        }
        lastFolder_ = key;
        lastFolderPath_ = at;
        lastFolderHeld_ = std::make_shared<TargetFolder>(fd);
        struct stat held {};
        if (at != plan_.root && ::fstat(fd, &held) == 0) heldFolders_.emplace(at.native(), held);
        return lastFolderHeld_;
    }

    // Why an entry did not open.
    int unopenedReason() {
        const int ze = zip_error_code_zip(zip_get_error(plan_.za.get()));
        if (ze == ZIP_ER_WRONGPASSWD || ze == ZIP_ER_NOPASSWD) {
            ++wrongPassword;
            return skipping::WrongPassword;
        }
        if (ze == ZIP_ER_COMPNOTSUPP || ze == ZIP_ER_ENCRNOTSUPP)
            return skipping::UnsupportedMethod;
        return skipping::CorruptData;
    }

    // Reads a small file whole, checks it, and hands it to a writer. False when it is not
    // handed on (damaged, or the run was aborted).
    bool handOver(InHand& entry, zip_file_t* f, const std::shared_ptr<TargetFolder>& folder,
                  const std::string& name, bool replacing) {
        const UnzipItem& item = plan_.items[entry.number];
        bool corrupt = false;
        std::uint64_t done = 0;
        std::vector<char>& data = entry.step->data;
        data = writers_[nextWriter_]->buffer();
        data.resize(static_cast<std::size_t>(item.size) + 1);
        for (;;) {
            if (abort_) {
                code = result::UserAbort;
                handOn(entry);
                return false;
            }
            // One byte past the declared size shows an entry that holds more.
            const zip_int64_t n = zip_fread(f, data.data() + done, data.size() - done);
            if (n < 0) {
                corrupt = !readToItsEnd(plan_.za.get(), entry.number, done, plan_.password);
                break;
            }
            if (n == 0) break;
            done += static_cast<std::uint64_t>(n);
            if (done > item.size) {
                corrupt = true;
                break;
            }
        }
        if (corrupt) {
            std::vector<char>().swap(data);
            skipLater(entry, skipping::CorruptData);
            return false;
        }
        data.resize(static_cast<std::size_t>(done));
        RestoreStep& step = *entry.step;
        step.write = true;
        step.folder = folder;
        step.name = name;
        step.replacing = replacing;
        step.mtime = item.mtime;
        step.whenWritten.push_back(
            [this, name = entry.name, size = item.size, compressed = item.compressed] {
                ++restored;
                ++run_.processed;
                run_.doneBytes += size;
                run_.status(name, size, compressed, 100, true);
                run_.global();
            });
        handOn(entry);
        return true;
    }

    // Writes a large file beside its old version, once the files before it are done; it
    // replaces the old one only when all of it came out of the archive intact. False when it
    // was not written.
    bool writeLarge(InHand& entry, zip_file_t* f, const std::shared_ptr<TargetFolder>& folder,
                    const std::string& name, bool replacing) {
        const UnzipItem& item = plan_.items[entry.number];
        order_.push_back(std::move(entry.step));
        settle(true);
        if (code != result::Success) return false;
        PartFile out(folder, name, replacing);
        if (!out.isOpen()) {
            code = writeError(out.error());
            return false;
        }
        QElapsedTimer since;
        since.start();
        std::uint64_t done = 0;
        bool corrupt = false;
        for (;;) {
            if (abort_) {
                code = result::UserAbort;
                break;
            }
            // An entry stops at the size it declares, which the room was checked for; data
            // beyond it makes the entry damaged, and nothing of it is kept.
            const zip_int64_t n = zip_fread(f, buffer_.data(), readSize(buffer_, item.size, done));
            if (n < 0) {
                corrupt = !readToItsEnd(plan_.za.get(), entry.number, done, plan_.password);
                break;
            }
            if (n == 0) break;
            if (static_cast<std::uint64_t>(n) > item.size - done) {
                corrupt = true;
                break;
            }
            if (!out.write(buffer_.data(), static_cast<std::size_t>(n))) {
                code = writeError(out.error());
                break;
            }
            done += static_cast<std::uint64_t>(n);
            run_.doneBytes += static_cast<std::uint64_t>(n);
            if (since.elapsed() >= kStatusIntervalMs) {
                since.restart();
                run_.status(entry.name, item.size, item.compressed,
                            item.size ? static_cast<int>(done * 100 / item.size) : 100, false);
                run_.global();
            }
        }
        if (code != result::Success || corrupt) {
            out.cancel();
            if (corrupt) skip(entry.name, skipping::CorruptData);
            return false;
        }
        out.setModified(item.mtime);
        if (!out.commit()) {
            code = writeError(out.error());
            return false;
        }
        ++restored;
        ++run_.processed;
        run_.status(entry.name, item.size, item.compressed, 100, true);
        run_.global();
        return true;
    }

    void skip(const QString& name, int reason) {
        run_.raise(
            [&control = control_, name, reason] { emit control.SkippingFile64(name, reason); });
        ++run_.skipped;
    }
    void later(InHand& entry, std::function<void()> event) {
        entry.step->events.push_back(std::move(event));
    }
    void skipLater(InHand& entry, int reason) {
        later(entry, [this, name = entry.name, reason] { skip(name, reason); });
        handOn(entry);
    }
    // The entry's events wait for those of the entries before it; a file to write goes to
    // the next writer.
    void handOn(InHand& entry) {
        order_.push_back(std::move(entry.step));
        RestoreStep& step = *order_.back();
        if (!step.write) return;
        step.writer = nextWriter_;
        step.number = entry.number;
        writers_[nextWriter_]->add(order_.back());
        nextWriter_ = (nextWriter_ + 1) % writers_.size();
    }

    // Raises the events of the entries whose turn has come; with `wait`, of all of them, once
    // the writer has done with each. A failed write ends the run at its file, as if the
    // files after it had never been reached.
    void settle(bool wait) {
        while (!order_.empty()) {
            RestoreStep& step = *order_.front();
            const RestoreStep::State state =
                step.write ? writers_[step.writer]->state(step, wait) : RestoreStep::Written;
            if (state == RestoreStep::Waiting) return;
            if (state == RestoreStep::Dropped) {
                if (code == result::Success) code = result::UserAbort;
                order_.clear();
                return;
            }
            for (auto& event : step.events) event();
            if (state == RestoreStep::Failed) {
                code = writeError(step.error);
                order_.clear();
                return;
            }
            for (auto& event : step.whenWritten) event();
            order_.pop_front();
        }
    }

    ZipControl& control_;
    ZipControl::Run& run_;
    ZipControl::RestorePlan& plan_;
    const std::atomic<bool>& abort_;
    std::vector<char> buffer_;
    std::size_t nameMax_ = 255;
    std::atomic<std::size_t> writeFailed_{SIZE_MAX};
    std::vector<std::unique_ptr<FileWriter>> writers_;
    std::size_t nextWriter_ = 0;
    // Entries handed on and not yet done, in the archive's order.
    std::deque<std::shared_ptr<RestoreStep>> order_;
    std::unordered_set<std::string> soundFolders_;
    std::string lastFolder_;
    stdfs::path lastFolderPath_;
    std::shared_ptr<TargetFolder> lastFolderHeld_;
    // Each folder the run opened to write in, and what it was then.
    std::map<std::string, struct stat> heldFolders_;
};

}  // namespace

int ZipControl::unopened(Run& run, const QString& archivePath, int code) {
    if (code == result::InsertDiskAbort) {
        run.ask([this] {
            bool inserted = false;
            emit InsertDisk(0, inserted);
        });
    } else if (code == result::NotAZipFile) {
        const auto native = platform::fs::toNative(archivePath.trimmed().toStdString());
        const auto names = markedNamesWithControls(*native);
        for (const std::string& name : names)
            run.raise([this, name = QString::fromUtf8(name)] {
                emit Warning(name, warning::ControlCharacters);
            });
        if (!names.empty()) code = result::BadEntryName;
    }
    return code;
}

int ZipControl::prepareRestore(const Request& request, Run& run, RestorePlan& plan) {
    const auto root = nativeFolder(request.targetFolder);
    if (!root) return result::NoTargetFolder;
    plan.root = *root;
    {
        auto found = request.targetIdentity
                         ? std::optional(platform::fs::IpodRoot(*root, *request.targetIdentity))
                         : platform::fs::IpodRoot::takeHanded(*root);
        if (!found) return result::NoTargetFolder;
        try {
            plan.target.emplace(found->beingRestored());
        } catch (const platform::fs::IpodGone&) {
            return result::TargetGone;
        }
        plan.index.hold(&*plan.target);
    }
    int code = result::Success;
    plan.za = openForReading(request.archivePath, code);
    if (!plan.za) return unopened(run, request.archivePath, code);
    if (const int refused = readEntries(*this, run, plan); refused != result::Success)
        return refused;
    {
        const int folder = plan.target->open(plan.root, O_RDONLY | O_DIRECTORY);
        const bool writable = folder >= 0 && ::faccessat(folder, ".", W_OK, 0) == 0;
        const int error = errno;
        if (folder >= 0) ::close(folder);
        if (!writable) return writeError(error);
    }
    plan.password = request.password.toUtf8();
    zip_set_default_password(plan.za.get(),
                             plan.password.isEmpty() ? nullptr : plan.password.constData());
    if (!passwordOpens(plan)) {
        run.ask([this] { emit InvalidPassword(); });
        return result::InvalidPassword;
    }
    return checkRoom(run, plan, abort_);
}

Result ZipControl::doCheck(const Request& request, Run& run) {
    currentOperation_ = operation::Unzipping;
    RestorePlan plan;
    const int code = prepareRestore(request, run, plan);
    if (code != result::Success) {
        const bool counted = code == result::UserAbort || code == result::NotEnoughSpace;
        return finish(run, operation::Unzipping, code, 0, 0, counted ? run.totalBytes : 0);
    }
    currentOperation_ = operation::Idle;
    return {result::Success, 0, 0, run.totalBytes};
}

Result ZipControl::doUnzip(const Request& request, Run& run) {
    currentOperation_ = operation::Unzipping;
    RestorePlan plan;
    int code = prepareRestore(request, run, plan);
    if (code != result::Success) {
        const bool counted = code == result::UserAbort || code == result::NotEnoughSpace;
        return finish(run, operation::Unzipping, code, 0, 0, counted ? run.totalBytes : 0);
    }
    removeStaleTemporaries(plan.index.temporaries(),
                           [&](const stdfs::path& file) { plan.target->remove(file); });
    Restorer restorer(*this, run, plan, abort_);
    restorer.restoreAll();
    code = restorer.code;
    if (code == result::Success && run.skipped) code = result::FilesSkipped;
    // The password check of one AES entry lets one wrong password in 65,536 through; then
    // every other entry refuses it, and that is what is said.
    if (code == result::FilesSkipped && restorer.wrongPassword == run.skipped &&
        restorer.restored == 0) {
        run.ask([this] { emit InvalidPassword(); });
        code = result::InvalidPassword;
    }
    return finish(run, operation::Unzipping, code, run.processed, run.skipped, run.totalBytes);
}

QString ZipControl::description(int kind, int code) {
    if (kind == kind::Warning) {
        switch (code) {
            case warning::UnsafePath:
                return QStringLiteral("The entry's path leaves the target folder.");
            case warning::SymbolicLink:
                return QStringLiteral("The entry is a link, which is not restored.");
            case warning::ControlCharacters:
                return QStringLiteral(
                    "The entry's name holds control characters, which no file name on the iPod "
                    "can hold.");
            case warning::UnsupportedMethod:
                return QStringLiteral(
                    "The entry is compressed or encrypted by a method this program cannot read "
                    "(such as Deflate64 or PPMd).");
            case warning::ForbiddenCharacters:
                return QStringLiteral(
                    "The entry's name holds \":\" or \"\\\", which no file name on the iPod can "
                    "hold.");
        }
        return QStringLiteral("Unknown warning.");
    }
    if (kind == kind::Skipping) {
        switch (code) {
            case skipping::Unreadable:
                return QStringLiteral("The file cannot be read.");
            case skipping::NotAFile:
                return QStringLiteral(
                    "Not a regular file or folder (a pipe, socket or device); it was left out.");
            case skipping::CorruptData:
                return QStringLiteral("The entry's data is damaged.");
            case skipping::UnsupportedMethod:
                return QStringLiteral("The entry cannot be opened (unsupported method).");
            case skipping::OutsideTarget:
                return QStringLiteral("The entry would be written outside the target folder.");
            case skipping::WrongPassword:
                return QStringLiteral("The password is not correct for this entry.");
            case skipping::NameTooLong:
                return QStringLiteral(
                    "The entry's name is longer than the target's file system allows; it was not "
                    "restored.");
            case skipping::Link:
                return QStringLiteral("A link, which a backup does not hold; it was left out.");
            case skipping::NotEncrypted:
                return QStringLiteral(
                    "The entry is not protected by the archive's password, so nothing shows it "
                    "belongs to the backup; it was not restored.");
            case skipping::LaterEntry:
                return QStringLiteral(
                    "The archive holds this name again further on; the later entry is restored "
                    "in its place.");
            case skipping::FolderInTheWay:
                return QStringLiteral(
                    "A folder stands where the entry's file would go; it was not restored.");
            case skipping::FileInTheWay:
                return QStringLiteral(
                    "A file stands where the entry's folder would go; it was not restored.");
            case skipping::LinkInTheWay:
                return QStringLiteral(
                    "A link stands on the entry's way at the target; nothing is written through "
                    "a link, and it was not restored.");
            case skipping::OtherInTheWay:
                return QStringLiteral(
                    "Something that is no file or folder (a pipe, socket or device) stands where "
                    "the entry would go; it was not restored.");
        }
        return QStringLiteral("Unknown reason.");
    }
    switch (code) {
        case result::Success:
            return QStringLiteral("The operation completed successfully.");
        case result::EmptyZipFile:
            return QStringLiteral("The archive holds no files.");
        case result::OpenZipFile:
            return QStringLiteral("The archive cannot be opened.");
        case result::ReadZipFile:
            return QStringLiteral("The archive cannot be read.");
        case result::WriteTempZipFile:
            return QStringLiteral(
                "The archive cannot be written; the previous archive is unchanged.");
        case result::WriteFile:
            return QStringLiteral("A file cannot be written at the target.");
        case result::NothingToDo:
            return QStringLiteral("There are no files to process.");
        case result::Busy:
            return QStringLiteral("Another operation is running.");
        case result::InsertDiskAbort:
            return QStringLiteral("Archives spread over several disks are not supported.");
        case result::UserAbort:
            return QStringLiteral("The operation was aborted by the user.");
        case result::NotAZipFile:
            return QStringLiteral("The file is not a zip archive, or it is damaged or incomplete.");
        case result::FilesSkipped:
            return QStringLiteral("Not every file was processed; the skipped files are listed.");
        case result::InvalidPassword:
            return QStringLiteral("The password is missing or not correct.");
        case result::UnsafePath:
            return QStringLiteral(
                "The archive holds paths that leave the target folder; nothing was restored.");
        case result::NotEnoughSpace:
            return QStringLiteral("There is not enough free space for the operation.");
        case result::ArchiveInsideSource:
            return QStringLiteral(
                "The archive cannot be stored inside the folder being backed up.");
        case result::NoTargetFolder:
            return QStringLiteral("The target folder does not exist.");
        case result::BadSource:
            return QStringLiteral("The files to back up cannot be read.");
        case result::CorruptData:
            return QStringLiteral("The archive's data is damaged.");
        case result::FileTooLarge:
            return QStringLiteral(
                "File too large: a file is larger than the file size limit or the target's file "
                "system allows; the previous files are unchanged.");
        case result::UnsupportedMethod:
            return QStringLiteral(
                "The archive holds entries compressed or encrypted by a method this program "
                "cannot read; they are listed, and nothing was restored.");
        case result::TargetNotWritable:
            return QStringLiteral(
                "The target cannot be written: it is read-only, or this user may not write to "
                "it.");
        case result::DiskFull:
            return QStringLiteral("A file cannot be written at the target: the disk is full.");
        case result::BadEntryName:
            return QStringLiteral(
                "The archive holds entry names with characters no file name on the iPod can "
                "hold (control characters, \":\" or \"\\\"); they are listed, and nothing was "
                "restored.");
        case result::TargetGone:
            return QStringLiteral(
                "The target folder, or a folder the restore wrote in, was disconnected or "
                "replaced during the restore (the iPod unplugged or unmounted, or a link put in "
                "its place); nothing was written in its place, and the restore is not complete.");
    }
    return QStringLiteral("Internal error.");
}

}  // namespace platform::zip
