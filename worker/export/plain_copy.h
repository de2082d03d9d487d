#pragma once
// Copying a song to its target without converting it. The copy is written beside the
// target and renamed into place when complete, so a failed copy never destroys an older
// file of the same name; it keeps the song's last-modified time, so that an unchanged
// song is recognised at the next export and not copied again.
#include <QString>

namespace modPlainCopy {

// True when the target exists with the same size and the same last-modified time (to the
// second) as the source.
bool SameFile(const QString& sourceWindowsPath, const QString& targetWindowsPath);

// Copies; the empty text on success, else the error's description.
QString CopyReplacing(const QString& sourceWindowsPath, const QString& targetWindowsPath);

// The size of a file in bytes; nothing when it cannot be read.
bool FileSize(const QString& windowsPath, qint64& size);

}  // namespace modPlainCopy
