/*
 * Turns numeric codes and block counts into display text, keeping no state between calls. The code
 * tables are plain switches whose default gives a text for any unlisted number, so an unexpected
 * code still shows something. The track and space lines are built from the two number formatters,
 * which keeps block figures at the same eight-digit minimum in both.
 */
#include "job-files/disc_texts.h"

namespace modDiscTexts {

QString ConvertBytesToMBString(double bytes) {
    return QString::number(bytes / 1048576.0, 'f', 2) + QStringLiteral(" MB");
}

// The width is a minimum: 7 with 2 digits gives "07", while 123 stays "123" and is not cut.
QString ZeroPadded(std::int64_t value, int digits) {
    return QStringLiteral("%1").arg(value, digits, 10, QLatin1Char('0'));
}

// The codes are not contiguous: 11 to 13 fall through to the default, and 255 has a text of its
// own.
QString MediaTypeText(int code) {
    switch (code) {
        case 0:
            return QStringLiteral("No Media");
        case 1:
            return QStringLiteral("DVD-ROM");
        case 2:
            return QStringLiteral("DVD-RAM");
        case 3:
            return QStringLiteral("DVD-R");
        case 4:
            return QStringLiteral("DVD-R/W");
        case 5:
            return QStringLiteral("DVD+R/W");
        case 6:
            return QStringLiteral("DVD+R");
        case 7:
            return QStringLiteral("DVD-R Dual Layer");
        case 8:
            return QStringLiteral("DVD+R Dual Layer");
        case 9:
            return QStringLiteral("CD-R/W");
        case 10:
            return QStringLiteral("CD-R");
        case 14:
            return QStringLiteral("BD-R(Blu-Ray)");
        case 15:
            return QStringLiteral("BD-RE(Blu-Ray)");
        case 16:
            return QStringLiteral("BD-ROM(Blu-Ray)");
        case 255:
            return QStringLiteral("CDROM");
        default:
            return QStringLiteral("Unknown");
    }
}

// The flag is written on every call, so the pointer must be valid. For code 3 the returned text is
// empty, and the flag tells the caller not to put it on the label.
QString DiscStatusText(int code, bool* unchanged) {
    *unchanged = code == 3;
    switch (code) {
        case 0:
            return QStringLiteral("Empty Disc.");
        case 1:
            return QStringLiteral("Incomplete Disc.");
        case 2:
            return QStringLiteral("Completed Disc.");
        case 3:
            return {};
        default:
            return QStringLiteral("Unknown Status.");
    }
}

// 255 is a listed code with its own text, distinct from the default for unlisted ones.
QString CdDiscTypeText(int code) {
    switch (code) {
        case 0:
            return QStringLiteral("CDROM / CDDA Format.");
        case 16:
            return QStringLiteral("CDI Format.");
        case 32:
            return QStringLiteral("CDROM XA Format.");
        case 255:
            return QStringLiteral("Unknown");
        default:
            return QStringLiteral("N/A.");
    }
}

QString LastSessionStatusText(int code) {
    switch (code) {
        case 0:
            return QStringLiteral("Empty Session.");
        case 1:
            return QStringLiteral("Incomplete Session.");
        case 2:
            return QStringLiteral("Reserved Session.");
        case 3:
            return QStringLiteral("Complete Session.");
        default:
            return QStringLiteral("Status Unknown.");
    }
}

// Track 1 at block 0 with 1000 blocks of audio gives "Track 01 - LBA:00000000
// Size:00001000(Audio)". For audio the file system bits are ignored.
QString TrackNodeText(int track, std::int64_t startBlock, std::int64_t sizeBlocks, bool audio,
                      int fileSystems, bool empty) {
    QString text = QStringLiteral("Track ") + ZeroPadded(track, 2) + QStringLiteral(" - LBA:") +
                   ZeroPadded(startBlock, 8) + QStringLiteral(" Size:") + ZeroPadded(sizeBlocks, 8);
    if (audio) {
        text += QStringLiteral("(Audio)");
    } else {
        text += QStringLiteral("(Data)");
        // Each bit is tested separately, so a value of 3 lists both ISO9660 and JOLIET.
        if (fileSystems & 1) text += QStringLiteral(" ISO9660 ");
        if (fileSystems & 2) text += QStringLiteral(" JOLIET ");
        if (fileSystems & 4) text += QStringLiteral(" UDF ");
    }
    if (empty) text += QStringLiteral(" Empty ");
    return text;
}

QString SpaceText(std::int64_t blocks) {
    // The count becomes a double before multiplying, so the product cannot overflow an integer.
    // 512 blocks give "1.00 MB (00000512 Blocks)".
    return ConvertBytesToMBString(double(blocks) * 2048.0) + QStringLiteral(" (") +
           ZeroPadded(blocks, 8) + QStringLiteral(" Blocks)");
}

}  // namespace modDiscTexts
