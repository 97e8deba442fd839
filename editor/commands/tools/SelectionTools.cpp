// The selection tools: rectangle and oval dragged, the polygon by clicks or as a dragged lasso. Shift
// adds to an active selection, the modifier key subtracts from it; a right click drops it.
#include "document/FastLayerList.h"
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"

#include <memory>

namespace vell {

namespace {

class TAreaSelectionTool : public TTool {
public:
    bool SelectsArea() const override { return true; }
    void RightDown(TFormEdit& window, TDragSession&, Qt::KeyboardModifiers, QPoint) const override {
        window.DropSelectionByRightClick();
    }
    void AddHints(const TFormEdit& window, QStringList& parts) const override {
        AddSelectionHints(window, parts);
    }
};

class TShapeSelectionTool : public TAreaSelectionTool {
public:
    explicit TShapeSelectionTool(bool oval) : FOval(oval) {}

    bool UsesCorners() const override { return true; }
    TBesideImage BesideImage() const override { return FOval ? TBesideImage::AsIs : TBesideImage::Clamp; }

    bool LeftDown(TFormEdit& window, TDragSession&, Qt::KeyboardModifiers, QPoint p) const override {
        return GrabOrStartArea(window, p, false);
    }

    bool DragMove(TFormEdit& window, TDragSession&, TRect&) const override {
        window.SetDragRect(window.DragRectTo(window.CurPoint(), !FOval));
        return false;
    }

    void Release(TFormEdit& window, TDragSession& session, Qt::KeyboardModifiers shift,
                 QPoint) const override {
        const TRect& drag = window.DragRect();
        if (drag.IsEmpty()) {
            // A right drag that spanned nothing was a right click after all: it picks the colour.
            if (window.RestoreTempTool()) {
                session.State = TFormEdit::dsRightButton;
                window.ReleaseRight(shift);
            }
            return;
        }
        TFastLayerList* stack = window.CurrentLayers();
        TSelectLayer& selection = *stack->Selection;
        if (stack->SelectionActive) {
            if (window.SelectionMode() == 1) {
                if (FOval)
                    selection.AddEllipse(drag);
                else
                    selection.AddRect(drag);
            } else {
                if (FOval)
                    selection.SubtractEllipse(drag);
                else
                    selection.SubtractRect(drag);
            }
        } else if (FOval) {
            selection.Clear();
            selection.AddEllipse(drag);
        } else {
            selection.SelectRect(drag);
        }
    }

    void AddHints(const TFormEdit& window, QStringList& parts) const override {
        if (window.Drag().State == TFormEdit::dsDrawing) parts << ModifierPrefix() + HintText("InSquare");
        TAreaSelectionTool::AddHints(window, parts);
    }

private:
    bool FOval;
};

class TPolygonSelectionTool : public TAreaSelectionTool {
public:
    bool TakesVertices() const override { return true; }
    bool ClosesOutline() const override { return true; }
    TBesideImage BesideImage() const override { return TBesideImage::Clamp; }
    int SelectionCursor(bool add) const override { return add ? crSelPolyAdd : crSelPolyRemove; }

    bool LeftDown(TFormEdit& window, TDragSession&, Qt::KeyboardModifiers, QPoint p) const override {
        return GrabOrStartArea(window, p, true);
    }

    void RightDown(TFormEdit& window, TDragSession& session, Qt::KeyboardModifiers shift,
                   QPoint p) const override {
        if (window.LineMode() == 1 && window.Polyline().GetCount() > 0)
            session.State = TFormEdit::dsRightButton;
        else
            TAreaSelectionTool::RightDown(window, session, shift, p);
    }

    bool DragMove(TFormEdit& window, TDragSession& session, TRect&) const override {
        if (window.LineMode() != 2 && window.Polyline().GetCount() == 0 && window.MovedFarFromPress()) {
            window.SetLineMode(2);
            session.LassoPoints.assign(1, session.LastPoint);
        }
        if (window.LineMode() == 2 && window.CurPoint() != session.LastPoint) {
            session.LassoPoints.push_back(window.CurPoint());
            session.LastPoint = window.CurPoint();
            window.UpdatePolylineFeedback();
        }
        return false;
    }

    void Release(TFormEdit& window, TDragSession& session, Qt::KeyboardModifiers, QPoint) const override {
        if (window.LineMode() == 1) {
            AddClickedVertex(window);
        } else if (window.LineMode() == 2) {
            std::vector<TPoint>& lasso = session.LassoPoints;
            if (lasso.size() > 1 && lasso.back() == lasso.front()) lasso.pop_back();
            if (lasso.size() > 1) {
                TFastLayerList* stack = window.CurrentLayers();
                const bool add = !stack->SelectionActive || window.SelectionMode() == 1;
                stack->Selection->AddPolygon(lasso, static_cast<int32_t>(lasso.size()) - 1, add);
                stack->Changed = true;
            }
            lasso.clear();
            window.SetLineMode(0);
        }
    }

    bool RightRelease(TFormEdit& window, TDragSession&) const override {
        if (window.Polyline().GetCount() == 0) return false;
        if (window.Polyline().GetCount() > 2) {
            TFastLayerList* stack = window.CurrentLayers();
            const bool add = !stack->SelectionActive || window.SelectionMode() == 1;
            stack->Selection->AddSpline(window.Polyline(), add);
            stack->Changed = true;
        }
        window.Polyline().Clear();
        window.SetLineMode(0);
        return true;
    }

    void DragFeedback(const TFormEdit& window, std::vector<TPoint>& points) const override {
        if (window.Drag().State == TFormEdit::dsDrawing && window.Drag().LassoPoints.size() > 1)
            points = window.Drag().LassoPoints;
    }
};

} // namespace

void RegisterSelectionTools(TToolRegistry& tools) {
    tools.Register(dtSelRect, std::make_shared<TShapeSelectionTool>(false));
    tools.Register(dtSelCircle, std::make_shared<TShapeSelectionTool>(true));
    tools.Register(dtSelPoly, std::make_shared<TPolygonSelectionTool>());
}

} // namespace vell
