// Colour adjustment and each effect as their dialogs apply them to a 4096 x 4096 24-bit layer at every
// preview step: the saved pixels copied back into the layer's own memory, then the change. Each run
// should fit inside the colour dialog's 100 ms preview tick.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <random>

#include "editor/dialogs/FormBright.h"
#include "editor/dialogs/FormEffect.h"
#include "raster/DIBSurface.h"

using namespace vell;

namespace {

constexpr int32_t Side = 4096;

QApplication& App() {
    static int argc = 1;
    static char name[] = "bench_adjust";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

TDIBSurface& Source() {
    static TDIBSurface source;
    if (source.Size == 0) {
        source.SetSwappable(false);
        source.SetSize(Side, Side, 24);
        std::mt19937 rng(42);
        for (int32_t y = 0; y < Side; ++y) {
            uint8_t* row = source.GetScanLine(y);
            for (int32_t x = 0; x < Side * 3; ++x)
                row[x] = static_cast<uint8_t>((x + y) / 16 + (rng() & 15));
        }
    }
    return source;
}

// Tones and saturation together: the slowest path of the colour adjustment.
void BM_AdjustColor(benchmark::State& state) {
    App();
    TFormBright form;
    TBrightTemplate values;
    values.Brightness = 20;
    values.Contrast = 30;
    values.Gamma = 12000;
    values.Red = 10;
    values.Saturation = state.range(0);
    form.SetValues(values);
    TDIBSurface target;
    target.SetSwappable(false);
    // The first step gives the layer pixels of its own; the steps after it are what the bench times.
    target.CopyFrom(Source());
    for (auto _ : state) {
        target.CopyFrom(Source());
        form.ApplyToSurface(target, false);
        benchmark::DoNotOptimize(target.GetScanLine(0));
    }
}
BENCHMARK(BM_AdjustColor)->Arg(256)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Effect(benchmark::State& state) {
    TEffectValues values;
    values.LightX[0] = values.LightX[1] = Side / 2;
    values.LightY[0] = values.LightY[1] = Side / 2;
    values.LightSize[0] = values.LightSize[1] = Side / 2;
    TDIBSurface target;
    target.SetSwappable(false);
    // The first step gives the layer pixels of its own; the steps after it are what the bench times.
    target.CopyFrom(Source());
    for (auto _ : state) {
        target.CopyFrom(Source());
        ApplyEffect(target, int32_t(state.range(0)), values, 1);
        benchmark::DoNotOptimize(target.GetScanLine(0));
    }
}
BENCHMARK(BM_Effect)->DenseRange(efBlur, efButtonize)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
