#pragma once
// What the info log's header tells about the PC: the user's regional settings, the
// system folders and the system's version. Every member asks the system afresh; an
// answer the system cannot give is the empty text.
#include <QString>
#include <cstdint>

#include "common/globals.h"  // gIsNT, gOSShortCode

class GetInfomation {
public:
    // Numbers and currency.
    QString GetPositiveSignPosition() const;
    QString GetNegativeSignPosition() const;
    QString GetNegativeSign() const;
    QString GetPositiveSign() const;
    QString GetLeadingZerosForDecimal() const;
    QString GetNumberOfFractionalDigits() const;
    QString GetDigitGrouping() const;
    QString GetThousandSeparator() const;
    QString GetDecimalSeparator() const;
    QString GetCurrencySymbol() const;

    // Month names, 1 = January.
    QString GetShortMonthName1() const { return monthName(1, false); }
    QString GetShortMonthName2() const { return monthName(2, false); }
    QString GetShortMonthName3() const { return monthName(3, false); }
    QString GetShortMonthName4() const { return monthName(4, false); }
    QString GetShortMonthName5() const { return monthName(5, false); }
    QString GetShortMonthName6() const { return monthName(6, false); }
    QString GetShortMonthName7() const { return monthName(7, false); }
    QString GetShortMonthName8() const { return monthName(8, false); }
    QString GetShortMonthName9() const { return monthName(9, false); }
    QString GetShortMonthName10() const { return monthName(10, false); }
    QString GetShortMonthName11() const { return monthName(11, false); }
    QString GetShortMonthName12() const { return monthName(12, false); }
    QString GetLongMonthName1() const { return monthName(1, true); }
    QString GetLongMonthName2() const { return monthName(2, true); }
    QString GetLongMonthName3() const { return monthName(3, true); }
    QString GetLongMonthName4() const { return monthName(4, true); }
    QString GetLongMonthName5() const { return monthName(5, true); }
    QString GetLongMonthName6() const { return monthName(6, true); }
    QString GetLongMonthName7() const { return monthName(7, true); }
    QString GetLongMonthName8() const { return monthName(8, true); }
    QString GetLongMonthName9() const { return monthName(9, true); }
    QString GetLongMonthName10() const { return monthName(10, true); }
    QString GetLongMonthName11() const { return monthName(11, true); }
    QString GetLongMonthName12() const { return monthName(12, true); }

    // Day names, 1 = Monday ... 7 = Sunday.
    QString GetLongNameDay1() const { return dayName(1, true); }
    QString GetLongNameDay2() const { return dayName(2, true); }
    QString GetLongNameDay3() const { return dayName(3, true); }
    QString GetLongNameDay4() const { return dayName(4, true); }
    QString GetLongNameDay5() const { return dayName(5, true); }
    QString GetLongNameDay6() const { return dayName(6, true); }
    QString GetLongNameDay7() const { return dayName(7, true); }
    QString GetShortNameDay1() const { return dayName(1, false); }
    QString GetShortNameDay2() const { return dayName(2, false); }
    QString GetShortNameDay3() const { return dayName(3, false); }
    QString GetShortNameDay4() const { return dayName(4, false); }
    QString GetShortNameDay5() const { return dayName(5, false); }
    QString GetShortNameDay6() const { return dayName(6, false); }
    QString GetShortNameDay7() const { return dayName(7, false); }

    // Date and time pictures in the d/M/y, h/H/m/s, tt notation.
    QString GetTimeFormat() const;
    QString GetShortDateFormat() const;
    QString GetLongDateFormat() const;
    QString GetTimeSeparator() const;
    QString GetDateSeparator() const;

    // English names.
    QString GetLanguage() const;
    QString GetCountry() const;

    // The Windows environment names are honoured when set (in any letter case); otherwise
    // the Linux counterpart answers: the suite's private temp folder, the system's name,
    // the login name, the drive that holds "/".
    // Without its trailing backslashes; the folder is created when missing.
    QString TempDir() const;
    QString GetOS() const;
    QString GetUSERNAME() const;
    QString GetSystemDrive() const;
    QString GetWinDir() const;
    // The folder of the system's shared libraries, in Windows form.
    QString SystemDir() const;

private:
    QString monthName(int month, bool longName) const;
    QString dayName(int day, bool longName) const;
};

namespace ModMainCode {

// The system's version record, as the version table reads it.
struct OsVersionInfo {
    std::int32_t platformId = -1;
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t build = 0;
    // The running system's own name; used where the table has no name.
    QString systemName;
};
// The running system: Linux has no Windows platform identifier (-1); its kernel release
// gives the numbers.
OsVersionInfo QueryOsVersion();

QString GetOSName(const OsVersionInfo& info);
QString GetOSName();
// "<name> - Major 5, Minor 1, Build 2600, Platform iD 2".
QString GetOSVersionText(const OsVersionInfo& info);
QString GetOSVersionText();

}  // namespace ModMainCode
