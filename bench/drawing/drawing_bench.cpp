// How long the self-drawn controls take to repaint, and the drawing layer's primitives,
// with Qt's own smooth scaling beside the DIB resampler for comparison.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include "drawn/dib_section.h"
#include "drawn/xp_progress_bar.h"
#include "platform/ui/gdi/dc.h"

namespace gdi = platform::gdi;

// The argument becomes s.Scrolling, so one body times three styles; image, state and font are
// built before the loop and stay out of the timing.
static void BM_XpRepaint(benchmark::State& state) {
    const int style = int(state.range(0));
    QImage img(150, 17, QImage::Format_RGB32);
    drawn::Dc dc(img);
    drawn::XpProgressState s;
    s.Color = 0xC000;
    s.Scrolling = style;
    s.ShowText = true;
    s.Font = gdi::makeFont("Tahoma", 8.25);
    int p = 0;
    for (auto _ : state) {
        // Runs through 0 to 100 and wraps: pass 101 paints 100, pass 102 paints 0 again, so the
        // time averages over all fill levels.
        s.Percent = p++ % 101;
        drawn::PaintXpProgressBar(dc, 150, 17, s);
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_XpRepaint)->Arg(0)->Arg(2)->Arg(9);

static void BM_FillRect(benchmark::State& state) {
    QImage img(400, 300, QImage::Format_RGB32);
    gdi::Dc dc(img);
    for (auto _ : state) dc.fillRect(gdi::Rect{0, 0, 400, 300}, 0x123456);
    // Counts 120000 pixels per pass, which makes the reported item rate pixels per second.
    state.SetItemsProcessed(state.iterations() * 400 * 300);
}
BENCHMARK(BM_FillRect);

static void BM_GradientFill(benchmark::State& state) {
    QImage img(200, 30, QImage::Format_RGB32);
    gdi::Dc dc(img);
    for (auto _ : state)
        dc.gradientFill(gdi::Rect{0, 0, 200, 30}, 0x000000, 0xFFFFFF, gdi::GRADIENT_FILL_RECT_V);
}
BENCHMARK(BM_GradientFill);

static void BM_DrawTextWrapped(benchmark::State& state) {
    QImage img(200, 100, QImage::Format_RGB32);
    gdi::Dc dc(img);
    dc.setBkMode(gdi::TRANSPARENT);
    for (auto _ : state) {
        // Built anew each pass, so every layout starts from the same 200 by 100 box whatever the
        // call does to it.
        gdi::Rect r{0, 0, 200, 100};
        benchmark::DoNotOptimize(
            dc.drawText("The quick brown fox jumps over the lazy dog, twice over and once more", r,
                        gdi::DT_WORDBREAK | gdi::DT_CENTER));
    }
}
BENCHMARK(BM_DrawTextWrapped);

// A computed pattern gives both scaling benchmarks identical input on every run; for example, x
// 300, y 5 gives red 44, green 5, blue 41.
static QImage coverPicture() {
    QImage pic(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) pic.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
    return pic;
}

static void BM_DibResample(benchmark::State& state) {
    cDIBSection dib;
    dib.CreateFromPicture(coverPicture());
    for (auto _ : state) benchmark::DoNotOptimize(dib.Resample(240, 320));
}
BENCHMARK(BM_DibResample)->Unit(benchmark::kMillisecond);

static void BM_QtSmoothScale(benchmark::State& state) {
    // Converted ahead of the loop, so only the scaling is timed. Halving 640 by 480 keeps the
    // proportions even with IgnoreAspectRatio.
    const QImage pic = coverPicture().convertToFormat(QImage::Format_RGB888);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            pic.scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}
BENCHMARK(BM_QtSmoothScale)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Must precede the QGuiApplication constructor, which picks the platform plugin; a value
    // already set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
