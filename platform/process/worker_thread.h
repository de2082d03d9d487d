#pragma once
// One piece of work on a thread of its own, its end handed back to the thread that started it.
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

namespace platform::process {

// The work runs on its own thread, as background work of the program (becomeBackgroundWork)
// unless the user waits for it as for the window, and returns what is to follow on the starting
// thread: that runs, queued, once the thread is over, so it may start the next run itself. A run
// still going when this is destroyed is waited for and what would follow is dropped: the work
// must see its owner's stop flag to end early.
class WorkerThread {
public:
    using Then = std::function<void()>;
    // How the work shares the processors with the window's thread. Work the user waits for as
    // for the window (the bytes of the work file, which the writer tool then waits on) keeps the
    // window's share: lowered, it gave way to the window's repaints on a busy machine, and the
    // whole write ended later.
    enum class Share { Background, AsTheWindow };

    explicit WorkerThread(Share share = Share::Background);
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
    Share share_;
    std::unique_ptr<QThread> thread_;
    // Where what follows is delivered; gone with this, and its pending delivery with it.
    std::unique_ptr<QObject> home_;
};

}  // namespace platform::process
