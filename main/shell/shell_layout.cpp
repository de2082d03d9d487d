#include "main/shell/shell_layout.h"

#include <cmath>

namespace shell {

namespace {

using K = Kind;

// The designed window (twips). Tops of the right-hand panels and middle lists are
// those of the music mode: the load lays the others over them.
const QVector<ControlSpec> kControls = {
    // Title strip with the mode buttons.
    {"Picture3",
     K::Picture,
     nullptr,
     "",
     0,
     0,
     11490,
     555,
     true,
     nullptr,
     {.ground = Ground::Strip}},
    {"picTitleBar",
     K::Picture,
     "Picture3",
     "",
     0,
     0,
     9735,
     555,
     true,
     nullptr,
     {.ground = Ground::Strip}},
    {"butIPOD", K::ModeButton, "picTitleBar", "iPod Music", 240, 38, 1470, 480, true,
     "Music on your iPod"},
    {"butImport", K::ModeButton, "picTitleBar", "Import", 1800, 38, 1470, 480, true,
     "Add songs to your iPod"},
    {"butRipCD",
     K::ModeButton,
     "picTitleBar",
     "Rip CD",
     3360,
     38,
     1470,
     480,
     true,
     "Import a CD to your iPod",
     {.toggles = true}},
    {"butBurn", K::ModeButton, "picTitleBar", "Burn CD", 4920, 38, 1470, 480, true,
     "Burn iPod tracks to CD"},
    {"butSync", K::ModeButton, "picTitleBar", "Sync", 6480, 38, 1470, 480, true,
     "Sync your iPod music with iTunes"},
    {"butStream", K::ModeButton, "picTitleBar", "Stream", 8040, 38, 1470, 480, true,
     "Play your iPod music over your network"},
    // Beyond the strip's visible width: only ever reset.
    {"butSearch", K::ModeButton, "picTitleBar", "Search", 9900, 38, 1470, 480, true},

    // Left column: tools panel, playlists, and the library panel kept hidden.
    {"frTools",
     K::Picture,
     nullptr,
     "",
     50,
     600,
     2410,
     2220,
     true,
     nullptr,
     {.ground = Ground::Tools}},
    {"Image6",
     K::ToolImage,
     "frTools",
     "Settings",
     240,
     360,
     480,
     480,
     true,
     "Configure Export options",
     {.icon = Icon::Settings}},
    {"Image4",
     K::ToolImage,
     "frTools",
     "About",
     960,
     360,
     480,
     480,
     true,
     "Information about Mellowin",
     {.icon = Icon::About}},
    {"Image2",
     K::ToolImage,
     "frTools",
     "Help",
     1680,
     360,
     480,
     480,
     true,
     "Go to Norvane web site",
     {.icon = Icon::Help}},
    {"imgBackup",
     K::ToolImage,
     "frTools",
     "Backup",
     240,
     1320,
     480,
     480,
     true,
     "Backup iPod to disk",
     {.icon = Icon::Backup}},
    {"Image5",
     K::ToolImage,
     "frTools",
     "Find",
     960,
     1320,
     480,
     480,
     true,
     "Find song",
     {.icon = Icon::Find}},
    {"imgLostFiles",
     K::ToolImage,
     "frTools",
     "Cleanup",
     1680,
     1320,
     480,
     480,
     true,
     "iPod house keeping - checking for lost files",
     {.icon = Icon::Cleanup}},
    {"Label1(0)",
     K::Label,
     "frTools",
     "Settings",
     60,
     870,
     840,
     225,
     true,
     nullptr,
     {.text = TextLook::Centred}},
    {"Label1(1)",
     K::Label,
     "frTools",
     "About",
     780,
     870,
     840,
     225,
     true,
     nullptr,
     {.text = TextLook::Centred}},
    {"Label1(2)",
     K::Label,
     "frTools",
     "Help",
     1500,
     870,
     840,
     225,
     true,
     nullptr,
     {.text = TextLook::Centred}},
    {"Label1(3)",
     K::Label,
     "frTools",
     "Backup",
     60,
     1830,
     840,
     225,
     true,
     nullptr,
     {.text = TextLook::Centred}},
    {"Label1(4)",
     K::Label,
     "frTools",
     "Find",
     780,
     1830,
     840,
     225,
     true,
     nullptr,
     {.text = TextLook::Centred}},
    {"Label1(5)",
     K::Label,
     "frTools",
     "Cleanup",
     1500,
     1830,
     840,
     225,
     true,
     nullptr,
     {.text = TextLook::Centred}},
    {"frPlaylists", K::Frame, nullptr, "Playlists", 50, 2880, 2400, 5610, true},
    {"grbiPodPlayLists", K::List, "frPlaylists", "", 45, 360, 2325, 4545, true},
    {"frPLbot",
     K::Picture,
     nullptr,
     "",
     50,
     8640,
     2400,
     150,
     true,
     nullptr,
     {.ground = Ground::Strip}},
    {"frDragDrop", K::Frame, nullptr, "Library", 50, 2880, 2145, 5610, false},
    {"grbiPodLib", K::List, "frDragDrop", "Library", 30, 240, 2085, 5250, true},

    // Middle lists; the subsystems put their own lists in their place.
    {"grdMusic", K::List, nullptr, "Title|Artist|Album|Genre|Length", 2520, 600, 6015, 6855, true},
    {"grdImport", K::List, nullptr, "File|Title|Artist|Album|Size", 2520, 600, 6015, 6855, false},
    {"grdImportCD", K::List, nullptr, "", 2520, 600, 6015, 6855, false},
    {"grdRipCD", K::List, nullptr, "Track|Title|Length", 2520, 600, 6015, 6855, false},
    {"grdBurnList", K::List, nullptr, "Title|Artist|Length", 2520, 600, 6015, 6855, false},
    {"grdiTunes", K::List, nullptr, "Title|Artist|Album|Path", 2520, 600, 6015, 6855, false},
    {"grdStream", K::List, nullptr, "Title|Artist|File", 2520, 600, 6015, 6855, false},
    {"grdMusicList", K::List, nullptr, "", 2520, 600, 6015, 6855, false},

    // Right-hand panels.
    {"picIPOD", K::Picture, nullptr, "", 9215, 600, 2295, 8340, true},
    {"Label6(1)", K::Label, "picIPOD", "Capacity", 120, 150, 900, 225, true},
    {"lblDriveSize", K::Label, "picIPOD", "Unknown", 1020, 150, 1155, 225, true},
    {"Label6(2)", K::Label, "picIPOD", "Used", 120, 480, 900, 225, true},
    {"pgbFreeSpace", K::Progress, "picIPOD", "", 1020, 450, 1155, 285, true},
    // The panel reaches a little past the window's right edge, so the drive label, the one
    // text of the panel that runs its whole width, starts nearer the panel's left edge to
    // keep every drive letter inside the window at its smallest.
    {"Label6(8)", K::Label, "picIPOD", "iPod mounted as drive", 60, 840, 2220, 225, true},
    {"Label6(3)", K::Label, "picIPOD", "Export folder", 120, 1320, 2055, 225, true},
    {"txtExportFolder", K::Text, "picIPOD", "", 120, 1560, 1695, 315, true},
    {"cmdSelectFolder", K::Button, "picIPOD", "...", 1860, 1560, 315, 315, true},
    {"Label6(4)", K::Label, "picIPOD", "File name layout", 120, 1980, 2055, 225, true},
    {"txtFormat", K::Text, "picIPOD", "", 120, 2220, 2055, 315, true},
    {"Label6(5)", K::Label, "picIPOD", "Format", 120, 2640, 2055, 225, true},
    {"cboExportFormat", K::Combo, "picIPOD", "", 120, 2880, 2055, 315, true},
    {"Label6(0)", K::Label, "picIPOD", "Set quality", 120, 3300, 2055, 225, true},
    {"cboMP3", K::Combo, "picIPOD", "", 120, 3540, 2055, 315, true},
    {"cboAAC", K::Combo, "picIPOD", "", 120, 3540, 2055, 315, true},
    {"cboWMA", K::Combo, "picIPOD", "MAX|90|80|70|60|50|40|30|20|10", 120, 3540, 2055, 315, true},
    {"cboOGG", K::Combo, "picIPOD", "MAX|90|80|70|60|50|40|30|20|10", 120, 3540, 2055, 315, true},
    {"cmdExport", K::Button, "picIPOD", "Export Songs", 120, 4080, 2055, 420, true},

    {"picImport", K::Picture, nullptr, "", 9215, 600, 2295, 8340, false},
    {"Label7(0)", K::Label, "picImport", "Add songs to your iPod", 120, 150, 2055, 225, true},
    {"cmdScaniTunes", K::Button, "picImport", "Scan iTunes", 120, 540, 2055, 420, true},
    {"cmdTransferToiPod", K::Button, "picImport", "Start import", 120, 1080, 2055, 420, false},
    {"Label7(1)", K::Label, "picImport", "Space after import", 120, 1680, 2055, 225, true},
    {"progEstImportSpaceFree", K::Progress, "picImport", "", 120, 1920, 2055, 285, true},
    {"progImportCurUsed", K::Progress, "picImport", "", 120, 2280, 2055, 285, false},

    {"picRipCD", K::Picture, nullptr, "", 9215, 600, 2295, 8340, false},
    {"Label8(0)", K::Label, "picRipCD", "CD drive", 120, 150, 2055, 225, true},
    {"ComboCDPlayers", K::Combo, "picRipCD", "", 120, 390, 2055, 315, true},
    {"Label8(1)", K::Label, "picRipCD", "Rip to", 120, 840, 2055, 225, true},
    {"opCDrecordType(0)", K::Option, "picRipCD", "AAC", 120, 1080, 2055, 285, true},
    {"opCDrecordType(1)", K::Option, "picRipCD", "MP3", 120, 1380, 2055, 285, true},
    {"opCDrecordType(2)", K::Option, "picRipCD", "WAV", 120, 1680, 2055, 285, true},
    {"Label8(2)", K::Label, "picRipCD", "Quality", 120, 2100, 2055, 225, true},
    {"cboRipCDoptions", K::Combo, "picRipCD", "", 120, 2340, 2055, 315, true},
    {"cmdRipCD", K::Button, "picRipCD", "Rip CD", 120, 2820, 2055, 420, true},

    {"picBurnCD", K::Picture, nullptr, "", 9215, 600, 2295, 8340, false},
    {"Label9(0)", K::Label, "picBurnCD", "CD writer", 120, 150, 2055, 225, true},
    {"cboDevices", K::Combo, "picBurnCD", "", 120, 390, 2055, 315, true},
    {"Label9(1)", K::Label, "picBurnCD", "Write speed", 120, 840, 2055, 225, true},
    {"cboWriteSpeed", K::Combo, "picBurnCD", "", 120, 1080, 2055, 315, true},
    {"cmdBurn", K::Button, "picBurnCD", "Burn CD", 120, 1560, 2055, 420, true},

    {"picSync", K::Picture, nullptr, "", 9215, 600, 2295, 8340, false},
    {"lbliTunesVer", K::Label, "picSync", "Unknown version", 120, 150, 2055, 225, true},
    {"cmdSync", K::Button, "picSync", "Sync with iTunes", 120, 540, 2055, 420, true},

    {"picStream", K::Picture, nullptr, "", 9215, 600, 2295, 8340, false},
    {"Label10(0)", K::Label, "picStream", "Port", 120, 150, 900, 225, true},
    {"txtPort", K::Label, "picStream", "5555", 1020, 150, 1155, 225, true},
    {"chkStreamAuto", K::Check, "picStream", "Auto start service", 120, 480, 2055, 285, true},
    {"cmdStreamStart", K::Button, "picStream", "Start", 120, 900, 990, 420, true},
    {"cmdStreamStop", K::Button, "picStream", "Stop", 1185, 900, 990, 420, true},
    {"lblStreamIP",
     K::Label,
     "picStream",
     "",
     120,
     1440,
     2055,
     900,
     true,
     nullptr,
     {.text = TextLook::Wrapped}},

    // Player strip, docked at the bottom.
    {"Picture1",
     K::Picture,
     nullptr,
     "",
     0,
     9075,
     11490,
     1140,
     true,
     nullptr,
     {.ground = Ground::Strip}},
    {"picCover", K::Picture, "Picture1", "", 100, 60, 1000, 1000, false},
    {"picCoverRadio", K::Picture, "Picture1", "", 100, 60, 1000, 1000, false},
    {"PicMP3controls",
     K::Picture,
     "Picture1",
     "",
     3240,
     0,
     6285,
     1095,
     true,
     nullptr,
     {.ground = Ground::Clear}},
    {"butPrev",
     K::PlayerButton,
     "PicMP3controls",
     "",
     1500,
     120,
     480,
     480,
     true,
     "Play previous song",
     {.icon = Icon::Previous}},
    {"butPlay",
     K::PlayerButton,
     "PicMP3controls",
     "",
     2040,
     120,
     480,
     480,
     true,
     "Play song",
     {.icon = Icon::Play}},
    {"butPause",
     K::PlayerButton,
     "PicMP3controls",
     "",
     2580,
     120,
     480,
     480,
     true,
     "Pause",
     {.icon = Icon::Pause}},
    {"butStop",
     K::PlayerButton,
     "PicMP3controls",
     "",
     3120,
     120,
     480,
     480,
     true,
     "Stop playing",
     {.icon = Icon::Stop}},
    {"butNext",
     K::PlayerButton,
     "PicMP3controls",
     "",
     3660,
     120,
     480,
     480,
     true,
     "Play next song",
     {.icon = Icon::Next}},
    {"butShuffle",
     K::PlayerButton,
     "PicMP3controls",
     "",
     4200,
     120,
     480,
     480,
     true,
     "Random track selection",
     {.icon = Icon::Shuffle, .toggles = true}},
    {"butRepeat",
     K::PlayerButton,
     "PicMP3controls",
     "",
     960,
     120,
     480,
     480,
     true,
     "Repeat current track",
     {.icon = Icon::Repeat}},
    {"lblTrackPos", K::Label, "PicMP3controls", "00:00:00", 480, 720, 960, 240, true},
    {"lblTrackTimeCountDown", K::Label, "PicMP3controls", "00:00:00", 4740, 720, 960, 240, true},
    {"sldTrackPos", K::Slider, "PicMP3controls", "", 1500, 720, 3180, 240, true},
    {"sldVolume", K::Slider, "PicMP3controls", "", 4800, 270, 1200, 240, true},
    {"PicRadioControl",
     K::Picture,
     "Picture1",
     "",
     3240,
     0,
     6285,
     1095,
     false,
     nullptr,
     {.ground = Ground::Clear}},
    {"sldVolumeRadio", K::Slider, "PicRadioControl", "", 4800, 270, 1200, 240, true},
    {"picCDcontrols", K::Picture, "Picture1", "", 0, 0, 0, 0, false},
    {"sldTrackPosCD", K::Slider, "picCDcontrols", "", 0, 0, 0, 0, true},
    {"sldVolumeCD", K::Slider, "picCDcontrols", "", 0, 0, 0, 0, true},
    {"picGraph",
     K::Picture,
     "Picture1",
     "",
     9270,
     0,
     1970,
     1215,
     true,
     nullptr,
     {.ground = Ground::Clear}},
    {"picSpectrum",
     K::Picture,
     "picGraph",
     "",
     0,
     120,
     1970,
     855,
     false,
     nullptr,
     {.ground = Ground::Spectrum}},
    {"picSpectrumCD",
     K::Picture,
     "picGraph",
     "",
     0,
     120,
     1970,
     855,
     false,
     nullptr,
     {.ground = Ground::Spectrum}},
    {"picSpectrumRadio",
     K::Picture,
     "picGraph",
     "",
     0,
     120,
     1970,
     855,
     false,
     nullptr,
     {.ground = Ground::Spectrum}},
    {"lblTrack",
     K::Label,
     "Picture1",
     "Mellowin",
     1080,
     120,
     3600,
     285,
     true,
     nullptr,
     {.text = TextLook::TitleOnStrip}},
    {"lblAlbum",
     K::Label,
     "Picture1",
     "",
     1080,
     420,
     3600,
     255,
     true,
     nullptr,
     {.text = TextLook::OnStrip}},
    {"lblArtist",
     K::Label,
     "Picture1",
     "",
     1080,
     720,
     3600,
     255,
     true,
     nullptr,
     {.text = TextLook::OnStrip}},

    // Hidden helpers.
    {"txtSong", K::Text, nullptr, "", 0, 0, 100, 100, false},
    {"txtArtist", K::Text, nullptr, "", 0, 0, 100, 100, false},
    {"txtAlbum", K::Text, nullptr, "", 0, 0, 100, 100, false},
    {"txtGenre", K::Text, nullptr, "", 0, 0, 100, 100, false},
    {"lblCurIndex", K::Label, nullptr, "", 0, 0, 100, 100, false},
    {"lblTag", K::Label, nullptr, "", 0, 0, 100, 100, false},
    {"lstGenre", K::Combo, nullptr, "", 0, 0, 100, 100, false},
};

const QVector<ModeControls> kModes = {
    {ModeMusic, "butIPOD", "picIPOD", "grdMusic"},
    {ModeImport, "butImport", "picImport", "grdImport"},
    {ModeRip, "butRipCD", "picRipCD", "grdRipCD"},
    {ModeBurn, "butBurn", "picBurnCD", "grdBurnList"},
    {ModeSync, "butSync", "picSync", "grdiTunes"},
    {ModeStream, "butStream", "picStream", "grdStream"},
};

int designedWidth(const char* name) {
    return findDesigned(QString::fromLatin1(name))->width;
}

}  // namespace

const QVector<ControlSpec>& designedControls() {
    return kControls;
}

const ControlSpec* findDesigned(const QString& name) {
    for (const auto& c : kControls)
        if (name == QLatin1String(c.name)) return &c;
    return nullptr;
}

const QVector<ModeControls>& modeControls() {
    return kModes;
}

const ModeControls* modeControlsOf(int mode) {
    for (const auto& m : kModes)
        if (m.mode == mode) return &m;
    return nullptr;
}

long long roundHalfEven(double v) {
    return static_cast<long long>(std::nearbyint(v));  // the default mode rounds halves to even
}

LayoutResult layoutPass(const LayoutInput& in) {
    LayoutResult r;
    if (in.minimised) {
        r.skipped = true;
        return r;
    }
    r.width = std::max(in.width, kMinWidth);
    r.height = std::max(in.height, kMinHeight);
    const int w = r.width, h = r.height;

    const auto* frPlaylists = findDesigned(QStringLiteral("frPlaylists"));
    r.frPlaylistsHeight = h - 4770;
    r.frPLbotTop = frPlaylists->top + r.frPlaylistsHeight - 40;
    r.playListsHeight = r.frPlaylistsHeight - 400;
    r.frPLbotWidth = frPlaylists->width;

    // Integer division of the window's width by 2 rounds as the layout always did.
    r.mp3ControlsLeft =
        static_cast<int>(roundHalfEven(w / 2.0 - designedWidth("PicMP3controls") / 2.0));
    r.radioControlsLeft = r.mp3ControlsLeft;
    r.titleBarLeft = static_cast<int>(roundHalfEven(w / 2.0 - designedWidth("picTitleBar") / 2.0));

    const auto* frTools = findDesigned(QStringLiteral("frTools"));
    const int picIPODWidth = designedWidth("picIPOD");
    r.grdMusic.left = frTools->left + frTools->width + 50;
    r.grdMusic.top = findDesigned(QStringLiteral("grdMusic"))->top;
    r.picIPODLeft = w - (picIPODWidth + 100);
    r.grdMusic.width = w - (designedWidth("grbiPodLib") + picIPODWidth + 550);
    r.picGraphLeft = w - (designedWidth("picGraph") + 250);
    r.grdMusic.height = h - 2340;

    r.hidePlaylistFrame =
        in.burnDown || in.ripDown || in.importDown || in.syncDown || in.streamDown;

    r.burnList = r.grdMusic;
    if (in.importDown) {
        r.importMoved = true;
        r.importList = r.grdMusic;
    }
    if (in.ripDown) {
        r.otherList = QStringLiteral("grdRipCD");
        r.otherPanel = QStringLiteral("picRipCD");
    } else if (in.syncDown) {
        r.otherList = QStringLiteral("grdiTunes");
        r.otherPanel = QStringLiteral("picSync");
    } else if (in.streamDown) {
        r.otherList = QStringLiteral("grdStream");
        r.otherPanel = QStringLiteral("picStream");
    }
    if (!r.otherList.isEmpty()) r.other = r.grdMusic;
    return r;
}

int nowPlayingLimit(int windowWidth, int albumLeft) {
    const long long n =
        roundHalfEven(static_cast<double>(roundHalfEven(windowWidth - 11000.0)) / 100.0);
    if (n <= 20) return albumLeft < 101 ? 20 : 15;
    if (n <= 25) return albumLeft < 101 ? 30 : 15;
    if (n <= 30) return static_cast<int>(n - 5);
    if (n <= 35) return static_cast<int>(n - 10);
    return static_cast<int>(n - 15);
}

QString shortenNowPlaying(const QString& text, int limit) {
    if (text.size() < limit) return text;
    return text.left(std::max(limit, 0)) + QStringLiteral("...");
}

}  // namespace shell
