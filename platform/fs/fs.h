#pragma once
// The suite speaks in Windows paths ("E:\iPod_Control\Music\F03\ABCD.mp3", "E:", "Z:\tmp\").
// This is the one place that turns them into Linux paths and back, through a drive map
// like Wine's: Z: is "/", other letters map to folders. No Qt here: the console server
// and the tag library use it too.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fs {

// Windows drive types, as the suite tests them (0 to 6).
enum class DriveType : int {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6,
};

// A file opened by its Windows-form name, and the native path it was found at.
struct OpenedPath {
    int fd = -1;
    std::filesystem::path path;
};

class DriveMap {
public:
    // Z: only.
    DriveMap();

    // "E:=/media/me/IPOD;F:=/srv/music" (';' or newlines between entries; "E:" or "E").
    // Unparsable entries are ignored.
    static DriveMap fromText(std::string_view mappings);

    // The process-wide map: MELLOWIN_DRIVES, else ~/.config/mellowin/drives, plus mounted
    // folders holding iPod_Control given the next free letter from D:. Built on first use,
    // and again whenever MELLOWIN_DRIVES has changed since.
    static DriveMap& current();
    // Rebuilds current() from the environment and the mounts (for tests and after a
    // device appears or goes away).
    static void reload();

    void map(char letter, const std::filesystem::path& folder);
    void unmap(char letter);
    std::optional<std::filesystem::path> folderOf(char letter) const;
    // The mapped letters in order, upper case, each a drive that currently exists.
    std::vector<char> letters() const;

    // The current folder of a drive ("E:foo" and "CD" resolve against it); the drive's
    // root unless set. `folder` is the Windows form below the drive, e.g. "\Music".
    void setCurrentFolder(char letter, const std::string& folder);
    std::string currentFolder(char letter) const;

    // Windows form -> native path. Each component is matched without regard to case
    // against what exists (the iPod's FAT ignores case); components that do not exist
    // yet are kept as written, so a path to a new file converts too. Nothing for a
    // relative path without a drive, an unmapped letter, or a UNC path.
    std::optional<std::filesystem::path> toNative(std::string_view windowsPath) const;
    // Opens a Windows-form path with open(2)'s `flags` (close-on-exec added): a path that
    // exists as written is opened in one look, any other is matched as toNative matches it.
    // The descriptor is the caller's; -1 with errno set when the path cannot be opened.
    OpenedPath open(std::string_view windowsPath, int flags) const;

    // Native path -> Windows form, through the longest mapped folder that holds it
    // (Z: for the rest). Absolute paths only.
    std::string toWindows(const std::filesystem::path& native) const;

    DriveType driveType(char letter) const;

private:
    // A Windows path as a mapped folder and the components below it, ".." taken lexically.
    struct Lexical {
        std::filesystem::path root;
        std::vector<std::string> components;
    };
    std::optional<Lexical> lexical(std::string_view windowsPath) const;

    std::map<char, std::filesystem::path> drives_;
    std::map<char, std::string> currentFolders_;
};

// Convenience wrappers over DriveMap::current().
std::optional<std::filesystem::path> toNative(std::string_view windowsPath);
OpenedPath openNative(std::string_view windowsPath, int flags);
std::string toWindows(const std::filesystem::path& native);

// Case-insensitive resolution of a native path below an existing base folder:
// each component of `rel` is matched against the folder's entries.
std::filesystem::path resolveCaseInsensitive(const std::filesystem::path& base,
                                             const std::vector<std::string>& components);

// Splits a Windows path into drive letter (0 when none), whether it is rooted at the
// drive ("E:\x" vs "E:x") and its components ("." removed, ".." kept for the caller).
struct WindowsPathParts {
    char drive = 0;
    bool rooted = false;
    bool unc = false;
    std::vector<std::string> components;
};
WindowsPathParts splitWindowsPath(std::string_view windowsPath);

// File attributes as Windows reports them; nothing when the entry does not exist.
namespace attr {
constexpr std::uint32_t ReadOnly = 0x1;
constexpr std::uint32_t Hidden = 0x2;
constexpr std::uint32_t Directory = 0x10;
constexpr std::uint32_t Archive = 0x20;
constexpr std::uint32_t Normal = 0x80;
}  // namespace attr
std::optional<std::uint32_t> attributes(std::string_view windowsPath);

bool exists(std::string_view windowsPath);
bool isFolder(std::string_view windowsPath);

struct Space {
    std::uint64_t total = 0;
    std::uint64_t free = 0;  // available to this user
};
std::optional<Space> space(std::string_view windowsPath);

// The volume label of the file system that holds the path, where one can be read
// (from /dev/disk/by-label); empty otherwise.
std::string volumeLabel(std::string_view windowsPath);

// The logical drive list as Windows lays it out: "C:\<NUL>E:\<NUL>" ... 4 characters an
// entry, the mapped letters in order.
std::string logicalDriveStrings();

// Private per-user temp folder ($TMPDIR or /tmp, then "mellowin-<uid>", mode 0700), native.
// When that name is taken by something not ours, the first of "mellowin-<uid>.1" to ".16"
// that is (or can be made) ours, the same for every call; throws std::runtime_error with a
// message for the user when none can be had. While an iPod is handed in the environment
// (a program's session, and every tool and program it starts), its subfolder
// "ipod-<dev>-<ino>" (hexadecimal), private too: the files there belong to the one copy that
// holds that iPod.
std::filesystem::path tempFolderNative();
// This user's private folder in `base`: "mellowin-<uid>", or when that name is taken by
// something not ours the first of its numbered neighbours that is (or can be made) ours;
// nothing when none can be had. The rule every private folder of the suite is found by.
std::optional<std::filesystem::path> userFolderIn(const std::filesystem::path& base);
// Its Windows form, ending in a backslash.
std::string tempFolder();
// The user's folder itself, whatever iPod is handed: for what outlives a run and names its
// iPod itself (the cover art backup, by the iPod's FireWire GUID).
std::filesystem::path userTempFolderNative();
// The subfolder of the iPod with that identity (made private when missing). The calling
// program holds the folder's in-use mark (a file of that name, locked shared) until it ends;
// whoever clears a folder takes the mark alone first, and leaves a folder in use.
struct RootIdentity;
std::filesystem::path tempFolderOf(const RootIdentity& ipod);
inline constexpr const char* kTempFolderInUseMark = ".in-use";

// Folder of the running executable, native and Windows form (no trailing backslash).
std::filesystem::path programFolderNative();
std::string programFolder();
// A file or folder the suite ships for its programs to read (the station's sample pages, the
// help): beside the program in the build tree, under share/mellowin once installed.
std::filesystem::path programDataNative(std::string_view name);
// The user's own settings folder of the suite, native: $XDG_CONFIG_HOME/mellowin, else
// ~/.config/mellowin. Every file the suite keeps there (the drive map, CD images, covers)
// is found through it.
std::string configFolder();

// XDG folders in Windows form: "home", "documents", "music", "desktop", "appdata"
// (~/.config), "localappdata" (~/.local/share).
std::string specialFolder(std::string_view which);

// Decodes outside bytes: UTF-8 where valid, else Windows-1252.
std::string toUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

// ASCII-only case folding.
std::string lowerAscii(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
// Whether two file names (UTF-8) are the same but for letter case, in any script:
// "Mika Łódź Trio" and "mika łódź trio" are. Bytes that are not UTF-8 compare as they are.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

// The longest name of one file or folder, in bytes, that the file systems and the discs the
// suite writes take (ext4, exFAT and FAT long names as Linux stores them, Rock Ridge).
inline constexpr std::size_t kMaxNameBytes = 255;
// A file name (UTF-8) with `suffix` (" (2)") put before its extension, made to fit in
// `maxBytes` bytes: the part before the extension is cut after a whole character, so the
// suffix and the extension always stay whole. The extension is what follows the last dot
// when that is short (at most 16 bytes) and not the name's first character.
std::string fitFileName(std::string_view name, std::string_view suffix = {},
                        std::size_t maxBytes = kMaxNameBytes);
// Where a file is written before it is renamed over `target` (a native path): beside it,
// named for it, in a name the file system takes however long the target's name is.
std::string partPathFor(const std::string& target);

}  // namespace platform::fs
