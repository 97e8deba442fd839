// Animated GIF documents of 320 x 240 frames. Saving 200 frames as an optimised GIF, and the size of the
// file beside gifsicle -O2 optimising the same frames in the same run. Opening 100 frames as a document,
// and composing them alone, beside gifsicle (unoptimising: every frame composed on the screen) and
// ImageMagick's convert (-coalesce) reading the same file in the same run, for two files: plain full
// frames, and the optimised form (cropped frames with transparency over earlier ones) most animations
// on the web have. Each outside tool is skipped when it is missing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "bench/BenchAnimation.h"
#include "bench/editor/pipelines/BenchFolder.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "formats/GifCompose.h"
#include "formats/GifDocument.h"
#include "raster/SaveOption.h"

using namespace vell;

namespace {

constexpr int32_t Frames = 200;
constexpr int32_t OpenFrames = 100;
constexpr int32_t Width = 320;
constexpr int32_t Height = 240;
const char* const Convert = "/usr/bin/convert";

std::unique_ptr<TFrameList> MakeAnimation(int32_t frames) {
    return bench::MakeAnimation(frames, Width, Height);
}

TFrameList& Animation() {
    static std::unique_ptr<TFrameList> doc = MakeAnimation(Frames);
    return *doc;
}

std::string Scratch() {
    static const std::string dir = bench::RunFolder("gifdoc");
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

// The two files, written once into a scratch folder.
struct TFiles {
    std::string Dir, Plain, Optimised;
    TFiles() {
        Dir = std::filesystem::temp_directory_path() / ("vell_bench_gifopen_" + std::to_string(getpid()));
        std::filesystem::create_directories(Dir);
        Plain = Dir + "/plain.gif";
        Optimised = Dir + "/optimised.gif";
        auto doc = MakeAnimation(OpenFrames);
        doc->SyncPal = true;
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
        if (!LoadFromGif(doc, file, options, {}) || doc.Count() != OpenFrames) {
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
        if (frames != OpenFrames) {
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
