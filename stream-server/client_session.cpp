#include "stream-server/client_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "stream-server/console.h"
#include "stream-server/mp3_clock.h"
#include "stream-server/paths.h"
#include "stream-server/stream_config.h"
#include "stream-server/stream_request.h"

namespace brindle {

namespace {
constexpr std::string_view kPlaylistMarker = "<%=OUTPUTPLAYLIST()%>";

// A file read in blocks. Plain descriptors rather than stdio streams: the C library keeps
// every open stream on one locked list, which a thousand listeners changing tracks would
// walk again and again.
class File {
public:
    explicit File(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() { reset(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Up to size bytes; fewer only at the end of the file (or on a read error).
    std::size_t read(char* buffer, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            ssize_t n = ::read(fd_, buffer + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

private:
    int fd_;
};
}  // namespace

std::uint8_t metaBlockCount(std::string_view title) {
    std::size_t n = title.size() + 1;
    if (n <= 16) return 1;
    std::size_t units = n / 16 + 1;
    return static_cast<std::uint8_t>(units > 255 ? 255 : units);
}

std::string metadataBlock(std::string_view title) {
    std::uint8_t units = metaBlockCount(title);
    std::string block(1 + units * 16u, '\0');
    block[0] = static_cast<char>(units);
    std::size_t len = std::min<std::size_t>(title.size(), units * 16u);
    block.replace(1, len, title.data(), len);
    return block;
}

int trackNumberOf(std::string_view path) {
    if (path.empty() || path.front() != '/') return 0;
    return textToInt(path.substr(1));
}

std::string ClientSession::headerLine(std::string_view name, std::string_view value) {
    std::string line(name);
    line += ' ';
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        line += (u < 0x20 && c != '\t') || u == 0x7F ? ' ' : c;
    }
    line += "\r\n";
    return line;
}

void ClientSession::sendHeaderLine(std::string_view name, std::string_view value) {
    sendText(headerLine(name, value));
}

void ClientSession::run(int socket, const StreamConfig& config, Console& console, int sessionNumber,
                        const SessionOptions& options) {
    setSocket(socket);
    config_ = &config;
    console_ = &console;
    sessionNumber_ = sessionNumber;
    options_ = options;
    if (options_.sendTimeout.count() > 0) setSendTimeout(options_.sendTimeout);

    std::string ip = peerIp();
    if (!ip.empty()) {
        auto request = std::make_unique<StreamRequest>();
        if (options_.headTimeout.count() > 0)
            setReadDeadline(std::chrono::steady_clock::now() + options_.headTimeout);
        // The request reads through this session's socket object, so that its deadline holds.
        SocketLineSource source(*this);
        if (request->readFrom(source) != -1) {
            console.logSessionEvent(sessionNumber_, ip, "connected", request->find("USER-AGENT"));
            const std::string& path = request->find("GET-STRING");
            int track = trackNumberOf(path);
            if (!path.empty()) {
                if (path.find(".PLS") != std::string::npos)
                    sendPls(path);
                else if (!request->find("ACCEPT-LANGUAGE").empty())
                    sendWebPage(path, *request);
                else
                    sendIcyStream(textToInt(request->find("ICY-METADATA")) == 1, track);
            }
            console.logSessionEvent(sessionNumber_, ip, "disconnected", "");
        }
    }
    if (options_.beforeClose) options_.beforeClose(socket);
    close();
}

void ClientSession::sendPls(const std::string& path) {
    int track = path.rfind('/', 0) == 0 ? trackNumberOf(path) : textToInt(path);
    // The entry names the address and port this client actually reached, which is the one it
    // can reach again; the host name may resolve to another interface or to nothing.
    std::string answer = "HTTP/1.0 200 OK\r\n" + headerLine("Content-Type:", "audio/x-scpls") +
                         "\r\n" + "[playlist]\rNumberOfEntries=1\rFile1=http://" + localIp() + ":" +
                         std::to_string(localPort()) + "/" + std::to_string(track) + "\r";
    sendText(answer);
}

void ClientSession::sendHttpHeader(const std::string& type) {
    sendText("HTTP/1.0 200 OK\r\n" + headerLine("Server:", config_->server()) +
             headerLine("Connection:", "close") + headerLine("Content-Type:", type) + "\r\n");
}

void ClientSession::sendNotFound() {
    static constexpr std::string_view body =
        "<html><head><title>404 Not Found</title></head>"
        "<body><h1>Not Found</h1></body></html>\r\n";
    sendText("HTTP/1.0 404 Not Found\r\n" + headerLine("Server:", config_->server()) +
             headerLine("Connection:", "close") + headerLine("Content-Type:", "text/html") +
             "\r\n" + std::string(body));
}

void ClientSession::sendWebPage(const std::string& path, const StreamRequest& request) {
    auto file = resolveWebPath(options_.webRoot, path);
    if (!file) {
        sendNotFound();
        return;
    }
    std::string type = file->isIndexPage ? "text/html" : request.find("CONTENT-TYPE");
    if (type == "text/html") {
        std::string page = readFile(file->path);
        sendHttpHeader(type);
        sendPageWithPlaylist(page);
        return;
    }
    File in(file->path);
    sendHttpHeader(type);
    if (!in) return;
    char block[1024];
    for (;;) {
        std::size_t n = in.read(block, sizeof block);
        if (n == 0 || sendBytes(block, n) < 0) break;
    }
}

std::string ClientSession::readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void ClientSession::sendPageWithPlaylist(const std::string& html) {
    std::size_t marker = html.find(kPlaylistMarker);
    if (marker == std::string::npos) {
        sendText(html);
        return;
    }
    std::string out = html.substr(0, marker);
    const StreamPlaylist& list = config_->playlist();
    for (int i = 0; i < list.count(); ++i) {
        out += "<a href='" + std::to_string(i) + ".pls" +
               "'><font face='arial' size='2' color='#000000'>" + list.at(i)->displayName() +
               "</font></a><BR>";
    }
    out += html.substr(marker + kPlaylistMarker.size());
    sendText(out);
}

void ClientSession::sendIcyHeader(bool metadata) {
    std::string head = "ICY 200 OK\r\nContent-Type:audio/mpeg\r\n";
    head += headerLine("Server:", config_->server());
    head += headerLine("icy-notice1:", config_->icyNotice1());
    head += headerLine("icy-notice2:", config_->icyNotice2());
    head += headerLine("icy-name:", config_->icyName());
    head += headerLine("icy-genre:", config_->icyGenre());
    head += headerLine("icy-url:", config_->icyUrl());
    head += headerLine("icy-br:", config_->icyBr());
    head += headerLine("icy-pub:", config_->icyPub());
    // Only a client that asked for metadata hears of the interval: one that did not would
    // otherwise cut "metadata" out of pure audio. The number announced is the one in use.
    if (metadata)
        head += headerLine("icy-metaint:",
                           std::to_string(config_->metaint() > 0 ? config_->metaint() : 0));
    head += "\r\n";
    sendText(head);
}

long ClientSession::sendMetadata(const std::string& block) {
    return sendBytes(block.data(), block.size());
}

void ClientSession::sendIcyStream(bool metadata, int requestedTrack) {
    const StreamPlaylist& list = config_->playlist();
    const long interval = config_->metaint();
    const bool metaOn = metadata && interval > 0;
    // Paced, the stream wakes seldom and then sends several seconds at once: larger blocks
    // mean fewer system calls for each listener.
    const std::size_t fullBlock = options_.paceToPlayingTime ? 4096 : 1024;
    std::size_t blockSize = fullBlock;
    long count = 0;

    const StreamTrack* track = requestedTrack > 0 ? list.at(requestedTrack) : list.next(-1);
    sendIcyHeader(metadata);

    // The blocks are small; gathered into full segments they cost the system far less.
    if (options_.paceToPlayingTime) setCork(true);
    std::vector<char> buffer(fullBlock);
    bool failed = false;
    int emptyTracks = 0;
    Mp3Clock clock;
    const auto started = std::chrono::steady_clock::now();
    double playingTime = 0;  // of the audio sent so far, in seconds
    while (track && !failed) {
        std::string block = metadataBlock(track->streamTitle());
        File in(track->nativePath());
        if (!in) break;
        console_->logSessionEvent(sessionNumber_, peerIp(), "streaming", track->path());
        clock.newFile();
        std::size_t trackBytes = 0;
        for (;;) {
            if (metaOn && count + static_cast<long>(blockSize) > interval)
                blockSize = static_cast<std::size_t>(interval - count);
            std::size_t n = in.read(buffer.data(), blockSize);
            if (n == 0) break;
            if (options_.paceToPlayingTime) {
                std::chrono::duration<double> ahead = std::chrono::duration<double>(playingTime) -
                                                      options_.burst -
                                                      (std::chrono::steady_clock::now() - started);
                // Waking once for half a second of audio rather than once a block keeps a
                // thousand listeners cheap; the burst still covers the gap.
                if (ahead.count() > 0) {
                    // What was gathered goes out before the pause.
                    setCork(false);
                    auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     ahead + options_.burst / 2) +
                                 std::chrono::milliseconds(1);
                    if (waitForHangup(pause)) {
                        failed = true;
                        break;
                    }
                    setCork(true);
                }
            }
            playingTime += clock.feed(reinterpret_cast<const std::uint8_t*>(buffer.data()), n);
            long sent;
            while ((sent = sendBytes(buffer.data(), n)) < 0 && error().code() == wsa::WouldBlock)
                std::this_thread::sleep_for(options_.blockPause);
            if (sent < 0) {
                failed = true;
                break;
            }
            trackBytes += n;
            if (metaOn) count += sent;
            // Without pacing, the pause is all that stops one fast client taking the machine.
            if (!options_.paceToPlayingTime) std::this_thread::sleep_for(options_.blockPause);
            if (metaOn && count == interval) {
                if (sendMetadata(block) < 0) {
                    failed = true;
                    break;
                }
                count = 0;
                blockSize = fullBlock;
            }
        }
        in.reset();
        // Files emptied since the list was loaded give no bytes; when every track is like
        // that the stream would turn forever without sending anything.
        emptyTracks = trackBytes == 0 ? emptyTracks + 1 : 0;
        if (emptyTracks >= list.count()) break;
        track = list.next(track->index());
    }
}

}  // namespace brindle
