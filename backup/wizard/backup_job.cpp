#include "backup/wizard/backup_job.h"

#include <QMutexLocker>
#include <QStringList>

#include "backup/tags/modAudioGenie.h"
#include "backup/wizard/wizard_support.h"
#include "backup/wizard/zip_reports.h"
#include "common/ipod_discovery.h"
#include "common/paths.h"
#include "platform/errors/errors.h"
#include "platform/ui/dialogs/dialogs.h"

using platform::errors::Procedure;
namespace mb = platform::ui::mb;
using platform::zip::ZipControl;

namespace {
const int kCompressionLevels[] = {0, 1, 6, 9};
}  // namespace

BackupJob::BackupJob(QObject* parent) : QObject(parent) {
    // The labels are made from the bytes the archive's writer reads of each song anyway.
    connect(&zip_, &ZipControl::ZipPreprocessingFileHead, this, &BackupJob::preprocessingFile,
            Qt::DirectConnection);
    connect(&zip_, &ZipControl::FileStatus64, this,
            [this](const QString& name, qint32, qint32, qint32, qint32, int percent, bool) {
                fileStatus(name, percent);
            });
    modWizard::keepProgress(zip_, this, progress_);
    modWizard::passOnZipReports(zip_, this);
    connect(&zip_, &ZipControl::TestingFile64, this,
            [this](const QString& name, const QString& comment) {
                // Shown at the window's next batch: the events come in thousands a second.
                QMutexLocker lock(&labelsLock_);
                latestLabel_ = comment.trimmed().isEmpty() ? name : comment;
            });
    connect(&zip_, &ZipControl::ProcessCompleted64, this,
            [this](int, int, qint32, qint32, int result) { processCompleted(result); });
    connect(&zip_, &ZipControl::InsertDisk, this, &BackupJob::insertDisk, Qt::DirectConnection);
    connect(&zip_, &ZipControl::InvalidPassword, this, [this] {
        question("The password is not correct.  Please enter a password for this backup:",
                 mb::OkOnly, "Invalid archive password");
    });
    connect(&zip_, &ZipControl::finished, this, [this](const platform::zip::Result& result) {
        if (stage_ == Stage::Zipping)
            zipped(result.code);
        else if (stage_ == Stage::Verifying)
            verified(result.code);
    });
}

int BackupJob::question(const QString& text, int buttons, const QString& caption) {
    // Nobody to ask: the job takes the careful way, which is not to go on.
    return ask_ ? ask_(text, buttons, caption) : mb::Cancel;
}

QString BackupJob::archivePath(const Inputs& in) {
    return modWizard::besideFolder(in.backupFolder, in.name, ".zip");
}

QString BackupJob::logPath(const Inputs& in) {
    return modWizard::besideFolder(in.backupFolder, in.name, ".txt");
}

QString BackupJob::latestLabel() {
    QMutexLocker lock(&labelsLock_);
    return latestLabel_;
}

BackupJob::Outcome BackupJob::check(Inputs& in) {
    Procedure proc("Stowfold.frmBackup.cmdStart_Click");
    Outcome outcome = Outcome::Done;
    proc.step(100, [&] {
        // The drive letter found at load may name another device by now: the iPod is the
        // one mounted at the folder found then.
        if (!in.sourceDrive.trimmed().isEmpty() &&
            modWizard::folderOfDrive(in.sourceDrive) != in.sourceFolder)
            in.sourceDrive = modWizard::driveOfFolder(in.sourceFolder);
        if (in.sourceDrive.trimmed().isEmpty()) {
            question("Unable to locate iPod.  Reconnect your iPod and try again.", mb::OkOnly,
                     "Warning");
            outcome = Outcome::NoIPod;
        }
    });
    if (outcome == Outcome::Done)
        proc.step(102, [&] {
            QString folder = in.backupFolder;
            if (!ModMainCode::FolderExists(folder)) {
                question("Backup folder does not exist. Please select backup folder.");
                outcome = Outcome::NoFolder;
            } else if (!modWizard::isPlainFileName(in.name)) {
                question(
                    "The backup name cannot contain any of these characters: \\ / : * ? \" < "
                    "> |");
                outcome = Outcome::BadName;
            }
        });
    return outcome;
}

bool BackupJob::start(const Inputs& in) {
    if (running()) return false;
    Procedure proc("Stowfold.frmBackup.cmdStart_Click");
    in_ = in;
    result_ = {};
    proc.step(104, [&] {
        currentFile_.clear();
        progress_ = {};
    });
    platform::zip::Request request;
    proc.step(108, [&] {
        request.archivePath = archivePath(in);
        archivePath_ = request.archivePath;
        const int choice = in.compression >= 0 && in.compression < 4 ? in.compression : 0;
        request.compressionLevel = kCompressionLevels[choice];
        request.filesToProcess = in.sourceDrive + "\\*";
        request.password = in.password.trimmed();
    });
    proc.step(110, [&] {
        const auto best = modWizard::largestFreeDrive(QString());
        request.tempFolder = best.letter.trimmed() + ":";
    });
    proc.step(112, [&] {
        completionText_.clear();
        verifying_ = false;
    });
    stage_ = Stage::Zipping;
    bool started = false;
    proc.step(116, [&] { started = zip_.startZip(request); });
    if (!started)
        QMetaObject::invokeMethod(
            this, [this] { zipped(platform::zip::result::Busy); }, Qt::QueuedConnection);
    return true;
}

void BackupJob::zipped(int result) {
    Procedure proc("Stowfold.frmBackup.cmdStart_Click");
    result_.code = result;
    proc.step(118, [&] {
        // Files left out (links, pipes) make a backup of everything else, not a failed
        // one: the skipped files are listed, and the verify asked for still runs.
        if (result != 0 && result != platform::zip::result::FilesSkipped) {
            emit log("Unsuccessful backup. Error # " + QString::number(result) +
                         " occurred. Description: " +
                         ZipControl::description(platform::zip::kind::Result, result),
                     false);
            return;
        }
        result_.outcome = Outcome::Done;
        emit log(completionText_, false);
    });
    if (result_.outcome == Outcome::Done && in_.verify)
        startVerify();
    else
        end();
}

void BackupJob::startVerify() {
    Procedure proc("Stowfold.frmBackup.cmdVerify_Click");
    verifying_ = true;
    completionText_.clear();
    stage_ = Stage::Verifying;
    proc.step(100, [&] { emit log("About to start file verification, please wait...", false); });
    proc.step(102, [&] { emit verifyStarted(); });
    platform::zip::Request request;
    proc.step(104, [&] {
        request.password = in_.password.trimmed();
        request.archivePath = archivePath_;
    });
    bool started = false;
    proc.step(106, [&] { started = zip_.startTest(request); });
    if (!started) verified(platform::zip::result::Busy);
}

void BackupJob::verified(int result) {
    Procedure proc("Stowfold.frmBackup.cmdVerify_Click");
    proc.step(108, [&] {
        if (result != 0)
            emit log("Verify completed with Error # " + QString::number(result) +
                         " occurred. Description: " +
                         ZipControl::description(platform::zip::kind::Result, result),
                     false);
    });
    result_.verifyCode = result;
    result_.verified = true;
    if (!completionText_.isEmpty()) emit log(completionText_, false);
    end();
}

void BackupJob::end() {
    {
        QMutexLocker lock(&handedLock_);
        handed_.clear();
    }
    labels_.clear();
    nextLabel_ = 0;
    labelsByName_.clear();
    stage_ = Stage::Idle;
    emit finished(result_);
}

QString BackupJob::songLabel(const QString& fileName, const QString& fallback,
                             std::optional<QByteArrayView> head, qint64 size) {
    // Only files named as a kind of song go to the tag library: for any other file its look
    // at the contents costs more than copying a small file, and the iPod keeps its songs
    // under their kinds' names. A WAV file never gives a label.
    static const QStringList kSongs = {"mp3", "mp2", "m4a", "m4b", "m4p",  "mp4", "aac",
                                       "wma", "asf", "ogg", "oga", "opus", "spx", "flac",
                                       "ape", "mpc", "wv",  "aif", "aiff", "tta"};
    const qsizetype dot = fileName.lastIndexOf('.');
    // Without the tag library (the start window loads it) every file keeps its own name.
    if (!modAudioGenie::gAudioGenie || dot < 0 || fileName.indexOf('\\', dot) >= 0 ||
        !kSongs.contains(fileName.mid(dot + 1), Qt::CaseInsensitive))
        return fallback;
    // Asked on several threads at once: the library keeps each thread's last file apart.
    QString path = fileName;
    const auto format = static_cast<qint16>(
        head ? modAudioGenie::gAudioGenie->AUDIOAnalyzeFileHead(path, *head, size)
             : modAudioGenie::gAudioGenie->AUDIOAnalyzeFile(path));
    if (format == 0 || format == 5) return fallback;
    const QString title = modAudioGenie::gAudioGenie->AUDIOTitle();
    if (title.isEmpty()) return fallback;
    return "'" + title + "' from album '" + modAudioGenie::gAudioGenie->AUDIOAlbum() + "'";
}

// Runs on the zip control's writer: the tag lookup stays off the window's thread, and the
// window shows the label at its next batch.
void BackupJob::preprocessingFile(const QString& fileName, QByteArrayView head, quint64 size,
                                  QString& comment) {
    Procedure proc(QStringLiteral("Stowfold.frmBackup.XceedZip1_ZipPreprocessingFile"),
                   Procedure::Mode::Silent);
    QString label = fileName;
    proc.step(100, [&] { label = songLabel(fileName, fileName, head, static_cast<qint64>(size)); });
    proc.step(102, [&] {
        comment = label;
        // A song's label is kept for its file events; a file's own name needs no keeping.
        if (label != fileName) {
            const QString prefix = in_.sourceDrive + "\\";
            QString entry = fileName.startsWith(prefix, Qt::CaseInsensitive)
                                ? fileName.mid(prefix.size())
                                : fileName;
            QMutexLocker lock(&handedLock_);
            handed_.emplace_back(std::move(entry), label);
        }
    });
}

QString BackupJob::labelOf(const QString& entry) {
    {
        QMutexLocker lock(&handedLock_);
        if (labels_.empty())
            labels_.swap(handed_);
        else
            labels_.insert(labels_.end(), std::make_move_iterator(handed_.begin()),
                           std::make_move_iterator(handed_.end()));
        handed_.clear();
    }
    if (verifying_) {
        if (labelsByName_.isEmpty())
            for (const auto& [name, label] : labels_) labelsByName_.insert(name, label);
        return labelsByName_.value(entry, entry);
    }
    // A file that is no song has no label: the next song's is left where it is. A few are
    // looked at past it, should a song's own event never have come.
    constexpr std::size_t kLookAhead = 64;
    for (std::size_t at = nextLabel_; at < labels_.size() && at < nextLabel_ + kLookAhead; ++at)
        if (labels_[at].first == entry) {
            nextLabel_ = at + 1;
            return labels_[at].second;
        }
    return entry;
}

void BackupJob::fileStatus(const QString& name, int percent) {
    progress_.file = percent;
    if (name != currentFile_) {
        Procedure proc(QStringLiteral("Stowfold.frmBackup.XceedZip1_FileStatus"));
        currentFile_ = name;
        QString label = name;
        proc.step(100, [&] {
            // The label the entry's event found; the lookup is not made again.
            label = labelOf(name);
            QMutexLocker lock(&labelsLock_);
            latestLabel_ = label;
        });
        proc.step(104, [&] {
            emit log(verifying_ ? "Verify file " + name + "(" + label + ") in archive."
                                : "Adding file " + name + "(" + label + ") to archive.",
                     true);
        });
    }
}

void BackupJob::processCompleted(int result) {
    const QString text = ZipControl::description(platform::zip::kind::Result, result);
    switch (zip_.currentOperation()) {
        case platform::zip::operation::Zipping:
            completionText_ += "Backup completed: " + text;
            break;
        case platform::zip::operation::Unzipping:
            completionText_ += "Restore completed: " + text;
            break;
        case platform::zip::operation::Removing:
            completionText_ += "Removing completed: " + text;
            break;
        case platform::zip::operation::Testing:
            completionText_ += "Verify completed: " + text;
            break;
    }
}

void BackupJob::insertDisk(int diskNumber, bool& inserted) {
    if (diskNumber == 0) {
        inserted = question(
                       "This zip file is part of a multiple disks zip file. Please insert the "
                       "last disk of the set.",
                       mb::OkCancel | mb::Information) == mb::Ok;
        return;
    }
    const auto space = modWizard::freeSpace(in_.backupFolder.trimmed().left(2));
    if (space && *space > 10000) {
        inserted = true;
        return;
    }
    inserted = question("Please insert disk #" + QString::number(diskNumber),
                        mb::OkCancel | mb::Information) == mb::Ok;
}
