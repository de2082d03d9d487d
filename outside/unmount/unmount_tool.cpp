/*
 * Checks the drive text, the folder, the mount and the device in that order, and runs the unmount
 * only when all four pass. A refusal comes before any command is run, so it leaves the drive as it
 * was. While the mount is busy the unmount is repeated with a pause; the exit code tells the
 * caller which stage ended the work, and the reason goes to `err`.
 */
#include "outside/unmount/unmount_tool.h"

#include <cctype>
#include <chrono>
#include <fstream>
#include <thread>

namespace unmount_tool {

namespace {

// Strips blanks only, not tabs: " e: " gives start 1 and last 2, so two characters, "e:". Text of
// nothing but blanks gives an empty string.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// A device the user may pull out: on USB, or marked removable by the kernel.
bool isRemovable(platform::volume::System& system, const platform::volume::MountEntry& mount) {
    const std::string block = platform::volume::blockName(system, mount);
    if (block.empty()) return false;
    const std::string disk = platform::volume::wholeDiskOf(system, block);
    if (disk.empty()) return false;
    if (!platform::volume::usbDeviceOf(system, disk).empty()) return true;
    // Fallback for disks not found on USB. A missing or unreadable file makes the extraction fail,
    // which counts as not removable.
    std::ifstream f(system.sysRoot() / "block" / disk / "removable");
    int flag = 0;
    return f >> flag && flag == 1;
}

}  // namespace

int run(platform::volume::System& system, const platform::fs::DriveMap& drives,
        const std::string& driveArgument, std::ostream& err, const Options& options) {
    const std::string drive = trim(driveArgument);
    // The size test must come first, as it guards drive[1]. Text after the colon is ignored. The
    // cast is needed because isalpha() is undefined for negative char values.
    if (drive.size() < 2 || drive[1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(drive[0]))) {
        err << "unmount: give the iPod's drive, for example E:\n";
        return Refused;
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
    const auto folder = drives.folderOf(letter);
    if (!folder) {
        err << "unmount: drive " << letter << ": is not known\n";
        return Refused;
    }
    // With an error code passed in, is_directory() returns false on a failure instead of throwing,
    // so an unreadable folder ends as a refusal.
    std::error_code ec;
    if (!std::filesystem::is_directory(
            platform::fs::resolveCaseInsensitive(*folder, {"iPod_Control"}), ec)) {
        err << "unmount: drive " << letter << ": holds no iPod\n";
        return Refused;
    }
    const auto mount =
        platform::volume::mountAt(platform::volume::parseMountInfo(system.mountInfo()), *folder);
    if (!mount) {
        err << "unmount: " << folder->string() << " is not a mount point of its own\n";
        return Refused;
    }
    if (!isRemovable(system, *mount)) {
        err << "unmount: " << mount->source << " is not a removable device\n";
        return Refused;
    }
    platform::volume::Outcome outcome = platform::volume::unmount(system, *mount);
    // The first attempt was made above, so the default of 10 retries means up to 11 attempts and
    // 10 pauses of 500 ms, 5 seconds in all. An outcome other than Busy ends the loop at once.
    for (int i = 0; outcome == platform::volume::Outcome::Busy && i < options.busyRetries; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(options.retryPauseMs));
        outcome = platform::volume::unmount(system, *mount);
    }
    if (outcome == platform::volume::Outcome::Busy) {
        err << "unmount: " << mount->mountPoint << " is still in use\n";
        return Busy;
    }
    if (outcome != platform::volume::Outcome::Done) {
        err << "unmount: " << mount->mountPoint << " could not be unmounted\n";
        return Failed;
    }
    // Unmounted is what matters: a device that cannot be powered off may still be pulled.
    if (!platform::volume::powerOff(system, *mount))
        err << "unmount: " << mount->source << " was unmounted but not powered off\n";
    return Done;
}

}  // namespace unmount_tool
