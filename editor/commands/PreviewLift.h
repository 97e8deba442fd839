#pragma once
// What the commands that preview a change on the current layer or the floating selection share: the
// lift made without a history step, so a cancelled change leaves the history exactly as it was (the
// draw step taken after the change is imagecmd::PushDrawStepOf).
#include "document/CustomLayer.h"
#include "editor/shell/CommandRegistry.h"
#include "raster/DIBSurface.h"

#include <string>

namespace vell {

class TFastLayerList;
class TFrameList;

// The topmost floating layer of the stack; nullptr without one.
TCustomLayer* TopFloat(const TFastLayerList& stack);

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
