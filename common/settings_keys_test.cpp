/*
 * Pins the declared setting keys to the names that stores already use, and checks the functions
 * that read and write the per-user store. The first test compares the declarations with a table of
 * literals and touches no store. The others run in a fixture that points MELLOWIN_REGISTRY at a
 * file in a temporary folder, so they begin with no stored values. One of them damages that file
 * on purpose and puts scripted dialogs in place of real ones to see the message.
 */
#include "common/settings_keys.h"

#include <gtest/gtest.h>

#include "platform/registry/settings_store.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"

using testing_support::TempDir;

namespace {

// GoogleTest builds a new fixture for each test, so each gets its own folder and store file, and
// no value carries over from one test to the next.
class SettingsKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be set before the first store access in the test, or that access would miss the
        // temporary file.
        qputenv("MELLOWIN_REGISTRY", QByteArray::fromStdString((dir_ / "store.sqlite").string()));
    }
    // The variable belongs to the whole process; left set, it would point later tests at a folder
    // that goes away with this fixture.
    void TearDown() override { qunsetenv("MELLOWIN_REGISTRY"); }

    TempDir dir_;
};

// Stores on users' computers and ini files on their iPods already hold these names: a
// declaration that drifts from them loses the user's settings without a word.
TEST(SettingsKeys, KeepTheNamesStoresAlreadyHold) {
    using settings::Store;
    // One row for each key, with the expected names written out as literals. Taking them from the
    // section constants would let a changed constant pass unseen. A new key needs a row here, and
    // when a row fails after an edit, the declaration has to go back to the old name, not the row
    // to the new one.
    struct Case {
        settings::Key key;
        // The store is part of a key's identity: "iTunesPath" is a key in both, under "General" in
        // the ini file and under "Settings" in the per-user store.
        Store store;
        const char *section, *name, *fallback;
    } cases[] = {
        {settings::kWriteCDidx, Store::UserStore, "Actions", "WriteCDidx", "0"},
        {settings::kWriteCDVolName, Store::UserStore, "Actions", "WriteCDVolName", ""},
        {settings::kWriteCDspeed, Store::UserStore, "Actions", "WriteCDspeed", "0"},
        {settings::kWriteDrive, Store::UserStore, "Actions", "WriteDrive", "drive 0"},
        {settings::kWriteCDtest, Store::UserStore, "Actions", "WriteCDtest", ""},
        {settings::kWriteCDdata, Store::UserStore, "Actions", "WriteCDdata", ""},
        {settings::kExportFolder, Store::IniFile, "General", "defaultExtractFolder", ""},
        {settings::kExportLayout, Store::IniFile, "General", "ExportLayout", ""},
        {settings::kExportFormat, Store::IniFile, "General", "ExportFormat", ""},
        {settings::kExportQuality, Store::IniFile, "General", "ExportQuality", ""},
        {settings::kUserExportFormat, Store::UserStore, "Settings", "ExportFormat", ""},
        {settings::kUserExportQuality, Store::UserStore, "Settings", "ExportQuality", "96"},
        {settings::kFlagITunes, Store::IniFile, "General", "FlagiTunes", ""},
        {settings::kITunesPath, Store::IniFile, "General", "iTunesPath", ""},
        {settings::kITunesScan, Store::IniFile, "General", "iTunesScan", ""},
        {settings::kITunesMusicPath, Store::IniFile, "General", "iTunesMusicPath", ""},
        {settings::kSkin, Store::IniFile, "General", "Skin", ""},
        {settings::kIPodName, Store::IniFile, "General", "NAME", ""},
        {settings::kNoCDRmsg, Store::IniFile, "General", "noCDRmsg", ""},
        {settings::kAutoStartStream, Store::IniFile, "General", "AutoStartStream", ""},
        {settings::kMP3random, Store::IniFile, "General", "MP3random", ""},
        {settings::kEnableCoverFlow, Store::IniFile, "General", "EnableCoverFlow", ""},
        {settings::kStreamPort, Store::IniFile, "STREAM", "StreamPort", ""},
        {settings::kStreamName, Store::IniFile, "STREAM", "NAME", ""},
        {settings::kStreamUrl, Store::IniFile, "STREAM", "URL", ""},
        {settings::kStreamGenre, Store::IniFile, "STREAM", "GENRE", ""},
        {settings::kStreamBitrate, Store::IniFile, "STREAM", "BITRATE", ""},
        {settings::kITunesProgram, Store::UserStore, "Settings", "iTunes", ""},
        {settings::kModTime, Store::UserStore, "Settings", "ModTime", ""},
        {settings::kIPodType, Store::UserStore, "Settings", "Type", ""},
        {settings::kCheckCDRDIS, Store::UserStore, "Settings", "CheckCDRDIS", ""},
        {settings::kEject, Store::UserStore, "Settings", "Eject", ""},
        {settings::kMainLeft, Store::UserStore, "Settings", "Left", ""},
        {settings::kMainTop, Store::UserStore, "Settings", "Top", ""},
        {settings::kMainWidth, Store::UserStore, "Settings", "Width", ""},
        {settings::kMainHeight, Store::UserStore, "Settings", "Height", ""},
        {settings::kImportIsPostCast, Store::UserStore, "Actions", "ImportIsPostCast", ""},
        {settings::kImportPlaylist, Store::UserStore, "Actions", "ImportPlaylist", ""},
        {settings::kBackupTo, Store::UserStore, "Backup", "BackupTo", ""},
        {settings::kBackupName, Store::UserStore, "Backup", "BackupName", "iPod"},
        {settings::kBackupType, Store::UserStore, "Backup", "BackupType", "0"},
        {settings::kBackupCompression, Store::UserStore, "Backup", "BackupCompression", "0"},
        {settings::kBackupVerify, Store::UserStore, "Backup", "BackupVerify", "False"},
        {settings::kBackupSourceDrive, Store::UserStore, "Backup", "SourceDrive", ""},
        {settings::kBackupSourceFolder, Store::UserStore, "Backup", "SourceFolder", ""},
        {settings::kBackupPassword, Store::UserStore, "Backup", "Password", ""},
        {settings::kWriterBusy, Store::UserStore, "Actions", "D", ""},
        {settings::kMp3Bitrate, Store::IniFile, "MP3", "BITRATE", ""},
        {settings::kMp3OpType, Store::IniFile, "MP3", "OPTYPE", ""},
        {settings::kAacBitrate, Store::IniFile, "AAC", "BITRATE", ""},
        {settings::kAacQuality, Store::IniFile, "AAC", "SLD", ""},
        {settings::kOggQuality, Store::IniFile, "OGG", "SLD", ""},
        {settings::kWmaQuality, Store::IniFile, "WMA", "SLD", ""},
        {settings::kSkipVideoConversion, Store::IniFile, "General", "SkipVideoConversion", ""},
        {settings::kBackupFolder, Store::IniFile, "General", "BackupFolder", ""},
        {settings::kDebugLevel, Store::IniFile, "General", "'debugLevel", ""},
        {settings::kCreateITunesImportFiles, Store::IniFile, "General", "createITunesImportFiles",
         ""},
        {settings::kITunesLibraryFolder, Store::UserStore, "Settings", "iTunesLibraryFolder", ""},
        {settings::kITunesLibraryCopy, Store::UserStore, "Settings", "iTunesPath", ""},
        {settings::kITunesCopyPath, Store::UserStore, "Settings", "iTunesCopyPath", ""},
        {settings::kStopRefresh, Store::UserStore, "Actions", "StopRefresh", ""},
        {settings::kLockWait, Store::UserStore, "Actions", "LockWait", ""},
        {settings::kUpdateIPOD, Store::UserStore, "Actions", "UpdateIPOD", ""},
    };
    for (const auto& c : cases) {
        // Names the failing row in the output; since the checks are EXPECT ones, the loop goes on
        // to the remaining rows.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.key.store, c.store);
        EXPECT_EQ(c.key.section(), QLatin1String(c.section));
        EXPECT_EQ(c.key.key(), QLatin1String(c.name));
        EXPECT_EQ(c.key.fallback(), QLatin1String(c.fallback));
    }
    // The table covers only the stem "D"; the writer's index is appended to it.
    EXPECT_EQ(settings::writerBusyKey(2), QStringLiteral("D2"));
}

TEST_F(SettingsKeysTest, UserValuesLandWhereTheStoreHasAlwaysKeptThem) {
    // Missing values read as their declared default.
    EXPECT_EQ(settings::userValue(settings::kWriteDrive), QStringLiteral("drive 0"));
    EXPECT_EQ(settings::userValue(settings::kUserExportQuality), QStringLiteral("96"));

    // Written through the keys, then read below from the store by literal names, so a wrong
    // section or key cannot agree with itself.
    settings::setUserValue(settings::kWriteCDspeed, QStringLiteral("8"));
    settings::setUserValue(settings::kUserExportFormat, QStringLiteral("MP3"));
    const platform::registry::SettingsStore store(QStringLiteral("Mellowin"));
    EXPECT_EQ(store.value(QStringLiteral("Actions"), QStringLiteral("WriteCDspeed")),
              QStringLiteral("8"));
    EXPECT_EQ(store.value(QStringLiteral("Settings"), QStringLiteral("ExportFormat")),
              QStringLiteral("MP3"));
    // The declared default is "0", so "8" can only come from the store.
    EXPECT_EQ(settings::userValue(settings::kWriteCDspeed), QStringLiteral("8"));
}

// A write the caller goes on past is told when the store cannot take it, and the store is
// left as it was; one the store takes says nothing.
TEST_F(SettingsKeysTest, AWriteTheStoreRefusesIsTold) {
    // The reference is taken before ownership moves to setInstance, as owned is empty afterwards.
    auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
    auto& dialogs = *owned;
    platform::ui::Dialogs::setInstance(std::move(owned));
    // 4096 bytes of '#' lack the header an SQLite file begins with, so the store cannot use the
    // file as a database.
    const std::string damaged(4096, '#');
    testing_support::writeFile(dir_ / "store.sqlite", damaged);
    // The message joins section and key with a backslash, so the key of writer 2 reads
    // "Actions\D2" on screen.
    dialogs.expectMessage("could not save the setting Actions\\D2");
    EXPECT_FALSE(settings::setUserValueOrTell(settings::kWriterBusy.section(),
                                              settings::writerBusyKey(2), QStringLiteral("True")));
    // The refused write must not repair, empty or replace the damaged file.
    EXPECT_EQ(testing_support::readFile(dir_ / "store.sqlite"), damaged);

    // With the damaged file gone, the next write can start a new store, as each access opens the
    // store afresh.
    std::filesystem::remove(dir_ / "store.sqlite");
    EXPECT_TRUE(settings::setUserValueOrTell(settings::kStopRefresh, QStringLiteral("True")));
    EXPECT_EQ(settings::userValue(settings::kStopRefresh), QStringLiteral("True"));
    // The one scripted message must have been shown, and the successful write must have added
    // none.
    EXPECT_TRUE(dialogs.scriptDone());
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();
    // Takes the scripted dialogs out for later tests; dialogs must not be used after this.
    platform::ui::Dialogs::setInstance(nullptr);
}

}  // namespace
