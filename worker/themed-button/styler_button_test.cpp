/*
 * Drives a StylerButton through its properties, its saved state and its input, then checks the
 * signals it raises, the flags in its state and the pixels it has drawn. Most looks are told apart
 * by one pixel of theme 2's lower band, which lowerBand reads from the button's own surface, so
 * many checks need no window on screen. Recorder turns the signals into text lines, so that a test
 * can compare their order as well as their arguments. Tests that depend on exposure, activation,
 * the real pointer or the window region show a window first and wait with a time limit.
 */
#include "worker/themed-button/styler_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "platform/testing/double_click.h"
#include "platform/testing/pictures.h"
#include "platform/ui/timer/timer.h"

namespace {

namespace gdi = platform::gdi;
using gdi::rgb;
using platform::errors::Error;
using styler::ColorLong;

// The display name matters as well as the font: a new instance takes it as its first caption,
// while one loaded from an empty bag gets an empty caption. Passing false for userMode gives a
// button whose hover timer does not run.
StylerButton::Ambient ambient(bool userMode = true) {
    return StylerButton::Ambient{QStringLiteral("StylerButton3"),
                                 gdi::makeFont(QStringLiteral("MS Sans Serif"), 8.25), userMode};
}

// Every event the button raises, in order, as text.
struct Recorder {
    // Each lambda holds this pointer, so a Recorder must stay where it was built for as long as
    // the button can raise events. Qt calls connected functions in the order of connection, so a
    // Recorder made before a test's own handlers logs the values before those handlers change
    // them.
    explicit Recorder(StylerButton& b) {
        QObject::connect(&b, &StylerButton::Click, [this] { log << "Click"; });
        QObject::connect(&b, &StylerButton::DoubleClick, [this] { log << "DoubleClick"; });
        QObject::connect(&b, &StylerButton::KeyDown, [this](short& k, short& s) {
            log << QStringLiteral("KeyDown %1 %2").arg(k).arg(s);
        });
        QObject::connect(&b, &StylerButton::KeyPress,
                         [this](short& k) { log << QStringLiteral("KeyPress %1").arg(k); });
        QObject::connect(&b, &StylerButton::KeyUp, [this](short& k, short& s) {
            log << QStringLiteral("KeyUp %1 %2").arg(k).arg(s);
        });
        // Builds one handler for each of the three mouse signals, which share a signature. The
        // handler keeps the name pointer itself, which is enough because string literals live as
        // long as the program. Coordinates are widened to double, so 20.0f is logged as "20".
        auto mouse = [this](const char* name) {
            return [this, name](short& b, short& s, float& x, float& y) {
                log << QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(QLatin1String(name))
                           .arg(b)
                           .arg(s)
                           .arg(double(x))
                           .arg(double(y));
            };
        };
        QObject::connect(&b, &StylerButton::MouseDown, mouse("MouseDown"));
        QObject::connect(&b, &StylerButton::MouseMove, mouse("MouseMove"));
        QObject::connect(&b, &StylerButton::MouseUp, mouse("MouseUp"));
        QObject::connect(&b, &StylerButton::MouseEnters, [this](int x, int y) {
            log << QStringLiteral("MouseEnters %1 %2").arg(x).arg(y);
        });
        QObject::connect(&b, &StylerButton::MouseLeaves, [this](int x, int y) {
            log << QStringLiteral("MouseLeaves %1 %2").arg(x).arg(y);
        });
    }
    QStringList log;
};

// Theme 2's lower band starts in a colour of its own for each look.
constexpr ColorLong kNormalBand = rgb(146, 193, 217);
constexpr ColorLong kHoverBand = rgb(78, 153, 200);
constexpr ColorLong kPressedBand = rgb(78, 149, 205);
constexpr ColorLong kDisabledBand = rgb(163, 203, 223);

// Samples the middle column at the row where the lower band begins. For a 100 by 30 button that is
// x = 50 and y = 30 / 2 - 1 = 14. The band colours only match under theme 2, and a caption or an
// icon could cover the pixel, hence the empty caption in themedButton.
ColorLong lowerBand(const StylerButton& b) {
    const int m = int(gdi::roundToLong(b.height() / 2.0 - 1));
    return b.surface().pixel(b.width() / 2, m);
}

// The returned pointer owns the button even when a parent is given. A test must declare the parent
// window first, so that the button is destroyed first and takes itself off the parent's child
// list; otherwise both would delete it.
std::unique_ptr<StylerButton> themedButton(QWidget* parent = nullptr) {
    auto b = std::make_unique<StylerButton>(parent, ambient());
    b->resize(100, 30);
    b->setCaption(QString());
    b->setTheme(2);
    return b;
}

// ---- Properties and saved state ---------------------------------------------------------

TEST(StylerButtonProperties, NewInstanceStartsWithItsDefaults) {
    StylerButton b(nullptr, ambient());
    EXPECT_EQ(b.Caption(), QStringLiteral("StylerButton3"));
    EXPECT_EQ(b.CaptionEffectColor(), 0xFFFFFF);
    EXPECT_EQ(b.CaptionDisableColor(), rgb(212, 212, 212));
    EXPECT_EQ(b.IconDisableColor(), rgb(212, 212, 212));
    EXPECT_EQ(b.Theme(), 1);
    EXPECT_EQ(b.CaptionAlignment(), 5);
    EXPECT_EQ(b.IconAlignment(), 1);
    EXPECT_EQ(b.ShadowOffsetX(), 2);
    EXPECT_EQ(b.RoundedValue(), 5);
    EXPECT_EQ(b.IconTransparentColour(), rgb(255, 0, 255));
    EXPECT_TRUE(b.Enabled());
    EXPECT_TRUE(b.FocusDottedRect());
    EXPECT_EQ(b.Font(), ambient().font);
    EXPECT_TRUE(b.Icon().isNull());
    // No test code has sized this button, so this is the size the instance gives itself.
    EXPECT_EQ(b.size(), QSize(153, 98));
    EXPECT_TRUE(b.hoverTimerRunning());

    // Outside user mode even a new instance leaves the timer off, so the pointer does not animate
    // a button that is only being designed.
    StylerButton designed(nullptr, ambient(false));
    EXPECT_FALSE(designed.hoverTimerRunning());

    // About must leave the saved state alone. Only the names in the two bags are compared, so this
    // shows that no property moved to or from its saving default, not that each value is the same.
    platform::ui::PropertyBag before, after;
    b.WriteProperties(before);
    b.About();
    b.WriteProperties(after);
    EXPECT_EQ(before.names(), after.names());
}

TEST(StylerButtonProperties, EveryWriterAnnouncesItsOwnNameAndRepaints) {
    StylerButton b(nullptr, ambient());
    b.resize(100, 30);
    QSignalSpy spy(&b, &StylerButton::PropertyChanged);
    const QMetaObject* meta = b.metaObject();
    // Starting at propertyOffset skips what QWidget declares and leaves the button's own
    // properties. Each gets its current value written back, so the loop also proves that a writer
    // announces itself when nothing changes, and does so exactly once.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty prop = meta->property(i);
        spy.clear();
        ASSERT_TRUE(prop.write(&b, prop.read(&b))) << prop.name();
        ASSERT_EQ(spy.count(), 1) << prop.name();
        EXPECT_EQ(spy.at(0).at(0).toString(), QLatin1String(prop.name()));
    }
    // Guards the loop above: a property that lost its declaration would otherwise just go
    // untested. A new property needs this count raised, and a place in the saving tests.
    EXPECT_EQ(meta->propertyCount() - meta->propertyOffset(), 19);

    // The same alignment again still puts the caption back on its place.
    b.setCaptionOffsetX(4);
    b.setCaptionOffsetY(3);
    spy.clear();
    b.setCaptionAlignment(5);
    EXPECT_EQ(b.CaptionOffsetX(), 0);
    EXPECT_EQ(b.CaptionOffsetY(), 0);
    // The offsets went from 4 and 3 to 0, yet only the alignment is announced. A listener that
    // shows the offsets has to read them again when it hears CaptionAlignment.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("CaptionAlignment"));

    // A writer repaints at once.
    b.setTheme(2);
    // Read with no event loop run in between, so the writer itself must have drawn the new look on
    // the surface instead of leaving it to a later paint event.
    EXPECT_EQ(lowerBand(b), kNormalBand);
    b.setEnabledProperty(false);
    EXPECT_EQ(lowerBand(b), kDisabledBand);
}

TEST(StylerButtonProperties, ThemeFourReplacesTheCaptionSettingsAtOnce) {
    StylerButton b(nullptr, ambient());
    b.setTheme(4);
    b.setForeColor(rgb(255, 0, 0));
    b.setCaptionEffect(2);
    b.setCaptionEffectColor(rgb(0, 255, 0));
    // Red was written and 0 is read back, and effect 2 came back as 1: under theme 4 the repaint
    // inside each writer puts the theme's own values into the stored properties.
    EXPECT_EQ(b.ForeColor(), 0);
    EXPECT_EQ(b.CaptionEffect(), 1);
    EXPECT_EQ(b.CaptionEffectColor(), rgb(0, 255, 0));  // only the hover and pressed looks set it
    platform::ui::PropertyBag bag;
    b.WriteProperties(bag);
    // The stored colour is now 0, which equals the saving default, so it is left out of the bag
    // and the red is lost for good.
    EXPECT_FALSE(bag.contains(QStringLiteral("ForeColor")));
}

TEST(StylerButtonProperties, ThemeGivesADisabledButtonItsGreys) {
    struct Case {
        int theme;
        ColorLong caption, icon;
    };
    // A colour that none of the themes' greys uses, so a value left alone can be told from one
    // replaced. Theme 7 has no greys of its own and must keep it in both properties.
    const ColorLong mine = rgb(1, 1, 1);
    const Case cases[] = {
        {1, rgb(183, 182, 186), rgb(183, 182, 186)},
        {2, rgb(154, 182, 200), rgb(161, 189, 207)},
        {3, rgb(183, 182, 186), rgb(178, 178, 178)},
        {4, rgb(154, 182, 200), rgb(161, 189, 207)},
        {7, mine, mine},
    };
    for (const Case& c : cases) {
        StylerButton b(nullptr, ambient());
        b.setCaptionDisableColor(mine);
        b.setIconDisableColor(mine);
        b.setTheme(c.theme);  // enabled: no change
        EXPECT_EQ(b.CaptionDisableColor(), mine);
        b.setEnabledProperty(false);
        // The same theme is written a second time on purpose: the first write found the button
        // enabled and changed nothing, while this one finds it disabled and brings in the greys.
        b.setTheme(c.theme);
        EXPECT_EQ(b.CaptionDisableColor(), c.caption) << c.theme;
        EXPECT_EQ(b.IconDisableColor(), c.icon) << c.theme;
    }
}

TEST(StylerButtonProperties, IconNoneAndDisablingWhilePressed) {
    StylerButton b(nullptr, ambient());
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    b.setIcon(icon);
    // See-through pixels show the icon box's window colour.
    EXPECT_EQ(b.state().imgIcon.size(), QSize(16, 16));
    // QColor built from a pixel value ignores the alpha, so this compares red, green and blue
    // only: the transparent fill must have become white in the stored picture.
    EXPECT_EQ(QColor(b.state().imgIcon.pixel(0, 0)), QColor(255, 255, 255));
    b.setIcon(QImage());
    EXPECT_TRUE(b.state().imgIcon.isNull());

    auto t = themedButton();
    QTest::mousePress(t.get(), Qt::LeftButton, {}, QPoint(50, 15));
    ASSERT_TRUE(t->state().pressed);
    t->setEnabledProperty(false);
    // Disabling does not clear the pressed flag; the disabled look simply wins over the pressed
    // one when drawing. That is why the pressed band is back as soon as the button is enabled
    // again.
    EXPECT_TRUE(t->state().pressed);
    EXPECT_EQ(lowerBand(*t), kDisabledBand);
    // A release while disabled is ignored; the flag waits for the next release.
    QTest::mouseRelease(t.get(), Qt::LeftButton, {}, QPoint(50, 15));
    EXPECT_TRUE(t->state().pressed);
    t->setEnabledProperty(true);
    EXPECT_EQ(lowerBand(*t), kPressedBand);
    QTest::mouseRelease(t.get(), Qt::LeftButton, {}, QPoint(50, 15));
    EXPECT_FALSE(t->state().pressed);
}

TEST(StylerButtonSaving, WritesInOrderWithDefaultsLeftOut) {
    StylerButton b(nullptr, ambient());
    platform::ui::PropertyBag fresh;
    b.WriteProperties(fresh);
    // A new instance differs from the saving defaults in its caption and its effect colour.
    EXPECT_EQ(fresh.names(), (QStringList{"Caption", "CaptionEffectColor"}));

    b.setCaption(QStringLiteral("Go"));
    b.setForeColor(rgb(9, 9, 9));
    b.setCaptionDisableColor(rgb(8, 8, 8));
    b.setCaptionEffectColor(rgb(7, 7, 7));
    b.setCaptionEffect(3);
    // Must come before the two offsets, because writing an alignment sets both to 0 and they would
    // then be missing from the bag.
    b.setCaptionAlignment(9);
    b.setCaptionOffsetX(4);
    b.setCaptionOffsetY(3);
    b.setShadowOffsetX(5);
    b.setShadowOffsetY(6);
    b.setIconDisableColor(rgb(6, 6, 6));
    // Must come before the button is disabled: a theme written to a disabled button replaces both
    // disable colours, and the 8, 8, 8 and 6, 6, 6 set here would not reach the bag.
    b.setTheme(3);
    b.setFocusDottedRect(false);
    b.setEnabledProperty(false);
    b.setFontProperty(gdi::makeFont(QStringLiteral("Arial"), 12));
    QImage icon(8, 8, QImage::Format_RGB32);
    icon.fill(Qt::red);
    b.setIcon(icon);
    b.setIconTransparentColour(rgb(0, 255, 0));
    b.setRoundedValue(9);
    b.setIconAlignment(2);
    platform::ui::PropertyBag bag;
    b.WriteProperties(bag);
    // The order is part of the check. The two alignments come last, and the loading test with bad
    // values relies on IconAlignment being the last one read.
    EXPECT_EQ(bag.names(),
              (QStringList{"Caption", "ForeColor", "CaptionDisableColor", "CaptionEffectColor",
                           "CaptionEffect", "CaptionOffsetX", "CaptionOffsetY", "ShadowOffsetX",
                           "ShadowOffsetY", "IconDisableColor", "Theme", "FocusDottedRect",
                           "Enabled", "Font", "Icon", "IconTransparentColour", "RoundedValue",
                           "CaptionAlignment", "IconAlignment"}));

    // Loading gives every saved value back, although the theme and the alignment writers
    // would otherwise have replaced the disable colours and the offsets.
    StylerButton loaded(nullptr, ambient(), StylerButton::Start::Loaded);
    loaded.ReadProperties(bag);
    platform::ui::PropertyBag again;
    loaded.WriteProperties(again);
    // Saving the loaded button again compares whole values, font and picture included, without a
    // separate check for each getter.
    for (const QString& name : bag.names())
        EXPECT_EQ(again.ReadProperty(name), bag.ReadProperty(name)) << name.toStdString();
    EXPECT_EQ(loaded.CaptionDisableColor(), rgb(8, 8, 8));
    EXPECT_EQ(loaded.CaptionOffsetX(), 4);
    EXPECT_EQ(loaded.CaptionOffsetY(), 3);
    EXPECT_TRUE(loaded.hoverTimerRunning());
}

TEST(StylerButtonSaving, EffectColourRoundTripsAgainstItsOddDefault) {
    // The effect colour starts as 0xFFFFFF in a new instance but has rgb(200, 200, 200) as its
    // saving default. White must therefore be written although nobody changed it, and 200, 200,
    // 200 is left out and must come back from the default. The third colour is neither.
    for (ColorLong colour : {ColorLong(0xFFFFFF), rgb(200, 200, 200), rgb(1, 2, 3)}) {
        StylerButton b(nullptr, ambient());
        b.setCaptionEffectColor(colour);
        platform::ui::PropertyBag bag;
        b.WriteProperties(bag);
        StylerButton loaded(nullptr, ambient(), StylerButton::Start::Loaded);
        loaded.ReadProperties(bag);
        EXPECT_EQ(loaded.CaptionEffectColor(), colour);
    }
}

TEST(StylerButtonSaving, EmptyBagGivesTheSavingDefaults) {
    StylerButton b(nullptr, ambient(false), StylerButton::Start::Loaded);
    b.ReadProperties(platform::ui::PropertyBag());
    // The caption falls back to empty here, not to the display name as in a new instance, whereas
    // the font still comes from the ambient one.
    EXPECT_EQ(b.Caption(), QString());
    EXPECT_EQ(b.CaptionEffectColor(), rgb(200, 200, 200));
    EXPECT_EQ(b.CaptionDisableColor(), rgb(212, 212, 212));
    EXPECT_EQ(b.Theme(), 1);
    EXPECT_EQ(b.Font(), ambient().font);
    EXPECT_TRUE(b.Icon().isNull());
    EXPECT_FALSE(b.hoverTimerRunning());
}

TEST(StylerButtonSaving, AValueThatDoesNotConvertStopsLoadingAtItsProperty) {
    struct Case {
        const char* name;
        QVariant value;
        int number;
    };
    // 40000 is a number but exceeds 32767, the largest short, so it gives overflow where the
    // others give a type mismatch. Text is accepted for a number or a boolean only when it reads
    // as one.
    const Case cases[] = {
        {"Theme", QStringLiteral("blue"), styler::kErrTypeMismatch},
        {"CaptionOffsetX", 40000, styler::kErrOverflow},
        {"Font", QStringLiteral("Tahoma"), styler::kErrTypeMismatch},
        {"FocusDottedRect", QStringLiteral("maybe"), styler::kErrTypeMismatch},
    };
    for (const Case& c : cases) {
        platform::ui::PropertyBag bag;
        bag.WriteProperty(QStringLiteral("Caption"), QStringLiteral("Saved"));
        bag.WriteProperty(QStringLiteral("IconAlignment"), 2);
        bag.WriteProperty(QString::fromLatin1(c.name), c.value);
        // User mode is on here, so the timer check below shows that a failed load stops before the
        // timer starts.
        StylerButton b(nullptr, ambient(), StylerButton::Start::Loaded);
        try {
            b.ReadProperties(bag);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), c.number) << c.name;
            EXPECT_TRUE(e.description().contains(QLatin1String(c.name)));
        }
        // Loading does not roll back: values read before the failure stay in the button, and later
        // ones keep what they had before loading.
        EXPECT_EQ(b.Caption(), QStringLiteral("Saved"));  // read before the bad one
        EXPECT_EQ(b.IconAlignment(), 1);                  // read last, never reached
        EXPECT_FALSE(b.hoverTimerRunning());
    }
    // Numbers held as text convert as they would have been typed.
    platform::ui::PropertyBag text;
    text.WriteProperty(QStringLiteral("Theme"), QStringLiteral("3"));
    text.WriteProperty(QStringLiteral("Enabled"), QStringLiteral("False"));
    StylerButton b(nullptr, ambient(), StylerButton::Start::Loaded);
    b.ReadProperties(text);
    EXPECT_EQ(b.Theme(), 3);
    EXPECT_FALSE(b.Enabled());
}

TEST(StylerButtonMethods, PublicFourColourBlockReturnsNothingAndFailsOnNoWidth) {
    StylerButton b(nullptr, ambient());
    QImage image(4, 2, QImage::Format_RGB32);
    image.fill(Qt::black);
    gdi::Dc dc(image);
    // All four corners are the same red, so the expected pixel does not depend on how colours are
    // blended. Pixel (3, 1) is the last one of the 4 by 2 block, which shows that the fill reaches
    // the right and bottom edges.
    EXPECT_FALSE(b.DrawGradientFourColour(dc, 0, 0, 4, 2, rgb(255, 0, 0), rgb(255, 0, 0),
                                          rgb(255, 0, 0), rgb(255, 0, 0))
                     .isValid());
    EXPECT_EQ(dc.pixel(3, 1), rgb(255, 0, 0));
    EXPECT_THROW(b.DrawGradientFourColour(dc, 0, 0, 0, 2, 0, 0, 0, 0), Error);
}

// ---- Input, focus and hover ---------------------------------------------------------------

TEST(StylerButtonInput, SpaceShowsThePressedLookWhileHeldAndGivesNoClick) {
    auto b = themedButton();
    Recorder r(*b);
    QTest::keyPress(b.get(), Qt::Key_Space);
    EXPECT_TRUE(b->state().pressed);
    EXPECT_EQ(lowerBand(*b), kPressedBand);
    // Holding the key repeats it going down, and the button stays pressed.
    QKeyEvent repeatUp(QEvent::KeyRelease, Qt::Key_Space, {}, QStringLiteral(" "), true);
    QKeyEvent repeatDown(QEvent::KeyPress, Qt::Key_Space, {}, QStringLiteral(" "), true);
    QApplication::sendEvent(b.get(), &repeatUp);
    QApplication::sendEvent(b.get(), &repeatDown);
    EXPECT_TRUE(b->state().pressed);
    QTest::keyRelease(b.get(), Qt::Key_Space);
    EXPECT_FALSE(b->state().pressed);
    EXPECT_EQ(lowerBand(*b), kNormalBand);
    // The first two entries come from the real press and the next two from the repeated one. The
    // repeated release leaves no entry, so KeyUp appears once, for the final release, and no Click
    // follows it.
    EXPECT_EQ(r.log, (QStringList{"KeyDown 32 0", "KeyPress 32", "KeyDown 32 0", "KeyPress 32",
                                  "KeyUp 32 0"}));
}

TEST(StylerButtonInput, EnterClicksAtOnceWithoutPressing) {
    auto b = themedButton();
    Recorder r(*b);
    QTest::keyPress(b.get(), Qt::Key_Return);
    EXPECT_FALSE(b->state().pressed);
    QTest::keyRelease(b.get(), Qt::Key_Return);
    // Click directly follows KeyPress and comes before the key is released, so a handler may run
    // while Enter is still down.
    EXPECT_EQ(r.log, (QStringList{"KeyDown 13 0", "KeyPress 13", "Click", "KeyUp 13 0"}));
}

TEST(StylerButtonInput, HandlersCanChangeTheKeysBeforeTheButtonLooks) {
    auto b = themedButton();
    Recorder r(*b);
    // The signals pass their arguments by reference, and the button acts on what the handlers
    // leave in them. Setting the code to 0 in KeyDown hides the space bar, and doing so in
    // KeyPress hides Enter.
    QObject::connect(b.get(), &StylerButton::KeyDown, [](short& k, short&) { k = 0; });
    QObject::connect(b.get(), &StylerButton::KeyPress, [](short& k) {
        if (k == 13) k = 0;
    });
    QTest::keyPress(b.get(), Qt::Key_Space);
    EXPECT_FALSE(b->state().pressed);
    QTest::keyClick(b.get(), Qt::Key_Return);
    EXPECT_FALSE(r.log.contains(QStringLiteral("Click")));
}

// The hover timer reports the pointer whenever it ticks, and on a busy machine it may tick
// between any two of a test's moves: tests of the mouse events' own order leave it out.
QStringList withoutHover(const QStringList& log) {
    QStringList out;
    for (const QString& e : log)
        if (!e.startsWith(QLatin1String("MouseEnters")) &&
            !e.startsWith(QLatin1String("MouseLeaves")))
            out << e;
    return out;
}

TEST(StylerButtonInput, MouseEventsComeInThePlatformsOrder) {
    auto b = themedButton();
    Recorder r(*b);
    QTest::mousePress(b.get(), Qt::RightButton, {}, QPoint(20, 10));
    EXPECT_FALSE(b->state().pressed);
    QTest::mouseRelease(b.get(), Qt::RightButton, {}, QPoint(20, 10));
    EXPECT_EQ(r.log, (QStringList{"MouseDown 2 0 20 10", "MouseUp 2 0 20 10"}));

    r.log.clear();
    b->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(b.get()));
    QTest::mouseMove(b.get(), QPoint(25, 11));
    EXPECT_EQ(withoutHover(r.log), QStringList{QStringLiteral("MouseMove 0 0 25 11")});

    r.log.clear();
    QTest::mousePress(b.get(), Qt::LeftButton, Qt::ShiftModifier, QPoint(30, 12));
    EXPECT_TRUE(b->state().pressed);
    EXPECT_EQ(lowerBand(*b), kPressedBand);
    QTest::mouseMove(b.get(), QPoint(31, 12));
    QTest::mouseRelease(b.get(), Qt::LeftButton, Qt::ShiftModifier, QPoint(31, 12));
    EXPECT_FALSE(b->state().pressed);
    const QStringList pressed = withoutHover(r.log);
    // The number of moves between press and release is not fixed, so only the first entry and the
    // last two are compared exactly. Click comes after MouseUp, when the pressed flag has to be
    // clear already.
    ASSERT_GE(pressed.size(), 3);
    EXPECT_EQ(pressed.first(), QStringLiteral("MouseDown 1 1 30 12"));
    EXPECT_EQ(pressed.mid(pressed.size() - 2), (QStringList{"MouseUp 1 1 31 12", "Click"}));

    // A release away from the button is no click.
    r.log.clear();
    QTest::mousePress(b.get(), Qt::LeftButton, {}, QPoint(30, 12));
    // x = 300 lies well outside the 100 pixel width, although the press began inside.
    QTest::mouseRelease(b.get(), Qt::LeftButton, {}, QPoint(300, 12));
    EXPECT_FALSE(r.log.contains(QStringLiteral("Click")));

    r.log.clear();
    testing_support::doubleClick(b.get(), Qt::LeftButton, {}, QPoint(30, 12));
    EXPECT_EQ(r.log.count(QStringLiteral("DoubleClick")), 1);
    // Only the part of the log from DoubleClick on is searched, since the first press and release
    // of the pair may rightly give a Click. The second release must not add another.
    EXPECT_EQ(
        r.log.mid(r.log.indexOf(QStringLiteral("DoubleClick"))).count(QStringLiteral("Click")), 0);
    EXPECT_FALSE(b->state().pressed);
}

TEST(StylerButtonInput, DisabledButtonRaisesNothingAndIgnoresTheFocus) {
    QWidget window;
    window.resize(200, 100);
    auto b = themedButton(&window);
    b->setEnabledProperty(false);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Recorder r(*b);
    QTest::mouseClick(b.get(), Qt::LeftButton, {}, QPoint(30, 12));
    testing_support::doubleClick(b.get(), Qt::LeftButton, {}, QPoint(30, 12));
    QTest::mouseMove(b.get(), QPoint(40, 12));
    QTest::keyClick(b.get(), Qt::Key_Space);
    QTest::keyClick(b.get(), Qt::Key_Return);
    // Sent by hand, so the button gets the notification whether or not the window system made the
    // window active.
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(b.get(), &in);
    EXPECT_TRUE(r.log.isEmpty()) << r.log.join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(b->state().pressed);
    EXPECT_FALSE(b->state().focus);

    // The paint notification still repaints, in the disabled look.
    b->repaint();
    EXPECT_EQ(lowerBand(*b), kDisabledBand);
}

TEST(StylerButtonInput, FocusShowsTheFocusLookWithItsDots) {
    QWidget window;
    window.resize(200, 100);
    auto b = themedButton(&window);
    window.show();
    // Qt delivers focus only inside the active window, so without the activation and the wait
    // below setFocus would not reach the button.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    b->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(b->state().focus, 2000);
    EXPECT_EQ(lowerBand(*b), rgb(123, 179, 209));
    // One black dot of the focus rectangle, which is drawn because FocusDottedRect is on in a new
    // instance.
    EXPECT_EQ(b->surface().pixel(11, 2), 0);
    b->clearFocus();
    QTRY_VERIFY_WITH_TIMEOUT(!b->state().focus, 2000);
    EXPECT_EQ(lowerBand(*b), kNormalBand);
}

TEST(StylerButtonHover, TimerFindsThePointerRepaintsThenReports) {
    QWidget window;
    window.resize(300, 200);
    auto b = themedButton(&window);
    b->move(20, 20);
    // A window over the button's right half: the pointer there is not over the button.
    QWidget cover(&window);
    // The button spans x = 20 to 119 in the window and the cover starts at 80, so it hides the
    // button from its own x = 60. The cover is created later and therefore lies on top. The point
    // (30, 15) is open and (80, 15) is covered.
    cover.setGeometry(80, 20, 60, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Parks the pointer away from the button before the handlers are connected, so that the test
    // starts from a known state without hover.
    QCursor::setPos(window.mapToGlobal(QPoint(250, 150)));

    QStringList log;
    QObject::connect(b.get(), &StylerButton::MouseEnters, [&](int x, int y) {
        log << QStringLiteral("MouseEnters %1 %2").arg(x).arg(y);
        EXPECT_EQ(lowerBand(*b), kHoverBand);  // the repaint came first
    });
    QObject::connect(b.get(), &StylerButton::MouseLeaves, [&](int x, int y) {
        log << QStringLiteral("MouseLeaves %1 %2").arg(x).arg(y);
        EXPECT_NE(lowerBand(*b), kHoverBand);
    });

    const QPoint over = b->mapToGlobal(QPoint(30, 15));
    QCursor::setPos(over);
    QTRY_VERIFY_WITH_TIMEOUT(b->state().hover, 2000);
    // Coordinates are those of the screen, not of the button. One entry is expected however often
    // the timer ticks, because only a change of the hover flag is reported.
    EXPECT_EQ(log, QStringList{QStringLiteral("MouseEnters %1 %2").arg(over.x()).arg(over.y())});

    const QPoint covered = b->mapToGlobal(QPoint(80, 15));
    QCursor::setPos(covered);
    QTRY_VERIFY_WITH_TIMEOUT(!b->state().hover, 2000);
    EXPECT_EQ(log.last(), QStringLiteral("MouseLeaves %1 %2").arg(covered.x()).arg(covered.y()));
    EXPECT_TRUE(b->hoverTimerRunning());

    // While disabled the timer keeps running and changes nothing: two of its ticks come after
    // the pointer is back over the button, each of which would have taken it as a hover.
    auto* timer = b->findChild<platform::ui::IntervalTimer*>();
    ASSERT_NE(timer, nullptr);
    b->setEnabledProperty(false);
    log.clear();
    QCursor::setPos(over);
    // The spy is made after the pointer has moved, so each tick it counts has seen the pointer
    // over the button. Waiting for ticks instead of a fixed time keeps the check meaningful on a
    // slow machine.
    QSignalSpy ticks(timer, &platform::ui::IntervalTimer::Timer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 5000);
    EXPECT_FALSE(b->state().hover);
    EXPECT_TRUE(log.isEmpty());
    b->setEnabledProperty(true);
    QTRY_VERIFY_WITH_TIMEOUT(b->state().hover, 2000);
    EXPECT_EQ(log.size(), 1);

    // The end of the instance stops the timer and clears the flags.
    b->Terminate();
    EXPECT_FALSE(b->hoverTimerRunning());
    EXPECT_FALSE(b->state().hover);
}

TEST(StylerButtonWindow, RegionAndPaintsSettle) {
    QWidget window;
    window.resize(200, 100);
    auto b = themedButton(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The mask is waited for instead of read at once, since the region may be applied only after
    // the event that asked for it.
    QTRY_COMPARE_WITH_TIMEOUT(b->mask(), gdi::roundRectRegion(gdi::Rect{0, 0, 100, 30}, 4, 4),
                              2000);
    // Settled: once what the first paints posted has been delivered, delivering everything
    // again paints nothing more (a paint that asks for another would show here).
    QTRY_VERIFY_WITH_TIMEOUT(b->paintCount() > 0, 2000);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const int settled = b->paintCount();
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(b->paintCount(), settled);
    // A loose upper limit on the paints needed to reach the settled state; the exact number
    // depends on the platform's window handling.
    EXPECT_LT(settled, 10);

    b->setRoundedValue(0);
    QTRY_COMPARE_WITH_TIMEOUT(b->mask(), QRegion(0, 0, 100, 30), 2000);
    // A value of 0 is stored as 1, and with it the region is the plain rectangle without cut
    // corners. The resize below keeps this value, so its mask is a plain rectangle too.
    EXPECT_EQ(b->RoundedValue(), 1);

    // A new size repaints on the paint notification and takes a region of its own.
    b->resize(120, 40);
    QTRY_COMPARE_WITH_TIMEOUT(b->mask(), QRegion(0, 0, 120, 40), 2000);
    testing_support::saveSnapshot(QStringLiteral("worker-button"), b->grab().toImage(),
                                  QStringLiteral("widget-theme2"));
}

}  // namespace
