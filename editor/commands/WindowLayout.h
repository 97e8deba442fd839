#pragma once
// The arithmetic of the window arrangement and view-fitting commands, apart from the widgets so it
// can be checked on its own.
#include <QRect>
#include <QSize>

#include <cstdint>
#include <vector>

namespace vell {

// A zoom that fits an image of imageSize into available (both in pixels), rounded down to a step a
// user would pick (10s below 100 %, 100s to 1000 %, 500s above, at most 4000 %) and kept within the
// bounds, which are themselves rounded down the same way.
int32_t AutoZoomPercent(QSize available, QSize imageSize, int32_t minZoom, int32_t maxZoom);

// The size of a scroll box showing extent within available, with room for the scroll bars that the
// clipping brings (bar: the bar's thickness).
QSize FitBoxSize(QSize extent, QSize available, int32_t bar);

// count windows side by side over area: horizontal puts them one below another, each the full width;
// vertical puts them in columns, each the full height.
std::vector<QRect> TileRects(int32_t count, const QRect& area, bool horizontal);

// count windows stepped down and right by step, each as large as the area leaves room for (at least
// half of it); a window that would leave the area starts again at the top left.
std::vector<QRect> CascadeRects(int32_t count, const QRect& area, int32_t step);

// count minimised windows of size icon in rows along the bottom of area, left to right, the next row
// above when one is full.
std::vector<QRect> IconRects(int32_t count, const QRect& area, QSize icon);

} // namespace vell
