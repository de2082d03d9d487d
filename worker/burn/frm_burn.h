#pragma once
// The worker's burn window: the songs of the job, four progress bars and a status line.
// Two seconds after it is first shown it writes a data disc at once, or turns each song
// into a temporary WAV file (recorder decode, player export) and then writes an audio disc;
// the disc engine's events report the write.
#include <QDialog>
#include <QString>
#include <memory>

#include "common/settings_keys.h"
#include "platform/disc/disc.h"
#include "platform/media/player.h"
#include "platform/media/recorder.h"
#include "platform/ui/common_controls/image_list.h"
#include "platform/ui/timer/timer.h"
#include "worker/program/frm_main_mutex.h"

class QLabel;
class QPushButton;
class XP_ProgressBar;

namespace platform::ui {
class ListView;
}

namespace modBurnWindow {

struct ControlPlace {
    const char* name;
    int left, top, width, height;  // twips; height 0: a label's own height
};
const std::vector<ControlPlace>& DesignedPlaces();

struct Column {
    const char* header;
    int width;
};
const std::vector<Column>& ListColumns();

// The program-wide cancel request of the burn window: set by Cancel, cleared when the
// write procedure starts, read by every step of the job.
extern bool gBurnAbort;

}  // namespace modBurnWindow

class frmBurn : public QDialog, public JobWindow {
    Q_OBJECT
public:
    explicit frmBurn(QWidget* parent = nullptr);
    ~frmBurn() override;

    // JobWindow
    QDialog* window() override { return this; }
    void addRow(const QStringList& fields) override;
    void clearRows() override;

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
    platform::ui::IntervalTimer TimerNextConversion{nullptr, 1000, false};
    platform::ui::ImageList iml16;
    platform::disc::Engine DVDEngineX1;
    platform::media::SoundRecorder ActiveSoundRecorder1;
    platform::media::PlaybackControl Amp3dj1;

    int lngWavNumber = 1;
    int lngWriterIndex = 0;
    int intWriterIndex = 0;
    int lngWriteSpeed = 0;
    int lngCurrentRow = 1;
    int lngWrittenTrack = 0;
    bool bActivated = false;
    bool mbEngineReady = false;
    std::shared_ptr<platform::disc::Device> mobjDevice;

    void Form_Load();
    void Form_Activate();
    void Form_Unload();
    void Timer1_Timer();
    void tmrbut_Timer();
    void cmdAbort_Click();
    void cmdClose_Click();
    void CancelJob();
    bool IsDataDisc() const;
    bool IsTestWrite() const;
    int GetWriterIndex();
    void ClearWriterBusy();

    void WriteDisc();
    bool CheckWriteDiscAudio();
    bool CheckDataDiscSpace();
    void TimerNextConversion_Timer();

    // The private folder of this run's temporary WAV files (native), made on first use.
    QString wavFolder();
    QString Getpath_TEMP() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Conversion chain.
    void RecordingStarted();
    void RecordingSize(int size);
    void RecordingStopped(int result);
    void SoundLoaded();
    void ExportStarted();
    void ExportPerc(int percent);
    void ExportDone();
    // Engine events.
    void WriteProgress(int totalPercent, int track, int trackPercent, int status);
    void FileWarning(int code, const QString& fileName, const QString& description);
    void WriteError(const platform::disc::ErrorInfo& error);
    void VerifyStarted(int files);
    void VerifyResult(int compared, int matched);
    void ItemAdded(const QString& name);

    int rowCount() const;
    QString cell(int row, int subItem) const;
    void setCell(int row, int subItem, const QString& text);
    void setRowIcons(int row, int icon);
    void selectRow(int row);
    QString sourcePath(int row) const;
    QString nextWavPath();
    bool loadSong(int row, const QString& target);
    void removeTemporaryWavs();
    QString settingsValue(const settings::Key& key) const;

    QString wavFolder_;
    bool closing_ = false;  // the window was closed: a running step ends its job
};

// Registers the burn window with the worker's dispatch.
void PlugBurnWindow();
