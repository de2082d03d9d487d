#pragma once
// The iPod session of the main program: what it knows of the iPod it works on, in one
// object. The start-up (ModMainCode::Startup, which main() owns) starts it once the iPod is
// claimed and keeps it for the program's life; the windows and modules are handed the part
// they need (the song model, the identity).
//  - the iPod's root as found at start (its folder's device and inode), which every write
//    on the iPod is checked against (common/ipod_session.h);
//  - the writer's lock this copy took on it (ipod_lock.h), let go when the session ends;
//  - the song model and its write-back: the database as read (its size and hash), the kept
//    copy later edits are measured from, and the flags of a write in progress.
#include <QString>
#include <filesystem>
#include <optional>

#include "common/ipod_discovery.h"
#include "main/app/ipod_lock.h"
#include "main/database/song_database.h"
#include "platform/fs/ipod_root.h"
#include "platform/process/worker_thread.h"

namespace ModMainCode {

class IPodSession {
public:
    // Starts the session on the iPod the discovery found, with the lock this copy took on
    // it: its song database is made for that iPod and keeps its identity from now on, each
    // change of it told to the discovery's record as well, and this user's temp
    // folders of iPods no copy holds go. `program`: what its song database needs of the program.
    // The suite's own unfinished copies a cut run left in the music folders are swept on a thread
    // of their own: on a big iPod that is tens of thousands of names, listed while the database is
    // read instead of before it.
    IPodSession(const IPodIdentity& found, HeldIPodLock lock, modDB::Services program);
    // The lock is let go once the session's work on the iPod is over.
    ~IPodSession();
    IPodSession(const IPodSession&) = delete;
    IPodSession& operator=(const IPodSession&) = delete;

    // The iPod this session works on, as the windows read it: its song database's, which the
    // options window's rename and the load's GUID refresh change (SongDatabase::changeIdentity).
    const IPodIdentity& identity() const { return database_.identity(); }
    // The iPod's root folder as found at start; nothing when it named no folder.
    const std::optional<platform::fs::IpodRoot>& root() const { return root_; }
    // Whether this copy holds the iPod's writer lock.
    bool holdsLock() const;
    // Returns once the sweep of unfinished copies is over: before anything of this copy may
    // start writing one of its own (an import, a worker), which the sweep must never meet.
    void waitForStalePartsSwept();

    const modDB::SongModel& songs() const { return database_.songs(); }
    modDB::SongDatabase& database() { return database_; }

private:
    // Declared first, so it is let go last, once nothing of the session works on the iPod.
    HeldIPodLock lock_;
    std::optional<platform::fs::IpodRoot> root_;
    QString nativeRoot_;
    modDB::SongDatabase database_;
    // Declared last, so it is waited for first, while the iPod and its lock are still held.
    platform::process::WorkerThread staleParts_;
};

// Removes this user's per-iPod temp folders ("ipod-..." in `userTemp`) but `own` that no
// program works in (each holds its folder's in-use mark while it runs): an iPod that came
// back with another device number leaves its old folder behind. A link or a folder of
// another user's under such a name is never touched. The number removed.
int RemoveStaleIPodFolders(const std::filesystem::path& userTemp, const std::filesystem::path& own);

}  // namespace ModMainCode
