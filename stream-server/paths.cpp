/*
 * Turns two kinds of outside path into files. Paths in Windows or native form are resolved through
 * the drive map or a case-insensitive search and are not confined to one folder. Request paths are
 * cut at the query, decoded, split into components and then looked up and opened through the
 * StationFolder; the caller receives the descriptor in a WebFile, which closes it. Decoding comes
 * before the component checks, so escaped and plain spellings meet the same tests.
 */
#include "stream-server/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/fs.h"
#include "stream-server/station_files.h"

namespace brindle {

namespace stdfs = std::filesystem;

std::optional<stdfs::path> nativePathOf(std::string_view path) {
    auto parts = platform::fs::splitWindowsPath(path);
    if (parts.unc) return std::nullopt;
    if (parts.drive) return platform::fs::toNative(path);
    std::error_code ec;
    // A path without a leading slash is searched from the current folder, and finding that folder
    // can fail, for instance after it was deleted.
    stdfs::path base = parts.rooted ? stdfs::path("/") : stdfs::current_path(ec);
    if (ec) return std::nullopt;
    return platform::fs::resolveCaseInsensitive(base, parts.components);
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // A '%' needs two digits after it: "%41" gives 'A', while "%4" at the end refuses the
        // whole path. Decoding runs once, so "%2541" becomes "%41" and stays so.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace

// The source is left with -1, so that only one of the two objects closes the descriptor.
WebFile::WebFile(WebFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      isIndexPage_(other.isIndexPage_) {}

WebFile::~WebFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<WebFile> resolveWebPath(const StationFolder& web, std::string_view requestPath) {
    // The query is cut off before decoding, so an escaped "%3F" remains part of the file name.
    std::string_view raw = requestPath.substr(0, requestPath.find_first_of("?#"));
    if (raw.empty() || raw.front() != '/') return std::nullopt;
    auto decoded = percentDecode(raw);
    if (!decoded) return std::nullopt;
    std::vector<std::string> components;
    std::string comp;
    for (std::size_t i = 0; i <= decoded->size(); ++i) {
        // A slash is supplied past the end to complete the last component: "/sub//./page.htm"
        // gives "sub" and "page.htm".
        char c = i < decoded->size() ? (*decoded)[i] : '/';
        if (c == '\0' || c == '\\') return std::nullopt;
        if (c != '/') {
            comp.push_back(c);
            continue;
        }
        if (comp == "..") return std::nullopt;
        if (!comp.empty() && comp != ".") components.push_back(comp);
        comp.clear();
    }

    const stdfs::path rel = web.find(components);
    const int fd = web.openFile(rel, kMaxPageBytes);
    if (fd >= 0) return WebFile(fd, rel.lexically_normal(), false);
    // EINVAL is the one failure after which rel is tried as a folder. errno must be tested before
    // another call can change it.
    if (errno != EINVAL) return std::nullopt;
    // A browser opening the station's address asks for "/": it gets the folder's index page,
    // when the folder is one reached without a link.
    auto folder = web.folder(rel);
    if (!folder) return std::nullopt;
    // The order matters: index.html is tried only when index.htm cannot be opened.
    for (const char* name : {"index.htm", "index.html"}) {
        const stdfs::path page = folder->find({name});
        const int index = folder->openFile(page, kMaxPageBytes);
        if (index >= 0) return WebFile(index, (rel / page).lexically_normal(), true);
    }
    return std::nullopt;
}

}  // namespace brindle
