#pragma once
// The backup's run, apart from any window: the whole iPod goes into one zip archive beside
// the backup folder, and is verified when asked. A window (or a test) hands it what the user
// chose, and hears of the run through its signals, `finished` last; what the user must read or
// answer goes out through the answerer the window sets, so the job itself shows nothing.
#include <QByteArrayView>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "backup/wizard/zip_reports.h"
#include "platform/zip/zip.h"

class BackupJob : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        QString sourceDrive;   // the iPod's drive ("E:") as found when the window loaded
        QString sourceFolder;  // the folder that drive stood for then
        QString backupFolder;  // Windows form, as the user gave it
        QString name;          // the archive and its log are named after it
        QString password;      // empty: no encryption
        int compression = 0;   // the choice on the page: store, fastest, normal, best
        bool verify = false;
    };
    enum class Outcome {
        NoIPod,    // no iPod is mounted where the drive was found
        NoFolder,  // the backup folder does not exist
        BadName,   // the name is more than a file name
        Failed,    // the zip control gave `code`
        Done,      // the archive is complete (some files may have been skipped)
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        int code = 0;        // the zip result
        int verifyCode = 0;  // the verify's result, when one ran
        bool verified = false;
    };
    // Asks the user; `buttons` and the answer are the message box's (platform::ui::mb).
    using Answerer = std::function<int(const QString& text, int buttons, const QString& caption)>;

    explicit BackupJob(QObject* parent = nullptr);

    void setAnswerer(Answerer answerer) { ask_ = std::move(answerer); }

    // Whether the run can start; why not is told through the answerer. The drive is found
    // again when the letter found earlier names another device by now.
    Outcome check(Inputs& in);
    // Starts zipping the iPod into the archive, verifying it when asked; the inputs passed
    // `check`. Returns at once; false, and nothing done, while a run is on. Every run that
    // started ends with `finished`.
    bool start(const Inputs& in);
    bool running() const { return stage_ != Stage::Idle; }
    // Asks the run in hand to stop; it ends soon after.
    void cancel() { zip_.requestAbort(); }

    // "<folder>\<name>.zip" and the log beside it.
    static QString archivePath(const Inputs& in);
    static QString logPath(const Inputs& in);
    // The song or file the run took in hand last, for a window that shows it now and then.
    QString latestLabel();
    // Where the run is, for the window to show at its own pace.
    modWizard::RunProgress progress() const { return progress_; }
    platform::zip::ZipControl& zip() { return zip_; }

signals:
    // A line for the run's log; `fileOnly` lines are kept out of the event list.
    void log(const QString& text, bool fileOnly);
    // The temporary archive is being moved into place (a percentage).
    void movingArchive(int percent);
    // The verify begins: the file in hand is now one being verified.
    void verifyStarted();
    void finished(const BackupJob::Result& result);

private:
    int question(const QString& text, int buttons = 0, const QString& caption = {});
    QString songLabel(const QString& fileName, const QString& fallback,
                      std::optional<QByteArrayView> head = {}, qint64 size = 0);
    void preprocessingFile(const QString& fileName, QByteArrayView head, quint64 size,
                           QString& comment);
    void fileStatus(const QString& name, int percent);
    void processCompleted(int result);
    void insertDisk(int diskNumber, bool& inserted);
    void zipped(int result);
    void startVerify();
    void verified(int result);
    void end();

    enum class Stage { Idle, Zipping, Verifying };
    Stage stage_ = Stage::Idle;
    Result result_;

    platform::zip::ZipControl zip_;
    Answerer ask_;
    Inputs in_;
    QString currentFile_;
    QString completionText_;
    QString archivePath_;
    bool verifying_ = false;
    // Song labels the entry events found, with their entry names ("iPod_Control\..."), for
    // the file events that follow: handed over by the archive's writer in the order it makes
    // them, and taken by the window's thread, which alone reads them. The file events of the
    // backup come in the same order, so each finds its label where the last one was found
    // (a table of every label by name cost the writer, and then the window, more than the
    // tag reading); the verify's look them up by name.
    QMutex handedLock_;
    std::vector<std::pair<QString, QString>> handed_;
    std::vector<std::pair<QString, QString>> labels_;
    std::size_t nextLabel_ = 0;
    QHash<QString, QString> labelsByName_;
    QString labelOf(const QString& entry);
    // The label the window shows at its next batch.
    QMutex labelsLock_;
    QString latestLabel_;
    modWizard::RunProgress progress_;
};
