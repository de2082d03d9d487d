#pragma once
// The request head of a connection, kept as upper-cased name and value pairs.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stream-server/socket_base.h"

namespace brindle {

class RequestHeader {
public:
    void set(std::string name, std::string value) {
        name_ = std::move(name);
        value_ = std::move(value);
    }
    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }

private:
    std::string name_;
    std::string value_;
};

class RequestHeaderList {
public:
    int add(std::string name, std::string value);
    // The value of the first entry with exactly that name; "" when there is none.
    const std::string& find(std::string_view name) const;
    std::size_t size() const { return headers_.size(); }
    void clear() { headers_.clear(); }

private:
    std::vector<std::unique_ptr<RequestHeader>> headers_;
};

// Where the request lines come from: the connection, or bytes in memory (tests, fuzzing).
class LineSource {
public:
    virtual ~LineSource() = default;
    // As SocketBase::readLine: 1, 0 when the peer closed, -1 on failure.
    virtual int readLine(char* buffer, int size) = 0;
};

class StreamRequest : public SocketBase {
public:
    static constexpr int kMaxLines = 27;
    static constexpr int kLineBufferSize = 8192;
    static constexpr int kLineReadSize = 8191;
    // The whole head, its lines' ends and the empty line included. A longer head is refused.
    static constexpr int kMaxHeadBytes = 8192;

    // Reads the head from the connected socket; the result of the last line read, -1 also
    // for a head longer than kMaxHeadBytes.
    int read(int socket);
    // The same from any source of lines.
    int readFrom(LineSource& source);
    void parseLine(std::string_view line);
    void setContentType(std::string_view path);
    const std::string& find(std::string_view name) const { return headers_.find(name); }
    const RequestHeaderList& headers() const { return headers_; }

private:
    RequestHeaderList headers_;
};

// The lines of a connection, read through a socket object (with its deadline and buffer).
class SocketLineSource : public LineSource {
public:
    explicit SocketLineSource(SocketBase& socket) : socket_(socket) {}
    int readLine(char* buffer, int size) override { return socket_.readLine(buffer, size); }

private:
    SocketBase& socket_;
};

// Hands out the lines of a byte string as a connection would, then reports the close.
class MemoryLineSource : public LineSource {
public:
    explicit MemoryLineSource(std::string_view bytes) : bytes_(bytes) {}
    int readLine(char* buffer, int size) override;

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace brindle
