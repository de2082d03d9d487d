#pragma once
// The worker's burn window: the songs of the job, four progress bars and a status line.
// Two seconds after it is first shown it starts its burn job, shows what the job reports on
// its bars and rows, and tells the user what the job says and asks.
#include <QDialog>
#include <QString>
#include <memory>
#include <vector>

#include "platform/ui/common_controls/image_list.h"
#include "platform/ui/timer/timer.h"
#include "worker/burn/burn_job.h"
#include "worker/program/frm_main_mutex.h"

class QLabel;
class QPushButton;
class XP_ProgressBar;

namespace platform::ui {
class ListView;
}

namespace modBurnWindow {

struct Column {
    const char* header;
    int width;
};
const std::vector<Column>& ListColumns();

}  // namespace modBurnWindow

namespace designed {
struct TestView;
}

// The window's designed controls and timers, each named as the window's table names it.
struct BurnWindowControls {
    platform::ui::ListView* grdBurnList = nullptr;
    XP_ProgressBar* progConversion = nullptr;
    XP_ProgressBar* progTrackWrite = nullptr;
    XP_ProgressBar* progTrackProgress = nullptr;
    XP_ProgressBar* ProgTotalTrackWritten = nullptr;
    QLabel* lblBurnInfo = nullptr;
    QPushButton* cmdAbort = nullptr;
    QPushButton* cmdClose = nullptr;
    platform::ui::IntervalTimer Timer1{nullptr, 2000, false};
    platform::ui::IntervalTimer tmrbut{nullptr, 15000, false};
};

class frmBurn : public QDialog, public JobWindow, private BurnWindowControls {
    Q_OBJECT
public:
    using Controls = BurnWindowControls;

    explicit frmBurn(QWidget* parent = nullptr);
    ~frmBurn() override;

    // JobWindow
    QDialog* window() override { return this; }
    void addBurnSong(const modJobFiles::BurnRecord& song) override;
    void clearRows() override;

    // The job the window shows: it owns the disc engine and the writer.
    BurnJob& job() { return job_; }

    void Form_Load();
    void Form_Activate();
    void Form_Unload();
    void Timer1_Timer();
    void tmrbut_Timer();
    void cmdAbort_Click();
    void cmdClose_Click();
    bool IsDataDisc() const { return job_.isDataDisc(); }
    bool IsTestWrite() const { return job_.isTestWrite(); }
    // What the request asked for, from the job file; set before the load.
    void setChoices(const modJobFiles::BurnChoices& choices) { job_.setChoices(choices); }
    void ClearWriterBusy() { job_.releaseWriter(); }
    // Starts the job on the window's songs.
    void WriteDisc();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The window's tests read and press its controls as a user would.
    friend designed::TestView;

    platform::ui::ImageList iml16;

    std::vector<modJobFiles::BurnRecord> songs_;  // the job file's songs, by row - 1
    void showProgress(BurnJob::Bar bar, int percent);
    void showRow(int row, BurnJob::RowState state);
    void showEnded();
    void showCancelling();

    int rowCount() const;
    void setRowIcons(int row, int icon);
    void selectRow(int row);

    BurnJob job_;
    bool bActivated = false;
};

// Registers the burn window with the worker's dispatch.
void PlugBurnWindow();
