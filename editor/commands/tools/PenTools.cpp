// The pen and the colour replacer: strokes of the pen brush, the replacer swapping the second colour for
// the first under it. Shift or the modifier key at the press starts a temporary connected line.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/StrokeUndo.h"
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "services/Settings.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace vell {

namespace {

TRect BrushRectAt(TPoint p) {
    return Bounds(p.X + TToolSettings::BrushOffset.X, p.Y + TToolSettings::BrushOffset.Y, TToolSettings::BrushSize.X,
                  TToolSettings::BrushSize.Y);
}

// The pixels a brush walk from the last point to p may touch.
TRect SegmentRect(const TFormEdit& window, TPoint p) {
    const TPoint& LastPoint = window.Drag().LastPoint;
    TRect r{std::min(LastPoint.X, p.X) - 15, std::min(LastPoint.Y, p.Y) - 15, std::max(LastPoint.X, p.X) + 17,
            std::max(LastPoint.Y, p.Y) + 17};
    // A brush of another size may reach further than the classic 32 x 32 box.
    r = JoinRects(r, JoinRects(BrushRectAt(LastPoint), BrushRectAt(p)));
    TFastLayerList* stack = window.CurrentLayers();
    return stack != nullptr ? CommonRect(r, TRect{0, 0, stack->GetWidth(), stack->GetHeight()}) : r;
}

class TPenTool : public TTool {
public:
    // replace: the colour replacer.
    explicit TPenTool(bool replace) : FReplace(replace) {}

    bool PicksWithModifier() const override { return true; }
    bool PaintsLayer() const override { return true; }
    bool ShowsBrush() const override { return true; }
    bool ConstrainsDrag() const override { return true; }
    bool Erases() const override { return !FReplace; }
    double Sensitivity() const override {
        return FReplace ? AppSettings.ColorReplacerSensitivity : AppSettings.PenSensitivity;
    }

    bool LeftDown(TFormEdit& window, TDragSession& session, Qt::KeyboardModifiers shift,
                  QPoint) const override {
        if (window.ToolGuardsRefuse()) return false;
        TFormMain& main = *window.Main();
        if (!FReplace) {
            if (!window.EraserActive() && !window.HasColor()) {
                session.State = TFormEdit::dsNone;
                return false;
            }
        } else if (main.Colors().FirstColor() < 0 || main.Colors().SecondColor() < 0) {
            session.State = TFormEdit::dsNone;
            return false;
        }
        if ((shift & Qt::ShiftModifier) || window.ModifierKeyHeld(shift)) {
            // A temporary connected line, its points added by clicks.
            window.SetTempToolOrigin(FReplace ? dtReplace : dtPen);
            main.Tools().SetTool(dtLine);
            if (window.Polyline().GetCount() == 0) window.SetLineMode(1);
        } else {
            session.DamageRect = TRect{};
            session.FirstMovePending = true;
        }
        return true;
    }

    bool DragMove(TFormEdit& window, TDragSession& session, TRect&) const override {
        if (!session.FirstMovePending && window.CurPoint() == session.LastPoint) return false;
        TFastLayerList* stack = window.CurrentLayers();
        TCustomLayer* layer = window.ToolLayer();
        if (layer == nullptr || layer->GetSurface() == nullptr) return false;
        const TRect image{0, 0, stack->GetWidth(), stack->GetHeight()};
        const TRect z = CommonRect(session.FirstMovePending ? BrushRectAt(window.CurPoint())
                                                            : SegmentRect(window, window.CurPoint()),
                                   image);
        if (z.IsEmpty()) {
            session.LastPoint = window.CurPoint();
            return false;
        }
        if (session.FirstMovePending) {
            window.BeginStroke("ToolPen");
            session.FirstMovePending = false;
        }
        if (session.StrokeStep != nullptr && window.Document()->LastUndo() != session.StrokeStep)
            session.StrokeStep = nullptr;
        layer->EnumLine(&window, FReplace ? ReplaceStampProc : PenStampProc, session.LastPoint.X,
                        session.LastPoint.Y, window.CurPoint().X, window.CurPoint().Y);
        stack->RebuildComposite(z, -1);
        // Only the touched area goes to the screen: the stroke stays fast on large images.
        window.RedrawRect(z, true);
        session.LastPoint = window.CurPoint();
        session.DamageRect = JoinRects(session.DamageRect, z);
        return false;
    }

    void Release(TFormEdit& window, TDragSession& session, Qt::KeyboardModifiers, QPoint p) const override {
        const bool except =
            FReplace ? AppSettings.ColorReplacerExceptReleased : AppSettings.PenExceptReleased;
        const TPoint release = window.ClientToImage(p);
        TCustomLayer* layer = window.ToolLayer();
        if (Sensitivity() < 1 && except && window.Zoom() >= 200 && release != window.CurPoint() &&
            release != session.LastPoint && layer != nullptr && session.StrokeStep != nullptr) {
            window.SetCurPoint(release);
            const TRect z = SegmentRect(window, window.CurPoint());
            layer->EnumLine(&window, PenStampProc, session.LastPoint.X, session.LastPoint.Y,
                            window.CurPoint().X, window.CurPoint().Y);
            window.CurrentLayers()->RebuildComposite(z, -1);
            session.DamageRect = JoinRects(session.DamageRect, z);
            session.LastPoint = window.CurPoint();
        }
        window.EndStroke();
        session.DamageRect = TRect{};
        session.FirstMovePending = false;
    }

    void AbortDrag(TFormEdit& window, TDragSession& session) const override {
        window.EndStroke();
        session.DamageRect = TRect{};
    }

    void AddHints(const TFormEdit&, QStringList& parts) const override {
        parts << QStringLiteral("Shift: ") + HintText("PickUpColorFromCurrentLayer")
              << QStringLiteral("Ctrl: ") + HintText("PickUpColorAsSecondColor");
    }

private:
    bool FReplace;
};

} // namespace

void RegisterPenTools(TToolRegistry& tools) {
    tools.Register(dtPen, std::make_shared<TPenTool>(false));
    tools.Register(dtReplace, std::make_shared<TPenTool>(true));
}

} // namespace vell
