#pragma once
// Taking a removable volume away from the system so it can be unplugged, the Linux way:
// flush its file system, unmount it, then power the device off. Commands run through
// udisksctl (what a desktop user may do without root) or, without it, umount; always as
// argument lists. Also what the suite needs to know about the device behind a mount.
// Plain C++.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::volume {

// One line of /proc/self/mountinfo.
struct MountEntry {
    std::string mountPoint;  // unescaped
    std::string source;      // "/dev/sdb1", or whatever the file system names
    std::string fsType;
    unsigned major = 0;
    unsigned minor = 0;
};

std::vector<MountEntry> parseMountInfo(std::string_view text);

// The mount whose mount point is exactly `folder` (the last one, as later mounts cover
// earlier ones); nothing for a folder that is merely inside some mount.
std::optional<MountEntry> mountAt(const std::vector<MountEntry>& mounts,
                                  const std::filesystem::path& folder);

struct CommandResult {
    int exitCode = -1;  // -1: could not be started or did not finish
    std::string err;
};

// What the eject needs of the system; tests put a fake in its place.
class System {
public:
    virtual ~System() = default;
    virtual std::string mountInfo();
    virtual bool haveProgram(const std::string& name);
    virtual CommandResult run(const std::vector<std::string>& argv);
    // Writes the file system's pending data to the device; true when that worked.
    virtual bool flush(const std::string& mountPoint);
    // Where the kernel's device tree is found: MELLOWIN_SYSFS names a folder laid out like
    // /sys to read in its place (tests, beside the mount table of MELLOWIN_MOUNTS).
    virtual std::filesystem::path sysRoot();
};
System& defaultSystem();

enum class Outcome {
    Done,
    // Some program still has files open on the volume.
    Busy,
    Failed,
};

// Flushes and unmounts that one mount; nothing else is ever unmounted.
Outcome unmount(System& system, const MountEntry& mount);
// True while something is mounted at that mount point.
bool isMounted(System& system, const std::string& mountPoint);
// Powers the device behind an unmounted volume off, so it may be unplugged. False when
// that cannot be done (no udisksctl, or not a block device).
bool powerOff(System& system, const MountEntry& mount);

// The kernel's name of a block device ("sdb1" for "/dev/sdb1") and of the whole disk
// that holds it ("sdb"); empty when the device is not in the device tree.
std::string blockName(System& system, const MountEntry& mount);
std::string wholeDiskOf(System& system, const std::string& blockName);

// The USB device the disk hangs off: its folder in the device tree, holding "serial",
// "idVendor", "idProduct"; empty when the disk is not on USB.
std::filesystem::path usbDeviceOf(System& system, const std::string& diskName);

// What the kernel tells of the disk mounted at a folder: the SCSI inquiry fields (blanks
// trimmed) and, for a USB disk, the USB serial number as the device spells it.
struct DiskIdentity {
    std::string vendor;
    std::string model;
    std::string revision;
    std::string usbSerial;
};
std::optional<DiskIdentity> diskAt(System& system, const std::filesystem::path& folder);

}  // namespace platform::volume
