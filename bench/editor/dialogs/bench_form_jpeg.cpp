// The JPEG options dialog on a 4096 x 4096 image. BM_JpegSliderDrag moves the quality scroll bar a step
// every 16 ms, as a drag does, with the event loop running in between, and reports the longest time
// the interface thread was held at once (max_stall_ms: one step or one turn of the loop, the preview's
// arrival included) and how long after the last step its preview was shown (settle_ms).
// BM_JpegPreviewEncode is the work of one preview (encode and decode back), done off that thread.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "editor/dialogs/FormJpeg.h"
#include "raster/DIBSurface.h"
#include "raster/JpegCodec.h"

namespace {

QApplication& App() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_form_jpeg";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A photo-like 24-bit picture: gradients with fine detail, so the encoder has work at every quality.
std::unique_ptr<vell::TDIBSurface> LargePicture() {
    constexpr int32_t side = 4096;
    auto surface = std::make_unique<vell::TDIBSurface>();
    surface->SetSwappable(false);
    surface->SetSize(side, side, 24);
    for (int32_t y = 0; y < side; ++y) {
        uint8_t* row = surface->GetScanLine(y);
        for (int32_t x = 0; x < side; ++x) {
            row[x * 3] = uint8_t(x / 16);
            row[x * 3 + 1] = uint8_t((x * 7) ^ (y * 13));
            row[x * 3 + 2] = uint8_t(y / 16 + (x & 3) * 9);
        }
    }
    return surface;
}

// Runs one turn of the event loop and keeps the longest turn.
void Turn(double& worstMs) {
    QElapsedTimer turn;
    turn.start();
    QCoreApplication::processEvents();
    worstMs = std::max(worstMs, double(turn.nsecsElapsed()) / 1e6);
}

// range(0): 1 progressive, 0 baseline.
void BM_JpegSliderDrag(benchmark::State& state) {
    App();
    const bool progressive = state.range(0) != 0;
    auto source = LargePicture();
    vell::TFormJpegDialog form;
    form.show();
    form.SetParams({70, progressive});
    form.SetSourceImage(source.get());
    double ignored = 0;
    while (form.PreviewPending())
        Turn(ignored);
    auto* scroll = form.findChild<QScrollBar*>("ScrollQ");
    double worstMs = 0, settleMs = 0;
    int32_t quality = 70;
    for (auto _ : state) {
        // Twenty steps of a drag, down and back up.
        for (int32_t step = 0; step < 20; ++step) {
            quality += step < 10 ? -3 : 3;
            QElapsedTimer held;
            held.start();
            scroll->setValue(quality);
            worstMs = std::max(worstMs, double(held.nsecsElapsed()) / 1e6);
            QElapsedTimer frame;
            frame.start();
            while (frame.elapsed() < 16) {
                Turn(worstMs);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        QElapsedTimer settle;
        settle.start();
        while (form.PreviewPending()) {
            Turn(worstMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        settleMs = std::max(settleMs, double(settle.nsecsElapsed()) / 1e6);
    }
    state.counters["max_stall_ms"] = worstMs;
    state.counters["settle_ms"] = settleMs;
}
BENCHMARK(BM_JpegSliderDrag)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// range(0): 1 progressive, 0 baseline.
void BM_JpegPreviewEncode(benchmark::State& state) {
    auto source = LargePicture();
    for (auto _ : state) {
        const std::vector<uint8_t> encoded = vell::EncodeJpeg(*source, 70, state.range(0) != 0);
        vell::TDIB back;
        back.SetSwappable(false);
        vell::DecodeJpeg(encoded.data(), int64_t(encoded.size()), back);
        benchmark::DoNotOptimize(back.Width);
    }
}
BENCHMARK(BM_JpegPreviewEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
