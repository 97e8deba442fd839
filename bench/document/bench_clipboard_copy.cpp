// Copy of a large layer: what building the clipboard items and handing them to the system clipboard
// costs, beside a plain copy of the same pixels. The blocks are moved to the clipboard, and the picture
// other programs may ask for, like their own copy of a block, is made only when one asks: the hand-over
// should cost next to nothing and the whole copy a few plain copies of the pixels.
#include <benchmark/benchmark.h>

#include "document/LayerClipBlock.h"
#include "platform/Clipboard.h"
#include "raster/DIBSurface.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstring>
#include <vector>

using namespace vell;

namespace {

constexpr int Side = 4096;

void EnsureApp() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_clipboard_copy";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv); // lives until the program ends
}

TDIBSurface& Layer() {
    static TDIBSurface surface;
    if (surface.GetEmpty()) {
        surface.SetSwappable(false);
        surface.SetSize(Side, Side, 24);
        for (int y = 0; y < Side; ++y) {
            uint8_t* row = surface.GetScanLine(y);
            for (int x = 0; x < Side * 3; ++x)
                row[x] = static_cast<uint8_t>(x * 7 + y);
        }
    }
    return surface;
}

TDIBSurface& Shape() {
    static TDIBSurface mask;
    if (mask.GetEmpty()) {
        mask.SetSwappable(false);
        mask.SetSize(Side, Side, 1);
        mask.FillRect(mask.GetBounds(), 1);
    }
    return mask;
}

// The reference: the pixels copied once.
void BM_PlainPixelCopy(benchmark::State& state) {
    TDIBSurface& layer = Layer();
    const size_t bytes = static_cast<size_t>(layer.WidthBytes) * Side;
    std::vector<uint8_t> target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), layer.GetScanLineReadOnly(Side - 1), bytes);
        benchmark::DoNotOptimize(target.data());
    }
}
BENCHMARK(BM_PlainPixelCopy)->Unit(benchmark::kMillisecond);

// The items of a copy (CF_DIB and the layer block) put on the clipboard.
void BM_CopyLayerToClipboard(benchmark::State& state) {
    EnsureApp();
    Layer();
    Shape();
    for (auto _ : state) {
        ClipboardSetData(MakeLayerClipItems(Layer(), Shape(), 0xFF00FF, 255, false, "Layer1"));
        benchmark::DoNotOptimize(QGuiApplication::clipboard()->mimeData());
    }
    ClipboardClear();
}
BENCHMARK(BM_CopyLayerToClipboard)->Unit(benchmark::kMillisecond);

// Only the hand-over of items already built, moved in as the copy command does.
void BM_ClipboardHandOver(benchmark::State& state) {
    EnsureApp();
    const std::vector<TClipboardItem> items =
        MakeLayerClipItems(Layer(), Shape(), 0xFF00FF, 255, false, "Layer1");
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<TClipboardItem> fresh = items;
        state.ResumeTiming();
        ClipboardSetData(std::move(fresh));
    }
    ClipboardClear();
}
BENCHMARK(BM_ClipboardHandOver)->Unit(benchmark::kMillisecond);

} // namespace
