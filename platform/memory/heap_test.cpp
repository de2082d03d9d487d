#include "platform/memory/heap.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The allocator opens a thread's heap at an address aligned to its largest size.
constexpr std::uintptr_t kThreadHeap = std::uintptr_t{64} << 20;

// Whether the writable mapping that holds `p` reaches the end of the thread heap `p` lies
// in: the heap was made writable whole, not a few pages at a time.
bool heapWritableWhole(const void* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t heapEnd = (at & ~(kThreadHeap - 1)) + kThreadHeap;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return false;
    char line[512];
    bool whole = false;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &from, &to, perms) != 3) continue;
        if (at >= from && at < to) whole = perms[0] == 'r' && perms[1] == 'w' && to >= heapEnd;
    }
    std::fclose(maps);
    return whole;
}

const struct HeapCase {
    const char* name;
    void (*ask)();
    bool whole;
} kHeapCases[] = {
    {"as the allocator starts", [] {}, false},
    {"a small database",
     [] { platform::memory::growHeapsWholeFor(platform::memory::kWholeHeapsFrom - 1); }, false},
    {"a large database",
     [] { platform::memory::growHeapsWholeFor(platform::memory::kWholeHeapsFrom); }, true},
    {"asked for", [] { platform::memory::growHeapsWhole(); }, true},
};

constexpr const char* kProbeCase = "MLW_HEAP_PROBE_CASE";

// Started anew with kProbeCase set, this program is the probe: the case's ask, then the first
// allocation of a new thread; it ends telling whether that thread's heap is writable whole.
// A fresh program, not a fork: a fork's new thread takes over a heap that a thread of an
// earlier test left, and tells nothing of the heap a new thread gets.
const bool probed = [] {
    const char* which = std::getenv(kProbeCase);
    if (!which) return false;
    kHeapCases[std::atoi(which)].ask();
    bool whole = false;
    std::thread([&whole] {
        void* p = std::malloc(100);
        whole = heapWritableWhole(p);
        std::free(p);
    }).join();
    ::_exit(whole ? 0 : 1);
}();

constexpr const char* kEndProbe = "MLW_HEAP_PROBE_END";

// Started anew with kEndProbe set, this program asks for a slow release and ends at once: the
// release, done, says so on its output before the program is gone.
const bool probedEnd = [] {
    if (!std::getenv(kEndProbe)) return false;
    platform::memory::releaseAside([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const char freed[] = "freed\n";
        if (::write(STDOUT_FILENO, freed, sizeof freed - 1) < 0) ::_exit(3);
    });
    std::exit(0);
}();

bool newThreadsHeapWhole(std::size_t index) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(kProbeCase, std::to_string(index).c_str(), 1);
        ::execl("/proc/self/exe", "heap_test", nullptr);
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) > 1)
        ADD_FAILURE() << "the probe did not run to its end";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Heaps, AThreadsHeapIsWritableWholeFromALargeDatabaseOn) {
    for (std::size_t i = 0; i < std::size(kHeapCases); ++i)
        EXPECT_EQ(newThreadsHeapWhole(i), kHeapCases[i].whole) << kHeapCases[i].name;
}

// A program that ends waits for the releases it asked for, and then ends: nothing is freed
// under its exit, and the thread that frees does not hold it.
TEST(Heaps, AProgramsEndWaitsForItsReleasesAndEnds) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::setenv(kEndProbe, "1", 1);
        ::execl("/proc/self/exe", "heap_test", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) < 0 || std::chrono::steady_clock::now() > until) break;
        if (p.revents == 0) continue;
        char buf[64];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        said.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // Its output closes as it ends: gone soon after.
    bool ended = false;
    while (!(ended = ::waitpid(child, nullptr, WNOHANG) == child) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    EXPECT_TRUE(ended) << "the program's end waited on for a minute";
    EXPECT_EQ(said, "freed\n");
}

TEST(Heaps, WhatIsReleasedAsideIsFreedInItsOrderOffTheAskingThread) {
    // Runs its last words when it is freed.
    struct Held {
        explicit Held(std::function<void()> last) : last_(std::move(last)) {}
        ~Held() { last_(); }
        std::function<void()> last_;
    };
    std::mutex lock;
    std::vector<int> order;
    bool onTheAskingThread = false;
    const auto asker = std::this_thread::get_id();
    std::promise<void> letGo;
    // The first release holds the releasing thread until the asker has asked for the others
    // (for a while at most: freed on the asking thread, it would hold the asker).
    platform::memory::releaseAside(
        [held = letGo.get_future().share()] { held.wait_for(std::chrono::seconds(5)); });
    for (int n = 1; n <= 3; ++n)
        platform::memory::releaseAside([held = std::make_shared<Held>([&, n] {
                                            const std::lock_guard l(lock);
                                            order.push_back(n);
                                            onTheAskingThread |=
                                                std::this_thread::get_id() == asker;
                                        })] {});
    {
        const std::lock_guard l(lock);
        EXPECT_TRUE(order.empty()) << "the asker waited for the freeing";
    }
    letGo.set_value();
    platform::memory::waitForReleases();
    const std::lock_guard l(lock);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(onTheAskingThread);
}

}  // namespace
