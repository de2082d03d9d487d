/*
 * Lets libgpod write an iPod's database into a private temp folder and then moves the result onto
 * the iPod. Construction builds that folder and points the database object at it, the caller has
 * libgpod write, and place() puts the mountpoint back and copies the files over, with a check
 * before the main database is replaced. Destruction also restores the mountpoint and removes the
 * folder, so the database object has to outlive this one.
 */
#include "outside/ipoddb/libgpod_staging.h"

#include <unistd.h>
#include <chrono>
#include <set>
#include <stdexcept>

#include "outside/ipoddb/database_files.h"
#include "outside/ipoddb/database_stamp.h"
#include "platform/fs/fs.h"

namespace ipoddb {

// The folder is named by process id and emptied first, so one process can hold only one such
// object at a time.
LibgpodStaging::LibgpodStaging(Itdb_iTunesDB* db, const std::string& mountpoint,
                               const WriteOptions& opts)
    : db_(db), mountpoint_(mountpoint), opts_(opts) {
    namespace fs = std::filesystem;
    // Sweeps old folders, then builds a new one. A folder last written 12 minutes ago goes, one
    // written 3 minutes ago stays. symlink_status keeps a link of that name from being followed,
    // and tec is tested last because a failed last_write_time returns the earliest time, which
    // would pass as old.
    const fs::path temp = platform::fs::tempFolderNative();
    std::error_code ec;
    // What a killed write left there: a write in progress is never this old.
    const auto stale = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    for (const auto& e : fs::directory_iterator(temp, ec)) {
        std::error_code tec;
        if (e.path().filename().string().rfind("ipod-staging-", 0) == 0 &&
            fs::symlink_status(e.path(), tec).type() == fs::file_type::directory &&
            e.last_write_time(tec) < stale && !tec)
            fs::remove_all(e.path(), tec);
    }
    root_ = temp / ("ipod-staging-" + std::to_string(::getpid()));
    // An ended process with the same id may have left a folder that is too young for the sweep.
    fs::remove_all(root_, ec);
    const fs::path control = platform::fs::resolveCaseInsensitive(mountpoint, {"iPod_Control"});
    fs::create_directories(root_ / "iPod_Control" / "iTunes", ec);
    if (ec)
        throw std::runtime_error("cannot make the private folder " + root_.string() + ": " +
                                 ec.message());
    for (const auto& e : fs::directory_iterator(control, ec)) {
        const std::string name = e.path().filename().string();
        // iTunes, in any case of letters, stays a real private folder. The rest are links, so
        // whatever is read or written through them is on the iPod itself.
        if (platform::fs::iequals(name, "iTunes")) continue;
        fs::create_directory_symlink(e.path(), root_ / "iPod_Control" / name, ec);
        if (ec)
            throw std::runtime_error("cannot make the private folder " + root_.string() + ": " +
                                     ec.message());
    }
    itdb_set_mountpoint(db_, root_.c_str());
    // Setting a mountpoint makes libgpod read the device information anew, so the GUID has to be
    // set again after it.
    setGuid();
}

// The mountpoint is restored before the folder goes, so the database never points at a removed
// path. remove_all deletes the links, not what they lead to, and the error code keeps it from
// throwing.
LibgpodStaging::~LibgpodStaging() {
    restoreMountpoint();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

// checkedDatabase is the path the caller examined earlier; its file name decides whether the plain
// or the compressed database is the one to check again.
void LibgpodStaging::place(const std::string& checkedDatabase) {
    namespace fs = std::filesystem;
    restoreMountpoint();
    const std::string itunes = iTunesFolderOf(mountpoint_);
    if (itunes.empty()) throw std::runtime_error("the iPod has no iTunes folder");
    const fs::path staged = root_ / "iPod_Control" / "iTunes";
    // Resolves one path part at a time, so a file already on the iPod under other letter case is
    // replaced rather than doubled.
    const auto onIpod = [&](const fs::path& relative) {
        fs::path to = itunes;
        for (const auto& part : relative)
            to = platform::fs::resolveCaseInsensitive(to, {part.string()});
        return to;
    };
    const auto bytesOf = [&](const fs::path& file) {
        std::string bytes;
        if (!readWithRoom(file.string(), 0, bytes))
            throw std::runtime_error("cannot read back the iPod's database from " + file.string());
        return bytes;
    };
    // The stamp is taken from stampOf, not from the bytes written: when the plain file is only a
    // companion, the stamp is still that of the compressed database.
    const auto placeChecked = [&](const fs::path& target, const std::string& bytes,
                                  const std::string& stampOf) {
        replaceDatabase(target.string(), bytes, [&] {
            return beforeReplacing(
                opts_, [&] { return checkStillExpected(target.string(), opts_); },
                [&] { return std::optional<std::string>(databaseStampOfBytes(stampOf)); });
        });
    };
    std::set<fs::path> placed;
    const fs::path plain = onIpod("iTunesDB"), compressed = onIpod("iTunesCDB");
    const bool checkedPlain = fs::path(checkedDatabase).filename() != compressed.filename();
    if (fs::exists(staged / "iTunesCDB")) {
        // The iPod reads the compressed database, and takes it only beside an empty
        // iTunesDB.
        const std::string newDb = bytesOf(staged / "iTunesCDB");
        if (checkedPlain && fs::exists(staged / "iTunesDB")) {
            // The first compressed database, where a plain one stood: the plain one was
            // checked. The new one goes where none stands, and is taken back should the
            // plain one not take its place (another program's meanwhile, or the caller's
            // word not given).
            replaceDatabase(compressed.string(), newDb,
                            [] { return platform::fs::NameHolds::nothing(); });
            try {
                placeChecked(plain, bytesOf(staged / "iTunesDB"), newDb);
            } catch (...) {
                std::error_code ec;
                fs::remove(compressed, ec);
                throw;
            }
            placed = {"iTunesCDB", "iTunesDB"};
        } else {
            // Any staged iTunesDB is not noted as placed here, so the loop below copies it with
            // the other files.
            placeChecked(compressed, newDb, newDb);
            placed = {"iTunesCDB"};
        }
    } else {
        if (!fs::exists(staged / "iTunesDB"))
            throw std::runtime_error("libgpod wrote no database in " + staged.string());
        const std::string newDb = bytesOf(staged / "iTunesDB");
        placeChecked(plain, newDb, newDb);
        placed = {"iTunesDB"};
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(staged, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(staged);
        // Skipping the placed names keeps the loop from writing a database again without its
        // check.
        if (placed.count(relative) || !it->is_regular_file()) continue;
        const fs::path to = onIpod(relative);
        fs::create_directories(to.parent_path());
        writeFileAtomically(to.string(), bytesOf(it->path()));
    }
    // An iteration error ends the loop quietly, so it is reported here; by then the databases are
    // already in place.
    if (ec) throw std::runtime_error("cannot read " + staged.string() + ": " + ec.message());
}

// libgpod needs this value to sign databases for models that demand it. An empty option leaves
// whatever the device information holds.
void LibgpodStaging::setGuid() {
    if (!opts_.firewireGuid.empty())
        itdb_device_set_sysinfo(db_->device, "FirewireGuid", opts_.firewireGuid.c_str());
}

// Called by place() and again by the destructor; the flag makes the second call do nothing.
void LibgpodStaging::restoreMountpoint() {
    if (restored_) return;
    restored_ = true;
    itdb_set_mountpoint(db_, mountpoint_.c_str());
    setGuid();
}

}  // namespace ipoddb
