// Bitmap text: a paragraph as the text tool redraws it on every rebuild of the composite while typing.
#include <benchmark/benchmark.h>

#include <string>

#include "raster/DIBSurface.h"

using namespace vell;

namespace {

const std::string Paragraph = "The quick brown fox jumps\nover the lazy dog, 0123456789\n"
                              "PIXEL ART AND ANIMATION\nsmall text, large canvas\n\xE6\x97\xA5\xE6\x9C\xAC";

// range(0): 1 smoothed; range(1): outline width; range(2): em height.
void BM_DrawTextLines(benchmark::State& state) {
    TDIBSurface s;
    s.SetSwappable(false);
    s.SetSize(1024, 512, 24);
    s.FillRect(s.GetBounds(), 0xFFFFFF);
    TDIBFont font;
    font.Name = "DejaVu Sans";
    font.Height = -static_cast<int32_t>(state.range(2));
    font.Color = 0x000000;
    font.Antialias = state.range(0) != 0;
    font.Border = static_cast<int32_t>(state.range(1));
    font.BorderColor = 0xFFFF00;
    const TFontNameList fonts{"DejaVu Sans"};
    TRect r;
    for (auto _ : state) {
        s.DrawTextLines(8, 8, font, Paragraph, 0, &s, 255, false, fonts, 2, 2, r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Paragraph.size()));
}
BENCHMARK(BM_DrawTextLines)
    ->Args({0, 0, 24})
    ->Args({1, 0, 24})
    ->Args({1, 2, 24})
    ->Args({1, 0, 72})
    ->Unit(benchmark::kMillisecond);

} // namespace
