#pragma once
// What the commands that preview a change on the current layer or the floating selection share: the
// lift made without a history step (so a cancelled change leaves the history exactly as it was) and
// the draw step taken after the change.
#include "document/CustomLayer.h"
#include "editor/shell/CommandRegistry.h"
#include "raster/DIBSurface.h"

#include <string>

namespace vell {

class TFastLayerList;
class TFrameList;

// The topmost floating layer of the stack; nullptr without one.
TCustomLayer* TopFloat(const TFastLayerList& stack);

// A draw step over the whole frame holding the layer's pixels as saved: the layer shows its new
// pixels again afterwards. Taken after the change, so that a cancelled change leaves no step (and the
// steps that could be redone stay).
void AddDrawStepOf(TFrameList& doc, TFastLayerList& stack, TCustomLayer& layer, TDIBSurface& saved,
                   const std::string& caption);

// The action's caption with its category, as undo steps are captioned.
std::string ActionStepCaption(const char* actionKey);

// The selection lifted for a dialog's preview without a history step, since a step would end the
// steps that can be redone even when the change is cancelled. Undo puts layer and selection back as
// they were; Record lifts again as the history step every lift makes and hands the new float the
// previewed pixels.
class TPreviewLift {
public:
    explicit TPreviewLift(const TCommandContext& c);
    void Undo();
    void Record(TDIBSurface& filled);

private:
    const TCommandContext& FContext;
    TFastLayerList& FStack;
    TCustomLayer* FSource;
    TDIBSurface FSaved;
    TRect FBounds, FOrigBounds, FLiftRect;
    bool FLiftedAll, FFloatMoved, FMultiLayer;
};

} // namespace vell
