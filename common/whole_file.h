#pragma once
// Writing a small file (a batch the suite runs) whole or not at all.
#include <QByteArray>
#include <QString>
#include <filesystem>
#include <optional>

namespace ModMainCode {

// Writes `bytes` to `native` through a temp file renamed into place, and checks that the
// disk holds all of them: on a full file system the commit can report success for a file
// left short or empty, and such a file is removed. Nothing when written; else what went
// wrong, for the user.
std::optional<QString> WriteFileWhole(const std::filesystem::path& native, const QByteArray& bytes);

}  // namespace ModMainCode
