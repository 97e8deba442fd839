// The Palette menu's commands: the palette window's colours, and the palette as a whole (load, save,
// default, gradation, merge, remove unused, unite duplicates, uniform colours, transparent colour). The
// window's own entry edits are in PaletteEditCommands.cpp.
#include "document/Frame.h"
#include "document/UndoSteps.h"
#include "document/LayerKeys.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/EditCommands.h"
#include "editor/commands/ImageCommandSupport.h"
#include "editor/commands/PaletteEditCommands.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormFileDialog.h"
#include "editor/dialogs/FormLoadPal.h"
#include "editor/dialogs/FormMergeColor.h"
#include "editor/dialogs/FormUniform.h"
#include "editor/dialogs/FormUnusedColor.h"
#include "editor/docks/PaletteDock.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/DrawingResources.h"
#include "editor/shell/FormMain.h"
#include "formats/PaletteMan.h"
#include "services/MessageSeam.h"
#include "widgets/PaletBox.h"

#include <algorithm>
#include <stdexcept>

namespace vell {

namespace {

using imagecmd::ActionCaption;

// The commands need a palette window; a main window without one has nothing to run them on.
TPaletteDock& Palette(const TCommandContext& c) {
    // Throws instead of handing back null, so the execute functions can use the result unchecked.
    // Enabled checks ask TPaletteDock::Of themselves, since a missing window should only disable
    // the command.
    TPaletteDock* dock = TPaletteDock::Of(*c.Main);
    if (dock == nullptr) throw std::logic_error("no palette window");
    return *dock;
}

// Without layers the answer is false, so load and gradation then work on the window's free
// palette.
bool Indexed(const TCommandContext& c) {
    return c.Layers != nullptr && c.Layers->GetBpp() <= 8;
}

// Guarantees a frame with a stack and a composite, or throws. Composite dereferences both without
// a test and relies on this.
TFrame& CurrentFrame(const TCommandContext& c) {
    TFrame* frame = c.Frames->GetFrameRaw(c.Frames->CurrentFrame);
    if (frame == nullptr || frame->Layers == nullptr || !frame->Layers->Composite)
        throw std::logic_error("no current frame");
    return *frame;
}

TDIBSurface& Composite(TFrame& frame) {
    return *frame.Layers->Composite->GetSurface();
}

// Applies a step that changes the palette (and maybe the pixels) and records it; the views follow the
// step's refresh flags as after an undo of it.
void ApplyStep(const TCommandContext& c, std::unique_ptr<TCustomUndo> step) {
    // The step is carried out before it is handed over, because the move gives its ownership to
    // the document's history.
    step->Redo();
    c.Frames->AddUndo(std::move(step));
}

// The first count entries of colors become the current frame's, recorded as one palette step.
void WriteFramePalette(const TCommandContext& c, const TRGBQuad* colors, int32_t count,
                       const char* actionKey) {
    // Called for its check alone: WritePaletteEntries returns silently when there is no usable
    // frame, while this throws.
    CurrentFrame(c);
    WritePaletteEntries(c, 0, colors, count, ActionCaption(actionKey));
}

// Entries past count keep their colours: 16 new colours replace entries 0 to 15 and leave 16 to
// 255 alone.
void SetFreeEntries(TPaletteDock& dock, const TRGBQuad* colors, int32_t count) {
    TColorTable free = dock.FreePalette();
    std::copy_n(colors, std::clamp(count, 0, 256), free.begin());
    dock.SetFreePalette(free);
}

// Loads colours into the palette window and then into whatever it stands for: the free palette
// when the document is not paletted, or else the current frame, as one undo step.
void PalLoadExecute(const TCommandContext& c) {
    TPaletteDock& dock = Palette(c);
    TPaletBox& box = *dock.PaletBox();
    TLoadPalParams params;
    box.GetColors(params.Palette);
    params.ColorCount = box.GetColorCount();
    // With no document open the dialog is told 24 bits, matching the free palette branch below.
    params.BitCount = c.Layers != nullptr ? c.Layers->GetBpp() : 24;
    if (!ExecuteFormLoadPal(c.Main, params)) return;
    const int32_t n = std::clamp(params.ColorCount, 0, 256);
    box.SetColors(0, n, params.Palette.data());
    if (!Indexed(c)) {
        SetFreeEntries(dock, params.Palette.data(), n);
        return;
    }
    // When pixels are to be matched, the step gets a full table: the frame's own colours with the
    // first n replaced. Otherwise the palette alone is written, so each pixel keeps its number and
    // shows the new colour of that entry.
    if (params.MatchPixels) {
        TFrame& frame = CurrentFrame(c);
        TColorTable table = Composite(frame).ColorTable;
        std::copy_n(params.Palette.begin(), n, table.begin());
        ApplyStep(c, std::make_unique<TReplacePixelsUndo>(c.Frames, &frame, table, c.Frames->SyncPal,
                                                          ActionCaption("PaletteLoadPalette")));
    } else {
        WriteFramePalette(c, params.Palette.data(), n, "PaletteLoadPalette");
    }
}

// Each file type is a label and a pattern joined by a bar, and bars also separate the types.
std::string PaletteSaveFilter() {
    const std::string palette = DialogPlain("Common", "Palette", "Palette").toStdString();
    const std::string table = DialogPlain("Common", "ColorTable", "Color Table").toStdString();
    return palette + " (*.pal)|*.pal|Adobe " + table + " (*.act)|*.act|D-Pixed " + palette + " (*.dpf)|*.dpf";
}

// Saves the colours the palette window holds, with its own count, and does not read the document.
void PalSaveExecute(const TCommandContext& c) {
    TPaletBox& box = *Palette(c).PaletBox();
    TQrSaveDialog dialog(c.Main);
    dialog.SetTitle(QString::fromStdString(LangString("ActionName", "PaletteSavePalette")));
    dialog.SetFilter(PaletteSaveFilter());
    dialog.DefaultExt = "pal";
    if (!dialog.Execute()) return;
    TPaletteMan palette;
    box.GetColors(palette.Colors);
    palette.Count = box.GetColorCount();
    palette.SaveToFile(dialog.FileName());
}

// True only for OK; any other answer leaves the palette alone.
bool Confirm(const char* key, const char* fallback) {
    return ShowMessageBox(LangOr("Message", key, fallback), MainCaption, miInformation, mbOKCancel) == mrOk;
}

// Sets the free palette and the window's boxes from one table, so the two agree. No undo step is
// recorded and the document is not touched, which fits the registration that enables this only
// above 8 bits.
void PalInitExecute(const TCommandContext& c) {
    if (!Confirm("InitColorPalette", "The color palette will be set to the default colors. Continue?"))
        return;
    TPaletteDock& dock = Palette(c);
    const TColorTable table = InitialFreePalette();
    dock.SetFreePalette(table);
    dock.PaletBox()->SetColors(0, 256, table.data());
}

void PalGradExecute(const TCommandContext& c) {
    if (!Confirm("MakeGradation",
                 "The colors between the first and the second color will become a gradation. Continue?"))
        return;
    TPaletteDock& dock = Palette(c);
    TPaletBox& box = *dock.PaletBox();
    // The palette box works out the gradation in its own colours; the result is then read back and
    // stored in the frame or in the free palette.
    box.MakeGradient();
    TColorTable table;
    box.GetColors(table);
    if (Indexed(c))
        WriteFramePalette(c, table.data(), box.GetColorCount(), "PaletteMakeGradation");
    else
        dock.SetFreePalette(table);
}

// There must be at least one entry between the two chosen ones. Entries 3 and 4 differ by 1 and
// leave nothing to fill, while 3 and 5 leave entry 4.
bool PalGradEnabled(const TCommandContext& c) {
    const TPaletteDock* dock = TPaletteDock::Of(*c.Main);
    return dock != nullptr &&
           std::abs(dock->PaletBox()->GetItemIndex() - dock->PaletBox()->GetSecondIndex()) > 1;
}

void PalMergeColorExecute(const TCommandContext& c) {
    TColorState& colors = c.Main->Colors();
    TMergeColorParams params;
    params.First = colors.RGB(swFirst);
    params.Second = colors.RGB(swSecond);
    if (!ExecuteFormMergeColor(c.Main, params)) return;
    const bool second = params.Target == 1;
    if (!Indexed(c)) {
        TDIBSurface& composite = Composite(CurrentFrame(c));
        // Above 8 bits no entry can be recoloured, so the mixture becomes the drawing colour
        // itself, converted to the composite's pixel format.
        const auto value = static_cast<int32_t>(composite.ColorToPixel(params.Mixture));
        second ? colors.SetSecondColor(value) : colors.SetFirstColor(value);
        return;
    }
    // At 8 bits and below a drawing colour is an entry number. That entry receives the mixture, so
    // pixels already using it change colour as well.
    const int32_t index = second ? colors.SecondColor() : colors.FirstColor();
    if (index < 0) return;
    ApplyStep(c, std::make_unique<TPaletteColorUndo>(c.Frames, &CurrentFrame(c), index, params.Mixture));
}

// At 8 bits and below a drawing colour of none has no entry to change.
bool PalMergeColorEnabled(const TCommandContext& c) {
    if (!Indexed(c)) return true;
    return c.Main->Colors().FirstColor() >= 0 && c.Main->Colors().SecondColor() >= 0;
}

void PalUnusedExecute(const TCommandContext& c) {
    TUnusedColorParams params;
    // One function serves both commands. The command only presets the choice; which step is built
    // depends on what the dialog returns.
    params.UniteDuplicates = c.Id == TActionId::actPalDupli;
    if (!ExecuteFormUnusedColor(c.Main, params)) return;
    // FillColor carries red in its lowest byte, while the quad starts with blue. A value of
    // 0x0000FF therefore gives blue 0, green 0 and red 255.
    const TRGBQuad fill{uint8_t(params.FillColor >> 16), uint8_t(params.FillColor >> 8),
                        uint8_t(params.FillColor), 0};
    TFrame& frame = CurrentFrame(c);
    std::unique_ptr<TCustomUndo> step;
    if (params.UniteDuplicates)
        step = std::make_unique<TUniteDuplicateColorUndo>(c.Frames, &frame, fill, c.Frames->SyncPal);
    else
        step = std::make_unique<TRemoveUnusedColorUndo>(c.Frames, &frame, fill, c.Frames->SyncPal);
    ApplyStep(c, std::move(step));
}

// The transparent colour the current layer shows (its own, else its frame's), else a new layer's of the
// depth.
int32_t TransparentColorValue(const TCommandContext& c) {
    // c.Layers must not be null here; PalSelTransExecute checks that first. A negative key means
    // that the layer shows none.
    if (TCustomLayer* layer = c.Layers->GetRealLayer(c.LayerIndex); layer != nullptr && KeyShownBy(*layer) >= 0)
        return KeyShownBy(*layer);
    TFrame& frame = CurrentFrame(c);
    if (frame.TransColor >= 0) return frame.TransColor;
    TDIBSurface& composite = Composite(frame);
    // At 4 and 8 bits the setting is used as the pixel value directly. The deeper formats share
    // one RGB setting with red in the low byte, which has to be converted to the composite's pixel
    // format.
    switch (composite.BitCount) {
    case 4:
        return AppSettings.LayerCol4;
    case 8:
        return AppSettings.LayerCol8;
    case 15:
    case 16:
    case 24:
    case 32: {
        const int32_t rgb = AppSettings.LayerCol24;
        return static_cast<int32_t>(
            composite.RGBToPixel(uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)));
    }
    default:
        return 1;
    }
}

void PalSelTransExecute(const TCommandContext& c) {
    if (c.Layers == nullptr) return;
    const int32_t value = TransparentColorValue(c);
    if (c.Id == TActionId::actPalSelTrans2)
        c.Main->Colors().SetSecondColor(value);
    else
        c.Main->Colors().SetFirstColor(value);
}

// The colours the pixels of every layer of every frame (a floating block's too) use, each red, green and
// blue once, in order of the palette; stops once more than limit are found.
bool CollectUsedColors(TFrameList& doc, std::vector<TRGBQuad>& colors, size_t limit) {
    for (int32_t f = 0; f < doc.Count(); ++f) {
        TFrame* frame = doc.GetFrameRaw(f);
        if (frame == nullptr || frame->Layers == nullptr) continue;
        for (TCustomLayer* layer : frame->Layers->ShownPixelLayers()) {
            TDIBSurface* surface = layer->GetSurface();
            if (surface->BitCount < 1 || surface->BitCount > 8) continue;
            const int32_t bits = surface->BitCount;
            // The marks start afresh for each layer, because an entry number has a meaning only in
            // that surface's own colour table.
            bool used[256] = {};
            for (int32_t y = 0; y < surface->Height; ++y) {
                const uint8_t* row = surface->GetScanLineReadOnly(y);
                for (int32_t x = 0; x < surface->Width; ++x) {
                    // Pixels are packed with the leftmost in the highest bits. At 4 bits, x = 3
                    // starts at bit 12, which is byte 1 with shift 0, the low half; x = 2 starts
                    // at bit 8 and needs shift 4. At 8 bits the shift is always 0.
                    const int64_t bit = int64_t(x) * bits;
                    const int32_t shift = 8 - bits - int32_t(bit % 8);
                    used[(row[bit / 8] >> shift) & ((1 << bits) - 1)] = true;
                }
            }
            surface->ReleasePixelAccess();
            for (int32_t i = 0; i < (1 << bits); ++i) {
                if (!used[i]) continue;
                const TRGBQuad q = surface->ColorTable[size_t(i)];
                // The fourth byte of a quad is left out of the comparison and stored as 0, so two
                // entries differing only there count as one colour.
                const bool known = std::any_of(colors.begin(), colors.end(), [&q](const TRGBQuad& k) {
                    return k.rgbRed == q.rgbRed && k.rgbGreen == q.rgbGreen && k.rgbBlue == q.rgbBlue;
                });
                if (known) continue;
                colors.push_back(TRGBQuad{q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
                // On a false return the list holds limit + 1 colours: with a limit of 256 the
                // search ends at the 257th.
                if (colors.size() > limit) return false;
            }
        }
    }
    return true;
}

// Gives several open paletted documents one common palette. Windows without frames or above 8 bits
// are not offered.
void PalUnifyExecute(const TCommandContext& c) {
    std::vector<TDocumentWindow*> windows;
    TUniformParams params;
    for (TDocumentWindow* window : c.Main->EditWindows()) {
        if (window->Document() == nullptr || window->Document()->Count() == 0) continue;
        const int32_t bpp = window->Document()->GetBpp();
        if (bpp > 8) continue;
        // Both lists grow together, so a source number from the dialog is also the index of its
        // window. Skipping an entry in just one of them would recolour the wrong document.
        windows.push_back(window);
        params.Sources.push_back({window->File().FileName(), bpp});
    }
    params.CollectColors = [&windows](int32_t source, std::vector<TRGBQuad>& colors, size_t limit) {
        return CollectUsedColors(*windows[size_t(source)]->Document(), colors, limit);
    };
    if (!ExecuteFormUniform(c.Main, params)) return;
    // The palette window is optional here, unlike in the commands that call Palette.
    if (TPaletteDock* dock = TPaletteDock::Of(*c.Main))
        dock->PaletBox()->SetColors(0, 256, params.Palette.data());
    const std::string caption = ActionCaption("PaletteUniformColors");
    for (int32_t source : params.Selected) {
        TDocumentWindow* window = windows[size_t(source)];
        TFrameList& doc = *window->Document();
        // With a shared palette one step made on the first frame covers the document. Otherwise
        // each frame gets its own step, so five frames add five undo steps.
        const int32_t frames = doc.SyncPal ? 1 : doc.Count();
        for (int32_t f = 0; f < frames; ++f) {
            auto step = std::make_unique<TReplacePixelsUndo>(&doc, doc.GetFrameRaw(f), params.Palette,
                                                             doc.SyncPal, caption);
            step->Redo();
            doc.AddUndo(std::move(step));
        }
    }
}

} // namespace

// Hands the palette window its edit functions and ties each palette command to its execute
// function, some with an enabled check. Commands that differ only in a detail share one function,
// which tells them apart by c.Id.
void RegisterPaletteCommands(TFormMain& main, TCommandRegistry& registry) {
    // The palette window's controls edit entries through these commands.
    if (TPaletteDock* dock = TPaletteDock::Of(main)) dock->SetEdits(MakePaletteEdits());
    registry.Add(TActionId::actPalNext, cnWindow,
                 [](const TCommandContext& c) { Palette(c).PalNextExecute(); });
    registry.Add(TActionId::actPalPrev, cnWindow,
                 [](const TCommandContext& c) { Palette(c).PalPrevExecute(); });
    registry.Add(TActionId::actPalSwap, cnWindow,
                 [](const TCommandContext& c) { Palette(c).PalSwapExecute(); });
    registry.Add(TActionId::actPalSelTransCol1, cnWindow,
                 [](const TCommandContext& c) { Palette(c).PalSelTransCol1Execute(); });
    registry.Add(
        {TActionId::actPalCopyRGB, TActionId::actPalCopyRGBs}, cnWindow,
        [](const TCommandContext& c) { Palette(c).PalCopyRGBExecute(c.Id == TActionId::actPalCopyRGBs); });
    registry.Add(
        TActionId::actPalPasteRGB, cnNone, [](const TCommandContext& c) { Palette(c).PalPasteRGBExecute(); },
        [](const TCommandContext& c) {
            // Asks for the window directly, since Palette would throw: with no palette window,
            // pasting is simply disabled.
            const TPaletteDock* dock = TPaletteDock::Of(*c.Main);
            return dock != nullptr && dock->PalPasteRGBEnabled();
        });

    registry.Add(TActionId::actPalLoad, cnWindow, PalLoadExecute);
    registry.Add(TActionId::actPalSave, cnWindow, PalSaveExecute);
    registry.Add(TActionId::actPalInit, cnWindow, PalInitExecute,
                 [](const TCommandContext& c) { return c.Frames != nullptr && c.Frames->GetBpp() > 8; });
    registry.Add(TActionId::actPalGrad, cnWindow, PalGradExecute, PalGradEnabled);
    registry.Add(TActionId::actPalMergeColor, cnWindow, PalMergeColorExecute, PalMergeColorEnabled);
    // Both steps work on palette entries, so the commands are enabled only for documents of at
    // most 8 bits.
    registry.Add({TActionId::actPalUnused, TActionId::actPalDupli}, cnWindow, PalUnusedExecute,
                 [](const TCommandContext& c) { return Indexed(c); });
    registry.Add(TActionId::actPalUnify, cnNone, PalUnifyExecute);
    registry.Add({TActionId::actPalSelTrans1, TActionId::actPalSelTrans2}, cnWindow, PalSelTransExecute);
}

} // namespace vell
