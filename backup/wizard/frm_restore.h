#pragma once
// The restore half of the wizard: the archive, the place to restore to, the password, and
// the status page on which the archive goes back onto the iPod.
#include <QStringList>
#include <QWidget>

#include "backup/wizard/restore_job.h"
#include "platform/ui/timer/timer.h"
#include "platform/zip/zip.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

class frmRestore : public QWidget {
    Q_OBJECT
public:
    explicit frmRestore(QWidget* parent = nullptr);

    void Form_Load();
    void fOFF();
    void showPage(QWidget* page);

    void cmdBrowseCatalogs_Click();
    void cmdBrowseAltLocation_Click();
    void cmdCancel_Click();
    void cmdRestore_Click();
    void tmrRestore_Timer();
    // The run started by tmrRestore_Timer is over.
    void runEnded();
    void cmdAbort_Click();
    void cmdClose_Click();

    QString GetSourceDrive();
    static double GetDoubleFromTwoLongs(qint32 high, qint32 low);
    void WriteLog(const QString& text, bool fileOnly = false);
    QString restoreLogPath() const;

    platform::zip::ZipControl& XceedZip1() { return job_.zip(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // While the zip control runs, log lines are gathered and written (and shown) a few
    // times a second in one go; so is the file label.
    void beginBatch();
    void flushLog();
    void endBatch();
    void showFileLabel(const QString& text);

    // The window's designed rows keep its controls in its members.
    friend struct WizardDesign;
    // The tests and the benchmark drive the window as a user would through this friend
    // (wizard_controls.h).
    friend struct RestoreControls;

    // The controls the window itself works with, kept by its designed rows.
    QWidget *fr1_, *fr2_, *fr3_, *frStatus_;
    QPushButton *cmdNext_, *cmdPrev_, *Command2_, *Command3_, *Command5_, *cmdBrowseCatalogs_,
        *cmdBrowseAltLocation_, *cmdCancel_, *cmdRestore_, *cmdAbort_, *cmdClose_;
    QLineEdit *txtBackupSet_, *txtAltTree_, *txtPassword_;
    QRadioButton* optOriginalLocation_;
    // The other choice of place, which the window reads as "not the original location"; kept
    // so that its friend reaches it.
    QRadioButton* optAltTree_;
    QLabel* lblFileName_;
    QListWidget* lstSkipped_;
    QProgressBar *stbProg_, *stbProgFile_;

    RestoreJob job_;
    platform::ui::IntervalTimer tmrRestore_{this, 100, false};
    // The iPod's drive found when the window loaded: the original location.
    QString restoreDrive_;
    bool batching_ = false;
    QStringList pendingFile_, pendingList_;
    QString latestLabel_, shownLabel_;
    QTimer* flushTimer_ = nullptr;
};
