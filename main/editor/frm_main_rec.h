#pragma once
// The Song Editor: records sound from an input device, shows it as a waveform, edits and
// plays it, and hands it to the export dialog. Everything the window shows after a
// recording, playback, edit, analysis, connection or export comes from the recorder's
// events; the window never polls the recorder for it.
#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "platform/media/recorder.h"
#include "platform/ui/timer/timer.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenuBar;
class QPushButton;
class QSlider;
class QTimer;
class OptionBox_Zol;
class XP_ProgressBar;

namespace designed {
struct TestView;
}

namespace editor {

class frmExportRec;
class WaveformView;
class LevelMeter;
class LiveWaveform;

// The progress window's designed controls, each named as its row names it.
struct SongDataProgressControls {
    QLabel* Label1 = nullptr;
    XP_ProgressBar* ProgressBar1 = nullptr;
    QPushButton* cmdStop = nullptr;
};

// The small progress window "Reading song data".
class frmMainRecD : public QDialog, private SongDataProgressControls {
    Q_OBJECT
public:
    // Its Abort button runs `stopRecording`, the editor's stop-recording command.
    explicit frmMainRecD(std::function<void()> stopRecording, QWidget* parent = nullptr);
    // The line above the bar, whether Abort can be pressed, and the bar's percent.
    void setMessage(const QString& text);
    void setAbortEnabled(bool enabled);
    void setPercent(int percent);
    void cmdStop_Click();

private:
    std::function<void()> stopRecording_;
};

// The Song Editor's designed controls and timers, each named as the window's tables name it.
struct SongEditorControls {
    platform::media::SoundRecorder* ActiveSoundRecorder1 = nullptr;
    QMenuBar* CommandBars = nullptr;
    WaveformView* Picture1 = nullptr;
    LevelMeter* PictureVuMeterLeft = nullptr;
    LevelMeter* PictureVuMeterRight = nullptr;
    LiveWaveform* PictureWaveform = nullptr;
    QPushButton* CommandStartRecording = nullptr;
    QPushButton* CommandPauseRecording = nullptr;
    QPushButton* CommandStopRecording = nullptr;
    OptionBox_Zol* OptionNew = nullptr;
    OptionBox_Zol* OptionAppend = nullptr;
    OptionBox_Zol* OptionInsert = nullptr;
    OptionBox_Zol* OptionMix = nullptr;
    QComboBox* ComboInputDevices = nullptr;
    QComboBox* ComboInputChannels = nullptr;
    QSlider* SliderVolume1 = nullptr;
    QPushButton* CommandPlay = nullptr;
    QPushButton* CommandPlaySelection = nullptr;
    QPushButton* CommandPause = nullptr;
    QPushButton* CommandStop = nullptr;
    QLabel* LabelTotalDuration = nullptr;
    QLabel* LabelSelectionBegin = nullptr;
    QLabel* LabelSelectionEnd = nullptr;
    QLabel* LabelSelectionDuration = nullptr;
    QLabel* LabelRangeBegin = nullptr;
    QLabel* LabelRangeEnd = nullptr;
    QLabel* LabelRangeDuration = nullptr;
    QPushButton* cmdExport = nullptr;
    QPushButton* cmdClose = nullptr;
    QLabel* LabelStatus = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* TimerDisplayWaveform = nullptr;
    QTimer* TimerMenuEnabler = nullptr;
    QTimer* TimerReload = nullptr;
};

class frmMainRec : public QWidget, private SongEditorControls {
    Q_OBJECT
public:
    using Controls = SongEditorControls;

    // The one editor: created and loaded by its first show, gone when it is unloaded.
    static frmMainRec* current();
    // Shows the editor without an owner and without blocking the main window.
    static frmMainRec* showEditor();

    explicit frmMainRec(QWidget* parent = nullptr);
    ~frmMainRec() override;

    // The recorder the window drives; its export dialog sets it up for an export.
    platform::media::SoundRecorder* recorder() const { return ActiveSoundRecorder1; }

    void CommandStopRecording_Click();
    void mnuFileLoad_Click();

    // The menu bar's command by id (nullptr for an unknown id), and its dispatch.
    QAction* command(int id) const { return commands_.value(id); }
    void CommandBars_Execute(int id);

    // The export dialog, loaded (hidden) when first asked for.
    frmExportRec* exportDialog();
    frmExportRec* loadedExportDialog() const;
    // The progress window while it is up or waiting to come up; nothing between jobs.
    frmMainRecD* progressWindow() const;
    int soundLengthMs() const { return m_nSoundLengthInMs; }
    // What a restart of the recording or a paste does: 0 new, 1 append, 2 mix, 3 insert.
    qint32 behaviourOnRestartOrPaste() const { return m_nBehaviourOnRestartOrPaste; }
    bool readingSongData() const { return m_bReadingSongData; }

    // Transport and recording.
    void CommandPlay_Click();
    void CommandPlaySelection_Click();
    void CommandPause_Click();
    void CommandStop_Click();
    void CommandStartRecording_Click();
    void CommandPauseRecording_Click();

    // File, edit, tools and zoom commands.
    void mnuFileNew_Click();
    void mnuLoadFromURL_Click();
    void mnuFileExport_Click();
    void mnuFileExit_Click();
    void mnuEditCut_Click();
    void mnuEditCopy_Click();
    void mnuEditPaste_Click();
    void mnuEditPasteInsert_Click();
    void mnuEditPasteMix_Click();
    void mnuEditDeleteSel_Click();
    void mnuEditReduceToSel_Click();
    void mnuEditSelectAll_Click();
    void mnuEditRemoveSel_Click();
    void mnuToolsInsertSilence_Click();
    void mnuToolsApplyBackground_Click();
    void mnuToolsAppendSound_Click();
    void mnuToolsInsertSound_Click();
    void mnuToolsMixSound_Click();
    void mnuZoomToSelection_Click();
    void mnuZoomToFullWaveform_Click();
    void mnuZoomIn_Click();
    void mnuZoomOut_Click();

    // Timers.
    void Timer1_Timer();
    void TimerReload_Timer();
    void TimerDisplayWaveform_Timer();
    void TimerMenuEnabler_Timer();

    void SliderVolume1_Scroll();
    void ComboInputDevices_Click();
    void FillInputChannels();

    // The recorder's events.
    void ActiveSoundRecorder1_RecordingStarted();
    void ActiveSoundRecorder1_RecordingSize(int bytes);
    void ActiveSoundRecorder1_RecordingDuration(int ms);
    void ActiveSoundRecorder1_RecordingPaused();
    void ActiveSoundRecorder1_RecordingResumed();
    void ActiveSoundRecorder1_RecordingStopped(int result);
    void ActiveSoundRecorder1_RecordingFinalizationStarted();
    void ActiveSoundRecorder1_RecordingFinalizationDone(int result);
    void ActiveSoundRecorder1_VUMeterValueChange(int left, int right);
    void ActiveSoundRecorder1_SoundPlaybackPlaying();
    void ActiveSoundRecorder1_SoundPlaybackPaused();
    void ActiveSoundRecorder1_SoundPlaybackStopped();
    void ActiveSoundRecorder1_SoundPlaybackDone();
    void ActiveSoundRecorder1_ConnectionToUrlStarted();
    void ActiveSoundRecorder1_ConnectionToUrlDone(int result);
    void ActiveSoundRecorder1_SoundEditStarted(int edit);
    void ActiveSoundRecorder1_SoundEditDone(int edit, int result);
    void ActiveSoundRecorder1_WaveAnalysisStart();
    void ActiveSoundRecorder1_WaveAnalysisPerc(int percent);
    void ActiveSoundRecorder1_WaveAnalysisStop(int, int);
    void ActiveSoundRecorder1_WaveAnalyzerSelectionChange(int flag, int begin, int end);
    void ActiveSoundRecorder1_WaveAnalyzerDisplayRangeChange(int begin, int end);
    void ActiveSoundRecorder1_SoundExportStarted();
    void ActiveSoundRecorder1_SoundExportDone(int result);
    // An export to the iPod's import list, its song listed: the user told, the editor closed.
    void exportListed();
    // The export dialog and the editor closed once the user was told of the export.
    void exportEnded();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // The window's tests read and move its controls as a user would.
    friend designed::TestView;

    qint16 m_nCurrDeviceIndex = 0;
    qint16 m_nCurrChannelIndex = -1;
    qint32 m_nBehaviourOnRestartOrPaste = 0;

    void Form_Load();
    void Form_Unload();
    void buildMenus();
    int CreateVuMeter(LevelMeter* box);
    void showStatus(const QString& text);
    void resetPositionLabels();
    QString timeText(qint64 ms) const;
    frmMainRecD* showProgress();
    void unloadProgress();
    // "Cannot load file <path>" after a refused load.
    bool loadFile(const QString& path, int mode);

    QMap<int, QAction*> commands_;
    QMap<int, LevelMeter*> meters_;
    bool m_bReadingSongData = true;
    // The file whose tags are read once its sound has loaded: a file that does not load is
    // only "Cannot load file", and a damaged tag never stands before the sound.
    QString tagsAfterLoad_;
    void readTagsOf(const QString& path);
    qint32 m_nSoundLengthInMs = 0;
    qint32 m_nVuMeterLeft = 0, m_nVuMeterRight = 0;
    QPointer<frmMainRecD> progress_;
    QPointer<frmExportRec> export_;
    bool unloaded_ = false;
    // A close while a handler runs (a message it shows) waits for the handler's end.
    platform::ui::CloseDelay closeDelay_{*this, [this] { close(); }};
    // A failed connection has said why; the load's own failure then says nothing more.
    bool connectionFailed_ = false;
};

}  // namespace editor
