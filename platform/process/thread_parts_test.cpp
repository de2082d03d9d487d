#include "platform/process/thread_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using platform::process::onThreads;
using platform::process::ThreadParts;

namespace {

// Every part runs once, part 0 on the caller and each other on a thread of its own, side by
// side (each waits until all have begun), and all are over when the call returns.
TEST(ThreadParts, EveryPartRunsOnceSideBySideAndIsOverAtTheReturn) {
    constexpr std::size_t kParts = 4;
    std::mutex m;
    std::vector<int> runs(kParts, 0);
    std::set<std::thread::id> threads;
    std::thread::id firstOn;
    std::atomic<std::size_t> begun{0}, over{0};
    onThreads(kParts, [&](std::size_t i) {
        ++begun;
        // Bounded: parts run one after another never all begin, and the count below says so.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (begun < kParts && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        std::lock_guard lock(m);
        ++runs[i];
        threads.insert(std::this_thread::get_id());
        if (i == 0) firstOn = std::this_thread::get_id();
        ++over;
    });
    EXPECT_EQ(begun, kParts);
    EXPECT_EQ(over, kParts);
    EXPECT_EQ(runs, std::vector<int>(kParts, 1));
    EXPECT_EQ(threads.size(), kParts);
    EXPECT_EQ(firstOn, std::this_thread::get_id());
    onThreads(0, [](std::size_t) { ADD_FAILURE() << "no part was asked for"; });
}

// Parts started apart from their maker run while it goes on, and join() (or the end of the
// object) waits for all of them.
TEST(ThreadParts, JoinWaitsForEveryPart) {
    std::atomic<bool> go{false};
    std::atomic<int> over{0};
    {
        ThreadParts parts(3, [&](std::size_t) {
            while (!go) std::this_thread::yield();
            ++over;
        });
        EXPECT_EQ(parts.count(), 3u);
        EXPECT_EQ(over, 0);
        go = true;
        parts.join();
        EXPECT_EQ(over, 3);
        parts.join();  // once over, at once
    }
    go = false;
    {
        ThreadParts parts(2, [&](std::size_t) {
            while (!go) std::this_thread::yield();
            ++over;
        });
        go = true;
    }
    EXPECT_EQ(over, 5);
}

}  // namespace
