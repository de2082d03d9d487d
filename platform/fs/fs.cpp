#include "platform/fs/fs.h"

#include "platform/fs/ipod_root.h"
#include "platform/fs/target_names.h"
#include "platform/volume/volume.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <locale.h>
#include <wctype.h>
#include <clocale>
#include <cwctype>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#ifndef MLW_DATA_FROM_PROGRAMS
#define MLW_DATA_FROM_PROGRAMS "../../share/mellowin"
#endif

namespace platform::fs {
namespace stdfs = std::filesystem;

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string fitFileName(std::string_view name, std::string_view suffix, std::size_t maxBytes) {
    std::string_view stem = name, extension;
    if (const auto dot = name.rfind('.');
        dot != std::string_view::npos && dot > 0 && name.size() - dot <= 16) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    const std::size_t tail = suffix.size() + extension.size();
    if (stem.size() + tail > maxBytes) {
        std::size_t keep = tail < maxBytes ? maxBytes - tail : 0;
        // Never into the middle of a character: back over its continuation bytes.
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
        stem = stem.substr(0, keep);
    }
    std::string out;
    out.reserve(stem.size() + tail);
    out.append(stem).append(suffix).append(extension);
    return out;
}

std::string partPathFor(const std::string& target) {
    const std::filesystem::path path(target);
    return (path.parent_path() / fitFileName(path.filename().string() + ".mlwpart")).string();
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {

// The next code point of UTF-8 text; -1 for a byte that does not start a valid sequence
// (it is then taken alone).
long nextCodePoint(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    const int extra = (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) {
        ++i;
        return -1;
    }
    long cp = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

char upperLetter(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    return c;
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::string homeDir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    // Without HOME the account's own home, never a folder others can write to.
    std::vector<char> buffer(16384);
    passwd entry{}, *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    return "/";
}

// A relative XDG_CONFIG_HOME is invalid and ignored, as the desktop's own programs do.
std::string configHome() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
    return homeDir() + "/.config";
}

// One mount of the table, as the volume layer reads it (escapes undone).
using Mount = platform::volume::MountEntry;

// udev names labels with blanks and slashes as "\x20", "\x2f".
std::string unescapeHex(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The mount table: MELLOWIN_MOUNTS names a file in mountinfo's form to read in its place
// (tests give their own, or /dev/null for none), so nothing of the machine's devices leaks
// into a run that must not depend on them. Read and parsed by the one reader the volume
// layer has, so a folder names the same mount everywhere.
std::vector<Mount> readMounts() {
    platform::volume::System system;
    return platform::volume::parseMountInfo(system.mountInfo());
}

const Mount* mountHolding(const std::vector<Mount>& mounts, const stdfs::path& p) {
    const Mount* best = nullptr;
    std::string s = p.string();
    for (const auto& m : mounts) {
        const std::string& mp = m.mountPoint;
        bool inside = s == mp || (s.size() > mp.size() && s.compare(0, mp.size(), mp) == 0 &&
                                  (mp == "/" || s[mp.size()] == '/'));
        if (inside && (!best || mp.size() >= best->mountPoint.size())) best = &m;
    }
    return best;
}

bool isNetworkFs(const std::string& type) {
    static const char* kinds[] = {"nfs",        "nfs4", "cifs", "smb3", "smbfs",    "sshfs",
                                  "fuse.sshfs", "9p",   "afs",  "ceph", "glusterfs"};
    return std::any_of(std::begin(kinds), std::end(kinds),
                       [&](const char* k) { return type == k; });
}

bool holdsIPodControl(const stdfs::path& folder) {
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(folder, ec)) {
        if (iequals(e.path().filename().string(), "iPod_Control")) return e.is_directory(ec);
    }
    return false;
}

void addMappings(DriveMap& map, std::string_view mappings) {
    std::string entry;
    auto flush = [&] {
        std::string e = trim(entry);
        entry.clear();
        if (e.empty() || e[0] == '#') return;
        size_t eq = e.find('=');
        if (eq == std::string::npos) return;
        std::string key = trim(e.substr(0, eq));
        std::string val = trim(e.substr(eq + 1));
        if (key.empty() || !isLetter(key[0]) || val.empty()) return;
        if (key.size() > 2 || (key.size() == 2 && key[1] != ':')) return;
        map.map(key[0], val);
    };
    for (char c : mappings) {
        if (c == ';' || c == '\n')
            flush();
        else
            entry.push_back(c);
    }
    flush();
}

std::mutex& currentMutex() {
    static std::mutex m;
    return m;
}

std::unique_ptr<DriveMap>& currentSlot() {
    static std::unique_ptr<DriveMap> slot;
    return slot;
}

// The MELLOWIN_DRIVES text the current map was built from. Each shared library that reads
// paths (the tag readers, the codec) holds a copy of this code and of its map: a map that
// follows this text stays the same in all of them when it changes, not only in the copy a
// reload() reached.
std::optional<std::string>& builtFromSlot() {
    static std::optional<std::string> text;
    return text;
}

const char* drivesText() {
    return std::getenv("MELLOWIN_DRIVES");
}

bool builtFrom(const char* text) {
    const auto& built = builtFromSlot();
    return text ? built && *built == text : !built;
}

DriveMap buildFromEnvironment() {
    DriveMap map;
    if (const char* env = std::getenv("MELLOWIN_DRIVES"); env && *env) {
        addMappings(map, env);
    } else {
        std::ifstream in(configFolder() + "/drives");
        std::stringstream ss;
        ss << in.rdbuf();
        addMappings(map, ss.str());
    }
    // A mounted iPod gets the next free letter from D:, unless it is mapped already.
    std::vector<Mount> mounts = readMounts();
    for (const auto& m : mounts) {
        if (m.mountPoint == "/" || isNetworkFs(m.fsType)) continue;
        if (m.fsType == "proc" || m.fsType == "sysfs" || m.fsType == "tmpfs" ||
            m.fsType == "devtmpfs" || m.fsType == "cgroup2" || m.fsType == "overlay")
            continue;
        if (!holdsIPodControl(m.mountPoint)) continue;
        bool already = false;
        for (char l : map.letters())
            if (map.folderOf(l) == stdfs::path(m.mountPoint)) already = true;
        if (already) continue;
        for (char l = 'D'; l <= 'Y'; ++l) {
            if (!map.folderOf(l)) {
                map.map(l, m.mountPoint);
                break;
            }
        }
    }
    return map;
}

}  // namespace

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (iequals(a, b)) return true;
    // The C.UTF-8 locale is built into the C library: its case tables cover every script.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (!utf8) return false;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const size_t ai = i, bj = j;
        const long x = nextCodePoint(a, i), y = nextCodePoint(b, j);
        if (x < 0 || y < 0) {
            if (a[ai] != b[bj] || x != y) return false;
            continue;
        }
        if (x != y &&
            towlower_l(static_cast<wint_t>(x), utf8) != towlower_l(static_cast<wint_t>(y), utf8))
            return false;
    }
    return i == a.size() && j == b.size();
}

std::string foldedName(std::string_view name) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const size_t at = i;
        const long cp = nextCodePoint(name, i);
        if (cp < 0x80) {
            // ASCII, and bytes that are no UTF-8, as they are but for letter case.
            if (cp < 0)
                out += name[at];
            else
                out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
            continue;
        }
        const auto lower =
            utf8 ? static_cast<unsigned long>(towlower_l(static_cast<wint_t>(cp), utf8))
                 : static_cast<unsigned long>(cp);
        if (lower < 0x800) {
            out += static_cast<char>(0xC0 | (lower >> 6));
        } else if (lower < 0x10000) {
            out += static_cast<char>(0xE0 | (lower >> 12));
            out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (lower >> 18));
            out += static_cast<char>(0x80 | ((lower >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (lower & 0x3F));
    }
    return out;
}

std::string targetFileName(std::string_view wanted, std::string_view extension,
                           std::string_view suffix) {
    std::string name;
    name.reserve(wanted.size());
    for (const char c : wanted) {
        const auto b = static_cast<unsigned char>(c);
        // A separator would put the file in another folder than its own.
        if (c == '/' || c == '\\')
            name += '-';
        else if (b >= 0x20 && b != 0x7F)
            name += c;
    }
    const auto first = name.find_first_not_of(' ');
    name = first == std::string::npos ? std::string() : name.substr(first);
    name.erase(name.find_last_not_of(' ') + 1);
    // The extension as the cut keeps it, and a name that is one (".mp3") as well.
    std::string stem = name, ext;
    if (const auto dot = name.rfind('.');
        dot != std::string::npos && name.size() - dot >= 2 && name.size() - dot <= 16) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    // Nothing but dots and blanks names the folder itself, or the one above, or nothing.
    if (stem.find_first_not_of(". ") == std::string::npos) stem = "Title";
    if (ext.empty() && extension.size() >= 2 && extension.size() <= 16 && extension[0] == '.' &&
        extension.find_first_of("/\\", 1) == std::string_view::npos)
        ext = extension;
    return fitFileName(stem + ext, suffix);
}

std::string TargetNames::claim(const std::string& folder, std::string_view wanted,
                               const std::string& song, std::string_view extension) {
    Folder& f = folders_[folder];
    std::string name = targetFileName(wanted, extension);
    const std::string asked = foldedName(name);
    std::string& given = f.given[song + '\0' + asked];
    if (!given.empty()) return given;
    auto takenByAnother = [&](const std::string& key) {
        const auto it = f.songOf.find(key);
        return it != f.songOf.end() && it->second != song;
    };
    std::string key = asked;
    if (takenByAnother(key)) {
        int& n = f.nextNumber[asked];
        if (n < 2) n = 2;
        do {
            name = targetFileName(wanted, extension, " (" + std::to_string(n++) + ")");
            key = foldedName(name);
        } while (takenByAnother(key));
    }
    f.songOf.emplace(key, song);
    given = name;
    return name;
}

DriveMap::DriveMap() {
    drives_['Z'] = "/";
}

DriveMap DriveMap::fromText(std::string_view mappings) {
    DriveMap map;
    addMappings(map, mappings);
    return map;
}

namespace {

// Called with currentMutex() held. The map object stays where it is: callers keep references.
void rebuildCurrent(const char* text) {
    auto& slot = currentSlot();
    DriveMap fresh = buildFromEnvironment();
    if (slot)
        *slot = std::move(fresh);
    else
        slot = std::make_unique<DriveMap>(std::move(fresh));
    builtFromSlot() = text ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

DriveMap& DriveMap::current() {
    std::lock_guard lock(currentMutex());
    auto& slot = currentSlot();
    if (const char* text = drivesText(); !slot || !builtFrom(text)) rebuildCurrent(text);
    return *slot;
}

void DriveMap::reload() {
    std::lock_guard lock(currentMutex());
    rebuildCurrent(drivesText());
}

void DriveMap::map(char letter, const stdfs::path& folder) {
    if (!isLetter(letter)) return;
    std::error_code ec;
    stdfs::path abs = stdfs::absolute(folder, ec);
    drives_[upperLetter(letter)] = ec ? folder : abs.lexically_normal();
    // "a/b/" normalises to "a/b/"; keep the folder without its trailing separator.
    auto& p = drives_[upperLetter(letter)];
    if (p.string().size() > 1 && p.string().back() == '/')
        p = p.string().substr(0, p.string().size() - 1);
}

void DriveMap::unmap(char letter) {
    drives_.erase(upperLetter(letter));
    currentFolders_.erase(upperLetter(letter));
}

std::optional<stdfs::path> DriveMap::folderOf(char letter) const {
    auto it = drives_.find(upperLetter(letter));
    if (it == drives_.end()) return std::nullopt;
    return it->second;
}

std::vector<char> DriveMap::letters() const {
    std::vector<char> out;
    for (const auto& [l, folder] : drives_) {
        std::error_code ec;
        if (stdfs::is_directory(folder, ec)) out.push_back(l);
    }
    return out;
}

void DriveMap::setCurrentFolder(char letter, const std::string& folder) {
    currentFolders_[upperLetter(letter)] = folder;
}

std::string DriveMap::currentFolder(char letter) const {
    auto it = currentFolders_.find(upperLetter(letter));
    return it == currentFolders_.end() ? std::string("\\") : it->second;
}

WindowsPathParts splitWindowsPath(std::string_view path) {
    WindowsPathParts parts;
    std::string p(path);
    std::replace(p.begin(), p.end(), '/', '\\');
    size_t pos = 0;
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
        parts.unc = true;
        parts.rooted = true;
        pos = 2;
    } else if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') {
        parts.drive = upperLetter(p[0]);
        pos = 2;
        if (pos < p.size() && p[pos] == '\\') {
            parts.rooted = true;
            ++pos;
        }
    } else if (!p.empty() && p[0] == '\\') {
        parts.rooted = true;
        pos = 1;
    }
    std::string comp;
    for (size_t i = pos; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '\\') {
            if (!comp.empty() && comp != ".") parts.components.push_back(comp);
            comp.clear();
        } else {
            comp.push_back(p[i]);
        }
    }
    return parts;
}

stdfs::path resolveCaseInsensitive(const stdfs::path& base,
                                   const std::vector<std::string>& components) {
    // A path that exists as written is its own answer: one look instead of one a component
    // (a backup asks for each of tens of thousands of files). Not with "..", which the walk
    // below takes lexically.
    if (std::find(components.begin(), components.end(), "..") == components.end()) {
        stdfs::path whole = base;
        for (const auto& comp : components) whole /= comp;
        std::error_code ec;
        if (!components.empty() && stdfs::exists(stdfs::symlink_status(whole, ec))) return whole;
    }
    stdfs::path cur = base;
    bool searching = true;  // once a component is missing, the rest cannot exist either
    for (const auto& comp : components) {
        if (comp == "..") {
            if (cur.has_relative_path()) cur = cur.parent_path();
            continue;
        }
        if (searching) {
            std::error_code ec;
            stdfs::path exact = cur / comp;
            if (stdfs::exists(stdfs::symlink_status(exact, ec))) {
                cur = exact;
                continue;
            }
            bool found = false;
            for (const auto& e : stdfs::directory_iterator(cur, ec)) {
                if (sameNameIgnoringCase(e.path().filename().string(), comp)) {
                    cur = e.path();
                    found = true;
                    break;
                }
            }
            if (found) continue;
            searching = false;
        }
        cur /= comp;
    }
    return cur;
}

std::optional<DriveMap::Lexical> DriveMap::lexical(std::string_view windowsPath) const {
    WindowsPathParts parts = splitWindowsPath(windowsPath);
    if (parts.unc || parts.drive == 0) return std::nullopt;
    auto root = folderOf(parts.drive);
    if (!root) return std::nullopt;
    std::vector<std::string> comps;
    if (!parts.rooted) {
        WindowsPathParts cwd = splitWindowsPath(currentFolder(parts.drive));
        comps = cwd.components;
    }
    comps.insert(comps.end(), parts.components.begin(), parts.components.end());
    // ".." never climbs above the drive's root, as on Windows.
    Lexical out{std::move(*root), {}};
    for (auto& c : comps) {
        if (c == "..") {
            if (!out.components.empty()) out.components.pop_back();
        } else {
            out.components.push_back(std::move(c));
        }
    }
    return out;
}

std::optional<stdfs::path> DriveMap::toNative(std::string_view windowsPath) const {
    auto parts = lexical(windowsPath);
    if (!parts) return std::nullopt;
    return resolveCaseInsensitive(parts->root, parts->components);
}

OpenedPath DriveMap::open(std::string_view windowsPath, int flags) const {
    auto parts = lexical(windowsPath);
    if (!parts) {
        errno = ENOENT;
        return {};
    }
    OpenedPath opened;
    if (!parts->components.empty()) {
        // The path as written first: the open is then the only look at it.
        opened.path = parts->root;
        for (const auto& comp : parts->components) opened.path /= comp;
        opened.fd = ::open(opened.path.c_str(), flags | O_CLOEXEC);
        if (opened.fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return opened;
    }
    opened.path = resolveCaseInsensitive(parts->root, parts->components);
    opened.fd = ::open(opened.path.c_str(), flags | O_CLOEXEC);
    return opened;
}

std::string DriveMap::toWindows(const stdfs::path& native) const {
    std::string s = native.lexically_normal().string();
    if (s.empty() || s[0] != '/') return {};
    char bestLetter = 0;
    size_t bestLen = 0;
    for (const auto& [letter, folder] : drives_) {
        std::string f = folder.string();
        if (f == "/") {
            if (!bestLetter) bestLetter = letter;  // Z: (or any root mapping) holds everything
            continue;
        }
        bool inside =
            s == f || (s.size() > f.size() && s.compare(0, f.size(), f) == 0 && s[f.size()] == '/');
        if (inside && f.size() > bestLen) {
            bestLetter = letter;
            bestLen = f.size();
        }
    }
    if (!bestLetter) return {};
    std::string rest = bestLen ? s.substr(bestLen) : s;
    std::replace(rest.begin(), rest.end(), '/', '\\');
    if (rest.empty()) rest = "\\";
    if (rest.size() > 1 && rest.back() == '\\') rest.pop_back();
    return std::string(1, bestLetter) + ":" + rest;
}

DriveType DriveMap::driveType(char letter) const {
    auto folder = folderOf(letter);
    if (!folder) return DriveType::Unknown;
    std::error_code ec;
    if (!stdfs::is_directory(*folder, ec)) return DriveType::NoRootDir;
    if (holdsIPodControl(*folder)) return DriveType::Removable;
    const Mount* m = mountHolding(readMounts(), *folder);
    if (m && isNetworkFs(m->fsType)) return DriveType::Remote;
    if (m && (m->fsType == "iso9660" || m->fsType == "udf")) return DriveType::CdRom;
    return DriveType::Fixed;
}

std::optional<stdfs::path> toNative(std::string_view windowsPath) {
    return DriveMap::current().toNative(windowsPath);
}

OpenedPath openNative(std::string_view windowsPath, int flags) {
    return DriveMap::current().open(windowsPath, flags);
}

std::string toWindows(const stdfs::path& native) {
    return DriveMap::current().toWindows(native);
}

std::optional<std::uint32_t> attributes(std::string_view windowsPath) {
    auto native = toNative(windowsPath);
    if (!native) return std::nullopt;
    struct stat st {};
    if (::stat(native->c_str(), &st) != 0) return std::nullopt;
    std::uint32_t a = 0;
    if (S_ISDIR(st.st_mode))
        a |= attr::Directory;
    else
        a |= attr::Archive;
    if (::access(native->c_str(), W_OK) != 0) a |= attr::ReadOnly;
    std::string name = native->filename().string();
    if (!name.empty() && name[0] == '.') a |= attr::Hidden;
    return a;
}

bool exists(std::string_view windowsPath) {
    return attributes(windowsPath).has_value();
}

bool isFolder(std::string_view windowsPath) {
    auto a = attributes(windowsPath);
    return a && (*a & attr::Directory);
}

std::optional<Space> space(std::string_view windowsPath) {
    auto native = toNative(windowsPath);
    if (!native) return std::nullopt;
    struct statvfs vfs {};
    if (::statvfs(native->c_str(), &vfs) != 0) return std::nullopt;
    Space s;
    s.total = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    s.free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return s;
}

std::string volumeLabel(std::string_view windowsPath) {
    auto native = toNative(windowsPath);
    if (!native) return {};
    std::error_code ec;
    stdfs::path canon = stdfs::canonical(*native, ec);
    if (ec) return {};
    std::vector<Mount> mounts = readMounts();
    const Mount* m = mountHolding(mounts, canon);
    if (!m || m->source.empty() || m->source[0] != '/') return {};
    stdfs::path device = stdfs::canonical(m->source, ec);
    if (ec) return {};
    for (const auto& e : stdfs::directory_iterator("/dev/disk/by-label", ec)) {
        std::error_code ec2;
        if (stdfs::canonical(e.path(), ec2) == device && !ec2)
            return unescapeHex(e.path().filename().string());
    }
    return {};
}

std::string logicalDriveStrings() {
    std::string out;
    for (char l : DriveMap::current().letters()) {
        out.push_back(l);
        out += ":\\";
        out.push_back('\0');
    }
    return out;
}

namespace {

// True when `dir` is a real folder of ours, readable by us alone; it is made if missing.
// A symlink, a file or another user's folder under the name is refused, never followed.
bool claimPrivateFolder(const stdfs::path& dir) {
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

// How many numbered neighbours are tried when the plain name is taken.
constexpr int kTempFallbacks = 16;

}  // namespace

std::optional<stdfs::path> userFolderIn(const stdfs::path& base) {
    const std::string name = "mellowin-" + std::to_string(::getuid());
    if (claimPrivateFolder(base / name)) return base / name;
    // Someone else holds our name. The numbered neighbours are tried in a fixed order, so
    // every call and every program of the suite settles on the same folder for the run
    // (they hand each other files there), and the shared folder itself is never used.
    for (int n = 1; n <= kTempFallbacks; ++n) {
        const stdfs::path dir = base / (name + "." + std::to_string(n));
        if (claimPrivateFolder(dir)) return dir;
    }
    return std::nullopt;
}

stdfs::path userTempFolderNative() {
    const char* t = std::getenv("TMPDIR");
    const stdfs::path base = (t && *t) ? stdfs::path(t) : stdfs::path("/tmp");
    if (auto dir = userFolderIn(base)) return *dir;
    throw std::runtime_error(
        "No private temp folder: " + (base / ("mellowin-" + std::to_string(::getuid()))).string() +
        " and its numbered neighbours belong to someone else or cannot be "
        "made private; remove them or set TMPDIR to a folder of your own.");
}

namespace {

// Every program that works in an iPod's temp folder holds its in-use mark shared for as long
// as it runs: a worker still burning after its window has closed keeps the folder from a copy
// started on another iPod, which clears the folders of iPods no copy is using.
void markInUse(const stdfs::path& folder) {
    static std::mutex guard;
    static std::set<std::string> marked;
    const std::lock_guard<std::mutex> lock(guard);
    if (marked.count(folder.string())) return;
    const stdfs::path mark = folder / kTempFolderInUseMark;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd =
            ::open(mark.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) return;  // nothing to mark with; the folder's files are still ours
        int rc;
        while ((rc = ::flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
        }
        // A clearing that held the mark meanwhile took the folder with it: make it again.
        struct stat held {
        }, named{};
        if (rc == 0 && ::fstat(fd, &held) == 0 && ::lstat(mark.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            marked.insert(folder.string());
            return;  // the descriptor stays open: the mark is held until the program ends
        }
        ::close(fd);
        if (!claimPrivateFolder(folder)) return;
    }
}

}  // namespace

stdfs::path tempFolderOf(const RootIdentity& ipod) {
    std::ostringstream name;
    name << "ipod-" << std::hex << ipod.dev << '-' << ipod.ino;
    // Two iPods mounted one after the other at one folder may read the same device and
    // inode: each keeps its own folder by its own mark.
    if (!ipod.mark.empty()) name << '-' << ipod.mark;
    const stdfs::path folder = userTempFolderNative() / name.str();
    if (!claimPrivateFolder(folder))
        throw std::runtime_error("No private temp folder: " + folder.string() +
                                 " cannot be made a folder of your own; remove it.");
    markInUse(folder);
    return folder;
}

stdfs::path tempFolderNative() {
    // A program working on an iPod keeps its files (the work file, the model and id files,
    // the converted sounds) in a folder of that iPod's own, and so do the tools and programs
    // it starts, as the iPod is handed to them: a copy started on another iPod clears and
    // writes its own folder, never the files this one is using.
    if (const auto ipod = handedIdentity()) return tempFolderOf(*ipod);
    return userTempFolderNative();
}

std::string tempFolder() {
    std::string w = toWindows(tempFolderNative());
    if (w.empty() || w.back() != '\\') w += '\\';
    return w;
}

stdfs::path programFolderNative() {
    std::error_code ec;
    stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
    if (ec) return stdfs::current_path(ec);
    return exe.parent_path();
}

std::string programFolder() {
    return toWindows(programFolderNative());
}

stdfs::path programDataNative(std::string_view name) {
    const stdfs::path program = programFolderNative();
    std::error_code ec;
    if (stdfs::exists(program / name, ec)) return program / name;
    // Installed: the programs sit in libexec/mellowin, the data in share/mellowin.
    return (program / MLW_DATA_FROM_PROGRAMS / name).lexically_normal();
}

std::string configFolder() {
    return configHome() + "/mellowin";
}

std::string specialFolder(std::string_view which) {
    std::string home = homeDir();
    auto xdgUserDir = [&](const char* key, const char* fallback) -> std::string {
        // ~/.config/user-dirs.dirs holds lines like XDG_MUSIC_DIR="$HOME/Music"
        std::ifstream in(configHome() + "/user-dirs.dirs");
        std::string line, want = std::string("XDG_") + key + "_DIR=";
        while (std::getline(in, line)) {
            if (line.rfind(want, 0) != 0) continue;
            std::string v = line.substr(want.size());
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
            return v;
        }
        return home + "/" + fallback;
    };
    std::string lower = lowerAscii(which);
    std::string native;
    if (lower == "home")
        native = home;
    else if (lower == "documents")
        native = xdgUserDir("DOCUMENTS", "Documents");
    else if (lower == "music")
        native = xdgUserDir("MUSIC", "Music");
    else if (lower == "desktop")
        native = xdgUserDir("DESKTOP", "Desktop");
    else if (lower == "appdata")
        native = configHome();
    else if (lower == "localappdata") {
        const char* d = std::getenv("XDG_DATA_HOME");
        native = (d && *d) ? d : home + "/.local/share";
    } else
        return {};
    return toWindows(native);
}

bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // Eight ASCII bytes at a time: work files and tag texts are mostly ASCII.
        if (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string toUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    // Windows-1252's 0x80..0x9F block; the rest of the high half is Latin-1.
    static const char16_t cp1252[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        std::uint32_t cp = c;
        if (c >= 0x80 && c < 0xA0) cp = cp1252[c - 0x80];
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace platform::fs
