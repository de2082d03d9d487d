/*
 * Declares the frame's properties and signals and the state behind them. Setters have side
 * effects, so their order matters: setThemeColor, and setFrameStyle for some looks, replace
 * BorderColor and BackFrameColor, and a colour of one's own has to be set after them. The private
 * fields fall into saved properties, drawing state, and the mouse state that decides whether a
 * release is a Click.
 */
#pragma once
// The library's captioned frame: a container drawn in one of seven looks, from a plain
// etched group box to rounded gradient panels with a title, two of them coloured by one of
// five themes. Its caption is Unicode text, typed the VNI way if wished.
#include <QFont>
#include <QString>

#include "controls/control_frame.h"
#include "controls/property_bag.h"
#include "controls/second_press.h"
#include "platform/ui/gdi/dc.h"

class Frame_Zol : public corvalen::ZolControl {
    Q_OBJECT
    Q_PROPERTY(QFont Font READ Font WRITE setFont)
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(int FrameStyle READ FrameStyle WRITE setFrameStyle)
    Q_PROPERTY(int AlignmentText READ AlignmentText WRITE setAlignmentText)
    Q_PROPERTY(bool ShadowText READ ShadowText WRITE setShadowText)
    Q_PROPERTY(int ShadowColor READ ShadowColor WRITE setShadowColor)
    Q_PROPERTY(int ThemeColor READ ThemeColor WRITE setThemeColor)
    Q_PROPERTY(int BorderColor READ BorderColor WRITE setBorderColor)
    Q_PROPERTY(int BackTitleColor READ BackTitleColor WRITE setBackTitleColor)
    Q_PROPERTY(int ForeTitleColor READ ForeTitleColor WRITE setForeTitleColor)
    Q_PROPERTY(int BackFrameColor READ BackFrameColor WRITE setBackFrameColor)
    Q_PROPERTY(short TitleHeight READ TitleHeight WRITE setTitleHeight)
    Q_PROPERTY(bool RoundCorner READ RoundCorner WRITE setRoundCorner)
    Q_PROPERTY(int BackColor READ BackColor WRITE setBackColor)
    Q_PROPERTY(qint32 BorderGradientWidth READ BorderGradientWidth WRITE setBorderGradientWidth)
    Q_PROPERTY(int GradientOutColor READ GradientOutColor WRITE setGradientOutColor)
    Q_PROPERTY(int GradientInColor READ GradientInColor WRITE setGradientInColor)

public:
    using ColorLong = platform::gdi::ColorLong;

    // These numbers are saved as FrameStyle, so changing one would change the look of stored
    // frames. 3 and 5 are coloured from the theme and 4 brings fixed colours.
    enum E_FrameStyle : int {
        kwFrame_Standard = 0,
        kwFrame_Standard2 = 1,
        kwFrame_Gradiant = 2,
        kwFrame_TolvanStyle = 3,
        kwFrame_Windows = 4,
        kwFrame_Messenger = 5,
        kwFrame_None = 6,
    };
    // The number 4 has no name here; ApplyTheme gives it the blue colours, as it does other
    // unlisted numbers.
    enum E_FrameThemeColor : int {
        kwFrameThemeBlue = 0,
        kwFrameThemeSilver = 1,
        kwFrameThemeOlive = 2,
        kwFrameThemeVisual2005 = 3,
        kwFrameThemeNorton2005 = 5,
    };
    // Saved as AlignmentText. A new frame is centred, while loading uses 0, left, as the default.
    enum E_FrameAlignmentText : int {
        kwFrameAlign_Left = 0,
        kwFrameAlign_Right = 1,
        kwFrameAlign_Center = 2,
    };

    // A new frame starts in look 3 with the blue theme's border, a white BackFrameColor and a
    // title height of 29.
    explicit Frame_Zol(QWidget* parent = nullptr);

    QFont Font() const { return font_; }
    void setFont(const QFont& v);
    QString Caption() const { return caption_; }
    void setCaption(const QString& v);
    int FrameStyle() const { return frameStyle_; }
    void setFrameStyle(int v);
    int AlignmentText() const { return alignmentText_; }
    void setAlignmentText(int v);
    bool ShadowText() const { return shadowText_; }
    void setShadowText(bool v);
    ColorLong ShadowColor() const { return shadowColor_; }
    void setShadowColor(ColorLong v);
    int ThemeColor() const { return themeColor_; }
    void setThemeColor(int v);
    ColorLong BorderColor() const { return borderColor_; }
    void setBorderColor(ColorLong v);
    ColorLong BackTitleColor() const { return backTitleColor_; }
    void setBackTitleColor(ColorLong v);
    ColorLong ForeTitleColor() const { return foreTitleColor_; }
    void setForeTitleColor(ColorLong v);
    ColorLong BackFrameColor() const { return backFrameColor_; }
    void setBackFrameColor(ColorLong v);
    short TitleHeight() const { return titleHeight_; }
    void setTitleHeight(short v);
    bool RoundCorner() const { return roundCorner_; }
    void setRoundCorner(bool v);
    ColorLong BackColor() const { return backColor_; }
    void setBackColor(ColorLong v);
    qint32 BorderGradientWidth() const { return borderGradientWidth_; }
    void setBorderGradientWidth(qint32 v);
    ColorLong GradientOutColor() const { return gradientOutColor_; }
    void setGradientOutColor(ColorLong v);
    ColorLong GradientInColor() const { return gradientInColor_; }
    void setGradientInColor(ColorLong v);

    // Redraws the whole frame, unless a setter that changes several properties is busy;
    // an overflow of the title arithmetic comes back as the numbered error 6, Overflow.
    void Refresh() override;

    // Sets the fields without PropertyChanged, except that a themed look announces BorderColor and
    // BackFrameColor by way of ApplyTheme.
    void ReadProperties(const corvalen::PropertyBag& bag);
    void WriteProperties(corvalen::PropertyBag& bag) const;

    // The current theme's two colours, and the colour the surface is cleared to.
    ColorLong themeBaseColor() const { return themeBase_; }
    ColorLong themeLightColor() const { return themeLight_; }
    ColorLong surfaceBackColor() const { return surfaceBack_; }
    // The caption's rectangle at the last paint.
    platform::gdi::Rect captionRect() const { return captionRect_; }
    int paintCount() const { return paints_; }

signals:
    // Comes after the MouseUp of the same release, and for the other buttons as well as the left.
    void Click();
    void DblClick();
    // Button names one button here and in MouseUp, but is a sum in MouseMove, where left and right
    // held give 3. X and Y are measured from the frame's own top left corner.
    void MouseDown(short& Button, short& Shift, float& X, float& Y);
    void MouseMove(short& Button, short& Shift, float& X, float& Y);
    void MouseUp(short& Button, short& Shift, float& X, float& Y);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // The key is the property's name as the host knows it, since it goes out unchanged in
    // PropertyChanged.
    void changed(const char* key);
    void ApplyTheme(int theme);
    void clearSurface();
    void roundedBody(platform::gdi::Dc& dc, bool keepFill);

    QFont font_;
    // Kept and saved as typed, before any conversion from VNI.
    QString caption_;
    int frameStyle_ = 0;
    int alignmentText_ = 0;
    bool shadowText_ = false;
    ColorLong shadowColor_ = 0;
    int themeColor_ = 0;
    ColorLong borderColor_ = 0;
    ColorLong backTitleColor_ = 0;
    ColorLong foreTitleColor_ = 0;
    ColorLong backFrameColor_ = 0;
    short titleHeight_ = 0;
    bool roundCorner_ = false;
    // The BackColor property as saved; setBackColor also copies it to surfaceBack_, which
    // clearSurface uses.
    ColorLong backColor_ = 0;
    qint32 borderGradientWidth_ = 0;
    ColorLong gradientOutColor_ = 0;
    ColorLong gradientInColor_ = 0;

    // A plain flag, not a count: setFrameStyle and ApplyTheme clear it on leaving, also when their
    // caller had set it.
    bool refreshLocked_ = false;
    // ApplyTheme copies this to backFrameColor_ too, but a later setBackFrameColor changes only
    // that one.
    ColorLong themeBase_ = 0;
    ColorLong themeLight_ = 0;
    // Has no initial value here; the constructor gives it the system's button-face colour.
    ColorLong surfaceBack_;
    platform::gdi::Rect captionRect_;
    int paints_ = 0;
    // True from a press on the frame to the next release. Without it, a release whose press was
    // never seen here could count as a Click.
    bool pressedHere_ = false;
    // Set by a double click and cleared by the release after it, which for that reason gives no
    // Click.
    bool inDoubleClick_ = false;
    corvalen::SecondPress secondPress_;
};
