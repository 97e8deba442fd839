// The pen's stroke on a 4096 x 4096 24-bit layer with the tiled stroke undo: press to the first pixel
// on screen, one mouse move of a 32-pixel brush, undo of a 100-move stroke and what the history
// holds. BM_UndoPenStrokes in bench_undo.cpp has the figures of the whole-layer snapshot it replaces.
#include <benchmark/benchmark.h>

#include <memory>

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/StrokeUndo.h"
#include "document/TileDIB.h"
#include "document/UndoHistory.h"
#include "services/Settings.h"

using namespace vell;

namespace {

constexpr int32_t Side = 4096;
constexpr int32_t BrushSide = 32;

// Stack and Layer are plain pointers into the first frame of Doc, so they hold only as long as Doc
// does. Each benchmark makes its own TBench, so no painted pixels or undo steps pass from one
// benchmark to the next.
struct TBench {
    std::unique_ptr<TFrameList> Doc = std::make_unique<TFrameList>();
    TFastLayerList* Stack = nullptr;
    TFastLayer* Layer = nullptr;
    TTileDIB Pattern;
    TDIBSurface Brush;
    TDIBSurface View;

    TBench() {
        AppSettings.UndoMax = 100;
        Stack = Doc->AddFrame(false)->Layers.get();
        Stack->SetSize(Side, Side, 24);
        Layer = static_cast<TFastLayer*>(Stack->GetLayer(0));
        Layer->Surface->FillRect(Layer->Surface->GetBounds(), 0xFFFFFF);
        Stack->Refresh();
        Pattern.SetSwappable(false);
        Pattern.SetSize(48, 48, 24);
        Pattern.FillRect(Pattern.GetBounds(), 0x0000FF);
        Brush.SetSwappable(false);
        // A 1-bit brush with entry 0 black and entry 1 white. Filling it with index 1 sets every
        // pixel, so each dab is a solid 32 x 32 square.
        Brush.SetSize(BrushSide, BrushSide, 1);
        Brush.ColorTable[0] = TRGBQuad{0, 0, 0, 0};
        Brush.ColorTable[1] = TRGBQuad{255, 255, 255, 0};
        Brush.UpdatePalette();
        Brush.FillRect(Brush.GetBounds(), 1);
        View.SetSwappable(false);
        View.SetSize(256, 256, 24);
    }

    // Stamps the segment's brush dabs and shows the damaged area: what one mouse move costs.
    void Segment(TStrokeUndo& step, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        // The area that the dabs of this segment can change. A dab is stamped at x - 15 and is 32
        // pixels wide, so it ends before x + 17: a press at x = 100 gives 85 to 117, and a move
        // from 100 to 106 gives 85 to 123, 38 pixels wide. A change to BrushSide has to be carried
        // into these offsets and into the callback below.
        const TRect z{std::min(x0, x1) - 15, std::min(y0, y1) - 15, std::max(x0, x1) + 17,
                      std::max(y0, y1) + 17};
        // This has to come before the stamping, because the step must keep the pixels as they were
        // before the stroke painted over them.
        step.Touch(z);
        // The callback captures nothing and gets its context through the void pointer, so the
        // bench is handed over in this small struct. It lives on the stack and is good only during
        // the EnumLine call.
        struct TData {
            TBench* B;
        } data{this};
        Layer->EnumLine(
            &data,
            [](void* p, TCustomLayer* layer, int32_t x, int32_t y) {
                TBench& b = *static_cast<TData*>(p)->B;
                layer->StampBrush(x - 15, y - 15, 255, amPaint, nullptr, b.Pattern, b.Brush);
            },
            x0, y0, x1, y1);
        // The composite is rebuilt for the damaged area first, since the view is to show the new
        // dabs. The size painted is held to the 256 x 256 of View, so a long segment shows only
        // part of its area.
        Stack->RebuildComposite(z, -1);
        Stack->PaintView(View, 0, 0, false, 100, nullptr, 0, std::max(0, z.Left), std::max(0, z.Top),
                         std::min(z.Width(), 256), std::min(z.Height(), 256), std::min(z.Width(), 256),
                         std::min(z.Height(), 256));
    }
};

void BM_StrokePressToFirstPixel(benchmark::State& state) {
    TBench b;
    int32_t i = 0;
    for (auto _ : state) {
        // Spreads the presses over the layer while keeping 100 pixels from each edge, so a whole
        // dab fits. With i = 10, 3970 % 3896 = 74 gives x = 174, and y is 100 + 2110 = 2210.
        const int32_t x = 100 + (i * 397) % (Side - 200), y = 100 + (i * 211) % (Side - 200);
        TStrokeUndo* step = AddStrokeUndo(*b.Doc, b.Layer, "pen");
        // Start and end are the same point, so the damaged area is a single 32 x 32 dab. Opening
        // the step is part of the time, unlike in the move benchmark.
        b.Segment(*step, x, y, x, y);
        ++i;
    }
}
BENCHMARK(BM_StrokePressToFirstPixel)->Unit(benchmark::kMillisecond);

void BM_StrokeMove32(benchmark::State& state) {
    TBench b;
    // One step takes all the moves, so the loop times a stroke already under way and not the
    // opening of a step.
    TStrokeUndo* step = AddStrokeUndo(*b.Doc, b.Layer, "pen");
    int32_t x = 100, y = 100;
    for (auto _ : state) {
        // Six pixels a move, sweeping rows of the layer so new tiles keep being touched.
        const int32_t nx = x + 6 < Side - 100 ? x + 6 : 100, ny = nx == 100 ? (y + 40) % (Side - 100) : y;
        b.Segment(*step, x, y, nx, ny);
        x = nx;
        y = ny;
    }
}
BENCHMARK(BM_StrokeMove32)->Unit(benchmark::kMicrosecond);

void BM_StrokeUndo100Moves(benchmark::State& state) {
    TBench b;
    int64_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TStrokeUndo* step = AddStrokeUndo(*b.Doc, b.Layer, "pen");
        int32_t x = 500, y = 500;
        for (int32_t m = 0; m < 100; ++m) {
            // A zigzag: y climbs 5 a move for ten moves and falls 5 a move for the next ten, so it
            // is back at 500 after every 20 moves. After 100 moves x has gone from 500 to 1400.
            const int32_t nx = x + 9, ny = y + (m % 20 < 10 ? 5 : -5);
            b.Segment(*step, x, y, nx, ny);
            x = nx;
            y = ny;
        }
        // Read while the step is still in the history, because ClearUndo below empties it. Only
        // the Undo call lies between the resumed and the paused clock.
        kept = step->SavedBytes();
        state.ResumeTiming();
        UndoRefreshFlags flags = 0;
        b.Doc->Undo(flags);
        state.PauseTiming();
        b.Doc->ClearUndo();
        state.ResumeTiming();
    }
    state.counters["history_KiB"] = static_cast<double>(kept) / 1024.0;
    state.counters["layer_KiB"] = static_cast<double>(b.Layer->Surface->Size) / 1024.0;
}
BENCHMARK(BM_StrokeUndo100Moves)->Unit(benchmark::kMillisecond);

// 200 strokes of 20 moves with their steps, then all undone: the workload of BM_UndoPenStrokes.
void BM_StrokeUndo200Strokes(benchmark::State& state) {
    AppSettings.UndoMax = 200;
    int64_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TBench b;
        // The TBench constructor has just set the limit to 100, so it is raised again here, before
        // the first of the 200 steps is added.
        AppSettings.UndoMax = 200;
        state.ResumeTiming();
        for (int32_t i = 0; i < 200; ++i) {
            // The 400 taken off the width leaves room for the stroke itself: x starts at 3795 at
            // most and 20 moves of 6 pixels add 120, which ends well inside the 4096.
            int32_t x = 100 + (i * 397) % (Side - 400), y = 100 + (i * 211) % (Side - 200);
            TStrokeUndo* step = AddStrokeUndo(*b.Doc, b.Layer, "pen");
            for (int32_t m = 0; m < 20; ++m, x += 6)
                b.Segment(*step, x, y, x + 6, y);
        }
        state.PauseTiming();
        // Summed before the undo loop, with the clock stopped. The cast holds because this
        // benchmark adds nothing but stroke steps to the document.
        kept = 0;
        for (int32_t i = 0; i < b.Doc->UndoCount(); ++i)
            kept += static_cast<TStrokeUndo*>(b.Doc->GetUndo(i))->SavedBytes();
        state.ResumeTiming();
        UndoRefreshFlags flags = 0;
        while (b.Doc->HistoryCursor > 0)
            b.Doc->Undo(flags);
    }
    state.counters["history_KiB"] = static_cast<double>(kept) / 1024.0;
}
BENCHMARK(BM_StrokeUndo200Strokes)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
