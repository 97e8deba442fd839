// Painting the layer panel with 200 rows and the frame strip with 500 cells, every row and cell in
// view, thumbnails included: what a rebuild of the two panels costs on screen.
#include <benchmark/benchmark.h>

#include "editor/docks/FrameStrip.h"
#include "editor/docks/LayerPanel.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>

using namespace vell;

namespace {

void EnsureApp() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_panels";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives until the program ends
    SetPanelPixelsPerInch(96);
}

// A 32 x 32 layer image the thumbnails are stretched from, as the main window does.
QImage SampleImage() {
    QImage image(32, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            image.setPixel(x, y, qRgb(x * 8, y * 8, (x ^ y) * 8));
    return image;
}

void BM_LayerPanelPaint200Rows(benchmark::State& state) {
    EnsureApp();
    TQrLayerListBox box;
    box.resize(160, 400);
    box.SetUpdating(true);
    const QImage sample = SampleImage();
    for (int i = 0; i < 200; ++i) {
        TQrLayerBtn* row = box.AddButton(false);
        row->SetCaption(QStringLiteral("Layer %1").arg(i));
        row->SetLock(static_cast<TQrLayerLock>(i % 3));
        row->SetAlpha(i % 2 == 0);
        QPainter p(&row->GetThumbnail());
        p.drawImage(row->GetThumbnail().rect(), sample);
    }
    box.SetUpdating(false);
    box.show();
    QWidget* content = box.widget();
    QImage target(content->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        content->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["rows/s"] = benchmark::Counter(200.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LayerPanelPaint200Rows)->Unit(benchmark::kMillisecond);

void BM_FrameStripPaint500Cells(benchmark::State& state) {
    EnsureApp();
    TQrFrameListBox strip;
    strip.resize(500 * strip.GetCellWidth(), strip.height());
    strip.Updating = true;
    for (int i = 0; i < 500; ++i)
        strip.AddButton(false)->SetCaption(QStringLiteral("Frame%1").arg(i));
    strip.Updating = false;
    strip.Rearrange();
    const QImage sample = SampleImage();
    int64_t drawn = 0;
    strip.OnDraw = [&sample, &drawn](QWidget*, TQrFrameBtn* btn, const QRect& rect) {
        btn->GetCanvas()->drawImage(rect, sample);
        ++drawn;
    };
    strip.show();
    QWidget* panel = strip.Panel();
    QImage target(panel->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        panel->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    // Thumbnails drawn per paint: all 500 cells are in view.
    state.counters["drawn"] =
        static_cast<double>(drawn) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["cells/s"] = benchmark::Counter(500.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameStripPaint500Cells)->Unit(benchmark::kMillisecond);

} // namespace
