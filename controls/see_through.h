#pragma once
// A control whose background lets its container show through: every pixel of one key colour
// becomes see-through, both to the eye and to the pointer.
#include <QImage>
#include <QWidget>

#include "platform/ui/gdi/gdi.h"

namespace corvalen {

// Makes the pixels of `key` (translated when it names a system colour) see-through in
// `surface` and shapes `widget` to the rest.
void applyColorKey(QWidget& widget, QImage& surface, platform::gdi::ColorLong key);
// The control is opaque again.
void clearColorKey(QWidget& widget);

}  // namespace corvalen
