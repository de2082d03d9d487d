#pragma once
// "Syncronize songs to iTunes": the window of the sync job, which copies each song from the
// iPod to its path in the iTunes music folder and lists the copies in "MellowinExport.m3u"
// beside the library; when the job is done the window starts iTunes with that playlist.
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/timer/timer.h"
#include "worker/program/frm_main_mutex.h"
#include "worker/sync/sync_job.h"

class QLabel;
class QPushButton;
class XP_ProgressBar;
namespace designed {
struct TestView;
}
namespace platform::ui {
class ListView;
}

namespace modSyncJob {

// The arguments iTunes is started with: the playlist (as the program expects its paths)
// after the program itself when it is a Windows program run through Wine.
struct Launch {
    QString program;
    QStringList arguments;
};
Launch LaunchFor(const QString& iTunesProgram, const QString& playlist);

}  // namespace modSyncJob

// The window's designed controls, each named as its row in the window's table names it.
struct SyncWindowControls {
    platform::ui::ListView* grdiTunes = nullptr;
    QWidget* Picture1 = nullptr;
    XP_ProgressBar* progTrackWrite = nullptr;
    QLabel* lblExportPath = nullptr;
    QLabel* lblInfo = nullptr;
    QLabel* lblConvertType = nullptr;
    QPushButton* cmdCancel = nullptr;
};

class frmSync : public QDialog, public JobWindow, private SyncWindowControls {
    Q_OBJECT
public:
    using Controls = SyncWindowControls;

    explicit frmSync(QWidget* parent = nullptr);
    ~frmSync() override;

    // What ends the worker once the job is over (a test keeps it running).
    void setEndProgram(std::function<void()> end) { endProgram = std::move(end); }

    QDialog* window() override { return this; }
    void addSyncSong(const modJobFiles::SyncRecord& song) override;

    void Form_Load();
    void Form_Resize();
    // Starts the job on the window's songs.
    void SyncToiTunes();
    void cmdCancel_Click();

    SyncJob& job() { return job_; }
    // What the request asked for, from the job file.
    void setChoices(const modJobFiles::SyncChoices& choices) { choices_ = choices; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // The window's tests read and press its controls as a user would.
    friend designed::TestView;

    platform::ui::IntervalTimer Timer_Sync{nullptr, 2000, true};

    bool mbCancel = false;
    QString errorList;

    // Ends the worker.
    std::function<void()> endProgram;

    std::vector<modJobFiles::SyncRecord> songs_;  // the job file's songs, by row - 1
    void showSongStarted(int row);
    void showSongDone(int row, const QString& target, const QString& error);
    void showEnd(SyncJob::End end);
    // Starts iTunes with the playlist of the job, telling the user what it takes.
    void startITunes();

    SyncJob job_;
    modJobFiles::SyncChoices choices_;
    QString playlistPath_;
};

std::unique_ptr<JobWindow> makeSyncWindow(const modJobFiles::SyncChoices& choices);
