/*
 * Checks the iPod lookup at three levels: the search over canned listings, the composing of
 * listings from an imitated device tree, and the whole path through a settings store in a
 * temporary file. The later tests steer the code through environment variables, which belong to
 * the whole process. Each therefore reloads the drive map after setting them, and unsets them and
 * reloads again at its end, so that the next test does not see its folders.
 */
#include "common/firewire_guid.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Stands in for the settings store. The list is captured by value, so the returned function stays
// usable after the caller's list is gone; it also checks that the lookup asks for the right key.
modDB::EnumStringValues listing(const QStringList& data) {
    return [data](const QString& key) {
        EXPECT_EQ(key, modDB::kDiskEnumKey);
        modDB::StringValues values;
        for (const QString& d : data) values.append({QString::number(values.size()), d});
        return values;
    };
}

const QString kNano =
    QStringLiteral("USBSTOR\\Disk&Ven_Apple&Prod_iPod&Rev_1.62\\000A27001B2C3D4E&0");
// The mixed case of the serial shows that the GUID comes back exactly as listed, neither raised
// nor lowered.
const QString kClassic =
    QStringLiteral("USBSTOR\\Disk&Ven_Apple&Prod_iPod&Rev_1.62\\000a2700ffEE0011&0");
// This serial begins with 000 as an iPod's does, so only the product name can rule the disk out.
const QString kStick =
    QStringLiteral("USBSTOR\\Disk&Ven_SanDisk&Prod_Cruzer&Rev_1.00\\0001234567&0");

}  // namespace

TEST(FirewireGuidTest, FirstListedIPodWithASerialBeginningWith000) {
    struct Case {
        const char* what;
        QStringList data;
        QString guid;
    };
    // The last two cases differ in how the search goes on. An iPod text without a backslash and
    // "000" is skipped and the next one is tried; one that has them but lacks "&0" stops the
    // search, although a good entry follows.
    const Case cases[] = {
        {"no disks", {}, QString()},
        {"no iPod", {kStick, QStringLiteral("IDE\\DiskST3500\\5&1a2b&0&0.0.0")}, QString()},
        {"one iPod behind another disk", {kStick, kNano}, QStringLiteral("000A27001B2C3D4E")},
        {"two iPods: the first listed", {kClassic, kNano}, QStringLiteral("000a2700ffEE0011")},
        {"product compared without case",
         {QStringLiteral("USBSTOR\\DISK&VEN_APPLE&PROD_IPOD&REV_1.62\\000A27AB&0")},
         QStringLiteral("000A27AB")},
        {"serial not beginning with 000 is passed over",
         {QStringLiteral("USBSTOR\\Disk&Ven_Apple&Prod_iPod&Rev_1.62\\8A27001B&0"), kNano},
         QStringLiteral("000A27001B2C3D4E")},
        {"a matching value without &0 ends the search empty",
         {QStringLiteral("USBSTOR\\Disk&Ven_Apple&Prod_iPod&Rev_1.62\\000A27001B"), kNano},
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(modDB::FirewireGuid(listing(c.data)), c.guid);
    }
}

TEST(FirewireGuidTest, AFailingReadIsReportedAndGivesNothing) {
    QStringList reports;
    // The sink writes into the local `reports`, so it must be taken out again before this function
    // returns.
    platform::errors::setSink([&](const QString& m, const QString&, const QString& title) {
        reports << title + QLatin1Char('|') + m;
    });
    QString guid = modDB::FirewireGuid([](const QString&) -> modDB::StringValues {
        // Thrown inside the lookup's first step. The test passes only if the error ends there as a
        // report and does not reach the caller.
        throw platform::errors::Error(5, QStringLiteral("x"), QStringLiteral("Access denied"));
    });
    // Removed ahead of the assertions: a failing ASSERT_EQ returns at once and would leave a sink
    // that refers to a dead list.
    platform::errors::setSink(nullptr);
    EXPECT_TRUE(guid.isEmpty());
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Application Error|Access denied")));
    // The blank after the name makes sure the procedure name ends there.
    EXPECT_TRUE(reports[0].contains(QStringLiteral("in Mellowin.modDB.FirewireGuid ")));
}

namespace {

// The kernel's view: the folder mapped to E: is the mount of sdb1, a USB iPod.
class FakeSystem : public platform::volume::System {
public:
    // Text in the format of /proc/self/mountinfo, filled in by the test before the lookup.
    std::string mounts;
    fs::path sys;
    std::string mountInfo() override { return mounts; }
    fs::path sysRoot() override { return sys; }
};

// Builds a small copy of sysfs: the disk sdb with its partition sdb1, nested below the SCSI device
// and that below the USB device. The serial lies at the USB level, the vendor, model and revision
// at the SCSI level, so both have to be found from the partition upwards.
void makeDeviceTree(const fs::path& sys, const std::string& serial) {
    fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    fs::path scsi = usb / "1-2:1.0/host6/target6:0:0/6:0:0:0";
    fs::path disk = scsi / "block/sdb";
    fs::create_directories(disk / "sdb1");
    for (const char* d : {"dev/block", "class/block", "block"}) fs::create_directories(sys / d);
    writeFile(usb / "idVendor", "05ac\n");
    writeFile(usb / "idProduct", "1261\n");
    writeFile(usb / "serial", serial + "\n");
    // Padded with blanks to 8 and 16 characters, as SCSI inquiry fields are; the expected text
    // "Ven_Apple&Prod_iPod&Rev_1.62" has none of that padding.
    writeFile(scsi / "vendor", "Apple   \n");
    writeFile(scsi / "model", "iPod            \n");
    writeFile(scsi / "rev", "1.62\n");
    writeFile(disk / "sdb1/partition", "1\n");
    fs::create_directory_symlink(scsi, disk / "device");
    // Block device number 8:17 is sdb1: major 8 has 16 minors per disk, so sdb starts at 16 and
    // its first partition is 17. The mount line in the test names the same number.
    fs::create_directory_symlink(disk / "sdb1", sys / "dev/block/8:17");
    fs::create_directory_symlink(disk / "sdb1", sys / "class/block/sdb1");
    fs::create_directory_symlink(disk, sys / "class/block/sdb");
    fs::create_directory_symlink(disk, sys / "block/sdb");
}

}  // namespace

TEST(DiskEnumValuesTest, FromTheDeviceBehindTheMountOrTheIPodsOwnInformation) {
    TempDir e, f, g, h, i, sys;
    // Five kinds of drive: `e` has a USB disk behind it, `f` and `g` only state their GUID, `h`
    // has the folders but states nothing, and `i` has no iPod_Control at all. `g` is left out here
    // because its folders are written below in another letter case.
    for (auto* d : {&e, &f, &h}) fs::create_directories(d->path() / "iPod_Control" / "Device");
    writeFile(e / "iPod_Control/Device/SysInfo", "FirewireGuid: 0x000A270000000001\n");
    writeFile(
        f / "iPod_Control/Device/SysInfoExtended",
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>FireWireGUID</key>\n\t<string>000A27002C3D4E5F</string>\n</dict>\n</plist>\n");
    writeFile(g / "IPOD_CONTROL/device/SYSINFO",
              "BoardHwName: iPod Q41\nFirewireGuid: 0x000A27003E4F5061\n");
    setenv("MELLOWIN_DRIVES",
           ("E:=" + e.path().string() + ";F:=" + f.path().string() + ";G:=" + g.path().string() +
            ";H:=" + h.path().string() + ";I:=" + i.path().string())
               .c_str(),
           1);
    platform::fs::DriveMap::reload();
    FakeSystem system;
    system.sys = sys.path();
    makeDeviceTree(sys.path(), "000A27001a2b3c4d");
    // Only the folder of E: is a mount of 8:17. The other folders fall under the root mount 259:2,
    // which has no entry in the device tree, so no USB serial can be found for them.
    system.mounts =
        "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
        "41 22 8:17 / " +
        e.path().string() + " rw - vfat /dev/sdb1 rw\n";

    modDB::StringValues values = modDB::DiskEnumValues(system);
    // E:, F: and G: are listed. H: is dropped for want of a serial and I: for want of the
    // iPod_Control folder.
    ASSERT_EQ(values.size(), 3);
    EXPECT_EQ(values[0].first, QStringLiteral("0"));
    // The device's own serial wins over what the iPod states about itself.
    EXPECT_EQ(values[0].second,
              QStringLiteral("USBSTOR\\Disk&Ven_Apple&Prod_iPod&Rev_1.62\\000A27001a2b3c4d&0"));
    EXPECT_TRUE(values[1].second.endsWith(QStringLiteral("\\000A27002C3D4E5F&0")));
    EXPECT_TRUE(values[2].second.endsWith(QStringLiteral("\\000A27003E4F5061&0")));
    EXPECT_EQ(values[2].first, QStringLiteral("2"));

    // Feeds the composed texts back into the search, which shows that both sides agree on the
    // format.
    EXPECT_EQ(modDB::FirewireGuid([&](const QString&) { return values; }),
              QStringLiteral("000A27001a2b3c4d"));

    unsetenv("MELLOWIN_DRIVES");
    platform::fs::DriveMap::reload();
}

// The attached disks are written into the settings store for the lookup: again only when
// they differ from those written last, so a start does not wait on the disk to write the
// same list. Judged by another connection: SQLite's data version moves only when someone
// else committed a change.
TEST(FirewireGuidTest, TheAttachedDisksAreWrittenAgainOnlyWhenTheyDiffer) {
    TempDir ipod, store;
    fs::create_directories(ipod / "iPod_Control/Device");
    writeFile(ipod / "iPod_Control/Device/SysInfo", "FirewireGuid: 0x000A270000000001\n");
    setenv("MELLOWIN_DRIVES", ("E:=" + ipod.path().string()).c_str(), 1);
    platform::fs::DriveMap::reload();
    const std::string file = (store / "store.sqlite").string();
    // Set before the first lookup, so that the shared store opens this temporary file.
    setenv("MELLOWIN_REGISTRY", file.c_str(), 1);
    EXPECT_EQ(modDB::FirewireGuid(), QStringLiteral("000A270000000001"));
    sqlite3* peer = nullptr;
    // Opened after the first lookup has created the file, since a read-only connection cannot
    // create it. The same connection serves for the whole test: data_version values can be
    // compared only within one connection.
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &peer, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    auto version = [&] {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(peer, "PRAGMA data_version", -1, &s, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_step(s), SQLITE_ROW);
        const auto v = sqlite3_column_int64(s, 0);
        // Finalizing ends the read, so the peer holds no lock while the lookup writes.
        sqlite3_finalize(s);
        return v;
    };
    const auto key = *platform::registry::KeyPath::parse(modDB::kDiskEnumKey);
    // The steps build on each other: each starts from the disks and the stored list the one before
    // left. In the third, the store lists two values and one disk is attached, so the list is
    // written anew with one.
    const struct Step {
        const char* what;
        std::function<void()> change;
        const char* guid;
        bool written;
    } steps[] = {
        {"the same disk", [] {}, "000A270000000001", false},
        {"another iPod in its place",
         [&] {
             writeFile(ipod / "iPod_Control/Device/SysInfo", "FirewireGuid: 0x000A270000000002\n");
         },
         "000A270000000002", true},
        {"a disk gone since, still listed",
         [&] {
             platform::registry::Registry::shared()->setValue(
                 key, "1", platform::registry::Value::fromString(kStick));
         },
         "000A270000000002", true},
        {"the same disk again", [] {}, "000A270000000002", false},
    };
    for (const Step& step : steps) {
        step.change();
        // Taken after the change, because the third step's own setValue commits too and would
        // otherwise count as a write by the lookup.
        const auto before = version();
        EXPECT_EQ(modDB::FirewireGuid(), QString::fromLatin1(step.guid)) << step.what;
        EXPECT_EQ(version() != before, step.written) << step.what;
        // One value after each step: the stick added by hand does not survive the rewrite.
        EXPECT_EQ(platform::registry::Registry::shared()->values(key)->size(), 1) << step.what;
    }
    sqlite3_close(peer);
    unsetenv("MELLOWIN_REGISTRY");
    unsetenv("MELLOWIN_DRIVES");
    platform::fs::DriveMap::reload();
}
