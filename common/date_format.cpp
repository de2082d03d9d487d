#include "common/date_format.h"

#include <QRegularExpression>

namespace ModMainCode {

QString GeneralDate(const QDateTime& when, const QLocale& locale) {
    // The locale's long time format carries the seconds, and also a time-zone name that
    // a general date never shows.
    // Made once: a log writes a general date a line, and making the expression anew each
    // time cost more than the rest of the line.
    static const QRegularExpression zoneName(QStringLiteral("\\s*t+\\s*"));
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(zoneName);
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), timeFormat.trimmed());
}

}  // namespace ModMainCode
