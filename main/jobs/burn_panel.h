#pragma once
// The main window's burn panel: the disc writers and their speeds, the audio/data choice,
// the burn list with its play time and size, and the buttons that write the job for the
// worker, show the disc's information and erase a re-writable disc.
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "main/jobs/burn_list.h"
#include "main/library/song_rows.h"
#include "platform/disc/disc.h"
#include "platform/ui/common_controls/image_list.h"
#include "platform/ui/common_controls/list_view.h"

class QAction;
class QComboBox;
class QMenu;
class QLabel;
class QLineEdit;
class QPushButton;
class CheckBox_Zol;
class OptionBox_Zol;
class frmDiscInfo;
namespace designed {
struct TestView;
}

// What the panel needs of the main window around it.
struct BurnPanelHost {
    // The song grid's rows, all of them or the selected ones; the rows handed over are
    // deselected in the grid.
    std::function<std::vector<library::SongGridRow>(bool selectedOnly)> songRows;
    // The burn mode button's own enabled state, and opening the burn mode.
    std::function<bool()> burnButtonEnabled;
    std::function<void()> openBurnMode;
    std::function<void(bool)> setWriterAvailable;
    std::function<bool()> skipCDWriter;
    std::function<bool()> hideNoWriterWarning;
    std::function<void()> showNoWriterWarning;
    // Starts the worker with the switch; false with `error` set when it could not start.
    std::function<bool(const QString& workerSwitch, QString* error, qint64* pid)> startWorker;
    // Marks the song database changed, so that the next transfer and the close write it back.
    std::function<void()> markDatabaseChanged;
    // How long a request waits for an earlier worker to take its job file (ms).
    int jobClaimWaitMs = 10000;
};

// The panel's designed controls, each named as its row in the panel's table names it, and the
// list's right-click menu.
struct BurnPanelControls {
    platform::ui::ListView* grdBurnList = nullptr;
    QComboBox* cboDevices = nullptr;
    QComboBox* cboWriteSpeed = nullptr;
    QLineEdit* txtVolIdentifier = nullptr;
    std::array<OptionBox_Zol*, 2> OptCDwriteDataTypeA{};
    CheckBox_Zol* chkBurnTest = nullptr;
    QLabel* lblSelectedMins = nullptr;
    QLabel* lblSizeMB = nullptr;
    QPushButton* cmdDiskInfo = nullptr;
    QPushButton* cmdEraseDisk = nullptr;
    QPushButton* cmdBurnDel = nullptr;
    QPushButton* cmdBurnCD = nullptr;
    // Only "&Remove select files" is offered.
    QMenu* mnuOther = nullptr;
    QAction* mnuRemoveSelected = nullptr;
    QAction* mnuEditSong = nullptr;
};

class BurnPanel : public QWidget, private BurnPanelControls {
    Q_OBJECT
public:
    using Controls = BurnPanelControls;

    explicit BurnPanel(BurnPanelHost host, QWidget* parent = nullptr);
    ~BurnPanel() override;

    // The list the main window shows in the burn mode's place.
    platform::ui::ListView* burnList() const { return grdBurnList; }
    // Starts the disc engine (the first start probes every drive when `allProbed`).
    bool startDiscEngine(bool allProbed) { return DVDEngineX1.start(allProbed); }
    // "Disk info", "Erase disk" and the list's remove button, which reach the drive or
    // change the list, held off while another run uses the drive.
    void setDiscButtonsEnabled(bool on);
    void setDiskInfoEnabled(bool on);

    // Writer selection.
    void LoadDriveCombo();
    void cboDevices_Click();
    void LoadWriteSpeedCombo();
    void OptCDwriteDataTypeA_Click(int index);
    // What opening the burn mode does to the panel's buttons.
    void EnableForBurnMode();
    // Burn list.
    void mnuBurnCD_Click();
    void mnuBurnPlayList_Click();
    void grdBurnList_KeyUp(int keyCode, int shift);
    void cmdBurnDel_Click();
    void grdBurnList_MouseDown(int button);
    // "&Remove select files" of the list's right-click menu.
    void mnuRemoveSelected_Click();
    void grdBurnList_ColumnClick(int column);
    // Moves the drag's row before `target` (0: to the end).
    void moveRow(int from, int target);
    int CalcBurnMinutes();
    // Songs deleted from the iPod leave the list.
    void removeSong(const QString& title, const QString& artist, const QString& album);
    // Requests.
    void cmdBurnCD_Click();
    void cmdDiskInfo_Click();
    void cmdEraseDisk_Click();

    // The engine index kept with the selected writer entry; -1 when none is selected.
    int selectedWriterIndex() const;
    frmDiscInfo* discInfoWindow() const { return discInfo_; }
    // The process of the last worker this panel started (0 when none).
    qint64 lastWorkerPid() const { return workerPid_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The tests' one way in: the controls above.
    friend designed::TestView;

    platform::disc::Engine DVDEngineX1;
    std::shared_ptr<platform::disc::Device> mWriterDevice;

    platform::ui::ImageList imlTree;

    void addSongRows(const std::vector<library::SongGridRow>& rows);
    void updateBurnButton();
    void setBusyFlag(int writer, const QString& value);
    // The request's job is written once an earlier worker has taken its own.
    void waitForClaim(int writer);
    void writeBurnJob(int writer);

    BurnPanelHost host_;
    int dragRow_ = 0;
    QPointer<frmDiscInfo> discInfo_;
    modBurnList::BurnTotals lastTotals_;
    qint64 workerPid_ = 0;
    QElapsedTimer claimWaited_;
    bool claimPending_ = false;
};
