/*
 * Turns a command line into a running program or batch run without a window. The line is split
 * into words, the first is the program, and its ending decides the path: a .bat or .cmd file
 * becomes a batch run, anything else is resolved to an executable and started as a process.
 * Callers that keep watch get a Started handle, and destroying it ends the process or deletes the
 * run unless releaseWhenDone() came first. Failures to resolve or start are thrown as
 * std::runtime_error.
 */
#include "platform/process/shell.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <memory>
#include <stdexcept>

#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/process/batch.h"
#include "platform/process/process.h"

namespace platform::process {

namespace {

class StartedBatch : public Started {
public:
    explicit StartedBatch(std::unique_ptr<BatchRun> run) : run_(run.release()) {
        // Connected before start(), so a run that speaks or finishes at once is still heard.
        connect(run_, &BatchRun::finished, this, &Started::finished);
        connect(run_, &BatchRun::spoke, this, &Started::spoke);
        run_->start();
    }
    ~StartedBatch() override {
        if (run_ && !released_) delete run_.data();
    }
    bool running() const override { return run_ && !run_->isFinished(); }
    int exitCode() const override { return run_ ? run_->exitCode() : -1; }
    void releaseWhenDone() override {
        // Set before deleteLater(), so the destructor that follows leaves the run alone.
        released_ = true;
        if (run_) run_->releaseWhenDone();
        deleteLater();
    }
    bool send(const QByteArray& bytes) override { return run_ && run_->send(bytes); }
    void endSending() override {
        if (run_) run_->endSending();
    }
    QByteArray heard() const override { return run_ ? run_->heard() : QByteArray(); }

private:
    // Becomes null when the run is deleted elsewhere, hence the check before each use.
    QPointer<BatchRun> run_;
    bool released_ = false;
};

class StartedProgram : public Started {
public:
    StartedProgram(const QString& program, const QStringList& arguments) : process_(new QProcess) {
        process_->setProgram(program);
        process_->setArguments(arguments);
        process_->setProcessEnvironment(programEnvironment());
        process_->setStandardInputFile(QProcess::nullDevice());
        process_->setStandardOutputFile(QProcess::nullDevice());
        process_->setStandardErrorFile(QProcess::nullDevice());
        connect(process_, &QProcess::finished, this, &Started::finished);
        process_->start();
        // Waits without a limit. On failure the process is deleted by hand, since a constructor
        // that throws never reaches its destructor, and the reason is copied out first because it
        // comes from the process.
        if (!process_->waitForStarted(-1)) {
            const QString why = process_->errorString();
            delete process_;
            throw std::runtime_error(why.toStdString());
        }
    }
    ~StartedProgram() override {
        if (process_ && !released_) {
            // Nobody waits any more and nobody asked to keep it: it ends with its owner.
            process_->kill();
            // Gives the killed process up to a second to be collected before its object goes.
            process_->waitForFinished(1000);
            delete process_.data();
        }
    }
    bool running() const override { return process_ && process_->state() != QProcess::NotRunning; }
    int exitCode() const override {
        // A crash or a kill gives -1. The code means something only once running() is false.
        if (!process_ || process_->exitStatus() != QProcess::NormalExit) return -1;
        return process_->exitCode();
    }
    void releaseWhenDone() override {
        released_ = true;
        if (process_) {
            // A process that has already ended will not emit finished again, so its deletion is
            // scheduled here. Otherwise the connection has the process itself as receiver and
            // outlasts this handle.
            if (process_->state() == QProcess::NotRunning)
                process_->deleteLater();
            else
                connect(process_, &QProcess::finished, process_, &QObject::deleteLater);
        }
        deleteLater();
    }

private:
    QPointer<QProcess> process_;
    bool released_ = false;
};

bool isBatch(const QString& program) {
    return program.endsWith(QLatin1String(".bat"), Qt::CaseInsensitive) ||
           program.endsWith(QLatin1String(".cmd"), Qt::CaseInsensitive);
}

QString fileNameOf(const QString& path) {
    // With no separator both searches give -1, so the cut falls at 0 and the whole text is the
    // name.
    const int cut =
        std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(cut + 1);
}

// A file to run, or one of our programs by the original's name wherever it is written
// to lie (our stand-ins all lie in the program folder).
bool namesProgram(const QString& path) {
    if (path.isEmpty()) return false;
    // One of our names counts without a look at the disk; whether it is there shows in
    // executableFor().
    if (!isBatch(path) && nativeName(fileNameOf(path))) return true;
    const QString native = platform::fs::nativePath(path);
    return !native.isEmpty() && QFileInfo(native).isFile();
}

}  // namespace

// For C:\My Tools\topc.exe -a "b c" the start C:\My is tried first, then C:\My Tools\topc.exe,
// which fits by its name; the result is that path, -a and b c. If no start fits, the text is
// simply split at its blanks.
QStringList splitCommandLine(const QString& commandLine) {
    const QString text = commandLine.trimmed();
    if (text.isEmpty()) return {};
    QStringList out;
    qsizetype rest = 0;
    if (!text.startsWith(QLatin1Char('"'))) {
        // An unquoted program path may hold blanks: as on Windows, the shortest start of
        // the text that names a program is the program.
        for (qsizetype i = 0; i <= text.size(); ++i) {
            // The end of the text counts as a blank, so the whole line is the last candidate.
            if (i < text.size() && text.at(i) != QLatin1Char(' ')) continue;
            if (namesProgram(text.left(i))) {
                out << text.left(i);
                rest = i;
                break;
            }
        }
    }
    QString word;
    bool quoted = false, inWord = false;
    for (QChar ch : text.mid(rest)) {
        if (ch == QLatin1Char('"')) {
            // Quotes are dropped and only switch blanks on or off as separators: a"b c"d is the
            // one word ab cd. Marking a word here lets "" through as an empty argument. A
            // backslash does not escape a quote.
            quoted = !quoted;
            inWord = true;
        } else if (ch == QLatin1Char(' ') && !quoted) {
            if (inWord) out << word;
            word.clear();
            inWord = false;
        } else {
            word += ch;
            inWord = true;
        }
    }
    if (inWord) out << word;
    return out;
}

namespace {

// The executable behind a program path; throws when there is none.
QString executableFor(const QString& program) {
    QString executable;
    // One of our names never falls back to the path as written: if the program folder lacks it,
    // the result stays empty and this throws.
    if (nativeName(fileNameOf(program))) {
        if (const auto ours = resolveProgram(fileNameOf(program))) executable = *ours;
    } else {
        executable = platform::fs::nativePath(program);
    }
    if (executable.isEmpty() || !QFileInfo(executable).isFile())
        throw std::runtime_error(("File not found: " + program).toStdString());
    return executable;
}

std::unique_ptr<Started> startBatch(const QString& path, bool talks = false) {
    QString error;
    auto run = BatchRun::load(path, &error);
    if (!run) throw std::runtime_error(error.toStdString());
    // Must precede the handle, whose constructor starts the run.
    if (talks) run->talkToCalls();
    return std::make_unique<StartedBatch>(std::move(run));
}

}  // namespace

// The talks flag reaches batch runs only; for other programs it has no effect.
std::unique_ptr<Started> startHidden(const QString& commandLine, bool talks) {
    QStringList words = splitCommandLine(commandLine);
    if (words.isEmpty()) throw std::runtime_error("File not found");
    const QString program = words.takeFirst();
    if (isBatch(program)) return startBatch(program, talks);
    return std::make_unique<StartedProgram>(executableFor(program), words);
}

void startHiddenNoWait(const QString& commandLine) {
    QStringList words = splitCommandLine(commandLine);
    if (words.isEmpty()) throw std::runtime_error("File not found");
    const QString program = words.takeFirst();
    if (isBatch(program)) {
        // The handle deletes itself through deleteLater(), so the unique_ptr gives it up.
        startBatch(program).release()->releaseWhenDone();
        return;
    }
    // A program started this way outlives the caller, which may be about to end.
    QString error;
    if (!startDetached(executableFor(program), words, {}, nullptr, &error))
        throw std::runtime_error(error.toStdString());
}

}  // namespace platform::process
