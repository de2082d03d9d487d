#include "platform/ui/timer/timer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using platform::ui::IntervalTimer;

namespace {
void pumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) platform::ui::DoEvents();
}
}  // namespace

TEST(Timer, IntervalZeroNeverFires) {
    IntervalTimer t(nullptr, 0, true);
    int ticks = 0;
    QObject::connect(&t, &IntervalTimer::Timer, [&] { ++ticks; });
    pumpFor(60);
    EXPECT_EQ(ticks, 0);
    t.setInterval(10);
    pumpFor(60);
    EXPECT_GT(ticks, 0);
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
    pumpFor(100);
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(maxDepth, 1);
}
