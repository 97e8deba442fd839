// The pen on the canvas of a 4096 x 4096 24-bit image at 100 %, through the document window's mouse
// handlers as the events drive them (offscreen), with a 32-pixel round pen: press to the first pixel in
// the view, one move of the brush with the view composed again (also with the largest built-in pen),
// and the undo of a 100-move stroke. The previews: the brush following the mouse, its first showing after
// a stroke (the view's overlay made again from the composite), and a pending five-point spline curve
// following the mouse; each well under a 60 Hz frame (16 ms).
#include "BenchEditor.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/tools/Tools.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ToolDriver.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "widgets/ThumbCombo.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMdiSubWindow>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace vell;

char ProgramName[] = "bench_tools";

struct TBenchWindow : bench::TBenchEditor {
    TFormEdit* Window = nullptr;

    TBenchWindow() : TBenchEditor(ProgramName) {
        Form->resize(1280, 800);
        Form->show();
        Window = TFormEdit::Of(Form->NewEditWindow());
        Window->NewImage(4096, 4096, 24);
        Window->SubWindow()->resize(1000, 700);
        Window->View().SetZoom(100);
        Form->ActionListUpdate();
        Form->Tools().SetTool(dtPen);
        AddRoundPen(32);
        AppSettings.UndoMax = 100;
    }
    // A round pen of the full 32-pixel image size, put in the pen folder and chosen as a user would.
    void AddRoundPen(int diameter) {
        const QString folder = QString::fromStdString(UserDataFolder) + QStringLiteral("pen");
        QDir().mkpath(folder);
        QImage image(32, 32, QImage::Format_RGB32);
        image.fill(Qt::black);
        const double c = (diameter - 1) / 2.0, r = diameter / 2.0;
        for (int y = 0; y < diameter; ++y)
            for (int x = 0; x < diameter; ++x)
                if ((x - c) * (x - c) + (y - c) * (y - c) <= r * r) image.setPixel(x, y, qRgb(255, 255, 255));
        if (!image.save(folder + QStringLiteral("/round%1.bmp").arg(diameter, 2, 10, QLatin1Char('0')),
                        "BMP"))
            std::abort();
        Form->Tools().ReloadPenTiles();
        SelectPen(int(Form->Colors().PenImages().size()) - 1);
    }
    // Chooses pen index i and reports the width of the brush it makes.
    int32_t SelectPen(int index) {
        Form->Colors().SetPenIndex(index);
        return Form->Tools().PenBrush().Width;
    }
};

TBenchWindow& Bench() {
    static TBenchWindow* bench = new TBenchWindow();
    return *bench;
}

void BM_CanvasPenPressToFirstPixel(benchmark::State& state) {
    TBenchWindow& b = Bench();
    int32_t i = 0;
    for (auto _ : state) {
        const QPoint p(50 + (i * 37) % 800, 50 + (i * 53) % 500);
        b.Window->Tools().PaintBoxMouseDown(Qt::LeftButton, Qt::NoModifier, p);
        state.PauseTiming();
        b.Window->Tools().PaintBoxMouseUp(Qt::LeftButton, Qt::NoModifier, p);
        ++i;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CanvasPenPressToFirstPixel)->Unit(benchmark::kMillisecond);

// Arg: the pen chooser's index, 7 the largest built-in pen (15 pixels), -1 the 32-pixel pen.
void BM_CanvasPenMove(benchmark::State& state) {
    TBenchWindow& b = Bench();
    const int index = state.range(0) < 0 ? int(b.Form->Colors().PenImages().size()) - 1 : int(state.range(0));
    state.counters["brush_w"] = b.SelectPen(index);
    QPoint p(40, 40);
    b.Window->Tools().PaintBoxMouseDown(Qt::LeftButton, Qt::NoModifier, p);
    for (auto _ : state) {
        p = p.x() < 900 ? p + QPoint(6, 0) : QPoint(40, (p.y() + 40) % 600 + 20);
        b.Window->Tools().PaintBoxMouseMove(Qt::NoModifier, p, false);
    }
    b.Window->Tools().PaintBoxMouseUp(Qt::LeftButton, Qt::NoModifier, p);
    // A check that the brush drew: the pixel under the last point took the first colour.
    const TPoint at = b.Window->View().ClientToImage(p);
    state.counters["drew"] = b.Window->Tools().ToolLayer()->GetSurface()->GetPixel(at.X, at.Y) ==
                             uint32_t(b.Form->Colors().FirstColor());
    state.counters["view_w"] = b.Window->View().Canvas()->ViewBuffer.Width;
    state.counters["view_h"] = b.Window->View().Canvas()->ViewBuffer.Height;
    b.SelectPen(int(b.Form->Colors().PenImages().size()) - 1);
}
BENCHMARK(BM_CanvasPenMove)->Arg(7)->Arg(-1)->Unit(benchmark::kMillisecond);

void BM_CanvasPenHoverMove(benchmark::State& state) {
    TBenchWindow& b = Bench();
    QPoint p(40, 40);
    for (auto _ : state) {
        p = p.x() < 900 ? p + QPoint(6, 0) : QPoint(40, (p.y() + 40) % 600 + 20);
        b.Window->Tools().PaintBoxMouseMove(Qt::NoModifier, p, false);
    }
    b.Window->Tools().RemoveBrushPreview();
}
BENCHMARK(BM_CanvasPenHoverMove)->Unit(benchmark::kMillisecond);

void BM_CanvasPenHoverFirstAfterStroke(benchmark::State& state) {
    TBenchWindow& b = Bench();
    for (auto _ : state) {
        // A press takes the preview away; the next move shows it again.
        state.PauseTiming();
        b.Window->Tools().RemoveBrushPreview();
        state.ResumeTiming();
        b.Window->Tools().PaintBoxMouseMove(Qt::NoModifier, QPoint(120, 120), false);
    }
    b.Window->Tools().RemoveBrushPreview();
}
BENCHMARK(BM_CanvasPenHoverFirstAfterStroke)->Unit(benchmark::kMillisecond);

void BM_CanvasSplineBandMove(benchmark::State& state) {
    TBenchWindow& b = Bench();
    b.Form->Tools().SetTool(dtSpline);
    for (const QPoint p : {QPoint(50, 600), QPoint(250, 80), QPoint(500, 620), QPoint(750, 90)}) {
        b.Window->Tools().PaintBoxMouseMove(Qt::NoModifier, p, false);
        b.Window->Tools().PaintBoxMouseDown(Qt::LeftButton, Qt::NoModifier, p);
        b.Window->Tools().PaintBoxMouseUp(Qt::LeftButton, Qt::NoModifier, p);
    }
    QPoint p(800, 300);
    for (auto _ : state) {
        p = p.y() < 600 ? p + QPoint(0, 6) : QPoint((p.x() + 7) % 150 + 800, 300);
        b.Window->Tools().PaintBoxMouseMove(Qt::NoModifier, p, false);
    }
    b.Window->Tools().CancelPolyline();
    b.Form->Tools().SetTool(dtPen);
}
BENCHMARK(BM_CanvasSplineBandMove)->Unit(benchmark::kMillisecond);

void BM_CanvasUndoStroke100Moves(benchmark::State& state) {
    TBenchWindow& b = Bench();
    for (auto _ : state) {
        state.PauseTiming();
        QPoint p(40, 300);
        b.Window->Tools().PaintBoxMouseDown(Qt::LeftButton, Qt::NoModifier, p);
        for (int32_t m = 0; m < 100; ++m) {
            p += QPoint(8, m % 20 < 10 ? 4 : -4);
            b.Window->Tools().PaintBoxMouseMove(Qt::NoModifier, p, false);
        }
        b.Window->Tools().PaintBoxMouseUp(Qt::LeftButton, Qt::NoModifier, p);
        state.ResumeTiming();
        b.Form->ExecuteAction(TActionId::actEditUndo);
    }
}
BENCHMARK(BM_CanvasUndoStroke100Moves)->Unit(benchmark::kMillisecond);

// A flood fill inside a 64 x 64 box of the large image: a dry run finds the region, and the step keeps
// only its tiles (a copy of the whole layer first, cropped afterwards, took about 330 ms here).
void BM_CanvasFloodFillSmallArea(benchmark::State& state) {
    TBenchWindow& b = Bench();
    TDIBSurface& s = *b.Window->Tools().ToolLayer()->GetSurface();
    s.FillRect(TRect{1000, 1000, 1066, 1066}, 0x000000);
    s.FillRect(TRect{1001, 1001, 1065, 1065}, 0xFFFFFF);
    b.Window->CurrentLayers()->Refresh();
    b.Form->Tools().SetTool(dtFill);
    uint32_t colour = 1;
    for (auto _ : state) {
        b.Form->Colors().SetFirstColor(int32_t(colour++ & 0xFFFF) | 0x100000);
        FloodFillAt(b.Window->Tools(), TPoint{1030, 1030});
    }
    b.Form->Tools().SetTool(dtPen);
}
BENCHMARK(BM_CanvasFloodFillSmallArea)->Unit(benchmark::kMillisecond);

} // namespace
