// Whole-document jobs on 100 frames of 1024 x 1024 at 24 bits: resample to a quarter (smooth), greyscale
// to 8 bits and colour-depth conversion to 8 bits (median cut, dithered), each beside vips and
// ImageMagick doing the like in the same run, as child processes on temporary files (their time includes
// reading and writing the files). The aim: at most half of the faster program's time.
//
// The other programs get the frames in the form each handles best: vips one 1024 x 102400 strip in its
// own format (one process, one shared palette), ImageMagick the 100 frames as BMP files through one
// mogrify process (a palette per frame). A benchmark whose program is missing is skipped with a message.
#include <benchmark/benchmark.h>


#include <cstdio>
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
#include "document/FrameList.h"
#include "document/FrameListEngines.h"
#include "raster/DIBSurface.h"
#include "raster/RowSplit.h"

using namespace vell;
namespace fs = std::filesystem;

namespace {

constexpr int32_t Side = 1024;
constexpr int32_t Frames = 100;

// Smooth gradients with some grain, different in every frame, so that neither the quantiser nor the
// resampler meets a trivial case.
const std::vector<std::unique_ptr<TDIBSurface>>& SourceFrames() {
    static std::vector<std::unique_ptr<TDIBSurface>> frames;
    if (!frames.empty()) return frames;
    std::mt19937 rng(42);
    for (int32_t f = 0; f < Frames; ++f) {
        auto s = std::make_unique<TDIBSurface>();
        s->SetSwappable(false);
        bench::FillGrainyFrame(*s, Side, f, rng);
        frames.push_back(std::move(s));
    }
    return frames;
}

// A document of the frames, one layer each, sharing their pixels until written.
std::unique_ptr<TFrameList> MakeDocument(bool syncPal) {
    auto doc = std::make_unique<TFrameList>();
    for (const auto& source : SourceFrames()) {
        TFastLayerList& stack = *doc->AddFrame(false)->Layers;
        stack.SetSize(Side, Side, 24);
        static_cast<TFastLayer&>(*stack.GetLayer(0)).Surface->Assign(source.get());
        stack.Refresh();
    }
    doc->SyncPal = syncPal;
    return doc;
}

// Each frame's job on its own surface (sharing the source until it writes).
// range(0): the raster thread setting (0 every core, 1 one thread).
template <typename F> void RunFrames(benchmark::State& state, F&& job) {
    SourceFrames(); // made before the clock runs
    const int32_t saved = RasterThreads();
    SetRasterThreads(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        for (const auto& source : SourceFrames()) {
            TDIBSurface work;
            work.SetSwappable(false);
            work.Assign(source.get());
            job(work);
            benchmark::DoNotOptimize(work.Size);
        }
    }
    SetRasterThreads(saved);
    state.SetItemsProcessed(state.iterations() * int64_t(Side) * Side * Frames);
    state.counters["peak_rss_MiB"] = bench::PeakRssMiB();
}

void BM_OursResampleQuarter(benchmark::State& state) {
    RunFrames(state, [](TDIBSurface& s) { s.Resize(Side / 4, Side / 4, false, true, -1); });
}
void BM_OursGreyscale8(benchmark::State& state) {
    RunFrames(state, [](TDIBSurface& s) { s.Greyscale(8); });
}
void BM_OursDepth8MedianCutDitherPerFrame(benchmark::State& state) {
    RunFrames(state, [](TDIBSurface& s) { s.ChangeColorDepth(2, 8, 255, true); });
}
// The document engine with one palette for all frames, as the colour-depth command runs it.
void BM_OursDepth8MedianCutDitherDocument(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = MakeDocument(true);
        state.ResumeTiming();
        ConvertFrameListColorDepth(*doc, 2, 8, 255, true);
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Side) * Side * Frames);
    state.counters["peak_rss_MiB"] = bench::PeakRssMiB();
}

// ---- The other programs

using bench::FindProgram;
using bench::Run;

// The input files, made once per run in a temporary folder that goes at exit.
struct TExternalInputs {
    fs::path Folder;
    std::string Vips, Mogrify;
    std::string Strip;                // vips: the frames one under another
    std::vector<std::string> Bitmaps; // ImageMagick: one BMP per frame
    bool VipsReady = false;

    TExternalInputs() {
        Vips = FindProgram("vips");
        Mogrify = FindProgram("mogrify");
        char pattern[] = "/tmp/vell_bench_frames_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        Folder = pattern;
        if (!Mogrify.empty())
            for (int32_t f = 0; f < Frames; ++f) {
                char name[32];
                std::snprintf(name, sizeof name, "f%03d.bmp", f);
                Bitmaps.push_back((Folder / name).string());
                SourceFrames()[size_t(f)]->SaveToFile(Bitmaps.back());
            }
        if (!Vips.empty()) {
            const std::string raw = (Folder / "strip.raw").string();
            {
                std::ofstream out(raw, std::ios::binary);
                std::vector<char> line(size_t(Side) * 3);
                for (const auto& frame : SourceFrames())
                    for (int32_t y = 0; y < Side; ++y) {
                        const uint8_t* row = frame->GetScanLineReadOnly(y);
                        for (int32_t x = 0; x < Side; ++x) {
                            line[size_t(x) * 3] = char(row[x * 3 + 2]);
                            line[size_t(x) * 3 + 1] = char(row[x * 3 + 1]);
                            line[size_t(x) * 3 + 2] = char(row[x * 3]);
                        }
                        out.write(line.data(), std::streamsize(line.size()));
                    }
            }
            Strip = (Folder / "strip.v").string();
            VipsReady =
                Run(Vips, {"rawload", raw, Strip, std::to_string(Side), std::to_string(Side * Frames), "3"});
            fs::remove(raw);
        }
    }
    ~TExternalInputs() {
        std::error_code ignored;
        if (!Folder.empty()) fs::remove_all(Folder, ignored);
    }
    std::string Out(const std::string& name) const { return (Folder / name).string(); }
};

TExternalInputs& Inputs() {
    static TExternalInputs inputs;
    return inputs;
}

void RunVips(benchmark::State& state, std::vector<std::string> args) {
    TExternalInputs& in = Inputs();
    if (in.Vips.empty()) {
        state.SkipWithError("skipped: vips is not installed (scripts/setup.sh installs libvips-tools)");
        return;
    }
    if (!in.VipsReady) {
        state.SkipWithError("skipped: vips could not read the frames");
        return;
    }
    for (auto _ : state)
        if (!Run(in.Vips, args)) {
            state.SkipWithError("vips failed");
            break;
        }
    state.SetItemsProcessed(state.iterations() * int64_t(Side) * Side * Frames);
}

void RunMogrify(benchmark::State& state, std::vector<std::string> operation) {
    TExternalInputs& in = Inputs();
    if (in.Mogrify.empty()) {
        state.SkipWithError("skipped: ImageMagick's mogrify is not installed (scripts/setup.sh installs it)");
        return;
    }
    const std::string outFolder = in.Out("magick");
    fs::create_directories(outFolder);
    std::vector<std::string> args{"-path", outFolder};
    args.insert(args.end(), operation.begin(), operation.end());
    args.insert(args.end(), in.Bitmaps.begin(), in.Bitmaps.end());
    for (auto _ : state)
        if (!Run(in.Mogrify, args)) {
            state.SkipWithError("mogrify failed");
            break;
        }
    state.SetItemsProcessed(state.iterations() * int64_t(Side) * Side * Frames);
}

void BM_VipsResampleQuarter(benchmark::State& state) {
    RunVips(state, {"resize", Inputs().Strip, Inputs().Out("resized.v"), "0.25"});
}
void BM_VipsGreyscale(benchmark::State& state) {
    RunVips(state, {"colourspace", Inputs().Strip, Inputs().Out("grey.v"), "b-w"});
}
// vips reduces to a palette only on saving a PNG or GIF; uncompressed PNG keeps the coding cost small.
void BM_VipsDepth8Dither(benchmark::State& state) {
    RunVips(state,
            {"copy", Inputs().Strip, Inputs().Out("palette.png") + "[palette,dither=1,compression=0]"});
}
// -scale averages whole boxes, as the smooth reduction does.
void BM_MagickResampleQuarter(benchmark::State& state) {
    RunMogrify(state, {"-scale", "25%"});
}
void BM_MagickGreyscale(benchmark::State& state) {
    RunMogrify(state, {"-colorspace", "Gray"});
}
void BM_MagickDepth8Dither(benchmark::State& state) {
    RunMogrify(state, {"-dither", "FloydSteinberg", "-colors", "256"});
}

#define VELL_JOB(b) BENCHMARK(b)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
VELL_JOB(BM_OursResampleQuarter)->ArgName("threads")->Arg(0)->Arg(1);
VELL_JOB(BM_VipsResampleQuarter);
VELL_JOB(BM_MagickResampleQuarter);
VELL_JOB(BM_OursGreyscale8)->ArgName("threads")->Arg(0)->Arg(1);
VELL_JOB(BM_VipsGreyscale);
VELL_JOB(BM_MagickGreyscale);
VELL_JOB(BM_OursDepth8MedianCutDitherPerFrame)->ArgName("threads")->Arg(0)->Arg(1);
VELL_JOB(BM_OursDepth8MedianCutDitherDocument);
VELL_JOB(BM_VipsDepth8Dither);
VELL_JOB(BM_MagickDepth8Dither);

} // namespace
