#include "main/database/mapped_base.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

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

struct Aside {
    std::mutex lock;
    std::condition_variable over;
    int running = 0;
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

}  // namespace

void runAside(std::function<void()> work) {
    Aside& a = aside();
    {
        std::lock_guard held(a.lock);
        ++a.running;
    }
    // What fails aside is only work not done: a base not mapped is mapped by the write.
    const auto run = [&a](const std::function<void()>& w) {
        try {
            w();
        } catch (const std::exception&) {
        }
        std::lock_guard held(a.lock);
        if (--a.running == 0) a.over.notify_all();
    };
    try {
        std::thread([work, run] { run(work); }).detach();
    } catch (const std::system_error&) {
        run(work);
    }
}

void unmapAside(void* bytes, std::size_t size) {
    if (bytes) runAside([bytes, size] { ::munmap(bytes, size); });
}

void waitForWorkAside() {
    Aside& a = aside();
    std::unique_lock held(a.lock);
    a.over.wait(held, [&a] { return a.running == 0; });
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
