// Opening a 100-frame 320 x 240 animated GIF as a document, and composing its frames alone, beside
// gifsicle (unoptimising: every frame composed on the screen) and ImageMagick's convert (-coalesce)
// reading the same file in the same run (each skipped when the tool is missing). Two files: plain full
// frames, and the optimised form (cropped frames with transparency over earlier ones) most animations
// on the web have.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "formats/GifCompose.h"
#include "formats/GifDocument.h"
#include "formats/GifImage.h"
#include "raster/SaveOption.h"

using namespace vell;

namespace {

constexpr int32_t Frames = 100;
constexpr int32_t Width = 320;
constexpr int32_t Height = 240;
const char* const Convert = "/usr/bin/convert";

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
    doc->SyncPal = true;
    return doc;
}

// The two files, written once into a scratch folder.
struct TFiles {
    std::string Dir, Plain, Optimised;
    TFiles() {
        Dir = std::filesystem::temp_directory_path() / ("vell_bench_gifopen_" + std::to_string(getpid()));
        std::filesystem::create_directories(Dir);
        Plain = Dir + "/plain.gif";
        Optimised = Dir + "/optimised.gif";
        auto doc = MakeAnimation();
        SaveToGif(*doc, Plain, false, false, true, 0, "");
        SaveToGif(*doc, Optimised, true, false, true, 0, "");
    }
    ~TFiles() {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
};

const std::string& File(int64_t optimised) {
    static TFiles files;
    return optimised ? files.Optimised : files.Plain;
}

void Label(benchmark::State& state) {
    state.SetLabel(state.range(0) ? "optimised" : "plain");
    state.counters["file_KB"] = double(std::filesystem::file_size(File(state.range(0)))) / 1024.0;
}

// The editor's open: the file into a document of 100 frames.
void BM_OpenGifDocument(benchmark::State& state) {
    const std::string& file = File(state.range(0));
    for (auto _ : state) {
        TFrameList doc;
        TSaveOption options{};
        if (!LoadFromGif(doc, file, options, {}) || doc.Count() != Frames) {
            state.SkipWithError("the file did not open whole");
            return;
        }
    }
    Label(state);
}
BENCHMARK(BM_OpenGifDocument)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading and composing every frame as the browser and the batch engine do, without a document.
void BM_ComposeGifFrames(benchmark::State& state) {
    const std::string& file = File(state.range(0));
    for (auto _ : state) {
        TGIFComposer composer;
        composer.LoadFromFile(file);
        int32_t frames = 0;
        while (composer.Next(0)) {
            benchmark::DoNotOptimize(composer.Frame().Surface->Width);
            ++frames;
        }
        if (frames != Frames) {
            state.SkipWithError("not every frame composed");
            return;
        }
    }
    Label(state);
}
BENCHMARK(BM_ComposeGifFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One outside tool over the file per iteration; skipped when it is missing.
void RunTool(benchmark::State& state, const std::string& probe, const std::string& command) {
    if (std::system((probe + " >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError("the tool is not installed");
        return;
    }
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the tool failed");
            return;
        }
    Label(state);
}

// gifsicle composing every frame onto the screen (--unoptimize), writing nowhere of consequence.
void BM_GifsicleUnoptimize(benchmark::State& state) {
    RunTool(state, "gifsicle --version", "gifsicle --unoptimize '" + File(state.range(0)) + "' -o /dev/null");
}
BENCHMARK(BM_GifsicleUnoptimize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ImageMagick reading and composing every frame.
void BM_ConvertCoalesce(benchmark::State& state) {
    RunTool(state, std::string(Convert) + " -version",
            std::string(Convert) + " '" + File(state.range(0)) + "' -coalesce null:");
}
BENCHMARK(BM_ConvertCoalesce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
