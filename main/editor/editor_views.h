#pragma once
// What the recorder control draws in the editor: the waveform of the sound with its
// selection, the two level meters and the live input waveform.
#include <QWidget>
#include <deque>

namespace platform::media {
class SoundRecorder;
}

namespace editor {

// The waveform display: draws the analysed peaks of the visible range and the selection;
// a drag of the mouse selects, a click sets a single-point selection.
class WaveformView : public QWidget {
    Q_OBJECT
public:
    WaveformView(platform::media::SoundRecorder* recorder, QWidget* parent);
    // The time under a pixel column of the visible range.
    int msAt(int x) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    platform::media::SoundRecorder* r_;
    int anchorMs_ = -1;
};

class LevelMeter : public QWidget {
    Q_OBJECT
public:
    explicit LevelMeter(QWidget* parent);
    void setLevel(int value, int max);
    int level() const { return value_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int value_ = 0, max_ = 32767;
};

// The input as it comes in: the last levels, newest on the right.
class LiveWaveform : public QWidget {
    Q_OBJECT
public:
    explicit LiveWaveform(QWidget* parent);
    void addLevel(int left, int right);
    void clear();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::deque<std::pair<int, int>> levels_;
};

}  // namespace editor
