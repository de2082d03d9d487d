#pragma once
// The pieces the frame's looks are made of: a colour mixer, the caption writer, a vertical
// gradient box, a border of nested gradient rings, a gradient bar whose ends meet those
// rings on the diagonal, and a row of raised grip dots. They draw on the frame's surface;
// the surface's size is the frame's scale width and height.
#include <QString>

#include "platform/ui/gdi/dc.h"

namespace frame_drawing {

using platform::gdi::ColorLong;
using platform::gdi::Dc;
using platform::gdi::Rect;

// The channel-wise mean, an odd sum rounding its half to even.
ColorLong MixColor(ColorLong ColorA, ColorLong ColorB);
// Writes Text on one line, centred vertically in Rect and aligned by `alignment` (0 left,
// 1 right, anything else centred), in the context's text colour; nothing when Text is
// spaces only. Returns the drawn height, 0 for nothing.
int DrawAlignedText(Dc& dc, const QString& Text, const Rect& r, int alignment);
// Rows from TopColor down to BottomColor, outlined in EdgeColor when WithEdge.
void GradientBox(Dc& dc, ColorLong TopColor, ColorLong BottomColor, const Rect& r,
                 ColorLong EdgeColor, bool WithEdge);
// Width rings along the surface's edge, from OutColor through InColor back to OutColor.
void GradientBorder(Dc& dc, ColorLong OutColor, ColorLong InColor, int Width);
// A bar of Rect's height whose rows have the colours of the rings of a border as wide.
void GradientBand(Dc& dc, ColorLong OutColor, ColorLong InColor, const Rect& r);
// Count dots with a white highlight below and to the right, centred on the surface
// across Rect's width and height.
void DrawGrip(Dc& dc, const Rect& r, ColorLong DotColor, int Count);

}  // namespace frame_drawing
