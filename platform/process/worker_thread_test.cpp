#include "platform/process/worker_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

using platform::process::WorkerThread;

namespace {

// The work waits for the test's word, so "returns at once" and "refused while it runs" are
// judged while it is surely still going.
TEST(WorkerThread, StartReturnsAtOnceAndTheEndComesQueuedOnTheStartingThread) {
    WorkerThread run;
    QSemaphore go;
    QThread* workedOn = nullptr;
    QThread* endedOn = nullptr;
    std::vector<int> ends;
    ASSERT_TRUE(run.start([&] {
        go.acquire();
        workedOn = QThread::currentThread();
        return WorkerThread::Then([&] {
            endedOn = QThread::currentThread();
            EXPECT_FALSE(run.running());  // over before what follows runs
            ends.push_back(1);
            // What follows may start the next run itself.
            EXPECT_TRUE(run.start([&] { return WorkerThread::Then([&] { ends.push_back(2); }); }));
        });
    }));
    EXPECT_TRUE(run.running());
    EXPECT_FALSE(run.start([] { return WorkerThread::Then{}; }));  // refused while it runs
    go.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends.size() == 2; }, 10000));
    EXPECT_EQ(ends, (std::vector<int>{1, 2}));
    EXPECT_NE(workedOn, QThread::currentThread());
    EXPECT_EQ(endedOn, QThread::currentThread());
    EXPECT_FALSE(run.running());
}

TEST(WorkerThread, DestroyedWhileItRunsWaitsForTheWorkAndDropsWhatFollows) {
    std::atomic<bool> stop{false}, worked{false};
    bool followed = false;
    auto run = std::make_unique<WorkerThread>();
    QSemaphore started;
    run->start([&] {
        started.release();
        while (!stop) QThread::msleep(1);
        worked = true;
        return WorkerThread::Then([&] { followed = true; });
    });
    started.acquire();
    stop = true;
    run.reset();
    EXPECT_TRUE(worked);  // the thread was waited for, not left running
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(followed);
}

}  // namespace
