/*
 * Checks the Windows version table on made-up version records, then the environment and folder
 * answers on the machine the test runs on. The table's results come back partly as text and partly
 * through the globals gIsNT and gOSShortCode, so the order of the calls matters. The folder tests
 * change process-wide state, namely environment variables, the drive map and the dialogs instance;
 * the drive map is reloaded after each change of MELLOWIN_DRIVES so that the change takes effect.
 */
#include "common/get_infomation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"

using ModMainCode::OsVersionInfo;

TEST(OsVersionTest, NamesShortCodesAndNtFlag) {
    // The two name columns differ where the two functions do: for platform 2, version 6.0,
    // GetOSName answers "Failed" while the version text starts with "Windows Vista".
    struct Case {
        OsVersionInfo info;
        const char* name;
        const char* versionName;
        const char* shortCode;
        bool nt;
    };
    // The 98SE row carries 4 and 10 in the upper bytes of its build, and the text prints that
    // number whole: 4 * 16777216 + 10 * 65536 + 2222 = 67766446.
    const Case cases[] = {
        {{0, 3, 10, 0, {}}, "Windows 3.1", "Windows 3.1", "", false},
        {{1, 4, 0, 950, {}}, "Windows 95", "Windows 95", "W95", false},
        {{1, 4, 10, (4 << 24) | (10 << 16) | 2222, {}},
         "Windows 98SE",
         "Windows 98SE",
         "W98",
         false},
        {{1, 4, 10, 1998, {}}, "Windows 98", "Windows 98", "", false},
        {{1, 4, 90, 3000, {}}, "Windows Me", "Windows Me", "WME", false},
        {{1, 4, 50, 0, {}}, "Failed", "Failed", "", false},
        {{2, 3, 51, 1057, {}}, "Windows NT 3.51", "Windows NT 3.51", "NT", true},
        {{2, 4, 0, 1381, {}}, "Windows NT 4.0", "Windows NT 4.0", "NT", true},
        {{2, 5, 0, 2195, {}}, "Windows 2000", "Windows 2000", "W2K", true},
        {{2, 5, 1, 2600, {}}, "Windows XP", "Windows XP", "WXP", true},
        {{2, 5, 2, 3790, {}}, "Windows Server 2003", "Windows Server 2003", "W2003", true},
        {{2, 6, 0, 6000, {}}, "Failed", "Windows Vista", "VISTA", false},
        {{7, 1, 0, 0, {}}, "Failed", "Unknown", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.versionName);
        // The flag is never set back by GetOSName, so without this the Vista row would inherit
        // true from the NT rows before it.
        ModMainCode::gIsNT = false;
        // A leftover code shows that rows without one empty the variable rather than leave it
        // alone.
        ModMainCode::gOSShortCode = QStringLiteral("stale");
        EXPECT_EQ(ModMainCode::GetOSName(c.info), QString::fromLatin1(c.name));
        EXPECT_EQ(ModMainCode::gIsNT, c.nt);
        QString text = ModMainCode::GetOSVersionText(c.info);
        EXPECT_EQ(text, QStringLiteral("%1 - Major %2, Minor %3, Build %4, Platform iD %5")
                            .arg(QString::fromLatin1(c.versionName))
                            .arg(c.info.major)
                            .arg(c.info.minor)
                            .arg(c.info.build)
                            .arg(c.info.platformId));
        // Checked after GetOSVersionText, which is the call that settles the code.
        EXPECT_EQ(ModMainCode::gOSShortCode, QString::fromLatin1(c.shortCode));
    }
    // Once recognised, the NT flag is never set back.
    ModMainCode::GetOSName({2, 5, 1, 2600, {}});
    ModMainCode::GetOSName({1, 4, 0, 950, {}});
    EXPECT_TRUE(ModMainCode::gIsNT);
}

TEST(OsVersionTest, TheRunningSystemIsNamedByItself) {
    QString text = ModMainCode::GetOSVersionText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Linux - Major "))) << text.toStdString();
}

TEST(GetInfomationTest, TempDirFromTheEnvironment) {
    testing_support::TempDir dir;
    setenv("MELLOWIN_DRIVES", ("T:=" + dir.path().string()).c_str(), 1);
    platform::fs::DriveMap::reload();
    GetInfomation info;
    // Whatever spelling of the variable the environment has goes first.
    for (const char* name : {"TEMP", "temp", "Temp", "TeMp"}) unsetenv(name);

    // Any letter case of the name; trailing backslashes go; the folder is made.
    setenv("Temp", "T:\\scratch\\\\", 1);
    EXPECT_EQ(info.TempDir(), QStringLiteral("T:\\scratch"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "scratch"));
    // A folder whose parent is missing is answered but cannot be made; no failure.
    setenv("Temp", "T:\\no\\such", 1);
    EXPECT_EQ(info.TempDir(), QStringLiteral("T:\\no\\such"));
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
    unsetenv("Temp");

    // Without the variable, the suite's own temp folder answers.
    QString fallback = info.TempDir();
    // tempFolder ends in a backslash and TempDir does not, hence the one added here.
    EXPECT_EQ(fallback + QLatin1Char('\\'), QString::fromStdString(platform::fs::tempFolder()));

    unsetenv("MELLOWIN_DRIVES");
    platform::fs::DriveMap::reload();
}

TEST(GetInfomationTest, SystemFoldersCarryNoControlCharacters) {
    auto dialogs = std::make_unique<platform::ui::ScriptedDialogs>();
    // Ownership moves to Dialogs below; the plain pointer serves to ask afterwards whether a
    // dialog was shown.
    auto* script = dialogs.get();
    platform::ui::Dialogs::setInstance(std::move(dialogs));
    GetInfomation info;
    QString dir = info.SystemDir();
    EXPECT_FALSE(dir.isEmpty());
    for (QChar c : dir) EXPECT_GE(c.unicode(), 0x20u) << dir.toStdString();
    EXPECT_FALSE(dir.endsWith(QLatin1Char(' ')));
    EXPECT_TRUE(platform::fs::isFolder(dir.toStdString()));
    EXPECT_TRUE(script->seen().empty());
    EXPECT_EQ(info.GetSystemDrive(), QStringLiteral("Z:"));
    platform::ui::Dialogs::setInstance(nullptr);
}
