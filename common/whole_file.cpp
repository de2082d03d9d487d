#include "common/whole_file.h"

#include <QSaveFile>

namespace ModMainCode {

std::optional<QString> WriteFileWhole(const std::filesystem::path& native,
                                      const QByteArray& bytes) {
    const QString name = QString::fromStdString(native.string());
    QSaveFile f(name);
    // The bytes must have reached the temp file before it replaces the file there: a
    // commit can report success for a temp file the disk cut short.
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("Could not write %1: %2").arg(name, f.errorString());
    if (f.write(bytes) != bytes.size() || !f.flush() || f.size() != bytes.size()) {
        // A short write says little more than that the bytes did not all arrive.
        f.cancelWriting();
        return QStringLiteral(
                   "Could not write %1: the disk did not take all of it (it may be "
                   "full)")
            .arg(name);
    }
    if (!f.commit()) return QStringLiteral("Could not write %1: %2").arg(name, f.errorString());
    // What is on the disk is what counts.
    std::error_code ec;
    if (std::filesystem::file_size(native, ec) != static_cast<std::uintmax_t>(bytes.size()) || ec) {
        // A batch cut short would run a cut command line: none is left to run.
        std::filesystem::remove(native, ec);
        return QStringLiteral("Could not write %1: the disk is full").arg(name);
    }
    return std::nullopt;
}

}  // namespace ModMainCode
