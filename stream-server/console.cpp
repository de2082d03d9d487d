#include "stream-server/console.h"

#include <cstdio>

namespace brindle {

Console::Console()
    : sink_([](std::string_view text) {
          std::fwrite(text.data(), 1, text.size(), stdout);
          std::fflush(stdout);
      }) {}

void Console::print(std::string_view text) {
    std::lock_guard lock(ioMutex_);
    sink_(text);
}

void Console::logSessionEvent(int session, std::string_view ip, std::string_view event,
                              std::string_view detail) {
    std::string line = "Session:" + std::to_string(session) + "\t IP: " + terminalSafe(ip) + "\t" +
                       terminalSafe(event) + "\t" + terminalSafe(detail) + "\n";
    std::lock_guard lock(ioMutex_);
    sink_(line);
}

int Console::nextSessionNumber() {
    std::lock_guard lock(ioMutex_);
    return ++sessionCounter_;
}

std::string terminalSafe(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto u = static_cast<unsigned char>(out[i]);
        if ((u < 0x20 && u != '\t') || u == 0x7F) out[i] = '?';
        // The C1 controls written in UTF-8 (U+0080 to U+009F) act as escapes on some terminals.
        if (u == 0xC2 && i + 1 < out.size()) {
            auto v = static_cast<unsigned char>(out[i + 1]);
            if (v >= 0x80 && v <= 0x9F) out[i] = out[i + 1] = '?';
        }
    }
    return out;
}

}  // namespace brindle
