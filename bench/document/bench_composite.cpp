// The composite of a large frame and the view painted from it.
#include <benchmark/benchmark.h>

#include <memory>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "services/Settings.h"

using namespace vell;

namespace {

constexpr int32_t FrameSide = 4096;

// A 4096 x 4096 frame at 24 bits with 8 layers: an opaque bottom, layers with a transparent colour,
// with opacity and with alpha planes, so every drawing path of the composite runs.
// frameKeyed: the frame holds the key instead, as a loaded file's does, and the layers none of their own.
struct TBigFrame {
    // Doc owns the frame and its layers. Stack is only a raw pointer into them, so it is valid as
    // long as Doc lives.
    std::unique_ptr<TFrameList> Doc = std::make_unique<TFrameList>();
    TFastLayerList* Stack = nullptr;

    explicit TBigFrame(bool frameKeyed = false) {
        Doc->SetNotFillBG(false);
        TFrame& frame = *Doc->AddFrame(false);
        // The frame's key has the same value as the layers' own keys in the other mode, so the
        // same stripes are the keyed pixels either way.
        if (frameKeyed) frame.TransColor = 0x00FF00;
        Stack = frame.Layers.get();
        Stack->SetSize(FrameSide, FrameSide, 24);
        // Counting starts at 1 because the new frame already has layer 0; seven more make the
        // eight that the next loop visits.
        for (int32_t i = 1; i < 8; ++i)
            Stack->AddLayer(true, false);
        for (int32_t i = 0; i < 8; ++i) {
            auto& layer = static_cast<TFastLayer&>(*Stack->GetLayer(i));
            TDIBSurface& s = *layer.Surface;
            // The factor gives each layer its own colour and stays within 24 bits: layer 7 gets
            // 0x102030 * 8 = 0x810180.
            s.FillRect(s.GetBounds(), 0x102030u * uint32_t(i + 1));
            // Stripes of the transparent colour.
            for (int32_t y = i * 64; y < FrameSide; y += 512)
                s.FillRect(Rect(0, y, FrameSide, y + 200), 0x00FF00);
            // Layers 0 and 4 stay plain, 1 and 5 get a key, 2 and 6 a key and opacity 128, 3 and 7
            // an alpha plane. With frameKeyed the own keys are left out, but opacity and alpha
            // planes stay.
            switch (i % 4) {
            case 1:
                if (!frameKeyed) TLayerOwnKey::Set(layer, 0x00FF00);
                break;
            case 2:
                if (!frameKeyed) TLayerOwnKey::Set(layer, 0x00FF00);
                layer.SetAlpha(128);
                break;
            case 3:
                s.CreateAlpha();
                for (int32_t y = 0; y < FrameSide; ++y) {
                    // The cast wraps the sum at 256, so x = 200, y = 100 gives 44 and each row
                    // runs through all 256 alpha values.
                    uint8_t* row = s.AlphaPlane->GetScanLine(y);
                    for (int32_t x = 0; x < FrameSide; ++x)
                        row[x] = static_cast<uint8_t>(x + y);
                }
                layer.SetAlphaOn(true);
                break;
            default:
                break;
            }
        }
        // The surfaces were written directly, so the composite is rebuilt here, before a benchmark
        // updates just a part of it.
        Stack->Refresh();
    }
};

// Built on the first call and then shared. Callers fetch it before their timed loop, which keeps
// the construction out of the measurement, and they must leave the layers unchanged for one
// another.
TBigFrame& Frame() {
    static TBigFrame frame;
    return frame;
}

// Rows 1000 to 1255 cut through stripes, such as layer 0's at 1024 to 1223, so the small area
// holds both keyed and solid pixels.
void BM_DirtyRect256(benchmark::State& state) {
    TFastLayerList& stack = *Frame().Stack;
    for (auto _ : state)
        stack.RebuildComposite(Rect(1000, 1000, 1256, 1256), -1);
}
BENCHMARK(BM_DirtyRect256)->Unit(benchmark::kMillisecond);

void BM_FullComposite(benchmark::State& state) {
    TFastLayerList& stack = *Frame().Stack;
    for (auto _ : state)
        stack.Refresh();
}
BENCHMARK(BM_FullComposite)->Unit(benchmark::kMillisecond)->Iterations(5);

TBigFrame& FrameKeyedFrame() {
    static TBigFrame frame(true);
    return frame;
}

void BM_DirtyRect256FrameKeyed(benchmark::State& state) {
    TFastLayerList& stack = *FrameKeyedFrame().Stack;
    for (auto _ : state)
        stack.RebuildComposite(Rect(1000, 1000, 1256, 1256), -1);
}
BENCHMARK(BM_DirtyRect256FrameKeyed)->Unit(benchmark::kMillisecond);

void BM_FullCompositeFrameKeyed(benchmark::State& state) {
    TFastLayerList& stack = *FrameKeyedFrame().Stack;
    for (auto _ : state)
        stack.Refresh();
}
BENCHMARK(BM_FullCompositeFrameKeyed)->Unit(benchmark::kMillisecond)->Iterations(5);

void PaintAt(benchmark::State& state, int32_t zoom) {
    TFastLayerList& stack = *Frame().Stack;
    TDIBSurface view;
    view.SetSize(1920, 1080, 24);
    // The zoom is a percentage and must not be 0. At 100 the source area is 1920 x 1080, at 800
    // only 240 x 135, for the same size of view.
    int32_t sw = 1920 * 100 / zoom, sh = 1080 * 100 / zoom;
    for (auto _ : state)
        stack.PaintView(view, 0, 0, false, zoom, nullptr, 1, 500, 500, sw, sh, 1920, 1080);
}

void BM_PaintView100(benchmark::State& state) {
    PaintAt(state, 100);
}
BENCHMARK(BM_PaintView100)->Unit(benchmark::kMillisecond);

void BM_PaintView800(benchmark::State& state) {
    PaintAt(state, 800);
}
BENCHMARK(BM_PaintView800)->Unit(benchmark::kMillisecond);

} // namespace
