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
    WizardDesign::build(*this);

    auto page = [this](QPushButton* button, QWidget* target) {
        connect(button, &QPushButton::clicked, this, [this, target] {
            fOFF();
            showPage(target);
        });
    };
    page(cmdNext_, fr2_);
    page(Command3_, fr1_);
    page(Command2_, fr3_);
    page(Command5_, fr2_);
    cmdPrev_->setEnabled(false);
    auto click = [this](QPushButton* button, void (frmRestore::*handler)()) {
        connect(button, &QPushButton::clicked, this, handler);
    };
    click(cmdBrowseCatalogs_, &frmRestore::cmdBrowseCatalogs_Click);
    click(cmdBrowseAltLocation_, &frmRestore::cmdBrowseAltLocation_Click);
    click(cmdCancel_, &frmRestore::cmdCancel_Click);
    click(cmdRestore_, &frmRestore::cmdRestore_Click);
    click(cmdAbort_, &frmRestore::cmdAbort_Click);
    click(cmdClose_, &frmRestore::cmdClose_Click);
    optOriginalLocation_->setChecked(true);
    connect(&tmrRestore_, &platform::ui::IntervalTimer::Timer, this, &frmRestore::tmrRestore_Timer);
    flushTimer_ = new QTimer(this);
    flushTimer_->setInterval(200);
    connect(flushTimer_, &QTimer::timeout, this, &frmRestore::flushLog);

    job_.setAnswerer([](const QString& text, int buttons, const QString& caption) {
        return MsgBox(text, buttons, caption);
    });
    connect(&job_, &RestoreJob::log, this, &frmRestore::WriteLog);
    connect(&job_, &RestoreJob::fileLabel, this, &frmRestore::showFileLabel);
    connect(&job_, &RestoreJob::finished, this, &frmRestore::runEnded);
    connect(&job_, &RestoreJob::movingArchive, this, [this](int percent) {
        lblFileName_->setText("Moving data into archive (" + QString::number(percent) + "%)");
        stbProgFile_->setValue(percent);
    });
}

void frmRestore::fOFF() {
    for (QWidget* page : {fr1_, fr2_, fr3_, frStatus_}) page->hide();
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
        showPage(fr1_);
        cmdClose_->hide();
    });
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
        if (!folder.endsWith('\\')) folder += '\\';
    });
    proc.step(108, [&] {
        txtBackupSet_->setText(folder + store.value(settings::kBackupName.section(),
                                                    settings::kBackupName.key(),
                                                    settings::kBackupName.fallback()));
    });
    proc.step(110, [&] { txtAltTree_->setText(restoreDrive_); });
    proc.step(112, [&] { txtPassword_->setText(modWizard::loadPassword()); });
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
        if (!chosen.isEmpty()) txtBackupSet_->setText(chosen);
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
        txtAltTree_->setText(path);
    });
}

void frmRestore::cmdCancel_Click() {
    modForms::startForm().show();
    close();
}

void frmRestore::cmdRestore_Click() {
    fOFF();
    showPage(frStatus_);
    tmrRestore_.setEnabled(true);
}

void frmRestore::tmrRestore_Timer() {
    Procedure run("Stowfold.frmRestore.tmrRestore_Timer", Procedure::Mode::Silent);
    run.step(100, [&] { tmrRestore_.setEnabled(false); });
    // A run aborted a moment ago may still be winding down: this one starts once it is over.
    if (job_.running()) {
        tmrRestore_.setEnabled(true);
        return;
    }
    run.step(102, [&] {
        cmdAbort_->show();
        cmdClose_->hide();
    });
    RestoreJob::Inputs in;
    in.password = txtPassword_->text();
    in.ipodDrive = restoreDrive_;
    if (!optOriginalLocation_->isChecked()) in.elsewhere = txtAltTree_->text();
    // The box shows the name the run reads.
    run.step(108, [&] { txtBackupSet_->setText(RestoreJob::archiveName(txtBackupSet_->text())); });
    in.archive = txtBackupSet_->text();
    beginBatch();
    job_.start(in);
}

void frmRestore::runEnded() {
    Procedure run("Stowfold.frmRestore.tmrRestore_Timer", Procedure::Mode::Silent);
    endBatch();
    run.step(116, [&] {
        latestLabel_ = shownLabel_ = QString();
        lblFileName_->clear();
    });
    run.step(120, [&] {
        cmdAbort_->hide();
        cmdClose_->show();
    });
}

QString frmRestore::restoreLogPath() const {
    return modWizard::restoreLogPath(txtBackupSet_->text());
}

void frmRestore::beginBatch() {
    batching_ = true;
    flushTimer_->start();
}

void frmRestore::flushLog() {
    const modWizard::RunProgress progress = job_.progress();
    stbProgFile_->setValue(progress.file);
    stbProg_->setValue(progress.total);
    if (latestLabel_ != shownLabel_) {
        shownLabel_ = latestLabel_;
        lblFileName_->setText(shownLabel_);
    }
    modWizard::flushPendingLog(
        QStringLiteral("Stowfold.frmRestore.WriteLog"), [this] { return restoreLogPath(); },
        pendingFile_, pendingList_, lstSkipped_);
}

void frmRestore::endBatch() {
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
    const QString line = modWizard::logLine(text);
    if (batching_) {
        pendingFile_ << line;
        if (!fileOnly) pendingList_ << modWizard::listLine(line);
        return;
    }
    Procedure proc("Stowfold.frmRestore.WriteLog");
    proc.step(100, [&] { modWizard::appendLine(restoreLogPath(), line); });
    proc.step(102, [&] {
        if (!fileOnly) lstSkipped_->addItem(modWizard::listLine(line));
    });
    Procedure silent("Stowfold.frmRestore.WriteLog", Procedure::Mode::Silent);
    silent.step(104, [&] {
        if (lstSkipped_->count() > 500) delete lstSkipped_->takeItem(0);
        lstSkipped_->setCurrentRow(lstSkipped_->count() - 1);
    });
}

void frmRestore::cmdAbort_Click() {
    Procedure proc("Stowfold.frmRestore.cmdAbort_Click");
    if (MsgBox("Are you sure you wish to cancel the restore?", mb::YesNo, "Warning") != mb::Yes)
        return;
    proc.step(100, [&] {
        fOFF();
        showPage(fr1_);
        job_.cancel();
        cmdAbort_->hide();
        cmdClose_->show();
        modForms::startForm().show();
        hide();
    });
}

void frmRestore::cmdClose_Click() {
    close();
}

void frmRestore::closeEvent(QCloseEvent* event) {
    job_.cancel();
    event->accept();
    modWizard::gEndProgram();
}
