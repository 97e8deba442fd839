// The effects on a 4096 x 4096 24-bit image, on one thread (threads:1) and on every core (threads:0), and
// the whole-file runs that scripts/bench_vs_convert.sh times beside ImageMagick: load a BMP, work, save.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "raster/DIBSurface.h"
#include "raster/Effects.h"
#include "raster/RowSplit.h"

using namespace vell;

namespace {

// Times image effects in two ways. RunEffect applies an effect in memory to a new copy of the
// shared Source() picture, under the thread setting given by range(0), with the copying off the
// clock. RunFile times the whole path of loading a BMP, working on it and saving it, using the
// file that InputFile() finds or creates from Source(). Each benchmark passes its operation to one
// of these as a lambda.
constexpr int32_t Side = 4096;

// A noisy but locally smooth picture, so that no effect meets a trivial case.
void FillPattern(TDIB& s, int32_t w, int32_t h) {
    s.SetSwappable(false);
    s.SetSize(w, h, 24);
    std::mt19937 rng(42);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = s.GetScanLine(y);
        // Each channel slopes differently: at x = 100, y = 200, channel 0 is (100 + 600) / 8 = 87
        // and channel 2 is (300 + 200) / 8 = 62, plus noise of 0 to 15. Larger sums wrap at 256
        // through the cast.
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < 3; ++c)
                row[int64_t(x) * 3 + c] =
                    static_cast<uint8_t>((x * (c + 1) + y * (3 - c)) / 8 + (rng() & 15));
    }
}

TDIBSurface& Source() {
    static TDIBSurface source;
    // A size of 0 marks the picture as not filled yet, so only the first call pays for it.
    if (source.Size == 0) FillPattern(source, Side, Side);
    return source;
}

// range(0): the thread setting for the run.
template <typename F> void RunEffect(benchmark::State& state, F&& effect) {
    // The thread setting outlives this run, so it is put back at the end for the benchmarks that
    // follow.
    int32_t saved = RasterThreads();
    SetRasterThreads(static_cast<int32_t>(state.range(0)));
    TDIBSurface work;
    work.SetSwappable(false);
    for (auto _ : state) {
        // Effects change the surface in place, so each iteration needs the original pixels again;
        // otherwise a blur would work on an already blurred picture.
        state.PauseTiming();
        work.CopyFrom(Source());
        work.GetTopPBits(); // unshared before the clock runs
        state.ResumeTiming();
        effect(work);
        benchmark::ClobberMemory();
    }
    SetRasterThreads(saved);
    state.SetItemsProcessed(state.iterations() * int64_t(Side) * Side);
}

void BM_Blur(benchmark::State& state) {
    RunEffect(state, [](TDIBSurface& s) { s.Convolve(KernelBlur); });
}
void BM_BlurMore(benchmark::State& state) {
    RunEffect(state, [](TDIBSurface& s) { s.Convolve(KernelBlurMore); });
}
void BM_Emboss(benchmark::State& state) {
    RunEffect(state, [](TDIBSurface& s) { s.Convolve(KernelEmboss); });
}
void BM_Sharpen(benchmark::State& state) {
    RunEffect(state, [](TDIBSurface& s) { s.Convolve(KernelSharpen); });
}
void BM_AddNoise(benchmark::State& state) {
    RunEffect(state, [](TDIBSurface& s) { s.AddNoise(40, 7); });
}
void BM_Mosaic(benchmark::State& state) {
    RunEffect(state, [](TDIBSurface& s) { s.Mosaic(4, 4); });
}
void BM_SpotLight(benchmark::State& state) {
    RunEffect(state, [](TDIBSurface& s) { s.SpotLight(Side / 2, Side / 2, Side / 2, 0xC0E0FF, false); });
}
void BM_Buttonize(benchmark::State& state) {
    RunEffect(state, [](TDIBSurface& s) { s.Buttonize(64, 30, false); });
}
// Real time is reported because the default CPU time covers the main thread alone and would leave
// out work done on other threads.
#define VELL_THREADS(b)                                                                                      \
    BENCHMARK(b)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()
VELL_THREADS(BM_Blur);
VELL_THREADS(BM_BlurMore);
VELL_THREADS(BM_Emboss);
VELL_THREADS(BM_Sharpen);
VELL_THREADS(BM_AddNoise);
VELL_THREADS(BM_Mosaic);
VELL_THREADS(BM_SpotLight);
VELL_THREADS(BM_Buttonize);

// The input BMP of the whole-file runs: $VELL_BENCH_IMAGE, made once when missing.
std::string InputFile() {
    // An empty variable counts as unset.
    const char* env = std::getenv("VELL_BENCH_IMAGE");
    std::string path = env != nullptr && *env != 0
                           ? env
                           : (std::filesystem::temp_directory_path() / "vell_bench_4096.bmp").string();
    // An existing file is used as it is, whatever its size or content, so a leftover one is not
    // made again.
    if (!std::filesystem::exists(path)) Source().SaveToFile(path);
    return path;
}

std::string OutputFile() {
    return (std::filesystem::temp_directory_path() / "vell_bench_out.bmp").string();
}

// Load, work, save: what one run of a command-line conversion does.
template <typename F> void RunFile(benchmark::State& state, F&& work) {
    // Looked up before the loop, so creating a missing input is not timed. Each iteration
    // overwrites the same output file, which is removed at the end.
    std::string in = InputFile(), out = OutputFile();
    for (auto _ : state) {
        TDIBSurface image;
        image.LoadFromFile(in);
        work(image);
        image.SaveToFile(out);
    }
    std::remove(out.c_str());
}

void BM_FileRotate33(benchmark::State& state) {
    RunFile(state, [](TDIBSurface& image) {
        // The canvas of the turned image, as the rotate command makes it.
        double t = 33.0 * 3.14159265358979323846 / 180.0;
        double w = image.Width, h = image.Height;
        // Bounding box of the turned picture; the formula holds for angles from 0 to 90 degrees,
        // where sine and cosine are not negative. For 4096 x 4096 at 33 degrees both sides are
        // 4096 * 1.3833 = 5666.04, rounded up to 5667.
        auto nw = static_cast<int32_t>(std::ceil(w * std::cos(t) + h * std::sin(t)));
        auto nh = static_cast<int32_t>(std::ceil(w * std::sin(t) + h * std::cos(t)));
        TDIBSurface turned;
        turned.SetSize(nw, nh, 24);
        // The turned picture leaves the corners of the larger canvas uncovered, so they are made
        // white first.
        turned.FillRect(turned.GetBounds(), 0xFFFFFF);
        turned.DrawRotated(turned.GetBounds(), image.Width, image.Height, image, nullptr, -1, 33.0, 255,
                           true);
        // RunFile saves image, so the result has to be moved back into it before turned goes out
        // of scope.
        image.Assign(&turned);
    });
}
void BM_FileBlur(benchmark::State& state) {
    RunFile(state, [](TDIBSurface& image) { image.Convolve(KernelBlur); });
}
void BM_FileEmboss(benchmark::State& state) {
    RunFile(state, [](TDIBSurface& image) { image.Convolve(KernelEmboss); });
}
void BM_FileMosaic(benchmark::State& state) {
    RunFile(state, [](TDIBSurface& image) { image.Mosaic(4, 4); });
}
void BM_FileResizeQuarter(benchmark::State& state) {
    // The target is fixed at 1024 x 1024, a quarter of each side only when the input is 4096 x
    // 4096.
    RunFile(state, [](TDIBSurface& image) { image.Resize(Side / 4, Side / 4, false, true, -1); });
}
void BM_FileLoadSave(benchmark::State& state) {
    // Does no work, which gives the load and save cost contained in the other file runs.
    RunFile(state, [](TDIBSurface&) {});
}
// Three iterations are fixed here instead of letting the library choose a count.
#define VELL_FILE(b) BENCHMARK(b)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)
VELL_FILE(BM_FileLoadSave);
VELL_FILE(BM_FileRotate33);
VELL_FILE(BM_FileBlur);
VELL_FILE(BM_FileEmboss);
VELL_FILE(BM_FileMosaic);
VELL_FILE(BM_FileResizeQuarter);

} // namespace
