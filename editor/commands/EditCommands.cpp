// The Edit menu: undo and redo, and pasting the clipboard as a new image.
#include "document/CustomUndo.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormEditSupport.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/PaletteWindow.h"
#include "platform/Clipboard.h"
#include "raster/DIBSurface.h"
#include "services/Settings.h"

namespace vell {

namespace {

// Undo (redo false) or redo one step of the active document, then refresh what the step touched.
void EditUndo(TFormMain& main, TFormEdit* window, bool redo) {
    if (window == nullptr) return;
    TFrameList& doc = *window->Document;
    window->FinishStroke();
    if (redo ? !doc.CanRedo() : !doc.CanUndo()) return;
    UndoRefreshFlags flags = 0;
    // The refresh runs also after a step that failed half-way, so the window shows what is there.
    std::exception_ptr failure;
    try {
        // A bulk change: the panels' thumbnails wait for the refresh below.
        formedit::TBusyScope busy(&main);
        if (redo)
            doc.Redo(flags);
        else
            doc.Undo(flags);
    } catch (...) {
        failure = std::current_exception();
    }
    if (flags & (urAllComposites | urSizeChanged | urDocumentView)) doc.RefreshAll();
    if (flags & (urFrameLayerLists | urLayerList | urSizeChanged)) window->BindPanels();
    // A palette step: the grid shows the restored entries, the selection stays.
    if ((flags & urPaletteView) && main.PaletteWindow() != nullptr)
        main.PaletteWindow()->RefreshPaletteBox(false);
    window->RedrawImage();
    if (failure) std::rethrow_exception(failure);
}

// The new-layer defaults of the preferences given to a pasted image's layer.
void ApplyNewLayerDefaults(TFormEdit& window) {
    TFastLayerList* stack =
        window.Document->Count() > 0 ? window.Document->GetFrameRaw(0)->Layers.get() : nullptr;
    TCustomLayer* layer = stack != nullptr ? stack->GetLayer(0) : nullptr;
    if (layer == nullptr || !layer->IsPixelLayer()) return;
    auto& pixels = static_cast<TFastLayer&>(*layer);
    TDIBSurface& surface = *pixels.Surface;
    const int32_t depth = GetDIBColorDepth(surface);
    if (depth == 4) {
        if (AppSettings.LayerTrans4) pixels.SetTransColor(AppSettings.LayerCol4);
    } else if (depth == 8) {
        if (AppSettings.LayerTrans8) pixels.SetTransColor(AppSettings.LayerCol8);
    } else if (depth >= 15) {
        if (!AppSettings.LayerAlpha) {
            pixels.AlphaOn = false;
        } else if (!surface.AlphaPlane) {
            surface.CreateAlpha();
            surface.FillAlphaOpaque();
            pixels.SetAlphaOn(true);
        }
        if (AppSettings.LayerTrans24)
            pixels.SetTransColor(static_cast<int32_t>(surface.ColorToPixel(AppSettings.LayerCol24)));
    }
    window.Document->RefreshAll();
    window.BindPanels();
    window.RedrawImage();
}

// Paste as a new image: the clipboard frames, else the clipboard bitmap.
void actEditPasteNewExecute(const TCommandContext& c) {
    c.Main->OpenInNewWindow([](TFormEdit* window) {
        if (ClipboardHasFormat(ClipFormatFrames)) {
            window->LoadFramesFromClipboard();
            return true;
        }
        window->LoadFromClipboard();
        if (AppSettings.UseCanvasSettingWhenPasting) ApplyNewLayerDefaults(*window);
        return true;
    });
}

} // namespace

void RegisterEditCommands(TFormMain&, TCommandRegistry& registry) {
    registry.Add(
        TActionId::actEditUndo, cnWindow,
        [](const TCommandContext& c) { EditUndo(*c.Main, c.Window, false); },
        [](const TCommandContext& c) { return c.Frames != nullptr && c.Frames->CanUndo(); });
    registry.Add(
        TActionId::actEditRedo, cnWindow, [](const TCommandContext& c) { EditUndo(*c.Main, c.Window, true); },
        [](const TCommandContext& c) { return c.Frames != nullptr && c.Frames->CanRedo(); });
    registry.Add(TActionId::actEditPasteNew, cnNone, actEditPasteNewExecute, [](const TCommandContext&) {
        return ClipboardHasFormatCached(ClipFormatFrames) || ClipboardHasFormatCached(ClipFormatDIB);
    });
}

} // namespace vell
