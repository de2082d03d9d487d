#pragma once
// The painting frame of the themed button and its four themes. Redraw gives the window its
// rounded region, applies the font, and paints one theme's look for the button's state.
// No step stops the paint: a step that fails is skipped without a word and the next runs.
#include "worker/themed-button/styler_drawing.h"
#include "worker/themed-button/styler_surface.h"

namespace styler {

// The looks a theme paints for the button's states.
enum class Look { Disabled, Normal, Hover, Focus, Pressed };

// Paints the whole button on the surface. It may change the state it is given: a
// RoundedValue below 1 becomes 1, the paint rectangle, and theme 4's caption settings.
void Redraw(ButtonState& s, Surface& surface);

// The look that stands after the enabled faces: the one the flags choose.
Look chosenLook(const ButtonState& s);

}  // namespace styler
