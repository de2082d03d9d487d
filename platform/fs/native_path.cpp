/*
 * Converts QString paths between the Windows and native forms by handing them to the drive map as
 * UTF-8 std::string.
 */
#include "platform/fs/native_path.h"

#include "platform/fs/fs.h"

#include <filesystem>

namespace platform::fs {

QString nativePath(const QString& path) {
    if (path.isEmpty()) return {};
    if (path.startsWith(QLatin1Char('/'))) return path;
    const auto native = toNative(path.toStdString());
    return native ? QString::fromStdString(native->string()) : QString();
}

QString typedPath(const QString& text) {
    QString path = text.trimmed();
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) {
        const QByteArray home = qgetenv("HOME");
        if (home.isEmpty()) return text;
        // mid(1) drops only the tilde: with HOME at /home/me, "~/Music" becomes "/home/me/Music"
        // and a bare "~" the home folder itself.
        path = QString::fromUtf8(home) + path.mid(1);
    }
    if (!path.startsWith(QLatin1Char('/'))) return text;
    return QString::fromStdString(toWindows(std::filesystem::path(path.toStdString())));
}

}  // namespace platform::fs
