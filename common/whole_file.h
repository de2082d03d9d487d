#pragma once
// Writing a small file (a batch the suite runs) whole or not at all, and the other plain file
// work of the suite's programs on a path that may be on the iPod: there it goes beneath the
// session's iPod root, never through a link and never into a folder the iPod left.
#include <QByteArray>
#include <QString>
#include <filesystem>
#include <optional>

#include "platform/fs/ipod_root.h"

namespace ModMainCode {

// Writes `bytes` to `native` through a temp file renamed into place, and checks that the
// disk holds all of them: on a full file system the commit can report success for a file
// left short or empty, and such a file is removed. Nothing when written; else what went
// wrong, for the user. A file kept only while the program runs is not waited onto the disk.
std::optional<QString> WriteFileWhole(const std::filesystem::path& native, const QByteArray& bytes,
                                      platform::fs::Kept kept = platform::fs::Kept::AcrossCrashes);

// Adds `bytes` at the end of the file (made when missing). Nothing when all were written;
// else what went wrong, for the user.
std::optional<QString> AppendToFile(const std::filesystem::path& native, const QByteArray& bytes);

// The bytes of a plain file (never one a link at its name leads to); nothing when it cannot
// be read whole, and then in `reason` why, in words for the user.
std::optional<QByteArray> ReadFileWhole(const std::filesystem::path& native,
                                        QString* reason = nullptr);

// open(2) as the suite's programs read and write a file that may be on the iPod: there beneath
// the session's iPod root, a link on the way failing with ELOOP; elsewhere a plain open. -1
// with errno set (ENODEV when the session's iPod is gone); the caller owns the descriptor.
int OpenFile(const std::filesystem::path& native, int flags);

// Removes the file (a link at its name is removed, never what it leads to). False when
// nothing was removed.
bool RemoveFile(const std::filesystem::path& native);

// Renames the file `from` to `to`, a link at its name moved as the link; never over a file
// already at `to`. Nothing when moved; else what went wrong, for the user.
std::optional<QString> MoveFileAside(const std::filesystem::path& from,
                                     const std::filesystem::path& to);

// Copies the file `from` to `to` through a part file beside `to` renamed into place, so a
// cut copy leaves the file there as it was; the part's name is one the file system takes
// however long the name of `to` is. Nothing when copied; else what went wrong, and in
// `reason` the system's own words for it.
std::optional<QString> CopyFileWhole(const std::filesystem::path& from,
                                     const std::filesystem::path& to, QString* reason = nullptr);

}  // namespace ModMainCode
