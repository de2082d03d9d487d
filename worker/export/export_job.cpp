#include "worker/export/export_job.h"

#include <QTemporaryFile>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/ui/dialogs/dialogs.h"
#include "worker/export/player_errors.h"

namespace mb = platform::ui::mb;

namespace modExportJob {

int ProgressPercent(int done, int count) {
    if (count <= 0) return 0;
    return int(std::nearbyint(double(done) / count * 100.0));
}

bool ExportFolderWritable(const QString& folder, QString* why) {
    const auto native = platform::fs::toNative(folder.toStdString());
    if (!native) return true;
    std::error_code ec;
    std::filesystem::create_directories(*native, ec);
    if (ec) {
        *why = QString::fromStdString(ec.message());
        return false;
    }
    // Permissions, a read-only mount or a locked folder: only a file made there tells.
    QTemporaryFile probe(QString::fromStdString((*native / ".mlw-probe-XXXXXX").string()));
    if (!probe.open()) {
        *why = probe.errorString();
        return false;
    }
    return true;
}

QString UnwritableFolderText(const QString& folder, const QString& why) {
    return QStringLiteral("The export folder cannot be written: ") + folder +
           QStringLiteral("\r\n") + why + QStringLiteral("\r\n\r\nNo song was exported.");
}

QString DamagedRecordLine(int row, const modJobFiles::ExportRecord& record) {
    const QString song =
        record.title.trimmed().isEmpty() ? QStringLiteral("Row %1").arg(row) : record.title;
    return song + QStringLiteral(" - ") + record.damage();
}

}  // namespace modExportJob

namespace {

const QString kCaption = QStringLiteral("Mellowin");

QString noSpaceText() {
    return QStringLiteral(
        "Not enough space available on destination device to complete export process.");
}

// Films, videos and protected songs are exported as they are.
bool copiedAsItIs(const ExportJob::Song& song) {
    const QString type = song.filetype.trimmed();
    const QString lower = type.toLower();
    for (const char* word : {"movie", "video", "film"})
        if (lower.contains(QLatin1String(word))) return true;
    if (type.isEmpty()) {
        const QString name = song.filename.trimmed();
        for (const char* ext : {".m4p", ".mov", ".mp4", ".div", ".avi"})
            if (name.contains(QLatin1String(ext), Qt::CaseInsensitive)) return true;
    }
    return false;
}

}  // namespace

ExportJob::ExportJob(QObject* parent) : QObject(parent) {
    tmrNextTrack.setSingleShot(true);
    tmrNextTrack.setInterval(100);
    connect(&tmrNextTrack, &QTimer::timeout, this, &ExportJob::tmrNextTrack_Timer);
    using platform::media::SoundRecorder;
    connect(&ActiveSoundRecorder1, &SoundRecorder::RecordingStarted, this,
            &ExportJob::ActiveSoundRecorder1_RecordingStarted);
    connect(&ActiveSoundRecorder1, &SoundRecorder::RecordingStopped, this,
            &ExportJob::ActiveSoundRecorder1_RecordingStopped);
    connect(&ActiveSoundRecorder1, &SoundRecorder::SoundExportDone, this,
            &ExportJob::ActiveSoundRecorder1_SoundExportDone);
}

ExportJob::~ExportJob() = default;

void ExportJob::init() {
    ActiveSoundRecorder1.InitRecorder(0, 0, true);
    ActiveSoundRecorder1.SetSessionMode(0);
}

ExportJob::Closing ExportJob::conversionClosing() {
    return {QStringLiteral("Export process completed."),
            QStringLiteral("Completed, click the close button to exit."), kCaption, false, false};
}

ExportJob::Closing ExportJob::plainCopyClosing() {
    // The no-space message of a plain copy carries the program's own title.
    return {QStringLiteral("Export completed."), QString(), QString(), true, true};
}

bool ExportJob::open(const modExportNames::TargetInputs& targets, Closing closing) {
    // Each run names its files afresh.
    modPlainCopy::ForgetTargetFolders();
    targets_ = targets;
    closing_ = std::move(closing);
    cancelled_ = false;
    running_ = true;
    setProgress(0);
    lngCurrentTrack = 1;
    inHand_ = 0;
    // The format the window runs by, not a second copy of it: the settings store holds the
    // last request of any iPod, and a song judged by another format is copied unconverted.
    storedFormat_ = targets_.formatText.toLower();
    lastSize_ = lastFree_ = 0;
    folders_.clear();
    strFileErrors.clear();
    exported_ = 0;
    // A folder that takes no files would fail every song alike: said once, before any.
    if (QString why; !modExportJob::ExportFolderWritable(targets_.exportFolder, &why)) {
        lngCurrentTrack = 0;
        emit infoMessage(QString());
        emit exportPath(QString());
        setProgress(100);
        closeWith(false, [&] {
            emit beep();
            emit message(modExportJob::UnwritableFolderText(targets_.exportFolder, why),
                         mb::OkOnly | mb::Exclamation, kCaption);
        });
        return false;
    }
    return true;
}

void ExportJob::closeWith(bool success, const std::function<void()>& tell) {
    if (closing_.handBackFirst) {
        end(success);
        tell();
        return;
    }
    tell();
    end(success);
}

void ExportJob::start(const modExportNames::TargetInputs& targets) {
    if (running_) return;
    if (!open(targets, conversionClosing())) return;
    copyOnly_.assign(songs_.size(), false);
    scanRow(1);
}

bool ExportJob::beginPlainCopy(const modExportNames::TargetInputs& targets) {
    if (running_) return false;
    return open(targets, plainCopyClosing());
}

void ExportJob::endPlainCopy(CopyEnd end, int exported, const QString& errors) {
    if (!running_) return;
    exported_ = exported;
    strFileErrors = errors;
    if (end == CopyEnd::NoSpace) return showNoSpace();
    if (end == CopyEnd::Cancelled || cancelled_) return endCancelledRun();
    lngCurrentTrack = 0;
    finishAfterLastSong();
}

// The first pass, one song a turn of the event loop so that a cancel is heard between songs:
// what needs no conversion is copied now and leaves the list afterwards.
void ExportJob::scanRow(int row) {
    if (cancelled_) return endCancelledRun();
    if (row > songCount()) return removeCopiedSongs();
    emit infoMessage(QStringLiteral("Building file list, please wait..."));
    const Song& s = song(row);
    if (!s.damage().isEmpty()) {
        // Its fields are not what they say they are: nothing is read from the path it names.
        // It fails here and leaves the list with the copies, so no conversion takes it up.
        takeInHand(row);
        fail(row, modExportJob::DamagedRecordLine(row, s));
        copyOnly_[std::size_t(row - 1)] = true;
        setProgressFromSelection();
        QTimer::singleShot(0, this, [this, row] { scanRow(row + 1); });
        return;
    }
    strSourceFile = targets_.iPodRoot + s.filename;
    bool copyOnly = false;
    const int code = AudioGenie1.AUDIOAnalyzeFile(strSourceFile);
    if (code == 1 || code == 8 || code == 9) {
        const bool sameFormat = (code == 1 && storedFormat_.contains(QLatin1String("mp3"))) ||
                                (code == 9 && storedFormat_.contains(QLatin1String("m4"))) ||
                                (code == 8 && storedFormat_.contains(QLatin1String("aac")));
        if (sameFormat && AudioGenie1.AUDIOGetBitrate() <= qualitySetting_) {
            copyOnly = true;
            emit infoMessage(QStringLiteral("Bit rate of file is less than your setting of ") +
                             QString::number(qualitySetting_) +
                             QStringLiteral(". File will only be copied."));
        }
    }
    if (copiedAsItIs(s)) copyOnly = true;
    if (copyOnly) {
        if (!spaceFor(targets_.iPodRoot + s.filename.trimmed())) return showNoSpace();
        CopyOnly(row);
        copyOnly_[std::size_t(row - 1)] = true;
        setProgressFromSelection();
    }
    if (cancelled_) return endCancelledRun();
    QTimer::singleShot(0, this, [this, row] { scanRow(row + 1); });
}

void ExportJob::removeCopiedSongs() {
    for (int row = songCount(); row >= 1; --row) {
        if (!copyOnly_[std::size_t(row - 1)]) continue;
        songs_.erase(songs_.begin() + (row - 1));
        emit songRemoved(row);
    }
    copyOnly_.assign(songs_.size(), false);
    inHand_ = 0;
    setProgress(0);
    if (songs_.empty()) return finishAfterLastSong();
    lngCurrentTrack = 1;
    loadCurrentTrack();
}

void ExportJob::CopyOnly(int idx) {
    platform::errors::Procedure proc(QStringLiteral("Quillane.frmExport.CopyOnly"));
    takeInHand(idx);
    QString rowText;
    proc.step(2, [&] {
        rowText = song(idx).title;
        const auto t =
            modExportNames::BuildTarget(targets_, namingRow(idx), modExportNames::Use::CopyOnly);
        strSourceFile = t.sourceFile;
        strTitle = t.title;
        // The folders are made for the cleaned path, the one the copy is written to.
        strTargetFile = folders_.make(t.targetFile);
        emit exportPath(t.displayPath);
        emit infoMessage(rowText);
    });
    source_.open(strSourceFile);
    auto copy = [&] {
        return modPlainCopy::CopyUnlessSame(source_,
                                            modPlainCopy::TargetPath(strTargetFile, strSourceFile));
    };
    QString error = copy();
    if (error == QLatin1String("Path not found") && folders_.remake(strTargetFile)) error = copy();
    source_.close();
    if (!error.isEmpty()) {
        emit infoMessage(QStringLiteral("Error: ") + error);
        fail(idx, QStringLiteral("Copy failed for: ") + rowText + QStringLiteral(" - ") + error);
    } else {
        ++exported_;
        emit infoMessage(QStringLiteral("Exported ") + strTitle);
        emit songDone(idx, true);
    }
    emit infoMessage(QString());
}

// Loads the song of the current row into the recorder; the recorder's events carry the
// export on. A song that cannot be loaded is listed as not converted and ends the run: the
// songs after it are not converted, and the user is told so, not that someone cancelled.
void ExportJob::loadCurrentTrack() {
    emit converting(targets_.formatText);
    emit infoMessage(QStringLiteral("Loading track to memory..."));
    ActiveSoundRecorder1.SoundEditor.CloseSound();
    ActiveSoundRecorder1.SetSessionMode(0);
    strSourceFile = targets_.iPodRoot + song(lngCurrentTrack).filename;
    // The song is read as the plain copy and the sync read it, beneath the iPod's root with no
    // link followed: the recorder decodes the file this job opened, named by its descriptor,
    // which stays open until the next song is opened.
    if (source_.open(strSourceFile) &&
        ActiveSoundRecorder1.LoadSoundFile(
            44100, 2, 16, QString(),
            QStringLiteral("/proc/self/fd/") + QString::number(source_.descriptor())) == 0)
        return;
    const QString title = song(lngCurrentTrack).title;
    emit infoMessage(QStringLiteral("Cannot load file ") + strSourceFile);
    fail(lngCurrentTrack,
         title + QStringLiteral(" - could not be converted: cannot load file ") + strSourceFile);
    emit infoMessage(QString());
    emit errorList(strFileErrors);
    QString text = QStringLiteral("Export process stopped: ") + title +
                   QStringLiteral(" could not be converted.");
    if (lngCurrentTrack < songCount())
        text += QStringLiteral("\r\nThe songs after it were not exported.");
    emit message(text, mb::OkOnly | mb::Exclamation, kCaption);
    setProgress(100);
    emit exportPath(QString());
    end(false);
}

void ExportJob::ActiveSoundRecorder1_RecordingStarted() {
    if (lngCurrentTrack < 1 || lngCurrentTrack > songCount()) return;
    takeInHand(lngCurrentTrack);
}

void ExportJob::ActiveSoundRecorder1_RecordingStopped(int result) {
    if (!running_ || lngCurrentTrack < 1 || lngCurrentTrack > songCount()) return;
    if (result == 0) {
        // The song could not be read: it ends with its error and the job goes on, rather
        // than exporting whatever sound the recorder held before under this song's name.
        emit infoMessage(QStringLiteral("Export failed"));
        fail(lngCurrentTrack,
             song(lngCurrentTrack).title + QStringLiteral(" - ") +
                 ModMainCode::PlayerErrorText(ActiveSoundRecorder1.LastErrorCode()));
        setProgressFromSelection();
        endSkippedOrFailed();
        return;
    }
    ExportTrack(lngCurrentTrack);
}

void ExportJob::ExportTrack(int n) {
    platform::errors::Procedure proc(QStringLiteral("Mutex.frmExport.ExportTrack"));
    takeInHand(n);
    proc.step(3, [&] { applyTargetRule(n); });
    emit exportPath(targets_.exportFolder);
    Song record = song(n);
    emit infoMessage(record.title);
    qint64 size = 0;
    if (!strTargetFile.contains(QLatin1String(".wav"), Qt::CaseInsensitive))
        modPlainCopy::FileSize(strSourceFile, size);
    else
        size = ActiveSoundRecorder1.SoundEditor.GetSoundSize();
    const QString drive = targets_.exportFolder.left(2);
    qint64 freeSpace = 0;
    if (auto space = platform::fs::space((drive + QLatin1Char('\\')).toStdString()))
        freeSpace = static_cast<qint64>(space->free);
    if (freeSpace <= size) return showNoSpace();
    if (!drive.isEmpty() &&
        platform::fs::DriveMap::current().driveType(drive[0].toUpper().toLatin1()) ==
            platform::fs::DriveType::Removable) {
        emit infoMessage(
            QStringLiteral("Exporting to removable media, pre-allocating space for new file..."));
        // The trial file lies beside the target, so an older file of that name survives,
        // and is written in large blocks.
        bool ok = false;
        const auto target = platform::fs::toNative(strTargetFile.toStdString());
        if (target) {
            const auto trial =
                target->parent_path() / (".mlw-trial-" + target->filename().string());
            {
                std::ofstream out(trial, std::ios::binary | std::ios::trunc);
                const std::string block(1 << 20, '@');
                qint64 left = qint64(std::nearbyint(size / 10.0)) * 10;
                ok = out.is_open();
                while (ok && left > 0) {
                    const auto chunk = std::min<qint64>(left, qint64(block.size()));
                    ok = bool(out.write(block.data(), chunk));
                    left -= chunk;
                }
                if (ok) out.close(), ok = !out.fail();
            }
            std::error_code ec;
            std::filesystem::remove(trial, ec);
        }
        if (!ok) {
            emit message(
                QStringLiteral("Unable to pre-allocate space on the removable media, possible "
                               "problem with removable media, please reformat or run chkdsk."),
                mb::OkOnly, kCaption);
            emit infoMessage(QString());
            setProgress(100);
            return end(false);
        }
    }
    const auto branch = modExportEncoding::BranchOf(targets_.formatText);
    modExportEncoding::ApplyTo(ActiveSoundRecorder1, branch, quality_, record);
    strTargetFile = modExportNames::FinishConversionTarget(strTargetFile, targets_.formatText);
    // Named by the plain copy's rule: a name another song of this run has taken (two songs of
    // one artist, album and title) gets " (2)", so no song replaces another's file.
    if (const auto claimed = modPlainCopy::TargetPath(strTargetFile, strSourceFile);
        !claimed.empty())
        strTargetFile = QString::fromStdString(platform::fs::toWindows(claimed.string()));
    emit infoMessage(strTitle);
    // The recorder writes beside the target and renames over it only when the new file is
    // complete, so an older file is kept until then and a failed conversion loses nothing.
    if (platform::fs::exists(strTargetFile.toStdString())) {
        const auto native = platform::fs::toNative(strTargetFile.toStdString());
        std::error_code ec;
        bool replaceable = false;
        if (native && !std::filesystem::is_directory(*native, ec)) {
            const auto probe = native->parent_path() / ".mlw-probe";
            std::ofstream out(probe, std::ios::binary);
            replaceable = out.is_open();
            out.close();
            std::filesystem::remove(probe, ec);
        }
        if (!replaceable) {
            emit infoMessage(QStringLiteral("Export failed"));
            fail(lngCurrentTrack,
                 QStringLiteral("The following file was skipped because it was being used by "
                                "another program: ") +
                     strTargetFile);
            return endSkippedOrFailed();
        }
    } else if (modExportNames::FileLocked(strTargetFile)) {
        emit infoMessage(QStringLiteral("Export failed"));
        fail(lngCurrentTrack, strTargetFile + QStringLiteral(" - Track (") + record.title +
                                  QStringLiteral("), Album (") + record.album +
                                  QStringLiteral("), Artist (") + record.artist +
                                  QStringLiteral(") was skipped because it was being used by "
                                                 "another program."));
        return endSkippedOrFailed();
    }
    ActiveSoundRecorder1.SoundEditor.ExportRange(44100, 2, 16, 0, -1, strTargetFile);
}

void ExportJob::ActiveSoundRecorder1_SoundExportDone(int r) {
    if (!running_) return;
    platform::errors::Procedure proc(
        QStringLiteral("Mutex.frmExport.ActiveSoundRecorder1_SoundExportDone"));
    emit infoMessage(QStringLiteral("Exporting of song complete."));
    proc.step(2, [&] { setProgressFromSelection(); });
    if (r != 0) {
        const int code = ActiveSoundRecorder1.LastErrorCode();
        emit infoMessage(QStringLiteral("Export failed"));
        fail(lngCurrentTrack, song(lngCurrentTrack).title + QStringLiteral(" - ") +
                                  ModMainCode::PlayerErrorText(code < 0 ? code : -1));
    } else {
        ++exported_;
        emit songDone(lngCurrentTrack, true);
        emit infoMessage(QStringLiteral("Export completed."));
    }
    if (cancelled_) {
        emit infoMessage(QString());
        setProgress(100);
        if (!strFileErrors.trimmed().isEmpty()) emit errorList(strFileErrors);
    }
    if (lngCurrentTrack >= songCount()) return finishAfterLastSong();
    tmrNextTrack.start();
}

void ExportJob::tmrNextTrack_Timer() {
    if (cancelled_) return showCancelled();
    lngCurrentTrack += 1;
    loadCurrentTrack();
}

void ExportJob::endSkippedOrFailed() {
    if (lngCurrentTrack < songCount()) {
        tmrNextTrack.start();
        return;
    }
    finishAfterLastSong();
}

void ExportJob::finishAfterLastSong() {
    const bool success = !cancelled_ && strFileErrors.trimmed().isEmpty();
    if (closing_.handBackFirst) {
        setProgress(100);
        emit exportPath(QString());
    }
    emit infoMessage(QString());
    closeWith(success, [&] {
        // A run that lost songs says so before it says it is done.
        if (!strFileErrors.trimmed().isEmpty()) emit errorList(strFileErrors);
        if (closing_.beepOnCompleted) emit beep();
        emit message(finishedText(closing_.completed), mb::OkOnly, kCaption);
        setProgress(100);
        emit exportPath(QString());
        if (!closing_.completedLine.isEmpty()) emit infoMessage(closing_.completedLine);
    });
}

void ExportJob::showCancelled() {
    emit infoMessage(QString());
    emit message(QStringLiteral("Export process cancelled."), mb::OkOnly, kCaption);
    setProgress(100);
    end(false);
}

void ExportJob::endCancelledRun() {
    lngCurrentTrack = 0;
    setProgress(100);
    emit infoMessage(QString());
    closeWith(false, [&] {
        emit message(QStringLiteral("Export process cancelled."), mb::OkOnly, kCaption);
    });
}

void ExportJob::showNoSpace() {
    emit beep();
    emit message(noSpaceText(), mb::OkOnly, closing_.noSpaceCaption);
    emit infoMessage(QString());
    setProgress(100);
    end(false);
}

void ExportJob::end(bool success) {
    running_ = false;
    emit finished(success);
}

void ExportJob::setProgress(int percent) {
    progress_ = percent;
    emit progress(percent);
}

void ExportJob::setProgressFromSelection() {
    if (progress_ >= 100) return;
    setProgress(
        modExportJob::ProgressPercent(inHand_ > 0 ? inHand_ : lngCurrentTrack, songCount()));
}

void ExportJob::takeInHand(int row) {
    inHand_ = row;
    emit songStarted(row);
}

void ExportJob::fail(int row, const QString& errorLine) {
    emit songDone(row, false);
    strFileErrors += errorLine + QStringLiteral("\r\n");
}

modExportNames::SongRow ExportJob::namingRow(int row) const {
    const Song& s = song(row);
    return {s.title, s.artist, s.album, s.genre, s.trackNbr, s.filename};
}

void ExportJob::applyTargetRule(int row) {
    const auto t =
        modExportNames::BuildTarget(targets_, namingRow(row), modExportNames::Use::Convert);
    strSourceFile = t.sourceFile;
    strTitle = t.title;
    strTargetFile = folders_.make(t.targetFile);
}

bool ExportJob::spaceFor(const QString& file) {
    if (source_.open(file)) lastSize_ = source_.size();
    const QString drive = targets_.exportFolder.left(2) + QLatin1Char('\\');
    if (auto space = platform::fs::space(drive.toStdString()))
        lastFree_ = static_cast<qint64>(space->free);
    return lastFree_ >= lastSize_;
}

QString ExportJob::finishedText(const QString& usual) const {
    if (exported_ == 0 && !strFileErrors.trimmed().isEmpty())
        return QStringLiteral("None of the songs was exported.");
    return usual;
}
