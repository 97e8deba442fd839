// The tools' part of the document window: the canvas's mouse handed to the current tool (Tool.h) on the
// press, every move and the release, with what every tool shares there (the drag, snapping and the
// constraints of the modifier keys, scrolling, the right drag's selection), and the status line.
#include "editor/shell/ToolDriver.h"

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ShortcutDispatch.h"
#include "editor/shell/Tool.h"
#include "services/Settings.h"

#include <QGuiApplication>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace vell {

namespace {

TRect Intersect(const TRect& a, const TRect& b) {
    const TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                  std::min(a.Bottom, b.Bottom)};
    return r.Left < r.Right && r.Top < r.Bottom ? r : TRect{};
}

} // namespace

// ---- press -----------------------------------------------------------------------------------

void TToolDriver::PaintBoxMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint p) {
    if (FMain == nullptr) return;
    if (!FSite.IsActive()) {
        if (FSite.Activate) FSite.Activate();
        return;
    }
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return;
    // A stroke whose release never came is finished before the next one starts.
    if (FDrag->State != dsNone) FinishStroke();
    // The stroke paints where the preview was.
    RemoveBrushPreview();
    StartDragSession();
    FMain->ActionListUpdate();
    FView.ScrollBox()->setFocus();
    FDrag->LastScreenPoint = FView.Canvas()->mapToGlobal(p);
    FDrag->DownClientPoint = p;
    const TTool& tool = ActiveTool();
    const TImagePointExact exact = FView.ClientToImageExact(p);
    FDrag->LastPoint = exact.Pixel;
    if (tool.UsesCorners()) {
        if (exact.FracX > 0.5) ++FDrag->LastPoint.X;
        if (exact.FracY > 0.5) ++FDrag->LastPoint.Y;
    }
    FView.SnapPoint(FDrag->LastPoint);
    FCurPoint = TPoint{-1, -1};
    if (tool.SelectsArea() && stack->SelectionActive && !stack->IsPastedFloat() && FSelectionMode == 0) {
        if (shift & Qt::ShiftModifier)
            FSelectionMode = 1;
        else if (ModifierKeyHeld(shift))
            FSelectionMode = 2;
    }

    if (button == Qt::RightButton) {
        tool.RightDown(*this, *FDrag, shift, p);
    } else if (button == Qt::MiddleButton) {
        // The middle button runs its configured command, else it scrolls.
        if (!FMain->Shortcuts().DispatchShortcut(ActionCodeMiddleButton)) FDrag->State = dsScrolling;
    } else if (button == Qt::LeftButton) {
        if (FPickMode || tool.PicksOnPress(*this, p)) {
            // Before the Ctrl drag: Ctrl picks the second colour here.
            PickAt(FDrag->LastPoint, shift, true);
        } else if (shift & Qt::ControlModifier) {
            FDrag->State = dsScrolling;
        } else {
            FDrag->State = dsDrawing;
            if (!tool.LeftDown(*this, *FDrag, shift, p)) {
                // A refused press (a hidden or locked layer) leaves the pointer where it is: the loupe
                // and the status line go on showing that pixel, not the press's placeholder.
                if (FCurPoint == TPoint{-1, -1}) FCurPoint = exact.Pixel;
                return;
            }
        }
    }
    // The press may have changed the tool (the temporary line).
    const TTool& now = ActiveTool();
    if (now.PaintsLayer() && FDrag->State != dsNone) {
        FBrush = &FMain->Tools().PenBrush();
        FPattern = TilePattern();
        // The eraser end paints the key the layer shows transparent for this stroke, as the Clear mode does.
        if (TCustomLayer* layer = ToolLayer(); layer != nullptr && FEraserActive && now.Erases())
            if (TTileDIB* clear = ClearPattern(*layer)) FPattern = clear;
        // The mask of pixels painted in this stroke, sized to the layer at every press.
        if (TCustomLayer* layer = ToolLayer(); layer != nullptr && layer->GetSurface() != nullptr) {
            TDIBSurface& s = *layer->GetSurface();
            if (!FDrag->StrokeMask) {
                FDrag->StrokeMask = std::make_unique<TDIBSurface>();
                FDrag->StrokeMask->SetSwappable(false);
            }
            if (FDrag->StrokeMask->Width != s.Width || FDrag->StrokeMask->Height != s.Height ||
                FDrag->StrokeMask->BitCount != 1) {
                FDrag->StrokeMask->SetSize(s.Width, s.Height, 1);
                FDrag->StrokeMask->FillRect(FDrag->StrokeMask->GetBounds(), 0);
            }
        }
    }
    PaintBoxMouseMove(shift, p, true);
}

void TToolDriver::StartDragSession() {
    auto session = std::make_unique<TDragSession>();
    session->StrokeMask = std::move(FDrag->StrokeMask);
    FDrag = std::move(session);
}

void TToolDriver::ScrollBoxMouseEvent(QMouseEvent* event) {
    QPoint p = FView.Canvas()->mapFrom(FView.ScrollBox(), event->position().toPoint());
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // Beside the image: some tools have nothing to do there, some start at the image's edge.
        const TBesideImage beside = ActiveTool().BesideImage();
        if (beside == TBesideImage::Ignore) return;
        if (beside == TBesideImage::Clamp && FView.Canvas()->width() > 0 && FView.Canvas()->height() > 0)
            p = QPoint(std::clamp(p.x(), 0, FView.Canvas()->width() - 1),
                       std::clamp(p.y(), 0, FView.Canvas()->height() - 1));
        PaintBoxMouseDown(event->button(), event->modifiers(), p);
        break;
    }
    case QEvent::MouseMove:
        PaintBoxMouseMove(event->modifiers(), p, false);
        break;
    case QEvent::MouseButtonRelease:
        PaintBoxMouseUp(event->button(), event->modifiers(), p);
        break;
    default:
        break;
    }
}

// ---- move ------------------------------------------------------------------------------------

void TToolDriver::ResendMouseMove() {
    const QPoint at = FView.Canvas()->mapFromGlobal(QCursor::pos());
    PaintBoxMouseMove(QGuiApplication::queryKeyboardModifiers(), at, true);
}

void TToolDriver::PaintBoxMouseMove(Qt::KeyboardModifiers shift, QPoint p, bool forced) {
    FStatusByTools = false;
    if (FMain == nullptr || !FSite.IsActive()) return;
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return;
    FStatusByTools = true;
    const TTool& tool = ActiveTool();
    const TImagePointExact exact = FView.ClientToImageExact(p);
    TPoint pt = exact.Pixel;
    if (tool.UsesCorners()) {
        if (exact.FracX > 0.5) ++pt.X;
        if (exact.FracY > 0.5) ++pt.Y;
    }
    // Desensitized pens ignore slow moves into the next pixel unless they reach its middle.
    const double factor = tool.Sensitivity();
    if (factor < 1 && FDrag->State == dsDrawing && FView.Zoom() >= 200 &&
        (FDrag->DamageRect.Width() > 1 || FDrag->DamageRect.Height() > 1) &&
        std::abs(pt.X - FDrag->LastPoint.X) <= 1 && std::abs(pt.Y - FDrag->LastPoint.Y) <= 1) {
        const double lo = (1 - factor) / 2, hi = 1 - lo;
        if (!(exact.FracX >= lo && exact.FracX < hi && exact.FracY >= lo && exact.FracY < hi)) return;
    }
    if (!forced && pt == FCurPoint && FDrag->State == dsDrawing) return;
    FCurPoint = pt;
    if (FDrag->State == dsDrawing) {
        if (tool.UsesCorners())
            FView.SnapCorner(FCurPoint, FDrag->LastPoint);
        else
            FView.SnapPoint(FCurPoint);
    } else if (FDrag->State != dsMovingSelection && FDrag->State != dsRotating) {
        SnapDragPoint(exact.Pixel);
    }
    // The modifier key keeps rectangles and ovals square.
    if (FDrag->State == dsDrawing && tool.UsesCorners() && ModifierKeyHeld(shift)) {
        const int64_t dx = int64_t(FCurPoint.X) - FDrag->LastPoint.X,
                      dy = int64_t(FCurPoint.Y) - FDrag->LastPoint.Y;
        const int64_t len = std::min(std::abs(dx), std::abs(dy));
        FCurPoint.X = static_cast<int32_t>(FDrag->LastPoint.X + (dx < 0 ? -len : len));
        FCurPoint.Y = static_cast<int32_t>(FDrag->LastPoint.Y + (dy < 0 ? -len : len));
    }
    const bool lineTool = tool.TakesVertices();
    if ((FDrag->State == dsDrawing && tool.ConstrainsDrag()) ||
        (FDrag->State == dsNone && lineTool && FPolyline.GetCount() >= 2)) {
        TPoint anchor = FDrag->LastPoint;
        if (FDrag->State == dsNone) FPolyline.GetPoint(FPolyline.GetCount() - 2, anchor);
        const int64_t dx = int64_t(FCurPoint.X) - anchor.X, dy = int64_t(FCurPoint.Y) - anchor.Y;
        if (shift & Qt::ShiftModifier) {
            if (std::abs(dx) < std::abs(dy))
                FCurPoint.X = anchor.X;
            else
                FCurPoint.Y = anchor.Y;
        } else if (lineTool && ModifierKeyHeld(shift)) {
            // Equal stair steps: the longer extent cut to a multiple of the shorter.
            int64_t ex = std::abs(dx) + 1, ey = std::abs(dy) + 1;
            if (ex > 1 && ey > 1) {
                if (ex >= ey)
                    ex = ex / ey * ey;
                else
                    ey = ey / ex * ex;
                FCurPoint.X = static_cast<int32_t>(anchor.X + (dx < 0 ? -(ex - 1) : ex - 1));
                FCurPoint.Y = static_cast<int32_t>(anchor.Y + (dy < 0 ? -(ey - 1) : ey - 1));
            }
        }
    }
    const QPoint screen = FView.Canvas()->mapToGlobal(p);
    if ((FDrag->State >= dsDrawing && FDrag->State <= dsMovingSelection && (shift & Qt::ControlModifier)) ||
        (FDrag->State == dsDrawing && tool.ScrollsOnDrag()) || FDrag->State == dsScrolling) {
        const QPoint delta = FDrag->LastScreenPoint - screen;
        FDrag->LastScreenPoint = screen;
        FView.ScrollBox()->ScrollBy(delta.x(), delta.y());
        return;
    }
    FDrag->LastScreenPoint = screen;

    TRect lineInfo{};
    bool hasLineInfo = false;
    if (FDrag->State == dsDrawing) {
        hasLineInfo = tool.DragMove(*this, *FDrag, lineInfo);
    } else if (FDrag->State == dsRightButton) {
        const QPoint d = p - FDrag->DownClientPoint;
        if (AppSettings.SelRightDrag && FPolyline.GetCount() == 0 && std::abs(d.x()) >= 5 &&
            std::abs(d.y()) >= 5) {
            // A right drag selects a rectangle from the press pixel with the rectangle tool, for the moment.
            TPoint start = FDrag->LastPoint;
            if (d.x() < 0) ++start.X;
            if (d.y() < 0) ++start.Y;
            FTempToolOrigin = Tool();
            FMain->Tools().SetTool(dtSelRect);
            FDrag->State = dsNone;
            PaintBoxMouseDown(Qt::LeftButton, Qt::NoModifier, FView.ImageToClient(start));
            PaintBoxMouseMove(Qt::NoModifier, p, true);
            return;
        }
    } else if (FDrag->State >= dsMovingSelection && FDrag->State <= dsRotating) {
        ToolMoveSelection(shift);
    } else if (FDrag->State == dsNone && !FPickMode) {
        if (tool.ShowsBrush() && AppSettings.DrawPenPoint) ShowBrushPreview();
        if (lineTool && FPolyline.GetCount() > 0) {
            FPolyline.SetPoint(FPolyline.GetCount() - 1, FCurPoint);
            UpdatePolylineFeedback();
            if (FPolyline.GetCount() > 1) {
                TPoint before;
                FPolyline.GetPoint(FPolyline.GetCount() - 2, before);
                lineInfo = LineInfo(before, FCurPoint);
                hasLineInfo = true;
            }
        }
        // The rectangle and oval tools show a cross-hair at the pixel under the mouse.
        if (tool.UsesCorners() && !stack->SelectionActive) {
            const bool inside = FCurPoint.X >= 0 && FCurPoint.Y >= 0 && FCurPoint.X < stack->GetWidth() &&
                                FCurPoint.Y < stack->GetHeight();
            SetDragRect(inside ? TRect{FCurPoint.X, FCurPoint.Y, -1, -1} : NoDragRect);
        }
        if (tool.SelectsArea() && FPolyline.GetCount() == 0 && stack->SelectionActive &&
            FSelectionMode == 0) {
            const QPoint canvasPoint =
                p + QPoint(FView.ScrollBox()->VisibleRect().Left, FView.ScrollBox()->VisibleRect().Top);
            static const Qt::CursorShape shapes[] = {
                Qt::ArrowCursor,     Qt::SizeFDiagCursor,    Qt::SizeBDiagCursor, Qt::SizeBDiagCursor,
                Qt::SizeFDiagCursor, Qt::SizeVerCursor,      Qt::SizeVerCursor,   Qt::SizeHorCursor,
                Qt::SizeHorCursor,   Qt::PointingHandCursor, Qt::SizeAllCursor};
            const int32_t hit = stack->Selection->HitTest(canvasPoint.x(), canvasPoint.y(), FView.Zoom());
            FView.Canvas()->setCursor(shapes[std::clamp(hit, 0, 10)]);
        }
        QCursor cursor;
        if (tool.HoverCursor(*this, p, cursor)) FView.Canvas()->setCursor(cursor);
    }
    ReportToolStatus(hasLineInfo ? &lineInfo : nullptr);
    if (FMain != nullptr) FMain->Status().SetHintText(ToolHintText());
}

void TToolDriver::ReportToolStatus(const TRect* lineInfo) {
    if (FMain == nullptr) return;
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return;
    TImageStatus status = FSite.PointerStatus();
    // While drawing the line shows the drag, not the pixels under it.
    TCustomLayer* layer = ToolLayer();
    if (FDrag->State != dsDrawing && layer != nullptr && layer->GetSurface() != nullptr) {
        const bool inside = FCurPoint.X >= 0 && FCurPoint.Y >= 0 && FCurPoint.X < stack->GetWidth() &&
                            FCurPoint.Y < stack->GetHeight();
        // Outside the image the line shows no colour at all (Value -1), not black.
        if (inside) {
            int32_t alpha = -1;
            const uint32_t value = PickColor(FCurPoint.X, FCurPoint.Y, alpha, true);
            status.Value = value;
            status.Color = layer->GetPaletteColor(static_cast<int32_t>(value));
            status.Alpha = layer->GetSurface()->AlphaPlane ? alpha : -1;
        }
    }
    if (lineInfo != nullptr) {
        status.Mode = 1;
        status.Rect = *lineInfo;
    } else {
        // The selection as it shows: a turned float's frame, not the rectangle it keeps unturned.
        status.Rect = stack->SelectionActive ? ShownSelectionBounds() : FView.DragRect();
    }
    FMain->Status().ShowImageStatus(status);
}

// ---- release ---------------------------------------------------------------------------------

void TToolDriver::PaintBoxMouseUp(Qt::MouseButton, Qt::KeyboardModifiers shift, QPoint p) {
    if (FMain == nullptr || !FSite.IsActive()) return;
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return;
    if (FDrag->State == dsDrawing) {
        ActiveTool().Release(*this, *FDrag, shift, p);
    } else if (FDrag->State == dsMovingSelection) {
        const TRect floatRect = stack->GetFloatRect().IsEmpty() ? TRect{} : ShownSelectionBounds();
        if (!floatRect.IsEmpty() &&
            Intersect(floatRect, TRect{0, 0, stack->GetWidth(), stack->GetHeight()}).IsEmpty()) {
            stack->SetSelectionActive(false);
            UpdateSelectionCursor();
        }
    } else if (FDrag->State == dsRightButton) {
        ReleaseRight(shift);
    }
    FDrag->State = dsNone;
    if (FPolyline.GetCount() == 0) {
        FSelectionMode = 0;
        UpdateSelectionCursor();
    }
    SetDragRect(NoDragRect);
    if (stack->SelectionActive && (FDocument.Antialias || stack->FloatHasAlpha())) stack->Invalidate();
    RedrawImage();
    UpdatePolylineFeedback();
    FSite.Released();
    FMain->UpdateActions();
}

void TToolDriver::ReleaseRight(Qt::KeyboardModifiers shift) {
    if (!ActiveTool().RightRelease(*this, *FDrag)) PickAt(FDrag->LastPoint, shift, false);
}

} // namespace vell
