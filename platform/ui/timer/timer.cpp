/*
 * Runs interval timers whose ticks can be held back, and puts off closing a window until its busy
 * handlers have ended. While the shared count of holds is above zero, a due timer joins a waiting
 * list instead of ticking; the last hold to end takes the list over and queues a call for each
 * timer still alive.
 */
#include "platform/ui/timer/timer.h"

#include <QCoreApplication>
#include <QPointer>
#include <utility>
#include <vector>

namespace platform::ui {

namespace {

int holds = 0;
std::vector<QPointer<IntervalTimer>>& waitingTimers() {
    static std::vector<QPointer<IntervalTimer>> w;
    return w;
}

}  // namespace

IntervalTimer::IntervalTimer(QObject* parent, int interval, bool enabled) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &IntervalTimer::tick);
    interval_ = interval < 0 ? 0 : interval;
    enabled_ = enabled;
    apply();
}

void IntervalTimer::setInterval(int ms) {
    if (ms < 0) ms = 0;
    interval_ = ms;
    apply();
}

void IntervalTimer::setEnabled(bool on) {
    if (on == enabled_) return;  // a running timer keeps its phase
    enabled_ = on;
    apply();
}

void IntervalTimer::apply() {
    if (enabled_ && interval_ > 0)
        timer_.start(interval_);
    else
        timer_.stop();
}

void IntervalTimer::tick() {
    if (holds > 0) {
        // The waiting_ flag keeps a timer from being listed twice, however often it comes due.
        if (!waiting_) waitingTimers().emplace_back(this);
        waiting_ = true;
        return;
    }
    if (inTick_) return;
    inTick_ = true;
    ++ticks_;
    emit Timer();
    inTick_ = false;
}

TickHold::TickHold() {
    ++holds;
}

TickHold::~TickHold() {
    if (--holds > 0) return;
    std::vector<QPointer<IntervalTimer>> due;
    // Swapping leaves the shared list empty, ready for the next hold.
    due.swap(waitingTimers());
    for (const QPointer<IntervalTimer>& t : due) {
        if (!t) continue;
        t->waiting_ = false;
        QMetaObject::invokeMethod(
            t.data(),
            [t] {
                // Tested again because the timer may have been deleted or switched off before this
                // queued call runs.
                if (t && !holds && t->enabled_ && t->interval_ > 0) t->tick();
            },
            Qt::QueuedConnection);
    }
}

bool TickHold::held() {
    return holds > 0;
}

CloseDelay::CloseDelay(QObject& window, std::function<void()> closeAgain)
    : window_(window), closeAgain_(std::move(closeAgain)) {}

CloseDelay::Busy::Busy(CloseDelay& delay) : delay_(delay) {
    ++delay_.busy_;
}

CloseDelay::Busy::~Busy() {
    if (--delay_.busy_ > 0 || !delay_.wanted_) return;
    // Cleared before the close is queued, so one request leads to one close.
    delay_.wanted_ = false;
    // Not closed here: the handler that ends this Busy is still on the stack.
    QTimer::singleShot(0, &delay_.window_, delay_.closeAgain_);
}

bool CloseDelay::closeNow() {
    if (busy_ == 0) return true;
    wanted_ = true;
    return false;
}

}  // namespace platform::ui
