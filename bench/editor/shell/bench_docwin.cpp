// The document window: opening a large image into a window, composing one view of a large layered frame at
// 100 % and at 800 % with the pixel grid (one repaint must stay well under a 60 Hz frame, 16 ms), a pen
// step's partial redraw, a moving drag rectangle, and one scroll step. Offscreen, without the main window.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/ToolDriver.h"
#include "formats/GraphicClasses.h"
#include "platform/Stream.h"
#include "services/Lang.h"
#include "services/Settings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// One temporary folder serves the whole process, made on the first call. EnsureApp makes it while
// it is still building the application, so at exit it is destroyed after the application and
// outlives it.
QTemporaryDir& Scratch() {
    static QTemporaryDir scratch;
    return scratch;
}

// Callers run this before they create a window, as Qt needs a QApplication first. The work sits in
// the initialiser of a static, so repeated calls cost nothing and one application serves all the
// benchmarks.
void EnsureApp() {
    // The environment variables are set before QApplication is constructed, because Qt picks its
    // platform plugin there; set later, "offscreen" would have no effect.
    static std::unique_ptr<QApplication> app = [] {
        ::setenv("XDG_CONFIG_HOME", Scratch().filePath(QStringLiteral("config")).toUtf8().constData(), 1);
        ::setenv("XDG_DATA_HOME", Scratch().filePath(QStringLiteral("data")).toUtf8().constData(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps references to argc and argv for its whole life, so both are static
        // and not locals of the lambda.
        static int argc = 1;
        static char name[] = "bench_docwin";
        static char* argv[] = {name, nullptr};
        auto made = std::make_unique<QApplication>(argc, argv);
        vell::LangManager = std::make_unique<vell::TLangManager>();
        vell::LangManager->LoadGlobalTexts();
        vell::InitGraphicClasses();
        return made;
    }();
}

// A 4096 x 4096 image with some detail, written once per type.
std::string LargeFile(const char* ext) {
    const std::string name = Scratch().filePath(QStringLiteral("large.")).toStdString() + ext;
    // The library may call a benchmark function several times while it looks for an iteration
    // count; the existing file is then reused.
    if (QFile::exists(QString::fromStdString(name))) return name;
    vell::TFormEdit window(nullptr);
    window.NewImage(4096, 4096, 24);
    vell::TDIBSurface* surface = window.CurrentLayers()->GetLayer(0)->GetSurface();
    // Every seventh pixel of a row is set. Pixel (7, 1) gets 7 * 31 + 1 * 17 = 234; the largest
    // value, at (4095, 4095), is 196560, so the 24-bit mask cuts nothing off.
    for (int32_t y = 0; y < 4096; ++y)
        for (int32_t x = 0; x < 4096; x += 7)
            surface->SetPixel(x, y, uint32_t(x * 31 + y * 17) & 0xFFFFFF);
    window.CurrentLayers()->Refresh();
    if (std::string(ext) == "bmp") {
        vell::TSafeFileStream stream(name);
        surface->SaveToStream(stream);
        stream.Commit();
    } else {
        window.File().SaveToFile(name, ext, true);
    }
    return name;
}

void BM_OpenIntoWindow(benchmark::State& state, const char* ext) {
    EnsureApp();
    const std::string name = LargeFile(ext);
    for (auto _ : state) {
        // The window is built and destroyed inside the loop, so each timing holds its creation,
        // the load and its destruction. It is never shown.
        vell::TFormEdit window(nullptr);
        window.resize(1920, 1080);
        if (!window.LoadFromFile(name)) state.SkipWithError("the file did not open");
        benchmark::DoNotOptimize(window.Document());
    }
}
BENCHMARK_CAPTURE(BM_OpenIntoWindow, png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenIntoWindow, bmp, "bmp")->Unit(benchmark::kMillisecond);

// A 1920 x 1080 view of a 4096 x 4096 frame of 8 layers.
std::unique_ptr<vell::TFormEdit> LayeredWindow(int32_t zoom, bool grid) {
    auto window = std::make_unique<vell::TFormEdit>(nullptr);
    window->resize(1920, 1080);
    window->NewImage(4096, 4096, 24);
    vell::TFastLayerList* stack = window->CurrentLayers();
    // NewImage has already made the bottom layer, so seven more give the eight.
    for (int i = 1; i < 8; ++i)
        stack->AddLayer(true, false);
    stack->Refresh();
    window->show();
    window->View().SetGridMode(grid ? 1 : 0);
    window->View().SetZoom(zoom);
    // Scrolling to half the extent puts the view inside the image, away from its borders. The
    // extent is read after SetZoom, so it is the one for the zoom being measured.
    window->View().ScrollBox()->ScrollTo(window->View().ScrollBox()->GetExtent().X / 2,
                                         window->View().ScrollBox()->GetExtent().Y / 2);
    window->View().LayoutCanvas(-1, -1);
    return window;
}

void BM_RepaintView(benchmark::State& state) {
    EnsureApp();
    // The first argument is the zoom in percent and the second switches the grid: {800, 1} is 800
    // % with the grid on.
    auto window = LayeredWindow(static_cast<int32_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        window->View().RedrawImage();
        benchmark::DoNotOptimize(window->View().Canvas()->Picture().constBits());
    }
}
BENCHMARK(BM_RepaintView)->Args({100, 0})->Args({800, 1})->Unit(benchmark::kMillisecond);

// One pen step: a 16 x 16 pixel patch recomposed and flushed to the screen.
void BM_RedrawRect(benchmark::State& state) {
    EnsureApp();
    auto window = LayeredWindow(static_cast<int32_t>(state.range(0)), state.range(1) != 0);
    // A full redraw before the loop leaves only the patch to the timed steps.
    window->View().RedrawImage();
    const vell::TRect visible = window->View().ScrollBox()->VisibleRect();
    const int32_t zoom = window->View().Zoom();
    // Converts the visible corner from zoomed to image pixels and moves 8 pixels inward.
    // Multiplying before dividing keeps the precision: a Left of 16000 at 800 % gives 1600000 /
    // 800 + 8 = 2008.
    const int32_t x = visible.Left * 100 / zoom + 8, y = visible.Top * 100 / zoom + 8;
    int32_t step = 0;
    for (auto _ : state) {
        // The patch moves right by one pixel a step and returns to its start after 32 steps, which
        // keeps it close to the visible corner.
        const int32_t dx = step++ % 32;
        window->View().RedrawRect({x + dx, y, x + dx + 16, y + 16}, true);
    }
}
BENCHMARK(BM_RedrawRect)->Args({100, 0})->Args({800, 1})->Unit(benchmark::kMicrosecond);

// A rectangle drag: the feedback moves by one pixel and the changed lines are painted.
void BM_DragFeedback(benchmark::State& state) {
    EnsureApp();
    auto window = LayeredWindow(100, false);
    window->View().RedrawImage();
    // Handles the events left over from showing and redrawing the window, so that the first timed
    // step does not pay for them.
    QCoreApplication::processEvents();
    int32_t step = 0;
    for (auto _ : state) {
        // The offset runs from 0 to 399 and then starts again, so one step in 400 is a jump back
        // instead of a one-pixel move.
        const int32_t d = step++ % 400;
        window->Tools().SetDragRect({100 + d, 100 + d, 900 + d, 600 + d});
        // Painting waits in the event queue; without this call the loop would time only the change
        // of the rectangle.
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_DragFeedback)->Unit(benchmark::kMicrosecond);

void BM_ScrollStep(benchmark::State& state) {
    EnsureApp();
    auto window = LayeredWindow(100, false);
    QScrollBar* bar = window->View().ScrollBox()->VertBar();
    int32_t direction = 1;
    for (auto _ : state) {
        // Turns round before a step would pass either end, so that every step really scrolls. With
        // a maximum of 1000 and the bar at 980, 1020 is too far, so the direction flips and the
        // bar goes to 940.
        if (bar->value() + 40 > bar->maximum() || bar->value() - 40 < 0) direction = -direction;
        window->View().ScrollBox()->ScrollBy(0, 40 * direction);
        benchmark::DoNotOptimize(window->View().Canvas()->Picture().constBits());
    }
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond);

} // namespace
