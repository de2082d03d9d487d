#pragma once
// Starting a command without a window and waiting for it while the program's windows
// and timers keep running. A command is a batch file of the suite (run by our own
// runner, never by a shell) or a program path, optionally followed by arguments.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace platform::process {

// Local time of day in seconds since midnight, with fractions.
double secondsSinceMidnight();
using TimeOfDay = std::function<double()>;

// The end of a shell-and-wait on a clock that starts again at midnight. The start is
// taken in whole seconds; a time-out of 0 never ends the wait; a time-out below 0 has
// no end time, so any later moment of the day has passed it.
class WaitDeadline {
public:
    WaitDeadline(double startSeconds, long long timeOutSeconds);
    bool passed(double now) const;
    double start() const { return start_; }
    double end() const { return end_; }
    bool crossesMidnight() const { return crossesMidnight_; }

private:
    double start_ = 0;
    double end_ = 0;
    long long timeOut_ = 0;
    bool crossesMidnight_ = false;
};

// A command that was started: a batch run or a program.
class Started : public QObject {
    Q_OBJECT
public:
    virtual bool running() const = 0;
    // What it ended with once it is no longer running: a program's exit code, a batch's
    // ERRORLEVEL (see BatchRun::exitCode); -1 when it crashed.
    virtual int exitCode() const = 0;
    // Lets it go on after the caller stops waiting; it cleans up after itself.
    virtual void releaseWhenDone() = 0;
signals:
    void finished();
};

// Splits a command text into the program and its arguments: the program is the whole
// text when that names a file, else the first word (or the quoted first part); the
// arguments are the words after it, quotes grouping blanks and then removed.
QStringList splitCommandLine(const QString& commandLine);

// Starts the command hidden. A batch file (".bat", ".cmd") is read and checked first
// and refused as a whole when it holds a line the suite does not write. One of our
// programs named the original's way ("Quenchor.exe") runs our stand-in from the program
// folder. Throws std::runtime_error with a clear text when it cannot start.
std::unique_ptr<Started> startHidden(const QString& commandLine);

// Starts the command hidden and lets it run on its own: a program outlives the caller;
// a batch runs its lines up to the first program call at once, the rest as the
// caller's event loop runs. Throws as startHidden() does.
void startHiddenNoWait(const QString& commandLine);

// Pumps events until the command has ended or `stopWaiting` says so; one round of
// events always runs first. It sleeps between events rather than spinning, and wakes
// at once when the command ends.
void waitPumpingEvents(Started* command, const std::function<bool()>& stopWaiting);

}  // namespace platform::process
