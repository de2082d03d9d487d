#pragma once
// Starting, watching and stopping the streaming server. What counts as running is what Stop
// ends: this user's servers of our program folder, never another user's nor a program of the
// same name from elsewhere.
#include <QString>
#include <QStringList>

namespace streaming {

class StreamServerControl {
public:
    // Starts the server of the program folder with the iPod root twice as its arguments, in
    // the iPod root's folder (where its config.xml and music.txt lie). False when it could
    // not be started.
    bool start(const QString& iPodRoot);
    // Ends every server the status counts: the one started here and any other of this
    // program folder that runs for this user (one started before, or by hand).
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
