/*
 * Appends event lines to a text log and, when the file does not exist yet, puts a description of
 * the PC in front of the first one. debugLog asks for the root on each call, turns it into a
 * native path, gathers the text in memory and hands it to AppendToFile in one go. The header comes
 * from InfoLogHeader, which walks two tables of labels and GetInfomation getters. The root source
 * is the state kept here between calls.
 */
#include "common/info_log.h"

#include <QDir>
#include <QFile>

#include "common/date_format.h"
#include "common/get_infomation.h"
#include "common/globals.h"
#include "common/paths.h"
#include "common/whole_file.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"

namespace ModMainCode {

namespace {

// The source lives in a function-local static, created at the first call, so the setter works
// however early it is called. Both the setter and debugLog reach it through this reference.
std::function<QString()>& rootSource() {
    static std::function<QString()> source;
    return source;
}

const QString kInfoLogName = QStringLiteral("Mellowin-Info.txt");

// Pads the name to 26 columns, so values begin at column 28 counted from 0: "Leading Zeros For
// Decimal" has 25 characters and gets one blank. A name longer than 26 would not be cut but would
// push its "=" to the right.
QString label(const char* name) {
    return QString::fromLatin1(name).leftJustified(26, QLatin1Char(' ')) + QStringLiteral("= ");
}

// The native file behind root & name; a bare name (no root yet) is in the current folder.
QString nativeLogPath(const QString& root) {
    if (root.isEmpty()) return QDir::current().filePath(kInfoLogName);
    // The two are joined without a separator: root "E:" gives "E:Mellowin-Info.txt".
    return platform::fs::nativePath(root + kInfoLogName);
}

}  // namespace

// An empty function, such as nullptr, removes the source, and debugLog then takes the root from
// iPod() again.
void setInfoLogRootSource(std::function<QString()> source) {
    rootSource() = std::move(source);
}

QString LogTimestamp(const QDateTime& when) {
    QTime t = when.time();
    // Milliseconds are not looked at, so 00:00:00.500 also counts as midnight.
    if (t.hour() == 0 && t.minute() == 0 && t.second() == 0)
        return QLocale::system().toString(when.date(), QLocale::ShortFormat);
    return GeneralDate(when);
}

QStringList InfoLogHeader() {
    GetInfomation info;
    using Getter = QString (GetInfomation::*)() const;
    // Pairs a label with a pointer to the getter that answers it, so a further header line needs
    // just a further row. Row order is line order.
    struct Line {
        const char* name;
        Getter get;
    };
    static const Line first[] = {
        {"Country", &GetInfomation::GetCountry},
        {"Language", &GetInfomation::GetLanguage},
        {"System Drive", &GetInfomation::GetSystemDrive},
        {"Win Dir", &GetInfomation::GetWinDir},
        {"Windows Temp Dir", &GetInfomation::TempDir},
        {"Win\\System Dir", &GetInfomation::SystemDir},
    };
    static const Line second[] = {
        {"Currency", &GetInfomation::GetCurrencySymbol},
        {"Date Separator", &GetInfomation::GetDateSeparator},
        {"Decimal Separator", &GetInfomation::GetDecimalSeparator},
        {"Digit Grouping", &GetInfomation::GetDigitGrouping},
        {"Leading Zeros For Decimal", &GetInfomation::GetLeadingZerosForDecimal},
        {"Long Date Format", &GetInfomation::GetLongDateFormat},
        {"Long Month 1", &GetInfomation::GetLongMonthName1},
        {"Long Month 2", &GetInfomation::GetLongMonthName2},
        {"Long Month 3", &GetInfomation::GetLongMonthName3},
        {"Long Month 4", &GetInfomation::GetLongMonthName4},
        {"Long Month 5", &GetInfomation::GetLongMonthName5},
        {"Long Month 6", &GetInfomation::GetLongMonthName6},
        {"Long Month 7", &GetInfomation::GetLongMonthName7},
        {"Long Month 8", &GetInfomation::GetLongMonthName8},
        {"Long Month 9", &GetInfomation::GetLongMonthName9},
        {"Long Month 10", &GetInfomation::GetLongMonthName10},
        {"Long Month 11", &GetInfomation::GetLongMonthName11},
        {"Long Month 12", &GetInfomation::GetLongMonthName12},
        {"Long Day 1", &GetInfomation::GetLongNameDay1},
        {"Long Day 2", &GetInfomation::GetLongNameDay2},
        {"Long Day 3", &GetInfomation::GetLongNameDay3},
        {"Long Day 4", &GetInfomation::GetLongNameDay4},
        {"Long Day 5", &GetInfomation::GetLongNameDay5},
        {"Long Day 6", &GetInfomation::GetLongNameDay6},
        {"Long Day 7", &GetInfomation::GetLongNameDay7},
        {"Negative Sign", &GetInfomation::GetNegativeSign},
        {"Negative Sign Position", &GetInfomation::GetNegativeSignPosition},
        {"Number Fractional Digits", &GetInfomation::GetNumberOfFractionalDigits},
        {"Positive Sign", &GetInfomation::GetPositiveSign},
        {"Positive Sign Position", &GetInfomation::GetPositiveSignPosition},
        {"Short Date Format", &GetInfomation::GetShortDateFormat},
        {"Short Month 1", &GetInfomation::GetShortMonthName1},
        {"Short Month 2", &GetInfomation::GetShortMonthName2},
        {"Short Month 3", &GetInfomation::GetShortMonthName3},
        {"Short Month 4", &GetInfomation::GetShortMonthName4},
        {"Short Month 5", &GetInfomation::GetShortMonthName5},
        {"Short Month 6", &GetInfomation::GetShortMonthName6},
        {"Short Month 7", &GetInfomation::GetShortMonthName7},
        {"Short Month 8", &GetInfomation::GetShortMonthName8},
        {"Short Month 9", &GetInfomation::GetShortMonthName9},
        {"Short Month 10", &GetInfomation::GetShortMonthName10},
        {"Short Month 11", &GetInfomation::GetShortMonthName11},
        {"Short Month 12", &GetInfomation::GetShortMonthName12},
        {"Short Day 1", &GetInfomation::GetShortNameDay1},
        {"Short Day 2", &GetInfomation::GetShortNameDay2},
        {"Short Day 3", &GetInfomation::GetShortNameDay3},
        {"Short Day 4", &GetInfomation::GetShortNameDay4},
        {"Short Day 5", &GetInfomation::GetShortNameDay5},
        {"Short Day 6", &GetInfomation::GetShortNameDay6},
        {"Short Day 7", &GetInfomation::GetShortNameDay7},
        {"Thousand Separator", &GetInfomation::GetThousandSeparator},
        {"Time Format", &GetInfomation::GetTimeFormat},
        {"Time Separator", &GetInfomation::GetTimeSeparator},
    };
    QStringList lines;
    for (const auto& l : first) lines << label(l.name) + (info.*l.get)();
    lines << QStringLiteral("----------------");
    for (const auto& l : second) lines << label(l.name) + (info.*l.get)();
    // Comes from a free function, so it has no row in the tables. The 6 rows, the dashes, the 53
    // rows and this line make the 61 lines of the header.
    lines << label("OS Version") + GetOSVersionText();
    return lines;
}

void debugLog(const QString& module, const QString& message, const QString& detail) {
    try {
        // A source that is set decides even when it answers with an empty root; iPod() is asked
        // only when there is none.
        QString root = rootSource() ? rootSource()() : iPod().root;
        QString path = root + kInfoLogName;
        QString native = nativeLogPath(root);
        if (native.isEmpty()) return;
        // PathExists gets the path in its drive-letter form; a bare name has no drive and is
        // looked up as the native file in the current folder.
        bool exists = root.isEmpty() ? QFile::exists(native) : PathExists(path);
        QByteArray text;
        if (!exists)
            for (const QString& line : InfoLogHeader())
                text += (line + QStringLiteral("\r\n")).toUtf8();
        // Both blanks are written even when message or detail is empty, so "Error text" with
        // neither ends in two blanks.
        text += (LogTimestamp(QDateTime::currentDateTime()) + QStringLiteral("> ") + module +
                 QLatin1Char(' ') + message + QLatin1Char(' ') + detail + QStringLiteral("\r\n"))
                    .toUtf8();
        // On the iPod beneath its root: a link planted under the log's name is never
        // written through.
        AppendToFile(native.toStdString(), text);
    } catch (...) {
        // The log is a diagnostic aid; failing to write it must not disturb the caller.
    }
}

}  // namespace ModMainCode
