#include "backup/wizard/frm_restore.h"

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

#include "backup/wizard/forms.h"
#include "backup/wizard/frm_backup.h"
#include "backup/wizard/frm_start.h"
#include "backup/wizard/layout.h"
#include "backup/wizard/wizard_support.h"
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
const QStringList kPages = {"fr1", "fr2", "fr3", "frStatus"};
// The folders every iPod has, made before an extraction so that the device is usable even
// when the archive leaves some of them out.
const char* const kIPodFolders[] = {
    "\\iPod_Control",
    "\\Calendars",
    "\\Contacts",
    "\\Notes",
    "\\Recordings",
    "\\iPod_Control\\Music",
    "\\iPod_Control\\Games_RO",
    "\\iPod_Control\\Artwork",
    "\\iPod_Control\\Tones",
    "\\iPod_Control\\iTunes",
    "\\iPod_Control\\Device",
};
}  // namespace

frmRestore::frmRestore(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint) {
    controls_ = wizardLayout::buildControls(this, wizardLayout::frmRestoreLayout());
    auto page = [this](const char* button, const char* target) {
        connect(control<QPushButton>(button), &QPushButton::clicked, this, [this, target] {
            fOFF();
            showPage(target);
        });
    };
    page("cmdNext", "fr2");
    page("Command3", "fr1");
    page("Command2", "fr3");
    page("Command5", "fr2");
    control<QPushButton>("cmdPrev")->setEnabled(false);
    auto click = [this](const char* name, void (frmRestore::*handler)()) {
        connect(control<QPushButton>(name), &QPushButton::clicked, this, handler);
    };
    click("cmdBrowseCatalogs", &frmRestore::cmdBrowseCatalogs_Click);
    click("cmdBrowseAltLocation", &frmRestore::cmdBrowseAltLocation_Click);
    click("cmdCancel", &frmRestore::cmdCancel_Click);
    click("cmdRestore", &frmRestore::cmdRestore_Click);
    click("cmdAbort", &frmRestore::cmdAbort_Click);
    click("cmdClose", &frmRestore::cmdClose_Click);
    control<QRadioButton>("optOriginalLocation")->setChecked(true);
    connect(&tmrRestore_, &platform::ui::IntervalTimer::Timer, this, &frmRestore::tmrRestore_Timer);
    flushTimer_ = new QTimer(this);
    flushTimer_->setInterval(200);
    connect(flushTimer_, &QTimer::timeout, this, &frmRestore::flushLog);

    connect(&zip_, &ZipControl::UnzipPreprocessingFile64, this,
            &frmRestore::XceedZip1_UnzipPreprocessingFile);
    connect(&zip_, &ZipControl::FileStatus64, this, &frmRestore::XceedZip1_FileStatus64);
    connect(&zip_, &ZipControl::GlobalStatus64, this, &frmRestore::XceedZip1_GlobalStatus);
    connect(&zip_, &ZipControl::WritingZipContentsStatus, this,
            &frmRestore::XceedZip1_WritingZipContentsStatus);
    connect(&zip_, &ZipControl::MovingTempFileStatus, this,
            &frmRestore::XceedZip1_MovingTempFileStatus);
    connect(&zip_, &ZipControl::SkippingFile64, this, &frmRestore::XceedZip1_SkippingFile);
    connect(&zip_, &ZipControl::Warning, this, &frmRestore::XceedZip1_Warning);
    connect(&zip_, &ZipControl::ProcessCompleted64, this,
            [this](int processed, int skipped, qint32 low, qint32 high, int) {
                XceedZip1_ProcessCompleted64(processed, skipped, low, high);
            });
    connect(&zip_, &ZipControl::InsertDisk, this, &frmRestore::XceedZip1_InsertDisk,
            Qt::DirectConnection);
    connect(&zip_, &ZipControl::InvalidPassword, this, &frmRestore::XceedZip1_InvalidPassword);
}

void frmRestore::fOFF() {
    for (const QString& page : kPages) controls_.value(page)->hide();
}

void frmRestore::showPage(const QString& page) {
    controls_.value(page)->show();
}

QString frmRestore::GetSourceDrive() {
    return modWizard::findSourceDrive();
}

double frmRestore::GetDoubleFromTwoLongs(qint32 high, qint32 low) {
    return modWizard::GetDoubleFromTwoLongs(high, low);
}

void frmRestore::Form_Load() {
    Procedure proc("Stowfold.frmRestore.Form_Load");
    auto& store = modWizard::settings();
    proc.step(100, [&] {
        fOFF();
        showPage("fr1");
        control<QPushButton>("cmdClose")->hide();
    });
    QString found;
    proc.step(102, [&] { found = GetSourceDrive(); });
    proc.step(104, [&] {
        // The iPod of the last backup is found again by its folder; a stored letter alone
        // may name another device by now, so without that folder the iPod found now counts.
        const QString drive = modWizard::driveOfFolder(store.value(
            settings::kBackupSourceFolder.section(), settings::kBackupSourceFolder.key()));
        modWizard::gRestoreDrive = drive.isEmpty() ? found : drive;
    });
    QString folder;
    proc.step(106, [&] {
        folder = store.value(settings::kBackupTo.section(), settings::kBackupTo.key()).trimmed();
        if (!folder.endsWith('\\')) folder += '\\';
    });
    proc.step(108, [&] {
        control<QLineEdit>("txtBackupSet")
            ->setText(folder + store.value(settings::kBackupName.section(),
                                           settings::kBackupName.key(),
                                           settings::kBackupName.fallback()));
    });
    proc.step(110, [&] { control<QLineEdit>("txtAltTree")->setText(modWizard::gRestoreDrive); });
    proc.step(112, [&] { control<QLineEdit>("txtPassword")->setText(modWizard::loadPassword()); });
    proc.step(114, [&] { WriteLog("Welcome to Mellowin Restore."); });
    if (auto* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

void frmRestore::cmdBrowseCatalogs_Click() {
    Procedure proc("Stowfold.frmRestore.cmdBrowseCatalogs_Click");
    proc.step(100, [&] {
        const QString preset = modWizard::settings().value(settings::kBackupName.section(),
                                                           settings::kBackupName.key(),
                                                           settings::kBackupName.fallback());
        const QString chosen =
            platform::ui::Dialogs::instance().openFile(QString(), "All (*.*)|*.*", preset);
        if (!chosen.isEmpty()) control<QLineEdit>("txtBackupSet")->setText(chosen);
    });
}

void frmRestore::cmdBrowseAltLocation_Click() {
    Procedure proc("Stowfold.frmRestore.cmdBrowseAltLocation_Click");
    proc.step(100, [&] {
        // The picker belongs to the backup window, which is loaded for it when needed.
        modForms::backupForm();
        QString path =
            platform::ui::Dialogs::instance().pickFolder("Browsing Select backup folder");
        if (path.isEmpty()) return;
        if (!path.endsWith('\\')) path += '\\';
        control<QLineEdit>("txtAltTree")->setText(path);
        platform::ui::DoEvents();
    });
}

void frmRestore::cmdCancel_Click() {
    modForms::startForm().show();
    close();
}

void frmRestore::cmdRestore_Click() {
    fOFF();
    showPage("frStatus");
    tmrRestore_.setEnabled(true);
}

void frmRestore::tmrRestore_Timer() {
    Procedure run("Stowfold.frmRestore.tmrRestore_Timer", Procedure::Mode::Silent);
    run.step(100, [&] { tmrRestore_.setEnabled(false); });
    run.step(102, [&] {
        control<QPushButton>("cmdAbort")->show();
        control<QPushButton>("cmdClose")->hide();
    });
    platform::zip::Request request;
    run.step(104, [&] { request.password = control<QLineEdit>("txtPassword")->text().trimmed(); });
    const bool original = control<QRadioButton>("optOriginalLocation")->isChecked();
    run.step(106, [&] {
        request.targetFolder =
            original ? modWizard::gRestoreDrive : control<QLineEdit>("txtAltTree")->text();
    });
    auto* set = control<QLineEdit>("txtBackupSet");
    run.step(108, [&] {
        if (set->text().right(4).toLower() != ".zip") set->setText(set->text() + ".zip");
    });
    run.step(110, [&] { request.archivePath = set->text().trimmed(); });
    run.step(112, [&] { WriteLog("Starting restore."); });
    int result = 0;
    run.step(114, [&] {
        // Nothing is made or written unless the archive can be restored: a restore drive,
        // an archive that opens, names that stay inside the target, the password, the room.
        if (modWizard::gRestoreDrive.trimmed().isEmpty() && original) {
            result = platform::zip::result::NoTargetFolder;
            return;
        }
        beginBatch();
        result = zip_.checkArchive(request).code;
        if (result != 0) return;
        if (!modWizard::gRestoreDrive.trimmed().isEmpty())
            for (const char* folder : kIPodFolders)
                if (auto native = platform::fs::toNative(
                        (modWizard::gRestoreDrive + QString::fromLatin1(folder)).toStdString()))
                    QDir().mkdir(QString::fromStdString(native->string()));
        result = zip_.unzip(request).code;
    });
    endBatch();
    run.step(116, [&] {
        latestLabel_ = shownLabel_ = QString();
        control<QLabel>("lblFileName")->clear();
    });
    run.step(118, [&] {
        if (result == platform::zip::result::FilesSkipped)
            WriteLog("Restore incomplete. " +
                     ZipControl::description(platform::zip::kind::Result, result));
        else if (result != 0)
            WriteLog("Unsuccessful restore. Error # " + QString::number(result) +
                     " occurred. Description: " +
                     ZipControl::description(platform::zip::kind::Result, result));
        else
            WriteLog("Restore complete.");
    });
    run.step(120, [&] {
        control<QPushButton>("cmdAbort")->hide();
        control<QPushButton>("cmdClose")->show();
    });
}

QString frmRestore::restoreLogPath() const {
    return modWizard::restoreLogPath(control<QLineEdit>("txtBackupSet")->text());
}

void frmRestore::beginBatch() {
    batching_ = true;
    flushTimer_->start();
}

void frmRestore::flushLog() {
    if (latestLabel_ != shownLabel_) {
        shownLabel_ = latestLabel_;
        control<QLabel>("lblFileName")->setText(shownLabel_);
    }
    modWizard::flushPendingLog(
        QStringLiteral("Stowfold.frmRestore.WriteLog"), [this] { return restoreLogPath(); },
        pendingFile_, pendingList_, control<QListWidget>("lstSkipped"));
}

void frmRestore::endBatch() {
    flushTimer_->stop();
    flushLog();
    batching_ = false;
}

void frmRestore::WriteLog(const QString& text, bool fileOnly) {
    const QString line = modWizard::logLine(text);
    if (batching_) {
        pendingFile_ << line;
        if (!fileOnly) pendingList_ << modWizard::listLine(line);
        return;
    }
    Procedure proc("Stowfold.frmRestore.WriteLog");
    proc.step(100, [&] { modWizard::appendLine(restoreLogPath(), line); });
    auto* list = control<QListWidget>("lstSkipped");
    proc.step(102, [&] {
        if (!fileOnly) list->addItem(modWizard::listLine(line));
    });
    Procedure silent("Stowfold.frmRestore.WriteLog", Procedure::Mode::Silent);
    silent.step(104, [&] {
        if (list->count() > 500) delete list->takeItem(0);
        list->setCurrentRow(list->count() - 1);
        platform::ui::DoEvents();
    });
}

void frmRestore::XceedZip1_UnzipPreprocessingFile(const QString& name, const QString& comment) {
    // Shown at the next batch: the events come in thousands a second.
    latestLabel_ = comment.isEmpty() ? name : comment;
    if (!batching_) flushLog();
}

void frmRestore::XceedZip1_FileStatus64(const QString& name, qint32 sizeLow, qint32 sizeHigh,
                                        qint32 compressedLow, qint32 compressedHigh, int percent,
                                        bool finished) {
    Procedure proc("Stowfold.frmRestore.XceedZip1_FileStatus64");
    proc.step(100, [&] { control<QProgressBar>("stbProgFile")->setValue(percent); });
    if (name != msCurrentFile) {
        msCurrentFile = name;
        proc.step(102, [&] {
            latestLabel_ = name;
            if (!batching_) flushLog();
        });
        proc.step(104, [&] {
            WriteLog("Restore file " + name + " (" +
                         modWizard::SetBytes(GetDoubleFromTwoLongs(compressedHigh, compressedLow)) +
                         ") compressed.",
                     true);
        });
    }
    if (finished)
        proc.step(106, [&] {
            WriteLog("Restored file " + name + " (" +
                         modWizard::SetBytes(GetDoubleFromTwoLongs(sizeHigh, sizeLow)) + "). ",
                     true);
        });
}

void frmRestore::XceedZip1_GlobalStatus(int percent) {
    control<QProgressBar>("stbProg")->setValue(percent);
}

void frmRestore::XceedZip1_WritingZipContentsStatus(int percent) {
    control<QProgressBar>("stbProgFile")->setValue(percent);
}

void frmRestore::XceedZip1_MovingTempFileStatus(int percent) {
    control<QLabel>("lblFileName")
        ->setText("Moving data into archive (" + QString::number(percent) + "%)");
    control<QProgressBar>("stbProgFile")->setValue(percent);
    platform::ui::DoEvents();
}

void frmRestore::XceedZip1_SkippingFile(const QString& name, int reason) {
    WriteLog("Skipping " + name + ": " +
             ZipControl::description(platform::zip::kind::Skipping, reason));
}

void frmRestore::XceedZip1_Warning(const QString& name, int code) {
    WriteLog("Warning: " + name + " - " +
             ZipControl::description(platform::zip::kind::Warning, code));
    platform::ui::DoEvents();
}

void frmRestore::XceedZip1_ProcessCompleted64(int processed, int skipped, qint32 totalLow,
                                              qint32 totalHigh) {
    WriteLog("Total files processed: " + QString::number(processed));
    WriteLog("Files skipped: " + QString::number(skipped));
    WriteLog("Total size of restore: " +
             modWizard::SetBytes(GetDoubleFromTwoLongs(totalHigh, totalLow)) + ".");
}

void frmRestore::XceedZip1_InsertDisk(int diskNumber, bool& inserted) {
    const QString text = diskNumber == 0 ? QStringLiteral(
                                               "This zip file is part of a multiple disks zip "
                                               "file. Please insert the last disk of the set.")
                                         : "Please insert disk #" + QString::number(diskNumber);
    inserted = MsgBox(text, mb::OkCancel | mb::Information) == mb::Ok;
}

void frmRestore::XceedZip1_InvalidPassword() {
    MsgBox("The password is not correct.  Please enter a password for this backup:", mb::OkOnly,
           "Invalid archive password");
}

void frmRestore::cmdAbort_Click() {
    Procedure proc("Stowfold.frmRestore.cmdAbort_Click");
    if (MsgBox("Are you sure you wish to cancel the restore?", mb::YesNo, "Warning") != mb::Yes)
        return;
    proc.step(100, [&] {
        fOFF();
        showPage("fr1");
        zip_.requestAbort();
        control<QPushButton>("cmdAbort")->hide();
        control<QPushButton>("cmdClose")->show();
        modForms::startForm().show();
        hide();
    });
}

void frmRestore::cmdClose_Click() {
    close();
}

void frmRestore::closeEvent(QCloseEvent* event) {
    zip_.requestAbort();
    event->accept();
    modWizard::gEndProgram();
}
