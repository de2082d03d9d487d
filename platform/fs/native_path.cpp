#include "platform/fs/native_path.h"

#include "platform/fs/fs.h"

namespace platform::fs {

QString nativePath(const QString& path) {
    if (path.isEmpty()) return {};
    if (path.startsWith(QLatin1Char('/'))) return path;
    const auto native = toNative(path.toStdString());
    return native ? QString::fromStdString(native->string()) : QString();
}

}  // namespace platform::fs
