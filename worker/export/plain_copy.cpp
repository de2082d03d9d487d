#include "worker/export/plain_copy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <QHash>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs/fs.h"

namespace modPlainCopy {

namespace fs = std::filesystem;

namespace {

fs::path nativeOf(const QString& windowsPath) {
    auto native = platform::fs::toNative(windowsPath.toStdString());
    return native ? *native : fs::path();
}

QString describe(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return QStringLiteral("File not found");
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return QStringLiteral("Permission denied");
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("Disk full");
        default:
            return QString::fromLocal8Bit(std::strerror(error));
    }
}

// Where the Windows folders of this run were found: each is resolved through the drive map
// once, not once per song in it. A folder that went away since only costs the song's own
// lookup again (a source) or the copy's "Path not found" (a target, which the export answers
// by making its folders again).
struct FolderLookup {
    fs::path native;
    bool isDirectory = false;
};
QHash<QString, FolderLookup>& folderLookups() {
    static QHash<QString, FolderLookup> folders;
    return folders;
}

FolderLookup lookUpFolder(const QString& windowsFolder) {
    auto& folders = folderLookups();
    auto it = folders.constFind(windowsFolder);
    if (it != folders.constEnd()) return *it;
    FolderLookup folder;
    folder.native = nativeOf(windowsFolder);
    if (!folder.native.empty() && !folder.native.has_filename())
        folder.native = folder.native.parent_path();
    std::error_code ec;
    folder.isDirectory = !folder.native.empty() && fs::is_directory(folder.native, ec);
    // A folder that is not there yet is looked up again when it is asked for again.
    if (folder.isDirectory) folders.insert(windowsFolder, folder);
    return folder;
}

// A last path part the drive map would read otherwise than as one file name.
bool plainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/'));
}

// Each target folder's entries by their lower-case names, with the folder's time when
// they were read; a folder that changed by other hands since is read again when a name is
// not found in it.
struct Listing {
    bool read = false;
    std::unordered_map<std::string, std::string> names;
    std::unordered_set<std::string> exact;
    struct timespec time {};
};

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The folder's last-modified time; false when it cannot be read. The folder songs go to
// last is held open, so that its time is read without looking its path up again; one
// folder at a time, however many a run fills.
bool folderTime(const fs::path& folder, struct timespec& time) {
    struct Held {
        fs::path path;
        int fd = -1;
        ~Held() {
            if (fd >= 0) ::close(fd);
        }
    };
    static Held held;
    if (held.fd < 0 || held.path != folder) {
        if (held.fd >= 0) ::close(held.fd);
        held.path = folder;
        held.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    struct stat st {};
    if (held.fd < 0 || ::fstat(held.fd, &st) != 0) {
        held.path.clear();
        return false;
    }
    time = st.st_mtim;
    return true;
}

std::unordered_map<std::string, Listing>& targetFolders() {
    static std::unordered_map<std::string, Listing> folders;
    return folders;
}

void readListing(const fs::path& folder, Listing& listing) {
    std::error_code ec;
    listing = Listing();
    listing.read = true;
    folderTime(folder, listing.time);
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        listing.names.emplace(platform::fs::lowerAscii(name), name);
        listing.exact.insert(name);
    }
}

// The name of the folder's entry that `name` means: itself when it is there in that
// letter case, else the entry that differs from it only in letter case, else itself.
std::string entryNamed(const fs::path& folder, const std::string& name) {
    Listing& listing = targetFolders()[folder.native()];
    if (!listing.read) readListing(folder, listing);
    auto lookUp = [&]() -> const std::string* {
        if (listing.exact.count(name)) return &name;
        const auto found = listing.names.find(platform::fs::lowerAscii(name));
        return found != listing.names.end() ? &found->second : nullptr;
    };
    if (const std::string* found = lookUp()) return *found;
    struct timespec time {};
    if (!folderTime(folder, time) || sameTime(time, listing.time)) return name;
    readListing(folder, listing);
    const std::string* found = lookUp();
    return found ? *found : name;
}

// A copy this run wrote: its name joins the listing, and the folder's new time is ours.
void noteWritten(const fs::path& target) {
    auto it = targetFolders().find(target.parent_path().native());
    if (it == targetFolders().end()) return;
    const std::string name = target.filename().string();
    it->second.names.emplace(platform::fs::lowerAscii(name), name);
    it->second.exact.insert(name);
    folderTime(target.parent_path(), it->second.time);
}

// The names of a target folder this run gave its songs, by their lower-case form, with the
// song each went to; and per wanted name the next number to try when it is taken.
struct Claims {
    std::unordered_map<std::string, std::string> songOf;
    std::unordered_map<std::string, int> nextNumber;
};
std::unordered_map<std::string, Claims>& claimedNames() {
    static std::unordered_map<std::string, Claims> claims;
    return claims;
}

// The name a song gets in its folder: the one it asked for, unless another song of this
// run has it already under any letter case; then the first free of " (2)", " (3)", ...
// before the extension.
std::string claimName(const fs::path& folder, const std::string& wanted, const QString& song) {
    Claims& claims = claimedNames()[folder.native()];
    const std::string songKey = song.toStdString();
    auto takenByAnother = [&](const std::string& name) {
        const auto it = claims.songOf.find(platform::fs::lowerAscii(name));
        return it != claims.songOf.end() && it->second != songKey;
    };
    std::string name = wanted;
    if (takenByAnother(name)) {
        const auto dot = wanted.rfind('.');
        const bool hasExt = dot != std::string::npos && dot > 0;
        const std::string stem = hasExt ? wanted.substr(0, dot) : wanted;
        const std::string ext = hasExt ? wanted.substr(dot) : std::string();
        int& n = claims.nextNumber[platform::fs::lowerAscii(wanted)];
        if (n < 2) n = 2;
        do {
            name = stem + " (" + std::to_string(n++) + ")" + ext;
        } while (takenByAnother(name));
    }
    claims.songOf[platform::fs::lowerAscii(name)] = songKey;
    return name;
}

// Copies the rest of `in` from its start into `out`, in the kernel; false with errno set
// when it fails.
bool copyContents(int in, int out, qint64 size) {
    off_t offset = 0;
    bool inKernelRange = true;
    while (offset < size) {
        const size_t want = size_t(size - offset);
        const ssize_t n = inKernelRange ? ::copy_file_range(in, &offset, out, nullptr, want, 0)
                                        : ::sendfile(out, in, &offset, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            // File systems that cannot copy between each other take the plain transfer.
            if (inKernelRange && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                                  errno == EOPNOTSUPP || errno == EBADF)) {
                inKernelRange = false;
                continue;
            }
            return false;
        }
        if (n == 0) {
            // Some file systems report nothing copied where they cannot copy at all.
            if (inKernelRange && offset == 0) {
                inKernelRange = false;
                continue;
            }
            break;  // the song became shorter while it was copied
        }
    }
    return true;
}

}  // namespace

Source::~Source() {
    close();
}

void Source::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Source::open(const QString& windowsPath) {
    if (fd_ >= 0 && path_ == windowsPath) return true;
    close();
    path_ = windowsPath;
    errno_ = 0;
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    fs::path tried;
    int fd = -1;
    const qsizetype cut = windowsPath.lastIndexOf(QLatin1Char('\\'));
    const QString name = windowsPath.mid(cut + 1);
    if (cut >= 0 && plainName(name)) {
        const FolderLookup folder = lookUpFolder(windowsPath.left(cut + 1));
        if (folder.isDirectory) {
            tried = folder.native / name.toStdString();
            fd = ::open(tried.c_str(), flags);
            errno_ = fd < 0 ? errno : 0;
        }
    }
    // Another letter case, or a path the folder lookup does not take: the drive map's own
    // lookup.
    if (fd < 0) {
        const fs::path native = nativeOf(windowsPath);
        if (native.empty()) {
            errno_ = ENOENT;
            return false;
        }
        if (native != tried) {
            fd = ::open(native.c_str(), flags);
            if (fd < 0) errno_ = errno;
        }
        if (fd < 0) return false;
    }
    if (::fstat(fd, &info_) != 0 || !S_ISREG(info_.st_mode)) {
        errno_ = ENOENT;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

QString Source::error() const {
    return describe(errno_ ? errno_ : ENOENT);
}

fs::path TargetPath(const QString& targetWindowsPath, const QString& sourceWindowsPath) {
    const qsizetype cut = targetWindowsPath.lastIndexOf(QLatin1Char('\\'));
    if (cut < 0) return nativeOf(targetWindowsPath);
    const QString wanted = targetWindowsPath.mid(cut + 1);
    if (!plainName(wanted)) return nativeOf(targetWindowsPath);
    const FolderLookup lookup = lookUpFolder(targetWindowsPath.left(cut + 1));
    if (!lookup.isDirectory) return nativeOf(targetWindowsPath);
    const fs::path folder = lookup.native;
    std::string name = wanted.toStdString();
    if (!sourceWindowsPath.isEmpty()) name = claimName(folder, name, sourceWindowsPath);
    return folder / entryNamed(folder, name);
}

void ForgetTargetFolders() {
    ForgetFolderLookups();
    claimedNames().clear();
}

void ForgetFolderLookups() {
    folderLookups().clear();
    targetFolders().clear();
}

bool FileSize(const QString& windowsPath, qint64& size) {
    std::error_code ec;
    const auto native = nativeOf(windowsPath);
    if (native.empty()) return false;
    const auto bytes = fs::file_size(native, ec);
    if (ec) return false;
    size = static_cast<qint64>(bytes);
    return true;
}

namespace {

// Fills the opened file `written` from the source, gives it the song's time and, when it
// was written beside the target, renames it into place; on failure it is removed.
QString finishCopy(const Source& source, int out, const fs::path& written, const fs::path& t,
                   bool beside) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, source.info().st_mtim};
    bool ok = copyContents(source.descriptor(), out, source.size());
    ok = ok && ::futimens(out, times) == 0;
    int error = ok ? 0 : errno;
    if (::close(out) != 0 && ok) ok = false, error = errno;
    if (ok && beside && ::rename(written.c_str(), t.c_str()) != 0) ok = false, error = errno;
    if (!ok) {
        ::unlink(written.c_str());
        return describe(error);
    }
    noteWritten(t);
    return {};
}

}  // namespace

bool SameFile(const Source& source, const fs::path& t) {
    struct stat target {};
    if (!source.isOpen() || t.empty() || ::stat(t.c_str(), &target) != 0 ||
        !S_ISREG(target.st_mode))
        return false;
    // To the second: a copy on a file system with coarser times still counts as the same.
    return target.st_size == source.info().st_size &&
           target.st_mtim.tv_sec == source.info().st_mtim.tv_sec;
}

QString CopyReplacing(const Source& source, const fs::path& t) {
    if (!source.isOpen()) return source.error();
    if (t.empty() || !t.has_filename()) return QStringLiteral("Path not found");
    const mode_t mode = (source.info().st_mode & 0777) | S_IWUSR;
    // A new target holds no older file to keep: the copy is written in place, made by this
    // call alone, and removed again when it fails. Anything already there is replaced only
    // by a complete copy written beside it.
    int out = ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (out >= 0 || errno != EEXIST) {
        if (out < 0) {
            const int error = errno;
            return error == ENOENT || error == ENOTDIR ? QStringLiteral("Path not found")
                                                       : describe(error);
        }
        return finishCopy(source, out, t, t, false);
    }
    const fs::path part = t.parent_path() / ("." + t.filename().string() + ".mlwpart");
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
    out = ::open(part.c_str(), flags, mode);
    if (out < 0 && (errno == EACCES || errno == ELOOP)) {
        // A part left behind by an earlier run that cannot be written over.
        ::unlink(part.c_str());
        out = ::open(part.c_str(), flags, mode);
    }
    if (out < 0) {
        const int error = errno;
        return error == ENOENT || error == ENOTDIR ? QStringLiteral("Path not found")
                                                   : describe(error);
    }
    return finishCopy(source, out, part, t, true);
}

bool SameFile(const QString& source, const fs::path& t) {
    Source s;
    return s.open(source) && SameFile(s, t);
}

QString CopyReplacing(const QString& source, const fs::path& t) {
    Source s;
    s.open(source);
    return CopyReplacing(s, t);
}

bool SameFile(const QString& source, const QString& target) {
    return SameFile(source, nativeOf(target));
}

QString CopyReplacing(const QString& source, const QString& target) {
    return CopyReplacing(source, nativeOf(target));
}

}  // namespace modPlainCopy
