// The draw-all undo step of a document of 100 frames of 1024 x 1024 at 24 bits, as the all-frames
// commands push it: pushing (the whole document into an undo file), then undoing and redoing it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>

#include <stdlib.h>

#include "bench/BenchSupport.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "formats/UndoRecords.h"
#include "services/Folders.h"
#include "services/Settings.h"

using namespace vell;

namespace {

constexpr int32_t Side = 1024;
constexpr int32_t Frames = 100;

// Gradients with grain, different in every frame: photograph-like content that compresses poorly.
std::unique_ptr<TFrameList> MakeDocument() {
    auto doc = std::make_unique<TFrameList>();
    std::mt19937 rng(42);
    for (int32_t f = 0; f < Frames; ++f) {
        TFastLayerList& stack = *doc->AddFrame(false)->Layers;
        stack.SetSize(Side, Side, 24);
        bench::FillGrainyFrame(*static_cast<TFastLayer&>(*stack.GetLayer(0)).Surface, Side, f, rng);
        stack.Refresh();
    }
    return doc;
}

void BM_DrawAllUndo(benchmark::State& state) {
    RegisterUndoRecordIO();
    AppSettings.UndoMax = 10;
    char folder[] = "/tmp/vell_bench_undo_XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    WorkFolder = std::string(folder) + "/";
    auto doc = MakeDocument();
    double push = 0, undoRedo = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        doc->AddDrawAllUndo("Greyscale", false);
        const auto t1 = std::chrono::steady_clock::now();
        UndoRefreshFlags flags = 0;
        doc->Undo(flags);
        doc->Redo(flags);
        const auto t2 = std::chrono::steady_clock::now();
        push += std::chrono::duration<double, std::milli>(t1 - t0).count();
        undoRedo += std::chrono::duration<double, std::milli>(t2 - t1).count();
        benchmark::DoNotOptimize(flags);
    }
    doc.reset();
    std::filesystem::remove_all(folder);
    state.counters["push_ms"] = push / double(state.iterations());
    state.counters["undo_redo_ms"] = undoRedo / double(state.iterations());
    state.counters["peak_rss_MiB"] = bench::PeakRssMiB();
}
BENCHMARK(BM_DrawAllUndo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
