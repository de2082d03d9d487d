#pragma once
// "Syncronize songs to iTunes": copies each song of the sync job from the iPod to its
// path in the iTunes music folder, lists the copies in "MellowinExport.m3u" beside the
// library and starts iTunes with that playlist.
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "platform/ui/timer/timer.h"
#include "worker/program/frm_main_mutex.h"

class QLabel;
class QPushButton;
class XP_ProgressBar;
namespace platform::ui {
class ListView;
}

namespace modSyncJob {

// Copies a file (Windows paths) through a temporary file beside the target that is renamed
// over it, so a failed copy leaves no half file and an existing target is replaced whole.
// False with `error` the reason when it failed.
bool CopySong(const QString& source, const QString& target, QString* error);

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
    void addRow(const QStringList& fields) override;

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

    void Form_Load();
    void Form_Resize();
    void SyncToiTunes();
    void cmdCancel_Click();

    // Ends the worker; tests replace it.
    std::function<void()> endProgram;

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    bool running_ = false;
};

std::unique_ptr<JobWindow> makeSyncWindow();
