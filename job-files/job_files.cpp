#include "job-files/job_files.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include "common/paths.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace modJobFiles {

namespace {

QString nativeOf(const QString& windowsPath) {
    auto native = platform::fs::toNative(windowsPath.toStdString());
    return native ? QString::fromStdString(native->string()) : QString();
}

}  // namespace

QString ExportJobPath() {
    return ModMainCode::GetTempFolder() + QStringLiteral("Mlw.dat");
}

QString BurnJobPath() {
    return ModMainCode::GetTempFolder() + QStringLiteral("Mlwburn.dat");
}

namespace {

// A line break inside a cell would end the record there and make its rest a record of its
// own: each break becomes one blank, as the import list writes tag texts into its lines.
void blankLineBreaks(QString& text) {
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'))) return;
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

}  // namespace

QString CleanJobCell(const QString& cell) {
    QString out = cell;
    out.remove(QChar(0));
    out.remove(kFieldSeparator);
    blankLineBreaks(out);
    return out;
}

QString ComposeWorkerJobLine(const QStringList& fields) {
    // Fields that did not pass through the cleaning (a target path, a bit rate) keep the
    // record on one line too.
    QString line = fields.join(kFieldSeparator);
    blankLineBreaks(line);
    return line;
}

QStringList ParseWorkerJobLine(const QString& line) {
    if (line.isEmpty()) return {};
    return line.split(kFieldSeparator);
}

bool WriteJobFile(const QString& windowsPath, const QStringList& records, QString* error) {
    const QString native = nativeOf(windowsPath);
    if (native.isEmpty()) {
        if (error) *error = QStringLiteral("Path not found");
        return false;
    }
    QSaveFile file(native);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    QByteArray bytes;
    for (const QString& record : records) {
        bytes += record.toUtf8();
        bytes += "\r\n";
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<std::vector<QStringList>> ReadJobFile(const QString& windowsPath, QString* error) {
    const QString native = nativeOf(windowsPath);
    // Opened without waiting and read only when it is a plain file: a pipe or a device put
    // under the job's name would otherwise hold the worker forever before any window shows.
    const int fd = native.isEmpty() ? -1
                                    : ::open(QFile::encodeName(native).constData(),
                                             O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = QStringLiteral("File not found: ") + windowsPath;
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = QStringLiteral("Not a job file: ") + windowsPath;
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error) *error = QStringLiteral("File not found: ") + windowsPath;
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    const QString text = QString::fromStdString(platform::fs::toUtf8(bytes.toStdString()));
    std::vector<QStringList> records;
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype end = start;
        while (end < n && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n')) ++end;
        QStringList fields = ParseWorkerJobLine(text.mid(start, end - start));
        if (!fields.isEmpty()) records.push_back(std::move(fields));
        if (end < n && text[end] == QLatin1Char('\r') && end + 1 < n &&
            text[end + 1] == QLatin1Char('\n'))
            ++end;
        start = end + 1;
    }
    return records;
}

QString ClaimJobFile(const QString& windowsPath) {
    const QString native = platform::fs::nativePath(windowsPath);
    if (native.isEmpty() || !QFile::exists(native)) return windowsPath;
    const QString suffix = QStringLiteral(".%1").arg(QCoreApplication::applicationPid());
    QFile::remove(native + suffix);
    if (!QFile::rename(native, native + suffix)) return windowsPath;
    return windowsPath + suffix;
}

}  // namespace modJobFiles
