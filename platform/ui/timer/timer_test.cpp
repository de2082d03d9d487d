#include "platform/ui/timer/timer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

using platform::ui::IntervalTimer;

namespace {
// The events waiting now, deferred deletions included.
void pumpOnce() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void pumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) pumpOnce();
}

// Pumps until the condition holds; a loaded machine may take its time, so the limit
// is generous and only a timer that never fires fails.
template <typename F>
bool pumpUntil(F done, int limitMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs) pumpOnce();
    return done();
}
}  // namespace

TEST(Timer, IntervalZeroNeverFires) {
    IntervalTimer t(nullptr, 0, true);
    int ticks = 0;
    QObject::connect(&t, &IntervalTimer::Timer, [&] { ++ticks; });
    pumpFor(60);
    EXPECT_EQ(ticks, 0);
    t.setInterval(10);
    EXPECT_TRUE(pumpUntil([&] { return ticks > 0; }));
}

TEST(Timer, EnablingARunningTimerKeepsItsPhase) {
    IntervalTimer t(nullptr, 100, true);
    int ticks = 0;
    QObject::connect(&t, &IntervalTimer::Timer, [&] { ++ticks; });
    // Re-enabling every 30 ms would starve a timer that restarted on each call.
    for (int i = 0; i < 8; ++i) {
        pumpFor(30);
        t.setEnabled(true);
    }
    EXPECT_GE(ticks, 1);
    t.setEnabled(false);
    int before = ticks;
    pumpFor(150);
    EXPECT_EQ(ticks, before);
}

TEST(Timer, ATickInsideItsOwnHandlerIsDropped) {
    IntervalTimer t(nullptr, 5, true);
    int depth = 0, maxDepth = 0, ticks = 0;
    QObject::connect(&t, &IntervalTimer::Timer, [&] {
        ++ticks;
        maxDepth = std::max(maxDepth, ++depth);
        if (ticks < 3) pumpFor(20);  // a handler that waits while pumping events
        --depth;
    });
    EXPECT_TRUE(pumpUntil([&] { return ticks >= 3; }));
    EXPECT_EQ(maxDepth, 1);
}

// Ticks that come due while held wait for the last hold to end and then come from the
// event loop; a timer switched off meanwhile stays quiet.
TEST(Timer, HeldTicksComeAfterTheLastHoldUnlessTheTimerWasSwitchedOff) {
    IntervalTimer kept(nullptr, 5, true), stopped(nullptr, 5, true);
    int keptTicks = 0, stoppedTicks = 0, ticksWhileHeld = 0;
    QObject::connect(&kept, &IntervalTimer::Timer, [&] {
        ++keptTicks;
        if (platform::ui::TickHold::held()) ++ticksWhileHeld;
    });
    QObject::connect(&stopped, &IntervalTimer::Timer, [&] { ++stoppedTicks; });
    {
        platform::ui::TickHold outer;
        {
            platform::ui::TickHold inner;
            pumpFor(60);
        }
        pumpFor(60);
        stopped.setEnabled(false);
        EXPECT_EQ(keptTicks, 0);
        EXPECT_EQ(stoppedTicks, 0);
    }
    EXPECT_EQ(keptTicks, 0);  // not inside the hold's end
    EXPECT_TRUE(pumpUntil([&] { return keptTicks > 0; }));
    pumpFor(60);
    EXPECT_EQ(stoppedTicks, 0);
    EXPECT_EQ(ticksWhileHeld, 0);
}

// Nested handlers hold the close until the outer one ends; it is then made once, from the
// event loop, never inside the end of the last hold (its handler is still on the stack).
TEST(CloseDelay, AWantedCloseWaitsForTheLastHandlerAndIsMadeOnce) {
    QObject window;
    int closes = 0;
    platform::ui::CloseDelay delay(window, [&] { ++closes; });
    EXPECT_TRUE(delay.closeNow());
    {
        const platform::ui::CloseDelay::Busy outer(delay);
        {
            const platform::ui::CloseDelay::Busy inner(delay);
            EXPECT_FALSE(delay.closeNow());
            EXPECT_TRUE(delay.closeWanted());
            EXPECT_FALSE(delay.closeNow());
        }
        pumpOnce();
        EXPECT_EQ(closes, 0);
    }
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(pumpUntil([&] { return closes > 0; }));
    pumpFor(30);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(delay.closeWanted());
    { const platform::ui::CloseDelay::Busy again(delay); }
    pumpFor(30);
    EXPECT_EQ(closes, 1) << "a handler that ends with no close asked closes nothing";
}
