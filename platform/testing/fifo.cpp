/*
 * Makes a named pipe and runs a thread that, once the patience has passed, frees a reader stuck on
 * it and records that there was one.
 */
#include "platform/testing/fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace testing_support {

Fifo::Fifo(std::filesystem::path path, std::chrono::milliseconds patience)
    : path_(std::move(path)) {
    // Throws before the thread starts, so a failure leaves nothing running.
    if (::mkfifo(path_.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the pipe " + path_.string());
    releaser_.start(
        [this, patience] {
            const auto deadline = std::chrono::steady_clock::now() + patience;
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (std::chrono::steady_clock::now() < deadline) continue;
                // Succeeds only while a reader holds the pipe open, or waits in its open.
                int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                // Without a reader the non-blocking open fails at once, so the loop keeps checking
                // stop_ and tries again about every 20 ms.
                if (fd >= 0) {
                    readerWaited_ = true;
                    ::close(fd);
                }
            }
        },
        [this] { stop_ = true; });
}

Fifo::~Fifo() {
    // The thread uses path_, so it is stopped before the pipe is removed.
    releaser_.stop();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

}  // namespace testing_support
