#include "document/SelectLayer.h"

#include <vector>

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/RasterShapes.h"
#include "raster/Blit.h"
#include "raster/PixelAccess.h"

namespace vell {

TSelectLayer::TSelectLayer(TFastLayerList* owner) : TFastLayer(owner) {}

void TSelectLayer::SetSize(int32_t width, int32_t height, int32_t depth) {
    TCustomLayer::SetSize(width, height, depth);
    Surface->ColorTable[0] = TRGBQuad{0, 0, 0, 0};
    Surface->ColorTable[1] = TRGBQuad{255, 255, 255, 0};
    Surface->UpdatePalette();
    Surface->FillRect(Surface->GetBounds(), 0);
}

void TSelectLayer::Clear() {
    Surface->FillRect(Surface->GetBounds(), 0);
    ClearEdges();
    Bounds = {};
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

void TSelectLayer::FireChange() {
    if (Owner != nullptr && Owner->Document != nullptr && Owner->Document->OnSelectionChange)
        Owner->Document->OnSelectionChange(Owner->Document);
}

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

void TSelectLayer::MaskChanged() {
    if (Owner != nullptr) Owner->SetSelectionActive(true);
    UpdateEdges(Bounds);
    OrigBounds = Bounds;
    FireChange();
}

void TSelectLayer::UpdateEdges(TRect& bounds) {
    ClearEdges();
    int32_t w = Surface->Width, h = Surface->Height;
    bounds = Rect(w, h, 0, 0);
    if (Surface->GetEmpty() || Surface->BitCount != 1) return;
    // Per column (row pass) or row (column pass): the run that ended on the previous line, if any.
    std::vector<int> openA, openB;
    auto bit = [&](const uint8_t* row, int32_t x) { return TPix1::Get(row, x) != 0; };
    // Row pass: left and right edges as vertical runs.
    openA.assign(size_t(w), -1);
    openB.assign(size_t(w), -1);
    std::vector<int> nextA(size_t(w), -1), nextB(size_t(w), -1);
    auto extend = [](TPosSizeList& list, std::vector<int>& open, std::vector<int>& next, int32_t key,
                     int32_t x, int32_t y, bool vertical) {
        int idx = open[size_t(key)];
        if (idx >= 0) {
            TPosSize p = list.GetItem(idx);
            if (vertical)
                list.SetHeight(idx, p.H + 1);
            else
                list.SetWidth(idx, p.W + 1);
        } else {
            idx = list.Add(x, y, 1, 1);
        }
        next[size_t(key)] = idx;
    };
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = Surface->GetScanLineReadOnly(y);
        std::fill(nextA.begin(), nextA.end(), -1);
        std::fill(nextB.begin(), nextB.end(), -1);
        bool in = false;
        for (int32_t x = 0; x <= w; ++x) {
            bool set = x < w && bit(row, x);
            if (set && !in) {
                extend(Edges[0], openA, nextA, x, x, y, true);
                bounds.Left = std::min(bounds.Left, x);
            } else if (!set && in) {
                extend(Edges[1], openB, nextB, x - 1, x - 1, y, true);
                bounds.Right = std::max(bounds.Right, x);
            }
            in = set;
        }
        openA.swap(nextA);
        openB.swap(nextB);
    }
    // Column pass: top and bottom edges as horizontal runs.
    openA.assign(size_t(h), -1);
    openB.assign(size_t(h), -1);
    nextA.assign(size_t(h), -1);
    nextB.assign(size_t(h), -1);
    std::vector<const uint8_t*> rows(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
        rows[size_t(y)] = Surface->GetScanLineReadOnly(y);
    for (int32_t x = 0; x < w; ++x) {
        std::fill(nextA.begin(), nextA.end(), -1);
        std::fill(nextB.begin(), nextB.end(), -1);
        bool in = false;
        for (int32_t y = 0; y <= h; ++y) {
            bool set = y < h && bit(rows[size_t(y)], x);
            if (set && !in) {
                extend(Edges[2], openA, nextA, y, x, y, false);
                bounds.Top = std::min(bounds.Top, y);
            } else if (!set && in) {
                extend(Edges[3], openB, nextB, y - 1, x, y - 1, false);
                bounds.Bottom = std::max(bounds.Bottom, y);
            }
            in = set;
        }
        openA.swap(nextA);
        openB.swap(nextB);
    }
}

void TSelectLayer::Render(bool plain, TDIBSurface* target) {
    (void)plain;
    if (target == nullptr && Owner != nullptr) target = Owner->Composite->Surface.get();
    if (target == nullptr) return;
    // An XOR outline: every run inverted once.
    for (auto& list : Edges)
        for (const TPosSize& p : list.Items())
            InvertRectRaw(*target, Rect(p.X, p.Y, p.X + p.W, p.Y + p.H));
}

void TSelectLayer::PaintOutline(TDIBSurface& target, bool noHandles, const TViewParams& view) {
    if (Bounds.Left >= Bounds.Right || Owner == nullptr || target.GetEmpty()) return;
    bool hasText = Owner->HasTextLayer();
    if (!Owner->OutlineEnabled && !hasText) return;
    int32_t dx = 0, dy = 0;
    TRect floatRect = Owner->GetFloatRect();
    if (!floatRect.IsEmpty()) {
        dx = floatRect.Left - Bounds.Left;
        dy = floatRect.Top - Bounds.Top;
    }
    int64_t z = view.Zoom;
    auto mapX = [&](int64_t x) {
        return static_cast<int32_t>(view.DestX + (x + dx - view.SourceX) * z / 100);
    };
    auto mapY = [&](int64_t y) {
        return static_cast<int32_t>(view.DestY + (y + dy - view.SourceY) * z / 100);
    };
    int32_t p = std::max<int32_t>(1, static_cast<int32_t>(z / 100));
    auto dash = [&](TRect r) {
        r.Left = std::max(r.Left, 0);
        r.Top = std::max(r.Top, 0);
        if (!r.IsEmpty()) TileCopyRect(*Owner->DashPattern, target, r);
    };
    if (!OrigBounds.IsEmpty() && Angle == 0 && Bounds.Width() == OrigBounds.Width() &&
        Bounds.Height() == OrigBounds.Height() && !OutlineSuspended) {
        for (int side = 0; side < 4; ++side)
            for (const TPosSize& run : Edges[side].Items()) {
                int32_t x0 = mapX(run.X), y0 = mapY(run.Y);
                int32_t x1 = std::max(mapX(int64_t(run.X) + run.W), x0 + 1);
                int32_t y1 = std::max(mapY(int64_t(run.Y) + run.H), y0 + 1);
                switch (side) {
                case 0:
                    dash(Rect(x0, y0, x0 + 1, y1));
                    break;
                case 1:
                    dash(Rect(x0 + p - 1, y0, x0 + p, y1));
                    break;
                case 2:
                    dash(Rect(x0, y0, x1, y0 + 1));
                    break;
                default:
                    dash(Rect(x0, y0 + p - 1, x1, y0 + p));
                    break;
                }
            }
    }
    if (noHandles) return;
    uint32_t white = target.ColorToPixel(0xFFFFFF), black = target.ColorToPixel(0);
    TRect targetRect = target.GetBounds();
    auto box = [&](int64_t ix, int64_t iy) {
        // Image point (already zoomed) to the target, then a 9 x 9 white frame around a 7 x 7 black one.
        int32_t cx = static_cast<int32_t>(view.DestX + ix - int64_t(view.SourceX - dx) * z / 100);
        int32_t cy = static_cast<int32_t>(view.DestY + iy - int64_t(view.SourceY - dy) * z / 100);
        TRect outer = Rect(cx - 4, cy - 4, cx + 5, cy + 5), hit;
        if (!IntersectRect(hit, outer, targetRect)) return;
        FrameRectRaw(target, outer, white);
        FrameRectRaw(target, Rect(cx - 3, cy - 3, cx + 4, cy + 4), black);
    };
    auto zoomed = [&](int64_t v) { return v * z / 100; };
    if (!hasText) {
        TRect r = Bounds;
        TRectHandles handles;
        double angleOffset = 0;
        GetRotatedRectHandles(r, handles, Angle, 0, z / 100.0, angleOffset);
        int64_t hx = zoomed(handles.Handle.X), hy = zoomed(handles.Handle.Y);
        int64_t ax = zoomed(handles.Center.X), ay = zoomed(handles.Center.Y);
        box(hx, hy);
        auto toX = [&](int64_t v) {
            return static_cast<int32_t>(view.DestX + v - int64_t(view.SourceX - dx) * z / 100);
        };
        auto toY = [&](int64_t v) {
            return static_cast<int32_t>(view.DestY + v - int64_t(view.SourceY - dy) * z / 100);
        };
        XorLineRaw(target, toX(ax), toY(ay), toX(hx), toY(hy), white);
    }
    int64_t l = zoomed(Bounds.Left), t = zoomed(Bounds.Top), r = zoomed(Bounds.Right),
            b = zoomed(Bounds.Bottom);
    box(l, t);
    box(r, t);
    box(l, b);
    box(r, b);
    if (!hasText) {
        int64_t mx = zoomed((int64_t(Bounds.Left) + Bounds.Right) / 2),
                my = zoomed((int64_t(Bounds.Top) + Bounds.Bottom) / 2);
        box(mx, t);
        box(mx, b);
        box(l, my);
        box(r, my);
    }
}

} // namespace vell
