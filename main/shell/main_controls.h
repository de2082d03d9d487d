#pragma once
// The main window's designed controls: the struct of the members the window keeps them in,
// each named as its row names the control (a control array's element (i) is [i]), and the
// one table of rows that says of each control its kind (which gives the member's class), the
// control it stands in, its caption, its place in twips, whether it shows, its tooltip and
// look, and binds its member by type. The window is made by the table, reaches a member by
// its row's name through it, and the layout pass reads the places from it.
#include <array>
#include <span>

#include "main/shell/shell_layout.h"

class ActiveButton;
class CheckBox_Zol;
class OptionBox_Zol;
class XP_ProgressBar;
class ucSlider;
class QAbstractItemView;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMetaObject;
class QPushButton;
class QWidget;

struct MainWindowControls {
    // Title strip with the mode buttons.
    QWidget* Picture3 = nullptr;
    QWidget* picTitleBar = nullptr;
    ActiveButton* butIPOD = nullptr;
    ActiveButton* butImport = nullptr;
    ActiveButton* butRipCD = nullptr;
    ActiveButton* butBurn = nullptr;
    ActiveButton* butSync = nullptr;
    ActiveButton* butStream = nullptr;
    // Beyond the strip's visible width: only ever reset.
    ActiveButton* butSearch = nullptr;
    // Left column: tools panel, playlists, and the library panel kept hidden.
    QWidget* frTools = nullptr;
    QLabel* Image6 = nullptr;
    QLabel* Image4 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* imgBackup = nullptr;
    QLabel* Image5 = nullptr;
    QLabel* imgLostFiles = nullptr;
    std::array<QLabel*, 6> Label1{};
    QGroupBox* frPlaylists = nullptr;
    QAbstractItemView* grbiPodPlayLists = nullptr;
    QWidget* frPLbot = nullptr;
    QGroupBox* frDragDrop = nullptr;
    QAbstractItemView* grbiPodLib = nullptr;
    // Middle lists; the subsystems put their own lists in their place.
    QAbstractItemView* grdMusic = nullptr;
    QAbstractItemView* grdImport = nullptr;
    QAbstractItemView* grdImportCD = nullptr;
    QAbstractItemView* grdRipCD = nullptr;
    QAbstractItemView* grdBurnList = nullptr;
    QAbstractItemView* grdiTunes = nullptr;
    QAbstractItemView* grdStream = nullptr;
    QAbstractItemView* grdMusicList = nullptr;
    // Right-hand panels.
    QWidget* picIPOD = nullptr;
    std::array<QLabel*, 9> Label6{};
    QLabel* lblDriveSize = nullptr;
    XP_ProgressBar* pgbFreeSpace = nullptr;
    QLineEdit* txtExportFolder = nullptr;
    QPushButton* cmdSelectFolder = nullptr;
    QLineEdit* txtFormat = nullptr;
    QComboBox* cboExportFormat = nullptr;
    QComboBox* cboMP3 = nullptr;
    QComboBox* cboAAC = nullptr;
    QComboBox* cboWMA = nullptr;
    QComboBox* cboOGG = nullptr;
    QPushButton* cmdExport = nullptr;
    QWidget* picImport = nullptr;
    std::array<QLabel*, 2> Label7{};
    QPushButton* cmdScaniTunes = nullptr;
    QPushButton* cmdTransferToiPod = nullptr;
    XP_ProgressBar* progEstImportSpaceFree = nullptr;
    XP_ProgressBar* progImportCurUsed = nullptr;
    QWidget* picRipCD = nullptr;
    std::array<QLabel*, 3> Label8{};
    QComboBox* ComboCDPlayers = nullptr;
    std::array<OptionBox_Zol*, 3> opCDrecordType{};
    QComboBox* cboRipCDoptions = nullptr;
    QPushButton* cmdRipCD = nullptr;
    QWidget* picBurnCD = nullptr;
    std::array<QLabel*, 2> Label9{};
    QComboBox* cboDevices = nullptr;
    QComboBox* cboWriteSpeed = nullptr;
    QPushButton* cmdBurn = nullptr;
    QWidget* picSync = nullptr;
    QLabel* lbliTunesVer = nullptr;
    QPushButton* cmdSync = nullptr;
    QWidget* picStream = nullptr;
    std::array<QLabel*, 1> Label10{};
    QLabel* txtPort = nullptr;
    CheckBox_Zol* chkStreamAuto = nullptr;
    QPushButton* cmdStreamStart = nullptr;
    QPushButton* cmdStreamStop = nullptr;
    QLabel* lblStreamIP = nullptr;
    // Player strip, docked at the bottom.
    QWidget* Picture1 = nullptr;
    QWidget* picCover = nullptr;
    QWidget* picCoverRadio = nullptr;
    QWidget* PicMP3controls = nullptr;
    QPushButton* butPrev = nullptr;
    QPushButton* butPlay = nullptr;
    QPushButton* butPause = nullptr;
    QPushButton* butStop = nullptr;
    QPushButton* butNext = nullptr;
    QPushButton* butShuffle = nullptr;
    QPushButton* butRepeat = nullptr;
    QLabel* lblTrackPos = nullptr;
    QLabel* lblTrackTimeCountDown = nullptr;
    ucSlider* sldTrackPos = nullptr;
    ucSlider* sldVolume = nullptr;
    QWidget* PicRadioControl = nullptr;
    ucSlider* sldVolumeRadio = nullptr;
    QWidget* picCDcontrols = nullptr;
    ucSlider* sldTrackPosCD = nullptr;
    ucSlider* sldVolumeCD = nullptr;
    QWidget* picGraph = nullptr;
    QWidget* picSpectrum = nullptr;
    QWidget* picSpectrumCD = nullptr;
    QWidget* picSpectrumRadio = nullptr;
    QLabel* lblTrack = nullptr;
    QLabel* lblAlbum = nullptr;
    QLabel* lblArtist = nullptr;
    // Hidden helpers.
    QLineEdit* txtSong = nullptr;
    QLineEdit* txtArtist = nullptr;
    QLineEdit* txtAlbum = nullptr;
    QLineEdit* txtGenre = nullptr;
    QLabel* lblCurIndex = nullptr;
    QLabel* lblTag = nullptr;
    QComboBox* lstGenre = nullptr;
};

// Where a row's control is kept: its member's class, and the member read and set. A control
// not of the member's class leaves the member nullptr and is refused.
struct MainControlMember {
    const QMetaObject* memberClass = nullptr;
    QWidget* (*get)(const MainWindowControls&) = nullptr;
    bool (*put)(MainWindowControls&, QWidget*) = nullptr;
};

// A row of the main window's table: the control as designed and its member.
struct MainControlRow {
    shell::ControlSpec spec;
    MainControlMember member;
};

// The rows, containers before what they hold: the controls are made in this order, and a
// later one lies over an earlier one where they meet.
std::span<const MainControlRow> mainControlRows();
