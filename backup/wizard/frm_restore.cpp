/*
 * Runs the restore window: its pages lie over one another, and the navigation buttons hide them
 * all before showing one. The Restore button only arms a timer, whose handler collects what the
 * user chose and starts job_. From then on control comes back through the job's signals, which
 * bring log lines, file labels and the end of the run. Between beginBatch and endBatch those lines
 * and labels are held in memory and a second timer shows them in bulk, so the signals never pay
 * for a file write or a repaint each. runEnded makes the last flush and swaps Abort for Close.
 */
#include "backup/wizard/frm_restore.h"

#include <QCloseEvent>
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
#include "platform/registry/settings_store.h"
#include "platform/ui/dialogs/dialogs.h"

using platform::errors::Procedure;
using platform::ui::MsgBox;
namespace mb = platform::ui::mb;

frmRestore::frmRestore(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint) {
    // Has to come first: it fills the control pointers that the connections below use, which are
    // null until then.
    wizardLayout::build(*this, static_cast<Controls&>(*this));

    // The target is captured by value, because the connection outlives this constructor's locals.
    // Hiding all pages before showing one keeps a single page visible whichever button was used.
    auto page = [this](QPushButton* button, QWidget* target) {
        connect(button, &QPushButton::clicked, this, [this, target] {
            fOFF();
            showPage(target);
        });
    };
    page(cmdNext, fr2);
    page(Command3, fr1);
    page(Command2, fr3);
    page(Command5, fr2);
    cmdPrev->setEnabled(false);
    auto click = [this](QPushButton* button, void (frmRestore::*handler)()) {
        connect(button, &QPushButton::clicked, this, handler);
    };
    click(cmdBrowseCatalogs, &frmRestore::cmdBrowseCatalogs_Click);
    click(cmdBrowseAltLocation, &frmRestore::cmdBrowseAltLocation_Click);
    click(cmdCancel, &frmRestore::cmdCancel_Click);
    click(cmdRestore, &frmRestore::cmdRestore_Click);
    click(cmdAbort, &frmRestore::cmdAbort_Click);
    click(cmdClose, &frmRestore::cmdClose_Click);
    // A default choice is needed because the run reads this button alone; the alternate location
    // is whatever leaves it unchecked.
    optOriginalLocation->setChecked(true);
    connect(&tmrRestore_, &platform::ui::IntervalTimer::Timer, this, &frmRestore::tmrRestore_Timer);
    flushTimer_ = new QTimer(this);
    // Five flushes a second at most, however many lines and labels arrive in between.
    flushTimer_->setInterval(200);
    connect(flushTimer_, &QTimer::timeout, this, &frmRestore::flushLog);

    job_.setAnswerer([](const QString& text, int buttons, const QString& caption) {
        return MsgBox(text, buttons, caption);
    });
    connect(&job_, &RestoreJob::log, this, &frmRestore::WriteLog);
    connect(&job_, &RestoreJob::fileLabel, this, &frmRestore::showFileLabel);
    connect(&job_, &RestoreJob::finished, this, &frmRestore::runEnded);
    // Written straight to the label without touching latestLabel_, so flushes leave this text
    // standing until a different file label arrives. The bar, however, is set again from
    // job_.progress() at the next flush.
    connect(&job_, &RestoreJob::movingArchive, this, [this](int percent) {
        lblFileName->setText("Moving data into archive (" + QString::number(percent) + "%)");
        stbProgFile->setValue(percent);
    });
}

void frmRestore::fOFF() {
    for (QWidget* page : {fr1, fr2, fr3, frStatus}) page->hide();
}

void frmRestore::showPage(QWidget* page) {
    page->show();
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
        showPage(fr1);
        // Abort and Close occupy the same place on the status page, so one of them has to be
        // hidden.
        cmdClose->hide();
    });
    // The steps build on each other: the drive found here goes into restoreDrive_, which later
    // fills the alternate location box and is handed to the job as the iPod's drive.
    QString found;
    proc.step(102, [&] { found = GetSourceDrive(); });
    proc.step(104, [&] {
        restoreDrive_ = modWizard::originalLocation(
            store.value(settings::kBackupSourceFolder.section(),
                        settings::kBackupSourceFolder.key()),
            store.value(settings::kBackupSourceDrive.section(), settings::kBackupSourceDrive.key()),
            found);
    });
    QString folder;
    proc.step(106, [&] {
        folder = store.value(settings::kBackupTo.section(), settings::kBackupTo.key()).trimmed();
        // The name is appended directly below, so the folder must end in a backslash: "D:\Backups"
        // and "iPod Backup" give "D:\Backups\iPod Backup".
        if (!folder.endsWith('\\')) folder += '\\';
    });
    proc.step(108, [&] {
        txtBackupSet->setText(folder + store.value(settings::kBackupName.section(),
                                                   settings::kBackupName.key(),
                                                   settings::kBackupName.fallback()));
    });
    proc.step(110, [&] { txtAltTree->setText(restoreDrive_); });
    proc.step(112, [&] { txtPassword->setText(modWizard::loadPassword()); });
    proc.step(114, [&] { WriteLog("Welcome to Mellowin Restore."); });
    // Subtracting the window's own centre turns a centre point into a top left corner: on a 1920
    // by 1040 area a 600 by 400 window goes to (959 - 299, 519 - 199), that is (660, 320).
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
        // A cancelled picker gives an empty name, and the set chosen before then stays.
        if (!chosen.isEmpty()) txtBackupSet->setText(chosen);
    });
}

void frmRestore::cmdBrowseAltLocation_Click() {
    Procedure proc("Stowfold.frmRestore.cmdBrowseAltLocation_Click");
    proc.step(100, [&] {
        // The picker belongs to the backup window, which is loaded for it when needed.
        modForms::backupForm();
        QString path =
            platform::ui::Dialogs::instance().pickFolder("Browsing Select backup folder");
        // Leaves before the backslash is added; otherwise a cancelled picker would replace the
        // box's text with a lone backslash.
        if (path.isEmpty()) return;
        if (!path.endsWith('\\')) path += '\\';
        txtAltTree->setText(path);
    });
}

void frmRestore::cmdCancel_Click() {
    // Shown before close(), so the start window is already up when closeEvent reaches gEndProgram.
    modForms::startForm().show();
    close();
}

void frmRestore::cmdRestore_Click() {
    fOFF();
    showPage(frStatus);
    tmrRestore_.setEnabled(true);
}

void frmRestore::tmrRestore_Timer() {
    Procedure run("Stowfold.frmRestore.tmrRestore_Timer", Procedure::Mode::Silent);
    // The timer repeats, so it is switched off first; left on, it would try to start the run again
    // at the next tick.
    run.step(100, [&] { tmrRestore_.setEnabled(false); });
    // A run aborted a moment ago may still be winding down: this one starts once it is over.
    if (job_.running()) {
        // Armed again, the timer polls until the earlier run has gone.
        tmrRestore_.setEnabled(true);
        return;
    }
    run.step(102, [&] {
        cmdAbort->show();
        cmdClose->hide();
    });
    RestoreJob::Inputs in;
    in.password = txtPassword->text();
    in.ipodDrive = restoreDrive_;
    // With the original location chosen, elsewhere keeps its default and the text in the alternate
    // box is ignored.
    if (!optOriginalLocation->isChecked()) in.elsewhere = txtAltTree->text();
    // The box shows the name the run reads.
    run.step(108, [&] { txtBackupSet->setText(RestoreJob::archiveName(txtBackupSet->text())); });
    in.archive = txtBackupSet->text();
    // Batching starts before the job does, so that whatever start() itself logs is gathered too.
    beginBatch();
    job_.start(in);
}

void frmRestore::runEnded() {
    Procedure run("Stowfold.frmRestore.tmrRestore_Timer", Procedure::Mode::Silent);
    // Comes before the labels are cleared, so the last pending lines and progress are shown first.
    // Clearing both labels afterwards makes the next run's first label count as new even if it
    // names the same file.
    endBatch();
    run.step(116, [&] {
        latestLabel_ = shownLabel_ = QString();
        lblFileName->clear();
    });
    run.step(120, [&] {
        cmdAbort->hide();
        cmdClose->show();
    });
}

QString frmRestore::restoreLogPath() const {
    return modWizard::restoreLogPath(txtBackupSet->text());
}

void frmRestore::beginBatch() {
    batching_ = true;
    flushTimer_->start();
}

void frmRestore::flushLog() {
    const modWizard::RunProgress progress = job_.progress();
    stbProgFile->setValue(progress.file);
    stbProg->setValue(progress.total);
    if (latestLabel_ != shownLabel_) {
        shownLabel_ = latestLabel_;
        lblFileName->setText(shownLabel_);
    }
    modWizard::flushPendingLog(
        QStringLiteral("Stowfold.frmRestore.WriteLog"), [this] { return restoreLogPath(); },
        pendingFile_, pendingList_, lstSkipped);
}

void frmRestore::endBatch() {
    // The timer is stopped and one last flush made by hand; without it, lines gathered since the
    // last tick would stay pending.
    flushTimer_->stop();
    flushLog();
    batching_ = false;
}

void frmRestore::showFileLabel(const QString& text) {
    // Shown at the next batch: the events come in thousands a second.
    latestLabel_ = text;
    if (!batching_) flushLog();
}

void frmRestore::WriteLog(const QString& text, bool fileOnly) {
    // Formed before the batch test, so a line reads the same whether it is written now or
    // gathered. A fileOnly line reaches the log file but not the list on the page.
    const QString line = modWizard::logLine(text);
    if (batching_) {
        pendingFile_ << line;
        if (!fileOnly) pendingList_ << modWizard::listLine(line);
        return;
    }
    Procedure proc("Stowfold.frmRestore.WriteLog");
    proc.step(100, [&] { modWizard::appendLine(restoreLogPath(), line); });
    proc.step(102, [&] {
        if (!fileOnly) lstSkipped->addItem(modWizard::listLine(line));
    });
    Procedure silent("Stowfold.frmRestore.WriteLog", Procedure::Mode::Silent);
    silent.step(104, [&] {
        // A call adds at most one row, so removing one is enough: at 501 rows the oldest goes.
        // takeItem hands over ownership, hence the delete.
        if (lstSkipped->count() > 500) delete lstSkipped->takeItem(0);
        lstSkipped->setCurrentRow(lstSkipped->count() - 1);
    });
}

void frmRestore::cmdAbort_Click() {
    Procedure proc("Stowfold.frmRestore.cmdAbort_Click");
    if (MsgBox("Are you sure you wish to cancel the restore?", mb::YesNo, "Warning") != mb::Yes)
        return;
    proc.step(100, [&] {
        fOFF();
        showPage(fr1);
        // The cancelled run may end later and still call runEnded, which is why tmrRestore_Timer
        // checks running() before it starts another.
        job_.cancel();
        cmdAbort->hide();
        cmdClose->show();
        modForms::startForm().show();
        hide();
    });
}

void frmRestore::cmdClose_Click() {
    close();
}

void frmRestore::closeEvent(QCloseEvent* event) {
    // Cancelled before gEndProgram, so that the job has been told to stop by the time the program
    // is wound up.
    job_.cancel();
    event->accept();
    modWizard::gEndProgram();
}
