/*
 * Fills the part of a layer marked by a 1-bit mask. FillSelection is the entry: clear and colour
 * fills go straight to PaintThroughMask, while image fills load a pattern and its alpha through
 * LoadFillImage, reduce a copy of the mask to the paintable pixels and place the image as tiles,
 * bricks, a scatter or a nine-slice frame. The arrangements decide positions, and TImagePainter
 * cuts each placement to the mask and writes it. Layers with alpha are stamped with opacity and
 * the caller's done mask. Other layers receive raw pixel values, so the pattern must already have
 * the layer's depth.
 */
#include "document/FillEngine.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerKeys.h"
#include "platform/Clipboard.h"
#include "platform/Exceptions.h"
#include "platform/MathUtil.h"
#include "raster/PixelAccess.h"
#include "raster/SaveOption.h"
#include "services/ShellHooks.h"

namespace vell {

namespace {

// The leftmost pixel is the highest bit of its byte: x = 10 reads row[1] shifted right by 5. There
// is no range check, so x must lie within the row.
bool Bit(const uint8_t* row, int32_t x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// The bounding box of the set bits of a 1-bit mask; empty when none is set.
TRect MaskBounds(TDIB& mask) {
    // The box starts inside out, so the first set bit replaces every side through min and max, and
    // Left < Right at the end tells whether any bit was found.
    TRect box{mask.Width, mask.Height, 0, 0};
    for (int32_t y = 0; y < mask.Height; ++y) {
        const uint8_t* row = mask.GetScanLineReadOnly(y);
        const int32_t bytes = (mask.Width + 7) / 8;
        int32_t first = -1, last = -1;
        // Whole bytes are scanned first, so a blank row costs one test per byte. Single bits are
        // then examined inward from the outermost nonzero bytes.
        for (int32_t i = 0; i < bytes; ++i)
            if (row[i] != 0) {
                if (first < 0) first = i;
                last = i;
            }
        if (first < 0) continue;
        int32_t left = first * 8;
        while (left < mask.Width && !Bit(row, left))
            ++left;
        // The last byte may hold padding past the width. With Width 10 and last = 1 the search
        // starts at min(10, 16) - 1 = 9, the last real pixel.
        int32_t right = std::min(mask.Width, last * 8 + 8) - 1;
        while (right >= left && !Bit(row, right))
            --right;
        // A row whose nonzero bytes hold nothing but padding bits gets this far; left has then run
        // past right, and the row adds nothing to the box.
        if (left > right) continue;
        box.Left = std::min(box.Left, left);
        box.Right = std::max(box.Right, right + 1);
        box.Top = std::min(box.Top, y);
        // Rows are visited from the top down, so the last row with a set bit wins. Right and
        // Bottom are exclusive.
        box.Bottom = y + 1;
    }
    return box.Left < box.Right ? box : TRect{};
}

// Clears the bits over pixels the layer shows as transparent.
void ApplyPreserveTransparency(TCustomLayer& layer, TDIB& mask) {
    TDIBSurface* s = layer.GetSurface();
    const bool alpha = layer.HasAlpha();
    const TShownKeyTest key(layer);
    // With neither alpha nor an active key no pixel can be transparent, so the mask stays whole.
    if (!alpha && !key.Active()) return;
    const int32_t w = std::min(mask.Width, s->Width), h = std::min(mask.Height, s->Height);
    // The pixel format is chosen once, outside the loops, and P then reads pixels of that depth
    // without a test per pixel.
    DispatchBits(s->BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* bits = mask.GetScanLine(y);
            const uint8_t* row = alpha ? s->AlphaPlane->GetScanLineReadOnly(y) : s->GetScanLineReadOnly(y);
            for (int32_t x = 0; x < w; ++x) {
                // Only alpha 0 counts as transparent; a pixel with alpha 1 keeps its bit. When the
                // layer has alpha the key is not consulted.
                const bool clear = alpha ? row[x] == 0 : key.Match(P::Get(row, x));
                if (clear) TPix1::Set(bits, x, 0);
            }
        }
    });
}

// An 8-bit image whose values read as grey levels, so that resizing keeps them.
void MakeGreyTable(TDIB& image) {
    for (int32_t i = 0; i < 256; ++i)
        image.ColorTable[i] =
            TRGBQuad{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
    image.UpdatePalette();
}

// Draws placed images into one layer.
class TImagePainter {
public:
    // The surface, the work mask and the parameters are kept by reference and must outlive the
    // painter. The bounds must lie inside both mask and surface, because Draw addresses rows
    // within them without further checks.
    TImagePainter(TCustomLayer& layer, TDIB& work, const TRect& bounds, const TFillParams& params,
                  int32_t trans)
        : FSurface(*layer.GetSurface()), FAlpha(layer.HasAlpha()), FWork(work), FBounds(bounds),
          FParams(params), FTrans(trans) {}

    // Draws image (with its 8-bit alpha image) at x, y, cut to the area bounds and to clip.
    void Draw(TDIBSurface& image, TDIBSurface* alpha, int32_t x, int32_t y, const TRect& clip) {
        TRect r{x, y, x + image.Width, y + image.Height};
        // After both cuts, xx - x and yy - y are valid image coordinates even for a placement that
        // starts outside: with x = -5 and r.Left = 0 the first source column is 5.
        if (!IntersectRect(r, r, FBounds) || !IntersectRect(r, r, clip)) return;
        if (FAlpha) {
            // The cell mask has the full image size rather than the cut size, so its coordinates
            // match the image's. It is cleared for each placement because the previous one left
            // its bits there; pixels outside r stay 0 and are not stamped.
            FCell.SetSize(image.Width, image.Height, 1);
            std::memset(FCell.GetPBits(), 0, static_cast<size_t>(FCell.Size));
            for (int32_t yy = r.Top; yy < r.Bottom; ++yy) {
                const uint8_t* work = FWork.GetScanLineReadOnly(yy);
                uint8_t* cell = FCell.GetScanLine(yy - y);
                for (int32_t xx = r.Left; xx < r.Right; ++xx)
                    if (Bit(work, xx)) TPix1::Set(cell, xx - x, 1);
            }
            // The same done mask goes into every stamp of the fill, which lets overlapping
            // placements take account of pixels painted earlier.
            FSurface.StampMaskedAlpha(x, y, image, alpha, image.GetBounds(), FCell, FParams.DoneMask, 0, 0,
                                      FParams.Opacity, FParams.PreserveTransparency);
            return;
        }
        // Raw values are copied below without conversion, so an image of another depth is not
        // drawn at all.
        if (image.BitCount != FSurface.BitCount) return;
        const uint32_t key = static_cast<uint32_t>(FTrans);
        // Row addresses once per image: a placement is small, the per-row lookups would dominate.
        const uint8_t* workTop = FWork.GetTopPBitsReadOnly();
        const uint8_t* sourceTop = image.GetTopPBitsReadOnly();
        const uint8_t* alphaTop = alpha != nullptr ? alpha->GetTopPBitsReadOnly() : nullptr;
        uint8_t* destTop = FSurface.GetTopPBits();
        DispatchBits(FSurface.BitCount, [&](auto pix) {
            using P = decltype(pix);
            for (int32_t yy = r.Top; yy < r.Bottom; ++yy) {
                const uint8_t* work = workTop + yy * FWork.NextLine;
                const uint8_t* source = sourceTop + (yy - y) * image.NextLine;
                const uint8_t* a = alphaTop != nullptr ? alphaTop + (yy - y) * alpha->NextLine : nullptr;
                uint8_t* dest = destTop + yy * FSurface.NextLine;
                for (int32_t xx = r.Left; xx < r.Right; ++xx) {
                    if (!Bit(work, xx)) continue;
                    const int32_t sx = xx - x;
                    // A layer without alpha cannot hold partial coverage, so the image's alpha
                    // becomes a yes or no: 127 leaves the pixel alone, 128 replaces it completely.
                    if (a != nullptr && a[sx] < 128) continue;
                    const uint32_t v = P::Get(source, sx);
                    // The sign is tested first because -1 cast to unsigned is 0xFFFFFFFF, which
                    // can be a real 32-bit pixel value.
                    if (FTrans >= 0 && v == key) continue;
                    P::Set(dest, xx, v);
                }
            }
        });
    }
    void Draw(TDIBSurface& image, TDIBSurface* alpha, int32_t x, int32_t y) {
        Draw(image, alpha, x, y, FBounds);
    }

private:
    TDIBSurface& FSurface;
    bool FAlpha;
    TDIB& FWork;
    TRect FBounds;
    const TFillParams& FParams;
    // Raw pixel value to leave out, or -1 for none; it is used only on layers without alpha.
    int32_t FTrans;
    // Scratch mask in image coordinates, a member so that successive placements share one object.
    TDIB FCell;
};

struct TPlace {
    int32_t X, Y;
};

// Free scatter: positions at random, kept apart by a spacing box; the accepted boxes live in a grid of
// box-sized cells, so each candidate is tested against its neighbours only.
std::vector<TPlace> FreeScatter(const TRect& area, int32_t w, int32_t h, const TFillParams& p,
                                std::mt19937& rng, void* sender) {
    // With clipping, images may hang over the edge, so the area used for the count and the spacing
    // grows by half an image on each side.
    TRect range = area;
    if (p.Clipping) {
        range.Left -= w / 2;
        range.Right += w / 2;
        range.Top -= h / 2;
        range.Bottom += h / 2;
    }
    const double rangeArea = double(range.Width()) * range.Height();
    // Amount is a percentage of the number of images whose total area equals the range. Without
    // clipping, a 100 x 100 area, a 10 x 10 image and Amount 50 give 50 slots. At least one slot
    // is tried.
    const int64_t n = std::max<int64_t>(1, Round64(p.Amount / 100.0 * rangeArea / (double(w) * h)));
    const double f = double(h) / w;
    // The spacing box keeps the image's proportions and takes an equal share of the range. In the
    // example above g = sqrt(10000 / 50), about 14.1, so the box is 14 x 14. If a side rounds to
    // 0, the spacing test is dropped.
    const double g = std::sqrt(rangeArea / (double(n) * f));
    const int64_t boxW = Round64(g), boxH = Round64(f * g);
    const bool spaced = boxW > 0 && boxH > 0;
    // Uniform 0 .. k - 1 (k below 2^32 here: sides are at most 65535 plus an image).
    auto random = [&rng](int64_t k) {
        const uint64_t bound = static_cast<uint64_t>(std::max<int64_t>(1, k));
        // Scales a 32-bit random number by multiplying and keeping the high half: for k = 10 the
        // value 2^31 gives 5. A zero or negative k is raised to 1 above and gives 0.
        return static_cast<int64_t>((uint64_t(rng()) * bound) >> 32);
    };
    // Cells at least as large as the spacing box, so a candidate's box can only meet boxes of the 3 x 3
    // cells around it; for tiny boxes over huge areas the cells grow to keep the grid small.
    int64_t cellW = std::max<int64_t>(1, boxW), cellH = std::max<int64_t>(1, boxH);
    const int64_t spanW = int64_t(range.Width()) + 2 * w + 2, spanH = int64_t(range.Height()) + 2 * h + 2;
    const int64_t budget = std::max<int64_t>(n, 1 << 20) * 2;
    // Doubling both sides cuts the cell count to about a quarter per pass. The + 3 is the same
    // margin as in gridW and gridH, so the budget is tested against the real grid size.
    while ((spanW / cellW + 3) * (spanH / cellH + 3) > budget) {
        cellW *= 2;
        cellH *= 2;
    }
    // The origin lies more than an image outside the range, which keeps x - originX positive.
    // Integer division truncates towards zero and would otherwise merge the cells on both sides of
    // 0.
    const int64_t originX = int64_t(range.Left) - w - 1, originY = int64_t(range.Top) - h - 1;
    const int64_t gridW = spanW / cellW + 3, gridH = spanH / cellH + 3;
    // Accepted positions per cell: the first one in the cell itself (one memory access per neighbour in
    // the common case), further ones chained behind it.
    struct TLink {
        // Next is -2 for an unused cell, -1 at the end of a chain, and otherwise an index into
        // links.
        int32_t X, Y, Next;
    };
    constexpr int32_t EmptyCell = -2;
    std::vector<TLink> cells(spaced ? static_cast<size_t>(gridW * gridH) : 0, TLink{0, 0, EmptyCell});
    std::vector<TLink> links;
    auto cellOf = [&](int64_t x, int64_t y) {
        // One spare cell is added on the low side, and the clamp keeps the index inside the grid
        // for any position.
        const int64_t cx = std::clamp<int64_t>((x - originX) / cellW + 1, 0, gridW - 1);
        const int64_t cy = std::clamp<int64_t>((y - originY) / cellH + 1, 0, gridH - 1);
        return std::pair<int64_t, int64_t>{cx, cy};
    };

    std::vector<TPlace> placed;
    int64_t done = 0;
    int32_t failures = 0, lastPercent = -1;
    while (done < n) {
        const int32_t percent = static_cast<int32_t>(done * 100 / n);
        // Progress is sent only when the whole percentage changes, so a run of many thousand slots
        // makes about a hundred calls.
        if (percent != lastPercent) {
            DoProgress(sender, percent);
            lastPercent = percent;
        }
        int64_t x, y;
        if (p.Clipping) {
            // The draw covers the area's width plus one image, starting half an image to the left.
            // For an area 0 .. 100 and w = 10 that gives -5 .. 104, and the test below rejects 100
            // .. 104, where nothing would show.
            x = area.Left - Round64(w * 0.5) + random(int64_t(area.Right) + w - area.Left);
            y = area.Top - Round64(h * 0.5) + random(int64_t(area.Bottom) + h - area.Top);
        } else {
            x = area.Left + random(int64_t(area.Right) - area.Left - w);
            y = area.Top + random(int64_t(area.Bottom) - area.Top - h);
        }
        bool ok = x < area.Right && y < area.Bottom && x + w > area.Left && y + h > area.Top;
        // Without clipping the whole image must fit. An image larger than the area fails here each
        // time, and the list comes back empty once the slots are used up.
        if (ok && !p.Clipping)
            ok = x >= area.Left && y >= area.Top && x + w <= area.Right && y + h <= area.Bottom;
        if (ok && spaced) {
            const int64_t cx = x + w / 2, cy = y + h / 2;
            const auto [gx, gy] = cellOf(cx, cy);
            for (int64_t ny = std::max<int64_t>(0, gy - 1); ny <= std::min(gridH - 1, gy + 1) && ok; ++ny)
                for (int64_t nx = std::max<int64_t>(0, gx - 1); nx <= std::min(gridW - 1, gx + 1) && ok;
                     ++nx) {
                    const TLink& cell = cells[static_cast<size_t>(ny * gridW + nx)];
                    if (cell.Next == EmptyCell) continue;
                    const TLink* q = &cell;
                    for (;;) {
                        if (std::llabs(cx - q->X) < boxW && std::llabs(cy - q->Y) < boxH) {
                            ok = false;
                            break;
                        }
                        if (q->Next < 0) break;
                        // The pointer into links stays valid during the search because links grows
                        // only after a candidate has been accepted.
                        q = &links[static_cast<size_t>(q->Next)];
                    }
                }
        }
        if (ok) {
            placed.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y)});
            if (spaced) {
                const auto [gx, gy] = cellOf(x, y);
                TLink& cell = cells[static_cast<size_t>(gy * gridW + gx)];
                if (cell.Next == EmptyCell) {
                    cell = {static_cast<int32_t>(x), static_cast<int32_t>(y), -1};
                } else {
                    // The newest position takes the place in the cell and the former one moves to
                    // links, so insertion needs no walk to the end of the chain.
                    links.push_back(cell);
                    cell = {static_cast<int32_t>(x), static_cast<int32_t>(y),
                            static_cast<int32_t>(links.size() - 1)};
                }
            }
            ++done;
        } else if (++failures > 9) {
            // Every tenth rejection uses up a slot without placing anything, so the loop ends even
            // when no room is left. Rejections add up across accepted placements, and fewer than n
            // images may result.
            ++done;
            failures = 0;
        }
    }
    return placed;
}

// True when the layer shows nothing in rect.
bool LayerEmptyIn(TCustomLayer& layer, TRect rect) {
    TDIBSurface* s = layer.GetSurface();
    if (!IntersectRect(rect, rect, s->GetBounds())) return true;
    const bool alpha = layer.HasAlpha();
    const TShownKeyTest key(layer);
    // Without alpha or a key nothing distinguishes empty from drawn pixels; every rect then counts
    // as empty and EmptyCellsOnly excludes no cell.
    if (!alpha && !key.Active()) return true;
    bool empty = true;
    DispatchBits(s->BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int32_t y = rect.Top; y < rect.Bottom && empty; ++y) {
            const uint8_t* row = alpha ? s->AlphaPlane->GetScanLineReadOnly(y) : s->GetScanLineReadOnly(y);
            for (int32_t x = rect.Left; x < rect.Right; ++x)
                if (alpha ? row[x] > 0 : !key.Match(P::Get(row, x))) {
                    // The break leaves only the inner loop; the flag in the outer condition stops
                    // the remaining rows.
                    empty = false;
                    break;
                }
        }
    });
    return empty;
}

std::vector<TPlace> GridScatter(const TRect& area, int32_t w, int32_t h, const TFillParams& p,
                                TCustomLayer& layer, std::mt19937& rng) {
    const int32_t cw = std::max(1, p.CellWidth), ch = std::max(1, p.CellHeight);
    // Alignment 1 .. 9 reads like a 3 x 3 table, row by row: 6 gives column 2 and row 1, the right
    // edge at middle height. The value 0 must not arrive here; FillSelection sends it to
    // FreeScatter.
    const int32_t column = (p.Alignment - 1) % 3, row = (p.Alignment - 1) / 3;
    std::vector<TPlace> candidates;
    int64_t visited = 0;
    for (int32_t y = area.Top; y < area.Bottom; y += ch) {
        const int32_t cellH = std::min(ch, area.Bottom - y);
        // Without clipping, the cut-off cells at the bottom and right edges are left out entirely
        // and do not count as visited.
        if (!p.Clipping && cellH < ch) break;
        for (int32_t x = area.Left; x < area.Right; x += cw) {
            const int32_t cellW = std::min(cw, area.Right - x);
            if (!p.Clipping && cellW < cw) break;
            ++visited;
            // An image larger than its cell sticks out: centred in a 32-pixel cell, a 40-pixel
            // image starts 4 pixels before it.
            const int32_t px = column == 0 ? x : column == 1 ? x + (cw - w) / 2 : x + cw - w;
            const int32_t py = row == 0 ? y : row == 1 ? y + (ch - h) / 2 : y + ch - h;
            if (p.EmptyCellsOnly && !LayerEmptyIn(layer, TRect{px, py, px + cellW, py + cellH})) continue;
            candidates.push_back({px, py});
        }
    }
    // Amount applies to all visited cells, not to the empty ones alone. With 100 cells visited,
    // Amount 25 and 10 candidates, k is 25 and all 10 are taken.
    const int64_t k = std::max<int64_t>(1, Round64(double(visited) * p.Amount / 100.0));
    const size_t take = static_cast<size_t>(std::min<int64_t>(k, static_cast<int64_t>(candidates.size())));
    // A partial shuffle: each step swaps a random remaining candidate into place i, so the first
    // take entries are a random choice without repeats. take never exceeds the size, which keeps
    // the unsigned upper limit from wrapping.
    for (size_t i = 0; i < take; ++i) {
        const size_t j = i + std::uniform_int_distribution<size_t>(0, candidates.size() - 1 - i)(rng);
        std::swap(candidates[i], candidates[j]);
    }
    candidates.resize(take);
    return candidates;
}

// The piece of image and alpha inside rect, each a new surface (nullptr for an empty piece).
std::pair<std::unique_ptr<TDIBSurface>, std::unique_ptr<TDIBSurface>>
Piece(TDIBSurface& image, TDIBSurface& alpha, const TRect& rect) {
    if (rect.Width() <= 0 || rect.Height() <= 0) return {};
    auto a = image.CreateRectCopy(rect);
    auto b = alpha.CreateRectCopy(rect);
    a->SetSwappable(false);
    b->SetSwappable(false);
    a->FreeAlpha();
    return {std::move(a), std::move(b)};
}

void NineSlice(TImagePainter& painter, TDIBSurface& image, TDIBSurface& alpha, const TRect& area,
               const TFillParams& p, int32_t trans) {
    const int32_t W = image.Width, H = image.Height;
    // The left and top borders are served first and the opposite ones get what remains: W = 20
    // with borders 15 and 10 gives L = 15, R = 5 and no middle column.
    const int32_t L = std::clamp(p.BorderLeft, 0, W), R = std::clamp(p.BorderRight, 0, W - L);
    const int32_t T = std::clamp(p.BorderTop, 0, H), B = std::clamp(p.BorderBottom, 0, H - T);
    auto drawAt = [&](const TRect& source, int32_t x, int32_t y) {
        auto [piece, pieceAlpha] = Piece(image, alpha, source);
        if (piece) painter.Draw(*piece, pieceAlpha.get(), x, y);
    };
    // Corners: aligned to the area's corners; the bounds cut away their inner sides when the area is small.
    drawAt(TRect{0, 0, L, T}, area.Left, area.Top);
    drawAt(TRect{W - R, 0, W, T}, area.Right - R, area.Top);
    drawAt(TRect{0, H - B, L, H}, area.Left, area.Bottom - B);
    drawAt(TRect{W - R, H - B, W, H}, area.Right - R, area.Bottom - B);
    // Edges and centre over their strips.
    auto fill = [&](const TRect& source, const TRect& strip) {
        // Opposite borders wider than the area leave a negative strip: 20 pixels with L = R = 12
        // gives -4, and nothing is drawn between the corners.
        if (strip.Width() <= 0 || strip.Height() <= 0) return;
        auto [piece, pieceAlpha] = Piece(image, alpha, source);
        if (!piece) return;
        if (p.SliceMode == 1) {
            // Copies start at the strip's top left, and passing the strip as clip keeps the last
            // column and row from running over the neighbouring parts.
            for (int32_t y = strip.Top; y < strip.Bottom; y += piece->Height)
                for (int32_t x = strip.Left; x < strip.Right; x += piece->Width)
                    painter.Draw(*piece, pieceAlpha.get(), x, y, strip);
            return;
        }
        const int32_t depth = GetDIBColorDepth(*piece);
        piece->Resize(strip.Width(), strip.Height(), false, true, trans);
        // Resizing can change the depth. It has to be restored, since the painter skips images
        // whose depth differs from that of a layer without alpha.
        if (GetDIBColorDepth(*piece) != depth) piece->SetBitCount(depth);
        // The alpha piece must get exactly the same size, because the painter reads both pieces
        // with the same coordinates.
        pieceAlpha->ResizeEx(strip.Width(), strip.Height(), false, true, -1, true, true);
        painter.Draw(*piece, pieceAlpha.get(), strip.Left, strip.Top);
    };
    // For a 30 x 30 image with borders of 10 and an area of 100 x 60, the side strips are 10 x 40,
    // the top and bottom strips 80 x 10 and the centre 80 x 40.
    fill(TRect{0, T, L, H - B}, TRect{area.Left, area.Top + T, area.Left + L, area.Bottom - B});
    fill(TRect{W - R, T, W, H - B}, TRect{area.Right - R, area.Top + T, area.Right, area.Bottom - B});
    fill(TRect{L, 0, W - R, T}, TRect{area.Left + L, area.Top, area.Right - R, area.Top + T});
    fill(TRect{L, H - B, W - R, H}, TRect{area.Left + L, area.Bottom - B, area.Right - R, area.Bottom});
    fill(TRect{L, T, W - R, H - B}, TRect{area.Left + L, area.Top + T, area.Right - R, area.Bottom - B});
}

// Resets the progress bar on every way out.
struct TProgressReset {
    void* Sender;
    ~TProgressReset() { DoProgress(Sender, 0); }
};

} // namespace

std::unique_ptr<TDIBSurface> ScratchSurface() {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    return s;
}

void ClearOutsideTiledMask(TDIB& mask, TDIB& tileMask) {
    // An empty tile leaves the mask unchanged, and the modulo below never divides by zero.
    if (tileMask.Width <= 0 || tileMask.Height <= 0) return;
    for (int32_t y = 0; y < mask.Height; ++y) {
        uint8_t* row = mask.GetScanLine(y);
        const uint8_t* m = tileMask.GetScanLineReadOnly(y % tileMask.Height);
        for (int32_t x = 0; x < mask.Width; ++x)
            if (!Bit(m, x % tileMask.Width)) TPix1::Set(row, x, 0);
    }
}

void TFastLayerList::TakePaletteFromFirstLayer() {
    // Deeper formats store colours directly. Up to 8 bits the pixels are palette indices, so the
    // composite needs the first layer's table to show the same colours.
    if (GetBpp() > 8 || Count() == 0) return;
    TDIBSurface* first = GetLayer(0)->GetSurface();
    if (first == nullptr) return;
    Composite->Surface->ColorTable = first->ColorTable;
    Composite->Surface->UpdatePalette();
    SpreadPalette();
}

bool LoadFillDocument(TFrameList& doc, uint8_t content, const std::string& fileName, bool* fromLayerBlock) {
    if (fromLayerBlock != nullptr) *fromLayerBlock = false;
    TFrame& frame = *doc.AddFrame(false);
    TFastLayerList& stack = *frame.Layers;
    if (content == fcFile) {
        TSaveOption options{};
        stack.LoadFromFile(fileName, options, true);
    } else {
        // The paste needs a layer to land in, so one is added if the new frame has none.
        if (stack.Count() == 0) stack.AddLayer(true, false);
        TCustomLayer& first = *stack.GetLayer(0);
        if (ClipboardHasFormat(ClipFormatLayer)) {
            auto alpha = ScratchSurface();
            // A layer block that fails to load raises an error rather than falling back to the
            // bitmap, whereas a failed bitmap paste just reports that there is no pattern.
            if (!first.PasteFromLayerClipboard(alpha.get())) throw EVellError("Cannot load image");
            if (fromLayerBlock != nullptr) *fromLayerBlock = true;
        } else if (!first.PasteDIB()) {
            return false;
        }
        // The stack takes the pasted layer's size and depth.
        TDIBSurface& pasted = *first.GetSurface();
        stack.Composite->SetSize(pasted.Width, pasted.Height, GetDIBColorDepth(pasted));
        stack.Selection->SetSize(pasted.Width, pasted.Height, 1);
    }
    if (stack.Count() == 0 || stack.GetWidth() <= 0 || stack.GetHeight() <= 0) return false;
    // The palette has to be in place before Refresh composes the layers into the composite.
    stack.TakePaletteFromFirstLayer();
    stack.Refresh();
    return true;
}

void LoadFillImage(std::unique_ptr<TDIBSurface>& image, std::unique_ptr<TDIBSurface>& alphaImage,
                   uint8_t content, int32_t& transColor, const std::string& fileName, TCustomLayer& layer) {
    // Outputs are reset first, so an early return leaves both images null and no transparent
    // colour, which the caller takes as nothing to draw.
    image.reset();
    alphaImage.reset();
    transColor = -1;
    // The document lives only for this call, so everything handed out is copied from it.
    TFrameList doc;
    bool fromLayerBlock = false;
    if (!LoadFillDocument(doc, content, fileName, &fromLayerBlock)) return;
    TFrame& frame = *doc.GetFrameRaw(0);
    TFastLayerList& stack = *frame.Layers;

    TCustomLayer& first = *stack.GetLayer(0);
    const int32_t depth = layer.GetBpp(), docDepth = stack.GetBpp();
    TDIBSurface& composite = *stack.Composite->Surface;
    image = ScratchSurface();
    transColor = KeyShownBy(first);
    // At equal depth above 8 bits, clipboard content is taken from the pasted layer itself rather
    // than from the composite.
    if (content == fcClipboard && depth == docDepth && depth > 8) {
        image->CopyFrom(*first.GetSurface());
    } else if (depth == docDepth && depth > 8) {
        image->CopyFrom(composite);
    } else {
        // Depths up to 8 bits come here even when they match, because the same index can mean
        // different colours in two palettes. The layer's table is installed before the conversion.
        TDIBSurface* target = layer.GetSurface();
        image->SetSize(stack.GetWidth(), stack.GetHeight(), depth);
        image->ColorTable = target->ColorTable;
        image->UpdatePalette();
        image->DrawConverted(0, 0, composite, -1);
        // The transparent colour follows the image into its new depth.
        if (transColor >= 0) {
            uint8_t r, g, b;
            composite.PixelToRGB(static_cast<uint32_t>(transColor), r, g, b);
            transColor = static_cast<int32_t>(image->RGBToPixel(r, g, b));
        }
    }
    // Alpha is looked for in order: the plane of the layer block, the plane copied along with the
    // image, then a fresh rendering of the frame. If none has one, alphaImage stays null and
    // FillSelection treats the image as opaque.
    if (fromLayerBlock && first.HasAlpha()) {
        alphaImage = ScratchSurface();
        alphaImage->CopyFrom(*first.GetSurface()->AlphaPlane);
    } else if (image->AlphaPlane) {
        alphaImage = ScratchSurface();
        alphaImage->CopyFrom(*image->AlphaPlane);
    } else {
        TDIBSurface rendered;
        rendered.SetSwappable(false);
        frame.RenderTo(rendered);
        if (rendered.AlphaPlane) {
            alphaImage = ScratchSurface();
            alphaImage->CopyFrom(*rendered.AlphaPlane);
        }
    }
    // From here on alpha travels as a separate image; the plane can be dropped only after the copy
    // above has been made.
    image->FreeAlpha();
}

// On a layer with alpha, mode 0 stamps the pattern, 1 erases alpha and any other value sets it,
// the last two ignoring the pattern. A layer without alpha gets the plain pattern whatever the
// mode, and opacity plays no part.
void TCustomLayer::PaintThroughMask(TDIB& pattern, bool preserveTransparency, uint8_t alphaMode,
                                    int32_t opacity, TDIB* doneMask, TDIB& areaMask) {
    TDIBSurface* s = GetSurface();
    if (s == nullptr || s->GetEmpty()) return;
    if (!HasAlpha()) {
        s->FillMaskWithPattern(0, 0, areaMask, pattern);
    } else if (alphaMode == 0) {
        s->StampPattern(0, 0, areaMask, pattern, nullptr, doneMask, opacity, preserveTransparency);
    } else if (alphaMode == 1) {
        s->EraseAlphaMasked(0, 0, s->Width, s->Height, &areaMask, doneMask, 0, 0, opacity);
    } else {
        s->SetAlphaMasked(0, 0, s->Width, s->Height, &areaMask, 0, 0, opacity);
    }
    SetChanged();
}

void TCustomLayer::FillSelection(const TFillParams& p) {
    TDIBSurface* s = GetSurface();
    if (s == nullptr || s->GetEmpty() || p.AreaMask == nullptr || p.AreaMask->BitCount != 1) return;
    // Declared before any loading, so the destructor also runs when LoadFillImage throws.
    TProgressReset reset{this};
    TDIB& areaMask = *p.AreaMask;

    if (p.Content == fcClear) {
        // The surface merely fills the pattern parameter, which mode 1 does not read. A layer
        // without alpha is left unchanged.
        if (HasAlpha()) PaintThroughMask(*s, false, 1, p.Opacity, p.DoneMask, areaMask);
        return;
    }
    if (p.Content == fcColor) {
        if (p.ColorPattern == nullptr) return;
        TDIB work;
        // The reductions below work on a copy, so the caller's area mask stays as it was.
        work.Assign(&areaMask);
        if (p.ColorPattern->TileMask) ClearOutsideTiledMask(work, *p.ColorPattern->TileMask);
        if (p.PreserveTransparency) ApplyPreserveTransparency(*this, work);
        PaintThroughMask(*p.ColorPattern, p.PreserveTransparency, 0, p.Opacity, p.DoneMask, work);
        return;
    }

    // An empty selection ends here, before the cost of loading a file or reading the clipboard.
    if (MaskBounds(areaMask).IsEmpty()) return;
    if (p.Content == fcFile && !std::filesystem::exists(p.FileName)) return;
    std::unique_ptr<TDIBSurface> image, alpha;
    int32_t trans = -1;
    LoadFillImage(image, alpha, p.Content, trans, p.FileName, *this);
    if (!image || image->GetEmpty()) return;
    const int32_t W = image->Width, H = image->Height;
    if (!alpha) {
        alpha = ScratchSurface();
        alpha->SetSize(W, H, 8);
        // A missing alpha image becomes a fully opaque one, so NineSlice can rely on having one.
        std::memset(alpha->GetPBits(), 255, static_cast<size_t>(alpha->Size));
    }
    MakeGreyTable(*alpha);
    // Without alpha in effect the image's transparent colour is left out as well (the painter keys it).
    const int32_t drawTrans = HasAlpha() ? -1 : trans;

    // The step from one image to the next must stay at least 1 or the loops in periodic would
    // never advance: W = 10 with spacing -50 becomes -9, a step of 1.
    const int32_t columnSpacing = std::max(p.ColumnSpacing, 1 - W);
    const int32_t rowSpacing = std::max(p.RowSpacing, 1 - H);
    TDIB work;
    work.Assign(&areaMask);
    if (p.PreserveTransparency) ApplyPreserveTransparency(*this, work);
    // Measured after the transparent pixels are gone, so every arrangement is anchored to what can
    // really be painted, which may be smaller than the selection.
    const TRect bounds = MaskBounds(work);
    if (bounds.IsEmpty()) return;
    TImagePainter painter(*this, work, bounds, p, drawTrans);

    auto periodic = [&](bool brick) {
        const int64_t periodX = int64_t(W + columnSpacing) * (brick ? 2 : 1);
        // Bricks repeat after two rows. With a row step of 20, an offset of 20 must stay distinct
        // from 0, because it changes which rows are shifted.
        const int64_t periodY = int64_t(H + rowSpacing) * (brick ? 2 : 1);
        int64_t offsetX = p.OffsetX % periodX, offsetY = p.OffsetY % periodY;
        // Brings the offset into the range -period + 1 .. 0, so the first image starts at or
        // before the edge and leaves no gap: period 40 turns 50 into 10 and then -30.
        if (offsetX > 0) offsetX -= periodX;
        if (offsetY > 0) offsetY -= periodY;
        // Odd rows move left by half a step, again to avoid a gap at the left edge: W = 30 with
        // spacing 4 gives -17. Negative spacing is ignored here.
        const int32_t shift = -((std::max(0, columnSpacing) + W) / 2);
        int32_t rowIndex = 0;
        for (int64_t y = bounds.Top + offsetY; y < bounds.Bottom; y += H + rowSpacing, ++rowIndex) {
            const int64_t rowShift = brick && (rowIndex % 2 == 1) ? shift : 0;
            for (int64_t x = bounds.Left + offsetX + rowShift; x < bounds.Right; x += W + columnSpacing) {
                const bool meets = x + W > bounds.Left && y + H > bounds.Top;
                const bool inside =
                    x >= bounds.Left && y >= bounds.Top && x + W <= bounds.Right && y + H <= bounds.Bottom;
                if (meets && (p.Clipping || inside))
                    painter.Draw(*image, alpha.get(), static_cast<int32_t>(x), static_cast<int32_t>(y));
            }
        }
    };

    switch (p.Arrangement) {
    case faTile:
        periodic(false);
        break;
    case faBrick:
        periodic(true);
        break;
    case faRandom: {
        // A nonzero seed repeats the free scatter exactly. The grid scatter also depends on
        // uniform_int_distribution, whose results can differ between standard libraries.
        std::mt19937 rng(p.RandomSeed != 0 ? p.RandomSeed : std::random_device{}());
        const std::vector<TPlace> places = p.Alignment == 0 ? FreeScatter(bounds, W, H, p, rng, this)
                                                            : GridScatter(bounds, W, H, p, *this, rng);
        // All positions are known before the first image is drawn, so the emptiness test in
        // GridScatter sees the layer as it was before this fill.
        for (const TPlace& place : places)
            painter.Draw(*image, alpha.get(), place.X, place.Y);
        break;
    }
    case faNineSlice:
        NineSlice(painter, *image, *alpha, bounds, p, trans);
        break;
    default:
        break;
    }
    SetChanged();
}

} // namespace vell
