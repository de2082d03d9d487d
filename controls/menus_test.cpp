/*
 * Checks the menu engine from three sides: the walk that numbers and converts a form's menus, the
 * painting of single items into an image, and the component's setup and stored properties. The
 * walking tests build a form with typed VNI captions, run Setup and read the shared engine state.
 * The drawing tests skip the walk, write captions and widths into that state by hand and compare
 * pixels. Captions are converted only while the switch is on, so tests that expect Vietnamese text
 * set it before Setup.
 */
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "controls/colors.h"
#include "controls/menus.h"
#include "platform/testing/pictures.h"

namespace gdi = platform::gdi;
using namespace modProcess;

namespace {

gdi::ColorLong at(const QImage& img, int x, int y) {
    return gdi::fromQRgb(img.pixel(x, y));
}

// A form with VNI captions: a drop-down with a shortcut, separators of all three kinds,
// a checked and a disabled item and a nested menu, and a second drop-down.
struct Form {
    QMainWindow window;
    QMenu* file = nullptr;
    QMenu* nested = nullptr;
    QMenu* help = nullptr;
    QAction* open = nullptr;

    // The order of the calls fixes the item numbers: in the first drop-down the shortcut item is
    // 1, the three separators are 2 to 4, then come the checked item 5, the disabled 6 and the
    // nested menu 7. Number 0 is the caption on the bar.
    Form() {
        file = window.menuBar()->addMenu(QStringLiteral("Te65p tin"));
        open = file->addAction(QStringLiteral("Mo73 te65p tin cu4\tCtrl+O"));
        file->addAction(QStringLiteral("[sep]"));
        file->addSeparator();
        file->addAction(QStringLiteral("[SEP]Nho1m"));
        QAction* on = file->addAction(QStringLiteral("Hie65n"));
        on->setCheckable(true);
        on->setChecked(true);
        file->addAction(QStringLiteral("Kho1a"))->setEnabled(false);
        nested = file->addMenu(QStringLiteral("Kha1c"));
        nested->addAction(QStringLiteral("Mo65t"));
        help = window.menuBar()->addMenu(QStringLiteral("Giu1p"));
        help->addAction(QStringLiteral("Gio71i thie65u"));
        window.resize(320, 200);
    }
};

// The engine is per thread, so without a fresh state the switch and captions of one test would
// reach the next. Release works on the current state and so has to run before it is replaced.
class MenusTest : public ::testing::Test {
protected:
    void SetUp() override { engine() = EngineState(); }
    void TearDown() override {
        Release();
        engine() = EngineState();
    }
};

TEST_F(MenusTest, WalkNumbersEveryMenuAndConvertsCaptions) {
    Form f;
    // Declared after the form so that it is destroyed first: it then leaves the window's child
    // list, and the window does not try to delete an object on the stack.
    Menu_Zol component(&f.window);
    EXPECT_FALSE(component.TiengViet());
    component.setTiengViet(true);
    component.Setup(&f.window);

    const EngineState& st = engine();
    // The bar, its two drop-downs, then the nested menu after the last bar position.
    ASSERT_EQ(st.MenuCaptions.size(), 4);
    EXPECT_EQ(st.MenuCaptions[0][0], QString::fromUtf16(u"T\u1EC7p tin"));
    EXPECT_EQ(st.MenuCaptions[1][0], QString::fromUtf16(u"Gi\u00FAp"));
    EXPECT_EQ(st.MenuCaptions[0][1], QString::fromUtf16(u"M\u1EDF t\u1EC7p tin c\u0169\tCtrl+O"));
    EXPECT_EQ(st.MenuCaptions[0][2], "[sep]");
    EXPECT_EQ(st.MenuCaptions[0][3], "[sep]");  // the system's own separator
    EXPECT_EQ(st.MenuCaptions[0][4], QString::fromUtf16(u"[SEP]Nh\u00F3m"));
    EXPECT_EQ(st.MenuCaptions[1][1], QString::fromUtf16(u"Gi\u1EDBi thi\u1EC7u"));
    EXPECT_EQ(st.MenuCaptions[2][1], QString::fromUtf16(u"M\u1ED9t"));
    EXPECT_EQ(st.MenuCaptions[2].size(), st.MenuCaptions[0].size());
    EXPECT_EQ(f.open->property("_corvalen_item").toInt(), 1);
    EXPECT_EQ(f.nested->actions()[0]->property("_corvalen_item").toInt(), 2 * 1000 + 1);
    EXPECT_EQ(f.help->actions()[0]->property("_corvalen_item").toInt(), 1 * 1000 + 1);

    // The widest item sets the menu's width: label + 12 + shortcut.
    QImage probe(1, 1, QImage::Format_RGB32);
    gdi::Dc dc(probe);
    dc.setFont(menuFont(QStringLiteral("Tahoma"), 16));
    const int widest =
        int(mAPI::MeasureTextW(dc, QString::fromUtf16(u"M\u1EDF t\u1EC7p tin c\u0169")) + 12 +
            mAPI::MeasureTextW(dc, QStringLiteral("Ctrl+O")));
    EXPECT_EQ(st.MenuWidths[0], widest);
    // Item data 1 is menu 0, item 1. The stored width covers only the texts and the gap between
    // them; the other 33 pixels are added when the item is measured.
    EXPECT_EQ(MeasureMenuItem(1), QSize(widest + 33, kMenuItemHeight));

    // A caption changed later is converted at the next selection; the width never shrinks.
    f.open->setText(QStringLiteral("Mo73"));
    // The signals are emitted by hand, so no menu has to be open. The engine answers both this one
    // and hovered by converting again.
    emit f.file->aboutToShow();
    EXPECT_EQ(st.MenuCaptions[0][1], QString::fromUtf16(u"M\u1EDF"));
    EXPECT_EQ(st.MenuWidths[0], widest);
    QAction* added = f.help->addAction(QStringLiteral("Tho a1t"));
    emit f.help->hovered(added);
    EXPECT_EQ(st.MenuCaptions[1][2], QString::fromUtf16(u"Tho \u00E1t"));
}

TEST_F(MenusTest, CaptionsStayTypedWhileTiengVietIsOff) {
    Form f;
    Menu_Zol component(&f.window);
    component.Setup(&f.window);
    EXPECT_EQ(engine().MenuCaptions[0][0], "Te65p tin");
}

TEST_F(MenusTest, SecondSetupServesOneHostAndLeavesOtherMenusAlone) {
    Form first, second;
    QMenu context;  // not the host's: keeps the standard painting
    Menu_Zol component(&first.window);
    component.Setup(&first.window);
    component.Setup(&first.window);
    QStyle* style = engine().style;
    ASSERT_TRUE(style);
    EXPECT_EQ(first.file->style(), style);
    EXPECT_NE(context.style(), style);

    // The engine serves one host at a time, so moving to another window must also take the style
    // off the first one's menus.
    component.Setup(&second.window);
    EXPECT_NE(first.file->style(), engine().style.data());
    EXPECT_EQ(second.file->style(), engine().style.data());
    EXPECT_TRUE(second.open->property("_corvalen_item").isValid());
}

class DrawTest : public MenusTest {
protected:
    void SetUp() override {
        MenusTest::SetUp();
        // One menu, number 0: entry 0 is the caption on the bar, 1 an item with a shortcut, 2 a
        // plain separator, 3 a separator with a caption, 4 a plain item. Tests pass these numbers
        // to draw.
        engine().MenuCaptions = {{QStringLiteral("File"), QStringLiteral("Open\tCtrl+O"),
                                  QStringLiteral("[sep]"), QStringLiteral("[sep]Group"),
                                  QStringLiteral("Exit")}};
        engine().MenuWidths = {120};
        image = QImage(200, 19, QImage::Format_RGB32);
        image.fill(Qt::magenta);
    }
    void draw(int data, unsigned state) {
        gdi::Dc dc(image);
        DrawMenuItem(dc, DrawItemStruct{data, state, gdi::Rect{0, 0, 200, 19}});
    }
    QImage image;
};

TEST_F(DrawTest, CheckedSelectedItemHasGradientBoxAndTick) {
    draw(1, ODS_SELECTED | ODS_CHECKED);
    mColor::Ramp ramp;
    // 18 is the distance from the first to the last row of a 19 pixel item: row 0 has the start
    // colour, row 9 the middle step, row 18 white. Column 190 lies right of the text and shows the
    // bare gradient.
    mColor::GradientColors(gdi::rgb(51, 94, 168), 0xFFFFFF, 18, ramp);
    EXPECT_EQ(at(image, 190, 0), ramp[0]);
    EXPECT_EQ(at(image, 190, 18), 0xFFFFFF);
    EXPECT_EQ(at(image, 190, 9), ramp[9]);
    // Y is 3, so the box's grey left edge runs from (4, 3) to (4, 15), its white corner is at (17,
    // 16), and (7, 8) and (13, 6) are two points of the black tick.
    const int X = 4, Y = (19 - 13) / 2;
    EXPECT_EQ(at(image, X, Y), gdi::rgb(167, 166, 170));
    EXPECT_EQ(at(image, X, Y + 12), gdi::rgb(167, 166, 170));
    EXPECT_EQ(at(image, X + 13, Y + 13), 0xFFFFFF);
    EXPECT_EQ(at(image, X + 3, Y + 5), 0);
    EXPECT_EQ(at(image, X + 9, Y + 3), 0);
    // White text over a black copy one pixel lower right.
    bool white = false, black = false;
    for (int x = 23; x < 80; ++x)
        for (int y = 0; y < 19; ++y) {
            // Row 18 of the gradient is white by itself, so rows near the edges must not count as
            // text.
            white |= at(image, x, y) == 0xFFFFFF && y > 2 && y < 16;
            black |= at(image, x, y) == 0;
        }
    EXPECT_TRUE(white && black);
    testing_support::saveSnapshot(QStringLiteral("controls"),
                                  testing_support::pictureRow({image}, 3),
                                  "menu_item_checked_selected");
}

TEST_F(DrawTest, DisabledItemsAreEngravedAndSeparatorsOnlyLines) {
    draw(4, ODS_DISABLED);
    bool grey = false, white = false;
    for (int x = 23; x < 80; ++x)
        for (int y = 0; y < 19; ++y) {
            grey |= at(image, x, y) == gdi::rgb(167, 166, 170);
            white |= at(image, x, y) == 0xFFFFFF;
        }
    EXPECT_TRUE(grey && white);
    const QImage disabled = image;

    draw(2, ODS_DISABLED);
    const int y = 10;  // 0 + 19 / 2, halves to even
    EXPECT_EQ(at(image, 4, y), gdi::rgb(235, 233, 237));
    EXPECT_EQ(at(image, 5, y), 0);
    EXPECT_EQ(at(image, 5, y + 1), 0xFFFFFF);
    // This line ends with the menu's width, at 120 + 39 = 159, not with the 200 pixel rectangle;
    // the separator with a caption, drawn further down, runs on to 194.
    EXPECT_EQ(at(image, 120 + 39, y), 0);
    EXPECT_EQ(at(image, 120 + 40, y), gdi::rgb(235, 233, 237));
    const QImage separator = image;

    // A grayed item without the disabled flag draws like an enabled one.
    draw(4, ODS_GRAYED);
    bool greyAgain = false;
    for (int x = 23; x < 80; ++x)
        for (int yy = 0; yy < 19; ++yy) greyAgain |= at(image, x, yy) == gdi::rgb(167, 166, 170);
    EXPECT_FALSE(greyAgain);

    draw(3, 0);
    QImage probe(1, 1, QImage::Format_RGB32);
    gdi::Dc dc(probe);
    // Separator captions are set at height 11, not at the menu's 16, and the gap is centred in the
    // rectangle. A caption 30 pixels wide would give (200 - 30) / 2 - 2 = 83, so column 82 would
    // be the last black one before the gap.
    dc.setFont(menuFont(QStringLiteral("Tahoma"), 11));
    const int t = int(mAPI::MeasureTextW(dc, QStringLiteral("Group")));
    const int leftEnd = int(gdi::roundHalfEven((200 - t) / 2.0 - 2));
    EXPECT_EQ(at(image, leftEnd - 1, y), 0);
    EXPECT_NE(at(image, leftEnd, y), 0);
    EXPECT_EQ(at(image, 194, y), 0);
    EXPECT_EQ(at(image, 195, y), gdi::rgb(235, 233, 237));
    testing_support::saveSnapshot(QStringLiteral("controls"),
                                  testing_support::pictureRow({disabled, separator, image}, 3),
                                  "menu_item_disabled_separators");
}

TEST_F(DrawTest, MenuBarItemsHotAndPressed) {
    // Item number 0 is painted as a menu-bar item. Hot, it has the light edge at the upper left;
    // pressed, the shadow is there and the light edge at the lower right.
    draw(0, ODS_HOTLIGHT);
    mColor::Ramp bands;
    mColor::GradientColorList({gdi::rgb(166, 167, 170), 0xFFFFFF, gdi::rgb(166, 167, 170)}, 19,
                              bands);
    EXPECT_EQ(at(image, 5, 5), bands[5]);
    EXPECT_EQ(at(image, 0, 0), gdi::translateColor(gdi::systemColor(gdi::COLOR_BTNHIGHLIGHT)));
    const QImage hot = image;

    draw(0, ODS_SELECTED);
    EXPECT_EQ(at(image, 0, 0), gdi::translateColor(gdi::systemColor(gdi::COLOR_BTNSHADOW)));
    EXPECT_EQ(at(image, 199, 18), gdi::translateColor(gdi::systemColor(gdi::COLOR_BTNHIGHLIGHT)));
    const QImage pressed = image;
    testing_support::saveSnapshot(QStringLiteral("controls"),
                                  testing_support::pictureRow({hot, pressed}, 3), "menu_bar_items");
}

TEST_F(MenusTest, RealMenusPaintThroughTheLibrary) {
    Form f;
    Menu_Zol component(&f.window);
    component.setTiengViet(true);
    component.Setup(&f.window);
    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
    f.file->adjustSize();
    const QImage menu = f.file->grab().toImage();
    EXPECT_GE(menu.width(), engine().MenuWidths[0] + 33);
    // The background of the items is the library's, not the style's.
    EXPECT_EQ(at(menu, menu.width() / 2, menu.height() - 12), gdi::rgb(235, 233, 237));
    testing_support::saveSnapshot(
        QStringLiteral("controls"),
        testing_support::pictureRow({f.window.menuBar()->grab().toImage(), menu}, 2), "menus");
}

TEST_F(MenusTest, PersistenceAndSystemMenuTexts) {
    QWidget host;
    Menu_Zol component(&host);
    corvalen::PropertyBag bag;
    component.WriteProperties(bag);
    EXPECT_EQ(bag.names(), QStringList{"TiengViet"});  // False against the default True
    // An empty bag yields the defaults, so reading one turns the switch on, although the component
    // started with it off and no host was ever set up.
    component.ReadProperties(corvalen::PropertyBag());
    EXPECT_TRUE(component.TiengViet());
    EXPECT_EQ(component.FontHeight(), 16);
    EXPECT_EQ(component.FontName().family(), "Tahoma");
    component.resize(100, 20);
    EXPECT_EQ(component.size(), QSize(56, 56));

    EXPECT_EQ(
        LocalizeSystemMenu(),
        (QStringList{
            QString::fromUtf16(u"Kh\u00F4i ph\u1EE5c"), QString::fromUtf16(u"Di chuy\u1EC3n"),
            QString::fromUtf16(u"K\u00EDch c\u1EE1"), QString::fromUtf16(u"Thu nh\u1ECF"),
            QString::fromUtf16(u"Ph\u00F3ng to"), QString::fromUtf16(u"K\u1EBFt th\u00FAc")}));
}

}  // namespace
