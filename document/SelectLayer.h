#pragma once
// TSelectLayer: the frame's selection, a 1-bit mask of the frame's size (bit 1 = selected), with the
// outline kept as merged edge runs for the marching ants.
//
// Only what the layer stack and its view need is here so far: sizing, clearing, rectangle
// selection, the edge rebuild, the XOR render and the outline painting. The mask-combining
// operations (ellipse, polygon, spline, invert, expand, contract) and HitTest are still to come.
#include <array>

#include "document/FastLayer.h"
#include "services/Geometry.h"

namespace vell {

// The six view values of a paint: where the source origin lands and at which zoom.
struct TViewParams {
    int32_t DestX = 0;
    int32_t DestY = 0;
    int32_t SourceX = 0;
    int32_t SourceY = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Zoom = 100;
};

class TSelectLayer : public TFastLayer {
public:
    explicit TSelectLayer(TFastLayerList* owner);

    // 0 left, 1 right edges (vertical runs), 2 top, 3 bottom edges (horizontal runs).
    std::array<TPosSizeList, 4> Edges;
    TRect Bounds{};
    TRect OrigBounds{};
    double Angle = 0;
    bool OutlineSuspended = false;

    void SetSize(int32_t width, int32_t height, int32_t depth) override;
    void Render(bool plain, TDIBSurface* target) override;

    void Clear();
    void SelectRect(const TRect& rect);
    TPosSizeList& GetEdgeList(int i) { return Edges[i]; }
    void ClearEdges();
    void UpdateEdges(TRect& bounds);
    // After a mask change: selection on, edges and bounds rebuilt, OrigBounds := Bounds, event fired.
    void MaskChanged();
    // Outline (dash-pattern runs) and handles into a 24-bit target at the view values.
    void PaintOutline(TDIBSurface& target, bool noHandles, const TViewParams& view);

private:
    void FireChange();
};

} // namespace vell
