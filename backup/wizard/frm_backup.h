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

namespace designed {
struct TestView;
}

// The window's designed controls, each named as its row in the window's tables names it.
struct BackupControls {
    // The pages.
    QWidget* frBG = nullptr;
    QWidget* frStep1 = nullptr;
    QWidget* frStep2 = nullptr;
    QWidget* frStep3 = nullptr;
    QWidget* frProgress = nullptr;
    // Each page's buttons along its foot.
    QPushButton* BGcmdNext = nullptr;
    QPushButton* canbg = nullptr;
    QPushButton* S1back = nullptr;
    QPushButton* S1Next = nullptr;
    QPushButton* can1 = nullptr;
    QPushButton* S2Back = nullptr;
    QPushButton* Command3 = nullptr;  // Backup
    QPushButton* can2 = nullptr;
    // The name and location page.
    QLineEdit* txtBackupFolder = nullptr;
    QPushButton* cmdSelectFolder = nullptr;
    QPushButton* Command2 = nullptr;  // the roomiest drive
    QLabel* lblBackupFreeSpace = nullptr;
    QLineEdit* txtName = nullptr;
    QLineEdit* txtPassword = nullptr;
    QCheckBox* chkVerify = nullptr;
    // The compression and backup type options: optCompression[level].
    QRadioButton* optCompression[4] = {};
    QRadioButton* optBackupType[4] = {};
    // The progress page.
    QListWidget* lstSkipped = nullptr;
    QLabel* lblFileCaption = nullptr;
    QLabel* lblFileName = nullptr;
    QProgressBar* stbProgFile = nullptr;
    QProgressBar* stbProg = nullptr;
    QPushButton* cmdAbort = nullptr;
    QPushButton* cmdClose = nullptr;
};

class frmBackup : public QWidget, private BackupControls {
    Q_OBJECT
public:
    using Controls = BackupControls;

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

    // The tests and the benchmark drive the window as a user would, through its controls.
    friend designed::TestView;

    BackupJob job_;
    platform::ui::IntervalTimer tmrStart_{this, 100, false};

    QString msSourceDrive;
    QString msSourceFolder;  // the folder the iPod drive stood for when it was found

    bool batching_ = false;
    QStringList pendingFile_, pendingList_;
    QTimer* flushTimer_ = nullptr;
    QString shownLabel_;
};
