// The document window's partial redraw, the drag feedback of the tools and the selection's marching
// ants. The feedback is inverted over the paint box's copy of the view buffer as it goes to the
// screen, so the buffer always holds the plain view and partial redraws never leave traces of it.
#include "document/FastLayerList.h"
#include "document/RasterShapes.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormEditSupport.h"
#include "platform/MathUtil.h"

#include <QRegion>

#include <algorithm>
#include <cmath>

namespace vell {

using namespace formedit;

namespace {

// The pixels of the outline of the ellipse inscribed in box (right and bottom exclusive), each once.
std::vector<QPoint> EllipseOutline(const QRect& box) {
    std::vector<QPoint> points;
    const int32_t left = box.left(), top = box.top(), right = box.right(), bottom = box.bottom();
    if (box.width() <= 0 || box.height() <= 0) return points;
    const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
    const double a = (right - left) / 2.0, b = (bottom - top) / 2.0;
    // Column by column and row by row, so that steep and flat parts both stay connected.
    for (int32_t x = left; x <= right; ++x) {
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
    std::sort(points.begin(), points.end(), [](const QPoint& p, const QPoint& q) {
        return p.y() != q.y() ? p.y() < q.y() : p.x() < q.x();
    });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

void InvertPixel(QImage& picture, int32_t x, int32_t y) {
    uchar* p = picture.scanLine(y) + size_t(x) * 3;
    p[0] = uchar(~p[0]);
    p[1] = uchar(~p[1]);
    p[2] = uchar(~p[2]);
}

} // namespace

void TFormEdit::RedrawRect(const TRect& rectIn, bool flush) {
    if (FZoom < 100) {
        RedrawImage();
        return;
    }
    TFastLayerList* stack = CurrentLayers();
    TDIBSurface& buffer = FCanvas->ViewBuffer;
    if (stack == nullptr || stack->GetWidth() == 0 || buffer.Width <= 0 || buffer.Height <= 0 || LayoutBusy ||
        ZoomChanging)
        return;
    const TRect rect{std::max(0, rectIn.Left), std::max(0, rectIn.Top),
                     std::min(stack->GetWidth(), rectIn.Right), std::min(stack->GetHeight(), rectIn.Bottom)};
    if (rect.IsEmpty()) return;
    const TRect visible = FScrollBox->VisibleRect();
    const int32_t pixel = FZoom / 100;
    // One axis of the destination in the view buffer, cut to the buffer in whole zoomed pixels.
    auto axis = [&](int32_t low, int32_t high, int32_t visibleLow, int32_t bufferSize, int32_t& dest,
                    int32_t& size) {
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
    const int32_t sourceX = Round((double(destX) + visible.Left) * 100 / FZoom);
    const int32_t sourceY = Round((double(destY) + visible.Top) * 100 / FZoom);
    const int32_t sourceW = Round((double(destX) + destW + visible.Left) * 100 / FZoom) - sourceX;
    const int32_t sourceH = Round((double(destY) + destH + visible.Top) * 100 / FZoom) - sourceY;
    if (sourceW <= 0 || sourceH <= 0) return;
    PaintViewPart(*stack, destX, destY, sourceX, sourceY, sourceW, sourceH, destW, destH);
    if (FViewStack == stack) stack->ViewParams = FViewParams;
    FPendingRect = FPendingRect.united(QRect(destX, destY, destW, destH));
    if (flush) {
        FCanvas->repaint(FPendingRect);
        FPendingRect = QRect();
    }
}

void TFormEdit::SetDragRect(const TRect& rect) {
    SetDragRect(rect, FMain != nullptr && FMain->Tools().OvalFeedback());
}

void TFormEdit::SetDragRect(const TRect& rect, bool ellipse) {
    if (rect == FDragRect) return;
    QRegion dirty;
    for (const QRect& line : FFeedbackLines)
        dirty += line;
    if (!FFeedbackEllipse.isEmpty()) dirty += FFeedbackEllipse;
    FDragRect = rect;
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
        const int32_t top = along(rect.Top, visible.Top), left = along(rect.Left, visible.Left);
        if (top >= 0 && top < h) FFeedbackLines.emplace_back(0, top, w, thickness);
        if (left >= 0 && left < w) FFeedbackLines.emplace_back(left, 0, thickness, h);
        const bool marker = rect.Left >= 0 && rect.Top >= 0 && (rect.Right < 0 || rect.Bottom < 0);
        if (!marker) {
            const int32_t bottom = along(rect.Bottom, visible.Top), right = along(rect.Right, visible.Left);
            if (bottom >= 0 && bottom < h && rect.Bottom != rect.Top)
                FFeedbackLines.emplace_back(0, bottom, w, thickness);
            if (right >= 0 && right < w && rect.Right != rect.Left)
                FFeedbackLines.emplace_back(right, 0, thickness, h);
            if (ellipse && right > left && bottom > top)
                FFeedbackEllipse = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
        }
    }
    for (const QRect& line : FFeedbackLines)
        dirty += line;
    if (!FFeedbackEllipse.isEmpty()) dirty += FFeedbackEllipse;
    if (!dirty.isEmpty()) FCanvas->update(dirty);
}

void TFormEdit::SetFeedbackPolyline(std::vector<TPoint> points, bool closed) {
    if (points == FFeedbackPolyline && closed == FFeedbackPolylineClosed) return;
    const bool shown = FFeedbackPolyline.size() > 1 || points.size() > 1;
    FFeedbackPolyline = std::move(points);
    FFeedbackPolylineClosed = closed;
    if (shown) FCanvas->update();
}

void TFormEdit::PaintFeedback(QImage& picture, const QRect& area) const {
    const QRect clip = area.intersected(picture.rect());
    if (clip.isEmpty()) return;
    if (FFeedbackPolyline.size() > 1) {
        // Paint-box pixels of every segment, each inverted once so that shared vertices stay visible.
        const int32_t half = std::max(1, FZoom / 100) / 2;
        std::vector<QPoint> corners;
        corners.reserve(FFeedbackPolyline.size() + 1);
        for (const TPoint& p : FFeedbackPolyline)
            corners.push_back(ImageToClient(p) + QPoint(half, half));
        if (FFeedbackPolylineClosed && FFeedbackPolyline.size() > 2) corners.push_back(corners.front());
        std::vector<QPoint> pixels;
        for (size_t i = 1; i < corners.size(); ++i) {
            const QPoint a = corners[i - 1], b = corners[i];
            // A segment far outside the picture is cut to it first, so a huge zoom never walks
            // millions of pixels.
            if (!QRect(a, b).normalized().intersects(clip.adjusted(-1, -1, 1, 1))) continue;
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
        const QRect r = line.intersected(clip);
        for (int32_t y = r.top(); y <= r.bottom(); ++y)
            for (int32_t x = r.left(); x <= r.right(); ++x)
                if (((x - y) & 3) != 0) InvertPixel(picture, x, y);
    }
    if (!FFeedbackEllipse.isEmpty() && FFeedbackEllipse.intersects(clip))
        for (const QPoint& p : EllipseOutline(FFeedbackEllipse))
            if (clip.contains(p)) InvertPixel(picture, p.x(), p.y());
}

void TFormEdit::PaintOutside() {
    if (FCanvas->ViewBuffer.Width <= 0) return;
    if (FCanvas->SlackLeft < FCanvas->width())
        FCanvas->update(
            QRect(FCanvas->SlackLeft, 0, FCanvas->width() - FCanvas->SlackLeft, FCanvas->height()));
    if (FCanvas->SlackTop < FCanvas->height())
        FCanvas->update(QRect(0, FCanvas->SlackTop, FCanvas->width(), FCanvas->height() - FCanvas->SlackTop));
}

void TFormEdit::StepMarchingAnts() {
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr || !stack->SelectionActive) return;
    // The outline is stepped where the stack last painted it: only when that is this view.
    if (FDrag->State == 0 && stack == FViewStack && stack->ViewTarget == &FCanvas->ViewBuffer &&
        FCanvas->ViewBuffer.Width > 0) {
        stack->ViewParams = FViewParams;
        stack->StepMarchingAnts(FCanvas->ViewBuffer);
        FCanvas->update();
    }
    emit SelectionOutlineStepped(this);
}

} // namespace vell
