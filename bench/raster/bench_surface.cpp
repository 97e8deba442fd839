// Surface basics: sharing, row iteration and the depth reduction.
#include <benchmark/benchmark.h>

#include "raster/DIB.h"

using namespace vell;

namespace {

constexpr int32_t Side = 4096;

void FillGradient(TDIB& dib) {
    for (int32_t y = 0; y < dib.Height; ++y) {
        uint8_t* row = dib.GetScanLine(y);
        for (int64_t i = 0; i < dib.WidthBytes; ++i)
            row[i] = static_cast<uint8_t>(i * 3 + y);
    }
}

// Assignment shares the image: no pixel may be copied, whatever the size.
void BM_AssignShares(benchmark::State& state) {
    TDIB source;
    source.SetSize(Side, Side, 32);
    for (auto _ : state) {
        TDIB copy;
        copy.Assign(&source);
        benchmark::DoNotOptimize(copy.Width);
    }
}
BENCHMARK(BM_AssignShares);

// Reads every byte of every row through GetScanLine.
void BM_RowIteration(benchmark::State& state) {
    TDIB dib;
    dib.SetSize(Side, Side, static_cast<int32_t>(state.range(0)));
    FillGradient(dib);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (int32_t y = 0; y < dib.Height; ++y) {
            const uint8_t* row = dib.GetScanLine(y);
            for (int64_t i = 0; i < dib.WidthBytes; ++i)
                sum += row[i];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * dib.Size);
}
BENCHMARK(BM_RowIteration)->Arg(8)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

// 24 to 8 bits: the 3-3-2 palette and the nearest entry for every pixel.
void BM_SetBitCount24To8(benchmark::State& state) {
    TDIB source;
    source.SetSize(Side, Side, 24);
    FillGradient(source);
    for (auto _ : state) {
        state.PauseTiming();
        TDIB dib;
        dib.Assign(&source);
        state.ResumeTiming();
        dib.SetBitCount(8);
        benchmark::DoNotOptimize(dib.BitCount);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Side) * Side);
}
BENCHMARK(BM_SetBitCount24To8)->Unit(benchmark::kMillisecond);

} // namespace
