// The selection tools: rectangle and oval dragged, the polygon by clicks or as a dragged lasso. Shift
// adds to an active selection, the modifier key subtracts from it; a right click drops it.
#include "document/FastLayerList.h"
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/ToolHost.h"

#include <memory>

namespace vell {

namespace {

// What the rectangle, the oval and the polygon have in common: they select an area, a right press
// drops the selection through the host, and the hints come from AddSelectionHints. The polygon
// overrides RightDown and falls back to this one when no vertices are pending.
class TAreaSelectionTool : public TTool {
public:
    bool SelectsArea() const override { return true; }
    void RightDown(TToolHost& host, TDragSession&, Qt::KeyboardModifiers, QPoint) const override {
        host.DropSelectionByRightClick();
    }
    void AddHints(const TToolHost& host, QStringList& parts) const override {
        AddSelectionHints(host, parts);
    }
};

// Rectangle and oval share this class and differ by FOval. The press only grabs or lets the drag
// start, DragMove keeps the host's drag rectangle current, and the selection layer changes in
// Release alone.
class TShapeSelectionTool : public TAreaSelectionTool {
public:
    explicit TShapeSelectionTool(bool oval) : FOval(oval) {}

    bool UsesCorners() const override { return true; }
    TBesideImage BesideImage() const override { return FOval ? TBesideImage::AsIs : TBesideImage::Clamp; }

    bool LeftDown(TToolHost& host, TDragSession&, Qt::KeyboardModifiers, QPoint p) const override {
        return GrabOrStartArea(host, p, false);
    }

    bool DragMove(TToolHost& host, TDragSession&, TRect&) const override {
        // The flag is true for the rectangle and false for the oval; TShapeTool passes false for
        // both of its shapes.
        host.SetDragRect(host.DragRectTo(host.CurPoint(), !FOval));
        // False goes with the untouched TRect argument; the line tool returns true only after
        // filling it.
        return false;
    }

    void Release(TToolHost& host, TDragSession& session, Qt::KeyboardModifiers shift,
                 QPoint) const override {
        const TRect& drag = host.DragRect();
        if (drag.IsEmpty()) {
            // A right drag that spanned nothing was a right click after all: it picks the colour.
            if (host.RestoreTempTool()) {
                // Set before ReleaseRight, so that the host finds a right button press there and
                // not the drawing state of the drag.
                session.State = TToolHost::dsRightButton;
                host.ReleaseRight(shift);
            }
            return;
        }
        TFastLayerList* stack = host.CurrentLayers();
        TSelectLayer& selection = *stack->Selection;
        // On an active selection mode 1 adds and every other mode subtracts. A press in mode 0
        // beside such a selection has already been ended by GrabOrStartArea, which sets dsNone.
        if (stack->SelectionActive) {
            if (host.SelectionMode() == 1) {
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
            // AddEllipse adds to what the layer holds, so the layer is emptied first and the oval
            // alone becomes the selection.
            selection.Clear();
            selection.AddEllipse(drag);
        } else {
            selection.SelectRect(drag);
        }
    }

    void AddHints(const TToolHost& host, QStringList& parts) const override {
        // Shown during the drag only, while the base class adds its hints only when nothing is
        // dragged, so the two do not appear together.
        if (host.Drag().State == TToolHost::dsDrawing) parts << ModifierPrefix() + HintText("InSquare");
        TAreaSelectionTool::AddHints(host, parts);
    }

private:
    bool FOval;
};

// Two ways to draw, told apart by the host's line mode: 1 collects clicked vertices in the host's
// Polyline, 2 collects a dragged lasso in the session's LassoPoints, 0 is neither. A press starts
// in mode 1 and a long enough drag before the first vertex switches to 2. The left release
// finishes a lasso, the right release finishes the vertices.
class TPolygonSelectionTool : public TAreaSelectionTool {
public:
    bool TakesVertices() const override { return true; }
    bool ClosesOutline() const override { return true; }
    TBesideImage BesideImage() const override { return TBesideImage::Clamp; }
    int SelectionCursor(bool add) const override { return add ? crSelPolyAdd : crSelPolyRemove; }

    bool LeftDown(TToolHost& host, TDragSession&, Qt::KeyboardModifiers, QPoint p) const override {
        return GrabOrStartArea(host, p, true);
    }

    void RightDown(TToolHost& host, TDragSession& session, Qt::KeyboardModifiers shift,
                   QPoint p) const override {
        // With vertices pending the press only marks the state, and RightRelease closes the
        // outline; dropping the selection here would take away what the outline is to be added to
        // or subtracted from.
        if (host.LineMode() == 1 && host.Polyline().GetCount() > 0)
            session.State = TToolHost::dsRightButton;
        else
            TAreaSelectionTool::RightDown(host, session, shift, p);
    }

    bool DragMove(TToolHost& host, TDragSession& session, TRect&) const override {
        // Once a vertex is down a drag no longer becomes a lasso, and the distance test keeps a
        // slight movement during a click from starting one.
        if (host.LineMode() != 2 && host.Polyline().GetCount() == 0 && host.MovedFarFromPress()) {
            host.SetLineMode(2);
            // The lasso begins at LastPoint, which must be read before the lines below move it on
            // to the current point.
            session.LassoPoints.assign(1, session.LastPoint);
        }
        // LastPoint is the last recorded point here, so a resting pointer adds no repeated points.
        if (host.LineMode() == 2 && host.CurPoint() != session.LastPoint) {
            session.LassoPoints.push_back(host.CurPoint());
            session.LastPoint = host.CurPoint();
            host.UpdatePolylineFeedback();
        }
        return false;
    }

    void Release(TToolHost& host, TDragSession& session, Qt::KeyboardModifiers, QPoint) const override {
        if (host.LineMode() == 1) {
            AddClickedVertex(host);
        } else if (host.LineMode() == 2) {
            std::vector<TPoint>& lasso = session.LassoPoints;
            // An end that meets the start is dropped as a duplicate: A, B, C, A becomes A, B, C,
            // and the call below then passes 2, the index of the last point.
            if (lasso.size() > 1 && lasso.back() == lasso.front()) lasso.pop_back();
            if (lasso.size() > 1) {
                TFastLayerList* stack = host.CurrentLayers();
                // Without an active selection the outline is added whatever the mode, as there is
                // nothing to subtract from.
                const bool add = !stack->SelectionActive || host.SelectionMode() == 1;
                stack->Selection->AddPolygon(lasso, static_cast<int32_t>(lasso.size()) - 1, add);
            }
            // Done for a lasso that was too short as well, so the next press starts without old
            // points and outside mode 2.
            lasso.clear();
            host.SetLineMode(0);
        }
    }

    bool RightRelease(TToolHost& host, TDragSession&) const override {
        if (host.Polyline().GetCount() == 0) return false;
        // A single click leaves two points, because AddClickedVertex puts down a pair first. Such
        // an outline encloses nothing and is only cleared; from the second click on there are
        // three or more.
        if (host.Polyline().GetCount() > 2) {
            TFastLayerList* stack = host.CurrentLayers();
            const bool add = !stack->SelectionActive || host.SelectionMode() == 1;
            stack->Selection->AddSpline(host.Polyline(), add);
        }
        host.Polyline().Clear();
        host.SetLineMode(0);
        return true;
    }

    // Leaves points as the caller gave them unless a lasso of at least two points is being
    // dragged.
    void DragFeedback(const TToolHost& host, std::vector<TPoint>& points) const override {
        if (host.Drag().State == TToolHost::dsDrawing && host.Drag().LassoPoints.size() > 1)
            points = host.Drag().LassoPoints;
    }
};

} // namespace

void RegisterSelectionTools(TToolRegistry& tools) {
    tools.Register(dtSelRect, std::make_shared<TShapeSelectionTool>(false));
    tools.Register(dtSelCircle, std::make_shared<TShapeSelectionTool>(true));
    tools.Register(dtSelPoly, std::make_shared<TPolygonSelectionTool>());
}

} // namespace vell
