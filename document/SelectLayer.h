#pragma once
// TSelectLayer: the frame's selection, a 1-bit mask of the frame's size (bit 1 = selected), with the
// outline kept as merged edge runs for the marching ants.
#include <array>
#include <vector>

#include "document/FastLayer.h"
#include "raster/Spline.h"
#include "services/Geometry.h"

namespace vell {

// What HitTest finds under a point of the view.
enum TSelectionHit : int32_t {
    shNone = 0,
    shTopLeft = 1,
    shTopRight = 2,
    shBottomLeft = 3,
    shBottomRight = 4,
    shTopMiddle = 5,
    shBottomMiddle = 6,
    shLeftMiddle = 7,
    shRightMiddle = 8,
    shRotation = 9,
    shInside = 10
};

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
    // The mask flipped, the edge runs mirrored inside OrigBounds and their sides exchanged.
    void FlipH(bool withAlpha) override;
    void FlipV(bool withAlpha) override;
    // From another selection layer: Bounds and OrigBounds := its OrigBounds, a copy of its mask and edge
    // lists. Angle and the base fields stay. Any other layer is assigned as a pixel layer.
    void Assign(TCustomLayer& source) override;

    void Clear();
    void SelectRect(const TRect& rect);
    // ORs a 1-bit surface into the mask at 0, 0 over the smaller of the two sizes.
    void UnionMask(TDIBSurface& surface);
    // ORs a 1-bit mask in at x, y (clipped), or clears the mask where it has 1.
    void AddLayerAt(int32_t x, int32_t y, TDIBSurface& mask);
    void SubtractLayerAt(int32_t x, int32_t y, TDIBSurface& mask);
    void AddRect(const TRect& rect);
    void SubtractRect(const TRect& rect);
    // The ellipse inscribed in rect.
    void AddEllipse(const TRect& rect);
    void SubtractEllipse(const TRect& rect);
    // The region of points[0 .. lastIndex] under the winding rule; fewer than three points make no
    // region and change nothing.
    void AddPolygon(const std::vector<TPoint>& points, int32_t lastIndex, bool add);
    // The spline's points taken as a polygon.
    void AddSpline(const TSpline& spline, bool add);
    void Invert();
    // Every selected pixel selects the (2r + 1)-square around it.
    void Expand(int32_t r);
    // Every unselected pixel, and the ring just outside the image, clears the (2r + 1)-square around
    // it without the square's corners.
    void Contract(int32_t r);
    // Which part of the selection frame lies under x, y (view pixels at zoom percent). The handles and
    // the inside are those of the frame as it shows, turned with the float.
    int32_t HitTest(int32_t x, int32_t y, int32_t zoom);
    // The frame as it shows: Bounds turned by Angle about its centre (a quarter turn exchanges width and
    // height; another angle gives the box around the turned frame).
    TRect ShownBounds() const;
    // The eight resize handles in view pixels at zoom, in the order shTopLeft .. shRightMiddle: after a
    // quarter turn those of ShownBounds, after any other turn those of the frame's own sides, turned.
    std::array<TPoint, 8> HandlePoints(int32_t zoom) const;
    // Whether x, y (view pixels at zoom) lies inside the turned frame.
    bool InsideShown(int32_t x, int32_t y, int32_t zoom) const;
    // The centre of the (rotated) selection frame, in image pixels.
    void GetRotationCentre(int32_t zoom, TPoint& point);
    // pi when the rotation handle had to be mirrored to stay inside the image, else 0.
    double GetHandleFlipAngle(int32_t zoom);
    TPosSizeList& GetEdgeList(int i) { return Edges[i]; }
    void ClearEdges();
    void UpdateEdges(TRect& bounds);
    // After a mask change: selection on, edges and bounds rebuilt, OrigBounds := Bounds, event fired.
    void MaskChanged();
    // Outline (dash-pattern runs) and handles into a 24-bit target at the view values.
    void PaintOutline(TDIBSurface& target, bool noHandles, const TViewParams& view);
    // The same on any pixel target (the magnifier's device): sourceWidth x sourceHeight image pixels
    // from sourceX, sourceY shown in destWidth x destHeight at destX, destY; the zoom is destination
    // size x 100 / source size.
    void PaintOutlineOnCanvas(TDIB& target, int32_t destX, int32_t destY, int32_t destWidth,
                              int32_t destHeight, int32_t sourceX, int32_t sourceY, int32_t sourceWidth,
                              int32_t sourceHeight, bool noHandles);
    // Tells the document's observers that the selection of this frame changed.
    void FireChange();

private:
    // ORs (or, subtract, clears) mask in at x, y.
    void CombineAt(int32_t x, int32_t y, TDIBSurface& mask, bool subtract);
    // The runs and handles onto any target; dash fills one clipped line with the dash pattern.
    template <typename Dash>
    void PaintOutlineWith(TDIB& target, bool noHandles, const TViewParams& view, Dash&& dash);
};

} // namespace vell
