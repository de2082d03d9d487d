#pragma once
// Copying a song to its target without converting it. The copy is written beside the
// target and renamed into place when complete, so a failed copy never destroys an older
// file of the same name; it keeps the song's last-modified time, so that an unchanged
// song is recognised at the next export and not copied again.
#include <QString>
#include <filesystem>

namespace modPlainCopy {

// The file a copy goes to. The folder is resolved as the drive map resolves any path; the
// file name is matched without regard to letter case (an "A.MP3" already there is the
// target of "a.mp3") through one listing of each folder per run, kept up to date with
// the copies written, so that a folder that fills with thousands of songs is not read
// through again for every one of them. An empty path when the drive is unknown.
// With the song's source given, a name another song of this run already went to, in any
// letter case, is not shared: the song gets the first free " (2)", " (3)", ... before the
// extension, so two songs never end up as one file. The same song again keeps its target.
std::filesystem::path TargetPath(const QString& targetWindowsPath,
                                 const QString& sourceWindowsPath = {});
// Forgets the listings and the names given (a new run, or a test that changed the folders
// itself).
void ForgetTargetFolders();

// As the functions below, for a source in Windows form and a target from TargetPath.
bool SameFile(const QString& sourceWindowsPath, const std::filesystem::path& target);
QString CopyReplacing(const QString& sourceWindowsPath, const std::filesystem::path& target);

// True when the target exists with the same size and the same last-modified time (to the
// second) as the source.
bool SameFile(const QString& sourceWindowsPath, const QString& targetWindowsPath);

// Copies; the empty text on success, else the error's description.
QString CopyReplacing(const QString& sourceWindowsPath, const QString& targetWindowsPath);

// The size of a file in bytes; nothing when it cannot be read.
bool FileSize(const QString& windowsPath, qint64& size);

}  // namespace modPlainCopy
