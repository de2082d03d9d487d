/*
 * Runs the unmount tool against a made-up system: scripted command results, a mount table held in
 * a string and a small device tree in a temporary folder, so no real drive is touched. Fixture
 * joins these so that E: is a mounted USB iPod unless a test switches one of those facts off. The
 * tests judge the tool by its exit code, its message and the list of commands it tried to run.
 */
#include "outside/unmount/unmount_tool.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using namespace platform::volume;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Stores a command line before its result is chosen, so `commands` also holds the attempts that
// were scripted to fail; the busy test counts on that.
class FakeSystem : public System {
public:
    std::string mounts;
    std::vector<CommandResult> answers;  // used in order; then success
    std::vector<std::vector<std::string>> commands;
    fs::path sys;

    std::string mountInfo() override { return mounts; }
    bool haveProgram(const std::string&) override { return true; }
    CommandResult run(const std::vector<std::string>& argv) override {
        commands.push_back(argv);
        if (answers.empty()) return {0, {}};
        CommandResult r = answers.front();
        answers.erase(answers.begin());
        return r;
    }
    bool flush(const std::string&) override { return true; }
    fs::path sysRoot() override { return sys; }
};

// A USB disk sdb with the partition sdb1 (8:17), or a fixed one when `usb` is false.
void makeDeviceTree(const fs::path& sys, bool usb) {
    const fs::path host =
        usb ? sys / "devices/pci0000:00/usb1/1-2" : sys / "devices/pci0000:00/ata1";
    const fs::path disk = host / "host6/target6:0:0/6:0:0:0/block/sdb";
    fs::create_directories(disk / "sdb1");
    fs::create_directories(sys / "dev/block");
    fs::create_directories(sys / "class/block");
    fs::create_directories(sys / "block");
    if (usb) {
        writeFile(host / "idVendor", "05ac\n");
        writeFile(host / "idProduct", "1261\n");
        writeFile(host / "serial", "000A27001A2B3C4D\n");
    }
    writeFile(disk / "removable", "0\n");
    writeFile(disk / "sdb1/partition", "1\n");
    // This link leads two levels up from sdb, past "block", to 6:0:0:0. The USB identity files lie
    // higher still, in `host`.
    fs::create_directory_symlink(disk.parent_path().parent_path(), disk / "device");
    // 8:17 is also the device number in Fixture's mount line; this link is what joins that line to
    // sdb1.
    fs::create_directory_symlink(disk / "sdb1", sys / "dev/block/8:17");
    fs::create_directory_symlink(disk / "sdb1", sys / "class/block/sdb1");
    fs::create_directory_symlink(disk, sys / "class/block/sdb");
    fs::create_directory_symlink(disk, sys / "block/sdb");
}

struct Fixture {
    TempDir dir;
    FakeSystem system;
    platform::fs::DriveMap drives;
    fs::path ipod;
    Fixture(bool usb = true, bool mounted = true, bool ipodControl = true) {
        ipod = dir / "IPOD";
        fs::create_directories(ipodControl ? ipod / "iPod_Control" : ipod);
        system.sys = dir / "sys";
        makeDeviceTree(system.sys, usb);
        // The root line is there in each case, so a folder without a mount of its own still lies
        // under some mount and must be refused for not being the mount point itself.
        system.mounts = "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n";
        if (mounted) system.mounts += "41 22 8:17 / " + ipod.string() + " rw - vfat /dev/sdb1 rw\n";
        drives.map('E', ipod);
        drives.map('F', dir.path());
    }
    int run(const std::string& drive, std::string* err = nullptr) {
        std::ostringstream out;
        // Three retries with a pause of 1 ms: four attempts at most, without slowing the test.
        const int code = unmount_tool::run(system, drives, drive, out, {3, 1});
        if (err) *err = out.str();
        return code;
    }
};

}  // namespace

TEST(UnmountToolTest, UnmountsAndPowersOffOnlyTheIPodsOwnMount) {
    Fixture f;
    EXPECT_EQ(f.run("E:"), unmount_tool::Done);
    ASSERT_EQ(f.system.commands.size(), 2u);
    EXPECT_EQ(f.system.commands[0],
              (std::vector<std::string>{"udisksctl", "unmount", "--no-user-interaction",
                                        "--block-device", "/dev/sdb1"}));
    EXPECT_EQ(f.system.commands[1][1], "power-off");
    // The drive as the closer passes it: the first two characters, blanks around it.
    Fixture g;
    EXPECT_EQ(g.run(" e: "), unmount_tool::Done);
}

TEST(UnmountToolTest, RefusesWhatIsNotARemovableIPodMount) {
    struct Case {
        const char* what;
        bool usb, mounted, ipodControl;
        std::string drive;
    };
    const Case cases[] = {
        {"no drive given", true, true, true, ""},
        {"not a drive", true, true, true, "IPOD"},
        {"unknown letter", true, true, true, "Q:"},
        {"a folder inside another mount", true, true, true, "F:"},
        {"not mounted on its own", true, false, true, "E:"},
        {"no iPod on it", true, true, false, "E:"},
        {"a fixed disk", false, true, true, "E:"},
    };
    // Beyond the drive text, a case alters at most one fact about a good iPod, so its refusal has
    // a single cause. The empty command list shows that the checks come before the first unmount.
    for (const auto& c : cases) {
        Fixture f(c.usb, c.mounted, c.ipodControl);
        std::string err;
        EXPECT_EQ(f.run(c.drive, &err), unmount_tool::Refused) << c.what;
        EXPECT_TRUE(f.system.commands.empty()) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
    }
}

TEST(UnmountToolTest, WaitsWhileBusyAndGivesUpInTheEnd) {
    const CommandResult busy{1, "Error unmounting /dev/sdb1: target is busy\n"};
    Fixture f;
    f.system.answers = {busy, busy};
    EXPECT_EQ(f.run("E:"), unmount_tool::Done);
    EXPECT_EQ(f.system.commands.size(), 4u);  // three unmounts, one power-off

    Fixture g;
    // Five busy answers outnumber the four attempts (one plus three retries), so the fake's
    // fallback to success is not reached.
    g.system.answers = {busy, busy, busy, busy, busy};
    EXPECT_EQ(g.run("E:"), unmount_tool::Busy);
    for (const auto& c : g.system.commands) EXPECT_NE(c[1], "power-off");
}
