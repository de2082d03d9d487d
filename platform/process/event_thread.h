#pragma once
// A thread with an event loop of its own, living as long as its owner.
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>

namespace platform::process {

// A thread with an event loop of its own, started at the first call: objects made by the calls
// live on it (a sound sink fed while the owner's thread is busy). Ended, its loop left and
// waited for, when this goes; what the calls made must be gone by then.
class EventThread {
public:
    explicit EventThread(const QString& name);
    ~EventThread();
    EventThread(const EventThread&) = delete;
    EventThread& operator=(const EventThread&) = delete;

    // Runs `f` on the thread and waits for it; never from the thread itself.
    void call(const std::function<void()>& f);

private:
    QThread thread_;
    QObject context_;
};

}  // namespace platform::process
