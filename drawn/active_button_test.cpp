#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "drawn/active_button.h"
#include "platform/testing/double_click.h"
#include "platform/testing/pictures.h"

// Readable failures.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

constexpr QRgb kMask = 0xFFC0C0C0;

// A 24 x 12 picture in one colour with its top-left 3 x 3 corner in the mask colour.
QImage picture(QColor c) {
    QImage img(24, 12, QImage::Format_RGB32);
    img.fill(c);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) img.setPixel(x, y, kMask);
    return img;
}

const QImage kUp = picture(Qt::blue);
const QImage kDown = picture(Qt::darkBlue);
const QImage kHot = picture(Qt::cyan);
const QImage kDisabled = picture(Qt::gray);

// A button on a host window, shown, with every event it raises written down in order.
struct Host {
    QWidget window;
    ActiveButton* button;
    QStringList events;

    Host() {
        window.resize(100, 60);
        button = new ActiveButton(&window);
        button->setImageDown(kDown);
        button->setImageHot(kHot);
        button->setImageDisabled(kDisabled);
        button->setImageUp(kUp);
        button->move(20, 20);
        auto note = [this](const char* name) {
            return [this, name](short b, short, float, float) {
                events << QStringLiteral("%1(%2) v=%3").arg(name).arg(b).arg(button->Value());
            };
        };
        QObject::connect(button, &ActiveButton::MouseDown, note("MouseDown"));
        QObject::connect(button, &ActiveButton::MouseUp, note("MouseUp"));
        QObject::connect(button, &ActiveButton::MouseMove, note("MouseMove"));
        QObject::connect(button, &ActiveButton::Click,
                         [this] { events << QStringLiteral("Click v=%1").arg(button->Value()); });
        QObject::connect(button, &ActiveButton::DblClick, [this] { events << "DblClick"; });
        window.show();
        QApplication::processEvents();
    }
    // A move without a button held reaches the widget that holds the mouse capture, else
    // the one under the pointer, as the window system routes it. Presses and releases go to
    // the button itself; all points are in the button's pixels.
    void moveTo(QPoint local) {
        const QPoint global = button->mapToGlobal(local);
        QWidget* target = QWidget::mouseGrabber();
        if (!target) target = window.childAt(window.mapFromGlobal(global));
        if (!target) target = &window;
        QMouseEvent e(QEvent::MouseMove, QPointF(target->mapFromGlobal(global)), QPointF(global),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    }
    // A move with the left button held reaches the button wherever the pointer is, as the
    // press's implicit grab delivers it.
    void drag(QPoint local) {
        QMouseEvent e(QEvent::MouseMove, QPointF(local), QPointF(button->mapToGlobal(local)),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(button, &e);
    }
    void press(Qt::MouseButton b, QPoint local) { QTest::mousePress(button, b, {}, local); }
    void release(Qt::MouseButton b, QPoint local) { QTest::mouseRelease(button, b, {}, local); }
    void click(Qt::MouseButton b, QPoint local) { QTest::mouseClick(button, b, {}, local); }
    QPoint inside() const { return QPoint(10, 5); }
    QPoint outside() const { return QPoint(60, 30); }
    const QImage& shown() const { return button->currentPicture(); }
};

}  // namespace

TEST(ActiveButtonPictures, PressMoveReleaseAndHover) {
    Host h;
    EXPECT_EQ(h.button->size(), kUp.size());  // takes the size of its up picture
    h.button->resize(80, 80);
    EXPECT_EQ(h.button->size(), kUp.size());
    EXPECT_EQ(h.shown(), kUp);

    h.moveTo(h.inside());
    EXPECT_EQ(h.shown(), kHot);
    EXPECT_TRUE(h.button->hasCapture());
    // With the capture the button still hears the pointer once it has left.
    h.moveTo(h.outside());
    EXPECT_EQ(h.shown(), kUp);
    EXPECT_FALSE(h.button->hasCapture());

    h.press(Qt::LeftButton, h.inside());
    EXPECT_EQ(h.shown(), kDown);
    h.drag(h.outside());
    EXPECT_EQ(h.shown(), kUp);
    h.drag(h.inside());
    EXPECT_EQ(h.shown(), kDown);
    h.release(Qt::LeftButton, h.inside());
    EXPECT_EQ(h.shown(), kHot);
    EXPECT_FALSE(h.button->hasCapture());
    EXPECT_EQ(h.events,
              (QStringList{"MouseMove(0) v=0", "MouseMove(0) v=0", "MouseDown(1) v=0",
                           "MouseMove(1) v=0", "MouseMove(1) v=0", "MouseUp(1) v=0", "Click v=0"}));

    // The move test is strict: the button's first column counts as outside.
    h.moveTo(QPoint(0, 5));
    EXPECT_EQ(h.shown(), kUp);

    // Released away from the button: the normal picture and no Click.
    h.events.clear();
    h.press(Qt::LeftButton, h.inside());
    h.release(Qt::LeftButton, h.outside());
    EXPECT_EQ(h.shown(), kUp);
    EXPECT_EQ(h.events, (QStringList{"MouseDown(1) v=0", "MouseUp(1) v=0"}));
}

TEST(ActiveButtonPictures, ToggleInTwipAndPixelContainers) {
    Host twips;
    twips.button->setStyle(1);
    twips.click(Qt::LeftButton, twips.inside());
    EXPECT_EQ(twips.events, (QStringList{"MouseDown(1) v=0", "MouseUp(1) v=0", "Click v=1"}));
    EXPECT_EQ(twips.button->Value(), 1);
    EXPECT_EQ(twips.shown(), kDown);
    // Hovering a toggled-down button keeps the down picture.
    twips.moveTo(twips.inside() + QPoint(1, 0));
    EXPECT_EQ(twips.shown(), kDown);

    // Where the host measures in pixels the release never counts as inside, so the value
    // stays for the host's Click handler to flip.
    Host pixels;
    pixels.button->setHostScale(ActiveButton::HostScale::Pixels);
    pixels.button->setStyle(1);
    pixels.click(Qt::LeftButton, pixels.inside());
    EXPECT_EQ(pixels.button->Value(), 0);
    EXPECT_EQ(pixels.shown(), kUp);
    EXPECT_EQ(pixels.events.last(), "Click v=0");
}

TEST(ActiveButtonPictures, RightButtonDisabledAndDoubleClick) {
    Host h;
    h.click(Qt::RightButton, h.inside());
    EXPECT_EQ(h.events, (QStringList{"MouseDown(2) v=0", "MouseUp(2) v=0"}));
    EXPECT_EQ(h.shown(), kUp);
    EXPECT_FALSE(h.button->hasCapture());

    h.events.clear();
    h.button->setEnabledProperty(false);
    EXPECT_EQ(h.shown(), kDisabled);
    h.click(Qt::LeftButton, h.inside());
    EXPECT_EQ(h.events, QStringList{"Click v=0"});
    EXPECT_EQ(h.shown(), kDisabled);

    h.button->setValue(1);  // the value shows even on a disabled button
    EXPECT_EQ(h.shown(), kDown);
    h.button->setValue(7);
    h.button->setEnabledProperty(true);  // neither up nor down: the picture stays
    EXPECT_EQ(h.shown(), kDown);

    h.button->setValue(0);
    h.events.clear();
    testing_support::doubleClick(h.button, Qt::LeftButton, {}, h.inside());
    EXPECT_EQ(h.events.filter("DblClick").size(), 1);
    EXPECT_EQ(h.events.filter("Click v").size(), 0);
}

TEST(ActiveButtonPictures, TransparentBackgroundTakesThePictureShape) {
    Host h;
    h.button->setBackStyle(0);
    const QImage& s = h.button->surface();
    EXPECT_EQ(qAlpha(s.pixel(1, 1)), 0);
    EXPECT_EQ(s.pixel(10, 6), QColor(Qt::blue).rgb());
    EXPECT_FALSE(h.button->mask().contains(QPoint(1, 1)));
    EXPECT_TRUE(h.button->mask().contains(QPoint(10, 6)));
    h.button->setBackStyle(1);
    EXPECT_EQ(h.button->surface().pixel(1, 1), kMask);
}

TEST(ActiveButtonBag, SavesInOrderAndLoadsThePictureForTheState) {
    ActiveButton b;
    b.setImageDown(kDown);
    b.setImageHot(kHot);
    b.setImageDisabled(kDisabled);
    b.setImageUp(kUp);
    b.setStyle(1);
    b.setValue(1);
    b.setMaskColor(0xFF00FF);
    b.setBackStyle(0);
    b.setEnabledProperty(false);
    platform::ui::PropertyBag bag;
    b.WriteProperties(bag);
    EXPECT_EQ(bag.names(), (QStringList{"Enabled", "ImageDown", "ImageHot", "ImageDisabled",
                                        "ImageUp", "Style", "Value", "MaskColor", "BackStyle"}));
    ActiveButton loaded;
    loaded.ReadProperties(bag);
    EXPECT_EQ(loaded.currentPicture(), kDisabled);
    EXPECT_EQ(loaded.size(), kUp.size());

    bag.WriteProperty("Enabled", true, true);
    ActiveButton down;
    down.ReadProperties(bag);
    EXPECT_EQ(down.currentPicture(), kDown);
    EXPECT_EQ(down.Value(), 1);

    platform::ui::PropertyBag empty;
    ActiveButton fresh;
    fresh.WriteProperties(empty);
    EXPECT_TRUE(empty.names().isEmpty());
}

TEST(ActiveButtonSnapshots, EveryPicture) {
    Host h;
    QList<QImage> states;
    auto take = [&](const QImage& want) {
        EXPECT_EQ(h.shown(), want) << "state " << states.size();
        states << h.button->surface().scaled(h.button->size() * 4);
    };
    take(kUp);
    h.moveTo(h.inside());
    take(kHot);
    h.press(Qt::LeftButton, h.inside());
    take(kDown);
    h.release(Qt::LeftButton, h.inside());
    h.button->setEnabledProperty(false);
    take(kDisabled);
    h.button->setEnabledProperty(true);
    h.button->setBackStyle(0);
    take(kUp);
    testing_support::saveSnapshot(QStringLiteral("drawn"), testing_support::pictureColumn(states),
                                  "active_button_states");
}
