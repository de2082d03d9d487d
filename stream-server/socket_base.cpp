/*
 * Blocking TCP sends, buffered line reads and address queries on one descriptor, and a listener
 * whose own thread hands each accepted descriptor to a callback. Both send paths add to
 * bytesSent_, which peerStalled() sets against the kernel's queue to learn how much the peer has
 * taken. Errors that end a send, a read or an accept are kept in error_, and the return value
 * tells the caller to look there. setStallLimit() has to precede the sends it governs, because it
 * sets the time-out that makes a blocked send come back and check the peer.
 */
#include "stream-server/socket_base.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace brindle {

namespace {
std::string dotted(const sockaddr_in& addr) {
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text)) return {};
    return text;
}

// These shortages can last, so acceptLoop() lets its pause grow to 1000 ms for them and only to
// 250 ms for other errors.
bool isResourceShortage(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}
}  // namespace

bool SocketBase::startup() {
    return true;
}

// Reads the errno of the call that just failed, so no other call that may change errno can stand
// between the two.
void SocketBase::recordErrno() {
    error_.set(wsaCodeFromErrno(errno));
}

long SocketBase::sendText(std::string_view text) {
    return sendBytes(text.data(), text.size());
}

// Loops until the kernel has accepted everything. After -1 the caller cannot tell how much went
// out, so the stream cannot be resumed from the return value. A size of 0 returns 0 without
// touching the socket.
long SocketBase::sendBytes(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::send(socket_, p + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            // Counted per successful call, not at the end, so that peerStalled() sees the right
            // total in the middle of a long send.
            bytesSent_ += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Without a send time-out, EAGAIN is no sign of a stalled listener and goes to the general
        // error branch below.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && sendTimeoutSet_) {
            // With a stall limit the socket time-out is only a chance to look. At a limit of 20 s
            // the send returns here about every second, and is tried again until the peer has
            // taken nothing for the full 20 s. Without a limit the first expiry ends the send.
            if (stallLimit_.count() > 0 && !peerStalled()) continue;
            // The socket blocks, so this is the send time-out expiring: the listener has stopped
            // reading. It must end the stream rather than be retried as a busy socket.
            error_.set(wsa::TimedOut);
            return -1;
        }
        if (n < 0)
            recordErrno();
        else
            error_.set(wsa::ConnectionReset);
        return -1;
    }
    return static_cast<long>(done);
}

// Works on the caller's own array: entries are moved forward as bytes leave, so the array must be
// writable and no longer describes the original pieces afterwards.
long SocketBase::sendGathered(iovec* pieces, int count) {
    long done = 0;
    msghdr msg{};
    msg.msg_iov = pieces;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    while (msg.msg_iovlen > 0) {
        ssize_t n = ::sendmsg(socket_, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A time-out is no error here: the count so far, possibly 0, is returned and error_ stays
        // as it was. This path does not check for a stall itself; the caller can ask
        // peerStalled().
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            if (n < 0)
                recordErrno();
            else
                error_.set(wsa::ConnectionReset);
            return -1;
        }
        done += n;
        bytesSent_ += n;
        auto left = static_cast<std::size_t>(n);
        // Steps over the pieces that went out whole. With pieces of 10, 500 and 20 bytes and n =
        // 300, the first is used up, 290 is left, and the second is moved on by 290 with 210 bytes
        // still to send.
        while (msg.msg_iovlen > 0 && left >= msg.msg_iov->iov_len) {
            left -= msg.msg_iov->iov_len;
            // A finished piece is emptied, so that sending the same array again does not repeat
            // it.
            msg.msg_iov->iov_len = 0;
            ++msg.msg_iov;
            --msg.msg_iovlen;
        }
        if (msg.msg_iovlen > 0) {
            msg.msg_iov->iov_base = static_cast<char*>(msg.msg_iov->iov_base) + left;
            msg.msg_iov->iov_len -= left;
        }
    }
    return done;
}

// For TCP this counts bytes not yet acknowledged, so "taken" means received by the peer's system,
// not read by its program. A failure leaves error_ alone, as peerStalled() has a fallback for it.
long SocketBase::queuedBytes() {
    int queued = 0;
    if (::ioctl(socket_, SIOCOUTQ, &queued) != 0) return -1;
    return queued;
}

bool SocketBase::setSendBuffer(int bytes) {
    if (::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) {
        recordErrno();
        return false;
    }
    return true;
}

// The end time is fixed once and the remainder worked out anew each round, so signals that
// interrupt poll do not lengthen the wait. False means either that the time passed or that poll
// itself failed.
bool SocketBase::waitForHangup(std::chrono::milliseconds time) {
    auto until = std::chrono::steady_clock::now() + time;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // No events asked for: poll reports a hang-up and an error whatever is asked, and only
        // those end the wait.
        pollfd pfd{socket_, 0, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (ready > 0) return true;
    }
}

// A failure is ignored: corking only changes how bytes are grouped into segments, not which bytes
// are sent.
void SocketBase::setCork(bool on) {
    int value = on ? 1 : 0;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

bool SocketBase::setSendTimeout(std::chrono::milliseconds timeout) {
    timeval tv{};
    // Split into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. Zero switches
    // the kernel's time-out off.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        recordErrno();
        return false;
    }
    // Set only after the kernel accepted the value, since sendBytes() reads EAGAIN as an expired
    // time-out on the strength of this flag.
    sendTimeoutSet_ = timeout.count() > 0;
    return true;
}

bool SocketBase::setStallLimit(std::chrono::milliseconds limit) {
    stallLimit_ = limit;
    // No real count is negative, so the next peerStalled() call sees a change and starts the clock
    // afresh instead of using an old takenSince_.
    takenSeen_ = -1;
    if (limit.count() <= 0) return setSendTimeout(limit);
    // A limit of 300 ms gives a time-out of 300 ms, one of 20 s a time-out of 1 s. A stall can
    // therefore be noticed up to about a second after the limit.
    return setSendTimeout(std::min<std::chrono::milliseconds>(limit, std::chrono::seconds(1)));
}

// Not a pure query: each call that sees progress restarts the clock, and the time counts from that
// call, not from the moment the bytes moved.
bool SocketBase::peerStalled() {
    const auto now = std::chrono::steady_clock::now();
    const long queued = queuedBytes();
    // With 50000 bytes sent and 12000 queued the peer has taken 38000. When the queue cannot be
    // read, the total sent stands in, so progress is then judged by successful sends alone.
    const long long taken = queued < 0 ? bytesSent_ : bytesSent_ - queued;
    // An empty queue means the peer owes nothing, so an idle connection is not taken for a stalled
    // one.
    if (taken != takenSeen_ || queued == 0) {
        takenSeen_ = taken;
        takenSince_ = now;
        return false;
    }
    return stallLimit_.count() > 0 && now - takenSince_ >= stallLimit_;
}

int SocketBase::close() {
    int rc = ::close(socket_);
    if (rc != 0) recordErrno();
    // Cleared even after a failed close: Linux frees the number anyway, and closing it again could
    // hit a descriptor opened since.
    socket_ = kInvalidSocket;
    return rc;
}

// Hands out bytes from inBuffer_ and refills it when empty; what follows the line feed stays for
// the next call. A longer line comes in parts: with size 8, "ABCDEFGHIJ" and a line feed give
// "ABCDEFG", then "HIJ" with the line feed. size must be at least 1, as the final zero is written
// in every case. On 0 or -1 the buffer still holds what came before.
int SocketBase::readLine(char* buffer, int size) {
    int kept = 0;
    int result = 1;
    while (size - kept > 1) {
        if (inStart_ == inEnd_) {
            // The deadline is checked only before a receive; bytes already buffered are handed out
            // even after it.
            if (hasDeadline_) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline_ - std::chrono::steady_clock::now());
                pollfd pfd{socket_, POLLIN, 0};
                // The cast cuts off fractions, so one millisecond is added: with 4.7 ms left poll
                // waits 5, not 4, and does not wake short of the deadline.
                int ready = left.count() > 0 ? ::poll(&pfd, 1,
                                                      static_cast<int>(std::min<long long>(
                                                          left.count() + 1, 60 * 60 * 1000)))
                                             : 0;
                if (ready < 0 && errno == EINTR) continue;
                if (ready == 0) {
                    error_.set(wsa::TimedOut);
                    result = -1;
                    break;
                }
                if (ready < 0) {
                    recordErrno();
                    result = -1;
                    break;
                }
            }
            ssize_t n = ::recv(socket_, inBuffer_, sizeof inBuffer_, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                recordErrno();
                result = -1;
                break;
            }
            if (n == 0) {
                result = 0;
                break;
            }
            inStart_ = 0;
            inEnd_ = static_cast<std::size_t>(n);
        }
        char c = inBuffer_[inStart_++];
        buffer[kept++] = c;
        result = 1;
        if (c == '\n') break;
    }
    buffer[kept] = 0;
    return result;
}

std::string SocketBase::localIp() {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        recordErrno();
        return {};
    }
    return dotted(addr);
}

int SocketBase::localPort() {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        recordErrno();
        return 0;
    }
    return ntohs(addr.sin_port);
}

std::string SocketBase::peerIp() {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        recordErrno();
        return {};
    }
    return dotted(addr);
}

// Stops here while the members the accept thread reads still exist; the base destructor would
// leave the socket open.
ListenServer::~ListenServer() {
    stop();
}

int ListenServer::listen(int port, AcceptCallback callback, void* context,
                         const char* bindAddress) {
    // Cleared so that a stopped listener can listen again. accepted_ is not reset and goes on
    // counting.
    stopFlag_ = false;
    callback_ = callback;
    context_ = context;
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        recordErrno();
        socket_ = kInvalidSocket;
        return 0;
    }
    // Lets the port be bound again at once after a stop; a port another program listens on
    // still fails with "Address already in use.".
    int one = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // A null or empty bindAddress keeps INADDR_ANY from the line above.
    if (bindAddress && *bindAddress && inet_pton(AF_INET, bindAddress, &addr.sin_addr) != 1) {
        error_.set(10049);
        close();
        return 0;
    }
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(socket_, 1000) != 0) {
        recordErrno();
        // Saved first, because close() may record an error of its own over the one worth
        // reporting.
        int err = error_.code();
        close();
        error_.set(err);
        return 0;
    }
    boundPort_ = localPort();
    thread_.start([this] { acceptLoop(); },
                  [this] {
                      // Set before the shutdown, so that the woken loop finds the flag and leaves
                      // without reporting the failed accept.
                      stopFlag_ = true;
                      // Closing alone would not wake a thread blocked in accept; shutting the
                      // socket down does.
                      ::shutdown(socket_, SHUT_RDWR);
                  });
    return 1;
}

void ListenServer::stop() {
    if (socket_ == kInvalidSocket) return;
    // The thread ends before the descriptor is closed; otherwise accept could run on a number
    // already reused for something else. A second stop() returns above.
    thread_.stop();
    close();
}

// The callback runs on this thread, so no further connection is accepted until it returns. It also
// takes over the descriptor, which is not closed here.
void ListenServer::acceptLoop() {
    auto backoff = std::chrono::milliseconds(0);
    while (!stopFlag_) {
        int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            backoff = std::chrono::milliseconds(0);
            int count = ++accepted_;
            if (callback_) callback_(context_, fd, count, "New Connection Accepted");
            continue;
        }
        // Copied at once, since the callback below may change errno before the last checks.
        int err = errno;
        if (stopFlag_) break;
        if (err == EINTR) continue;
        recordErrno();
        if (callback_) callback_(context_, kInvalidSocket, error_.code(), error_.text().c_str());
        // These concern one connection that failed before it was accepted, not the listener, so
        // there is no pause.
        if (err == ECONNABORTED || err == EPROTO) continue;
        // Out of descriptors or memory (or any lasting failure): accepting again at once would
        // spin, so wait, longer each time, until the shortage passes.
        backoff = std::clamp(backoff * 2, std::chrono::milliseconds(10),
                             std::chrono::milliseconds(isResourceShortage(err) ? 1000 : 250));
        // For a shortage the pauses run 10, 20, 40 ms and so on to 1000, and a successful accept
        // resets them. They are slept in 5 ms slices so that stop() need not wait out a long one.
        auto until = std::chrono::steady_clock::now() + backoff;
        while (!stopFlag_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace brindle
