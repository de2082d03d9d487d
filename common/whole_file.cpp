#include "common/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#include "common/ipod_session.h"
#include "platform/fs/fs.h"

namespace ModMainCode {

namespace {

// What is on the disk is what counts: a file cut short is removed, so that a batch cut short
// never runs a cut command line.
std::optional<QString> removedUnlessWhole(const std::filesystem::path& native, qint64 size) {
    std::error_code ec;
    if (std::filesystem::file_size(native, ec) == static_cast<std::uintmax_t>(size) && !ec)
        return std::nullopt;
    std::filesystem::remove(native, ec);
    return QStringLiteral("Could not write %1: the disk is full")
        .arg(QString::fromStdString(native.string()));
}

// The bytes through a temp file beside the file, renamed into place without waiting for the
// disk: for a file used and removed while the program runs.
std::optional<QString> replaceWithoutWaiting(const std::filesystem::path& native,
                                             const QByteArray& bytes) {
    const QString name = QString::fromStdString(native.string());
    QTemporaryFile f(name + QStringLiteral(".XXXXXX"));
    if (!f.open()) return QStringLiteral("Could not write %1: %2").arg(name, f.errorString());
    if (f.write(bytes) != bytes.size() || !f.flush() || f.size() != bytes.size())
        return QStringLiteral(
                   "Could not write %1: the disk did not take all of it (it may be full)")
            .arg(name);
    std::error_code ec;
    std::filesystem::rename(f.fileName().toStdString(), native, ec);
    if (ec)
        return QStringLiteral("Could not write %1: %2")
            .arg(name, QString::fromStdString(ec.message()));
    f.setAutoRemove(false);
    return removedUnlessWhole(native, bytes.size());
}

}  // namespace

std::optional<QString> WriteFileWhole(const std::filesystem::path& native, const QByteArray& bytes,
                                      platform::fs::Kept kept) {
    const QString name = QString::fromStdString(native.string());
    // On the iPod the file is written beneath its root: never through a link planted there,
    // never into the folder an unmounted iPod left behind.
    if (const auto ipod = IPodSessionHolding(native)) {
        try {
            if (ipod->replaceFile(
                    native, std::string_view(bytes.constData(), std::size_t(bytes.size())), kept))
                return std::nullopt;
            return QStringLiteral("Could not write %1: %2")
                .arg(name, QString::fromLocal8Bit(std::strerror(errno)));
        } catch (const platform::fs::IpodGone& e) {
            // Gone, or another iPod in its place: the exception says which.
            return QStringLiteral("Could not write %1: %2").arg(name, QString::fromUtf8(e.what()));
        } catch (const std::exception& e) {
            return QStringLiteral("Could not write %1: %2").arg(name, QString::fromUtf8(e.what()));
        }
    }
    if (kept == platform::fs::Kept::WhileRunning) return replaceWithoutWaiting(native, bytes);
    QSaveFile f(name);
    // The bytes must have reached the temp file before it replaces the file there: a
    // commit can report success for a temp file the disk cut short.
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("Could not write %1: %2").arg(name, f.errorString());
    if (f.write(bytes) != bytes.size() || !f.flush() || f.size() != bytes.size()) {
        // A short write says little more than that the bytes did not all arrive.
        f.cancelWriting();
        return QStringLiteral(
                   "Could not write %1: the disk did not take all of it (it may be "
                   "full)")
            .arg(name);
    }
    if (!f.commit()) return QStringLiteral("Could not write %1: %2").arg(name, f.errorString());
    return removedUnlessWhole(native, bytes.size());
}

namespace {

QString failed(const std::filesystem::path& native, const QString& why) {
    return QStringLiteral("Could not write %1: %2")
        .arg(QString::fromStdString(native.string()), why);
}

QString lastError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Opens the file as the session allows: beneath the iPod's root when it is on the iPod.
int openFile(const std::filesystem::path& native, int flags) {
    if (const auto ipod = IPodSessionHolding(native)) return ipod->open(native, flags, 0644);
    return ::open(native.c_str(), flags, 0644);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

}  // namespace

int OpenFile(const std::filesystem::path& native, int flags) {
    try {
        return openFile(native, flags);
    } catch (const platform::fs::IpodGone&) {
        errno = ENODEV;
    } catch (const std::exception&) {
        errno = EXDEV;  // a path the session's iPod cannot take beneath its root
    }
    return -1;
}

std::optional<QString> AppendToFile(const std::filesystem::path& native, const QByteArray& bytes) {
    try {
        const int fd = openFile(native, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC);
        if (fd < 0) return failed(native, lastError());
        const bool all = writeAll(fd, bytes.constData(), std::size_t(bytes.size()));
        const QString why = all ? QString() : lastError();
        if (::close(fd) != 0 && all) return failed(native, lastError());
        if (!all) return failed(native, why);
        return std::nullopt;
    } catch (const platform::fs::IpodGone& e) {
        return failed(native, QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        return failed(native, QString::fromUtf8(e.what()));
    }
}

std::optional<QByteArray> ReadFileWhole(const std::filesystem::path& native, QString* reason) {
    const auto refuse = [reason](const QString& why) -> std::optional<QByteArray> {
        if (reason) *reason = why;
        return std::nullopt;
    };
    try {
        const int fd = openFile(native, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return refuse(errno == ELOOP ? QStringLiteral("a link stands at its name")
                                         : lastError());
        QFile f;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const QString why = S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder")
                                                    : QStringLiteral("it is not a plain file");
            ::close(fd);
            return refuse(why);
        }
        if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return refuse(f.errorString());
        }
        QByteArray bytes = f.readAll();
        // A read the disk broke off gives the bytes before the fault: they are not the file.
        if (f.error() != QFileDevice::NoError) return refuse(f.errorString());
        return bytes;
    } catch (const std::exception& e) {
        // Gone, or not beneath the root: nothing read.
        return refuse(QString::fromUtf8(e.what()));
    }
}

bool RemoveFile(const std::filesystem::path& native) {
    if (const auto ipod = IPodSessionHolding(native)) {
        try {
            return ipod->remove(native);
        } catch (const std::exception&) {
            return false;  // gone, or not beneath the root: nothing removed
        }
    }
    std::error_code ec;
    return std::filesystem::remove(native, ec) && !ec;
}

std::optional<QString> MoveFileAside(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
    const auto tell = [&](const QString& why) {
        return QStringLiteral("Could not move %1 to %2: %3")
            .arg(QString::fromStdString(from.string()), QString::fromStdString(to.string()), why);
    };
    try {
        struct stat st {};
        if (const auto ipod = IPodSessionHolding(from)) {
            if (ipod->stat(to, st)) return tell(QStringLiteral("a file of that name is there"));
            if (!ipod->rename(from, to)) return tell(lastError());
            return std::nullopt;
        }
        if (::lstat(to.c_str(), &st) == 0)
            return tell(QStringLiteral("a file of that name is there"));
        std::error_code ec;
        std::filesystem::rename(from, to, ec);
        if (ec) return tell(QString::fromStdString(ec.message()));
        return std::nullopt;
    } catch (const std::exception& e) {
        return tell(QString::fromUtf8(e.what()));
    }
}

std::optional<QString> CopyFileWhole(const std::filesystem::path& from,
                                     const std::filesystem::path& to, QString* reason) {
    const std::filesystem::path part = platform::fs::partPathFor(to.string());
    auto tell = [&](const QString& why, const std::filesystem::path& which, const char* what) {
        if (reason) *reason = why;
        return QStringLiteral("Could not %1 %2: %3")
            .arg(QLatin1String(what), QString::fromStdString(which.string()), why);
    };
    try {
        const int in = openFile(from, O_RDONLY | O_CLOEXEC);
        if (in < 0) return tell(lastError(), from, "read");
        const int out = openFile(part, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (out < 0) {
            const QString why = lastError();
            ::close(in);
            return tell(why, to, "write");
        }
        char buffer[1 << 16];
        bool ok = true;
        QString why;
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) break;
            if (n < 0 || !writeAll(out, buffer, std::size_t(n))) {
                ok = false;
                why = lastError();
                break;
            }
        }
        ::close(in);
        if (::close(out) != 0 && ok) ok = false, why = lastError();
        bool renamed = false;
        if (ok) {
            if (const auto ipod = IPodSessionHolding(to)) {
                renamed = ipod->rename(part, to);
            } else {
                renamed = ::rename(part.c_str(), to.c_str()) == 0;
            }
            if (!renamed) why = lastError();
        }
        if (!renamed) {
            RemoveFile(part);
            return tell(why, to, "write");
        }
        return std::nullopt;
    } catch (const platform::fs::IpodGone& e) {
        return tell(QString::fromUtf8(e.what()), to, "write");
    } catch (const std::exception& e) {
        return tell(QString::fromUtf8(e.what()), to, "write");
    }
}

}  // namespace ModMainCode
