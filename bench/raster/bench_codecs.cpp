// TGA (raw and run-length) and JPEG (baseline and progressive, quality 90) loading and saving of a
// 4096 x 4096 24-bit picture made here: smooth gradients with flat bands and a noisy quarter, so that
// run-length packets of both kinds occur. Streams are in memory (a save reuses one, as a file write
// reuses the page cache); each load makes a new surface. Bytes processed count pixel bytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

using namespace vell;

namespace {

constexpr int32_t Side = 4096;

std::unique_ptr<TDIBSurface> Picture() {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    s->SetSize(Side, Side, 24);
    std::mt19937 rng(7);
    for (int32_t y = 0; y < Side; ++y) {
        uint8_t* row = s->GetScanLine(y);
        for (int32_t x = 0; x < Side; ++x) {
            uint8_t* p = row + int64_t(x) * 3;
            if (x >= Side / 2 && y >= Side / 2) {
                uint32_t v = rng();
                p[0] = uint8_t(v);
                p[1] = uint8_t(v >> 8);
                p[2] = uint8_t(v >> 16);
            } else {
                p[0] = uint8_t(x / 16);
                p[1] = uint8_t(y / 16);
                p[2] = uint8_t((x / 64 + y / 64) * 8);
            }
        }
    }
    return s;
}

TDIBSurface& SharedPicture() {
    static std::unique_ptr<TDIBSurface> picture = Picture();
    return *picture;
}

void Account(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Side) * Side * 3);
}

TMemoryStream Saved(bool tga, bool flag) {
    TMemoryStream stream;
    if (tga)
        SharedPicture().SaveTGA(stream, -1, flag, nullptr);
    else
        SharedPicture().SaveJPEG(stream, 90, flag);
    return stream;
}

// range(0): 1 = run-length (TGA) or progressive (JPEG).
void BM_SaveTGA(benchmark::State& state) {
    TDIBSurface& s = SharedPicture();
    TMemoryStream stream;
    for (auto _ : state) {
        stream.SetPosition(0);
        s.SaveTGA(stream, -1, state.range(0) != 0, nullptr);
        benchmark::DoNotOptimize(stream.Memory());
    }
    Account(state);
}

void BM_LoadTGA(benchmark::State& state) {
    TMemoryStream file = Saved(true, state.range(0) != 0);
    for (auto _ : state) {
        TDIBSurface s;
        s.SetSwappable(false);
        int32_t key = -1;
        TSaveOption options;
        file.SetPosition(0);
        s.LoadTGA(file, key, options, false);
        benchmark::DoNotOptimize(s.GetTopPBitsReadOnly());
    }
    Account(state);
}

void BM_SaveJPEG(benchmark::State& state) {
    TDIBSurface& s = SharedPicture();
    TMemoryStream stream;
    for (auto _ : state) {
        stream.SetPosition(0);
        s.SaveJPEG(stream, 90, state.range(0) != 0);
        benchmark::DoNotOptimize(stream.Memory());
    }
    Account(state);
}

void BM_LoadJPEG(benchmark::State& state) {
    TMemoryStream file = Saved(false, state.range(0) != 0);
    for (auto _ : state) {
        TDIBSurface s;
        s.SetSwappable(false);
        TSaveOption options;
        file.SetPosition(0);
        s.LoadJPEG(file, options);
        benchmark::DoNotOptimize(s.GetTopPBitsReadOnly());
    }
    Account(state);
}

} // namespace

BENCHMARK(BM_SaveTGA)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTGA)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveJPEG)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadJPEG)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
