#pragma once
// The main window's designed controls, each declared once: its member's name, its kind
// (which gives the member's class), the control it stands in, its caption, its place in
// twips, whether it shows, and its tooltip and look. The window's typed members, the way
// the window reaches each member by its row's name, and the layout table are all made from
// this one list, so none of them can name a control the others lack.
//
// A list user passes three macros:
//   CONTROL(name, kind, parent, caption, left, top, width, height, visible[, tooltip[, look]])
//   ARRAY(name, kind, count): a control array, declared before its elements' rows
//   ELEMENT(name, index, kind, parent, caption, ...): one element "name(index)" of it
// Containers come before what they hold: the controls are made in this order, and a later
// one lies over an earlier one where they meet.

// clang-format off
#define MLW_MAIN_CONTROLS(CONTROL, ARRAY, ELEMENT) \
    /* Title strip with the mode buttons. */                                                       \
    CONTROL(Picture3, Picture, nullptr, "", 0, 0, 11490, 555, true,                                \
        nullptr, {.ground = Ground::Strip})                                                        \
    CONTROL(picTitleBar, Picture, "Picture3", "", 0, 0, 9735, 555, true,                           \
        nullptr, {.ground = Ground::Strip})                                                        \
    CONTROL(butIPOD, ModeButton, "picTitleBar", "iPod Music", 240, 38, 1470, 480, true,            \
        "Music on your iPod")                                                                      \
    CONTROL(butImport, ModeButton, "picTitleBar", "Import", 1800, 38, 1470, 480, true,             \
        "Add songs to your iPod")                                                                  \
    CONTROL(butRipCD, ModeButton, "picTitleBar", "Rip CD", 3360, 38, 1470, 480, true,              \
        "Import a CD to your iPod", {.toggles = true})                                             \
    CONTROL(butBurn, ModeButton, "picTitleBar", "Burn CD", 4920, 38, 1470, 480, true,              \
        "Burn iPod tracks to CD")                                                                  \
    CONTROL(butSync, ModeButton, "picTitleBar", "Sync", 6480, 38, 1470, 480, true,                 \
        "Sync your iPod music with iTunes")                                                        \
    CONTROL(butStream, ModeButton, "picTitleBar", "Stream", 8040, 38, 1470, 480, true,             \
        "Play your iPod music over your network")                                                  \
    /* Beyond the strip's visible width: only ever reset. */                                       \
    CONTROL(butSearch, ModeButton, "picTitleBar", "Search", 9900, 38, 1470, 480, true)             \
                                                                                                   \
    /* Left column: tools panel, playlists, and the library panel kept hidden. */                  \
    CONTROL(frTools, Picture, nullptr, "", 50, 600, 2410, 2220, true,                              \
        nullptr, {.ground = Ground::Tools})                                                        \
    CONTROL(Image6, ToolImage, "frTools", "Settings", 240, 360, 480, 480, true,                    \
        "Configure Export options", {.icon = Icon::Settings})                                      \
    CONTROL(Image4, ToolImage, "frTools", "About", 960, 360, 480, 480, true,                       \
        "Information about Mellowin", {.icon = Icon::About})                                       \
    CONTROL(Image2, ToolImage, "frTools", "Help", 1680, 360, 480, 480, true,                       \
        "Go to Norvane web site", {.icon = Icon::Help})                                            \
    CONTROL(imgBackup, ToolImage, "frTools", "Backup", 240, 1320, 480, 480, true,                  \
        "Backup iPod to disk", {.icon = Icon::Backup})                                             \
    CONTROL(Image5, ToolImage, "frTools", "Find", 960, 1320, 480, 480, true,                       \
        "Find song", {.icon = Icon::Find})                                                         \
    CONTROL(imgLostFiles, ToolImage, "frTools", "Cleanup", 1680, 1320, 480, 480, true,             \
        "iPod house keeping - checking for lost files", {.icon = Icon::Cleanup})                   \
    ARRAY(Label1, Label, 6)                                                                        \
    ELEMENT(Label1, 0, Label, "frTools", "Settings", 60, 870, 840, 225, true,                      \
        nullptr, {.text = TextLook::Centred})                                                      \
    ELEMENT(Label1, 1, Label, "frTools", "About", 780, 870, 840, 225, true,                        \
        nullptr, {.text = TextLook::Centred})                                                      \
    ELEMENT(Label1, 2, Label, "frTools", "Help", 1500, 870, 840, 225, true,                        \
        nullptr, {.text = TextLook::Centred})                                                      \
    ELEMENT(Label1, 3, Label, "frTools", "Backup", 60, 1830, 840, 225, true,                       \
        nullptr, {.text = TextLook::Centred})                                                      \
    ELEMENT(Label1, 4, Label, "frTools", "Find", 780, 1830, 840, 225, true,                        \
        nullptr, {.text = TextLook::Centred})                                                      \
    ELEMENT(Label1, 5, Label, "frTools", "Cleanup", 1500, 1830, 840, 225, true,                    \
        nullptr, {.text = TextLook::Centred})                                                      \
    CONTROL(frPlaylists, Frame, nullptr, "Playlists", 50, 2880, 2400, 5610, true)                  \
    CONTROL(grbiPodPlayLists, List, "frPlaylists", "", 45, 360, 2325, 4545, true)                  \
    CONTROL(frPLbot, Picture, nullptr, "", 50, 8640, 2400, 150, true,                              \
        nullptr, {.ground = Ground::Strip})                                                        \
    CONTROL(frDragDrop, Frame, nullptr, "Library", 50, 2880, 2145, 5610, false)                    \
    CONTROL(grbiPodLib, List, "frDragDrop", "Library", 30, 240, 2085, 5250, true)                  \
                                                                                                   \
    /* Middle lists; the subsystems put their own lists in their place. */                         \
    CONTROL(grdMusic, List, nullptr, "Title|Artist|Album|Genre|Length",                            \
        2520, 600, 6015, 6855, true)                                                               \
    CONTROL(grdImport, List, nullptr, "File|Title|Artist|Album|Size", 2520, 600, 6015, 6855, false) \
    CONTROL(grdImportCD, List, nullptr, "", 2520, 600, 6015, 6855, false)                          \
    CONTROL(grdRipCD, List, nullptr, "Track|Title|Length", 2520, 600, 6015, 6855, false)           \
    CONTROL(grdBurnList, List, nullptr, "Title|Artist|Length", 2520, 600, 6015, 6855, false)       \
    CONTROL(grdiTunes, List, nullptr, "Title|Artist|Album|Path", 2520, 600, 6015, 6855, false)     \
    CONTROL(grdStream, List, nullptr, "Title|Artist|File", 2520, 600, 6015, 6855, false)           \
    CONTROL(grdMusicList, List, nullptr, "", 2520, 600, 6015, 6855, false)                         \
                                                                                                   \
    /* Right-hand panels. */                                                                       \
    CONTROL(picIPOD, Picture, nullptr, "", 9215, 600, 2295, 8340, true)                            \
    ARRAY(Label6, Label, 9)                                                                        \
    ELEMENT(Label6, 1, Label, "picIPOD", "Capacity", 120, 150, 900, 225, true)                     \
    CONTROL(lblDriveSize, Label, "picIPOD", "Unknown", 1020, 150, 1155, 225, true)                 \
    ELEMENT(Label6, 2, Label, "picIPOD", "Used", 120, 480, 900, 225, true)                         \
    CONTROL(pgbFreeSpace, Progress, "picIPOD", "", 1020, 450, 1155, 285, true)                     \
    /* The panel reaches a little past the window's right edge, so the drive label, the one */     \
    /* text of the panel that runs its whole width, starts nearer the panel's left edge to */      \
    /* keep every drive letter inside the window at its smallest. */                               \
    ELEMENT(Label6, 8, Label, "picIPOD", "iPod mounted as drive", 60, 840, 2220, 225, true)        \
    ELEMENT(Label6, 3, Label, "picIPOD", "Export folder", 120, 1320, 2055, 225, true)              \
    CONTROL(txtExportFolder, Text, "picIPOD", "", 120, 1560, 1695, 315, true)                      \
    CONTROL(cmdSelectFolder, Button, "picIPOD", "...", 1860, 1560, 315, 315, true)                 \
    ELEMENT(Label6, 4, Label, "picIPOD", "File name layout", 120, 1980, 2055, 225, true)           \
    CONTROL(txtFormat, Text, "picIPOD", "", 120, 2220, 2055, 315, true)                            \
    ELEMENT(Label6, 5, Label, "picIPOD", "Format", 120, 2640, 2055, 225, true)                     \
    CONTROL(cboExportFormat, Combo, "picIPOD", "", 120, 2880, 2055, 315, true)                     \
    ELEMENT(Label6, 0, Label, "picIPOD", "Set quality", 120, 3300, 2055, 225, true)                \
    CONTROL(cboMP3, Combo, "picIPOD", "", 120, 3540, 2055, 315, true)                              \
    CONTROL(cboAAC, Combo, "picIPOD", "", 120, 3540, 2055, 315, true)                              \
    CONTROL(cboWMA, Combo, "picIPOD", "MAX|90|80|70|60|50|40|30|20|10", 120, 3540, 2055, 315, true) \
    CONTROL(cboOGG, Combo, "picIPOD", "MAX|90|80|70|60|50|40|30|20|10", 120, 3540, 2055, 315, true) \
    CONTROL(cmdExport, Button, "picIPOD", "Export Songs", 120, 4080, 2055, 420, true)              \
                                                                                                   \
    CONTROL(picImport, Picture, nullptr, "", 9215, 600, 2295, 8340, false)                         \
    ARRAY(Label7, Label, 2)                                                                        \
    ELEMENT(Label7, 0, Label, "picImport", "Add songs to your iPod", 120, 150, 2055, 225, true)    \
    CONTROL(cmdScaniTunes, Button, "picImport", "Scan iTunes", 120, 540, 2055, 420, true)          \
    CONTROL(cmdTransferToiPod, Button, "picImport", "Start import", 120, 1080, 2055, 420, false)   \
    ELEMENT(Label7, 1, Label, "picImport", "Space after import", 120, 1680, 2055, 225, true)       \
    CONTROL(progEstImportSpaceFree, Progress, "picImport", "", 120, 1920, 2055, 285, true)         \
    CONTROL(progImportCurUsed, Progress, "picImport", "", 120, 2280, 2055, 285, false)             \
                                                                                                   \
    CONTROL(picRipCD, Picture, nullptr, "", 9215, 600, 2295, 8340, false)                          \
    ARRAY(Label8, Label, 3)                                                                        \
    ELEMENT(Label8, 0, Label, "picRipCD", "CD drive", 120, 150, 2055, 225, true)                   \
    CONTROL(ComboCDPlayers, Combo, "picRipCD", "", 120, 390, 2055, 315, true)                      \
    ELEMENT(Label8, 1, Label, "picRipCD", "Rip to", 120, 840, 2055, 225, true)                     \
    ARRAY(opCDrecordType, Option, 3)                                                               \
    ELEMENT(opCDrecordType, 0, Option, "picRipCD", "AAC", 120, 1080, 2055, 285, true)              \
    ELEMENT(opCDrecordType, 1, Option, "picRipCD", "MP3", 120, 1380, 2055, 285, true)              \
    ELEMENT(opCDrecordType, 2, Option, "picRipCD", "WAV", 120, 1680, 2055, 285, true)              \
    ELEMENT(Label8, 2, Label, "picRipCD", "Quality", 120, 2100, 2055, 225, true)                   \
    CONTROL(cboRipCDoptions, Combo, "picRipCD", "", 120, 2340, 2055, 315, true)                    \
    CONTROL(cmdRipCD, Button, "picRipCD", "Rip CD", 120, 2820, 2055, 420, true)                    \
                                                                                                   \
    CONTROL(picBurnCD, Picture, nullptr, "", 9215, 600, 2295, 8340, false)                         \
    ARRAY(Label9, Label, 2)                                                                        \
    ELEMENT(Label9, 0, Label, "picBurnCD", "CD writer", 120, 150, 2055, 225, true)                 \
    CONTROL(cboDevices, Combo, "picBurnCD", "", 120, 390, 2055, 315, true)                         \
    ELEMENT(Label9, 1, Label, "picBurnCD", "Write speed", 120, 840, 2055, 225, true)               \
    CONTROL(cboWriteSpeed, Combo, "picBurnCD", "", 120, 1080, 2055, 315, true)                     \
    CONTROL(cmdBurn, Button, "picBurnCD", "Burn CD", 120, 1560, 2055, 420, true)                   \
                                                                                                   \
    CONTROL(picSync, Picture, nullptr, "", 9215, 600, 2295, 8340, false)                           \
    CONTROL(lbliTunesVer, Label, "picSync", "Unknown version", 120, 150, 2055, 225, true)          \
    CONTROL(cmdSync, Button, "picSync", "Sync with iTunes", 120, 540, 2055, 420, true)             \
                                                                                                   \
    CONTROL(picStream, Picture, nullptr, "", 9215, 600, 2295, 8340, false)                         \
    ARRAY(Label10, Label, 1)                                                                       \
    ELEMENT(Label10, 0, Label, "picStream", "Port", 120, 150, 900, 225, true)                      \
    CONTROL(txtPort, Label, "picStream", "5555", 1020, 150, 1155, 225, true)                       \
    CONTROL(chkStreamAuto, Check, "picStream", "Auto start service", 120, 480, 2055, 285, true)    \
    CONTROL(cmdStreamStart, Button, "picStream", "Start", 120, 900, 990, 420, true)                \
    CONTROL(cmdStreamStop, Button, "picStream", "Stop", 1185, 900, 990, 420, true)                 \
    CONTROL(lblStreamIP, Label, "picStream", "", 120, 1440, 2055, 900, true,                       \
        nullptr, {.text = TextLook::Wrapped})                                                      \
                                                                                                   \
    /* Player strip, docked at the bottom. */                                                      \
    CONTROL(Picture1, Picture, nullptr, "", 0, 9075, 11490, 1140, true,                            \
        nullptr, {.ground = Ground::Strip})                                                        \
    CONTROL(picCover, Picture, "Picture1", "", 100, 60, 1000, 1000, false)                         \
    CONTROL(picCoverRadio, Picture, "Picture1", "", 100, 60, 1000, 1000, false)                    \
    CONTROL(PicMP3controls, Picture, "Picture1", "", 3240, 0, 6285, 1095, true,                    \
        nullptr, {.ground = Ground::Clear})                                                        \
    CONTROL(butPrev, PlayerButton, "PicMP3controls", "", 1500, 120, 480, 480, true,                \
        "Play previous song", {.icon = Icon::Previous})                                            \
    CONTROL(butPlay, PlayerButton, "PicMP3controls", "", 2040, 120, 480, 480, true,                \
        "Play song", {.icon = Icon::Play})                                                         \
    CONTROL(butPause, PlayerButton, "PicMP3controls", "", 2580, 120, 480, 480, true,               \
        "Pause", {.icon = Icon::Pause})                                                            \
    CONTROL(butStop, PlayerButton, "PicMP3controls", "", 3120, 120, 480, 480, true,                \
        "Stop playing", {.icon = Icon::Stop})                                                      \
    CONTROL(butNext, PlayerButton, "PicMP3controls", "", 3660, 120, 480, 480, true,                \
        "Play next song", {.icon = Icon::Next})                                                    \
    CONTROL(butShuffle, PlayerButton, "PicMP3controls", "", 4200, 120, 480, 480, true,             \
        "Random track selection", {.icon = Icon::Shuffle, .toggles = true})                        \
    CONTROL(butRepeat, PlayerButton, "PicMP3controls", "", 960, 120, 480, 480, true,               \
        "Repeat current track", {.icon = Icon::Repeat})                                            \
    CONTROL(lblTrackPos, Label, "PicMP3controls", "00:00:00", 480, 720, 960, 240, true)            \
    CONTROL(lblTrackTimeCountDown, Label, "PicMP3controls", "00:00:00", 4740, 720, 960, 240, true) \
    CONTROL(sldTrackPos, Slider, "PicMP3controls", "", 1500, 720, 3180, 240, true)                 \
    CONTROL(sldVolume, Slider, "PicMP3controls", "", 4800, 270, 1200, 240, true)                   \
    CONTROL(PicRadioControl, Picture, "Picture1", "", 3240, 0, 6285, 1095, false,                  \
        nullptr, {.ground = Ground::Clear})                                                        \
    CONTROL(sldVolumeRadio, Slider, "PicRadioControl", "", 4800, 270, 1200, 240, true)             \
    CONTROL(picCDcontrols, Picture, "Picture1", "", 0, 0, 0, 0, false)                             \
    CONTROL(sldTrackPosCD, Slider, "picCDcontrols", "", 0, 0, 0, 0, true)                          \
    CONTROL(sldVolumeCD, Slider, "picCDcontrols", "", 0, 0, 0, 0, true)                            \
    CONTROL(picGraph, Picture, "Picture1", "", 9270, 0, 1970, 1215, true,                          \
        nullptr, {.ground = Ground::Clear})                                                        \
    CONTROL(picSpectrum, Picture, "picGraph", "", 0, 120, 1970, 855, false,                        \
        nullptr, {.ground = Ground::Spectrum})                                                     \
    CONTROL(picSpectrumCD, Picture, "picGraph", "", 0, 120, 1970, 855, false,                      \
        nullptr, {.ground = Ground::Spectrum})                                                     \
    CONTROL(picSpectrumRadio, Picture, "picGraph", "", 0, 120, 1970, 855, false,                   \
        nullptr, {.ground = Ground::Spectrum})                                                     \
    CONTROL(lblTrack, Label, "Picture1", "Mellowin", 1080, 120, 3600, 285, true,                   \
        nullptr, {.text = TextLook::TitleOnStrip})                                                 \
    CONTROL(lblAlbum, Label, "Picture1", "", 1080, 420, 3600, 255, true,                           \
        nullptr, {.text = TextLook::OnStrip})                                                      \
    CONTROL(lblArtist, Label, "Picture1", "", 1080, 720, 3600, 255, true,                          \
        nullptr, {.text = TextLook::OnStrip})                                                      \
                                                                                                   \
    /* Hidden helpers. */                                                                          \
    CONTROL(txtSong, Text, nullptr, "", 0, 0, 100, 100, false)                                     \
    CONTROL(txtArtist, Text, nullptr, "", 0, 0, 100, 100, false)                                   \
    CONTROL(txtAlbum, Text, nullptr, "", 0, 0, 100, 100, false)                                    \
    CONTROL(txtGenre, Text, nullptr, "", 0, 0, 100, 100, false)                                    \
    CONTROL(lblCurIndex, Label, nullptr, "", 0, 0, 100, 100, false)                                \
    CONTROL(lblTag, Label, nullptr, "", 0, 0, 100, 100, false)                                     \
    CONTROL(lstGenre, Combo, nullptr, "", 0, 0, 100, 100, false)
// clang-format on
