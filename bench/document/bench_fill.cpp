// The fill engine over a 4096 x 4096 layer: a tiled pattern and a dense random scatter.
#include <benchmark/benchmark.h>

#include <memory>

#include "document/FastLayerList.h"
#include "document/FillEngine.h"
#include "document/FrameList.h"
#include "platform/Clipboard.h"

using namespace vell;

namespace {

constexpr int32_t Side = 4096;

// Params points at the Area and Done members of the same object, so a setup must stay where it was
// built while its Params are in use.
struct TFillSetup {
    std::unique_ptr<TFrameList> Doc = std::make_unique<TFrameList>();
    TFastLayer* Layer = nullptr;
    TDIBSurface Area, Done;
    TFillParams Params;

    TFillSetup(int32_t patternSide) {
        TFastLayerList& stack = *Doc->AddFrame(false)->Layers;
        stack.SetSize(Side, Side, 24);
        Layer = static_cast<TFastLayer*>(stack.GetLayer(0));
        Area.SetSize(Side, Side, 1);
        // Every mask pixel is set to 1, so the area covers the whole layer.
        Area.FillRect(Area.GetBounds(), 1);
        Done.SetSize(Side, Side, 1);
        Params.AreaMask = &Area;
        Params.DoneMask = &Done;
        Params.Content = fcClipboard;
        // The pattern comes from the clipboard (the process's own without a GUI application).
        TDIB pattern;
        pattern.SetSize(patternSide, patternSide, 24);
        // Each pixel gets a colour of its own, since x * 8 stays below the row step of 0x800: with
        // a side of 64 the largest x adds 504.
        for (int32_t y = 0; y < patternSide; ++y)
            for (int32_t x = 0; x < patternSide; ++x)
                pattern.SetPixel(x, y, static_cast<uint32_t>(x * 8 + y * 0x800));
        std::vector<TClipboardItem> items(1);
        items[0].Format = ClipFormatDIB;
        uint16_t format = 0;
        // The data goes straight into the item, whose format was set by hand above; the format
        // returned here is not used.
        pattern.SaveToClipboardFormat(format, items[0].Data);
        ClipboardSetData(items);
    }
};

void BM_TileFill(benchmark::State& state) {
    // The setup is built outside the timed loop, and it must come before the fill because it puts
    // the pattern on the clipboard.
    TFillSetup setup(static_cast<int32_t>(state.range(0)));
    setup.Params.Arrangement = faTile;
    for (auto _ : state)
        setup.Layer->FillSelection(setup.Params);
    state.SetItemsProcessed(state.iterations() * int64_t(Side) * Side);
}
// A side of 8 takes 512 x 512 tiles to cover the layer, a side of 64 only 64 x 64.
BENCHMARK(BM_TileFill)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_ScatterFill(benchmark::State& state) {
    TFillSetup setup(8);
    setup.Params.Arrangement = faRandom;
    setup.Params.Amount = 1000;
    setup.Params.RandomSeed = 7;
    for (auto _ : state)
        setup.Layer->FillSelection(setup.Params);
}
// One iteration is fixed, so the reported time is a single fill and not an average.
BENCHMARK(BM_ScatterFill)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
