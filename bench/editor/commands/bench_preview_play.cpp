// The preview playing an animation of 200 frames of 320 x 240 (24 bits) at 20 ms a frame and speed 100 %,
// in the main window with its document window open: one full round, from the first frame back to it.
// Reported: frames shown, frames skipped (never shown), frames late (shown more than half a delay after
// the previous one was due to end), the worst lateness and the drift of the whole round against the sum
// of the delays.
#include "BenchEditor.h"
#include "document/AnimePlay.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/docks/AnimeBox.h"
#include "editor/docks/PreviewDock.h"
#include "editor/shell/DocumentWindow.h"
#include "services/ShellHooks.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using namespace vell;

constexpr int32_t FrameCount = 200;
constexpr int32_t FrameDelay = 20;
char ProgramName[] = "bench_preview_play";

struct TBenchPreview : bench::TBenchEditor {
    TDocumentWindow* Window = nullptr;
    TPreviewDock* Preview = nullptr;

    TBenchPreview() : TBenchEditor(ProgramName) {
        Form->show();
        Window = Form->NewEditWindow();
        Window->NewImage(320, 240, 24);
        TFrameList& doc = *Window->Document();
        while (doc.Count() < FrameCount)
            doc.AddFrame(true);
        for (int32_t i = 0; i < FrameCount; ++i) {
            TFrame& frame = *doc.GetFrameRaw(i);
            frame.Delay = FrameDelay;
            TDIBSurface& surface = *frame.Layers->GetLayer(0)->GetSurface();
            // A band that moves from frame to frame, so every frame differs.
            surface.FillRect(surface.GetBounds(), 0xFFFFFF);
            surface.FillRect(Bounds(i * 320 / FrameCount, 0, 16, 240), static_cast<uint32_t>(i * 0x010101));
            frame.Layers->Changed = true;
            frame.Layers->Refresh();
        }
        Preview = TPreviewDock::Of(*Form);
        Preview->Player().IsApplicationActive = [] { return true; };
        Preview->UpdatePreviewView(true);
    }
};

TBenchPreview& Bench() {
    static TBenchPreview* bench = new TBenchPreview();
    return *bench;
}

void BM_PreviewPlay200Frames320x240(benchmark::State& state) {
    TBenchPreview& b = Bench();
    TAnimePlay& player = b.Preview->Player();
    TAnimeBox& box = *b.Preview->AnimeBox();
    PreviewSpeed = 100;
    int64_t shownTotal = 0, skipped = 0, late = 0, worstLateMs = 0, driftMs = 0;
    for (auto _ : state) {
        // (frame index, milliseconds since the start) of every frame that reached the box.
        std::vector<std::pair<int32_t, int64_t>> shown;
        shown.reserve(FrameCount + 8);
        QElapsedTimer clock;
        QEventLoop loop;
        bool started = false;
        box.OnFrameShown = [&] {
            const int32_t index = player.GetCurrentIndex();
            if (!started && index != 0) return;
            // The same frame drawn again (the view changed) is no new frame.
            if (started && index == shown.back().first) return;
            started = true;
            shown.emplace_back(index, clock.elapsed());
            if (shown.size() > 1 && index == 0) loop.quit();
        };
        clock.start();
        player.SetStopped(false);
        player.Jump(1);
        QTimer::singleShot(FrameCount * FrameDelay * 3, &loop, &QEventLoop::quit);
        loop.exec();
        player.SetStopped(true);
        box.OnFrameShown = nullptr;

        for (size_t i = 1; i < shown.size(); ++i) {
            const int32_t step = (shown[i].first - shown[i - 1].first + FrameCount) % FrameCount;
            skipped += std::max(0, step - 1);
            const int64_t lateness = shown[i].second - shown[i - 1].second - FrameDelay;
            if (lateness > FrameDelay / 2) ++late;
            worstLateMs = std::max(worstLateMs, lateness);
        }
        shownTotal += static_cast<int64_t>(shown.size()) - 1;
        if (shown.size() > 1) driftMs += shown.back().second - shown.front().second - FrameCount * FrameDelay;
    }
    state.counters["shown"] = static_cast<double>(shownTotal);
    state.counters["skipped"] = static_cast<double>(skipped);
    state.counters["late"] = static_cast<double>(late);
    state.counters["worst_late_ms"] = static_cast<double>(worstLateMs);
    state.counters["drift_ms"] = static_cast<double>(driftMs);
}
BENCHMARK(BM_PreviewPlay200Frames320x240)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
