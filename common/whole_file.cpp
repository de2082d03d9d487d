#include "common/whole_file.h"

#include <QSaveFile>
#include <cerrno>
#include <cstring>

#include "common/ipod_session.h"

namespace ModMainCode {

std::optional<QString> WriteFileWhole(const std::filesystem::path& native,
                                      const QByteArray& bytes) {
    const QString name = QString::fromStdString(native.string());
    // On the iPod the file is written beneath its root: never through a link planted there,
    // never into the folder an unmounted iPod left behind.
    if (const auto ipod = IPodSessionHolding(native)) {
        try {
            if (ipod->replaceFile(native,
                                  std::string_view(bytes.constData(), std::size_t(bytes.size()))))
                return std::nullopt;
            return QStringLiteral("Could not write %1: %2")
                .arg(name, QString::fromLocal8Bit(std::strerror(errno)));
        } catch (const platform::fs::IpodGone&) {
            return QStringLiteral("Could not write %1: the iPod has been disconnected from the PC")
                .arg(name);
        } catch (const std::exception& e) {
            return QStringLiteral("Could not write %1: %2").arg(name, QString::fromUtf8(e.what()));
        }
    }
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
