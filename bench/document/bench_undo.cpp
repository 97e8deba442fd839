// Pen strokes on a large layer pushed as undo steps, then all undone.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/BenchSupport.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/UndoHistory.h"
#include "document/UndoSteps.h"
#include "services/Settings.h"

using namespace vell;

namespace {

constexpr int32_t Side = 4096;
constexpr int32_t Strokes = 200;

// Each stroke saves the whole layer when it starts, paints a 64 x 48 dab and is cropped to it when it
// ends, as the pen tool does; then every stroke is undone.
void BM_UndoPenStrokes(benchmark::State& state) {
    AppSettings.UndoMax = Strokes;
    int64_t keptBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<TFrameList>();
        TFastLayerList& stack = *doc->AddFrame(false)->Layers;
        stack.SetSize(Side, Side, 24);
        auto& layer = static_cast<TFastLayer&>(*stack.GetLayer(0));
        layer.Surface->FillRect(layer.Surface->GetBounds(), 0xFFFFFF);
        stack.Refresh();
        state.ResumeTiming();

        for (int32_t i = 0; i < Strokes; ++i) {
            const int32_t x = (i * 397) % (Side - 64);
            const int32_t y = (i * 211) % (Side - 48);
            const TRect dab{x, y, x + 64, y + 48};
            doc->AddDrawUndo(TRect{0, 0, Side, Side}, &layer, "pen");
            layer.Surface->FillRect(dab, 0x000000FFu + uint32_t(i));
            static_cast<TDrawUndo*>(doc->LastUndo())->CropTo(dab);
        }
        state.PauseTiming();
        keptBytes = 0;
        for (int32_t i = 0; i < doc->UndoCount(); ++i)
            keptBytes += static_cast<TDrawUndo*>(doc->GetUndo(i))->Pixels->Size;
        state.ResumeTiming();
        UndoRefreshFlags flags = 0;
        while (doc->HistoryCursor > 0)
            doc->Undo(flags);
        benchmark::DoNotOptimize(flags);
    }
    state.counters["history_KiB"] = static_cast<double>(keptBytes) / 1024.0;
    state.counters["peak_rss_MiB"] = bench::PeakRssMiB();
}
BENCHMARK(BM_UndoPenStrokes)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
