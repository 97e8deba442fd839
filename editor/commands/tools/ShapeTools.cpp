// The line and the shapes: rectangle, filled rectangle, oval and filled oval, each one step of the history.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/StrokeUndo.h"
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/ToolHost.h"

#include <cstdlib>
#include <memory>

namespace vell {

namespace {

// The dragged line, or a connected line of clicked vertices ended by a right click.
class TLineTool : public TTool {
public:
    bool PicksWithModifier() const override { return true; }
    bool PaintsLayer() const override { return true; }
    bool TakesVertices() const override { return true; }
    bool StampsVertices() const override { return true; }
    bool ConstrainsDrag() const override { return true; }

    bool LeftDown(TToolHost& host, TDragSession&, Qt::KeyboardModifiers, QPoint) const override {
        // Asked first, so a refused press leaves the line mode and the vertices as they were.
        if (host.ToolGuardsRefuse()) return false;
        // Only the first press sets the mode; later presses go on with the vertices already down.
        if (host.Polyline().GetCount() == 0) host.SetLineMode(1);
        return true;
    }

    bool DragMove(TToolHost& host, TDragSession& session, TRect& lineInfo) const override {
        // A drag becomes a single line only while no vertex is pending. With vertices down the
        // mode stays 1, and the release adds another vertex however far the mouse went.
        if (host.LineMode() != 2 && host.Polyline().GetCount() == 0 && host.MovedFarFromPress())
            host.SetLineMode(2);
        host.UpdatePolylineFeedback();
        if (host.LineMode() != 2) return false;
        // The line runs from the press point to the pointer. Unlike the lasso, this tool does not
        // move LastPoint during the drag, and the release draws from it.
        lineInfo = TToolHost::LineInfo(session.LastPoint, host.CurPoint());
        return true;
    }

    void Release(TToolHost& host, TDragSession&, Qt::KeyboardModifiers, QPoint) const override {
        ReleaseVertexOrLine(host);
    }

    bool RightRelease(TToolHost& host, TDragSession&) const override {
        // False reports that there was no connected line to end.
        if (host.Polyline().GetCount() == 0) return false;
        DrawPendingVertices(host, false);
        return true;
    }

    void AddHints(const TToolHost& host, QStringList& parts) const override {
        // The first click already puts down two points, so the hints for a pending line show from
        // that click on.
        const int32_t points = host.Polyline().GetCount();
        const bool idle = host.Drag().State == TToolHost::dsNone;
        if (host.Drag().State == TToolHost::dsDrawing || (idle && points >= 2))
            parts << QStringLiteral("Shift: ") + HintText("VerticalOrHorizontalLine")
                  << ModifierPrefix() + HintText("StairstepLine");
        if (idle && points > 1) parts << QStringLiteral("Esc: ") + HintText("CancelLastVertex");
    }
};

// Four shapes from two flags. Press and drag only keep the drag rectangle; the layer is painted in
// Release, outlines by stamping the pen along the edge and filled shapes by one call with the
// pattern.
class TShapeTool : public TTool {
public:
    TShapeTool(bool oval, bool filled) : FOval(oval), FFilled(filled) {}

    bool UsesCorners() const override { return true; }
    bool PicksWithModifier() const override { return true; }
    bool PaintsLayer() const override { return true; }
    TBesideImage BesideImage() const override {
        // Matches Release: only the filled rectangle is painted from the part inside the image,
        // the other three from the whole drag rectangle.
        return FFilled && !FOval ? TBesideImage::Clamp : TBesideImage::AsIs;
    }

    bool LeftDown(TToolHost& host, TDragSession&, Qt::KeyboardModifiers, QPoint p) const override {
        // Needed besides the check in GrabOrStartArea, which asks the guards only when a selection
        // is grabbed.
        if (host.ToolGuardsRefuse()) return false;
        return GrabOrStartArea(host, p, false);
    }

    bool DragMove(TToolHost& host, TDragSession&, TRect&) const override {
        host.SetDragRect(host.DragRectTo(host.CurPoint(), false));
        return false;
    }

    void Release(TToolHost& host, TDragSession& session, Qt::KeyboardModifiers, QPoint) const override {
        TFastLayerList* stack = host.CurrentLayers();
        TCustomLayer* layer = host.ToolLayer();
        const TRect& drag = host.DragRect();
        if (!FFilled) {
            // Everything that can prevent painting is checked before BeginStroke, so a release
            // that paints nothing opens no stroke. From there on each path must reach EndStroke.
            if (drag.IsEmpty() || !host.HasColor() || layer == nullptr) return;
            host.BeginStroke(FOval ? "ToolOval" : "ToolRectangle");
            if (FOval)
                layer->EnumEllipseOutline(&host, PenStampProc, drag);
            else
                EnumRectOutline(layer, &host, PenStampProc, drag.Left, drag.Top, drag.Width(),
                                drag.Height());
            host.EndStroke();
            return;
        }
        // On an image of 100 by 80, a drag from (-10, 20) to (30, 50) gives the area (0, 20) to
        // (30, 50). A drag wholly outside gives an empty area and ends below.
        const TRect area = CommonRect(drag, TRect{0, 0, stack->GetWidth(), stack->GetHeight()});
        if (area.IsEmpty() || !host.HasColor() || layer == nullptr || host.Pattern() == nullptr) return;
        host.BeginStroke(FOval ? "ToolFilledOval" : "ToolFilledRectangle");
        // Before the fill, so that the step can keep the old pixels. The clipped area is enough
        // for the oval too, since no pixel of the layer stack's area outside it lies in the drag.
        if (session.StrokeStep != nullptr) session.StrokeStep->Touch(area);
        const auto mode = static_cast<TAlphaMode>(host.PaintMode());
        const int32_t amount = host.Colors().Opacity();
        // The oval gets the unclipped rectangle: in the example above it is 40 wide, and fitting
        // it into the visible 30 would change its curve. A rectangle can be cut at the edge and
        // keep its look.
        if (FOval)
            layer->FillEllipseWithBrush(drag.Left, drag.Top, drag.Width(), drag.Height(), mode, amount,
                                        session.StrokeMask.get(), *host.Pattern());
        else
            layer->FillRectWithBrush(area.Left, area.Top, area.Width(), area.Height(), mode, amount,
                                     session.StrokeMask.get(), *host.Pattern());
        host.EndStroke();
    }

    void AddHints(const TToolHost& host, QStringList& parts) const override {
        if (host.Drag().State == TToolHost::dsDrawing) parts << ModifierPrefix() + HintText("InSquare");
    }

private:
    bool FOval;
    bool FFilled;
};

} // namespace

// The flags are oval first, then filled.
void RegisterShapeTools(TToolRegistry& tools) {
    tools.Register(dtLine, std::make_shared<TLineTool>());
    tools.Register(dtRect, std::make_shared<TShapeTool>(false, false));
    tools.Register(dtFillRect, std::make_shared<TShapeTool>(false, true));
    tools.Register(dtCircle, std::make_shared<TShapeTool>(true, false));
    tools.Register(dtFillCircle, std::make_shared<TShapeTool>(true, true));
}

} // namespace vell
