/*
 * Paints a themed button onto a surface as a chain of small steps, each run under a silent error
 * guard. Redraw first settles the corner size, window region and font, then picks the face
 * function for the theme and hands it to paintLooks. That calls the face once for a disabled
 * button; otherwise for the normal look and, if a flag is set, again for the look it chooses, and
 * it adds dots, icon and caption. The faces draw through Painter, which shares the button state
 * and the surface with them. Later drawing covers earlier drawing, so the order of calls matters.
 */
#include "worker/themed-button/styler_paint.h"

#include <array>
#include <functional>
#include <limits>

namespace styler {

namespace gdi = platform::gdi;
using platform::errors::Procedure;

namespace {

constexpr ColorLong kWhite = rgb(255, 255, 255);

// One paint: every step is run on its own, a failing one is passed over silently, and the
// steps read the surface's size afresh each time.
class Painter {
public:
    Painter(ButtonState& s, Surface& surface)
        : s(s),
          surface(surface),
          proc_(QStringLiteral("Quillane.StylerButton.Redraw"), Procedure::Mode::Silent) {}

    template <typename F>
    bool step(F&& f) {
        return proc_.step(line_ += 2, std::forward<F>(f));
    }
    bool anyFailure() const { return proc_.failures() > 0; }

    // Sizes stay doubles so that halves survive until toLong rounds them, a half going to the even
    // neighbour: 12.5 becomes 12 and 13.5 becomes 14.
    double W() const { return surface.W(); }
    double H() const { return surface.H(); }

    void paintRect(double l, double t, double r, double b) {
        step([&] { SetPaintRect(s, toLong(l), toLong(t), toLong(r), toLong(b)); });
    }
    void gradient(int direction, ColorLong from, ColorLong to) {
        step([&] { FillGradient(s, surface.dc(), direction, from, to); });
    }
    // Two separate steps: should storing the rectangle fail, the gradient still runs with whatever
    // rectangle s holds. The right and bottom edges are exclusive. Direction 1 blends from top to
    // bottom, 0 from left to right.
    void fill(double l, double t, double r, double b, int direction, ColorLong from, ColorLong to) {
        paintRect(l, t, r, b);
        gradient(direction, from, to);
    }
    // Takes width and height, not edges, and rounds them apart from the position. With W = 75, a
    // block at 18.75 starts in column 19 and is 19 wide, so it ends in column 37.
    void block(double l, double t, double w, double h, ColorLong tl, ColorLong tr, ColorLong bl,
               ColorLong br) {
        step([&] {
            DrawGradientFourColour(surface.dc(), toLong(l), toLong(t), toLong(w), toLong(h), tl, tr,
                                   bl, br);
        });
    }
    void foreColor(ColorLong c) {
        step([&] { surface.setForeColor(c); });
    }
    void outline(double l, double t, double r, double b) {
        step([&] {
            surface.roundRect(toLong(l), toLong(t), toLong(r), toLong(b), s.RoundedValue,
                              s.RoundedValue);
        });
    }
    void pset(double x, double y, ColorLong c) {
        step([&] { surface.pset(x, y, c); });
    }

    ButtonState& s;
    Surface& surface;

private:
    Procedure proc_;
    int line_ = 0;
};

// ---- Theme 1: dark glass -------------------------------------------------------------

struct Theme1Colours {
    ColorLong topStart, topEnd, middleStart, middleEnd, outerGlow, innerGlow;
};

Theme1Colours theme1(Look look) {
    switch (look) {
        case Look::Hover:
            return {rgb(196, 204, 204), rgb(85, 100, 119), rgb(10, 39, 52),
                    rgb(16, 64, 84),    rgb(10, 39, 52),   rgb(84, 172, 188)};
        case Look::Focus:
            return {rgb(196, 204, 204), rgb(85, 100, 119), rgb(10, 39, 52),
                    rgb(16, 64, 84),    rgb(10, 39, 52),   rgb(52, 128, 160)};
        case Look::Pressed:
            return {rgb(182, 193, 195), rgb(85, 100, 119), rgb(0, 0, 0),
                    rgb(17, 39, 70),    rgb(9, 20, 35),    rgb(44, 141, 196)};
        // Reached for Normal only, since theme1Face returns before asking for the colours of
        // Disabled.
        default:
            return {rgb(196, 204, 204), rgb(85, 100, 119), rgb(0, 0, 0),
                    rgb(13, 29, 51),    rgb(9, 20, 35),    rgb(25, 79, 111)};
    }
}

void theme1Face(Painter& p, Look look) {
    const double W = p.W(), H = p.H();
    if (look == Look::Disabled) {
        p.fill(0, 0, W, H / 2, 1, rgb(182, 193, 195), rgb(85, 100, 119));
        p.fill(0, H / 2, W, H, 1, rgb(0, 0, 0), rgb(50, 50, 54));
        return;
    }
    const Theme1Colours c = theme1(look);
    // Each band starts at the same value at which the one above ends, so both round to one row and
    // no gap appears: with H = 25, 12.5 rounds to 12 for either band.
    p.fill(0, 0, W, H / 2, 1, c.topStart, c.topEnd);
    p.fill(0, H / 2, W, H - H / 3, 1, c.middleStart, c.middleEnd);
    const double top = H - H / 3;
    // Both top corners of the blocks carry the middle band's end colour, so they join it without a
    // seam.
    p.block(0, top, W / 4, H / 3, c.middleEnd, c.middleEnd, c.outerGlow, c.innerGlow);
    p.block(W / 4, top, W / 4, H / 3, c.middleEnd, c.middleEnd, c.innerGlow, c.innerGlow);
    // The one is taken before rounding, so these blocks do not sit at W/2 and 3W/4.
    p.block(W - W / 2 - 1, top, W / 4, H / 3, c.middleEnd, c.middleEnd, c.innerGlow, c.innerGlow);
    // With W = 100 the blocks are 25 wide and start at 0, 25, 49 and 74, so column 99 of this part
    // keeps what it showed before.
    p.block(W - W / 4 - 1, top, W / 4, H / 3, c.middleEnd, c.middleEnd, c.innerGlow, c.outerGlow);
}

// ---- Theme 2: light blue on white ----------------------------------------------------

std::array<ColorLong, 4> theme2(Look look) {
    switch (look) {
        case Look::Disabled:
            return {rgb(246, 249, 251), rgb(168, 208, 229), rgb(163, 203, 223), rgb(213, 236, 247)};
        case Look::Hover:
            return {rgb(245, 249, 252), rgb(122, 183, 222), rgb(78, 153, 200), rgb(162, 217, 252)};
        case Look::Focus:
            return {rgb(245, 249, 252), rgb(148, 197, 222), rgb(123, 179, 209), rgb(162, 217, 252)};
        case Look::Pressed:
            return {rgb(239, 245, 251), rgb(97, 162, 214), rgb(78, 149, 205), rgb(162, 202, 235)};
        default:
            return {rgb(246, 249, 251), rgb(168, 208, 229), rgb(146, 193, 217), rgb(213, 236, 247)};
    }
}

void theme2Face(Painter& p, Look look) {
    const auto c = theme2(look);
    // Has to come first, since it turns the whole surface white, the normal look painted before it
    // included.
    p.step([&] { p.surface.setBackColor(kWhite); });
    double M = 0;
    // Rounded once and shared by both fills: H = 30 gives 14, H = 25 gives 11.5 and so 12.
    p.step([&] { M = toLong(p.H() / 2 - 1); });
    p.fill(3, 3, p.W() - 4, M, 1, c[0], c[1]);
    p.fill(3, M, p.W() - 4, p.H() - 4, 1, c[2], c[3]);
    p.foreColor(rgb(161, 189, 207));
    p.outline(0, 0, p.W() - 1, p.H() - 1);
    p.foreColor(kWhite);
    p.outline(1, 1, p.W() - 2, p.H() - 2);
    p.outline(2, 2, p.W() - 3, p.H() - 3);
    // The fills end before W - 4 and H - 4, so W - 5 and H - 5 are their last column and row.
    // These pixels whiten the corners and must follow the fills.
    p.pset(3, p.H() - 5, kWhite);
    p.pset(3, 3, kWhite);
    p.pset(p.W() - 5, p.H() - 5, kWhite);
    p.pset(p.W() - 5, 3, kWhite);
}

// ---- Themes 3 and 4: quadrants, strips, band and outline -----------------------------

struct QuadColours {
    // Written for the left half; quadrantFace swaps left and right for the other, so TL lies at
    // the button's side and TR at its middle.
    ColorLong upperTL, upperTR, upperBL, upperBR;
    ColorLong lowerTL, lowerTR, lowerBL, lowerBR;
    ColorLong upperStripTop, upperStripBottom, lowerStripTop, lowerStripBottom;
    ColorLong bandEnds, bandMiddle;
    ColorLong outline;
};

QuadColours theme3(Look look) {
    switch (look) {
        case Look::Hover:
            return {rgb(183, 226, 249), rgb(220, 244, 248), rgb(153, 216, 250), rgb(228, 253, 254),
                    rgb(128, 207, 250), rgb(220, 253, 254), rgb(161, 221, 254), rgb(224, 255, 252),
                    rgb(254, 254, 254), rgb(196, 231, 250), rgb(170, 217, 246), rgb(170, 228, 252),
                    rgb(181, 232, 253), rgb(231, 255, 251), rgb(32, 87, 170)};
        case Look::Focus:
            return {rgb(168, 198, 223), rgb(227, 244, 248), rgb(152, 189, 217), rgb(236, 253, 254),
                    rgb(126, 173, 207), rgb(234, 254, 254), rgb(161, 195, 222), rgb(237, 255, 255),
                    rgb(254, 254, 254), rgb(195, 217, 234), rgb(169, 201, 227), rgb(168, 206, 227),
                    rgb(180, 213, 230), rgb(249, 252, 253), rgb(32, 87, 170)};
        case Look::Pressed:
            return {rgb(142, 179, 209), rgb(218, 239, 248), rgb(120, 165, 200), rgb(224, 245, 253),
                    rgb(85, 142, 186),  rgb(217, 244, 253), rgb(129, 170, 205), rgb(225, 246, 254),
                    rgb(245, 248, 251), rgb(179, 205, 226), rgb(138, 181, 212), rgb(143, 188, 213),
                    rgb(158, 197, 219), rgb(249, 252, 253), rgb(32, 87, 170)};
        default:
            return {rgb(213, 213, 214), rgb(239, 239, 239), rgb(193, 194, 195), rgb(234, 234, 234),
                    rgb(178, 177, 180), rgb(228, 229, 228), rgb(195, 195, 198), rgb(236, 236, 236),
                    rgb(251, 251, 251), rgb(226, 226, 226), rgb(219, 220, 220), rgb(221, 242, 248),
                    rgb(200, 200, 202), rgb(255, 255, 255), rgb(99, 99, 99)};
    }
}

// Theme 4 has two enabled faces; the band and the top line belong to the hover face only.
QuadColours theme4(bool hoverFace) {
    if (hoverFace)
        return {rgb(108, 111, 178), rgb(97, 119, 208),  rgb(56, 75, 193),   rgb(55, 120, 210),
                rgb(23, 42, 160),   rgb(111, 105, 162), rgb(55, 116, 209),  rgb(57, 203, 242),
                rgb(254, 254, 254), rgb(196, 231, 250), rgb(170, 217, 246), rgb(170, 228, 252),
                rgb(181, 232, 253), rgb(231, 255, 251), rgb(32, 87, 170)};
    // The two zeros fill the places of the band colours, which quadrantFace reads only with
    // withBand set; theme4Face sets it for the hover face alone.
    return {rgb(255, 255, 255),
            rgb(255, 255, 255),
            rgb(225, 225, 225),
            rgb(225, 225, 225),
            rgb(225, 225, 225),
            rgb(225, 225, 225),
            rgb(195, 195, 195),
            rgb(195, 195, 195),
            rgb(245, 248, 251),
            rgb(179, 205, 226),
            rgb(138, 181, 212),
            rgb(143, 188, 213),
            0,
            0,
            rgb(32, 87, 170)};
}

void quadrantFace(Painter& p, const QuadColours& c, bool withBand) {
    const double W = p.W(), H = p.H();
    // With W = 100 and H = 30, half is 50 and middle 14: the upper blocks cover rows 1 to 14, the
    // lower ones 14 to 27, the left ones columns 1 to 50, the right ones from 50 on. Where they
    // overlap the later block wins, so pixel (50, 14) belongs to the lower right one.
    const double half = W / 2, middle = H / 2 - 1;
    p.block(1, 1, half, middle, c.upperTL, c.upperTR, c.upperBL, c.upperBR);
    p.block(1, middle, half, middle, c.lowerTL, c.lowerTR, c.lowerBL, c.lowerBR);
    p.block(half, 1, half, middle, c.upperTR, c.upperTL, c.upperBR, c.upperBL);
    p.block(half, middle, half, middle, c.lowerTR, c.lowerTL, c.lowerBR, c.lowerBL);
    p.fill(0, 0, 2, middle, 1, c.upperStripTop, c.upperStripBottom);
    p.fill(0, middle, 2, H, 1, c.lowerStripTop, c.lowerStripBottom);
    p.fill(W - 3, 0, W, middle, 1, c.upperStripTop, c.upperStripBottom);
    p.fill(W - 3, middle, W, H, 1, c.lowerStripTop, c.lowerStripBottom);
    // The band takes the last three rows. With H = 30 the quadrants end at row 27, so without it
    // row 28 gets just the outline between the strips, and row 29 nothing.
    if (withBand) {
        p.fill(0, H - 3, half, H, 0, c.bandEnds, c.bandMiddle);
        p.fill(half, H - 3, W, H, 0, c.bandMiddle, c.bandEnds);
        p.fill(0, 1, half, 2, 0, c.bandEnds, c.bandMiddle);
        p.fill(half, 1, W, 2, 0, c.bandMiddle, c.bandEnds);
    }
    p.foreColor(c.outline);
    p.outline(0, 0, W - 1, H - 1);
}

void flatDisabledFace(Painter& p) {
    p.fill(0, 0, p.W(), p.H(), 1, rgb(238, 238, 238), rgb(238, 238, 238));
    p.foreColor(rgb(178, 178, 178));
    p.outline(0, 0, p.W() - 1, p.H() - 1);
    p.foreColor(kWhite);
    p.outline(1, 1, p.W() - 2, p.H() - 2);
}

void theme3Face(Painter& p, Look look) {
    if (look == Look::Disabled) return flatDisabledFace(p);
    quadrantFace(p, theme3(look), true);
}

// Theme 4's looks set the caption themselves: black and plain at rest, bold white with a
// black rim under the pointer or the press. Each setting is a step of its own, stored in the
// properties without announcing it. The surface holds its own copy of the Font, so the bold
// lasts until the next paint applies the Font again and never changes the Font property;
// a disabled caption therefore keeps the Font's own weight.
void theme4Face(Painter& p, Look look) {
    if (look == Look::Disabled) return flatDisabledFace(p);
    const bool hoverFace = look == Look::Hover || look == Look::Pressed;
    p.step([&] { p.surface.setFontBold(hoverFace); });
    // Stored before paintLooks reads ForeColor for the caption, so it counts in this same paint.
    p.step([&] { p.s.ForeColor = hoverFace ? kWhite : rgb(0, 0, 0); });
    p.step([&] { p.s.CaptionEffect = hoverFace ? 4 : 1; });
    if (hoverFace) p.step([&] { p.s.CaptionEffectColor = rgb(0, 0, 0); });
    quadrantFace(p, theme4(hoverFace), hoverFace);
}

// An enabled button gets the normal face first and the chosen look over it, so pixels the second
// face leaves out show the first. Pressed outranks hover and hover outranks focus; chosenLook
// repeats this order, and the two must be changed together.
void paintLooks(Painter& p, const std::function<void(Painter&, Look)>& face) {
    ButtonState& s = p.s;
    if (!s.Enabled) {
        face(p, Look::Disabled);
        p.step([&] { DrawIcon(s, p.surface); });
        p.foreColor(s.CaptionDisableColor);
        p.step([&] { DrawCaption(s, p.surface, s.Caption, s.CaptionAlignment); });
        return;
    }
    face(p, Look::Normal);
    if (s.hover && !s.pressed) {
        face(p, Look::Hover);
    } else if (s.focus && !s.pressed) {
        face(p, Look::Focus);
        if (s.FocusDottedRect) p.step([&] { DrawFocusDottedRect(p.surface); });
    } else if (s.pressed) {
        face(p, Look::Pressed);
        if (s.focus && s.FocusDottedRect) p.step([&] { DrawFocusDottedRect(p.surface); });
    }
    p.step([&] { DrawIcon(s, p.surface); });
    p.foreColor(s.ForeColor);
    p.step([&] { DrawCaption(s, p.surface, s.Caption, s.CaptionAlignment); });
}

}  // namespace

Look chosenLook(const ButtonState& s) {
    if (!s.Enabled) return Look::Disabled;
    if (s.hover && !s.pressed) return Look::Hover;
    if (s.focus && !s.pressed) return Look::Focus;
    if (s.pressed) return Look::Pressed;
    return Look::Normal;
}

void Redraw(ButtonState& s, Surface& surface) {
    Painter p(s, surface);
    p.step([&] {
        if (s.RoundedValue < 1) s.RoundedValue = 1;
    });
    // The outlines use the corner size itself; the region one less, so the outline's
    // corner pixels stay inside the window.
    p.step([&] {
        // A RoundedValue of 1 gives 0 here and so a plain rectangle. The subtraction is done in 64
        // bits and the bound is tested before the casts to int, so the casts cannot cut the value
        // short; past the bound the step fails and the region stays as it was.
        const std::int64_t corner = std::int64_t(s.RoundedValue) - 1;
        if (corner > std::numeric_limits<std::int32_t>::max()) throw overflowError();
        surface.setWindowRegion(gdi::roundRectRegion(gdi::Rect{0, 0, toLong(p.W()), toLong(p.H())},
                                                     int(corner), int(corner)));
    });
    p.step([&] {
        if (!s.Font)
            throw platform::errors::Error(
                kErrNoObject, QStringLiteral("Quillane.StylerButton"),
                QStringLiteral("Object variable or With block variable not set"));
    });
    // Keeps a null Font from being dereferenced: the step above throws for it, which counts as a
    // failure. A failed corner or region step counts too, and the surface then keeps the font it
    // had.
    if (!p.anyFailure()) surface.setFont(*s.Font);

    switch (s.Theme) {
        case 2:
            return paintLooks(p, theme2Face);
        case 4:
            return paintLooks(p, theme4Face);
        case 1:
            return paintLooks(p, theme1Face);
        case 3:
            return paintLooks(p, theme3Face);
        default:
            // Any theme outside 1 to 4 gets no face, icon or caption, just the dots. Here hover
            // calls for them, where the four themes ask for focus.
            if (s.hover && s.FocusDottedRect) p.step([&] { DrawFocusDottedRect(surface); });
            return;
    }
}

}  // namespace styler
