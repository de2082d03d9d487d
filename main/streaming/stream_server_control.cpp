#include "main/streaming/stream_server_control.h"

#include <unistd.h>

#include <QFileInfo>

#include "common/shutdown.h"
#include "platform/fs/native_path.h"
#include "platform/process/process.h"

namespace streaming {

namespace {

const QString kServer = QStringLiteral("Brindle.exe");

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

bool StreamServerControl::start(const QString& iPodRoot) {
    const auto program = platform::process::resolveProgram(kServer);
    if (!program) return false;
    const QString folder = platform::fs::nativePath(iPodRoot + QStringLiteral("\\"));
    qint64 pid = 0;
    if (!platform::process::startDetached(*program, {iPodRoot, iPodRoot}, folder, &pid))
        return false;
    pid_ = pid;
    return true;
}

void StreamServerControl::stop(int graceMs) {
    QList<qint64> servers = ourServers();
    if (isOurServer(pid_) && !servers.contains(pid_)) servers << pid_;
    if (!servers.isEmpty()) platform::process::endProcesses(servers, graceMs);
    pid_ = 0;
}

bool StreamServerControl::isRunning() const {
    return isOurServer(pid_) || !ourServers().isEmpty();
}

qint64 StreamServerControl::startedPid() const {
    return isOurServer(pid_) ? pid_ : 0;
}

}  // namespace streaming
