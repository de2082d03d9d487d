#include "main/app/ipod_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <cerrno>
#include <map>
#include <optional>
#include <vector>

namespace ModMainCode {

namespace {

// A folder only this user can enter: a socket in it cannot be planted or stolen by
// another user.
bool privateFolder(const QByteArray& path, bool create) {
    if (create && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 077) != 0) return create && ::chmod(path.constData(), 0700) == 0;
    return true;
}

// A folder every user may make files in but none may remove or rename another's: root's,
// with the sticky bit. Any other folder under the name could be emptied by its owner.
bool sharedFolder(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
}

// The iPod's name for its lock and socket: its folder's device and inode, so the same
// folder reached by another path or drive letter names the same lock.
QString keyOf(std::uint64_t device, std::uint64_t inode) {
    return QStringLiteral("mellowin-ipod-%1-%2")
        .arg(static_cast<qulonglong>(device), 0, 16)
        .arg(static_cast<qulonglong>(inode), 0, 16);
}

std::optional<QString> ipodKey(const QString& nativeRoot) {
    struct stat st {};
    if (::stat(QFile::encodeName(nativeRoot).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return keyOf(st.st_dev, st.st_ino);
}

std::optional<QString> privateName(const QString& key) {
    const QString folder = IPodLockFolder();
    if (folder.isEmpty()) return std::nullopt;
    return folder + QLatin1Char('/') + key;
}

// Opens the lock file in a folder other users write in too, never following a link or
// opening a pipe someone left under its name. A file another user made first is opened for
// reading, which is all a lock needs; one made here is readable by every user for the same
// reason. -1 when the name holds anything but a file this user may open.
int openSharedLockFile(const QByteArray& path) {
    for (int tries = 0; tries < 8; ++tries) {
        // Not O_CREAT on a file that is there: a protected sticky folder refuses that for a
        // file of another user's even when it could be opened.
        for (const int mode : {O_RDWR, O_RDONLY}) {
            const int fd = ::open(path.constData(), mode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                if (errno == EACCES) continue;
                break;
            }
            struct stat st {};
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(fd);
                return -1;
            }
            return fd;
        }
        if (errno != ENOENT) return -1;
        const int fd =
            ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // Whatever the umask: another user's copy must be able to open it to meet it.
            if (::fchmod(fd, 0644) != 0) {
                // Still a lock for this user's copies.
            }
            return fd;
        }
        if (errno != EEXIST) return -1;
        // Made by another copy between the two opens: opened as theirs on the next round.
    }
    return -1;
}

// Takes the lock at that path without waiting; the open file stays with this process.
IPodLock lockFile(const QByteArray& path, bool shared, int& held) {
    // Children (the writer tool, the worker, the stream server) must not hold it on.
    const int fd = shared ? openSharedLockFile(path)
                          : ::open(path.constData(),
                                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return IPodLock::Unchecked;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? IPodLock::HeldElse : IPodLock::Unchecked;
    }
    // Who holds it, for a person looking at the folder; a file another user made is only
    // read.
    const QByteArray pid = QByteArray::number(static_cast<qlonglong>(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0 && ::write(fd, pid.constData(), pid.size()) < 0) {
        // Only a note: the lock itself is the flock.
    }
    held = fd;
    return IPodLock::Ours;
}

// Locks held by this process, by the iPod's key: a second take in the same process is its
// own.
std::map<QString, int>& held() {
    static std::map<QString, int> fds;
    return fds;
}

}  // namespace

QString SharedIPodLockFolder() {
    for (const char* folder : {"/run/lock", "/tmp"})
        if (sharedFolder(folder)) return QString::fromLatin1(folder);
    return {};
}

QString IPodLockFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/') && privateFolder(runtime, false))
        return QFile::decodeName(runtime);
    const QByteArray own = "/tmp/mellowin-" + QByteArray::number(::getuid());
    return privateFolder(own, true) ? QFile::decodeName(own) : QString();
}

HeldIPodLock::HeldIPodLock(HeldIPodLock&& other) noexcept : key_(std::move(other.key_)) {
    other.key_.clear();
}

HeldIPodLock& HeldIPodLock::operator=(HeldIPodLock&& other) noexcept {
    if (this != &other) {
        release();
        key_ = std::move(other.key_);
        other.key_.clear();
    }
    return *this;
}

HeldIPodLock::~HeldIPodLock() {
    release();
}

void HeldIPodLock::release() {
    if (key_.isEmpty()) return;
    const auto it = held().find(key_);
    if (it != held().end()) {
        ::close(it->second);
        held().erase(it);
    }
    key_.clear();
}

IPodLock TakeIPodLock(const QString& nativeRoot, HeldIPodLock& hold) {
    const auto key = ipodKey(nativeRoot);
    if (!key) return IPodLock::Unchecked;
    if (held().count(*key)) return IPodLock::Ours;
    const IPodLock got = TakeIPodLock(nativeRoot);
    if (got == IPodLock::Ours) {
        hold = HeldIPodLock();
        hold.key_ = *key;
    }
    return got;
}

IPodLock TakeIPodLock(const QString& nativeRoot) {
    const auto key = ipodKey(nativeRoot);
    if (!key) return IPodLock::Unchecked;
    if (held().count(*key)) return IPodLock::Ours;
    int fd = -1;
    IPodLock got = IPodLock::Unchecked;
    const QString shared = SharedIPodLockFolder();
    if (!shared.isEmpty())
        got = lockFile(QFile::encodeName(shared + QLatin1Char('/') + *key + ".lock"), true, fd);
    // Without the machine's folder (or with a name there no copy can open), this user's own
    // folder still keeps this user's copies apart.
    if (got == IPodLock::Unchecked) {
        const auto own = privateName(*key);
        if (!own) return IPodLock::Unchecked;
        got = lockFile(QFile::encodeName(*own + ".lock"), false, fd);
    }
    if (got == IPodLock::Ours) held()[*key] = fd;
    return got;
}

bool WhileIPodLockFree(std::uint64_t device, std::uint64_t inode,
                       const std::function<void()>& work) {
    const QString key = keyOf(device, inode);
    if (held().count(key)) return false;
    // Every lock file of the iPod is held shared while the work runs: any holder's lock
    // refuses that, and no copy can take the iPod meanwhile. Nothing is made where no copy
    // ever took it.
    std::vector<int> fds;
    bool free = true, asked = false;
    for (const QString& folder : {SharedIPodLockFolder(), IPodLockFolder()}) {
        if (folder.isEmpty()) continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + key + ".lock");
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            free = errno == ENOENT;
        } else {
            fds.push_back(fd);
            struct stat st {};
            int rc = -1;
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
                while ((rc = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
                }
            free = rc == 0;
        }
        if (!free) break;
        asked = true;
    }
    if (free && asked) work();
    for (const int fd : fds) ::close(fd);
    return free && asked;
}

void ReleaseIPodLocks() {
    for (const auto& [key, fd] : held()) ::close(fd);
    held().clear();
}

bool HoldsIPodLock(const QString& nativeRoot) {
    const auto key = ipodKey(nativeRoot);
    return key && held().count(*key);
}

bool RaiseIPodHolder(const QString& nativeRoot) {
    const auto key = ipodKey(nativeRoot);
    const auto name = key ? privateName(*key) : std::nullopt;
    if (!name) return false;
    QLocalSocket socket;
    socket.connectToServer(*name + QStringLiteral(".sock"));
    if (!socket.waitForConnected(3000)) return false;
    socket.write("raise\n");
    if (!socket.waitForBytesWritten(3000)) return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(5000)) return false;
    }
    return socket.readLine().trimmed() == "raised";
}

void ListenForRaise(const QString& nativeRoot, std::function<void()> raise) {
    const auto key = ipodKey(nativeRoot);
    if (!key || !held().count(*key)) return;
    const auto name = privateName(*key);
    if (!name) return;
    const QString path = *name + QStringLiteral(".sock");
    // A socket left by a copy that crashed: this copy holds the lock, the socket is its own.
    QLocalServer::removeServer(path);
    auto* server = new QLocalServer(QCoreApplication::instance());
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        delete server;
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, raise] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, raise] {
                if (!peer->canReadLine()) return;
                if (peer->readLine().trimmed() != "raise") {
                    peer->disconnectFromServer();
                    return;
                }
                if (raise) raise();
                peer->write("raised\n");
                peer->flush();
                peer->disconnectFromServer();
            });
        }
    });
}

}  // namespace ModMainCode
