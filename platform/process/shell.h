#pragma once
// Starting a command without a window; its end comes by signal while the program's windows
// and timers keep running. A command is a batch file of the suite (run by our own
// runner, never by a shell) or a program path, optionally followed by arguments.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace platform::process {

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
    // For a command started to be talked with (startHidden's `talks`): bytes for the standard
    // input of the program it runs, which reads them in order once it runs; false when it
    // takes none.
    virtual bool send(const QByteArray& bytes) {
        Q_UNUSED(bytes);
        return false;
    }
    // Nothing more is sent: the program reads its input's end.
    virtual void endSending() {}
    // What the program wrote on its standard output so far.
    virtual QByteArray heard() const { return {}; }
signals:
    void finished();
    // More came on its standard output (heard).
    void spoke();
};

// Splits a command text into the program and its arguments: the program is the whole
// text when that names a file, else the first word (or the quoted first part); the
// arguments are the words after it, quotes grouping blanks and then removed.
QStringList splitCommandLine(const QString& commandLine);

// Starts the command hidden. A batch file (".bat", ".cmd") is read and checked first
// and refused as a whole when it holds a line the suite does not write. One of our
// programs named the original's way ("Quenchor.exe") runs our stand-in from the program
// folder. Throws std::runtime_error with a clear text when it cannot start. With `talks`, the
// programs a batch calls read what is sent (Started::send) and are heard; without, they read
// an empty input and say nothing.
std::unique_ptr<Started> startHidden(const QString& commandLine, bool talks = false);

// Starts the command hidden and lets it run on its own: a program outlives the caller;
// a batch runs its lines up to the first program call at once, the rest as the
// caller's event loop runs. Throws as startHidden() does.
void startHiddenNoWait(const QString& commandLine);

}  // namespace platform::process
