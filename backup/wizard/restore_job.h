#pragma once
// The restore's run, apart from any window: a backup archive goes back into the folder it is
// given (the iPod's drive, or another the user chose). A window (or a test) hands it what the
// user chose, and hears of the run through its signals, `finished` last; what the user must
// read or answer goes out through the answerer the window sets, so the job itself shows
// nothing.
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "backup/wizard/zip_reports.h"
#include "platform/zip/zip.h"

class RestoreJob : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        QString archive;  // Windows form; ".zip" is added when it does not end so
        // The iPod's drive ("E:"), empty when none was found. Its standard folders are made
        // before the files go in, so that the device is usable even when the archive leaves
        // some of them out.
        QString ipodDrive;
        // Another folder the files go into instead of the iPod's drive.
        std::optional<QString> elsewhere;
        QString password;  // empty: the archive is not encrypted
    };
    struct Result {
        int code = 0;  // the zip result; 0 when every file was restored
        int processed = 0;
        int skipped = 0;
    };
    // Asks the user; `buttons` and the answer are the message box's (platform::ui::mb).
    using Answerer = std::function<int(const QString& text, int buttons, const QString& caption)>;

    explicit RestoreJob(QObject* parent = nullptr);

    void setAnswerer(Answerer answerer) { ask_ = std::move(answerer); }

    // The archive's name as the run reads it: ".zip" added when it does not end so.
    static QString archiveName(const QString& archive);
    // Starts restoring the archive; returns at once, false and nothing done while a run is on.
    // Every run that started ends with `finished`. Nothing is made or written unless the
    // archive can be restored: a target, an archive that opens, names that stay inside the
    // target, the password, the room.
    bool start(const Inputs& in);
    bool running() const { return stage_ != Stage::Idle; }
    // Asks the run in hand to stop; it ends soon after.
    void cancel() { zip_.requestAbort(); }
    platform::zip::ZipControl& zip() { return zip_; }
    // Where the run is, for the window to show at its own pace.
    modWizard::RunProgress progress() const { return progress_; }

signals:
    // A line for the run's log; `fileOnly` lines are kept out of the event list.
    void log(const QString& text, bool fileOnly);
    // The entry in hand: its comment, or its name when it has none.
    void fileLabel(const QString& text);
    // The temporary archive is being moved into place (a percentage).
    void movingArchive(int percent);
    void finished(const RestoreJob::Result& result);

private:
    // The folder a restore drive or target names, as found now (or as the session handed it).
    static std::optional<platform::fs::IpodRoot> heldFolder(const QString& folder);
    // The iPod's standard folders on the restore drive, beneath its root.
    static void makeIPodFolders(const QString& drive, bool restoringThere,
                                const platform::zip::Request& request);
    int question(const QString& text, int buttons, const QString& caption = {});
    void fileStatus(const QString& name, qint32 sizeLow, qint32 sizeHigh, qint32 compressedLow,
                    qint32 compressedHigh, int percent, bool finished);
    void processCompleted(int processed, int skipped, qint32 totalLow, qint32 totalHigh);
    void checked(int result);
    void end(int result);

    enum class Stage { Idle, Checking, Restoring };
    Stage stage_ = Stage::Idle;
    Inputs in_;
    platform::zip::Request request_;

    platform::zip::ZipControl zip_;
    Answerer ask_;
    Result result_;
    QString currentFile_;
    modWizard::RunProgress progress_;
};
