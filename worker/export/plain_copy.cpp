#include "worker/export/plain_copy.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/fs/fs.h"

namespace modPlainCopy {

namespace fs = std::filesystem;

namespace {

fs::path nativeOf(const QString& windowsPath) {
    auto native = platform::fs::toNative(windowsPath.toStdString());
    return native ? *native : fs::path();
}

QString describe(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory) return QStringLiteral("File not found");
    if (ec == std::errc::permission_denied || ec == std::errc::read_only_file_system)
        return QStringLiteral("Permission denied");
    if (ec == std::errc::no_space_on_device) return QStringLiteral("Disk full");
    return QString::fromStdString(ec.message());
}

// Each target folder's entries by their lower-case names, with the folder's time when
// they were read; a folder that changed by other hands since is read again.
struct Listing {
    std::unordered_map<std::string, std::string> names;
    fs::file_time_type time;
};
std::map<fs::path, Listing>& targetFolders() {
    static std::map<fs::path, Listing> folders;
    return folders;
}

const Listing& listingOf(const fs::path& folder) {
    std::error_code ec;
    const auto time = fs::last_write_time(folder, ec);
    auto& folders = targetFolders();
    auto it = folders.find(folder);
    if (it != folders.end() && !ec && it->second.time == time) return it->second;
    Listing listing;
    listing.time = time;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        listing.names.emplace(platform::fs::lowerAscii(name), name);
    }
    return folders.insert_or_assign(folder, std::move(listing)).first->second;
}

// The names of a target folder this run gave its songs, by their lower-case form, with the
// song each went to; and per wanted name the next number to try when it is taken.
struct Claims {
    std::unordered_map<std::string, std::string> songOf;
    std::unordered_map<std::string, int> nextNumber;
};
std::map<fs::path, Claims>& claimedNames() {
    static std::map<fs::path, Claims> claims;
    return claims;
}

// The name a song gets in its folder: the one it asked for, unless another song of this
// run has it already under any letter case; then the first free of " (2)", " (3)", ...
// before the extension.
std::string claimName(const fs::path& folder, const std::string& wanted, const QString& song) {
    Claims& claims = claimedNames()[folder];
    const std::string songKey = song.toStdString();
    auto takenByAnother = [&](const std::string& name) {
        const auto it = claims.songOf.find(platform::fs::lowerAscii(name));
        return it != claims.songOf.end() && it->second != songKey;
    };
    std::string name = wanted;
    if (takenByAnother(name)) {
        const auto dot = wanted.rfind('.');
        const bool hasExt = dot != std::string::npos && dot > 0;
        const std::string stem = hasExt ? wanted.substr(0, dot) : wanted;
        const std::string ext = hasExt ? wanted.substr(dot) : std::string();
        int& n = claims.nextNumber[platform::fs::lowerAscii(wanted)];
        if (n < 2) n = 2;
        do {
            name = stem + " (" + std::to_string(n++) + ")" + ext;
        } while (takenByAnother(name));
    }
    claims.songOf[platform::fs::lowerAscii(name)] = songKey;
    return name;
}

// A copy this run wrote: its name joins the listing, and the folder's new time is ours.
void noteWritten(const fs::path& target) {
    auto it = targetFolders().find(target.parent_path());
    if (it == targetFolders().end()) return;
    const std::string name = target.filename().string();
    it->second.names.emplace(platform::fs::lowerAscii(name), name);
    std::error_code ec;
    const auto time = fs::last_write_time(target.parent_path(), ec);
    if (!ec) it->second.time = time;
}

}  // namespace

fs::path TargetPath(const QString& targetWindowsPath, const QString& sourceWindowsPath) {
    const qsizetype cut = targetWindowsPath.lastIndexOf(QLatin1Char('\\'));
    if (cut < 0) return nativeOf(targetWindowsPath);
    fs::path folder = nativeOf(targetWindowsPath.left(cut + 1));
    if (!folder.has_filename()) folder = folder.parent_path();
    std::string name = targetWindowsPath.mid(cut + 1).toStdString();
    std::error_code ec;
    if (folder.empty() || name.empty() || name == "." || name == ".." ||
        !fs::is_directory(folder, ec))
        return nativeOf(targetWindowsPath);
    if (!sourceWindowsPath.isEmpty()) name = claimName(folder, name, sourceWindowsPath);
    if (fs::exists(fs::symlink_status(folder / name, ec))) return folder / name;
    const auto& names = listingOf(folder).names;
    const auto found = names.find(platform::fs::lowerAscii(name));
    return folder / (found != names.end() ? found->second : name);
}

void ForgetTargetFolders() {
    targetFolders().clear();
    claimedNames().clear();
}

bool FileSize(const QString& windowsPath, qint64& size) {
    std::error_code ec;
    const auto native = nativeOf(windowsPath);
    if (native.empty()) return false;
    const auto bytes = fs::file_size(native, ec);
    if (ec) return false;
    size = static_cast<qint64>(bytes);
    return true;
}

bool SameFile(const QString& source, const QString& target) {
    return SameFile(source, nativeOf(target));
}

bool SameFile(const QString& source, const fs::path& t) {
    std::error_code ec;
    const auto s = nativeOf(source);
    if (s.empty() || t.empty() || !fs::is_regular_file(t, ec)) return false;
    const auto sizeS = fs::file_size(s, ec);
    if (ec) return false;
    const auto sizeT = fs::file_size(t, ec);
    if (ec || sizeS != sizeT) return false;
    const auto timeS = fs::last_write_time(s, ec);
    if (ec) return false;
    const auto timeT = fs::last_write_time(t, ec);
    if (ec) return false;
    using std::chrono::floor;
    using std::chrono::seconds;
    return floor<seconds>(timeS) == floor<seconds>(timeT);
}

QString CopyReplacing(const QString& source, const QString& target) {
    return CopyReplacing(source, nativeOf(target));
}

QString CopyReplacing(const QString& source, const fs::path& t) {
    const auto s = nativeOf(source);
    if (s.empty() || t.empty()) return QStringLiteral("Path not found");
    std::error_code ec;
    if (!fs::is_regular_file(s, ec)) return QStringLiteral("File not found");
    if (!fs::is_directory(t.parent_path(), ec)) return QStringLiteral("Path not found");
    if (fs::is_directory(t, ec)) return QStringLiteral("Permission denied");
    const fs::path part = t.parent_path() / ("." + t.filename().string() + ".mlwpart");
    fs::copy_file(s, part, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::last_write_time(part, fs::last_write_time(s, ec), ec);
    if (!ec) fs::rename(part, t, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        return describe(ec);
    }
    noteWritten(t);
    return {};
}

}  // namespace modPlainCopy
