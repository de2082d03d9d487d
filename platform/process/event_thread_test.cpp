#include "platform/process/event_thread.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QTimer>

using platform::process::EventThread;

namespace {

// Calls run on the thread, one and the same, each waited for; what they make there lives on
// its event loop while the caller pumps nothing.
TEST(EventThread, CallsRunOnOneThreadWithAnEventLoopAndAreWaitedFor) {
    EventThread thread("test device");
    QThread* first = nullptr;
    QThread* second = nullptr;
    thread.call([&] { first = QThread::currentThread(); });
    ASSERT_NE(first, nullptr);  // waited for
    EXPECT_NE(first, QThread::currentThread());
    EXPECT_EQ(first->objectName(), "test device");
    QSemaphore fired;
    QTimer* timer = nullptr;
    thread.call([&] {
        second = QThread::currentThread();
        timer = new QTimer;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [&fired] { fired.release(); });
        timer->start(1);
    });
    EXPECT_EQ(second, first);
    EXPECT_TRUE(fired.tryAcquire(1, 30000));
    thread.call([&] { delete timer; });
}

}  // namespace
