// Reduction of a 4096 x 4096 photo-like 24-bit image to 256 colours by each quantiser, plain and
// dithered. Set VELL_BENCH_QUANT_PPM to a path to also write the image there as a binary PPM (to
// time other tools on the same pixels).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "raster/FastDIB.h"
#include "raster/FastQuant.h"
#include "raster/MedianCut.h"
#include "raster/Octree.h"
#include "raster/StaticErrDef.h"

using namespace vell;

namespace {

constexpr int32_t Side = 4096;

// Smooth gradients and waves plus noise from a fixed seed; red, green, blue per pixel, top down.
std::vector<uint8_t> MakePhoto() {
    // Three bytes a pixel without row padding: 4096 * 4096 * 3 = 50,331,648 bytes.
    std::vector<uint8_t> rgb(size_t(Side) * Side * 3);
    std::mt19937 rng(20261214);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int32_t y = 0; y < Side; ++y)
        for (int32_t x = 0; x < Side; ++x) {
            const double u = double(x) / Side, v = double(y) / Side;
            // Before noise the three channels stay between 10 and 240. Noise of up to 12 either
            // way can take them down to -2, which the cast alone would turn into 254, hence the
            // clamp below.
            const double r = 40 + 170 * u + 30 * std::sin(9 * v + 4 * u);
            const double g = 60 + 120 * v + 50 * std::sin(7 * u * v + 2 * u);
            const double b = 200 - 150 * u * v + 40 * std::cos(11 * u - 3 * v);
            uint8_t* p = &rgb[(size_t(y) * Side + x) * 3];
            p[0] = static_cast<uint8_t>(std::clamp(int(r) + noise(rng), 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(int(g) + noise(rng), 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(int(b) + noise(rng), 0, 255));
        }
    // Runs once, when Photo() first builds the image, so it is outside the timed loops. The buffer
    // already has the order a P6 file wants, RGB from the top row down, and goes out in one write.
    // If the file can't be opened, the benchmarks go on without it.
    if (const char* path = std::getenv("VELL_BENCH_QUANT_PPM")) {
        if (FILE* f = std::fopen(path, "wb")) {
            std::fprintf(f, "P6\n%d %d\n255\n", Side, Side);
            std::fwrite(rgb.data(), 1, rgb.size(), f);
            std::fclose(f);
        }
    }
    return rgb;
}

// Built on first use and then kept for the whole process, so all quantisers work from the same
// pixels.
const std::vector<uint8_t>& Photo() {
    static const std::vector<uint8_t> photo = MakePhoto();
    return photo;
}

const TFastDIB& PhotoFastDIB() {
    static const std::unique_ptr<TFastDIB> dib = [] {
        auto d = std::make_unique<TFastDIB>();
        d->SetSize(Side, Side, 24);
        const uint8_t* rgb = Photo().data();
        for (int32_t y = 0; y < Side; ++y) {
            uint8_t* row = d->Row(y);
            for (int32_t x = 0; x < Side; ++x, rgb += 3) {
                // The buffer holds red, green, blue while the surface rows take blue, green, red,
                // so the outer two bytes change places.
                row[3 * x] = rgb[2];
                row[3 * x + 1] = rgb[1];
                row[3 * x + 2] = rgb[0];
            }
        }
        return d;
    }();
    return *dib;
}

// The same picture as a TDIB, copied row by row from PhotoFastDIB(). The plain memcpy relies on
// both classes keeping 24-bit pixels in the same byte order. Rows are looked up by number on both
// sides, so the two may lay them out differently in memory.
TDIB& PhotoDIB() {
    static const std::unique_ptr<TDIB> dib = [] {
        auto d = std::make_unique<TDIB>();
        d->SetSwappable(false);
        d->SetSize(Side, Side, 24);
        for (int32_t y = 0; y < Side; ++y)
            std::memcpy(d->GetScanLine(y), PhotoFastDIB().Row(y), size_t(3) * Side);
        return d;
    }();
    return *dib;
}

void BM_Octree256(benchmark::State& state) {
    // Fetched ahead of the loop, since the first call builds the picture and would otherwise be
    // timed.
    TDIB& photo = PhotoDIB();
    for (auto _ : state)
        benchmark::DoNotOptimize(OctreeQuantize(photo, 256));
}

void BM_MedianCut256(benchmark::State& state) {
    TDIB& photo = PhotoDIB();
    // The size is given as a power of two here: 8 means 2^8 = 256 colours, where OctreeQuantize
    // takes the count itself.
    for (auto _ : state)
        benchmark::DoNotOptimize(MedianCutQuantize(photo, 8));
}

void BM_MedianCutByVariance256(benchmark::State& state) {
    TDIB& photo = PhotoDIB();
    for (auto _ : state)
        benchmark::DoNotOptimize(MedianCutQuantizeByVariance(photo, 8));
}

void BM_MedianCutDither256(benchmark::State& state) {
    TDIB& photo = PhotoDIB();
    for (auto _ : state)
        benchmark::DoNotOptimize(MedianCutDither(photo, 8));
}

void BM_StaticPaletteDither(benchmark::State& state) {
    TDIB& photo = PhotoDIB();
    for (auto _ : state)
        benchmark::DoNotOptimize(StaticPaletteDither(photo));
}

void BM_FastQuantBox256(benchmark::State& state) {
    const TFastDIB& photo = PhotoFastDIB();
    TFastDIB target;
    // The 8-bit target is allocated once and overwritten by each pass. The other benchmarks make
    // and drop their returned result inside the timed loop, so their times include that cost.
    target.SetSize(Side, Side, 8);
    const bool dither = state.range(0) != 0;
    for (auto _ : state) {
        FastQuant(target, photo, false, 255, dither);
        benchmark::DoNotOptimize(target.Bits);
    }
}

} // namespace

BENCHMARK(BM_Octree256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MedianCut256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MedianCutByVariance256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MedianCutDither256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticPaletteDither)->Unit(benchmark::kMillisecond);
// Argument 0 times the plain reduction and 1 the dithered one.
BENCHMARK(BM_FastQuantBox256)->Arg(0)->Arg(1)->ArgName("dither")->Unit(benchmark::kMillisecond);
