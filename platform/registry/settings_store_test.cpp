/*
 * Exercises SettingsStore against a real store file in a temporary folder, one per test. The
 * fixture points MELLOWIN_REGISTRY at that file, and both the settings objects and the direct
 * Registry::shared() calls then reach the same data. Going to the registry directly lets the tests
 * check where values land and plant values that SettingsStore itself would not write. The cases
 * cover placement, defaults, removal, order, refused names and a damaged file.
 */
#include "platform/registry/settings_store.h"

#include <gtest/gtest.h>

#include "platform/testing/test_support.h"

namespace reg = platform::registry;
using testing_support::TempDir;

namespace {

// Each test gets a store of its own through the same setting the programs use.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be set before the first registry call of the test; the SettingsStore objects here
        // are given no registry, so they look up the shared one at each call.
        qputenv("MELLOWIN_REGISTRY", QByteArray::fromStdString((dir_ / "store.sqlite").string()));
    }
    void TearDown() override { qunsetenv("MELLOWIN_REGISTRY"); }

    // For literals that are known to parse: the result is dereferenced without a check.
    reg::KeyPath key(const char* text) { return *reg::KeyPath::parse(QString::fromUtf8(text)); }

    TempDir dir_;
};

}  // namespace

TEST_F(SettingsStoreTest, ValuesLiveUnderTheProgramSettingsKey) {
    reg::SettingsStore store("Mellowin");
    store.setValue("Settings", "Eject", "True");
    const auto v = reg::Registry::shared()->value(
        key("HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\Mellowin\\Settings"),
        "Eject");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, reg::ValueType::String);
    EXPECT_EQ(v->toString(), "True");

    // Another program of the suite, another object: the same value, names in any case.
    EXPECT_EQ(reg::SettingsStore("MELLOWIN").value("settings", "EJECT"), "True");
    // An empty text counts as present, so the default passed to the next read must not appear.
    store.setValue("Settings", "Eject", "");
    EXPECT_EQ(store.value("Settings", "Eject", "default"), "");
}

TEST_F(SettingsStoreTest, MissingOrNonTextValuesReadAsTheDefault) {
    reg::SettingsStore store("Mellowin");
    // Nothing has been written yet, so here even the section is missing; the same read is repeated
    // below once the section exists and holds only Top.
    EXPECT_EQ(store.value("Settings", "Left", "1200"), "1200");
    EXPECT_EQ(store.value("Settings", "Left"), "");
    store.setValue("Settings", "Top", "15");
    EXPECT_EQ(store.value("Settings", "Left", "1200"), "1200");
    EXPECT_EQ(store.value("Other", "Top", "d"), "d");
    // Written past SettingsStore, whose own writes are always strings, to place a number among the
    // section's texts.
    reg::Registry::shared()->setValue(reg::SettingsStore::sectionKey("Mellowin", "Settings"),
                                      "Width", reg::Value::fromDWord(9));
    EXPECT_EQ(store.value("Settings", "Width", "d"), "d");
    // Width is left out of the listing rather than converted to "9".
    EXPECT_EQ(store.values("Settings"), (QList<QPair<QString, QString>>{{"Top", "15"}}));
}

TEST_F(SettingsStoreTest, RemovesValuesSectionsAndWholeApplications) {
    reg::SettingsStore store("Mellowin");
    store.setValue("Settings", "CheckCDRDIS", "True");
    store.setValue("Settings", "Eject", "True");
    store.setValue("Actions", "WriteCDspeed", "8");
    store.setValue("Actions", "D0", "True");
    store.setValue("Backup", "BackupTo", "C:\\Backups");
    reg::SettingsStore other("Stowfold");
    other.setValue("Settings", "Eject", "False");

    // The name differs in case from the one written, and the removal must still find it while
    // leaving Eject alone.
    EXPECT_TRUE(store.removeValue("Settings", "checkcdrdis"));
    EXPECT_EQ(store.value("Settings", "CheckCDRDIS", "gone"), "gone");
    EXPECT_EQ(store.value("Settings", "Eject"), "True");

    EXPECT_TRUE(store.removeSection("Actions"));
    // Reading a removed section gives an empty list, not an error.
    EXPECT_TRUE(store.values("Actions").isEmpty());
    EXPECT_EQ(store.value("Backup", "BackupTo"), "C:\\Backups");

    // Removing what is not there, as every start of the main window does, is no error.
    EXPECT_FALSE(store.removeSection("Actions"));
    EXPECT_FALSE(store.removeValue("Actions", "D0"));
    EXPECT_FALSE(store.removeValue("Settings", "CheckCDRDIS"));

    // Settings and Backup still exist at this point, so the application's key has to go together
    // with the keys beneath it.
    EXPECT_TRUE(store.removeApplication());
    EXPECT_FALSE(
        reg::Registry::shared()->keyExists(reg::SettingsStore::applicationKey("Mellowin")));
    EXPECT_EQ(store.value("Settings", "Eject", "gone"), "gone");
    // The second application holds the same section and key names, which shows that the removal
    // stayed within the first one's key.
    EXPECT_EQ(other.value("Settings", "Eject"), "False");
    EXPECT_FALSE(store.removeApplication());
}

TEST_F(SettingsStoreTest, ListsASectionInTheOrderItWasWritten) {
    reg::SettingsStore store("Mellowin");
    // Sorted by name, BackupName would come before BackupTo, so this sequence tells written order
    // from alphabetical order.
    for (const char* k : {"BackupTo", "BackupName", "Password", "BackupType"})
        store.setValue("Backup", k, QString(k).toLower());
    // Overwrites through another spelling: the listing below expects the second place and the
    // first spelling, BackupName, to stay, with only the text changed.
    store.setValue("Backup", "BACKUPNAME", "renamed");
    // Several at once: a value there already keeps its place, a new one comes last.
    store.setValues("Backup", {{"password", "changed"}, {"Verify", "True"}});
    EXPECT_EQ(store.values("Backup"), (QList<QPair<QString, QString>>{{"BackupTo", "backupto"},
                                                                      {"BackupName", "renamed"},
                                                                      {"Password", "changed"},
                                                                      {"BackupType", "backuptype"},
                                                                      {"Verify", "True"}}));
    EXPECT_TRUE(store.values("None").isEmpty());
}

TEST_F(SettingsStoreTest, RefusesNamesThatAreNoKeys) {
    reg::SettingsStore store("Mellowin");
    EXPECT_THROW(store.setValue("", "k", "v"), std::invalid_argument);
    EXPECT_THROW(store.setValue("Settings", "", "v"), std::invalid_argument);
    // The constructor accepts the empty application name; it is refused when the read builds its
    // path.
    EXPECT_THROW(reg::SettingsStore("").value("Settings", "k"), std::invalid_argument);
    // In memory the section is A, two backslashes, B, which splits into three names with an empty
    // one in the middle.
    EXPECT_THROW(store.setValue("A\\\\B", "k", "v"), std::invalid_argument);
    // Several at once are written all or none.
    EXPECT_THROW(store.setValues("Settings", {{"Kept", "v"}, {"", "v"}}), std::invalid_argument);
    // Kept is valid and stands ahead of the empty key, so finding it unwritten shows that the
    // earlier pair was not stored before the later one failed.
    EXPECT_EQ(store.value("Settings", "Kept", "none"), "none");
}

TEST_F(SettingsStoreTest, ADamagedStoreIsAnErrorNotAnEmptyStore) {
    // The file exists and has content but is no readable store, unlike a missing file, which the
    // other tests start from.
    testing_support::writeFile(dir_ / "store.sqlite", std::string(4096, '#'));
    reg::SettingsStore store("Mellowin");
    EXPECT_THROW(store.value("Settings", "Eject", "d"), reg::StoreError);
    EXPECT_THROW(store.setValue("Settings", "Eject", "True"), reg::StoreError);
    // The failed write must leave the file byte for byte as it was, not replace it with a fresh
    // store.
    EXPECT_EQ(testing_support::readFile(dir_ / "store.sqlite"), std::string(4096, '#'));
}
