#pragma once
// Everything the server prints goes through one Console: standard output for the program,
// a captured text for tests. Texts that come from files or from the network are made safe
// for a terminal before they are printed.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace brindle {

class Console {
public:
    using Sink = std::function<void(std::string_view)>;
    // Writes to standard output from a thread of its own: a console nobody reads (a full
    // pipe, a stopped terminal) never holds the threads that serve the listeners. What does
    // not fit its queue meanwhile is left out and counted.
    Console();
    explicit Console(Sink sink) : sink_(std::move(sink)) {}
    // Gives the writer a moment to show what is queued; never waits for a reader longer.
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // A piece of console text as it is; for the server's own fixed texts.
    void print(std::string_view text);
    // One line of a client connection, written whole under the I/O lock so that lines of
    // different threads never interleave.
    void logSessionEvent(int session, std::string_view ip, std::string_view event,
                         std::string_view detail);
    // Increments the connection counter under the same lock and returns the new value.
    int nextSessionNumber();

private:
    std::mutex ioMutex_;
    int sessionCounter_ = 0;
    Sink sink_;
    struct Writer;
    std::shared_ptr<Writer> writer_;
};

// Control characters (escape sequences, line breaks, NUL) turned into '?', so that a request
// header or a file name cannot move the cursor, recolour the terminal or forge a log line.
std::string terminalSafe(std::string_view text);

}  // namespace brindle
