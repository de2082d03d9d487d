#pragma once
// The drawing surface of the themed button: its client area in pixels with a background
// colour that erases when set, a foreground colour that is both the outline pen and the
// text colour, a font, single pixels, and the window region the button asks for. It is a
// plain image, so the button's looks can be painted and read back without a window.
#include <QFont>
#include <QImage>
#include <QRegion>
#include <QSize>
#include <QString>

#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi.h"

namespace styler {

using platform::gdi::ColorLong;

class Surface {
public:
    Surface(int width, int height);
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // A new size loses what was drawn; the new area shows the background colour.
    void resize(int width, int height);

    // Inner width and height in pixels, as the drawing arithmetic reads them.
    double W() const { return image_.width(); }
    double H() const { return image_.height(); }

    // The device context, set up with the surface's colours and font.
    platform::gdi::Dc& dc() { return dc_; }
    const QImage& image() const { return image_; }

    ColorLong backColor() const { return backColor_; }
    void setBackColor(ColorLong c);  // also erases
    ColorLong foreColor() const { return foreColor_; }
    void setForeColor(ColorLong c);
    const QFont& font() const { return font_; }
    void setFont(const QFont& f);
    void setFontBold(bool bold);

    void clear();
    // One pixel at pixel coordinates given as reals.
    void pset(double x, double y, ColorLong c);
    ColorLong pixel(int x, int y) const { return dc_.pixel(x, y); }
    // A one-pixel outline in the foreground colour that leaves the inside as it was.
    void roundRect(int left, int top, int right, int bottom, int cornerW, int cornerH);
    QSize textExtent(const QString& text) const { return dc_.textExtent(text); }
    // Draws text with its top-left corner at the point, letters only, no background.
    void print(int x, int y, const QString& text);

    const QRegion& windowRegion() const { return region_; }
    void setWindowRegion(const QRegion& r) { region_ = r; }

private:
    QImage image_;
    platform::gdi::Dc dc_;
    ColorLong backColor_;
    ColorLong foreColor_;
    QFont font_;
    QRegion region_;
};

}  // namespace styler
