#include "common/cover_names.h"

#include <QDir>

namespace player {

namespace {

// Characters a file name of the cache cannot hold; "/" and "\" above all, so that no tag
// names a path outside the folder.
bool unusableInName(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
        switch (c.unicode()) {
            case '\\':
            case '/':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
                return true;
            default:
                break;
        }
    }
    return false;
}

}  // namespace

QString coverCacheFolder(const QString& tempFolder) {
    QString folder = tempFolder;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + QStringLiteral("Mlw_img");
}

std::optional<QString> coverCacheFileName(const QString& artist, const QString& album) {
    QString a = artist, b = album;
    a.remove(QLatin1Char(':'));
    b.remove(QLatin1Char(':'));
    if (unusableInName(a) || unusableInName(b)) return std::nullopt;
    const QString name = a + QLatin1Char('_') + b + QStringLiteral(".jpg");
    // A file system takes 255 bytes a name.
    if (name.toUtf8().size() > 255) return std::nullopt;
    return name;
}

QString coverCachePath(const QString& tempFolder, const QString& artist, const QString& album) {
    const auto name = coverCacheFileName(artist, album);
    if (!name) return {};
    const QString folder = QDir::cleanPath(coverCacheFolder(tempFolder));
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + *name);
    // The name holds no separator, so it stays in the folder; checked all the same.
    if (!path.startsWith(folder + QLatin1Char('/'))) return {};
    return path;
}

}  // namespace player
