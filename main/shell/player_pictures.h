#pragma once
// The pictures of the player strip, drawn by the window itself: the transport buttons in
// their looks, the sliders' rail and thumb, and the spectrum box at rest. All are drawn
// through the drawing layer on the strip's own colours, so nothing is read from files.
#include <QImage>
#include <QSize>

namespace shell {

enum class Transport { Previous, Play, Pause, Stop, Next, Shuffle, Repeat };
enum class TransportLook { Up, Down, Disabled };

// A transport button's face with its symbol.
QImage transportPicture(Transport symbol, QSize size, TransportLook look);

// A slider's rail: a sunken groove across the whole picture, on the slider's background.
QImage sliderRail(int width, int height, int backColor);
// A slider's thumb, narrower than its rail is high.
QImage sliderThumb(int width, int height, int backColor);

// The spectrum box while nothing plays: a row of unlit level bars on black.
QImage spectrumIdle(QSize size);

}  // namespace shell
