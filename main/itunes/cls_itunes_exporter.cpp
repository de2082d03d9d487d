/*
 * Turns text into link form one UTF-16 unit at a time, so a character beyond U+FFFF comes out as
 * two escapes, one per surrogate.
 */
#include "main/itunes/cls_itunes_exporter.h"

namespace clsITunesExporter {

QString URLEncode(const QString& text) {
    QString out;
    out.reserve(text.size() * 3);
    for (QChar c : text) {
        ushort u = c.unicode();
        bool keep = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
        if (keep)
            out += c;
        else
            out += QLatin1Char('%') + QString::number(u, 16).toUpper();
    }
    return out;
}

}  // namespace clsITunesExporter
