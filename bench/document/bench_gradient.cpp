// The Fill command's gradients over a 4096 x 4096 8-bit layer at opacity 128, where every pixel is
// blended with its old colour and takes the nearest palette entry; on one thread and on every core.
#include <benchmark/benchmark.h>

#include <memory>

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/GradientFill.h"
#include "raster/RowSplit.h"

using namespace vell;

namespace {

constexpr int32_t Side = 4096;

struct TGradientSetup {
    std::unique_ptr<TFrameList> Doc = std::make_unique<TFrameList>();
    TCustomLayer* Layer = nullptr;

    TGradientSetup() {
        TFastLayerList& stack = *Doc->AddFrame(false)->Layers;
        stack.SetSize(Side, Side, 8);
        stack.LoadSystemPalette();
        Layer = stack.GetLayer(0);
        // Rows of every palette index, so the blends meet many old colours.
        TDIBSurface& s = *Layer->GetSurface();
        for (int32_t y = 0; y < Side; ++y) {
            uint8_t* row = s.GetScanLine(y);
            for (int32_t x = 0; x < Side; ++x)
                row[x] = static_cast<uint8_t>((x / 16 + y) & 0xFF);
        }
    }
};

void RunGradient(benchmark::State& state, uint8_t type) {
    TGradientSetup setup;
    SetRasterThreads(static_cast<int32_t>(state.range(0)));
    TGradientParams params;
    params.Type = type;
    params.Color1 = 0x2040C0;
    params.Color2 = 0xF0E010;
    params.Opacity1 = 128;
    params.Opacity2 = 128;
    for (auto _ : state)
        FillGradient(*setup.Layer, params);
    SetRasterThreads(0);
    state.SetItemsProcessed(state.iterations() * int64_t(Side) * Side);
}

void BM_LinearGradient8(benchmark::State& state) {
    RunGradient(state, gtLeftToRight);
}
BENCHMARK(BM_LinearGradient8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RadialGradient8(benchmark::State& state) {
    RunGradient(state, gtInsideOut);
}
BENCHMARK(BM_RadialGradient8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
