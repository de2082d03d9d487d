#pragma once
// Where the server's files are: paths of config.xml and music.txt in Windows form go through
// the suite's drive map; request paths are kept inside the web folder.
#include <filesystem>
#include <optional>
#include <string_view>

namespace brindle {

// The native path for a path written in Windows form ("E:\iPod_Control\Music\F03\ABCD.mp3")
// or natively ("/media/ipod/music.txt", "music.txt"). Components match without regard to
// case, as on the iPod's file system. Nothing for an unmapped drive or a network path.
std::optional<std::filesystem::path> nativePathOf(std::string_view path);

struct WebFile {
    std::filesystem::path path;
    // The request named a folder and its index page was taken.
    bool isIndexPage = false;
};

// The file of the web folder that a request path names: "/INDEX.HTM" finds web/index.htm
// whatever its case; percent escapes are decoded and a query is ignored. Nothing when the
// path would leave the folder ("..", encoded or not, a backslash, a NUL, a link pointing
// outside), when it is not rooted, or when no such file exists.
std::optional<WebFile> resolveWebPath(const std::filesystem::path& webRoot,
                                      std::string_view requestPath);

}  // namespace brindle
