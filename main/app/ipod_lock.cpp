#include "main/app/ipod_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <optional>

#include "platform/fs/fs.h"
#include "platform/fs/ipod_root.h"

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

// The iPod's name for this process's record of its lock and for its raise socket: its
// folder's device and inode, so the same folder reached by another path or drive letter is
// the same iPod.
std::optional<QString> ipodKey(const QString& nativeRoot) {
    struct stat st {};
    if (::stat(QFile::encodeName(nativeRoot).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return QStringLiteral("mellowin-ipod-%1-%2")
        .arg(static_cast<qulonglong>(st.st_dev), 0, 16)
        .arg(static_cast<qulonglong>(st.st_ino), 0, 16);
}

std::optional<QString> privateName(const QString& key) {
    const QString folder = IPodLockFolder();
    if (folder.isEmpty()) return std::nullopt;
    return folder + QLatin1Char('/') + key;
}

QString lockFileName() {
    return QStringLiteral("iPod_Control\\") + QString::fromLatin1(kIPodLockFile);
}

// Why the object under the lock's name cannot be the lock, for the user.
QString oddObject(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return QStringLiteral("a folder stands under its name");
    if (S_ISLNK(st.st_mode)) return QStringLiteral("a link stands under its name");
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("a pipe stands under its name");
    return QStringLiteral("something that is not a plain file stands under its name");
}

// The lock file beneath the iPod's root, opened for writing (which the lock needs) and never
// through a link; made when missing, readable and writable by its maker alone. -1, and `why`
// told, when anything but a plain file this user may write stands under its name.
int openLockFile(const platform::fs::HeldIpodRoot& root, const std::filesystem::path& file,
                 QString& why) {
    const auto refuse = [&](const QString& reason) {
        why = QStringLiteral("its lock file %1 cannot be used: %2").arg(lockFileName(), reason);
        return -1;
    };
    // Non-blocking: a pipe under the name must not hold the start.
    const int fd = root.open(file, O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        const bool there = root.stat(file, st);
        if (there && !S_ISREG(st.st_mode)) return refuse(oddObject(st));
        if (error == EROFS)
            return refuse(QStringLiteral("the iPod cannot be written (its disk is read-only)"));
        if (error == EACCES || error == EPERM)
            return refuse(there && st.st_uid != ::getuid()
                              ? QStringLiteral("it belongs to another user (%1) and this user "
                                               "may not write it")
                                    .arg(st.st_uid)
                              : QStringLiteral("this user may not write the iPod"));
        if (error == ELOOP || error == ENOTDIR || error == EXDEV)
            return refuse(QStringLiteral("a link stands on its way"));
        return refuse(QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(oddObject(st));
    }
    return fd;
}

// A write lock on the whole file, belonging to this open file (not to the process): let go
// when the file is closed, by its holder's end in any way too. Only a file opened for
// writing takes one, so a user who cannot write the iPod cannot hold it.
IPodLock lockWhole(int fd, QString& why) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) {
            why = QStringLiteral("its lock file %1 cannot be locked: %2")
                      .arg(lockFileName(), QString::fromLocal8Bit(std::strerror(errno)));
            return IPodLock::Refused;
        }
        // Every copy of this program takes a write lock: a read lock is another program's.
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_GETLK, &holder) == 0 && holder.l_type == F_RDLCK) {
            why = QStringLiteral("its lock file %1 is held by a program that is not Mellowin")
                      .arg(lockFileName());
            return IPodLock::Refused;
        }
        return IPodLock::HeldElse;
    }
    return IPodLock::Ours;
}

std::chrono::milliseconds& toolsWait() {
    static std::chrono::milliseconds wait = std::chrono::seconds(60);
    return wait;
}

// Takes the lock of the iPod held at `root` without waiting on another copy (only on the
// tools an ended one left at work); the open file stays with this process in `held`.
IPodLock lockIPod(const platform::fs::HeldIpodRoot& root, int& held, QString& why) {
    const std::filesystem::path file =
        platform::fs::resolveCaseInsensitive(root.mountpoint(), {"iPod_Control"}) / kIPodLockFile;
    // A file another writer of the iPod put in place of the one locked is met on the next
    // round: the lock is the one on the file under the name.
    for (int round = 0; round < 8; ++round) {
        const int fd = openLockFile(root, file, why);
        if (fd < 0) return IPodLock::Refused;
        const IPodLock got = lockWhole(fd, why);
        struct stat locked {
        }, named{};
        if (got == IPodLock::Ours && ::fstat(fd, &locked) == 0 && root.stat(file, named) &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            // The session's own mark, which the tools it starts are handed and every write
            // finds in the file: an iPod made from the same image does not carry it.
            if (platform::fs::writeSessionMark(fd).empty()) {
                why = QStringLiteral("its lock file %1 cannot be written: %2")
                          .arg(lockFileName(), QString::fromLocal8Bit(std::strerror(errno)));
                ::close(fd);
                return IPodLock::Refused;
            }
            // Tools a copy that ended left running (the writer of its close) may still be at
            // work: this copy reads and writes nothing beside them. Once this copy's mark is in
            // the file, any of them that goes on is refused at its next write.
            if (!platform::fs::waitForToolsAtWork(fd, toolsWait())) {
                why = QStringLiteral(
                          "a tool that an ended copy of Mellowin left running (toipod, addsong "
                          "or topc) is still working on it after %1 seconds; start Mellowin again "
                          "once it has ended")
                          .arg(toolsWait().count() / 1000);
                ::close(fd);
                return IPodLock::Refused;
            }
            held = fd;
            return got;
        }
        ::close(fd);
        if (got != IPodLock::Ours) return got;
    }
    why = QStringLiteral("its lock file %1 keeps being replaced").arg(lockFileName());
    return IPodLock::Refused;
}

// Locks held by this process, by the iPod's key: a second take in the same process is its
// own.
std::map<QString, int>& held() {
    static std::map<QString, int> fds;
    return fds;
}

}  // namespace

QString IPodLockFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/') && privateFolder(runtime, false))
        return QFile::decodeName(runtime);
    // Another user may hold our name under /tmp: the suite's numbered neighbour is ours.
    const auto own = platform::fs::userFolderIn("/tmp");
    return own ? QFile::decodeName(QByteArray::fromStdString(own->string())) : QString();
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

IPodLock TakeIPodLock(const QString& nativeRoot, HeldIPodLock& hold, QString* why) {
    const auto key = ipodKey(nativeRoot);
    if (key && held().count(*key)) return IPodLock::Ours;
    const IPodLock got = TakeIPodLock(nativeRoot, why);
    if (got == IPodLock::Ours && key) {
        hold = HeldIPodLock();
        hold.key_ = *key;
    }
    return got;
}

IPodLock TakeIPodLock(const QString& nativeRoot, QString* why) {
    QString reason;
    const auto refused = [&](const QString& text) {
        if (why) *why = text;
        return IPodLock::Refused;
    };
    const auto key = ipodKey(nativeRoot);
    if (!key) return refused(QStringLiteral("its folder %1 cannot be found").arg(nativeRoot));
    if (held().count(*key)) return IPodLock::Ours;
    int fd = -1;
    IPodLock got = IPodLock::Refused;
    try {
        const auto ipod = platform::fs::IpodRoot::take(QFile::encodeName(nativeRoot).toStdString());
        if (!ipod) return refused(QStringLiteral("its folder %1 cannot be found").arg(nativeRoot));
        const platform::fs::HeldIpodRoot root(*ipod);
        got = lockIPod(root, fd, reason);
    } catch (const std::exception& e) {
        return refused(QString::fromStdString(e.what()));
    }
    if (got == IPodLock::Refused) return refused(reason);
    if (got == IPodLock::Ours) held()[*key] = fd;
    return got;
}

void SetWaitForToolsAtWork(std::chrono::milliseconds bound) {
    toolsWait() = bound;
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
