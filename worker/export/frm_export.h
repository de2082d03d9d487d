#pragma once
// The worker's export window: the songs of the job, the export folder, the conversion,
// the progress and the current activity. One timer tick after the first activation runs
// the export loop, which copies what needs no conversion and hands the rest, song by
// song, to the sound recorder; its events and the next-track timer carry the job on.
#include <QDialog>
#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <array>
#include <functional>

#include "platform/media/recorder.h"
#include "platform/ui/common_controls/image_list.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/timer/timer.h"
#include "worker/export/audio_genie.h"
#include "worker/export/export_encoding.h"
#include "worker/export/plain_copy.h"
#include "worker/export/plain_copy_run.h"

class QLabel;
class QPushButton;
class XP_ProgressBar;

namespace platform::ui {
class ListView;
}

namespace modExportWindow {

// One control of the designed window, in twips relative to its container.
struct ControlPlace {
    const char* name;
    bool inPanel;
    int left, top, width, height;  // height 0: a label's own height
};
const std::vector<ControlPlace>& DesignedPlaces();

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

// The progress value for `done` of `count` songs: a whole percentage, halves to even.
int ProgressPercent(int done, int count);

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
    platform::ui::IntervalTimer tmrNextTrack{nullptr, 100, false};
    platform::media::SoundRecorder ActiveSoundRecorder1;
    AudioGenieControl AudioGenie1;

    // The start window, which the export hides and whose progress timer it stops.
    std::function<void()> hideStartWindow;
    std::function<void()> stopStartWindowTimer;

    // State shared by the export steps.
    bool mbActivated = false;
    bool mbCancel = false;
    int lngCurrentTrack = 1;
    int lngIndex = 0;
    bool mbCopyOnly = false;
    QString strFileType, strIPodRoot, strSourceFile, strTargetFile, strTitle, strAlbum, strTrackNbr,
        strGenre, strArtist, strLayout, strFileErrors;
    // The export settings read at load.
    QString mExportFormat, mNameLayout, mExportFolder;

    void Form_Load();
    void Form_Activate();
    void Form_Resize();
    void Form_Unload();
    void cmdCancel_Click();
    void Timer_Export_Timer();
    void ShowFinished();
    void UpdateCaption();
    void CopyOnly(int idx);
    void ExportTrack(double row);
    void tmrNextTrack_Timer();
    void ActiveSoundRecorder1_RecordingStarted();
    void ActiveSoundRecorder1_RecordingStopped(int result);
    void ActiveSoundRecorder1_SoundExportDone(int result);

    // The row's file-type picture, as the job reader gives it.
    static int RowIcon(const QString& fileName, const QString& typeText);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void loadCurrentTrack(bool showInCaption);
    void showCancelled();
    void markRow(int row, int image);
    void selectRow(int row);
    int rowCount() const;
    QString cell(int row, int subItem) const;
    void applyTargetRule(int row);
    bool spaceFor(const QString& file);
    void endSkippedOrFailed();
    void finishAfterLastSong();
    void setProgressFromSelection();
    // Whether the export folder takes files (made when missing); the reason when not.
    bool exportFolderWritable(QString* why);
    // The closing message: the usual one, or that no song was exported when every song
    // tried failed.
    QString finishedText(const QString& usual) const;
    // Songs written (or found already there, the same) in this run.
    int exported_ = 0;

    // While the run without conversion copies, the row selected last is scrolled into view
    // only when the window is drawn.
    bool scrollWhenDrawn_ = false;
    platform::ui::ListItem rowInHand_;
    void scrollToRowInHand();
    // Makes the folders of a target path, once per folder in a run.
    QString makeFolders(const QString& path);

    // The song in hand, opened by the space check and read by the copy that follows it.
    modPlainCopy::Source source_;
    // The target folders made or found in this run, by their Windows form.
    QSet<QString> foldersMade_;
    qint64 lastSize_ = 0;
    // Between plain copies the window gets its turn at most every few milliseconds.
    void yieldBetweenCopies();
    // The plain copy's run, and what the window has shown of it.
    modPlainCopy::CopyRun copyRun_;
    void copyNews();
    // The window as a cancelled run leaves it, the bar full, and the user told.
    void endCancelledRun();
    QElapsedTimer lastYield_;
    qint64 lastFree_ = 0;
    int quality_ = 0;
    QString displayPath_;
};
