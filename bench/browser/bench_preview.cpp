// The preview window's repaint of a whole window (the paint box at fit, and at x8 scrolled to the
// middle) for pictures of 1024 to 8192 pixels a side: a repaint composes only what is on screen, so
// its time must stay flat as the picture grows.
#include "BenchApplication.h"
#include "browser/FormPreview.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "raster/DIBSurface.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

namespace {

using namespace vell;

using bench::EnsureApplication;

// A side x side 24-bit picture of a gradient, made once per size.
std::unique_ptr<TPreviewImage> Picture(int32_t side) {
    auto doc = std::make_unique<TFrameList>();
    TFrame* frame = doc->AddFrame(false);
    frame->Layers->SetSize(side, side, 24);
    TDIBSurface& s = *static_cast<TFastLayer&>(*frame->Layers->GetLayer(0)).Surface;
    for (int32_t y = 0; y < side; ++y) {
        uint8_t* row = s.GetScanLine(y);
        for (int32_t x = 0; x < side; ++x) {
            row[x * 3] = static_cast<uint8_t>(x);
            row[x * 3 + 1] = static_cast<uint8_t>(y);
            row[x * 3 + 2] = static_cast<uint8_t>(x ^ y);
        }
    }
    return std::make_unique<TPreviewImage>(std::move(doc));
}

void Repaint(benchmark::State& state, int32_t zoomIndex) {
    EnsureApplication();
    const auto side = static_cast<int32_t>(state.range(0));
    TFormPopupImg form(nullptr, {});
    form.SetOptions({false, false, false});
    form.resize(800, 600);
    form.show();
    form.ShowImage(Picture(side), "/bench/picture.bmp");
    form.SetZoomIndex(zoomIndex);
    QScrollBar* h = form.ScrollBox()->horizontalScrollBar();
    QScrollBar* v = form.ScrollBox()->verticalScrollBar();
    h->setValue(h->maximum() / 2);
    v->setValue(v->maximum() / 2);
    QCoreApplication::processEvents();
    for (auto _ : state)
        form.PaintBox()->repaint();
    state.counters["shown_px"] =
        static_cast<double>(form.ScrollBox()->viewport()->width()) * form.ScrollBox()->viewport()->height();
}

void BM_PreviewRepaintFit(benchmark::State& state) {
    Repaint(state, PreviewZoomFit);
}
void BM_PreviewRepaintX8(benchmark::State& state) {
    Repaint(state, 8);
}

BENCHMARK(BM_PreviewRepaintFit)->Arg(1024)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewRepaintX8)->Arg(1024)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);

} // namespace
