#pragma once
// The backup half of the wizard: welcome, name and location, compression, and the
// progress page on which the whole iPod goes into one zip archive.
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QWidget>

#include "platform/ui/timer/timer.h"
#include "platform/zip/zip.h"

class QListWidget;
class QTimer;

class frmBackup : public QWidget {
    Q_OBJECT
public:
    explicit frmBackup(QWidget* parent = nullptr);

    void Form_Load();
    void froff();
    void showPage(const QString& page);

    void cmdSelectFolder_Click();
    void Command2_Click();
    void S1Next_Click();
    void Command3_Click();
    void tmrStart_Timer();
    void cmdStart_Click();
    void cmdVerify_Click();
    void cmdabort_Click();
    void cmdClose_Click();

    QString GetSourceDrive();
    static QString GetDriveStrings();
    static QString SetBytes(double bytes);
    void WriteLog(const QString& text, bool fileOnly = false);

    // The zip control's events.
    void XceedZip1_ZipPreprocessingFile(const QString& fileName, QString& comment);
    void XceedZip1_FileStatus(const QString& name, int percent);
    void XceedZip1_GlobalStatus(int percent);
    void XceedZip1_WritingZipContentsStatus(int percent);
    void XceedZip1_MovingTempFileStatus(int percent);
    void XceedZip1_SkippingFile(const QString& name, int reason);
    void XceedZip1_Warning(const QString& name, int code);
    void XceedZip1_TestingFile(const QString& name, const QString& comment);
    void XceedZip1_ProcessCompleted(int result);
    void XceedZip1_InsertDisk(int diskNumber, bool& inserted);
    void XceedZip1_InvalidPassword();

    platform::zip::ZipControl& XceedZip1() { return zip_; }
    QString backupLogPath() const;
    const QString& sourceDrive() const { return msSourceDrive; }

    template <typename T>
    T* control(const QString& name) const {
        return qobject_cast<T*>(controls_.value(name));
    }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString songLabel(const QString& fileName, const QString& fallback);
    QString folderText() const;
    // While the zip control runs, log lines are gathered and written (and shown) a few
    // times a second in one go; the last song label found is shown then too.
    void beginBatch();
    void flushLog();
    void endBatch();

    QHash<QString, QWidget*> controls_;
    platform::zip::ZipControl zip_;
    platform::ui::IntervalTimer tmrStart_{this, 100, false};

    QString msSourceDrive;
    QString msSourceFolder;  // the folder the iPod drive stood for when it was found
    QString msCurrentFile;
    qint16 miFileFormat = 0;
    QString msCompletionText;
    QString msArchivePath;
    bool mbVerifying = false;

    bool batching_ = false;
    QStringList pendingFile_, pendingList_;
    QTimer* flushTimer_ = nullptr;
    // Song labels the entry events found, by entry name ("iPod_Control\..."), for the file
    // events that follow; the tag lookups run on the zip control's worker.
    QMutex labelsLock_;
    QHash<QString, QString> labels_;
    QString latestLabel_, shownLabel_;
};
