#pragma once
// Every file the station opens, in one place: config.xml, music.txt, the pages and the songs.
// Each lies in a folder the station holds open (the one it was given, the iPod's root, the web
// folder, the program's folder), and is opened beneath it without following a link, only when
// it is a plain file, without waiting, and only up to a size that suits what it is. A link put
// on the iPod cannot lead the station to the computer's files, and a device or FIFO in a
// file's place cannot spin, fill or hang it.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brindle {

// What each kind of file may hold at most.
inline constexpr std::uint64_t kMaxSettingsBytes = std::uint64_t{1} << 20;
// Ten thousand songs take under a megabyte.
inline constexpr std::uint64_t kMaxListBytes = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kMaxPageBytes = std::uint64_t{16} << 20;
// The iPod's FAT holds no larger file.
inline constexpr std::uint64_t kMaxSongBytes = (std::uint64_t{4} << 30) - 1;

class StationFolder {
public:
    // The folder at the path (the path itself may pass through links: it is the folder the
    // station was given). Nothing when it is no folder.
    static std::shared_ptr<const StationFolder> open(const std::filesystem::path& folder);
    ~StationFolder();
    StationFolder(const StationFolder&) = delete;
    StationFolder& operator=(const StationFolder&) = delete;

    // A folder beneath this one, reached without a link. Nothing otherwise (errno set).
    std::shared_ptr<const StationFolder> folder(const std::filesystem::path& rel) const;
    // The plain file `rel` beneath the folder, at most maxBytes long; -1 with errno set
    // otherwise (ELOOP, ENOTDIR or EXDEV for a link or a way out, EINVAL for no plain file,
    // EFBIG for one too large).
    int openFile(const std::filesystem::path& rel, std::uint64_t maxBytes,
                 struct ::stat* st = nullptr) const;
    // The whole of such a file; nothing with errno set.
    std::optional<std::string> readFile(const std::filesystem::path& rel,
                                        std::uint64_t maxBytes) const;
    // The entry the components name beneath the folder, each matched without regard to case
    // as on the iPod; relative to the folder.
    std::filesystem::path find(const std::vector<std::string>& components) const;

    // The status of the folder held (its device and inode name it); false with errno set.
    bool status(struct ::stat& st) const;
    // The path it was opened by, for messages and names.
    const std::filesystem::path& path() const { return path_; }

private:
    StationFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::filesystem::path path_;
};

// Why a file was not opened, in words for the console.
std::string refusalText(int error);

// Memory mapped for one buffer alone and given back to the system when it goes: what a
// listener holds comes back as it leaves, where the allocator would keep it for itself.
class PageBuffer {
public:
    explicit PageBuffer(std::size_t size);
    ~PageBuffer();
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    // Null when no memory could be had.
    char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace brindle
