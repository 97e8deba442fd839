/*
 * Lifts the floating selection for a preview and can put everything back. The constructor saves
 * the layer's pixels and the selection state, then lifts without a history step; Undo restores
 * that state, and Record undoes, lifts again with a step and gives the new float the previewed
 * pixels. The context is kept by reference and must outlive the object.
 */
#include "editor/commands/PreviewLift.h"

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/commands/EditCommands.h"
#include "raster/DIBSurface.h"
#include "services/ActionKeys.h"
#include "services/Lang.h"
#include "services/Settings.h"

namespace vell {

// The topmost floating layer of the stack; nullptr without one.
TCustomLayer* TopFloat(const TFastLayerList& stack) {
    for (int32_t i = stack.Count() - 1; i >= 0; --i)
        if (TCustomLayer* layer = stack.GetLayer(i); layer->Temporary) return layer;
    return nullptr;
}

// The state is copied in the initialisers and the pixels at the top of the body, because LiftStep
// at the end changes them.
TPreviewLift::TPreviewLift(const TCommandContext& c)
    : FContext(c), FStack(*c.Layers), FSource(FStack.GetRealLayer(c.LayerIndex)),
      FBounds(FStack.Selection->Bounds), FOrigBounds(FStack.Selection->OrigBounds),
      FLiftRect(FStack.LiftRect), FLiftedAll(FStack.LiftedAll), FFloatMoved(FStack.FloatMoved),
      FMultiLayer(FStack.MultiLayerChange) {
    FSaved.SetSwappable(false);
    if (FSource != nullptr && FSource->GetSurface() != nullptr) FSaved.ShareFrom(*FSource->GetSurface());
    LiftStep(c, AppSettings.DupliSelection, false);
}

void TPreviewLift::Undo() {
    FStack.DeleteTemporaryLayers();
    if (FSource != nullptr && FSource->GetSurface() != nullptr) {
        FSource->GetSurface()->ShareFrom(FSaved);
        FSource->SetChanged();
    }
    FStack.Selection->Bounds = FBounds;
    FStack.Selection->OrigBounds = FOrigBounds;
    FStack.LiftRect = FLiftRect;
    FStack.LiftedAll = FLiftedAll;
    FStack.FloatMoved = FFloatMoved;
    FStack.MultiLayerChange = FMultiLayer;
    FStack.Invalidate();
}

// Undo must come first, so that the recorded step starts from the layer as it was before the
// preview.
void TPreviewLift::Record(TDIBSurface& filled) {
    Undo();
    LiftStep(FContext, AppSettings.DupliSelection, true);
    if (TCustomLayer* lifted = TopFloat(FStack)) lifted->GetSurface()->ShareFrom(filled);
}

} // namespace vell
