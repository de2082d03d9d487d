#pragma once
// The work file as the iPod's database last stood (the base a write finds its edits against),
// mapped with its pages present and its song lines found. A large iPod's base takes a write
// tens of milliseconds to map and split before it can compare a single song, so it is made
// ready on a thread of its own as soon as it is kept, and the next write takes it as it is
// when it is still that file.
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "outside/ipoddb/edit_list.h"

namespace modDB::detail {

class MappedBase {
public:
    MappedBase(const MappedBase&) = delete;
    MappedBase& operator=(const MappedBase&) = delete;
    ~MappedBase();

    // The file `fd` has open, mapped whole for the database stamped `database`; nothing when
    // it is empty or cannot be mapped.
    static std::unique_ptr<MappedBase> map(int fd, std::string database);

    // Whether the file `fd` has open is still the one mapped, as it stood then, for the
    // database stamped `database`.
    bool isStill(int fd, const std::string& database) const;

    // The maker found from the bytes, which it views: they stay mapped while this lives, or
    // after release() for whoever took them.
    ipoddb::EditListMaker& maker() { return *maker_; }
    // The mapping, handed to the caller, who unmaps it (munmap) once the maker is gone.
    std::pair<void*, std::size_t> release();

private:
    MappedBase() = default;
    void* bytes_ = nullptr;
    std::size_t size_ = 0;
    struct stat seen_ {};
    std::string database_;
    std::optional<ipoddb::EditListMaker> maker_;
};

// A base being mapped on a thread of its own.
class BaseInWaiting {
public:
    // Maps the file at `path` (native) for the database stamped `database`.
    static std::shared_ptr<BaseInWaiting> start(const std::string& path, std::string database);
    // The base, when it is mapped and is still the file `fd` has open, for the same database;
    // nothing otherwise (not mapped yet, or another file), and the caller maps it itself.
    std::unique_ptr<MappedBase> take(int fd, const std::string& database);
    // No longer wanted: what is or will be mapped is unmapped away from the caller.
    void letGo();
    // Whether the mapping is done (and not taken or let go).
    bool ready();

private:
    std::mutex lock_;
    std::unique_ptr<MappedBase> ready_;
    bool over_ = false;
};

// Runs `work` on a thread of its own, or here when no thread can be started. The program's
// end waits for it (waitForWorkAside): nothing of it runs under the exit.
void runAside(std::function<void()> work);
// Unmaps `bytes` that way.
void unmapAside(void* bytes, std::size_t size);
// Until everything run aside is over; work asked for after it runs where it is asked (an
// event of the write's end that comes after the program's end starts no thread).
void waitForWorkAside();

}  // namespace modDB::detail
