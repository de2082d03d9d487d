#include "platform/ui/timer/timer.h"

#include <QCoreApplication>

namespace platform::ui {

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
    if (inTick_) return;
    inTick_ = true;
    emit Timer();
    inTick_ = false;
}

void DoEvents() {
    static bool pumping = false;
    if (pumping) return;
    pumping = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pumping = false;
}

}  // namespace platform::ui
