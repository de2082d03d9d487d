#pragma once
// The plain-copy export's copies, on threads of their own: the songs are named, opened and
// given their targets one after another, and their contents written a few at a time. A copy
// never waits for the window to draw, and the window never waits for a copy. The window
// hears of the run through `news`, raised ten times a second at most and once until it takes
// what happened, so thousands of quick copies cost it a few updates, not thousands.
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process/worker_thread.h"
#include "worker/export/export_names.h"
#include "worker/export/plain_copy.h"

namespace modPlainCopy {

class CopyRun : public QObject {
    Q_OBJECT
public:
    struct Song {
        int row = 0;  // the list's row, 1-based
        modExportNames::SongRow fields;
    };
    // The song being copied: its row, title and the path shown for it.
    struct InHand {
        int row = 0;
        QString title, displayPath;
    };
    // A song done: the empty error when it was copied (or was there already).
    struct Done {
        int row = 0;
        QString rowText, error;
    };
    enum class End { Running, Completed, Cancelled, NoSpace };
    struct News {
        InHand inHand;
        std::vector<Done> done;
        End end = End::Running;
    };

    explicit CopyRun(QObject* parent = nullptr);
    ~CopyRun() override;

    // Copies the songs in order into the targets their rows name; `exportDrive` ("D:\") is
    // where the free space is looked for. A run still going is ended first.
    void start(const modExportNames::TargetInputs& targets, const QString& exportDrive,
               std::vector<Song> songs);
    // Ends the run after the song being copied.
    void cancel() { cancel_ = true; }
    // What happened since the last call.
    News take();

signals:
    void news();

private:
    class Writers;
    void run(modExportNames::TargetInputs targets, QString exportDrive, std::vector<Song> songs);
    // Tells the window there is news: at once when `now`, else when it was last told a while
    // ago.
    void tell(bool now = false);

    platform::process::WorkerThread thread_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> told_{false};
    // Read and set by one of the run's threads at a time.
    std::chrono::steady_clock::time_point lastTold_;
    std::mutex mutex_;  // guards pending_
    News pending_;
    RunFolders folders_;  // the run's own: only its thread uses it
};

}  // namespace modPlainCopy
