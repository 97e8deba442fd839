// The Edit menu: undo and redo with the refresh each step asks for, Delete, Escape, Deselect, and
// pasting the clipboard as a new image. The selection commands are in EditSelectCommands.cpp.
#include "editor/commands/EditCommands.h"

#include "document/CustomUndo.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "editor/commands/CommandGroups.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/EditGuards.h"
#include "editor/shell/FormEditSupport.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/TextSession.h"
#include "editor/shell/ToolDriver.h"
#include "platform/Clipboard.h"
#include "raster/DIBSurface.h"
#include "services/Settings.h"

#include <algorithm>
#include <exception>

namespace vell {

uint32_t LiftFillValue(TFormMain& main) {
    return LiftFillValue(main.Colors());
}

uint32_t LiftFillValue(const TColorState& colors) {
    const int32_t second = colors.SecondColor();
    return second < 0 ? 0u : static_cast<uint32_t>(second);
}

void LiftStep(const TCommandContext& c, bool keepSource, bool recordHistory) {
    TFastLayerList* stack = c.Layers;
    if (stack == nullptr || !stack->SelectionActive || stack->HasTemporaryLayer()) return;
    stack->LiftSelection(stack->RealToIndex(c.LayerIndex), AppSettings.UseSecondColor, recordHistory,
                         keepSource, LiftFillValue(*c.Main));
}

bool ClearSelectedPixels(const TCommandContext& c) {
    if (CheckLayerLocked(c, true) || CheckLayerInvisible(c, true, true)) return true;
    RemoveSelectedPixels(c);
    return false;
}

void RemoveSelectedPixels(const TCommandContext& c) {
    TFastLayerList& stack = *c.Layers;
    const bool floated = stack.HasTemporaryLayer();
    // Always lifted without a copy: a copy would leave the pixels where they are and delete nothing.
    LiftStep(c, false);
    TSelectLayer kept(&stack);
    kept.Assign(*stack.Selection);
    stack.CancelSelection();
    stack.FloatModified = false;
    stack.FloatPasted = false;
    if (!floated) {
        stack.Selection->Assign(kept);
        stack.SetSelectionActive(true);
        if (!stack.Selection->Bounds.IsEmpty())
            c.Window->SetPastePos(TPoint{stack.Selection->Bounds.Left, stack.Selection->Bounds.Top});
    }
    c.Window->Tools().UpdateSelectionCursor();
}

namespace {

// Undo or redo, one step or a group of steps of one caption, by the action.
void actEditUndoExecute(const TCommandContext& c) {
    const bool redo = c.Id == TActionId::actEditRedo || c.Id == TActionId::actEditRedoBulk;
    const bool group = c.Id == TActionId::actEditUndoBulk || c.Id == TActionId::actEditRedoBulk;
    TFormMain& main = *c.Main;
    TDocumentWindow& window = *c.Window;
    TFrameList& doc = *window.Document();
    window.Tools().FinishStroke();
    if (redo ? !doc.CanRedo() : !doc.CanUndo()) return;
    UndoRefreshFlags flags = 0;
    // The document tells the window what each step changed; the views follow once the command is done,
    // also after a step that failed half-way, so the window shows what is there.
    std::exception_ptr failure;
    auto settle = [&] {
        main.ActionListUpdate();
        doc.SetCurrentFrame(doc.CurrentFrame);
    };
    {
        // A bulk change: the panels' thumbnails wait for the refresh below.
        formedit::TBusyScope busy(&main);
        try {
            if (redo)
                group ? doc.RedoGroup(flags) : doc.Redo(flags);
            else
                group ? doc.UndoGroup(flags) : doc.Undo(flags);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!redo) settle();
    }
    if (redo) settle();
    if (failure) std::rethrow_exception(failure);
}

bool UndoEnabled(const TCommandContext& c) {
    if (c.Layers == nullptr || c.Layers->SelectionActive) return false;
    const bool redo = c.Id == TActionId::actEditRedo || c.Id == TActionId::actEditRedoBulk;
    return redo ? c.Frames->CanRedo() : c.Frames->CanUndo();
}

void actEditDelExecute(const TCommandContext& c) {
    ClearSelectedPixels(c);
}

void Deselect(const TCommandContext& c) {
    c.Layers->SetSelectionActive(false);
    // An open text window closes, its text going into its history.
    c.Window->Text().CloseDialog(true);
    c.Window->Tools().SetDragRect(TToolHost::NoDragRect);
    c.Window->Tools().UpdateSelectionCursor();
}

bool DeselectEnabled(const TCommandContext& c) {
    return c.Layers != nullptr && c.Layers->SelectionActive && !c.Layers->HasTextLayer();
}

// Escape: the last vertex of a curve in progress goes; without one, the selection goes.
void actEditEscExecute(const TCommandContext& c) {
    if (c.Window->Tools().Polyline().GetCount() > 0)
        c.Window->Tools().RemoveLastVertex();
    else if (DeselectEnabled(c))
        Deselect(c);
}

// The new-layer defaults of the preferences given to a pasted image's layer.
void ApplyNewLayerDefaults(TDocumentWindow& window) {
    TFastLayerList* stack =
        window.Document()->Count() > 0 ? window.Document()->GetFrameRaw(0)->Layers.get() : nullptr;
    TCustomLayer* layer = stack != nullptr ? stack->GetLayer(0) : nullptr;
    if (layer == nullptr || !layer->IsPixelLayer()) return;
    auto& pixels = static_cast<TFastLayer&>(*layer);
    TDIBSurface& surface = *pixels.Surface;
    const int32_t depth = GetDIBColorDepth(surface);
    if (depth == 4) {
        if (AppSettings.LayerTrans4) TLayerOwnKey::Set(pixels, AppSettings.LayerCol4);
    } else if (depth == 8) {
        if (AppSettings.LayerTrans8) TLayerOwnKey::Set(pixels, AppSettings.LayerCol8);
    } else if (depth >= 15) {
        if (!AppSettings.LayerAlpha) {
            pixels.SetAlphaOn(false);
        } else if (!surface.AlphaPlane) {
            surface.CreateAlpha();
            surface.FillAlphaOpaque();
            pixels.SetAlphaOn(true);
        }
        if (AppSettings.LayerTrans24)
            TLayerOwnKey::Set(pixels, static_cast<int32_t>(surface.ColorToPixel(AppSettings.LayerCol24)));
    }
    // The layer's marks changed: its row shows them (the composite follows the layer's own setters).
    stack->AnnounceLayers();
}

// Paste as a new image: the clipboard frames, else the clipboard bitmap.
void actEditPasteNewExecute(const TCommandContext& c) {
    c.Main->OpenInNewWindow([](TDocumentWindow* window) {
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
    registry.Add({TActionId::actEditUndo, TActionId::actEditUndoBulk, TActionId::actEditRedo,
                  TActionId::actEditRedoBulk},
                 cnWindow | cnNoSpline, actEditUndoExecute, UndoEnabled);
    registry.Add(TActionId::actEditDel, cnSelection, actEditDelExecute);
    registry.Add(TActionId::actEditDeselect, cnWindow, Deselect, DeselectEnabled);
    registry.Add(TActionId::actEditEsc, cnWindow, actEditEscExecute, [](const TCommandContext& c) {
        return c.Window->Tools().Polyline().GetCount() > 0 || DeselectEnabled(c);
    });
    registry.Add(TActionId::actEditPasteNew, cnNone, actEditPasteNewExecute, [](const TCommandContext&) {
        return ClipboardHasFormatCached(ClipFormatFrames) || ClipboardHasFormatCached(ClipFormatDIB);
    });
    RegisterEditSelectCommands(registry);
    RegisterEditFillCommands(registry);
}

} // namespace vell
