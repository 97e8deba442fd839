// All Frames > Image Size of a small animation blown up: 6 frames of 30 x 30 at 8 bits with a transparent
// colour, as a GIF loads, resized smoothly to 9000 x 9000 by the document engine the command runs, beside
// vips enlarging each frame by 300 in the same run (a child process per frame on temporary files, its
// time including writing the result). The aim: at most 1.5 times vips's time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/FrameListResize.h"
#include "raster/DIBSurface.h"

using namespace vell;
namespace fs = std::filesystem;

namespace {

constexpr int32_t Side = 30;
constexpr int32_t Frames = 6;
constexpr int32_t Target = 9000;

// A palette of 64 colours; entry 0 is the frames' transparent colour, which a few pixels of each have.
std::unique_ptr<TFrameList> MakeAnimation() {
    auto doc = std::make_unique<TFrameList>();
    std::mt19937 rng(7);
    for (int32_t f = 0; f < Frames; ++f) {
        TFrame& frame = *doc->AddFrame(false);
        TFastLayerList& stack = *frame.Layers;
        stack.SetSize(Side, Side, 8);
        TDIBSurface& composite = *stack.Composite->Surface;
        for (int32_t i = 0; i < 256; ++i)
            composite.ColorTable[size_t(i)] =
                TRGBQuad{uint8_t(i * 37), uint8_t(i * 91), uint8_t(i * 53 + f), 0};
        composite.UpdatePalette();
        stack.SpreadPalette();
        TDIBSurface& layer = *static_cast<TFastLayer&>(*stack.GetLayer(0)).Surface;
        for (int32_t y = 0; y < Side; ++y)
            for (int32_t x = 0; x < Side; ++x)
                layer.SetPixel(x, y, (x + y + f) % 9 == 0 ? 0u : 1u + rng() % 63u);
        frame.TransColor = 0;
        stack.Refresh();
    }
    return doc;
}

void BM_OursEnlargeAllFrames(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = MakeAnimation();
        state.ResumeTiming();
        ResampleFrameList(*doc, Target, Target, true);
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Target) * Target * Frames);
    state.counters["peak_rss_MiB"] = bench::PeakRssMiB();
}

void BM_VipsEnlargeEachFrame(benchmark::State& state) {
    const std::string vips = bench::FindProgram("vips");
    if (vips.empty()) {
        state.SkipWithError("skipped: vips is not installed (scripts/setup.sh installs libvips-tools)");
        return;
    }
    char pattern[] = "/tmp/vell_bench_enlarge_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path folder = pattern;
    // The frames as vips reads them: 30 x 30 RGB.
    auto doc = MakeAnimation();
    std::vector<std::string> inputs;
    bool ready = true;
    for (int32_t f = 0; f < Frames && ready; ++f) {
        TDIBSurface& layer = *static_cast<TFastLayer&>(*doc->GetFrameRaw(f)->Layers->GetLayer(0)).Surface;
        const std::string raw = (folder / ("f" + std::to_string(f) + ".raw")).string();
        {
            std::ofstream out(raw, std::ios::binary);
            for (int32_t y = 0; y < Side; ++y)
                for (int32_t x = 0; x < Side; ++x) {
                    const TRGBQuad& q = layer.ColorTable[layer.GetPixel(x, y)];
                    const char rgb[3] = {char(q.rgbRed), char(q.rgbGreen), char(q.rgbBlue)};
                    out.write(rgb, 3);
                }
        }
        inputs.push_back((folder / ("f" + std::to_string(f) + ".v")).string());
        ready = bench::Run(vips, {"rawload", raw, inputs.back(), std::to_string(Side), std::to_string(Side), "3"});
    }
    if (!ready) state.SkipWithError("skipped: vips could not read the frames");
    const std::string out = (folder / "big.v").string();
    if (ready)
        for (auto _ : state)
            for (const std::string& in : inputs)
                if (!bench::Run(vips, {"resize", in, out, std::to_string(Target / Side)})) {
                    state.SkipWithError("vips failed");
                    break;
                }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    state.SetItemsProcessed(state.iterations() * int64_t(Target) * Target * Frames);
}

} // namespace

BENCHMARK(BM_OursEnlargeAllFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_VipsEnlargeEachFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
