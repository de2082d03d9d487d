#pragma once
// The main window: six modes, their panels and lists, the tools panel, the player strip,
// timers, drive space, first activation and close.
//
// How a subsystem plugs in:
//  - its list and panel: plugList("grdMusic", myGrid) / plugPanel("picIPOD", myPanel)
//    put the subsystem's widget in the place of the designed placeholder; the window
//    keeps it at the designed place, shows and hides it with its mode and moves it in
//    the layout pass. control("name") finds any designed control.
//  - its handlers: hooks() holds the procedures other subsystems own (BuildTree,
//    StreamLoad, cmdStopMP3_Click, ...). Each starts as the least the window needs
//    (mostly nothing) and is replaced by the subsystem when it is set up.
//  - its timers: timer("tmrSync") is the designed timer; connect to its Timer() signal.
#include <QHash>
#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "main/shell/shell_layout.h"
#include "platform/ui/timer/timer.h"

class ActiveButton;
class XP_ProgressBar;
class QComboBox;
class QLabel;
class QLineEdit;
namespace platform::media {
class PlaybackControl;
class SoundRecorder;
}  // namespace platform::media
namespace corvalen {
class ChoiceBox;
}

// Procedures of the neighbouring subsystems that the window calls.
struct frmMainHooks {
    // Library browser.
    std::function<void(const QString& mode)> setGridColumns;
    std::function<void()> BuildTree;
    // Fills the song grid from a playlist (0: all songs).
    std::function<void(long playlist, long mode)> displayPlaylist;
    // The song grid's columns, 1-based, widths in twips.
    std::function<int()> songGridColumnCount;
    std::function<int(int)> songGridColumnWidth;
    std::function<void(int, int)> setSongGridColumnWidth;
    std::function<void()> Image5_Click;  // Find
    // Import.
    std::function<void()> CalcImportSize;
    // Export and disc writing.
    std::function<void()> LoadDriveCombo;
    std::function<void()> showCDRWarning;
    std::function<void()> cboDevices_Click;
    // Disc engine start-up (member 1 with its Boolean): true when it started.
    std::function<bool(bool)> startDiscEngine;
    // iTunes.
    std::function<bool()> IsItunesInstalled;
    std::function<QString()> GetiTunesVer;
    std::function<void()> LocateITunes;
    // The Sync mode button, when the iTunes side is plugged in.
    std::function<void()> butSync_Click;
    // Player.
    std::function<void()> ResetTrackInfo;
    std::function<void()> cmdStopMP3_Click;
    std::function<void()> cmdStopCD_Click;
    std::function<void()> tmr_ControlButtons_Timer;
    // Rip.
    std::function<void(int)> opCDrecordType_Click;
    // Streaming.
    std::function<void()> StreamLoad;
    std::function<void()> cmdStreamStart_Click;
    std::function<void()> cmdStreamStop_Click;
    // Tools panel windows: options (modeless), About (modal), cleanup (modeless).
    std::function<void()> showConfigure;
    std::function<void()> showAbout;
    std::function<void()> showCleanup;
    std::function<void()> unloadOtherWindows;
};

// What the window needs of the program around it; tests replace these.
struct frmMainServices {
    std::function<void(const QString&)> splashActivity;  // frmSplash.lblActivity
    std::function<void(const QString& module, const QString& message, const QString& extra)>
        debugLog;
    // Ends every process of the given original name that this close may end.
    std::function<void(const QString&)> endProgramsNamed;
    // Starts a program of ours by its original name, with arguments, not waiting.
    std::function<bool(const QString& original, const QStringList& args)> startProgram;
    // Runs a batch (Windows path) through the suite's batch runner, not waiting.
    std::function<void(const QString&)> startBatch;
    // Opens a document or program the shell's way ("open" verb).
    std::function<void(const QString&)> shellOpen;
    // Ends the program after the close.
    std::function<void()> endProgram;
    // Pauses the close (1000 ms before the program ends).
    std::function<void(int ms)> sleep;
};

class frmMain : public QWidget {
    Q_OBJECT
public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // Turns the designed window into a working one and shows it; called once by the
    // start-up sequence while the splash window is still open.
    void Form_Load();
    void Form_Resize();
    void Form_Activate();
    void Form_QueryUnload(int& Cancel, int UnloadMode);
    void Form_Unload(int& Cancel);

    // Runs a command (a batch of the suite or a program) hidden and waits for it while the
    // window keeps answering; 0 waits without limit. Always false.
    bool ShellandWait(const QString& ExeFullPath, long TimeOutValue);

    void displayPlaylist(long playlist, long mode) {
        if (hooks_.displayPlaylist) hooks_.displayPlaylist(playlist, mode);
    }

    // Small helpers others call.
    void GetSpace();
    void Timer1_Timer();
    void StartAnimatedCursor(const QString& AniFilePath);
    void RestoreLastCursor();
    static void EnsurePathExists(const QString& sPath);
    static QString CleanNameText(const QString& text);

    // The seams (see the top of this file).
    frmMainHooks& hooks() { return hooks_; }
    frmMainServices& services() { return services_; }
    QWidget* control(const QString& name) const { return controls_.value(name); }
    template <typename T>
    T* controlAs(const QString& name) const {
        return qobject_cast<T*>(control(name));
    }
    void plugList(const QString& name, QWidget* list);
    void plugPanel(const QString& name, QWidget* panel);
    platform::ui::IntervalTimer* timer(const QString& name) const { return timers_.value(name); }
    platform::media::PlaybackControl* AmpMP3() const { return ampMP3_; }
    platform::media::PlaybackControl* AmpCD() const { return ampCD_; }
    platform::media::PlaybackControl* AmpRadio() const { return ampRadio_; }
    platform::media::SoundRecorder* ActiveSoundRecorder1() const { return recorder_; }

    // Window state the Parts name.
    int mCurrentMode = 0;
    bool mRefreshPlayerBar = true;
    bool mWriterFound = false;
    bool mHideCDRWarning = false;
    bool mSkipCDWriter = false;
    long mPlayingRow = -1;
    long mPlayingPlaylistRow = 1;
    long mCDTrack = 0;
    long mPlaylistRow = 1;
    QString mTrackTitle, mTrackAlbum, mTrackArtist;

    // The outer size and place in twips, as the settings store keeps them.
    int outerWidthTwips() const;
    int outerHeightTwips() const;
    int leftTwips() const;
    int topTwips() const;
    void moveTwips(int left, int top, int width, int height);
    // What the settings keep of the window's place: its frame's left, top, outer width and
    // height in twips, as it is when neither maximised nor minimised.
    QRect placementTwips() const;
    // The frame's corner on the screen.
    void moveFrameTo(const QPoint& corner);

    // Mode switching; public so the mode buttons' owners can call it.
    void ResetButtons(int lngType);
    // The mode buttons' click handlers of the modes without a subsystem yet.
    void butIPOD_Click();
    void butImport_Click();
    void butRipCD_Click();
    void butBurn_Click();
    void butSync_Click();
    void butStream_Click();

    // Tools panel.
    void Image6_Click();
    void Image4_Click();
    void Image2_Click();
    void imgBackup_Click();
    void imgLostFiles_Click();

    // Drive letter lists the load fills, for tests and subsystems.
    QComboBox* combo(const QString& name) const;
    ActiveButton* button(const QString& name) const;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildControls();
    void installDefaultHooks();
    void buildTimers();
    QWidget* makeControl(const shell::ControlSpec& spec, QWidget* parent);
    void placeTwips(QWidget* w, int left, int top, int width, int height);
    void setLeftTwips(const QString& name, int left);
    void setTopTwips(const QString& name, int top);
    void setWidthTwips(const QString& name, int width);
    void setHeightTwips(const QString& name, int height);
    int leftOf(const QString& name) const;
    int topOf(const QString& name) const;
    int widthOf(const QString& name) const;
    int heightOf(const QString& name) const;
    void setVisible(const QString& name, bool on);
    bool isShown(const QString& name) const;
    void setText(const QString& name, const QString& text);
    QString text(const QString& name) const;
    void dockStrips();
    void wireModeButtons();
    void pointerOver(QObject* watched);

    // The load's phases, in their order.
    void loadMediaEngines();
    void loadSettings();
    void loadPlayer();
    bool loadCdDrives();
    void loadLists(bool anyDrive);
    void placeControls();
    void startMonitors();
    void finishLoad(bool underStartUp);
    // Load steps grouped as the Parts describe them.
    void splash(const QString& text);
    void log(const QString& message);
    void startMediaControls();
    void configureMediaControls();
    void setUpSpectrumAndSliders();
    void setVolumeSliders();
    void stopAllPlayers();
    void fillQualityLists();
    void readSettingsFirstPass();
    void readSettingsSecondPass();
    void findCdDrives(bool& anyDrive);
    void placeInitialLayout();
    void fillExportFormats();
    void alignNowPlaying();
    void fillGenreList();
    void placeWindowFromSettings();
    void applyColumnWidths();
    void cleanTempFolder(const QStringList& patterns);

    frmMainHooks hooks_;
    frmMainServices services_;
    QHash<QString, QWidget*> controls_;
    QHash<QString, platform::ui::IntervalTimer*> timers_;
    platform::media::PlaybackControl* ampMP3_ = nullptr;
    platform::media::PlaybackControl* ampCD_ = nullptr;
    platform::media::PlaybackControl* ampRadio_ = nullptr;
    platform::media::SoundRecorder* recorder_ = nullptr;
    bool inResize_ = false;
    bool closing_ = false;
    bool unloaded_ = false;
    // The iPod was found gone at the close: nothing is written into its folder.
    bool ipodGone_ = false;
    // Outer frame in twips; the window system's own where it tells, else the designed one.
    int frameWidthTwips() const;
    // The outer frame in pixels of the window as it is when neither maximised nor minimised.
    QRect normalFrame() const;
    QMargins frameMarginsNow() const;
    void rememberFrameMargins();
    QMargins normalMargins_;
    // Where the frame's corner goes once the window manager has framed the window.
    std::optional<QPoint> wantedFrame_;
    static constexpr int kSettleTries = 60;
    void settleFrame(int triesLeft);
    int frameHeightTwips() const;
};
