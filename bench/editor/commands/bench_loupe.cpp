// The loupe redrawn for one pointer move over the canvas (at 16 times), and a jump of 200 steps through
// the history of a 4096 x 4096 document of 8 layers with the refresh that follows it, as a click on the
// history list makes it (alternately to the start and back to the last step).
#include "BenchEditor.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/docks/HistoryDock.h"
#include "editor/docks/LoupeDock.h"
#include "editor/shell/BigScrollBox.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormEdit.h"
#include "raster/DIBSurface.h"

#include <QCoreApplication>
#include <QMdiSubWindow>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

namespace {

using namespace vell;

// A writable array, because the bench editor takes a char pointer and keeps it in the static argv
// that it gives to QApplication.
char ProgramName[] = "bench_loupe";

// One main window with the loupe open, shared by the benchmarks here, and one document window at a
// time, which NewWindow replaces. The loupe picture is fixed at 256 x 256, so at 16 times it spans
// 16 x 16 image pixels whatever the layout of the window.
struct TBenchLoupe : bench::TBenchEditor {
    TDocumentWindow* Window = nullptr;

    TBenchLoupe() : TBenchEditor(ProgramName) {
        Form->resize(1280, 800);
        Form->show();
        Form->ExecuteAction(TActionId::actViewLoupe);
        TLoupeDock::Of(*Form)->PaintLoupe()->setFixedSize(256, 256);
        QCoreApplication::processEvents();
    }
    TDocumentWindow* NewWindow(int32_t side, int32_t layers) {
        // The old document is closed and its events are handled before the next one is made, so a
        // pointer from an earlier call must not be used after this.
        if (Window != nullptr) Window->SubWindow()->close();
        QCoreApplication::processEvents();
        Window = Form->NewEditWindow();
        Window->NewImage(side, side, 24);
        Window->SubWindow()->resize(800, 600);
        TFastLayerList& stack = *Window->Document()->GetFrameRaw(0)->Layers;
        while (stack.Count() < layers)
            stack.AddLayer(true, false);
        // Each band is two steps high and starts one step below the last, so neighbours overlap by
        // half. With a side of 512 and 4 layers, layer 0 covers rows 0 to 256 and layer 1 rows 128
        // to 384.
        for (int32_t i = 0; i < layers; ++i)
            stack.GetLayer(i)->GetSurface()->FillRect(
                Rect(0, i * side / layers, side, (i + 2) * side / layers),
                0x102030u * static_cast<uint32_t>(i + 1));
        stack.Changed = true;
        stack.Refresh();
        TFormEdit::Of(Window)->BindPanels();
        QCoreApplication::processEvents();
        return Window;
    }
};

// Made on first use and kept until the process ends, so the application is set up once and outside
// the timed loops.
TBenchLoupe& Bench() {
    static TBenchLoupe* bench = new TBenchLoupe();
    return *bench;
}

void BM_LoupePerMouseMove(benchmark::State& state) {
    TBenchLoupe& b = Bench();
    TDocumentWindow& window = *b.NewWindow(512, 4);
    AppSettings.LoupeZoom = 16;
    QWidget* canvas = window.View().Canvas();
    int step = 0;
    for (auto _ : state) {
        // The pointer moves one pixel right each time and one down every seventh time, both within
        // 20 to 219. Step 205 gives x = 25 and y = 49. The position differs from the last one on
        // every move.
        const QPoint at(20 + step % 200, 20 + (step / 7) % 200);
        ++step;
        QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // sendEvent runs the canvas's handler before it returns, so that work falls inside the
        // iteration.
        QCoreApplication::sendEvent(canvas, &move);
    }
}
BENCHMARK(BM_LoupePerMouseMove)->Unit(benchmark::kMicrosecond);

void BM_HistoryJump200(benchmark::State& state) {
    TBenchLoupe& b = Bench();
    constexpr int32_t Side = 4096, Layers = 8, Steps = 200;
    TDocumentWindow& window = *b.NewWindow(Side, Layers);
    TFrameList& doc = *window.Document();
    TFastLayerList& stack = *doc.GetFrameRaw(0)->Layers;
    for (int32_t i = 0; i < Steps; ++i) {
        TCustomLayer* layer = stack.GetLayer(i % Layers);
        // A 256 x 256 square that stays inside the layer, as its corner is taken modulo 3840. For
        // i = 199 the corner is at 3523, 2749. The eight layers take turns, 25 steps each.
        const TRect r = Rect((i * 37) % (Side - 256), (i * 91) % (Side - 256), (i * 37) % (Side - 256) + 256,
                             (i * 91) % (Side - 256) + 256);
        // The step is added before the fill, so that it can save the pixels the fill replaces.
        doc.AddDrawUndo(r, layer, "Pen");
        layer->GetSurface()->FillRect(r, 0x0000FFu + static_cast<uint32_t>(i));
    }
    // The fills went straight to the layer surfaces, so the stack is marked as changed and
    // refreshed once here, before the timing.
    stack.Changed = true;
    stack.Refresh();
    THistoryDock& history = *THistoryDock::Of(*b.Form);
    bool toStart = true;
    for (auto _ : state) {
        // The steps have just been made, so the first jump goes back to the start and the next one
        // forward to step 200. The four iterations are two jumps each way and finish with a
        // forward one, which the cursor counter reflects.
        HistoryJump(*b.Form, window, toStart ? 0 : Steps);
        history.Refill();
        toStart = !toStart;
    }
    state.counters["cursor"] = doc.HistoryCursor;
}
BENCHMARK(BM_HistoryJump200)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace
