#include "stream-server/client_session.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "stream-server/console.h"
#include "stream-server/mp3_clock.h"
#include "stream-server/paths.h"
#include "stream-server/station_files.h"
#include "stream-server/stream_config.h"
#include "stream-server/stream_request.h"
#include "stream-server/track_data.h"

namespace brindle {

namespace {
constexpr std::string_view kPlaylistMarker = "<%=OUTPUTPLAYLIST()%>";

// Up to size bytes of an open file; fewer only at its end (or on a read error).
std::size_t readBlock(int fd, char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}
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
    // Every answer, the page as much as the stream, lets go a client that stops taking it.
    if (options_.sendTimeout.count() > 0) setStallLimit(options_.sendTimeout);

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
                else {
                    bool metadata = textToInt(request->find("ICY-METADATA")) == 1;
                    // A listener stays for hours: what it asked for is not kept that long.
                    request.reset();
                    sendIcyStream(metadata, track);
                }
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
    auto file = options_.web ? resolveWebPath(*options_.web, path) : std::nullopt;
    if (!file) {
        sendNotFound();
        return;
    }
    std::string type = file->isIndexPage() ? "text/html" : request.find("CONTENT-TYPE");
    sendHttpHeader(type);
    if (type == "text/html") {
        sendPageWithPlaylist(file->fd());
        return;
    }
    char block[1024];
    std::uint64_t sent = 0;
    while (sent < kMaxPageBytes) {
        std::size_t n = readBlock(file->fd(), block, sizeof block);
        if (n == 0 || sendBytes(block, n) < 0) break;
        sent += n;
    }
}

void appendHtmlText(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
}

std::string htmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendHtmlText(out, text);
    return out;
}

namespace {
// What a page answer holds at once: the page is read, and the list made, a block at a time
// as the client takes them, so that a client that reads slowly or not at all holds no copy of
// a page that a long list makes megabytes long.
constexpr std::size_t kPageBlock = 8 * 1024;

// Gathers the answer into blocks and sends each when it is full; after a failed send it
// takes nothing more.
class PageOut {
public:
    explicit PageOut(SocketBase& socket) : socket_(socket) { out_.reserve(2 * kPageBlock); }
    bool failed() const { return failed_; }
    // Text appended here goes out with the next full block.
    std::string& text() { return out_; }
    void put(std::string_view text) {
        if (out_.size() + text.size() > out_.capacity() || text.size() >= kPageBlock) flush(true);
        if (text.size() < kPageBlock)
            out_.append(text);
        else
            send(text);
    }
    // Sends what is gathered once it fills a block (or always when `all`).
    void flush(bool all = false) {
        if (out_.empty() || (!all && out_.size() < kPageBlock)) return;
        send(out_);
        out_.clear();
    }

private:
    void send(std::string_view text) {
        if (!failed_) failed_ = socket_.sendBytes(text.data(), text.size()) < 0;
    }

    SocketBase& socket_;
    std::string out_;
    bool failed_ = false;
};
}  // namespace

void ClientSession::sendPageWithPlaylist(int fd) {
    PageOut out(*this);
    const StreamPlaylist& list = config_->playlist();
    auto putList = [&] {
        for (int i = 0; i < list.count() && !out.failed(); ++i) {
            std::string& text = out.text();
            text += "<a href='";
            text += std::to_string(i);
            text += ".pls'><font face='arial' size='2' color='#000000'>";
            appendHtmlText(text, list.at(i)->displayName());
            text += "</font></a><BR>";
            out.flush();
        }
    };
    char block[4096];
    // The page's bytes not yet sent: what was read since, and before it the end of the last
    // block, which may be the start of the marker.
    std::string page;
    page.reserve(kPageBlock + sizeof block);
    bool listed = false;
    std::uint64_t read = 0;
    while (!out.failed()) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, kMaxPageBytes - read));
        const std::size_t n = want > 0 ? readBlock(fd, block, want) : 0;
        read += n;
        page.append(block, n);
        if (n > 0 && page.size() < kPageBlock) continue;
        // Only the first marker is the list's place.
        std::size_t keep = 0;
        if (!listed) {
            const std::size_t marker = page.find(kPlaylistMarker);
            if (marker != std::string::npos) {
                out.put(std::string_view(page).substr(0, marker));
                putList();
                listed = true;
                page.erase(0, marker + kPlaylistMarker.size());
            } else if (n > 0) {
                keep = std::min(page.size(), kPlaylistMarker.size() - 1);
            }
        }
        out.put(std::string_view(page).substr(0, page.size() - keep));
        page.erase(0, page.size() - keep);
        if (n == 0) break;
        out.flush();
    }
    out.flush(true);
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

namespace {
constexpr int kMaxPieces = 32;
constexpr std::size_t kMaxBytesWithoutAudio = std::size_t{1} << 20;
// Kernel send queue of a stream socket: several seconds of audio at the highest bit rate.
constexpr int kStreamSendBuffer = 64 * 1024;
}  // namespace

void ClientSession::sendIcyStream(bool metadata, int requestedTrack) {
    const StreamPlaylist& list = config_->playlist();
    const long interval = config_->metaint();
    const bool metaOn = metadata && interval > 0;
    const bool paced = options_.paceToPlayingTime;
    long count = 0;  // audio bytes since the last metadata block

    const StreamTrack* track = requestedTrack > 0 ? list.at(requestedTrack) : list.next(-1);
    sendIcyHeader(metadata);

    setSendBuffer(kStreamSendBuffer);

    // Sends the gathered pieces to the end; false when the stream has to end.
    auto sendAll = [&](iovec* pieces, int n) {
        for (;;) {
            long sent = sendGathered(pieces, n);
            if (sent < 0) return false;
            bool rest = false;
            for (int i = 0; i < n && !rest; ++i) rest = pieces[i].iov_len > 0;
            if (!rest) return true;
            if (peerStalled()) {
                error().set(wsa::TimedOut);
                return false;
            }
            if (sent == 0 && !paced) std::this_thread::sleep_for(options_.blockPause);
        }
    };

    bool failed = false;
    // Tracks in a row that gave no byte (emptied or failed since the list was loaded): when
    // every track is like that the stream would turn forever without sending anything.
    int silentTracks = 0;
    Mp3Clock clock;
    const auto started = std::chrono::steady_clock::now();
    double playingTime = 0;  // of the audio gathered so far, in seconds
    while (track && !failed) {
        std::string trouble;
        std::uint64_t pos = 0;
        auto file = TrackCache::shared().open(*track, trouble);
        if (file) console_->logSessionEvent(sessionNumber_, peerIp(), "streaming", track->path());
        const std::string block = metadataBlock(track->streamTitle());
        clock.newFile();
        std::shared_ptr<const TrackPiece> piece;
        while (trouble.empty() && pos < file->size()) {
            if (!piece || pos >= piece->offset + piece->bytes.size()) {
                // A short piece was the end of a file cut while it played.
                if (piece && piece->bytes.size() < TrackFile::kPieceSize) break;
                piece = file->piece(pos - pos % TrackFile::kPieceSize);
                if (!piece) {
                    trouble = "could not be read";
                    break;
                }
                if (pos >= piece->offset + piece->bytes.size()) break;
            }
            const std::string_view bytes = piece->bytes;
            const std::size_t end = bytes.size();
            std::size_t at = static_cast<std::size_t>(pos - piece->offset);
            double target = 0;
            if (paced) {
                // Paced, the stream wakes seldom and then sends a few seconds at once, in one
                // call: a thousand listeners cost little more than their bytes.
                auto elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
                std::chrono::duration<double> ahead =
                    std::chrono::duration<double>(playingTime) - options_.burst - elapsed;
                if (ahead.count() > 0) {
                    auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     ahead + options_.burst / 2) +
                                 std::chrono::milliseconds(1);
                    if (waitForHangup(pause) || peerStalled()) {
                        failed = true;
                        break;
                    }
                    elapsed = std::chrono::steady_clock::now() - started;
                }
                target = (elapsed + options_.burst).count();
            }
            iovec pieces[kMaxPieces];
            int n = 0;
            std::size_t gathered = 0;
            // Unpaced, blocks of 1024 bytes with a pause after each keep one fast client from
            // taking the machine; paced, the audio up to the burst ahead of the playing time.
            const std::size_t limit = paced ? std::size_t{1} << 20 : 1024;
            while (at < end && n + 2 <= kMaxPieces && gathered < limit &&
                   (!paced || playingTime <= target)) {
                std::size_t take = std::min<std::size_t>(
                    {end - at, limit - gathered, paced ? std::size_t{4096} : limit});
                if (metaOn) take = std::min<std::size_t>(take, interval - count);
                const char* p = bytes.data() + at;
                playingTime += clock.feed(reinterpret_cast<const std::uint8_t*>(p), take);
                if (n > 0 &&
                    static_cast<const char*>(pieces[n - 1].iov_base) + pieces[n - 1].iov_len == p)
                    pieces[n - 1].iov_len += take;
                else
                    pieces[n++] = iovec{const_cast<char*>(p), take};
                at += take;
                gathered += take;
                if (metaOn && (count += static_cast<long>(take)) == interval) {
                    pieces[n++] = iovec{const_cast<char*>(block.data()), block.size()};
                    count = 0;
                    if (!paced) break;
                }
                // Past this much without a frame the rest is no audio (a damaged file, or
                // one padded to a huge size): it would only go out as fast as it is read.
                if (clock.bytesWithoutAudio() >= kMaxBytesWithoutAudio) {
                    trouble = "holds no audio after byte " + std::to_string(piece->offset + at);
                    break;
                }
            }
            pos = piece->offset + at;
            if (!sendAll(pieces, n)) {
                failed = true;
                break;
            }
            if (!paced) std::this_thread::sleep_for(options_.blockPause);
        }
        // One track that fails is passed over: every listener stays with the station.
        if (!trouble.empty() && !failed)
            console_->logSessionEvent(sessionNumber_, peerIp(), "skipped",
                                      track->path() + ": " + trouble);
        silentTracks = pos == 0 ? silentTracks + 1 : 0;
        if (silentTracks >= list.count()) break;
        track = list.next(track->index());
    }
}

}  // namespace brindle
