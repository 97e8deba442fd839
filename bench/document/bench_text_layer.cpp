// The text tool on a large image: every keystroke in the text window redraws the frame with the text
// on it, and OK draws the text into the layer as one step of the history. A paragraph of 200
// characters at 48 pixels, smoothed and outlined, on a 4096 x 4096 layer.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/TextLayer.h"

using namespace vell;

namespace {

constexpr int32_t FrameSide = 4096;

std::string Paragraph() {
    const std::string line = "The quick brown fox jumps over the lazy dog 0123456789.";
    std::string text;
    while (text.size() + line.size() + 1 <= 200)
        text += line + "\n";
    text.resize(200, 'x');
    return text;
}

struct TTextFrame {
    std::unique_ptr<TFrameList> Doc = std::make_unique<TFrameList>();
    TFastLayerList* Stack = nullptr;
    TTextLayer* Text = nullptr;
    const TFontNameList Fonts{"DejaVu Sans"};

    explicit TTextFrame(bool alpha) {
        Doc->SetNotFillBG(false);
        Stack = Doc->AddFrame(false)->Layers.get();
        Stack->SetSize(FrameSide, FrameSide, 24);
        TCustomLayer& layer = *Stack->GetLayer(0);
        layer.GetSurface()->FillRect(layer.GetSurface()->GetBounds(), 0x336699);
        if (alpha) layer.AddClearAlpha();
        Stack->Refresh();
        TextLayerFontList = &Fonts;
        Start();
    }
    ~TTextFrame() { TextLayerFontList = nullptr; }

    void Start() {
        Text = Stack->InsertTextLayer(0);
        Text->Font.Name = "DejaVu Sans";
        Text->Font.Height = -48;
        Text->Font.Color = 0xFFFFFF;
        Text->Font.Border = 2;
        Text->Font.BorderColor = 0x000000;
        Text->Font.Antialias = true;
        Text->SetLeft(100);
        Text->SetTop(100);
        Text->Text = Paragraph();
    }
};

// One keystroke: the text changes and the frame is composed again, as the canvas does before it paints.
// range(0): the layer has an alpha channel.
void BM_TextKeystroke(benchmark::State& state) {
    TTextFrame f(state.range(0) != 0);
    const std::string text = Paragraph();
    int64_t n = 0;
    for (auto _ : state) {
        f.Text->Text = text.substr(0, text.size() - size_t(n++ % 2));
        f.Stack->Changed = true;
        f.Stack->Refresh();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TextKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// OK: the text into the layer with its undo step; the step is taken back outside the timing.
void BM_TextCommit(benchmark::State& state) {
    TTextFrame f(state.range(0) != 0);
    for (auto _ : state) {
        f.Stack->SetSelectionActive(false);
        benchmark::ClobberMemory();
        state.PauseTiming();
        UndoRefreshFlags flags = 0;
        f.Doc->Undo(flags);
        f.Doc->ClearUndo();
        f.Start();
        f.Stack->Refresh();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TextCommit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
