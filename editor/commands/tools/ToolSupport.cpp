// What the tool families share, and the registration of them all.
#include "editor/commands/tools/ToolSupport.h"

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/StrokeUndo.h"
#include "document/TileDIB.h"
#include "editor/commands/tools/Tools.h"
#include "editor/shell/ToolHost.h"
#include "services/Lang.h"
#include "services/Settings.h"

#include <algorithm>

namespace vell {

// Called back by the layer's walks for each point of a line or outline. The cast is unchecked, so
// data must be a TToolHost pointer. The point is shifted by BrushOffset to find the top left
// corner of the stamp.
void PenStampProc(void* data, TCustomLayer* layer, int32_t x, int32_t y) {
    TToolHost& w = *static_cast<TToolHost*>(data);
    if (w.Brush() == nullptr || w.Brush()->GetEmpty() || w.Pattern() == nullptr || w.Pattern()->GetEmpty())
        return;
    // The step keeps the pixels before the stamp changes them.
    const TRect r = Bounds(x + TToolSettings::BrushOffset.X, y + TToolSettings::BrushOffset.Y,
                           w.Brush()->Width, w.Brush()->Height);
    if (w.Drag().StrokeStep != nullptr) w.Drag().StrokeStep->Touch(r);
    w.StampPenBrush(*layer, w.Brush(), w.Pattern(), x, y, w.Drag().StrokeMask.get());
    // Grows to the rectangle around all stamps of the stroke.
    w.Drag().EnumRect = JoinRects(w.Drag().EnumRect, r);
}

// Recolours only the pixels under the brush that have exactly the colour to be replaced. It takes
// the same data as PenStampProc but needs no pattern.
void ReplaceStampProc(void* data, TCustomLayer* layer, int32_t x, int32_t y) {
    TToolHost& w = *static_cast<TToolHost*>(data);
    TDIBSurface* s = layer->GetSurface();
    if (w.Brush() == nullptr || w.Brush()->GetEmpty() || s == nullptr) return;
    // The first colour replaces the second; with the eraser the direction is reversed.
    int32_t to = w.Colors().FirstColor(), from = w.Colors().SecondColor();
    if (w.EraserActive()) std::swap(to, from);
    // A negative value is no colour, and the casts below would turn it into a large pixel value.
    if (to < 0 || from < 0) return;
    const int32_t bx = x + TToolSettings::BrushOffset.X, by = y + TToolSettings::BrushOffset.Y;
    // Clipped because the loop reads and writes the surface directly. A brush 5 wide at bx = -2
    // starts at px = 0, so px - bx begins with brush column 2.
    const TRect r =
        CommonRect(Bounds(bx, by, w.Brush()->Width, w.Brush()->Height), TRect{0, 0, s->Width, s->Height});
    if (r.IsEmpty()) return;
    if (w.Drag().StrokeStep != nullptr) w.Drag().StrokeStep->Touch(r);
    for (int32_t py = r.Top; py < r.Bottom; ++py)
        for (int32_t px = r.Left; px < r.Right; ++px)
            if (w.Brush()->GetPixel(px - bx, py - by) != 0 && s->GetPixel(px, py) == uint32_t(from))
                s->SetPixel(px, py, uint32_t(to));
    // The pixels were set on the surface behind the layer's back, so the layer has to be told.
    layer->SetChanged(r);
    w.Drag().EnumRect = JoinRects(w.Drag().EnumRect, r);
}

TLayerPixelProc LineStampProc(const TToolHost& host) {
    return host.TempToolOrigin() == dtReplace ? ReplaceStampProc : PenStampProc;
}

QString HintText(const char* key) {
    return LangManager ? QString::fromStdString(LangManager->GetText("ToolHint", key)) : QString();
}

TRect JoinRects(const TRect& a, const TRect& b) {
    // An empty rectangle must not count, or one at the origin would stretch the result to (0, 0).
    if (a.IsEmpty()) return b;
    if (b.IsEmpty()) return a;
    return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                 std::max(a.Bottom, b.Bottom)};
}

TRect CommonRect(const TRect& a, const TRect& b) {
    const TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                  std::min(a.Bottom, b.Bottom)};
    // Without overlap the edges cross: 0 to 10 and 20 to 30 give Left 20 and Right 10. Such a
    // result, and one of no width or height, becomes the plain empty rectangle.
    return r.Left < r.Right && r.Top < r.Bottom ? r : TRect{};
}

void AddClickedVertex(TToolHost& host) {
    if (host.Polyline().GetCount() > 0) {
        // Each further click adds one point, so n clicks leave n + 1.
        host.Polyline().AddPoint(host.CurPoint());
    } else {
        host.Polyline().AddPoint(host.Drag().LastPoint);
        host.Polyline().AddPoint(host.Drag().LastPoint);
    }
}

void ReleaseVertexOrLine(TToolHost& host) {
    if (host.LineMode() == 1) {
        AddClickedVertex(host);
    } else if (host.LineMode() == 2) {
        // The mode and the temporary tool are ended even when no colour or layer allows drawing.
        // In mode 1 the temporary tool stays, since more vertices may follow; DrawPendingVertices
        // ends it.
        host.SetLineMode(0);
        TCustomLayer* layer = host.ToolLayer();
        if (host.HasColor() && layer != nullptr) {
            host.BeginStroke("ToolConnectLine");
            layer->EnumLine(&host, LineStampProc(host), host.Drag().LastPoint.X,
                            host.Drag().LastPoint.Y, host.CurPoint().X, host.CurPoint().Y);
            host.EndStroke();
        }
        host.RestoreTempTool();
    }
}

bool GrabOrStartArea(TToolHost& host, QPoint p, bool polygon) {
    TFastLayerList* stack = host.CurrentLayers();
    const bool active = stack->SelectionActive;
    const TRect visible = host.VisibleRect();
    int32_t hit = 0;
    // Grabbing needs an active selection, no add or subtract mode and no pending vertices;
    // otherwise hit stays 0. HitTest takes the point with the scroll position added.
    if (host.SelectionMode() == 0 && host.Polyline().GetCount() == 0 && active)
        hit = stack->Selection->HitTest(p.x() + visible.Left, p.y() + visible.Top, host.Zoom());
    if (hit != 0) {
        int32_t floats = 0;
        for (int32_t i = 0; i < stack->Count(); ++i)
            if (stack->GetLayer(i)->Temporary) ++floats;
        // The guards are asked only with fewer than two temporary layers. A refusal returns before
        // the selection is grabbed.
        if (floats < 2 && host.ToolGuardsRefuse()) return false;
        host.GrabSelection(hit);
    } else if (!active || host.Polyline().GetCount() > 0 ||
               (!stack->IsPastedFloat() && host.SelectionMode() != 0)) {
        // The state is left alone here, so the drag goes on. Only a polygon's first press needs
        // the mode; later ones already have it.
        if (polygon && host.Polyline().GetCount() == 0) host.SetLineMode(1);
    } else {
        // A plain click outside an active selection does nothing.
        host.Drag().State = TToolHost::dsNone;
    }
    host.UpdateSelectionCursor();
    return true;
}

void AddSelectionHints(const TToolHost& host, QStringList& parts) {
    const TFastLayerList* stack = host.CurrentLayers();
    if (host.Drag().State == TToolHost::dsNone && stack != nullptr && stack->SelectionActive)
        parts << QStringLiteral("Shift: ") + HintText("AddSelection")
              << ModifierPrefix() + HintText("SubtractSelection");
}

QString ModifierPrefix() {
    return AppSettings.Popup == 1 ? QStringLiteral("Space: ") : QStringLiteral("Alt: ");
}

void DrawPendingVertices(TToolHost& host, bool curve) {
    TCustomLayer* layer = host.ToolLayer();
    if (host.HasColor() && layer != nullptr) {
        // The stamps return without painting when the brush is missing, and the pen's also without
        // a pattern, so both are filled in before the walk.
        if (host.Brush() == nullptr) host.SetBrush(&host.PenBrush());
        if (host.Pattern() == nullptr) host.SetPattern(host.TilePattern());
        host.BeginStroke(curve ? "ToolSplineCurve" : "ToolConnectLine");
        host.WalkVertices(*layer, &host, LineStampProc(host), curve);
        host.EndStroke();
    }
    // After the walk, which still needs the vertices, and also when nothing could be drawn, so
    // that no pending line is left behind.
    host.Polyline().Clear();
    host.SetLineMode(0);
    host.RestoreTempTool();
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
