#pragma once
// The main program's progress bar: a percentage drawn in one of ten styles into an image of
// its own, with the percentage (or "Searching..") written over it.
#include <QFont>
#include <QImage>
#include <QWidget>

#include <cstdint>

#include "platform/ui/control_support/control_support.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/property_bag/property_bag.h"

namespace drawn {

using platform::gdi::ColorLong;
using platform::gdi::Dc;
using platform::gdi::Rect;

// Everything one repaint of the bar reads, and the rectangles it leaves behind.
struct XpProgressState {
    ColorLong Color = 0;  // always held translated
    std::int32_t Max = 100;
    std::int32_t Min = 0;
    std::int32_t Percent = 0;
    bool ShowText = false;
    std::int32_t Scrolling = 0;
    std::int32_t Orientation = 0;
    std::int32_t BrushStyle = 0;
    QImage Image;
    QFont Font;

    Rect ClientRect, BarRect, TextRect;
    int SegmentWidth = 0, SegmentGap = 0;
};

// The colour helpers of the bar's drawing.
ColorLong TranslateColor(ColorLong c);
ColorLong Lighten(ColorLong c, int amount);
ColorLong Blend(ColorLong c1, ColorLong c2, int weight);

// A line from (X, y) that stops one pixel short of (Width, Height).
void DrawLine(int X, int y, int Width, int Height, Dc& cHdc, ColorLong Color);
// n + 1 lines from the end colour to the start colour, vertical when bH (n = X2, lines
// from y to Y2) else horizontal (n = Y2, lines from X to X2). The colours come back
// translated.
void DrawGradient(ColorLong& lEndColor, ColorLong& lStartcolor, int X, int y, int X2, int Y2,
                  Dc& hDC, bool& bH);

// One complete repaint of a W x H bar: background, style, caption. Clamps Percent to 100.
void PaintXpProgressBar(Dc& dc, int W, int H, XpProgressState& s);
// The style drawing alone, between background and caption.
void DrawXpStyle(Dc& dc, int W, int H, XpProgressState& s);
void DrawXpCaption(Dc& dc, int W, int H, XpProgressState& s);

}  // namespace drawn

class XP_ProgressBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Color READ Color WRITE setColor)
    Q_PROPERTY(int Max READ Max WRITE setMax)
    Q_PROPERTY(int Min READ Min WRITE setMin)
    Q_PROPERTY(int Orientation READ Orientation WRITE setOrientation)
    Q_PROPERTY(int Scrolling READ Scrolling WRITE setScrolling)
    Q_PROPERTY(bool ShowText READ ShowText WRITE setShowText)
    Q_PROPERTY(int Value READ Value WRITE setValue)
    Q_PROPERTY(int BrushStyle READ BrushStyle WRITE setBrushStyle)
    Q_PROPERTY(QImage Image READ Image WRITE setImage)
    Q_PROPERTY(QFont Font READ Font WRITE setFontObject)

public:
    explicit XP_ProgressBar(QWidget* parent = nullptr);

    void DrawProgressBar();
    void DrawLine(int X, int y, int Width, int Height, drawn::Dc& cHdc, drawn::ColorLong Color);
    void DrawGradient(drawn::ColorLong& lEndColor, drawn::ColorLong& lStartcolor, int X, int y,
                      int X2, int Y2, drawn::Dc& hDC, bool& bH);
    // Copies a block of the bar's picture to hDC; a size of 0 or less takes the picture's.
    void pDraw(drawn::Dc& hDC, int xSrc, int ySrc, int WidthSrc, int HeightSrc, int xDst, int yDst);

    int Color() const { return state_.Color; }
    void setColor(int lColor);
    int Max() const { return state_.Max; }
    void setMax(int cMax);
    int Min() const { return state_.Min; }
    void setMin(int cMin);
    int Orientation() const { return state_.Orientation; }
    void setOrientation(int cOrientation);
    int Scrolling() const { return state_.Scrolling; }
    void setScrolling(int lScrolling);
    bool ShowText() const { return state_.ShowText; }
    void setShowText(bool bShowText);
    int Value() const;
    void setValue(int cValue);
    int BrushStyle() const { return state_.BrushStyle; }
    void setBrushStyle(int Style);
    QImage Image() const { return state_.Image; }
    void setImage(const QImage& handle);
    QFont Font() const { return state_.Font; }
    void setFontObject(const QFont& fnt) { state_.Font = fnt; }

    int Percent() const { return state_.Percent; }

    void InitProperties();
    void ReadProperties(const platform::ui::PropertyBag& bag);
    void WriteProperties(platform::ui::PropertyBag& bag) const;

    // The off-screen picture every repaint draws into; it grows with the control and never
    // shrinks.
    const QImage& memoryImage() const { return memory_; }
    // What the control shows: the client-sized part of that picture.
    QImage picture() const;

signals:
    void PropertyChanged(const QString& name);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void rebindDrawingTarget();
    void render();

    drawn::XpProgressState state_;
    QImage memory_;
    bool stale_ = false;
};
