// What the tool families share, and the registration of them all.
#include "editor/commands/tools/ToolSupport.h"

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/StrokeUndo.h"
#include "document/TileDIB.h"
#include "editor/commands/tools/Tools.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "services/Lang.h"
#include "services/Settings.h"

#include <algorithm>

namespace vell {

void PenStampProc(void* data, TCustomLayer* layer, int32_t x, int32_t y) {
    TFormEdit& w = *static_cast<TFormEdit*>(data);
    if (w.Brush() == nullptr || w.Brush()->GetEmpty() || w.Pattern() == nullptr || w.Pattern()->GetEmpty())
        return;
    // The step keeps the pixels before the stamp changes them.
    const TRect r = Bounds(x + TToolSettings::BrushOffset.X, y + TToolSettings::BrushOffset.Y,
                           w.Brush()->Width, w.Brush()->Height);
    if (w.Drag().StrokeStep != nullptr) w.Drag().StrokeStep->Touch(r);
    w.StampPenBrush(*layer, w.Brush(), w.Pattern(), x, y, w.Drag().StrokeMask.get());
    w.Drag().EnumRect = JoinRects(w.Drag().EnumRect, r);
}

void ReplaceStampProc(void* data, TCustomLayer* layer, int32_t x, int32_t y) {
    TFormEdit& w = *static_cast<TFormEdit*>(data);
    TFormMain* main = w.Main();
    TDIBSurface* s = layer->GetSurface();
    if (w.Brush() == nullptr || w.Brush()->GetEmpty() || s == nullptr || main == nullptr) return;
    int32_t to = main->Colors().FirstColor(), from = main->Colors().SecondColor();
    if (w.EraserActive()) std::swap(to, from);
    if (to < 0 || from < 0) return;
    const int32_t bx = x + TToolSettings::BrushOffset.X, by = y + TToolSettings::BrushOffset.Y;
    const TRect r =
        CommonRect(Bounds(bx, by, w.Brush()->Width, w.Brush()->Height), TRect{0, 0, s->Width, s->Height});
    if (r.IsEmpty()) return;
    if (w.Drag().StrokeStep != nullptr) w.Drag().StrokeStep->Touch(r);
    for (int32_t py = r.Top; py < r.Bottom; ++py)
        for (int32_t px = r.Left; px < r.Right; ++px)
            if (w.Brush()->GetPixel(px - bx, py - by) != 0 && s->GetPixel(px, py) == uint32_t(from))
                s->SetPixel(px, py, uint32_t(to));
    layer->SetChanged();
    w.Drag().EnumRect = JoinRects(w.Drag().EnumRect, r);
}

TLayerPixelProc LineStampProc(const TFormEdit& window) {
    return window.TempToolOrigin() == dtReplace ? ReplaceStampProc : PenStampProc;
}

QString HintText(const char* key) {
    return LangManager ? QString::fromStdString(LangManager->GetText("ToolHint", key)) : QString();
}

TRect JoinRects(const TRect& a, const TRect& b) {
    if (a.IsEmpty()) return b;
    if (b.IsEmpty()) return a;
    return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                 std::max(a.Bottom, b.Bottom)};
}

TRect CommonRect(const TRect& a, const TRect& b) {
    const TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                  std::min(a.Bottom, b.Bottom)};
    return r.Left < r.Right && r.Top < r.Bottom ? r : TRect{};
}

void AddClickedVertex(TFormEdit& window) {
    if (window.Polyline().GetCount() > 0) {
        window.Polyline().AddPoint(window.CurPoint());
    } else {
        window.Polyline().AddPoint(window.Drag().LastPoint);
        window.Polyline().AddPoint(window.Drag().LastPoint);
    }
}

void ReleaseVertexOrLine(TFormEdit& window) {
    if (window.LineMode() == 1) {
        AddClickedVertex(window);
    } else if (window.LineMode() == 2) {
        window.SetLineMode(0);
        TCustomLayer* layer = window.ToolLayer();
        if (window.HasColor() && layer != nullptr) {
            window.BeginStroke("ToolConnectLine");
            layer->EnumLine(&window, LineStampProc(window), window.Drag().LastPoint.X,
                            window.Drag().LastPoint.Y, window.CurPoint().X, window.CurPoint().Y);
            window.EndStroke();
        }
        window.RestoreTempTool();
    }
}

bool GrabOrStartArea(TFormEdit& window, QPoint p, bool polygon) {
    TFastLayerList* stack = window.CurrentLayers();
    const bool active = stack->SelectionActive;
    const TRect visible = window.ScrollBox()->VisibleRect();
    int32_t hit = 0;
    if (window.SelectionMode() == 0 && window.Polyline().GetCount() == 0 && active)
        hit = stack->Selection->HitTest(p.x() + visible.Left, p.y() + visible.Top, window.Zoom());
    if (hit != 0) {
        int32_t floats = 0;
        for (int32_t i = 0; i < stack->Count(); ++i)
            if (stack->GetLayer(i)->Temporary) ++floats;
        if (floats < 2 && window.ToolGuardsRefuse()) return false;
        window.GrabSelection(hit);
    } else if (!active || window.Polyline().GetCount() > 0 ||
               (!stack->IsPastedFloat() && window.SelectionMode() != 0)) {
        if (polygon && window.Polyline().GetCount() == 0) window.SetLineMode(1);
    } else {
        // A plain click outside an active selection does nothing.
        window.Drag().State = TFormEdit::dsNone;
    }
    window.UpdateSelectionCursor();
    return true;
}

void AddSelectionHints(const TFormEdit& window, QStringList& parts) {
    const TFastLayerList* stack = window.CurrentLayers();
    if (window.Drag().State == TFormEdit::dsNone && stack != nullptr && stack->SelectionActive)
        parts << QStringLiteral("Shift: ") + HintText("AddSelection")
              << ModifierPrefix() + HintText("SubtractSelection");
}

QString ModifierPrefix() {
    return AppSettings.Popup == 1 ? QStringLiteral("Space: ") : QStringLiteral("Alt: ");
}

void DrawPendingVertices(TFormEdit& window, bool curve) {
    TFormMain& main = *window.Main();
    TCustomLayer* layer = window.ToolLayer();
    if (window.HasColor() && layer != nullptr) {
        if (window.Brush() == nullptr) window.SetBrush(&main.Tools().PenBrush());
        if (window.Pattern() == nullptr) window.SetPattern(main.Tools().TilePattern(main.ActiveLayers()));
        window.BeginStroke(curve ? "ToolSplineCurve" : "ToolConnectLine");
        window.WalkVertices(*layer, &window, LineStampProc(window), curve);
        window.EndStroke();
    }
    window.Polyline().Clear();
    window.SetLineMode(0);
    window.RestoreTempTool();
}

void RegisterTools(TToolRegistry& tools) {
    RegisterZoomTool(tools);
    RegisterMoverTool(tools);
    RegisterSelectionTools(tools);
    RegisterWandTools(tools);
    RegisterPenTools(tools);
    RegisterShapeTools(tools);
    RegisterFillTool(tools);
    RegisterTextTool(tools);
    RegisterSplineTool(tools);
}

} // namespace vell
