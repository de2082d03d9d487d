#pragma once
// Threads that live as long as their owner wants them, not for one step or one run: a loop
// told when to end, and work that nothing waits for. A thread with an event loop of its own is
// an EventThread.
#include <cstddef>
#include <functional>
#include <thread>

namespace platform::process {

// `loop` runs on a thread of its own until `ending` makes it return: stop() calls `ending`
// once and waits for the loop, as does the end of this. An owner that wakes the loop itself
// before it stops it gives no `ending`. What the loop uses must outlive it: an owner stops it
// in its own destructor.
class LongThread {
public:
    LongThread() = default;
    ~LongThread();
    LongThread(const LongThread&) = delete;
    LongThread& operator=(const LongThread&) = delete;

    // Throws std::system_error, nothing started, when no thread can be had; a loop already
    // running is stopped first.
    void start(std::function<void()> loop, std::function<void()> ending);
    // At once when nothing runs.
    void stop();
    bool running() const { return thread_.joinable(); }

private:
    std::function<void()> ending_;
    std::thread thread_;
};

// Starts `work` on a thread nobody waits for or joins (stack of `stackBytes`, or the system's
// own when 0): work that may outlast its asker, or lasts till the program ends. False when no
// thread could be had, `work` not run: the caller does without, or does it itself.
bool startUnwaited(std::function<void()> work, std::size_t stackBytes = 0);

}  // namespace platform::process
