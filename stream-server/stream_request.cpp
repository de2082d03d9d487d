#include "stream-server/stream_request.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace brindle {

namespace {
const std::string kEmpty;

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}
}  // namespace

int RequestHeaderList::add(std::string name, std::string value) {
    auto header = std::make_unique<RequestHeader>();
    header->set(std::move(name), std::move(value));
    headers_.push_back(std::move(header));
    return 0;
}

const std::string& RequestHeaderList::find(std::string_view name) const {
    for (const auto& h : headers_)
        if (h->name() == name) return h->value();
    return kEmpty;
}

int MemoryLineSource::readLine(char* buffer, int size) {
    int kept = 0;
    int result = 1;
    while (size - kept > 1) {
        if (pos_ >= bytes_.size()) {
            result = 0;
            break;
        }
        char c = bytes_[pos_++];
        buffer[kept++] = c;
        result = 1;
        if (c == '\n') break;
    }
    buffer[kept] = 0;
    return result;
}

int StreamRequest::read(int socket) {
    setSocket(socket);
    SocketLineSource source(*this);
    return readFrom(source);
}

int StreamRequest::readFrom(LineSource& source) {
    // Left uninitialised: a request of a few hundred bytes then makes only the pages it
    // touches resident, which with a thousand listeners arriving at once adds up.
    std::unique_ptr<char[]> buffer(new char[kLineBufferSize]);
    int result = 0;
    // Bytes of the head taken so far: what a client may make the server hold while it waits
    // for the rest is bounded, however many lines it sends and however long they are.
    int used = 0;
    for (int lines = 0; lines < kMaxLines; ++lines) {
        if (used >= kMaxHeadBytes) return -1;
        buffer[0] = 0;
        result = source.readLine(buffer.get(), std::min(kLineReadSize, kMaxHeadBytes - used + 1));
        if (result != -1) {
            // The line is a zero-terminated text: a NUL byte ends what is taken of it.
            std::string_view line(buffer.get(), std::strlen(buffer.get()));
            // Bytes came but no line feed ends them: the line is longer than the room left,
            // or a NUL hides the rest of it.
            if (result == 1 && (line.empty() || line.back() != '\n')) return -1;
            used += static_cast<int>(line.size());
            // Lines end in CR LF, or in a bare LF as many clients and tools send them; a last
            // piece without an end (the peer closed) is no line.
            if (!line.empty() && line.back() == '\n') {
                std::string_view text = line.substr(0, line.size() - 1);
                if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
                if (text.empty()) break;
                parseLine(text);
            }
        }
        if (result <= 0) break;
    }
    return result;
}

void StreamRequest::parseLine(std::string_view line) {
    std::string copy = upper(line);
    std::size_t colon = copy.find(':');
    if (colon != std::string::npos) {
        std::size_t v = colon + 1;
        while (v < copy.size() && copy[v] == ' ') ++v;
        headers_.add(copy.substr(0, colon), copy.substr(v));
        return;
    }
    if (copy.rfind("GET ", 0) == 0) {
        std::size_t blank = copy.find(' ', 4);
        if (blank == std::string::npos) return;
        std::string path = copy.substr(4, blank - 4);
        headers_.add("GET-STRING", path);
        setContentType(path);
    }
}

void StreamRequest::setContentType(std::string_view path) {
    std::string p = upper(path);
    const char* type = "";
    if (p.find(".GIF") != std::string::npos)
        type = "image/gif";
    else if (p.find(".JPG") != std::string::npos)
        type = "image/jpeg";
    else if (p.find(".HTM") != std::string::npos)
        type = "text/html";
    headers_.add("CONTENT-TYPE", type);
}

}  // namespace brindle
