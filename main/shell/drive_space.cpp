/*
 * Turns a drive's byte counts into the percentage, colour and size text to show.
 */
#include "main/shell/drive_space.h"

#include <QLocale>

#include "main/shell/shell_layout.h"

namespace shell {

QString FormatByteSize(double bytes) {
    const QLocale locale = QLocale::system();
    if (bytes >= 1073741824.0)
        return locale.toString(bytes / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
    if (bytes >= 1048576.0)
        return locale.toString(bytes / 1048576.0, 'f', 2) + QStringLiteral(" MB");
    if (bytes >= 1024.0) return locale.toString(bytes / 1024.0, 'f', 2) + QStringLiteral(" KB");
    if (bytes < 0) return QStringLiteral("0 Bytes");
    return QString::number(static_cast<long long>(bytes)) + QStringLiteral(" Bytes");
}

SpaceShown driveSpace(std::optional<std::uint64_t> total, std::uint64_t available) {
    SpaceShown s;
    // A missing drive keeps the defaults: 0 %, the normal colour and no text.
    if (!total) return s;
    if (*total > 0) {
        // Subtracting as doubles keeps an available figure above the total from wrapping round to
        // a huge unsigned number.
        const double used = static_cast<double>(*total) - static_cast<double>(available);
        s.percent = static_cast<int>(roundHalfEven(100.0 * (used / static_cast<double>(*total))));
    }
    // The rounded figure decides: 90.4 becomes 90 and keeps the normal colour, 90.6 becomes 91 and
    // turns red.
    if (s.percent > 90) s.color = kSpaceColorFull;
    s.sizeText = FormatByteSize(static_cast<double>(*total));
    return s;
}

}  // namespace shell
