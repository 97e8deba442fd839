// Switching the current frame of a 500-frame document of 10 layers (256 x 256, 8 bits) as the frame strip
// does when a cell is clicked or the next-frame key is pressed: the float of the old frame committed and
// its composite rebuilt, the palette spread when synchronised, the layer panel built again for the new
// frame, the window and the strip redrawn, with the events that follow handled. Argument: SyncPal.
#include "BenchEditor.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/docks/FrameStrip.h"
#include "editor/docks/LayerPanel.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "raster/DIBSurface.h"

#include <QCoreApplication>
#include <QMdiSubWindow>

#include <benchmark/benchmark.h>

namespace {

using namespace vell;

constexpr int32_t FrameCount = 500;
constexpr int32_t LayerCount = 10;
constexpr int32_t Side = 256;
char ProgramName[] = "bench_frames";

struct TBenchFrames : bench::TBenchEditor {
    TDocumentWindow* Window = nullptr;

    TBenchFrames() : TBenchEditor(ProgramName) {
        Form->resize(1280, 800);
        Form->show();
        Window = Form->NewEditWindow();
        Window->NewImage(Side, Side, 8);
        Window->SubWindow()->resize(800, 600);
        TFrameList& doc = *Window->Document();
        TFastLayerList& stack = *doc.GetFrameRaw(0)->Layers;
        while (stack.Count() < LayerCount)
            stack.AddLayer(true, false);
        // Something to compose in every layer: a band of its own colour.
        for (int32_t i = 0; i < LayerCount; ++i) {
            TDIBSurface* surface = stack.GetLayer(i)->GetSurface();
            surface->FillRect(Rect(0, i * Side / LayerCount, Side, (i + 2) * Side / LayerCount), 16 + i);
        }
        stack.Changed = true;
        stack.Refresh();
        while (doc.Count() < FrameCount)
            doc.AddFrame(false)->Assign(*doc.GetFrameRaw(0));
        for (int32_t i = 0; i < FrameCount; ++i) {
            doc.GetFrameRaw(i)->Layers->Changed = true;
            doc.GetFrameRaw(i)->Layers->Refresh();
        }
        TFormEdit::Of(Window)->BindPanels();
        Settle();
    }
    static void Settle() {
        QCoreApplication::processEvents();
        // The replaced layer rows go as the event loop would let them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TBenchFrames& Bench() {
    static TBenchFrames* bench = new TBenchFrames();
    return *bench;
}

void BM_SwitchFrame500x10(benchmark::State& state) {
    TBenchFrames& b = Bench();
    TFrameList& doc = *b.Window->Document();
    doc.SetSyncPal(state.range(0) != 0);
    TQrFrameListBox& strip = *b.Form->FrameListBox();
    int32_t next = strip.IndexOfButton(strip.GetActive());
    for (auto _ : state) {
        next = (next + 1) % FrameCount;
        strip.ClearSelection();
        strip.SetActive(strip.GetButton(next));
        TBenchFrames::Settle();
    }
    state.counters["layers"] = b.Form->LayerListBox()->GetCount();
    state.counters["frame"] = doc.CurrentFrame;
    doc.SetSyncPal(false);
}
BENCHMARK(BM_SwitchFrame500x10)->Arg(0)->Arg(1)->ArgName("syncpal")->Unit(benchmark::kMicrosecond);

} // namespace
