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

namespace designed {
struct TestView;
}

// The window's designed controls, each named as its row in the window's tables names it.
struct RestoreControls {
    // The pages.
    QWidget* fr1 = nullptr;
    QWidget* fr2 = nullptr;
    QWidget* fr3 = nullptr;
    QWidget* frStatus = nullptr;
    // The backup set page.
    QLineEdit* txtBackupSet = nullptr;
    QPushButton* cmdBrowseCatalogs = nullptr;
    QPushButton* cmdPrev = nullptr;
    QPushButton* cmdNext = nullptr;
    QPushButton* cmdCancel = nullptr;
    // The restore folder page. The other choice of place is read as "not the original
    // location".
    QRadioButton* optOriginalLocation = nullptr;
    QRadioButton* optAltTree = nullptr;
    QLineEdit* txtAltTree = nullptr;
    QPushButton* cmdBrowseAltLocation = nullptr;
    QPushButton* Command3 = nullptr;  // previous
    QPushButton* Command2 = nullptr;  // next
    // The password page.
    QLineEdit* txtPassword = nullptr;
    QPushButton* Command5 = nullptr;  // previous
    QPushButton* cmdRestore = nullptr;
    // The status page.
    QListWidget* lstSkipped = nullptr;
    QLabel* lblFileName = nullptr;
    QProgressBar* stbProgFile = nullptr;
    QProgressBar* stbProg = nullptr;
    QPushButton* cmdAbort = nullptr;
    QPushButton* cmdClose = nullptr;
};

class frmRestore : public QWidget, private RestoreControls {
    Q_OBJECT
public:
    using Controls = RestoreControls;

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

    // The tests and the benchmark drive the window as a user would, through its controls.
    friend designed::TestView;

    RestoreJob job_;
    platform::ui::IntervalTimer tmrRestore_{this, 100, false};
    // The iPod's drive found when the window loaded: the original location.
    QString restoreDrive_;
    bool batching_ = false;
    QStringList pendingFile_, pendingList_;
    QString latestLabel_, shownLabel_;
    QTimer* flushTimer_ = nullptr;
};
