/*
 * Hands functions to a lazily started thread and blocks until each returns.
 */
#include "platform/process/event_thread.h"

namespace platform::process {

EventThread::EventThread(const QString& name) {
    thread_.setObjectName(name);
    // A queued call runs in its receiver's thread, hence the move.
    context_.moveToThread(&thread_);
}

EventThread::~EventThread() {
    thread_.quit();
    thread_.wait();
}

void EventThread::call(const std::function<void()>& f) {
    if (!thread_.isRunning()) thread_.start();
    QMetaObject::invokeMethod(&context_, f, Qt::BlockingQueuedConnection);
}

}  // namespace platform::process
