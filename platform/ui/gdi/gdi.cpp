#include "platform/ui/gdi/gdi.h"

#include <array>
#include <limits>

namespace platform::gdi {

namespace {

// The standard scheme the suite's pictures were designed against.
constexpr std::array<ColorLong, kSysColorCount> kStandardScheme = {
    rgb(200, 200, 200),  // scroll bar
    rgb(0, 0, 0),        // desktop
    rgb(153, 180, 209),  // active caption
    rgb(191, 205, 219),  // inactive caption
    rgb(240, 240, 240),  // menu
    rgb(255, 255, 255),  // window
    rgb(100, 100, 100),  // window frame
    rgb(0, 0, 0),        // menu text
    rgb(0, 0, 0),        // window text
    rgb(0, 0, 0),        // caption text
    rgb(180, 180, 180),  // active border
    rgb(244, 247, 252),  // inactive border
    rgb(171, 171, 171),  // application workspace
    rgb(51, 153, 255),   // highlight
    rgb(255, 255, 255),  // highlight text
    rgb(240, 240, 240),  // button face
    rgb(160, 160, 160),  // button shadow
    rgb(109, 109, 109),  // grey text
    rgb(0, 0, 0),        // button text
    rgb(67, 78, 84),     // inactive caption text
    rgb(255, 255, 255),  // button highlight
    rgb(105, 105, 105),  // 3-D dark shadow
    rgb(227, 227, 227),  // 3-D light
    rgb(0, 0, 0),        // tooltip text
    rgb(255, 255, 225),  // tooltip background
    rgb(0, 0, 0),        // (no colour at this index)
    rgb(0, 102, 204),    // hot-tracked item
    rgb(185, 209, 234),  // active caption gradient
    rgb(215, 228, 242),  // inactive caption gradient
    rgb(51, 153, 255),   // menu highlight
    rgb(240, 240, 240),  // menu bar
};

std::array<ColorLong, kSysColorCount>& scheme() {
    static std::array<ColorLong, kSysColorCount> colors = kStandardScheme;
    return colors;
}

}  // namespace

ColorLong sysColor(int index) {
    if (index < 0 || index >= kSysColorCount) return 0;
    return scheme()[std::size_t(index)];
}

void setSysColor(int index, ColorLong value) {
    if (index < 0 || index >= kSysColorCount) return;
    scheme()[std::size_t(index)] = value & 0xFFFFFF;
}

void resetSysColors() {
    scheme() = kStandardScheme;
}

ColorLong translateColor(ColorLong c) {
    if (c < 0) return sysColor(int(std::uint32_t(c) & 0x7FFFFFFFu));
    return c & 0xFFFFFF;
}

QRgb toQRgb(ColorLong c) {
    const ColorLong t = translateColor(c);
    return qRgb(redOf(t), greenOf(t), blueOf(t));
}

ColorLong fromQRgb(QRgb c) {
    return rgb(qRed(c), qGreen(c), qBlue(c));
}

std::optional<std::int16_t> toInt16(double v) {
    const double r = roundHalfEven(v);
    if (!(r >= -32768.0 && r <= 32767.0)) return std::nullopt;
    return std::int16_t(r);
}

std::optional<std::int32_t> toInt32(double v) {
    const double r = roundHalfEven(v);
    if (!(r >= double(std::numeric_limits<std::int32_t>::min()) &&
          r <= double(std::numeric_limits<std::int32_t>::max())))
        return std::nullopt;
    return std::int32_t(r);
}

int pointsToPixels(double points) {
    return int(roundHalfEven(points * 96.0 / 72.0));
}

QString substituteFontFamily(const QString& faceName) {
    const QString name = faceName.trimmed().toLower();
    if (name == QLatin1String("arial")) return QStringLiteral("Liberation Sans");
    if (name == QLatin1String("times new roman")) return QStringLiteral("Liberation Serif");
    if (name == QLatin1String("courier new")) return QStringLiteral("Liberation Mono");
    if (name.isEmpty() || name == QLatin1String("tahoma") || name == QLatin1String("verdana") ||
        name == QLatin1String("ms sans serif") || name == QLatin1String("microsoft sans serif"))
        return QStringLiteral("DejaVu Sans");
    return faceName.trimmed();
}

QFont makeFont(const QString& faceName, double points, bool bold, bool italic, bool underline,
               bool strikeOut) {
    QFont f(substituteFontFamily(faceName));
    // Pixel sizes keep text the same size whatever the screen's dpi, as the pictures expect.
    f.setPixelSize(std::max(1, pointsToPixels(points > 0 ? points : 8.25)));
    f.setBold(bold);
    f.setItalic(italic);
    f.setUnderline(underline);
    f.setStrikeOut(strikeOut);
    f.setStyleStrategy(QFont::NoAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

}  // namespace platform::gdi
