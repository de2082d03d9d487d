/*
 * Console text goes through a sink; for standard output that sink adds it to a bounded queue,
 * which a separate thread empties with plain writes. ioMutex_ keeps the callers' texts and the
 * session counter in order, while the writer's own mutex guards the queue and its flags. The first
 * may be held while the second is taken, never the other way round. Console and thread share the
 * writer, so either can end first.
 */
#include "stream-server/console.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <stdexcept>

#include "platform/process/long_thread.h"

namespace brindle {

struct Console::Writer {
    // Queued text beyond this is left out: the station goes on while nobody reads.
    static constexpr std::size_t kMaxQueued = std::size_t{1} << 20;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::string queued;
    std::size_t dropped = 0;
    bool writing = false;

    void post(std::string_view text) {
        std::lock_guard lock(mutex);
        // A text that does not fit is left out whole: with 1,048,570 bytes queued, 6 more still
        // fit and 7 do not.
        if (queued.size() + text.size() > kMaxQueued) {
            ++dropped;
            return;
        }
        queued.append(text);
        wake.notify_one();
    }

    // The thread holds the writer alive: it may stay blocked on a full pipe after the console
    // is gone, until the process ends.
    static void run(std::shared_ptr<Writer> self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->writing = false;
            self->drained.notify_all();
            // The condition is tested before sleeping, so text posted during the unlocked write
            // below is picked up although its notification found nobody waiting.
            self->wake.wait(lock, [&] { return !self->queued.empty() || self->dropped > 0; });
            std::string text = std::move(self->queued);
            self->queued.clear();
            if (self->dropped > 0) {
                text += "(" + std::to_string(self->dropped) +
                        " console lines left out: nobody read them in time)\n";
                self->dropped = 0;
            }
            self->writing = true;
            // A blocked write must not hold the mutex, or post would block its callers too.
            // writing stays true meanwhile, so the destructor does not take the empty queue for
            // finished output.
            lock.unlock();
            writeAll(text);
            lock.lock();
        }
    }

    static void writeAll(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }
};

Console::Console() : writer_(std::make_shared<Writer>()) {
    if (!platform::process::startUnwaited([writer = writer_] { Writer::run(writer); }))
        throw std::runtime_error("cannot start the console's writer");
    sink_ = [writer = writer_.get()](std::string_view text) { writer->post(text); };
}

Console::~Console() {
    // A console built on a caller's sink has no writer to wait for.
    if (!writer_) return;
    std::unique_lock lock(writer_->mutex);
    writer_->drained.wait_for(lock, std::chrono::seconds(2), [&] {
        return writer_->queued.empty() && writer_->dropped == 0 && !writer_->writing;
    });
}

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
        // Bytes from 0x80 up pass this test, so names in UTF-8 stay readable.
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
