/*
 * Leads the user through the backup's pages, turns their fields into BackupJob::Inputs and shows
 * the run, while job_ does the zipping. Form_Load fills the fields from the settings, and
 * S1Next_Click checks the name and folder. Command3_Click arms a timer whose tick reaches
 * cmdStart_Click, where the inputs are checked, saved and handed to the job. From then until the
 * job's finished signal, log lines are queued and a second timer writes them out with the
 * progress, so the window is not redrawn for each file.
 */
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

namespace {
// Makes one folder level, as the folder text names it; an existing folder or a missing
// parent leaves things as they are.
void makeFolder(QString folder) {
    folder = folder.trimmed();
    if (folder.endsWith('\\')) folder.chop(1);
    if (folder.isEmpty()) return;
    // One level is made at most: for "D:\a\b" with "D:\a" missing, mkdir fails and nothing is
    // created. Callers that need the folder must test for it afterwards.
    if (auto native = platform::fs::toNative(folder.toStdString()))
        QDir().mkdir(QString::fromStdString(native->string()));
}
}  // namespace

frmBackup::frmBackup(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint) {
    // Has to come first: the connections below use the control pointers that this call fills in.
    wizardLayout::build(*this, static_cast<Controls&>(*this));

    auto click = [this](QPushButton* button, void (frmBackup::*handler)()) {
        connect(button, &QPushButton::clicked, this, handler);
    };
    connect(BGcmdNext, &QPushButton::clicked, this, [this] {
        froff();
        showPage(frStep1);
    });
    connect(S1back, &QPushButton::clicked, this, [this] {
        froff();
        showPage(frBG);
    });
    connect(S2Back, &QPushButton::clicked, this, [this] {
        froff();
        showPage(frStep1);
    });
    click(S1Next, &frmBackup::S1Next_Click);
    click(Command3, &frmBackup::Command3_Click);
    click(cmdSelectFolder, &frmBackup::cmdSelectFolder_Click);
    click(Command2, &frmBackup::Command2_Click);
    click(cmdAbort, &frmBackup::cmdabort_Click);
    click(cmdClose, &frmBackup::cmdClose_Click);
    // Cancel closes the window and so goes through closeEvent, which leaves the whole program;
    // cmdabort_Click is the way back to the start window.
    for (QPushButton* cancel : {can1, can2, canbg})
        connect(cancel, &QPushButton::clicked, this, [this] { close(); });
    connect(&tmrStart_, &platform::ui::IntervalTimer::Timer, this, &frmBackup::tmrStart_Timer);
    flushTimer_ = new QTimer(this);
    // In milliseconds: during a run the bars, the label and the log are brought up to date about
    // five times a second.
    flushTimer_->setInterval(200);
    connect(flushTimer_, &QTimer::timeout, this, &frmBackup::flushLog);

    job_.setAnswerer([](const QString& text, int buttons, const QString& caption) {
        return MsgBox(text, buttons, caption);
    });
    connect(&job_, &BackupJob::log, this, &frmBackup::WriteLog);
    connect(&job_, &BackupJob::movingArchive, this, [this](int percent) {
        lblFileName->setText("Moving data into archive (" + QString::number(percent) + "%)");
        stbProgFile->setValue(percent);
    });
    connect(&job_, &BackupJob::verifyStarted, this,
            [this] { lblFileCaption->setText("Verify file:"); });
    connect(&job_, &BackupJob::finished, this, &frmBackup::runEnded);
}

QString frmBackup::folderText() const {
    return txtBackupFolder->text();
}

// Hides all the pages, since showPage hides nothing itself. Call it before showPage, or two pages
// are visible together.
void frmBackup::froff() {
    for (QWidget* page : {frBG, frStep1, frStep2, frStep3, frProgress}) page->hide();
}

void frmBackup::showPage(QWidget* page) {
    page->show();
}

void frmBackup::Form_Load() {
    Procedure proc("Stowfold.frmBackup.Form_Load");
    auto& store = modWizard::settings();
    proc.step(100, [&] {
        froff();
        showPage(frBG);
        cmdClose->hide();
    });
    // Comes before the folder steps because Command2_Click, which they may call, passes
    // msSourceFolder to the search for the largest free drive.
    proc.step(102, [&] { GetSourceDrive(); });
    proc.step(104, [&] {
        txtBackupFolder->setText(
            store.value(settings::kBackupTo.section(), settings::kBackupTo.key()));
    });
    proc.step(106, [&] {
        if (folderText().isEmpty()) {
            Command2_Click();
            return;
        }
        // The first two characters are the drive, "D:" of "D:\Stowfolds". When its free space
        // cannot be read, the saved folder gives way to the suggested one.
        const auto space = modWizard::freeSpace(folderText().left(2));
        if (space)
            lblBackupFreeSpace->setText(SetBytes(*space));
        else
            Command2_Click();
    });
    proc.step(108, [&] {
        txtName->setText(store.value(settings::kBackupName.section(), settings::kBackupName.key(),
                                     settings::kBackupName.fallback()));
        txtPassword->setText(modWizard::loadPassword());
    });
    proc.step(110, [&] {
        // A choice the settings name that is none of the four leaves the page as it is.
        const auto choice = [](const QString& value) {
            bool ok = false;
            const int i = value.toInt(&ok);
            // Comparing with the number written back refuses other spellings that toInt accepts:
            // "2" gives 2, while "02" also parses as 2 but differs from "2" and gives -1.
            return ok && i >= 0 && i < 4 && value == QString::number(i) ? i : -1;
        };
        const int type =
            choice(store.value(settings::kBackupType.section(), settings::kBackupType.key(),
                               settings::kBackupType.fallback()));
        const int level = choice(store.value(settings::kBackupCompression.section(),
                                             settings::kBackupCompression.key(),
                                             settings::kBackupCompression.fallback()));
        if (type >= 0) optBackupType[type]->setChecked(true);
        if (level >= 0) optCompression[level]->setChecked(true);
        chkVerify->setChecked(store.value(settings::kBackupVerify.section(),
                                          settings::kBackupVerify.key(),
                                          settings::kBackupVerify.fallback()) == "True");
    });
    proc.step(112, [&] {
        lstSkipped->clear();
        // No batch is on yet, so this line goes straight to the log file. Its path is built from
        // the folder and name fields, which is why they are filled first.
        WriteLog("Welcome to Mellowin backup.");
    });
    // move() places the top left corner, so half the window is taken off the screen's centre:
    // centre (960, 520) less window centre (300, 200) puts the corner at (660, 320).
    if (auto* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

QString frmBackup::GetDriveStrings() {
    return ModMainCode::GetDriveStrings();
}

// When no drive is found, both members keep what they held. The folder is remembered with the
// letter so that BackupJob::check can tell when the letter has come to stand for another folder.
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

// Also run by Form_Load when the saved folder is of no use. It just fills in the text, such as
// "D:\Stowfolds" for letter "D"; the folder is made later, by S1Next_Click or Command3_Click.
void frmBackup::Command2_Click() {
    Procedure proc("Stowfold.frmBackup.Command2_Click");
    proc.step(100, [&] {
        const auto best = modWizard::largestFreeDrive(msSourceFolder);
        txtBackupFolder->setText(best.letter + ":\\Stowfolds");
        lblBackupFreeSpace->setText(SetBytes(best.bytes));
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
        txtBackupFolder->setText(path);
        const auto space = modWizard::freeSpace(folderText().trimmed().left(2));
        // A drive whose free space cannot be read is shown as having 0 bytes; the picked folder is
        // kept all the same.
        lblBackupFreeSpace->setText(SetBytes(space.value_or(0)));
    });
}

void frmBackup::S1Next_Click() {
    Procedure proc("Stowfold.frmBackup.S1Next_Click", Procedure::Mode::Silent);
    proc.step(100, [&] {
        if (txtName->text().trimmed().isEmpty()) {
            MsgBox("Backup name must be entered.");
            txtName->setFocus();
            return;
        }
        // The name becomes a file name beside the backup folder, never a path of its own.
        if (!modWizard::isPlainFileName(txtName->text())) {
            MsgBox("The backup name cannot contain any of these characters: \\ / : * ? \" < > |");
            txtName->setFocus();
            return;
        }
        QString folder = folderText().trimmed();
        if (folder.endsWith('\\')) folder.chop(1);
        // Made before the test below, so a suggested folder that does not exist yet passes without
        // the user creating it. The test still catches a missing parent or a drive that refuses
        // the folder.
        makeFolder(folder);
        if (!ModMainCode::FolderExists(folder)) {
            MsgBox(
                "Backup folder must exist!\nClick on the button with the open folder icon and "
                "select or create a folder to place the backup.");
            return;
        }
        froff();
        showPage(frStep2);
    });
}

void frmBackup::Command3_Click() {
    Procedure proc("Stowfold.frmBackup.Command3_Click", Procedure::Mode::Silent);
    proc.step(100, [&] { WriteLog("Starting backup."); });
    proc.step(102, [&] { makeFolder(folderText()); });
    proc.step(104, [&] {
        froff();
        showPage(frProgress);
        cmdAbort->show();
        cmdClose->hide();
        // The run is left to the timer's tick, so this handler returns first and the progress page
        // can be painted before the work of starting begins.
        tmrStart_.setEnabled(true);
    });
}

void frmBackup::tmrStart_Timer() {
    // Switched off first so that one click gives one start. While an earlier run is still ending,
    // the timer is switched on again and the test repeats at the next tick.
    tmrStart_.setEnabled(false);
    // A run aborted a moment ago may still be winding down: this one starts once it is over.
    if (job_.running()) {
        tmrStart_.setEnabled(true);
        return;
    }
    cmdStart_Click();
}

BackupJob::Inputs frmBackup::inputs() const {
    BackupJob::Inputs in;
    in.sourceDrive = msSourceDrive;
    in.sourceFolder = msSourceFolder;
    in.backupFolder = folderText();
    in.name = txtName->text();
    in.password = txtPassword->text();
    // The button's index is passed on, not a zip level; the job looks the level up, so index 2
    // becomes level 6. With no button checked, the default of 0 stands.
    for (int i = 0; i < 4; ++i)
        if (optCompression[i]->isChecked()) in.compression = i;
    in.verify = chkVerify->isChecked();
    return in;
}

void frmBackup::cmdStart_Click() {
    // Without this test a second call would remove the running job's log file and begin a new
    // batch before job_.start refused it.
    if (job_.running()) return;
    Procedure proc("Stowfold.frmBackup.cmdStart_Click");
    auto& store = modWizard::settings();
    BackupJob::Inputs in = inputs();
    // check tells the user itself why a run cannot start, so a refusal needs no message here. It
    // may also put a newer drive letter into the inputs.
    const bool go = job_.check(in) == BackupJob::Outcome::Done;
    msSourceDrive = in.sourceDrive;
    if (go) {
        proc.step(106, [&] {
            store.setValue(settings::kBackupTo.section(), settings::kBackupTo.key(), folderText());
            store.setValue(settings::kBackupName.section(), settings::kBackupName.key(),
                           txtName->text());
            modWizard::savePassword(txtPassword->text());
            QString type = "0";
            for (int i = 0; i < 4; ++i)
                if (optBackupType[i]->isChecked()) type = QString::number(i);
            store.setValue(settings::kBackupType.section(), settings::kBackupType.key(), type);
            store.setValue(settings::kBackupCompression.section(),
                           settings::kBackupCompression.key(), QString::number(in.compression));
            store.setValue(settings::kBackupVerify.section(), settings::kBackupVerify.key(),
                           in.verify ? "True" : "False");
        });
        proc.step(108, [&] {
            store.setValue(settings::kBackupSourceDrive.section(),
                           settings::kBackupSourceDrive.key(), msSourceDrive);
            store.setValue(settings::kBackupSourceFolder.section(),
                           settings::kBackupSourceFolder.key(), msSourceFolder);
        });
        // Only the old log goes here: the old archive stays until the new one is complete
        // and is then replaced by it.
        Procedure cleanup("Stowfold.frmBackup.cmdStart_Click", Procedure::Mode::Silent);
        cleanup.step(114, [&] {
            if (auto native = platform::fs::toNative(backupLogPath().toStdString()))
                QFile::remove(QString::fromStdString(native->string()));
        });
        // Batching is on before the job starts, so its first lines are queued too. The job was
        // idle above, so start takes the run, and the finished signal leads to runEnded, which
        // ends the batch.
        beginBatch();
        job_.start(in);
        return;
    }
    // A refused run sends no finished signal, so the buttons are put right here as runEnded would
    // do it.
    proc.step(122, [&] {
        cmdAbort->hide();
        cmdClose->show();
        lblFileName->clear();
    });
}

void frmBackup::runEnded() {
    Procedure proc("Stowfold.frmBackup.cmdStart_Click");
    // Must precede the resets below: its last flush writes the job's progress into the bars and
    // may set the file label, which would undo them.
    endBatch();
    proc.step(120, [&] {
        stbProg->setValue(0);
        stbProgFile->setValue(0);
    });
    proc.step(122, [&] {
        cmdAbort->hide();
        cmdClose->show();
        lblFileName->clear();
    });
}

// Built from the fields at each call, while the job keeps the copy it was started with; editing
// the folder or name field moves the log from the next write on.
QString frmBackup::backupLogPath() const {
    return BackupJob::logPath(inputs());
}

void frmBackup::beginBatch() {
    batching_ = true;
    flushTimer_->start();
}

void frmBackup::flushLog() {
    const modWizard::RunProgress progress = job_.progress();
    stbProgFile->setValue(progress.file);
    stbProg->setValue(progress.total);
    const QString label = job_.latestLabel();
    // Setting the text just on a change spares redraws, and lets the "Moving data into archive"
    // text stay while the job's label remains the same.
    if (label != shownLabel_) {
        shownLabel_ = label;
        lblFileName->setText(shownLabel_);
    }
    modWizard::flushPendingLog(
        QStringLiteral("Stowfold.frmBackup.WriteLog"), [this] { return backupLogPath(); },
        pendingFile_, pendingList_, lstSkipped);
}

// The queue is flushed before batching_ is cleared, so lines queued earlier reach the log ahead of
// later ones that WriteLog writes directly.
void frmBackup::endBatch() {
    flushTimer_->stop();
    flushLog();
    batching_ = false;
}

// During a batch the line is queued for flushLog; otherwise it goes to the file and the list at
// once. Lines marked fileOnly reach the file but not the list.
void frmBackup::WriteLog(const QString& text, bool fileOnly) {
    const QString line = modWizard::logLine(text);
    if (batching_) {
        pendingFile_ << line;
        if (!fileOnly) pendingList_ << modWizard::listLine(line);
        return;
    }
    Procedure proc("Stowfold.frmBackup.WriteLog");
    proc.step(100, [&] { modWizard::appendLine(backupLogPath(), line); });
    proc.step(102, [&] {
        if (!fileOnly) lstSkipped->addItem(modWizard::listLine(line));
    });
    Procedure silent("Stowfold.frmBackup.WriteLog", Procedure::Mode::Silent);
    silent.step(104, [&] {
        // Keeps the list at 500 rows: the 501st pushes out the oldest. takeItem hands the item to
        // the caller, hence the delete.
        if (lstSkipped->count() > 500) delete lstSkipped->takeItem(0);
        lstSkipped->setCurrentRow(lstSkipped->count() - 1);
    });
}

void frmBackup::cmdabort_Click() {
    Procedure proc("Stowfold.frmBackup.cmdabort_Click");
    if (MsgBox("Are you sure you wish to cancel the backup?", mb::YesNo, "Warning") != mb::Yes)
        return;
    proc.step(100, [&] { job_.cancel(); });
    // The job stops some time after cancel returns, so during a run this line joins the queue and
    // is written by a later flush.
    proc.step(102, [&] { WriteLog("User aborting backup."); });
    proc.step(104, [&] {
        froff();
        showPage(frBG);
        cmdAbort->hide();
        cmdClose->show();
        modForms::startForm().show();
        // Hidden, not closed, because closeEvent would end the program. The window lives on to
        // receive the job's finished signal, and the next run waits for that in tmrStart_Timer.
        hide();
    });
}

void frmBackup::cmdClose_Click() {
    close();
}

void frmBackup::closeEvent(QCloseEvent* event) {
    // Asks a run to stop without waiting for it; the close is accepted at once and gEndProgram is
    // called last.
    job_.cancel();
    event->accept();
    modWizard::gEndProgram();
}
