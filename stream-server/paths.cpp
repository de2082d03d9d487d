#include "stream-server/paths.h"

#include <string>
#include <vector>

#include "platform/fs/fs.h"

namespace brindle {

namespace stdfs = std::filesystem;

std::optional<stdfs::path> nativePathOf(std::string_view path) {
    auto parts = platform::fs::splitWindowsPath(path);
    if (parts.unc) return std::nullopt;
    if (parts.drive) return platform::fs::toNative(path);
    std::error_code ec;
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
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

bool isInside(const stdfs::path& root, const stdfs::path& p) {
    auto r = root.begin(), x = p.begin();
    for (; r != root.end(); ++r, ++x)
        if (x == p.end() || *r != *x) return false;
    return true;
}

std::optional<stdfs::path> findEntry(const stdfs::path& folder, std::string_view name) {
    auto p = platform::fs::resolveCaseInsensitive(folder, {std::string(name)});
    std::error_code ec;
    if (stdfs::is_regular_file(p, ec)) return p;
    return std::nullopt;
}
}  // namespace

std::optional<WebFile> resolveWebPath(const stdfs::path& webRoot, std::string_view requestPath) {
    std::string_view raw = requestPath.substr(0, requestPath.find_first_of("?#"));
    if (raw.empty() || raw.front() != '/') return std::nullopt;
    auto decoded = percentDecode(raw);
    if (!decoded) return std::nullopt;
    std::vector<std::string> components;
    std::string comp;
    for (std::size_t i = 0; i <= decoded->size(); ++i) {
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

    std::error_code ec;
    stdfs::path root = stdfs::canonical(webRoot, ec);
    if (ec) return std::nullopt;
    WebFile file;
    file.path = platform::fs::resolveCaseInsensitive(root, components);
    if (stdfs::is_directory(file.path, ec)) {
        // A browser opening the station's address asks for "/": it gets the folder's index page.
        auto index = findEntry(file.path, "index.htm");
        if (!index) index = findEntry(file.path, "index.html");
        if (!index) return std::nullopt;
        file.path = *index;
        file.isIndexPage = true;
    }
    stdfs::path real = stdfs::canonical(file.path, ec);
    if (ec || !isInside(root, real) || !stdfs::is_regular_file(real, ec)) return std::nullopt;
    file.path = real;
    return file;
}

}  // namespace brindle
