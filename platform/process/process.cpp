#include "platform/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/fs/ipod_root.h"
#include "platform/memory/huge_pages.h"
#include "platform/process/owner.h"

namespace platform::process {

namespace {

struct NamePair {
    const char* native;
    const char* original;
};

// Our executables and the names the suite knows them by.
constexpr NamePair kNames[] = {
    {"mellowin", "Mellowin.exe"},   {"quillane", "Quillane.exe"},
    {"stowfold", "Stowfold.exe"},   {"brindle", "Brindle.exe"},
    {"quenchor", "Quenchor.exe"},   {"probemark", "Probemark.exe"},
    {"kestrelin", "Kestrelin.exe"}, {"kestrelout", "Kestrelout.exe"},
    {"topc", "topc.exe"},           {"toipod", "toipod.exe"},
    {"addsong", "addsong.exe"},     {"getcover", "GetCover.exe"},
    {"unmount", "unmount.exe"},     {"autoupdator", "AutoUpdator.exe"},
    {"nmsaccess", "NMSAccess.exe"}, {"nmsaccessu", "NMSAccessU.exe"},
};

// Read with plain calls: a look at every process reads hundreds of these small files, where a
// file object's own checks cost more than the read.
QByteArray readProcFile(qint64 pid, const char* what) {
    const QByteArray path = "/proc/" + QByteArray::number(pid) + '/' + what;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    QByteArray out;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(chunk, n);
    }
    ::close(fd);
    return out;
}

// The numbers of the processes there are now, in no particular order.
std::vector<qint64> processIds() {
    std::vector<qint64> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && pid > 0) pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

bool ownedByUs(qint64 pid) {
    struct stat st {};
    const QByteArray dir = QByteArray("/proc/") + QByteArray::number(pid);
    return ::stat(dir.constData(), &st) == 0 && st.st_uid == ::getuid();
}

bool isZombie(qint64 pid) {
    // The state follows the last ')', since the name in brackets may hold anything.
    const QByteArray stat = readProcFile(pid, "stat");
    const int close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size()) return true;
    const char state = stat.at(close + 2);
    return state == 'Z' || state == 'X';
}

QString baseName(const QByteArray& path) {
    QString p = QFile::decodeName(path);
    if (p.endsWith(QLatin1String(" (deleted)"))) p.chop(10);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

int pidfdOpen(qint64 pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

bool pidfdSignal(int fd, int sig) {
    return ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
}

// Waits until every process behind `fds` has ended or the time is up; returns which
// are still running.
std::vector<int> waitForEnd(const std::vector<int>& fds, int timeoutMs) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<int> running = fds;
    while (!running.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) break;
        std::vector<pollfd> p;
        for (int fd : running) p.push_back({fd, POLLIN, 0});
        if (::poll(p.data(), p.size(), static_cast<int>(left)) < 0 && errno != EINTR) break;
        std::vector<int> still;
        for (const auto& e : p)
            if (!(e.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) still.push_back(e.fd);
        running = std::move(still);
    }
    return running;
}

}  // namespace

QString originalName(const QString& native) {
    for (const auto& n : kNames)
        if (native == QLatin1String(n.native)) return QLatin1String(n.original);
    return native;
}

std::optional<QString> nativeName(const QString& original) {
    for (const auto& n : kNames)
        if (original.compare(QLatin1String(n.original), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(n.native);
    return std::nullopt;
}

QString executableFileName(qint64 pid) {
    if (pid <= 0 || !ownedByUs(pid)) return {};
    // The kernel keeps only the first 15 bytes of the name; the full one is that of the
    // executable, or of the script an interpreter runs, whichever it was cut from.
    QString comm = QString::fromLocal8Bit(readProcFile(pid, "comm")).trimmed();
    const QList<QByteArray> argv = readProcFile(pid, "cmdline").split('\0');
    QStringList candidates;
    candidates << baseName(
        QFile::encodeName(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))));
    if (!argv.isEmpty()) candidates << baseName(argv.at(0));
    if (argv.size() > 1) candidates << baseName(argv.at(1));
    for (const QString& c : candidates) {
        if (c.isEmpty()) continue;
        if (c == comm || (comm.size() >= 15 && c.startsWith(comm))) return c;
    }
    return comm;
}

QString executablePath(qint64 pid) {
    if (pid <= 0 || !ownedByUs(pid)) return {};
    QString p = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (p.endsWith(QLatin1String(" (deleted)"))) p.chop(10);
    return p;
}

namespace {
// MELLOWIN_PROCESS_SCOPE names a run (a test sets it): while it is set, only the processes
// whose environment carries the same name are seen, that is the programs that run started,
// however detached. Programs the user runs elsewhere then neither show nor get ended.
bool inScope(qint64 pid) {
    const QByteArray scope = qgetenv("MELLOWIN_PROCESS_SCOPE");
    if (scope.isEmpty()) return true;
    const QByteArray wanted = "MELLOWIN_PROCESS_SCOPE=" + scope;
    for (const QByteArray& entry : readProcFile(pid, "environ").split('\0'))
        if (entry == wanted) return true;
    return false;
}
}  // namespace

QList<ProcessEntry> snapshot() {
    return snapshot({});
}

QList<ProcessEntry> snapshot(const std::function<bool(const QString& exeName)>& named) {
    // The kernel keeps the first 15 bytes of a name: a shorter one is the name whole,
    // the one the process is listed by (see executableFileName).
    constexpr qsizetype kKeptBytes = 15;
    QList<ProcessEntry> out;
    for (const qint64 pid : processIds()) {
        if (!ownedByUs(pid)) continue;
        if (named) {
            QByteArray comm = readProcFile(pid, "comm");
            if (comm.endsWith('\n')) comm.chop(1);
            if (comm.isEmpty()) continue;  // gone meanwhile
            if (comm.size() < kKeptBytes &&
                !named(originalName(QString::fromLocal8Bit(comm).trimmed())))
                continue;
        }
        if (isZombie(pid) || !inScope(pid)) continue;
        const QString name = executableFileName(pid);
        if (name.isEmpty()) continue;  // gone meanwhile
        const QString listed = originalName(name);
        if (named && !named(listed)) continue;
        out.append({pid, listed});
    }
    return out;
}

void endProcesses(const QList<qint64>& pids, int graceMs) {
    const qint64 self = ::getpid();
    bool endSelf = false;
    std::vector<int> fds;
    for (qint64 pid : pids) {
        if (pid == self) {
            endSelf = true;
            continue;
        }
        if (pid <= 0 || !ownedByUs(pid)) continue;
        // A process handle, so that a number reused meanwhile is never hit.
        const int fd = pidfdOpen(pid);
        if (fd < 0) continue;
        pidfdSignal(fd, SIGTERM);
        fds.push_back(fd);
    }
    for (int fd : waitForEnd(fds, graceMs)) pidfdSignal(fd, SIGKILL);
    waitForEnd(fds, 1000);
    for (int fd : fds) ::close(fd);
    if (endSelf) {
        ::kill(static_cast<pid_t>(self), SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(graceMs));
        ::kill(static_cast<pid_t>(self), SIGKILL);
    }
}

QString programFolderNative() {
    const QByteArray env = qgetenv("MLW_PROGRAM_FOLDER");
    if (!env.isEmpty()) return QDir::cleanPath(QFile::decodeName(env));
    return QString::fromStdString(platform::fs::programFolderNative().string());
}

QString programFolder() {
    return QString::fromStdString(platform::fs::toWindows(programFolderNative().toStdString()));
}

std::optional<QString> resolveProgram(const QString& original) {
    const auto native = nativeName(original);
    if (!native) return std::nullopt;
    const QFileInfo fi(QDir(programFolderNative()).filePath(*native));
    if (!fi.isFile() || !fi.isExecutable()) return std::nullopt;
    return fi.absoluteFilePath();
}

QProcessEnvironment programEnvironment() {
    QProcessEnvironment env;
    for (const std::string& entry : platform::memory::childEnvironment()) {
        const auto cut = entry.find('=');
        if (cut != std::string::npos && cut > 0)
            env.insert(QString::fromLocal8Bit(entry.substr(0, cut)),
                       QString::fromLocal8Bit(entry.substr(cut + 1)));
    }
    if (const auto ipod = platform::fs::sessionIpod())
        env.insert(QString::fromLatin1(platform::fs::kIdentityVariable),
                   QString::fromStdString(ipod->handedText()));
    // Who started the program: a worker that waits on its user for this one's sake ends
    // with it.
    static const QString owner = ownerTokenOfThisProcess();
    if (!owner.isEmpty()) env.insert(QString::fromLatin1(kOwnerVariable), owner);
    return env;
}

bool startDetached(const QString& program, const QStringList& arguments,
                   const QString& workingFolder, qint64* pid, QString* error) {
    QProcess p;
    p.setProgram(program);
    p.setProcessEnvironment(programEnvironment());
    p.setArguments(arguments);
    if (!workingFolder.isEmpty()) p.setWorkingDirectory(workingFolder);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    if (p.startDetached(pid)) return true;
    if (error) *error = p.errorString();
    return false;
}

void lowerThisThreadsPriority(int steps) {
    // The program's niceness is its first thread's; a thread's own may stand lower already.
    errno = 0;
    const int program = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (errno != 0) return;
    const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno != 0) return;
    const int wanted = std::min(program + steps, 19);
    if (wanted > own) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), wanted);
}

void becomeBackgroundWork() {
    lowerThisThreadsPriority(kBackgroundNiceness);
}

}  // namespace platform::process
