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

class StationFolder;

// A page of the web folder, open for reading.
class WebFile {
public:
    WebFile(int fd, std::filesystem::path path, bool isIndexPage)
        : fd_(fd), path_(std::move(path)), isIndexPage_(isIndexPage) {}
    WebFile(WebFile&& other) noexcept;
    WebFile& operator=(WebFile&&) = delete;
    ~WebFile();

    int fd() const { return fd_; }
    // Its path in the web folder.
    const std::filesystem::path& path() const { return path_; }
    // The request named a folder and its index page was taken.
    bool isIndexPage() const { return isIndexPage_; }

private:
    int fd_;
    std::filesystem::path path_;
    bool isIndexPage_;
};

// The page of the web folder that a request path names, opened as every file of the
// station is: "/INDEX.HTM" finds web/index.htm whatever its case; percent escapes are decoded
// and a query is ignored. Nothing when the path would leave the folder ("..", encoded or not,
// a backslash, a NUL, a link anywhere on the way), when it is not rooted, or when no such
// plain file exists.
std::optional<WebFile> resolveWebPath(const StationFolder& web, std::string_view requestPath);

}  // namespace brindle
