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

namespace ModMainCode {

namespace {

// A folder only this user can enter: a lock or socket in it cannot be planted or stolen by
// another user.
bool privateFolder(const QByteArray& path, bool create) {
    if (create && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 077) != 0) return create && ::chmod(path.constData(), 0700) == 0;
    return true;
}

// The iPod's name for its lock and socket: its folder's device and inode, so the same
// folder reached by another path or drive letter names the same lock.
std::optional<QString> lockName(const QString& nativeRoot) {
    struct stat st {};
    if (::stat(QFile::encodeName(nativeRoot).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    const QString folder = IPodLockFolder();
    if (folder.isEmpty()) return std::nullopt;
    return folder + QStringLiteral("/mellowin-ipod-%1-%2")
                        .arg(static_cast<qulonglong>(st.st_dev), 0, 16)
                        .arg(static_cast<qulonglong>(st.st_ino), 0, 16);
}

// Locks held by this process, by name: a second take in the same process is its own.
std::map<QString, int>& held() {
    static std::map<QString, int> fds;
    return fds;
}

}  // namespace

QString IPodLockFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/') && privateFolder(runtime, false))
        return QFile::decodeName(runtime);
    const QByteArray own = "/tmp/mellowin-" + QByteArray::number(::getuid());
    return privateFolder(own, true) ? QFile::decodeName(own) : QString();
}

IPodLock TakeIPodLock(const QString& nativeRoot) {
    const auto name = lockName(nativeRoot);
    if (!name) return IPodLock::Unchecked;
    if (held().count(*name)) return IPodLock::Ours;
    const QByteArray path = QFile::encodeName(*name + QStringLiteral(".lock"));
    // Children (the writer tool, the worker, the stream server) must not hold it on.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return IPodLock::Unchecked;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? IPodLock::HeldElse : IPodLock::Unchecked;
    }
    // Who holds it, for a person looking at the folder.
    const QByteArray pid = QByteArray::number(static_cast<qlonglong>(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0 && ::write(fd, pid.constData(), pid.size()) < 0) {
        // Only a note: the lock itself is the flock.
    }
    held()[*name] = fd;
    return IPodLock::Ours;
}

bool RaiseIPodHolder(const QString& nativeRoot) {
    const auto name = lockName(nativeRoot);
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
    const auto name = lockName(nativeRoot);
    if (!name || !held().count(*name)) return;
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
