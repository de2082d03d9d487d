#pragma once
// The parts of one short step run side by side, each on a thread of its own, and all over
// before the step goes on. Work that outlives its call and posts its end back runs on a
// WorkerThread instead.
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace platform::process {

// part(0) .. part(count - 1), each started on a thread of its own when this is made, and waited
// for by join() or when this goes. The parts share what their maker holds: it must outlive them.
class ThreadParts {
public:
    using Part = std::function<void(std::size_t part)>;

    ThreadParts(std::size_t count, Part part);
    ~ThreadParts();
    ThreadParts(const ThreadParts&) = delete;
    ThreadParts& operator=(const ThreadParts&) = delete;

    // Waits for every part; once over, at once.
    void join();
    std::size_t count() const { return threads_.size(); }

private:
    Part part_;
    std::vector<std::thread> threads_;
};

// Runs part(0) .. part(count - 1) side by side: part 0 on the calling thread, which would only
// wait otherwise, and the rest each on a thread of its own; returns once all are over.
void onThreads(std::size_t count, const ThreadParts::Part& part);

}  // namespace platform::process
