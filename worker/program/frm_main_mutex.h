#pragma once
// The worker's start window: "Please wait..." with a moving bar while the skin is loaded
// and the iPod found; one second after it is first shown it reads the command line, fills
// the job window that the switch names from the job file and shows that window modally.
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "job-files/burn_record.h"
#include "job-files/job_choices.h"
#include "job-files/sync_record.h"
#include "platform/ui/timer/timer.h"

class XP_ProgressBar;
class frmExport;

namespace modDispatch {

enum class Job { None, Export, Sync, Burn };
// The switch is the whole argument text, trimmed and lower-cased, compared exactly.
Job JobOf(const QString& argumentText);
// The start window's caption for a job.
QString CaptionOf(Job job);

}  // namespace modDispatch

// The job windows the dispatch shows for "/sync" and "/burn". Their jobs are built
// elsewhere: each registers its window here, and until one does, the dispatch shows the
// stand-in window of worker/program/job_windows.h with the job's list filled.
struct JobWindow {
    virtual ~JobWindow() = default;
    virtual QDialog* window() = 0;
    // Adds one song read from the job file; a window takes the records of its own job.
    virtual void addSyncSong(const modJobFiles::SyncRecord&) {}
    virtual void addBurnSong(const modJobFiles::BurnRecord&) {}
    virtual void clearRows() {}
};
// Each window is made for the choices its job file carries.
using SyncWindowFactory =
    std::function<std::unique_ptr<JobWindow>(const modJobFiles::SyncChoices&)>;
using BurnWindowFactory =
    std::function<std::unique_ptr<JobWindow>(const modJobFiles::BurnChoices&)>;
void setSyncWindowFactory(SyncWindowFactory factory);
void setBurnWindowFactory(BurnWindowFactory factory);

// The window's one designed control, named as its row names it.
struct MainMutexControls {
    XP_ProgressBar* ProgressBar1 = nullptr;
};

class frmMainMutex : public QDialog, private MainMutexControls {
    Q_OBJECT
public:
    explicit frmMainMutex(QString argumentText, QWidget* parent = nullptr);
    ~frmMainMutex() override;

    void LoadSkin();
    void Form_Load();
    void Form_Activate();
    void Timer1_Timer();
    void tmrAction_Timer();
    void DoAction();

    // Set by the dispatch: the window it is showing (tests look at it).
    frmExport* exportWindow() const { return export_.get(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    platform::ui::IntervalTimer Timer1{nullptr, 250, false};
    platform::ui::IntervalTimer tmrAction{nullptr, 1000, false};

    bool mbShownOnce = false;
    bool mbJobStarted = false;
    int mlngBarValue = 0;

    QString argumentText_;
    std::unique_ptr<frmExport> export_;
    std::unique_ptr<JobWindow> job_;
};
