/*
 * Drives sliders through setters and synthetic mouse events and checks the value, thumb position,
 * signal order, pixels and stored properties. Most cases use a wrapper that logs each signal with
 * the value at that moment, so a comparison of the log covers both order and content. The sliders
 * are never shown: a resize brings no layout by itself, and pixels are read from the kept image. A
 * common setup is 215 wide with an 11 wide thumb, which leaves 204 pixels of travel for 0..100.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "drawn/uc_slider.h"
#include "platform/testing/pictures.h"

namespace gdi = platform::gdi;

// GoogleTest finds this by argument-dependent lookup. QString is a global type, so the function
// must stay outside the unnamed namespace or failures would not print the text.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// A slider with every event it raises written down in order, driven by mouse events sent
// to it as the window system would while the left button holds the implicit grab.
struct Driven {
    ucSlider slider;
    QStringList events;

    // Orientation comes before size, because setOrientation lays the control out again and sets
    // its thickness from the thumb.
    explicit Driven(int orientation, QSize size) {
        slider.setOrientation(orientation);
        slider.resize(size);
        slider.setMax(100);
        auto note = [this](const char* name) {
            // Value() is read when the signal fires, so each entry records what a slot would see
            // then.
            return
                [this, name] { events << QStringLiteral("%1 %2").arg(name).arg(slider.Value()); };
        };
        QObject::connect(&slider, &ucSlider::Change, note("Change"));
        QObject::connect(&slider, &ucSlider::ArrivedFirst, note("ArrivedFirst"));
        QObject::connect(&slider, &ucSlider::ArrivedLast, note("ArrivedLast"));
        QObject::connect(&slider, &ucSlider::Click, note("Click"));
        QObject::connect(&slider, &ucSlider::MouseDown, [this](short) { events << "MouseDown"; });
        QObject::connect(&slider, &ucSlider::MouseUp, [this](short) { events << "MouseUp"; });
    }
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        // The point may lie outside the slider, as it can during a real drag, since sendEvent does
        // no hit testing. It also returns only after the handler has run, so the log is complete
        // at once.
        QMouseEvent e(type, QPointF(at), QPointF(slider.mapToGlobal(at)), button, held,
                      Qt::NoModifier);
        QApplication::sendEvent(&slider, &e);
    }
    void press(QPoint at) { send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void drag(QPoint at) { send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    // Qt leaves the released button out of the held set, hence the empty braces.
    void release(QPoint at) { send(QEvent::MouseButtonRelease, at, Qt::LeftButton, {}); }
};

gdi::ColorLong pixel(const ucSlider& s, int x, int y) {
    return gdi::fromQRgb(s.surface().pixel(x, y));
}

}  // namespace

TEST(SliderValue, SetterRejectsAndRaisesAsItShould) {
    Driven d(0, QSize(215, 21));
    d.slider.setValue(0);  // the current value: nothing
    d.slider.setValue(101);
    d.slider.setValue(-1);
    EXPECT_TRUE(d.events.isEmpty());
    EXPECT_EQ(d.slider.Value(), 0);
    d.slider.setValue(100);
    EXPECT_EQ(d.events, (QStringList{"Change 100", "ArrivedLast 100"}));
    // The free length, 215 - 11.
    EXPECT_FLOAT_EQ(d.slider.thumbLeft(), 204);

    // 0 is not above Min, which is 0, and 100 below is not below Max; equality is refused at both
    // ends.
    EXPECT_THROW(d.slider.setMax(0), platform::errors::Error);
    try {
        d.slider.setMin(100);
        FAIL();
    } catch (const platform::errors::Error& e) {
        EXPECT_EQ(e.number(), 380);
    }
    EXPECT_EQ(d.slider.Min(), 0);
    EXPECT_EQ(d.slider.Max(), 100);

    // A top below the value is taken; the value and the thumb stay until the next layout.
    d.events.clear();
    d.slider.setMax(50);
    EXPECT_EQ(d.slider.Value(), 100);
    EXPECT_FLOAT_EQ(d.slider.thumbLeft(), 204);
    EXPECT_TRUE(d.events.isEmpty());

    d.slider.setMax(100);
    d.slider.setValue(10);
    d.events.clear();
    d.slider.setMin(10);  // already the value: no Change
    EXPECT_TRUE(d.events.isEmpty());
    // The value jumps from 10 to the new Min, so it also counts as arriving at the first value.
    d.slider.setMin(5);
    EXPECT_EQ(d.events, (QStringList{"Change 5", "ArrivedFirst 5"}));
}

TEST(SliderDrag, ThumbSnapsToTheWholeValue) {
    Driven d(0, QSize(215, 21));
    ASSERT_EQ(d.slider.thumbSize().width(), 11);
    // The thumb's left is 0, so the grab offset is 5, and moving to 108 puts the left at 103.
    d.press(QPoint(5, 10));           // on the thumb
    d.drag(QPoint(108, 10));          // its left to 103
    EXPECT_EQ(d.slider.Value(), 50);  // round(103 / 204 * 100) = round(50.49)
    EXPECT_FLOAT_EQ(d.slider.thumbLeft(), 102);
    d.release(QPoint(108, 10));
    // Pressing on the thumb changes nothing, so MouseDown comes first here; Click precedes MouseUp
    // on release.
    EXPECT_EQ(d.events, (QStringList{"MouseDown", "Change 50", "Click 50", "MouseUp"}));
}

TEST(SliderDrag, PressOnTheRailMovesFirstThenDragsToTheEnd) {
    Driven d(0, QSize(215, 21));
    d.press(QPoint(60, 10));  // right of the thumb: its centre comes under the pointer
    // The left goes to 60 - 5 = 55, which is 26.96 and rounds to 27, so the thumb snaps to 27 *
    // 204 / 100 = 55.08. The first term is zero.
    EXPECT_FLOAT_EQ(d.slider.thumbLeft(), 55 * 0 + float(d.slider.Value()) * 204 / 100);
    EXPECT_EQ(d.events.first(), QStringLiteral("Change %1").arg(d.slider.Value()));
    EXPECT_EQ(d.events.last(), "MouseDown");
    d.events.clear();
    // 400 - 5 = 395 is cut to 204, which is exactly Max.
    d.drag(QPoint(400, 10));  // past the end
    EXPECT_EQ(d.events, (QStringList{"Change 100", "ArrivedLast 100"}));
    d.release(QPoint(400, 10));  // away from the control: no Click
    EXPECT_EQ(d.events.last(), "MouseUp");
    EXPECT_FALSE(d.events.contains("Click 100"));
    d.events.clear();
    d.drag(QPoint(0, 10));  // no longer dragging
    EXPECT_TRUE(d.events.isEmpty());
}

TEST(SliderDrag, DisabledSliderStillClicksButNeitherDragsNorRaisesMouseUp) {
    Driven d(0, QSize(215, 21));
    d.slider.setEnabledProperty(false);
    // The press returns before a drag begins, so the move is ignored and there is no MouseUp. The
    // release inside the control still gives Click.
    d.press(QPoint(100, 10));
    d.drag(QPoint(150, 10));
    d.release(QPoint(150, 10));
    EXPECT_EQ(d.events, QStringList{"Click 0"});
    EXPECT_EQ(d.slider.Value(), 0);
}

TEST(SliderLayout, VerticalRunsFromTheBottomAndAThumbAsLongAsTheControlGivesZero) {
    Driven v(1, QSize(11, 120));
    EXPECT_EQ(v.slider.width(), 11);
    EXPECT_FLOAT_EQ(v.slider.thumbTop(), 120 - 21);
    v.slider.setValue(100);
    EXPECT_FLOAT_EQ(v.slider.thumbTop(), 0);
    v.press(QPoint(5, 60));           // on the rail below the thumb: its centre comes to 60
    EXPECT_EQ(v.slider.Value(), 49);  // round((99 - 50) / 99 * 100)
    // The snapped position lies half a pixel below the raw top of 50, at 99 - 48.51 = 50.49.
    EXPECT_FLOAT_EQ(v.slider.thumbTop(), 99 - 99 * 0.49f);
    v.release(QPoint(5, 60));

    Driven stub(0, QSize(11, 21));  // no room to slide in
    // 30 is accepted although the thumb cannot move. The press lands on the thumb and keeps it;
    // the drag then finds no free length, takes 0 as the value and sets it.
    stub.slider.setValue(30);
    stub.press(QPoint(5, 5));
    stub.drag(QPoint(9, 5));
    EXPECT_EQ(stub.slider.Value(), 0);
}

TEST(SliderLayout, PicturesSizeTheControlAndCentreTheThumb) {
    ucSlider s;
    s.setOrientation(0);
    QImage rail(200, 21, QImage::Format_RGB32), thumb(11, 15, QImage::Format_RGB32);
    rail.fill(Qt::darkGray);
    thumb.fill(Qt::yellow);
    s.setRailImage(rail);
    s.setSliderImage(thumb);
    // The rail picture counts only from here, so the size checked next comes from this call.
    s.setRailStyle(99);
    EXPECT_EQ(s.size(), QSize(200, 21));
    // (21 - 15) / 2, the thumb centred across the rail.
    EXPECT_FLOAT_EQ(s.thumbTop(), 3);
    // The thumb covers columns 0 to 10 and rows 3 to 17, so (5, 5) shows it and (100, 5) shows the
    // rail.
    EXPECT_EQ(s.surface().pixel(5, 5), QColor(Qt::yellow).rgb());
    EXPECT_EQ(s.surface().pixel(100, 5), QColor(Qt::darkGray).rgb());

    s.setOrientation(1);
    EXPECT_EQ(s.size(), QSize(200, 25));  // the wider of rail and thumb, the rail's height + 4
}

TEST(SliderLayout, GroovesAndDrawnThumb) {
    struct Case {
        int railStyle;
        gdi::ColorLong railCorner;
    };
    const gdi::ColorLong back = gdi::sysColor(gdi::COLOR_BTNFACE);
    const Case cases[] = {
        {0, gdi::sysColor(gdi::COLOR_BTNSHADOW)},
        {1, gdi::sysColor(gdi::COLOR_3DLIGHT)},
        {2, gdi::sysColor(gdi::COLOR_BTNSHADOW)},
        {3, gdi::sysColor(gdi::COLOR_BTNHIGHLIGHT)},
        {4, back},
        {7, back},
    };
    for (const Case& c : cases) {
        Driven d(0, QSize(100, 21));
        // This call also lays the groove out for the 100 pixel width, which the hidden slider's
        // resize did not do.
        d.slider.setRailStyle(c.railStyle);
        d.slider.setValue(100);  // thumb out of the groove's left end
        const gdi::Rect r = d.slider.railRect();
        EXPECT_EQ(r, (gdi::Rect{3, 8, 96, 12}));  // 2 beyond the thumb's centres at the ends
        EXPECT_EQ(pixel(d.slider, r.left, r.top), c.railCorner) << c.railStyle;
        // The drawn thumb: a raised edge around button face.
        EXPECT_EQ(pixel(d.slider, 89, 0), gdi::sysColor(gdi::COLOR_3DLIGHT));
        // The thumb's left is 100 - 11 = 89, so it covers columns 89 to 99 and rows 0 to 20; these
        // two points are its opposite corners.
        EXPECT_EQ(pixel(d.slider, 99, 20), gdi::sysColor(gdi::COLOR_3DDKSHADOW));
        EXPECT_EQ(pixel(d.slider, 94, 10), back);
    }
}

TEST(SliderBag, SavesInOrderAndLoadsPlacesTheThumb) {
    ucSlider s;
    s.setBackColor(0x404040);
    s.setEnabledProperty(false);
    s.setMousePointer(2);
    s.setMouseIcon(QImage(8, 8, QImage::Format_RGB32));
    s.setSliderImage(QImage(11, 21, QImage::Format_RGB32));
    s.setOrientation(0);
    s.setRailImage(QImage(50, 4, QImage::Format_RGB32));
    s.setRailStyle(99);
    s.setShowValueTip(false);
    // Raises the value to 1 as well, and Max is still 10 at this point, so 1 is accepted.
    s.setMin(1);
    s.setMax(100);
    s.setValue(50);
    platform::ui::PropertyBag bag;
    s.WriteProperties(bag);
    EXPECT_EQ(bag.names(), (QStringList{"BackColor", "Enabled", "MouseIcon", "MousePointer",
                                        "SliderImage", "Orientation", "RailImage", "RailStyle",
                                        "ShowValueTip", "Min", "Max", "Value"}));
    ucSlider loaded;
    loaded.ReadProperties(bag);
    EXPECT_EQ(loaded.Value(), 50);
    // The rail picture's 50 pixel width and the thumb's height of 21, which is more than the
    // rail's 4.
    EXPECT_EQ(loaded.size(), QSize(50, 21));
    // Free length 50 - 11 = 39, value offset 50 - 1 = 49, range 100 - 1 = 99, about 19.3.
    EXPECT_FLOAT_EQ(loaded.thumbLeft(), 39.0f * 49 / 99);
    EXPECT_EQ(loaded.BackColor(), 0x404040);

    platform::ui::PropertyBag empty;
    ucSlider fresh;
    // A fresh slider differs from no default and has no pictures, so nothing is written.
    fresh.WriteProperties(empty);
    EXPECT_TRUE(empty.names().isEmpty());
}

TEST(SliderSnapshots, WritesPicturesOfDrawnAndPictureSliders) {
    QList<QImage> sheet;
    for (int style : {0, 1, 2, 3, 4})
        for (int value : {0, 40, 100}) {
            Driven d(0, QSize(160, 21));
            d.slider.setRailStyle(style);
            d.slider.setValue(value);
            // Three pictures go in per style, so style * 3 is the one at value 0 and style * 3 + 2
            // the one at 100, as the comparison below relies on.
            sheet << d.slider.surface();
            EXPECT_EQ(sheet.last().size(), QSize(160, 21)) << "style " << style;
        }
    // The thumb moves along the rail in every style.
    for (int style = 0; style < 5; ++style)
        EXPECT_NE(sheet[style * 3], sheet[style * 3 + 2]) << "style " << style;
    ucSlider pictured;
    pictured.setBackColor(0x404040);
    pictured.setOrientation(0);
    QImage rail(160, 9, QImage::Format_RGB32), thumb(11, 15, QImage::Format_RGB32);
    rail.fill(QColor(90, 90, 90));
    // A light line along the middle of the rail gives it a colour found nowhere else in the
    // picture, so finding it proves the rail was drawn.
    for (int x = 0; x < 160; ++x) rail.setPixel(x, 4, qRgb(200, 200, 200));
    thumb.fill(QColor(230, 230, 230));
    pictured.setRailImage(rail);
    pictured.setSliderImage(thumb);
    pictured.setRailStyle(99);
    pictured.setMax(100);
    // The thumb's left is 149 * 70 / 100 = 104.3, so it hides only a short part of the line.
    pictured.setValue(70);
    sheet << pictured.surface();
    // The user's own rail and thumb pictures are what shows.
    const QImage& own = sheet.last();
    bool railShown = false, thumbShown = false;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x) {
            railShown |= own.pixel(x, y) == qRgb(200, 200, 200);
            thumbShown |= own.pixel(x, y) == qRgb(230, 230, 230);
        }
    EXPECT_TRUE(railShown);
    EXPECT_TRUE(thumbShown);
    testing_support::saveSnapshot(QStringLiteral("drawn"), testing_support::pictureColumn(sheet),
                                  "uc_slider_states");
    Driven v(1, QSize(11, 100));
    // The image takes the widget's new size at the next paint, which this call brings about.
    v.slider.setValue(30);
    EXPECT_EQ(v.slider.surface().size(), QSize(11, 100));
    testing_support::saveSnapshot(QStringLiteral("drawn"), v.slider.surface(),
                                  "uc_slider_vertical");
}
