/*
 * Draws ellipses, polygons, frames, inverted areas and XOR lines straight into a DIB as raw pixel
 * values, and scales pictures down or up into a 24-bit one. The shape functions cut the value to
 * the surface's depth and break the shape into row spans, which SpanRaw clips and writes, so
 * coordinates may lie off the surface. HalftoneStretch goes its own way: it averages the source
 * pixels under each destination pixel and writes the bytes itself.
 */
#include "document/RasterShapes.h"

#include <algorithm>
#include <cmath>

#include "raster/DIBSurface.h"
#include "raster/PixelAccess.h"

namespace vell {

namespace {

uint32_t DepthMask(int32_t bitCount) {
    // A shift by 32 is undefined for a 32-bit value, so full depth has its own case. 8 bits give
    // 0xFF and 1 bit gives 1.
    return bitCount >= 32 ? 0xFFFFFFFFu : (1u << bitCount) - 1u;
}

// Writes value over a span of row y (clipped); op 0 sets, 1 XORs.
void SpanRaw(TDIB& dest, int32_t y, int32_t x0, int32_t x1, uint32_t value, int op) {
    // x1 is exclusive. Clipping comes before the row is fetched, and an empty or reversed span
    // writes nothing, which the callers use for rows without pixels.
    if (y < 0 || y >= dest.Height) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, dest.Width);
    if (x0 >= x1) return;
    uint8_t* row = dest.GetScanLine(y);
    DispatchBits(dest.BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int32_t x = x0; x < x1; ++x)
            P::Set(row, x, op == 0 ? value : P::Get(row, x) ^ value);
    });
}

} // namespace

std::vector<std::pair<int32_t, int32_t>> EllipseSpans(int32_t left, int32_t top, int32_t right,
                                                      int32_t bottom) {
    std::vector<std::pair<int32_t, int32_t>> spans;
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    // The corners may come in either order, but a rectangle without width or height yields no
    // rows.
    if (right - left < 1 || bottom - top < 1) return spans;
    // Pixel centres inside the ellipse that touches the rectangle's sides.
    double cx = (double(left) + right) / 2, cy = (double(top) + bottom) / 2;
    double rx = (double(right) - left) / 2, ry = (double(bottom) - top) / 2;
    spans.reserve(static_cast<size_t>(bottom - top));
    for (int32_t y = top; y < bottom; ++y) {
        double dy = (y + 0.5 - cy) / ry;
        double q = 1 - dy * dy;
        if (q < 0) {
            // An empty span keeps the list at one entry per row, so entry i still stands for row
            // top + i as FillEllipseRaw expects.
            spans.emplace_back(0, 0);
            continue;
        }
        // The tiny addition keeps a pixel centre that lies exactly on the curve from being lost to
        // rounding. For 0, 0, 4, 4 row 0 has half = 1.32, so x0 = ceil(0.18) = 1 and x1 =
        // floor(2.82) + 1 = 3: pixels 1 and 2. Row 1 has half = 1.94 and takes pixels 0 to 3.
        double half = rx * std::sqrt(q) + 1e-9;
        auto x0 = static_cast<int32_t>(std::ceil(cx - half - 0.5));
        auto x1 = static_cast<int32_t>(std::floor(cx + half - 0.5)) + 1;
        spans.emplace_back(x0, x1);
    }
    return spans;
}

void FillEllipseRaw(TDIB& dest, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t value) {
    if (dest.GetEmpty()) return;
    auto spans = EllipseSpans(left, top, right, bottom);
    // EllipseSpans swaps reversed corners itself, so its first row is the smaller of the two.
    int32_t y0 = std::min(top, bottom);
    value &= DepthMask(dest.BitCount);
    for (size_t i = 0; i < spans.size(); ++i)
        SpanRaw(dest, y0 + static_cast<int32_t>(i), spans[i].first, spans[i].second, value, 0);
}

void FillPolygonRegionRaw(TDIB& dest, const std::vector<TPoint>& points, uint32_t value) {
    if (dest.GetEmpty() || points.empty()) return;
    value &= DepthMask(dest.BitCount);
    size_t n = points.size();
    int32_t minY = points[0].Y, maxY = points[0].Y;
    for (const TPoint& p : points)
        minY = std::min(minY, p.Y), maxY = std::max(maxY, p.Y);
    minY = std::max(minY, 0);
    maxY = std::min(maxY, dest.Height - 1);
    // Interior: integer points of each row, winding rule, a span's right end excluded.
    std::vector<std::pair<double, int>> cross;
    for (int32_t y = minY; y <= maxY; ++y) {
        cross.clear();
        for (size_t i = 0; i < n; ++i) {
            const TPoint& a = points[i];
            // The last point is joined to the first, so the caller need not repeat it.
            const TPoint& b = points[(i + 1) % n];
            if (a.Y == b.Y) continue;
            bool down = a.Y < b.Y;
            const TPoint& lo = down ? a : b;
            const TPoint& hi = down ? b : a;
            // The lower end of an edge is excluded, so a vertex shared by two edges running on
            // downward is counted once, not twice. Horizontal edges cross no row and were skipped
            // above, which also avoids a division by zero.
            if (y < lo.Y || y >= hi.Y) continue;
            double x = lo.X + (double(y) - lo.Y) * (double(hi.X) - lo.X) / (double(hi.Y) - lo.Y);
            cross.emplace_back(x, down ? 1 : -1);
        }
        std::sort(cross.begin(), cross.end());
        int winding = 0;
        for (size_t k = 0; k + 1 < cross.size(); ++k) {
            // Between two crossings the sum tells how often the outline winds around. For the
            // square 0,0 4,0 4,4 0,4 the crossings are 0 with -1 and 4 with +1, so columns 0 to 3
            // are filled. Parts wound twice in the same direction are filled too.
            winding += cross[k].second;
            // Held inside the surface's columns before the conversion: points may lie far outside.
            auto column = [&](double v) {
                // Rounding up makes the left end the first whole column at or after the crossing
                // and the right end exclusive: 1.5 to 4 fills columns 2 and 3.
                return static_cast<int32_t>(std::clamp(std::ceil(v), -1.0, double(dest.Width) + 1));
            };
            if (winding != 0) SpanRaw(dest, y, column(cross[k].first), column(cross[k + 1].first), value, 0);
        }
    }
}

void FillPolygonRaw(TDIB& dest, const std::vector<TPoint>& points, uint32_t value) {
    if (dest.GetEmpty() || points.empty()) return;
    // The region leaves out the bottom row and the right edge, row 4 and column 4 of a square from
    // 0 to 4; the pen below adds them.
    FillPolygonRegionRaw(dest, points, value);
    value &= DepthMask(dest.BitCount);
    size_t n = points.size();
    // The pen: every side, both ends.
    for (size_t i = 0; i < n; ++i) {
        const TPoint& a = points[i];
        const TPoint& b = points[(i + 1) % n];
        LinePixels(a.X, a.Y, b.X, b.Y, true,
                   [&](int32_t x, int32_t y) { SpanRaw(dest, y, x, x + 1, value, 0); });
    }
}

void InvertRectRaw(TDIB& dest, const TRect& rect) {
    if (dest.GetEmpty()) return;
    TRect r;
    if (!IntersectRect(r, rect, Rect(0, 0, dest.Width, dest.Height))) return;
    uint32_t mask = DepthMask(dest.BitCount);
    // XOR with all bits set flips the raw value, so a second call restores it. On an 8-bit surface
    // it is the index that flips, 3 becoming 252, not the colour.
    for (int32_t y = r.Top; y < r.Bottom; ++y)
        SpanRaw(dest, y, r.Left, r.Right, mask, 1);
}

void XorLineRaw(TDIB& dest, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t value) {
    if (dest.GetEmpty()) return;
    value &= DepthMask(dest.BitCount);
    // Drawing the same line with the same value once more brings the old pixels back.
    LinePixels(x0, y0, x1, y1, false, [&](int32_t x, int32_t y) { SpanRaw(dest, y, x, x + 1, value, 1); });
}

void FrameRectRaw(TDIB& dest, const TRect& rect, uint32_t value) {
    if (dest.GetEmpty() || rect.IsEmpty()) return;
    value &= DepthMask(dest.BitCount);
    SpanRaw(dest, rect.Top, rect.Left, rect.Right, value, 0);
    // In a frame one pixel high this is the top row again, which does no harm because the value is
    // set, not XORed.
    SpanRaw(dest, rect.Bottom - 1, rect.Left, rect.Right, value, 0);
    for (int32_t y = rect.Top + 1; y < rect.Bottom - 1; ++y) {
        SpanRaw(dest, y, rect.Left, rect.Left + 1, value, 0);
        SpanRaw(dest, y, rect.Right - 1, rect.Right, value, 0);
    }
}

void HalftoneStretch(TDIB& dest, const TRect& destRect, TDIBSurface& source, const TRect& sourceRect) {
    if (dest.GetEmpty() || source.GetEmpty() || dest.BitCount != 24 || destRect.IsEmpty() ||
        sourceRect.IsEmpty())
        return;
    TRect region;
    // Only the visible part is computed, but the cells are measured from destRect, so a partly
    // hidden picture keeps its scale.
    if (!IntersectRect(region, destRect, Rect(0, 0, dest.Width, dest.Height))) return;
    int64_t dw = destRect.Width(), dh = destRect.Height();
    int64_t sw = sourceRect.Width(), sh = sourceRect.Height();
    // The source cells of each destination column and row, held to the source.
    auto cell = [](int64_t k, int64_t d, int64_t s, int32_t origin, int32_t limit, int32_t& a, int32_t& b) {
        // Neighbouring cells share their borders, so shrinking misses no source pixel: 10 pixels
        // onto 4 give 0-2, 2-5, 5-7 and 7-10, ends excluded. Enlarging 2 onto 4 repeats the pixels
        // as 0, 0, 1, 1.
        int64_t lo = origin + k * s / d, hi = origin + (k + 1) * s / d;
        // Enlarged: the one source pixel the column falls in.
        if (hi <= lo) hi = lo + 1;
        // A cell wholly outside the source collapses to a = b; the loops skip it and leave the
        // destination as it was.
        a = static_cast<int32_t>(std::clamp<int64_t>(lo, 0, limit));
        b = static_cast<int32_t>(std::clamp<int64_t>(hi, 0, limit));
    };
    std::vector<int32_t> colA(static_cast<size_t>(region.Width())), colB(colA.size());
    for (int32_t x = region.Left; x < region.Right; ++x)
        cell(x - destRect.Left, dw, sw, sourceRect.Left, source.Width, colA[size_t(x - region.Left)],
             colB[size_t(x - region.Left)]);
    // The source rows of a destination row summed per column as blue, green, red.
    std::vector<uint32_t> sum(static_cast<size_t>(source.Width) * 3);
    const TColorTable& table = source.ImageColorTable();
    for (int32_t y = region.Top; y < region.Bottom; ++y) {
        int32_t ya, yb;
        cell(y - destRect.Top, dh, sh, sourceRect.Top, source.Height, ya, yb);
        if (ya >= yb) continue; // outside the source
        // The sums belong to one destination row and have to start afresh for the next.
        std::fill(sum.begin(), sum.end(), 0u);
        for (int32_t sy = ya; sy < yb; ++sy) {
            const uint8_t* row = source.GetScanLineReadOnly(sy);
            DispatchBits(source.BitCount, [&](auto pix) {
                using P = decltype(pix);
                for (int32_t x = 0; x < source.Width; ++x) {
                    uint32_t v = P::Get(row, x);
                    uint8_t r, g, b;
                    if constexpr (P::Bits <= 8) {
                        r = table[v].rgbRed, g = table[v].rgbGreen, b = table[v].rgbBlue;
                    } else {
                        source.PixelToRGB(v, r, g, b);
                    }
                    // Blue comes first so that the sums already stand in the byte order of a
                    // 24-bit pixel.
                    sum[size_t(x) * 3] += b;
                    sum[size_t(x) * 3 + 1] += g;
                    sum[size_t(x) * 3 + 2] += r;
                }
            });
        }
        uint8_t* out = dest.GetScanLine(y);
        int32_t rows = yb - ya;
        for (int32_t x = region.Left; x < region.Right; ++x) {
            int32_t a = colA[size_t(x - region.Left)], b = colB[size_t(x - region.Left)];
            if (a >= b) continue;
            uint32_t cnt = static_cast<uint32_t>((b - a) * rows);
            // 32 bits hold the sum of a cell of up to 16843009 pixels at full brightness.
            uint32_t acc[3] = {0, 0, 0};
            for (int32_t sx = a; sx < b; ++sx)
                for (int c = 0; c < 3; ++c)
                    acc[c] += sum[size_t(sx) * 3 + c];
            // The average is cut, not rounded: 255 and 0 give 127.
            for (int c = 0; c < 3; ++c)
                out[size_t(x) * 3 + c] = static_cast<uint8_t>(acc[c] / cnt);
        }
    }
}

} // namespace vell
