#pragma once
// The cover cache's names, which the song player and the cover finder share.
#include <QString>

#include <optional>

namespace player {

// Cover cache: the folder "Mlw_img" in the temp folder and "<artist>_<album>.jpg" in it,
// with every ":" removed. A text that still holds a character which cannot stand in a file
// name (a path separator, * ? " < > |, a control character) or would make the name too long
// gives no name: nothing is filed or found for it, so a tag can never reach outside the
// folder.
QString coverCacheFolder(const QString& tempFolder);
std::optional<QString> coverCacheFileName(const QString& artist, const QString& album);
// The native path of the cache file, or empty when the texts give no usable name.
QString coverCachePath(const QString& tempFolder, const QString& artist, const QString& album);

}  // namespace player
