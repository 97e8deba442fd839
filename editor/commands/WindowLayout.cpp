// Window arrangement and view-fitting arithmetic.
#include "editor/commands/WindowLayout.h"

#include <algorithm>

namespace vell {

namespace {

// Examples: 1740 gives 1500, 730 gives 700, 87 gives 80, and 7 is raised to 10, the smallest
// result.
int32_t RoundZoomDown(int32_t z) {
    if (z >= 4000) return 4000;
    if (z >= 1000) return z - z % 500;
    if (z >= 100) return z - z % 100;
    return std::max(10, z - z % 10);
}

// From 100 up a bound drops to a whole hundred: 1250 gives 1200, 85 gives 80, 3 gives 10.
int32_t RoundBoundDown(int32_t b) {
    return b < 100 ? std::max(10, b - b % 10) : b - b % 100;
}

} // namespace

int32_t AutoZoomPercent(QSize available, QSize imageSize, int32_t minZoom, int32_t maxZoom) {
    if (imageSize.width() <= 0 || imageSize.height() <= 0) return 100;
    // 64 bits keep the product with 100 from overflowing. For 800 x 600 available and an image of
    // 1000 x 500, zx is 80 and zy is 120; the smaller one, 80, shows the whole image.
    const int64_t zx = int64_t(std::max(0, available.width())) * 100 / imageSize.width();
    const int64_t zy = int64_t(std::max(0, available.height())) * 100 / imageSize.height();
    // The cap comes before the narrowing cast, so a huge ratio from a tiny image cannot be cut off
    // to a wrong value.
    const int32_t z = RoundZoomDown(static_cast<int32_t>(std::min<int64_t>(std::min(zx, zy), 4000)));
    const int32_t low = RoundBoundDown(minZoom);
    // std::clamp requires low <= high, so when the bounds cross, the lower one wins.
    const int32_t high = std::max(low, RoundBoundDown(maxZoom));
    return std::clamp(z, low, high);
}

QSize FitBoxSize(QSize extent, QSize available, int32_t bar) {
    bool horz = extent.width() > available.width();
    bool vert = extent.height() > available.height();
    // A bar for one axis takes room from the other, which may then need its own.
    if (horz && !vert) vert = extent.height() + bar > available.height();
    // With bar 16, an extent of 90 x 120 in 100 x 100 needs a vertical bar; 90 + 16 exceeds 100,
    // so a horizontal one follows.
    if (vert && !horz) horz = extent.width() + bar > available.width();
    const int32_t w = std::min(available.width(), extent.width() + (vert ? bar : 0));
    const int32_t h = std::min(available.height(), extent.height() + (horz ? bar : 0));
    // The floor of two bar widths applies last and can exceed the available size.
    return QSize(std::max(w, 2 * bar), std::max(h, 2 * bar));
}

std::vector<QRect> TileRects(int32_t count, const QRect& area, bool horizontal) {
    std::vector<QRect> rects;
    for (int32_t i = 0; i < count; ++i) {
        if (horizontal) {
            // Both edges come from the same formula, so neighbours meet without gaps and the
            // remainder is spread: height 100 for 3 windows gives edges 0, 33, 66, 100.
            const int32_t top = area.height() * i / count, bottom = area.height() * (i + 1) / count;
            rects.emplace_back(area.left(), area.top() + top, area.width(), bottom - top);
        } else {
            const int32_t left = area.width() * i / count, right = area.width() * (i + 1) / count;
            rects.emplace_back(area.left() + left, area.top(), right - left, area.height());
        }
    }
    return rects;
}

std::vector<QRect> CascadeRects(int32_t count, const QRect& area, int32_t step) {
    std::vector<QRect> rects;
    if (count <= 0) return rects;
    // In 800 x 600, 4 windows with step 24 spread over 72, are 728 x 528 each, and have room for 4
    // offsets, 0 to 72.
    const int32_t spread = (count - 1) * step;
    const QSize size(std::max(area.width() - spread, area.width() / 2),
                     std::max(area.height() - spread, area.height() / 2));
    // How many steps fit before a window would leave the area.
    const int32_t room = std::max(1, std::min(area.width() - size.width(), area.height() - size.height()) /
                                         std::max(1, step) + 1);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t offset = (i % room) * step;
        rects.emplace_back(area.topLeft() + QPoint(offset, offset), size);
    }
    return rects;
}

std::vector<QRect> IconRects(int32_t count, const QRect& area, QSize icon) {
    std::vector<QRect> rects;
    // At least one icon per row, even if it is wider than the area; this also keeps the divisions
    // by perRow valid.
    const int32_t perRow = std::max(1, area.width() / std::max(1, icon.width()));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t row = i / perRow, column = i % perRow;
        // The bottom edge is top() + height(), as QRect's bottom() lies one pixel higher.
        rects.emplace_back(QPoint(area.left() + column * icon.width(),
                                  area.top() + area.height() - (row + 1) * icon.height()),
                           icon);
    }
    return rects;
}

} // namespace vell
