#pragma once
// The backup half of the wizard: welcome, name and location, compression, and the
// progress page on which the whole iPod goes into one zip archive.
#include <QStringList>
#include <QWidget>

#include "backup/wizard/backup_job.h"
#include "platform/ui/timer/timer.h"
#include "platform/zip/zip.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

class frmBackup : public QWidget {
    Q_OBJECT
public:
    explicit frmBackup(QWidget* parent = nullptr);

    void Form_Load();
    void froff();
    void showPage(QWidget* page);

    void cmdSelectFolder_Click();
    void Command2_Click();
    void S1Next_Click();
    void Command3_Click();
    void tmrStart_Timer();
    void cmdStart_Click();
    // The run started by cmdStart_Click is over.
    void runEnded();
    void cmdabort_Click();
    void cmdClose_Click();

    QString GetSourceDrive();
    static QString GetDriveStrings();
    static QString SetBytes(double bytes);
    void WriteLog(const QString& text, bool fileOnly = false);

    platform::zip::ZipControl& XceedZip1() { return job_.zip(); }
    QString backupLogPath() const;
    const QString& sourceDrive() const { return msSourceDrive; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString folderText() const;
    // What the user chose, as the job takes it.
    BackupJob::Inputs inputs() const;
    // While the job runs, log lines are gathered and written (and shown) a few times a
    // second in one go; the last song label found and the progress bars are shown then too.
    void beginBatch();
    void flushLog();
    void endBatch();

    // The window's designed rows keep its controls in its members.
    friend struct WizardDesign;
    // The tests and the benchmark drive the window as a user would through this friend
    // (wizard_controls.h).
    friend struct BackupControls;

    // The controls the window itself works with, kept by its designed rows.
    QWidget *frBG_, *frStep1_, *frStep2_, *frStep3_, *frProgress_;
    QPushButton *BGcmdNext_, *S1back_, *S1Next_, *S2Back_, *Command2_, *Command3_,
        *cmdSelectFolder_, *cmdAbort_, *cmdClose_, *can1_, *can2_, *canbg_;
    QLineEdit *txtBackupFolder_, *txtName_, *txtPassword_;
    QLabel *lblBackupFreeSpace_, *lblFileName_, *lblFileCaption_;
    QRadioButton* optBackupType_[4];
    QRadioButton* optCompression_[4];
    QCheckBox* chkVerify_;
    QListWidget* lstSkipped_;
    QProgressBar *stbProg_, *stbProgFile_;

    BackupJob job_;
    platform::ui::IntervalTimer tmrStart_{this, 100, false};

    QString msSourceDrive;
    QString msSourceFolder;  // the folder the iPod drive stood for when it was found

    bool batching_ = false;
    QStringList pendingFile_, pendingList_;
    QTimer* flushTimer_ = nullptr;
    QString shownLabel_;
};
