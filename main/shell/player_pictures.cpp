/*
 * Paints the player strip's pictures into 32-bit images through a Dc, each function filling a
 * fresh image and returning it. For a transport button, faceOf picks the colours, the rounded face
 * and its sheen go down first, and drawSymbol then composes the shape on top from pieces that
 * Symbol scales. The rail, thumb and spectrum functions work on their own and share no state with
 * the buttons.
 */
#include "main/shell/player_pictures.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ui/gdi/dc.h"

namespace shell {

namespace gdi = platform::gdi;

namespace {

// The strip's colours (blue, green, red in a colour long).
constexpr gdi::ColorLong kStrip = gdi::rgb(57, 67, 103);
constexpr gdi::ColorLong kStripEdge = gdi::rgb(36, 42, 66);

struct Face {
    gdi::ColorLong body, highlight, symbol;
    bool lit;
};

// Disabled leaves the switch for the final return, which also catches a value outside the enum.
// Its highlight equals its body and lit is false, so no sheen is drawn for it.
Face faceOf(TransportLook look) {
    switch (look) {
        case TransportLook::Up:
            return {gdi::rgb(84, 97, 143), gdi::rgb(106, 120, 170), gdi::rgb(255, 255, 255), true};
        case TransportLook::Down:
            return {gdi::rgb(205, 212, 232), gdi::rgb(242, 244, 250), kStrip, true};
        case TransportLook::Disabled:
            break;
    }
    return {gdi::rgb(66, 77, 118), gdi::rgb(66, 77, 118), gdi::rgb(122, 131, 165), false};
}

// Symbols are laid out on a 32-unit square and scaled to the picture.
class Symbol {
public:
    Symbol(gdi::Dc& dc, int side, gdi::ColorLong color) : dc_(dc), side_(side), color_(color) {}

    // Multiplies before dividing, as side / 32 alone would be 0 for a picture under 32 pixels. The
    // result rounds down: on a side of 24, unit 10 gives 240 / 32 = 7.
    int at(int units) const { return units * side_ / 32; }

    void box(int left, int top, int right, int bottom) {
        dc_.fillRect(gdi::Rect{at(left), at(top), at(right), at(bottom)}, color_);
    }
    // A triangle with its base upright at baseX, its tip at tipX, centred on centreY.
    void arrow(int baseX, int tipX, int centreY, int halfHeight) {
        // The half height is kept at 1 or more because each row below divides by it.
        const int b = at(baseX), t = at(tipX), c = at(centreY), h = std::max(1, at(halfHeight));
        for (int y = c - h; y <= c + h; ++y) {
            // The row through the centre reaches the tip, and the first and last rows shrink to
            // one pixel at the base. For Play on a side of 32, b is 12, t is 23 and h is 8, so the
            // row 4 above the centre reaches 11 * 4 / 8 = 5 and fills pixels 12 to 17. An arrow
            // pointing left has a negative reach, which is why from and to are sorted.
            const int reach = (t - b) * (h - std::abs(y - c)) / h;
            const int from = std::min(b, b + reach), to = std::max(b, b + reach);
            dc_.fillRect(gdi::Rect{from, y, to + 1, y + 1}, color_);
        }
    }
    // A line two pixels thick.
    void stroke(int x1, int y1, int x2, int y2) {
        // The second line lies one pixel lower, so the thickness is vertical, which suits the
        // sloping lines of Shuffle.
        for (int d = 0; d < 2; ++d) {
            dc_.drawLine(at(x1), at(y1) + d, at(x2), at(y2) + d, color_);
        }
    }

private:
    gdi::Dc& dc_;
    int side_;
    gdi::ColorLong color_;
};

void drawSymbol(Symbol& s, Transport symbol) {
    switch (symbol) {
        case Transport::Previous:
            s.box(9, 9, 12, 24);
            s.arrow(22, 12, 16, 7);
            break;
        case Transport::Play:
            s.arrow(12, 23, 16, 8);
            break;
        case Transport::Pause:
            s.box(10, 9, 14, 24);
            s.box(18, 9, 22, 24);
            break;
        case Transport::Stop:
            s.box(10, 10, 22, 22);
            break;
        case Transport::Next:
            s.arrow(10, 20, 16, 7);
            s.box(20, 9, 23, 24);
            break;
        case Transport::Shuffle:
            s.stroke(7, 11, 19, 21);
            s.stroke(7, 21, 19, 11);
            s.arrow(19, 25, 12, 4);
            s.arrow(19, 25, 22, 4);
            break;
        case Transport::Repeat:
            s.box(8, 11, 20, 13);   // top, running into the arrow
            s.box(8, 11, 10, 22);   // left
            s.box(8, 20, 24, 22);   // bottom
            s.box(22, 15, 24, 22);  // right
            s.arrow(19, 25, 12, 4);
            break;
    }
}

}  // namespace

// The size must be at least one pixel each way, as QImage is null for an empty size and this
// function does not raise it.
QImage transportPicture(Transport symbol, QSize size, TransportLook look) {
    QImage img(size, QImage::Format_RGB32);
    gdi::Dc dc(img);
    const int w = size.width(), h = size.height();
    dc.fillRect(gdi::Rect{0, 0, w, h}, kStrip);
    const Face face = faceOf(look);
    // A third of the shorter side, so a 32-pixel button gets 10. The floor of 4 also keeps the
    // sheen's radius, two less, above zero.
    const int radius = std::max(4, std::min(w, h) / 3);
    dc.setPen(kStripEdge);
    dc.setBrush(gdi::Brush::solid(face.body));
    dc.roundRect(gdi::Rect{1, 1, w - 1, h - 1}, radius, radius);
    if (face.lit) {
        // A sheen over the upper half, as light falls from above.
        dc.setPen(face.highlight, true);
        dc.setBrush(gdi::Brush::solid(face.highlight));
        dc.roundRect(gdi::Rect{3, 3, w - 3, h / 2}, radius - 2, radius - 2);
    }
    // Scaling by the shorter side keeps the symbol inside the picture both ways. It is drawn last
    // so that the sheen cannot cover it.
    Symbol s(dc, std::min(w, h), face.symbol);
    drawSymbol(s, symbol);
    return img;
}

QImage sliderRail(int width, int height, int backColor) {
    QImage img(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    gdi::Dc dc(img);
    dc.fillRect(gdi::Rect{0, 0, img.width(), img.height()}, backColor);
    // The groove is four pixels high around the middle: at a height of 20 it fills rows 8 to 11.
    // The dark line then covers its first row and the light one lies just below it at row 12,
    // which makes it look sunken.
    const int top = img.height() / 2 - 2;
    dc.fillRect(gdi::Rect{0, top, img.width(), top + 4}, gdi::rgb(24, 24, 24));
    dc.drawLine(0, top, img.width(), top, gdi::rgb(12, 12, 12));
    dc.drawLine(0, top + 4, img.width(), top + 4, gdi::rgb(112, 112, 112));
    return img;
}

QImage sliderThumb(int width, int height, int backColor) {
    QImage img(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    gdi::Dc dc(img);
    dc.fillRect(gdi::Rect{0, 0, img.width(), img.height()}, backColor);
    dc.setPen(gdi::rgb(30, 30, 30));
    dc.setBrush(gdi::Brush::solid(gdi::rgb(198, 204, 218)));
    dc.roundRect(gdi::Rect{0, 0, img.width(), img.height()}, 4, 4);
    dc.drawLine(2, 2, img.width() - 2, 2, gdi::rgb(245, 246, 250));
    dc.drawLine(img.width() / 2, 4, img.width() / 2, img.height() - 4, gdi::rgb(120, 128, 150));
    return img;
}

QImage spectrumIdle(QSize size) {
    QImage img(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    gdi::Dc dc(img);
    const int w = img.width(), h = img.height();
    dc.fillRect(gdi::Rect{0, 0, w, h}, gdi::rgb(0, 0, 0));
    constexpr int kBars = 16, kGap = 2, kSegment = 3;
    // There are gaps between the bars and at both ends, 17 in all. A width of 100 leaves 100 - 34
    // = 66, so bars of 4 pixels; they use 64 + 30 = 94, and the first starts at x = 3 to centre
    // the row.
    const int barWidth = std::max(1, (w - kGap * (kBars + 1)) / kBars);
    const int used = kBars * barWidth + (kBars - 1) * kGap;
    int x = (w - used) / 2;
    for (int bar = 0; bar < kBars; ++bar, x += barWidth + kGap) {
        // Segments stack from the bottom with one pixel between them, keeping 4 pixels free at
        // both ends. At a height of 60, y runs 53, 49, down to 5, and the segments at 13, 9 and 5
        // fall in the top quarter. Under 11 pixels no segment is drawn.
        for (int y = h - 4 - kSegment; y >= 4; y -= kSegment + 1) {
            // The top quarter would light red, the rest green; at rest all stay dark.
            const bool top = y < h / 4;
            dc.fillRect(gdi::Rect{x, y, x + barWidth, y + kSegment},
                        top ? gdi::rgb(48, 12, 12) : gdi::rgb(10, 40, 18));
        }
    }
    return img;
}

}  // namespace shell
