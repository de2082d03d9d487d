#pragma once
// A small station for the tests: tiny MP3 files made by ffmpeg on a folder mapped as drive
// E:, with config.xml and music.txt as the main program writes them, and a client that
// speaks ICY and takes the metadata blocks apart.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace brindle_test {

// MP3 frames only (no tags), so that tracks played one after another decode as one stream.
// Made once per test program and copied from there.
std::string mp3Bytes(int frequency, double seconds);

struct Station {
    testing_support::TempDir root;    // mapped as E:
    std::vector<std::string> tracks;  // Windows paths in music.txt order

    Station();
    // Adds E:\iPod_Control\Music\F00\<name>.mp3 with the given bytes.
    std::string addTrack(const std::string& name, const std::string& bytes);
    void writeMusicTxt(const std::vector<std::string>& lines) const;
    void writeConfig(const std::map<std::string, std::string>& values) const;
    std::filesystem::path native(const std::string& rel) const { return root.path() / rel; }
};

// The config.xml the main program writes, with extra elements appended before the root's end.
std::string configXml(const std::map<std::string, std::string>& values);

// A free TCP port on the loopback address at the time of asking.
int freePort();

// A blocking loopback connection with a time limit on every read.
class Connection {
public:
    // `from`: the loopback address to connect from (127.0.0.1 when not given).
    explicit Connection(int port, int receiveBuffer = 0, const char* from = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return fd_ >= 0; }
    void send(const std::string& bytes);
    // Up to n bytes; fewer when the server closes or nothing comes within the limit.
    std::string read(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Reads until the server closes (or the limit passes); the bool says whether it closed.
    std::pair<std::string, bool> readToClose(
        std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The head up to and including the empty line.
    std::string readHead();
    void close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string pending_;
};

// What an ICY client sees of a stream with metadata: the audio bytes and every block.
struct MetaBlock {
    std::size_t audioOffset;  // audio bytes received before the block
    int lengthByte;
    std::string raw;  // the length byte's 16-byte units
};
struct IcyCapture {
    std::string head;
    std::string audio;
    std::vector<MetaBlock> blocks;
};
// Reads the head and then audioBytes bytes of audio, taking out a metadata block after every
// metaint audio bytes (none when metaint is 0).
IcyCapture captureIcy(Connection& c, int metaint, std::size_t audioBytes);

// The value of a head line ("icy-name"), "" when absent; second is whether it was present.
std::pair<std::string, bool> headValue(const std::string& head, const std::string& name);

}  // namespace brindle_test
