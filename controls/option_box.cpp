/*
 * Draws the option button and keeps one choice per group. Its pictures are computed once, on the
 * first call of Pic: four round ones, for the normal, hover, pressed and disabled looks, and two
 * dots, green and grey. PaintBox lays the round picture for the current look over the background
 * and, when the button is checked, a dot in its middle. A click first clears the checked buttons
 * that share this one's parent, then checks this one.
 */
#include <QPointer>

#include <array>
#include <cmath>
#include <functional>

#include "controls/choice_box.h"

namespace gdi = platform::gdi;

namespace {

// PaintBox names the same red again as a gdi colour. The two must stay equal, and no filling, ring
// or dot may use it, or those pixels would not be drawn.
constexpr QRgb kKey = 0xFFFF0000;  // pure red, keyed out when the pictures are drawn

// Columns inside the circle, row by row.
constexpr int kFirstColumn[13] = {4, 2, 1, 1, 0, 0, 0, 0, 0, 1, 1, 2, 4};

// The table gives the left edge and the right one mirrors it: row 0 spans columns 4 to 8.
// Coordinates off the picture count as outside, which roundPicture relies on when it looks at the
// neighbours of border pixels.
bool insideCircle(int x, int y) {
    if (x < 0 || y < 0 || x > 12 || y > 12) return false;
    return x >= kFirstColumn[y] && x <= 12 - kFirstColumn[y];
}

QRgb mix(QRgb a, QRgb b, double t) {
    auto ch = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return qRgb(ch(qRed(a), qRed(b)), ch(qGreen(a), qGreen(b)), ch(qBlue(a), qBlue(b)));
}

// A ramp along the diagonal from the upper left through the centre to the lower right.
QRgb diagonal(int x, int y, QRgb from, QRgb centre, QRgb to) {
    const double t = (x + y) / 24.0;
    return t <= 0.5 ? mix(from, centre, t * 2) : mix(centre, to, (t - 0.5) * 2);
}

struct EdgeColours {
    QRgb dark, mid, light;
};

// The round pictures: the ring's pixels are shaded by how much of them the circle's edge
// cuts away (their neighbours outside it), which is how the pictures were anti-aliased.
QImage roundPicture(const EdgeColours& edge, const std::function<QRgb(int, int)>& inside) {
    QImage p(13, 13, QImage::Format_RGB32);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 13; ++x) {
            if (!insideCircle(x, y)) {
                p.setPixel(x, y, kKey);
                continue;
            }
            // Pixel (6, 0) has its three upper neighbours outside and turns dark; (4, 0) also
            // lacks its left one, 4 in all, and turns mid. With none outside, the pixel belongs to
            // the filling.
            int outside = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && !insideCircle(x + dx, y + dy)) ++outside;
            if (outside == 0)
                p.setPixel(x, y, inside(x, y));
            else
                p.setPixel(x, y, outside <= 3 ? edge.dark : outside == 4 ? edge.mid : edge.light);
        }
    return p;
}

QImage dot(const std::array<std::array<int, 15>, 5>& rows) {
    QImage p(5, 5, QImage::Format_RGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            p.setPixel(x, y, qRgb(rows[y][x * 3], rows[y][x * 3 + 1], rows[y][x * 3 + 2]));
    return p;
}

std::array<QImage, 6> makePictures() {
    const EdgeColours ring{qRgb(33, 85, 130), qRgb(91, 129, 164), qRgb(166, 186, 205)};
    const EdgeColours greyRing{qRgb(199, 198, 202), qRgb(208, 207, 211), qRgb(220, 219, 223)};
    std::array<QImage, 6> pics;
    pics[0] = roundPicture(ring, [](int x, int y) {
        return diagonal(x, y, qRgb(224, 224, 219), qRgb(241, 241, 239), qRgb(253, 253, 252));
    });
    pics[1] = roundPicture(ring, [](int x, int y) {
        const double r = std::hypot(x - 6, y - 6);
        if (r < 3.5) return qRgb(241, 239, 223);
        return diagonal(x, y, qRgb(254, 223, 156), qRgb(252, 204, 109), qRgb(249, 185, 62));
    });
    pics[2] = roundPicture(ring, [](int x, int y) {
        return diagonal(x, y, qRgb(183, 183, 173), qRgb(215, 213, 200), qRgb(237, 235, 219));
    });
    pics[3] = roundPicture(greyRing, [](int, int) { return qRgb(235, 233, 237); });
    pics[4] = dot({{{226, 232, 222, 169, 220, 166, 77, 191, 74, 160, 210, 158, 232, 238, 230},
                    {169, 220, 166, 85, 213, 81, 67, 195, 63, 41, 168, 38, 154, 204, 152},
                    {77, 191, 74, 66, 195, 63, 56, 185, 53, 33, 161, 33, 38, 150, 35},
                    {160, 210, 158, 42, 168, 39, 34, 162, 32, 19, 146, 16, 152, 200, 151},
                    {232, 238, 230, 154, 204, 152, 36, 150, 36, 152, 201, 151, 238, 243, 237}}});
    pics[5] = dot({{{226, 225, 229, 212, 210, 214, 200, 199, 203, 212, 210, 214, 226, 225, 229},
                    {212, 210, 214, 198, 197, 201, 198, 197, 201, 198, 197, 201, 212, 210, 214},
                    {200, 199, 203, 198, 197, 201, 198, 197, 201, 198, 197, 201, 200, 199, 203},
                    {212, 210, 214, 198, 197, 201, 198, 197, 201, 198, 197, 201, 212, 210, 214},
                    {226, 225, 229, 212, 210, 214, 200, 199, 203, 212, 210, 214, 226, 225, 229}}});
    return pics;
}

}  // namespace

OptionBox_Zol::OptionBox_Zol(QWidget* parent) : ChoiceBox(QStringLiteral("Nu1t cho5n"), parent) {
    InitProperties();
}

const QImage& OptionBox_Zol::Pic(int index) {
    static const std::array<QImage, 6> pictures = makePictures();
    return pictures[std::size_t(std::clamp(index, 0, 5))];
}

void OptionBox_Zol::PaintBox(gdi::Dc& dc, corvalen::Look look, bool checked) {
    const QPoint o = boxOrigin();
    const int L = o.x(), T = o.y();
    const int p = look == corvalen::Look::Normal    ? 0
                  : look == corvalen::Look::Hover   ? 1
                  : look == corvalen::Look::Pressed ? 2
                                                    : 3;
    const int S = Pic(0).width();
    const gdi::ColorLong key = gdi::rgb(255, 0, 0);
    dc.transparentBlt(L, T, S, S, Pic(p), 0, 0, S, S, key);
    if (!checked) return;
    const int m = p == 3 ? 5 : 4;
    const int w = Pic(5).width(), h = Pic(5).height();
    // In whole numbers 13 / 2 - 5 / 2 is 6 - 2 = 4, which puts the dot's centre on the circle's,
    // (6, 6). Both dots have the same size, so Pic(5) gives the measure for either.
    dc.transparentBlt(L + S / 2 - w / 2, T + S / 2 - h / 2, w, h, Pic(m), 0, 0, w, h, key);
}

void OptionBox_Zol::applyClick() {
    // ClearChecks passes over this button, so one that is already checked stays checked. Clearing
    // first avoids a moment in which the old and the new choice are both set.
    ClearChecks();
    setCheckedQuietly(true);
}

// A group is the set of buttons with the same direct parent. The search covers the entire form, so
// buttons in other frames are found too and are dropped by comparing container handles. Unchecked
// ones get no call.
void OptionBox_Zol::ClearChecks() {
    QWidget* form = window();
    QWidget* container = parentWidget();
    if (!form || !container) return;
    const qint32 containerHandle = corvalen::handleOf(container);
    for (OptionBox_Zol* other : form->findChildren<OptionBox_Zol*>()) {
        QWidget* otherContainer = other->parentWidget();
        if (!otherContainer) continue;
        if (corvalen::handleOf(otherContainer) == containerHandle && other->Hwnd() != Hwnd() &&
            other->Checked())
            other->setChecked(false);
    }
}
