// Keyed, opacity and alpha blits of a 4096 x 4096 surface at 8, 24 and 32 bits, and growing and
// shrinking a 4096 x 4096 mask by 10 pixels. Bytes processed count the destination's pixel bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>

#include "raster/DIBSurface.h"

using namespace vell;

namespace {

// Times blits and mask operations on surfaces filled from fixed random seeds, so runs work on the
// same data. Each benchmark builds its surfaces before the timed loop, repeats one operation on
// them, and passes the destination to Account, which turns the iteration count into throughput.
// Destinations are not reset between iterations.
constexpr int32_t Side = 4096;

// A surface whose pixel bytes are random, one in about eight pixels equal to the key 0 at 8 bits.
std::unique_ptr<TDIBSurface> Noise(int32_t depth, uint32_t seed) {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    s->SetSize(Side, Side, depth);
    std::mt19937 rng(seed);
    uint8_t* top = s->GetTopPBits();
    for (int32_t y = 0; y < Side; ++y) {
        uint8_t* row = top + int64_t(y) * s->NextLine;
        // A byte is 0 with a chance of about 1/8 + 7/8 * 1/256, or 12.8%. At 24 bits three zero
        // bytes must meet, so only about one pixel in 470 is entirely 0, and keyed blits skip far
        // fewer pixels than at 8 bits.
        for (int64_t i = 0; i < s->WidthBytes; ++i)
            row[i] = static_cast<uint8_t>(rng() & 7 ? rng() : 0);
    }
    return s;
}

void Account(benchmark::State& state, const TDIB& dest) {
    // Widened to 64 bits first: one 32-bit surface is 64 MiB, so 32 iterations already exceed a
    // 32-bit integer.
    state.SetBytesProcessed(int64_t(state.iterations()) * dest.WidthBytes * dest.Height);
    state.SetItemsProcessed(int64_t(state.iterations()) * dest.Width * dest.Height);
}

void BM_DrawTrans(benchmark::State& state) {
    int32_t depth = static_cast<int32_t>(state.range(0));
    auto source = Noise(depth, 1);
    auto dest = Noise(depth, 2);
    for (auto _ : state) {
        dest->DrawTrans(0, 0, *source, source->GetBounds(), 0);
        benchmark::ClobberMemory();
    }
    Account(state, *dest);
}

void BM_DrawOpacity(benchmark::State& state) {
    int32_t depth = static_cast<int32_t>(state.range(0));
    auto source = Noise(depth, 3);
    auto dest = Noise(depth, 4);
    for (auto _ : state) {
        // Each pass blends onto the result of the one before, as dest keeps its pixels.
        dest->DrawOpacity(0, 0, *source, source->GetBounds(), 0, 128);
        benchmark::ClobberMemory();
    }
    Account(state, *dest);
}

void BM_DrawAlpha(benchmark::State& state) {
    int32_t depth = static_cast<int32_t>(state.range(0));
    auto source = Noise(depth, 5);
    // The alpha plane has to exist before it is filled. Its values come from an 8-bit Noise
    // surface, so about one in eight is 0 and the others spread over the byte range.
    source->CreateAlpha();
    auto alpha = Noise(8, 6);
    source->SetAlphaFrom(*alpha);
    auto dest = Noise(depth, 7);
    for (auto _ : state) {
        dest->DrawAlpha(0, 0, *source, source->GetBounds(), 255);
        benchmark::ClobberMemory();
    }
    Account(state, *dest);
}

// A mask of scattered dots (grow) or scattered holes (shrink).
std::unique_ptr<TDIBSurface> Mask(bool holes) {
    auto m = std::make_unique<TDIBSurface>();
    m->SetSwappable(false);
    m->SetSize(Side, Side, 1);
    // Sets the whole background at once, eight pixels to a byte; the dots or holes are then the
    // opposite bit.
    std::memset(m->GetPBits(), holes ? 0xFF : 0x00, static_cast<size_t>(m->Size));
    std::mt19937 rng(9);
    // Positions may repeat, so 2000 is the upper limit of dots, not an exact count.
    for (int i = 0; i < 2000; ++i)
        m->SetPixel(rng() % Side, rng() % Side, holes ? 0 : 1);
    return m;
}

void BM_GrowMask(benchmark::State& state) {
    auto source = Mask(false);
    // Mask has a fixed seed, so target starts as a copy of the source pattern with the same size.
    auto target = Mask(false);
    for (auto _ : state) {
        source->GrowMask(10, target.get());
        benchmark::ClobberMemory();
    }
    Account(state, *target);
}

void BM_ShrinkMask(benchmark::State& state) {
    auto source = Mask(true);
    auto target = Mask(true);
    for (auto _ : state) {
        source->ShrinkMask(10, target.get());
        benchmark::ClobberMemory();
    }
    Account(state, *target);
}

} // namespace

// Arg is the depth in bits that the benchmark reads as range(0); the mask benchmarks take none
// because masks are 1 bit deep.
BENCHMARK(BM_DrawTrans)->Arg(8)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawOpacity)->Arg(8)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawAlpha)->Arg(8)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowMask)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShrinkMask)->Unit(benchmark::kMillisecond);
