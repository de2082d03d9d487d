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
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/whole_file.h"
#include "platform/fs/fs.h"
#include "platform/fs/target_names.h"
#include "worker/export/export_names.h"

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
    std::string nativeText;  // the same, as text for joining a name to it
    bool isDirectory = false;
};
QHash<QString, FolderLookup>& folderLookups() {
    static QHash<QString, FolderLookup> folders;
    return folders;
}

// Good until the next look-up.
const FolderLookup& lookUpFolder(QStringView windowsFolder) {
    auto& folders = folderLookups();
    auto it = folders.constFind(windowsFolder.toString());
    if (it != folders.constEnd()) return *it;
    static FolderLookup absent;
    FolderLookup folder;
    folder.native = nativeOf(windowsFolder.toString());
    if (!folder.native.empty() && !folder.native.has_filename())
        folder.native = folder.native.parent_path();
    folder.nativeText = folder.native.native();
    std::error_code ec;
    folder.isDirectory = !folder.native.empty() && fs::is_directory(folder.native, ec);
    // A folder that is not there yet is looked up again when it is asked for again.
    if (!folder.isDirectory) return absent = std::move(folder);
    return *folders.insert(windowsFolder.toString(), std::move(folder));
}

// A native path made of a folder and a name in it.
std::string joined(const std::string& folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// The folder part and the name part of a native path.
std::string_view folderPart(std::string_view path) {
    const auto cut = path.rfind('/');
    if (cut == std::string_view::npos) return {};
    return path.substr(0, cut == 0 ? 1 : cut);
}
std::string_view namePart(std::string_view path) {
    const auto cut = path.rfind('/');
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// A last path part the drive map would read otherwise than as one file name.
bool plainName(QStringView name) {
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
struct HeldFolder {
    std::string path;
    int fd = -1;
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        path.clear();
    }
    ~HeldFolder() { close(); }
};
HeldFolder& heldFolder() {
    static HeldFolder held;
    return held;
}

bool folderTime(std::string_view folder, struct timespec& time) {
    HeldFolder& held = heldFolder();
    if (held.fd < 0 || held.path != folder) {
        if (held.fd >= 0) ::close(held.fd);
        held.path = folder;
        held.fd = ::open(held.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

void readListing(const std::string& folder, Listing& listing) {
    std::error_code ec;
    listing = Listing();
    listing.read = true;
    folderTime(folder, listing.time);
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        listing.names.emplace(platform::fs::foldedName(name), name);
        listing.exact.insert(name);
    }
}

// The names this run gave its songs, by the target folder's native path.
platform::fs::TargetNames& claimedNames() {
    static platform::fs::TargetNames names;
    return names;
}

// The target folder songs went to last, with its listing and its names given: the next song
// most often goes to the same folder, and finds them without a look-up.
struct LastFolder {
    QString windowsFolder;
    std::string native;
    Listing* listing = nullptr;
};
LastFolder& lastFolder() {
    static LastFolder last;
    return last;
}

// The name of the folder's entry that `name` (case-folded `key`) means: itself when it is
// there in that letter case, else the entry that differs from it only in letter case, else
// itself.
std::string entryNamed(const std::string& folder, Listing& listing, const std::string& name,
                       const std::string& key) {
    if (!listing.read) readListing(folder, listing);
    auto lookUp = [&]() -> const std::string* {
        if (listing.exact.count(name)) return &name;
        const auto found = listing.names.find(key);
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
    const std::string_view folder = folderPart(target.native());
    const LastFolder& last = lastFolder();
    Listing* listing = last.listing && last.native == folder ? last.listing : nullptr;
    if (!listing) {
        auto it = targetFolders().find(std::string(folder));
        if (it == targetFolders().end()) return;
        listing = &it->second;
    }
    const std::string name(namePart(target.native()));
    listing->names.emplace(platform::fs::foldedName(name), name);
    listing->exact.insert(name);
    folderTime(folder, listing->time);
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
    std::string tried;
    int fd = -1;
    const qsizetype cut = windowsPath.lastIndexOf(QLatin1Char('\\'));
    const QStringView name = QStringView(windowsPath).mid(cut + 1);
    if (cut >= 0 && plainName(name)) {
        const FolderLookup& folder = lookUpFolder(QStringView(windowsPath).left(cut + 1));
        if (folder.isDirectory) {
            tried = joined(folder.nativeText, name.toUtf8().toStdString());
            fd = ModMainCode::OpenFile(tried, flags);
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
        if (native.native() != tried) {
            fd = ModMainCode::OpenFile(native, flags);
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
    const std::string wanted = QStringView(targetWindowsPath).mid(cut + 1).toUtf8().toStdString();
    const QStringView windowsFolder = QStringView(targetWindowsPath).left(cut + 1);
    // A name without an extension of its own takes the song's.
    const std::string source = sourceWindowsPath.toUtf8().toStdString();
    std::string_view extension = namePart(source);
    extension = extension.substr(std::min(extension.rfind('.'), extension.size()));
    if (extension.find('\\') != std::string_view::npos) extension = {};
    LastFolder& last = lastFolder();
    if (!last.listing || last.windowsFolder != windowsFolder) {
        const FolderLookup& lookup = lookUpFolder(windowsFolder);
        if (!lookup.isDirectory) {
            // No folder yet: the copy there fails and the run makes it, then names the song.
            const fs::path folder = nativeOf(windowsFolder.toString());
            return folder.empty() ? folder
                                  : folder / platform::fs::targetFileName(wanted, extension);
        }
        last.windowsFolder = windowsFolder.toString();
        last.native = lookup.nativeText;
        last.listing = &targetFolders()[last.native];
    }
    // A title long in bytes is cut to a name the file system takes, as a disc cuts it; two
    // songs never share a name.
    const std::string name = sourceWindowsPath.isEmpty()
                                 ? platform::fs::targetFileName(wanted, extension)
                                 : claimedNames().claim(last.native, wanted, source, extension);
    return joined(last.native,
                  entryNamed(last.native, *last.listing, name, platform::fs::foldedName(name)));
}

void ForgetTargetFolders() {
    ForgetFolderLookups();
    claimedNames().clear();
}

void ForgetFolderLookups() {
    heldFolder().close();
    lastFolder() = LastFolder();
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

// Fills the opened file `written` from the song's descriptor `in`, gives it the song's time
// and, when it was written beside the target, renames it into place; on failure it is
// removed. `out` is closed, `in` is not.
int fillCopy(int in, int out, qint64 size, const struct timespec& time, const fs::path& written,
             const fs::path& t, bool beside) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, time};
    bool ok = copyContents(in, out, size);
    ok = ok && ::futimens(out, times) == 0;
    int error = ok ? 0 : errno;
    if (::close(out) != 0 && ok) ok = false, error = errno;
    if (ok && beside && ::rename(written.c_str(), t.c_str()) != 0) ok = false, error = errno;
    if (!ok) ::unlink(written.c_str());
    return ok ? 0 : error;
}

QString openFailure(int error) {
    return error == ENOENT || error == ENOTDIR ? QStringLiteral("Path not found") : describe(error);
}

mode_t modeOf(const Source& source) {
    return (source.info().st_mode & 0777) | S_IWUSR;
}

// A new target holds no older file to keep: the copy is written in place, made by this call
// alone, and removed again when it fails. A descriptor, or -1 with errno set (EEXIST when
// something is there already).
int createNew(const Source& source, const fs::path& t) {
    return ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, modeOf(source));
}

// Anything already there is replaced only by a complete copy written beside it.
QString replaceBeside(const Source& source, const fs::path& t) {
    const fs::path part =
        t.parent_path() / platform::fs::fitFileName("." + t.filename().string() + ".mlwpart");
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
    int out = ::open(part.c_str(), flags, modeOf(source));
    if (out < 0 && (errno == EACCES || errno == ELOOP)) {
        // A part left behind by an earlier run that cannot be written over.
        ::unlink(part.c_str());
        out = ::open(part.c_str(), flags, modeOf(source));
    }
    if (out < 0) return openFailure(errno);
    const int error =
        fillCopy(source.descriptor(), out, source.size(), source.info().st_mtim, part, t, true);
    if (error) return describe(error);
    noteWritten(t);
    return {};
}

QString copyReplacing(const Source& source, const fs::path& t, bool unlessSame) {
    if (!source.isOpen()) return source.error();
    if (t.empty() || !t.has_filename()) return QStringLiteral("Path not found");
    const int out = createNew(source, t);
    if (out >= 0) {
        const int error =
            fillCopy(source.descriptor(), out, source.size(), source.info().st_mtim, t, t, false);
        if (error) return describe(error);
        noteWritten(t);
        return {};
    }
    if (errno != EEXIST) return openFailure(errno);
    // Only a target that is there can be the song already: a new one costs no look at it.
    if (unlessSame && SameFile(source, t)) return {};
    return replaceBeside(source, t);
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
    return copyReplacing(source, t, false);
}

QString CopyUnlessSame(const Source& source, const fs::path& t) {
    return copyReplacing(source, t, true);
}

BegunCopy::~BegunCopy() {
    drop();
}

BegunCopy::BegunCopy(BegunCopy&& other) noexcept {
    *this = std::move(other);
}

BegunCopy& BegunCopy::operator=(BegunCopy&& other) noexcept {
    if (this != &other) {
        drop();
        in_ = std::exchange(other.in_, -1);
        out_ = std::exchange(other.out_, -1);
        size_ = other.size_;
        time_ = other.time_;
        target_ = std::move(other.target_);
    }
    return *this;
}

namespace {

// Removes the target a copy made, unless another file took its name meanwhile (the same
// song listed twice, its second copy written beside and renamed into place).
void removeMade(int out, const fs::path& target) {
    struct stat made {
    }, there{};
    if (::fstat(out, &made) == 0 && ::lstat(target.c_str(), &there) == 0 &&
        made.st_dev == there.st_dev && made.st_ino == there.st_ino)
        ::unlink(target.c_str());
}

}  // namespace

void BegunCopy::drop() {
    if (out_ >= 0) {
        removeMade(out_, target_);
        ::close(out_);
    }
    if (in_ >= 0) ::close(in_);
    in_ = out_ = -1;
}

QString BegunCopy::finish() {
    if (out_ < 0) return {};
    const struct timespec times[2] = {{0, UTIME_OMIT}, time_};
    bool ok = copyContents(in_, out_, size_) && ::futimens(out_, times) == 0;
    int error = ok ? 0 : errno;
    if (!ok) removeMade(out_, target_);
    if (::close(std::exchange(out_, -1)) != 0 && ok) {
        ok = false;
        error = errno;
        ::unlink(target_.c_str());
    }
    ::close(std::exchange(in_, -1));
    return ok ? QString() : describe(error);
}

QString BeginCopy(Source& source, const fs::path& t, BegunCopy& begun) {
    begun = BegunCopy();
    if (!source.isOpen()) return source.error();
    if (t.empty() || !t.has_filename()) return QStringLiteral("Path not found");
    const int out = createNew(source, t);
    if (out >= 0) {
        // The name is taken from now on, whichever thread fills the file.
        noteWritten(t);
        begun.in_ = std::exchange(source.fd_, -1);
        begun.out_ = out;
        begun.size_ = source.size();
        begun.time_ = source.info().st_mtim;
        begun.target_ = t;
        return {};
    }
    if (errno != EEXIST) return openFailure(errno);
    if (SameFile(source, t)) return {};
    return replaceBeside(source, t);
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

QString RunFolders::make(const QString& path) {
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
    if (folder.isEmpty() || made_.contains(folder)) return path;
    modExportNames::CreateFolderPath(path);
    made_.insert(folder);
    return path;
}

bool RunFolders::remake(const QString& path) {
    if (made_.isEmpty()) return false;
    made_.clear();
    ForgetFolderLookups();
    make(path);
    return true;
}

}  // namespace modPlainCopy
