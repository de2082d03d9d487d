#pragma once
// The worker's export window: the songs of the job, the export folder, the conversion,
// the progress and the current activity. One timer tick after the first activation starts
// the export: the plain copy's run when nothing is converted, else the export job, whose
// signals the window shows on its list, bars and labels and whose messages it puts to the
// user.
#include <QDialog>
#include <QString>
#include <array>
#include <functional>

#include "job-files/export_record.h"
#include "job-files/job_choices.h"
#include "platform/ui/common_controls/image_list.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/timer/timer.h"
#include "worker/export/export_format.h"
#include "worker/export/export_job.h"
#include "worker/export/plain_copy_run.h"

class QLabel;
class QPushButton;
class XP_ProgressBar;
namespace designed {
struct TestView;
}

namespace platform::ui {
class ListView;
}

namespace modExportWindow {

// The list's columns: header and width in twips.
struct Column {
    const char* header;
    int width;
};
const std::vector<Column>& ListColumns();

// Where the resize puts the controls, for a window of W x H twips.
struct ResizedLayout {
    int picture1Top, picture1Width, listHeight, listWidth, progressWidth, cancelLeft,
        exportPathWidth;
};
ResizedLayout LayoutFor(int W, int H);

// The row marks: working, exported, failed.
inline constexpr int kMarkWorking = 21;
inline constexpr int kMarkExported = 22;
inline constexpr int kMarkFailed = 23;

}  // namespace modExportWindow

// The window's designed controls, each named as its row in the window's table names it.
struct ExportWindowControls {
    platform::ui::ListView* grdExportList = nullptr;
    QWidget* Picture1 = nullptr;
    std::array<QLabel*, 5> Label2{};
    XP_ProgressBar* progTrackWrite = nullptr;
    QLabel* lblConvertType = nullptr;
    QLabel* lblExportPath = nullptr;
    QLabel* lblInfo = nullptr;
    QPushButton* cmdCancel = nullptr;
};

class frmExport : public QDialog, private ExportWindowControls {
    Q_OBJECT
public:
    using Controls = ExportWindowControls;

    // The start window, which the export hides and whose progress timer it stops; either
    // may be left empty.
    struct StartWindow {
        std::function<void()> hide;
        std::function<void()> stopTimer;
    };
    explicit frmExport(StartWindow startWindow = StartWindow(), QWidget* parent = nullptr);
    ~frmExport() override;

    void Form_Load();
    void Form_Activate();
    void Form_Resize();
    void Form_Unload();
    void cmdCancel_Click();
    void Timer_Export_Timer();
    void UpdateCaption();

    // The run the window shows: the conversions, and the opening and close of a plain copy.
    ExportJob& job() { return job_; }

    // The row's file-type picture, as the job reader gives it.
    static int RowIcon(const QString& fileName, const QString& typeText);

    // Lists the job's songs, a row each, as their records hold them; the export takes the
    // songs from these records, not back from the list's texts.
    void ListRecords(std::vector<modJobFiles::ExportRecord> records);
    // What the request asked for, from the job file: the export runs by these, whatever
    // the settings read at load say.
    void setChoices(const modJobFiles::ExportChoices& choices);
    // The export format the window runs by.
    const modExportFormat::ExportFormat& exportFormat() const { return format_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The window's tests read and press its controls as a user would.
    friend designed::TestView;

    platform::ui::ImageList imlTree;
    platform::ui::IntervalTimer Timer_Export;

    const StartWindow startWindow_;

    void markRow(int row, int image);
    void selectRow(int row);
    int rowCount() const;
    void connectJob();

    ExportJob job_;

    // State shared by the export steps.
    bool mbActivated = false;
    bool mbCancel = false;
    int lngCurrentTrack = 1;
    int lngIndex = 0;
    QString strIPodRoot, strFileErrors;
    // The export settings read at load.
    modExportFormat::ExportFormat format_;
    QString mNameLayout, mExportFolder;
    // The job's songs, row n being records_[n - 1].
    std::vector<modJobFiles::ExportRecord> records_;
    // Songs copied (or found already there, the same) by the plain copy's run.
    int exported_ = 0;
    int doneUpTo_ = 0;  // the plain copy tells its songs in order: every row to here is done

    // While the run without conversion copies, the row selected last is scrolled into view
    // only when the window is drawn.
    bool scrollWhenDrawn_ = false;
    platform::ui::ListItem rowInHand_;
    void scrollToRowInHand();
    // The plain copy's run, and what the window has shown of it.
    modPlainCopy::CopyRun copyRun_;
    // Shows how far the copies are; a run that ended is closed by the job.
    void copyNews();
};
