#include "main/app/ipod_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <utility>

#include "common/ipod_session.h"
#include "platform/fs/fs.h"

namespace ModMainCode {

int RemoveStaleIPodFolders(const std::filesystem::path& userTemp,
                           const std::filesystem::path& own) {
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(userTemp, ec)) {
        const std::filesystem::path folder = entry.path();
        if (folder.lexically_normal() == own.lexically_normal()) continue;
        if (folder.filename().string().rfind("ipod-", 0) != 0) continue;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        // Every program at work in the folder (the copy working on its iPod, a worker
        // outliving its window) holds its in-use mark: the folder stays. Removed while the
        // mark is held here, a program starting on it meanwhile waits and makes it anew.
        const std::filesystem::path mark = folder / platform::fs::kTempFolderInUseMark;
        const int fd = ::open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT) continue;
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        std::error_code rm;
        std::filesystem::remove_all(folder, rm);
        if (!rm) ++removed;
        if (fd >= 0) ::close(fd);
    }
    return removed;
}

namespace {

// The discovery's record follows the session's database, so that what the program reads of
// the iPod before the session and beside it is the same iPod under the same name.
modDB::Services keepingDiscoveryInStep(modDB::Services program) {
    program.identityChanged = [told = std::move(program.identityChanged)](const IPodIdentity& now) {
        setIPod(now);
        if (told) told(now);
    };
    return program;
}

}  // namespace

IPodSession::IPodSession(const IPodIdentity& found, HeldIPodLock lock, modDB::Services program)
    : lock_(std::move(lock)), database_(keepingDiscoveryInStep(std::move(program)), found) {
    try {
        if (StartIPodSession(found.root)) root_ = IPodSessionOf(found.root);
    } catch (const std::exception&) {
        // A drive that cannot be asked: the presence check tells the user the iPod is gone.
    }
    if (root_) nativeRoot_ = QString::fromStdString(root_->mountpoint().string());
    if (!root_) return;
    staleParts_.start([ipod = *root_] {
        try {
            platform::fs::removeStaleParts(ipod);
        } catch (const std::exception&) {
            // An iPod gone already is told by the presence check.
        }
        return platform::process::WorkerThread::Then{};
    });
    try {
        RemoveStaleIPodFolders(platform::fs::userTempFolderNative(),
                               platform::fs::tempFolderNative());
    } catch (const std::exception&) {
        // No private temp folder: the temp folder check tells the user.
    }
}

IPodSession::~IPodSession() {
    waitForStalePartsSwept();
}

void IPodSession::waitForStalePartsSwept() {
    staleParts_.join();
}

bool IPodSession::holdsLock() const {
    return lock_.holds() || (!nativeRoot_.isEmpty() && HoldsIPodLock(nativeRoot_));
}

}  // namespace ModMainCode
