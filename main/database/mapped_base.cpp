#include "main/database/mapped_base.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process/thread_parts.h"

namespace modDB::detail {

namespace {

// Pages are made present a few megabytes at a time: the address space's lock is held for
// each step alone, so that another thread's mapping or unmapping of memory never waits for
// the whole file.
constexpr std::size_t kPresentStep = std::size_t(8) << 20;

void makePresent(void* bytes, std::size_t size) {
#ifdef MADV_POPULATE_READ
    for (std::size_t at = 0; at < size; at += kPresentStep) {
        const std::size_t step = std::min(kPresentStep, size - at);
        if (::madvise(static_cast<char*>(bytes) + at, step, MADV_POPULATE_READ) != 0) return;
    }
#else
    (void)bytes;
    (void)size;
#endif
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

MappedBase::~MappedBase() {
    // The maker views the bytes: it goes first.
    maker_.reset();
    if (bytes_) ::munmap(bytes_, size_);
}

std::unique_ptr<MappedBase> MappedBase::map(int fd, std::string database) {
    std::unique_ptr<MappedBase> base(new MappedBase());
    if (::fstat(fd, &base->seen_) != 0 || base->seen_.st_size <= 0) return nullptr;
    base->size_ = static_cast<std::size_t>(base->seen_.st_size);
    void* bytes = ::mmap(nullptr, base->size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes == MAP_FAILED) return nullptr;
    base->bytes_ = bytes;
    // With its pages at once: tens of thousands of faults, one for each page of a large
    // iPod's file, cost more than reading the lines.
    makePresent(bytes, base->size_);
    base->database_ = database;
    base->maker_.emplace(std::string_view(static_cast<const char*>(bytes), base->size_),
                         std::move(database));
    return base;
}

bool MappedBase::isStill(int fd, const std::string& database) const {
    struct stat now {};
    return database == database_ && ::fstat(fd, &now) == 0 && sameFile(now, seen_);
}

std::pair<void*, std::size_t> MappedBase::release() {
    return {std::exchange(bytes_, nullptr), std::exchange(size_, 0)};
}

namespace {

// The threads work runs aside on, each joined once its work is over (when the next is
// started, or at the program's end): a thread counts as gone only once it is joined, and
// what its work held is let go before it says it is over.
struct Aside {
    struct Thread {
        platform::process::Beside<void> work;
        std::shared_ptr<std::atomic<bool>> over;
    };
    std::mutex lock;
    std::vector<Thread> threads;
    // The program's end waited for the work: what comes after runs where it is asked.
    bool closed = false;
};
// Never destroyed: a thread still at work as a program that did not wait for it ends must
// not find it gone.
Aside& aside() {
    static Aside* const a = new Aside;
    return *a;
}

void unmapAside(std::unique_ptr<MappedBase> base) {
    if (!base) return;
    auto held = std::make_shared<std::unique_ptr<MappedBase>>(std::move(base));
    runAside([held] { held->reset(); });
}

// What fails aside is only work not done: a base not mapped is mapped by the write.
void runHere(std::function<void()> work) {
    try {
        work();
    } catch (const std::exception&) {
    }
}

}  // namespace

void runAside(std::function<void()> work) {
    Aside& a = aside();
    std::vector<Aside::Thread> ended;
    {
        std::unique_lock held(a.lock);
        if (a.closed) {
            held.unlock();
            runHere(std::move(work));
            return;
        }
        const auto done = std::stable_partition(a.threads.begin(), a.threads.end(),
                                                [](const Aside::Thread& t) { return !*t.over; });
        ended.assign(std::make_move_iterator(done), std::make_move_iterator(a.threads.end()));
        a.threads.erase(done, a.threads.end());
    }
    for (Aside::Thread& t : ended) t.work.wait();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    try {
        // A copy: the work is still at hand here when no thread can be started. The thread's
        // copy, and all it holds, goes before the thread says it is over.
        platform::process::Beside<void> thread([work, flag]() mutable {
            runHere(std::move(work));
            *flag = true;
        });
        try {
            std::lock_guard held(a.lock);
            // Room first: once the thread is moved in, nothing may throw.
            a.threads.reserve(a.threads.size() + 1);
            a.threads.push_back({std::move(thread), flag});
        } catch (const std::exception&) {
            // Not kept to be waited for later: waited for now.
            if (thread.valid()) thread.wait();
        }
    } catch (const std::system_error&) {
        runHere(std::move(work));
    }
}

void unmapAside(void* bytes, std::size_t size) {
    if (bytes) runAside([bytes, size] { ::munmap(bytes, size); });
}

void waitForWorkAside() {
    Aside& a = aside();
    for (;;) {
        std::vector<Aside::Thread> threads;
        {
            std::lock_guard held(a.lock);
            a.closed = true;
            threads.swap(a.threads);
        }
        if (threads.empty()) return;
        for (Aside::Thread& t : threads) t.work.wait();
    }
}

std::shared_ptr<BaseInWaiting> BaseInWaiting::start(const std::string& path, std::string database) {
    auto waiting = std::make_shared<BaseInWaiting>();
    runAside([waiting, path, database] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        std::unique_ptr<MappedBase> base = MappedBase::map(fd, database);
        ::close(fd);
        std::lock_guard held(waiting->lock_);
        // Let go of meanwhile: unmapped here, not by whoever let go.
        if (!waiting->over_) waiting->ready_ = std::move(base);
    });
    return waiting;
}

std::unique_ptr<MappedBase> BaseInWaiting::take(int fd, const std::string& database) {
    std::unique_ptr<MappedBase> base;
    {
        std::lock_guard held(lock_);
        over_ = true;
        base = std::move(ready_);
    }
    if (base && base->isStill(fd, database)) return base;
    // Another file: unmapped away from the caller.
    unmapAside(std::move(base));
    return nullptr;
}

bool BaseInWaiting::ready() {
    std::lock_guard held(lock_);
    return ready_ != nullptr;
}

void BaseInWaiting::letGo() {
    std::unique_ptr<MappedBase> base;
    {
        std::lock_guard held(lock_);
        over_ = true;
        base = std::move(ready_);
    }
    unmapAside(std::move(base));
}

}  // namespace modDB::detail
