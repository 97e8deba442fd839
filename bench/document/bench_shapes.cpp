// The flood fill, growing a selection and dragging a floating selection on large frames.
#include <benchmark/benchmark.h>

#include <memory>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/TileDIB.h"
#include "document/LayerOwnKey.h"

using namespace vell;

namespace {

constexpr int32_t Side = 4096;

std::unique_ptr<TFrameList> BigDoc(int32_t depth, int32_t layers) {
    auto doc = std::make_unique<TFrameList>();
    TFastLayerList& stack = *doc->AddFrame(false)->Layers;
    stack.SetSize(Side, Side, depth);
    for (int32_t i = 1; i < layers; ++i)
        stack.AddLayer(true, false);
    return doc;
}

std::unique_ptr<TTileDIB> Solid(int32_t depth, uint32_t value) {
    auto p = std::make_unique<TTileDIB>();
    p->SetSwappable(false);
    p->SetSize(8, 8, depth);
    p->FillRect(p->GetBounds(), value);
    return p;
}

// The whole layer is one region (a few walls make the spans break); each run fills it with the other
// of two colours, so every run paints all of it.
void FloodFill(benchmark::State& state, int32_t depth, double tolerance, bool alpha = false) {
    auto doc = BigDoc(depth, 1);
    TCustomLayer& layer = *doc->GetFrameRaw(0)->Layers->GetLayer(0);
    TDIBSurface& s = *layer.GetSurface();
    s.FillRect(s.GetBounds(), 1);
    if (alpha) {
        s.CreateAlpha();
        s.FillAlphaOpaque();
        layer.SetAlphaOn(true);
    }
    for (int32_t x = 64; x < Side; x += 128)
        s.FillRect(Rect(x, 0, x + 1, Side - 64), 2);
    auto a = Solid(depth, 3), b = Solid(depth, 1);
    bool flip = false;
    for (auto _ : state) {
        TRect damaged;
        layer.RegionMaskAt(0, 0, damaged, amPaint, 255, flip ? *b : *a, TFillTolerance{.Color = tolerance});
        flip = !flip;
        benchmark::DoNotOptimize(damaged);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Side) * Side);
}

void BM_FloodFill4096_24bit(benchmark::State& state) {
    FloodFill(state, 24, 0);
}
BENCHMARK(BM_FloodFill4096_24bit)->Unit(benchmark::kMillisecond);

void BM_FloodFill4096_24bitTolerance(benchmark::State& state) {
    FloodFill(state, 24, 2.5);
}
BENCHMARK(BM_FloodFill4096_24bitTolerance)->Unit(benchmark::kMillisecond);

// On an alpha layer the pattern is blended into every pixel at the amount.
void BM_FloodFill4096_24bitAlpha(benchmark::State& state) {
    FloodFill(state, 24, 0, true);
}
BENCHMARK(BM_FloodFill4096_24bitAlpha)->Unit(benchmark::kMillisecond);

void BM_FloodFill4096_8bit(benchmark::State& state) {
    FloodFill(state, 8, 0);
}
BENCHMARK(BM_FloodFill4096_8bit)->Unit(benchmark::kMillisecond);

// A selection of scattered rectangles.
void ScatterSelection(TSelectLayer& sel) {
    for (int32_t y = 100; y < Side - 100; y += 300)
        for (int32_t x = 100; x < Side - 100; x += 300)
            sel.Surface->FillRect(Rect(x, y, x + 120, y + 60), 1);
}

// The edge runs and bounds of a 4096 x 4096 selection, rebuilt after every mask change.
void BM_SelectionEdges4096(benchmark::State& state) {
    auto doc = BigDoc(8, 1);
    TSelectLayer& sel = *doc->GetFrameRaw(0)->Layers->Selection;
    ScatterSelection(sel);
    for (auto _ : state) {
        TRect bounds;
        sel.UpdateEdges(bounds);
        benchmark::DoNotOptimize(bounds);
    }
}
BENCHMARK(BM_SelectionEdges4096)->Unit(benchmark::kMillisecond);

// The scattered selection grown by 10, edges and bounds rebuilt.
void BM_ExpandSelection4096By10(benchmark::State& state) {
    auto doc = BigDoc(8, 1);
    TFastLayerList& stack = *doc->GetFrameRaw(0)->Layers;
    TSelectLayer& sel = *stack.Selection;
    ScatterSelection(sel);
    TDIBSurface saved;
    saved.SetSwappable(false);
    saved.CopyFrom(*sel.Surface);
    for (auto _ : state) {
        state.PauseTiming();
        sel.Surface->DrawWhole(0, 0, saved);
        state.ResumeTiming();
        sel.Expand(10);
    }
}
BENCHMARK(BM_ExpandSelection4096By10)->Unit(benchmark::kMillisecond);

// A 1024 x 1024 float lifted from the upper of two layers and dragged across the frame: each step is
// one move with the composite of the old and the new area.
void BM_DragFloat1024Over4096(benchmark::State& state) {
    auto doc = BigDoc(24, 2);
    TFastLayerList& stack = *doc->GetFrameRaw(0)->Layers;
    for (int32_t i = 0; i < 2; ++i) {
        TDIBSurface& s = *stack.GetLayer(i)->GetSurface();
        s.FillRect(s.GetBounds(), 0x203040u * uint32_t(i + 1));
    }
    TLayerOwnKey::Set(*stack.GetLayer(1), 0x000000);
    stack.Refresh();
    stack.Selection->SelectRect(Rect(0, 0, 1024, 1024));
    stack.LiftSelection(1, false, true, false, 0);
    int32_t x = 0, y = 0, dx = 7, dy = 5;
    for (auto _ : state) {
        x += dx;
        y += dy;
        if (x < 0 || x > Side - 1024) dx = -dx, x += 2 * dx;
        if (y < 0 || y > Side - 1024) dy = -dy, y += 2 * dy;
        stack.SetFloatRect(Rect(x, y, x + 1024, y + 1024));
    }
}
BENCHMARK(BM_DragFloat1024Over4096)->Unit(benchmark::kMillisecond);

} // namespace
