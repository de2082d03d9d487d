#include "platform/process/worker_thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "platform/process/process.h"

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

int niceOf(pid_t thread) {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
}

// The work gives way to the window's thread, whichever thread starts it, while the starting
// thread keeps its own priority; a thread lowered again stands at the lower of the two, never
// back up, and never further than asked.
TEST(WorkerThread, TheWorkRunsAsBackgroundWorkBelowTheProgramsThreadsAndNoFurther) {
    const int program = niceOf(::getpid());
    const auto below = [program](int steps) { return std::min(program + steps, 19); };
    struct Seen {
        int atStart, afterMore, afterLess;
    } seen{};
    WorkerThread run;
    bool over = false;
    ASSERT_TRUE(run.start([&] {
        seen.atStart = niceOf(::gettid());
        platform::process::lowerThisThreadsPriority(platform::process::kBackgroundNiceness + 3);
        seen.afterMore = niceOf(::gettid());
        platform::process::becomeBackgroundWork();
        seen.afterLess = niceOf(::gettid());
        return WorkerThread::Then([&] { over = true; });
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return over; }, 10000));
    EXPECT_EQ(seen.atStart, below(platform::process::kBackgroundNiceness));
    EXPECT_EQ(seen.afterMore, below(platform::process::kBackgroundNiceness + 3));
    EXPECT_EQ(seen.afterLess, seen.afterMore);
    EXPECT_EQ(niceOf(::gettid()), program);

    // Work the user waits for as for the window keeps the window's share.
    WorkerThread waited(WorkerThread::Share::AsTheWindow);
    std::optional<int> waitedAt;
    ASSERT_TRUE(waited.start([&] {
        const int at = niceOf(::gettid());
        return WorkerThread::Then([&waitedAt, at] { waitedAt = at; });
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return waitedAt.has_value(); }, 10000));
    EXPECT_EQ(*waitedAt, program);
}

}  // namespace
