#pragma once
// Starting, watching and stopping the streaming server. What counts as running is what Stop
// ends: this user's servers of our program folder, never another user's nor a program of the
// same name from elsewhere.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QProcess;

namespace streaming {

// Why a server that ended never listened, from the end of what it wrote: its own words for
// the trouble (the settings file or the list it could not read, the port taken), without its
// progress lines. Empty when it said nothing of the kind.
QString startFailureText(const QByteArray& output);

class StreamServerControl {
public:
    StreamServerControl();
    ~StreamServerControl();
    StreamServerControl(const StreamServerControl&) = delete;
    StreamServerControl& operator=(const StreamServerControl&) = delete;

    // Starts the server of the program folder with the iPod root twice as its arguments, in
    // the iPod root's folder (where its config.xml and music.txt lie). False when it could
    // not be started, with the reason in `error`.
    bool start(const QString& iPodRoot, QString* error = nullptr);
    // Ends every server the status counts: the one started here and any other of this
    // program folder that runs for this user (one started before, or by hand).
    void stop(int graceMs = 1500);
    // The server counts as running when the one started here is alive, or when a server of
    // this program folder runs for this user (one started before, or by hand).
    bool isRunning() const;
    // The process started here while it runs; 0 otherwise.
    qint64 startedPid() const;

    // Called on this object's thread as soon as the server started here ends, by the process's
    // own end rather than a later look: `failure` says why when it never listened (its own
    // words, or that it ended at once), and is empty when it had been serving.
    void setOnEnded(std::function<void(const QString& failure)> handler) {
        onEnded_ = std::move(handler);
    }

private:
    void ended(int exitCode, bool crashed);
    // Ends the server started last, if it still runs, without hearing of its end.
    void letGoOfProcess();

    std::unique_ptr<QProcess> process_;
    // The end of what the server started here wrote; read as it comes, so that a talkative
    // server never waits on a full pipe and never costs more than this.
    QByteArray output_;
    bool listened_ = false;
    std::function<void(const QString&)> onEnded_;
};

}  // namespace streaming
