#include "main/streaming/stream_server_control.h"

#include <unistd.h>

#include <QFileInfo>
#include <QProcess>

#include "common/shutdown.h"
#include "platform/fs/native_path.h"
#include "platform/process/process.h"

namespace streaming {

namespace {

const QString kServer = QStringLiteral("Brindle.exe");
// What the server says once it listens; a server that ends after it has been serving.
constexpr char kListening[] = "Listening for incoming connections";
// Enough of the end of its output for the lines that tell why it stopped.
constexpr qsizetype kKeptOutput = 8 * 1024;

// A process id names our server only while that process runs our server's executable: an
// id freed by its end may be given to anything else.
bool isOurServer(qint64 pid) {
    if (pid <= 0) return false;
    const auto program = platform::process::resolveProgram(kServer);
    return program &&
           platform::process::executablePath(pid) == QFileInfo(*program).canonicalFilePath();
}

// This user's servers of our program folder: the ones the status shows and Stop ends.
QList<qint64> ourServers() {
    return shell::ownProgramsNamed(shell::runningProgramsNamed(kServer), kServer,
                                   platform::process::programFolderNative(), ::getpid());
}

}  // namespace

QString startFailureText(const QByteArray& output) {
    // Progress and list lines are not the reason; what is left is the server's own account.
    static const char* const kProgress[] = {"DEBUG:", "Skipped ", "Randomize Tracks",
                                            "Winsock layer", "musicDir", "Stream Server",
                                            "Press any key", "The web folder here",
                                            // Said whenever the list is the one beside it.
                                            "Music folder not be found", kListening};
    QStringList reasons;
    const QList<QByteArray> lines = output.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The first line of a cut output may be the end of a longer one.
        if (i == 0 && output.size() >= kKeptOutput) continue;
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty()) continue;
        bool progress = false;
        for (const char* p : kProgress) progress = progress || line.startsWith(QLatin1String(p));
        // Its lines become the sentences of one text.
        const QString sentence = line.endsWith(QLatin1Char('.')) ? line : line + QLatin1Char('.');
        if (!progress && !reasons.contains(sentence)) reasons << sentence;
    }
    return reasons.join(QLatin1Char(' '));
}

StreamServerControl::StreamServerControl() = default;

StreamServerControl::~StreamServerControl() {
    letGoOfProcess();
}

void StreamServerControl::letGoOfProcess() {
    if (!process_) return;
    // The window ends the server before it goes; one still running is not held up by a pipe
    // nobody reads any more.
    process_->disconnect();
    if (process_->state() != QProcess::NotRunning) {
        process_->closeReadChannel(QProcess::StandardOutput);
        process_->kill();
        process_->waitForFinished(3000);
    }
}

bool StreamServerControl::start(const QString& iPodRoot, QString* error) {
    const auto program = platform::process::resolveProgram(kServer);
    if (!program) {
        if (error) *error = QStringLiteral("%1 is not installed").arg(kServer);
        return false;
    }
    letGoOfProcess();
    process_ = std::make_unique<QProcess>();
    QProcess& p = *process_;
    output_.clear();
    listened_ = false;
    p.setProgram(*program);
    p.setArguments({iPodRoot, iPodRoot});
    p.setWorkingDirectory(platform::fs::nativePath(iPodRoot + QStringLiteral("\\")));
    p.setProcessEnvironment(platform::process::programEnvironment());
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&p, &QProcess::readyReadStandardOutput, [this] {
        output_ += process_->readAllStandardOutput();
        listened_ = listened_ || output_.contains(kListening);
        if (output_.size() > kKeptOutput) output_ = output_.right(kKeptOutput);
    });
    QObject::connect(&p, &QProcess::finished, [this](int code, QProcess::ExitStatus status) {
        ended(code, status == QProcess::CrashExit);
    });
    p.start();
    if (!p.waitForStarted(10000)) {
        if (error) *error = p.errorString();
        p.disconnect();
        process_.reset();
        return false;
    }
    return true;
}

void StreamServerControl::ended(int exitCode, bool crashed) {
    if (process_) output_ += process_->readAllStandardOutput();
    listened_ = listened_ || output_.contains(kListening);
    QString failure;
    // A server ended from outside by a signal was serving or starting; only one that ended of
    // itself with a failure never listened.
    if (!listened_ && !crashed && exitCode != 0) {
        failure = startFailureText(output_);
        if (failure.isEmpty()) failure = QStringLiteral("it ended at once (code %1)").arg(exitCode);
    }
    if (onEnded_) onEnded_(failure);
}

void StreamServerControl::stop(int graceMs) {
    QList<qint64> servers = ourServers();
    const qint64 mine = startedPid();
    if (mine > 0 && !servers.contains(mine)) servers << mine;
    if (!servers.isEmpty()) platform::process::endProcesses(servers, graceMs);
}

bool StreamServerControl::isRunning() const {
    return startedPid() > 0 || !ourServers().isEmpty();
}

qint64 StreamServerControl::startedPid() const {
    if (!process_ || process_->state() == QProcess::NotRunning) return 0;
    const qint64 pid = process_->processId();
    return isOurServer(pid) ? pid : 0;
}

}  // namespace streaming
