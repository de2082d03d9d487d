/*
 * Draws the sound with its selection, a level meter and the running input waveform. The waveform
 * view keeps no copy of the sound: it reads peaks, visible range and selection from the recorder
 * at each paint, and mouse drags write the selection back there. The meter and the live view hold
 * only the values handed to them and repaint on each change. Times are in milliseconds and sample
 * levels are scaled against 32767.
 */
#include "main/editor/editor_views.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "platform/media/recorder.h"

namespace editor {

WaveformView::WaveformView(platform::media::SoundRecorder* recorder, QWidget* parent)
    : QWidget(parent), r_(recorder) {
    // Qt does not clear the background of an opaque widget, so paintEvent has to fill the whole
    // area first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::IBeamCursor);
}

// With 1000 to 5000 ms visible on 400 pixels, column 100 gives 1000 + 4000 * 100 / 400 = 2000.
// Columns outside the widget are clamped, so a drag past the edge selects up to the visible end;
// an empty range gives 0. The product is taken in 64 bits because it can overflow an int on long
// sounds.
int WaveformView::msAt(int x) const {
    const auto& a = r_->WaveformAnalyzer;
    const int b = a.displayBegin(), e = a.displayEnd();
    if (e <= b || width() <= 0) return 0;
    x = std::clamp(x, 0, width());
    return b + static_cast<int>(static_cast<qint64>(e - b) * x / width());
}

void WaveformView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const auto& a = r_->WaveformAnalyzer;
    const auto peaks = a.peaks();
    const int total = r_->SoundEditor.GetDuration();
    const int b = a.displayBegin(), e = a.displayEnd();
    const int mid = height() / 2;
    p.setPen(QColor(0, 80, 0));
    p.drawLine(0, mid, width(), mid);
    if (peaks.empty() || total <= 0 || e <= b) return;
    int flag = 0, sb = 0, se = 0;
    a.GetSelection(flag, sb, se);
    if (flag == 1) {
        auto xOf = [&](int ms) {
            return static_cast<int>(static_cast<qint64>(ms - b) * width() / (e - b));
        };
        const int x1 = std::clamp(xOf(sb), 0, width()), x2 = std::clamp(xOf(se), 0, width());
        // A single-point selection has no width, so at least one pixel is drawn.
        p.fillRect(QRect(x1, 0, std::max(1, x2 - x1), height()), QColor(60, 60, 120));
    }
    const int n = static_cast<int>(peaks.size());
    for (int x = 0; x < width(); ++x) {
        const qint64 ms = b + static_cast<qint64>(e - b) * x / width();
        // The peaks cover the whole sound, not just the visible part: with 1000 peaks over 10000
        // ms, 2500 ms falls on peak 250. The clamp keeps a time at the very end inside the array.
        const int col = std::clamp(static_cast<int>(ms * n / total), 0, n - 1);
        const int l = peaks[col].left * (mid - 1) / 32767;
        const int r = peaks[col].right * (mid - 1) / 32767;
        p.setPen(QColor(0, 220, 0));
        p.drawLine(x, mid - l, x, mid);
        p.drawLine(x, mid, x, mid + r);
    }
}

void WaveformView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || r_->SoundEditor.GetDuration() <= 0) return;
    // The press fixes one end of the selection; moves then order the anchor and the current time,
    // so dragging to the left works too.
    anchorMs_ = msAt(static_cast<int>(e->position().x()));
    r_->WaveformAnalyzer.SetSelection(1, anchorMs_, anchorMs_);
    update();
}

void WaveformView::mouseMoveEvent(QMouseEvent* e) {
    if (anchorMs_ < 0 || !(e->buttons() & Qt::LeftButton)) return;
    const int at = msAt(static_cast<int>(e->position().x()));
    r_->WaveformAnalyzer.SetSelection(1, std::min(anchorMs_, at), std::max(anchorMs_, at));
    update();
}

void WaveformView::mouseReleaseEvent(QMouseEvent* e) {
    mouseMoveEvent(e);
    anchorMs_ = -1;
}

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {}

void LevelMeter::setLevel(int value, int max) {
    value_ = value;
    // A maximum of at least 1 keeps the division in paintEvent defined.
    max_ = std::max(1, max);
    update();
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const int w =
        static_cast<int>(static_cast<qint64>(std::clamp(value_, 0, max_)) * width() / max_);
    // The gradient spans the full width, not the bar, so red appears only when the level comes
    // near the maximum.
    QLinearGradient g(0, 0, width(), 0);
    g.setColorAt(0, QColor(0, 200, 0));
    g.setColorAt(0.75, QColor(230, 230, 0));
    g.setColorAt(1, QColor(230, 0, 0));
    p.fillRect(QRect(0, 1, w, height() - 2), g);
}

LiveWaveform::LiveWaveform(QWidget* parent) : QWidget(parent) {}

void LiveWaveform::addLevel(int left, int right) {
    levels_.emplace_back(std::abs(left), std::abs(right));
    while (static_cast<int>(levels_.size()) > std::max(1, width())) levels_.pop_front();
    update();
}

void LiveWaveform::clear() {
    levels_.clear();
    update();
}

void LiveWaveform::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const int mid = height() / 2;
    p.setPen(QColor(0, 200, 255));
    // One level takes one column, with the newest at the right edge: 50 levels on 200 pixels start
    // at column 150 and end at 199.
    int x = width() - static_cast<int>(levels_.size());
    for (const auto& [l, r] : levels_) {
        // The magnitude of -32768 is 32768, one above the scale, so levels are capped before
        // scaling.
        p.drawLine(x, mid - std::min(l, 32767) * (mid - 1) / 32767, x,
                   mid + std::min(r, 32767) * (mid - 1) / 32767);
        ++x;
    }
}

}  // namespace editor
