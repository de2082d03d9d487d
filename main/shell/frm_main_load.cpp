// The main window's load: the designed window becomes a working one, in a fixed order.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/export_settings.h"
#include "common/globals.h"
#include "common/ini.h"
#include "common/ipod_discovery.h"
#include "common/paths.h"
#include "common/settings_keys.h"
#include "common/shutdown.h"
#include "controls/choice_box.h"
#include "drawn/active_button.h"
#include "drawn/uc_slider.h"
#include "main/database/mod_db.h"
#include "main/shell/frm_main.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/media/player.h"
#include "platform/media/recorder.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/control_support/control_support.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/timer/timer.h"

namespace {

// Brings the main window from its designed state to a usable one by running numbered steps in
// eight phases, in the order set by Form_Load. Each step runs inside a Procedure, so a failure is
// tied to the step's number and is either reported or only logged. Early phases create the players
// and the recorder and read Mellowin.ini; later ones depend on those pointers and settings to list
// CD drives, fill lists, lay out controls and place the window. Work that belongs elsewhere is
// reached through optional callbacks in services_ and hooks_, tested before use. The last phase
// waits for the background task, shows the window and advances the start phase.
const QString kModule = QStringLiteral("Bramwyn_frmMain");

using platform::errors::Procedure;

// The load's steps: failures reported to the user, or only logged.
Procedure reportedSteps() {
    // Shares its name with the silent variant below, so a step number points to the same place in
    // the load whichever of the two ran it. Numbers must therefore stay distinct across all
    // phases, except where one job is deliberately split, as with 16 and 36.
    return Procedure(QStringLiteral("Mellowin.frmMain.Form_Load"));
}

Procedure silentSteps() {
    return Procedure(QStringLiteral("Mellowin.frmMain.Form_Load"), Procedure::Mode::Silent);
}

platform::registry::SettingsStore& store() {
    // Built on first use and then shared by every caller in the file, so nothing opens the store
    // before a step needs it.
    static platform::registry::SettingsStore s(
        QString::fromLatin1(settings::kUserStoreApplication));
    return s;
}

QString iniPath(const QString& root) {
    // No separator is added, so root must already end in one: "E:\" gives "E:\Mellowin.ini", while
    // "E:" would give "E:Mellowin.ini". An empty root leaves a bare file name, resolved against
    // the current directory.
    return root + QStringLiteral("Mellowin.ini");
}

bool settingsFileExists(const QString& root) {
    return platform::fs::exists(iniPath(root).toStdString());
}

// A whole number as the settings file may hold it; nothing for any other text.
std::optional<long> wholeNumber(const QString& text) {
    bool ok = false;
    // Empty text and words such as "True" fail the conversion, and callers then keep what they
    // already had. The settings' second pass relies on that.
    const double v = text.trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
    // Rounds to the nearest whole number instead of cutting off the fraction. In the default
    // rounding mode halves go to the even neighbour, so "2.5" gives 2 and "3.5" gives 4.
    return static_cast<long>(std::nearbyint(v));
}

// The export panel as the shared settings procedures see it.
class Panel : public ModMainCode::ExportPanel {
public:
    // Keeps references to the three controls and owns none of them, so a Panel must not outlive
    // the window. The load builds a short-lived one inside each step that needs it.
    Panel(QLineEdit& folder, QLineEdit& layout, QComboBox& format)
        : folder_(folder), layout_(layout), format_(format) {}
    QString exportFolder() const override { return folder_.text(); }
    void setExportFolder(const QString& t) override { folder_.setText(t); }
    QString nameLayout() const override { return layout_.text(); }
    void setNameLayout(const QString& t) override { layout_.setText(t); }
    QString exportFormat() const override { return format_.currentText(); }
    void setExportFormat(const QString& t) override {
        // Matches the whole entry text, case included. A text that is not in the list gives -1 and
        // the current choice stays, since setting index -1 would clear the selection.
        const int i = format_.findText(t);
        if (i >= 0) format_.setCurrentIndex(i);
    }

private:
    QLineEdit& folder_;
    QLineEdit& layout_;
    QComboBox& format_;
};

// The published ID3v1 genre table with its common extension, by genre number.
const char* const kGenres[126] = {"Blues",
                                  "Classic Rock",
                                  "Country",
                                  "Dance",
                                  "Disco",
                                  "Funk",
                                  "Grunge",
                                  "Hip-Hop",
                                  "Jazz",
                                  "Metal",
                                  "New Age",
                                  "Oldies",
                                  "Other",
                                  "Pop",
                                  "R&B",
                                  "Rap",
                                  "Reggae",
                                  "Rock",
                                  "Techno",
                                  "Industrial",
                                  "Alternative",
                                  "Ska",
                                  "Death Metal",
                                  "Pranks",
                                  "Soundtrack",
                                  "Euro-Techno",
                                  "Ambient",
                                  "Trip-Hop",
                                  "Vocal",
                                  "Jazz+Funk",
                                  "Fusion",
                                  "Trance",
                                  "Classical",
                                  "Instrumental",
                                  "Acid",
                                  "House",
                                  "Game",
                                  "Sound Clip",
                                  "Gospel",
                                  "Noise",
                                  "AlternRock",
                                  "Bass",
                                  "Soul",
                                  "Punk",
                                  "Space",
                                  "Meditative",
                                  "Instrumental Pop",
                                  "Instrumental Rock",
                                  "Ethnic",
                                  "Gothic",
                                  "Darkwave",
                                  "Techno-Industrial",
                                  "Electronic",
                                  "Pop-Folk",
                                  "Eurodance",
                                  "Dream",
                                  "Southern Rock",
                                  "Comedy",
                                  "Cult",
                                  "Gangsta",
                                  "Top 40",
                                  "Christian Rap",
                                  "Pop/Funk",
                                  "Jungle",
                                  "Native American",
                                  "Cabaret",
                                  "New Wave",
                                  "Psychadelic",
                                  "Rave",
                                  "Showtunes",
                                  "Trailer",
                                  "Lo-Fi",
                                  "Tribal",
                                  "Acid Punk",
                                  "Acid Jazz",
                                  "Polka",
                                  "Retro",
                                  "Musical",
                                  "Rock & Roll",
                                  "Hard Rock",
                                  "Folk",
                                  "Folk-Rock",
                                  "National Folk",
                                  "Swing",
                                  "Fast Fusion",
                                  "Bebob",
                                  "Latin",
                                  "Revival",
                                  "Celtic",
                                  "Bluegrass",
                                  "Avantgarde",
                                  "Gothic Rock",
                                  "Progressive Rock",
                                  "Psychedelic Rock",
                                  "Symphonic Rock",
                                  "Slow Rock",
                                  "Big Band",
                                  "Chorus",
                                  "Easy Listening",
                                  "Acoustic",
                                  "Humour",
                                  "Speech",
                                  "Chanson",
                                  "Opera",
                                  "Chamber Music",
                                  "Sonata",
                                  "Symphony",
                                  "Booty Bass",
                                  "Primus",
                                  "Porn Groove",
                                  "Satire",
                                  "Slow Jam",
                                  "Club",
                                  "Tango",
                                  "Samba",
                                  "Folklore",
                                  "Ballad",
                                  "Power Ballad",
                                  "Rhythmic Soul",
                                  "Freestyle",
                                  "Duet",
                                  "Punk Rock",
                                  "Drum Solo",
                                  "A capella",
                                  "Euro-House",
                                  "Dance Hall"};

}  // namespace

// The callback is optional: with none set, as when the window is loaded on its own, the text is
// dropped.
void frmMain::splash(const QString& text) {
    if (services_.splashActivity) services_.splashActivity(text);
}

// Sends the message under the module name with an empty third argument, and does nothing when no
// log is attached.
void frmMain::log(const QString& message) {
    if (services_.debugLog) services_.debugLog(kModule, message, QString());
}

// The start phase is read before anything else because loadSettings advances it; read later, it
// could no longer tell whether a start-up surrounds this load. finishLoad uses the answer to
// choose the closing phase.
void frmMain::Form_Load() {
    // A window loaded with no start-up around it (as tests load it) runs once loaded.
    const bool underStartUp = ModMainCode::startPhase() != ModMainCode::StartPhase::NotStarted;
    // Has to come first: it creates the players and the recorder that the drive search, the volume
    // sliders, the export formats and the CD monitor use later.
    loadMediaEngines();
    loadSettings();
    loadPlayer();
    // The result decides how loadLists treats failures in its first three steps, so the drive
    // search has to run before it.
    const bool anyDrive = loadCdDrives();
    loadLists(anyDrive);
    placeControls();
    startMonitors();
    finishLoad(underStartUp);
}

// The load's phases, in their order. Each step keeps its own number: a failure is reported
// by it.

void frmMain::loadMediaEngines() {
    Procedure reported = reportedSteps();
    Procedure silent = silentSteps();
    silent.step(2, [&] {
        const QString dbid = ModMainCode::GetTempFolder() + QStringLiteral("dbid.txt");
        // An existing dbid.txt is left as it is; only a missing one is created, holding the single
        // line "1".
        if (!platform::fs::exists(dbid.toStdString())) {
            auto native = platform::fs::toNative(dbid.toStdString());
            // If the path can't be converted, the file gets an empty name, open() fails and
            // nothing is written.
            QFile f(native ? QString::fromStdString(native->string()) : QString());
            if (f.open(QIODevice::WriteOnly)) f.write("1\r\n");
        }
    });
    silent.step(4, [&] { store().removeSection(QString::fromLatin1(settings::kActionsSection)); });
    splash(QStringLiteral("Starting media engines..."));
    reported.step(6, [&] { startMediaControls(); });
    splash(QStringLiteral("Running startup tasks..."));
    reported.step(8, [&] { configureMediaControls(); });
    reported.step(10, [&] { fillQualityLists(); });
}

void frmMain::loadSettings() {
    Procedure silent = silentSteps();
    mPlaylistRow = 1;
    log(QStringLiteral("Load Start"));
    splash(QStringLiteral("Checking config file..."));
    // Without a settings file the controls keep their designed values. Step 28 creates the file
    // later, so a first run skips both reading passes.
    silent.step(14, [&] {
        if (settingsFileExists(ipod_.root)) readSettingsFirstPass();
    });
    // Looking for it goes through every process of the machine: done beside the load, which
    // waits for it at its end (finishLoad).
    silent.step(16, [&] {
        if (services_.endProgramsNamed)
            earlierServerEnded_ = platform::process::Beside<void>(
                [end = services_.endProgramsNamed] { end({QStringLiteral("Brindle.exe")}); });
    });
    splash(QStringLiteral("Get iPod serial number..."));
    silent.step(18, [&] {
        // Asks for the serial number only when a provider is set. The identity is changed through
        // database_ here and in the other steps, not by writing to ipod_ directly.
        if (const auto& guid = ModMainCode::discoveryServices().firewireGuid)
            database_.changeIdentity(
                [&](ModMainCode::IPodIdentity& mine) { mine.firewireGuid = guid(); });
    });
    log(QStringLiteral("Skin load"));
    splash(QStringLiteral("Load application skin..."));
    log(QStringLiteral("Skin function exit"));
    log(QStringLiteral("Looking for Mellowin.ini"));
    silent.step(20, [&] {
        // A type that is already known is kept and the search skipped. Otherwise the search leaves
        // its result in the shared ModMainCode::iPod(), and the next call copies it into the
        // database's identity.
        if (!ipod_.type.isEmpty()) return;
        ModMainCode::FindIPodType();
        database_.changeIdentity(
            [](ModMainCode::IPodIdentity& mine) { mine.type = ModMainCode::iPod().type; });
    });
    // From here the database may be edited, and progress still goes to the splash window.
    ModMainCode::advanceStartPhase(ModMainCode::StartPhase::LoadingWindow);
    log(QStringLiteral("Get Temp and clean temp"));
    splash(QStringLiteral("Cleanup old files..."));
    silent.step(22, [&] {
        // The patterns cover names such as song.mp3, song.m4a and song.wav. The dbid.txt of step 2
        // matches none of them, so it survives the clean-up.
        shell::deleteTempFiles({QStringLiteral("*.m??"), QStringLiteral("*.wa?"),
                                QStringLiteral("*.aac"), QStringLiteral("*.ogg"),
                                QStringLiteral("*.tmp")});
    });
    log(QStringLiteral("Read configuration"));
    log(QStringLiteral("Linking external libraries..."));
    silent.step(24, [&] {
        // Tests for the file again instead of reusing the answer from step 14. This pass goes over
        // three of the same keys, so where it finds a usable value it has the last word.
        if (settingsFileExists(ipod_.root)) readSettingsSecondPass();
    });
}

void frmMain::loadPlayer() {
    Procedure reported = reportedSteps();
    reported.step(26, [&] {
        if (hooks_.opCDrecordType_Click) hooks_.opCDrecordType_Click(0);
    });
    log(QStringLiteral("Init sound engine..."));
    reported.step(28, [&] {
        // A missing settings file is written from the controls' present contents. This must
        // precede step 30, so that LoadConfig has a file to read even on a first run.
        if (!settingsFileExists(ipod_.root)) {
            Panel panel(*txtExportFolder, *txtFormat, *cboExportFormat);
            ModMainCode::SaveConfig(ipod_.root, panel);
        }
    });
    mRefreshPlayerBar = true;
    ComboCDPlayers->setProperty("Tag", QStringLiteral("99"));
    log(QStringLiteral("Init Media player"));
    mCurrentMode = 0;
    log(QStringLiteral("Reading iPod DB..."));
    log(QStringLiteral("Read settings"));
    reported.step(30, [&] {
        Panel panel(*txtExportFolder, *txtFormat, *cboExportFormat);
        ModMainCode::LoadConfig(ipod_.root, panel);
    });
    log(QStringLiteral("Read songs"));
    reported.step(32, [&] {
        // The hook, when set, takes over the labels entirely; the texts below are only the
        // fallback for a window without it.
        if (hooks_.ResetTrackInfo)
            hooks_.ResetTrackInfo();
        else {
            setText(lblTrack, QStringLiteral("Mellowin"));
            setText(lblAlbum, QStringLiteral("Nothing playing"));
            setText(lblArtist, QStringLiteral("Choose a song and press play"));
        }
    });
    log(QStringLiteral("Init Spectrum"));
    splash(QStringLiteral("Init Spectrum engine..."));
    // The position sliders get their range here, while the volume sliders wait for step 42, where
    // the players are asked for their volume.
    reported.step(34, [&] { setUpSpectrumAndSliders(); });
}

// True when a CD drive was found.
bool frmMain::loadCdDrives() {
    Procedure reported = reportedSteps();
    splash(QStringLiteral("Reading CD drives..."));
    log(QStringLiteral("Get CD drive details..."));
    bool anyDrive = false;
    // The answer comes back through a reference, not a return value, so that a failure later in
    // the search does not lose the fact that a drive was found.
    reported.step(36, [&] { findCdDrives(anyDrive); });
    return anyDrive;
}

// The lists and the drive space; without a CD drive, their failures are reported.
void frmMain::loadLists(bool anyDrive) {
    Procedure reported = reportedSteps();
    Procedure silent = silentSteps();
    // A reference to one of the two procedures, so steps 38, 40 and 42 are written once and only
    // the handling of their failures differs. The steps after them name their procedure directly.
    Procedure& late = anyDrive ? silent : reported;
    splash(QStringLiteral("Init on screen controls..."));
    late.step(38, [&] {
        if (hooks_.setGridColumns) hooks_.setGridColumns(QStringLiteral("Songs"));
    });
    log(QStringLiteral("Calc Space..."));
    late.step(40, [&] { GetSpace(); });
    log(QStringLiteral("Get iPod type..."));
    late.step(42, [&] { setVolumeSliders(); });
    silent.step(44, [&] {
        store().removeValue(settings::kCheckCDRDIS.section(), settings::kCheckCDRDIS.key());
    });
    silent.step(46, [&] {
        if (hooks_.BuildTree) hooks_.BuildTree();
    });
    splash(QStringLiteral("Checking space..."));
    // The space is worked out a second time because step 46 may have rebuilt the tree since step
    // 40.
    silent.step(48, [&] { GetSpace(); });
    // Comes before the deletion in step 52, so that no player is still using a temporary file when
    // it is removed.
    silent.step(50, [&] { stopAllPlayers(); });
    // Matches names with a double extension such as song.mp3.wav. Step 22 covers these as well
    // with "*.wa?", so this takes those that appeared since or could not be deleted then.
    silent.step(52, [&] { shell::deleteTempFiles({QStringLiteral("*.m??.wav")}); });
    log(QStringLiteral("Resizing forms..."));
    reported.step(54, [&] {
        // Set before the label is built from it, so lblCurIndex starts out as "Music: -1".
        // finishLoad sets the same value again, after the hooks of the steps between have run.
        mPlayingRow = -1;
        setText(lblCurIndex, QStringLiteral("Music: ") + QString::number(mPlayingRow));
        grdMusicList->setProperty("Tag", QStringLiteral("1"));
        setText(lblTag, QStringLiteral("1"));
    });
    silent.step(56, [&] {
        // The first two characters of the root are the drive: "E:\" is shown as "E:". A shorter
        // root is shown whole.
        setText(Label6[8], QStringLiteral("iPod mounted as drive ") + ipod_.root.left(2));
    });
}

void frmMain::placeControls() {
    Procedure reported = reportedSteps();
    reported.step(58, [&] { placeInitialLayout(); });
    reported.step(60, [&] {
        // Only a recorder that reports zero drives disables ripping. If step 6 failed to create
        // the recorder, the button stays as it was and step 88 may still disable it.
        if (recorder_ && recorder_->GetCdDriveCount() == 0) butRipCD->setEnabledProperty(false);
    });
    reported.step(62, [&] { fillExportFormats(); });
    reported.step(64, [&] {
        auto* sync = butSync;
        // A missing hook counts as iTunes not being installed, so the sync button is enabled only
        // on a definite yes. The version falls back to "0" when nothing can supply it.
        if (hooks_.IsItunesInstalled && hooks_.IsItunesInstalled()) {
            sync->setEnabledProperty(true);
            setText(lbliTunesVer,
                    QStringLiteral("iTunes Version: ") +
                        (hooks_.GetiTunesVer ? hooks_.GetiTunesVer() : QStringLiteral("0")));
        } else {
            sync->setEnabledProperty(false);
            sync->setProperty("Tag", QStringLiteral("DIS"));
        }
    });
    reported.step(66, [&] { alignNowPlaying(); });
    log(QStringLiteral("Set CD drive monitor on..."));
    // Music mode is chosen before step 70 shows the MP3 controls and hides the radio ones, so that
    // the buttons and the visible panel agree.
    reported.step(68, [&] { ResetButtons(shell::ModeMusic); });
    reported.step(70, [&] {
        mCDTrack = 0;
        mPlayingPlaylistRow = 1;
        setVisible(PicRadioControl, false);
        setVisible(PicMP3controls, true);
        // The radio and CD spectrum boxes take the height of the music one, so the display stays
        // at the same level whichever is shown.
        setTopTwips(picSpectrumRadio, topOf(picSpectrum));
        setTopTwips(picSpectrumCD, topOf(picSpectrum));
    });
}

// The export folder, iTunes, the stream list, the CD monitor and the window's place; the
// failures of these are skipped.
void frmMain::startMonitors() {
    Procedure silent = silentSteps();
    // Uses the folder that LoadConfig put into the text box in step 30, so it can't move ahead of
    // loadPlayer.
    silent.step(72, [&] {
        // A single folder: an existing one or a missing parent is no failure.
        if (auto native = platform::fs::toNative(text(txtExportFolder).toStdString())) {
            std::error_code ec;
            // The overload taking an error code returns instead of throwing on a file system
            // error. Only the last level is created: for "D:\Music\Out", "D:\Music" must exist
            // already.
            std::filesystem::create_directory(*native, ec);
        }
    });
    setVisible(PicMP3controls, true);
    log(QStringLiteral("Startup complete."));
    silent.step(74, [&] {
        if (hooks_.LocateITunes) hooks_.LocateITunes();
    });
    silent.step(76, [&] {
        if (hooks_.StreamLoad) hooks_.StreamLoad();
    });
    log(QStringLiteral("Init CD monitor"));
    splash(QStringLiteral("Starting CD monitor..."));
    silent.step(78, [&] {
        if (ampCD_) ampCD_->CdMonitorStart(1);
    });
    splash(QStringLiteral("Running final checks..."));
    silent.step(80, [&] { fillGenreList(); });
    // Runs after the controls have been laid out. A stored value that is not a number abandons the
    // whole placement, and the window stays where it was.
    silent.step(82, [&] { placeWindowFromSettings(); });
    silent.step(84, [&] {
        if (hooks_.CalcImportSize) hooks_.CalcImportSize();
    });
}

void frmMain::finishLoad(bool underStartUp) {
    Procedure silent = silentSteps();
    // The second half of step 16, under the same number so that a failure is traced to the job
    // begun there. Nothing is waited for when no task was started. The wait comes before show(),
    // so the window appears only once the earlier server has been dealt with.
    silent.step(16, [&] {
        if (earlierServerEnded_.valid()) earlierServerEnded_.get();
    });
    mPlayingRow = -1;
    setVisible(PicMP3controls, true);
    // Done before show(), so the columns don't change width in front of the user.
    silent.step(86, [&] { applyColumnWidths(); });
    show();
    silent.step(88, [&] {
        // An empty device list also disables ripping, even when step 60 found a drive and left the
        // button alone.
        if (cboDevices->count() == 0) butRipCD->setEnabledProperty(false);
    });
    database_.setBusy(false);
    // With a start-up around it, the load stops at Finishing and leaves the last phase to that
    // start-up. A window loaded alone has nobody to do so and goes straight to Running.
    ModMainCode::advanceStartPhase(underStartUp ? ModMainCode::StartPhase::Finishing
                                                : ModMainCode::StartPhase::Running);
    silent.step(90, [&] {
        // Follows the same rule as the sync button in step 64: no hook means not installed. The
        // pointer is tested first because the button may be absent.
        if (auto* scan = cmdScaniTunes)
            scan->setEnabled(hooks_.IsItunesInstalled && hooks_.IsItunesInstalled());
    });
    silent.step(92, [&] {
        auto* cd = ComboCDPlayers;
        if (cd->count() >= 1) cd->setCurrentIndex(0);
    });
    splash(QStringLiteral("Startup complete."));
    setVisible(PicMP3controls, true);
    log(QStringLiteral("Load End"));
}

// ---------------------------------------------------------------- media controls

void frmMain::startMediaControls() {
    // winId() makes Qt create the native window if there is none yet, so the players have a real
    // handle although the window is not shown until finishLoad.
    const qintptr handle = static_cast<qintptr>(winId());
    // CD, music files and radio each get a player of their own, so volume and stopping can be
    // handled separately. Creation follows this order, and a failure part way leaves the later
    // pointers unset; that is why later steps test each one before use.
    ampCD_ = new platform::media::PlaybackControl(this);
    ampCD_->InitPlayer(1, handle, 0, 0, 0, 0);
    recorder_ = new platform::media::SoundRecorder(this);
    ampMP3_ = new platform::media::PlaybackControl(this);
    ampMP3_->InitPlayer(1, handle, 0, 0, 0, 0);
    ampRadio_ = new platform::media::PlaybackControl(this);
    ampRadio_->InitPlayer(1, handle, 0, 0, 0, 0);
}

void frmMain::configureMediaControls() {
    // The players need no further set-up here: output device and buffering are their own.
}

void frmMain::setUpSpectrumAndSliders() {
    for (QWidget* box : {picSpectrumRadio, picSpectrumCD, picSpectrum}) {
        platform::ui::setColours(box, QPalette::Window, Qt::black);
    }
    for (ucSlider* s : {sldTrackPos, sldTrackPosCD}) {
        auto* slider = s;
        // The range is set before the value, so that 0 is judged against the new limits and not
        // the designed ones.
        slider->setMin(0);
        slider->setMax(100);
        slider->setValue(0);
    }
}

// Reads the volumes from the players and shows them; it does not set them. The order of the pairs
// ties each slider to its own player, so a new player needs an entry here and in stopAllPlayers.
void frmMain::setVolumeSliders() {
    for (ucSlider* s : {sldVolume, sldVolumeRadio, sldVolumeCD}) {
        auto* slider = s;
        slider->setMin(0);
        slider->setMax(100);
    }
    const std::pair<platform::media::PlaybackControl*, ucSlider*> players[] = {
        {ampMP3_, sldVolume}, {ampRadio_, sldVolumeRadio}, {ampCD_, sldVolumeCD}};
    for (const auto& [player, slider] : players) {
        // A player that was never created leaves its slider with the new range and its old value.
        if (!player) continue;
        const int volume = player->GetPlayerVolume(0);
        // A negative answer is shown as silence: -1 becomes 0, while 80 stays 80.
        slider->setValue(volume < 0 ? 0 : volume);
    }
}

// Passes over players that were not created, so it can run even after step 6 has failed.
void frmMain::stopAllPlayers() {
    for (auto* player : {ampMP3_, ampRadio_, ampCD_})
        if (player) player->StopSound(0);
}

// ---------------------------------------------------------------- lists

void frmMain::fillQualityLists() {
    // The quality choices start hidden. Only the MP3 and AAC lists are filled below; the WMA and
    // OGG ones are hidden and their entries left alone.
    for (QWidget* n : std::initializer_list<QWidget*>{Label6[0], cboWMA, cboMP3, cboOGG, cboAAC})
        setVisible(n, false);
    auto* mp3 = cboMP3;
    // Emptied first, so that designed entries or a second load don't produce duplicates. Index 0
    // is then the highest rate in the list.
    mp3->clear();
    mp3->addItems(
        {QStringLiteral("Best Quality (320 kbps)"), QStringLiteral("Higher Quality (192 kbps)"),
         QStringLiteral("High Quality (160 kbps)"), QStringLiteral("Good Quality (128 kbps)"),
         QStringLiteral("Average Quality (96 kbps)"), QStringLiteral("Low Quality (64 kbps)")});
    mp3->setCurrentIndex(0);
    auto* aac = cboAAC;
    aac->clear();
    aac->addItems(
        {QStringLiteral("High Quality (152 kbps)"), QStringLiteral("Good Quality (128 kbps)"),
         QStringLiteral("Average Quality (96 kbps)"), QStringLiteral("Low Quality (64 kbps)")});
    aac->setCurrentIndex(0);
}

void frmMain::fillExportFormats() {
    auto* c = cboExportFormat;
    c->clear();
    c->addItems({QStringLiteral("No Conversion"), QStringLiteral("Convert to MP3"),
                 QStringLiteral("Convert to WAV"), QStringLiteral("Convert to AAC"),
                 QStringLiteral("Convert to OGG Vorbis")});
    // Makes "No Conversion" the starting choice, so converting is something the user has to ask
    // for.
    c->setCurrentIndex(0);
    // Whether WMA can be written is known once the codec's libraries are loaded, which the
    // start leaves until the window stands: the entry takes its place before OGG Vorbis then,
    // whatever entry is chosen meanwhile staying chosen.
    if (recorder_)
        recorder_->whenWmaEncoderKnown([c = QPointer<QComboBox>(c)](bool available) {
            const QString wma = QStringLiteral("Convert to WMA");
            // The search for an existing entry keeps a repeated answer from adding WMA twice.
            if (!available || !c || c->findText(wma) >= 0) return;
            const int ogg = c->findText(QStringLiteral("Convert to OGG Vorbis"));
            // With the five entries above, OGG Vorbis is at index 4, so WMA goes in at 4 and OGG
            // moves to 5. A user who had already chosen OGG keeps it, as Qt moves the current
            // index along. Without an OGG entry, WMA goes to the end.
            c->insertItem(ogg < 0 ? c->count() : ogg, wma);
        });
}

void frmMain::fillGenreList() {
    auto* c = lstGenre;
    c->clear();
    // Entries are added in table order, so the row is the ID3v1 genre number: row 0 is Blues, row
    // 17 Rock and row 125 Dance Hall. Inserting or sorting would break that match. The table's
    // size is fixed at 126, so a name taken out would leave a null pointer and a blank last row.
    for (const char* g : kGenres) c->addItem(QString::fromLatin1(g));
}

void frmMain::placeInitialLayout() {
    // Positions are in twips, 1440 to the inch, so 2560 is about 170.7 pixels at 96 dpi.
    setLeftTwips(grdMusic, 2560);
    // Read back after the move instead of reusing 2560, so the other grids line up with the place
    // grdMusic really has.
    const int left = leftOf(grdMusic);
    const int top = topOf(grdMusic);
    setLeftTwips(grdRipCD, left);
    setLeftTwips(grdImport, left);
    setLeftTwips(picImport, leftOf(picIPOD));
    setLeftTwips(picRipCD, leftOf(picIPOD));
    for (QWidget* n : std::initializer_list<QWidget*>{grdImport, grdMusicList, grdRipCD, picImport,
                                                      picIPOD, picRipCD})
        setTopTwips(n, top);
    setTopTwips(grdBurnList, top);
    setLeftTwips(grdBurnList, left);
    setLeftTwips(picBurnCD, leftOf(picIPOD));
    setWidthTwips(picBurnCD, widthOf(picIPOD));
    setTopTwips(grdiTunes, top);
    setLeftTwips(grdiTunes, left);
    setWidthTwips(grdiTunes, widthOf(grdMusic));
    // The iTunes grid takes the music grid's place and width but only half its height.
    setHeightTwips(grdiTunes, heightOf(grdMusic) / 2);
    setLeftTwips(picSync, leftOf(picIPOD));
}

// Starts with no cover shown, the radio cover pushed past the left edge, and the three text lines
// sharing one left margin. Album and artist take theirs from lblTrack, so moving that label moves
// all three.
void frmMain::alignNowPlaying() {
    setVisible(picCover, false);
    setVisible(picCoverRadio, false);
    setLeftTwips(picCoverRadio, -1000);
    setLeftTwips(lblTrack, 100);
    setLeftTwips(lblAlbum, leftOf(lblTrack));
    setLeftTwips(lblArtist, leftOf(lblTrack));
}

// ---------------------------------------------------------------- settings

void frmMain::readSettingsFirstPass() {
    Ambertrail::INI ini;
    ini.setFileName(iniPath(ipod_.root));
    QString value;
    // Any spelling of "true" hides the warning, any other stored text shows it, and a missing key
    // changes nothing. findCdDrives consults this flag, so it has to be read before step 36.
    if (ini.ReadValue(settings::kNoCDRmsg.section(), settings::kNoCDRmsg.key(), value))
        mHideCDRWarning = value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    auto* autoStart = chkStreamAuto;
    autoStart->setChecked(false);
    // Cleared before each read, so that text left from the previous key can't be taken for this
    // one's value.
    value.clear();
    if (ini.ReadValue(settings::kAutoStartStream.section(), settings::kAutoStartStream.key(),
                      value) &&
        value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        autoStart->setChecked(true);
    auto* shuffle = butShuffle;
    shuffle->setChecked(false);
    value.clear();
    if (ini.ReadValue(settings::kMP3random.section(), settings::kMP3random.key(), value) &&
        value == QLatin1String("1"))
        shuffle->setChecked(true);
    value.clear();
    if (ini.ReadValue(settings::kStreamPort.section(), settings::kStreamPort.key(), value))
        setText(txtPort, value.trimmed().isEmpty() ? QStringLiteral("5555") : value);
    value.clear();
    // A missing or blank name keeps the present one. Otherwise the name goes to both the
    // database's identity and the window title, so the two agree.
    if (ini.ReadValue(settings::kIPodName.section(), settings::kIPodName.key(), value) &&
        !value.trimmed().isEmpty()) {
        database_.changeIdentity([&](ModMainCode::IPodIdentity& mine) { mine.name = value; });
        setWindowTitle(value);
    }
}

void frmMain::readSettingsSecondPass() {
    Ambertrail::INI ini;
    ini.setFileName(iniPath(ipod_.root));
    // Cover flow is on unless the file says otherwise, and the outcome is written back in one
    // spelling. A missing key or "true" switches it on and stores "True"; "0" leaves it off and
    // stores "False".
    ModMainCode::gEnableCoverFlow = false;
    QString value;
    if (!ini.ReadValue(settings::kEnableCoverFlow.section(), settings::kEnableCoverFlow.key(),
                       value) ||
        value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        ModMainCode::gEnableCoverFlow = true;
        ini.WriteValue(settings::kEnableCoverFlow.section(), settings::kEnableCoverFlow.key(),
                       QStringLiteral("True"));
    } else {
        ini.WriteValue(settings::kEnableCoverFlow.section(), settings::kEnableCoverFlow.key(),
                       QStringLiteral("False"));
    }
    value = QStringLiteral("0");
    if (ini.ReadValue(settings::kAutoStartStream.section(), settings::kAutoStartStream.key(),
                      value))
        if (auto n = wholeNumber(value)) chkStreamAuto->setChecked(*n != 0);
    value = QStringLiteral("0");
    // Stricter than the line for the stream: only 1 turns shuffle on, so "2" would start the
    // stream automatically but leave shuffle off.
    if (ini.ReadValue(settings::kMP3random.section(), settings::kMP3random.key(), value))
        if (auto n = wholeNumber(value)) butShuffle->setChecked(*n == 1);
    value = QStringLiteral("5555");
    if (ini.ReadValue(settings::kStreamPort.section(), settings::kStreamPort.key(), value))
        setText(txtPort, value);
}

void frmMain::placeWindowFromSettings() {
    auto read = [](const settings::Key& key, int current) {
        // The current value serves as the default, so a window that has never been saved stays
        // where it is and keeps its size.
        const QString v = store().value(key.section(), key.key(), QString::number(current));
        bool ok = false;
        const double d = v.trimmed().toDouble(&ok);
        // Caught by step 82. All four values are read before placeOnScreen is called, so one bad
        // entry can't leave the window half placed.
        if (!ok) throw std::runtime_error("Type mismatch");
        return static_cast<int>(std::nearbyint(d));
    };
    const int left = read(settings::kMainLeft, leftTwips());
    const int top = read(settings::kMainTop, topTwips());
    const int width = read(settings::kMainWidth, outerWidthTwips());
    const int height = read(settings::kMainHeight, outerHeightTwips());
    placeOnScreen(
        QPoint(platform::gdi::twipsToWholePixels(left), platform::gdi::twipsToWholePixels(top)),
        QSize(platform::gdi::twipsToWholePixels(width - frameWidthTwips()),
              platform::gdi::twipsToWholePixels(height - frameHeightTwips())));
}

void frmMain::applyColumnWidths() {
    // Both callbacks are needed, one to count the columns and one to set them; without either, the
    // grid keeps its widths.
    if (!hooks_.songGridColumnCount || !hooks_.setSongGridColumnWidth) return;
    Ambertrail::INI ini;
    ini.setFileName(iniPath(ipod_.root));
    const int columns = hooks_.songGridColumnCount();
    for (int i = 1; i <= columns; ++i) {
        QString value;
        // The width for a column whose entry is missing or not a number. Columns are counted from
        // 1, and the number itself is the key in the settings section.
        int width = 1000;
        if (ini.ReadValue(QString::fromLatin1(settings::kMusicColumnsSection), QString::number(i),
                          value))
            if (auto n = wholeNumber(value)) width = static_cast<int>(*n);
        hooks_.setSongGridColumnWidth(i, width);
    }
    // Comes after the loop so that it overrides any stored width: columns 11 and 12 are narrowed
    // to 1 whatever the file says. The count is tested because a grid with 11 columns has no
    // twelfth to set.
    if (columns >= 12) hooks_.setSongGridColumnWidth(12, 1);
    if (columns >= 11) hooks_.setSongGridColumnWidth(11, 1);
}

// ---------------------------------------------------------------- CD drives and writers

void frmMain::findCdDrives(bool& anyDrive) {
    // Both early returns leave anyDrive as the caller set it, and leave the burn button and
    // mWriterFound untouched.
    if (!recorder_) return;
    const int n = recorder_->GetCdDriveCount();
    if (n < 1) return;
    // Set before the drives are described, so that trouble with one of them, or with the writer
    // search, doesn't count as having no drive.
    anyDrive = true;
    if (services_.debugLog)
        services_.debugLog(kModule, QString::number(n) + QStringLiteral(" CD drive(s) found"), {});
    auto* cd = ComboCDPlayers;
    for (int i = 0; i < n; ++i) {
        // Each drive gets its own procedure under step 36, so a drive that can't be read is
        // reported by itself. Letter and description are fetched before the entry is added, so a
        // failure leaves no partial line.
        platform::errors::Procedure each(QStringLiteral("Mellowin.frmMain.Form_Load"));
        each.step(36, [&] {
            const QString letter = recorder_->GetCdDriveLetter(i);
            const QString description = recorder_->GetCdDriveDescription(i);
            // Letter D with the description "DVD writer" is listed as "D:\> DVD writer".
            cd->addItem(letter + QStringLiteral(":\\> ") + description);
        });
    }
    if (cd->count() > 0) cd->setCurrentIndex(0);
    log(QStringLiteral("Init CD Writer"));
    splash(QStringLiteral("Searching for available CD writers..."));
    bool failed = false;
    auto showWarning = [this] {
        // Needs both the user's consent, read from the settings in the first pass, and a hook to
        // show the warning.
        if (!mHideCDRWarning && hooks_.showCDRWarning) hooks_.showCDRWarning();
    };
    try {
        // Tried with false first and with true only if that did not succeed. With no hook set,
        // both attempts count as failed and the search ends as "no writer".
        bool started = hooks_.startDiscEngine && hooks_.startDiscEngine(false);
        if (!started) {
            log(QStringLiteral("Init CD Writer - scan 2"));
            started = hooks_.startDiscEngine && hooks_.startDiscEngine(true);
        }
        if (started) {
            log(QStringLiteral("Found CD Writer, loading drives"));
            // Set before LoadDriveCombo runs, so a change made by that hook would stand. Without
            // the hook, the number of entries already in cboDevices decides.
            mWriterFound = true;
            if (hooks_.LoadDriveCombo)
                hooks_.LoadDriveCombo();
            else
                mWriterFound = cboDevices->count() > 0;
        } else {
            mWriterFound = false;
            log(QStringLiteral("No CD Writer found"));
            showWarning();
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) {
        mWriterFound = false;
        showWarning();
    }
    // The single place where the search sets the burn button, reached on success, on finding
    // nothing and after a caught exception alike.
    butBurn->setEnabledProperty(mWriterFound);
}
