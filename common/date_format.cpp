#include "common/date_format.h"

#include <QRegularExpression>

namespace ModMainCode {

QString GeneralDate(const QDateTime& when, const QLocale& locale) {
    // The locale's long time format carries the seconds, and also a time-zone name that
    // a general date never shows.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), timeFormat.trimmed());
}

}  // namespace ModMainCode
