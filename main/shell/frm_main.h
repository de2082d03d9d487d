#pragma once
// The main window: six modes, their panels and lists, the tools panel, the player strip,
// timers, drive space, first activation and close.
//
// How a subsystem plugs in:
//  - its controls: the window's designed controls are its own; a subsystem asks for the
//    view of the few it plugs into (window.ripControls().cboDevices, main_views.h), each
//    named as the layout table names it (Label6[8] is the element Label6(8)).
//  - its list and panel: plugList(view.grdMusic, myGrid) / plugPanel(view.picIPOD,
//    myPanel) put the subsystem's widget in the place of the designed placeholder; the
//    window keeps it at the designed place, shows and hides it with its mode and moves it
//    in the layout pass.
//  - its handlers: hooks() holds the procedures other subsystems own (BuildTree,
//    StreamLoad, cmdStopMP3_Click, ...). Each starts as the least the window needs
//    (mostly nothing) and is replaced by the subsystem when it is set up.
//  - its timers: timers().tmrSync is the designed timer; connect to its Timer() signal.
#include <QHash>
#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "main/database/song_database.h"
#include "main/shell/main_controls.h"
#include "main/shell/main_timers.h"
#include "main/shell/main_views.h"
#include "main/shell/shell_layout.h"
#include "platform/process/thread_parts.h"
#include "platform/ui/timer/timer.h"

class QScreen;
namespace platform::media {
class PlaybackControl;
class SoundRecorder;
}  // namespace platform::media
namespace corvalen {
class ChoiceBox;
}
namespace ModMainCode {
struct IPodIdentity;
}
namespace modDB {
struct SongModel;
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
    // What a rebuild of the playlist list does to the import panel: the full build empties
    // its list and chooses the first playlist, and every build gives its playlist box the
    // playlists anew.
    std::function<void()> clearImportList;
    std::function<void(const QStringList& playlists)> importPlaylistChoices;
    std::function<void()> importPlaylistChosen;
    // Whether the import list's transfer to the iPod runs.
    std::function<bool()> importRunning;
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
    // The rip panel's playlist box, given the playlists at every rebuild of the list.
    std::function<void(const QStringList& playlists)> ripPlaylistChoices;
    // Whether a rip run holds the window (from its start to the end of its hand-over).
    std::function<bool()> ripRunning;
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
    // Ends every process of the given original names that this close may end.
    std::function<void(const QStringList&)> endProgramsNamed;
    // Starts a program of ours by its original name, with arguments, not waiting.
    std::function<bool(const QString& original, const QStringList& args)> startProgram;
    // Runs a batch (Windows path) through the suite's batch runner, not waiting.
    std::function<void(const QString&)> startBatch;
    // Opens a document or program the shell's way ("open" verb).
    std::function<void(const QString&)> shellOpen;
    // Ends the program after the close.
    std::function<void()> endProgram;
};

// The views a panel is given of the designed controls it plugs into (main_views.h): each
// field is the window's own member, read through, so a list or panel plugged in later
// shows in every view at once; no view can replace a control of the window.
#define MLW_VIEW_FIELD(name) const decltype(MainWindowControls::name)& name;
#define MLW_VIEW_STRUCT(View, accessor, LIST) \
    struct View {                             \
        LIST(MLW_VIEW_FIELD)                  \
    };
MLW_MAIN_VIEWS(MLW_VIEW_STRUCT)
#undef MLW_VIEW_STRUCT
#undef MLW_VIEW_FIELD

namespace designed {
struct TestView;
}

// The window keeps its designed controls in the members of MainWindowControls
// (main_controls.h), each also its control's objectName. A subsystem's list or panel plugged
// in takes its member's place; a designed control inside a plugged panel becomes the panel's
// control of the same name, or nullptr when the panel has none.
class frmMain : public QWidget, private MainWindowControls {
    Q_OBJECT
public:
    using Controls = MainWindowControls;

    // The window and every panel plugged into it read the iPod and the songs from these.
    // The program hands the identity its database keeps: the options window's rename and the
    // load's name and GUID change it there (SongDatabase::changeIdentity), so it is always
    // the one the write-back names and signs the iPod with.
    frmMain(const ModMainCode::IPodIdentity& ipod, modDB::SongDatabase& database,
            QWidget* parent = nullptr);
    ~frmMain() override;

    // Turns the designed window into a working one and shows it; called once by the
    // start-up sequence while the splash window is still open.
    void Form_Load();
    void Form_Resize();
    void Form_Activate();
    void Form_QueryUnload(int& Cancel, int UnloadMode);
    void Form_Unload(int& Cancel);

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
    bool activatedOnce() const { return activatedOnce_; }
    const ModMainCode::IPodIdentity& ipod() const { return ipod_; }
    const modDB::SongModel& songModel() const { return model_; }
    // The song database the window and its panels read and write.
    modDB::SongDatabase& database() const { return database_; }
    frmMainServices& services() { return services_; }
    // A subsystem's list or panel in the place of the designed control given (its member).
    void plugList(QWidget* place, QWidget* list);
    void plugPanel(QWidget* place, QWidget* panel);
    const MainTimers& timers() const { return *timers_; }
    platform::media::PlaybackControl* AmpMP3() const { return ampMP3_; }
    platform::media::PlaybackControl* AmpCD() const { return ampCD_; }
    platform::media::PlaybackControl* AmpRadio() const { return ampRadio_; }
    platform::media::SoundRecorder* ActiveSoundRecorder1() const { return recorder_; }

    // What each panel plugs into of the designed controls (main_views.h), one view each.
#define MLW_VIEW_ACCESSOR(View, accessor, LIST) View accessor() const;
    MLW_MAIN_VIEWS(MLW_VIEW_ACCESSOR)
#undef MLW_VIEW_ACCESSOR

    // What is wrong with the layout table: a name given two rows, a row's member not of its
    // kind's class. Empty in a sound build; the window refuses to start otherwise.
    static QStringList tableFaults();
    // Looks up the tool panel's pictures in the style's icon theme ahead of the window, for
    // the window made next to take: the lookup reads the theme from disk, and the start has
    // it done while it waits for the song list.
    static void prepareToolPictures();

    // The mode shown (the mode switch's number).
    int currentMode() const {
        return mCurrentMode;
    }
    // The song grid's row playing (-1: none) and the playlist shown (its row, from 1).
    long playingRow() const {
        return mPlayingRow;
    }
    long playlistRow() const {
        return mPlaylistRow;
    }
    // Whether a disc writer was found; the disc-writing side says so once it has looked.
    bool writerFound() const {
        return mWriterFound;
    }
    void setWriterFound(bool found) {
        mWriterFound = found;
    }
    // The settings that keep the disc-writer search and its warning away.
    bool skipCDWriter() const {
        return mSkipCDWriter;
    }
    bool hideCDRWarning() const {
        return mHideCDRWarning;
    }
    // The song playing as the player strip's labels name it; the layout pass shortens these
    // texts to the room there is.
    void setNowPlaying(const QString& title, const QString& album, const QString& artist) {
        mTrackTitle = title;
        mTrackAlbum = album;
        mTrackArtist = artist;
    }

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
    // The frame's corner and the inside's size, kept whole on the screen they land on.
    void placeOnScreen(QPoint corner, QSize size);
    // The least size the window takes on that screen.
    void fitLeastSizeTo(QScreen* screen);

    // Mode switching; public so the mode buttons' owners can call it.
    void ResetButtons(int lngType);
    // Whether the mode buttons do nothing now: while a job flagged busy runs, a rip runs or
    // the import list's transfer runs. The runs are asked themselves, as the shared busy flag
    // is cleared by whichever job ends first while another may still run.
    bool modeButtonsHeld() const;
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

protected:
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The window's tests read its controls as a user would.
    friend designed::TestView;

    // The window's own state: the mode shown and whether the player bar needs a redraw.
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

    void buildControls();
    // The member a name of the layout table names; for the table's own rows and modes.
    QWidget* designed(const QString& name) const;
    void plugNamed(const QString& name, QWidget* list);
    void installDefaultHooks();
    void buildTimers();
    QWidget* makeControl(const shell::ControlSpec& spec, QWidget* parent);
    void placeTwips(QWidget* w, int left, int top, int width, int height);
    // Place, size and text in twips of a designed control that may be gone with its panel
    // (nullptr: nothing happens, nothing is read).
    void setLeftTwips(QWidget* w, int left);
    void setTopTwips(QWidget* w, int top);
    void setWidthTwips(QWidget* w, int width);
    void setHeightTwips(QWidget* w, int height);
    int leftOf(const QWidget* w) const;
    int topOf(const QWidget* w) const;
    int widthOf(const QWidget* w) const;
    int heightOf(const QWidget* w) const;
    void setVisible(QWidget* w, bool on);
    bool isShown(const QWidget* w) const;
    void setText(QWidget* w, const QString& text);
    QString text(const QWidget* w) const;
    QVector<ActiveButton*> modeButtons() const;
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
    // The smaller steps the load's phases are made of.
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

    const ModMainCode::IPodIdentity& ipod_;
    modDB::SongDatabase& database_;
    const modDB::SongModel& model_;
    frmMainHooks hooks_;
    frmMainServices services_;
    std::unique_ptr<MainTimers> timers_;
    // The end of a streaming server an earlier run left, begun by the load beside the rest of
    // it: nothing of the load needs it, and the load waits for it before it is over.
    platform::process::Beside<void> earlierServerEnded_;
    platform::media::PlaybackControl* ampMP3_ = nullptr;
    platform::media::PlaybackControl* ampCD_ = nullptr;
    platform::media::PlaybackControl* ampRadio_ = nullptr;
    platform::media::SoundRecorder* recorder_ = nullptr;
    bool inResize_ = false;
    bool closing_ = false;
    // The close's write was asked for and runs (or ran): the close goes on once it is over,
    // without asking for it again.
    bool closeWrote_ = false;
    bool closeWaitsForWrite_ = false;
    bool unloaded_ = false;
    // The iPod was found gone at the close: nothing is written into its folder.
    bool ipodGone_ = false;
    // Set by the first activation, never cleared: later activations leave the start alone.
    bool activatedOnce_ = false;
    // Outer frame in twips; the window system's own where it tells, else the designed one.
    int frameWidthTwips() const;
    // The outer frame in pixels of the window as it is when neither maximised nor minimised.
    QRect normalFrame() const;
    QMargins frameMarginsNow() const;
    QMargins expectedFrameMargins() const;
    QScreen* screenFor(const QPoint& corner) const;
    QPoint cornerInside(QPoint corner, const QMargins& m) const;
    bool followsScreen_ = false;
    static bool framedAtCorner(const QMargins& m);
    void rememberFrameMargins();
    QMargins normalMargins_;
    // Where the frame's corner goes once the window manager has framed the window.
    std::optional<QPoint> wantedFrame_;
    // Tries 50 ms apart, counted from the show: a busy desktop may frame a window many
    // seconds after it shows, and a window left where it stood unframed creeps at each start.
    static constexpr int kSettleTries = 600;
    void settleFrame(int triesLeft);
    int frameHeightTwips() const;
};
