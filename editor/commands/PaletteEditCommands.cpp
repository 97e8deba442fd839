// The edits of a paletted document's entries that the palette window's controls make (the sliders, the
// colour dialog, entries dragged, colours pasted), each one undo step; a slider dragged over one entry
// stays one step. The document announces the palette it was given, and the views follow that.
#include "editor/commands/PaletteEditCommands.h"

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/UndoSteps.h"
#include "editor/shell/CommandRegistry.h"
#include "raster/DIBSurface.h"

#include <algorithm>

namespace vell {

namespace {

TRGBQuad QuadOf(int32_t colour) {
    return TRGBQuad{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), 0};
}

// The current frame of a paletted document, and entry within its depth; nullptr otherwise.
TFrame* EditedFrame(const TCommandContext& c, int32_t entry = 0) {
    if (c.Frames == nullptr) return nullptr;
    const int32_t bpp = c.Frames->GetBpp();
    if (bpp < 1 || bpp > 8 || entry < 0 || entry >= (1 << bpp)) return nullptr;
    TFrame* frame = c.Frames->GetFrameRaw(c.Frames->CurrentFrame);
    return frame != nullptr && frame->Layers != nullptr && frame->Layers->Composite ? frame : nullptr;
}

void Push(TFrameList& doc, std::unique_ptr<TCustomUndo> step) {
    doc.AddUndo(std::move(step));
}

class TPaletteEditCommands final : public TPaletteEdits {
public:
    void SetEntry(const TCommandContext& c, int32_t entry, int32_t colour) override {
        TFrame* frame = EditedFrame(c, entry);
        if (frame == nullptr) return;
        TFrameList& doc = *c.Frames;
        // Merging changes the step in place, so it must lie after the saved state (else the document
        // would look unmodified with the edit in it) and be the newest step.
        auto* last = dynamic_cast<TPaletteColorUndo*>(doc.LastUndo());
        const bool merge = last != nullptr && last->Index == entry &&
                           (last->FrameIndex == doc.CurrentFrame || doc.SyncPal) &&
                           doc.HistoryCursor == doc.UndoCount() && doc.SavedHistoryCursor < doc.HistoryCursor;
        if (merge) {
            last->NewColour = colour;
            last->Redo();
            return;
        }
        auto step = std::make_unique<TPaletteColorUndo>(&doc, frame, entry, colour);
        step->Redo();
        Push(doc, std::move(step));
    }

    void CopyEntry(const TCommandContext& c, int32_t target, int32_t colour) override {
        TFrame* frame = EditedFrame(c, target);
        if (frame == nullptr) return;
        auto step = std::make_unique<TPaletteCopyUndo>(c.Frames, frame, target, QuadOf(colour));
        step->Undo(); // the copy step applies itself by exchanging
        Push(*c.Frames, std::move(step));
    }

    void SwapEntries(const TCommandContext& c, int32_t a, int32_t b, bool remapPixels) override {
        TFrame* frame = EditedFrame(c, a);
        if (frame == nullptr || EditedFrame(c, b) == nullptr || a == b) return;
        auto step =
            std::make_unique<TSwapPixelAllUndo>(c.Frames, frame, remapPixels, a, b, c.Frames->SyncPal);
        step->Redo();
        Push(*c.Frames, std::move(step));
    }

    void WriteEntries(const TCommandContext& c, int32_t start, const std::vector<int32_t>& colours,
                      const std::string& caption) override {
        std::vector<TRGBQuad> quads;
        quads.reserve(colours.size());
        for (int32_t colour : colours)
            quads.push_back(QuadOf(colour));
        WritePaletteEntries(c, start, quads.data(), static_cast<int32_t>(quads.size()), caption);
    }
};

} // namespace

std::unique_ptr<TPaletteEdits> MakePaletteEdits() {
    return std::make_unique<TPaletteEditCommands>();
}

void WritePaletteEntries(const TCommandContext& c, int32_t start, const TRGBQuad* colours, int32_t count,
                         const std::string& caption) {
    TFrame* frame = EditedFrame(c, start);
    if (frame == nullptr || count <= 0) return;
    TFrameList& doc = *c.Frames;
    count = std::min(count, 256 - start);
    // The step keeps the palette as it is before the change.
    Push(doc, std::make_unique<TPaletteUndo>(&doc, caption, frame));
    TDIBSurface& composite = *frame->Layers->Composite->GetSurface();
    std::copy_n(colours, count, composite.ColorTable.begin() + start);
    composite.UpdatePalette();
    // Announced: the windows build the composite again with the new colours.
    frame->Layers->SpreadPalette();
    if (doc.SyncPal) doc.CopyPaletteToAll(doc.CurrentFrame);
}

} // namespace vell
