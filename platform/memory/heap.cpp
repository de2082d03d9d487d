#include "platform/memory/heap.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "platform/process/long_thread.h"

namespace platform::memory {

namespace {

// The largest heap the allocator opens for a thread on a 64-bit system: a pad of that
// size makes each one writable whole at once.
constexpr int kThreadHeapBytes = 64 << 20;
// The allocator's own pad (M_TOP_PAD's default).
constexpr int kDefaultPad = 128 << 10;

std::atomic<bool> wholeHeaps{false};
std::atomic<int> givingBack{0};

// The releases asked for, freed in their order on one thread of their own. A program that
// ends waits for them, so that nothing is freed under its exit.
struct Releases {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> waiting;
    bool busy = false;
    bool ending = false;
    platform::process::LongThread worker;

    void run() {
        // Named: a thread that idles for the program's life is told from work still under way.
        ::pthread_setname_np(::pthread_self(), "mlw-releases");
        std::unique_lock held(lock);
        for (;;) {
            changed.wait(held, [this] { return ending || !waiting.empty(); });
            if (waiting.empty()) return;
            std::function<void()> freeing = std::move(waiting.front());
            waiting.pop_front();
            busy = true;
            held.unlock();
            release(std::move(freeing));
            held.lock();
            busy = false;
            changed.notify_all();
        }
    }
    static void release(std::function<void()> freeing) {
        if (freeing) freeing();
        freeing = nullptr;  // what it captured goes here, not on the asking thread
        releaseFreedMemory();
    }
    void end() {
        {
            const std::lock_guard held(lock);
            ending = true;
        }
        changed.notify_all();
    }
    ~Releases() { worker.stop(); }
};

Releases& releases() {
    static Releases r;
    return r;
}

}  // namespace

void releaseFreedMemory() {
    ::malloc_trim(0);
}

void releaseAside(std::function<void()> freeing) {
    Releases& r = releases();
    {
        const std::lock_guard held(r.lock);
        try {
            if (!r.worker.running()) r.worker.start([&r] { r.run(); }, [&r] { r.end(); });
            r.waiting.push_back(std::move(freeing));
            r.changed.notify_all();
            return;
        } catch (const std::system_error&) {
            // No thread to be had: the caller frees it itself.
        }
    }
    Releases::release(std::move(freeing));
}

void waitForReleases() {
    Releases& r = releases();
    std::unique_lock held(r.lock);
    r.changed.wait(held, [&r] { return r.waiting.empty() && !r.busy; });
}

void growHeapsWhole() {
    wholeHeaps = true;
    if (givingBack == 0) ::mallopt(M_TOP_PAD, kThreadHeapBytes);
}

HeapsGiveBack::HeapsGiveBack() {
    if (givingBack++ == 0 && wholeHeaps) ::mallopt(M_TOP_PAD, kDefaultPad);
}

HeapsGiveBack::~HeapsGiveBack() {
    if (--givingBack == 0 && wholeHeaps) ::mallopt(M_TOP_PAD, kThreadHeapBytes);
}

void growHeapsWholeFor(std::uintmax_t databaseBytes) {
    if (databaseBytes >= kWholeHeapsFrom) growHeapsWhole();
}

}  // namespace platform::memory
