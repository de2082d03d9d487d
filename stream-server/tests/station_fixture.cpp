/*
 * Supplies what the streaming tests need on both ends of a connection: a temporary drive filled
 * with tracks, playlist and configuration, and a raw loopback client that records what a server
 * sends back. Station writes files under its root and publishes that root through an environment
 * variable. Connection does its socket reads under a deadline, so a silent peer gives a short
 * result rather than a hang. captureIcy builds on it, taking the response head first and then
 * splitting the body into audio and metadata.
 */
#include "station_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "platform/fs/fs.h"

namespace brindle_test {

namespace tfs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

// Encodes a stereo sine tone with ffmpeg and keeps it in a directory shared by the whole process,
// so repeated requests skip the encoder. The lock stops two threads from encoding the same file at
// once. Duration enters the name in whole milliseconds: 440 Hz for 1.5 s becomes sine440_1500.mp3.
// The Xing header and ID3v2 tag are switched off so that the bytes start directly with audio
// frames.
std::string mp3Bytes(int frequency, double seconds) {
    static std::mutex mutex;
    static testing_support::TempDir cache;
    std::lock_guard lock(mutex);
    tfs::path file = cache / ("sine" + std::to_string(frequency) + "_" +
                              std::to_string(static_cast<int>(seconds * 1000)) + ".mp3");
    if (!tfs::exists(file)) {
        auto r = testing_support::run(
            {"ffmpeg",
             "-nostdin",
             "-hide_banner",
             "-loglevel",
             "error",
             "-f",
             "lavfi",
             "-i",
             "sine=frequency=" + std::to_string(frequency) + ":duration=" + std::to_string(seconds),
             "-ac",
             "2",
             "-ar",
             "44100",
             "-c:a",
             "libmp3lame",
             "-b:a",
             "128k",
             "-write_xing",
             "0",
             "-id3v2_version",
             "0",
             "-f",
             "mp3",
             file.string()});
        if (r.exitCode != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
    }
    return readFile(file);
}

// The variable is process-wide and is overwritten here, so it names the root of the Station built
// last. It is set before reload() runs.
Station::Station() {
    ::setenv("MELLOWIN_DRIVES", ("E:=" + root.path().string()).c_str(), 1);
    platform::fs::DriveMap::reload();
}

// The same track has two spellings: the bytes go to a path under root, while the returned and
// remembered name is the E: form that the drive mapping ties to that root.
std::string Station::addTrack(const std::string& name, const std::string& bytes) {
    writeFile(root / ("iPod_Control/Music/F00/" + name + ".mp3"), bytes);
    std::string win = "E:\\iPod_Control\\Music\\F00\\" + name + ".mp3";
    tracks.push_back(win);
    return win;
}

void Station::writeMusicTxt(const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    writeFile(root / "music.txt", text);
}

// Keys absent from the map take the defaults below. The two keys in the loop have no default, so
// their elements are left out entirely unless given.
std::string configXml(const std::map<std::string, std::string>& values) {
    auto v = [&](const std::string& key, const std::string& fallback) {
        auto it = values.find(key);
        return it == values.end() ? fallback : it->second;
    };
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<vellory_config>\r\n";
    x += "<server>" + v("server", "Mellowin Radio") + "</server>\r\n";
    x += "<port>" + v("port", "5555") + "</port>\r\n";
    x += "<icy-name>" + v("icy-name", "Mellowin Radio") + "</icy-name>\r\n";
    x += "<icy-notice1>This music is streaming from Mellowin and is running and streaming music "
         "from an iPod.</icy-notice1>\r\n";
    x += "<icy-notice2>Want the best iPod music application then visit "
         "https://mellowin.example.org/ today</icy-notice2>\r\n";
    x += "<icy-genre>" + v("icy-genre", "Other") + "</icy-genre>\r\n";
    x += "<icy-url>" + v("icy-url", "https://mellowin.example.org/") + "</icy-url>\r\n";
    x += "<icy-br>128</icy-br>\r\n<icy-pub>0</icy-pub>\r\n";
    for (const char* extra : {"icy-metaint", "randomize"})
        if (values.count(extra))
            x += std::string("<") + extra + ">" + values.at(extra) + "</" + extra + ">\r\n";
    x += "</vellory_config>\r\n";
    return x;
}

void Station::writeConfig(const std::map<std::string, std::string>& values) const {
    writeFile(root / "config.xml", configXml(values));
}

// Binding with the port left at zero makes the kernel choose one, which getsockname then reveals.
// The socket is closed so the caller can bind that port itself.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

Connection::Connection(int port, int receiveBuffer, const char* from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, because the TCP window scale is settled during the handshake.
    if (receiveBuffer > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (from) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &own.sin_addr);
        // The port in own stays zero, so just the source address is fixed. If this fails, fd_
        // becomes -1, the connect below fails too, and later reads come back empty after their
        // time limit.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) close();
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
}

Connection::~Connection() {
    close();
}

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Connection::send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        // An error ends the send silently. MSG_NOSIGNAL turns a closed peer into such an error
        // instead of a SIGPIPE that would kill the test process.
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

// One deadline covers the whole call, however many pieces arrive. A result shorter than n means
// timeout, close or error, without saying which.
std::string Connection::read(std::size_t n, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    std::string out = std::move(pending_);
    pending_.clear();
    char buf[65536];
    while (out.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // Must precede poll, where a negative timeout would wait forever.
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0) break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

// The flag is true when the stream ended or failed and false when time ran out; the bytes gathered
// so far are returned either way.
std::pair<std::string, bool> Connection::readToClose(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    std::string out = std::move(pending_);
    pending_.clear();
    char buf[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {out, false};
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {out, false};
        ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
        if (got <= 0) return {out, true};
        out.append(buf, static_cast<std::size_t>(got));
    }
}

std::string Connection::readHead() {
    std::string data;
    for (;;) {
        std::size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            pending_ = data.substr(end + 4);
            return data.substr(0, end + 4);
        }
        // Going byte by byte leaves the body in the socket, which keeps the counts in captureIcy
        // exact. Each byte gets a fresh time limit.
        std::string more = read(1);
        if (more.empty()) return data;
        data += more;
    }
}

IcyCapture captureIcy(Connection& c, int metaint, std::size_t audioBytes) {
    IcyCapture cap;
    cap.head = c.readHead();
    while (cap.audio.size() < audioBytes) {
        std::size_t want = audioBytes - cap.audio.size();
        // Stops at the next metadata boundary, even after a short read. With metaint 8192 and
        // audioBytes 20000 the reads are 8192, 8192 and 3616, with a block after each of the first
        // two.
        if (metaint > 0) want = std::min<std::size_t>(want, metaint - cap.audio.size() % metaint);
        std::string chunk = c.read(want);
        if (chunk.empty()) break;
        cap.audio += chunk;
        if (metaint > 0 && cap.audio.size() % metaint == 0) {
            std::string len = c.read(1);
            if (len.empty()) break;
            // The cast keeps lengths above 127 positive. The byte counts units of 16, so 3 means
            // 48 bytes, and 0 still records a block with empty raw.
            MetaBlock b{cap.audio.size(), static_cast<unsigned char>(len[0]), {}};
            b.raw = c.read(static_cast<std::size_t>(b.lengthByte) * 16);
            cap.blocks.push_back(b);
        }
    }
    return cap;
}

// The first matching line wins, ignoring case. Splitting at the first colon keeps later ones, as
// in a URL, inside the value. The flag tells an empty header from a missing one.
std::pair<std::string, bool> headValue(const std::string& head, const std::string& name) {
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos && platform::fs::iequals(line.substr(0, colon), name)) {
            std::string v = line.substr(colon + 1);
            if (!v.empty() && v[0] == ' ') v.erase(0, 1);
            return {v, true};
        }
        pos = end + 2;
    }
    return {"", false};
}

}  // namespace brindle_test
