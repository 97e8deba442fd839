// Exporting and importing an AVI clip of 100 frames of 640 x 480 at 24 bits, uncompressed and as
// Motion-JPEG.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "document/FastLayerList.h"
#include "document/FrameList.h"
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
        if (f == 0) frame->Layers->SetSize(Width, Height, 24);
        TDIBSurface& s = *frame->Layers->GetLayer(0)->GetSurface();
        for (int32_t y = 0; y < Height; ++y) {
            uint8_t* row = s.GetScanLine(y);
            for (int32_t x = 0; x < Width; ++x) {
                const bool shape = ((x + f * 3) / 40 + y / 40) % 3 == 0;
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
    SetAviCompressorChooser(std::make_shared<TChooser>(state.range(0) ? fccMJPG : fccDIB));
    for (auto _ : state)
        benchmark::DoNotOptimize(SaveToAvi(*doc, ClipPath()));
    SetAviCompressorChooser(nullptr);
    state.SetItemsProcessed(state.iterations() * Frames);
    std::remove(ClipPath().c_str());
}
BENCHMARK(BM_AviExport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AviImport(benchmark::State& state) {
    const auto doc = MakeAnimation();
    SetAviCompressorChooser(std::make_shared<TChooser>(state.range(0) ? fccMJPG : fccDIB));
    SaveToAvi(*doc, ClipPath());
    SetAviCompressorChooser(nullptr);
    for (auto _ : state) {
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

} // namespace
