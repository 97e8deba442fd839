// The canvas of a document window. The feedback is inverted over the paint box's copy of the view
// buffer as it goes to the screen, so the buffer always holds the plain view and partial redraws never
// leave traces of it.
#include "editor/shell/CanvasView.h"

#include "document/DocumentChange.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/RasterShapes.h"
#include "platform/MathUtil.h"
#include "services/Settings.h"

#include <QLayout>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vell {

namespace {

// The pixels of the outline of the ellipse inscribed in box (right and bottom exclusive), each once.
std::vector<QPoint> EllipseOutline(const QRect& box) {
    std::vector<QPoint> points;
    const int32_t left = box.left(), top = box.top(), right = box.right(), bottom = box.bottom();
    if (box.width() <= 0 || box.height() <= 0) return points;
    // QRect's right() and bottom() are the last pixels inside the box, so a box at 0 with width 5
    // has its centre at 2 and a radius of 2, and the outline touches columns 0 and 4.
    const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
    const double a = (right - left) / 2.0, b = (bottom - top) / 2.0;
    // Column by column and row by row, so that steep and flat parts both stay connected.
    for (int32_t x = left; x <= right; ++x) {
        // A box one pixel wide has radius 0; t = 0 avoids the division and still gives the top and
        // bottom points. Below, the lower bound of 0 keeps rounding errors from handing sqrt a
        // negative number.
        const double t = a > 0 ? (x - cx) / a : 0;
        const double dy = b * std::sqrt(std::max(0.0, 1 - t * t));
        points.emplace_back(x, int32_t(std::lround(cy - dy)));
        points.emplace_back(x, int32_t(std::lround(cy + dy)));
    }
    for (int32_t y = top; y <= bottom; ++y) {
        const double t = b > 0 ? (y - cy) / b : 0;
        const double dx = a * std::sqrt(std::max(0.0, 1 - t * t));
        points.emplace_back(int32_t(std::lround(cx - dx)), y);
        points.emplace_back(int32_t(std::lround(cx + dx)), y);
    }
    // The two passes hit many pixels twice, and a pixel inverted twice looks untouched. Sorting
    // brings duplicates together so that unique can drop them.
    std::sort(points.begin(), points.end(), [](const QPoint& p, const QPoint& q) {
        return p.y() != q.y() ? p.y() < q.y() : p.x() < q.x();
    });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// Expects three bytes per pixel and does not check x and y, so callers clip first. A second call
// on the same pixel restores it.
void InvertPixel(QImage& picture, int32_t x, int32_t y) {
    uchar* p = picture.scanLine(y) + size_t(x) * 3;
    p[0] = uchar(~p[0]);
    p[1] = uchar(~p[1]);
    p[2] = uchar(~p[2]);
}

// Rounds down for negative values too, so a point just left of the image lands on pixel -1: -100 /
// 200 truncates to 0, but gives -1 here.
int32_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<int32_t>(q);
}

// Brings a 64-bit product back into the range of an extent or scroll target: -5 becomes 0 and
// 3000000000 becomes INT32_MAX.
int32_t ClampInt(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX));
}

// SetDragRect takes an empty rectangle with negative Left and Top as no feedback, which this value
// meets.
constexpr TRect NoFeedback{-1, -1, -1, -1};

} // namespace

TCanvasView::TCanvasView(QWidget& owner, TFrameList& document, TSite site)
    : FDocument(document), FSite(std::move(site)) {
    // The scroll box is a Qt child of owner and the canvas a child of the scroll box, so the
    // widget tree deletes them. Their callbacks capture this and must not fire once the view is
    // gone.
    FScrollBox = new TBigScrollBox(&owner);
    FScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    if (QLayout* layout = owner.layout()) layout->addWidget(FScrollBox);
    FCanvas = new TDXPaintBoxEx(FScrollBox);
    FCanvas->setObjectName(QStringLiteral("Canvas"));
    // The canvas goes below its siblings so that it cannot cover the bars and the grip.
    FCanvas->lower();
    FScrollBox->OnScroll = [this](QWidget*) {
        // While a position is being restored the bars may stop short of it; storing that clamped
        // value would lose the wanted one.
        if (!FRestoringScroll) FScrollPosition = FScrollBox->ScrollPos();
        LayoutCanvas(-1, -1);
        ComposeView();
    };
    FScrollBox->OnResize = [this](QWidget*) {
        // The order matters: the layout brings buffer and canvas to the new client size, restoring
        // then moves the bars within their new ranges, and the final redraw composes the result
        // and brings the drag rectangle back.
        LayoutCanvas(-1, -1);
        RestoreScrollPosition();
        RedrawImage();
    };
    FCanvas->OnAfterPaint = [this](QWidget*, QImage& picture, const QRect& area) {
        PaintFeedback(picture, area);
    };
    FGridMode = AppSettings.GridEnabled ? 1 : 0;
    FCustomGrid.Clear();
    FCustomGridVisible = AppSettings.CustomGridVisible;
}

void TCanvasView::Announce() {
    FDocument.Announce({TDocumentChangeKind::View});
}

// ---- layout and composition ------------------------------------------------------------------

void TCanvasView::Relayout() {
    LayoutCanvas(-1, -1);
    RedrawImage();
}

void TCanvasView::LayoutCanvas(int32_t x, int32_t y) {
    TFastLayerList* stack = FSite.Stack();
    // x and y are a point in zoomed content coordinates to centre on; if either is negative the
    // scroll position is kept. A call that arrives while a layout is running returns at once.
    if (stack == nullptr || stack->GetWidth() == 0 || FLayoutBusy) return;
    FLayoutBusy = true;
    // Cleared however the layout ends, so an error leaves the view able to lay out again.
    const std::unique_ptr<bool, void (*)(bool*)> layoutDone(&FLayoutBusy, [](bool* flag) { *flag = false; });
    // The step is the whole-number screen size of one image pixel: 3 at 350 %, and 1 for anything
    // below 200 %. Scrolling by it keeps the view on zoomed pixel edges.
    const int32_t step = std::max(1, FZoom / 100);
    if (FScrollBox->GetStep().X != step) FScrollBox->SetStep(step, step);
    const TPoint extentBefore = FScrollBox->GetExtent();
    // The products need 64 bits before the clamp. Division rounds down, so an image 641 wide at 50
    // % gets an extent of 320.
    FScrollBox->SetExtent(ClampInt(int64_t(stack->GetWidth()) * FZoom / 100),
                          ClampInt(int64_t(stack->GetHeight()) * FZoom / 100));
    // Comes after SetExtent because the bars clamp the target to their range, which must already
    // fit the new extent.
    if (x >= 0 && y >= 0) FScrollBox->ScrollTo(x, y);
    // A new extent or a scroll target chooses the position anew.
    if ((x >= 0 && y >= 0) || extentBefore.X != FScrollBox->GetExtent().X ||
        extentBefore.Y != FScrollBox->GetExtent().Y)
        FScrollPosition = FScrollBox->ScrollPos();
    const TRect visible = FScrollBox->VisibleRect();
    const QRect client = FScrollBox->GetClientRect();
    int32_t viewW, viewH, offX, offY;
    // On an axis with a bar the canvas fills the client area. Without one it is as large as the
    // content and centred: 300 pixels in a client of 800 start at 250.
    if (FScrollBox->HorzBarVisible()) {
        viewW = client.width();
        offX = 0;
    } else {
        viewW = visible.Width();
        offX = (client.width() - viewW) / 2;
    }
    if (FScrollBox->VertBarVisible()) {
        viewH = client.height();
        offY = 0;
    } else {
        viewH = visible.Height();
        offY = (client.height() - viewH) / 2;
    }
    viewW = std::max(0, viewW);
    viewH = std::max(0, viewH);
    // The buffer exceeds the canvas by one zoomed pixel less one, so that a pixel cut by the edge
    // still fits whole. At 400 % a canvas 183 wide gets a buffer of 186, room for 46 image pixels
    // or 184 columns; without the extra, 45 pixels would leave the last 3 columns unpainted.
    const int32_t extra = FZoom >= 200 ? FZoom / 100 - 1 : 0;
    const int32_t bufW = viewW + extra, bufH = viewH + extra;
    if (FCanvas->ViewBuffer.Width != bufW || FCanvas->ViewBuffer.Height != bufH ||
        FCanvas->ViewBuffer.BitCount != 24) {
        if (bufW > 0 && bufH > 0)
            FCanvas->ViewBuffer.SetSize(bufW, bufH, 24);
        else
            FCanvas->ViewBuffer.SetSize(0, 0, 24);
    }
    const QRect bounds(offX, offY, viewW, viewH);
    if (FCanvas->geometry() != bounds) FCanvas->setGeometry(bounds);
    const TPoint extent = FScrollBox->GetExtent();
    // The distance from the visible start to the content's end. With extent 1000, visible start
    // 820 and canvas width 183 it is 180, so the last 3 columns are hatched; INT32_MAX turns the
    // band off.
    const int64_t right = int64_t(extent.X) - visible.Left, bottom = int64_t(extent.Y) - visible.Top;
    FCanvas->SlackLeft = right < viewW ? static_cast<int32_t>(right) : INT32_MAX;
    FCanvas->SlackTop = bottom < viewH ? static_cast<int32_t>(bottom) : INT32_MAX;
    // FLayoutBusy is still set here, so a LayoutCanvas or ComposeView called from this callback
    // does nothing.
    FSite.LaidOut();
}

void TCanvasView::ComposeView() {
    TFastLayerList* stack = FSite.Stack();
    TDIBSurface& buffer = FCanvas->ViewBuffer;
    // While FZoomChanging is set the zoom and the scroll position do not belong together yet, so
    // nothing is composed.
    if (stack == nullptr || stack->GetWidth() == 0 || buffer.Width <= 0 || buffer.Height <= 0 ||
        FLayoutBusy || FZoomChanging)
        return;
    const TRect visible = FScrollBox->VisibleRect();
    // Whole image pixels only, and never more than the buffer holds: a destination larger than the
    // buffer would be clipped by scaling, which shifts the pixels.
    const int32_t sourceW = std::max(
        1, std::min(Round(visible.Width() * 100.0 / FZoom), FloorDiv(int64_t(buffer.Width) * 100, FZoom)));
    const int32_t sourceH = std::max(
        1, std::min(Round(visible.Height() * 100.0 / FZoom), FloorDiv(int64_t(buffer.Height) * 100, FZoom)));
    const int32_t sourceX = Round(visible.Left * 100.0 / FZoom), sourceY = Round(visible.Top * 100.0 / FZoom);
    // Computed back from the whole source pixels, not from the buffer size, so the scale stays
    // exact: 46 pixels at 400 % fill 184 columns.
    const int32_t destW = Round(sourceW * double(FZoom) / 100), destH = Round(sourceH * double(FZoom) / 100);
    PaintViewPart(*stack, 0, 0, sourceX, sourceY, sourceW, sourceH, destW, destH);
    // What this composition showed is remembered: RedrawRect compares the outline's place with it,
    // and partial paints and StepMarchingAnts put the view parameters back.
    FOutlinePlace = OutlinePlace(*stack);
    FViewStack = stack->ViewTarget == &buffer ? stack : nullptr;
    FViewParams = stack->ViewParams;
    // The whole canvas is scheduled below, so partial areas still waiting are covered.
    FPendingRect = QRect();
    FCanvas->update();
    // The lines were placed for the earlier zoom and scroll position, so they are dropped;
    // RedrawImage sets them again.
    SetDragRect(NoFeedback, false);
}

void TCanvasView::PaintViewPart(TFastLayerList& stack, int32_t destX, int32_t destY, int32_t sourceX,
                                int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth,
                                int32_t destHeight) {
    const TViewGridSet grids = ViewGridSet();
    // The main grid decides for the whole set: if its step is 0 on either axis, no custom grid is
    // passed, sub-grids included.
    const bool customGrid = grids.Main.GridX > 0 && grids.Main.GridY > 0;
    // The pixel grid's step is in image pixels (one cell per pixel); PaintView scales it by the zoom.
    stack.PaintView(FCanvas->ViewBuffer, destX, destY, false, FZoom, customGrid ? &grids : nullptr,
                    GridModeAtZoom() >= 1 ? 1 : 0, sourceX, sourceY, sourceWidth, sourceHeight,
                    destWidth, destHeight);
}

void TCanvasView::RedrawImage() {
    // A full composition drops the feedback; the tool's rectangle comes back over the new view.
    const TRect saved = FDragRect;
    const bool ellipse = FDragEllipse;
    // SetDragRect returns early for an unchanged rectangle. Clearing it first makes the later call
    // work out the lines again for the new zoom and position.
    SetDragRect(NoFeedback, false);
    ComposeView();
    SetDragRect(saved, ellipse);
}

void TCanvasView::RestoreScrollPosition() {
    const TPoint now = FScrollBox->ScrollPos();
    if (now.X == FScrollPosition.X && now.Y == FScrollPosition.Y) return;
    // As far as the bars reach now; what they cannot reach yet stays wanted.
    FRestoringScroll = true;
    // If 600 is wanted and the bar now ends at 400, it moves to 400 while FScrollPosition stays
    // 600, so a later resize that widens the range can get there. The move runs the OnScroll
    // handler, which the flag keeps from storing 400.
    FScrollBox->ScrollBy(FScrollPosition.X - now.X, FScrollPosition.Y - now.Y);
    FRestoringScroll = false;
}

// ---- zoom ------------------------------------------------------------------------------------

void TCanvasView::SetZoom(int32_t z) {
    const std::vector<int32_t>& list = ZoomList;
    if (list.empty()) return;
    const int32_t extra = std::max(z / 100 - 1, 0);
    const QRect client = FScrollBox->GetClientRect();
    const QPoint middle(FScrollBox->HorzBarVisible() ? (client.width() + extra) / 2 : FCanvas->width() / 2,
                        FScrollBox->VertBarVisible() ? (client.height() + extra) / 2 : FCanvas->height() / 2);
    // Must be read before FZoom changes, since the conversion uses the current zoom and scroll
    // position.
    const TPoint centre = ClientToImage(middle);
    // By value: the list keeps the user's order and may repeat entries.
    const int32_t smallest = *std::min_element(list.begin(), list.end());
    // Picks the largest entry not above z, or the smallest entry if none qualifies: with 50, 100,
    // 200 and 400 in the list, 300 gives 200 and 25 gives 50.
    int32_t chosen = smallest;
    for (int32_t entry : list)
        if (entry <= z && entry > chosen) chosen = entry;
    FZoom = chosen;
    FScrollBox->SetStep(std::max(1, FZoom / 100), std::max(1, FZoom / 100));
    // Applies the new extent first, so that the callbacks and FitWindow meet a box that already
    // has the new zoom.
    LayoutCanvas(-1, -1);
    if (FZoom != 100) FLastZoom = z;
    FSite.ZoomChanged();
    if (AppSettings.Fit) FSite.FitWindow();
    // Centring waits until FitWindow has run, because that may change the client area. Image
    // column 250 at 400 % becomes the target 1000.
    LayoutCanvas(ClampInt(int64_t(centre.X) * FZoom / 100), ClampInt(int64_t(centre.Y) * FZoom / 100));
    RedrawImage();
    Announce();
}

int32_t TCanvasView::NextZoomStep(bool up) const {
    // The nearest entry above or below by value, whatever the list's order or repeats.
    int32_t next = FZoom;
    // next equal to FZoom means that nothing has been found yet. From 100 with the entries 400,
    // 100, 200, going up takes 400 first and then the nearer 200. With no entry on that side FZoom
    // itself is returned, and ZoomAtCursor stops.
    for (int32_t entry : ZoomList)
        if (up ? entry > FZoom && (next == FZoom || entry < next)
               : entry < FZoom && (next == FZoom || entry > next))
            next = entry;
    return next;
}

void TCanvasView::ZoomAtCursor(bool in, bool fit, QPoint cursor) {
    const int32_t next = NextZoomStep(in);
    if (next == FZoom) return;
    // Taken before the zoom changes and with its fraction, since at high zoom a whole pixel would
    // be too coarse to hold the spot under the cursor.
    const TImagePointExact at = ClientToImageExact(cursor);
    // The layouts and the window fit below can trigger resize handling; the flag keeps those
    // in-between states from being composed.
    FZoomChanging = true;
    FZoom = next;
    FScrollBox->SetStep(std::max(1, FZoom / 100), std::max(1, FZoom / 100));
    LayoutCanvas(-1, -1);
    if (fit) FSite.FitWindow();
    FZoomChanging = false;
    if (FZoom != 100) FLastZoom = FZoom;
    FSite.ZoomChanged();
    // The image point under the cursor stays there unless the offset is clamped.
    const QRect client = FScrollBox->GetClientRect();
    const QPoint inBox = FCanvas->mapTo(FScrollBox, cursor);
    // The cursor's offset from the centre is limited to 60 % of half the client: in a client 1000
    // wide, a cursor at 900 is 400 off centre and counts as 300.
    const int32_t limitX = Round(client.width() * 0.6 / 2), limitY = Round(client.height() * 0.6 / 2);
    const int32_t offX = std::clamp(inBox.x() - client.width() / 2, -limitX, limitX);
    const int32_t offY = std::clamp(inBox.y() - client.height() / 2, -limitY, limitY);
    const double px = at.Pixel.X + at.FracX, py = at.Pixel.Y + at.FracY;
    // LayoutCanvas centres on its target, so the offset is subtracted to leave the point beside
    // the centre: 250.5 at 200 % with offset 100 gives 501 - 100 = 401. The bound of 0 matters
    // because a negative target means keep the position.
    LayoutCanvas(std::max(0, Round(FZoom / 100.0 * px - offX)),
                 std::max(0, Round(FZoom / 100.0 * py - offY)));
    RedrawImage();
    Announce();
}

// ---- coordinates -----------------------------------------------------------------------------

TPoint TCanvasView::ClientToImage(QPoint p) const {
    const TRect visible = FScrollBox->VisibleRect();
    // p is in canvas coordinates. At 400 % with the view starting at 820, x = 5 gives 82500 / 400,
    // pixel 206. The result is not limited to the image, so points outside it give negative or too
    // large values.
    return TPoint{FloorDiv((int64_t(p.x()) + visible.Left) * 100, FZoom),
                  FloorDiv((int64_t(p.y()) + visible.Top) * 100, FZoom)};
}

TImagePointExact TCanvasView::ClientToImageExact(QPoint p) const {
    const TRect visible = FScrollBox->VisibleRect();
    const double x = (double(p.x()) + visible.Left) * 100 / FZoom,
                 y = (double(p.y()) + visible.Top) * 100 / FZoom;
    TImagePointExact r;
    r.Pixel = TPoint{static_cast<int32_t>(std::floor(x)), static_cast<int32_t>(std::floor(y))};
    // floor keeps the fraction at 0 or above and below 1 for negative positions too: -0.75 becomes
    // pixel -1 and fraction 0.25.
    r.FracX = x - std::floor(x);
    r.FracY = y - std::floor(y);
    return r;
}

QPoint TCanvasView::ImageToClient(TPoint p) const {
    const TRect visible = FScrollBox->VisibleRect();
    // Gives the top left corner of the zoomed pixel: with the view starting at 820, pixel 206 at
    // 400 % starts at 824 - 820 = 4.
    return QPoint(static_cast<int>(int64_t(p.X) * FZoom / 100 - visible.Left),
                  static_cast<int>(int64_t(p.Y) * FZoom / 100 - visible.Top));
}

TRect TCanvasView::VisibleRect() const {
    return FScrollBox->VisibleRect();
}

// ---- grids and snapping ----------------------------------------------------------------------

int32_t TCanvasView::GridModeAtZoom() const {
    // FGridMode itself is left alone, so the grid comes back when the zoom reaches the minimum
    // again.
    return FZoom < AppSettings.GridMinZoom ? 0 : FGridMode;
}

TViewGridSet TCanvasView::ViewGridSet() const {
    static const TGridDataSet defaultGridSet = [] {
        TGridDataSet set;
        set.Clear();
        return set;
    }();
    // Hiding the grid swaps in a cleared set for drawing only; the snap methods read FCustomGrid
    // directly and work with a hidden grid too.
    const TGridDataSet& grid = FCustomGridVisible ? FCustomGrid : defaultGridSet;
    TViewGridSet set;
    set.Visible = grid.Visible;
    auto convert = [](const TGridRecord& r) {
        return TViewGrid{r.StartX, r.StartY, r.GridX, r.GridY, r.OwnColors, r.Color1, r.Color2};
    };
    set.Main = convert(grid.Grid);
    for (const TGridRecord& sub : grid.SubGrids)
        set.SubGrids.push_back(convert(sub));
    return set;
}

void TCanvasView::SetGridMode(int32_t mode) {
    FGridMode = mode;
    RedrawImage();
    Announce();
}

void TCanvasView::SetCustomGridVisible(bool value) {
    FCustomGridVisible = value;
    RedrawImage();
    Announce();
}

void TCanvasView::SetCustomGrid(const TGridDataSet& grid) {
    FCustomGrid.Assign(grid);
    RedrawImage();
    Announce();
}

void TCanvasView::ShowViewSettings() {
    FDocument.MarkOnionStale();
    Announce();
}

void TCanvasView::SetSnapEnabled(bool on) {
    if (on == FSnapEnabled) return;
    FSnapEnabled = on;
    Announce();
}

void TCanvasView::SnapPoint(TPoint& p) const {
    if (!FSnapEnabled) return;
    auto snap = [](int32_t& v, int32_t o, int32_t c) {
        // A step below 2 leaves the value as it is. So does a point before a non-zero origin,
        // while with origin 0 the grid also extends to negative values.
        if (c < 2 || (o != 0 && v < o)) return;
        // With origin 3 and step 8, 20 goes down to 19; with origin 0, -1 goes to -8.
        v = o + c * FloorDiv(int64_t(v) - o, c);
    };
    snap(p.X, FCustomGrid.Grid.StartX, FCustomGrid.Grid.GridX);
    snap(p.Y, FCustomGrid.Grid.StartY, FCustomGrid.Grid.GridY);
}

void TCanvasView::SnapCorner(TPoint& p, TPoint anchor) const {
    if (!FSnapEnabled) return;
    auto snap = [](int32_t& v, int32_t o, int32_t c, int32_t anchor) {
        if (c < 2 || v < o) return;
        // The corner moves away from the anchor so that the span takes in whole cells. With origin
        // 3 and step 8, 20 goes to 19 if the anchor is 30 and to 27 if it is 5. On the upward side
        // a value already on a line, such as 19, also moves on to 27.
        v = v < anchor ? o + c * ((v - o) / c) : o + c * ((v - o) / c + 1);
    };
    snap(p.X, FCustomGrid.Grid.StartX, FCustomGrid.Grid.GridX, anchor.X);
    snap(p.Y, FCustomGrid.Grid.StartY, FCustomGrid.Grid.GridY, anchor.Y);
}

void TCanvasView::SnapUp(TPoint& p) const {
    if (!FSnapEnabled) return;
    auto snap = [](int32_t& v, int32_t o, int32_t c) {
        if (c < 2 || v < o) return;
        // The result is strictly above the input: with origin 3 and step 8, 18 gives 19, but 19
        // gives 27.
        v = o + c * ((v - o) / c + 1);
    };
    snap(p.X, FCustomGrid.Grid.StartX, FCustomGrid.Grid.GridX);
    snap(p.Y, FCustomGrid.Grid.StartY, FCustomGrid.Grid.GridY);
}

// ---- partial redraw, drag feedback and the selection outline ---------------------------------

void TCanvasView::RedrawRect(const TRect& rectIn, bool flush) {
    // Below 100 % an image pixel has no whole screen pixel of its own, so a part cannot be cut out
    // cleanly and the full view is composed.
    if (FZoom < 100) {
        RedrawImage();
        return;
    }
    TFastLayerList* stack = FSite.Stack();
    TDIBSurface& buffer = FCanvas->ViewBuffer;
    if (stack == nullptr || stack->GetWidth() == 0 || buffer.Width <= 0 || buffer.Height <= 0 ||
        FLayoutBusy || FZoomChanging)
        return;
    const TRect rect{std::max(0, rectIn.Left), std::max(0, rectIn.Top),
                     std::min(stack->GetWidth(), rectIn.Right), std::min(stack->GetHeight(), rectIn.Bottom)};
    if (rect.IsEmpty()) return;
    // If the selection outline has changed since the last composition, its old trace may lie
    // outside rect, where a partial paint would leave it.
    if (OutlinePlace(*stack) != FOutlinePlace) {
        RedrawImage();
        return;
    }
    const TRect visible = FScrollBox->VisibleRect();
    const int32_t pixel = FZoom / 100;
    // One axis of the destination in the view buffer, cut to the buffer in whole zoomed pixels.
    auto axis = [&](int32_t low, int32_t high, int32_t visibleLow, int32_t bufferSize, int32_t& dest,
                    int32_t& size) {
        // At 400 % with the view starting at 820, pixels 204 to 210 start at 816 - 820 = -4 with
        // size 24; the hidden part is cut off, leaving start 0 and size 20. At the far end, start
        // 180 in a buffer of 186 has room for one whole pixel, so size 20 shrinks to 4. An area
        // past the buffer ends with size 0.
        int64_t d = int64_t(FZoom) * low / 100 - visibleLow;
        int64_t s = int64_t(FZoom) * (high - low) / 100;
        if (d < 0) {
            s += d;
            d = 0;
        }
        if (d + s > bufferSize) s = int64_t(pixel) * ((bufferSize - d) / pixel);
        dest = static_cast<int32_t>(std::min<int64_t>(d, bufferSize));
        size = static_cast<int32_t>(std::max<int64_t>(s, 0));
    };
    int32_t destX = 0, destY = 0, destW = 0, destH = 0;
    axis(rect.Left, rect.Right, visible.Left, buffer.Width, destX, destW);
    axis(rect.Top, rect.Bottom, visible.Top, buffer.Height, destY, destH);
    if (destW <= 0 || destH <= 0) return;
    // The source is worked out from the cut destination. Its size is the difference of two rounded
    // edges, not a rounded size, so adjoining areas share an edge: 0 to 20 with the view at 820
    // gives pixels 205 to 210.
    const int32_t sourceX = Round((double(destX) + visible.Left) * 100 / FZoom);
    const int32_t sourceY = Round((double(destY) + visible.Top) * 100 / FZoom);
    const int32_t sourceW = Round((double(destX) + destW + visible.Left) * 100 / FZoom) - sourceX;
    const int32_t sourceH = Round((double(destY) + destH + visible.Top) * 100 / FZoom) - sourceY;
    if (sourceW <= 0 || sourceH <= 0) return;
    PaintViewPart(*stack, destX, destY, sourceX, sourceY, sourceW, sourceH, destW, destH);
    // Puts back the parameters of the full view, which StepMarchingAnts needs to place the
    // outline.
    if (FViewStack == stack) stack->ViewParams = FViewParams;
    // Areas from calls without flush add up here until a flushing call repaints them at once or a
    // full composition takes over.
    FPendingRect = FPendingRect.united(QRect(destX, destY, destW, destH));
    if (flush) {
        FCanvas->repaint(FPendingRect);
        FPendingRect = QRect();
    }
}

TCanvasView::TOutlinePlace TCanvasView::OutlinePlace(const TFastLayerList& stack) {
    TOutlinePlace place;
    // When the outline is not shown the other fields keep their defaults, so changes to a hidden
    // selection do not force full redraws. It also means Selection is read only while a selection
    // is active.
    place.Shown = stack.SelectionActive && (stack.OutlineEnabled || stack.HasTextLayer());
    if (!place.Shown) return place;
    const TSelectLayer& selection = *stack.Selection;
    place.Bounds = selection.Bounds;
    place.OrigBounds = selection.OrigBounds;
    place.Angle = selection.Angle;
    place.Suspended = selection.OutlineSuspended;
    place.Text = stack.HasTextLayer();
    return place;
}

void TCanvasView::SetDragRect(const TRect& rect, bool ellipse) {
    if (rect == FDragRect && ellipse == FDragEllipse) return;
    // Gathers the old feedback first and the new below, so one update both erases and draws.
    QRegion dirty;
    for (const QRect& line : FFeedbackLines)
        dirty += line;
    if (!FFeedbackEllipse.isEmpty()) dirty += FFeedbackEllipse;
    FDragRect = rect;
    FDragEllipse = ellipse;
    FFeedbackLines.clear();
    FFeedbackEllipse = QRect();
    // Over a grid at 400 % and more a 1-pixel line is lost among the grid lines.
    const int32_t thickness =
        FZoom >= 400 && (FGridMode >= 1 || FCustomGrid.Grid.GridX >= 1 || FCustomGrid.Grid.GridY >= 1) ? 2
                                                                                                       : 1;
    const bool none = rect.Left < 0 && rect.Top < 0 && rect.IsEmpty();
    if (!none) {
        const TRect visible = FScrollBox->VisibleRect();
        const int32_t w = FCanvas->width(), h = FCanvas->height();
        const auto along = [&](int32_t v, int32_t visibleLow) {
            return static_cast<int32_t>(std::trunc(double(v) * FZoom / 100 - visibleLow));
        };
        // Feedback lines run across the whole canvas, not just along the rectangle's sides. Row
        // 206 at 400 % with the view starting at 820 gives a line at 4; lines that start outside
        // the canvas are left out.
        const int32_t top = along(rect.Top, visible.Top), left = along(rect.Left, visible.Left);
        if (top >= 0 && top < h) FFeedbackLines.emplace_back(0, top, w, thickness);
        if (left >= 0 && left < w) FFeedbackLines.emplace_back(left, 0, thickness, h);
        // A valid corner with a negative Right or Bottom marks a single point, shown by two
        // crossing lines.
        const bool marker = rect.Left >= 0 && rect.Top >= 0 && (rect.Right < 0 || rect.Bottom < 0);
        if (!marker) {
            const int32_t bottom = along(rect.Bottom, visible.Top), right = along(rect.Right, visible.Left);
            if (bottom >= 0 && bottom < h && rect.Bottom != rect.Top)
                FFeedbackLines.emplace_back(0, bottom, w, thickness);
            if (right >= 0 && right < w && rect.Right != rect.Left)
                FFeedbackLines.emplace_back(right, 0, thickness, h);
            // right and bottom are exclusive, but a QRect built from two points includes both,
            // hence the - 1.
            if (ellipse && right > left && bottom > top)
                FFeedbackEllipse = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
        }
    }
    for (const QRect& line : FFeedbackLines)
        dirty += line;
    if (!FFeedbackEllipse.isEmpty()) dirty += FFeedbackEllipse;
    if (!dirty.isEmpty()) FCanvas->update(dirty);
}

void TCanvasView::SetFeedbackPolyline(std::vector<TPoint> points, bool closed) {
    if (points == FFeedbackPolyline && closed == FFeedbackPolylineClosed) return;
    // A single point draws nothing, so a repaint is needed only if the old or the new polyline has
    // a segment.
    const bool shown = FFeedbackPolyline.size() > 1 || points.size() > 1;
    FFeedbackPolyline = std::move(points);
    FFeedbackPolylineClosed = closed;
    if (shown) FCanvas->update();
}

void TCanvasView::PaintFeedback(QImage& picture, const QRect& area) const {
    // InvertPixel does no bounds check, so everything below is held to this rectangle, which lies
    // inside the picture.
    const QRect clip = area.intersected(picture.rect());
    if (clip.isEmpty()) return;
    if (FFeedbackPolyline.size() > 1) {
        // Paint-box pixels of every segment, each inverted once so that shared vertices stay visible.
        const int32_t half = std::max(1, FZoom / 100) / 2;
        // Corners are moved by half a zoomed pixel, 2 at 400 %, so that the lines run through
        // pixel centres and not along their edges.
        std::vector<QPoint> corners;
        corners.reserve(FFeedbackPolyline.size() + 1);
        for (const TPoint& p : FFeedbackPolyline)
            corners.push_back(ImageToClient(p) + QPoint(half, half));
        // With two points a closing segment would just run back over the first one.
        if (FFeedbackPolylineClosed && FFeedbackPolyline.size() > 2) corners.push_back(corners.front());
        std::vector<QPoint> pixels;
        for (size_t i = 1; i < corners.size(); ++i) {
            const QPoint a = corners[i - 1], b = corners[i];
            // A segment far outside the picture is cut to it first, so a huge zoom never walks
            // millions of pixels.
            if (!QRect(a, b).normalized().intersects(clip.adjusted(-1, -1, 1, 1))) continue;
            // Segments whose bounding box misses the slightly enlarged clip were skipped above;
            // the others are walked from end to end and filtered pixel by pixel.
            LinePixels(a.x(), a.y(), b.x(), b.y(), true, [&](int32_t x, int32_t y) {
                if (clip.contains(x, y)) pixels.emplace_back(x, y);
            });
        }
        std::sort(pixels.begin(), pixels.end(), [](const QPoint& p, const QPoint& q) {
            return p.y() != q.y() ? p.y() < q.y() : p.x() < q.x();
        });
        pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
        for (const QPoint& p : pixels)
            InvertPixel(picture, p.x(), p.y());
    }
    // The lines take the main window's hatch: black where x - y is a multiple of 4 (left alone),
    // white elsewhere (inverted).
    for (const QRect& line : FFeedbackLines) {
        // The hatch depends on picture coordinates, not on where r starts, so partial repaints
        // join without a seam: x = 5, y = 1 gives 4 and is left alone in any clip.
        const QRect r = line.intersected(clip);
        for (int32_t y = r.top(); y <= r.bottom(); ++y)
            for (int32_t x = r.left(); x <= r.right(); ++x)
                if (((x - y) & 3) != 0) InvertPixel(picture, x, y);
    }
    if (!FFeedbackEllipse.isEmpty() && FFeedbackEllipse.intersects(clip))
        for (const QPoint& p : EllipseOutline(FFeedbackEllipse))
            if (clip.contains(p)) InvertPixel(picture, p.x(), p.y());
}

void TCanvasView::PaintOutside() {
    // Schedules just the hatched bands for repainting; a band set to INT32_MAX fails its test and
    // is skipped.
    if (FCanvas->ViewBuffer.Width <= 0) return;
    if (FCanvas->SlackLeft < FCanvas->width())
        FCanvas->update(
            QRect(FCanvas->SlackLeft, 0, FCanvas->width() - FCanvas->SlackLeft, FCanvas->height()));
    if (FCanvas->SlackTop < FCanvas->height())
        FCanvas->update(QRect(0, FCanvas->SlackTop, FCanvas->width(), FCanvas->height() - FCanvas->SlackTop));
}

void TCanvasView::StepMarchingAnts() {
    TFastLayerList* stack = FSite.Stack();
    if (stack == nullptr || !stack->SelectionActive) return;
    // The outline is stepped where the stack last painted it: only when that is this view.
    if (!FSite.Dragging() && stack == FViewStack && stack->ViewTarget == &FCanvas->ViewBuffer &&
        FCanvas->ViewBuffer.Width > 0) {
        // Stepping draws straight into the buffer, so the stack needs the parameters this view was
        // composed with.
        stack->ViewParams = FViewParams;
        stack->StepMarchingAnts(FCanvas->ViewBuffer);
        FCanvas->update();
    }
    // Reported for any active selection, even when the outline was not stepped in this view.
    FSite.OutlineStepped();
}

} // namespace vell
