// The drag of the selection that a tool grabbed: moving it (Shift keeps one axis), pulling its handles
// (Shift keeps the aspect at the corners) and turning it (Shift by 45 degrees). The first change lifts
// the selected pixels into a float.
#include "editor/shell/ToolDriver.h"

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/Tool.h"
#include "platform/MathUtil.h"
#include "services/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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
        TRect r = z;
        const int32_t x = FCurPoint.X, y = FCurPoint.Y;
        const uint8_t s = FDrag->State;
        if (s == 4 || s == 6 || s == 10) r.Left = std::min(x, r.Right - 1);
        if (s == 5 || s == 7 || s == 11) r.Right = std::max(x, r.Left + 1);
        if (s == 4 || s == 5 || s == 8) r.Top = std::min(y, r.Bottom - 1);
        if (s == 6 || s == 7 || s == 9) r.Bottom = std::max(y, r.Top + 1);
        if ((shift & Qt::ShiftModifier) && s >= 4 && s <= 7) {
            const TRect natural = stack->Selection->OrigBounds;
            r = KeepAspect(s, r, natural.Width(), natural.Height());
        }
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
