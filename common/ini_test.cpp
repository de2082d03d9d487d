/*
 * Checks both ini classes, the default settings file and the date format of the debug log. The
 * fixture maps drive E: to a temporary folder, so the Windows paths in the tests reach real files
 * there. Most tests write raw file text, go through a class, and then look at the result together
 * with the caller's variable or the file.
 */
#include "common/ini.h"

#include <gtest/gtest.h>

#include <QDate>
#include <cstdlib>

#include "common/date_format.h"
#include "common/settings.h"
#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"

using Ambertrail::INI;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable has to be set before the reload, which makes the drive map take up the new
        // mapping.
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod_.path().string()).c_str(), 1);
        platform::fs::DriveMap::reload();
    }
    // Runs before ipod_ is destroyed, so the mapping is gone before its folder and can't leak into
    // a later test.
    void TearDown() override {
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }
    TempDir ipod_;
};

TEST_F(IniTest, ReadValueKeepsTheCallersDefaultWhenNothingIsRead) {
    // The 600 characters exceed the 511 that ReadValue returns, so the Long case shows the cut.
    writeFile(ipod_ / "Mellowin.ini",
              "[General]\r\nExportFormat=MP3\r\nEmpty=\r\nLong=" + std::string(600, 'x') + "\r\n");
    INI ini;
    ini.setFileName("E:\\Mellowin.ini");
    struct Case {
        const char* section;
        const char* key;
        bool found;
        QString value;
    } cases[] = {
        {"general", "EXPORTFORMAT", true, "MP3"},   {"General", "Missing", false, "default"},
        {"General", "Empty", false, "default"},  // present but empty: not read
        {"Nope", "ExportFormat", false, "default"}, {"General", "Long", true, QString(511, 'x')},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so a value read by one can't pass for the default of the next.
        QString v = "default";
        EXPECT_EQ(ini.ReadValue(c.section, c.key, v), c.found) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
    }
    QString v = "default";
    ini.setFileName("E:\\missing.ini");
    EXPECT_FALSE(ini.ReadValue("General", "ExportFormat", v));
    // The line break at the end belongs to the system's message text, which INI passes on
    // unchanged.
    EXPECT_EQ(ini.LastErrorDescription(), "The system cannot find the file specified.\r\n");
}

TEST_F(IniTest, EmptyFileNameAndTheMembersThatDoNothing) {
    INI ini;
    QString v = "d";
    EXPECT_FALSE(ini.ReadValue("a", "b", v));
    EXPECT_FALSE(ini.WriteValue("a", "b", "c"));
    QStringList list;
    // Called last before the description is checked: it stores the missing-name text and returns,
    // while the failed read and write above go on to GetTheLastError, which stores its own.
    EXPECT_FALSE(ini.Enum_SectionNames(list));
    EXPECT_EQ(ini.LastErrorDescription(), "No filename specified");

    writeFile(ipod_ / "x.ini", "[a]\r\nb=1\r\n");
    ini.setFileName("E:\\x.ini");
    EXPECT_FALSE(ini.DeleteKey("a", "b"));
    EXPECT_FALSE(ini.DeleteSection("a"));
    EXPECT_FALSE(ini.WriteSection("a", {"b"}, {"2"}));
    // Compares the whole file, to show that the three calls returned false without touching it.
    EXPECT_EQ(readFile(ipod_ / "x.ini"), "[a]\r\nb=1\r\n");
}

TEST_F(IniTest, FileExistsForFilesAndFoldersAndShortensTheCallersPath) {
    std::filesystem::create_directories(ipod_ / "iPod_Control");
    INI ini;
    // Spelled in lower case although the folder was created as iPod_Control, so the lookup must
    // ignore case as Windows does.
    QString folder = "E:\\ipod_control\\";
    EXPECT_TRUE(ini.FileExists(folder));
    EXPECT_EQ(folder, "E:\\ipod_control");
    QString missing = "E:\\nope";
    EXPECT_FALSE(ini.FileExists(missing));
}

TEST_F(IniTest, ClsIniFileLimitsAndOverflow) {
    // Both values lie just past a limit of the class: 40000 is above 32767, and 300 characters are
    // more than 254.
    writeFile(ipod_ / "c.ini", "[s]\r\nn=42\r\nbig=40000\r\nt=" + std::string(300, 'y') + "\r\n");
    clsIniFile f;
    f.Create("E:\\c.ini");
    EXPECT_EQ(f.Data("s", "n"), 42);
    EXPECT_EQ(f.Data("s", "missing"), -1);
    EXPECT_THROW(f.Data("s", "big"), std::exception);
    EXPECT_EQ(f.Text("s", "t"), QString(254, 'y'));
    EXPECT_EQ(f.Text("s", "missing"), "");
    f.setData("s", "n", -7);
    f.setText("new", "k", "v");
    // Asks in capitals for what was written in small letters, so section and key must match
    // without regard to case.
    EXPECT_EQ(f.Data("S", "N"), -7);
    EXPECT_EQ(f.Text("NEW", "K"), "v");
}

TEST_F(IniTest, StartupDefaultsOnlyForAMissingFile) {
    ASSERT_TRUE(ModMainCode::CreateDefaultSettingsFile("E:"));
    std::string text = readFile(ipod_ / "Mellowin.ini");
    // With start position 0, rfind can match only at the beginning, so this asks whether the text
    // starts with these lines.
    EXPECT_EQ(text.rfind("[General]\r\nnoCDRmsg=True\r\nSkipVideoConversion=1\r\n", 0), 0u);
    EXPECT_NE(text.find("[MP3]\r\nBITRATE=Best Quality (320 kbps)\r\n"), std::string::npos);
    EXPECT_NE(text.find("Genre=Other\r\nBitRate=320\r\nStreamPort=5555\r\n"), std::string::npos);
    INI ini;
    ini.setFileName("E:\\Mellowin.ini");
    QString genre;
    EXPECT_TRUE(ini.ReadValue("STREAM", "GENRE", genre));  // the dialog's spelling, same key
    EXPECT_EQ(genre, "Other");

    // An existing file without STREAM is not completed.
    writeFile(ipod_ / "Mellowin.ini", "[General]\r\nMP3random=1\r\n");
    EXPECT_FALSE(ModMainCode::CreateDefaultSettingsFile("E:"));
    EXPECT_EQ(readFile(ipod_ / "Mellowin.ini"), "[General]\r\nMP3random=1\r\n");
}

TEST(GeneralDate, FollowsTheLocale) {
    // An afternoon hour and a one-digit day and month bring out the differences: 14 becomes 2 PM
    // in one locale, and 7 becomes 07 in the other.
    QDateTime when(QDate(2026, 3, 7), QTime(14, 5, 9));
    EXPECT_EQ(ModMainCode::GeneralDate(when, QLocale(QLocale::English, QLocale::UnitedStates)),
              "3/7/26 2:05:09 PM");
    EXPECT_EQ(ModMainCode::GeneralDate(when, QLocale(QLocale::German, QLocale::Germany)),
              "07.03.26 14:05:09");
}
