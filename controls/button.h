#pragma once
// The library's push button: a caption typed the VNI way and shown as Unicode, an optional
// picture beside, above or below it, and its own looks for normal, focused, hot, pressed
// and disabled. Hosts handle its Click.
//
// Pictures are images; one with an alpha channel is an icon and is drawn through its own
// mask, any other is a bitmap that may have a colour keyed out.
#include <QFont>
#include <QImage>
#include <QString>

#include "controls/control_frame.h"
#include "controls/property_bag.h"
#include "controls/second_press.h"
#include "platform/ui/gdi/dc.h"

class Button_Zol : public corvalen::ZolControl {
    Q_OBJECT
    Q_PROPERTY(int ButtonStyle READ ButtonStyle WRITE setButtonStyle)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabledProperty)
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(QString CaptionTV READ CaptionTV)
    Q_PROPERTY(int Forecolor READ Forecolor WRITE setForecolor)
    Q_PROPERTY(int ShadowColor READ ShadowColor WRITE setShadowColor)
    Q_PROPERTY(bool Shadow READ Shadow WRITE setShadow)
    Q_PROPERTY(int AlignmentText READ AlignmentText WRITE setAlignmentText)
    Q_PROPERTY(QFont Font READ Font WRITE setFont)
    Q_PROPERTY(QImage Picture READ Picture WRITE setPicture)
    Q_PROPERTY(int AlignmentPicture READ AlignmentPicture WRITE setAlignmentPicture)
    Q_PROPERTY(int PictureSize READ PictureSize WRITE setPictureSize)
    Q_PROPERTY(bool TransPicture READ TransPicture WRITE setTransPicture)
    Q_PROPERTY(int TransColor READ TransColor WRITE setTransColor)
    Q_PROPERTY(qint32 PictureWidth READ PictureWidth WRITE setPictureWidth)
    Q_PROPERTY(qint32 PictureHeight READ PictureHeight WRITE setPictureHeight)

public:
    using ColorLong = platform::gdi::ColorLong;

    enum E_ButtonStyle : int { btXP = 0 };
    enum E_Alignment : int { aLeft = 0, aRight = 1, aCenter = 2 };
    enum E_AlignmentPicture : int {
        eLeft = 0,
        eRight = 1,
        eCenter = 2,
        eTopCenter = 3,
        eBottomCenter = 4
    };
    enum E_PictureSize : int {
        e_16x16 = 0,
        e_32x32 = 1,
        e_64x64 = 2,
        e_FullStretch = 3,
        e_ScaleStrech = 4,
        e_Custom = 5
    };

    explicit Button_Zol(QWidget* parent = nullptr);

    int ButtonStyle() const { return buttonStyle_; }
    void setButtonStyle(int v);
    bool Enabled() const { return enabled_; }
    void setEnabledProperty(bool v);
    QString Caption() const { return caption_; }
    void setCaption(const QString& v);
    QString CaptionTV() const { return captionTV_; }
    ColorLong Forecolor() const { return forecolor_; }
    void setForecolor(ColorLong v);
    ColorLong ShadowColor() const { return shadowColor_; }
    void setShadowColor(ColorLong v);
    bool Shadow() const { return shadow_; }
    void setShadow(bool v);
    int AlignmentText() const { return alignmentText_; }
    void setAlignmentText(int v);
    QFont Font() const { return font_; }
    void setFont(const QFont& v);
    QImage Picture() const { return picture_; }
    void setPicture(const QImage& v);
    int AlignmentPicture() const { return alignmentPicture_; }
    void setAlignmentPicture(int v);
    int PictureSize() const { return pictureSize_; }
    void setPictureSize(int v);
    bool TransPicture() const { return transPicture_; }
    void setTransPicture(bool v);
    ColorLong TransColor() const { return transColor_; }
    void setTransColor(ColorLong v);
    qint32 PictureWidth() const { return pictureWidth_; }
    void setPictureWidth(qint32 v);
    qint32 PictureHeight() const { return pictureHeight_; }
    void setPictureHeight(qint32 v);

    void Refresh() override { PaintButton(); }

    void ReadProperties(const corvalen::PropertyBag& bag);
    void WriteProperties(corvalen::PropertyBag& bag) const;

    // Drawing helpers hosts may call; their errors (overflow, division by zero) come back
    // as the numbered error the platform raises (platform::errors::Error).
    // Fits WSrc x HSrc into WDes x HDes keeping its proportions.
    void SignPic(qint32& WSrc, qint32& HSrc, qint32& WDes, qint32& HDes, qint32& WResult,
                 qint32& HResult);
    // The pixel and its mirror images in the other three corners.
    void PSetR(short X, short Y, ColorLong Color);
    // A gradient along a row from x1 up to x2, and down a column from y1 up to y2.
    void LineXG(short x1, short Y, short x2, ColorLong c1, ColorLong C2);
    void LineYG(short X, short y1, short y2, ColorLong c1, ColorLong C2);

    // The host hands the button its access key (or Enter as the default button, Esc as
    // the cancel button): it clicks.
    void AccessKeyPress();
    // The host reports that one of its ambient properties changed.
    void AmbientChanged(const QString& name);

    int hoverState() const { return hoverState_; }
    bool hasFocusLook() const { return hasFocus_; }
    QRect pictureLayout() const { return QRect(picLeft_, picTop_, picWidth_, picHeight_); }

signals:
    void Click();
    void MouseDown(short& Button, short& Shift, float& X, float& Y);
    void MouseMove(short& Button, short& Shift, float& X, float& Y);
    void MouseUp(short& Button, short& Shift, float& X, float& Y);
    void MouseLeave(short& Button, short& Shift, float& X, float& Y);
    void KeyDown(short& KeyCode, short& Shift);
    void KeyPress(short& KeyAscii);
    void KeyUp(short& KeyCode, short& Shift);
    // A beep was sounded for an ambient change.
    void beeped();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void changed(const char* key);
    void PaintButton();
    void DrawButtonFace(int style, int look);
    void DrawXPFace(int look);
    void DrawButtonPicture(int look);
    void DrawButtonCaption(int look);
    void press(short button, short shift, float X, float Y);
    void release(short button, short shift, float X, float Y);
    void clickNotification();

    int buttonStyle_ = btXP;
    bool enabled_ = true;
    QString caption_;
    QString captionTV_;
    ColorLong forecolor_ = 0;
    ColorLong shadowColor_ = 0xFFFFFF;
    bool shadow_ = true;
    int alignmentText_ = aCenter;
    QFont font_;
    QImage picture_;
    int alignmentPicture_ = eLeft;
    int pictureSize_ = e_16x16;
    bool transPicture_ = false;
    ColorLong transColor_ = 0;
    qint32 pictureWidth_ = 0;
    qint32 pictureHeight_ = 0;

    ColorLong surfaceBack_;
    int hoverState_ = eMouseLeaving;
    bool hasFocus_ = false;
    int pressButton_ = 0;
    bool spaceHeld_ = false;
    qint32 picLeft_ = 0, picTop_ = 0, picWidth_ = 0, picHeight_ = 0;
    bool pressedHere_ = false;
    bool inDoubleClick_ = false;
    corvalen::SecondPress secondPress_;
};
