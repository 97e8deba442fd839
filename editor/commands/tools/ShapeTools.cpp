// The line and the shapes: rectangle, filled rectangle, oval and filled oval, each one step of the history.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/StrokeUndo.h"
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"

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

    bool LeftDown(TFormEdit& window, TDragSession&, Qt::KeyboardModifiers, QPoint) const override {
        if (window.ToolGuardsRefuse()) return false;
        if (window.Polyline().GetCount() == 0) window.SetLineMode(1);
        return true;
    }

    bool DragMove(TFormEdit& window, TDragSession& session, TRect& lineInfo) const override {
        if (window.LineMode() != 2 && window.Polyline().GetCount() == 0 && window.MovedFarFromPress())
            window.SetLineMode(2);
        window.UpdatePolylineFeedback();
        if (window.LineMode() != 2) return false;
        lineInfo = TFormEdit::LineInfo(session.LastPoint, window.CurPoint());
        return true;
    }

    void Release(TFormEdit& window, TDragSession&, Qt::KeyboardModifiers, QPoint) const override {
        ReleaseVertexOrLine(window);
    }

    bool RightRelease(TFormEdit& window, TDragSession&) const override {
        if (window.Polyline().GetCount() == 0) return false;
        DrawPendingVertices(window, false);
        return true;
    }

    void AddHints(const TFormEdit& window, QStringList& parts) const override {
        const int32_t points = window.Polyline().GetCount();
        const bool idle = window.Drag().State == TFormEdit::dsNone;
        if (window.Drag().State == TFormEdit::dsDrawing || (idle && points >= 2))
            parts << QStringLiteral("Shift: ") + HintText("VerticalOrHorizontalLine")
                  << ModifierPrefix() + HintText("StairstepLine");
        if (idle && points > 1) parts << QStringLiteral("Esc: ") + HintText("CancelLastVertex");
    }
};

class TShapeTool : public TTool {
public:
    TShapeTool(bool oval, bool filled) : FOval(oval), FFilled(filled) {}

    bool UsesCorners() const override { return true; }
    bool PicksWithModifier() const override { return true; }
    bool PaintsLayer() const override { return true; }
    TBesideImage BesideImage() const override {
        return FFilled && !FOval ? TBesideImage::Clamp : TBesideImage::AsIs;
    }

    bool LeftDown(TFormEdit& window, TDragSession&, Qt::KeyboardModifiers, QPoint p) const override {
        if (window.ToolGuardsRefuse()) return false;
        return GrabOrStartArea(window, p, false);
    }

    bool DragMove(TFormEdit& window, TDragSession&, TRect&) const override {
        window.SetDragRect(window.DragRectTo(window.CurPoint(), false));
        return false;
    }

    void Release(TFormEdit& window, TDragSession& session, Qt::KeyboardModifiers, QPoint) const override {
        TFastLayerList* stack = window.CurrentLayers();
        TCustomLayer* layer = window.ToolLayer();
        const TRect& drag = window.DragRect();
        if (!FFilled) {
            if (drag.IsEmpty() || !window.HasColor() || layer == nullptr) return;
            window.BeginStroke(FOval ? "ToolOval" : "ToolRectangle");
            if (FOval)
                layer->EnumEllipseOutline(&window, PenStampProc, drag);
            else
                EnumRectOutline(layer, &window, PenStampProc, drag.Left, drag.Top, drag.Width(),
                                drag.Height());
            window.EndStroke();
            return;
        }
        const TRect area = CommonRect(drag, TRect{0, 0, stack->GetWidth(), stack->GetHeight()});
        if (area.IsEmpty() || !window.HasColor() || layer == nullptr || window.Pattern() == nullptr) return;
        TFormMain& main = *window.Main();
        window.BeginStroke(FOval ? "ToolFilledOval" : "ToolFilledRectangle");
        if (session.StrokeStep != nullptr) session.StrokeStep->Touch(area);
        const auto mode = static_cast<TAlphaMode>(main.PaintMode());
        const int32_t amount = main.Colors().Opacity();
        if (FOval)
            layer->FillEllipseWithBrush(drag.Left, drag.Top, drag.Width(), drag.Height(), mode, amount,
                                        session.StrokeMask.get(), *window.Pattern());
        else
            layer->FillRectWithBrush(area.Left, area.Top, area.Width(), area.Height(), mode, amount,
                                     session.StrokeMask.get(), *window.Pattern());
        window.EndStroke();
    }

    void AddHints(const TFormEdit& window, QStringList& parts) const override {
        if (window.Drag().State == TFormEdit::dsDrawing) parts << ModifierPrefix() + HintText("InSquare");
    }

private:
    bool FOval;
    bool FFilled;
};

} // namespace

void RegisterShapeTools(TToolRegistry& tools) {
    tools.Register(dtLine, std::make_shared<TLineTool>());
    tools.Register(dtRect, std::make_shared<TShapeTool>(false, false));
    tools.Register(dtFillRect, std::make_shared<TShapeTool>(false, true));
    tools.Register(dtCircle, std::make_shared<TShapeTool>(true, false));
    tools.Register(dtFillCircle, std::make_shared<TShapeTool>(true, true));
}

} // namespace vell
