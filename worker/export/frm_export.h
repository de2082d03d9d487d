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

#include "platform/ui/common_controls/image_list.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/timer/timer.h"
#include "worker/export/export_job.h"
#include "worker/export/plain_copy_run.h"

class QLabel;
class QPushButton;
class XP_ProgressBar;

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

class frmExport : public QDialog {
    Q_OBJECT
public:
    explicit frmExport(QWidget* parent = nullptr);
    ~frmExport() override;

    platform::ui::ListView* grdExportList = nullptr;
    platform::ui::ImageList imlTree;
    QWidget* Picture1 = nullptr;
    std::array<QLabel*, 5> Label2{};
    XP_ProgressBar* progTrackWrite = nullptr;
    QLabel* lblConvertType = nullptr;
    QLabel* lblExportPath = nullptr;
    QLabel* lblInfo = nullptr;
    QPushButton* cmdCancel = nullptr;
    platform::ui::IntervalTimer Timer1{nullptr, 1000, true};
    platform::ui::IntervalTimer Timer_Export;

    // The start window, which the export hides and whose progress timer it stops.
    std::function<void()> hideStartWindow;
    std::function<void()> stopStartWindowTimer;

    void Form_Load();
    void Form_Activate();
    void Form_Resize();
    void Form_Unload();
    void cmdCancel_Click();
    void Timer_Export_Timer();
    void ShowFinished();
    void UpdateCaption();

    // The conversion run the window shows.
    ExportJob& job() { return job_; }

    // The row's file-type picture, as the job reader gives it.
    static int RowIcon(const QString& fileName, const QString& typeText);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void markRow(int row, int image);
    void selectRow(int row);
    int rowCount() const;
    QString cell(int row, int subItem) const;
    // The songs of the list as the job takes them.
    std::vector<ExportJob::Song> listedSongs() const;
    void connectJob();
    // The closing message: the usual one, or that no song was exported when every song
    // tried failed.
    QString finishedText(const QString& usual) const;

    ExportJob job_;

    // State shared by the export steps.
    bool mbActivated = false;
    bool mbCancel = false;
    int lngCurrentTrack = 1;
    int lngIndex = 0;
    QString strIPodRoot, strFileErrors;
    // The export settings read at load.
    QString mExportFormat, mNameLayout, mExportFolder;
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
    void copyNews();
    // The window as a cancelled run leaves it, the bar full, and the user told.
    void endCancelledRun();
};
