#pragma once
// Colours, numbers, units and fonts as the self-drawn controls speak of them: colour longs
// in &HBBGGRR order with system colours in the high bit, rectangles with exclusive right and
// bottom edges, twips, and rounding that halves to even.
#include <QFont>
#include <QRgb>
#include <QString>

#include <cmath>
#include <cstdint>
#include <optional>

namespace platform::gdi {

// A colour long: red + 256 * green + 65536 * blue; a value with the high bit set names a
// system colour by its low bits.
using ColorLong = std::int32_t;

constexpr ColorLong rgb(int r, int g, int b) {
    return ColorLong((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int redOf(ColorLong c) {
    return c & 0xFF;
}
constexpr int greenOf(ColorLong c) {
    return (c >> 8) & 0xFF;
}
constexpr int blueOf(ColorLong c) {
    return (c >> 16) & 0xFF;
}

// System colour indexes, as colour longs name them (&H80000000 + index).
enum SysColor : int {
    COLOR_SCROLLBAR = 0,
    COLOR_BACKGROUND = 1,
    COLOR_ACTIVECAPTION = 2,
    COLOR_INACTIVECAPTION = 3,
    COLOR_MENU = 4,
    COLOR_WINDOW = 5,
    COLOR_WINDOWFRAME = 6,
    COLOR_MENUTEXT = 7,
    COLOR_WINDOWTEXT = 8,
    COLOR_CAPTIONTEXT = 9,
    COLOR_ACTIVEBORDER = 10,
    COLOR_INACTIVEBORDER = 11,
    COLOR_APPWORKSPACE = 12,
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18,
    COLOR_INACTIVECAPTIONTEXT = 19,
    COLOR_BTNHIGHLIGHT = 20,
    COLOR_3DDKSHADOW = 21,
    COLOR_3DLIGHT = 22,
    COLOR_INFOTEXT = 23,
    COLOR_INFOBK = 24,
    COLOR_HOTLIGHT = 26,
    COLOR_GRADIENTACTIVECAPTION = 27,
    COLOR_GRADIENTINACTIVECAPTION = 28,
    COLOR_MENUHILIGHT = 29,
    COLOR_MENUBAR = 30,
};
constexpr int kSysColorCount = 31;

constexpr ColorLong systemColor(int index) {
    return ColorLong(std::uint32_t(0x80000000u) | std::uint32_t(index));
}

// The current value of a system colour; an unknown index reads as black.
ColorLong sysColor(int index);
// Changes a system colour for this process (the user's colour scheme); tests use it too.
void setSysColor(int index, ColorLong value);
// Puts every system colour back to the suite's standard scheme.
void resetSysColors();

// A colour long made drawable: system colours become their current value, and a plain
// colour keeps only its three colour bytes.
ColorLong translateColor(ColorLong c);

QRgb toQRgb(ColorLong c);  // translated, opaque
ColorLong fromQRgb(QRgb c);

// Whole numbers from reals: to the nearest, halves to even.
inline double roundHalfEven(double v) {
    return std::nearbyint(v);
}
inline std::int64_t roundToLong(double v) {
    return std::int64_t(std::nearbyint(v));
}
// The same, but empty when the value does not fit a signed 16- or 32-bit integer, where the
// original arithmetic reports an overflow.
std::optional<std::int16_t> toInt16(double v);
std::optional<std::int32_t> toInt32(double v);

// Twips: 1440 to the inch, 15 to the pixel at the 96 dpi the suite draws at.
constexpr int kTwipsPerPixel = 15;
constexpr double pixelsToTwips(double px) {
    return px * kTwipsPerPixel;
}
constexpr double twipsToPixels(double twips) {
    return twips / kTwipsPerPixel;
}
// The one rule every window places its controls by: to the nearest whole pixel, halves to
// even, so the same twips land on the same pixel in every window.
inline int twipsToWholePixels(double twips) {
    return int(std::nearbyint(twips / kTwipsPerPixel));
}
// Points to pixels at 96 dpi, rounded the way font heights are.
int pointsToPixels(double points);

// A rectangle whose right and bottom edges lie outside it.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const Rect&) const = default;
};

// The installed family that stands in for a font name the suite's windows store.
QString substituteFontFamily(const QString& faceName);
// A font from a stored description; size in points at 96 dpi.
QFont makeFont(const QString& faceName, double points, bool bold = false, bool italic = false,
               bool underline = false, bool strikeOut = false);

}  // namespace platform::gdi
