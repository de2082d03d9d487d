#pragma once
// A drawing context over a QImage with GDI's pixel rules: lines leave out their end point,
// rectangles leave out their right and bottom edges, raster operations combine the bits of
// pattern, source and destination, and text is measured and laid out the way DrawText does.
// Every self-drawn control paints through one of these into its own persistent image.
#include <QFont>
#include <QImage>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "platform/ui/gdi/gdi.h"

namespace platform::gdi {

// Ternary raster operations (pattern, source, destination).
enum Rop : std::uint32_t {
    SRCCOPY = 0x00CC0020,
    SRCPAINT = 0x00EE0086,
    SRCAND = 0x008800C6,
    SRCINVERT = 0x00660046,
    SRCERASE = 0x00440328,
    NOTSRCCOPY = 0x00330008,
    NOTSRCERASE = 0x001100A6,
    MERGECOPY = 0x00C000CA,
    MERGEPAINT = 0x00BB0226,
    PATCOPY = 0x00F00021,
    PATPAINT = 0x00FB0A09,
    PATINVERT = 0x005A0049,
    DSTINVERT = 0x00550009,
    BLACKNESS = 0x00000042,
    WHITENESS = 0x00FF0062,
};

// Binary raster operations of pens and filled shapes; the drawing modes of picture boxes
// have the same numbers.
enum Rop2 : int {
    R2_BLACK = 1,
    R2_NOTMERGEPEN = 2,
    R2_MASKNOTPEN = 3,
    R2_NOTCOPYPEN = 4,
    R2_MASKPENNOT = 5,
    R2_NOT = 6,
    R2_XORPEN = 7,
    R2_NOTMASKPEN = 8,
    R2_MASKPEN = 9,
    R2_NOTXORPEN = 10,
    R2_NOP = 11,
    R2_MERGENOTPEN = 12,
    R2_COPYPEN = 13,
    R2_MERGEPENNOT = 14,
    R2_MERGEPEN = 15,
    R2_WHITE = 16,
};

// Combines 24-bit colour values bit by bit.
std::uint32_t applyRop3(std::uint8_t code, std::uint32_t pat, std::uint32_t src, std::uint32_t dst);
std::uint32_t applyRop2(int rop2, std::uint32_t pen, std::uint32_t dst);

// Edges and their sides.
enum : unsigned {
    BDR_RAISEDOUTER = 0x1,
    BDR_SUNKENOUTER = 0x2,
    BDR_RAISEDINNER = 0x4,
    BDR_SUNKENINNER = 0x8,
    EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER,
    EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER,
    EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER,
    EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER,
};
enum : unsigned {
    BF_LEFT = 0x1,
    BF_TOP = 0x2,
    BF_RIGHT = 0x4,
    BF_BOTTOM = 0x8,
    BF_RECT = 0xF,
    BF_MIDDLE = 0x800,
    BF_ADJUST = 0x2000,
};

// DrawText formats.
enum : unsigned {
    DT_TOP = 0x0,
    DT_LEFT = 0x0,
    DT_CENTER = 0x1,
    DT_RIGHT = 0x2,
    DT_VCENTER = 0x4,
    DT_BOTTOM = 0x8,
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_EXPANDTABS = 0x40,
    DT_NOCLIP = 0x100,
    DT_CALCRECT = 0x400,
    DT_NOPREFIX = 0x800,
    DT_END_ELLIPSIS = 0x8000,
};

enum BkMode : int { TRANSPARENT = 1, OPAQUE = 2 };

// Hatch patterns.
enum : int {
    HS_HORIZONTAL = 0,
    HS_VERTICAL = 1,
    HS_FDIAGONAL = 2,
    HS_BDIAGONAL = 3,
    HS_CROSS = 4,
    HS_DIAGCROSS = 5,
};

// A brush: solid, hatched (foreground bits in its colour, the rest in the context's
// background colour unless the background mode is transparent) or a picture tiled from the
// context's origin.
struct Brush {
    enum class Kind { Null, Solid, Hatch, Pattern };
    Kind kind = Kind::Solid;
    ColorLong color = 0;
    int hatch = HS_HORIZONTAL;
    QImage pattern;

    static Brush null() { return Brush{Kind::Null, 0, 0, {}}; }
    static Brush solid(ColorLong c) { return Brush{Kind::Solid, c, 0, {}}; }
    static Brush hatched(int style, ColorLong c) { return Brush{Kind::Hatch, c, style, {}}; }
    static Brush patterned(const QImage& picture);
};

// One corner of a gradient, with 16-bit channels as the platform's vertex carries them.
struct TriVertex {
    int x = 0, y = 0;
    std::uint16_t red = 0, green = 0, blue = 0, alpha = 0;
    static TriVertex of(int x, int y, ColorLong c);
};
enum GradientMode : int { GRADIENT_FILL_RECT_H = 0, GRADIENT_FILL_RECT_V = 1 };

class Dc {
public:
    // Draws into `image`, which must outlive the context; it is converted to a 32-bit
    // format first when it has another.
    explicit Dc(QImage& image);

    QImage& image() { return *image_; }
    const QImage& image() const { return *image_; }
    int width() const { return image_->width(); }
    int height() const { return image_->height(); }

    // State. Colours are colour longs and are translated when used.
    void setPen(ColorLong c, bool null = false) { penColor_ = c, nullPen_ = null; }
    ColorLong penColor() const { return penColor_; }
    void setBrush(const Brush& b);
    const Brush& brush() const { return brush_; }
    void setRop2(int rop2) { rop2_ = rop2; }
    int rop2() const { return rop2_; }
    ColorLong setTextColor(ColorLong c);
    ColorLong textColor() const { return textColor_; }
    void setBkColor(ColorLong c) { bkColor_ = c; }
    ColorLong bkColor() const { return bkColor_; }
    void setBkMode(int mode) { bkMode_ = mode; }
    int bkMode() const { return bkMode_; }
    void setFont(const QFont& f) { font_ = f; }
    const QFont& font() const { return font_; }

    // Pixels. Reading outside the image gives -1, as the platform's invalid colour.
    void setPixel(int x, int y, ColorLong c);
    ColorLong pixel(int x, int y) const;

    // Lines with the current pen and binary raster operation; the end point is left out.
    void moveTo(int x, int y) { curX_ = x, curY_ = y; }
    void lineTo(int x, int y);
    void drawLine(int x1, int y1, int x2, int y2, ColorLong c);

    // Rectangles, right and bottom excluded.
    void fillRect(const Rect& r, ColorLong c);
    void fillRect(const Rect& r, const Brush& b);
    void frameRect(const Rect& r, ColorLong c);
    void invertRect(const Rect& r);
    // Outline in the pen and inside in the brush, both through the binary raster operation.
    void rectangle(const Rect& r);
    // The same with corners cut by an ellipse of w x h; the shape is that of roundRectRegion.
    void roundRect(const Rect& r, int w, int h);
    bool drawEdge(Rect& r, unsigned edge, unsigned flags);
    // The dotted focus frame; drawing it twice at the same place removes it.
    void drawFocusRect(const Rect& r);
    bool gradientFill(const TriVertex& a, const TriVertex& b, GradientMode mode);
    bool gradientFill(const Rect& r, ColorLong from, ColorLong to, GradientMode mode);

    // Text in the current font, colour and background mode.
    QSize textExtent(const QString& text) const;
    void textOut(int x, int y, const QString& text);
    // Lays the text out in the rectangle by the DT_ flags and returns its height (from the
    // rectangle's top to the text's bottom when it is centred or bottom-aligned); with
    // DT_CALCRECT it only measures, setting the rectangle's right and bottom.
    int drawText(const QString& text, Rect& r, unsigned format);

    // Block transfers. The source may be this context's own image.
    void bitBlt(int x, int y, int w, int h, const QImage& src, int sx, int sy, std::uint32_t rop);
    void patBlt(int x, int y, int w, int h, std::uint32_t rop);
    void stretchBlt(int x, int y, int w, int h, const QImage& src, int sx, int sy, int sw, int sh,
                    std::uint32_t rop);
    // Copies, stretched, every source pixel that is not the key colour; a key of -1 matches
    // nothing.
    void transparentBlt(int x, int y, int w, int h, const QImage& src, int sx, int sy, int sw,
                        int sh, ColorLong key);
    // An icon with its own mask, stretched to w x h: pixels its mask leaves out (alpha below
    // half) keep what lies under them.
    void drawIcon(int x, int y, int w, int h, const QImage& icon);
    // Rows of 24-bit blue-green-red pixels, the rows padded to 4 bytes, the bottom row first
    // when bottomUp.
    void setDIBitsToDevice(int x, int y, int w, int h, const std::uint8_t* bits,
                           bool bottomUp = true);

private:
    std::uint32_t brushPixel(const Brush& b, int x, int y, std::uint32_t dst) const;
    void drawTextLines(const QStringList& lines, int x, int y, int width, unsigned align,
                       int underlineAt, const Rect* clip);

    QImage* image_;
    ColorLong penColor_ = 0;
    bool nullPen_ = false;
    Brush brush_ = Brush::solid(rgb(255, 255, 255));
    int rop2_ = R2_COPYPEN;
    ColorLong textColor_ = 0;
    ColorLong bkColor_ = rgb(255, 255, 255);
    int bkMode_ = OPAQUE;
    QFont font_;
    int curX_ = 0, curY_ = 0;
};

// A rounded-rectangle region, right and bottom excluded, for widget masks.
QRegion roundRectRegion(const Rect& r, int w, int h);

}  // namespace platform::gdi
