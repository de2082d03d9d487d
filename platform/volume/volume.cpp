/*
 * Reads the kernel's mount table, flushes and unmounts one volume, finds the disk and USB device
 * behind it in the device tree, and powers that disk off. The functions take their mount table,
 * commands and tree root from the System passed in, so a substitute can answer for the machine. A
 * mount travels as a MountEntry: parseMountInfo builds it, mountAt picks it by folder, and its
 * major:minor pair leads through blockName and wholeDiskOf to the disk. An eject keeps the entry
 * read before the unmount, because powerOff still needs it once the table no longer lists the
 * volume.
 */
#include "platform/volume/volume.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform::volume {

namespace fs = std::filesystem;

namespace {

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// mountinfo writes blanks, tabs, newlines and backslashes as \ooo: three octal digits, so
// a backslash before anything else (an "8" or "9" among them) stands for itself.
std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The bound keeps the three digit reads inside the text; an escape cut short at the end,
        // such as "\04", is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && isOctal(s[i + 1]) && isOctal(s[i + 2]) &&
            isOctal(s[i + 3])) {
            // For "\040" this gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            out +=
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            // Three here and one from the loop pass over the four characters of the escape.
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The lambda takes unsigned char because tolower is undefined for the negative values a plain char
// may hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Resolves links in the part of the path that exists, so a folder reached through a link still
// matches its mount point. If that fails, the path is only tidied as text.
fs::path canonicalOrSelf(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

// A failing command's exit code does not tell a busy volume from other failures, so the error text
// decides, whatever its case: "DeviceBusy" and "target is busy" both count.
Outcome outcomeOf(const CommandResult& r) {
    if (r.exitCode == 0) return Outcome::Done;
    return lower(r.err).find("busy") != std::string::npos ? Outcome::Busy : Outcome::Failed;
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint options [optional fields] - fstype source opts
        std::istringstream f(line);
        std::vector<std::string> fields;
        // Splitting at blanks works because the kernel escapes blanks inside a field; unescaping
        // must therefore wait until after the split.
        for (std::string w; f >> w;) fields.push_back(w);
        auto dash = std::find(fields.begin(), fields.end(), "-");
        // The number of optional fields varies, so the type and source are found from the "-" and
        // not by a fixed index. Five fields are needed to reach the mount point at index 4, and
        // two more must follow the dash.
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 3) continue;
        MountEntry e;
        const std::string& dev = fields[2];
        auto colon = dev.find(':');
        if (colon == std::string::npos) continue;
        // strtoul stops at the colon, so "8:17" gives 8 here and 17 from the character after the
        // colon.
        e.major = static_cast<unsigned>(std::strtoul(dev.c_str(), nullptr, 10));
        e.minor = static_cast<unsigned>(std::strtoul(dev.c_str() + colon + 1, nullptr, 10));
        e.mountPoint = unescape(fields[4]);
        e.fsType = dash[1];
        e.source = unescape(dash[2]);
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<MountEntry> mountAt(const std::vector<MountEntry>& mounts, const fs::path& folder) {
    fs::path want = canonicalOrSelf(folder).lexically_normal();
    // "/media/x/" has an empty last component and would never equal "/media/x"; the root has none
    // either but must stay as it is.
    if (!want.has_filename() && want != want.root_path()) want = want.parent_path();
    std::optional<MountEntry> found;
    for (const auto& m : mounts)
        if (fs::path(m.mountPoint).lexically_normal() == want) found = m;
    return found;
}

// An empty variable counts as unset. A table that cannot be opened gives an empty string, which
// parses to no mounts.
std::string System::mountInfo() {
    const char* table = std::getenv("MELLOWIN_MOUNTS");
    std::ifstream in(table && *table ? table : "/proc/self/mountinfo");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path System::sysRoot() {
    const char* root = std::getenv("MELLOWIN_SYSFS");
    return root && *root ? fs::path(root) : fs::path("/sys");
}

bool System::haveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    return false;
}

// Starts the program without a shell, so blanks and special characters in an argument reach it
// unchanged. Its error output is collected through a pipe; exitCode stays -1 on the early returns.
CommandResult System::run(const std::vector<std::string>& argv) {
    CommandResult result;
    if (argv.empty()) return result;
    int errPipe[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made on descriptor
    // 2 does not inherit that flag and survives.
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(errPipe[0]);
        result.err = std::string("cannot start ") + argv[0];
        return result;
    }
    // Unmounting a large, dirty volume takes a while; a command that hangs does not
    // hang the program.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buf[512];
    for (;;) {
        // The time left is worked out anew on each pass, so a command that keeps writing cannot
        // push the deadline back.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{errPipe[0], POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        // After a timeout the next pass finds no time left and kills the child.
        if (n <= 0) continue;
        ssize_t got = ::read(errPipe[0], buf, sizeof buf);
        // Zero means that no process holds the write end any longer; the parent had to close its
        // own copy for this to happen.
        if (got <= 0) break;
        result.err.append(buf, static_cast<size_t>(got));
    }
    ::close(errPipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The child has been reaped by now; one ended by a signal, the kill above included, reports
    // -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// syncfs writes out the one file system that holds the descriptor. The descriptor must be closed
// before the unmount, or it would itself keep the volume busy.
bool System::flush(const std::string& mountPoint) {
    int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

System& defaultSystem() {
    static System system;
    return system;
}

Outcome unmount(System& system, const MountEntry& mount) {
    // Data that did not reach the device would be lost with the unmount: the volume stays
    // mounted and the caller hears of the failure instead.
    if (!system.flush(mount.mountPoint)) return Outcome::Failed;
    CommandResult r;
    if (mount.source.rfind("/dev/", 0) == 0 && system.haveProgram("udisksctl")) {
        r = system.run(
            {"udisksctl", "unmount", "--no-user-interaction", "--block-device", mount.source});
    } else {
        // The "--" stops umount from reading a mount point as an option.
        r = system.run({"umount", "--", mount.mountPoint});
    }
    return outcomeOf(r);
}

bool isMounted(System& system, const std::string& mountPoint) {
    return mountAt(parseMountInfo(system.mountInfo()), mountPoint).has_value();
}

// Goes by device number and not by the source text: dev/block/8:17 is a link whose target folder
// carries the kernel's name, such as sdb1. A file system without a block device has no such link
// and gives an empty name.
std::string blockName(System& system, const MountEntry& mount) {
    std::error_code ec;
    fs::path link = system.sysRoot() / "dev" / "block" /
                    (std::to_string(mount.major) + ":" + std::to_string(mount.minor));
    fs::path real = fs::canonical(link, ec);
    if (ec) return {};
    return real.filename().string();
}

std::string wholeDiskOf(System& system, const std::string& name) {
    if (name.empty()) return {};
    std::error_code ec;
    fs::path real = fs::canonical(system.sysRoot() / "class" / "block" / name, ec);
    if (ec) return {};
    // Only a partition's folder holds a "partition" file, and it lies inside its disk's folder:
    // .../sdb/sdb1 gives sdb.
    if (fs::exists(real / "partition", ec)) return real.parent_path().filename().string();
    return name;
}

fs::path usbDeviceOf(System& system, const std::string& diskName) {
    if (diskName.empty()) return {};
    std::error_code ec;
    fs::path root = fs::canonical(system.sysRoot(), ec);
    fs::path dir = fs::canonical(system.sysRoot() / "block" / diskName / "device", ec);
    if (ec) return {};
    // Climbs from the disk's device towards the tree's root. The nearest folder with both files
    // wins, so a hub higher up is not taken for the device.
    for (; !dir.empty() && dir != root && dir != dir.root_path(); dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) return dir;
    }
    return {};
}

namespace {

std::string readAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    auto first = text.find_first_not_of(" \t");
    auto last = text.find_last_not_of(" \t\r");
    // The check for npos comes first because substr throws when the start lies past the end; a
    // missing, empty or blank attribute gives an empty string.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

}  // namespace

std::optional<DiskIdentity> diskAt(System& system, const fs::path& folder) {
    auto mount = mountAt(parseMountInfo(system.mountInfo()), folder);
    if (!mount) return std::nullopt;
    std::string disk = wholeDiskOf(system, blockName(system, *mount));
    if (disk.empty()) return std::nullopt;
    fs::path device = system.sysRoot() / "block" / disk / "device";
    DiskIdentity id;
    id.vendor = readAttribute(device / "vendor");
    id.model = readAttribute(device / "model");
    id.revision = readAttribute(device / "rev");
    fs::path usb = usbDeviceOf(system, disk);
    if (!usb.empty()) id.usbSerial = readAttribute(usb / "serial");
    return id;
}

// Works on the whole disk even when the mount is a partition, and looks it up by device number, so
// it does not matter that the volume is already unmounted.
bool powerOff(System& system, const MountEntry& mount) {
    std::string disk = wholeDiskOf(system, blockName(system, mount));
    if (disk.empty() || !system.haveProgram("udisksctl")) return false;
    return system
               .run({"udisksctl", "power-off", "--no-user-interaction", "--block-device",
                     "/dev/" + disk})
               .exitCode == 0;
}

}  // namespace platform::volume
