// The tools' previews: the pen brush under the mouse and the pending line or curve, stamped with the pen
// brush in the current colours. They go into the layer stack's overlay, which the view shows in place of the
// composite while it exists; the layers, the composite and the history never see them.
#include "editor/shell/ToolDriver.h"

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/OverLayer.h"
#include "document/TileDIB.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/Tool.h"

#include <algorithm>
#include <utility>

namespace vell {

namespace {

TRect Join(const TRect& a, const TRect& b) {
    if (a.IsEmpty()) return b;
    if (b.IsEmpty()) return a;
    return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                 std::max(a.Bottom, b.Bottom)};
}

struct TVertexWalk {
    TCustomLayer* Layer;
    TLayerPixelProc Proc;
};

void WalkPiece(void* control, void* data, const TPoint& from, const TPoint& to) {
    auto& walk = *static_cast<TVertexWalk*>(data);
    walk.Layer->EnumLine(control, walk.Proc, from.X, from.Y, to.X, to.Y);
}

// A preview stamp: the pen's stamp on the overlay, its area gathered.
struct TPreviewStamp {
    TToolHost* Host;
    TDIBSurface* Brush;
    TTileDIB* Pattern;
    TRect Area;
};

void PreviewStampProc(void* data, TCustomLayer* layer, int32_t x, int32_t y) {
    auto& stamp = *static_cast<TPreviewStamp*>(data);
    stamp.Area =
        Join(stamp.Area, stamp.Host->StampPenBrush(*layer, stamp.Brush, stamp.Pattern, x, y, nullptr));
}

// A drag draws with what its press took (the eraser's pattern, say); else the main window's brush in the
// current colours.
TPreviewStamp StartStamp(TToolHost& host) {
    const bool pressed =
        host.Drag().State == TToolDriver::dsDrawing && host.Brush() != nullptr && host.Pattern() != nullptr;
    return TPreviewStamp{&host, pressed ? host.Brush() : &host.PenBrush(),
                         pressed ? host.Pattern() : host.TilePattern(), TRect{}};
}

} // namespace

TRect TToolDriver::StampPenBrush(TCustomLayer& layer, TDIBSurface* brush, TTileDIB* pattern, int32_t x,
                                 int32_t y, TDIBSurface* doneMask) const {
    if (brush == nullptr || brush->GetEmpty() || pattern == nullptr || pattern->GetEmpty()) return {};
    const int32_t bx = x + TToolSettings::BrushOffset.X, by = y + TToolSettings::BrushOffset.Y;
    TDIBSurface* shape = brush;
    TDIBSurface masked;
    if (pattern->TileMask && pattern->Width >= 3 && pattern->Height >= 3) {
        // Only the tile bits of the colour that exists paint: the brush cut to the mask at its phase.
        const int32_t tw = pattern->Width / 3, th = pattern->Height / 3;
        const int32_t px = ((bx % tw) + tw) % tw, py = ((by % th) + th) % th;
        masked.SetSwappable(false);
        masked.SetSize(brush->Width, brush->Height, 1);
        masked.ColorTable = brush->ColorTable;
        masked.UpdatePalette();
        TDIBSurface& m = *pattern->TileMask;
        for (int32_t j = 0; j < brush->Height; ++j)
            for (int32_t i = 0; i < brush->Width; ++i)
                masked.SetPixel(
                    i, j,
                    brush->GetPixel(i, j) != 0 && m.GetPixel((px + i) % m.Width, (py + j) % m.Height) ? 1
                                                                                                      : 0);
        shape = &masked;
    }
    const int32_t mode = FMain != nullptr ? FMain->PaintMode() : 0;
    const int32_t amount = FMain != nullptr ? FMain->Colors().Opacity() : 255;
    layer.StampBrush(bx, by, amount, static_cast<TAlphaMode>(mode), doneMask, *pattern, *shape);
    return Bounds(bx, by, brush->Width, brush->Height);
}

void TToolDriver::WalkVertices(TCustomLayer& layer, void* control, TLayerPixelProc proc, bool curve) const {
    const int32_t count = FPolyline.GetCount();
    if (count == 0) return;
    TVertexWalk walk{&layer, proc};
    TRect bounds{};
    if (!curve) {
        FPolyline.DrawPolyline(control, &walk, WalkPiece, bounds, false);
        return;
    }
    FPolyline.DrawCurve(control, &walk, WalkPiece, bounds);
    // The curve's walk stops one step short of its last point; the curve ends where the user put it.
    TPoint last;
    FPolyline.GetPoint(count - 1, last);
    layer.EnumLine(control, proc, last.X, last.Y, last.X, last.Y);
}

TOverLayer* TToolDriver::PreviewOverlay() {
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr || FMain == nullptr) return nullptr;
    if (FPreviewStack != nullptr && FPreviewStack != stack) DropToolPreview();
    // The overlay copies the composite, which rebuilding keeps it in step with from then on.
    if (stack->Changed) stack->Refresh();
    FPreviewStack = stack;
    return stack->GetOverlay();
}

void TToolDriver::ShowPreview(const TRect& drawn) {
    TFastLayerList* stack = FPreviewStack;
    if (stack == nullptr || stack->PeekOverlay() == nullptr) return;
    const TRect image{0, 0, stack->GetWidth(), stack->GetHeight()};
    TRect now{std::max(drawn.Left, 0), std::max(drawn.Top, 0), std::min(drawn.Right, image.Right),
              std::min(drawn.Bottom, image.Bottom)};
    if (now.IsEmpty()) now = TRect{};
    // The next use of the overlay puts the composite back here first.
    stack->PeekOverlay()->RestoreRect = now;
    // Where it was and where it is, each on its own: the brush may have jumped across the image.
    const TRect before = std::exchange(FPreviewRect, now);
    // Below 100 % the whole view is composed at once.
    if (FView.Zoom() < 100) {
        RedrawImage();
        return;
    }
    FView.RedrawRect(before, now.IsEmpty());
    FView.RedrawRect(now, true);
}

TFastLayerList* TToolDriver::PreviewStack() {
    // The stack may have gone with its frame meanwhile.
    for (int32_t i = 0; FPreviewStack != nullptr && i < FDocument.Count(); ++i)
        if (FDocument.GetFrameRaw(i)->Layers.get() == FPreviewStack) return FPreviewStack;
    FPreviewStack = nullptr;
    return nullptr;
}

void TToolDriver::ClearToolPreview() {
    FBrushPreviewShown = false;
    FRubberBandShown = false;
    const TRect before = std::exchange(FPreviewRect, TRect{});
    TFastLayerList* stack = PreviewStack();
    if (stack == nullptr || stack->PeekOverlay() == nullptr) return;
    // Fetching the overlay puts the composite back where the preview was.
    stack->GetOverlay();
    if (stack == CurrentLayers()) FView.RedrawRect(before, true);
}

void TToolDriver::DropToolPreview() {
    ClearToolPreview();
    if (TFastLayerList* stack = PreviewStack()) stack->FreeOverlay();
    FPreviewStack = nullptr;
}

void TToolDriver::ShowBrushPreview() {
    TOverLayer* overlay = PreviewOverlay();
    if (overlay == nullptr) return;
    TPreviewStamp stamp = StartStamp(*this);
    PreviewStampProc(&stamp, overlay, FCurPoint.X, FCurPoint.Y);
    FBrushPreviewShown = true;
    ShowPreview(stamp.Area);
}

void TToolDriver::DrawRubberBand(bool curve) {
    const bool dragged = FDrag->State == dsDrawing && FLineMode == 2;
    if ((!dragged && FPolyline.GetCount() < 2) || !HasColor()) {
        if (FRubberBandShown) ClearToolPreview();
        return;
    }
    TOverLayer* overlay = PreviewOverlay();
    if (overlay == nullptr) return;
    TPreviewStamp stamp = StartStamp(*this);
    if (dragged)
        overlay->EnumLine(&stamp, PreviewStampProc, FDrag->LastPoint.X, FDrag->LastPoint.Y, FCurPoint.X,
                          FCurPoint.Y);
    else
        WalkVertices(*overlay, &stamp, PreviewStampProc, curve);
    FRubberBandShown = true;
    ShowPreview(stamp.Area);
}

} // namespace vell
