#include "outside/ipoddb/database_files.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "outside/ipoddb/database_stamp.h"

namespace ipoddb {

// The cores this process may run on, not the machine's: more threads than cores only take
// turns, each with a heap of its own.
std::size_t coresToRunOn() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::size_t(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

std::string takeError(GError* err, const char* fallback) {
    std::string msg = err && err->message ? err->message : fallback;
    if (err) g_error_free(err);
    return msg;
}

// The iTunes folder of an iPod laid out as every iPod of music is, found without libgpod: a
// start would otherwise load it only to be told this path. libgpod takes the names as they
// stand, and an iTunes_Control folder before iPod_Control; where one stands, its lookup
// decides.
std::optional<std::filesystem::path> plainITunesFolder(const std::string& mountpoint) {
    namespace stdfs = std::filesystem;
    std::error_code ec;
    const stdfs::path root(mountpoint);
    // Whatever stands there, or cannot be looked at, is left to libgpod.
    if (stdfs::symlink_status(root / "iTunes_Control", ec).type() != stdfs::file_type::not_found)
        return std::nullopt;
    const stdfs::path itunes = root / "iPod_Control" / "iTunes";
    if (!stdfs::is_directory(itunes, ec)) return std::nullopt;
    return itunes;
}

std::string iTunesFolderOf(const std::string& mountpoint) {
    if (auto plain = plainITunesFolder(mountpoint)) return plain->string();
    gchar* found = itdb_get_itunes_dir(mountpoint.c_str());
    std::string dir = found ? found : "";
    g_free(found);
    return dir;
}

// The reason the file or its folder could not be flushed, or "" when both were. A file our
// own durable replace put there had its bytes waited for before the rename: its folder, which
// holds the rename, is all that is left to wait for (on an iPod's FAT each wait is a flush
// of the device's cache, which costs more than the small file).
std::string flushToDevice(const std::filesystem::path& file, bool bytesWaitedFor) {
    std::vector<std::filesystem::path> flushed{file.parent_path()};
    if (!bytesWaitedFor) flushed.insert(flushed.begin(), file);
    for (const auto& p : flushed) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return p.string() + ": " + std::strerror(errno);
        const int rc = ::fsync(fd);
        const int why = errno;
        ::close(fd);
        if (rc != 0 && why != EINVAL) return p.string() + ": " + std::strerror(why);
    }
    return {};
}

bool readFd(int fd, FileBytes& bytes, StreamedStamp* stamp, std::size_t room) {
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        bytes.size = std::size_t(st.st_size);
        bytes.data = platform::memory::PresentBuffer(bytes.size + room);
        ok = readStamped(fd, bytes.span(), stamp);
        // A file grown since its size was taken is not the one measured.
        char more = 0;
        ssize_t extra = 0;
        while (ok && (extra = ::read(fd, &more, 1)) < 0 && errno == EINTR) {
        }
        ok = ok && extra == 0;
    }
    ::close(fd);
    return ok;
}

// The iPod's database put in place only while the name holds what `check` found there.
void replaceDatabase(const std::string& target, const NextPart& next, const TargetCheck& check,
                     const std::function<void(int fd)>& beforeWait, bool straight) {
    try {
        writeFileAtomically(target, next, true, check, beforeWait, straight);
    } catch (const TargetChangedMeanwhile&) {
        throw DatabaseChanged();
    } catch (const DiskFull&) {
        throw std::runtime_error("the iPod is full: its database could not be written");
    }
}
void replaceDatabase(const std::string& target, std::string_view bytes, const TargetCheck& check) {
    bool given = false;
    replaceDatabase(
        target,
        [&]() -> std::optional<std::string_view> {
            if (std::exchange(given, true)) return std::nullopt;
            return bytes;
        },
        check);
}

// The generations whose database libgpod neither signs nor compresses.
bool unsignedGeneration(const Itdb_IpodInfo* info) {
    switch (info ? info->ipod_generation : ITDB_IPOD_GENERATION_UNKNOWN) {
        case ITDB_IPOD_GENERATION_UNKNOWN:
        case ITDB_IPOD_GENERATION_FIRST:
        case ITDB_IPOD_GENERATION_SECOND:
        case ITDB_IPOD_GENERATION_THIRD:
        case ITDB_IPOD_GENERATION_FOURTH:
        case ITDB_IPOD_GENERATION_PHOTO:
        case ITDB_IPOD_GENERATION_MINI_1:
        case ITDB_IPOD_GENERATION_MINI_2:
        case ITDB_IPOD_GENERATION_NANO_1:
        case ITDB_IPOD_GENERATION_NANO_2:
        case ITDB_IPOD_GENERATION_VIDEO_1:
        case ITDB_IPOD_GENERATION_VIDEO_2:
            return true;
        default:
            return false;
    }
}

// Whether the iPod describes itself in a SysInfoExtended file, which may say otherwise than
// its generation does.
bool describesItself(const std::string& mountpoint) {
    gchar* device = itdb_get_device_dir(mountpoint.c_str());
    if (!device) return false;
    gchar* extended = g_build_filename(device, "SysInfoExtended", nullptr);
    const bool described = g_file_test(extended, G_FILE_TEST_EXISTS);
    g_free(extended);
    g_free(device);
    return described;
}

// Whether the iPod keeps a plain database: one libgpod neither signs nor compresses nor
// writes beside a shuffle's or an SQLite library. A device that describes itself in
// SysInfoExtended may say otherwise, so it is not taken for one.
bool keepsPlainDatabase(Itdb_iTunesDB* db, const std::string& mountpoint) {
    return unsignedGeneration(itdb_device_get_ipod_info(db->device)) &&
           !describesItself(mountpoint);
}

// A file's bytes, with room for `extra` more.
bool readWithRoom(const std::string& path, std::size_t extra, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        bytes.reserve(std::size_t(st.st_size) + extra);
        bytes.resize(std::size_t(st.st_size));
        std::size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += std::size_t(n);
        }
    }
    ::close(fd);
    return ok;
}

// Throws DatabaseChanged when the database at the path is not the one the caller expected:
// another program wrote it after the caller read it, and replacing it would lose that write.
// Gives what the name must still hold when the new database takes it: the very file hashed
// (or none), so that one renamed in after the check is not replaced either.
platform::fs::NameHolds checkStillExpected(const std::string& dbPath, const WriteOptions& opts) {
    using platform::fs::NameHolds;
    if (!opts.expectedDatabase) return NameHolds::anything();
    const int fd = opts.ipod ? opts.ipod->open(dbPath, O_RDONLY | O_CLOEXEC)
                             : ::open(dbPath.c_str(), O_RDONLY | O_CLOEXEC);
    // Taken before the bytes: a write while they are hashed then shows at the replacement.
    const std::optional<platform::fs::FileIdentity> hashed = platform::fs::identityOf(fd);
    const std::string now = databaseStamp(fd);
    if (fd >= 0) ::close(fd);
    if (now != *opts.expectedDatabase || (fd >= 0 && !hashed)) throw DatabaseChanged();
    return hashed ? NameHolds::theFile(*hashed) : NameHolds::nothing();
}

platform::fs::NameHolds beforeReplacing(
    const WriteOptions& opts, const std::function<platform::fs::NameHolds()>& check,
    const std::function<std::optional<std::string>()>& newStamp) {
    if (opts.mayReplace) opts.mayReplace();
    const platform::fs::NameHolds holds = check();
    if (opts.replacing)
        if (const std::optional<std::string> stamp = newStamp()) opts.replacing(*stamp);
    return holds;
}

// The iPod is still the one the tool found, and its iTunes folder a folder on it: the
// database is never written through a link planted in its place.
void checkStillOnTheIpod(const WriteOptions& opts) {
    if (!opts.ipod) return;
    opts.ipod->check();
    struct stat st {};
    const auto itunes =
        platform::fs::resolveCaseInsensitive(opts.ipod->mountpoint(), {"iPod_Control", "iTunes"});
    if (!opts.ipod->stat(itunes, st) || !S_ISDIR(st.st_mode))
        throw std::runtime_error("the iPod's iTunes folder " + itunes.string() +
                                 " is not a folder on the iPod");
}

// Files libgpod takes into the database as it reads it and clears as it writes.
bool iPodLeftCountsToMerge(const std::string& mountpoint) {
    const std::string dir = iTunesFolderOf(mountpoint);
    if (dir.empty()) return true;
    std::error_code ec;
    bool found = false;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        gchar* lower = g_ascii_strdown(e.path().filename().c_str(), -1);
        const std::string name = lower;
        g_free(lower);
        if (name == "play counts" || name.rfind("otgplaylistinfo", 0) == 0) found = true;
    }
    return found || ec;
}

// A write stopped while its database's name stood empty (platform/fs/checked_replace.h) left
// the old database aside: it is put back before anything reads the name.
void restoreDatabaseSetAside(const std::string& mountpoint) {
    if (const std::string itunes = iTunesFolderOf(mountpoint); !itunes.empty())
        platform::fs::restoreSetAside(itunes + "/iTunesDB");
}

}  // namespace ipoddb
