/*
 * Holds a label's look in plain fields and hands them to one update path that measures, paints and
 * reports. Getters return the fields as they are, while setters pass through the private changed
 * to UpdateLabel, so assigning a field alone leaves the picture and the change marks behind. The
 * picture surface_ and the text conversion are inherited. Painting also writes back: it sets
 * lineCount_ and, for some border styles, borderSize_.
 */
#pragma once
// The library's text label: one Unicode text, typed the VNI way if wished, sized to its
// text on request, on a plain or gradient ground, with a border or an outline round the
// letters, shaded shadow layers, and a see-through ground.
#include <QFont>
#include <QString>

#include "controls/control_frame.h"
#include "controls/property_bag.h"
#include "controls/second_press.h"
#include "platform/ui/gdi/dc.h"

// Colours and styles are plain integers, and the style setters take any number; one outside its
// enum falls back to a default when painted. The properties name no NOTIFY signal, so observers
// rely on Change.
class Label_Zol : public corvalen::ZolControl {
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE setText)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)
    Q_PROPERTY(int BackColor READ BackColor WRITE setBackColor)
    Q_PROPERTY(int Forecolor READ Forecolor WRITE setForecolor)
    Q_PROPERTY(int BorderColor READ BorderColor WRITE setBorderColor)
    Q_PROPERTY(int BorderSize READ BorderSize WRITE setBorderSize)
    Q_PROPERTY(QFont Font READ Font WRITE setFont)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE setWordWrap)
    Q_PROPERTY(int BorderStyle READ BorderStyle WRITE setBorderStyle)
    Q_PROPERTY(bool Transparent READ Transparent WRITE setTransparent)
    Q_PROPERTY(int EdgeSpace READ EdgeSpace WRITE setEdgeSpace)
    Q_PROPERTY(int OutlineColor READ OutlineColor WRITE setOutlineColor)
    Q_PROPERTY(bool Shadow READ Shadow WRITE setShadow)
    Q_PROPERTY(short ShadowDepth READ ShadowDepth WRITE setShadowDepth)
    Q_PROPERTY(int ShadowStyle READ ShadowStyle WRITE setShadowStyle)
    Q_PROPERTY(int ShadowColorStart READ ShadowColorStart WRITE setShadowColorStart)
    Q_PROPERTY(int ShadowColorEnd READ ShadowColorEnd WRITE setShadowColorEnd)
    Q_PROPERTY(int Alignment READ Alignment WRITE setAlignment)
    Q_PROPERTY(int BackColorStyle READ BackColorStyle WRITE setBackColorStyle)
    Q_PROPERTY(
        int GradientBackColorStyle READ GradientBackColorStyle WRITE setGradientBackColorStyle)
    Q_PROPERTY(
        int GradientBackColorStart READ GradientBackColorStart WRITE setGradientBackColorStart)
    Q_PROPERTY(int GradientBackColorEnd READ GradientBackColorEnd WRITE setGradientBackColorEnd)
    Q_PROPERTY(qint32 hdc READ hdc)
    Q_PROPERTY(qint32 LineCount READ LineCount)

public:
    using ColorLong = platform::gdi::ColorLong;

    // The numbers are stored in property bags and must stay as they are. BorderSize counts in the
    // text's position for any style, None included. Painting Border3D or Frame1 sets BorderSize to
    // 2, and Frame2 sets it to 3.
    enum E_BorderStyle : int {
        None = 0,
        Flat = 1,
        Outline = 2,
        Border3D = 3 /* "3D" */,
        Frame1 = 4,
        Frame2 = 5
    };
    // Names the corner the layers lean to. The text gives way in the opposite direction: sLeftTop
    // with depth 2 moves it 2 px right and down, while sRightBottom leaves it in place.
    enum E_ShadowStyle : int { sLeftTop = 0, sRightTop = 1, sLeftBottom = 2, sRightBottom = 3 };
    // A number other than aLeft and aRight centres the text.
    enum E_Alignment : int { aLeft = 0, aRight = 1, aCenter = 2 };
    // The gradient shows only for aGradientColor with Transparent off.
    enum E_BackColorStyle : int { aSingleColor = 0, aGradientColor = 1 };
    // For aCenterToLeftRight and aCenterToTopBottom the start colour lies in the middle and the
    // end colour at both edges.
    enum E_GradientBackColorStyle : int {
        aLeftToRight = 0,
        aRightToLeft = 1,
        aTopToBottom = 2,
        aBottomToTop = 3,
        aLeftTopToRightBottom = 4,
        aLeftBottomToRightTop = 5,
        aCenterToLeftRight = 6,
        aCenterToTopBottom = 7,
        aCenterToLeftTopNRightBottom = 8,
        aCenterToLeftBottomNRightTop = 9,
    };

    explicit Label_Zol(QWidget* parent = nullptr);

    // The text as set, before any conversion for display.
    QString Text() const { return text_; }
    void setText(const QString& v);
    bool AutoSize() const { return autoSize_; }
    void setAutoSize(bool v);
    ColorLong BackColor() const { return backColor_; }
    void setBackColor(ColorLong v);
    ColorLong Forecolor() const { return forecolor_; }
    void setForecolor(ColorLong v);
    ColorLong BorderColor() const { return borderColor_; }
    void setBorderColor(ColorLong v);
    // May differ from the value last set, since painting some border styles overwrites it.
    qint32 BorderSize() const { return borderSize_; }
    void setBorderSize(qint32 v);
    QFont Font() const { return font_; }
    void setFont(const QFont& v);
    bool WordWrap() const { return wordWrap_; }
    void setWordWrap(bool v);
    int BorderStyle() const { return borderStyle_; }
    void setBorderStyle(int v);
    bool Transparent() const { return transparent_; }
    void setTransparent(bool v);
    qint32 EdgeSpace() const { return edgeSpace_; }
    void setEdgeSpace(qint32 v);
    ColorLong OutlineColor() const { return outlineColor_; }
    void setOutlineColor(ColorLong v);
    bool Shadow() const { return shadow_; }
    void setShadow(bool v);
    short ShadowDepth() const { return shadowDepth_; }
    void setShadowDepth(short v);
    int ShadowStyle() const { return shadowStyle_; }
    void setShadowStyle(int v);
    ColorLong ShadowColorStart() const { return shadowColorStart_; }
    void setShadowColorStart(ColorLong v);
    ColorLong ShadowColorEnd() const { return shadowColorEnd_; }
    void setShadowColorEnd(ColorLong v);
    int Alignment() const { return alignment_; }
    void setAlignment(int v);
    int BackColorStyle() const { return backColorStyle_; }
    void setBackColorStyle(int v);
    int GradientBackColorStyle() const { return gradientStyle_; }
    void setGradientBackColorStyle(int v);
    ColorLong GradientBackColorStart() const { return gradientStart_; }
    void setGradientBackColorStart(ColorLong v);
    ColorLong GradientBackColorEnd() const { return gradientEnd_; }
    void setGradientBackColorEnd(ColorLong v);
    // A number that stands for the drawing surface, for hosts that pass it on.
    qint32 hdc() const { return Hwnd() + 1; }
    // Comes from the latest paint: the text's height divided by the height of its first character,
    // and 0 for a text that is empty or only spaces.
    qint32 LineCount() const { return lineCount_; }

    // Repaints from the properties, sizing the label to its text first when AutoSize is on;
    // an arithmetic overflow from extreme sizes is reported as the numbered error 6, Overflow.
    void UpdateLabel();
    // Also measures again under AutoSize and emits Change.
    void Refresh() override { UpdateLabel(); }

    // Gives absent properties their defaults and updates once; an overflow from that update
    // reaches the caller.
    void ReadProperties(const corvalen::PropertyBag& bag);
    void WriteProperties(corvalen::PropertyBag& bag) const;

    // The height of the text drawn into `r` on `dc`, 0 when it is empty or spaces only.
    int DrawLabelText(platform::gdi::Dc& dc, const QString& text, const platform::gdi::Rect& r,
                      bool wordWrap) const;

signals:
    // Emitted at the end of UpdateLabel, so also for a repaint without a new value, and twice when
    // AutoSize changes the size.
    void Change();
    void Click();
    void DblClick();
    // Positions are in the label's own pixels. The arguments refer to the handler's locals: a slot
    // can change what later slots see, but not how the event is handled.
    void MouseDown(short& Button, short& Shift, float& X, float& Y);
    void MouseMove(short& Button, short& Shift, float& X, float& Y);
    void MouseUp(short& Button, short& Shift, float& X, float& Y);
    // Sent in place of MouseMove for a move that finds the pointer outside.
    void MouseLeave(short& Button, short& Shift, float& X, float& Y);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void changed(const char* key);
    // Replaces surface_, sets lineCount_ and may set borderSize_, so a getter read after it can
    // differ from before.
    void PaintLabel(const QString& text);
    // Swallows its errors, so a failing gradient does not stop the rest of the paint.
    void PaintGradientBack(platform::gdi::Dc& dc, int style);
    // `r` is the place of the text itself; the layers are offset from it.
    void DrawTextShadow(platform::gdi::Dc& dc, const QString& text, const platform::gdi::Rect& r);
    // Uses the text colour already set on `dc` and draws the text (2n + 1) squared times, which is
    // 9 for a thickness of 1.
    void DrawTextOutline(platform::gdi::Dc& dc, const QString& text, const platform::gdi::Rect& r,
                         int n);
    // On return UpdateLabel has run for a new size, whether the label is shown or hidden.
    void applySize(int w, int h);

    // These starting values belong to a label made in code; ReadProperties has its own defaults.
    // Transparent, Shadow and GradientBackColorEnd differ between the two, so an untouched new
    // label stores them on saving.
    QString text_ = QStringLiteral("Nha4n");
    bool autoSize_ = false;
    ColorLong backColor_ = platform::gdi::systemColor(platform::gdi::COLOR_BTNFACE);
    ColorLong forecolor_ = 0;
    ColorLong borderColor_ = 0;
    qint32 borderSize_ = 1;
    // Gets its value in the constructor body.
    QFont font_;
    bool wordWrap_ = false;
    int borderStyle_ = None;
    bool transparent_ = false;
    qint32 edgeSpace_ = 1;
    ColorLong outlineColor_ = 0xFFFFFF;
    bool shadow_ = true;
    short shadowDepth_ = 1;
    int shadowStyle_ = sLeftTop;
    ColorLong shadowColorStart_ = 0;
    ColorLong shadowColorEnd_ = 0xFFFFFF;
    int alignment_ = aLeft;
    int backColorStyle_ = aSingleColor;
    int gradientStyle_ = aLeftToRight;
    ColorLong gradientStart_ = 0;
    ColorLong gradientEnd_ = 0;
    qint32 lineCount_ = 0;
    // Set by a press and cleared by the release, so a release without a press on the label makes
    // no Click.
    bool pressedHere_ = false;
    // True from the double click until the release that ends it.
    bool inDoubleClick_ = false;
    corvalen::SecondPress secondPress_;
};
