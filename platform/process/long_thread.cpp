/*
 * Runs a loop its owner can end and join, and detached work that owns its closure.
 */
#include "platform/process/long_thread.h"

#include <pthread.h>

#include <memory>

namespace platform::process {

LongThread::~LongThread() {
    stop();
}

void LongThread::start(std::function<void()> loop, std::function<void()> ending) {
    stop();
    thread_ = std::thread(std::move(loop));
    ending_ = std::move(ending);
}

void LongThread::stop() {
    if (!thread_.joinable()) return;
    // Comes before the join, or a loop relying on `ending` would never return.
    if (ending_) ending_();
    thread_.join();
    ending_ = nullptr;
}

namespace {
void* runUnwaited(void* raw) {
    // Owns the closure startUnwaited gives up, and frees it after the work.
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(raw));
    (*work)();
    return nullptr;
}
}  // namespace

bool startUnwaited(std::function<void()> work, std::size_t stackBytes) {
    auto held = std::make_unique<std::function<void()>>(std::move(work));
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackBytes > 0) pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &runUnwaited, held.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    // The new thread owns the closure from here; on the failures above, `held` still frees it.
    held.release();
    return true;
}

}  // namespace platform::process
