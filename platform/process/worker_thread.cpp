/*
 * Runs one piece of work on a new thread, which posts its end to home_ for the starting thread to
 * clear up and go on.
 */
#include "platform/process/worker_thread.h"

#include <QCoreApplication>

#include "platform/process/process.h"

namespace platform::process {

WorkerThread::WorkerThread(Share share) : share_(share), home_(std::make_unique<QObject>()) {}

WorkerThread::~WorkerThread() {
    join();
}

void WorkerThread::join() {
    if (!thread_) return;
    thread_->wait();
    thread_.reset();
    // The end it posted, not delivered yet.
    QCoreApplication::removePostedEvents(home_.get());
}

bool WorkerThread::start(std::function<Then()> work) {
    if (thread_) return false;
    thread_.reset(QThread::create([this, work = std::move(work)] {
        if (share_ == Share::Background) becomeBackgroundWork();
        Then then = work();
        QMetaObject::invokeMethod(
            home_.get(),
            [this, then = std::move(then)] {
                // Posted from inside the thread, which may still be ending: it must be over before
                // its QThread is deleted, and thread_ empty before then() so that start() accepts
                // a next run.
                thread_->wait();
                thread_.reset();
                if (then) then();
            },
            Qt::QueuedConnection);
    }));
    thread_->start();
    return true;
}

}  // namespace platform::process
