/*
 * Builds the constant table that ties the main window's designed controls to the
 * MainWindowControls members that hold them. Every row pairs a shell::ControlSpec, the control as
 * designed, with a MainControlMember made by kept or keptAt, which take the member as a template
 * argument and give back its class, a getter and a setter. A setter called through a row goes on
 * to putAs, which checks the control's class before the member keeps it. The table itself stores
 * no live controls: they stay in the MainWindowControls object passed to the getter or setter.
 * mainControlRows hands the table out read-only.
 */
#include "main/shell/main_controls.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstddef>
#include <type_traits>

#include "controls/choice_box.h"
#include "drawn/active_button.h"
#include "drawn/uc_slider.h"
#include "drawn/xp_progress_bar.h"

namespace {

// Stores w in the member if it is a T or a class derived from T, and tells whether the member
// could take it. The setters of both kept and keptAt end here, so users of the table deal in plain
// QWidget pointers while each member keeps its exact type. T must be a complete class for the
// cast, so a member of a new control class needs that class's header included above; the forward
// declarations beside the struct are not enough. Only the pointer changes: a control the member
// held before is neither deleted nor hidden.
template <typename T>
bool putAs(T*& member, QWidget* w) {
    // The cast gives nullptr for a null w and for a control of another class alike, and the result
    // is assigned before it is judged. A refused control therefore also wipes what the member
    // held: a QLabel offered to butPlay, a QPushButton*, leaves butPlay nullptr even if it pointed
    // to a button before. Derived classes pass, so grdMusic, a QAbstractItemView*, can take a list
    // of any class derived from that one, and a member declared QWidget* takes any widget.
    member = qobject_cast<T*>(w);
    // A null member has two causes, and !w tells them apart. For butPlay, a QPushButton gives a
    // set member and true; nullptr gives a null member and true, as clearing was what the caller
    // asked for; a QLabel gives a null member and false. Without the !w part, clearing a member
    // would be reported as a refusal. A caller that drops the result learns of a wrong class only
    // when it later finds the member null.
    return member || !w;
}

// The member a row keeps its control in.
template <auto Member>
MainControlMember kept() {
    using T = std::remove_pointer_t<
        std::remove_cvref_t<decltype(std::declval<MainWindowControls&>().*Member)>>;
    // Member is a template argument, so the lambdas capture nothing and can convert to the plain
    // function pointers of MainControlMember; a captured member pointer would not allow that. T
    // comes from the member's own declaration: for butIPOD the expression has type ActiveButton*&,
    // which is stripped to ActiveButton, so the row reports ActiveButton's meta-object and its
    // setter accepts that class. If a member's type in the struct changes, its row follows without
    // an edit here, but the Kind in the row's spec is written by hand and has to be kept in step.
    return {&T::staticMetaObject, [](const MainWindowControls& w) -> QWidget* { return w.*Member; },
            [](MainWindowControls& w, QWidget* c) { return putAs(w.*Member, c); }};
}

// Element I of a member control array.
template <auto Member, std::size_t I>
MainControlMember keptAt() {
    using Array = std::remove_cvref_t<decltype(std::declval<MainWindowControls&>().*Member)>;
    using T = std::remove_pointer_t<typename Array::value_type>;
    static_assert(I < std::tuple_size_v<Array>, "a control array's element past its end");
    return {&T::staticMetaObject,
            [](const MainWindowControls& w) -> QWidget* { return (w.*Member)[I]; },
            [](MainWindowControls& w, QWidget* c) { return putAs((w.*Member)[I], c); }};
}

using C = MainWindowControls;
using shell::Ground;
using shell::Icon;
using shell::Kind;
using shell::TextLook;

// The designed window (twips). Tops of the right-hand panels and middle lists are those of
// the music mode: the load lays the others over them.
// clang-format off
const MainControlRow kRows[] = {
    // Title strip with the mode buttons.
    {{"Picture3", Kind::Picture, nullptr, "", 0, 0, 11490, 555, true,
      nullptr, {.ground = Ground::Strip}}, kept<&C::Picture3>()},
    {{"picTitleBar", Kind::Picture, "Picture3", "", 0, 0, 9735, 555, true,
      nullptr, {.ground = Ground::Strip}}, kept<&C::picTitleBar>()},
    {{"butIPOD", Kind::ModeButton, "picTitleBar", "iPod Music", 240, 38, 1470, 480, true,
      "Music on your iPod"}, kept<&C::butIPOD>()},
    {{"butImport", Kind::ModeButton, "picTitleBar", "Import", 1800, 38, 1470, 480, true,
      "Add songs to your iPod"}, kept<&C::butImport>()},
    {{"butRipCD", Kind::ModeButton, "picTitleBar", "Rip CD", 3360, 38, 1470, 480, true,
      "Import a CD to your iPod", {.toggles = true}}, kept<&C::butRipCD>()},
    {{"butBurn", Kind::ModeButton, "picTitleBar", "Burn CD", 4920, 38, 1470, 480, true,
      "Burn iPod tracks to CD"}, kept<&C::butBurn>()},
    {{"butSync", Kind::ModeButton, "picTitleBar", "Sync", 6480, 38, 1470, 480, true,
      "Sync your iPod music with iTunes"}, kept<&C::butSync>()},
    {{"butStream", Kind::ModeButton, "picTitleBar", "Stream", 8040, 38, 1470, 480, true,
      "Play your iPod music over your network"}, kept<&C::butStream>()},
    // Beyond the strip's visible width: only ever reset.
    {{"butSearch", Kind::ModeButton, "picTitleBar", "Search", 9900, 38, 1470, 480, true},
     kept<&C::butSearch>()},
    // Left column: tools panel, playlists, and the library panel kept hidden.
    {{"frTools", Kind::Picture, nullptr, "", 50, 600, 2410, 2220, true,
      nullptr, {.ground = Ground::Tools}}, kept<&C::frTools>()},
    {{"Image6", Kind::ToolImage, "frTools", "Settings", 240, 360, 480, 480, true,
      "Configure Export options", {.icon = Icon::Settings}}, kept<&C::Image6>()},
    {{"Image4", Kind::ToolImage, "frTools", "About", 960, 360, 480, 480, true,
      "Information about Mellowin", {.icon = Icon::About}}, kept<&C::Image4>()},
    {{"Image2", Kind::ToolImage, "frTools", "Help", 1680, 360, 480, 480, true,
      "Go to Norvane web site", {.icon = Icon::Help}}, kept<&C::Image2>()},
    {{"imgBackup", Kind::ToolImage, "frTools", "Backup", 240, 1320, 480, 480, true,
      "Backup iPod to disk", {.icon = Icon::Backup}}, kept<&C::imgBackup>()},
    {{"Image5", Kind::ToolImage, "frTools", "Find", 960, 1320, 480, 480, true,
      "Find song", {.icon = Icon::Find}}, kept<&C::Image5>()},
    {{"imgLostFiles", Kind::ToolImage, "frTools", "Cleanup", 1680, 1320, 480, 480, true,
      "iPod house keeping - checking for lost files", {.icon = Icon::Cleanup}},
     kept<&C::imgLostFiles>()},
    {{"Label1(0)", Kind::Label, "frTools", "Settings", 60, 870, 840, 225, true,
      nullptr, {.text = TextLook::Centred}}, keptAt<&C::Label1, 0>()},
    {{"Label1(1)", Kind::Label, "frTools", "About", 780, 870, 840, 225, true,
      nullptr, {.text = TextLook::Centred}}, keptAt<&C::Label1, 1>()},
    {{"Label1(2)", Kind::Label, "frTools", "Help", 1500, 870, 840, 225, true,
      nullptr, {.text = TextLook::Centred}}, keptAt<&C::Label1, 2>()},
    {{"Label1(3)", Kind::Label, "frTools", "Backup", 60, 1830, 840, 225, true,
      nullptr, {.text = TextLook::Centred}}, keptAt<&C::Label1, 3>()},
    {{"Label1(4)", Kind::Label, "frTools", "Find", 780, 1830, 840, 225, true,
      nullptr, {.text = TextLook::Centred}}, keptAt<&C::Label1, 4>()},
    {{"Label1(5)", Kind::Label, "frTools", "Cleanup", 1500, 1830, 840, 225, true,
      nullptr, {.text = TextLook::Centred}}, keptAt<&C::Label1, 5>()},
    {{"frPlaylists", Kind::Frame, nullptr, "Playlists", 50, 2880, 2400, 5610, true},
     kept<&C::frPlaylists>()},
    {{"grbiPodPlayLists", Kind::List, "frPlaylists", "", 45, 360, 2325, 4545, true},
     kept<&C::grbiPodPlayLists>()},
    {{"frPLbot", Kind::Picture, nullptr, "", 50, 8640, 2400, 150, true,
      nullptr, {.ground = Ground::Strip}}, kept<&C::frPLbot>()},
    {{"frDragDrop", Kind::Frame, nullptr, "Library", 50, 2880, 2145, 5610, false},
     kept<&C::frDragDrop>()},
    {{"grbiPodLib", Kind::List, "frDragDrop", "Library", 30, 240, 2085, 5250, true},
     kept<&C::grbiPodLib>()},
    // Middle lists; the subsystems put their own lists in their place.
    {{"grdMusic", Kind::List, nullptr, "Title|Artist|Album|Genre|Length",
      2520, 600, 6015, 6855, true},
     kept<&C::grdMusic>()},
    {{"grdImport", Kind::List, nullptr, "File|Title|Artist|Album|Size",
      2520, 600, 6015, 6855, false},
     kept<&C::grdImport>()},
    {{"grdImportCD", Kind::List, nullptr, "", 2520, 600, 6015, 6855, false},
     kept<&C::grdImportCD>()},
    {{"grdRipCD", Kind::List, nullptr, "Track|Title|Length", 2520, 600, 6015, 6855, false},
     kept<&C::grdRipCD>()},
    {{"grdBurnList", Kind::List, nullptr, "Title|Artist|Length", 2520, 600, 6015, 6855, false},
     kept<&C::grdBurnList>()},
    {{"grdiTunes", Kind::List, nullptr, "Title|Artist|Album|Path", 2520, 600, 6015, 6855, false},
     kept<&C::grdiTunes>()},
    {{"grdStream", Kind::List, nullptr, "Title|Artist|File", 2520, 600, 6015, 6855, false},
     kept<&C::grdStream>()},
    {{"grdMusicList", Kind::List, nullptr, "", 2520, 600, 6015, 6855, false},
     kept<&C::grdMusicList>()},
    // Right-hand panels.
    {{"picIPOD", Kind::Picture, nullptr, "", 9215, 600, 2295, 8340, true}, kept<&C::picIPOD>()},
    {{"Label6(1)", Kind::Label, "picIPOD", "Capacity", 120, 150, 900, 225, true},
     keptAt<&C::Label6, 1>()},
    {{"lblDriveSize", Kind::Label, "picIPOD", "Unknown", 1020, 150, 1155, 225, true},
     kept<&C::lblDriveSize>()},
    {{"Label6(2)", Kind::Label, "picIPOD", "Used", 120, 480, 900, 225, true},
     keptAt<&C::Label6, 2>()},
    {{"pgbFreeSpace", Kind::Progress, "picIPOD", "", 1020, 450, 1155, 285, true},
     kept<&C::pgbFreeSpace>()},
    // The panel reaches a little past the window's right edge, so the drive label, the one text of
    // the panel that runs its whole width, starts nearer the panel's left edge to keep every drive
    // letter inside the window at its smallest.
    {{"Label6(8)", Kind::Label, "picIPOD", "iPod mounted as drive", 60, 840, 2220, 225, true},
     keptAt<&C::Label6, 8>()},
    {{"Label6(3)", Kind::Label, "picIPOD", "Export folder", 120, 1320, 2055, 225, true},
     keptAt<&C::Label6, 3>()},
    {{"txtExportFolder", Kind::Text, "picIPOD", "", 120, 1560, 1695, 315, true},
     kept<&C::txtExportFolder>()},
    {{"cmdSelectFolder", Kind::Button, "picIPOD", "...", 1860, 1560, 315, 315, true},
     kept<&C::cmdSelectFolder>()},
    {{"Label6(4)", Kind::Label, "picIPOD", "File name layout", 120, 1980, 2055, 225, true},
     keptAt<&C::Label6, 4>()},
    {{"txtFormat", Kind::Text, "picIPOD", "", 120, 2220, 2055, 315, true}, kept<&C::txtFormat>()},
    {{"Label6(5)", Kind::Label, "picIPOD", "Format", 120, 2640, 2055, 225, true},
     keptAt<&C::Label6, 5>()},
    {{"cboExportFormat", Kind::Combo, "picIPOD", "", 120, 2880, 2055, 315, true},
     kept<&C::cboExportFormat>()},
    {{"Label6(0)", Kind::Label, "picIPOD", "Set quality", 120, 3300, 2055, 225, true},
     keptAt<&C::Label6, 0>()},
    {{"cboMP3", Kind::Combo, "picIPOD", "", 120, 3540, 2055, 315, true}, kept<&C::cboMP3>()},
    {{"cboAAC", Kind::Combo, "picIPOD", "", 120, 3540, 2055, 315, true}, kept<&C::cboAAC>()},
    {{"cboWMA", Kind::Combo, "picIPOD", "MAX|90|80|70|60|50|40|30|20|10",
      120, 3540, 2055, 315, true},
     kept<&C::cboWMA>()},
    {{"cboOGG", Kind::Combo, "picIPOD", "MAX|90|80|70|60|50|40|30|20|10",
      120, 3540, 2055, 315, true},
     kept<&C::cboOGG>()},
    {{"cmdExport", Kind::Button, "picIPOD", "Export Songs", 120, 4080, 2055, 420, true},
     kept<&C::cmdExport>()},
    {{"picImport", Kind::Picture, nullptr, "", 9215, 600, 2295, 8340, false},
     kept<&C::picImport>()},
    {{"Label7(0)", Kind::Label, "picImport", "Add songs to your iPod", 120, 150, 2055, 225, true},
     keptAt<&C::Label7, 0>()},
    {{"cmdScaniTunes", Kind::Button, "picImport", "Scan iTunes", 120, 540, 2055, 420, true},
     kept<&C::cmdScaniTunes>()},
    {{"cmdTransferToiPod", Kind::Button, "picImport", "Start import", 120, 1080, 2055, 420, false},
     kept<&C::cmdTransferToiPod>()},
    {{"Label7(1)", Kind::Label, "picImport", "Space after import", 120, 1680, 2055, 225, true},
     keptAt<&C::Label7, 1>()},
    {{"progEstImportSpaceFree", Kind::Progress, "picImport", "", 120, 1920, 2055, 285, true},
     kept<&C::progEstImportSpaceFree>()},
    {{"progImportCurUsed", Kind::Progress, "picImport", "", 120, 2280, 2055, 285, false},
     kept<&C::progImportCurUsed>()},
    {{"picRipCD", Kind::Picture, nullptr, "", 9215, 600, 2295, 8340, false}, kept<&C::picRipCD>()},
    {{"Label8(0)", Kind::Label, "picRipCD", "CD drive", 120, 150, 2055, 225, true},
     keptAt<&C::Label8, 0>()},
    {{"ComboCDPlayers", Kind::Combo, "picRipCD", "", 120, 390, 2055, 315, true},
     kept<&C::ComboCDPlayers>()},
    {{"Label8(1)", Kind::Label, "picRipCD", "Rip to", 120, 840, 2055, 225, true},
     keptAt<&C::Label8, 1>()},
    {{"opCDrecordType(0)", Kind::Option, "picRipCD", "AAC", 120, 1080, 2055, 285, true},
     keptAt<&C::opCDrecordType, 0>()},
    {{"opCDrecordType(1)", Kind::Option, "picRipCD", "MP3", 120, 1380, 2055, 285, true},
     keptAt<&C::opCDrecordType, 1>()},
    {{"opCDrecordType(2)", Kind::Option, "picRipCD", "WAV", 120, 1680, 2055, 285, true},
     keptAt<&C::opCDrecordType, 2>()},
    {{"Label8(2)", Kind::Label, "picRipCD", "Quality", 120, 2100, 2055, 225, true},
     keptAt<&C::Label8, 2>()},
    {{"cboRipCDoptions", Kind::Combo, "picRipCD", "", 120, 2340, 2055, 315, true},
     kept<&C::cboRipCDoptions>()},
    {{"cmdRipCD", Kind::Button, "picRipCD", "Rip CD", 120, 2820, 2055, 420, true},
     kept<&C::cmdRipCD>()},
    {{"picBurnCD", Kind::Picture, nullptr, "", 9215, 600, 2295, 8340, false},
     kept<&C::picBurnCD>()},
    {{"Label9(0)", Kind::Label, "picBurnCD", "CD writer", 120, 150, 2055, 225, true},
     keptAt<&C::Label9, 0>()},
    {{"cboDevices", Kind::Combo, "picBurnCD", "", 120, 390, 2055, 315, true},
     kept<&C::cboDevices>()},
    {{"Label9(1)", Kind::Label, "picBurnCD", "Write speed", 120, 840, 2055, 225, true},
     keptAt<&C::Label9, 1>()},
    {{"cboWriteSpeed", Kind::Combo, "picBurnCD", "", 120, 1080, 2055, 315, true},
     kept<&C::cboWriteSpeed>()},
    {{"cmdBurn", Kind::Button, "picBurnCD", "Burn CD", 120, 1560, 2055, 420, true},
     kept<&C::cmdBurn>()},
    {{"picSync", Kind::Picture, nullptr, "", 9215, 600, 2295, 8340, false}, kept<&C::picSync>()},
    {{"lbliTunesVer", Kind::Label, "picSync", "Unknown version", 120, 150, 2055, 225, true},
     kept<&C::lbliTunesVer>()},
    {{"cmdSync", Kind::Button, "picSync", "Sync with iTunes", 120, 540, 2055, 420, true},
     kept<&C::cmdSync>()},
    {{"picStream", Kind::Picture, nullptr, "", 9215, 600, 2295, 8340, false},
     kept<&C::picStream>()},
    {{"Label10(0)", Kind::Label, "picStream", "Port", 120, 150, 900, 225, true},
     keptAt<&C::Label10, 0>()},
    {{"txtPort", Kind::Label, "picStream", "5555", 1020, 150, 1155, 225, true},
     kept<&C::txtPort>()},
    {{"chkStreamAuto", Kind::Check, "picStream", "Auto start service", 120, 480, 2055, 285, true},
     kept<&C::chkStreamAuto>()},
    {{"cmdStreamStart", Kind::Button, "picStream", "Start", 120, 900, 990, 420, true},
     kept<&C::cmdStreamStart>()},
    {{"cmdStreamStop", Kind::Button, "picStream", "Stop", 1185, 900, 990, 420, true},
     kept<&C::cmdStreamStop>()},
    {{"lblStreamIP", Kind::Label, "picStream", "", 120, 1440, 2055, 900, true,
      nullptr, {.text = TextLook::Wrapped}}, kept<&C::lblStreamIP>()},
    // Player strip, docked at the bottom.
    {{"Picture1", Kind::Picture, nullptr, "", 0, 9075, 11490, 1140, true,
      nullptr, {.ground = Ground::Strip}}, kept<&C::Picture1>()},
    {{"picCover", Kind::Picture, "Picture1", "", 100, 60, 1000, 1000, false}, kept<&C::picCover>()},
    {{"picCoverRadio", Kind::Picture, "Picture1", "", 100, 60, 1000, 1000, false},
     kept<&C::picCoverRadio>()},
    {{"PicMP3controls", Kind::Picture, "Picture1", "", 3240, 0, 6285, 1095, true,
      nullptr, {.ground = Ground::Clear}}, kept<&C::PicMP3controls>()},
    {{"butPrev", Kind::PlayerButton, "PicMP3controls", "", 1500, 120, 480, 480, true,
      "Play previous song", {.icon = Icon::Previous}}, kept<&C::butPrev>()},
    {{"butPlay", Kind::PlayerButton, "PicMP3controls", "", 2040, 120, 480, 480, true,
      "Play song", {.icon = Icon::Play}}, kept<&C::butPlay>()},
    {{"butPause", Kind::PlayerButton, "PicMP3controls", "", 2580, 120, 480, 480, true,
      "Pause", {.icon = Icon::Pause}}, kept<&C::butPause>()},
    {{"butStop", Kind::PlayerButton, "PicMP3controls", "", 3120, 120, 480, 480, true,
      "Stop playing", {.icon = Icon::Stop}}, kept<&C::butStop>()},
    {{"butNext", Kind::PlayerButton, "PicMP3controls", "", 3660, 120, 480, 480, true,
      "Play next song", {.icon = Icon::Next}}, kept<&C::butNext>()},
    {{"butShuffle", Kind::PlayerButton, "PicMP3controls", "", 4200, 120, 480, 480, true,
      "Random track selection", {.icon = Icon::Shuffle, .toggles = true}}, kept<&C::butShuffle>()},
    {{"butRepeat", Kind::PlayerButton, "PicMP3controls", "", 960, 120, 480, 480, true,
      "Repeat current track", {.icon = Icon::Repeat}}, kept<&C::butRepeat>()},
    {{"lblTrackPos", Kind::Label, "PicMP3controls", "00:00:00", 480, 720, 960, 240, true},
     kept<&C::lblTrackPos>()},
    {{"lblTrackTimeCountDown", Kind::Label, "PicMP3controls", "00:00:00",
      4740, 720, 960, 240, true},
     kept<&C::lblTrackTimeCountDown>()},
    {{"sldTrackPos", Kind::Slider, "PicMP3controls", "", 1500, 720, 3180, 240, true,
      "Song position"},
     kept<&C::sldTrackPos>()},
    {{"sldVolume", Kind::Slider, "PicMP3controls", "", 4800, 270, 1200, 240, true,
      "Volume"},
     kept<&C::sldVolume>()},
    {{"PicRadioControl", Kind::Picture, "Picture1", "", 3240, 0, 6285, 1095, false,
      nullptr, {.ground = Ground::Clear}}, kept<&C::PicRadioControl>()},
    {{"sldVolumeRadio", Kind::Slider, "PicRadioControl", "", 4800, 270, 1200, 240, true,
      "Volume"},
     kept<&C::sldVolumeRadio>()},
    {{"picCDcontrols", Kind::Picture, "Picture1", "", 0, 0, 0, 0, false},
     kept<&C::picCDcontrols>()},
    {{"sldTrackPosCD", Kind::Slider, "picCDcontrols", "", 0, 0, 0, 0, true,
      "Song position"},
     kept<&C::sldTrackPosCD>()},
    {{"sldVolumeCD", Kind::Slider, "picCDcontrols", "", 0, 0, 0, 0, true,
      "Volume"}, kept<&C::sldVolumeCD>()},
    {{"picGraph", Kind::Picture, "Picture1", "", 9270, 0, 1970, 1215, true,
      nullptr, {.ground = Ground::Clear}}, kept<&C::picGraph>()},
    {{"picSpectrum", Kind::Picture, "picGraph", "", 0, 120, 1970, 855, false,
      nullptr, {.ground = Ground::Spectrum}}, kept<&C::picSpectrum>()},
    {{"picSpectrumCD", Kind::Picture, "picGraph", "", 0, 120, 1970, 855, false,
      nullptr, {.ground = Ground::Spectrum}}, kept<&C::picSpectrumCD>()},
    {{"picSpectrumRadio", Kind::Picture, "picGraph", "", 0, 120, 1970, 855, false,
      nullptr, {.ground = Ground::Spectrum}}, kept<&C::picSpectrumRadio>()},
    {{"lblTrack", Kind::Label, "Picture1", "Mellowin", 1080, 120, 3600, 285, true,
      nullptr, {.text = TextLook::TitleOnStrip}}, kept<&C::lblTrack>()},
    {{"lblAlbum", Kind::Label, "Picture1", "", 1080, 420, 3600, 255, true,
      nullptr, {.text = TextLook::OnStrip}}, kept<&C::lblAlbum>()},
    {{"lblArtist", Kind::Label, "Picture1", "", 1080, 720, 3600, 255, true,
      nullptr, {.text = TextLook::OnStrip}}, kept<&C::lblArtist>()},
    // Hidden helpers.
    {{"txtSong", Kind::Text, nullptr, "", 0, 0, 100, 100, false}, kept<&C::txtSong>()},
    {{"txtArtist", Kind::Text, nullptr, "", 0, 0, 100, 100, false}, kept<&C::txtArtist>()},
    {{"txtAlbum", Kind::Text, nullptr, "", 0, 0, 100, 100, false}, kept<&C::txtAlbum>()},
    {{"txtGenre", Kind::Text, nullptr, "", 0, 0, 100, 100, false}, kept<&C::txtGenre>()},
    {{"lblCurIndex", Kind::Label, nullptr, "", 0, 0, 100, 100, false}, kept<&C::lblCurIndex>()},
    {{"lblTag", Kind::Label, nullptr, "", 0, 0, 100, 100, false}, kept<&C::lblTag>()},
    {{"lstGenre", Kind::Combo, nullptr, "", 0, 0, 100, 100, false}, kept<&C::lstGenre>()},
};
// clang-format on

}  // namespace

// Gives access to the rows in table order, which carries meaning. A new row must come after the
// row of the container it names, as picTitleBar comes after Picture3 and butIPOD after
// picTitleBar. Order also settles overlaps: cboMP3, cboAAC, cboWMA and cboOGG share the place 120,
// 3540, 2055, 315 and are all marked as shown, so cboOGG lies on top until some of them are
// hidden. The right-hand panels share one place too, but there only picIPOD starts out shown, so
// moving a row can change what the user sees.
std::span<const MainControlRow> mainControlRows() {
    // The span takes its length from the array, so adding or removing a row needs no count to be
    // updated. It copies nothing and stays valid for the life of the program, because kRows has
    // static storage. The rows are filled by calls to kept and keptAt, which are not constexpr, so
    // they may be set up only during start-up: the initialiser of a global in another source file
    // should not read the table, as it could run first and find the rows still zeroed.
    return kRows;
}
