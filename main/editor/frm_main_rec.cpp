/*
 * Runs the song editor window: it builds the menus and controls from tables, then connects
 * buttons, timers and the recorder's signals to handlers. A click mostly just asks the recorder
 * for work; the recorder's signals later set the status line, the labels and the buttons. A
 * finished recording or edit starts TimerReload, whose tick starts an analysis, and the end of
 * that analysis starts TimerDisplayWaveform to show the result. One progress window is shared by
 * these jobs and hidden between them. The globals in ModMainCode carry the song's path, tags and
 * length between the editor, its export dialog and the import list. Closing runs Form_Unload once,
 * before Qt frees the window.
 */
#include "main/editor/frm_main_rec.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QToolTip>
#include <QtEndian>
#include <cmath>
#include <utility>

#include "audio-info/LoadTag.h"
#include "audio-info/clsAudioFile.h"
#include "common/export_settings.h"
#include "controls/choice_box.h"
#include "drawn/xp_progress_bar.h"
#include "main/database/db_globals.h"
#include "main/editor/editor_dialogs.h"
#include "main/editor/editor_globals.h"
#include "main/editor/editor_logic.h"
#include "main/editor/editor_views.h"
#include "main/editor/frm_export_rec.h"
#include "platform/process/worker_thread.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

namespace editor {

namespace {

using platform::ui::MsgBox;
namespace mb = platform::ui::mb;

// Both the labels' first text in the table below and what they go back to when there is no sound
// or no selection, so a cleared label looks like a new one.
constexpr auto kZero = "00:00:00.000";

using designed::kept;
using designed::unkept;
using platform::gdi::twipsToWholePixels;
using Row = designed::Row<SongEditorControls>;
using Editor = SongEditorControls;

// Made as its row says, for the few a plain control of their class will not do.
QWidget* waveform(Editor& e, QWidget* container) {
    // The view is handed the recorder here, so the constructor has to make ActiveSoundRecorder1
    // before it builds the controls.
    e.Picture1 = new WaveformView(e.ActiveSoundRecorder1, container);
    return e.Picture1;
}
QWidget* volumeSlider(Editor& e, QWidget* container) {
    e.SliderVolume1 = new QSlider(Qt::Vertical, container);
    return e.SliderVolume1;
}
QWidget* centredLabel(Editor&, QWidget* container) {
    auto* l = new QLabel(container);
    l->setAlignment(Qt::AlignCenter);
    return l;
}
// The channels caption takes two lines in the room its box has: the combos sit below both
// captions.
QWidget* wrappedLabel(Editor&, QWidget* container) {
    auto* l = new QLabel(container);
    l->setWordWrap(true);
    return l;
}
QWidget* sunkenPanel(Editor&, QWidget* container) {
    auto* f = new QFrame(container);
    f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return f;
}

// The designed window below its menu bar, in twips: each frame's rows, then the window's, in
// the order the controls stack and take the focus.
const Row kRecording[] = {
    {{"CommandStartRecording", {120, 300, 1440, 375}, "&Start", "Start recording process"},
     kept<&Editor::CommandStartRecording>},
    {{"CommandPauseRecording", {1680, 300, 1440, 375}, "&Pause", "Pause recording process"},
     kept<&Editor::CommandPauseRecording>},
    {{"CommandStopRecording", {3240, 300, 1440, 375}, "&Stop", "Stop recording"},
     kept<&Editor::CommandStopRecording>},
    {{"", {120, 840, 4500, 255}, "Recorder behaviour"}, unkept<QLabel>},
    {{"OptionNew",
      {120, 1140, 4560, 315},
      "Create a fresh new session discarding the existing one"},
     kept<&Editor::OptionNew>},
    {{"OptionAppend", {120, 1500, 4560, 315}, "Append new session contents to the existing one"},
     kept<&Editor::OptionAppend>},
    {{"OptionInsert", {120, 1860, 4560, 315}, "Insert new session contents at selected position"},
     kept<&Editor::OptionInsert>},
    {{"OptionMix", {120, 2220, 4560, 315}, "Mix new session contents at selected position"},
     kept<&Editor::OptionMix>},
};
const Row kDevice[] = {
    {{"", {120, 240, 2640, 255}, "Input devices"}, unkept<QLabel>},
    {{"ComboInputDevices", {120, 780, 2640, 315}}, kept<&Editor::ComboInputDevices>},
    {{"", {2880, 240, 2400, 510}, "Input channels for selected input device"}, wrappedLabel},
    {{"ComboInputChannels", {2880, 780, 2400, 315}}, kept<&Editor::ComboInputChannels>},
    {{"", {5400, 240, 700, 255}, "Volume"}, unkept<QLabel>},
    {{"SliderVolume1", {5580, 500, 375, 960}, "", "Sel volume level"}, volumeSlider},
};
const Row kPlay[] = {
    {{"CommandPlay", {120, 360, 1080, 375}, "P&lay", "Play loaded audio file"},
     kept<&Editor::CommandPlay>},
    {{"CommandPlaySelection",
      {1260, 360, 1320, 375},
      "Play s&election",
      "Play selected part of audio file"},
     kept<&Editor::CommandPlaySelection>},
    {{"CommandPause", {2640, 360, 1020, 375}, "Pa&use", "Pause playing"},
     kept<&Editor::CommandPause>},
    {{"CommandStop", {3720, 360, 960, 375}, "S&top", "Stop playing"}, kept<&Editor::CommandStop>},
};
const Row kPositions[] = {
    {{"", {120, 330, 2400, 255}, "Recorded sound duration"}, unkept<QLabel>},
    {{"LabelTotalDuration", {2640, 300, 1440, 285}, kZero}, kept<&Editor::LabelTotalDuration>},
    {{"", {1560, 720, 1440, 255}, "Begin"}, centredLabel},
    {{"", {3060, 720, 1440, 255}, "End"}, centredLabel},
    {{"", {4560, 720, 1440, 255}, "Duration"}, centredLabel},
    {{"", {120, 1020, 1400, 255}, "Selection"}, unkept<QLabel>},
    {{"LabelSelectionBegin", {1560, 990, 1440, 285}, kZero}, kept<&Editor::LabelSelectionBegin>},
    {{"LabelSelectionEnd", {3060, 990, 1440, 285}, kZero}, kept<&Editor::LabelSelectionEnd>},
    {{"LabelSelectionDuration", {4560, 990, 1440, 285}, kZero},
     kept<&Editor::LabelSelectionDuration>},
    {{"", {120, 1380, 1400, 255}, "Visible range"}, unkept<QLabel>},
    {{"LabelRangeBegin", {1560, 1350, 1440, 285}, kZero}, kept<&Editor::LabelRangeBegin>},
    {{"LabelRangeEnd", {3060, 1350, 1440, 285}, kZero}, kept<&Editor::LabelRangeEnd>},
    {{"LabelRangeDuration", {4560, 1350, 1440, 285}, kZero}, kept<&Editor::LabelRangeDuration>},
};
const Row kStatusBar[] = {
    {{"LabelStatus", {90, 0, 11310, 375}, "Status: Idle"}, kept<&Editor::LabelStatus>},
};
const designed::Row<SongDataProgressControls> kSongDataProgress[] = {
    {{"Label1", {120, 120, 4440, 255}, "Recording new data track - Step 1 of 2..."},
     kept<&SongDataProgressControls::Label1>},
    {{"ProgressBar1", {120, 480, 4440, 315}}, kept<&SongDataProgressControls::ProgressBar1>},
    {{"cmdStop", {3240, 960, 1320, 420}, "&Abort", "Cancel operation"},
     kept<&SongDataProgressControls::cmdStop>},
};
// Rows inside a frame are placed relative to that frame: LabelStatus at 90, 0 sits inside
// Picture2, which itself starts at 9360. Picture2 is 375 high and so ends at 9735, the client
// height the constructor sets; move one and the other must follow.
const Row kEditor[] = {
    {{"Picture1", {180, 480, 11115, 2535}}, waveform},
    {{"PictureVuMeterLeft", {5160, 3240, 6135, 255}}, kept<&Editor::PictureVuMeterLeft>},
    {{"PictureVuMeterRight", {5160, 3480, 6135, 255}}, kept<&Editor::PictureVuMeterRight>},
    {{"PictureWaveform", {5160, 3840, 6135, 1335}}, kept<&Editor::PictureWaveform>},
    {{"", {180, 3120, 4800, 2880}, "Recording"}, unkept<QGroupBox>, kRecording},
    {{"", {5160, 5280, 6135, 1500}, "Device"}, unkept<QGroupBox>, kDevice},
    {{"", {180, 6120, 4800, 960}, "Play recorded sound"}, unkept<QGroupBox>, kPlay},
    {{"", {5160, 6900, 6135, 1800}, "Positions"}, unkept<QGroupBox>, kPositions},
    {{"cmdExport", {8400, 8820, 1380, 420}, "E&xport", "Show Export screen"},
     kept<&Editor::cmdExport>},
    {{"cmdClose", {9915, 8820, 1380, 420}, "&Close", "Close this screen"}, kept<&Editor::cmdClose>},
    {{"Picture2", {0, 9360, 11490, 375}}, sunkenPanel, kStatusBar},
};

// Holds the one open editor. The pointer is guarded, so it reads null once the window is
// destroyed, even if nobody cleared it by hand.
QPointer<frmMainRec>& theEditor() {
    static QPointer<frmMainRec> e;
    return e;
}

// Shows a window once no menu or drop-down list is open. Qt shuts every open popup when a
// window is shown; the progress window comes up on its own (an edit's analysis follows its
// end by a tick, when the window already reads idle), and a menu the user opened in that
// moment vanished under the pointer.
class ShowAfterPopups : public QObject {
public:
    static constexpr auto kName = "ShowAfterPopups";

    // The window becomes the parent: the helper dies with it, and pendingShow() can find it among
    // the window's children by its object name.
    ShowAfterPopups(QWidget* window, QWidget* popup) : QObject(window), window_(window) {
        setObjectName(kName);
        waitFor(popup);
    }

protected:
    // Acts on the popup's first Hide and lets go of it at once, both the filter and the destroyed
    // connection, so one popup leads to one popupGone(). It returns false so that the popup still
    // handles its own events.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Hide) {
            watched->removeEventFilter(this);
            disconnect(watched, nullptr, this, nullptr);
            popupGone();
        }
        return false;
    }

private:
    // Watches for destruction as well as for hiding, so a popup deleted before its Hide reaches
    // the filter does not leave the window waiting for good.
    void waitFor(QWidget* popup) {
        popup->installEventFilter(this);
        connect(popup, &QObject::destroyed, this, &ShowAfterPopups::popupGone);
    }
    // After the popup's own close has run: a menu's chosen command comes first, and a
    // submenu leaves its parent menu open.
    void popupGone() {
        // The timer is bound to this object, so deleting the helper, as unloadProgress() does,
        // also cancels a show that is already queued.
        QTimer::singleShot(0, this, [this] {
            // Another popup may be open by now, such as the parent menu of a closed submenu. The
            // wait then moves on to that one, and the window is shown when none is left.
            if (QWidget* popup = QApplication::activePopupWidget()) {
                waitFor(popup);
                return;
            }
            window_->show();
            deleteLater();
        });
    }

private:
    QWidget* window_;
};

// The store waits every write onto the disk, a tenth of a second and more on a busy disk: the
// editor's place goes in one write, on a thread beside the window's, as the editor closes.
// One thread for every close: a place written while the last is still being written goes on
// the window's thread, after it. A place that cannot be stored is lost without a word, as
// before: the editor opens where it opened first.
void writePlacementAside(const QString& application, const QString& section,
                         const QList<QPair<QString, QString>>& place) {
    // Without any values there is nothing to store, and no thread is started.
    if (place.isEmpty()) return;
    static platform::process::WorkerThread writer;
    // Takes copies of the texts and the list, because the write may still run on the other thread
    // after the caller's variables and the closing window are gone.
    const auto write = [application, section, place] {
        // Caught inside the job itself, so a failed write neither leaves the thread as an
        // exception nor disturbs the closing when it runs on the window's thread.
        try {
            platform::registry::SettingsStore(application).setValues(section, place);
        } catch (const std::exception&) {
            // Lost: the editor opens where it opened before.
        }
    };
    // A false from start() means the job was not taken, so the same write is then done right here.
    // The empty Then asks for no follow-up once the thread is done.
    if (!writer.start([write] {
            write();
            return platform::process::WorkerThread::Then{};
        }))
        write();
}

}  // namespace

// ================================================================ progress window

frmMainRecD::frmMainRecD(std::function<void()> stopRecording, QWidget* parent)
    : QDialog(parent), stopRecording_(std::move(stopRecording)) {
    setObjectName("frmMainRecD");
    setWindowTitle("Reading song data");
    // With CustomizeWindowHint and a title alone the window gets no close button: it goes away
    // through Abort or when the editor takes it down.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The width leaves an equal margin on both sides of the bar: 120 + 4440 + 120 = 4680 twips.
    designed::sizeClient(this, 4680, 1560);
    setFont(QFont("DejaVu Sans", 8));
    designed::build<SongDataProgressControls>(*this, this, kSongDataProgress);
    ProgressBar1->setColor(0xFF8080);
    ProgressBar1->setBrushStyle(0);
    ProgressBar1->setScrolling(9);
    ProgressBar1->setShowText(true);
    connect(cmdStop, &QPushButton::clicked, this, &frmMainRecD::cmdStop_Click);
}

void frmMainRecD::setMessage(const QString& text) {
    Label1->setText(text);
}

void frmMainRecD::setAbortEnabled(bool enabled) {
    cmdStop->setEnabled(enabled);
}

void frmMainRecD::setPercent(int percent) {
    ProgressBar1->setValue(percent);
}

// Abort first calls back into the editor, then hides the window and has it freed from the event
// loop, since this runs inside a signal of its own button. The editor's guarded pointer turns null
// with the deletion, and the next showProgress() makes a new window.
void frmMainRecD::cmdStop_Click() {
    if (stopRecording_) stopRecording_();
    hide();
    deleteLater();
}

// ================================================================ the editor window

frmMainRec* frmMainRec::current() {
    // Null while no editor is open, so callers must test it.
    return theEditor();
}

frmMainRec* frmMainRec::showEditor() {
    // A second call brings the open editor to the front instead of making another. A new one has
    // no parent and frees itself when it closes.
    if (!theEditor()) theEditor() = new frmMainRec();
    frmMainRec* w = theEditor();
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

// The order matters here. The recorder comes before the controls, because the waveform view needs
// it; the menus come before the sizes, because the bar's height depends on them; the connections
// come before Form_Load(), so that signals sent while loading reach their handlers.
frmMainRec::frmMainRec(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("frmMainRec");
    // Closing frees the window, so pointers to it must be guarded, and closeEvent() has to refuse
    // while a handler is still running.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Song Editor");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFont(QFont("DejaVu Sans", 8));
    ActiveSoundRecorder1 = new platform::media::SoundRecorder(this);

    CommandBars = new QMenuBar(this);
    CommandBars->setObjectName("CommandBars");
    // Keeps the bar inside the window on every platform; the layout below counts on its height
    // being part of the window.
    CommandBars->setNativeMenuBar(false);
    buildMenus();
    // Measured after buildMenus(), since an empty bar has another height. The client area starts
    // right below the bar, and the window grows by the same amount.
    const int menuHeight = CommandBars->sizeHint().height();
    auto* client = new QWidget(this);
    client->setGeometry(0, menuHeight, twipsToWholePixels(11490), twipsToWholePixels(9735));
    setFixedSize(twipsToWholePixels(11490), twipsToWholePixels(9735) + menuHeight);
    CommandBars->setGeometry(0, 0, width(), menuHeight);
    designed::build<SongEditorControls>(*this, client, kEditor);
    // Nothing is loaded, playing or recording yet, so these wait for the handlers that turn them
    // on. Start and Play stay usable from the beginning.
    for (QPushButton* b : {CommandPauseRecording, CommandStopRecording, CommandPlaySelection,
                           CommandPause, CommandStop, cmdExport})
        b->setEnabled(false);
    // The slider's value is the opposite of the volume: volume 70 is stored as 100 - 70 = 30. The
    // reading places and SliderVolume1_Scroll() all make this conversion.
    SliderVolume1->setRange(0, 100);
    SliderVolume1->setInvertedAppearance(true);  // 0 at the top: the loudest setting
    for (QLabel* l : {LabelTotalDuration, LabelSelectionBegin, LabelSelectionEnd,
                      LabelSelectionDuration, LabelRangeBegin, LabelRangeEnd, LabelRangeDuration}) {
        l->setAlignment(Qt::AlignCenter);
        l->setFrameStyle(QFrame::Box | QFrame::Plain);
    }

    auto timer = [this](const char* name, int ms, bool on) {
        auto* t = new QTimer(this);
        t->setObjectName(name);
        t->setInterval(ms);
        if (on) t->start();
        return t;
    };
    // Timer1 and TimerMenuEnabler run for as long as the window lives and poll the recorder. The
    // other two are started by events and stop themselves at their first tick, so they work as
    // delays of 100 ms.
    Timer1 = timer("Timer1", 500, true);
    TimerDisplayWaveform = timer("TimerDisplayWaveform", 100, false);
    TimerMenuEnabler = timer("TimerMenuEnabler", 100, true);
    TimerReload = timer("TimerReload", 100, false);
    connect(Timer1, &QTimer::timeout, this, &frmMainRec::Timer1_Timer);
    connect(TimerDisplayWaveform, &QTimer::timeout, this, &frmMainRec::TimerDisplayWaveform_Timer);
    connect(TimerMenuEnabler, &QTimer::timeout, this, &frmMainRec::TimerMenuEnabler_Timer);
    connect(TimerReload, &QTimer::timeout, this, &frmMainRec::TimerReload_Timer);

    connect(CommandPlay, &QPushButton::clicked, this, &frmMainRec::CommandPlay_Click);
    connect(CommandPlaySelection, &QPushButton::clicked, this,
            &frmMainRec::CommandPlaySelection_Click);
    connect(CommandPause, &QPushButton::clicked, this, &frmMainRec::CommandPause_Click);
    connect(CommandStop, &QPushButton::clicked, this, &frmMainRec::CommandStop_Click);
    connect(CommandStartRecording, &QPushButton::clicked, this,
            &frmMainRec::CommandStartRecording_Click);
    connect(CommandPauseRecording, &QPushButton::clicked, this,
            &frmMainRec::CommandPauseRecording_Click);
    connect(CommandStopRecording, &QPushButton::clicked, this,
            &frmMainRec::CommandStopRecording_Click);
    connect(cmdExport, &QPushButton::clicked, this, &frmMainRec::mnuFileExport_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmMainRec::mnuFileExit_Click);
    // These numbers are the recorder's session modes and do not follow the order of the buttons: 0
    // new, 1 append, 2 mix, 3 insert. CommandStartRecording_Click() switches on the same values.
    connect(OptionNew, &OptionBox_Zol::Click, this, [this] { m_nBehaviourOnRestartOrPaste = 0; });
    connect(OptionAppend, &OptionBox_Zol::Click, this,
            [this] { m_nBehaviourOnRestartOrPaste = 1; });
    connect(OptionInsert, &OptionBox_Zol::Click, this,
            [this] { m_nBehaviourOnRestartOrPaste = 3; });
    connect(OptionMix, &OptionBox_Zol::Click, this, [this] { m_nBehaviourOnRestartOrPaste = 2; });
    // Two signals cover the user's ways of moving the slider: sliderMoved a drag, actionTriggered
    // the keys and page steps. SliderMove is left out below because a drag raises that action too
    // and would set the volume twice. Neither fires when Timer1 sets the value, so a polled volume
    // is not written back.
    connect(SliderVolume1, &QSlider::sliderMoved, this, [this] { SliderVolume1_Scroll(); });
    connect(SliderVolume1, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove) SliderVolume1_Scroll();
    });

    using R = platform::media::SoundRecorder;
    auto* r = ActiveSoundRecorder1;
    connect(r, &R::RecordingStarted, this, &frmMainRec::ActiveSoundRecorder1_RecordingStarted);
    connect(r, &R::RecordingSize, this, &frmMainRec::ActiveSoundRecorder1_RecordingSize);
    connect(r, &R::RecordingDuration, this, &frmMainRec::ActiveSoundRecorder1_RecordingDuration);
    connect(r, &R::RecordingPaused, this, &frmMainRec::ActiveSoundRecorder1_RecordingPaused);
    connect(r, &R::RecordingResumed, this, &frmMainRec::ActiveSoundRecorder1_RecordingResumed);
    connect(r, &R::RecordingStopped, this, &frmMainRec::ActiveSoundRecorder1_RecordingStopped);
    connect(r, &R::RecordingFinalizationStarted, this,
            &frmMainRec::ActiveSoundRecorder1_RecordingFinalizationStarted);
    connect(r, &R::RecordingFinalizationDone, this,
            &frmMainRec::ActiveSoundRecorder1_RecordingFinalizationDone);
    connect(r, &R::VUMeterValueChange, this, &frmMainRec::ActiveSoundRecorder1_VUMeterValueChange);
    // The recorder's own live display.
    connect(r, &R::VUMeterValueChange, PictureWaveform, &LiveWaveform::addLevel);
    connect(r, &R::SoundPlaybackPlaying, this,
            &frmMainRec::ActiveSoundRecorder1_SoundPlaybackPlaying);
    connect(r, &R::SoundPlaybackPaused, this,
            &frmMainRec::ActiveSoundRecorder1_SoundPlaybackPaused);
    connect(r, &R::SoundPlaybackStopped, this,
            &frmMainRec::ActiveSoundRecorder1_SoundPlaybackStopped);
    connect(r, &R::SoundPlaybackDone, this, &frmMainRec::ActiveSoundRecorder1_SoundPlaybackDone);
    connect(r, &R::ConnectionToUrlStarted, this,
            &frmMainRec::ActiveSoundRecorder1_ConnectionToUrlStarted);
    connect(r, &R::ConnectionToUrlDone, this,
            &frmMainRec::ActiveSoundRecorder1_ConnectionToUrlDone);
    connect(r, &R::SoundEditStarted, this, &frmMainRec::ActiveSoundRecorder1_SoundEditStarted);
    connect(r, &R::SoundEditDone, this, &frmMainRec::ActiveSoundRecorder1_SoundEditDone);
    connect(r, &R::WaveAnalysisStart, this, &frmMainRec::ActiveSoundRecorder1_WaveAnalysisStart);
    connect(r, &R::WaveAnalysisPerc, this, &frmMainRec::ActiveSoundRecorder1_WaveAnalysisPerc);
    connect(r, &R::WaveAnalysisStop, this, &frmMainRec::ActiveSoundRecorder1_WaveAnalysisStop);
    connect(r, &R::WaveAnalyzerSelectionChange, this,
            &frmMainRec::ActiveSoundRecorder1_WaveAnalyzerSelectionChange);
    connect(r, &R::WaveAnalyzerDisplayRangeChange, this,
            &frmMainRec::ActiveSoundRecorder1_WaveAnalyzerDisplayRangeChange);
    connect(r, &R::SoundExportStarted, this, &frmMainRec::ActiveSoundRecorder1_SoundExportStarted);
    connect(r, &R::SoundExportDone, this, &frmMainRec::ActiveSoundRecorder1_SoundExportDone);
    // The display follows every change of the sound, the selection and the range.
    for (auto sig : {&R::WaveAnalysisStop, &R::SoundEditDone})
        connect(r, sig, Picture1, qOverload<>(&QWidget::update));
    connect(r, &R::WaveAnalyzerSelectionChange, Picture1, qOverload<>(&QWidget::update));
    connect(r, &R::WaveAnalyzerDisplayRangeChange, Picture1, qOverload<>(&QWidget::update));

    // activated comes from a choice by the user and not from setCurrentIndex(), which is why
    // Form_Load() calls ComboInputDevices_Click() itself.
    connect(ComboInputDevices, qOverload<int>(&QComboBox::activated), this,
            [this] { ComboInputDevices_Click(); });

    Form_Load();
    // Centred on the screen.
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

frmMainRec::~frmMainRec() {
    // The guarded pointer turns null only in the QObject base destructor, so it is cleared here to
    // keep current() from handing out a half-destroyed window. The comparison leaves a newer
    // editor alone, which may have been opened between this one's closing and its deletion.
    if (theEditor() == this) theEditor() = nullptr;
    // Already null if a deleteLater() from the unloading has been carried out; otherwise the
    // dialog is deleted now, and Qt drops the pending request.
    if (export_) delete export_;
    if (progress_) delete progress_;
}

QString frmMainRec::timeText(qint64 ms) const {
    // The recorder takes an int, which holds about 24.8 days of milliseconds; a longer time would
    // not survive the cast.
    return ActiveSoundRecorder1->FormatPosition(static_cast<int>(ms), 1, 1);
}

// Paints at once rather than at the next turn of the event loop, so the text shows even when the
// caller goes straight on with long work.
void frmMainRec::showStatus(const QString& text) {
    LabelStatus->setText(text);
    LabelStatus->repaint();
}

void frmMainRec::resetPositionLabels() {
    for (QLabel* l : {LabelRangeBegin, LabelRangeEnd, LabelRangeDuration, LabelSelectionBegin,
                      LabelSelectionEnd, LabelSelectionDuration, LabelTotalDuration})
        l->setText(kZero);
}

namespace {
// Finds the waiting helper by name, as the class has no Q_OBJECT for a search by type. Null when
// no show is pending.
QObject* pendingShow(QWidget* window) {
    return window->findChild<QObject*>(ShowAfterPopups::kName, Qt::FindDirectChildrenOnly);
}
}  // namespace

// A window still waiting for a menu to close counts as up, since it will appear unless
// unloadProgress() calls it off.
frmMainRecD* frmMainRec::progressWindow() const {
    return progress_ && (progress_->isVisible() || pendingShow(progress_)) ? progress_.data()
                                                                           : nullptr;
}

// Every job of the recorder brings the progress window up and takes it down (a cut, three
// times). Made and taken down at each, it cost the window's thread a tenth of a second on a
// busy machine; it is made once and hidden between jobs, and each job finds it as a new one.
frmMainRecD* frmMainRec::showProgress() {
    if (!progress_) {
        // Abort in this window goes to CommandStopRecording_Click(), whichever job brought it up.
        // The captured pointer stays good because the editor is the parent and deletes the window
        // in its own destructor.
        progress_ = new frmMainRecD([this] { CommandStopRecording_Click(); }, this);
        progress_->setWindowFlag(Qt::Dialog);
    }
    progress_->setModal(false);
    // Handlers call this at each step of a job merely to change the message, so a window that is
    // up or waiting keeps its percentage and its Abort state.
    if (progress_->isVisible() || pendingShow(progress_)) return progress_;
    // The window is reused, so what the last job left behind is reset: a bar at 100 or an Abort
    // button turned off by RecordingStopped.
    progress_->setPercent(0);
    progress_->setAbortEnabled(true);
    // Nobody keeps the helper's pointer: it belongs to the progress window and deletes itself
    // after showing it.
    if (QWidget* popup = QApplication::activePopupWidget())
        new ShowAfterPopups(progress_, popup);
    else
        progress_->show();
    return progress_;
}

void frmMainRec::unloadProgress() {
    if (!progress_) return;
    // The pending show must go first; otherwise the window would come up after its job had ended,
    // as soon as the menu closed. Deleting null is harmless when nothing waits.
    delete pendingShow(progress_);
    progress_->hide();
}

// ---------------------------------------------------------------- load and unload

void frmMainRec::Form_Load() {
    auto* r = ActiveSoundRecorder1;
    // Recordings count as the loading of a song, with the progress window shown, until the user
    // presses Start; CommandStartRecording_Click() sets this to false.
    m_bReadingSongData = true;
    m_nCurrDeviceIndex = 0;
    m_nCurrChannelIndex = -1;
    // InitRecording() may change both numbers and needs int variables for that, while the members
    // are 16 bits wide, hence the copies there and back.
    int device = m_nCurrDeviceIndex, channel = m_nCurrChannelIndex;
    r->InitRecording(r->WindowHandle(), device, channel);
    m_nCurrDeviceIndex = static_cast<qint16>(device);
    m_nCurrChannelIndex = static_cast<qint16>(channel);
    for (int i = 0; i < r->GetInputDeviceCount(); ++i)
        ComboInputDevices->addItem(r->GetInputDeviceName(i));
    m_nCurrDeviceIndex = 0;
    // With no input device the list stays empty, its index is -1, and no device is selected.
    if (ComboInputDevices->count() > 0) {
        ComboInputDevices->setCurrentIndex(m_nCurrDeviceIndex);
        ComboInputDevices_Click();
    }
    // Needed in spite of the call above: ComboInputDevices_Click() returns before filling the
    // channels when the device refuses, and does not run at all without a device.
    FillInputChannels();
    const int volume =
        r->GetInputVolume(ComboInputDevices->currentIndex(), ComboInputChannels->currentIndex());
    // A negative volume means there is no level to read, and the slider then keeps its first
    // position.
    if (volume >= 0) SliderVolume1->setValue(100 - volume);
    r->StartupSetting = 1;
    m_nBehaviourOnRestartOrPaste = 0;
    r->RecordingMonitor.AttachWindow(PictureWaveform->winId());
    r->RecordingMonitor.DisplayMode = 6;
    r->RecordingMonitor.Enable(1);
    r->AuxMonitor.AttachWindow(0);
    m_nVuMeterLeft = CreateVuMeter(PictureVuMeterLeft);
    m_nVuMeterRight = CreateVuMeter(PictureVuMeterRight);
    r->WaveformAnalyzer.Create(r->WindowHandle(), Picture1->x(), Picture1->y(), Picture1->width(),
                               Picture1->height());
    // Reads the whole block, clears three 16-bit fields and writes it back, so the other settings
    // keep their values. The size test covers the highest byte the editor touches:
    // TimerReload_Timer() writes 4 bytes at 52, which end at 56.
    QByteArray settings;
    r->WaveformAnalyzer.GetSettings(settings);
    if (settings.size() >= 56) {
        for (int at : {40, 42, 50}) qToLittleEndian<qint16>(0, settings.data() + at);
        r->WaveformAnalyzer.SetSettings(settings);
    }
    // Makes the visible choice agree with mode 0, set above.
    OptionNew->setChecked(true);

    // The editor works for its host's iPod. It never looks for one of its own: that could
    // find another iPod than the one the main window writes to, and rewrite what the window
    // knows of its iPod.
    const QString drive = HostIPodDrive();
    // Without a drive the line keeps the "Status: Idle" from the table.
    if (!drive.isEmpty()) LabelStatus->setText("iPod located on " + drive);

    // The export dialog starts with the tags of the song being edited.
    frmExportRec* dlg = exportDialog();
    if (!ModMainCode::gEditFile.trimmed().isEmpty()) {
        clsAudioFile file;
        // When the file cannot be read, the tag globals and the dialog's text boxes stay as they
        // were, and loading goes on without a message.
        if (file.LoadInfo(ModMainCode::gEditFile)) {
            ModMainCode::gTagTitle = file.title;
            ModMainCode::gTagAlbum = file.album;
            ModMainCode::gTagArtist = file.artist;
            ModMainCode::gTagComment = file.comment;
            ModMainCode::gTagGenre = file.genre;
            dlg->showSongTexts(ModMainCode::gTagTitle, ModMainCode::gTagAlbum,
                               ModMainCode::gTagArtist, ModMainCode::gTagComment);
        }
    }
    // Outside the test above on purpose of its result: the dialog needs a year and a genre even
    // when no song is being edited, and it picks its own defaults for empty ones.
    dlg->showYearAndGenre(ModMainCode::gTagYear, ModMainCode::gTagGenre);
}

// Makes a meter in the recorder and remembers which box on the window draws it. Returns 0 on
// failure and stores nothing for it, so the level handler then finds no box and draws nothing.
int frmMainRec::CreateVuMeter(LevelMeter* box) {
    auto* r = ActiveSoundRecorder1;
    const int handle =
        r->VuMeter.Create(r->WindowHandle(), box->x(), box->y(), box->width(), box->height());
    if (handle <= 0) return 0;
    // 32767 is the highest value of a signed 16-bit sample.
    // ActiveSoundRecorder1_VUMeterValueChange() passes the same maximum to the boxes, so the two
    // must stay equal.
    r->VuMeter.SetRange(handle, 0, 32767);
    meters_[handle] = box;
    return handle;
}

void frmMainRec::FillInputChannels() {
    auto* r = ActiveSoundRecorder1;
    const int d = ComboInputDevices->currentIndex();
    const int n = r->GetInputChannelCount(d);
    // Clearing first drops the previous device's channels. When the new device has none, the list
    // stays empty with index -1.
    ComboInputChannels->clear();
    for (int i = 0; i < n; ++i) ComboInputChannels->addItem(r->GetInputChannelName(d, i));
    if (n > 0) ComboInputChannels->setCurrentIndex(r->GetCurrentInputChannel(d));
}

void frmMainRec::ComboInputDevices_Click() {
    // Any result but 0 is a refusal. The method then leaves early, and the channel list still
    // shows what it held before.
    if (ActiveSoundRecorder1->SelectInputDevice(ComboInputDevices->currentIndex()) != 0) {
        MsgBox("The selected device is not accessible", mb::OkOnly);
        return;
    }
    FillInputChannels();
}

// Builds the bar from one table in a single pass, making each menu when its first entry turns up,
// so the table's order is the order on screen.
void frmMainRec::buildMenus() {
    struct Entry {
        // Ties three places together: this table, the switch in CommandBars_Execute() and the
        // lists in TimerMenuEnabler_Timer(). A new command needs a case in the switch, or choosing
        // it does nothing.
        int id;
        const char* menu;
        const char* caption;
        // Asks for a separator above the entry. It has no effect on the first entry of a menu:
        // "Insert silence" has it set but opens Tools, so no line is drawn, while "&Export" gets
        // one above it.
        bool group;
    };
    static const Entry entries[] = {
        {3000, "&File", "&New", false},
        {2001, "&File", "&Load", false},
        {2002, "&File", "Load from &URL", false},
        {2003, "&File", "&Export", true},
        {2004, "&File", "E&xit", true},
        {3001, "&Edit", "Cu&t", false},
        {3002, "&Edit", "&Copy", false},
        {3003, "&Edit", "&Paste", false},
        {3008, "&Edit", "Paste in 'Insert Mode'", false},
        {3009, "&Edit", "Paste in 'Mix Mode'", false},
        {3004, "&Edit", "D&elete selection", true},
        {3005, "&Edit", "&Reduce to selection", false},
        {3006, "&Edit", "Select &All", true},
        {3007, "&Edit", "Remo&ve selection", false},
        {4001, "&Tools", "Insert silence", true},
        {4002, "&Tools", "Apply background sound", true},
        {4003, "&Tools", "Append sound file", true},
        {4004, "&Tools", "Insert sound file", false},
        {4005, "&Tools", "Mix sound file", false},
        {5000, "&Zoom", "Zoom to &Selection", false},
        {5001, "&Zoom", "Zoom to &Full waveform", false},
        {5002, "&Zoom", "Zoom &In", false},
        {5003, "&Zoom", "Zoom &Out", false},
    };
    QMap<QString, QMenu*> menus;
    for (const Entry& e : entries) {
        // A reference into the map, so the menu made below is stored for the entries that follow.
        // A name seen for the first time starts as null.
        QMenu*& menu = menus[e.menu];
        if (!menu) {
            menu = CommandBars->addMenu(e.menu);
            // The mnemonic mark is taken out, so the menu captioned "&File" is named "File".
            menu->setObjectName(QString(e.menu).remove('&'));
        } else if (e.group) {
            menu->addSeparator();
        }
        QAction* a = menu->addAction(e.caption);
        a->setData(e.id);
        // Kept by number so that TimerMenuEnabler_Timer() can find the entry again to enable, show
        // or rename it.
        commands_[e.id] = a;
        const int id = e.id;
        connect(a, &QAction::triggered, this, [this, id] { CommandBars_Execute(id); });
    }
}

// Passes a menu entry's number on to its handler. A number without a case is ignored.
void frmMainRec::CommandBars_Execute(int id) {
    switch (id) {
        case 3000:
            mnuFileNew_Click();
            // A new session has nothing to export yet; a recording or a successful edit turns the
            // button on again.
            cmdExport->setEnabled(false);
            break;
        case 2001:
            mnuFileLoad_Click();
            break;
        case 2002:
            mnuLoadFromURL_Click();
            break;
        case 2003:
            mnuFileExport_Click();
            break;
        case 2004:
            mnuFileExit_Click();
            break;
        case 3001:
            mnuEditCut_Click();
            break;
        case 3002:
            mnuEditCopy_Click();
            break;
        case 3003:
            mnuEditPaste_Click();
            break;
        case 3008:
            mnuEditPasteInsert_Click();
            break;
        case 3009:
            mnuEditPasteMix_Click();
            break;
        case 3004:
            mnuEditDeleteSel_Click();
            break;
        case 3005:
            mnuEditReduceToSel_Click();
            break;
        case 3006:
            mnuEditSelectAll_Click();
            break;
        case 3007:
            mnuEditRemoveSel_Click();
            break;
        case 4001:
            mnuToolsInsertSilence_Click();
            break;
        case 4002:
            mnuToolsApplyBackground_Click();
            break;
        case 4003:
            mnuToolsAppendSound_Click();
            break;
        case 4004:
            mnuToolsInsertSound_Click();
            break;
        case 4005:
            mnuToolsMixSound_Click();
            break;
        case 5000:
            mnuZoomToSelection_Click();
            break;
        case 5001:
            mnuZoomToFullWaveform_Click();
            break;
        case 5002:
            mnuZoomIn_Click();
            break;
        case 5003:
            mnuZoomOut_Click();
            break;
        default:
            break;
    }
}

void frmMainRec::closeEvent(QCloseEvent* e) {
    // Closed while a handler runs (a message it shows), the window would be freed under it.
    if (!closeDelay_.closeNow()) {
        e->ignore();
        return;
    }
    // Reached only when the close really goes ahead. Form_Unload() still needs the controls and
    // the recorder, and both exist until Qt frees the window after this event.
    Form_Unload();
    e->accept();
}

// Winds down the editor's work while the window is whole: sound first, then its other windows, the
// host, and last the window's place. The flag keeps a second close event from repeating any of it.
void frmMainRec::Form_Unload() {
    if (unloaded_) return;
    unloaded_ = true;
    CommandStop_Click();
    // A recording still running ends with the window.
    if (CommandStopRecording->isEnabled()) ActiveSoundRecorder1->StopRecording();
    // The host's callbacks are optional, so each is tested before it is called.
    if (host().setBusy) host().setBusy(false);
    // The length is meant for the file an export hands to the import list, which has taken
    // it by now; a recording closed without export leaves nothing for the next file added.
    ModMainCode::gRecordingLength.clear();
    if (export_) {
        export_->hide();
        // Deleted from the event loop and not here, because the close may have been set off by an
        // export the dialog began. Asking a second time after exportEnded() does no harm.
        export_->deleteLater();
    }
    unloadProgress();
    if (host().showMainWindow) host().showMainWindow();
    // Otherwise the next editor's Form_Load() would read the tags of this song again.
    ModMainCode::gEditFile.clear();
    QString application, section;
    QList<QPair<QString, QString>> place;
    // SaveFormPlacement() hands over its values one at a time. They are gathered here so that they
    // go to the store in a single write; application and section keep what the last call gave, so
    // one section has to serve for all the values.
    ModMainCode::SaveFormPlacement(*this, [&](const QString& app, const QString& in,
                                              const QString& key, const QString& value) {
        application = app;
        section = in;
        place.append({key, value});
    });
    writePlacementAside(application, section, place);
    // Cleared now because the deletion comes later: a showEditor() in between must make a new
    // window and not bring back this closing one.
    if (theEditor() == this) theEditor() = nullptr;
}

// Null when the dialog has not been made or is already gone; unlike exportDialog(), this does not
// make one.
frmExportRec* frmMainRec::loadedExportDialog() const {
    return export_.data();
}

frmExportRec* frmMainRec::exportDialog() {
    // Also makes a new dialog after an earlier one was deleted, since the guarded pointer is null
    // again by then.
    if (!export_) export_ = new frmExportRec(this);
    return export_;
}

// ---------------------------------------------------------------- transport and recording

void frmMainRec::CommandPlay_Click() {
    ActiveSoundRecorder1->SoundEditor.Play();
    CommandPause->setEnabled(true);
    CommandStop->setEnabled(true);
}

void frmMainRec::CommandPlaySelection_Click() {
    int flag = 0, begin = 0, end = 0;
    // A flag of 1 says there is a selection, and begin and end are then its limits in
    // milliseconds. With any other flag nothing is played here.
    ActiveSoundRecorder1->WaveformAnalyzer.GetSelection(flag, begin, end);
    if (flag == 1) ActiveSoundRecorder1->SoundEditor.PlayRange(begin, end);
    CommandPlay->setEnabled(false);
    CommandPlaySelection->setEnabled(false);
    CommandStop->setEnabled(true);
    CommandPause->setEnabled(true);
}

void frmMainRec::CommandPause_Click() {
    // The caption serves as the state: the playback events switch it between "Pa&use" and
    // "Resume". Changing the text in the table or in those events without changing it here would
    // make a pause act as a resume.
    if (CommandPause->text() == "Pa&use")
        ActiveSoundRecorder1->SoundEditor.PausePlayback();
    else
        ActiveSoundRecorder1->SoundEditor.ResumePlayback();
}

// Form_Unload() calls this too, so it has to work when nothing is playing.
void frmMainRec::CommandStop_Click() {
    ActiveSoundRecorder1->SoundEditor.StopPlayback();
    CommandPause->setEnabled(false);
    CommandStop->setEnabled(false);
    CommandPlay->setEnabled(true);
    CommandPlaySelection->setEnabled(true);
}

void frmMainRec::CommandStartRecording_Click() {
    auto* r = ActiveSoundRecorder1;
    cmdExport->setEnabled(true);
    // From here on recordings are the user's own, so the handlers no longer bring up the progress
    // window for them.
    m_bReadingSongData = false;
    // The chosen behaviour matters only when there is a sound to add to. An empty editor starts a
    // new session even if Append, Insert or Mix is selected.
    if (r->SoundEditor.GetDuration() > 0) {
        int flag = 0, begin = 0, end = 0;
        r->WaveformAnalyzer.GetSelection(flag, begin, end);
        // Insert and mix work at the start of the selection, or at the beginning of the sound
        // without one. With 2000 to 5000 ms selected, an insert goes in at 2000; the selection's
        // end plays no part.
        const int position = flag == 1 ? begin : 0;
        switch (m_nBehaviourOnRestartOrPaste) {
            case 0:
                r->SetSessionMode(0);
                break;
            case 1:
                r->SetSessionMode(1);
                break;
            case 2:
                // The position is given before the mode that uses it, here and in the insert case.
                r->SetMixPosition(position);
                r->SetSessionMode(2);
                break;
            case 3:
                r->SetInsertPosition(position);
                r->SetSessionMode(3);
                break;
            default:
                break;
        }
    } else {
        r->SetSessionMode(0);
    }
    // Empties the live display, so that levels from the last recording do not run into this one.
    PictureWaveform->clear();
    // 44100 Hz, 2 channels and 16 bits, which makes 44100 x 2 x 2 = 176400 bytes for each second
    // recorded.
    r->StartRecording(44100, 2, 16, QString());
    CommandStopRecording->setEnabled(true);
    CommandPauseRecording->setEnabled(true);
}

void frmMainRec::CommandPauseRecording_Click() {
    // Compares with the caption as the recording events set it. Note that "&Pause" here and
    // "Pa&use" on the playback button have their marks in different places, so the two texts
    // cannot be exchanged.
    if (CommandPauseRecording->text() == "&Pause")
        ActiveSoundRecorder1->PauseRecording();
    else
        ActiveSoundRecorder1->ResumeRecording();
}

void frmMainRec::CommandStopRecording_Click() {
    // Keeps the window from being freed during this method: stopping can lead to a message box,
    // and a user who closes the editor then would leave the lines below working on a deleted
    // object.
    const platform::ui::CloseDelay::Busy busy(closeDelay_);
    ActiveSoundRecorder1->StopRecording();
    CommandStopRecording->setEnabled(false);
    CommandPauseRecording->setEnabled(false);
    CommandStartRecording->setEnabled(true);
}

// ---------------------------------------------------------------- timers

void frmMainRec::Timer1_Timer() {
    // Polled twice a second, so a volume changed elsewhere in the system shows up here. A slider
    // held by the user is not moved from under the pointer.
    const int volume = ActiveSoundRecorder1->GetInputVolume(ComboInputDevices->currentIndex(),
                                                            ComboInputChannels->currentIndex());
    // Without an input there is no level to show; the slider stays where it is.
    if (volume >= 0 && !SliderVolume1->isSliderDown()) SliderVolume1->setValue(100 - volume);
}

// Prepares the sound for display after a recording or an edit. The delay lets the recorder's
// signal handler return first, and a second start within 100 ms restarts the timer, so both
// requests end in one analysis.
void frmMainRec::TimerReload_Timer() {
    const platform::ui::CloseDelay::Busy busy(closeDelay_);
    TimerReload->stop();
    auto* r = ActiveSoundRecorder1;
    const int length = r->SoundEditor.GetDuration();
    if (length != 0) {
        QByteArray settings;
        r->WaveformAnalyzer.GetSettings(settings);
        if (settings.size() >= 56) {
            // The time scale depends on the length, so it is worked out again for each new sound.
            // It takes the 4 bytes at 52 to 55; the other settings are written back as read.
            qToLittleEndian<qint32>(TimeScaleCode(length), settings.data() + 52);
            r->WaveformAnalyzer.SetSettings(settings);
        }
        // The analysis runs on as a job; its start and end come back as the recorder's signals.
        r->WaveformAnalyzer.AnalyzeSound();
    } else {
        // No sound is left, for example after a failed load: there is nothing to analyse, so the
        // labels and the picture are cleared instead.
        r->SoundEditor.CloseSound();
        resetPositionLabels();
        Picture1->update();
    }
}

// Runs once after an analysis: it stops its timer before it sets the range.
void frmMainRec::TimerDisplayWaveform_Timer() {
    TimerDisplayWaveform->stop();
    ActiveSoundRecorder1->WaveformAnalyzer.SetDisplayRange(0, -1);
}

// Works out the menu state afresh ten times a second from the clipboard, the sound and the
// selection, so the handlers that change these need not update the menus themselves.
void frmMainRec::TimerMenuEnabler_Timer() {
    auto* r = ActiveSoundRecorder1;
    auto enable = [this](int id, bool on) {
        if (QAction* a = command(id)) a->setEnabled(on);
    };
    auto show = [this](int id, bool on) {
        if (QAction* a = command(id)) a->setVisible(on);
    };
    // Starts from the state without a clipboard sound and turns on what applies. With a clipboard
    // sound and an empty editor there is a plain "&Paste"; once a sound is loaded it becomes the
    // append entry, and the insert and mix entries appear beside it.
    enable(3003, false);
    show(3008, false);
    show(3009, false);
    const bool haveSound = r->SoundEditor.GetDuration() > 0;
    if (r->HasClipboardSound()) {
        enable(3003, true);
        if (haveSound) {
            command(3003)->setText("Paste in '&Append mode'");
            show(3008, true);
            show(3009, true);
        } else {
            command(3003)->setText("&Paste");
        }
    } else {
        command(3003)->setText("&Paste");
    }
    int flag = 0, begin = 0, end = 0;
    r->WaveformAnalyzer.GetSelection(flag, begin, end);
    // These commands work on a selection and are off without one. Those in the next list need just
    // a loaded sound.
    for (int id : {3001, 3002, 3004, 3005, 3007, 5000}) enable(id, flag == 1);
    for (int id : {3006, 4001, 4002, 2003}) enable(id, haveSound);
}

void frmMainRec::SliderVolume1_Scroll() {
    // Reads the position and not value(): when actionTriggered arrives, Qt has moved the position
    // but has not yet taken it over as the value, so value() would be one step behind.
    const int v = SliderVolume1->sliderPosition();
    QToolTip::showText(SliderVolume1->mapToGlobal(QPoint(SliderVolume1->width(), 0)),
                       QString::number(v), SliderVolume1);
    const int device = ComboInputDevices->currentIndex();
    const int channel = ComboInputChannels->currentIndex();
    // Turns the slider's number back into a volume: a slider at 30 sets 70, and one at the top, 0,
    // sets 100.
    ActiveSoundRecorder1->SetInputVolume(static_cast<qint16>(device), static_cast<qint16>(channel),
                                         static_cast<qint16>(100 - v));
}

// ---------------------------------------------------------------- recording and playback events

void frmMainRec::ActiveSoundRecorder1_RecordingStarted() {
    // Loading a song runs through the recorder as well, and only then is the progress window
    // wanted.
    if (m_bReadingSongData) {
        frmMainRecD* d = showProgress();
        d->setMessage("Recording new data track - analysis to follow...");
        d->setAbortEnabled(true);
    }
    showStatus("Status: Recording...");
    // Playback and a second start are locked out while recording. The recording buttons are set by
    // CommandStartRecording_Click(), the rest when the analysis ends or the recording fails.
    for (QPushButton* b : {CommandStartRecording, CommandPlay, CommandPause, CommandStop})
        b->setEnabled(false);
    resetPositionLabels();
}

void frmMainRec::ActiveSoundRecorder1_RecordingSize(int bytes) {
    showStatus("Status: Recording... " + QString::number(KilobytesOf(bytes)) + " KBytes");
}

void frmMainRec::ActiveSoundRecorder1_RecordingDuration(int ms) {
    // Kept because RecordingStopped brings no length of its own and shows this last one.
    m_nSoundLengthInMs = ms;
    LabelTotalDuration->setText(timeText(ms).trimmed());
    LabelTotalDuration->repaint();
    // What the import list gets as the song's length: the recording's own.
    ModMainCode::gRecordingLength = LabelTotalDuration->text();
}

void frmMainRec::ActiveSoundRecorder1_RecordingPaused() {
    CommandPauseRecording->setText("Resume");
    showStatus("Status: Paused");
}

void frmMainRec::ActiveSoundRecorder1_RecordingResumed() {
    CommandPauseRecording->setText("&Pause");
    showStatus("Status: Recording...");
}

void frmMainRec::ActiveSoundRecorder1_RecordingStopped(int result) {
    // Takes the path and empties the member in one step, before anything else. A failed load then
    // cannot leave its tag file to be read after some later recording.
    const QString tagFile = std::exchange(tagsAfterLoad_, QString());
    if (m_bReadingSongData) {
        frmMainRecD* d = showProgress();
        d->setMessage("Recording Stopped...");
        // The recording has ended, so there is nothing left for Abort to stop.
        d->setAbortEnabled(false);
    }
    LabelTotalDuration->setText(timeText(m_nSoundLengthInMs).trimmed());
    LabelTotalDuration->repaint();
    ModMainCode::gRecordingLength = LabelTotalDuration->text();
    showStatus("Status: Idle");
    // Here 1 means success. A failure has to free the Start button and ask for the reload itself;
    // after a success RecordingFinalizationDone does both.
    if (result != 1) {
        CommandStartRecording->setEnabled(true);
        // A failed connection has already been reported by ConnectionToUrlDone, and the user
        // should not get a second message for the same cause.
        if (!connectionFailed_)
            MsgBox("Recording failed with LastError " +
                       QString::number(ActiveSoundRecorder1->LastErrorCode()),
                   mb::OkOnly);
        TimerReload->start();
    }
    connectionFailed_ = false;
    cmdExport->setEnabled(true);
    // The tags are read last, and only for a load that succeeded.
    if (result == 1 && !tagFile.isEmpty()) readTagsOf(tagFile);
}

void frmMainRec::ActiveSoundRecorder1_RecordingFinalizationStarted() {
    showStatus("Status: Finalizing recording session...");
}

void frmMainRec::ActiveSoundRecorder1_RecordingFinalizationDone(int result) {
    showStatus("Status: Idle");
    // Success is 0 in this event, while RecordingStopped uses 1. The recording's sound is complete
    // by now, so its analysis can be set going.
    if (result == 0) TimerReload->start();
    LabelTotalDuration->setText(ActiveSoundRecorder1->SoundEditor.GetDurationText(1, 1));
    CommandStartRecording->setEnabled(true);
    cmdExport->setEnabled(true);
}

void frmMainRec::ActiveSoundRecorder1_VUMeterValueChange(int left, int right) {
    auto& vu = ActiveSoundRecorder1->VuMeter;
    // The meter takes the level first and the box then draws what the meter reports, so both show
    // the same value. A meter that could not be made has handle 0, for which meters_ gives null,
    // and its box is skipped.
    vu.SetValue(m_nVuMeterLeft, left);
    vu.SetValue(m_nVuMeterRight, right);
    if (auto* m = meters_.value(m_nVuMeterLeft)) m->setLevel(vu.value(m_nVuMeterLeft), 32767);
    if (auto* m = meters_.value(m_nVuMeterRight)) m->setLevel(vu.value(m_nVuMeterRight), 32767);
}

void frmMainRec::ActiveSoundRecorder1_SoundPlaybackPlaying() {
    LabelStatus->setText("Status: Playing...");
    // The caption changes when the recorder reports the new state, not on the click, so
    // CommandPause_Click() reads what playback is really doing.
    CommandPause->setText("Pa&use");
    LabelStatus->repaint();
}

void frmMainRec::ActiveSoundRecorder1_SoundPlaybackPaused() {
    LabelStatus->setText("Status: Playback paused");
    CommandPause->setText("Resume");
    LabelStatus->repaint();
}

void frmMainRec::ActiveSoundRecorder1_SoundPlaybackStopped() {
    LabelStatus->setText("Status: Idle");
    CommandPause->setText("Pa&use");
    LabelStatus->repaint();
}

// The sound has played to its end without a click on Stop, so the buttons are set back here in the
// same way as CommandStop_Click() does it.
void frmMainRec::ActiveSoundRecorder1_SoundPlaybackDone() {
    LabelStatus->setText("Status: Idle");
    CommandPause->setText("Pa&use");
    CommandPlay->setEnabled(true);
    CommandPlaySelection->setEnabled(true);
    CommandPause->setEnabled(false);
    CommandStop->setEnabled(false);
    LabelStatus->repaint();
}

void frmMainRec::ActiveSoundRecorder1_ConnectionToUrlStarted() {
    connectionFailed_ = false;
    showStatus("Status: Connecting...");
}

void frmMainRec::ActiveSoundRecorder1_ConnectionToUrlDone(int result) {
    showStatus("Status: Idle");
    // In this event 0 means failure, so any other result needs no more than the status line.
    if (result != 0) return;
    // Set before the message box opens: the box runs an event loop, and a RecordingStopped
    // arriving meanwhile must already find the flag to keep its own message back.
    connectionFailed_ = true;
    MsgBox(
        "Connection failed due to error " + QString::number(ActiveSoundRecorder1->LastErrorCode()),
        mb::OkOnly);
    TimerReload->start();
}

// ---------------------------------------------------------------- edit, analysis and export events

void frmMainRec::ActiveSoundRecorder1_SoundEditStarted(int) {
    showProgress()->setMessage("Waveform edit started...");
    showStatus("Status: Editing...");
}

void frmMainRec::ActiveSoundRecorder1_SoundEditDone(int, int result) {
    showProgress()->setMessage("Waveform edit complete...");
    LabelStatus->setText("Status: Idle");
    // 1 means the edit was made. The waveform and the length are then out of date, so a new
    // analysis is asked for and the length is stored again for the labels and the import list.
    if (result == 1) {
        TimerReload->start();
        cmdExport->setEnabled(true);
        const int length = ActiveSoundRecorder1->SoundEditor.GetDuration();
        LabelTotalDuration->setText(timeText(length));
        LabelTotalDuration->repaint();
        m_nSoundLengthInMs = length;
        ModMainCode::gRecordingLength = LabelTotalDuration->text();
    } else {
        cmdExport->setEnabled(false);
        // An edit of a long sound first writes it out to the temp folder; when that fails
        // (a full disk), the sound stays as it was and the user is told why.
        const int code = ActiveSoundRecorder1->LastErrorCode();
        // An edit refused because its range does not fit the sound passes without a message; other
        // errors are shown with their number.
        if (code != platform::media::err::OutOfRange)
            MsgBox("The edit could not be made (error " + QString::number(code) +
                       "); the sound is as it was.",
                   mb::OkOnly | mb::Exclamation);
    }
    // Comes after the message box, for success and failure alike. After a good edit the analysis
    // that TimerReload starts brings the same window up again.
    unloadProgress();
}

void frmMainRec::ActiveSoundRecorder1_WaveAnalysisStart() {
    frmMainRecD* d = showProgress();
    if (!m_bReadingSongData)
        d->resize(d->width(), twipsToWholePixels(1500) -
                                  (d->frameGeometry().height() - d->geometry().height()));
    d->setMessage("Analysis of waveform...");
    LabelStatus->setText("Status: Analyzing waveform...");
    // Recording or playing has to wait until the analysis is over; WaveAnalysisStop sets these
    // buttons again.
    for (QPushButton* b : {CommandPlay, CommandPause, CommandStop, CommandStartRecording,
                           CommandStopRecording, CommandPauseRecording})
        b->setEnabled(false);
    LabelStatus->repaint();
}

void frmMainRec::ActiveSoundRecorder1_WaveAnalysisPerc(int percent) {
    // Only passes the number on and does not bring the window up, so a late percentage cannot show
    // a window that was already taken down.
    if (progress_) progress_->setPercent(percent);
    LabelStatus->repaint();
}

void frmMainRec::ActiveSoundRecorder1_WaveAnalysisStop(int, int) {
    // The new waveform's range is set a moment later by the timer, after this handler has
    // returned.
    TimerDisplayWaveform->start();
    showProgress()->setMessage("Analysis completed...");
    LabelStatus->setText("Status: Idle");
    CommandStartRecording->setEnabled(true);
    CommandStopRecording->setEnabled(false);
    CommandPauseRecording->setEnabled(false);
    CommandPlay->setEnabled(true);
    CommandPause->setEnabled(false);
    CommandStop->setEnabled(false);
    LabelStatus->setText("Status: Idle ");
    unloadProgress();
}

void frmMainRec::ActiveSoundRecorder1_WaveAnalyzerDisplayRangeChange(int begin, int end) {
    LabelRangeBegin->setText(timeText(begin));
    LabelRangeEnd->setText(timeText(end));
    // The duration is worked out here from the two limits: a range from 1000 to 4000 ms shows 3000
    // ms.
    LabelRangeDuration->setText(timeText(end - begin));
}

void frmMainRec::ActiveSoundRecorder1_WaveAnalyzerSelectionChange(int flag, int begin, int end) {
    if (flag == 1) {
        // A selection with no length, such as 1500 to 1500, still shows its times but cannot be
        // played.
        CommandPlaySelection->setEnabled(end - begin > 0);
        LabelSelectionBegin->setText(timeText(begin));
        LabelSelectionEnd->setText(timeText(end));
        LabelSelectionDuration->setText(timeText(end - begin));
    } else {
        CommandPlaySelection->setEnabled(false);
        for (QLabel* l : {LabelSelectionBegin, LabelSelectionEnd, LabelSelectionDuration})
            l->setText(kZero);
    }
}

void frmMainRec::ActiveSoundRecorder1_SoundExportStarted() {
    showStatus("Status: Exporting...");
}

void frmMainRec::ActiveSoundRecorder1_SoundExportDone(int result) {
    showStatus("Status: Idle");
    // An export reports success with 0, and any other number is the error to show.
    if (result != 0) {
        // The recording stays in the editor, so the user can export it again once the
        // cause is mended.
        MsgBox("Export failed with the following error code: " + QString::number(result) + "\r\n" +
                   exportErrorText(result),
               mb::OkOnly);
        return;
    }
    // The dialog is still there, as it is freed only in exportEnded() or when the editor closes,
    // so it can be asked where the file was meant to go.
    if (export_ && export_->toIPod()) {
        // The song is told added once it is in the list; the editor stays till then.
        if (host().AddFilesToList) {
            // The list may answer after the user has closed the editor. The guarded pointer is
            // then null, and the answer is dropped.
            QPointer<frmMainRec> self(this);
            host().AddFilesToList({ModMainCode::gExportFile}, [self] {
                if (self) self->exportListed();
            });
        } else {
            // Without a host list there is no answer to wait for, so the export is finished at
            // once.
            exportListed();
        }
        return;
    }
    // A file saved to disk does not go to the import list, so its length must not stay behind for
    // the next song added there.
    ModMainCode::gRecordingLength.clear();
    MsgBox("The song has been exported to disk.", mb::OkOnly);
    exportEnded();
}

void frmMainRec::exportListed() {
    MsgBox(
        "The song has been added to the import list in Mellowin.  Click Transfer to copy "
        "the song to the iPod.",
        mb::OkOnly);
    // Asked for after the song is in the list, so that the host's new total includes it.
    if (host().CalcImportSize) host().CalcImportSize();
    exportEnded();
}

// The common end of both kinds of export. Closing leads through closeEvent() to Form_Unload(),
// which clears the recording's length; for an iPod export this must therefore come after the list
// has taken the song.
void frmMainRec::exportEnded() {
    if (export_) {
        export_->hide();
        export_->deleteLater();
    }
    close();
}

}  // namespace editor
