#include "platform/process/thread_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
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

namespace {

using platform::process::Beside;

// The work runs while the caller goes on (it waits for the caller's word, which a work run
// only inside get() would never have), and get() hands over its value or its failure.
TEST(Beside, WorksWhileTheCallerGoesOnAndHandsOverTheValueOrTheFailure) {
    std::atomic<bool> word{false};
    Beside<std::string> value([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!word && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        return std::string(word ? "worked beside" : "waited for get()");
    });
    EXPECT_TRUE(value.valid());
    word = true;
    EXPECT_EQ(value.get(), "worked beside");
    EXPECT_FALSE(value.valid());
    Beside<int> onlyMoved([held = std::make_unique<int>(7)] { return *held; });
    EXPECT_EQ(onlyMoved.get(), 7);

    Beside<int> failing([]() -> int { throw std::runtime_error("no value"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
    Beside<void> nothing([] { throw std::logic_error("no work"); });
    EXPECT_THROW(nothing.get(), std::logic_error);
    EXPECT_FALSE(Beside<void>().valid());
}

// A value left untaken is waited for, not left to work on what its maker has let go: when
// the Beside goes, and when it is given other work.
TEST(Beside, AnUntakenValueIsWaitedForWhenItGoesOrIsReplaced) {
    std::atomic<bool> firstGo{false}, secondGo{false};
    std::atomic<int> over{0};
    const auto workUntil = [&over](std::atomic<bool>& go) {
        return [&over, &go] {
            while (!go) std::this_thread::yield();
            ++over;
        };
    };
    const auto later = [](std::atomic<bool>& go) {
        return std::thread([&go] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            go = true;
        });
    };
    std::thread first = later(firstGo), second;
    {
        Beside<void> value(workUntil(firstGo));
        value = Beside<void>(workUntil(secondGo));
        EXPECT_EQ(over, 1);
        second = later(secondGo);
    }
    EXPECT_EQ(over, 2);
    first.join();
    second.join();
}

}  // namespace
