#pragma once
// The server's TCP layer: a socket base that every network object derives from, and the
// listener with its accept thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/process/long_thread.h"
#include "stream-server/net_error.h"

struct iovec;

namespace brindle {

constexpr int kInvalidSocket = -1;

class SocketBase {
public:
    SocketBase() = default;
    explicit SocketBase(int socket) : socket_(socket) {}
    SocketBase(const SocketBase&) = delete;
    SocketBase& operator=(const SocketBase&) = delete;
    // Does not close the socket: its owner closes it exactly once.
    virtual ~SocketBase() = default;

    // Nothing needs starting on this socket layer; kept so that the start-up reads as it
    // does everywhere else and so that a failure could be reported the same way.
    bool startup();

    // Sends every byte (a short send is continued) without raising SIGPIPE when the peer has
    // gone. Returns the number of bytes sent, or -1 with the error recorded. A send fails with
    // "Connection timed out." once the peer has taken nothing for the stall limit (or, without
    // one, when it stays blocked past the send time-out).
    long sendText(std::string_view text);
    long sendBytes(const void* data, std::size_t size);
    // Sends the pieces in order in as few calls as the socket allows. Returns the bytes sent,
    // fewer than asked when the send time-out passed first (the pieces are then advanced
    // past what went out, ready to be sent on), or -1 with the error recorded. count is at most
    // IOV_MAX.
    long sendGathered(iovec* pieces, int count);
    // Bytes sent but not yet taken by the peer; -1 when the system cannot tell.
    long queuedBytes();

    // Closes the socket; -1 with the error recorded on failure.
    int close();

    // Reads one line of at most size - 1 bytes (the line feed included) into buffer and
    // terminates it with a zero. Returns 1 when bytes came, 0 when the peer closed and -1 on
    // a receive error or when the read deadline passed.
    int readLine(char* buffer, int size);

    // No read may end later than this; the default is no deadline.
    void setReadDeadline(std::chrono::steady_clock::time_point deadline) {
        deadline_ = deadline;
        hasDeadline_ = true;
    }
    // Waits up to the given time; true at once when the connection is shut down, reset or in
    // error, so that a waiting stream ends without waiting out its pause. A peer that only
    // ended its own sending (a half-close after the request) is still listening.
    bool waitForHangup(std::chrono::milliseconds time);
    // While corked, small sends are gathered into full segments; uncorking sends the rest.
    void setCork(bool on);
    // Caps the kernel's send queue: without a cap it grows to megabytes for a listener that
    // has stopped reading, while pacing fills it at the play rate.
    bool setSendBuffer(int bytes);
    // A send that makes no progress for this long fails (0 for no limit).
    bool setSendTimeout(std::chrono::milliseconds timeout);
    // A peer that takes no byte for this long has stopped reading (0 for no limit). Blocked
    // sends then give up every second to look at the queue: a peer that takes a little now and
    // then is not let go, and one that takes nothing is let go after this time, however large
    // the send that waits for it.
    bool setStallLimit(std::chrono::milliseconds limit);
    // True once the bytes the peer has taken have not moved for the stall limit.
    bool peerStalled();

    // The address of this end of the connection in dotted form: the address the peer
    // actually reached, not whatever the host name resolves to. "" on failure.
    std::string localIp();
    int localPort();
    // The peer's address in dotted form; "" when it cannot be named (it has gone).
    std::string peerIp();

    int socket() const { return socket_; }
    void setSocket(int socket) { socket_ = socket; }
    const NetError& error() const { return error_; }
    NetError& error() { return error_; }

protected:
    void recordErrno();

    NetError error_;
    int socket_ = kInvalidSocket;

private:
    // Bytes received but not yet handed out: the line reader takes a block per receive
    // instead of one byte per call.
    char inBuffer_[1024];
    std::size_t inStart_ = 0;
    std::size_t inEnd_ = 0;
    std::chrono::steady_clock::time_point deadline_{};
    bool hasDeadline_ = false;
    bool sendTimeoutSet_ = false;
    // Every byte handed to the system on this socket, and what the peer had taken of them
    // when that last changed.
    long long bytesSent_ = 0;
    long long takenSeen_ = -1;
    std::chrono::steady_clock::time_point takenSince_{};
    std::chrono::milliseconds stallLimit_{0};
};

// Accepted sockets go to the callback with the new count and "New Connection Accepted";
// failed accepts go to it with kInvalidSocket, the error code and its text.
using AcceptCallback = void (*)(void* context, int socket, int count, const char* message);

class ListenServer : public SocketBase {
public:
    ListenServer() = default;
    ~ListenServer() override;

    // Binds every local address (or bindAddress, dotted IPv4) on the low 16 bits of port and
    // starts the accept thread. 1 when listening, 0 on failure with the error recorded.
    int listen(int port, AcceptCallback callback, void* context, const char* bindAddress = nullptr);
    // Stops accepting and waits for the accept thread to end; the port is free again at once.
    void stop();

    // The port actually bound (useful when 0 asked the system to choose one).
    int boundPort() const { return boundPort_; }
    int acceptedCount() const { return accepted_.load(); }

private:
    void acceptLoop();

    std::atomic<bool> stopFlag_{false};
    std::atomic<int> accepted_{0};
    AcceptCallback callback_ = nullptr;
    void* context_ = nullptr;
    platform::process::LongThread thread_;
    int boundPort_ = 0;
};

}  // namespace brindle
