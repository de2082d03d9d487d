#pragma once
// The restore half of the wizard: the archive, the place to restore to, the password, and
// the status page on which the archive goes back onto the iPod.
#include <QHash>
#include <QStringList>
#include <QWidget>

#include "platform/ui/timer/timer.h"
#include "platform/zip/zip.h"

class QTimer;

class frmRestore : public QWidget {
    Q_OBJECT
public:
    explicit frmRestore(QWidget* parent = nullptr);

    void Form_Load();
    void fOFF();
    void showPage(const QString& page);

    void cmdBrowseCatalogs_Click();
    void cmdBrowseAltLocation_Click();
    void cmdCancel_Click();
    void cmdRestore_Click();
    void tmrRestore_Timer();
    void cmdAbort_Click();
    void cmdClose_Click();

    QString GetSourceDrive();
    static double GetDoubleFromTwoLongs(qint32 high, qint32 low);
    void WriteLog(const QString& text, bool fileOnly = false);
    QString restoreLogPath() const;

    void XceedZip1_UnzipPreprocessingFile(const QString& name, const QString& comment);
    void XceedZip1_FileStatus64(const QString& name, qint32 sizeLow, qint32 sizeHigh,
                                qint32 compressedLow, qint32 compressedHigh, int percent,
                                bool finished);
    void XceedZip1_GlobalStatus(int percent);
    void XceedZip1_WritingZipContentsStatus(int percent);
    void XceedZip1_MovingTempFileStatus(int percent);
    void XceedZip1_SkippingFile(const QString& name, int reason);
    void XceedZip1_Warning(const QString& name, int code);
    void XceedZip1_ProcessCompleted64(int processed, int skipped, qint32 totalLow,
                                      qint32 totalHigh);
    void XceedZip1_InsertDisk(int diskNumber, bool& inserted);
    void XceedZip1_InvalidPassword();

    platform::zip::ZipControl& XceedZip1() { return zip_; }

    template <typename T>
    T* control(const QString& name) const {
        return qobject_cast<T*>(controls_.value(name));
    }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // While the zip control runs, log lines are gathered and written (and shown) a few
    // times a second in one go; so is the file label.
    void beginBatch();
    void flushLog();
    void endBatch();

    QHash<QString, QWidget*> controls_;
    platform::zip::ZipControl zip_;
    platform::ui::IntervalTimer tmrRestore_{this, 100, false};
    QString msCurrentFile;
    bool batching_ = false;
    QStringList pendingFile_, pendingList_;
    QString latestLabel_, shownLabel_;
    QTimer* flushTimer_ = nullptr;
};
