// Saving and loading a native document of 100 frames of 640 x 480 at 32 bits with two layers.
#include <benchmark/benchmark.h>

#include <memory>

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "formats/NativeFormat.h"
#include "platform/FnvHash.h"
#include "platform/Stream.h"

using namespace vell;

namespace {

// Measures how long one document takes to write to and read from a memory stream. Both benchmarks
// share the document that Animation() builds on its first call, before their timed loops, so
// building it is not measured. The load run saves the document once and then reads those same
// bytes in each iteration.
constexpr int32_t Frames = 100;
constexpr int32_t Width = 640;
constexpr int32_t Height = 480;

// Drawing-like content: flat areas and gradients that move from frame to frame, and some noise.
std::unique_ptr<TFrameList> MakeAnimation() {
    auto doc = std::make_unique<TFrameList>();
    uint32_t noise = 12345;
    for (int32_t f = 0; f < Frames; ++f) {
        TFrame* frame = doc->AddFrame(false);
        if (f == 0) frame->Layers->SetSize(Width, Height, 32);
        // The loop below fills layers 0 and 1 after this single AddLayer call, so it relies on the
        // frame already holding one layer.
        frame->Layers->AddLayer(true, false);
        for (int32_t l = 0; l < 2; ++l) {
            TDIBSurface& s = *static_cast<TFastLayer*>(frame->Layers->GetLayer(l))->Surface;
            for (int32_t y = 0; y < Height; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(s.GetScanLine(y));
                for (int32_t x = 0; x < Width; ++x) {
                    noise = noise * 1664525u + 1013904223u;
                    // Diagonal bands of 40-pixel cells, one in three filled: with f, y and l at 0,
                    // x from 0 to 39 is shape and 40 to 119 is background. Each frame moves the
                    // pattern 3 pixels left, and layer 1 is shifted by one cell.
                    const bool shape = ((x + f * 3) / 40 + y / 40 + l) % 3 == 0;
                    row[x] = shape ? 0xFF000000u | uint32_t(x + f) << 8 | uint32_t(y)
                                   : 0xFF204060u + ((noise >> 28) & 3);
                }
            }
        }
        frame->Layers->Refresh();
    }
    return doc;
}

TFrameList& Animation() {
    static std::unique_ptr<TFrameList> doc = MakeAnimation();
    return *doc;
}

void BM_SaveNative(benchmark::State& state) {
    TFrameList& doc = Animation();
    int64_t bytes = 0;
    uint32_t hash = 2166136261u;
    for (auto _ : state) {
        TMemoryStream stream;
        SaveNativeToStream(doc, stream);
        bytes = stream.GetSize();
        // Hashing touches the whole file, so it is kept off the clock.
        state.PauseTiming();
        // FNV-1a of the file, so runs of different builds show they wrote the same bytes.
        hash = Fnv1a32(stream.Memory(), static_cast<size_t>(bytes));
        state.ResumeTiming();
    }
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["fnv"] = static_cast<double>(hash);
}
BENCHMARK(BM_SaveNative)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadNative(benchmark::State& state) {
    TMemoryStream stream;
    SaveNativeToStream(Animation(), stream);
    for (auto _ : state) {
        // The previous load leaves the position further on, so rewind before reading again.
        stream.SetPosition(0);
        TFrameList doc;
        LoadNativeFromStream(doc, stream, nullptr, false);
        benchmark::DoNotOptimize(doc.Count());
    }
}
BENCHMARK(BM_LoadNative)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
