// The layer panel made again from a stack of 50 layers of 4096 x 4096 (8 bits, so the stack stays near
// 800 MB): one row per layer with its marks and a thumbnail sampled from the whole layer, as the panel does
// when the stack announces that its layers changed (every add, delete, move or combine).
#include "BenchEditor.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/docks/LayerPanel.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace vell;

constexpr int32_t LayerCount = 50;
char ProgramName[] = "bench_layers";

struct TBenchLayers : bench::TBenchEditor {
    TDocumentWindow* Window = nullptr;

    TBenchLayers() : TBenchEditor(ProgramName) {
        Form->show();
        Window = Form->NewEditWindow();
        Window->NewImage(4096, 4096, 8);
        TFastLayerList& stack = *Window->CurrentLayers();
        while (stack.Count() < LayerCount)
            stack.AddLayer(true, true);
        Form->ActionListUpdate();
    }
};

TBenchLayers& Bench() {
    static TBenchLayers* bench = new TBenchLayers();
    return *bench;
}

void BM_RebuildLayerRows50x4096(benchmark::State& state) {
    TBenchLayers& b = Bench();
    TFastLayerList& stack = *b.Window->CurrentLayers();
    bool back = false;
    for (auto _ : state) {
        // A move of the bottom layer, there and back: the rows follow the stack's announcement.
        stack.Move(back ? 1 : 0, back ? 0 : 1);
        back = !back;
        // The old rows go as the event loop would let them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["rows"] = b.Form->LayerListBox()->GetCount();
}
BENCHMARK(BM_RebuildLayerRows50x4096)->Unit(benchmark::kMillisecond);

} // namespace
