// Exporting and importing an AVI clip of 100 frames of 640 x 480 at 24 bits, uncompressed and as
// Motion-JPEG; and, apart, the steps of a script's copy and crop of 100 frames of 1024 x 1024 (the whole
// runs are timed beside other programs in bench_script_peers): reading the clip, cropping every frame to
// 896 x 896, and saving the frames over a clip of the same size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/FrameListEngines.h"
#include "formats/AviDocument.h"
#include "platform/AviCodecs.h"

using namespace vell;

namespace {

constexpr int32_t Frames = 100;
constexpr int32_t Width = 640;
constexpr int32_t Height = 480;

std::unique_ptr<TFrameList> MakeAnimation() {
    auto doc = std::make_unique<TFrameList>();
    for (int32_t f = 0; f < Frames; ++f) {
        TFrame* frame = doc->AddFrame(false);
        // Only the first frame is given a size; the later ones are filled at the same width and
        // height, so this relies on AddFrame giving them the size of the document.
        if (f == 0) frame->Layers->SetSize(Width, Height, 24);
        TDIBSurface& s = *frame->Layers->GetLayer(0)->GetSurface();
        for (int32_t y = 0; y < Height; ++y) {
            uint8_t* row = s.GetScanLine(y);
            for (int32_t x = 0; x < Width; ++x) {
                // Diagonal blocks of 40 x 40 pixels, one in three filled. In frame 0 the block at
                // (0, 0) is filled, (40, 0) is not, and (40, 80) is, as 1 + 2 = 3. Adding f * 3
                // moves the pattern three pixels to the left with each frame.
                const bool shape = ((x + f * 3) / 40 + y / 40) % 3 == 0;
                // The cast keeps the low eight bits: x = 639 in frame 99 gives 738, stored as 226.
                row[x * 3] = shape ? uint8_t(x + f) : 0x60;
                row[x * 3 + 1] = shape ? uint8_t(y) : 0x40;
                row[x * 3 + 2] = 0x20;
            }
        }
        frame->Layers->Refresh();
        frame->Delay = 40;
    }
    return doc;
}

// Answers the question for a compressor with a fixed handler and returns true, so an export runs
// without anyone choosing. The format bytes it is passed are ignored.
struct TChooser : TAviCompressorChooser {
    explicit TChooser(uint32_t handler) : Handler(handler) {}
    bool ChooseCompressor(const std::vector<uint8_t>&, TAviCompressOptions& options) override {
        options.Handler = Handler;
        return true;
    }
    uint32_t Handler;
};

std::string ClipPath() {
    return (std::filesystem::temp_directory_path() / "vell_bench_avi.avi").string();
}

void BM_AviExport(benchmark::State& state) {
    const auto doc = MakeAnimation();
    // Argument 0 exports uncompressed and 1 as Motion-JPEG. The chooser is set outside the
    // function's own objects, so it is reset to null after the loop and does not reach the next
    // benchmark.
    SetAviCompressorChooser(std::make_shared<TChooser>(state.range(0) ? fccMJPG : fccDIB));
    for (auto _ : state)
        benchmark::DoNotOptimize(SaveToAvi(*doc, ClipPath()));
    SetAviCompressorChooser(nullptr);
    // Counting frames as items makes the library report frames per second.
    state.SetItemsProcessed(state.iterations() * Frames);
    std::remove(ClipPath().c_str());
}
BENCHMARK(BM_AviExport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AviImport(benchmark::State& state) {
    const auto doc = MakeAnimation();
    SetAviCompressorChooser(std::make_shared<TChooser>(state.range(0) ? fccMJPG : fccDIB));
    // The clip to read is written before the loop, so the export is not part of the import time.
    SaveToAvi(*doc, ClipPath());
    SetAviCompressorChooser(nullptr);
    for (auto _ : state) {
        // A fresh document for each pass, so no frames are carried over from the pass before.
        TFrameList back;
        back.AviImportMode = 3;
        back.AviEndFrame = Frames;
        int32_t count = 0;
        LoadFromAvi(back, ClipPath(), count, {});
        benchmark::DoNotOptimize(back.Count());
    }
    state.SetItemsProcessed(state.iterations() * Frames);
    std::remove(ClipPath().c_str());
}
BENCHMARK(BM_AviImport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

constexpr int32_t BigFrames = 100;
constexpr int32_t BigSide = 1024;

std::string BigClipPath() {
    return (std::filesystem::temp_directory_path() / "vell_bench_avi_big.avi").string();
}

// The 100-frame 1024 x 1024 clip, written once for the process and removed at its exit.
const std::string& BigClip() {
    // The constructor runs on the first call to BigClip and the destructor at process exit, so the
    // clip is built once however many benchmarks ask for it.
    static const struct TBigClip {
        TBigClip() {
            auto doc = std::make_unique<TFrameList>();
            for (int32_t f = 0; f < BigFrames; ++f) {
                TFrame* frame = doc->AddFrame(false);
                if (f == 0) frame->Layers->SetSize(BigSide, BigSide, 24);
                TDIBSurface& s = *frame->Layers->GetLayer(0)->GetSurface();
                for (int32_t y = 0; y < BigSide; ++y) {
                    uint8_t* row = s.GetScanLine(y);
                    for (int32_t x = 0; x < BigSide * 3; ++x)
                        row[x] = uint8_t(x + y * 3 + f * 7);
                }
                frame->Layers->Refresh();
                frame->Delay = 40;
            }
            SetAviCompressorChooser(std::make_shared<TChooser>(fccDIB));
            SaveToAvi(*doc, Path);
            SetAviCompressorChooser(nullptr);
        }
        ~TBigClip() { std::remove(Path.c_str()); }
        // Member initialisers run before the constructor body, so Path is already set when
        // SaveToAvi uses it, although it is declared below.
        std::string Path = BigClipPath();
    } clip;
    return clip.Path;
}

std::unique_ptr<TFrameList> LoadBigClip() {
    auto doc = std::make_unique<TFrameList>();
    doc->AviImportMode = 3;
    doc->AviEndFrame = BigFrames;
    int32_t count = 0;
    LoadFromAvi(*doc, BigClip(), count, {});
    return doc;
}

void BM_AllFramesAviLoad(benchmark::State& state) {
    // Called for its side effect: the clip is written here and not inside the first timed pass.
    BigClip();
    for (auto _ : state) {
        std::unique_ptr<TFrameList> doc = LoadBigClip();
        if (doc->Count() != BigFrames) state.SkipWithError("the clip did not read whole");
        // Freeing the hundred frames is left out of the load time.
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AllFramesAviLoad)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AllFramesAviCrop(benchmark::State& state) {
    BigClip();
    for (auto _ : state) {
        state.PauseTiming();
        // Cropping changes the document, so each pass needs a newly loaded one; the clock is
        // stopped while it loads.
        std::unique_ptr<TFrameList> doc = LoadBigClip();
        state.ResumeTiming();
        // Leaves a margin of 64 pixels on every side: 64 + 896 = 960, and 1024 - 960 = 64.
        CropFrameList(*doc, Rect(64, 64, 64 + 896, 64 + 896));
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
}
// UseRealTime reports by the wall clock, so work done on other threads, or spent waiting for the
// disk, counts too.
BENCHMARK(BM_AllFramesAviCrop)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each save replaces the one before, as a script run again does.
void BM_AllFramesAviSave(benchmark::State& state) {
    const std::unique_ptr<TFrameList> doc = LoadBigClip();
    const std::string out = (std::filesystem::temp_directory_path() / "vell_bench_avi_out.avi").string();
    SetAviCompressorChooser(std::make_shared<TChooser>(fccDIB));
    // An untimed first save, so that the first timed one also finds a file to replace.
    SaveToAvi(*doc, out);
    for (auto _ : state)
        if (!SaveToAvi(*doc, out)) state.SkipWithError("the save failed");
    SetAviCompressorChooser(nullptr);
    std::remove(out.c_str());
}
BENCHMARK(BM_AllFramesAviSave)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
