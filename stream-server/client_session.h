#pragma once
// One connection: the request head, then a playlist answer, a page of the web folder or the
// radio stream itself.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "stream-server/socket_base.h"

namespace brindle {

class Console;
class StationFolder;
class StreamConfig;
class StreamRequest;

struct SessionOptions {
    // A client must send its whole request head within this time.
    std::chrono::milliseconds headTimeout{15000};
    // A listener that takes nothing for this long has stopped reading and is let go.
    std::chrono::milliseconds sendTimeout{30000};
    // Pause after every block of audio when the stream is not paced.
    std::chrono::microseconds blockPause{2000};
    // A listener gets this much audio at once, then audio at the pace it plays at. A relay
    // reads as fast as it is sent to and would otherwise run ahead of its own listeners.
    bool paceToPlayingTime = true;
    std::chrono::milliseconds burst{4000};
    // The folder of the pages, held open; when it is not given, the server holds the one at
    // webRoot.
    std::filesystem::path webRoot = "web";
    std::shared_ptr<const StationFolder> web;
    // Called with the socket just before the session closes it.
    std::function<void(int)> beforeClose;
};

class ClientSession : public SocketBase {
public:
    // Serves the connection to its end and closes the socket (its only close).
    void run(int socket, const StreamConfig& config, Console& console, int sessionNumber,
             const SessionOptions& options = {});

    void sendPls(const std::string& path);
    void sendWebPage(const std::string& path, const StreamRequest& request);
    void sendHttpHeader(const std::string& type);
    // "Name:", one blank, the value, CR LF. Line breaks and other control characters in the
    // value become blanks, so that a setting cannot add header lines of its own.
    void sendHeaderLine(std::string_view name, std::string_view value);
    // The page read from fd, with the track list in place of its first list marker.
    void sendPageWithPlaylist(int fd);

    // The radio stream: the ICY head, then track after track until a send fails, a file
    // cannot be opened or the requested track does not exist. track <= 0 names none.
    void sendIcyStream(bool metadata, int track);
    void sendIcyHeader(bool metadata);
    long sendMetadata(const std::string& block);

private:
    static std::string headerLine(std::string_view name, std::string_view value);
    void sendNotFound();

    const StreamConfig* config_ = nullptr;
    Console* console_ = nullptr;
    int sessionNumber_ = 0;
    SessionOptions options_;
};

// The number of 16-byte units that a metadata block of this title text takes.
std::uint8_t metaBlockCount(std::string_view title);
// Length byte, the title text and zero bytes up to the end of the units.
std::string metadataBlock(std::string_view title);

// Text as it may stand in a page's markup: a file name cannot open a tag or leave a quoted
// attribute.
std::string htmlText(std::string_view text);
void appendHtmlText(std::string& out, std::string_view text);

// The track number of a request path: the digits after its leading slash, 0 without them.
int trackNumberOf(std::string_view path);

}  // namespace brindle
