#pragma once
// A named pipe for readers that must refuse it without opening it.
#include <atomic>
#include <chrono>
#include <filesystem>

#include "platform/process/long_thread.h"

namespace testing_support {

// A named pipe at `path`. A reader that opens it anyway would wait for a writer forever;
// after `patience` the pipe is opened for writing and closed again, so such a reader sees
// an empty file and the test fails on `readerWaited()` instead of hanging.
class Fifo {
public:
    explicit Fifo(std::filesystem::path path,
                  std::chrono::milliseconds patience = std::chrono::milliseconds(3000));
    ~Fifo();
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    const std::filesystem::path& path() const { return path_; }
    bool readerWaited() const { return readerWaited_; }

private:
    std::filesystem::path path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> readerWaited_{false};
    platform::process::LongThread releaser_;
};

}  // namespace testing_support
