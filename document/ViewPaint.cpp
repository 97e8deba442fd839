// The frame view: the composite (or overlay) stretched into the view buffer with onion skin, grids and
// the selection outline.
#include "document/ViewPaint.h"

#include <algorithm>
#include <cstring>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/RasterShapes.h"
#include "raster/Blit.h"
#include "raster/Mask.h"
#include "raster/PixelAccess.h"
#include "services/Settings.h"

namespace vell {

namespace {

// The two colours of a dotted line as raw values of the target; a missing colour leaves pixels alone.
struct TDots {
    uint32_t Raw[2] = {0, 0};
    bool Has[2] = {false, false};
    TDots(TDIBSurface& target, int32_t color1, int32_t color2) {
        int32_t colors[2] = {color1, color2};
        for (int i = 0; i < 2; ++i) {
            // A negative colour counts as missing, so ColorToPixel is asked only for real colours
            // and Put skips the pixels of the missing one.
            Has[i] = colors[i] >= 0;
            Raw[i] = Has[i] ? target.ColorToPixel(colors[i]) : 0;
        }
    }
    // Pixel (x, y) of the row: colour 1 where x + y is even.
    void Put(TDIBSurface& target, uint8_t* row, int32_t x, int32_t y) const {
        // The parity comes from target coordinates, not from the start of the line, so crossing or
        // clipped lines agree on every shared pixel: (3, 5) is even and takes colour 1 from either
        // direction.
        int i = (x + y) & 1;
        if (!Has[i]) return;
        if (row != nullptr)
            TPix24::Set(row, x, Raw[i]);
        else
            target.SetPixel(x, y, Raw[i]);
    }
};

// The row for direct writes at 24 bits, else nullptr (SetPixel).
uint8_t* DotRow(TDIBSurface& target, int32_t y) {
    // A null result is a valid answer that sends Put through SetPixel, so callers pass it on
    // unchecked.
    return target.BitCount == 24 ? target.GetScanLine(y) : nullptr;
}

} // namespace

void DrawDottedHLine(TDIBSurface& target, int32_t x, int32_t y, int32_t width, int32_t color1,
                     int32_t color2) {
    if (y < 0 || y >= target.Height) return;
    TDots d(target, color1, color2);
    uint8_t* row = DotRow(target, y);
    // The sum is made in 64 bits because x + width may pass the 32-bit range. A width of 0 or less
    // leaves the loop empty.
    int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t(x) + width, target.Width));
    for (int32_t px = std::max(x, 0); px < x1; ++px)
        d.Put(target, row, px, y);
}

void DrawDottedVLine(TDIBSurface& target, int32_t x, int32_t y, int32_t height, int32_t color1,
                     int32_t color2) {
    if (x < 0 || x >= target.Width) return;
    TDots d(target, color1, color2);
    int32_t y1 = static_cast<int32_t>(std::min<int64_t>(int64_t(y) + height, target.Height));
    // The row address is fetched anew for each pixel, which is acceptable for a single line;
    // several lines go through DrawDottedVLines.
    for (int32_t py = std::max(y, 0); py < y1; ++py)
        d.Put(target, DotRow(target, py), x, py);
}

namespace {

// Several vertical dotted lines, row by row (one row address per row, not per pixel).
void DrawDottedVLines(TDIBSurface& target, const std::vector<int32_t>& xs, int32_t y, int32_t height,
                      int32_t color1, int32_t color2) {
    TDots d(target, color1, color2);
    int32_t y1 = static_cast<int32_t>(std::min<int64_t>(int64_t(y) + height, target.Height));
    for (int32_t py = std::max(y, 0); py < y1; ++py) {
        uint8_t* row = DotRow(target, py);
        for (int32_t x : xs)
            if (x >= 0 && x < target.Width) d.Put(target, row, x, py);
    }
}

} // namespace

void DrawPixelGrid(TDIBSurface& target, int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight,
                   int32_t step, int32_t color1, int32_t color2) {
    // Besides dropping a grid that would cover every pixel, this keeps the loops below finite: a
    // step of 0 would never advance them.
    if (step <= 1) return;
    // The 64-bit counter lets the last addition of step pass the 32-bit range without wrapping
    // back into the area.
    for (int64_t y = destY; y < int64_t(destY) + destHeight; y += step)
        DrawDottedHLine(target, destX, static_cast<int32_t>(y), destWidth, color1, color2);
    // The columns are collected first so that the vertical lines can be painted in one pass over
    // the rows.
    std::vector<int32_t> xs;
    for (int64_t x = destX; x < int64_t(destX) + destWidth; x += step)
        xs.push_back(static_cast<int32_t>(x));
    DrawDottedVLines(target, xs, destY, destHeight, color1, color2);
}

namespace {

// Target positions of a custom grid's lines along one axis.
template <typename F>
void GridLines(int32_t start, int32_t cell, int32_t source, int32_t zoom, int32_t dest, int32_t extent,
               F&& line) {
    // The step stays fractional: a cell of 5 at zoom 150 is 7.5 target pixels, and with dest 0 and
    // phase 0 the lines fall at 0, 7, 15 and 22.
    double step = double(cell) * zoom / 100.0;
    if (step <= 1) return;
    // The phase is the distance in image pixels from the first one shown to the first line. With
    // start 2, cell 8 and source 5 it is 8 - 3 % 8 = 5, a line at image pixel 10.
    int64_t phase = source < start ? int64_t(start) - source : cell - ((int64_t(source) - start) % cell);
    // When source lies exactly on a line the remainder is 0 and the phase comes out as a full
    // cell; without this the line at the edge would be skipped.
    if (phase == cell) phase = 0;
    double first = double(zoom) * phase / 100.0 + dest;
    for (int64_t k = 0;; ++k) {
        // Each position is computed from k instead of adding step to the previous one, so rounding
        // errors do not build up across a wide view.
        auto pos = static_cast<int64_t>(first + k * step);
        // This is the loop's only exit. It is reached because the check above guarantees a step
        // greater than 1.
        if (pos >= int64_t(dest) + extent) break;
        line(static_cast<int32_t>(pos));
    }
}

} // namespace

void DrawCustomGrid(TDIBSurface& target, const TViewGrid& grid, int32_t color1, int32_t color2, int32_t zoom,
                    int32_t sourceX, int32_t sourceY, int32_t destX, int32_t destY, int32_t destWidth,
                    int32_t destHeight) {
    if (color1 < 0 && color2 < 0) return;
    // A cell side of 0 means no lines along that axis (a grid of columns or of rows only).
    if (grid.GridX >= 1) {
        std::vector<int32_t> xs;
        GridLines(grid.StartX, grid.GridX, sourceX, zoom, destX, destWidth,
                  [&](int32_t x) { xs.push_back(x); });
        DrawDottedVLines(target, xs, destY, destHeight, color1, color2);
    }
    if (grid.GridY >= 1)
        GridLines(grid.StartY, grid.GridY, sourceY, zoom, destY, destHeight,
                  [&](int32_t y) { DrawDottedHLine(target, destX, y, destWidth, color1, color2); });
}

namespace {

// Nearest-neighbour stretch into a 24-bit view from a 24-bit, 32-bit or paletted source, with the
// stretch family's mapping (column k takes left + (k * step) >> 16, step = (extent << 16) div
// destination extent). Destination rows that take the same source row are copied whole, which is
// what makes large zooms cheap. False when the formats need the general path.
bool FastStretchView(TDIBSurface& target, const TRect& destRect, TDIBSurface& source,
                     const TRect& sourceRect) {
    // Returning false must happen before any pixel is written, since StretchView then runs the
    // general stretch over the same rectangle.
    int32_t bits = source.BitCount;
    if (target.BitCount != 24 || (bits != 24 && bits != 32 && bits != 8 && bits != 4 && bits != 1))
        return false;
    // The loop below writes rows directly and never looks at a clip rectangle, so a surface that
    // has one takes the general path.
    if (!target.ClipRect.IsEmpty() || !source.ClipRect.IsEmpty()) return false;
    TRect region;
    // True means the work is done, here because no part of the destination is on the target. It
    // also keeps the divisions by dw and dh below away from zero extents.
    if (!IntersectRect(region, destRect, target.GetBounds())) return true;
    // Exact integer ratios: a truncated fixed-point step drifts a pixel early at zooms such as 300 %.
    const int64_t sw = sourceRect.Width(), dw = destRect.Width();
    const int64_t sh = sourceRect.Height(), dh = destRect.Height();
    // For 100 source columns on 300 destination columns, offsets 0 to 2 give column 0 and offset 3
    // gives 300 / 300 = 1. A 16-bit fixed-point step of 21845 would give 65535 >> 16 = 0 there.
    auto sourceCol = [&](int32_t x) { return sourceRect.Left + int64_t(x - destRect.Left) * sw / dw; };
    auto sourceRow = [&](int32_t y) { return sourceRect.Top + int64_t(y - destRect.Top) * sh / dh; };
    // Only destination columns whose source column lies inside the source are drawn.
    int32_t x0 = region.Left, x1 = region.Right;
    // The mapping never decreases from left to right, so trimming the two ends is enough to make
    // every remaining column valid.
    while (x0 < x1 && (sourceCol(x0) < 0 || sourceCol(x0) >= source.Width))
        ++x0;
    while (x1 > x0 && (sourceCol(x1 - 1) < 0 || sourceCol(x1 - 1) >= source.Width))
        --x1;
    if (x0 >= x1) return true;
    // The column mapping is the same for every row, so its divisions are done once here.
    std::vector<int32_t> cols(size_t(x1 - x0));
    for (int32_t x = x0; x < x1; ++x)
        cols[size_t(x - x0)] = static_cast<int32_t>(sourceCol(x));
    const TColorTable& table = source.ImageColorTable();
    // Points at the last row written in the target itself, not at source data, so a repeated row
    // is copied after conversion.
    uint8_t* previous = nullptr;
    int64_t previousRow = -1;
    size_t bytes = size_t(x1 - x0) * 3;
    for (int32_t y = region.Top; y < region.Bottom; ++y) {
        int64_t sy = sourceRow(y);
        // Rows outside the source are skipped, and the target keeps what it held there, as it does
        // for the trimmed columns.
        if (sy < 0 || sy >= source.Height) continue;
        uint8_t* out = target.GetScanLine(y) + size_t(x0) * 3;
        // At zoom 400 four target rows share a source row: the first is converted and the other
        // three are copied.
        if (sy == previousRow) {
            std::memcpy(out, previous, bytes);
        } else {
            const uint8_t* in = source.GetScanLineReadOnly(static_cast<int32_t>(sy));
            // With equal widths the columns are consecutive, so one copy starting at the first
            // column replaces the per-pixel loop.
            if (bits == 24 && sw == dw) {
                std::memcpy(out, in + size_t(cols[0]) * 3, bytes); // 1:1 across
                // The continue below bypasses the common bookkeeping at the end of the loop, so
                // the finished row is recorded here.
                previous = out;
                previousRow = sy;
                continue;
            }
            // The pixel format is resolved once per row, which leaves the inner loop free of a
            // depth test per pixel.
            DispatchBits(bits, [&](auto pix) {
                using P = decltype(pix);
                for (size_t i = 0; i < cols.size(); ++i) {
                    uint32_t v = P::Get(in, cols[i]);
                    uint8_t* o = out + i * 3;
                    // Up to 8 bits the value is an index into the source's colour table; above
                    // that it holds the colour itself, blue in the low byte, and the fourth byte
                    // of a 32-bit pixel is dropped.
                    if constexpr (P::Bits <= 8) {
                        o[0] = table[v].rgbBlue, o[1] = table[v].rgbGreen, o[2] = table[v].rgbRed;
                    } else {
                        o[0] = uint8_t(v), o[1] = uint8_t(v >> 8), o[2] = uint8_t(v >> 16);
                    }
                }
            });
        }
        previous = out;
        previousRow = sy;
    }
    return true;
}

} // namespace

void StretchView(TDIBSurface& target, const TRect& destRect, TDIBSurface& source, const TRect& sourceRect,
                 bool halftone) {
    if (halftone)
        HalftoneStretch(target, destRect, source, sourceRect);
    else if (!FastStretchView(target, destRect, source, sourceRect))
        source.StretchToDIB(target, destRect, sourceRect);
}

namespace {

// Converted copy of rect of source into the same place of a 24-bit buffer.
void CopyConverted(TDIBSurface& buffer, TDIBSurface& source, const TRect& rect) {
    StretchBltDIB(buffer, rect.Left, rect.Top, rect.Width(), rect.Height(), source, rect.Left, rect.Top,
                  rect.Width(), rect.Height());
}

// The bytes of rect's rows (whole bytes of a 1-bit surface) copied from one mask to another.
void CopyMaskBytes(TDIBSurface& dest, TDIBSurface& source, const TRect& rect) {
    // The range is rounded outwards: Left 5 and Right 17 copy bytes 0 to 2. Some pixels beside the
    // rectangle come along, so later steps must keep to the rectangle themselves.
    int32_t b0 = rect.Left / 8, b1 = (rect.Right + 7) / 8;
    for (int32_t y = rect.Top; y < rect.Bottom; ++y)
        std::memcpy(dest.GetScanLine(y) + b0, source.GetScanLineReadOnly(y) + b0, size_t(b1 - b0));
}

} // namespace

// Works on document-wide surfaces that survive between paints. The transparency mask is remade for
// DirtyRect, the neighbour images and masks when OnionDirty is set; the onion buffer is refilled
// on each paint, blended and then stretched to the target.
void TFastLayerList::PaintOnion(TDIBSurface& target, TDIBSurface& image, const TRect& destRect,
                                const TRect& sourceRect, bool halftone, int32_t prev, int32_t next) {
    TFrameList& doc = *Document;
    TFrame* frame = GetFrame();
    TRect frameRect = Rect(0, 0, GetWidth(), GetHeight());
    if (doc.OnionBuffer->Width != frameRect.Right || doc.OnionBuffer->Height != frameRect.Bottom) {
        // Freshly sized work surfaces hold nothing yet.
        doc.ResizeViewSurfaces();
        // Marking everything dirty makes the two blocks below rebuild the mask and the neighbours
        // in this same call.
        doc.DirtyRect = frameRect;
        doc.OnionDirty = true;
    }
    TRect r;
    if (!doc.DirtyRect.IsEmpty()) {
        // Only the changed part of the mask is remade; the rest is still valid from earlier
        // paints.
        if (IntersectRect(r, doc.DirtyRect, frameRect))
            MakeKeyMask(image, *doc.TransMask, r, frame->TransColor, true);
        doc.DirtyRect = {};
    }
    TRect src;
    if (!IntersectRect(src, sourceRect, frameRect)) return;
    // The buffer still holds the neighbours blended in by the last paint, so the shown part must
    // be restored from the image first, or they would build up.
    CopyConverted(*doc.OnionBuffer, image, src);
    int32_t neighbours[2] = {prev, next};
    // Nothing here compares prev and next with the frames cached before. Whoever changes the
    // neighbours, or which frames they are, has to set OnionDirty.
    if (doc.OnionDirty) {
        for (int k = 0; k < 2; ++k) {
            if (neighbours[k] < 0) continue;
            TFrame* nf = doc.GetFrameRaw(neighbours[k]);
            TFastLayerList& stack = *nf->Layers;
            // The neighbour's composite is read just below, so it has to be brought up to date
            // first.
            stack.Update();
            TDIBSurface& c = *stack.Composite->Surface;
            CopyConverted(*doc.NeighbourImages[size_t(k)], c, c.GetBounds());
            MakeKeyMask(c, *doc.NeighbourMasks[size_t(k)], c.GetBounds(), nf->TransColor, false);
        }
        doc.OnionDirty = false;
    }
    int32_t opacity = std::clamp(AppSettings.Onion, 0, 255);
    for (int k = 0; k < 2; ++k) {
        if (neighbours[k] < 0) continue;
        // Neighbours show only where this frame is transparent and they are not.
        CopyMaskBytes(*doc.WorkMask, *doc.TransMask, src);
        // The AND overwrites WorkMask, which is why it is copied afresh from TransMask for each
        // neighbour.
        AndMask(*doc.WorkMask, src, *doc.NeighbourMasks[size_t(k)]);
        // Pixels set in the preview mask are taken out, so no neighbour is blended over them.
        if (doc.PreviewMaskValid) AndNotMask(*doc.WorkMask, src, *doc.PreviewMask);
        doc.NeighbourImages[size_t(k)]->BlendMaskedInto(src.Left, src.Top, *doc.OnionBuffer, *doc.WorkMask,
                                                        src, opacity);
    }
    // The preview mask counts for one paint; it has to be marked valid again before the next one.
    doc.PreviewMaskValid = false;
    StretchView(target, destRect, *doc.OnionBuffer, sourceRect, halftone);
}

// Paints from bottom to top: the image with or without onion skin, the grids, then the selection
// outline. noExtras drops the onion skin and the outline but not the grids.
void TFastLayerList::PaintView(TDIBSurface& target, int32_t destX, int32_t destY, bool noExtras, int32_t zoom,
                               const TViewGridSet* gridSet, int32_t pixelGridStep, int32_t sourceX,
                               int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth,
                               int32_t destHeight) {
    Update();
    if (sourceWidth < 1 || sourceHeight < 1 || destWidth < 1 || destHeight < 1 || GetBpp() == 0) return;
    // Halftone is used only when the view shrinks the image, judged by width; at 1:1 and above
    // pixels stay sharp.
    bool halftone = AppSettings.Halftone && destWidth < sourceWidth;
    int32_t prev = -1, next = -1;
    TFrame* frame = GetFrame();
    // Onion skin shows through transparent pixels, so a frame without a transparent colour, or a
    // document with a single frame, has nothing to show.
    if (!noExtras && Document != nullptr && Document->OnionMode > 0 && frame != nullptr &&
        frame->TransColor >= 0 && Document->Count() > 1) {
        int32_t i = Document->IndexOfLayerList(this), count = Document->Count();
        if (Document->OnionMode & 1) {
            prev = i - 1;
            // On the first of 5 frames the previous one is frame 4 when looping, else there is
            // none.
            if (prev < 0) prev = AppSettings.OnionLoop ? count - 1 : -1;
        }
        if (Document->OnionMode & 2) {
            next = i + 1;
            if (next >= count) next = AppSettings.OnionLoop ? 0 : -1;
            // With two frames and looping both neighbours are the same frame, which would
            // otherwise be blended twice.
            if (next == prev) next = -1;
        }
    }
    TDIBSurface& image = Overlay ? *Overlay->Surface : *Composite->Surface;
    TRect destRect = Bounds(destX, destY, destWidth, destHeight);
    TRect sourceRect = Bounds(sourceX, sourceY, sourceWidth, sourceHeight);
    if (prev < 0 && next < 0)
        StretchView(target, destRect, image, sourceRect, halftone);
    else
        PaintOnion(target, image, destRect, sourceRect, halftone, prev, next);

    PaintGrids(target, destX, destY, zoom, gridSet, pixelGridStep, sourceX, sourceY, sourceWidth,
               sourceHeight, destWidth, destHeight);

    if (!noExtras && SelectionActive) {
        // The target and the view's geometry are kept so that StepMarchingAnts can redraw the
        // outline in the same place without a full paint.
        ViewTarget = &target;
        ViewParams = TViewParams{destX, destY, sourceX, sourceY, destWidth, destHeight, zoom};
        Selection->PaintOutline(target, false, ViewParams);
    }
}

void TFastLayerList::PaintGrids(TDIBSurface& target, int32_t destX, int32_t destY, int32_t zoom,
                                const TViewGridSet* gridSet, int32_t pixelGridStep, int32_t sourceX,
                                int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth,
                                int32_t destHeight) {
    // The grids cover the image area only.
    auto trim = [zoom](int32_t& source, int32_t& sourceExtent, int32_t& dest, int32_t& destExtent,
                       int32_t size) {
        // At zoom 200 a source of -10 with extent 100 becomes 0 with extent 90, and the
        // destination starts 20 pixels later and is 20 shorter.
        if (source < 0) {
            sourceExtent += source;
            int32_t shift = static_cast<int32_t>(int64_t(-source) * zoom / 100);
            dest += shift;
            destExtent -= shift;
            source = 0;
        }
        // With size 64, source 50 and extent 20, the excess is 6: 14 image pixels remain, at most
        // 28 target pixels at zoom 200. A source beyond the image leaves an extent of 0 or less,
        // which the check after the trims catches.
        if (int64_t(source) + sourceExtent > size) {
            int64_t excess = int64_t(source) + sourceExtent - size;
            sourceExtent -= static_cast<int32_t>(excess);
            destExtent = std::min<int64_t>(destExtent, int64_t(sourceExtent) * zoom / 100);
        }
    };
    trim(sourceX, sourceWidth, destX, destWidth, GetWidth());
    trim(sourceY, sourceHeight, destY, destHeight, GetHeight());
    if (sourceWidth < 1 || sourceHeight < 1 || destWidth < 1 || destHeight < 1) return;
    // A grid step of 1 image pixel is 8 target pixels at zoom 800 but 1 at zoom 100, where
    // DrawPixelGrid draws nothing.
    int32_t step = static_cast<int32_t>(int64_t(pixelGridStep) * zoom / 100);
    DrawPixelGrid(target, destX, destY, destWidth, destHeight, step, AppSettings.GridCol1,
                  AppSettings.GridCol2);
    // The pixel grid above does not depend on the custom grid set, so it is drawn before this
    // check.
    if (gridSet == nullptr || !gridSet->Visible) return;
    auto draw = [&](const TViewGrid& grid) {
        int32_t c1 = grid.OwnColors ? grid.Color1 : AppSettings.SnapCol1;
        int32_t c2 = grid.OwnColors ? grid.Color2 : AppSettings.SnapCol2;
        DrawCustomGrid(target, grid, c1, c2, zoom, sourceX, sourceY, destX, destY, destWidth, destHeight);
    };
    // Sub-grids come after the main grid, so their dots win where lines coincide.
    draw(gridSet->Main);
    for (const TViewGrid& sub : gridSet->SubGrids)
        draw(sub);
}

// Relies on ViewParams from the last PaintView that drew the outline, so such a paint must come
// first and the target must still show that view.
void TFastLayerList::StepMarchingAnts(TDIBSurface& target) {
    if (!SelectionActive) return;
    // Row 0 goes to the bottom: the stripes move up by one row.
    TDIBSurface& p = GetDashPattern();
    // Row 0 is saved because the first pass of the loop overwrites it. The pattern has 8 rows, so
    // after 8 steps it is back where it began.
    uint8_t first = p.GetScanLine(0)[0];
    for (int32_t y = 0; y < 7; ++y)
        p.GetScanLine(y)[0] = p.GetScanLine(y + 1)[0];
    p.GetScanLine(7)[0] = first;
    Selection->PaintOutline(target, true, ViewParams);
}

} // namespace vell
