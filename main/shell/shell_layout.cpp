/*
 * Works out in twips where the main window's parts go, from its size and the pressed mode buttons,
 * without touching a widget. layoutPass first raises the size to the least allowed, then derives
 * the places from it and from the designed ones that findDesigned looks up. Its result is plain
 * data for the caller to apply. Separately, nowPlayingLimit gives a character limit and
 * shortenNowPlaying cuts a text to it.
 */
#include "main/shell/shell_layout.h"

#include <algorithm>
#include <cmath>

#include "main/shell/main_controls.h"

namespace shell {

namespace {

const QVector<ModeControls> kModes = {
    {ModeMusic, "butIPOD", "picIPOD", "grdMusic"},
    {ModeImport, "butImport", "picImport", "grdImport"},
    {ModeRip, "butRipCD", "picRipCD", "grdRipCD"},
    {ModeBurn, "butBurn", "picBurnCD", "grdBurnList"},
    {ModeSync, "butSync", "picSync", "grdiTunes"},
    {ModeStream, "butStream", "picStream", "grdStream"},
};

// The name must be that of a designed control, as the lookup's result is used without a null
// check.
int designedWidth(const char* name) {
    return findDesigned(QString::fromLatin1(name))->width;
}

}  // namespace

const QVector<ControlSpec>& designedControls() {
    // Built once on the first call and never changed, so the pointers findDesigned hands out stay
    // valid.
    static const QVector<ControlSpec> specs = [] {
        QVector<ControlSpec> all;
        for (const MainControlRow& row : mainControlRows()) all << row.spec;
        return all;
    }();
    return specs;
}

const ControlSpec* findDesigned(const QString& name) {
    for (const auto& c : designedControls())
        if (name == QLatin1String(c.name)) return &c;
    return nullptr;
}

const QVector<ModeControls>& modeControls() {
    return kModes;
}

// Gives nullptr for a number without a row, such as 1.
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
    // leastHeight counts only between the floor and the designed least: with a height of 0, a
    // leastHeight of 9210 gives 9210 and one of 3000 gives 6780.
    r.height = std::max(in.height, std::clamp(in.leastHeight, kFloorHeight, kMinHeight));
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

    // Must come after all four fields of grdMusic are set, as this and the copies below take the
    // whole rectangle.
    r.burnList = r.grdMusic;
    if (in.importDown) {
        r.importMoved = true;
        r.importList = r.grdMusic;
    }
    // The order of the tests is the priority when several buttons are down: rip, then sync, then
    // stream. Import is tested apart and can move along with any of them.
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

int leastOuterHeight(int room) {
    return std::clamp(room, kFloorHeight, kMinHeight);
}

int nowPlayingLimit(int windowWidth, int albumLeft) {
    // A width of 13050 gives 2050 / 100 = 20.5, which rounds to the even 20 and so stays in the
    // first step below.
    const long long n =
        roundHalfEven(static_cast<double>(roundHalfEven(windowWidth - 11000.0)) / 100.0);
    // The album label's place matters only up to n = 25. The limit does not grow steadily: n = 30
    // gives 25 characters, while n = 31 drops to 21.
    if (n <= 20) return albumLeft < 101 ? 20 : 15;
    if (n <= 25) return albumLeft < 101 ? 30 : 15;
    if (n <= 30) return static_cast<int>(n - 5);
    if (n <= 35) return static_cast<int>(n - 10);
    return static_cast<int>(n - 15);
}

QString shortenNowPlaying(const QString& text, int limit) {
    if (text.size() < limit) return text;
    // A negative limit is raised to 0 because QString::left returns the whole string for a
    // negative count.
    return text.left(std::max(limit, 0)) + QStringLiteral("...");
}

}  // namespace shell
