/*
 * Splits the value changes of a Qt slider into Scroll while the thumb is held down and Change for
 * other moves, with a closing Change when a drag has moved the value.
 */
#include "platform/ui/common_controls/slider.h"

#include "platform/errors/errors.h"

namespace platform::ui {

Slider::Slider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, 10);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(1);
    setPageStep(5);
    connect(this, &QSlider::valueChanged, this, [this] {
        if (isSliderDown())
            emit Scroll();
        else
            emit Change();
    });
    // Remembered so that a drag from 3 to 7 and back to 3 ends without Change.
    connect(this, &QSlider::sliderPressed, this, [this] { valueAtPress_ = value(); });
    connect(this, &QSlider::sliderReleased, this, [this] {
        if (value() != valueAtPress_) emit Change();
    });
}

void Slider::setValue(int v) {
    // QSlider would clamp the value, so the range is checked first.
    if (v < minimum() || v > maximum())
        throw platform::errors::Error(380, QStringLiteral("Slider"),
                                      QStringLiteral("Invalid property value"));
    QSlider::setValue(v);
}

}  // namespace platform::ui
