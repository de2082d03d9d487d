#pragma once
// Starting, watching and stopping the streaming server. The window remembers the process it
// started, so Stop ends that one server and never another user's or another copy's.
#include <QString>
#include <QStringList>

namespace streaming {

class StreamServerControl {
public:
    // Starts the server of the program folder with the iPod root twice as its arguments, in
    // the iPod root's folder (where its config.xml and music.txt lie). False when it could
    // not be started.
    bool start(const QString& iPodRoot);
    // Ends the server this object started, when it still runs.
    void stop(int graceMs = 1500);
    // The server counts as running when the one started here is alive, or when a server of
    // this program folder runs for this user (one started before, or by hand).
    bool isRunning() const;
    // The process started here while it runs; 0 otherwise.
    qint64 startedPid() const;

private:
    qint64 pid_ = 0;
};

}  // namespace streaming
