#pragma once
// What the commands of the Image menu share: a command changes the current layer, or, with a
// selection, every floating layer (lifted first). A float takes its transparency rules from the layer
// it floats over; a change of the current layer is one history step, while a change of the floats is
// recorded when they are committed.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/commands/EditCommands.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/EditGuards.h"
#include "services/ActionKeys.h"
#include "services/Lang.h"
#include "services/Settings.h"

#include <memory>
#include <string>
#include <vector>

namespace vell::imagecmd {

// False (after the message or question) on a locked or hidden current layer; otherwise an active
// selection that does not float yet is lifted as one history step.
inline bool BeginImageCommand(const TCommandContext& c) {
    if (CheckLayerLocked(c, true) || CheckLayerInvisible(c, true, true)) return false;
    LiftStep(c, AppSettings.DupliSelection);
    return true;
}

// The floating layers of the stack, bottom up.
inline std::vector<TCustomLayer*> Floats(const TFastLayerList& stack) {
    std::vector<TCustomLayer*> floats;
    for (int32_t i = 0; i < stack.Count(); ++i)
        if (TCustomLayer* layer = stack.GetLayer(i); layer->Temporary && !layer->IsTextLayer())
            floats.push_back(layer);
    return floats;
}

// What the command changes: the floats with an active selection, else the current layer.
inline std::vector<TCustomLayer*> ImageTargets(const TCommandContext& c) {
    TFastLayerList& stack = *c.Layers;
    if (stack.SelectionActive) return Floats(stack);
    TCustomLayer* layer = stack.GetRealLayer(c.LayerIndex);
    if (layer == nullptr || layer->GetSurface() == nullptr) return {};
    return {layer};
}

// The layer whose lock, alpha and transparent colour rule target's transparent pixels: for a float
// the layer below it, else the layer itself.
inline TCustomLayer& TransparencyOwner(TFastLayerList& stack, TCustomLayer& target) {
    if (!target.Temporary) return target;
    const int32_t index = target.GetIndex();
    return index > 0 ? *stack.GetLayer(index - 1) : target;
}

// The caption of an action by its key in the language files.
inline std::string ActionCaption(const char* actionKey) {
    return LangManager ? LangManager->GetActionCaption(IndexOfActionKey(actionKey)) : std::string();
}

// A draw step holding the whole of layer as it is now; taken before the layer changes.
inline void PushDrawStep(const TCommandContext& c, TCustomLayer& layer, const char* actionKey) {
    c.Frames->AddDrawUndo(Rect(0, 0, c.Layers->GetWidth(), c.Layers->GetHeight()), &layer,
                          ActionCaption(actionKey));
}

// A draw step over the whole of layer holding saved (its pixels before the change, shared): taken
// after the change, so that a cancelled change leaves the history, redo steps included, as it was.
inline void PushDrawStepOf(const TCommandContext& c, TCustomLayer& layer, TDIBSurface& saved,
                           const char* actionKey) {
    TDIBSurface& surface = *layer.GetSurface();
    TDIBSurface changed;
    changed.SetSwappable(false);
    changed.ShareFrom(surface);
    surface.ShareFrom(saved);
    PushDrawStep(c, layer, actionKey);
    surface.ShareFrom(changed);
}

// After the change (the layers announced it themselves): the floats count as modified.
inline void EndImageCommand(const TCommandContext& c) {
    if (c.Layers->SelectionActive) c.Layers->FloatModified = true;
}

// A dialog's live preview wrote the pixels of stack's layers behind their backs: the stack is told, and
// whoever shows it follows while the dialog is up.
// What a dialog's preview shows of surface, the pixels of layer or of a frame's composite: where key (a
// key it shows, below 0 none) applies and surface has no alpha plane, a copy whose alpha plane clears the
// key's pixels, so that the preview shows them transparent, not in the key's colour; else surface.
inline TDIBSurface* PreviewSource(TDIBSurface& surface, int32_t key, std::unique_ptr<TDIBSurface>& copy) {
    if (key < 0 || surface.AlphaPlane) return &surface;
    copy = std::make_unique<TDIBSurface>();
    copy->SetSwappable(false);
    copy->CopyFrom(surface);
    copy->SetAlphaFromColorKey(key);
    return copy.get();
}

inline void ShowPreview(const TCommandContext&, TFastLayerList& stack) {
    stack.Invalidate();
}

} // namespace vell::imagecmd
