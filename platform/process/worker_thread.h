#pragma once
// One piece of work on a thread of its own, its end handed back to the thread that started it.
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

namespace platform::process {

// The work runs on its own thread, as background work of the program (becomeBackgroundWork),
// and returns what is to follow on the starting thread: that
// runs, queued, once the thread is over, so it may start the next run itself. A run still going
// when this is destroyed is waited for and what would follow is dropped: the work must see its
// owner's stop flag to end early.
class WorkerThread {
public:
    using Then = std::function<void()>;

    WorkerThread();
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts `work` and returns at once; false (nothing started) while a run is going.
    bool start(std::function<Then()> work);
    bool running() const { return thread_ != nullptr; }
    // Waits for a run still going and drops what would follow it: for an owner about to go,
    // once it has told the work to stop.
    void join();

private:
    std::unique_ptr<QThread> thread_;
    // Where what follows is delivered; gone with this, and its pending delivery with it.
    std::unique_ptr<QObject> home_;
};

}  // namespace platform::process
