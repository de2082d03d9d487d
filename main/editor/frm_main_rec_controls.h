#pragma once
// For the tests only: the Song Editor's controls, timers and recording mode, through the
// friend the window keeps for its tests. Each is the window's own: a control as the window
// made it, the mode read and set where the window keeps it.
#include "main/editor/frm_main_rec.h"

namespace editor {

struct SongEditorControls {
    explicit SongEditorControls(frmMainRec& window) : w(window) {}

    frmMainRec& w;
    QMenuBar* CommandBars = w.CommandBars;
    WaveformView* Picture1 = w.Picture1;
    LevelMeter* PictureVuMeterLeft = w.PictureVuMeterLeft;
    LevelMeter* PictureVuMeterRight = w.PictureVuMeterRight;
    LiveWaveform* PictureWaveform = w.PictureWaveform;
    QPushButton* CommandStartRecording = w.CommandStartRecording;
    QPushButton* CommandPauseRecording = w.CommandPauseRecording;
    QPushButton* CommandStopRecording = w.CommandStopRecording;
    OptionBox_Zol* OptionNew = w.OptionNew;
    OptionBox_Zol* OptionAppend = w.OptionAppend;
    OptionBox_Zol* OptionInsert = w.OptionInsert;
    OptionBox_Zol* OptionMix = w.OptionMix;
    QComboBox* ComboInputDevices = w.ComboInputDevices;
    QComboBox* ComboInputChannels = w.ComboInputChannels;
    QSlider* SliderVolume1 = w.SliderVolume1;
    QPushButton* CommandPlay = w.CommandPlay;
    QPushButton* CommandPlaySelection = w.CommandPlaySelection;
    QPushButton* CommandPause = w.CommandPause;
    QPushButton* CommandStop = w.CommandStop;
    QLabel* LabelTotalDuration = w.LabelTotalDuration;
    QLabel* LabelSelectionBegin = w.LabelSelectionBegin;
    QLabel* LabelSelectionEnd = w.LabelSelectionEnd;
    QLabel* LabelSelectionDuration = w.LabelSelectionDuration;
    QLabel* LabelRangeBegin = w.LabelRangeBegin;
    QLabel* LabelRangeEnd = w.LabelRangeEnd;
    QLabel* LabelRangeDuration = w.LabelRangeDuration;
    QPushButton* cmdExport = w.cmdExport;
    QPushButton* cmdClose = w.cmdClose;
    QLabel* LabelStatus = w.LabelStatus;
    QTimer* Timer1 = w.Timer1;
    QTimer* TimerDisplayWaveform = w.TimerDisplayWaveform;
    QTimer* TimerMenuEnabler = w.TimerMenuEnabler;
    QTimer* TimerReload = w.TimerReload;
    // What a restart of the recording or a paste does: 0 new, 1 append, 2 mix, 3 insert.
    qint32& m_nBehaviourOnRestartOrPaste = w.m_nBehaviourOnRestartOrPaste;
};

// The controls of the editor given, as a test reaches them: ui(*editor).LabelStatus.
inline SongEditorControls ui(frmMainRec& window) {
    return SongEditorControls(window);
}

}  // namespace editor
