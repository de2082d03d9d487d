/*
 * Turns errno values into Windows Sockets numbers and those numbers into text. An error passes
 * through wsaCodeFromErrno first and then NetError::set, which keeps the number and looks its text
 * up in a fixed table. The steps are separate, so an errno value handed straight to set matches no
 * entry and gets the general text. Nothing here reads errno itself; the caller has to take its
 * value before another call changes it.
 */
#include "stream-server/net_error.h"

#include <cerrno>

namespace brindle {

namespace {
struct Entry {
    int code;
    const char* text;
};

// Some entries, such as 11001, have no case in wsaCodeFromErrno; their texts are found when a
// caller passes the number itself.
constexpr Entry kTexts[] = {
    {10004, "Interrupted function call."},
    {10013, "Permission denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open sockets."},
    {10035, "Resource temporarily unavailable."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on nonsocket."},
    {10039, "Destination address required."},
    {10040, "Datagram Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Network dropped connection on reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send after socket shutdown."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10067, "Too many processes."},
    {10091, "Network subsystem is unavailable."},
    {10092, "Winsock.dll version out of range."},
    {10093, "Successful WSAStartup not yet performed."},
    {10101, "Graceful shutdown in progress."},
    {10109, "The specified class was not found."},
    {11001, "Host not found."},
    {11002, "Nonauthoritative host not found."},
    {11003, "This is a nonrecoverable error."},
    {11004, "Valid name, no data record of requested type."},
};
}  // namespace

std::string NetError::textFor(int code) {
    for (const auto& e : kTexts)
        if (e.code == code) return e.text;
    // Zero has no entry either, so set(0) stores this text and does not leave an empty one.
    return "Unspecified network error.";
}

void NetError::set(int code) {
    code_ = code;
    // This overwrites wording given earlier through setText, so a caller's own text has to be set
    // afterwards. setText leaves code_ as it is.
    setText(textFor(code));
}

// Several errno values can share one number, so the result cannot be turned back into the errno it
// came from.
int wsaCodeFromErrno(int err) {
    switch (err) {
        case EINTR:
            return 10004;
        case EACCES:
        case EPERM:
            return 10013;
        case EFAULT:
            return 10014;
        case EINVAL:
            return 10022;
        case EMFILE:
        case ENFILE:
            return 10024;
        // On Linux EWOULDBLOCK has the same value as EAGAIN and is covered here; a case of its own
        // would be a duplicate label and would not compile.
        case EAGAIN:
            return 10035;
        case EINPROGRESS:
            return 10036;
        case EALREADY:
            return 10037;
        case ENOTSOCK:
        // A descriptor that is not open gets the same number as one that is open but no socket.
        case EBADF:
            return 10038;
        case EDESTADDRREQ:
            return 10039;
        case EMSGSIZE:
            return 10040;
        case EPROTOTYPE:
            return 10041;
        case ENOPROTOOPT:
            return 10042;
        case EPROTONOSUPPORT:
            return 10043;
        case ESOCKTNOSUPPORT:
            return 10044;
        case EOPNOTSUPP:
            return 10045;
        case EPFNOSUPPORT:
            return 10046;
        case EAFNOSUPPORT:
            return 10047;
        case EADDRINUSE:
            return 10048;
        case EADDRNOTAVAIL:
            return 10049;
        case ENETDOWN:
            return 10050;
        case ENETUNREACH:
            return 10051;
        case ENETRESET:
            return 10052;
        case ECONNABORTED:
            return 10053;
        // A listener that went away shows up as a broken pipe here and as a reset on Windows.
        case ECONNRESET:
        case EPIPE:
            return 10054;
        case ENOBUFS:
        case ENOMEM:
            return 10055;
        case EISCONN:
            return 10056;
        case ENOTCONN:
            return 10057;
        case ESHUTDOWN:
            return 10058;
        case ETIMEDOUT:
            return 10060;
        case ECONNREFUSED:
            return 10061;
        case EHOSTDOWN:
            return 10064;
        case EHOSTUNREACH:
            return 10065;
        default:
            // ENOENT, which is 2 on Linux, comes back as -2, and textFor then gives the general
            // text for it.
            return -err;
    }
}

}  // namespace brindle
