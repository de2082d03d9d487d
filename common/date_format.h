#pragma once
// Dates and times as the suite writes them into logs and settings: the system's general
// date format, that is the locale's short date followed by its time with seconds.
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace ModMainCode {

QString GeneralDate(const QDateTime& when, const QLocale& locale = QLocale::system());

}  // namespace ModMainCode
