#include "platform/process/long_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <semaphore>
#include <thread>

using platform::process::LongThread;
using platform::process::startUnwaited;

namespace {

// The loop runs apart from its owner until stop() has `ending` make it return, and is over
// when stop() returns; the thread can be had again, and its end comes with its owner's.
TEST(LongThread, RunsUntilItsEndingIsCalledAndIsOverWhenStopReturns) {
    std::atomic<bool> end{false};
    std::atomic<int> rounds{0}, endings{0}, over{0};
    const auto loop = [&] {
        while (!end) {
            ++rounds;
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a slow end is waited for
        ++over;
    };
    const auto ending = [&] {
        ++endings;
        end = true;
    };
    {
        LongThread thread;
        EXPECT_FALSE(thread.running());
        thread.stop();  // nothing runs: at once
        thread.start(loop, ending);
        EXPECT_TRUE(thread.running());
        while (rounds < 10) std::this_thread::yield();
        EXPECT_EQ(over, 0);
        thread.stop();
        EXPECT_EQ(over, 1);
        EXPECT_EQ(endings, 1);
        EXPECT_FALSE(thread.running());
        thread.stop();
        EXPECT_EQ(endings, 1);
        end = false;
        thread.start(loop, ending);
    }
    EXPECT_EQ(over, 2);
    EXPECT_EQ(endings, 2);
}

// The caller is not held: the work waits for a word the caller gives only once the start has
// returned. The stack asked for is the one the thread gets.
TEST(StartUnwaited, RunsApartWithTheStackAskedForAndNobodyWaits) {
    std::binary_semaphore word{0}, done{0};
    for (const std::size_t stack : {std::size_t{0}, std::size_t{256} * 1024}) {
        SCOPED_TRACE(stack);
        std::size_t had = 0;
        std::thread::id on;
        ASSERT_TRUE(startUnwaited(
            [&] {
                word.acquire();
                on = std::this_thread::get_id();
                pthread_attr_t attr;
                if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                    pthread_attr_getstacksize(&attr, &had);
                    pthread_attr_destroy(&attr);
                }
                done.release();
            },
            stack));
        word.release();
        ASSERT_TRUE(done.try_acquire_for(std::chrono::seconds(30)));
        EXPECT_NE(on, std::this_thread::get_id());
        if (stack > 0) {
            EXPECT_EQ(had, stack);
        }
    }
}

}  // namespace
