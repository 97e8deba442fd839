// Painting the preview paint box: a large indexed image at its own size and zoomed, into an
// offscreen target the size of a dialog's preview area.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "raster/ui/DXPaintBox.h"

namespace {

QApplication& App() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_paintbox";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

void FillPattern(vell::TDIB& dib, int32_t w, int32_t h) {
    for (int32_t i = 0; i < 256; ++i)
        dib.ColorTable[size_t(i)] = vell::MakeRGBQuad(uint8_t(i), uint8_t(i * 3), uint8_t(255 - i));
    dib.SetSize(w, h, 8);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = dib.GetScanLine(y);
        for (int32_t x = 0; x < w; ++x)
            row[x] = uint8_t(x ^ y);
    }
}

// range(0): the image side; range(1): the zoom factor of the view size.
void BM_PaintBoxPaint(benchmark::State& state) {
    App();
    const auto side = int32_t(state.range(0));
    const auto zoom = int32_t(state.range(1));
    vell::TDXPaintBox box;
    FillPattern(box.GetDIB(), side, side);
    box.resize(800, 600);
    box.SetViewWidth(side * zoom);
    box.SetViewHeight(side * zoom);
    QImage target(800, 600, QImage::Format_RGB32);
    for (auto _ : state) {
        box.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(side) * side);
}
BENCHMARK(BM_PaintBoxPaint)
    ->Args({256, 1})
    ->Args({1024, 1})
    ->Args({1024, 4})
    ->Args({4096, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
