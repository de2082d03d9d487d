/*
 * Starts numbered parts on threads of their own and joins them at join() or, at the latest, in the
 * destructor.
 */
#include "platform/process/thread_parts.h"

namespace platform::process {

ThreadParts::ThreadParts(std::size_t count, Part part) : part_(std::move(part)) {
    threads_.reserve(count);
    try {
        for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { part_(i); });
    } catch (...) {
        // A thread left joinable would end the program as the vector goes.
        join();
        throw;
    }
}

ThreadParts::~ThreadParts() {
    join();
}

void ThreadParts::join() {
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

void onThreads(std::size_t count, const ThreadParts::Part& part) {
    if (count == 0) return;
    // The threads count from 0, so i + 1 gives them parts 1 to count - 1: a count of 4 starts
    // three.
    ThreadParts others(count - 1, [&part](std::size_t i) { part(i + 1); });
    part(0);
    others.join();
}

}  // namespace platform::process
