// Palette edits on an animation of 100 frames of 320 x 240 (8 bits, one palette, two layers each, the
// upper one keyed by a transparent entry), as a user makes them in the palette window:
// - SliderStep: one move of a colour slider over an entry (the step merged, the palette spread to
//   every frame, the document window and the strip brought up to date in the pass of the event loop
//   that follows). The frames not shown are built again only once the slider rests.
// - EveryFrameBuilt: what each move would cost if every frame's composite were built again with it.
// - DeleteUnusedUndo: Palette > Delete Unused Colors (its dialog answered OK) and Edit > Undo.
#include "BenchEditor.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "formats/UndoRecords.h"
#include "raster/DIBSurface.h"
#include "services/Folders.h"
#include "widgets/ColorSliders.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

using namespace vell;

constexpr int32_t FrameCount = 100;
constexpr int32_t Width = 320;
constexpr int32_t Height = 240;
constexpr int32_t Entry = 40;
char ProgramName[] = "bench_palette_edit";

struct TBenchPalette : bench::TBenchEditor {
    TDocumentWindow* Window = nullptr;

    TBenchPalette() : TBenchEditor(ProgramName) {
        // Delete Unused Colors keeps the frames it remaps in a work file.
        RegisterUndoRecordIO();
        WorkFolder = Scratch.filePath(QStringLiteral("work")).toStdString() + "/";
        QDir().mkpath(QString::fromStdString(WorkFolder));
        Form->resize(1280, 800);
        Form->show();
        Window = Form->NewEditWindow();
        Window->NewImage(Width, Height, 8);
        Window->SubWindow()->resize(800, 600);
        TFrameList& doc = *Window->Document();
        TFastLayerList& stack = *doc.GetFrameRaw(0)->Layers;
        stack.AddLayer(true, false);
        stack.GetLayer(0)->GetSurface()->FillRect(Rect(0, 0, Width, Height), Entry);
        TCustomLayer& upper = *stack.GetLayer(1);
        TLayerOwnKey::Set(upper, 0);
        upper.GetSurface()->FillRect(Rect(0, 0, Width, Height), 0);
        upper.GetSurface()->FillRect(Rect(Width / 4, Height / 4, Width / 2, Height / 2), Entry + 1);
        stack.Changed = true;
        stack.Refresh();
        while (doc.Count() < FrameCount)
            doc.AddFrame(false)->Assign(*doc.GetFrameRaw(0));
        doc.RefreshAll();
        TFormEdit::Of(Window)->BindPanels();
        Form->ActionListUpdate();
        QCoreApplication::processEvents();
    }
};

TBenchPalette& Bench() {
    static TBenchPalette* bench = new TBenchPalette();
    return *bench;
}

void BM_SliderStep(benchmark::State& state) {
    TBenchPalette& b = Bench();
    b.Form->Colors().SetFirstColor(Entry);
    QLineEdit* red = b.Form->findChild<TQrRGBPanel*>(QStringLiteral("RGBPanel"))->RedBar->Edit();
    int32_t value = 0;
    for (auto _ : state) {
        value = (value + 7) % 256;
        red->setText(QString::number(value));
        QCoreApplication::processEvents();
    }
    state.counters["steps"] = b.Window->Document()->UndoCount();
}
BENCHMARK(BM_SliderStep)->Unit(benchmark::kMillisecond);

void BM_EveryFrameBuilt(benchmark::State& state) {
    TFrameList& doc = *Bench().Window->Document();
    for (auto _ : state)
        doc.RefreshAll();
}
BENCHMARK(BM_EveryFrameBuilt)->Unit(benchmark::kMillisecond);

void BM_DeleteUnusedUndo(benchmark::State& state) {
    TBenchPalette& b = Bench();
    for (auto _ : state) {
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->accept();
        });
        b.Form->ActionListUpdate();
        b.Form->Action("actPalUnused")->trigger();
        QCoreApplication::processEvents();
        b.Form->ActionListUpdate();
        b.Form->Action("actEditUndo")->trigger();
        QCoreApplication::processEvents();
    }
    state.counters["steps"] = b.Window->Document()->UndoCount();
}
BENCHMARK(BM_DeleteUnusedUndo)->Unit(benchmark::kMillisecond);

} // namespace
