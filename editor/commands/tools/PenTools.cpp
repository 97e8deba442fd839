// The pen and the colour replacer: strokes of the pen brush, the replacer swapping the second colour for
// the first under it. Shift or the modifier key at the press starts a temporary connected line.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/StrokeUndo.h"
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/ToolHost.h"
#include "services/Settings.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace vell {

namespace {

// Offset and size are shared tool settings read at the call, so the rectangle follows the brush in
// use at that moment.
TRect BrushRectAt(TPoint p) {
    return Bounds(p.X + TToolSettings::BrushOffset.X, p.Y + TToolSettings::BrushOffset.Y, TToolSettings::BrushSize.X,
                  TToolSettings::BrushSize.Y);
}

// The pixels a brush walk from the last point to p may touch.
TRect SegmentRect(const TToolHost& host, TPoint p) {
    // The start of the segment comes from the host's drag state, so call this before LastPoint is
    // moved on to p.
    const TPoint& LastPoint = host.Drag().LastPoint;
    // The right and bottom edges are exclusive: a walk that stays at x = 100 spans 85 to 117,
    // which is 32 pixels.
    TRect r{std::min(LastPoint.X, p.X) - 15, std::min(LastPoint.Y, p.Y) - 15, std::max(LastPoint.X, p.X) + 17,
            std::max(LastPoint.Y, p.Y) + 17};
    // A brush of another size may reach further than the classic 32 x 32 box.
    r = JoinRects(r, JoinRects(BrushRectAt(LastPoint), BrushRectAt(p)));
    TFastLayerList* stack = host.CurrentLayers();
    return stack != nullptr ? CommonRect(r, TRect{0, 0, stack->GetWidth(), stack->GetHeight()}) : r;
}

// One class serves both tools. Its methods are const and the object holds only FReplace;
// everything about the running stroke lives in the session and the host. LeftDown only arms the
// stroke, the first DragMove that reaches the image begins it, and Release or AbortDrag ends it.
class TPenTool : public TTool {
public:
    // replace: the colour replacer.
    explicit TPenTool(bool replace) : FReplace(replace) {}

    bool PicksWithModifier() const override { return true; }
    bool PaintsLayer() const override { return true; }
    bool ShowsBrush() const override { return true; }
    bool ConstrainsDrag() const override { return true; }
    bool Erases() const override { return !FReplace; }
    // Each tool has a setting of its own; Release also reads this value to decide whether to draw
    // the last stretch.
    double Sensitivity() const override {
        return FReplace ? AppSettings.ColorReplacerSensitivity : AppSettings.PenSensitivity;
    }

    bool LeftDown(TToolHost& host, TDragSession& session, Qt::KeyboardModifiers shift,
                  QPoint) const override {
        if (host.ToolGuardsRefuse()) return false;
        // The pen needs a colour unless it is erasing. The replacer needs both colours, and a
        // negative value counts as none. A refusal also resets the drag state.
        if (!FReplace) {
            if (!host.EraserActive() && !host.HasColor()) {
                session.State = TToolHost::dsNone;
                return false;
            }
        } else if (host.Colors().FirstColor() < 0 || host.Colors().SecondColor() < 0) {
            session.State = TToolHost::dsNone;
            return false;
        }
        if ((shift & Qt::ShiftModifier) || host.ModifierKeyHeld(shift)) {
            // A temporary connected line, its points added by clicks.
            host.SetTempToolOrigin(FReplace ? dtReplace : dtPen);
            host.SetTool(dtLine);
            // The mode is set only for a line without points, so one already under way keeps its
            // mode.
            if (host.Polyline().GetCount() == 0) host.SetLineMode(1);
        } else {
            session.DamageRect = TRect{};
            // Nothing is painted at the press. The flag lets the first DragMove through even when
            // the pointer has not left the pressed point, which would otherwise count as no
            // movement.
            session.FirstMovePending = true;
        }
        return true;
    }

    bool DragMove(TToolHost& host, TDragSession& session, TRect&) const override {
        if (!session.FirstMovePending && host.CurPoint() == session.LastPoint) return false;
        TFastLayerList* stack = host.CurrentLayers();
        TCustomLayer* layer = host.ToolLayer();
        if (layer == nullptr || layer->GetSurface() == nullptr) return false;
        const TRect image{0, 0, stack->GetWidth(), stack->GetHeight()};
        // The first move covers just the brush at the current point; later ones cover the whole
        // stretch from the last point.
        const TRect z = CommonRect(session.FirstMovePending ? BrushRectAt(host.CurPoint())
                                                            : SegmentRect(host, host.CurPoint()),
                                   image);
        // Outside the image nothing is painted, but the last point still follows the pointer, so
        // the next stretch starts from there. FirstMovePending stays set, and no stroke is begun
        // until the image is touched.
        if (z.IsEmpty()) {
            session.LastPoint = host.CurPoint();
            return false;
        }
        if (session.FirstMovePending) {
            host.BeginStroke("ToolPen");
            session.FirstMovePending = false;
        }
        // Once the step is no longer the newest in the history, this stroke lets go of it and
        // carries on without one.
        if (session.StrokeStep != nullptr && host.Document()->LastUndo() != session.StrokeStep)
            session.StrokeStep = nullptr;
        layer->EnumLine(&host, FReplace ? ReplaceStampProc : PenStampProc, session.LastPoint.X,
                        session.LastPoint.Y, host.CurPoint().X, host.CurPoint().Y);
        // Only the touched area is built again and announced: the stroke stays fast on large images.
        stack->RefreshArea(z);
        // Moved on only after the drawing, since both SegmentRect and EnumLine need the old point
        // as their start.
        session.LastPoint = host.CurPoint();
        session.DamageRect = JoinRects(session.DamageRect, z);
        return false;
    }

    void Release(TToolHost& host, TDragSession& session, Qt::KeyboardModifiers, QPoint p) const override {
        const bool except =
            FReplace ? AppSettings.ColorReplacerExceptReleased : AppSettings.PenExceptReleased;
        // The mouse can be let go at a point other than the one the drag last reached. With
        // sensitivity below 1, the setting on and zoom at 200 or more, the stroke is extended to
        // that point, provided a stroke step is still held.
        const TPoint release = host.ClientToImage(p);
        TCustomLayer* layer = host.ToolLayer();
        if (Sensitivity() < 1 && except && host.Zoom() >= 200 && release != host.CurPoint() &&
            release != session.LastPoint && layer != nullptr && session.StrokeStep != nullptr) {
            // The current point is set first because EnumLine below takes its end from it;
            // LastPoint follows at the end, as in DragMove.
            host.SetCurPoint(release);
            const TRect z = SegmentRect(host, host.CurPoint());
            layer->EnumLine(&host, PenStampProc, session.LastPoint.X, session.LastPoint.Y,
                            host.CurPoint().X, host.CurPoint().Y);
            host.CurrentLayers()->RefreshArea(z);
            session.DamageRect = JoinRects(session.DamageRect, z);
            session.LastPoint = host.CurPoint();
        }
        // Runs for every release, including one where no move ever reached the image and no stroke
        // was begun.
        host.EndStroke();
        session.DamageRect = TRect{};
        session.FirstMovePending = false;
    }

    // Ends the stroke like Release, but without the final stretch to the pointer.
    void AbortDrag(TToolHost& host, TDragSession& session) const override {
        host.EndStroke();
        session.DamageRect = TRect{};
    }

    void AddHints(const TToolHost&, QStringList& parts) const override {
        parts << QStringLiteral("Shift: ") + HintText("PickUpColorFromCurrentLayer")
              << QStringLiteral("Ctrl: ") + HintText("PickUpColorAsSecondColor");
    }

private:
    bool FReplace;
};

} // namespace

// Two separate objects of the same class, told apart only by the flag given here.
void RegisterPenTools(TToolRegistry& tools) {
    tools.Register(dtPen, std::make_shared<TPenTool>(false));
    tools.Register(dtReplace, std::make_shared<TPenTool>(true));
}

} // namespace vell
