#include "backup/wizard/frm_backup.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include <utility>

#include "backup/tags/modAudioGenie.h"
#include "backup/wizard/forms.h"
#include "backup/wizard/frm_start.h"
#include "backup/wizard/layout.h"
#include "backup/wizard/wizard_support.h"
#include "common/ipod_discovery.h"
#include "common/paths.h"
#include "common/settings_keys.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/dialogs/dialogs.h"

using platform::errors::Procedure;
using platform::ui::MsgBox;
namespace mb = platform::ui::mb;
using platform::zip::ZipControl;

namespace {
const QStringList kPages = {"frBG", "frStep1", "frStep2", "frStep3", "frProgress"};
const QString kCompressionLevels[] = {"0", "1", "6", "9"};

// Makes one folder level, as the folder text names it; an existing folder or a missing
// parent leaves things as they are.
void makeFolder(QString folder) {
    folder = folder.trimmed();
    if (folder.endsWith('\\')) folder.chop(1);
    if (folder.isEmpty()) return;
    if (auto native = platform::fs::toNative(folder.toStdString()))
        QDir().mkdir(QString::fromStdString(native->string()));
}
}  // namespace

frmBackup::frmBackup(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint) {
    controls_ = wizardLayout::buildControls(this, wizardLayout::frmBackupLayout());
    auto click = [this](const char* name, void (frmBackup::*handler)()) {
        connect(control<QPushButton>(name), &QPushButton::clicked, this, handler);
    };
    connect(control<QPushButton>("BGcmdNext"), &QPushButton::clicked, this, [this] {
        froff();
        showPage("frStep1");
    });
    connect(control<QPushButton>("S1back"), &QPushButton::clicked, this, [this] {
        froff();
        showPage("frBG");
    });
    connect(control<QPushButton>("S2Back"), &QPushButton::clicked, this, [this] {
        froff();
        showPage("frStep1");
    });
    click("S1Next", &frmBackup::S1Next_Click);
    click("Command3", &frmBackup::Command3_Click);
    click("cmdSelectFolder", &frmBackup::cmdSelectFolder_Click);
    click("Command2", &frmBackup::Command2_Click);
    click("cmdAbort", &frmBackup::cmdabort_Click);
    click("cmdClose", &frmBackup::cmdClose_Click);
    for (const char* cancel : {"can1", "can2", "canbg"})
        connect(control<QPushButton>(cancel), &QPushButton::clicked, this, [this] { close(); });
    connect(&tmrStart_, &platform::ui::IntervalTimer::Timer, this, &frmBackup::tmrStart_Timer);
    flushTimer_ = new QTimer(this);
    flushTimer_->setInterval(200);
    connect(flushTimer_, &QTimer::timeout, this, &frmBackup::flushLog);

    connect(&zip_, &ZipControl::ZipPreprocessingFile, this,
            &frmBackup::XceedZip1_ZipPreprocessingFile, Qt::DirectConnection);
    connect(&zip_, &ZipControl::FileStatus64, this,
            [this](const QString& name, qint32, qint32, qint32, qint32, int percent, bool) {
                XceedZip1_FileStatus(name, percent);
            });
    connect(&zip_, &ZipControl::GlobalStatus64, this, &frmBackup::XceedZip1_GlobalStatus);
    connect(&zip_, &ZipControl::WritingZipContentsStatus, this,
            &frmBackup::XceedZip1_WritingZipContentsStatus);
    connect(&zip_, &ZipControl::MovingTempFileStatus, this,
            &frmBackup::XceedZip1_MovingTempFileStatus);
    connect(&zip_, &ZipControl::SkippingFile64, this, &frmBackup::XceedZip1_SkippingFile);
    connect(&zip_, &ZipControl::Warning, this, &frmBackup::XceedZip1_Warning);
    connect(&zip_, &ZipControl::TestingFile64, this, &frmBackup::XceedZip1_TestingFile);
    connect(&zip_, &ZipControl::ProcessCompleted64, this,
            [this](int, int, qint32, qint32, int result) { XceedZip1_ProcessCompleted(result); });
    connect(&zip_, &ZipControl::InsertDisk, this, &frmBackup::XceedZip1_InsertDisk,
            Qt::DirectConnection);
    connect(&zip_, &ZipControl::InvalidPassword, this, &frmBackup::XceedZip1_InvalidPassword);
}

QString frmBackup::folderText() const {
    return control<QLineEdit>("txtBackupFolder")->text();
}

void frmBackup::froff() {
    for (const QString& page : kPages) controls_.value(page)->hide();
}

void frmBackup::showPage(const QString& page) {
    controls_.value(page)->show();
}

void frmBackup::Form_Load() {
    Procedure proc("Stowfold.frmBackup.Form_Load");
    auto& store = modWizard::settings();
    proc.step(100, [&] {
        froff();
        showPage("frBG");
        control<QPushButton>("cmdClose")->hide();
    });
    proc.step(102, [&] { GetSourceDrive(); });
    proc.step(104, [&] {
        control<QLineEdit>("txtBackupFolder")
            ->setText(store.value(settings::kBackupTo.section(), settings::kBackupTo.key()));
    });
    proc.step(106, [&] {
        if (folderText().isEmpty()) {
            Command2_Click();
            return;
        }
        const auto space = modWizard::freeSpace(folderText().left(2));
        if (space)
            control<QLabel>("lblBackupFreeSpace")->setText(SetBytes(*space));
        else
            Command2_Click();
    });
    proc.step(108, [&] {
        control<QLineEdit>("txtName")->setText(store.value(settings::kBackupName.section(),
                                                           settings::kBackupName.key(),
                                                           settings::kBackupName.fallback()));
        control<QLineEdit>("txtPassword")->setText(modWizard::loadPassword());
    });
    proc.step(110, [&] {
        const QString type =
            store.value(settings::kBackupType.section(), settings::kBackupType.key(),
                        settings::kBackupType.fallback());
        const QString level =
            store.value(settings::kBackupCompression.section(), settings::kBackupCompression.key(),
                        settings::kBackupCompression.fallback());
        if (auto* o = control<QRadioButton>("optBackupType(" + type + ")")) o->setChecked(true);
        if (auto* o = control<QRadioButton>("optCompression(" + level + ")")) o->setChecked(true);
        control<QCheckBox>("chkVerify")
            ->setChecked(store.value(settings::kBackupVerify.section(),
                                     settings::kBackupVerify.key(),
                                     settings::kBackupVerify.fallback()) == "True");
    });
    proc.step(112, [&] {
        control<QListWidget>("lstSkipped")->clear();
        WriteLog("Welcome to Mellowin backup.");
    });
    if (auto* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

QString frmBackup::GetDriveStrings() {
    return ModMainCode::GetDriveStrings();
}

QString frmBackup::GetSourceDrive() {
    const QString drive = modWizard::findSourceDrive();
    if (drive.isEmpty()) return {};
    msSourceDrive = drive;
    msSourceFolder = modWizard::folderOfDrive(drive);
    return drive;
}

QString frmBackup::SetBytes(double bytes) {
    return modWizard::SetBytes(bytes);
}

void frmBackup::Command2_Click() {
    Procedure proc("Stowfold.frmBackup.Command2_Click");
    proc.step(100, [&] {
        const auto best = modWizard::largestFreeDrive(msSourceFolder);
        control<QLineEdit>("txtBackupFolder")->setText(best.letter + ":\\Stowfolds");
        control<QLabel>("lblBackupFreeSpace")->setText(SetBytes(best.bytes));
    });
}

void frmBackup::cmdSelectFolder_Click() {
    Procedure proc("Stowfold.frmBackup.cmdSelectFolder_Click");
    proc.step(100, [&] {
        QString path =
            platform::ui::Dialogs::instance().pickFolder("Browsing Select backup folder");
        if (path.isEmpty()) {
            MsgBox("No drive selected. Operation cancelled.");
            return;
        }
        if (!path.endsWith('\\')) path += '\\';
        control<QLineEdit>("txtBackupFolder")->setText(path);
        const auto space = modWizard::freeSpace(folderText().trimmed().left(2));
        control<QLabel>("lblBackupFreeSpace")->setText(SetBytes(space.value_or(0)));
    });
}

void frmBackup::S1Next_Click() {
    Procedure proc("Stowfold.frmBackup.S1Next_Click", Procedure::Mode::Silent);
    proc.step(100, [&] {
        auto* name = control<QLineEdit>("txtName");
        if (name->text().trimmed().isEmpty()) {
            MsgBox("Backup name must be entered.");
            name->setFocus();
            return;
        }
        // The name becomes a file name beside the backup folder, never a path of its own.
        if (!modWizard::isPlainFileName(name->text())) {
            MsgBox("The backup name cannot contain any of these characters: \\ / : * ? \" < > |");
            name->setFocus();
            return;
        }
        QString folder = folderText().trimmed();
        if (folder.endsWith('\\')) folder.chop(1);
        makeFolder(folder);
        if (!ModMainCode::FolderExists(folder)) {
            MsgBox(
                "Backup folder must exist!\nClick on the button with the open folder icon and "
                "select or create a folder to place the backup.");
            return;
        }
        froff();
        showPage("frStep2");
    });
}

void frmBackup::Command3_Click() {
    Procedure proc("Stowfold.frmBackup.Command3_Click", Procedure::Mode::Silent);
    proc.step(100, [&] { WriteLog("Starting backup."); });
    proc.step(102, [&] { makeFolder(folderText()); });
    proc.step(104, [&] {
        froff();
        showPage("frProgress");
        control<QPushButton>("cmdAbort")->show();
        control<QPushButton>("cmdClose")->hide();
        tmrStart_.setEnabled(true);
    });
}

void frmBackup::tmrStart_Timer() {
    tmrStart_.setEnabled(false);
    cmdStart_Click();
}

void frmBackup::cmdStart_Click() {
    Procedure proc("Stowfold.frmBackup.cmdStart_Click");
    auto& store = modWizard::settings();
    bool go = true;
    proc.step(100, [&] {
        // The drive letter found at load may name another device by now: the iPod is the
        // one mounted at the folder found then.
        if (!msSourceDrive.trimmed().isEmpty() &&
            modWizard::folderOfDrive(msSourceDrive) != msSourceFolder)
            msSourceDrive = modWizard::driveOfFolder(msSourceFolder);
        if (msSourceDrive.trimmed().isEmpty()) {
            MsgBox("Unable to locate iPod.  Reconnect your iPod and try again.", mb::OkOnly,
                   "Warning");
            go = false;
        }
    });
    if (go)
        proc.step(102, [&] {
            QString folder = folderText();
            if (!ModMainCode::FolderExists(folder)) {
                MsgBox("Backup folder does not exist. Please select backup folder.");
                go = false;
            } else if (!modWizard::isPlainFileName(control<QLineEdit>("txtName")->text())) {
                MsgBox(
                    "The backup name cannot contain any of these characters: \\ / : * ? \" < "
                    "> |");
                go = false;
            }
        });
    if (go) {
        platform::zip::Request request;
        proc.step(104, [&] { msCurrentFile.clear(); });
        proc.step(106, [&] {
            store.setValue(settings::kBackupTo.section(), settings::kBackupTo.key(), folderText());
            store.setValue(settings::kBackupName.section(), settings::kBackupName.key(),
                           control<QLineEdit>("txtName")->text());
            modWizard::savePassword(control<QLineEdit>("txtPassword")->text());
            QString type = "0", level = "0";
            for (int i = 0; i < 4; ++i) {
                if (control<QRadioButton>(QString("optBackupType(%1)").arg(i))->isChecked())
                    type = QString::number(i);
                if (control<QRadioButton>(QString("optCompression(%1)").arg(i))->isChecked())
                    level = QString::number(i);
            }
            store.setValue(settings::kBackupType.section(), settings::kBackupType.key(), type);
            store.setValue(settings::kBackupCompression.section(),
                           settings::kBackupCompression.key(), level);
            store.setValue(settings::kBackupVerify.section(), settings::kBackupVerify.key(),
                           control<QCheckBox>("chkVerify")->isChecked() ? "True" : "False");
        });
        proc.step(108, [&] {
            request.archivePath = modWizard::besideFolder(
                folderText(), control<QLineEdit>("txtName")->text(), ".zip");
            msArchivePath = request.archivePath;
            int level = 0;
            for (int i = 0; i < 4; ++i)
                if (control<QRadioButton>(QString("optCompression(%1)").arg(i))->isChecked())
                    level = kCompressionLevels[i].toInt();
            request.compressionLevel = level;
            store.setValue(settings::kBackupSourceDrive.section(),
                           settings::kBackupSourceDrive.key(), msSourceDrive);
            store.setValue(settings::kBackupSourceFolder.section(),
                           settings::kBackupSourceFolder.key(), msSourceFolder);
            request.filesToProcess = msSourceDrive + "\\*";
            request.password = control<QLineEdit>("txtPassword")->text().trimmed();
        });
        proc.step(110, [&] {
            const auto best = modWizard::largestFreeDrive(QString());
            request.tempFolder = best.letter.trimmed() + ":";
        });
        proc.step(112, [&] {
            msCompletionText.clear();
            mbVerifying = false;
        });
        // Only the old log goes here: the old archive stays until the new one is complete
        // and is then replaced by it.
        Procedure cleanup("Stowfold.frmBackup.cmdStart_Click", Procedure::Mode::Silent);
        cleanup.step(114, [&] {
            if (auto native = platform::fs::toNative(backupLogPath().toStdString()))
                QFile::remove(QString::fromStdString(native->string()));
        });
        int result = 0;
        beginBatch();
        proc.step(116, [&] { result = zip_.zip(request).code; });
        proc.step(118, [&] {
            // Files left out (links, pipes) make a backup of everything else, not a failed
            // one: the skipped files are listed, and the verify asked for still runs.
            if (result != 0 && result != platform::zip::result::FilesSkipped) {
                WriteLog("Unsuccessful backup. Error # " + QString::number(result) +
                         " occurred. Description: " +
                         ZipControl::description(platform::zip::kind::Result, result));
                return;
            }
            WriteLog(msCompletionText);
            if (control<QCheckBox>("chkVerify")->isChecked()) {
                mbVerifying = true;
                msCompletionText.clear();
                cmdVerify_Click();
                if (!msCompletionText.isEmpty()) WriteLog(msCompletionText);
            }
        });
        endBatch();
        {
            QMutexLocker lock(&labelsLock_);
            labels_.clear();
        }
        proc.step(120, [&] {
            control<QProgressBar>("stbProg")->setValue(0);
            control<QProgressBar>("stbProgFile")->setValue(0);
        });
    }
    proc.step(122, [&] {
        control<QPushButton>("cmdAbort")->hide();
        control<QPushButton>("cmdClose")->show();
        control<QLabel>("lblFileName")->clear();
    });
}

QString frmBackup::backupLogPath() const {
    return modWizard::besideFolder(folderText(), control<QLineEdit>("txtName")->text(), ".txt");
}

void frmBackup::beginBatch() {
    batching_ = true;
    flushTimer_->start();
}

void frmBackup::flushLog() {
    {
        QMutexLocker lock(&labelsLock_);
        if (latestLabel_ != shownLabel_) {
            shownLabel_ = latestLabel_;
            control<QLabel>("lblFileName")->setText(shownLabel_);
        }
    }
    modWizard::flushPendingLog(
        QStringLiteral("Stowfold.frmBackup.WriteLog"), [this] { return backupLogPath(); },
        pendingFile_, pendingList_, control<QListWidget>("lstSkipped"));
}

void frmBackup::endBatch() {
    flushTimer_->stop();
    flushLog();
    batching_ = false;
}

void frmBackup::WriteLog(const QString& text, bool fileOnly) {
    const QString line = modWizard::logLine(text);
    if (batching_) {
        pendingFile_ << line;
        if (!fileOnly) pendingList_ << modWizard::listLine(line);
        return;
    }
    Procedure proc("Stowfold.frmBackup.WriteLog");
    proc.step(100, [&] { modWizard::appendLine(backupLogPath(), line); });
    auto* list = control<QListWidget>("lstSkipped");
    proc.step(102, [&] {
        if (!fileOnly) list->addItem(modWizard::listLine(line));
    });
    Procedure silent("Stowfold.frmBackup.WriteLog", Procedure::Mode::Silent);
    silent.step(104, [&] {
        if (list->count() > 500) delete list->takeItem(0);
        list->setCurrentRow(list->count() - 1);
        platform::ui::DoEvents();
    });
}

QString frmBackup::songLabel(const QString& fileName, const QString& fallback) {
    // Only files named as a kind of song go to the tag library: for any other file its look
    // at the contents costs more than copying a small file, and the iPod keeps its songs
    // under their kinds' names. A WAV file never gives a label.
    static const QStringList kSongs = {"mp3", "mp2", "m4a", "m4b", "m4p",  "mp4", "aac",
                                       "wma", "asf", "ogg", "oga", "opus", "spx", "flac",
                                       "ape", "mpc", "wv",  "aif", "aiff", "tta"};
    const qsizetype dot = fileName.lastIndexOf('.');
    if (dot < 0 || fileName.indexOf('\\', dot) >= 0 ||
        !kSongs.contains(fileName.mid(dot + 1), Qt::CaseInsensitive)) {
        miFileFormat = 0;
        return fallback;
    }
    QString path = fileName;
    miFileFormat = static_cast<qint16>(modAudioGenie::gAudioGenie->AUDIOAnalyzeFile(path));
    if (miFileFormat != 0 && miFileFormat != 5 &&
        !modAudioGenie::gAudioGenie->AUDIOTitle().isEmpty())
        return "'" + modAudioGenie::gAudioGenie->AUDIOTitle() + "' from album '" +
               modAudioGenie::gAudioGenie->AUDIOAlbum() + "'";
    return fallback;
}

// Runs on the zip control's worker: the tag lookup stays off the window's thread, and the
// window shows the label at its next batch.
void frmBackup::XceedZip1_ZipPreprocessingFile(const QString& fileName, QString& comment) {
    Procedure proc("Stowfold.frmBackup.XceedZip1_ZipPreprocessingFile", Procedure::Mode::Silent);
    QString label = fileName;
    proc.step(100, [&] { label = songLabel(fileName, fileName); });
    proc.step(102, [&] {
        comment = label;
        const QString prefix = msSourceDrive + "\\";
        const QString entry = fileName.startsWith(prefix, Qt::CaseInsensitive)
                                  ? fileName.mid(prefix.size())
                                  : fileName;
        QMutexLocker lock(&labelsLock_);
        latestLabel_ = label;
        // A song's label is kept for its file events; a file's own name needs no keeping.
        if (label != fileName) labels_.insert(entry, label);
    });
}

void frmBackup::XceedZip1_FileStatus(const QString& name, int percent) {
    Procedure proc("Stowfold.frmBackup.XceedZip1_FileStatus");
    if (name != msCurrentFile) {
        msCurrentFile = name;
        QString label = name;
        proc.step(100, [&] {
            // The label the entry's event found; the lookup is not made again.
            QMutexLocker lock(&labelsLock_);
            label = labels_.value(name, name);
            latestLabel_ = label;
        });
        proc.step(104, [&] {
            WriteLog(mbVerifying ? "Verify file " + name + "(" + label + ") in archive."
                                 : "Adding file " + name + "(" + label + ") to archive.",
                     true);
        });
    }
    proc.step(108, [&] { control<QProgressBar>("stbProgFile")->setValue(percent); });
}

void frmBackup::XceedZip1_GlobalStatus(int percent) {
    control<QProgressBar>("stbProg")->setValue(percent);
}

void frmBackup::XceedZip1_WritingZipContentsStatus(int percent) {
    control<QProgressBar>("stbProgFile")->setValue(percent);
}

void frmBackup::XceedZip1_MovingTempFileStatus(int percent) {
    control<QLabel>("lblFileName")
        ->setText("Moving data into archive (" + QString::number(percent) + "%)");
    control<QProgressBar>("stbProgFile")->setValue(percent);
    platform::ui::DoEvents();
}

void frmBackup::XceedZip1_SkippingFile(const QString& name, int reason) {
    WriteLog("Skipping " + name + ": " +
             ZipControl::description(platform::zip::kind::Skipping, reason));
}

void frmBackup::XceedZip1_Warning(const QString& name, int code) {
    WriteLog("Warning: " + name + " - " +
             ZipControl::description(platform::zip::kind::Warning, code));
    platform::ui::DoEvents();
}

void frmBackup::XceedZip1_TestingFile(const QString& name, const QString& comment) {
    // Shown at the next batch: the events come in thousands a second.
    QMutexLocker lock(&labelsLock_);
    latestLabel_ = comment.trimmed().isEmpty() ? name : comment;
}

void frmBackup::XceedZip1_ProcessCompleted(int result) {
    const QString text = ZipControl::description(platform::zip::kind::Result, result);
    switch (zip_.currentOperation()) {
        case platform::zip::operation::Zipping:
            msCompletionText += "Backup completed: " + text;
            break;
        case platform::zip::operation::Unzipping:
            msCompletionText += "Restore completed: " + text;
            break;
        case platform::zip::operation::Removing:
            msCompletionText += "Removing completed: " + text;
            break;
        case platform::zip::operation::Testing:
            msCompletionText += "Verify completed: " + text;
            break;
    }
}

void frmBackup::XceedZip1_InsertDisk(int diskNumber, bool& inserted) {
    if (diskNumber == 0) {
        inserted = MsgBox(
                       "This zip file is part of a multiple disks zip file. Please insert the "
                       "last disk of the set.",
                       mb::OkCancel | mb::Information) == mb::Ok;
        return;
    }
    const auto space = modWizard::freeSpace(folderText().trimmed().left(2));
    if (space && *space > 10000) {
        inserted = true;
        return;
    }
    inserted = MsgBox("Please insert disk #" + QString::number(diskNumber),
                      mb::OkCancel | mb::Information) == mb::Ok;
}

void frmBackup::XceedZip1_InvalidPassword() {
    MsgBox("The password is not correct.  Please enter a password for this backup:", mb::OkOnly,
           "Invalid archive password");
}

void frmBackup::cmdVerify_Click() {
    Procedure proc("Stowfold.frmBackup.cmdVerify_Click");
    proc.step(100, [&] { WriteLog("About to start file verification, please wait..."); });
    proc.step(102, [&] {
        control<QLabel>("Label3(5)")->setText("Verify file:");
        platform::ui::DoEvents();
    });
    platform::zip::Request request;
    proc.step(104, [&] {
        request.password = control<QLineEdit>("txtPassword")->text().trimmed();
        request.archivePath = msArchivePath;
    });
    int result = 0;
    proc.step(106, [&] { result = zip_.testZipFile(request).code; });
    proc.step(108, [&] {
        if (result != 0)
            WriteLog("Verify completed with Error # " + QString::number(result) +
                     " occurred. Description: " +
                     ZipControl::description(platform::zip::kind::Result, result));
    });
}

void frmBackup::cmdabort_Click() {
    Procedure proc("Stowfold.frmBackup.cmdabort_Click");
    if (MsgBox("Are you sure you wish to cancel the backup?", mb::YesNo, "Warning") != mb::Yes)
        return;
    proc.step(100, [&] { zip_.requestAbort(); });
    proc.step(102, [&] { WriteLog("User aborting backup."); });
    proc.step(104, [&] {
        froff();
        showPage("frBG");
        control<QPushButton>("cmdAbort")->hide();
        control<QPushButton>("cmdClose")->show();
        modForms::startForm().show();
        hide();
    });
}

void frmBackup::cmdClose_Click() {
    close();
}

void frmBackup::closeEvent(QCloseEvent* event) {
    zip_.requestAbort();
    event->accept();
    modWizard::gEndProgram();
}
