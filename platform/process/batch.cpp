#include "platform/process/batch.h"

#include <sys/stat.h>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/fs/ipod_root.h"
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
            call_ = new QProcess(this);
            call_->setProgram(*program);
            call_->setArguments(c.arguments);
            call_->setProcessEnvironment(programEnvironment());
            call_->setWorkingDirectory(workingFolder);
            if (!talks_) {
                call_->setStandardInputFile(QProcess::nullDevice());
                call_->setStandardOutputFile(QProcess::nullDevice());
            } else {
                call_->setReadChannel(QProcess::StandardOutput);
                connect(call_, &QProcess::started, this, [this, call = call_] {
                    handOver(call, std::exchange(toSend_, {}));
                    if (sendingEnded_) call->closeWriteChannel();
                });
                connect(call_, &QProcess::readyReadStandardOutput, this, [this, call = call_] {
                    heard_ += call->readAllStandardOutput();
                    // Heard while input is handed over, it is told once the caller's step is
                    // over: the caller acts on what it hears.
                    if (handingOver_)
                        spokeLater_ = true;
                    else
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
            call_->start();
            return false;
        }
    }
    return true;
}

namespace {
// How long a caller's thread waits at most for a call to start or to take what it is sent.
constexpr int kHandOverMostMs = 5000;
}  // namespace

bool BatchRun::send(const QByteArray& bytes) {
    if (!talks_ || sendingEnded_) return false;
    toSend_ += bytes;
    // A call still starting is waited for: its start is otherwise told only as the event loop
    // turns, and the caller may keep its thread busy till then, the call waiting for its input.
    // Started, it is handed what was sent (the started handler).
    if (call_ && call_->state() == QProcess::Starting) call_->waitForStarted(kHandOverMostMs);
    if (call_ && call_->state() == QProcess::Running && !toSend_.isEmpty())
        handOver(call_, std::exchange(toSend_, {}));
    return true;
}

// The bytes go into the call's input now, as far as it reads them within a bound: written as
// the event loop turns, a request of megabytes would take a turn for each pipe's worth, and
// the caller may keep its thread busy meanwhile (it writes its own files while the call works
// on what it was handed). A call that reads none is given the rest as the event loop turns.
void BatchRun::handOver(QProcess* call, const QByteArray& bytes) {
    call->write(bytes);
    const QDeadlineTimer bound(kHandOverMostMs);
    handingOver_ = true;
    while (call == call_ && call->state() == QProcess::Running && call->bytesToWrite() > 0 &&
           !bound.hasExpired())
        if (!call->waitForBytesWritten(static_cast<int>(bound.remainingTime()))) break;
    handingOver_ = false;
    if (std::exchange(spokeLater_, false))
        QMetaObject::invokeMethod(this, &BatchRun::spoke, Qt::QueuedConnection);
}

void BatchRun::endSending() {
    if (!talks_ || std::exchange(sendingEnded_, true)) return;
    if (call_ && call_->state() == QProcess::Running) call_->closeWriteChannel();
}

void BatchRun::callEnded() {
    if (!call_) return;
    if (talks_ && !failedToStart_) {
        // Said just before the end, read only now.
        const QByteArray rest = call_->readAllStandardOutput();
        if (!rest.isEmpty()) {
            heard_ += rest;
            if (handingOver_)
                spokeLater_ = true;
            else
                emit spoke();
        }
    }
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
