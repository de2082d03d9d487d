#pragma once
// What the themed button holds and the drawing procedures its looks are built from: the
// icon, the caption with its five effects, the dotted focus rectangle, the two-colour
// gradient of the paint rectangle and the four-corner gradient block. The procedures take
// the button's state and its surface, so a look can be painted without a window.
//
// Where a real becomes a whole number it is rounded to the nearest, a half going to the
// even neighbour. A procedure that fails throws platform::errors::Error; the painting
// frame skips the failing step and goes on.
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/ui/gdi/gdi.h"
#include "worker/themed-button/styler_surface.h"

namespace styler {

using platform::gdi::rgb;

// Runtime error numbers the drawing raises.
constexpr int kErrOverflow = 6;
constexpr int kErrSubscript = 9;
constexpr int kErrTypeMismatch = 13;
constexpr int kErrNoObject = 91;

platform::errors::Error overflowError();

// Everything the button keeps: its nineteen properties and its private state.
struct ButtonState {
    std::int32_t CaptionAlignment = 5;
    std::int32_t IconAlignment = 1;
    QString Caption;
    ColorLong ForeColor = 0;
    ColorLong CaptionDisableColor = rgb(212, 212, 212);
    ColorLong CaptionEffectColor = 0xFFFFFF;
    std::int32_t CaptionEffect = 1;
    std::int16_t CaptionOffsetX = 0;
    std::int16_t CaptionOffsetY = 0;
    std::int16_t ShadowOffsetX = 2;
    std::int16_t ShadowOffsetY = 2;
    ColorLong IconDisableColor = rgb(212, 212, 212);
    std::int32_t Theme = 1;
    bool FocusDottedRect = true;
    bool Enabled = true;
    std::optional<QFont> Font;  // empty: no font object
    ColorLong IconTransparentColour = rgb(255, 0, 255);
    QImage Icon;  // null: none
    std::int32_t RoundedValue = 5;

    // The hidden picture box that holds the icon as it is drawn: the picture on the
    // window colour, sized to the picture.
    QImage imgIcon;

    bool pressed = false;
    bool hover = false;
    bool focus = false;
    std::int32_t hoverX = 0, hoverY = 0;
    platform::gdi::Rect paintRect;
};

// The picture as a picture box with the given background shows it: see-through pixels take
// the background colour.
QImage pictureOnBackground(const QImage& picture, ColorLong background);

// Rounding helpers that fail as the original arithmetic does.
std::int32_t toLong(double v);
std::uint8_t toByte(double v);

// Colour helpers.
std::int32_t RedOf(std::int32_t colour);
std::int32_t GreenOf(std::int32_t colour);
std::int32_t BlueOf(std::int32_t colour);
float SafeDivide(double a, double b);
std::int16_t UnsignedToInteger(std::int32_t value);

struct Triple {
    std::uint8_t blue = 0, green = 0, red = 0;
    bool operator==(const Triple&) const = default;
};
void BuildGradientLine(std::vector<Triple>& line, std::int32_t count, const Triple& start,
                       const Triple& end);

// Helpers the button carries for its looks' colour work.
ColorLong InvertColour(std::int16_t r, std::int16_t g, std::int16_t b);
void SplitColour(std::int16_t& r, std::int16_t& g, std::int16_t& b, std::int32_t colour);
ColorLong LightenColour(std::int16_t r, std::int16_t g, std::int16_t b, std::int32_t amount);
ColorLong DarkenColour(std::int16_t r, std::int16_t g, std::int16_t b, std::int32_t amount);
void ReplaceColour(QImage& box, ColorLong oldColour, ColorLong newColour);
// Every pixel of the box that is not KeepColour becomes NewColour.
void RecolourExcept(QImage& box, ColorLong keepColour, ColorLong newColour);

// Where the caption's top-left corner goes for an alignment; throws on an offset outside
// 0 to 255 for alignments 1 to 9.
QPoint CaptionPoint(std::int32_t alignment, double W, double H, double TW, double TH,
                    std::int16_t offsetX, std::int16_t offsetY);

void DrawIcon(const ButtonState& s, Surface& surface);
void DrawCaption(const ButtonState& s, Surface& surface, const QString& caption,
                 std::int32_t alignment);
void DrawFocusDottedRect(Surface& surface);
void SetPaintRect(ButtonState& s, std::int32_t left, std::int32_t top, std::int32_t right,
                  std::int32_t bottom);
void FillGradient(const ButtonState& s, platform::gdi::Dc& dc, std::int32_t direction,
                  ColorLong startColour, ColorLong endColour);
void DrawGradientFourColour(platform::gdi::Dc& dc, std::int32_t left, std::int32_t top,
                            std::int32_t width, std::int32_t height, std::int32_t topLeftColour,
                            std::int32_t topRightColour, std::int32_t bottomLeftColour,
                            std::int32_t bottomRightColour);

}  // namespace styler
