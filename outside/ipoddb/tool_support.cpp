/*
 * Turns a tool's arguments into options and plain words, and a drive argument into a checked iPod
 * folder, and reads and writes small files in the temp folder. The drive argument passes from
 * letter or native path to a mountpoint, which must look like an iPod and pass the root's check
 * before the tool is marked at work. That resolving reports trouble by throwing, while the size,
 * progress and model helpers turn a failure they expect into 0, nothing or an empty string.
 */
#include "outside/ipoddb/tool_support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"

namespace ipoddb {

// An absent option and a bare flag both give an empty string here; has() tells them apart.
std::string CommandLine::value(const std::string& key) const {
    auto it = options.find(key);
    return it == options.end() ? std::string() : it->second;
}

namespace {
std::string unquote(std::string v) {
    // The length test keeps a lone quote, which is both front and back, from being taken for a
    // pair.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    return v;
}
}  // namespace

CommandLine parseCommandLine(int argc, char** argv, const std::vector<std::string>& takesValue) {
    CommandLine cl;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A single "-" is too short to be an option and counts as plain, as does everything after
        // "--".
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            cl.plain.push_back(unquote(arg));
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        std::string key = arg.substr(arg[1] == '-' ? 2 : 1);
        // Only the first '=' splits, so "--set-title=a=b" stores "a=b" under "set-title". An
        // option given twice keeps its last value.
        const auto eq = key.find('=');
        if (eq != std::string::npos) {
            cl.options[key.substr(0, eq)] = unquote(key.substr(eq + 1));
        } else if (std::find(takesValue.begin(), takesValue.end(), key) != takesValue.end() &&
                   i + 1 < argc) {
            // The next argument is consumed whatever it looks like, even with a leading dash. When
            // nothing follows, the option falls through to the branch below and is stored as a
            // flag.
            cl.options[key] = unquote(argv[++i]);
        } else {
            cl.options[key] = "";
        }
    }
    return cl;
}

std::uintmax_t databaseSize(const std::string& arg) {
    try {
        const IpodDrive drive = resolveIpodDrive(arg);
        const auto db = platform::fs::toNative(std::string(1, drive.letter) +
                                               ":\\iPod_Control\\iTunes\\iTunesDB");
        std::error_code ec;
        // With no native path, ec stays clear and the size is 0; a failed file_size sets ec, and
        // its return value is then dropped for 0.
        const std::uintmax_t size = db ? std::filesystem::file_size(*db, ec) : 0;
        return ec ? 0 : size;
    } catch (const std::exception&) {
        return 0;
    }
}

IpodDrive resolveIpodDrive(const std::string& arg) {
    namespace fs = std::filesystem;
    IpodDrive drive;
    std::string a = arg;
    while (a.size() > 1 && (a.back() == '\\' || a.back() == '/') && a != "/") a.pop_back();
    // Trailing slashes are already gone, so "e:\" arrives as "e:" and passes, while "/" fails
    // isalpha and is taken as a native folder.
    const bool letterForm = (a.size() == 1 || (a.size() == 2 && a[1] == ':')) &&
                            std::isalpha(static_cast<unsigned char>(a[0]));
    if (letterForm) {
        drive.letter = char(std::toupper(static_cast<unsigned char>(a[0])));
        auto folder = platform::fs::DriveMap::current().folderOf(drive.letter);
        if (!folder)
            throw std::runtime_error(std::string("drive ") + drive.letter +
                                     ": is not mapped to any folder");
        drive.mountpoint = *folder;
    } else if (!a.empty() && a[0] == '/') {
        drive.mountpoint = a;
        const std::string win = platform::fs::toWindows(drive.mountpoint);
        // A folder with no Windows name in the map gets the letter Z, so the letter is never left
        // at 0.
        drive.letter = win.empty() ? 'Z' : char(std::toupper(static_cast<unsigned char>(win[0])));
    } else {
        throw std::runtime_error("'" + arg + "' names no drive; give it as -m=E:");
    }
    // Every tool refuses alike a folder that is no iPod, rather than make one of it; a look
    // it could not make says neither.
    switch (platform::fs::lookAtIpod(drive.mountpoint)) {
        case platform::fs::IpodLook::NoFolder:
            throw std::runtime_error("the iPod folder " + drive.mountpoint.string() +
                                     " does not exist");
        case platform::fs::IpodLook::NoControl:
            throw std::runtime_error(drive.mountpoint.string() +
                                     " is not an iPod: it has no iPod_Control folder");
        case platform::fs::IpodLook::Unanswered:
            throw std::runtime_error("the iPod folder " + drive.mountpoint.string() +
                                     " could not be looked at: " + std::strerror(errno));
        default:
            break;
    }
    // A tool started after the iPod was swapped for another folder refuses at once.
    const auto root = platform::fs::IpodRoot::takeHanded(drive.mountpoint);
    if (!root) throw platform::fs::IpodGone();
    // Gone, or another iPod in its place (IpodSwapped says so).
    root->check();
    drive.root = *root;
    // Marked at work before anything is read: a copy that takes the iPod from the one that
    // started this tool waits for it to end.
    platform::fs::markToolAtWork(drive.root);
    return drive;
}

std::filesystem::path workFilePath(char letter) {
    return platform::fs::tempFolderNative() / (std::string(1, letter) + ".TMPtunesDB.xml");
}

void writeProgress(std::size_t done) {
    try {
        // Worked out on the first successful call and kept, so later calls write to the same path
        // even if the temp folder setting changes.
        static const std::string path = (platform::fs::tempFolderNative() / "load.txt").string();
        writeFileAtomically(path, std::to_string(done) + "\r\n", false);
    } catch (const std::exception&) {
        // The count is only shown on the splash; a failed update changes nothing else.
    }
}

std::string readModelClass() {
    std::ifstream in(platform::fs::tempFolderNative() / "iPodModel.txt");
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    const auto eq = line.find('=');
    if (eq == std::string::npos) return {};
    std::string v = line.substr(eq + 1);
    // getline strips only the newline, so the carriage return of a Windows line ending must go
    // too: "=Nano_3G \r\n" gives "nano_3g".
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](char c) { return c == ' ' || c == '\r' || c == '\t'; }),
            v.end());
    return platform::fs::lowerAscii(v);
}

// Works byte by byte, so a two-byte UTF-8 letter becomes two underscores, and different names can
// come out alike.
std::string safeFileName(const std::string& name, std::size_t maxLength) {
    std::string out;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out += ok ? c : '_';
    }
    // The end of the name is kept, not its start: "My Song.mp3" with a limit of 6 gives "ng_mp3".
    if (out.size() > maxLength) out.erase(0, out.size() - maxLength);
    return out;
}

}  // namespace ipoddb
