#pragma once
// Which of the main window's designed controls each panel plugs into, by the names of the
// members that keep them (main_controls.h). The window makes a view of each (frm_main.h): a
// panel is handed its view and reaches no other control of the window.
//
// A view's list passes one macro, C(name), for each control it holds.

// clang-format off
// The mode buttons, which the modes enable and disable while they work.
#define MLW_MODE_BUTTONS(C) \
    C(butIPOD) C(butImport) C(butRipCD) C(butBurn) C(butSync) C(butStream) C(butSearch)

// The player strip: its buttons, sliders, times, cover, spectra and the song's labels, and
// the disc's track list it plays from.
#define MLW_PLAYER_CONTROLS(C)                                                               \
    C(PicMP3controls) C(butPrev) C(butPlay) C(butPause) C(butStop) C(butNext) C(butShuffle) \
    C(butRepeat) C(lblTrackPos) C(lblTrackTimeCountDown) C(sldTrackPos) C(sldVolume)         \
    C(sldTrackPosCD) C(sldVolumeCD) C(sldVolumeRadio) C(picCover) C(picSpectrum)             \
    C(picSpectrumCD) C(lblTrack) C(lblAlbum) C(lblArtist) C(grdRipCD)

// The library: the song grid and the playlists.
#define MLW_LIBRARY_CONTROLS(C) C(grdMusic) C(grbiPodPlayLists)

// The iPod panel the export takes over, with the drive figures it keeps.
#define MLW_EXPORT_CONTROLS(C) \
    C(picIPOD) C(Label6) C(lblDriveSize) C(pgbFreeSpace) C(cboDevices)

// The import list and panel.
#define MLW_IMPORT_CONTROLS(C) C(grdImport) C(picImport)

// The disc's track list and panel, the writer list and the artist label a disc names.
#define MLW_RIP_CONTROLS(C) C(grdRipCD) C(picRipCD) C(cboDevices) C(lblArtist)

// The burn list and panel.
#define MLW_BURN_CONTROLS(C) C(grdBurnList) C(picBurnCD)

// The iTunes list and the sync panel, and the song grid the sync reads.
#define MLW_SYNC_CONTROLS(C) C(grdiTunes) C(picSync) C(grdMusic)

// The stream list and panel.
#define MLW_STREAM_CONTROLS(C) C(grdStream) C(picStream)

// The "Scan iTunes" button the options window turns on and off as it finds iTunes or not.
#define MLW_OPTIONS_CONTROLS(C) C(cmdScaniTunes)

// Every view: its type, the window's accessor that makes it, and its list.
#define MLW_MAIN_VIEWS(VIEW)                                    \
    VIEW(ModeButtons, modeButtonControls, MLW_MODE_BUTTONS)     \
    VIEW(PlayerControls, playerControls, MLW_PLAYER_CONTROLS)   \
    VIEW(LibraryControls, libraryControls, MLW_LIBRARY_CONTROLS) \
    VIEW(ExportControls, exportControls, MLW_EXPORT_CONTROLS)   \
    VIEW(ImportControls, importControls, MLW_IMPORT_CONTROLS)   \
    VIEW(RipControls, ripControls, MLW_RIP_CONTROLS)            \
    VIEW(BurnControls, burnControls, MLW_BURN_CONTROLS)         \
    VIEW(SyncControls, syncControls, MLW_SYNC_CONTROLS)         \
    VIEW(StreamControls, streamControls, MLW_STREAM_CONTROLS)   \
    VIEW(OptionsControls, optionsControls, MLW_OPTIONS_CONTROLS)
// clang-format on
