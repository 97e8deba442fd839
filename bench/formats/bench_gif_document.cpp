// Saving a document of 200 frames of 320 x 240 as an optimised animated GIF, and the size of the file
// beside gifsicle -O2 optimising the same frames in the same run (skipped without gifsicle).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "formats/GifDocument.h"

using namespace vell;

namespace {

constexpr int32_t Frames = 200;
constexpr int32_t Width = 320;
constexpr int32_t Height = 240;

// Pixel-art-like frames on one palette: a still background with a few shapes that move.
std::unique_ptr<TFrameList> MakeAnimation() {
    auto doc = std::make_unique<TFrameList>();
    TColorTable table{};
    for (int32_t i = 0; i < 256; ++i)
        table[size_t(i)] = {uint8_t(i * 5), uint8_t(i * 3 + 40), uint8_t(i), 0};
    for (int32_t f = 0; f < Frames; ++f) {
        TFrame* frame = doc->AddFrame(false);
        if (f == 0) frame->Layers->SetSize(Width, Height, 8);
        TDIBSurface& s = *frame->Layers->GetLayer(0)->GetSurface();
        s.ColorTable = table;
        s.UpdatePalette();
        frame->Layers->Composite->Surface->ColorTable = table;
        frame->Layers->Composite->Surface->UpdatePalette();
        for (int32_t y = 0; y < Height; ++y) {
            uint8_t* row = s.GetScanLine(y);
            for (int32_t x = 0; x < Width; ++x)
                row[x] = uint8_t((x / 16 + y / 16) % 7 + 10);
        }
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t cx = (f * (k + 2) + k * 70) % (Width - 24), cy = (k * 53 + f) % (Height - 24);
            for (int32_t y = cy; y < cy + 24; ++y)
                for (int32_t x = cx; x < cx + 24; ++x)
                    s.GetScanLine(y)[x] = uint8_t(100 + k * 20 + (x + y) % 8);
        }
        frame->Layers->Refresh();
        frame->Delay = 40;
        frame->Disposal = 1;
    }
    return doc;
}

TFrameList& Animation() {
    static std::unique_ptr<TFrameList> doc = MakeAnimation();
    return *doc;
}

std::string Scratch() {
    static const std::string dir = [] {
        std::string d =
            std::filesystem::temp_directory_path() / ("vell_bench_gifdoc_" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

void BM_SaveGifOptimized(benchmark::State& state) {
    const std::string file = Scratch() + "/optimised.gif";
    for (auto _ : state)
        SaveToGif(Animation(), file, true, false, true, 0, "");
    state.counters["file_KB"] = double(std::filesystem::file_size(file)) / 1024.0;
}
BENCHMARK(BM_SaveGifOptimized)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveGifPlain(benchmark::State& state) {
    const std::string file = Scratch() + "/plain.gif";
    for (auto _ : state)
        SaveToGif(Animation(), file, false, false, true, 0, "");
    state.counters["file_KB"] = double(std::filesystem::file_size(file)) / 1024.0;
}
BENCHMARK(BM_SaveGifPlain)->Unit(benchmark::kMillisecond)->Iterations(3);

// gifsicle -O2 on the plain file of the same frames.
void BM_GifsicleO2(benchmark::State& state) {
    if (std::system("gifsicle --version >/dev/null 2>&1") != 0) {
        state.SkipWithError("gifsicle is not installed");
        return;
    }
    const std::string plain = Scratch() + "/plain.gif", out = Scratch() + "/gifsicle.gif";
    SaveToGif(Animation(), plain, false, false, true, 0, "");
    for (auto _ : state)
        if (std::system(("gifsicle -O2 '" + plain + "' -o '" + out + "'").c_str()) != 0) {
            state.SkipWithError("gifsicle failed");
            return;
        }
    state.counters["file_KB"] = double(std::filesystem::file_size(out)) / 1024.0;
    std::filesystem::remove_all(Scratch());
}
BENCHMARK(BM_GifsicleO2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
