#pragma once
// Network failures are reported with the Windows Sockets codes and their fixed English texts,
// because that is what the console prints and what the station's operators know. The
// platform's errno values are mapped onto those codes here.
#include <string>

namespace brindle {

class NetError {
public:
    // Stores the code and the table text for it ("Unspecified network error." for the rest).
    void set(int code);
    void setText(std::string text) { text_ = std::move(text); }
    const std::string& text() const { return text_; }
    int code() const { return code_; }

    static std::string textFor(int code);

private:
    std::string text_;
    int code_ = 0;
};

// Windows Sockets code for an errno value; unmapped values come back negated so that they
// still differ from every table entry.
int wsaCodeFromErrno(int err);

namespace wsa {
constexpr int WouldBlock = 10035;
constexpr int TooManyOpenSockets = 10024;
constexpr int AddressInUse = 10048;
constexpr int ConnectionReset = 10054;
constexpr int TimedOut = 10060;
}  // namespace wsa

}  // namespace brindle
