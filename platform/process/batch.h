#pragma once
// The suite's batch files keep their format on disk, but no command interpreter ever
// reads them: this runner knows exactly the lines the suite writes and nothing more.
//
//   E:                                 make a drive current
//   CD C:\Program Files\Mellowin       set the current folder of that path's drive
//   DEL "E:\iPod_Control\Music\F07\ABCD.mp3"   or   del E:\...\x.mp3   or   del
//                                      delete one file, and only inside the iPod's
//                                      music folders or the temp folder
//   topc.exe -m=E: --force
//   toipod.exe -m=E: -n="iPod name" [--fwguid=...]
//   addsong.exe -m=E: [--duplicate] [--playlist="..."] [--playlist-is-podcast]
//               --set-title="..." [--set-artist="..."] [--set-album="..."]
//               --set-genre="..." [--set-year="1998"] "file"
//                                      run our stand-in for that program with an
//                                      argument list
//
// A batch holding any other line is refused as a whole before anything runs. Names
// and paths are taken literally: a quote, "&", "|", "%" or ";" in them is text.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/fs/fs.h"

class QProcess;

namespace platform::process {

class CallInput;

struct BatchCommand {
    enum class Kind { Nothing, DriveChange, ChangeFolder, Delete, Call };
    Kind kind = Kind::Nothing;
    int lineNumber = 0;     // 1-based
    QString line;           // as read, without its line end
    QChar drive;            // DriveChange: the upper-case letter
    QString path;           // ChangeFolder, Delete: Windows form; an empty Delete deletes nothing
    QString program;        // Call: the original's program name, "topc.exe"
    QStringList arguments;  // Call: one entry per argument, quotes removed
};

struct ParsedBatch {
    QList<BatchCommand> commands;
    QString error;  // names the first line that is not one of the suite's forms
    bool ok() const { return error.isEmpty(); }
};

// Splits the text (UTF-8, else Windows-1252; lines end in CR LF or LF) into commands.
ParsedBatch parseBatch(const QByteArray& bytes);

// Checks where DEL lines point: each must name a file strictly inside the music folder
// of the iPod on `ipodDrive` ("E:\iPod_Control\Music\") or inside the temp folder, on
// the real file system (a folder link that leads elsewhere is refused). Empty when
// every line passes, else the error naming the first that does not.
QString checkDeletions(const ParsedBatch& batch, const platform::fs::DriveMap& drives,
                       QChar ipodDrive);

// One run of a batch file. Lines run in order; a program call runs as a child process
// and the next line follows when it has ended, so the caller's event loop keeps going
// meanwhile. Troubles while running (a missing program, a file that is not there, a
// folder that does not exist) are noted and the next line runs, as a command
// interpreter would.
class BatchRun : public QObject {
    Q_OBJECT
public:
    // Reads and checks the batch file (Windows form, e.g. "E:mlw.bat"). The iPod whose
    // music folders DEL lines may touch is the one the batch file lies on. The delete
    // batch ("mlwdel.bat", any letter case) stays on the iPod between runs and is run
    // at the next start, so it may hold DEL lines only. Nothing on failure, with
    // `error` set; then nothing has run.
    static std::unique_ptr<BatchRun> load(const QString& batchPath, QString* error);
    // The same for text already read; `ipodDrive` is the iPod's letter (or none).
    static std::unique_ptr<BatchRun> fromText(const QByteArray& bytes, QChar ipodDrive,
                                              QString* error, bool deletionsOnly = false);
    ~BatchRun() override;

    // Runs the lines up to the first program call at once, the rest as calls end.
    void start();
    bool isFinished() const { return finished_; }
    const QStringList& problems() const { return problems_; }
    // What the last program the batch called ended with, as a command interpreter's
    // ERRORLEVEL: its exit code; 9009 when it could not be started, -1 when it crashed;
    // 0 before any call.
    int exitCode() const { return exitCode_; }
    // The run's own drive state (a command interpreter's current drive and folders).
    QChar currentDrive() const { return currentDrive_; }
    const platform::fs::DriveMap& drives() const { return drives_; }

    // Lets the run go on after its owner no longer waits; it deletes itself when done.
    void releaseWhenDone();

    // Before start(): the programs the batch calls read what is sent, and are heard, instead of
    // reading an empty input and saying nothing.
    void talkToCalls() { talks_ = true; }
    // Bytes for the calls' input, in order, kept until a call runs to read them; false when
    // the run does not talk to its calls. It never waits: neither for the call to start nor
    // for it to read, whatever the caller's thread does next.
    bool send(const QByteArray& bytes);
    // Nothing more is sent: the call reads its input's end (a call yet to come, at once).
    void endSending();
    const QByteArray& heard() const { return heard_; }

signals:
    void finished();
    void spoke();

private:
    BatchRun(ParsedBatch batch, QChar ipodDrive);
    void runNext();
    bool runOne(const BatchCommand& c);        // false when a call is now running
    bool deleteOnIpod(const BatchCommand& c);  // false when the file is not on the iPod
    void callEnded();
    void note(const BatchCommand& c, const QString& what);

    ParsedBatch batch_;
    QChar ipodDrive_;
    platform::fs::DriveMap drives_;
    QChar currentDrive_;
    int next_ = 0;
    bool finished_ = false;
    bool started_ = false;
    bool selfDelete_ = false;
    QProcess* call_ = nullptr;
    QStringList problems_;
    int exitCode_ = 0;
    bool failedToStart_ = false;
    bool talks_ = false;
    // What was sent before a call ran to read it.
    QByteArray toSend_;
    bool sendingEnded_ = false;
    QByteArray heard_;
    // The running call's input, when the run talks to it.
    std::unique_ptr<CallInput> input_;
};

}  // namespace platform::process
