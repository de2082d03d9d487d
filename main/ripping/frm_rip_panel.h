#pragma once
// The main window's Rip CD panel: the drive list, the format and quality, the album fields
// and the track list grdRipCD. A rip is a RipJob made of what these controls hold; the panel
// shows its progress and gives the window back when it ends.
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include "main/ripping/rip_job.h"
#include "main/shell/frm_main.h"
#include "platform/ui/common_controls/image_list.h"
#include "platform/ui/common_controls/list_view.h"

class ActiveButton;
class BurnPanel;
class frmImportPanel;
namespace ModMainCode {
struct IPodIdentity;
}
namespace modDB {
struct SongModel;
}
class QComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class XP_ProgressBar;
class OptionBox_Zol;
class frmImportToIpod;
class frmChangeAlbumDetails;
struct RipAlbumControls;
namespace designed {
struct TestView;
}
namespace platform::media {
class PlaybackControl;
class SoundRecorder;
}  // namespace platform::media

class frmRipPanel;
namespace ripping {
frmRipPanel* PlugRipPanel(frmMain& window);
}  // namespace ripping

// The panel's designed controls, each named as its row in the panel's table names it.
struct RipPanelControls {
    platform::ui::ListView* grdRipCD = nullptr;
    QComboBox* ComboCDPlayers = nullptr;
    std::array<OptionBox_Zol*, 3> opCDrecordType{};
    QComboBox* cboRipCDoptions = nullptr;
    QPushButton* cmdRipCD = nullptr;
    QPushButton* cmdEditRipCD = nullptr;
    QPushButton* cmdRefreshCD1 = nullptr;
    QPushButton* cmdOpenCD = nullptr;
    QPushButton* cmdCloseCD = nullptr;
    XP_ProgressBar* progRipProgress = nullptr;
    XP_ProgressBar* progRipTotal = nullptr;
    QComboBox* cboCDplaylist = nullptr;
    QLineEdit* txtCDplaylist = nullptr;
    QCheckBox* chkEjectRipCd = nullptr;
    QLabel* picAlbumCover = nullptr;
    QLabel* picRipCDcover = nullptr;
    QLabel* LabelAuthor = nullptr;
    QLabel* LabelAlbumTitle = nullptr;
    QLabel* LabelGenre = nullptr;
    QLabel* LabelYear = nullptr;
    QLabel* LabelComment = nullptr;
};

class frmRipPanel : public QWidget, private RipPanelControls {
    Q_OBJECT
public:
    using Controls = RipPanelControls;

    explicit frmRipPanel(frmMain& window, QWidget* parent = nullptr);
    ~frmRipPanel() override;

    // What the panel needs of the program around it; an unset one is skipped.
    struct Hooks {
        // Bytes free on the iPod for the space estimate; the real drive's when not set.
        std::function<std::optional<qint64>()> freeBytes;
        // The import window of the hand-over, and the album-details dialog, once shown.
        std::function<void(frmImportToIpod*)> importWindowShown;
        std::function<void(frmChangeAlbumDetails*)> detailsShown;
    };
    Hooks& hooks() { return hooks_; }
    // Whether a rip runs, and whether it is reading a track at the moment.
    bool ripRunning() const { return mRipRunning; }
    bool trackRipping() const { return mTrackRipping; }
    // The playlists offered in the playlist box the ripped tracks may join.
    void setPlaylistChoices(const QStringList& playlists);

    // True once CD information arrived for the disc in the drive.
    bool cdInfoKnown() const { return cdInfoKnown_; }
    // The album details were typed in: the disc's own information no longer stands.
    void forgetCdInfo() { cdInfoKnown_ = false; }
    // The album fields and the track list, as the album-details dialog works on them.
    RipAlbumControls albumControls();

    // ---- handlers
    void ComboCDPlayers_Click();
    void cmdRefreshCD_Click();
    void cmdRefreshCD1_Click();
    void FillTracksList();
    void FillNamedTracksList(int nCdDriveIndex);
    void cmdOpenCD_Click();
    void cmdCloseCD_Click();
    void opCDrecordType_Click(int Index);
    void cmdEditRipCD_Click();
    void cmdRipCD_Click();

    void AmpCD_CddbAlbumInfoAvailable(int nCdDriveIndex, int bSuccess);
    void AmpCD_CdCoverPictureFileAvailable(int nCdDriveIndex, int nSize);
    void AmpCD_CdCoverURLsAvailable(int nCdDriveIndex);
    void AmpCD_CddbServersListAvailable(int nServersCount);
    void AmpCD_CdPlayerStatusChanged(int nDrive, int nCdStatus);
    void ActiveSoundRecorder1_CdRippingPerc(int, int, int percent);

    // The chosen format: 0 AAC, 1 MP3, 2 WAV.
    int chosenFormat() const;
    // Connects the window's playback and recorder controls once they exist.
    void wireControls();
    // The panels whose buttons a rip holds while it runs: the import panel's add buttons and
    // the burn panel's disc buttons. Either may be missing.
    void setHeldPanels(frmImportPanel* import, BurnPanel* burn);

signals:
    void ripEnded();

private:
    // The panel puts its track list in the window's place for it; its tests read and move
    // its controls as a user would.
    friend frmRipPanel* ripping::PlugRipPanel(frmMain& window);
    friend designed::TestView;

    platform::ui::ImageList imlTree;

    // ---- rip-run state
    bool mRipRunning = false;
    bool mTrackRipping = false;
    int mLastCdDrive = 0;
    bool mCddbServersWarned = false;
    Hooks hooks_;

    platform::media::PlaybackControl* amp() const;
    void fillTrackRows(const std::function<QStringList(platform::media::PlaybackControl*, int drive,
                                                       int track, const QString& duration)>& cells);
    platform::media::SoundRecorder* recorder() const;
    QString cell(int row, int column) const;
    void setCell(int row, int column, const QString& text);
    // The disc's number of the track a row lists (its Index), and the row listing a track:
    // a disc's tracks need not start at 1, so a row's position is no track number.
    int trackOfRow(int row) const;
    int rowOfTrack(int track) const;
    void setRowImage(int row, int image);
    // The panel's controls a rip takes while it runs, and the other panels' buttons that
    // would reach the drive or the iPod meanwhile: the import panel's add buttons and the
    // burn panel (either missing when it was not handed one).
    static void setControlsEnabled(std::initializer_list<QWidget*> controls, bool on);
    void setImportAddingEnabled(bool on);
    BurnPanel* burnPanel() const;
    void setModeButtonsEnabled(std::initializer_list<ActiveButton*> buttons, bool on);
    void lockForRun();
    void unlockAfterRun();
    // What the controls ask of a rip, and the window's side of the run.
    RipJob::Inputs ripInputs() const;
    RipJob::Hooks ripHooks();
    // The rip ended: the window is given back, the outcome told, the disc ejected or listed.
    void ripFinished(const RipJob::Result& result);
    void runButtonCheck();
    int driveIndex() const;

    frmMain& window_;
    // The window's controls the panel works with, and the mode buttons a rip disables.
    const RipControls ui_;
    const ModeButtons modes_;
    const modDB::SongModel& model_;
    bool wired_ = false;
    std::unique_ptr<RipJob> job_;             // made once the recorder exists
    bool importRunning_ = false;              // the hand-over's transfer to the iPod runs
    QPointer<frmImportToIpod> importWindow_;  // the hand-over's window while it runs
    bool cdInfoKnown_ = false;
    QPointer<frmImportPanel> importPanel_;
    QPointer<BurnPanel> burnPanel_;
};

namespace ripping {
// Puts the rip panel and its track list in the main window's designed places and gives the
// window its format hook.
frmRipPanel* PlugRipPanel(frmMain& window);
}  // namespace ripping
