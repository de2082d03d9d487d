#include <gtest/gtest.h>

#include "controls/transparent_image.h"
#include "platform/testing/pictures.h"

namespace gdi = platform::gdi;
using corvalen::PropertyBag;

namespace {

gdi::ColorLong at(const QImage& img, int x, int y) {
    return gdi::fromQRgb(img.pixel(x, y)) & 0xFFFFFF;
}
bool seeThrough(const ImageTrans_Zol& c, int x, int y) {
    return qAlpha(c.surface().pixel(x, y)) == 0 && !c.mask().contains(QPoint(x, y));
}

// 8 x 6: a black frame round a red inside, one white pixel.
QImage picture() {
    QImage p(8, 6, QImage::Format_RGB32);
    p.fill(Qt::black);
    for (int y = 1; y < 5; ++y)
        for (int x = 1; x < 7; ++x) p.setPixel(x, y, qRgb(255, 0, 0));
    p.setPixel(3, 3, qRgb(255, 255, 255));
    return p;
}

// Shown on a form, so that the host's resizes reach the control at once.
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        gdi::resetSysColors();
        form.setGeometry(50, 50, 200, 200);
        form.show();
    }
    ImageTrans_Zol* make() {
        auto* c = new ImageTrans_Zol(&form);
        c->show();
        return c;
    }
    QWidget form;
};

TEST_F(ImageTest, NewControlIsEmptyButtonFace) {
    auto* c = new ImageTrans_Zol(&form);
    EXPECT_EQ(c->size(), QSize(19, 26));
    EXPECT_EQ(at(c->surface(), 5, 5), gdi::sysColor(gdi::COLOR_BTNFACE));
    EXPECT_EQ(c->holderSize(), QSize(7, 8));
    // Without a picture the first resize, when it is shown, snaps it to the empty
    // holder's size.
    c->show();
    EXPECT_EQ(c->size(), QSize(7, 8));
    c->resize(40, 40);
    EXPECT_EQ(c->size(), QSize(7, 8));
}

TEST_F(ImageTest, KeyedPixelsAndTheRestOfTheControlAreSeeThrough) {
    auto* c = make();
    c->setStretch(true);
    c->resize(19, 26);
    c->setStretch(false);
    c->setPicture(picture());  // the control keeps its size
    EXPECT_EQ(c->size(), QSize(19, 26));
    c->setTransparent(true);  // key colour 0: black
    EXPECT_TRUE(seeThrough(*c, 0, 0));
    EXPECT_TRUE(seeThrough(*c, 7, 5));
    EXPECT_TRUE(seeThrough(*c, 15, 20));  // beyond the picture
    EXPECT_FALSE(seeThrough(*c, 2, 2));
    EXPECT_EQ(at(c->surface(), 2, 2), gdi::rgb(255, 0, 0));
    EXPECT_EQ(at(c->surface(), 3, 3), 0xFFFFFF);
    const QImage keyed = c->surface();

    // Stretched, the picture fills the control, its keyed pixels still see-through.
    c->setStretch(true);
    c->resize(16, 12);
    EXPECT_EQ(at(c->surface(), 4, 4), gdi::rgb(255, 0, 0));
    EXPECT_TRUE(seeThrough(*c, 15, 11));
    EXPECT_FALSE(seeThrough(*c, 13, 9));
    testing_support::saveSnapshot(QStringLiteral("controls"),
                                  testing_support::pictureRow({keyed, c->surface()}, 4),
                                  "image_trans_keyed");
}

TEST_F(ImageTest, OpaqueStretchCopiesWithoutScalingAndTheKeyGroundStays) {
    auto* c = make();
    c->setPicture(picture());
    c->setColorTransparent(gdi::rgb(0, 0, 255));
    c->setTransparent(true);
    c->setTransparent(false);
    EXPECT_TRUE(c->mask().isEmpty());
    EXPECT_EQ(c->surfaceBackColor(), gdi::rgb(0, 0, 255));
    c->setStretch(true);
    c->resize(20, 20);
    EXPECT_EQ(at(c->surface(), 0, 0), 0);
    EXPECT_EQ(at(c->surface(), 2, 2), gdi::rgb(255, 0, 0));
    EXPECT_EQ(at(c->surface(), 7, 5), 0);
    // Beyond the picture the ground shows, in the colour the keyed mode left behind.
    EXPECT_EQ(at(c->surface(), 8, 2), gdi::rgb(0, 0, 255));
    EXPECT_EQ(at(c->surface(), 15, 15), gdi::rgb(0, 0, 255));

    // A new picture does not resize; the next resize snaps to it when not stretching.
    c->setStretch(false);
    QImage bigger(12, 9, QImage::Format_RGB32);
    bigger.fill(Qt::green);
    c->setPicture(bigger);
    EXPECT_EQ(c->size(), QSize(20, 20));
    c->resize(50, 50);
    EXPECT_EQ(c->size(), QSize(12, 9));
}

TEST_F(ImageTest, SavedValuesComeBack) {
    ImageTrans_Zol a;
    PropertyBag empty;
    a.WriteProperties(empty);
    EXPECT_TRUE(empty.isEmpty());
    a.setPicture(picture());
    a.setColorTransparent(gdi::rgb(255, 0, 0));
    a.setTransparent(true);
    a.setStretch(true);
    PropertyBag bag;
    a.WriteProperties(bag);
    EXPECT_EQ(bag.names(), (QStringList{"ColorTransparent", "Transparent", "Stretch", "Picture"}));
    PropertyBag file;
    ASSERT_TRUE(PropertyBag::load(bag.save(), file));
    ImageTrans_Zol b;
    b.ReadProperties(file);
    EXPECT_EQ(b.ColorTransparent(), gdi::rgb(255, 0, 0));
    EXPECT_TRUE(b.Transparent());
    EXPECT_TRUE(b.Stretch());
    EXPECT_EQ(b.Picture().size(), QSize(8, 6));
    EXPECT_EQ(b.Picture().pixel(3, 3), picture().pixel(3, 3));
}

}  // namespace
