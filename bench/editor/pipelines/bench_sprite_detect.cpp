// Sprite detection on 1024 x 1024 and 4096 x 4096 32-bit sheets holding one irregular sprite per 64 x 64
// cell (alpha as the background test), each copied out to the output surface, at merge distances 1, 3 and 20
// (the largest the window offers). The aim: a 4096 x 4096 sheet well under a second at distance 20.
#include <benchmark/benchmark.h>

#include <random>

#include "editor/pipelines/SpriteDetect.h"

namespace {

using namespace vell;

TDIBSurface* MakeSheet(int32_t side) {
    auto* s = new TDIBSurface;
    SetDIBSize(*s, side, side, 32);
    s->FillRect(s->GetBounds(), 0x00FFFFFF);
    std::mt19937 rng(7);
    // One blob per 64 x 64 cell: a filled ellipse of random size with scattered holes.
    for (int32_t cy = 0; cy < side / 64; ++cy)
        for (int32_t cx = 0; cx < side / 64; ++cx) {
            const int32_t rx = 8 + static_cast<int32_t>(rng() % 20),
                          ry = 8 + static_cast<int32_t>(rng() % 20);
            const int32_t ox = cx * 64 + 32, oy = cy * 64 + 32;
            for (int32_t y = -ry; y <= ry; ++y)
                for (int32_t x = -rx; x <= rx; ++x)
                    if (x * x * ry * ry + y * y * rx * rx <= rx * rx * ry * ry && rng() % 8 != 0)
                        s->SetPixel(ox + x, oy + y, 0xFF000000u | (rng() & 0xFFFFFF));
        }
    return s;
}

TDIBSurface& Sheet(int32_t side) {
    static TDIBSurface* small = MakeSheet(1024);
    static TDIBSurface* large = MakeSheet(4096);
    return side == 1024 ? *small : *large;
}

void BM_DetectSprites(benchmark::State& state) {
    const auto side = static_cast<int32_t>(state.range(0));
    TDIBSurface& sheet = Sheet(side);
    TDIBSurface output;
    SetDIBSize(output, 8, 8, 32);
    TSpriteDetectParams params;
    params.BackgroundMask = 0xFF000000u;
    params.BackgroundValue = 0;
    params.MergeDistance = static_cast<int32_t>(state.range(1));
    params.MinWidth = params.MinHeight = 8;
    int64_t sprites = 0;
    for (auto _ : state) {
        sprites = 0;
        DetectSprites(
            sheet, params, &output, [&](int32_t, const TRect&, TDIBSurface*) { ++sprites; }, nullptr);
        benchmark::DoNotOptimize(sprites);
    }
    state.counters["sprites"] = static_cast<double>(sprites);
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(side) * side / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DetectSprites)
    ->ArgNames({"side", "distance"})
    ->ArgsProduct({{1024, 4096}, {1, 3, 20}})
    ->Unit(benchmark::kMillisecond);

} // namespace
