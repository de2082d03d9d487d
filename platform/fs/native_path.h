#pragma once
// The Qt side of the drive map, for code that holds its paths as QString. Kept apart from
// fs.h so that the programs without Qt (the stream server, the tag library) stay free of it.
#include <QString>

namespace platform::fs {

// The native form of a path the suite writes the Windows way ("E:\iPod_Control\x.mp3"). A
// path that is native already (it starts with '/') passes unchanged, so callers need not
// know which form they were handed. Empty when the path is empty, names no mapped drive,
// or is a network path: opening an empty name fails, as the original's call did.
QString nativePath(const QString& path);

// A path as a user types it into a field that takes the Windows form: what the desktop shows
// ("/home/me/Music", "~/Music") becomes its Windows form ("Z:\home\me\Music"), blanks around
// it dropped; any other text passes unchanged, so a Windows path typed stays as typed.
QString typedPath(const QString& text);

}  // namespace platform::fs
