#pragma once
// The main window as designed: every control with its kind, container, caption and
// place in twips, and the arithmetic of the layout pass that keeps the columns, lists
// and panels fitted to the window. Nothing here needs a window, so both are tested
// on their own.
#include <QString>
#include <QVector>

namespace shell {

enum class Kind {
    Picture,     // a plain box with a background colour
    Frame,       // a captioned frame
    ModeButton,  // a picture button of the title strip
    PlayerButton,
    ToolImage,  // a clickable picture of the tools panel
    Label,
    Text,   // one-line text box
    Combo,  // drop-down list
    List,   // a middle list (the subsystem's own list takes its place)
    Button,
    Check,
    Option,
    Progress,
    Slider,
};

// What a picture box is filled with.
enum class Ground {
    Panel,     // the light panels between the strips
    Strip,     // the dark blue-grey of the title and player strips
    Tools,     // the tools panel's own shade
    Clear,     // nothing: the strip behind shows through
    Spectrum,  // a meter's black display with its bars unlit
};

// The picture a player button or a tool image shows.
enum class Icon {
    None,
    Previous,
    Play,
    Pause,
    Stop,
    Next,
    Shuffle,
    Repeat,
    Settings,
    About,
    Help,
    Backup,
    Find,
    Cleanup,
};

// How a label sets its text.
enum class TextLook {
    Plain,
    Centred,       // under a tool image
    Wrapped,       // several lines from the top left
    OnStrip,       // white on the player strip
    TitleOnStrip,  // white and bold on the player strip
};

// How a control looks beyond what its kind gives every control of the kind.
struct Look {
    Ground ground = Ground::Panel;
    Icon icon = Icon::None;
    TextLook text = TextLook::Plain;
    // A mode button that toggles itself when clicked; a player button that stays down.
    bool toggles = false;
};

struct ControlSpec {
    const char* name;
    Kind kind;
    const char* parent;  // nullptr: the window itself
    const char* caption;
    int left, top, width, height;  // twips
    bool visible;
    const char* tooltip = nullptr;
    Look look = {};
};

// The designed controls, containers before what they hold.
const QVector<ControlSpec>& designedControls();
const ControlSpec* findDesigned(const QString& name);

// The window's outer size includes its frame: borders and the caption bar.
inline constexpr int kFrameWidthTwips = 120;
inline constexpr int kFrameHeightTwips = 465;
inline constexpr int kMinWidth = 11610;
inline constexpr int kMinHeight = 10680;
// On a screen with less room than that (a small or scaled one), the window is laid out
// shorter, the lists giving up their height, down to where the tools and every mode's
// panel still stand whole above the player strip.
inline constexpr int kFloorHeight = 6780;
inline constexpr int kTitleStripHeight = 555;
inline constexpr int kPlayerStripHeight = 1140;

// The mode numbers the mode switch takes.
enum Mode {
    ModeMusic = 0,
    ModeImport = 2,
    ModeRip = 3,
    ModeBurn = 4,
    ModeSync = 5,
    ModeStream = 6
};
struct ModeControls {
    int mode;
    const char* button;
    const char* panel;
    const char* list;
};
const QVector<ModeControls>& modeControls();
const ModeControls* modeControlsOf(int mode);

// What the layout pass reads besides the window's outer size.
struct LayoutInput {
    int width = kMinWidth;
    int height = kMinHeight;
    // The least outer height for the screen the window is on (leastOuterHeight).
    int leastHeight = kMinHeight;
    bool minimised = false;
    // Mode buttons pressed (Value 1).
    bool burnDown = false, ripDown = false, importDown = false, syncDown = false,
         streamDown = false;
};

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// Where the pass puts things.
struct LayoutResult {
    bool skipped = false;       // minimised: nothing moves
    int width = 0, height = 0;  // after the minimum was enforced
    int frPlaylistsHeight = 0, frPLbotTop = 0, frPLbotWidth = 0, playListsHeight = 0;
    int mp3ControlsLeft = 0, radioControlsLeft = 0, titleBarLeft = 0;
    Rect grdMusic;  // left, top, width, height
    int picIPODLeft = 0;
    int picGraphLeft = 0;
    bool hidePlaylistFrame = false;
    // The burn list and panel always follow the music mode's; the import ones only in
    // the import mode; of rip, sync and stream the first whose button is down.
    Rect burnList;
    bool importMoved = false;
    Rect importList;
    QString otherList, otherPanel;  // "grdRipCD" and "picRipCD", ... or empty
    Rect other;                     // its left, width and height (top unchanged)
};

LayoutResult layoutPass(const LayoutInput& in);

// The least outer height (twips, frame included) of the window on a screen that leaves it
// `room` twips of height, frame included: the designed least where it fits, else the room,
// never under the floor.
int leastOuterHeight(int room);

// The most characters a now-playing label shows before it is shortened, for the
// window's outer width and the album label's left edge.
int nowPlayingLimit(int windowWidth, int albumLeft);
// The text as the label shows it under that limit.
QString shortenNowPlaying(const QString& text, int limit);

// Rounds to the nearest whole number, halves to the even one.
long long roundHalfEven(double v);

}  // namespace shell
