#pragma once
// What tells one state of the iPod's database from another: its size and a 128-bit hash of
// its bytes, so neither a clock of two-second steps nor another machine's clock can hide a
// change. The program that read the database and the tool that writes it back compute it
// the same way: the tool refuses to replace a database that is no longer the one its caller
// merged onto.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ipoddb {

// Whether the text has the form of a stamp.
bool looksLikeStamp(std::string_view text);

// "<size>:<hash>" of what the open file holds from its start; "" when it cannot be read.
std::string databaseStamp(int fd);
// The same for the file at the path; "" when there is none or it cannot be read.
std::string databaseStampOf(const std::string& path);
// The same for bytes already read.
std::string databaseStampOfBytes(std::string_view bytes);

// How much a stamp taken as bytes are read takes at a time: a block read into memory is still
// in the processor's cache when it is hashed, instead of coming from memory a second time.
inline constexpr std::size_t kStampBlock = 256 * 1024;

// The stamp of bytes handed in as they are read, block by block while each is hot in the
// cache: the same stamp databaseStampOfBytes gives of the whole.
class StreamedStamp {
public:
    StreamedStamp();
    ~StreamedStamp();
    StreamedStamp(const StreamedStamp&) = delete;
    StreamedStamp& operator=(const StreamedStamp&) = delete;
    void add(std::string_view bytes);
    // "" when the hash could not be set up.
    std::string text() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads the next `into.size()` bytes of the open file into `into`; with `stamp`, hands them to
// it as they come, each block while it is still in the cache: stamped after the read, every
// byte would come from memory twice, which on a busy machine cost more than the read itself.
// False when the file ends before or cannot be read.
bool readStamped(int fd, std::span<char> into, StreamedStamp* stamp);

// Keeps watch over one file's name in its folder from the moment it is made: whatever this
// machine does to the file after that (a write, a replacement, a removal, a change of its
// times or mode) is seen, without reading it again. A writer on another machine is not seen,
// so a file on a network or user-space file system is never taken as untouched; nor is a
// write through a memory mapping, which the database's writers (libgpod, gnuPod, the suite)
// do not make.
class DatabaseWatch {
public:
    explicit DatabaseWatch(const std::string& path);
    ~DatabaseWatch();
    DatabaseWatch(const DatabaseWatch&) = delete;
    DatabaseWatch& operator=(const DatabaseWatch&) = delete;
    // True only when the watch has stood since it was made and nothing touched the file;
    // false whenever that cannot be told (no watch could be set, events were lost, the
    // folder itself moved or went): the caller then compares the file's bytes.
    bool untouched();

private:
    int fd_ = -1;
    std::string name_;
    bool touched_ = false;
};

}  // namespace ipoddb
