#pragma once
// The bytes of the track files, read in pieces as the listeners come to them and shared by
// every listener that plays the same part, so that a thousand listeners of one station hold
// one copy of a song rather than a thousand, and a track of any size costs a listener no more
// than one piece.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace brindle {

// One piece of a track: the bytes from `offset`, at most TrackFile::kPieceSize of them. A
// piece shorter than asked for ends the track (the file was cut while it played).
struct TrackPiece {
    std::uint64_t offset = 0;
    std::string bytes;
};

class TrackFile {
public:
    static constexpr std::size_t kPieceSize = std::size_t{1} << 20;

    TrackFile(int fd, std::uint64_t size, std::filesystem::path realPath);
    ~TrackFile();
    TrackFile(const TrackFile&) = delete;
    TrackFile& operator=(const TrackFile&) = delete;

    // The size when the file was opened.
    std::uint64_t size() const { return size_; }
    // Where the open file lies, every link resolved.
    const std::filesystem::path& realPath() const { return realPath_; }
    // The piece that starts at offset (a multiple of kPieceSize); nullptr when it cannot be
    // read or held.
    std::shared_ptr<const TrackPiece> piece(std::uint64_t offset);

private:
    int fd_;
    std::uint64_t size_;
    std::filesystem::path realPath_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::weak_ptr<const TrackPiece>> pieces_;
};

class TrackCache {
public:
    // The open file, shared while any listener holds it. nullptr when it cannot be opened or
    // is no regular file: opening never waits, so a FIFO or a device put in place of a track
    // is refused at once like a missing file instead of holding its listener forever.
    std::shared_ptr<TrackFile> open(const std::filesystem::path& path);

    // The one cache of the process.
    static TrackCache& shared();

private:
    // A file rewritten since it was opened is opened again.
    struct Entry {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modified = 0;
        std::weak_ptr<TrackFile> file;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace brindle
