#pragma once
// The files of the iPod's database as every write handles them: where they lie, how the new
// database takes the old one's place (only while the name holds what the caller expects),
// the marker a write leaves while it runs, and what libgpod says meanwhile.
#include <gpod/itdb.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"
#include "platform/memory/present_memory.h"

namespace ipoddb {

struct DbDeleter {
    void operator()(Itdb_iTunesDB* db) const { itdb_free(db); }
};
using DbPtr = std::unique_ptr<Itdb_iTunesDB, DbDeleter>;

// libgpod gives the first song this number and counts up from it.
constexpr std::uint32_t kFirstTrackId = 52;

// The cores this process may run on, not the machine's: more threads than cores only take
// turns, each with a heap of its own.
std::size_t coresToRunOn();

// libgpod's error's message (freeing it), or `fallback` when there is none.
std::string takeError(GError* err, const char* fallback);

// The iTunes folder of an iPod laid out as every iPod of music is, found without libgpod
// (nothing: libgpod's lookup decides); and the folder as libgpod finds it ("" when none).
std::optional<std::filesystem::path> plainITunesFolder(const std::string& mountpoint);
std::string iTunesFolderOf(const std::string& mountpoint);

// The reason the file or its folder could not be flushed, or "" when both were. A file our
// own durable replace put there had its bytes waited for before the rename: its folder, which
// holds the rename, is all that is left to wait for (on an iPod's FAT each wait is a flush
// of the device's cache, which costs more than the small file).
std::string flushToDevice(const std::filesystem::path& file, bool bytesWaitedFor = false);

// What libgpod says on its own while it works is gathered, so that it reaches the user as
// the tool's warnings instead of as assertions.
class LibgpodMessages {
public:
    LibgpodMessages() { previous_ = g_log_set_default_handler(&LibgpodMessages::collect, this); }
    ~LibgpodMessages() { g_log_set_default_handler(previous_, nullptr); }
    LibgpodMessages(const LibgpodMessages&) = delete;
    LibgpodMessages& operator=(const LibgpodMessages&) = delete;
    std::vector<std::string> take() { return std::move(messages_); }

private:
    static void collect(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
        std::string m = message ? message : "";
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        auto& list = static_cast<LibgpodMessages*>(self)->messages_;
        m = "libgpod: " + m;
        if (std::find(list.begin(), list.end(), m) == list.end()) list.push_back(std::move(m));
    }
    GLogFunc previous_ = nullptr;
    std::vector<std::string> messages_;
};

// libgpod writes the database beside the old one as "iTunesDB.XXXXXX" and renames it into
// place; a write that is killed leaves that file behind. A marker of our own stands in the
// folder while a write runs, so the next write that succeeds knows the leftovers for ours:
// database temp files made since a marker that was never taken away.
class WriteMarker {
public:
    explicit WriteMarker(const std::string& mountpoint) {
        const std::string dir = iTunesFolderOf(mountpoint);
        if (dir.empty()) return;
        dir_ = dir;
        marker_ = dir_ / "iTunesDB.mellowin-writing";
        std::error_code ec;
        const auto stale = std::filesystem::last_write_time(marker_, ec);
        if (!ec) {
            // A marker left by a killed write keeps its time, so that the leftovers of
            // every killed write since the first one are known for ours, not only the last.
            staleSince_ = stale;
            return;
        }
        const int fd = ::open(marker_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        made_ = fd >= 0;
        if (made_) ::close(fd);
    }
    WriteMarker(const WriteMarker&) = delete;
    WriteMarker& operator=(const WriteMarker&) = delete;

    // After a write that succeeded: the leftovers of the killed ones (libgpod's temp files
    // and ours) go, then the marker.
    void done() {
        if (marker_.empty()) return;
        std::error_code ec;
        if (staleSince_) {
            // FAT keeps times to two seconds.
            const auto since = *staleSince_ - std::chrono::seconds(2);
            for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
                const std::string name = e.path().filename().string();
                if (!isLibgpodTemp(name) && name.rfind("iTunesDB.mlw-tmp-", 0) != 0) continue;
                std::error_code tec;
                const auto t = e.last_write_time(tec);
                if (!tec && t >= since) std::filesystem::remove(e.path(), tec);
            }
        }
        std::filesystem::remove(marker_, ec);
    }
    // A write that failed: the database temp files made since it began (libgpod's, which
    // it leaves when the disk is full) go with it, instead of waiting for the next write that
    // succeeds; then the marker as abandon() takes it.
    void failed() {
        if (!marker_.empty()) {
            const auto since = began_ - std::chrono::seconds(2);  // FAT keeps two-second times
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
                if (!isLibgpodTemp(e.path().filename().string())) continue;
                std::error_code tec;
                const auto t = e.last_write_time(tec);
                if (!tec && t >= since) std::filesystem::remove(e.path(), tec);
            }
        }
        abandon();
    }
    // A write given up before it replaced anything: a marker it made goes, one a killed
    // write left stays for the write that succeeds.
    void abandon() {
        if (!made_) return;
        std::error_code ec;
        std::filesystem::remove(marker_, ec);
    }

    static bool isLibgpodTemp(const std::string& name) {
        static const std::string stem = "iTunesDB.";
        if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) return false;
        return std::all_of(name.begin() + long(stem.size()), name.end(),
                           [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    }

private:
    std::filesystem::path dir_, marker_;
    std::optional<std::filesystem::file_time_type> staleSince_;
    std::filesystem::file_time_type began_ = std::filesystem::file_time_type::clock::now();
    bool made_ = false;
};

// The file's bytes, read without first filling memory that the read fills anyway, into
// pages already present: a database of a hundred megabytes and more is read on every write.
struct FileBytes {
    platform::memory::PresentBuffer data;
    std::size_t size = 0;
    std::string_view view() const { return {data.data(), size}; }
    std::span<char> span() { return {data.data(), size}; }
};
// With `stamp`, the bytes are stamped as they are read (readStamped).
// `room`: bytes more the buffer holds beyond the file's, for a change that grows them where
// they lie.
bool readFd(int fd, FileBytes& bytes, StreamedStamp* stamp = nullptr, std::size_t room = 0);

// The iPod's database put in place only while the name holds what `check` found there.
void replaceDatabase(const std::string& target, const NextPart& next, const TargetCheck& check,
                     const std::function<void(int fd)>& beforeWait = {}, bool straight = false);
void replaceDatabase(const std::string& target, std::string_view bytes, const TargetCheck& check);

// The generations whose database libgpod neither signs nor compresses.
bool unsignedGeneration(const Itdb_IpodInfo* info);
// Whether the iPod describes itself in a SysInfoExtended file, which may say otherwise than
// its generation does.
bool describesItself(const std::string& mountpoint);
// Whether the iPod keeps a plain database: one libgpod neither signs nor compresses nor
// writes beside a shuffle's or an SQLite library. A device that describes itself in
// SysInfoExtended may say otherwise, so it is not taken for one.
bool keepsPlainDatabase(Itdb_iTunesDB* db, const std::string& mountpoint);

// A file's bytes, with room for `extra` more.
bool readWithRoom(const std::string& path, std::size_t extra, std::string& bytes);

// Throws DatabaseChanged when the database at the path is not the one the caller expected:
// another program wrote it after the caller read it, and replacing it would lose that write.
// Gives what the name must still hold when the new database takes it: the very file hashed
// (or none), so that one renamed in after the check is not replaced either.
platform::fs::NameHolds checkStillExpected(const std::string& dbPath, const WriteOptions& opts);
// The last moment of every write, its new database complete beside the old one: the caller's
// word awaited (WriteOptions::mayReplace), then `check` of what the name must still hold, made
// after the wait so that a change meanwhile is seen, then the caller told the stamp of the
// database about to take its place (`newStamp`, asked only then; none: nothing is told).
platform::fs::NameHolds beforeReplacing(
    const WriteOptions& opts, const std::function<platform::fs::NameHolds()>& check,
    const std::function<std::optional<std::string>()>& newStamp);
// The iPod is still the one the tool found, and its iTunes folder a folder on it: the
// database is never written through a link planted in its place.
void checkStillOnTheIpod(const WriteOptions& opts);

// Files libgpod takes into the database as it reads it and clears as it writes.
bool iPodLeftCountsToMerge(const std::string& mountpoint);

// A write stopped while its database's name stood empty (platform/fs/checked_replace.h) left
// the old database aside: it is put back before anything reads the name.
void restoreDatabaseSetAside(const std::string& mountpoint);

}  // namespace ipoddb
