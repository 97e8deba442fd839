// The drag of the selection that a tool grabbed: moving it (Shift keeps one axis), pulling its handles
// where the turned float shows them (Shift keeps the aspect at the corners) and turning it (Shift by 45
// degrees). The first change lifts the selected pixels into a float.
#include "editor/shell/ToolDriver.h"

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/Tool.h"
#include "platform/MathUtil.h"
#include "services/Geometry.h"
#include "services/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace vell {

TRect KeepAspect(uint8_t state, TRect r, int32_t naturalWidth, int32_t naturalHeight) {
    // 16.16 fixed point in 64 bits: a width of 32768 and more times 65536 leaves 32 bits.
    const int64_t nw = std::max(1, naturalWidth), nh = std::max(1, naturalHeight);
    int64_t w = std::max(1, r.Width()), h = std::max(1, r.Height());
    if (nw == nh) {
        w = h = std::min(w, h);
    } else {
        const int64_t rx = w * 65536 / nw, ry = h * 65536 / nh;
        if (rx < ry)
            h = std::max<int64_t>(1, nh * rx >> 16);
        else
            w = std::max<int64_t>(1, nw * ry / 65536);
    }
    // The corner opposite the dragged one stays.
    if (state == TToolHost::dsResizeTopLeft || state == TToolHost::dsResizeTopLeft + 2)
        r.Left = static_cast<int32_t>(r.Right - w);
    else
        r.Right = static_cast<int32_t>(r.Left + w);
    if (state == TToolHost::dsResizeTopLeft || state == TToolHost::dsResizeTopLeft + 1)
        r.Top = static_cast<int32_t>(r.Bottom - h);
    else
        r.Bottom = static_cast<int32_t>(r.Top + h);
    return r;
}

namespace {

// The handle of state (4 to 11) pulled to p on an upright rectangle; a side never passes the other.
TRect PullEdges(TRect r, uint8_t s, TPoint p) {
    if (s == 4 || s == 6 || s == 10) r.Left = std::min(p.X, r.Right - 1);
    if (s == 5 || s == 7 || s == 11) r.Right = std::max(p.X, r.Left + 1);
    if (s == 4 || s == 5 || s == 8) r.Top = std::min(p.Y, r.Bottom - 1);
    if (s == 6 || s == 7 || s == 9) r.Bottom = std::max(p.Y, r.Top + 1);
    return r;
}

} // namespace

TRect PulledRect(const TRect& bounds, double angle, uint8_t state, TPoint from, TPoint to, bool keepAspect,
                 const TRect& natural) {
    const bool corner = state >= TToolHost::dsResizeTopLeft && state <= TToolHost::dsResizeTopLeft + 3;
    int32_t q = 0;
    if (QuarterTurns(angle, q)) {
        // A quarter turn shows an upright rectangle: its handles are pulled, and the float takes the
        // rectangle that turns into it.
        TRect r = PullEdges(TurnedBounds(bounds, angle), state, to);
        if (keepAspect && corner)
            r = q % 2 ? KeepAspect(state, r, natural.Height(), natural.Width())
                      : KeepAspect(state, r, natural.Width(), natural.Height());
        return UnturnedRect(r, q);
    }
    // Any other turn: the pointer's way since the grab taken back into the frame's own axes moves the
    // handle's sides as far, and the new frame is placed so that the opposite side or corner stays
    // where it shows. (A handle seldom lies on a pixel's corner: the way, not the pixel, counts.)
    const double c = std::cos(angle * std::numbers::pi / 180), s = std::sin(angle * std::numbers::pi / 180);
    const double dx = double(to.X) - from.X, dy = double(to.Y) - from.Y;
    const int32_t ux = Round(c * dx + s * dy), uy = Round(-s * dx + c * dy);
    // The handle's own corner or side moved by that way; a side the handle does not hold stays.
    const TPoint local{(state == 4 || state == 6 || state == 10 ? bounds.Left : bounds.Right) + ux,
                       (state == 4 || state == 5 || state == 8 ? bounds.Top : bounds.Bottom) + uy};
    TRect r = PullEdges(bounds, state, local);
    if (keepAspect && corner) r = KeepAspect(state, r, natural.Width(), natural.Height());
    static constexpr double Opposite[8][2] = {{1, 1},   {0, 1},   {1, 0},   {0, 0},
                                              {0.5, 1}, {0.5, 0}, {1, 0.5}, {0, 0.5}};
    const double* at = Opposite[std::clamp(state - TToolHost::dsResizeTopLeft, 0, 7)];
    double ox = 0, oy = 0, nx = 0, ny = 0;
    TurnedRectPoint(bounds, angle, at[0], at[1], ox, oy);
    TurnedRectPoint(r, angle, at[0], at[1], nx, ny);
    const int32_t shiftX = Round(ox - nx), shiftY = Round(oy - ny);
    return TRect{r.Left + shiftX, r.Top + shiftY, r.Right + shiftX, r.Bottom + shiftY};
}

void TToolDriver::SnapDragPoint(TPoint pixel) {
    TPoint down = FCurPoint;
    FView.SnapPoint(down);
    // A pulled right or bottom edge snaps up, to the far side of the grid cell that holds the pixel under
    // the pointer; the left and top edges snap down.
    const int32_t s = FDrag->State - dsResizeTopLeft;
    const bool right = s == 1 || s == 3 || s == 7, bottom = s == 2 || s == 3 || s == 5;
    TPoint up = pixel;
    FView.SnapUp(up);
    FCurPoint.X = right && up.X != pixel.X ? up.X : down.X;
    FCurPoint.Y = bottom && up.Y != pixel.Y ? up.Y : down.Y;
}

void TToolDriver::ToolMoveSelection(Qt::KeyboardModifiers shift) {
    TFastLayerList* stack = CurrentLayers();
    const TRect z = SelectionBounds();
    const bool floating = !stack->GetFloatRect().IsEmpty();
    auto liftIfNeeded = [&](bool wanted) {
        if (floating || !wanted) return;
        const int32_t second = FMain != nullptr ? FMain->Colors().SecondColor() : 0;
        stack->LiftSelection(StackIndexOfToolLayer(), AppSettings.UseSecondColor, true,
                             AppSettings.DupliSelection, second < 0 ? 0u : uint32_t(second));
    };
    // Where the moved selection's top left goes; Shift keeps the dominant axis only.
    auto movedTopLeft = [&] {
        TPoint at = FCurPoint;
        if (shift & Qt::ShiftModifier) {
            if (std::abs(int64_t(at.X) - FDrag->LastPoint.X) >= std::abs(int64_t(at.Y) - FDrag->LastPoint.Y))
                at.Y = FDrag->LastPoint.Y;
            else
                at.X = FDrag->LastPoint.X;
        }
        TPoint topLeft{at.X + FDrag->MoveOffset.X, at.Y + FDrag->MoveOffset.Y};
        FView.SnapPoint(topLeft);
        return topLeft;
    };
    if (FDrag->State == dsMovingSelection) {
        if (TCustomLayer* text = stack->GetTextLayer()) {
            // The text tool's layer moves as a whole; it has no pixels to lift.
            const TPoint topLeft = movedTopLeft();
            if (topLeft.X != text->Left || topLeft.Y != text->Top) {
                text->SetLeft(topLeft.X);
                text->SetTop(topLeft.Y);
                stack->Refresh();
                RedrawImage();
            }
            return;
        }
        const TPoint topLeft = movedTopLeft();
        const TRect r = Bounds(topLeft.X, topLeft.Y, z.Width(), z.Height());
        liftIfNeeded(r != z);
    } else if (FDrag->State < dsRotating) {
        const TRect r = PulledRect(FDrag->GrabBounds, stack->Selection->Angle, FDrag->State, FDrag->LastPoint,
                                   FCurPoint, (shift & Qt::ShiftModifier) != 0, stack->Selection->OrigBounds);
        liftIfNeeded(r != z);
        if (!stack->GetFloatRect().IsEmpty()) {
            stack->SetFloatRect(r);
            RedrawImage();
        }
        return;
    } else {
        TPoint c{};
        stack->Selection->GetRotationCentre(FView.Zoom(), c);
        double angle =
            (std::atan2(double(FCurPoint.X) - c.X, double(FCurPoint.Y) - c.Y) + FDrag->HandleAngle) *
            57.29577951308232;
        if (angle < 0) angle += 360;
        if (shift & Qt::ShiftModifier) angle = 45.0 * (Round(angle) / 45);
        liftIfNeeded(angle != 0);
        if (!stack->GetFloatRect().IsEmpty() && angle != stack->GetFloatAngle()) {
            stack->SetFloatAngle(angle);
            RedrawImage();
        }
        return;
    }
    // Moving.
    if (!stack->GetFloatRect().IsEmpty()) {
        const TPoint topLeft = movedTopLeft();
        const TRect now = SelectionBounds();
        stack->SetFloatRect(Bounds(topLeft.X, topLeft.Y, now.Width(), now.Height()));
        RedrawImage();
    }
}

} // namespace vell
