#include "common/itunes_text.h"

#include <QLocale>
#include <cmath>

namespace modFindiTunesXML {

namespace {

QString replacementFor(int code, bool withSemicolon) {
    if (code == 45) return QStringLiteral("_");
    if (code == 59 && !withSemicolon) return {};
    return QString(QChar(code));
}

}  // namespace

QString DecodeNumericEntities(const QString& text) {
    // Most texts hold nothing to change: they come back shared, without a copy.
    bool plain = true;
    for (const QChar *p = text.constData(), *end = p + text.size(); p < end && plain; ++p)
        plain = *p != QLatin1Char('/') && *p != QLatin1Char('\\') && *p != QLatin1Char('&');
    if (plain) return text;
    QString out = text;
    // Almost no title holds a reference; those that do are rare enough to take the
    // replacements one by one, in their order, so chained references come out the same.
    if (out.contains(QLatin1String("&#"))) {
        for (bool withSemicolon : {true, false})
            for (int code = 32; code <= 64; ++code) {
                QString from = QStringLiteral("&#") + QString::number(code);
                if (withSemicolon) from += QLatin1Char(';');
                if (out.contains(from)) out.replace(from, replacementFor(code, withSemicolon));
            }
    }
    if (out.contains(QLatin1Char('/'))) out.replace(QLatin1Char('/'), QLatin1Char('-'));
    if (out.contains(QLatin1Char('\\'))) out.replace(QLatin1Char('\\'), QLatin1Char('-'));
    return out;
}

QString FormatByteSize(double bytes) {
    if (!std::isfinite(bytes)) return QStringLiteral("0 Bytes");
    static const QLocale locale = [] {
        QLocale l = QLocale::system();
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        return l;
    }();
    struct Unit {
        double from;
        const char* suffix;
    };
    static const Unit units[] = {{1073741824.0, " GB"}, {1048576.0, " MB"}, {1024.0, " KB"}};
    for (const Unit& u : units)
        if (bytes >= u.from)
            return locale.toString(bytes / u.from, 'f', 2) + QLatin1String(u.suffix);
    return QString::number(static_cast<qint64>(std::llround(bytes))) + QStringLiteral(" Bytes");
}

}  // namespace modFindiTunesXML
