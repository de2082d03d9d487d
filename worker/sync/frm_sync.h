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

class frmSync : public QDialog, public JobWindow {
    Q_OBJECT
public:
    explicit frmSync(QWidget* parent = nullptr);
    ~frmSync() override;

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
    // The window's tests read and press its controls as a user would, and keep the worker
    // running past its end, through this friend.
    friend struct SyncControls;

    platform::ui::ListView* grdiTunes = nullptr;
    QWidget* Picture1 = nullptr;
    XP_ProgressBar* progTrackWrite = nullptr;
    QLabel* lblExportPath = nullptr;
    QLabel* lblInfo = nullptr;
    QLabel* lblConvertType = nullptr;
    QPushButton* cmdCancel = nullptr;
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
