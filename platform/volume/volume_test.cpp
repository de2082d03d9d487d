/*
 * Checks the mount table parser, the unmount and power-off commands, the device tree lookups and
 * the real command runner. Most tests share kMountInfo and pick its entries by index, so a change
 * in the order of its lines changes what they test. FakeSystem gives canned answers and records
 * calls, while makeDeviceTree builds links and attribute files for the lookups to follow on disk.
 * Tests that use defaultSystem() instead steer it through environment variables or run ordinary
 * programs.
 */
#include "platform/volume/volume.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using namespace platform::volume;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// The lines carry one, two or no optional tags before the dash, and one mount point holds an
// escaped blank. Two entries share /media/me/IPOD, with sdb1 after sdc1, so that the later one
// must win. The last line has too few fields and is dropped, which leaves indexes 0 to 3.
const char kMountInfo[] =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "40 22 0:35 / /media/me/IPOD\\040Nano rw,nosuid shared:30 master:2 - vfat /dev/sdb2 rw\n"
    "42 22 8:33 / /media/me/IPOD rw - vfat /dev/sdc1 rw\n"
    "41 22 8:17 / /media/me/IPOD rw - vfat /dev/sdb1 rw,uid=1000\n"
    "garbage line\n";

// The system as the eject sees it, with canned answers and every command recorded.
class FakeSystem : public System {
public:
    std::string mounts = kMountInfo;
    bool udisks = true;
    std::vector<CommandResult> answers;  // used in order; then success
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> flushed;
    fs::path sys;

    std::string mountInfo() override { return mounts; }
    // Only udisksctl can be missing; turning the flag off sends unmount to umount and makes
    // powerOff refuse.
    bool haveProgram(const std::string& name) override { return udisks || name != "udisksctl"; }
    CommandResult run(const std::vector<std::string>& argv) override {
        commands.push_back(argv);
        // With no answer queued a command succeeds, so tests need to queue only the results they
        // care about.
        if (answers.empty()) return {0, {}};
        CommandResult r = answers.front();
        answers.erase(answers.begin());
        return r;
    }
    bool flushWorks = true;
    bool flush(const std::string& mountPoint) override {
        flushed.push_back(mountPoint);
        return flushWorks;
    }
    fs::path sysRoot() override { return sys; }
};

// A small device tree: a USB iPod whose disk sdb has the partition sdb1 (8:17).
void makeDeviceTree(const fs::path& sys) {
    fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    fs::path disk = usb / "1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
    // Creates the folders above it as well, the USB device's included, so the attribute files
    // below have a place to go.
    fs::create_directories(disk / "sdb1");
    fs::create_directories(sys / "dev/block");
    fs::create_directories(sys / "class/block");
    fs::create_directories(sys / "block");
    writeFile(usb / "idVendor", "05ac\n");
    writeFile(usb / "idProduct", "1261\n");
    writeFile(usb / "serial", "000A27001A2B3C4D\n");
    // This file marks sdb1 as a partition; without it wholeDiskOf would return sdb1 itself.
    writeFile(disk / "sdb1/partition", "1\n");
    // Two levels above .../6:0:0:0/block/sdb is 6:0:0:0, the folder the disk's "device" link
    // points to. The padding blanks test the trimming.
    writeFile(disk.parent_path().parent_path() / "vendor", "Apple   \n");
    writeFile(disk.parent_path().parent_path() / "model", "iPod            \n");
    writeFile(disk.parent_path().parent_path() / "rev", "1.62\n");
    fs::create_directory_symlink(disk.parent_path().parent_path(), disk / "device");
    // Only 8:17 and 8:16 get a link here, so the other entries of kMountInfo resolve to no block
    // device.
    fs::create_directory_symlink(disk / "sdb1", sys / "dev/block/8:17");
    fs::create_directory_symlink(disk, sys / "dev/block/8:16");
    fs::create_directory_symlink(disk / "sdb1", sys / "class/block/sdb1");
    fs::create_directory_symlink(disk, sys / "class/block/sdb");
    fs::create_directory_symlink(disk, sys / "block/sdb");
}

}  // namespace

TEST(MountInfoTest, ParsesFieldsEscapesAndOptionalTags) {
    auto mounts = parseMountInfo(kMountInfo);
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[1].mountPoint, "/media/me/IPOD Nano");
    EXPECT_EQ(mounts[1].source, "/dev/sdb2");
    EXPECT_EQ(mounts[1].fsType, "vfat");
    EXPECT_EQ(mounts[3].major, 8u);
    EXPECT_EQ(mounts[3].minor, 17u);
    // Only three octal digits are an escape: a backslash before "089" stands for itself, as
    // the kernel wrote it for a backslash of its own only as "\134".
    const auto pointOf = [](const std::string& written) {
        // at() throws if the line was not parsed, so the test fails cleanly instead of reading
        // past an empty vector.
        return parseMountInfo("40 1 8:33 / " + written + " rw - vfat /dev/sdc1 rw\n")
            .at(0)
            .mountPoint;
    };
    EXPECT_EQ(pointOf("/m/a\\089b"), "/m/a\\089b");
    // "\134" is 64 + 24 + 4 = 92, a backslash, and "\011" is 8 + 1 = 9, a tab.
    EXPECT_EQ(pointOf("/m/a\\134b\\011c"), "/m/a\\b\tc");
    // Only two digits follow the backslash before the text ends, so it is no escape.
    EXPECT_EQ(pointOf("/m/end\\04"), "/m/end\\04");

    // Only a mount point itself names a mount, and a later mount covers an earlier one.
    EXPECT_EQ(mountAt(mounts, "/media/me/IPOD")->source, "/dev/sdb1");
    EXPECT_FALSE(mountAt(mounts, "/media/me").has_value());
    EXPECT_FALSE(mountAt(mounts, "/media/me/IPOD/iPod_Control").has_value());

    // The table a run is given in place of the machine's (tests never see the machine's).
    TempDir dir;
    writeFile(dir / "mountinfo", kMountInfo);
    const char* was = std::getenv("MELLOWIN_MOUNTS");
    // Copied at once, because setenv may invalidate the pointer getenv returned.
    const std::string saved = was ? was : "";
    setenv("MELLOWIN_MOUNTS", (dir / "mountinfo").c_str(), 1);
    auto own = parseMountInfo(defaultSystem().mountInfo());
    EXPECT_TRUE(mountAt(own, "/").has_value());
    EXPECT_TRUE(isMounted(defaultSystem(), "/media/me/IPOD"));
    // And the device tree it is given beside it.
    makeDeviceTree(dir / "sys");
    setenv("MELLOWIN_SYSFS", (dir / "sys").c_str(), 1);
    const auto disk = diskAt(defaultSystem(), "/media/me/IPOD");
    unsetenv("MELLOWIN_SYSFS");
    ASSERT_TRUE(disk.has_value());
    EXPECT_EQ(disk->usbSerial, "000A27001A2B3C4D");
    // With the variable removed, the root falls back to the real tree.
    EXPECT_EQ(defaultSystem().sysRoot(), fs::path("/sys"));
    // A variable that was unset before comes back empty, which mountInfo treats the same way.
    setenv("MELLOWIN_MOUNTS", saved.c_str(), 1);
}

TEST(UnmountTest, TheCommandAndItsOutcome) {
    // Index 3 is sdb1, the later of the two mounts at this point.
    MountEntry ipod = parseMountInfo(kMountInfo)[3];
    // Each case pairs the program available and its answer with the command expected and the
    // outcome. Exit code 32 appears once as Busy and once as Failed, which shows that the error
    // text decides.
    struct Case {
        bool udisks;
        CommandResult answer;
        std::vector<std::string> command;
        Outcome outcome;
    };
    const Case cases[] = {
        {true,
         {0, {}},
         {"udisksctl", "unmount", "--no-user-interaction", "--block-device", "/dev/sdb1"},
         Outcome::Done},
        {true,
         {1,
          "Error unmounting /dev/sdb1: GDBus.Error:org.freedesktop.UDisks2.Error.DeviceBusy: "
          "Error unmounting /dev/sdb1: target is busy\n"},
         {"udisksctl", "unmount", "--no-user-interaction", "--block-device", "/dev/sdb1"},
         Outcome::Busy},
        {false, {0, {}}, {"umount", "--", "/media/me/IPOD"}, Outcome::Done},
        {false,
         {32, "umount: /media/me/IPOD: target is busy.\n"},
         {"umount", "--", "/media/me/IPOD"},
         Outcome::Busy},
        {false,
         {32, "umount: /media/me/IPOD: must be superuser to unmount.\n"},
         {"umount", "--", "/media/me/IPOD"},
         Outcome::Failed},
        {false, {-1, "cannot start umount"}, {"umount", "--", "/media/me/IPOD"}, Outcome::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command[0] + " " + c.answer.err);
        FakeSystem system;
        system.udisks = c.udisks;
        system.answers = {c.answer};
        EXPECT_EQ(unmount(system, ipod), c.outcome);
        // Stops here if the count is wrong, since the next line reads the first command.
        ASSERT_EQ(system.commands.size(), 1u);
        EXPECT_EQ(system.commands[0], c.command);
        EXPECT_EQ(system.flushed, std::vector<std::string>{"/media/me/IPOD"});
    }
}

TEST(UnmountTest, AFailedFlushLeavesTheVolumeMounted) {
    FakeSystem system;
    system.flushWorks = false;
    EXPECT_EQ(unmount(system, parseMountInfo(kMountInfo)[3]), Outcome::Failed);
    // Not even an attempt to unmount may follow a failed flush.
    EXPECT_TRUE(system.commands.empty());
}

TEST(DeviceTreeTest, DiskUsbDeviceAndPowerOff) {
    TempDir dir;
    makeDeviceTree(dir.path());
    FakeSystem system;
    system.sys = dir.path();
    MountEntry ipod = parseMountInfo(kMountInfo)[3];
    EXPECT_EQ(blockName(system, ipod), "sdb1");
    EXPECT_EQ(wholeDiskOf(system, "sdb1"), "sdb");
    EXPECT_EQ(wholeDiskOf(system, "sdb"), "sdb");
    // A name with no link in the tree gives an empty result, not the name handed back.
    EXPECT_EQ(wholeDiskOf(system, "sdz"), "");
    fs::path usb = usbDeviceOf(system, "sdb");
    // The climb passes 6:0:0:0, target6:0:0, host6 and 1-2:1.0, none of which holds idVendor,
    // before it stops at 1-2.
    EXPECT_EQ(usb.filename(), "1-2");
    EXPECT_EQ(usbDeviceOf(system, "sdz"), fs::path());

    // The trailing slash is deliberate: mountAt has to drop it to find the mount.
    auto id = diskAt(system, "/media/me/IPOD/");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->vendor, "Apple");
    EXPECT_EQ(id->model, "iPod");
    EXPECT_EQ(id->revision, "1.62");
    EXPECT_EQ(id->usbSerial, "000A27001A2B3C4D");
    EXPECT_FALSE(diskAt(system, "/media/me").has_value());

    // The entry is for sdb1, but the command below must name the whole disk, /dev/sdb.
    EXPECT_TRUE(powerOff(system, ipod));
    ASSERT_EQ(system.commands.size(), 1u);
    EXPECT_EQ(system.commands[0],
              (std::vector<std::string>{"udisksctl", "power-off", "--no-user-interaction",
                                        "--block-device", "/dev/sdb"}));
    system.udisks = false;
    EXPECT_FALSE(powerOff(system, ipod));
    // A mount that is no block device in the tree is never powered off.
    system.udisks = true;
    // Entry 1 has device 0:35, which has no link in the tree.
    EXPECT_FALSE(powerOff(system, parseMountInfo(kMountInfo)[1]));
    // Still one command, so neither refused call ran anything.
    EXPECT_EQ(system.commands.size(), 1u);
}

TEST(SystemRunTest, ExitCodesAndErrorText) {
    System& s = defaultSystem();
    EXPECT_EQ(s.run({"true"}).exitCode, 0);
    // The blank in the path shows that an argument reaches the program whole, with no shell to
    // split it.
    auto r = s.run({"ls", "/no/such/folder here"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("/no/such/folder here"), std::string::npos);
    // A program that cannot be started leaves exitCode at its initial -1.
    EXPECT_EQ(s.run({"no-such-program-anywhere"}).exitCode, -1);
    EXPECT_TRUE(s.haveProgram("ls"));
    EXPECT_FALSE(s.haveProgram("no-such-program-anywhere"));
}
