// The mover: a drag moves the selection, or without one the whole current layer (lifted as a float, so
// the move is one step of the history and can still be placed precisely). Ctrl and the middle button
// scroll the view as with every tool.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "editor/commands/EditCommands.h"
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/ToolHost.h"
#include "services/Geometry.h"
#include "services/Settings.h"

#include <memory>

namespace vell {

namespace {

class TMoverTool : public TTool {
public:
    TBesideImage BesideImage() const override { return TBesideImage::Ignore; }

    bool LeftDown(TToolHost& host, TDragSession&, Qt::KeyboardModifiers, QPoint) const override {
        TFastLayerList* stack = host.CurrentLayers();
        if (stack == nullptr) return false;
        if (stack->SelectionActive) {
            if (host.ToolGuardsRefuse()) return false;
            host.GrabSelection(shInside);
        }
        // Without a selection nothing is lifted until the mouse really moves: a click changes nothing.
        return true;
    }

    bool DragMove(TToolHost& host, TDragSession& session, TRect&) const override {
        if (host.CurPoint() == session.LastPoint) return false;
        TFastLayerList* stack = host.CurrentLayers();
        TCustomLayer* layer = host.ToolLayer();
        if (stack == nullptr || layer == nullptr || layer->GetSurface() == nullptr) return false;
        if (host.ToolGuardsRefuse()) return false;
        TRect whole;
        if (!IntersectRect(whole, Bounds(layer->Left, layer->Top, layer->GetWidth(), layer->GetHeight()),
                           Rect(0, 0, stack->GetWidth(), stack->GetHeight())))
            return false;
        stack->Selection->SelectRect(whole);
        host.GrabSelection(shInside);
        stack->LiftSelection(stack->IndexOf(layer), AppSettings.UseSecondColor, true,
                             AppSettings.DupliSelection, LiftFillValue(host.Colors()));
        // From here the window moves the float as it moves any grabbed selection.
        stack->SetFloatRect(Bounds(host.CurPoint().X + session.MoveOffset.X,
                                   host.CurPoint().Y + session.MoveOffset.Y, whole.Width(),
                                   whole.Height()));
        return false;
    }
};

} // namespace

void RegisterMoverTool(TToolRegistry& tools) {
    tools.Register(dtMove, std::make_shared<TMoverTool>());
}

} // namespace vell
