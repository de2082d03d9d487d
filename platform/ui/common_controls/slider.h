#pragma once
// The common slider: Min, Max, Value, TickFrequency; Scroll while the thumb is dragged,
// Change once the value has moved (by code, keys, a page click or the end of a drag).
#include <QSlider>

namespace platform::ui {

class Slider : public QSlider {
    Q_OBJECT
public:
    explicit Slider(QWidget* parent = nullptr);

    int Min() const { return minimum(); }
    void setMin(int v) { setMinimum(v); }
    int Max() const { return maximum(); }
    void setMax(int v) { setMaximum(v); }
    int Value() const { return value(); }
    // A value outside Min .. Max raises error 380 and changes nothing.
    void setValue(int v);
    int TickFrequency() const { return tickInterval(); }
    void setTickFrequency(int v) { setTickInterval(v); }
    int SmallChange() const { return singleStep(); }
    void setSmallChange(int v) { setSingleStep(v); }
    int LargeChange() const { return pageStep(); }
    void setLargeChange(int v) { setPageStep(v); }

signals:
    void Scroll();
    void Change();

private:
    int valueAtPress_ = 0;
};

}  // namespace platform::ui
