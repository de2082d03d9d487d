#pragma once
// What the self-drawn controls of every program share: the mouse arguments of their events
// and the pointer their MousePointer property names. Their property bag is
// platform::ui::PropertyBag and the error a setter refuses a value with is
// platform::errors::invalidPropertyValue().
#include <QColor>
#include <QImage>
#include <QList>
#include <QPalette>

class QMouseEvent;
class QString;
class QWidget;

namespace platform::ui {

// Mouse arguments as the controls' events carry them: Button 1 left, 2 right, 4 middle;
// Shift 1 shift, 2 control, 4 alt.
short mouseButton(const QMouseEvent& e);   // the button that went down or up
short mouseButtons(const QMouseEvent& e);  // the buttons held during a move
short shiftState(const QMouseEvent& e);

// The pointer the MousePointer values name; 99 uses the custom picture.
void applyMousePointer(QWidget* w, int pointer, const QImage& icon);

// Gives a widget a background colour of its own together with the text colour drawn on it.
// The desktop's text colour belongs to the desktop's background (light text in a dark
// scheme), so a window that fixes the one fixes the other: every fixed background of the
// suite's windows goes through here. `role` is Window (its text WindowText), Base (Text) or
// Button (ButtonText); without a text colour the text is black on a light background and
// white on a dark one. Window also fills the widget's background.
void setColours(QWidget* w, QPalette::ColorRole role, const QColor& background,
                const QColor& text = QColor());
// Black or white, whichever reads on `background`.
QColor textColourOn(const QColor& background);

// How far apart two colours stand for the eye: from 1 (the same) to 21 (black and white).
double contrastRatio(const QColor& a, const QColor& b);
// The colour of the focus frame a self-drawn control draws over the pixels `ground` (those the
// frame's line lies on): black or white, whichever stands furthest from the nearest of them,
// so that on a ground of one colour the focus changes its pixels by at least 4.5:1. Every
// drawn focus frame of the suite takes its colour here.
QColor focusFrameColour(const QList<QColor>& ground);

}  // namespace platform::ui

namespace platform::ui {

// Makes a picture that is clicked like a button (a drawn button, a picture label) one for the
// keyboard and for screen readers too: it takes the focus by Tab and shows it, Space or Enter
// on it clicks it as the left button would, and assistive technology hears it as a button
// named `name` that it can press. The click reaches the control as a left press and release at
// its centre, so the handlers that serve the mouse serve the keyboard unchanged.
void actAsButton(QWidget* w, const QString& name);

}  // namespace platform::ui
