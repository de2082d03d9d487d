/*
 * Builds labels, drives them through their public properties and events, and compares the
 * resulting pictures, sizes and signals with expected ones. Expected pictures come from plainer
 * labels or from ramps computed with mColor::GradientColors, so the tests need no knowledge of the
 * letters' shapes. The helpers turn a picture into a set of inked points that can be shifted and
 * compared. The tests create widgets, so a QApplication has to exist before they run.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QTest>

#include <functional>
#include <set>

#include "controls/colors.h"
#include "controls/label.h"
#include "controls/vni.h"
#include "platform/testing/pictures.h"

namespace gdi = platform::gdi;
using corvalen::PropertyBag;

namespace {

// The mask drops anything above the 24 colour bits, so a see-through pixel compares by its colour
// alone; tests of transparency read qAlpha instead.
gdi::ColorLong at(const QImage& img, int x, int y) {
    return gdi::fromQRgb(img.pixel(x, y)) & 0xFFFFFF;
}

using Points = std::set<std::pair<int, int>>;

// The pixels of `img` that differ from `ground`.
Points inked(const QImage& img, gdi::ColorLong ground) {
    // The result is ordered by x and then y, which LineCountAndAlignment uses to find the
    // rightmost pixel.
    Points out;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (at(img, x, y) != ground) out.insert({x, y});
    return out;
}

// Points may move outside the picture; they are kept, so a text cut off at an edge would show up
// as a difference.
Points shifted(const Points& p, int dx, int dy) {
    Points out;
    for (auto [x, y] : p) out.insert({x + dx, y + dy});
    return out;
}

// A plain label on white: no shadow, no border, so every other pixel is text.
void plain(Label_Zol& l, const QString& text = QStringLiteral("Hello"), int w = 80, int h = 24) {
    // BorderSize and EdgeSpace stay at their starting value of 1, so the text's box begins 2 px in
    // although no border is drawn.
    l.resize(w, h);
    l.setShadow(false);
    l.setBackColor(0xFFFFFF);
    l.setText(text);
}

// Counts how often Change is emitted while `act` runs. The connection is cut before returning
// because the slot writes to the local `n`.
int countChanges(Label_Zol& l, const std::function<void()>& act) {
    int n = 0;
    auto c = QObject::connect(&l, &Label_Zol::Change, [&] { ++n; });
    act();
    QObject::disconnect(c);
    return n;
}

class LabelTest : public ::testing::Test {
protected:
    // Starts each test from the same system colours, which the button face ground depends on.
    void SetUp() override { gdi::resetSysColors(); }
};

// The starting shadow leans left and up with depth 1. The text gives way by 1 px right and down,
// so the single layer lands exactly where the text stands without a shadow.
TEST_F(LabelTest, NewLabelShowsConvertedTextWithOneWhiteLayerUpAndLeft) {
    Label_Zol l;
    EXPECT_EQ(l.Text(), "Nha4n");
    EXPECT_TRUE(l.Shadow());
    EXPECT_FALSE(l.Transparent());
    EXPECT_EQ(l.BackColor(), gdi::systemColor(gdi::COLOR_BTNFACE));
    EXPECT_EQ(l.Font().family(), "Arial");
    const gdi::ColorLong face = gdi::sysColor(gdi::COLOR_BTNFACE);

    // Black text, one pixel further right and down than without the shadow; white where
    // the text moved one pixel up and left is not covered by the text itself.
    const Points withShadow = inked(l.surface(), face);
    // Splits the inked points by colour: 0 is the text, and anything else is taken as the shadow
    // layer.
    Points black, white;
    for (auto p : withShadow) (at(l.surface(), p.first, p.second) == 0 ? black : white).insert(p);
    l.setShadow(false);
    const Points alone = inked(l.surface(), face);
    EXPECT_EQ(black, shifted(alone, 1, 1));
    Points expectWhite;
    // The layer is visible only where the black text does not cover it.
    for (auto p : alone)
        if (!black.count(p)) expectWhite.insert(p);
    EXPECT_EQ(white, expectWhite);
    EXPECT_EQ(l.LineCount(), 1);

    // The text is drawn converted: it is as wide as the Unicode text, not the typed one.
    Label_Zol u;
    // `u` is 80 x 24 while `l` is 100 x 20. The point sets still compare, because both texts are
    // aligned left and start at the same corner.
    plain(u, mUnicode::VniToUnicode("Nha4n"));
    u.setBackColor(face);
    EXPECT_EQ(inked(u.surface(), face), alone);
}

// An empty bag gives the loading defaults, which differ from a new label's values: transparent
// instead of opaque, no shadow, and a white gradient end.
TEST_F(LabelTest, EmptyBagLoadsSeeThroughWithoutShadow) {
    QWidget form;
    // The form is the parent and deletes the label, so the test does not.
    auto* l = new Label_Zol(&form);
    l->ReadProperties(PropertyBag{});
    EXPECT_TRUE(l->Transparent());
    EXPECT_FALSE(l->Shadow());
    EXPECT_TRUE(l->TooltipTiengViet());
    EXPECT_EQ(l->GradientBackColorEnd(), 0xFFFFFF);
    // The ground is the button face, and that is exactly what is see-through.
    EXPECT_FALSE(l->mask().contains(QPoint(0, 0)));
    // The picture itself carries the transparency as well as the widget's mask, and both are
    // checked.
    EXPECT_EQ(qAlpha(l->surface().pixel(0, 0)), 0);
}

// Saves one label and loads another from the bag. A value equal to its default has to be missing
// from the bag and still come back.
TEST_F(LabelTest, SavedValuesComeBackAndShadowStartFollowsTheTextColour) {
    QWidget form;
    auto* a = new Label_Zol(&form);
    a->setShadowStyle(Label_Zol::sRightBottom);
    a->setForecolor(0x123456);
    // The same number as ForeColor, so that it equals its default and is not stored.
    a->setShadowColorStart(0x123456);
    PropertyBag bag;
    // Saving must leave the label as it is, without a repaint.
    const int changes = countChanges(*a, [&] { a->WriteProperties(bag); });
    EXPECT_EQ(changes, 0);
    // The values a new label starts with that differ from the defaults are stored.
    for (const char* key : {"Transparent", "Shadow", "GradientBackColorEnd", "ToolTipTiengViet",
                            "Font", "ShadowStyle", "ForeColor"})
        EXPECT_TRUE(bag.contains(key)) << key;
    EXPECT_FALSE(bag.contains("ShadowColorStart"));
    EXPECT_FALSE(bag.contains("Text"));

    auto* b = new Label_Zol(&form);
    b->ReadProperties(bag);
    EXPECT_FALSE(b->Transparent());
    EXPECT_TRUE(b->Shadow());
    // A new label's gradient end is 0, not the loading default 0xFFFFFF, so this shows that the
    // stored 0 was read.
    EXPECT_EQ(b->GradientBackColorEnd(), 0);
    EXPECT_FALSE(b->TooltipTiengViet());
    EXPECT_EQ(b->ShadowStyle(), Label_Zol::sRightBottom);
    EXPECT_EQ(b->ShadowColorStart(), 0x123456);
    EXPECT_EQ(b->Font().family(), "Arial");

    // The form's text colour changes: the shadow start colour moves with it.
    bag.WriteProperty("ForeColor", 0x00FF00, 0);
    // Loading again into the same label works because ReadProperties sets absent properties too;
    // the old start colour 0x123456 does not survive.
    b->ReadProperties(bag);
    EXPECT_EQ(b->ShadowColorStart(), 0x00FF00);

    // A real file round trip keeps the bag.
    PropertyBag again;
    ASSERT_TRUE(PropertyBag::load(bag.save(), again));
    // Compares the names of the entries, not their values.
    EXPECT_EQ(again.names(), bag.names());
}

// A refused negative value still counts as a set: one Change, one mark with the property's name,
// and the old value kept.
TEST_F(LabelTest, SettersIgnoreNegativesButStillRefresh) {
    Label_Zol l;
    // `kept` is the value a new label starts with, which the refused call must leave alone.
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<qint64()> get;
        qint64 kept;
    } cases[] = {
        {"BorderSize", [&] { l.setBorderSize(-3); }, [&] { return l.BorderSize(); }, 1},
        {"EdgeSpace", [&] { l.setEdgeSpace(-1); }, [&] { return l.EdgeSpace(); }, 1},
        {"ShadowDepth", [&] { l.setShadowDepth(-2); }, [&] { return l.ShadowDepth(); }, 1},
        {"OutlineColor", [&] { l.setOutlineColor(gdi::systemColor(5)); },
         [&] { return l.OutlineColor(); }, 0xFFFFFF},
    };
    for (auto& c : cases) {
        QStringList marked;
        // Collects the names in order, so a second mark for the same call would fail the
        // comparison too.
        auto conn = QObject::connect(&l, &corvalen::ZolControl::PropertyChanged,
                                     [&](const QString& n) { marked << n; });
        EXPECT_EQ(countChanges(l, c.set), 1) << c.name;
        QObject::disconnect(conn);
        EXPECT_EQ(c.get(), c.kept) << c.name;
        EXPECT_EQ(marked, QStringList{c.name});
    }
    // The tooltip setting has no part in the picture, so changing it emits no Change.
    EXPECT_EQ(countChanges(l, [&] { l.setTooltipTiengViet(true); }), 0);
}

// Checks the size arithmetic with numbers that can be told apart: border 2, edge space 3 and depth
// 1 add 4 + 6 + 1 = 11 px in both directions.
TEST_F(LabelTest, AutoSizeFitsTheTextAndRefreshesAgainOnTheSizeChange) {
    Label_Zol l;
    l.setBorderStyle(Label_Zol::Flat);
    l.setBorderSize(2);
    l.setEdgeSpace(3);
    l.setShadowDepth(1);  // S = 1 while Shadow is on
    // A 1 x 1 image is enough, since it is used for measuring and not for drawing.
    QImage probe(1, 1, QImage::Format_RGB32);
    gdi::Dc dc(probe);
    dc.setFont(corvalen::drawingFont(l.Font()));
    const QString shown = mUnicode::VniToUnicode("Nha4n");
    // Width comes from the converted text and height from the letter A, just as UpdateLabel
    // measures them.
    const int textW = dc.textExtent(shown).width(), lineH = dc.textExtent("A").height();

    // The label is hidden here, so the nested update comes from applySize itself and not from a
    // resize event.
    const int changes = countChanges(l, [&] { l.setAutoSize(true); });
    EXPECT_EQ(l.size(), QSize(textW + 4 + 6 + 1, lineH + 4 + 6 + 1));
    EXPECT_EQ(changes, 2);  // the resize's own refresh, then the one that made it
    EXPECT_EQ(countChanges(l, [&] { l.setForecolor(0xFF); }), 1);  // same size: once

    // A text with a line break is measured as one line.
    l.setText("ab\ncd");
    // The height still holds one line; only the width follows the new text.
    EXPECT_EQ(l.size(), QSize(dc.textExtent("ab\ncd").width() + 11, lineH + 11));

    // With word wrap the width stays and the height follows the wrapped lines.
    l.setWordWrap(true);
    // On a hidden label this only sets the size; the setText that follows measures with the width
    // of 60.
    l.resize(60, 200);
    l.setText("one two three four five six");
    EXPECT_EQ(l.width(), 60);
    // The new text's line count times the height of a line, plus the same 11 px, must give the
    // height.
    EXPECT_EQ(l.height(), l.LineCount() * lineH + 11);
    EXPECT_GE(l.LineCount(), 3);
}

// Lines are counted from the drawn height, so line breaks count even without WordWrap, and a text
// of spaces counts as none.
TEST_F(LabelTest, LineCountAndAlignment) {
    Label_Zol l;
    plain(l, "", 60, 80);
    EXPECT_EQ(l.LineCount(), 0);
    l.setText("   ");
    EXPECT_EQ(l.LineCount(), 0);
    EXPECT_TRUE(inked(l.surface(), 0xFFFFFF).empty());
    l.setText("a\nb\nc");
    EXPECT_EQ(l.LineCount(), 3);

    // Any alignment outside the list centres.
    l.setText("x");
    l.setAlignment(Label_Zol::aCenter);
    const Points centred = inked(l.surface(), 0xFFFFFF);
    l.setAlignment(7);
    EXPECT_EQ(inked(l.surface(), 0xFFFFFF), centred);
    l.setAlignment(Label_Zol::aRight);
    // The last point of the set has the largest x. On a label 60 px wide, a right-aligned text
    // must reach column 50 or beyond.
    EXPECT_EQ(std::prev(inked(l.surface(), 0xFFFFFF).end())->first >= 50, true);
}

// Shadow layers: the farthest in the end colour, each nearer one a step towards the start
// colour, the text on top.
TEST_F(LabelTest, ShadowLayersFollowTheRampAndTheStyle) {
    // The layer directions are written out here instead of taken from the label. Style 9 is
    // outside the enum: neither the layers nor the text move.
    struct Case {
        int style, depth;
        int dx, dy;        // direction of the layers
        int moveX, moveY;  // how far the text itself moves
    } cases[] = {
        {Label_Zol::sRightBottom, 3, 1, 1, 0, 0},
        {Label_Zol::sLeftTop, 2, -1, -1, 2, 2},
        {Label_Zol::sRightTop, 1, 1, -1, 0, 1},
        {Label_Zol::sLeftBottom, 2, -1, 1, 2, 0},
        {9, 2, 0, 0, 0, 0},
    };
    QList<QImage> pictures;
    for (const Case& c : cases) {
        // The same text without a shadow gives the points from which the expected picture is
        // built.
        Label_Zol ref;
        plain(ref, "Wg", 60, 30);
        // The wider edge space leaves room for layers up to 3 px away from the text.
        ref.setEdgeSpace(4);
        const Points glyph = inked(ref.surface(), 0xFFFFFF);

        Label_Zol l;
        plain(l, "Wg", 60, 30);
        l.setEdgeSpace(4);
        l.setShadowStyle(c.style);
        l.setShadowDepth(short(c.depth));
        l.setShadowColorStart(0);
        l.setShadowColorEnd(0xFFFFFF);
        l.setShadowColorEnd(gdi::rgb(0, 0, 255));
        l.setShadow(true);
        // The ramp runs from the end colour to the start colour with one entry more than the
        // depth, as in DrawTextShadow. The test therefore checks order and position, not the ramp
        // itself.
        mColor::Ramp ramp;
        mColor::GradientColors(gdi::rgb(0, 0, 255), 0, c.depth + 1, ramp);

        // The copy is taken for its size and format only; its content is painted over with white.
        QImage expect = ref.surface().copy();
        expect.fill(Qt::white);
        // Painted from far to near like the label does. For depth 3, distance 3 takes entry 0 and
        // distance 1 takes entry 2.
        for (int d = c.depth; d >= 1; --d)
            for (auto [x, y] : glyph)
                expect.setPixel(x + c.moveX + c.dx * d, y + c.moveY + c.dy * d,
                                gdi::toQRgb(ramp[std::size_t(c.depth - d)]));
        // The text goes on last and covers the layers.
        for (auto [x, y] : glyph) expect.setPixel(x + c.moveX, y + c.moveY, gdi::toQRgb(0));
        EXPECT_EQ(l.surface().convertToFormat(QImage::Format_RGB32), expect) << "style " << c.style;
        pictures << l.surface();
    }
    Label_Zol fresh;
    pictures << fresh.surface();
    testing_support::saveSnapshot(QStringLiteral("controls"),
                                  testing_support::pictureRow(pictures, 3),
                                  "label_shadows_and_new_label");
}

// Checks single pixels on a 40 x 20 label, where columns run to 39 and rows to 19. Probes at the
// corners also fix the order in which the edges are drawn.
TEST_F(LabelTest, BordersOfEachStyle) {
    const gdi::ColorLong grey = gdi::rgb(167, 166, 170), white = 0xFFFFFF;
    const gdi::ColorLong dark = gdi::rgb(133, 135, 140), light = gdi::rgb(220, 223, 228);
    struct Probe {
        int x, y;
        gdi::ColorLong c;
    };
    // `sizeAfter` is the BorderSize after painting: Flat keeps the 2 set below, and Frame2 changes
    // it to 3.
    struct Case {
        int style;
        int sizeAfter;
        std::vector<Probe> probes;  // on a 40 x 20 label
    } cases[] = {
        {Label_Zol::Flat, 2, {{0, 0, 0xFF}, {39, 19, 0xFF}, {1, 10, 0xFF}, {38, 1, 0xFF}}},
        {Label_Zol::Border3D,
         2,
         {{5, 0, grey},
          {0, 5, grey},
          {39, 5, white},
          {5, 19, white},
          {5, 1, dark},
          {1, 5, dark},
          {38, 5, light},
          {5, 18, light},
          {39, 0, white},
          {0, 19, white}}},
        {Label_Zol::Frame1,
         2,
         {{5, 0, grey},
          {0, 5, grey},
          {39, 5, white},
          {5, 19, white},
          {5, 1, white},
          {1, 5, white},
          {38, 5, grey},
          {5, 18, grey}}},
        {Label_Zol::Frame2,
         3,
         {{0, 0, white},
          {39, 19, white},
          {1, 1, grey},
          {38, 18, grey},
          {2, 2, white},
          {37, 17, white}}},
    };
    QList<QImage> pictures;
    for (const Case& c : cases) {
        Label_Zol l;
        plain(l, "", 40, 20);
        // A green ground sets off the white and grey lines as well as the red flat border.
        l.setBackColor(gdi::rgb(0, 128, 0));
        l.setBorderColor(0xFF);
        l.setBorderSize(2);
        l.setBorderStyle(c.style);
        EXPECT_EQ(l.BorderSize(), c.sizeAfter) << c.style;
        for (const Probe& p : c.probes)
            EXPECT_EQ(at(l.surface(), p.x, p.y), p.c) << c.style << " at " << p.x << "," << p.y;
        // Two rings cover pixels 0 and 1, so 2, 2 is the first pixel that must still show the
        // ground.
        if (c.style == Label_Zol::Flat) {
            EXPECT_EQ(at(l.surface(), 2, 2), gdi::rgb(0, 128, 0));
        }
        pictures << l.surface();
    }
    testing_support::saveSnapshot(QStringLiteral("controls"),
                                  testing_support::pictureRow(pictures, 3), "label_borders");

    // Flat with no rings.
    Label_Zol none;
    plain(none, "", 40, 20);
    none.setBorderSize(0);
    none.setBorderStyle(Label_Zol::Flat);
    EXPECT_TRUE(inked(none.surface(), 0xFFFFFF).empty());

    // The text of the paint that switches to 3D is placed with the old size; the next
    // paint uses 2.
    Label_Zol a, b;
    plain(a, "x", 60, 40);
    plain(b, "x", 60, 40);
    a.setBorderSize(5);
    b.setBorderSize(5);
    b.setBorderStyle(Label_Zol::Border3D);
    // Leaves out the outer 2 px, where the 3D border lies, so that only the text is compared.
    const auto inner = [](const QImage& img) {
        Points p;
        for (int y = 2; y < img.height() - 2; ++y)
            for (int x = 2; x < img.width() - 2; ++x)
                if (at(img, x, y) != 0xFFFFFF) p.insert({x, y});
        return p;
    };
    EXPECT_EQ(inner(b.surface()), inner(a.surface()));
    b.Refresh();
    // The text's corner goes from 5 + 1 = 6 to 2 + 1 = 3, a move of 3 px left and up.
    EXPECT_EQ(inner(b.surface()), shifted(inner(a.surface()), -3, -3));
}

// Uses the outline's thickness as the label does, from BorderSize. That size also moves the text,
// so a reference label is needed for each thickness.
TEST_F(LabelTest, OutlineSurroundsTheLetters) {
    auto make = [](Label_Zol& l, int border) {
        plain(l, "I", 30, 30);
        // Leaves space round the letter for the outline.
        l.setEdgeSpace(5);
        l.setBorderSize(border);
    };
    Label_Zol ref0, ref1;
    make(ref0, 0);
    make(ref1, 1);
    // Taken at size 1, the same as the outlined label has in the second half of the test.
    const Points glyph = inked(ref1.surface(), 0xFFFFFF);

    // No thickness: the outline lies wholly under the text.
    Label_Zol l;
    make(l, 0);
    l.setOutlineColor(0xFF);
    l.setBorderStyle(Label_Zol::Outline);
    // Size 0 draws the outline once in the text's own place, and the text then covers it.
    EXPECT_EQ(l.surface().convertToFormat(QImage::Format_RGB32), ref0.surface());

    l.setBorderSize(1);
    Points expectRed;
    // The expected outline is the letter moved to the 9 offsets from -1 to 1 in both directions,
    // less the letter itself.
    for (auto [x, y] : glyph)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) expectRed.insert({x + dx, y + dy});
    for (auto p : glyph) expectRed.erase(p);
    Points red, black;
    for (auto p : inked(l.surface(), 0xFFFFFF))
        (at(l.surface(), p.first, p.second) == 0xFF ? red : black).insert(p);
    EXPECT_EQ(red, expectRed);
    EXPECT_EQ(black, glyph);
    testing_support::saveSnapshot(QStringLiteral("controls"),
                                  testing_support::pictureRow({l.surface()}, 4), "label_outline");
}

// Compares chosen pixels with entries of a ramp of the length that the style calls for, and checks
// that a transparent label stays without a gradient.
TEST_F(LabelTest, GradientGroundsByStyle) {
    const gdi::ColorLong start = gdi::rgb(255, 0, 0), end = gdi::rgb(0, 0, 255);
    auto ground = [&](int style, int w, int h) {
        // Deleting the label after taking the picture is fine, because QImage shares its data and
        // the copy keeps it alive.
        auto* l = new Label_Zol;
        plain(*l, "", w, h);
        l->setGradientBackColorStart(start);
        l->setGradientBackColorEnd(end);
        l->setGradientBackColorStyle(style);
        // Switched on last, so the gradient is first drawn with its colours and style in place.
        l->setBackColorStyle(Label_Zol::aGradientColor);
        QImage img = l->surface();
        delete l;
        return img;
    };
    auto ramp = [&](int n) {
        mColor::Ramp c;
        mColor::GradientColors(start, end, n, c);
        return c;
    };

    QImage img = ground(Label_Zol::aLeftToRight, 100, 10);
    // Left to right uses one entry per column, so width 100 needs 100 entries, the last in column
    // 99.
    auto c = ramp(100);
    EXPECT_EQ(at(img, 0, 5), start);
    EXPECT_EQ(at(img, 99, 9), c[99]);
    EXPECT_EQ(at(img, 50, 0), c[50]);

    img = ground(Label_Zol::aRightToLeft, 100, 10);
    EXPECT_EQ(at(img, 99, 5), start);
    EXPECT_EQ(at(img, 0, 5), c[99]);

    // Bottom to top uses one entry per row: row 39 holds the start colour and row 0 entry 39.
    img = ground(Label_Zol::aBottomToTop, 10, 40);
    c = ramp(40);
    EXPECT_EQ(at(img, 3, 39), start);
    EXPECT_EQ(at(img, 3, 0), c[39]);

    // From the middle outwards: odd and even widths.
    struct Centre {
        int w;
        std::vector<int> entry;  // ramp entry of each column
    } centres[] = {{7, {3, 2, 1, 0, 1, 2, 3}}, {6, {2, 1, 0, 0, 1, 2}}};
    // Width 7 needs (7 + 1) / 2 = 4 entries and has one middle column; width 6 needs 3 and has two
    // columns with entry 0.
    for (const Centre& k : centres) {
        img = ground(Label_Zol::aCenterToLeftRight, k.w, 5);
        c = ramp((k.w + 1) / 2);
        for (int x = 0; x < k.w; ++x) EXPECT_EQ(at(img, x, 2), c[std::size_t(k.entry[x])]) << k.w;
    }
    img = ground(Label_Zol::aCenterToTopBottom, 5, 7);
    // Height 7 needs 4 entries: row 3 holds the first, and rows 0 and 6 the last.
    c = ramp(4);
    EXPECT_EQ(at(img, 2, 3), c[0]);
    EXPECT_EQ(at(img, 2, 0), c[3]);
    EXPECT_EQ(at(img, 2, 6), c[3]);

    // Diagonal bands parallel to the diagonal from bottom left to top right: that
    // diagonal itself holds the middle of the ramp.
    img = ground(Label_Zol::aLeftTopToRightBottom, 30, 12);
    // Width 30 needs 2 * 30 - 1 = 59 entries, so the middle one is entry 29. The height of 12 does
    // not change the count.
    c = ramp(59);
    EXPECT_EQ(at(img, 0, 11), c[29]);

    QList<QImage> pictures;
    // The numbers 0 to 9 are the whole range of E_GradientBackColorStyle.
    for (int s = 0; s <= 9; ++s) pictures << ground(s, 60, 30);
    testing_support::saveSnapshot(QStringLiteral("controls"),
                                  testing_support::pictureRow(pictures, 2), "label_gradients");

    // A see-through label draws no gradient.
    Label_Zol t;
    plain(t, "", 20, 10);
    t.setBackColorStyle(Label_Zol::aGradientColor);
    t.setGradientBackColorStart(start);
    t.setTransparent(true);
    // Had the gradient been drawn, its pixels would differ from the button face and would stay
    // opaque.
    EXPECT_EQ(qAlpha(t.surface().pixel(0, 5)), 0);
    EXPECT_FALSE(t.mask().contains(QPoint(0, 5)));
}

// Sends real widget events to a shown label and logs the signals in order, since the order of
// MouseUp, Click and DblClick is part of what is checked.
TEST_F(LabelTest, MouseEventsAndClick) {
    QWidget form;
    form.setGeometry(50, 50, 200, 100);
    auto* l = new Label_Zol(&form);
    l->setGeometry(10, 10, 80, 20);
    form.show();
    // The label must be on screen before the mouse can be captured and positions mapped.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    std::vector<std::string> log;
    // Logs the name with the button number, so a left press reads Down1 and a right one Down2.
    auto mouse = [&](const char* name) {
        return [&log, name](short& b, short&, float&, float&) {
            log.push_back(std::string(name) + std::to_string(b));
        };
    };
    QObject::connect(l, &Label_Zol::MouseDown, mouse("Down"));
    QObject::connect(l, &Label_Zol::MouseUp, mouse("Up"));
    QObject::connect(l, &Label_Zol::Click, [&] { log.push_back("Click"); });
    QObject::connect(l, &Label_Zol::DblClick, [&] { log.push_back("DblClick"); });

    // Over the label a move is reported as such; the first move off it as a leave.
    std::vector<std::string> hover;
    QObject::connect(l, &Label_Zol::MouseMove,
                     [&](short&, short&, float&, float&) { hover.push_back("Move"); });
    QObject::connect(l, &Label_Zol::MouseLeave,
                     [&](short&, short&, float&, float&) { hover.push_back("Leave"); });
    // Moves the cursor as well as sending the event, so that the two agree on where the pointer
    // is.
    auto moveTo = [&](QPoint at) {
        QCursor::setPos(l->mapToGlobal(at));
        QMouseEvent e(QEvent::MouseMove, QPointF(at), QPointF(l->mapToGlobal(at)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(l, &e);
    };
    // The label is 80 x 20: the first point lies inside it, the second outside but within the
    // form.
    moveTo({5, 5});
    moveTo({150, 60});
    EXPECT_EQ(hover, (std::vector<std::string>{"Move", "Leave"}));

    QTest::mouseClick(l, Qt::LeftButton, {}, QPoint(5, 5));
    // The delay of 1000 ms sets the second click well apart from the first.
    QTest::mouseClick(l, Qt::RightButton, {}, QPoint(5, 5), 1000);
    // A right click makes a Click too, and in both cases MouseUp comes before it.
    EXPECT_EQ(log, (std::vector<std::string>{"Down1", "Up1", "Click", "Down2", "Up2", "Click"}));
    // A double click as the window system reports it: press, release, press and double
    // click together, release.
    log.clear();
    // The time stamps are given by hand, so the gap between the presses does not depend on the
    // speed of the test.
    auto send = [&](QEvent::Type type, Qt::MouseButtons held, ulong ts) {
        QMouseEvent e(type, QPointF(5, 5), QPointF(l->mapToGlobal(QPoint(5, 5))), Qt::LeftButton,
                      held, Qt::NoModifier);
        e.setTimestamp(ts);
        QApplication::sendEvent(l, &e);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton, 50000);
    send(QEvent::MouseButtonRelease, Qt::NoButton, 50010);
    // This press arrives with the same time stamp as the double click after it and must not be
    // reported as a second MouseDown.
    send(QEvent::MouseButtonPress, Qt::LeftButton, 50100);
    send(QEvent::MouseButtonDblClick, Qt::LeftButton, 50100);
    send(QEvent::MouseButtonRelease, Qt::NoButton, 50110);
    // The second release gives Up1 but no Click, as inDoubleClick_ is still set when it arrives.
    EXPECT_EQ(log, (std::vector<std::string>{"Down1", "Up1", "Click", "DblClick", "Up1"}));
}

}  // namespace
