/*
 * Keeps the properties of a captioned frame, loads and saves them, and turns Qt mouse events into
 * the host's signals. A setter stores its value, announces it with PropertyChanged and calls
 * Refresh; refreshLocked_ holds painting back while one setter calls others. ApplyTheme turns a
 * theme number into colours through the ordinary setters, so colours that are meant to last have
 * to be set after it. For the mouse, pressedHere_ and inDoubleClick_ carry the state from press to
 * release, where Click is decided.
 */
#include "controls/frame.h"

#include <QMouseEvent>

#include "platform/errors/errors.h"

namespace gdi = platform::gdi;
using corvalen::PropertyBag;

namespace {

const QString kStartCaption = QStringLiteral("Khung");

gdi::ColorLong colorOf(const QVariant& v) {
    return gdi::ColorLong(v.toLongLong());
}

}  // namespace

Frame_Zol::Frame_Zol(QWidget* parent)
    : ZolControl(parent), surfaceBack_(gdi::systemColor(gdi::COLOR_BTNFACE)) {
    font_ = corvalen::storedFont(QStringLiteral("Arial"), 8.25);
    resize(200, 120);
    refreshLocked_ = true;
    setTitleHeight(29);
    setFrameStyle(kwFrame_TolvanStyle);
    setBorderGradientWidth(7);
    setGradientOutColor(0);
    setGradientInColor(0xFFFFFF);
    // Has to come after setFrameStyle, whose theme sets this colour to rgb(129, 169, 226).
    setBackFrameColor(0xFFFFFF);
    setAlignmentText(kwFrameAlign_Center);
    font_.setFamily(QStringLiteral("Arial"));
    setTiengViet(true);
    setCaption(kStartCaption);
    refreshLocked_ = false;
    Refresh();
}

// The value is already stored when this runs, so a slot on PropertyChanged reads the new one, and
// a Refresh that throws leaves it in place.
void Frame_Zol::changed(const char* key) {
    markChanged(QString::fromLatin1(key));
    Refresh();
}

void Frame_Zol::setFont(const QFont& v) {
    font_ = v;
    changed("Font");
}
void Frame_Zol::setCaption(const QString& v) {
    caption_ = v;
    changed("Caption");
}
void Frame_Zol::setAlignmentText(int v) {
    alignmentText_ = v;
    changed("AlignmentText");
}
void Frame_Zol::setShadowText(bool v) {
    shadowText_ = v;
    changed("ShadowText");
}
void Frame_Zol::setShadowColor(ColorLong v) {
    shadowColor_ = v;
    changed("ShadowColor");
}
void Frame_Zol::setBorderColor(ColorLong v) {
    borderColor_ = v;
    changed("BorderColor");
}
void Frame_Zol::setBackTitleColor(ColorLong v) {
    backTitleColor_ = v;
    changed("BackTitleColor");
}
void Frame_Zol::setForeTitleColor(ColorLong v) {
    foreTitleColor_ = v;
    changed("ForeTitleColor");
}
void Frame_Zol::setBackFrameColor(ColorLong v) {
    backFrameColor_ = v;
    changed("BackFrameColor");
}
void Frame_Zol::setTitleHeight(short v) {
    titleHeight_ = v;
    changed("TitleHeight");
}
void Frame_Zol::setRoundCorner(bool v) {
    roundCorner_ = v;
    changed("RoundCorner");
}
void Frame_Zol::setBorderGradientWidth(qint32 v) {
    borderGradientWidth_ = v;
    changed("BorderGradientWidth");
}
void Frame_Zol::setGradientOutColor(ColorLong v) {
    gradientOutColor_ = v;
    changed("GradientOutColor");
}
void Frame_Zol::setGradientInColor(ColorLong v) {
    gradientInColor_ = v;
    changed("GradientInColor");
}

// Looks 3 and 5 take border and BackFrameColor from the current theme, look 4 brings three colours
// of its own, and the others keep what is there.
void Frame_Zol::setFrameStyle(int v) {
    frameStyle_ = v;
    markChanged(QStringLiteral("FrameStyle"));
    // The colours that come with a look are set under one lock, so one paint follows.
    refreshLocked_ = true;
    if (v == kwFrame_TolvanStyle || v == kwFrame_Messenger) {
        ApplyTheme(themeColor_);
    } else if (v == kwFrame_Windows) {
        // The low byte is red, so 0xE0FFFF means red 255, green 255, blue 224.
        setBackFrameColor(0xE0FFFF);
        setBackTitleColor(0xB0EFF0);
        setBorderColor(0);
    }
    refreshLocked_ = false;
    Refresh();
}

// The theme's border and BackFrameColor replace the present ones whatever the look.
// PropertyChanged comes for those two first, then for ThemeColor.
void Frame_Zol::setThemeColor(int v) {
    themeColor_ = v;
    ApplyTheme(v);
    markChanged(QStringLiteral("ThemeColor"));
    Refresh();
}

void Frame_Zol::setBackColor(ColorLong v) {
    backColor_ = v;
    markChanged(QStringLiteral("BackColor"));
    // clearSurface fills with surfaceBack_, not with backColor_, so this has to be set first.
    surfaceBack_ = v;
    clearSurface();
    Refresh();
}

// Picks three colours for a theme and keeps two of them as themeBase_ and themeLight_. The border
// and BackFrameColor go through their setters, which announce them but do not paint under the
// lock. Nothing is painted on leaving either, so the caller has to call Refresh.
void Frame_Zol::ApplyTheme(int theme) {
    refreshLocked_ = true;
    ColorLong border;
    switch (theme) {
        case kwFrameThemeSilver:
            themeBase_ = gdi::rgb(153, 151, 180), themeLight_ = gdi::rgb(244, 244, 251);
            border = gdi::rgb(75, 75, 111);
            break;
        case kwFrameThemeOlive:
            themeBase_ = gdi::rgb(181, 197, 143), themeLight_ = gdi::rgb(247, 249, 225);
            border = gdi::rgb(63, 93, 56);
            break;
        case kwFrameThemeVisual2005:
            themeBase_ = gdi::rgb(194, 194, 171), themeLight_ = gdi::rgb(248, 248, 242);
            border = gdi::rgb(145, 145, 115);
            break;
        case kwFrameThemeNorton2005:
            themeBase_ = gdi::rgb(217, 172, 1), themeLight_ = gdi::rgb(255, 239, 165);
            border = gdi::rgb(117, 91, 30);
            break;
        // Blue, and also a number without a case, such as 4, so border has a value on every path.
        default:
            themeBase_ = gdi::rgb(129, 169, 226), themeLight_ = gdi::rgb(221, 236, 254);
            border = gdi::rgb(0, 0, 128);
            break;
    }
    setBorderColor(border);
    setBackFrameColor(themeBase_);
    refreshLocked_ = false;
}

void Frame_Zol::clearSurface() {
    // A QImage with a zero side is null and could not be filled, so a frame of 0 by 50 gets a
    // picture of 1 by 50.
    if (surface_.size() != size() || surface_.isNull())
        surface_ = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    surface_.fill(gdi::toQRgb(surfaceBack_));
    update();
}

void Frame_Zol::ReadProperties(const PropertyBag& bag) {
    const QVariant font = bag.ReadProperty(QStringLiteral("Font"), formFont());
    // A stored value that cannot be turned into a font gives the form's font as well.
    font_ = font.canConvert<QFont>() ? font.value<QFont>() : formFont();
    caption_ = bag.ReadProperty(QStringLiteral("Caption"), kStartCaption).toString();
    tiengViet_ = bag.ReadProperty(QStringLiteral("TiengViet"), true).toBool();
    frameStyle_ = bag.ReadProperty(QStringLiteral("FrameStyle"), 0).toInt();
    alignmentText_ = bag.ReadProperty(QStringLiteral("AlignmentText"), 0).toInt();
    shadowText_ = bag.ReadProperty(QStringLiteral("ShadowText"), true).toBool();
    shadowColor_ = colorOf(bag.ReadProperty(QStringLiteral("ShadowColor"), 0xFFFFFF));
    themeColor_ = bag.ReadProperty(QStringLiteral("ThemeColor"), 0).toInt();
    // ApplyTheme writes borderColor_ and backFrameColor_, which the reads below replace; what
    // lasts from it is themeBase_ and themeLight_. Run after those reads, it would overwrite the
    // saved colours.
    if (frameStyle_ == kwFrame_TolvanStyle || frameStyle_ == kwFrame_Messenger)
        ApplyTheme(themeColor_);
    // Colours stored with the frame win over those of its theme.
    borderColor_ = colorOf(bag.ReadProperty(QStringLiteral("BorderColor"), 0));
    backTitleColor_ = colorOf(bag.ReadProperty(QStringLiteral("BackTitleColor"), 0xC0FFFF));
    foreTitleColor_ = colorOf(bag.ReadProperty(QStringLiteral("ForeTitleColor"), 0));
    backFrameColor_ = colorOf(bag.ReadProperty(QStringLiteral("BackFrameColor"), 0xE0FFFF));
    titleHeight_ = short(bag.ReadProperty(QStringLiteral("TitleHeight"), 29).toInt());
    roundCorner_ = bag.ReadProperty(QStringLiteral("RoundCorner"), true).toBool();
    backColor_ = colorOf(
        bag.ReadProperty(QStringLiteral("BackColor"), gdi::systemColor(gdi::COLOR_BTNFACE)));
    borderGradientWidth_ = bag.ReadProperty(QStringLiteral("BorderGradientWidth"), 7).toInt();
    gradientOutColor_ = colorOf(bag.ReadProperty(QStringLiteral("GradientOutColor"), 0));
    gradientInColor_ = colorOf(bag.ReadProperty(QStringLiteral("GradientInColor"), 0xFFFFFF));
    Refresh();
}

// Each key is written with the same default that ReadProperties passes for it, such as 29 for
// TitleHeight. The two lists have to change together, or a value equal to the default may not
// survive saving and loading.
void Frame_Zol::WriteProperties(PropertyBag& bag) const {
    bag.WriteProperty(QStringLiteral("Font"), font_, formFont());
    bag.WriteProperty(QStringLiteral("Caption"), caption_, kStartCaption);
    bag.WriteProperty(QStringLiteral("TiengViet"), tiengViet_, true);
    bag.WriteProperty(QStringLiteral("FrameStyle"), frameStyle_, 0);
    bag.WriteProperty(QStringLiteral("AlignmentText"), alignmentText_, 0);
    bag.WriteProperty(QStringLiteral("ShadowText"), shadowText_, true);
    bag.WriteProperty(QStringLiteral("ShadowColor"), qint32(shadowColor_), 0xFFFFFF);
    bag.WriteProperty(QStringLiteral("ThemeColor"), themeColor_, 0);
    bag.WriteProperty(QStringLiteral("BorderColor"), qint32(borderColor_), 0);
    bag.WriteProperty(QStringLiteral("BackTitleColor"), qint32(backTitleColor_), 0xC0FFFF);
    bag.WriteProperty(QStringLiteral("ForeTitleColor"), qint32(foreTitleColor_), 0);
    bag.WriteProperty(QStringLiteral("BackFrameColor"), qint32(backFrameColor_), 0xE0FFFF);
    bag.WriteProperty(QStringLiteral("TitleHeight"), titleHeight_, 29);
    bag.WriteProperty(QStringLiteral("RoundCorner"), roundCorner_, true);
    bag.WriteProperty(QStringLiteral("BackColor"), qint32(backColor_),
                      qint32(gdi::systemColor(gdi::COLOR_BTNFACE)));
    bag.WriteProperty(QStringLiteral("BorderGradientWidth"), borderGradientWidth_, 7);
    bag.WriteProperty(QStringLiteral("GradientOutColor"), qint32(gradientOutColor_), 0);
    bag.WriteProperty(QStringLiteral("GradientInColor"), qint32(gradientInColor_), 0xFFFFFF);
}

void Frame_Zol::resizeEvent(QResizeEvent*) {
    try {
        Refresh();
    } catch (const platform::errors::Error&) {
        // A window's resize has no caller to hear of it; the picture keeps what was drawn.
    }
}

void Frame_Zol::mousePressEvent(QMouseEvent* e) {
    // These are plain locals because the signals take references; a slot may write to them, but
    // nothing is read back.
    short button = corvalen::mouseButtonOf(*e), shift = corvalen::shiftOf(e->modifiers());
    float X = float(e->position().x()), Y = float(e->position().y());
    pressedHere_ = true;
    // A press that secondPress_ takes for the second one is not announced, and inDoubleClick_
    // keeps its value for the release that follows.
    if (secondPress_.isSecond(*e)) return;
    inDoubleClick_ = false;
    emit MouseDown(button, shift, X, Y);
}

// Qt sends this in place of the second press, so a double click normally gives MouseDown, MouseUp,
// Click, DblClick, MouseUp, with no second Click.
void Frame_Zol::mouseDoubleClickEvent(QMouseEvent*) {
    pressedHere_ = true;
    inDoubleClick_ = true;
    emit DblClick();
}

void Frame_Zol::mouseMoveEvent(QMouseEvent* e) {
    short button = corvalen::mouseButtonsOf(*e), shift = corvalen::shiftOf(e->modifiers());
    float X = float(e->position().x()), Y = float(e->position().y());
    emit MouseMove(button, shift, X, Y);
}

void Frame_Zol::mouseReleaseEvent(QMouseEvent* e) {
    short button = corvalen::mouseButtonOf(*e), shift = corvalen::shiftOf(e->modifiers());
    float X = float(e->position().x()), Y = float(e->position().y());
    emit MouseUp(button, shift, X, Y);
    // A click needs a press that began here, no double click under way, no button still down and
    // the pointer over the frame. Qt's buttons() no longer includes the one just released.
    const bool click = pressedHere_ && !inDoubleClick_ && e->buttons() == Qt::NoButton &&
                       rect().contains(e->position().toPoint());
    // Both flags are reset before Click is emitted, so a slot that runs its own event loop finds
    // the press finished.
    pressedHere_ = false;
    inDoubleClick_ = false;
    if (click) emit Click();
}
