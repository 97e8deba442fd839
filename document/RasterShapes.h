#pragma once
// Shape rasterising on surface rows at every depth (1 bit included), following the device rules the
// document's drawing relies on: ellipses inscribed in a rectangle, polygons with the winding rule,
// inverted rectangles and XOR lines, and the HALFTONE (box filter) stretch.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/Geometry.h"
#include "raster/DIB.h"

namespace vell {

class TDIBSurface;

// The ellipse inscribed in (left, top, right, bottom) filled with a raw value, outline included, as a
// one-pixel pen and a brush of the same colour draw it. Clipped to the surface.
void FillEllipseRaw(TDIB& dest, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t value);
// The spans the ellipse covers: for row y (top .. bottom - 1) pixels Spans[y - top].first ..
// second - 1 (first >= second: none).
std::vector<std::pair<int32_t, int32_t>> EllipseSpans(int32_t left, int32_t top, int32_t right,
                                                      int32_t bottom);

// The polygon filled with the winding rule (interior pixels whose centres lie inside), plus its
// outline drawn with a one-pixel pen of the same value. Clipped to the surface.
void FillPolygonRaw(TDIB& dest, const std::vector<TPoint>& points, uint32_t value);
// The polygon's region alone, as a region fill paints it: the winding rule on the integer grid, left
// and top sides included, right and bottom sides left out, no outline. Clipped to the surface.
void FillPolygonRegionRaw(TDIB& dest, const std::vector<TPoint>& points, uint32_t value);

// Calls plot(x, y) for the pixels of a one-pixel line from (x0, y0) to (x1, y1), from the start on;
// the end point only when asked.
template <typename F>
inline void LinePixels(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool withEnd, F&& plot) {
    int64_t dx = std::abs(int64_t(x1) - x0), dy = -std::abs(int64_t(y1) - y0);
    int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    int32_t x = x0, y = y0;
    for (;;) {
        bool end = x == x1 && y == y1;
        if (end && !withEnd) break;
        plot(x, y);
        if (end) break;
        int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// Inverts every bit of the raw values in rect (clipped): the destination-invert operation.
void InvertRectRaw(TDIB& dest, const TRect& rect);
// A one-pixel line from (x0, y0) to (x1, y1), end point excluded, XORed with value (clipped).
void XorLineRaw(TDIB& dest, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t value);
// The outline of rect (one pixel wide) in a raw value, clipped.
void FrameRectRaw(TDIB& dest, const TRect& rect, uint32_t value);

// sourceRect of source stretched into destRect of a 24-bit dest, every destination pixel the average
// of the source area it covers (a box filter); colours read through the source's palette or channel
// format. Clipped to dest.
void HalftoneStretch(TDIB& dest, const TRect& destRect, TDIBSurface& source, const TRect& sourceRect);

} // namespace vell
