#include "platform/process/batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/fs/ipod_root.h"
#include "platform/process/long_thread.h"
#include "platform/process/process.h"

namespace platform::process {

namespace stdfs = std::filesystem;

namespace {

std::string utf8(const QString& s) {
    return s.toStdString();
}
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

bool hasControlCharacters(const QString& line) {
    for (QChar c : line)
        if (c.unicode() < 0x20 && c != QLatin1Char('\t')) return true;
    return false;
}

// "X:\..." with no ".." anywhere: the only paths the suite writes into its batches.
bool isPlainAbsolutePath(const QString& path) {
    const auto parts = platform::fs::splitWindowsPath(utf8(path));
    if (parts.unc || parts.drive == 0 || !parts.rooted) return false;
    for (const auto& c : parts.components)
        if (c == "..") return false;
    return true;
}

// The program calls the suite writes, one pattern each. Values sit between quotes that
// nothing escapes, so a value may itself hold a quote; the patterns take the whole
// shape of the line into account to find where each value ends.
struct CallForm {
    const char* program;
    QRegularExpression pattern;
    QStringList (*arguments)(const QRegularExpressionMatch& m);
};

QString cap(const QRegularExpressionMatch& m, int i) {
    return m.captured(i);
}
bool has(const QRegularExpressionMatch& m, int i) {
    return m.capturedStart(i) >= 0;
}

const QList<CallForm>& callForms() {
    static const QList<CallForm> forms = {
        {"topc.exe",
         QRegularExpression(QStringLiteral("^(?i:topc\\.exe) -m=((?:[A-Za-z]:)?) --force$")),
         [](const QRegularExpressionMatch& m) {
             return QStringList{QStringLiteral("-m=") + cap(m, 1), QStringLiteral("--force")};
         }},
        {"toipod.exe",
         QRegularExpression(QStringLiteral(
             "^(?i:toipod\\.exe) -m=((?:[A-Za-z]:)?) -n=\"(.*)\"(?: --fwguid=([0-9A-Za-z]+))?$")),
         [](const QRegularExpressionMatch& m) {
             QStringList a{QStringLiteral("-m=") + cap(m, 1), QStringLiteral("-n=") + cap(m, 2)};
             if (has(m, 3)) a << QStringLiteral("--fwguid=") + cap(m, 3);
             return a;
         }},
        {"addsong.exe",
         QRegularExpression(QStringLiteral(
             "^(?i:addsong\\.exe) -m=((?:[A-Za-z]:)?)( --duplicate | )"
             "(?: --playlist=\"(.*?)\")?( --playlist-is-podcast )?"
             " --set-title=\"(.*?)\"(?: --set-artist=\"(.*?)\")?(?: --set-album=\"(.*?)\")?"
             " --set-genre=\"(.*?)\"(?: --set-year=\"([0-9]*)\")?(?: --set-songnum=\"([0-9]*)\")?"
             " \"(.*)\"$")),
         [](const QRegularExpressionMatch& m) {
             QStringList a{QStringLiteral("-m=") + cap(m, 1)};
             if (cap(m, 2) != QLatin1String(" ")) a << QStringLiteral("--duplicate");
             if (has(m, 3)) a << QStringLiteral("--playlist=") + cap(m, 3);
             if (has(m, 4)) a << QStringLiteral("--playlist-is-podcast");
             a << QStringLiteral("--set-title=") + cap(m, 5);
             if (has(m, 6)) a << QStringLiteral("--set-artist=") + cap(m, 6);
             if (has(m, 7)) a << QStringLiteral("--set-album=") + cap(m, 7);
             a << QStringLiteral("--set-genre=") + cap(m, 8);
             if (has(m, 9)) a << QStringLiteral("--set-year=") + cap(m, 9);
             if (has(m, 10)) a << QStringLiteral("--set-songnum=") + cap(m, 10);
             a << cap(m, 11);
             return a;
         }},
    };
    return forms;
}

bool parseLine(const QString& line, BatchCommand& c) {
    using Kind = BatchCommand::Kind;
    if (hasControlCharacters(line)) return false;
    if (line.isEmpty()) {
        c.kind = Kind::Nothing;
        return true;
    }
    if (line.size() == 2 && line.at(1) == QLatin1Char(':') && line.at(0).isLetter() &&
        line.at(0).unicode() < 0x80) {
        c.kind = Kind::DriveChange;
        c.drive = line.at(0).toUpper();
        return true;
    }
    if (line.startsWith(QLatin1String("CD "), Qt::CaseInsensitive)) {
        c.kind = Kind::ChangeFolder;
        c.path = line.mid(3);
        return isPlainAbsolutePath(c.path);
    }
    if (line.startsWith(QLatin1String("DEL "), Qt::CaseInsensitive)) {
        c.kind = Kind::Delete;
        const QString rest = line.mid(4);
        if (rest.trimmed().isEmpty()) return true;  // "del " alone deletes nothing
        if (rest.startsWith(QLatin1Char('"'))) {
            // Everything between the first and the last quote is the name, quotes and all.
            if (rest.size() < 3 || !rest.endsWith(QLatin1Char('"'))) return false;
            c.path = rest.mid(1, rest.size() - 2);
        } else {
            // Unquoted, the rest of the line is one name: blanks in it do not split it.
            c.path = rest;
        }
        return isPlainAbsolutePath(c.path);
    }
    for (const CallForm& f : callForms()) {
        const auto m = f.pattern.match(line);
        if (!m.hasMatch()) continue;
        c.kind = Kind::Call;
        c.program = QString::fromLatin1(f.program);
        c.arguments = f.arguments(m);
        return true;
    }
    return false;
}

stdfs::path canonicalOrSelf(const stdfs::path& p) {
    std::error_code ec;
    stdfs::path c = stdfs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

bool strictlyInside(const stdfs::path& file, const stdfs::path& folder) {
    const stdfs::path rel = file.lexically_relative(folder);
    if (rel.empty() || rel == ".") return false;
    return *rel.begin() != "..";
}

// Where a DEL line may reach, on the real file system.
std::vector<stdfs::path> deletionRoots(const platform::fs::DriveMap& drives, QChar ipodDrive) {
    std::vector<stdfs::path> roots;
    if (!ipodDrive.isNull()) {
        if (auto music =
                drives.toNative(std::string(1, ipodDrive.toLatin1()) + ":\\iPod_Control\\Music"))
            roots.push_back(canonicalOrSelf(*music));
    }
    roots.push_back(canonicalOrSelf(platform::fs::tempFolderNative()));
    return roots;
}

// The native file a DEL line names, when it is allowed to go.
std::optional<stdfs::path> deletableFile(const QString& path, const platform::fs::DriveMap& drives,
                                         const std::vector<stdfs::path>& roots) {
    if (!isPlainAbsolutePath(path)) return std::nullopt;
    auto native = drives.toNative(utf8(path));
    if (!native || !native->has_filename()) return std::nullopt;
    // The folder is followed through links; the file itself is not (a link is deleted,
    // never what it points to).
    const stdfs::path real = canonicalOrSelf(native->parent_path()) / native->filename();
    for (const auto& root : roots)
        if (strictlyInside(real, root)) return real;
    return std::nullopt;
}

// The iPod whose music folder holds the file: the session's iPod when this program or the
// one that started it handed it, else the iPod drive as it is now.
std::optional<platform::fs::IpodRoot> ipodHolding(const stdfs::path& native,
                                                  const platform::fs::DriveMap& drives,
                                                  QChar ipodDrive) {
    if (auto handed = platform::fs::handedIpodHolding(native)) return handed;
    if (ipodDrive.isNull()) return std::nullopt;
    const auto folder = drives.folderOf(ipodDrive.toLatin1());
    if (!folder) return std::nullopt;
    auto now = platform::fs::IpodRoot::take(*folder);
    if (!now || !now->holds(native)) return std::nullopt;
    return now;
}

}  // namespace

ParsedBatch parseBatch(const QByteArray& bytes) {
    ParsedBatch out;
    const QString text =
        qs(platform::fs::toUtf8(std::string_view(bytes.constData(), bytes.size())));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        BatchCommand c;
        c.lineNumber = i + 1;
        c.line = line;
        if (!parseLine(line, c)) {
            out.commands.clear();
            out.error = QStringLiteral("Batch line %1 is not one this program runs: %2")
                            .arg(i + 1)
                            .arg(line);
            return out;
        }
        out.commands.append(c);
    }
    return out;
}

QString checkDeletions(const ParsedBatch& batch, const platform::fs::DriveMap& drives,
                       QChar ipodDrive) {
    const auto roots = deletionRoots(drives, ipodDrive);
    for (const BatchCommand& c : batch.commands) {
        if (c.kind != BatchCommand::Kind::Delete || c.path.isEmpty()) continue;
        if (!deletableFile(c.path, drives, roots))
            return QStringLiteral(
                       "Batch line %1 deletes outside the iPod's music folders and the temp "
                       "folder: %2")
                .arg(c.lineNumber)
                .arg(c.line);
    }
    return {};
}

// The input of one call: what is sent goes into it at once as far as it takes it, the rest from
// a thread of its own as the program reads, so that the sender never waits, neither for the
// program to start nor for it to read. The program reads one end of a socket pair; sending on
// the other end with MSG_NOSIGNAL, a program that is gone is no signal to this one.
class CallInput {
public:
    // Nothing when no socket can be had.
    static std::unique_ptr<CallInput> open() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return nullptr;
        }
        return std::unique_ptr<CallInput>(new CallInput(ends[0], ends[1], wake));
    }
    ~CallInput() {
        thread_.stop();
        closeSending();
        started();
        ::close(wake_);
    }
    CallInput(const CallInput&) = delete;
    CallInput& operator=(const CallInput&) = delete;

    // The end the program reads, as its standard input.
    int programEnd() const { return programEnd_; }
    // The program started (or could not): this process keeps only its own end, so that the
    // program reads the input's end once this end closes.
    void started() {
        if (programEnd_ >= 0) ::close(programEnd_);
        programEnd_ = -1;
    }
    void send(const QByteArray& bytes) {
        bool waits;
        {
            const std::lock_guard hold(lock_);
            if (fd_ < 0 || ending_ || bytes.isEmpty()) return;
            queue_.push_back(bytes);
            waits = !flush();
        }
        if (waits) feedBeside();
    }
    // Nothing more comes: the input ends once what was sent is read.
    void end() {
        bool waits;
        {
            const std::lock_guard hold(lock_);
            ending_ = true;
            waits = !flush();
        }
        if (waits) feedBeside();
    }

private:
    CallInput(int own, int program, int wake) : fd_(own), programEnd_(program), wake_(wake) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    // Under the lock: as much as the program takes now, and the input ended once all is taken
    // and nothing more comes; false while bytes wait for it to read.
    bool flush() {
        while (fd_ >= 0 && !queue_.empty()) {
            const QByteArray& front = queue_.front();
            const ssize_t n = ::send(fd_, front.constData() + offset_,
                                     static_cast<size_t>(front.size() - offset_), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            if (n <= 0) {
                // The program is gone, or reads no more: nothing sent after reaches it.
                queue_.clear();
                offset_ = 0;
                closeSending();
                return true;
            }
            offset_ += n;
            if (offset_ == front.size()) {
                queue_.pop_front();
                offset_ = 0;
            }
        }
        if (ending_) closeSending();
        return true;
    }
    void closeSending() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
    // The rest goes as the program reads it, on the feeding thread; one that cannot be had
    // leaves the program its input cut short, which it reads as nothing asked of it.
    void feedBeside() {
        if (thread_.running()) {
            wake();
            return;
        }
        try {
            thread_.start([this] { feed(); },
                          [this] {
                              {
                                  const std::lock_guard hold(lock_);
                                  stopping_ = true;
                              }
                              wake();
                          });
        } catch (const std::system_error&) {
            const std::lock_guard hold(lock_);
            queue_.clear();
            closeSending();
        }
    }
    void feed() {
        for (;;) {
            int waitFor;
            {
                const std::lock_guard hold(lock_);
                if (stopping_) return;
                flush();
                if (fd_ < 0) return;
                waitFor = queue_.empty() ? -1 : fd_;
            }
            pollfd fds[2] = {{wake_, POLLIN, 0}, {waitFor, POLLOUT, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                std::uint64_t told;
                [[maybe_unused]] const ssize_t n = ::read(wake_, &told, sizeof told);
            }
        }
    }

    std::mutex lock_;
    int fd_;
    int programEnd_;
    const int wake_;
    std::deque<QByteArray> queue_;
    qsizetype offset_ = 0;
    bool ending_ = false, stopping_ = false;
    // Last: it stops first.
    LongThread thread_;
};

BatchRun::BatchRun(ParsedBatch batch, QChar ipodDrive)
    : batch_(std::move(batch)), ipodDrive_(ipodDrive), drives_(platform::fs::DriveMap::current()) {
    // A command interpreter starts where the program was started: its own folder.
    const QString folder = programFolder();
    currentDrive_ = folder.isEmpty() ? QLatin1Char('Z') : folder.at(0).toUpper();
}

BatchRun::~BatchRun() = default;

std::unique_ptr<BatchRun> BatchRun::fromText(const QByteArray& bytes, QChar ipodDrive,
                                             QString* error, bool deletionsOnly) {
    ParsedBatch batch = parseBatch(bytes);
    QString why = batch.error;
    for (const BatchCommand& c : batch.commands) {
        if (!why.isEmpty() || !deletionsOnly) break;
        if (c.kind != BatchCommand::Kind::Delete && c.kind != BatchCommand::Kind::Nothing)
            why = QStringLiteral("Batch line %1 is not one a delete batch holds: %2")
                      .arg(c.lineNumber)
                      .arg(c.line);
    }
    if (why.isEmpty()) why = checkDeletions(batch, platform::fs::DriveMap::current(), ipodDrive);
    if (!why.isEmpty()) {
        if (error) *error = why;
        return nullptr;
    }
    return std::unique_ptr<BatchRun>(new BatchRun(std::move(batch), ipodDrive));
}

std::unique_ptr<BatchRun> BatchRun::load(const QString& batchPath, QString* error) {
    const auto parts = platform::fs::splitWindowsPath(utf8(batchPath));
    const auto native = platform::fs::toNative(utf8(batchPath));
    QFile f(native ? QString::fromStdString(native->string()) : QString());
    if (!native || !f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("File not found: %1").arg(batchPath);
        return nullptr;
    }
    const QChar drive = parts.drive ? QChar::fromLatin1(parts.drive) : QChar();
    const bool deleteBatch =
        !parts.components.empty() && platform::fs::iequals(parts.components.back(), "mlwdel.bat");
    return fromText(f.readAll(), drive, error, deleteBatch);
}

void BatchRun::start() {
    if (started_) return;
    started_ = true;
    runNext();
}

void BatchRun::releaseWhenDone() {
    selfDelete_ = true;
    if (finished_) deleteLater();
}

void BatchRun::note(const BatchCommand& c, const QString& what) {
    problems_ << QStringLiteral("Batch line %1 (%2): %3").arg(c.lineNumber).arg(c.line, what);
}

void BatchRun::runNext() {
    while (next_ < batch_.commands.size()) {
        const BatchCommand& c = batch_.commands.at(next_++);
        if (!runOne(c)) return;
    }
    finished_ = true;
    emit finished();
    if (selfDelete_) deleteLater();
}

// A file on the iPod is deleted beneath its root: a linked music folder never lets the delete
// reach the user's files, and an iPod swapped since the batch was written loses nothing.
bool BatchRun::deleteOnIpod(const BatchCommand& c) {
    if (!isPlainAbsolutePath(c.path)) return false;
    const auto native = drives_.toNative(utf8(c.path));
    if (!native || !native->has_filename()) return false;
    const auto ipod = ipodHolding(*native, drives_, ipodDrive_);
    if (!ipod) return false;
    // Only songs go: the file must lie in the iPod's music folder.
    const stdfs::path music =
        platform::fs::resolveCaseInsensitive(ipod->mountpoint(), {"iPod_Control", "Music"});
    if (!strictlyInside(native->lexically_normal(), music.lexically_normal())) {
        note(c, QStringLiteral("Access is denied."));
        return true;
    }
    try {
        struct ::stat st {};
        if (!ipod->stat(*native, st)) {
            note(c, errno == ENOENT ? QStringLiteral("Could Not Find ") + c.path
                                    : QStringLiteral("Access is denied."));
        } else if (S_ISDIR(st.st_mode)) {
            note(c, QStringLiteral("Access is denied."));
        } else if (!ipod->remove(*native)) {
            note(c, qs(std::strerror(errno)));
        }
    } catch (const platform::fs::IpodGone&) {
        note(c, QStringLiteral("The system cannot find the path specified."));
    }
    return true;
}

bool BatchRun::runOne(const BatchCommand& c) {
    using Kind = BatchCommand::Kind;
    std::error_code ec;
    switch (c.kind) {
        case Kind::Nothing:
            return true;
        case Kind::DriveChange: {
            const auto folder = drives_.folderOf(c.drive.toLatin1());
            if (folder && stdfs::is_directory(*folder, ec))
                currentDrive_ = c.drive;
            else
                note(c, QStringLiteral("The system cannot find the drive specified."));
            return true;
        }
        case Kind::ChangeFolder: {
            const auto native = drives_.toNative(utf8(c.path));
            if (!native || !stdfs::is_directory(*native, ec)) {
                note(c, QStringLiteral("The system cannot find the path specified."));
                return true;
            }
            const auto parts = platform::fs::splitWindowsPath(utf8(c.path));
            std::string below;
            for (const auto& comp : parts.components) below += "\\" + comp;
            drives_.setCurrentFolder(parts.drive, below.empty() ? std::string("\\") : below);
            return true;
        }
        case Kind::Delete: {
            if (c.path.isEmpty()) return true;
            if (deleteOnIpod(c)) return true;
            // Checked again: the folders may have changed since the batch was read.
            const auto file = deletableFile(c.path, drives_, deletionRoots(drives_, ipodDrive_));
            if (!file) {
                note(c, QStringLiteral("Access is denied."));
                return true;
            }
            const auto st = stdfs::symlink_status(*file, ec);
            if (!stdfs::exists(st))
                note(c, QStringLiteral("Could Not Find ") + c.path);
            else if (stdfs::is_directory(st))
                note(c, QStringLiteral("Access is denied."));
            else if (!stdfs::remove(*file, ec))
                note(c, qs(ec.message()));
            return true;
        }
        case Kind::Call: {
            const auto program = resolveProgram(c.program);
            if (!program) {
                note(c, QStringLiteral("'%1' is not recognized as an internal or external command, "
                                       "operable program or batch file.")
                            .arg(c.program));
                exitCode_ = 9009;
                return true;
            }
            QString workingFolder = programFolderNative();
            if (auto here = drives_.toNative(std::string(1, currentDrive_.toLatin1()) + ":");
                here && stdfs::is_directory(*here, ec))
                workingFolder = qs(here->string());
            std::unique_ptr<CallInput> input;
            if (talks_ && !(input = CallInput::open())) {
                // Without an input of its own the program would read an empty one: a run by
                // hand, not what was asked.
                note(c, QString::fromUtf8(std::strerror(errno)));
                exitCode_ = 9009;
                return true;
            }
            call_ = new QProcess(this);
            call_->setProgram(*program);
            call_->setArguments(c.arguments);
            call_->setProcessEnvironment(programEnvironment());
            call_->setWorkingDirectory(workingFolder);
            call_->setStandardInputFile(QProcess::nullDevice());
            if (!talks_) {
                call_->setStandardOutputFile(QProcess::nullDevice());
            } else {
                // It reads its own end of the input, which is written without this thread's
                // events (CallInput); a program left without it reads nothing at all.
                call_->setChildProcessModifier([end = input->programEnd()] {
                    if (::dup2(end, STDIN_FILENO) < 0) ::_exit(127);
                });
                call_->setReadChannel(QProcess::StandardOutput);
                connect(call_, &QProcess::readyReadStandardOutput, this, [this, call = call_] {
                    heard_ += call->readAllStandardOutput();
                    emit spoke();
                });
            }
            call_->setStandardErrorFile(QProcess::nullDevice());
            connect(call_, &QProcess::finished, this, &BatchRun::callEnded);
            connect(call_, &QProcess::errorOccurred, this, [this, c](QProcess::ProcessError e) {
                if (e != QProcess::FailedToStart) return;
                note(c, call_ ? call_->errorString() : QString());
                failedToStart_ = true;
                callEnded();
            });
            // What was sent before it ran is its input's start, written before the program
            // even runs: it never waits for this thread to be told it started. A call that
            // ended at once has no input any more.
            CallInput* const mine = input.get();
            input_ = std::move(input);
            call_->start();
            if (mine && input_.get() == mine) {
                mine->started();
                mine->send(std::exchange(toSend_, {}));
                if (sendingEnded_) mine->end();
            }
            return false;
        }
    }
    return true;
}

bool BatchRun::send(const QByteArray& bytes) {
    if (!talks_ || sendingEnded_) return false;
    if (input_)
        input_->send(bytes);
    else
        toSend_ += bytes;
    return true;
}

void BatchRun::endSending() {
    if (!talks_ || std::exchange(sendingEnded_, true)) return;
    if (input_) input_->end();
}

void BatchRun::callEnded() {
    if (!call_) return;
    if (talks_ && !failedToStart_) {
        // Said just before the end, read only now.
        const QByteArray rest = call_->readAllStandardOutput();
        if (!rest.isEmpty()) {
            heard_ += rest;
            emit spoke();
        }
    }
    // What it did not read reaches no one.
    input_.reset();
    if (failedToStart_)
        exitCode_ = 9009;
    else
        exitCode_ = call_->exitStatus() == QProcess::NormalExit ? call_->exitCode() : -1;
    failedToStart_ = false;
    call_->deleteLater();
    call_ = nullptr;
    runNext();
}

}  // namespace platform::process
