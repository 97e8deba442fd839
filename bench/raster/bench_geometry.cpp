// Rotation, resizing and colour counting of large surfaces.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "raster/DIBSurface.h"
#include "raster/RowSplit.h"

using namespace vell;

namespace {

// A noisy but locally smooth image, so that neither resampler nor counter meets a trivial case.
void FillPattern(TDIBSurface& s, int32_t w, int32_t h, int32_t depth) {
    // The sum stays at or above zero because c never exceeds 3, and the cast to a byte wraps it
    // past 255. At x = 80, y = 40, c = 0 it is (80 + 120) / 8 = 25, plus noise of 0 to 15.
    s.SetSwappable(false);
    s.SetSize(w, h, depth);
    // The fixed seed gives the same bytes on each call, so runs can be compared with each other.
    std::mt19937 rng(42);
    int32_t bytes = depth / 8;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = s.GetScanLine(y);
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < bytes; ++c)
                row[int64_t(x) * bytes + c] =
                    static_cast<uint8_t>((x * (c + 1) + y * (3 - c)) / 8 + (rng() & 15));
    }
}

// range(0): the side; range(1): the thread setting (1 one thread, 0 every core).
void BM_RotateSmooth24(benchmark::State& state) {
    auto side = static_cast<int32_t>(state.range(0));
    // The thread setting outlives this function, so it is put back after the loop; otherwise later
    // benchmarks would run with this one's value.
    int32_t saved = RasterThreads();
    SetRasterThreads(static_cast<int32_t>(state.range(1)));
    TDIBSurface source, dest;
    FillPattern(source, side, side, 24);
    FillPattern(dest, side, side, 24);
    for (auto _ : state) {
        // dest is not refilled between passes: each one draws over the last result, which keeps
        // the fill out of the timing.
        dest.DrawRotated(dest.GetBounds(), side, side, source, nullptr, -1, 33.0, 255, true);
        benchmark::ClobberMemory();
    }
    SetRasterThreads(saved);
    state.SetItemsProcessed(state.iterations() * int64_t(side) * side);
}
// Real time is used because work done on other threads would not show in the calling thread's CPU
// time.
BENCHMARK(BM_RotateSmooth24)
    ->ArgNames({"side", "threads"})
    ->Args({2048, 1})
    ->Args({2048, 0})
    ->Args({4096, 1})
    ->Args({4096, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Smooth resize of a square 24-bit image from range(0) to range(1) pixels a side; range(2) threads.
void BM_Resize24(benchmark::State& state) {
    auto from = static_cast<int32_t>(state.range(0)), to = static_cast<int32_t>(state.range(1));
    int32_t saved = RasterThreads();
    SetRasterThreads(static_cast<int32_t>(state.range(2)));
    TDIBSurface source, work;
    FillPattern(source, from, from, 24);
    work.SetSwappable(false);
    for (auto _ : state) {
        state.PauseTiming();
        // Resize changes the surface in place, so every pass needs a fresh copy of the source,
        // made while the clock is stopped.
        work.CopyFrom(source);
        state.ResumeTiming();
        work.Resize(to, to, false, true, -1);
    }
    SetRasterThreads(saved);
    // Counts output pixels, not those read: 4096 to 1024 gives 1,048,576 items a pass.
    state.SetItemsProcessed(state.iterations() * int64_t(to) * to);
}
BENCHMARK(BM_Resize24)
    ->ArgNames({"from", "to", "threads"})
    ->Args({4096, 1024, 1})
    ->Args({4096, 1024, 0})
    ->Args({1024, 4096, 1})
    ->Args({1024, 4096, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CountColors32(benchmark::State& state) {
    TDIBSurface image;
    FillPattern(image, 4096, 4096, 32);
    int32_t count = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(count = image.CountColors());
    state.counters["colours"] = count;
    state.SetItemsProcessed(state.iterations() * 4096 * 4096);
}
BENCHMARK(BM_CountColors32)->Unit(benchmark::kMillisecond);

} // namespace
