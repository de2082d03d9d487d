/*
 * Answers questions about the user's locale, folders, account and operating system as display
 * texts in the form Windows uses. The locale getters ask QLocale or the platform layer anew at
 * each call and keep nothing. The folder and name getters mostly try an environment variable first
 * and fall back to what the platform reports. The version functions turn a version record into a
 * name through one shared table, and as a side effect set gIsNT and gOSShortCode.
 */
#include "common/get_infomation.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <optional>

#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/ui/dialogs/dialogs.h"

namespace {

QLocale userLocale() {
    return QLocale::system();
}

// Windows looks environment names up without regard to case.
std::optional<QString> environmentValue(const char* name) {
    // An unset variable gives nullopt rather than an empty text, so that callers can go on to
    // their next source.
    if (auto v = platform::sysinfo::environmentValue(name))
        return QString::fromStdString(platform::fs::toUtf8(*v));
    return std::nullopt;
}

// A field the locale leaves unset shows empty.
QString localeDigit(std::optional<int> value) {
    return value ? QString::number(*value) : QString();
}

// Qt writes "AP"/"ap" for the AM/PM marker and "t" for the time zone; the pictures the
// log shows use "tt" and have no zone.
QString windowsTimePicture(QString picture) {
    // The zone must go before the marker is rewritten, because this pattern would also remove a
    // "tt". "h:mm:ss AP t" becomes "h:mm:ss AP" here and "h:mm:ss tt" after the next line.
    picture.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b\\s*")));
    picture.replace(QRegularExpression(QStringLiteral("AP|ap")), QStringLiteral("tt"));
    return picture.trimmed();
}

// The first character of a picture that is not a field letter or a quote.
QString separatorOf(const QString& picture) {
    // "HH:mm:ss" gives ":" and "dd.MM.yyyy" gives ".". A blank counts as a separator too if it
    // comes first; a picture of letters alone gives an empty text.
    for (QChar c : picture)
        if (!c.isLetter() && c != QLatin1Char('\'')) return QString(c);
    return {};
}

}  // namespace

QString GetInfomation::GetPositiveSignPosition() const {
    return localeDigit(platform::sysinfo::numberFormat().positiveSignPosition);
}

QString GetInfomation::GetNegativeSignPosition() const {
    return localeDigit(platform::sysinfo::numberFormat().negativeSignPosition);
}

QString GetInfomation::GetNegativeSign() const {
    return userLocale().negativeSign();
}

QString GetInfomation::GetPositiveSign() const {
    return userLocale().positiveSign();
}

QString GetInfomation::GetLeadingZerosForDecimal() const {
    // Linux locales have no such setting: numbers always carry the zero before the
    // decimal separator.
    return QStringLiteral("1");
}

QString GetInfomation::GetNumberOfFractionalDigits() const {
    return localeDigit(platform::sysinfo::numberFormat().fractionalDigits);
}

QString GetInfomation::GetDigitGrouping() const {
    // POSIX repeats the last group size unless CHAR_MAX ends the list; Windows writes
    // repetition as a trailing ";0". A locale without grouping answers "0".
    const auto format = platform::sysinfo::numberFormat();
    // Without this the empty list would get its "0" below as a sign of repetition; the answer is
    // given directly instead.
    if (format.groupSizes.empty() && format.groupsRepeat) return QStringLiteral("0");
    QStringList sizes;
    for (char size : format.groupSizes) sizes << QString::number(static_cast<int>(size));
    const bool repeats = format.groupsRepeat;
    // Done only for a repeating list. Sizes 3 and 3 that repeat give "3;0", and 3 and 2 that
    // repeat give "3;2;0". Without repetition "3;3" must keep both entries, as it means two groups
    // and then no more.
    if (repeats) {
        // "3;3" repeated is the same as "3" repeated.
        while (sizes.size() >= 2 && sizes.last() == sizes.at(sizes.size() - 2)) sizes.removeLast();
        sizes << QStringLiteral("0");
    }
    return sizes.join(QLatin1Char(';'));
}

QString GetInfomation::GetThousandSeparator() const {
    return userLocale().groupSeparator();
}

QString GetInfomation::GetDecimalSeparator() const {
    return userLocale().decimalPoint();
}

QString GetInfomation::GetCurrencySymbol() const {
    return userLocale().currencySymbol(QLocale::CurrencySymbol);
}

// Months count from 1 to 12; QLocale answers a number outside that range with an empty text.
QString GetInfomation::monthName(int month, bool longName) const {
    return userLocale().monthName(month, longName ? QLocale::LongFormat : QLocale::ShortFormat);
}

// Days count from 1 for Monday to 7 for Sunday, as in QLocale, so a caller that starts its week at
// Sunday has to convert first.
QString GetInfomation::dayName(int day, bool longName) const {
    return userLocale().dayName(day, longName ? QLocale::LongFormat : QLocale::ShortFormat);
}

QString GetInfomation::GetTimeFormat() const {
    return windowsTimePicture(userLocale().timeFormat(QLocale::LongFormat));
}

// The date pictures are handed on as Qt writes them; only the time picture is translated.
QString GetInfomation::GetShortDateFormat() const {
    return userLocale().dateFormat(QLocale::ShortFormat);
}

QString GetInfomation::GetLongDateFormat() const {
    return userLocale().dateFormat(QLocale::LongFormat);
}

QString GetInfomation::GetTimeSeparator() const {
    // Taken from the translated picture, so the separator belongs to the format GetTimeFormat
    // shows.
    return separatorOf(GetTimeFormat());
}

QString GetInfomation::GetDateSeparator() const {
    return separatorOf(GetShortDateFormat());
}

QString GetInfomation::GetLanguage() const {
    QLocale l = userLocale();
    if (l.language() == QLocale::AnyLanguage) return {};
    // languageToString gives the English name of the language, whatever language the user has set.
    return QLocale::languageToString(l.language());
}

QString GetInfomation::GetCountry() const {
    QLocale l = userLocale();
    if (l.territory() == QLocale::AnyTerritory) return {};
    return QLocale::territoryToString(l.territory());
}

QString GetInfomation::TempDir() const {
    // Trailing backslashes are cut off, so a caller has to add one before a file name: "C:\Temp\"
    // becomes "C:\Temp".
    QString dir =
        environmentValue("temp").value_or(QString::fromStdString(platform::fs::tempFolder()));
    while (dir.endsWith(QLatin1Char('\\'))) dir.chop(1);
    if (!dir.isEmpty()) {
        // mkdir makes just the last folder of the path and fails when it exists already. Its
        // result is not looked at, so the returned text is no proof that the folder is there.
        const QString native = platform::fs::nativePath(dir);
        if (!native.isEmpty()) QDir().mkdir(native);
    }
    return dir;
}

QString GetInfomation::GetOS() const {
    if (auto v = environmentValue("os")) return *v;
    const auto k = platform::sysinfo::kernel();
    return k ? QString::fromStdString(k->systemName) : QString();
}

QString GetInfomation::GetUSERNAME() const {
    // The Windows name is tried first, then USER and LOGNAME, the names Unix systems use. With
    // none of them set the answer is empty.
    if (auto v = environmentValue("username")) return *v;
    if (auto v = environmentValue("user")) return *v;
    return environmentValue("logname").value_or(QString());
}

QString GetInfomation::GetSystemDrive() const {
    if (auto v = environmentValue("systemdrive")) return *v;
    std::string root = platform::fs::toWindows("/");
    // Keeps the letter and the colon of the drive that the root folder is mapped to: "Z:\" gives
    // "Z:".
    return QString::fromStdString(root.substr(0, 2));
}

QString GetInfomation::GetWinDir() const {
    // Linux has no Windows folder; only a value the user set is shown.
    return environmentValue("windir").value_or(QString());
}

// Unlike the other getters, this one shows a message box when it finds no folder, so calling it
// can interrupt the user.
QString GetInfomation::SystemDir() const {
    const std::string folder = platform::sysinfo::systemLibraryFolder();
    if (!folder.empty()) return QString::fromStdString(platform::fs::toWindows(folder));
    platform::ui::MsgBox(QStringLiteral("Cannot Get the Windows System Directory"),
                         platform::ui::mb::Critical, QStringLiteral("Warning"));
    return {};
}

namespace ModMainCode {

OsVersionInfo QueryOsVersion() {
    OsVersionInfo info;
    const auto k = platform::sysinfo::kernel();
    // Without kernel data the record keeps its defaults. The platformId is not set in this
    // function in either case, so versionName gets its default value.
    if (!k) return info;
    info.systemName = QString::fromStdString(k->systemName);
    // "6.1.0-18-amd64": major, minor and the third number as the build.
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    auto m = numbers.match(QString::fromStdString(k->release));
    // The second and third numbers are optional: a release "6.1" leaves the third capture empty,
    // and toInt makes that 0. Whatever follows the numbers is ignored.
    if (m.hasMatch()) {
        info.major = m.captured(1).toInt();
        info.minor = m.captured(2).toInt();
        info.build = m.captured(3).toInt();
    }
    return info;
}

namespace {

// The name the version table gives and whether the record is of the NT family. `versionText`
// selects the table of the version text, which also knows Windows Vista.
QString versionName(const OsVersionInfo& v, bool versionText, bool& nt) {
    // Cleared first, so the caller gets true only from the branches below that set it.
    nt = false;
    // The platform id picks the family: 1 covers Windows 95 to Me, told apart by the minor number,
    // and 2 covers NT and its successors. Another id takes the name the kernel reports.
    switch (v.platformId) {
        case 0:
            return QStringLiteral("Windows 3.1");
        case 1:
            if (v.minor == 0) return QStringLiteral("Windows 95");
            // Windows 9x keeps the major and minor numbers in the upper half of the build number,
            // so only the lower 16 bits are compared: 0x040A08AE has 0x08AE there, which is 2222.
            if (v.minor == 10)
                return (v.build & 0xFFFF) == 2222 ? QStringLiteral("Windows 98SE")
                                                  : QStringLiteral("Windows 98");
            if (v.minor == 90) return QStringLiteral("Windows Me");
            return QStringLiteral("Failed");
        case 2:
            // The comma expression sets the flag and then yields the name, so both happen in one
            // return.
            if (v.major == 3) return nt = true, QStringLiteral("Windows NT 3.51");
            if (v.major == 4) return nt = true, QStringLiteral("Windows NT 4.0");
            if (v.major == 5 && v.minor == 0) return nt = true, QStringLiteral("Windows 2000");
            if (v.major == 5 && v.minor == 1) return nt = true, QStringLiteral("Windows XP");
            if (v.major == 5 && v.minor == 2)
                return nt = true, QStringLiteral("Windows Server 2003");
            if (versionText && v.major == 6) return QStringLiteral("Windows Vista");
            return QStringLiteral("Failed");
        default:
            if (!v.systemName.isEmpty()) return v.systemName;
            return versionText ? QStringLiteral("Unknown") : QStringLiteral("Failed");
    }
}

// Looks the name up by its exact text, so a name changed in versionName has to be changed here as
// well. A name the table lacks, such as one taken from the kernel, gives an empty code.
QString shortCodeOf(const QString& name) {
    static const std::pair<const char*, const char*> codes[] = {
        {"Windows 95", "W95"},     {"Windows 98SE", "W98"},          {"Windows Me", "WME"},
        {"Windows NT 3.51", "NT"}, {"Windows NT 4.0", "NT"},         {"Windows 2000", "W2K"},
        {"Windows XP", "WXP"},     {"Windows Server 2003", "W2003"}, {"Windows Vista", "VISTA"},
    };
    for (const auto& [n, code] : codes)
        if (name == QLatin1String(n)) return QString::fromLatin1(code);
    return {};
}

}  // namespace

QString GetOSName(const OsVersionInfo& info) {
    bool nt = false;
    QString name = versionName(info, false, nt);
    // The flag is raised here but not lowered: after one NT record, a later record of another
    // family leaves it true.
    if (nt) gIsNT = true;
    if (name.isEmpty()) name = QStringLiteral("Failed");
    return name;
}

QString GetOSName() {
    return GetOSName(QueryOsVersion());
}

// For platform 2, version 5.1 and build 2600 the result is "Windows XP - Major 5, Minor 1, Build
// 2600, Platform iD 2", and gOSShortCode becomes "WXP". The build is printed whole, without the
// mask used for Windows 98.
QString GetOSVersionText(const OsVersionInfo& info) {
    gOSShortCode.clear();
    bool nt = false;
    QString name = versionName(info, true, nt);
    if (nt) gIsNT = true;
    if (name.isEmpty()) name = QStringLiteral("Failed");
    // Replaced at each call, unlike gIsNT, so the code belongs to the record described last.
    gOSShortCode = shortCodeOf(name);
    return name + QStringLiteral(" - Major ") + QString::number(info.major) +
           QStringLiteral(", Minor ") + QString::number(info.minor) + QStringLiteral(", Build ") +
           QString::number(info.build) + QStringLiteral(", Platform iD ") +
           QString::number(info.platformId);
}

QString GetOSVersionText() {
    return GetOSVersionText(QueryOsVersion());
}

}  // namespace ModMainCode
