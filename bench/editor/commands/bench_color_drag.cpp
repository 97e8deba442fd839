// A drag on a colour slider over an animation of 100 frames of 320 x 240 (two layers each), as the user
// makes it in the palette window: the red bar's box held, each iteration one move of the pointer along it
// and the pass of the event loop that follows (the colour edit, the document window's colour refresh, the
// strip and the layer rows). A drag stays smooth while one step costs less than a screen frame (16 ms).
// - DragStep/24: the first drawing colour of a 24-bit document.
// - DragStep/8: the selected entry of an 8-bit document that keeps one palette for all frames.
//   "refreshes" counts the colour refreshes the window made per move.
// - OneEdit/24, OneEdit/8: one edit at rest (press, move, release) until the views are up to date: what
//   one edit and its refresh cost.
#include "BenchEditor.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ViewChange.h"
#include "raster/DIBSurface.h"
#include "widgets/ColorSliders.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <map>

namespace {

using namespace vell;

constexpr int32_t FrameCount = 100;
constexpr int32_t Width = 320;
constexpr int32_t Height = 240;
constexpr int32_t Entry = 40;
char ProgramName[] = "bench_color_drag";

struct TBenchDrag : bench::TBenchEditor {
    std::map<int32_t, TDocumentWindow*> Windows;

    TBenchDrag() : TBenchEditor(ProgramName) {
        Form->resize(1280, 800);
        Form->show();
        QCoreApplication::processEvents();
    }

    // The document of that depth, made once, shown in the active window.
    TDocumentWindow& Show(int32_t depth) {
        TDocumentWindow*& window = Windows[depth];
        if (window == nullptr) {
            window = Form->NewEditWindow();
            window->NewImage(Width, Height, depth);
            window->SubWindow()->resize(800, 600);
            TFrameList& doc = *window->Document();
            TFastLayerList& stack = *doc.GetFrameRaw(0)->Layers;
            stack.AddLayer(true, false);
            const uint32_t back = depth <= 8 ? Entry : 0x204060;
            const uint32_t front = depth <= 8 ? Entry + 1 : 0xC08020;
            stack.GetLayer(0)->GetSurface()->FillRect(Rect(0, 0, Width, Height), back);
            stack.GetLayer(1)->GetSurface()->FillRect(Rect(Width / 4, Height / 4, Width / 2, Height / 2),
                                                      front);
            stack.Changed = true;
            stack.Refresh();
            while (doc.Count() < FrameCount)
                doc.AddFrame(false)->Assign(*doc.GetFrameRaw(0));
            doc.RefreshAll();
        }
        Form->MdiArea()->setActiveSubWindow(window->SubWindow());
        Form->ActionListUpdate();
        QCoreApplication::processEvents();
        return *window;
    }
};

TBenchDrag& Bench() {
    static TBenchDrag* bench = new TBenchDrag();
    return *bench;
}

void Mouse(QWidget* box, QEvent::Type type, int x) {
    const QPointF at(x, box->height() / 2);
    QMouseEvent event(type, at, box->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &event);
}

// The red bar's box, the slider set to edit what the depth's document edits.
QWidget* RedBox(TBenchDrag& b, int32_t depth) {
    b.Show(depth);
    // An entry of the palette, or the drawing colour, is what the slider edits.
    b.Form->Colors().SetFirstColor(depth <= 8 ? Entry : 0x204060);
    QCoreApplication::processEvents();
    return b.Form->findChild<TQrRGBPanel*>(QStringLiteral("RGBPanel"))->RedBar->PaintBox();
}

void BM_DragStep(benchmark::State& state) {
    TBenchDrag& b = Bench();
    QWidget* box = RedBox(b, static_cast<int32_t>(state.range(0)));
    int64_t refreshes = 0;
    const QMetaObject::Connection counting = QObject::connect(
        b.Form.get(), &TFormMain::DocumentChanged, b.Form.get(),
        [&refreshes](TDocumentWindow*, uint32_t what) { refreshes += (what & vcColors) != 0; });
    const int width = box->width();
    int x = width / 2;
    Mouse(box, QEvent::MouseButtonPress, x);
    QCoreApplication::processEvents();
    refreshes = 0;
    int step = 3;
    for (auto _ : state) {
        if (x + step < 2 || x + step > width - 2) step = -step;
        x += step;
        Mouse(box, QEvent::MouseMove, x);
        QCoreApplication::processEvents();
    }
    state.counters["refreshes"] = benchmark::Counter(double(refreshes), benchmark::Counter::kAvgIterations);
    QObject::disconnect(counting);
    Mouse(box, QEvent::MouseButtonRelease, x);
    QCoreApplication::processEvents();
}
BENCHMARK(BM_DragStep)->Arg(24)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_OneEdit(benchmark::State& state) {
    TBenchDrag& b = Bench();
    QWidget* box = RedBox(b, static_cast<int32_t>(state.range(0)));
    const int width = box->width();
    int x = width / 2;
    int step = 3;
    for (auto _ : state) {
        if (x + step < 2 || x + step > width - 2) step = -step;
        Mouse(box, QEvent::MouseButtonPress, x);
        x += step;
        Mouse(box, QEvent::MouseMove, x);
        Mouse(box, QEvent::MouseButtonRelease, x);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_OneEdit)->Arg(24)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace
