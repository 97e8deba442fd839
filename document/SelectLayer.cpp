/*
 * Keeps a selection as a 1-bit mask on Surface, together with runs of boundary pixels in Edges
 * (left, right, top, bottom sides, in that order) and two rectangles. OrigBounds tells where the
 * runs were measured, while Bounds and Angle tell where the selection shows now. Mask edits change
 * bits first and then go through MaskChanged or SubtractLayerAt, which measure the runs and
 * rectangles anew and announce the change. Painting reads the runs rather than the mask, mapping
 * them from OrigBounds to the shown frame. Painting and hit testing take their handle positions
 * from the same HandlePoints, so what is drawn and what can be grabbed agree.
 */
#include "document/SelectLayer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/RasterShapes.h"
#include "raster/Blit.h"
#include "raster/PixelAccess.h"

namespace vell {

TSelectLayer::TSelectLayer(TFastLayerList* owner) : TFastLayer(owner) {}

// Index 0 is an unselected pixel and index 1 a selected one. The closing fill means that a resize
// drops the old mask, but the edge runs and rectangles are left for the caller to reset.
void TSelectLayer::SetSize(int32_t width, int32_t height, int32_t depth) {
    TCustomLayer::SetSize(width, height, depth);
    Surface->ColorTable[0] = TRGBQuad{0, 0, 0, 0};
    Surface->ColorTable[1] = TRGBQuad{255, 255, 255, 0};
    Surface->UpdatePalette();
    Surface->FillRect(Surface->GetBounds(), 0);
}

// Resets the layer without announcing anything; a caller that wants listeners told has to do it.
void TSelectLayer::Clear() {
    Surface->FillRect(Surface->GetBounds(), 0);
    ClearEdges();
    Bounds = {};
    // The mask has to match the owner's size and be 1 bit deep, since UpdateEdges and CombineAt do
    // nothing at other depths. SetSize clears what it makes, so the fill above need not be
    // repeated.
    if (Owner != nullptr && (Surface->Width != Owner->GetWidth() || Surface->Height != Owner->GetHeight() ||
                             Surface->BitCount != 1))
        SetSize(Owner->GetWidth(), Owner->GetHeight(), 1);
    Angle = 0;
    OutlineSuspended = false;
}

void TSelectLayer::ClearEdges() {
    for (auto& list : Edges)
        list.Clear();
}

// Without an owner or a document this is silent, so a detached layer can still be edited.
void TSelectLayer::FireChange() {
    if (Owner != nullptr && Owner->Document != nullptr)
        Owner->Document->Announce({TDocumentChangeKind::Selection, Owner->Document->IndexOfLayerList(Owner)});
}

// A rectangle's sides are known beforehand, so the runs are written directly instead of scanning
// the mask. For (10, 20, 30, 25) they are left (10, 20, 1, 5), right (29, 20, 1, 5), top (10, 20,
// 20, 1) and bottom (10, 24, 20, 1); the right and bottom runs sit one pixel inside because those
// coordinates are exclusive.
void TSelectLayer::SelectRect(const TRect& rect) {
    Surface->FillRect(Surface->GetBounds(), 0);
    Surface->FillRect(rect, 1);
    if (Owner != nullptr) Owner->SetSelectionActive(true);
    Bounds = rect;
    ClearEdges();
    int32_t w = rect.Width(), h = rect.Height();
    Edges[0].Add(rect.Left, rect.Top, 1, h);
    Edges[1].Add(rect.Right - 1, rect.Top, 1, h);
    Edges[2].Add(rect.Left, rect.Top, w, 1);
    Edges[3].Add(rect.Left, rect.Bottom - 1, w, 1);
    OrigBounds = Bounds;
    FireChange();
}

// To be called after the bits were changed. UpdateEdges writes straight into Bounds, and
// OrigBounds is set equal so that the new runs map one to one again. The selection is switched on
// here in any case; SubtractLayerAt does its own version because it may have to switch it off.
void TSelectLayer::MaskChanged() {
    if (Owner != nullptr) Owner->SetSelectionActive(true);
    UpdateEdges(Bounds);
    OrigBounds = Bounds;
    FireChange();
}

namespace {

// Calls run(x0, x1) for every maximal run of set bits (x0 .. x1 - 1) of a 1-bit row of width bits;
// whole bytes of zeros are skipped.
template <typename F> void ForRunsOfBits(const uint8_t* row, int32_t width, F&& run) {
    // First pixel of the run being followed, or -1 when there is none. It outlives the byte loop,
    // so a run that crosses bytes is reported once.
    int32_t start = -1;
    const int32_t bytes = (width + 7) / 8;
    for (int32_t b = 0; b < bytes; ++b) {
        const uint8_t v = row[b];
        const int32_t x0 = b * 8;
        // A zero byte may be skipped only while no run is open; otherwise the run must be closed
        // at the byte's first pixel.
        if (v == 0 && start < 0) continue;
        if (v == 0xFF && start >= 0 && x0 + 8 <= width) continue;
        for (int32_t x = x0; x < std::min(x0 + 8, width); ++x) {
            // The highest bit is the leftmost pixel. For the byte 0x3C at the row's start, pixels
            // 2 to 5 are set and the clear pixel 6 triggers run(2, 6).
            const bool set = (v >> (7 - (x - x0))) & 1;
            if (set && start < 0) {
                start = x;
            } else if (!set && start >= 0) {
                run(start, x);
                start = -1;
            }
        }
    }
    // A run that touches the right border meets no clear pixel, so it is closed here.
    if (start >= 0) run(start, width);
}

} // namespace

// Rebuilds the four lists in one pass from the top row down: vertical sides grow across rows,
// horizontal sides are found by comparing each row with its neighbours. The bounds argument may be
// the member Bounds itself, as MaskChanged passes it; nothing below reads the old value.
void TSelectLayer::UpdateEdges(TRect& bounds) {
    ClearEdges();
    const int32_t w = Surface->Width, h = Surface->Height;
    // Starts inside out so that the first set pixel wins each min and max. An empty mask leaves it
    // that way, which is how SubtractLayerAt learns that nothing is left.
    bounds = Rect(w, h, 0, 0);
    if (Surface->GetEmpty() || Surface->BitCount != 1) return;
    const int32_t bytes = (w + 7) / 8;
    // Per column: the vertical run of each side that reached the previous row (-1 none). A run is still
    // open when it ends on the row above, which its record tells.
    std::vector<int> openLeft(size_t(w), -1), openRight(size_t(w), -1);
    // Left sides at column 5 on rows 2, 3 and 4 become one record (5, 2, 1, 3). If the next one
    // comes on row 6, 2 + 3 is not 6, so a new record is started and replaces the old index. The
    // stored indices are those returned by Add, so the list must not be reordered during the pass.
    auto extend = [](TPosSizeList& list, std::vector<int>& open, int32_t x, int32_t y) {
        int idx = open[size_t(x)];
        if (idx >= 0) {
            const TPosSize p = list.GetItem(idx);
            if (p.Y + p.H == y) {
                list.SetHeight(idx, p.H + 1);
                return;
            }
        }
        open[size_t(x)] = list.Add(x, y, 1, 1);
    };
    const auto rowBytes = static_cast<size_t>(bytes);
    // The zero row stands in for the rows above the first and below the last, so selected pixels
    // at the surface's border get a top or bottom side too.
    std::vector<uint8_t> zero(rowBytes, 0), top(rowBytes), bottom(rowBytes);
    const uint8_t* prev = zero.data();
    for (int32_t y = 0; y < h; ++y) {
        // The pointers for three neighbouring rows are in use together, so reading one row must
        // not invalidate another.
        const uint8_t* cur = Surface->GetScanLineReadOnly(y);
        const uint8_t* next = y + 1 < h ? Surface->GetScanLineReadOnly(y + 1) : zero.data();
        // Left and right sides: where the row's runs start and end.
        ForRunsOfBits(cur, w, [&](int32_t x0, int32_t x1) {
            // The end x1 is exclusive, so the right side lies at x1 - 1. A run one pixel wide has
            // its left and right side on the same pixel.
            extend(Edges[0], openLeft, x0, y);
            extend(Edges[1], openRight, x1 - 1, y);
            bounds.Left = std::min(bounds.Left, x0);
            bounds.Right = std::max(bounds.Right, x1);
        });
        // Top and bottom sides: set pixels whose upper (lower) neighbour is clear, merged along the row.
        bool anyTop = false, anyBottom = false;
        for (int32_t b = 0; b < bytes; ++b) {
            // The padding bits after the last pixel are no pixels.
            const uint8_t valid = b + 1 < bytes ? 0xFF : static_cast<uint8_t>(0xFF << (8 * bytes - w));
            // Eight pixels are compared at once: with 01111000 below 00110000 the top sides are
            // 01001000, pixels 1 and 4. For a width of 13 the last byte's valid mask is 0xFF << 3,
            // or 0xF8, which keeps its five real pixels.
            top[size_t(b)] = static_cast<uint8_t>(cur[b] & ~prev[b] & valid);
            bottom[size_t(b)] = static_cast<uint8_t>(cur[b] & ~next[b] & valid);
            anyTop |= top[size_t(b)] != 0;
            anyBottom |= bottom[size_t(b)] != 0;
        }
        // The topmost selected row has a clear row above it and so yields top sides, which is why
        // testing only such rows is enough for bounds.Top. The same holds for the bottom.
        if (anyTop) {
            ForRunsOfBits(top.data(), w, [&](int32_t x0, int32_t x1) { Edges[2].Add(x0, y, x1 - x0, 1); });
            bounds.Top = std::min(bounds.Top, y);
        }
        if (anyBottom) {
            ForRunsOfBits(bottom.data(), w, [&](int32_t x0, int32_t x1) { Edges[3].Add(x0, y, x1 - x0, 1); });
            bounds.Bottom = std::max(bounds.Bottom, y + 1);
        }
        prev = cur;
    }
    // The horizontal runs in the order of a walk by columns: by starting column, then by row.
    for (int list : {2, 3}) {
        // A copy, because the list is emptied before it is refilled. The runs were added row by
        // row, so a stable sort on X alone leaves equal columns in row order.
        std::vector<TPosSize> runs = Edges[size_t(list)].Items();
        std::stable_sort(runs.begin(), runs.end(),
                         [](const TPosSize& a, const TPosSize& b) { return a.X < b.X; });
        Edges[size_t(list)].Clear();
        for (const TPosSize& r : runs)
            Edges[size_t(list)].Add(r.X, r.Y, r.W, r.H);
    }
}

// Draws the runs at their mask positions, without regard to Bounds or Angle. A second call with
// the same runs restores the target. A pixel in two lists, such as a corner, is inverted twice and
// ends up unchanged.
void TSelectLayer::Render(bool plain, TDIBSurface* target) {
    (void)plain;
    if (target == nullptr && Owner != nullptr) target = Owner->Composite->Surface.get();
    if (target == nullptr) return;
    // An XOR outline: every run inverted once.
    for (auto& list : Edges)
        for (const TPosSize& p : list.Items())
            InvertRectRaw(*target, Rect(p.X, p.Y, p.X + p.W, p.Y + p.H));
}

namespace {

// C++ division rounds towards zero, which would make the pixel steps uneven around the origin.
// Here -7 / 2 gives -4 instead of -3. The divisor must not be zero.
int64_t FloorDivide(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

} // namespace

// Draws the outline through dash, then the handles directly. The rectangles given to dash are in
// target pixels and may reach outside the target, so the callback has to clip. A text layer keeps
// its frame and corner handles even when the owner's outline is off.
template <typename Dash>
void TSelectLayer::PaintOutlineWith(TDIB& target, bool noHandles, const TViewParams& view, Dash&& dash) {
    if (Bounds.Left >= Bounds.Right || Owner == nullptr || target.GetEmpty()) return;
    bool hasText = Owner->HasTextLayer();
    if (!Owner->OutlineEnabled && !hasText) return;
    int64_t z = view.Zoom;
    // The edge runs lie where the mask was made (OrigBounds); the selection shows at Bounds, turned by
    // Angle about its centre and stretched to its size, wherever the float went since.
    if (!OrigBounds.IsEmpty() && !Bounds.IsEmpty() && !OutlineSuspended) {
        int32_t q = 0;
        // The count q indexes sideAfter and so has to be 0 to 3. Only at these angles do the runs
        // stay upright rectangles that can be mapped one by one.
        if (QuarterTurns(Angle, q)) {
            const int32_t w = OrigBounds.Width(), h = OrigBounds.Height();
            // The turned mask's size, and the rectangle it is shown in.
            const int32_t tw = q % 2 ? h : w, th = q % 2 ? w : h;
            TRect shown = Bounds;
            RotateRectBounds(shown, q * 90.0);
            // Pixel edge u (0 .. tw) of the turned mask on the target.
            auto viewX = [&](int64_t u) {
                // Stretch and zoom share a single division, so rounding happens once and
                // neighbouring runs meet at the same edge. With tw 10, shown.Left 5, shown width
                // 20, zoom 200 and no offsets, u = 3 gives (50 + 60) * 200 / 1000 = 22.
                return static_cast<int32_t>(
                    view.DestX + FloorDivide(((int64_t(shown.Left) - view.SourceX) * tw + u * shown.Width()) * z,
                                          int64_t(100) * tw));
            };
            auto viewY = [&](int64_t v) {
                return static_cast<int32_t>(
                    view.DestY + FloorDivide(((int64_t(shown.Top) - view.SourceY) * th + v * shown.Height()) * z,
                                          int64_t(100) * th));
            };
            // Which side of the turned mask each side becomes (left, right, top, bottom).
            static constexpr int32_t sideAfter[4][4] = {
                {0, 1, 2, 3}, {2, 3, 1, 0}, {1, 0, 3, 2}, {3, 2, 0, 1}};
            for (int side = 0; side < 4; ++side)
                for (const TPosSize& run : Edges[side].Items()) {
                    // The run's pixels relative to the mask, then turned clockwise q quarters.
                    int64_t u0 = int64_t(run.X) - OrigBounds.Left, u1 = u0 + run.W;
                    int64_t v0 = int64_t(run.Y) - OrigBounds.Top, v1 = v0 + run.H;
                    // One clockwise quarter turns (u, v) into (height - v, u), where height is
                    // that of the mask before this turn and so alternates between h and w. In a
                    // mask 10 wide and 4 high, the left run u 0 .. 1, v 0 .. 4 becomes u 0 .. 4, v
                    // 0 .. 1, a run along the top.
                    for (int32_t i = 0; i < q; ++i) {
                        const int64_t height = i % 2 ? w : h;
                        const int64_t nu0 = height - v1, nu1 = height - v0;
                        v0 = u0;
                        v1 = u1;
                        u0 = nu0;
                        u1 = nu1;
                    }
                    const int32_t x0 = viewX(u0), y0 = viewY(v0);
                    // When zoomed out, both edges of a run can fall on the same target pixel; the
                    // minimum of one pixel keeps it visible.
                    const int32_t x1 = std::max(viewX(u1), x0 + 1), y1 = std::max(viewY(v1), y0 + 1);
                    // A zoomed mask pixel may be several target pixels thick, but only the
                    // one-pixel strip on its outer side is dashed. After one quarter the left side
                    // is the top, the right the bottom, the top the right and the bottom the left,
                    // as row 1 of the table says.
                    switch (sideAfter[q][side]) {
                    case 0:
                        dash(Rect(x0, y0, x0 + 1, y1));
                        break;
                    case 1:
                        dash(Rect(x1 - 1, y0, x1, y1));
                        break;
                    case 2:
                        dash(Rect(x0, y0, x1, y0 + 1));
                        break;
                    default:
                        dash(Rect(x0, y1 - 1, x1, y1));
                        break;
                    }
                }
        } else {
            // Any other angle: the turned frame's four sides.
            const double cx = (double(Bounds.Left) + Bounds.Right) / 2, cy = (double(Bounds.Top) + Bounds.Bottom) / 2;
            // With y pointing down, a positive angle turns clockwise, as in the quarter case: at
            // 90 degrees a point right of the centre moves below it.
            const double c = std::cos(Angle * std::numbers::pi / 180), s = std::sin(Angle * std::numbers::pi / 180);
            auto corner = [&](double x, double y) {
                const double rx = cx + c * (x - cx) - s * (y - cy), ry = cy + s * (x - cx) + c * (y - cy);
                return TPoint{static_cast<int32_t>(std::floor(view.DestX + (rx - view.SourceX) * z / 100.0)),
                              static_cast<int32_t>(std::floor(view.DestY + (ry - view.SourceY) * z / 100.0))};
            };
            // Listed in order around the frame, so that each corner and its successor form one
            // side.
            const TPoint corners[4] = {corner(Bounds.Left, Bounds.Top), corner(Bounds.Right, Bounds.Top),
                                       corner(Bounds.Right, Bounds.Bottom), corner(Bounds.Left, Bounds.Bottom)};
            const TRect area = Rect(0, 0, target.Width, target.Height);
            for (int32_t i = 0; i < 4; ++i) {
                const TPoint a = corners[i], b = corners[(i + 1) % 4];
                // Only what can reach the target is walked.
                TRect box = Rect(std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X) + 1,
                                 std::max(a.Y, b.Y) + 1),
                      hit;
                // The box's right and bottom are exclusive, hence the + 1 above: without it a
                // level or upright side would give an empty box and be skipped.
                if (!IntersectRect(hit, box, area)) continue;
                // The end point is left out because the next side starts there.
                LinePixels(a.X, a.Y, b.X, b.Y, false, [&](int32_t x, int32_t y) {
                    if (x >= 0 && y >= 0 && x < target.Width && y < target.Height) dash(Rect(x, y, x + 1, y + 1));
                });
            }
        }
    }
    if (noHandles) return;
    // The drawing calls below take raw pixel values, so the colours are converted to the target's
    // format first.
    uint32_t white = RGBToPixel(target, 255, 255, 255), black = RGBToPixel(target, 0, 0, 0);
    TRect targetRect = Rect(0, 0, target.Width, target.Height);
    // A zoomed image point to the target.
    auto toX = [&](int64_t v) {
        // The point is already multiplied by the zoom; only the source origin still has to be.
        // With zoom 200, SourceX 10 and DestX 5, the value 60 lands at 5 + 60 - 20 = 45.
        return static_cast<int32_t>(view.DestX + v - int64_t(view.SourceX) * z / 100);
    };
    auto toY = [&](int64_t v) {
        return static_cast<int32_t>(view.DestY + v - int64_t(view.SourceY) * z / 100);
    };
    auto box = [&](int64_t ix, int64_t iy) {
        // A 9 x 9 white frame around a 7 x 7 black one.
        const int32_t cx = toX(ix), cy = toY(iy);
        // The span cx - 4 to cx + 5, end exclusive, is nine pixels with cx in the middle. The
        // intersection only tells whether anything shows; the frames do their own clipping.
        TRect outer = Rect(cx - 4, cy - 4, cx + 5, cy + 5), hit;
        if (!IntersectRect(hit, outer, targetRect)) return;
        FrameRectRaw(target, outer, white);
        FrameRectRaw(target, Rect(cx - 3, cy - 3, cx + 4, cy + 4), black);
    };
    auto zoomed = [&](int64_t v) { return v * z / 100; };
    if (!hasText) {
        // A working copy, so that computing the handles cannot alter the selection.
        TRect r = Bounds;
        TRectHandles handles;
        double angleOffset = 0;
        GetRotatedRectHandles(r, handles, Angle, 0, z / 100.0, angleOffset);
        int64_t hx = zoomed(handles.Handle.X), hy = zoomed(handles.Handle.Y);
        int64_t ax = zoomed(handles.Center.X), ay = zoomed(handles.Center.Y);
        box(hx, hy);
        // XOR lets the line from the centre to the rotation handle stand out against the picture.
        // Its end point is excluded, so the handle's middle pixel is not touched.
        XorLineRaw(target, toX(ax), toY(ay), toX(hx), toY(hy), white);
    }
    // The handles sit on the frame as it shows: turned with the float, moving with it. A text layer has
    // its corners only.
    const std::array<TPoint, 8> points = HandlePoints(static_cast<int32_t>(z));
    // HandlePoints puts the four corners first, which lets a text layer simply stop after them.
    for (size_t i = 0; i < (hasText ? 4u : points.size()); ++i)
        box(points[i].X, points[i].Y);
}

// Owner is used unchecked in the callback because PaintOutlineWith returns before any dash when it
// is null. A rectangle wholly left of or above the target becomes empty once clamped and is
// dropped.
void TSelectLayer::PaintOutline(TDIBSurface& target, bool noHandles, const TViewParams& view) {
    PaintOutlineWith(target, noHandles, view, [&](TRect r) {
        r.Left = std::max(r.Left, 0);
        r.Top = std::max(r.Top, 0);
        if (!r.IsEmpty()) TileCopyRect(Owner->GetDashPattern(), target, r);
    });
}

void TSelectLayer::PaintOutlineOnCanvas(TDIB& target, int32_t destX, int32_t destY, int32_t destWidth,
                                        int32_t destHeight, int32_t sourceX, int32_t sourceY,
                                        int32_t sourceWidth, int32_t sourceHeight, bool noHandles) {
    if (target.GetEmpty() || sourceWidth <= 0 || sourceHeight <= 0 || destWidth <= 0 || destHeight <= 0)
        return;
    TViewParams view;
    view.DestX = destX;
    view.DestY = destY;
    view.SourceX = sourceX;
    view.SourceY = sourceY;
    view.Width = destWidth;
    view.Height = destHeight;
    // One zoom for both axes, as the magnifier keeps its aspect.
    view.Zoom = static_cast<int32_t>(std::clamp<int64_t>(int64_t(destWidth) * 100 / sourceWidth, 1, 1 << 20));
    PaintOutlineWith(target, noHandles, view, [&](TRect r) {
        r.Left = std::max(r.Left, 0);
        r.Top = std::max(r.Top, 0);
        if (!r.IsEmpty()) TileDIBToDC(Owner->GetDashPattern(), target, 0, 0, target.Width, target.Height, r);
    });
}

// ---- combining masks ----

void TSelectLayer::CombineAt(int32_t x, int32_t y, TDIBSurface& mask, bool subtract) {
    // Sets or clears the pixels of this mask where the other one, placed with its corner at (x,
    // y), is set; clear pixels there change nothing. Edges and rectangles are stale afterwards, so
    // the caller has to follow with MaskChanged or UpdateEdges.
    TDIBSurface& s = *Surface;
    if (s.GetEmpty() || mask.GetEmpty() || mask.BitCount != 1 || s.BitCount != 1) return;
    TRect area;
    // The namespace is spelled out because the member Bounds hides the function of that name.
    if (!IntersectRect(area, vell::Bounds(x, y, mask.Width, mask.Height), s.GetBounds())) return;
    for (int32_t py = area.Top; py < area.Bottom; ++py) {
        uint8_t* d = s.GetScanLine(py);
        const uint8_t* m = mask.GetScanLineReadOnly(py - y);
        // Only at x = 0 is this shortcut taken, where the bits of both rows line up and eight
        // pixels can be combined at once.
        if (x == 0) {
            // Whole bytes; the last one only as far as the area reaches.
            int32_t full = area.Right / 8;
            for (int32_t b = 0; b < full; ++b)
                d[b] = subtract ? static_cast<uint8_t>(d[b] & ~m[b]) : static_cast<uint8_t>(d[b] | m[b]);
            // With area.Right at 21, two whole bytes are done above and pixels 16 to 20 here one
            // at a time, which leaves the other bits of that byte alone.
            for (int32_t px = full * 8; px < area.Right; ++px)
                if (TPix1::Get(m, px)) TPix1::Set(d, px, subtract ? 0 : 1);
            continue;
        }
        for (int32_t px = area.Left; px < area.Right; ++px)
            if (TPix1::Get(m, px - x)) TPix1::Set(d, px, subtract ? 0 : 1);
    }
}

// A surface of another depth is refused before MaskChanged, so the selection is neither switched
// on nor announced.
void TSelectLayer::UnionMask(TDIBSurface& surface) {
    if (surface.BitCount != 1) return;
    CombineAt(0, 0, surface, false);
    MaskChanged();
}

void TSelectLayer::AddLayerAt(int32_t x, int32_t y, TDIBSurface& mask) {
    CombineAt(x, y, mask, false);
    MaskChanged();
}

void TSelectLayer::SubtractLayerAt(int32_t x, int32_t y, TDIBSurface& mask) {
    CombineAt(x, y, mask, true);
    // Measured into a local because the owner's switch may clear Bounds; the members are set only
    // after that call.
    TRect found;
    UpdateEdges(found);
    const bool any = !found.IsEmpty();
    // Switching off clears the mask, the edges and Bounds.
    if (Owner != nullptr) Owner->SetSelectionActive(any);
    if (any) {
        Bounds = found;
        OrigBounds = Bounds;
    } else {
        // Without an owner nobody has cleared the rectangles and runs, so it is done here as well.
        ClearEdges();
        Bounds = {};
        OrigBounds = {};
    }
    FireChange();
}

namespace {

// A cleared 1-bit scratch of the given size (swap storage off).
std::unique_ptr<TDIBSurface> BitScratch(int32_t width, int32_t height) {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    s->SetSize(width, height, 1);
    // The same palette as SetSize gives the mask, so a set bit means selected in both.
    s->ColorTable[0] = TRGBQuad{0, 0, 0, 0};
    s->ColorTable[1] = TRGBQuad{255, 255, 255, 0};
    s->UpdatePalette();
    s->FillRect(s->GetBounds(), 0);
    return s;
}

// The part of rect on a surface of width x height, moved so that its corner is at (0, 0) of a
// scratch; offset receives where that scratch belongs.
bool ClippedScratch(const TRect& rect, int32_t width, int32_t height, TRect& clipped) {
    // Only the intersection is worked out here; the caller makes the scratch to that size and
    // places it at the clipped corner.
    return IntersectRect(clipped, rect, Rect(0, 0, width, height));
}

} // namespace

void TSelectLayer::AddRect(const TRect& rect) {
    TRect part;
    // A rectangle wholly off the surface adds no pixels, but MaskChanged still runs and switches
    // the selection on.
    if (ClippedScratch(rect, Surface->Width, Surface->Height, part)) {
        auto scratch = BitScratch(part.Width(), part.Height());
        scratch->FillRect(scratch->GetBounds(), 1);
        CombineAt(part.Left, part.Top, *scratch, false);
    }
    MaskChanged();
}

void TSelectLayer::SubtractRect(const TRect& rect) {
    TRect part;
    // With nothing to remove, a blank scratch of one pixel is subtracted instead. The bits stay as
    // they are, yet the mask is measured again and the selection switched off if it turns out
    // empty.
    if (!ClippedScratch(rect, Surface->Width, Surface->Height, part)) part = {};
    auto scratch = BitScratch(std::max(part.Width(), 1), std::max(part.Height(), 1));
    if (!part.IsEmpty()) scratch->FillRect(scratch->GetBounds(), 1);
    SubtractLayerAt(part.Left, part.Top, *scratch);
}

namespace {

// The ellipse inscribed in rect, cut to a surface of width x height, in a scratch placed at place.
std::unique_ptr<TDIBSurface> EllipseScratch(const TRect& rect, int32_t width, int32_t height, TPoint& place) {
    TRect part;
    // Off the surface the result is a blank pixel at (0, 0), so callers need no special case.
    if (!IntersectRect(part, rect, Rect(0, 0, width, height))) part = Rect(0, 0, 1, 1);
    auto scratch = BitScratch(part.Width(), part.Height());
    // The whole ellipse is drawn shifted, not one fitted to the clipped part. For (-10, 0, 30, 20)
    // the scratch is 30 wide and the ellipse starts at -10 in it, so the visible curve keeps its
    // true shape.
    if (!rect.IsEmpty())
        FillEllipseRaw(*scratch, rect.Left - part.Left, rect.Top - part.Top, rect.Right - part.Left,
                       rect.Bottom - part.Top, 1);
    place = TPoint{part.Left, part.Top};
    return scratch;
}

} // namespace

void TSelectLayer::AddEllipse(const TRect& rect) {
    TPoint at;
    auto scratch = EllipseScratch(rect, Surface->Width, Surface->Height, at);
    AddLayerAt(at.X, at.Y, *scratch);
}

void TSelectLayer::SubtractEllipse(const TRect& rect) {
    TPoint at;
    auto scratch = EllipseScratch(rect, Surface->Width, Surface->Height, at);
    SubtractLayerAt(at.X, at.Y, *scratch);
}

void TSelectLayer::AddPolygon(const std::vector<TPoint>& points, int32_t lastIndex, bool add) {
    // lastIndex is inclusive and may exceed the list: 4 uses five points if there are that many.
    // The sum is done in 64 bits so that the largest index cannot overflow. Fewer than three
    // points enclose nothing, and the selection then stays untouched and unannounced.
    const int64_t count = std::min<int64_t>(int64_t(lastIndex) + 1, int64_t(points.size()));
    if (count < 3 || Surface->GetEmpty()) return;
    // As large as the mask itself, so the points need no shifting and the scratch is combined at
    // (0, 0).
    auto scratch = BitScratch(Surface->Width, Surface->Height);
    FillPolygonRegionRaw(*scratch, std::vector<TPoint>(points.begin(), points.begin() + count), 1);
    if (add)
        AddLayerAt(0, 0, *scratch);
    else
        SubtractLayerAt(0, 0, *scratch);
}

void TSelectLayer::AddSpline(const TSpline& spline, bool add) {
    // Sized beforehand because GetPoint fills the elements in place. The points are then closed as
    // a polygon, so a spline with fewer than three changes nothing.
    std::vector<TPoint> points(static_cast<size_t>(spline.GetCount()));
    for (int32_t i = 0; i < spline.GetCount(); ++i)
        spline.GetPoint(i, points[static_cast<size_t>(i)]);
    AddPolygon(points, spline.GetCount() - 1, add);
}

void TSelectLayer::Invert() {
    Surface->InvertBits1();
    MaskChanged();
}

namespace {

// Beyond the image's larger side a radius changes nothing more.
int32_t UsefulRadius(const TDIBSurface& s, int32_t r) {
    // On a 100 x 60 mask a radius of 5000 is cut to 101, which spares the mask operations needless
    // work.
    return std::min<int32_t>(r, std::max(s.Width, s.Height) + 1);
}

} // namespace

void TSelectLayer::Expand(int32_t r) {
    Surface->GrowMask(UsefulRadius(*Surface, r));
    MaskChanged();
}

void TSelectLayer::Contract(int32_t r) {
    Surface->ShrinkMask(UsefulRadius(*Surface, r));
    MaskChanged();
}

// ---- flips and copies ----

namespace {

// Mirrors runs within orig rather than within the surface. With orig.Left 10 and width 20, a run
// at X 12 of width 3 moves to 10 + 20 - 2 - 3 = 25. The width is subtracted because X must remain
// the run's left end. The runs are not sorted again.
void MirrorRuns(TPosSizeList& list, const TRect& orig, bool horizontal) {
    std::vector<TPosSize> runs = list.Items();
    list.Clear();
    for (TPosSize r : runs) {
        if (horizontal)
            r.X = orig.Left + orig.Width() - (r.X - orig.Left) - r.W;
        else
            r.Y = orig.Top + orig.Height() - (r.Y - orig.Top) - r.H;
        list.Add(r.X, r.Y, r.W, r.H);
    }
}

} // namespace

void TSelectLayer::FlipH(bool withAlpha) {
    TCustomLayer::FlipH(withAlpha);
    for (auto& list : Edges)
        MirrorRuns(list, OrigBounds, true);
    // A mirrored left side is a right side, so the lists change places; without this the dashes
    // would fall on the inner side of zoomed pixels. Top and bottom keep their roles.
    std::swap(Edges[0], Edges[1]);
}

void TSelectLayer::FlipV(bool withAlpha) {
    TCustomLayer::FlipV(withAlpha);
    for (auto& list : Edges)
        MirrorRuns(list, OrigBounds, false);
    // Here the top and bottom lists trade roles, while left and right stay.
    std::swap(Edges[2], Edges[3]);
}

void TSelectLayer::Assign(TCustomLayer& source) {
    auto* other = dynamic_cast<TSelectLayer*>(&source);
    if (other == nullptr) {
        TFastLayer::Assign(source);
        return;
    }
    // Both rectangles come from the source's OrigBounds, the place its runs were measured, so the
    // copy shows unmoved and unstretched even if the source has been dragged or resized.
    Bounds = other->OrigBounds;
    OrigBounds = other->OrigBounds;
    Surface->CopyFrom(*other->Surface);
    for (size_t i = 0; i < Edges.size(); ++i)
        Edges[i].Assign(other->Edges[i]);
}

// ---- hit test and handles ----

TRect TSelectLayer::ShownBounds() const {
    return TurnedBounds(Bounds, Angle);
}

// Returns points in zoomed image coordinates, before any view offset. The order is a contract:
// HitTest turns the index into a handle code, and painting takes the first four as corners.
std::array<TPoint, 8> TSelectLayer::HandlePoints(int32_t zoom) const {
    // Where each handle sits on the frame's own sides: the four corners, then the middles of the top,
    // bottom, left and right sides.
    static constexpr double At[8][2] = {{0, 0},   {1, 0},   {0, 1},   {1, 1},
                                        {0.5, 0}, {0.5, 1}, {0, 0.5}, {1, 0.5}};
    std::array<TPoint, 8> points{};
    auto zoomed = [&](int64_t v) { return static_cast<int32_t>(v * zoom / 100); };
    int32_t q = 0;
    // Here point 0 is the top left of the frame as it shows. At other angles it stays the frame's
    // own top left corner, wherever the turn has carried it.
    if (QuarterTurns(Angle, q)) {
        // Turned by quarters the frame is a rectangle again; its handles are that rectangle's own.
        const TRect r = ShownBounds();
        const int32_t mx = zoomed((int64_t(r.Left) + r.Right) / 2),
                      my = zoomed((int64_t(r.Top) + r.Bottom) / 2);
        const int32_t l = zoomed(r.Left), t = zoomed(r.Top), rr = zoomed(r.Right), b = zoomed(r.Bottom);
        points = {TPoint{l, t}, {rr, t}, {l, b}, {rr, b}, {mx, t}, {mx, b}, {l, my}, {rr, my}};
        return points;
    }
    for (size_t i = 0; i < points.size(); ++i) {
        double x = 0, y = 0;
        TurnedRectPoint(Bounds, Angle, At[i][0], At[i][1], x, y);
        // Rounds down, as the painted frame's corners do, so negative positions do not drift
        // towards zero.
        points[i] = TPoint{static_cast<int32_t>(std::floor(x * zoom / 100)),
                           static_cast<int32_t>(std::floor(y * zoom / 100))};
    }
    return points;
}

bool TSelectLayer::InsideShown(int32_t x, int32_t y, int32_t zoom) const {
    // The zoom is a divisor further down.
    if (zoom <= 0) return false;
    int32_t q = 0;
    if (QuarterTurns(Angle, q)) {
        const TRect r = ShownBounds();
        auto zoomed = [&](int64_t v) { return v * zoom / 100; };
        // Left and top count as inside, right and bottom do not: Bounds from 10 to 20 at zoom 200
        // takes x from 20 to 39.
        return x >= zoomed(r.Left) && x < zoomed(r.Right) && y >= zoomed(r.Top) && y < zoomed(r.Bottom);
    }
    // The point turned back into the frame's own rectangle.
    const double px = double(x) * 100 / zoom, py = double(y) * 100 / zoom;
    const double cx = (double(Bounds.Left) + Bounds.Right) / 2, cy = (double(Bounds.Top) + Bounds.Bottom) / 2;
    const double c = std::cos(Angle * std::numbers::pi / 180), s = std::sin(Angle * std::numbers::pi / 180);
    // The inverse of the rotation used for painting the frame, hence the swapped signs of the sine
    // terms.
    const double ux = cx + c * (px - cx) + s * (py - cy), uy = cy - s * (px - cx) + c * (py - cy);
    return ux >= Bounds.Left && ux < Bounds.Right && uy >= Bounds.Top && uy < Bounds.Bottom;
}

// Takes x and y in zoomed image coordinates. The rotation handle is tried first, then the eight
// frame handles and last the inside, so a handle wins over the area it overlaps. A text layer
// reports only inside or none.
int32_t TSelectLayer::HitTest(int32_t x, int32_t y, int32_t zoom) {
    if (Bounds.Right - Bounds.Left <= 0) return shNone;
    const bool text = Owner != nullptr && Owner->HasTextLayer();
    // An 8 x 8 box from (px - 4, py - 4), left and top inclusive.
    auto inBox = [&](int64_t px, int64_t py) {
        return x >= px - 4 && x < px + 4 && y >= py - 4 && y < py + 4;
    };
    if (!text) {
        TRect rect = Bounds;
        TRectHandles handles;
        double flip = 0;
        GetRotatedRectHandles(rect, handles, Angle, Owner != nullptr ? Owner->GetWidth() : 0, zoom / 100.0,
                              flip);
        auto zoomed = [&](int64_t v) { return v * zoom / 100; };
        if (inBox(zoomed(handles.Handle.X), zoomed(handles.Handle.Y))) return shRotation;
        const std::array<TPoint, 8> points = HandlePoints(zoom);
        // The codes from shTopLeft on must follow the order of HandlePoints. Where small frames
        // make boxes overlap, the lower index wins, so corners come before side middles.
        for (size_t i = 0; i < points.size(); ++i)
            if (inBox(points[i].X, points[i].Y)) return static_cast<int32_t>(i) + shTopLeft;
    }
    return InsideShown(x, y, zoom) ? shInside : shNone;
}

// The result is in image pixels, not zoomed; painting multiplies the same centre by the zoom
// itself.
void TSelectLayer::GetRotationCentre(int32_t zoom, TPoint& point) {
    TRect rect = Bounds;
    TRectHandles handles;
    double flip = 0;
    GetRotatedRectHandles(rect, handles, Angle, 0, zoom / 100.0, flip);
    point = handles.Center;
}

// Only the flip angle is wanted; the handles computed along with it are thrown away.
double TSelectLayer::GetHandleFlipAngle(int32_t zoom) {
    TRect rect = Bounds;
    TRectHandles handles;
    double flip = 0;
    GetRotatedRectHandles(rect, handles, Angle, Owner != nullptr ? Owner->GetWidth() : 0, zoom / 100.0, flip);
    return flip;
}

} // namespace vell
