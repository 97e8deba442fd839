// The tools' part of the document window: its set-up on the canvas, the state shared by every tool (the
// temporary modes of colour pick, adding to and subtracting from the selection and the temporary line),
// the undo steps of the strokes, the keys, modes and cursors, the feedback common to the tools and
// picking a colour off the image. The mouse: ToolDriverMouse.cpp.
#include "editor/shell/ToolDriver.h"

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerKeys.h"
#include "document/LayerOwnKey.h"
#include "document/StrokeUndo.h"
#include "document/TileDIB.h"
#include "document/UndoSteps.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/EditGuards.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ShortcutDispatch.h"
#include "editor/shell/TabletInput.h"
#include "editor/shell/TextSession.h"
#include "editor/shell/Tool.h"
#include "raster/PixelAccess.h"
#include "services/Geometry.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "widgets/ColorSliders.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vell {

namespace {

QString HintText(const char* key) {
    return QString::fromStdString(LangString("ToolHint", key));
}

// Key presses, releases and the loss of focus of the canvas's scroll box.
class TToolKeyFilter : public QObject {
public:
    TToolKeyFilter(TToolDriver& tools, QObject* scrollBox) : FTools(tools), FScrollBox(scrollBox) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (FTools.ToolKeyDown(key->key(), key->modifiers())) return true;
            break;
        }
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat() && FTools.ToolKeyUp(key->key(), key->modifiers())) return true;
            break;
        }
        case QEvent::FocusOut:
            FTools.FinishStroke();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            if (watched == FScrollBox) {
                FTools.ScrollBoxMouseEvent(static_cast<QMouseEvent*>(event));
                return true;
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TToolDriver& FTools;
    QObject* FScrollBox;
};

} // namespace

// ---- set-up and small helpers ----------------------------------------------------------------

TToolDriver::TToolDriver(TFormMain* main, TFrameList& document, TCanvasView& view, TSite site)
    : FMain(main), FDocument(document), FView(view), FSite(std::move(site)),
      FDrag(std::make_unique<TDragSession>()) {
    HookCanvas();
}

TToolDriver::~TToolDriver() {
    // The filters go first: nothing the canvas still sends on its way out reaches a part that is gone.
    FKeyFilter.reset();
    FTablet.reset();
}

void TToolDriver::HookCanvas() {
    FView.ScrollBox()->setFocusPolicy(Qt::StrongFocus);
    FKeyFilter = std::make_unique<TToolKeyFilter>(*this, FView.ScrollBox());
    FView.ScrollBox()->installEventFilter(FKeyFilter.get());
    // Before the canvas's own handlers, so a mouse press has put the eraser flag right.
    FTablet = std::make_unique<TTabletInput>(*this, FView.Canvas());
    // Handlers the window set before keep running after the tools' own.
    FView.Canvas()->OnMouseDown = [this, down = FView.Canvas()->OnMouseDown](QWidget* sender,
                                                                             QMouseEvent* e) {
        PaintBoxMouseDown(e->button(), e->modifiers(), e->position().toPoint());
        if (down) down(sender, e);
        if (FSite.PointerMoved) FSite.PointerMoved();
    };
    FView.Canvas()->OnMouseUp = [this, up = FView.Canvas()->OnMouseUp](QWidget* sender, QMouseEvent* e) {
        PaintBoxMouseUp(e->button(), e->modifiers(), e->position().toPoint());
        if (up) up(sender, e);
    };
    auto statusMove = FView.Canvas()->OnMouseMove;
    FView.Canvas()->OnMouseMove = [this, statusMove](QWidget* sender, QMouseEvent* e) {
        PaintBoxMouseMove(e->modifiers(), e->position().toPoint(), false);
        if (statusMove && !FStatusByTools) {
            // The status line reads the point on its own; the tools' point stays as they made it.
            const TPoint keep = FCurPoint;
            statusMove(sender, e);
            FCurPoint = keep;
        }
        if (FSite.PointerMoved) FSite.PointerMoved();
    };
    FView.Canvas()->OnMouseLeave = [this, leave = FView.Canvas()->OnMouseLeave](QWidget* sender) {
        if (leave) leave(sender);
        CanvasLeave();
    };
    FKeyWatcher = std::make_unique<QTimer>();
    FKeyWatcher->setInterval(50);
    // Alt may be released while another window has the keyboard: its state is read, not waited for.
    QObject::connect(FKeyWatcher.get(), &QTimer::timeout, FKeyWatcher.get(), [this] {
        if (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier) return;
        FKeyWatcher->stop();
        FSelectionMode = 0;
        UpdateSelectionCursor();
    });
}

uint8_t TToolDriver::Tool() const {
    return FMain != nullptr ? FMain->Tools().Tool() : 0;
}

const TTool& TToolDriver::ActiveTool() const {
    return Tools().Find(Tool());
}

bool TToolDriver::RestoreTempTool() {
    if (FTempToolOrigin == 2 || FMain == nullptr) return false;
    const int32_t origin = FTempToolOrigin;
    FTempToolOrigin = 2;
    FMain->Tools().SetTool(static_cast<uint8_t>(origin));
    return true;
}

void TToolDriver::GrabSelection(int32_t hit) {
    TFastLayerList* stack = CurrentLayers();
    if (hit >= shTopLeft && hit <= shRightMiddle) {
        FDrag->State = static_cast<uint8_t>(dsResizeTopLeft + hit - 1);
        FDrag->GrabBounds = SelectionBounds();
    } else if (hit == shRotation) {
        FDrag->State = dsRotating;
        FDrag->HandleAngle = stack->Selection->GetHandleFlipAngle(FView.Zoom());
    } else {
        FDrag->State = dsMovingSelection;
        const TRect b = SelectionBounds();
        FDrag->MoveOffset = TPoint{b.Left - FDrag->LastPoint.X, b.Top - FDrag->LastPoint.Y};
    }
}

void TToolDriver::DropSelectionByRightClick() {
    CurrentLayers()->SetSelectionActive(false);
    RestoreTempTool();
    FCurPoint = FDrag->LastPoint;
    RedrawImage();
}

bool TToolDriver::MovedFarFromPress() const {
    const QPoint moved = FView.Canvas()->mapFromGlobal(FDrag->LastScreenPoint) - FDrag->DownClientPoint;
    return std::abs(moved.x()) > 4 || std::abs(moved.y()) > 4;
}

TCustomLayer* TToolDriver::ToolLayer() const {
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return nullptr;
    int32_t index = FSite.LayerIndex();
    if (FMain != nullptr && FSite.IsActive()) {
        const int32_t shown = FMain->CurrentLayerIndex();
        if (shown >= 0) index = shown;
    }
    return stack->GetRealLayer(index);
}

int32_t TToolDriver::StackIndexOfToolLayer() const {
    TFastLayerList* stack = CurrentLayers();
    TCustomLayer* layer = ToolLayer();
    return stack != nullptr && layer != nullptr ? stack->IndexOf(layer) : -1;
}

bool TToolDriver::HasColor() const {
    return FMain != nullptr && (FMain->Colors().FirstColor() >= 0 || FMain->Colors().SecondColor() >= 0);
}

bool TToolDriver::ModifierKeyHeld(Qt::KeyboardModifiers shift) const {
    return AppSettings.Popup == 1 ? FSpaceDown : (shift & Qt::AltModifier) != 0;
}

bool TToolDriver::ToolGuardsRefuse() {
    if (FMain == nullptr) return false;
    auto reset = [this] { FDrag->State = dsNone; };
    const TCommandContext c = FMain->CommandContext();
    if (CheckLayerLocked(c, true, reset)) return true;
    return CheckLayerInvisible(c, true, false, reset);
}

TRect TToolDriver::SelectionBounds() const {
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return {};
    const TRect floatRect = stack->GetFloatRect();
    return floatRect.IsEmpty() ? stack->Selection->Bounds : floatRect;
}

TRect TToolDriver::ShownSelectionBounds() const {
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return {};
    return TurnedBounds(SelectionBounds(), stack->Selection->Angle);
}

void TToolDriver::BeginStroke(const std::string& captionKey) {
    TCustomLayer* layer = ToolLayer();
    FDrag->EnumRect = TRect{};
    FDrag->StrokeStep = layer != nullptr
                            ? AddStrokeUndo(FDocument, layer, LangString("ActionName", captionKey.c_str()))
                            : nullptr;
}

void TToolDriver::EndStroke() {
    TFastLayerList* stack = CurrentLayers();
    TStrokeUndo* step = FDrag->StrokeStep;
    FDrag->StrokeStep = nullptr;
    if (step == nullptr || FDocument.LastUndo() != step) return;
    if (step->IsEmpty()) {
        // Nothing was painted: no step in the history.
        FDocument.CancelLastUndo();
        return;
    }
    const TRect touched = step->Bounds();
    // The stroke's area announced once more: the thumbnails follow the stroke when it ends.
    if (stack != nullptr) {
        stack->RefreshArea(touched);
        FSite.NoteChange(vcRebuilt);
    }
    if (FDrag->StrokeMask && !FDrag->StrokeMask->GetEmpty()) FDrag->StrokeMask->FillRect(touched, 0);
    if (FMain != nullptr) FMain->UpdateActions();
}

void TToolDriver::FinishStroke() {
    if (FDrag->State == dsNone) return;
    if (FDrag->State == dsDrawing) ActiveTool().AbortDrag(*this, *FDrag);
    FDrag->State = dsNone;
    SetDragRect(NoDragRect);
    FDrag->LassoPoints.clear();
    if (FLineMode == 2) FLineMode = 0;
    UpdatePolylineFeedback();
    RedrawImage();
}

// ---- keys, modes and cursors -----------------------------------------------------------------

bool TToolDriver::ToolKeyDown(int key, Qt::KeyboardModifiers) {
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return false;
    const TTool& tool = ActiveTool();
    const bool dragging = FDrag->State != dsNone;
    const bool selectionOn = stack->SelectionActive && !stack->IsPastedFloat();
    if (key == Qt::Key_Escape && FPolyline.GetCount() > 0) {
        RemoveLastVertex();
        return true;
    }
    if (key == Qt::Key_Space) FSpaceDown = true;
    if (AppSettings.Popup == 1 && key == Qt::Key_Space && FPolyline.GetCount() == 0 && !dragging &&
        tool.PicksWithModifier() && AppSettings.PickColorAltClick) {
        SetPickMode(true);
        return true;
    }
    if (key == Qt::Key_Shift && !dragging && tool.SelectsArea() && selectionOn) {
        FSelectionMode = 1;
    } else if (key == Qt::Key_Space && AppSettings.Popup == 1 && !dragging && tool.SelectsArea()) {
        FSelectionMode = 2;
    } else if (key == Qt::Key_Alt && AppSettings.Popup == 0 && !dragging) {
        if (tool.PicksWithModifier() && AppSettings.PickColorAltClick) {
            if (FPolyline.GetCount() == 0) SetPickMode(true);
            return true;
        }
        if (tool.SelectsArea() && selectionOn) {
            FSelectionMode = 2;
            UpdateSelectionCursor();
            FKeyWatcher->start();
            return true;
        }
    }
    UpdateSelectionCursor();
    return false;
}

bool TToolDriver::ToolKeyUp(int key, Qt::KeyboardModifiers) {
    if (key == Qt::Key_Space) FSpaceDown = false;
    const int modifierKey = AppSettings.Popup == 1 ? Qt::Key_Space : Qt::Key_Alt;
    if (FPickMode && key == modifierKey && FDrag->State == dsNone && ActiveTool().PicksWithModifier()) {
        SetPickMode(false);
    } else if ((key == Qt::Key_Shift || (key == Qt::Key_Space && AppSettings.Popup == 1)) &&
               FSelectionMode != 0) {
        FSelectionMode = 0;
        UpdateSelectionCursor();
    }
    return false;
}

void TToolDriver::SetPickMode(bool on) {
    if (FPickMode == on) return;
    FPickMode = on;
    if (on) {
        SetDragRect(NoDragRect);
        if (ActiveTool().ShowsBrush()) RemoveBrushPreview();
        FView.Canvas()->update();
        FView.Canvas()->setCursor(ScreenCursor(crPick));
    } else {
        UpdateSelectionCursor();
        // The hover feedback comes back as if the key had never been held.
        PaintBoxMouseMove(Qt::NoModifier, FView.Canvas()->mapFromGlobal(QCursor::pos()), true);
    }
}

void TToolDriver::UpdateSelectionCursor() {
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr || FMain == nullptr) return;
    const TTool& tool = ActiveTool();
    if (FPickMode) return;
    if (FSelectionMode == 0 || !tool.SelectsArea()) {
        if (stack->SelectionActive && tool.SelectsArea())
            FView.Canvas()->setCursor(Qt::ArrowCursor);
        else
            FView.Canvas()->setCursor(FMain->Tools().ToolCursorShape());
        return;
    }
    FView.Canvas()->setCursor(ScreenCursor(tool.SelectionCursor(FSelectionMode == 1)));
}

void TToolDriver::CanvasLeave() {
    if (FMain == nullptr || !FSite.IsActive() || FDrag->State != dsNone) return;
    // The hover cross-hair goes with the mouse; a pending selection's rectangle stays.
    if (FView.DragRect().Left >= 0 && FView.DragRect().Top >= 0 &&
        (FView.DragRect().Right < 0 || FView.DragRect().Bottom < 0))
        SetDragRect(NoDragRect);
    RemoveBrushPreview();
    // Out of the canvas the overlay is of no more use, unless a pending line still shows on it.
    if (!FRubberBandShown) DropToolPreview();
    FView.Canvas()->update();
}

void TToolDriver::RemoveBrushPreview() {
    if (FBrushPreviewShown) ClearToolPreview();
}

void TToolDriver::CancelPolyline() {
    FPolyline.Clear();
    FDrag->LassoPoints.clear();
    FLineMode = 0;
    UpdatePolylineFeedback();
}

void TToolDriver::RemoveLastVertex() {
    const int32_t count = FPolyline.GetCount();
    if (count == 0) return;
    if (count <= 2) {
        CancelPolyline();
        RestoreTempTool();
        return;
    }
    FPolyline.DeleteLastPoint();
    FPolyline.SetPoint(FPolyline.GetCount() - 1, FCurPoint);
    UpdatePolylineFeedback();
}

void TToolDriver::ToolChanging(uint8_t oldTool, uint8_t newTool) {
    TFastLayerList* stack = CurrentLayers();
    if (Tools().Find(oldTool).ShowsBrush()) RemoveBrushPreview();
    if (!Tools().Find(newTool).ShowsBrush() && !Tools().Find(newTool).StampsVertices() && !FRubberBandShown)
        DropToolPreview();
    if (stack != nullptr && Tools().Find(newTool).PaintsLayer()) {
        // Drawing tools work on the layer itself: a float is committed first.
        SetDragRect(NoDragRect);
        stack->SetSelectionActive(false);
        RedrawImage();
        FSite.Text().CloseDialog(true);
    } else if (stack != nullptr && !stack->SelectionActive) {
        SetDragRect(NoDragRect);
        RedrawImage();
    }
    // A temporary line keeps its points; any other change of tool drops them.
    if (!(newTool == dtLine && FTempToolOrigin != 2) && newTool != oldTool &&
        !(oldTool == dtLine && FTempToolOrigin == newTool))
        CancelPolyline();
}

QString TToolDriver::ToolHintText() const {
    QStringList parts;
    if (FDrag->State == dsMovingSelection)
        parts << QStringLiteral("Shift: ") + HintText("MoveVerticallyOrHorizontally");
    if (FDrag->State >= 4 && FDrag->State <= 11)
        parts << QStringLiteral("Shift: ") + HintText("KeepAspectRatio");
    if (FDrag->State == dsRotating) parts << QStringLiteral("Shift: ") + HintText("RotateBy45Degrees");
    ActiveTool().AddHints(*this, parts);
    return parts.join(QStringLiteral("  "));
}

// ---- feedback --------------------------------------------------------------------------------

void TToolDriver::UpdatePolylineFeedback() {
    const TTool& tool = ActiveTool();
    std::vector<TPoint> points;
    bool closed = false;
    if (tool.StampsVertices()) {
        // Lines and curves show as the pen will draw them.
        DrawRubberBand(tool.CurvesVertices());
    } else {
        if (FRubberBandShown) ClearToolPreview();
        if (FPolyline.GetCount() > 1) {
            for (int32_t i = 0; i < FPolyline.GetCount(); ++i) {
                TPoint p;
                FPolyline.GetPoint(i, p);
                points.push_back(p);
            }
            closed = tool.ClosesOutline();
        } else {
            tool.DragFeedback(*this, points);
        }
    }
    FView.SetFeedbackPolyline(std::move(points), closed);
}

// The tools' part of the view.
TFastLayerList* TToolDriver::CurrentLayers() const {
    return FSite.Stack ? FSite.Stack() : nullptr;
}

int32_t TToolDriver::Zoom() const {
    return FView.Zoom();
}

TPoint TToolDriver::ClientToImage(QPoint p) const {
    return FView.ClientToImage(p);
}

TRect TToolDriver::VisibleRect() const {
    return FView.VisibleRect();
}

void TToolDriver::ZoomAtCursor(bool in, bool fit, QPoint cursor) {
    FView.ZoomAtCursor(in, fit, cursor);
}

TRect TToolDriver::DragRect() const {
    return FView.DragRect();
}

void TToolDriver::SetDragRect(const TRect& rect) {
    FView.SetDragRect(rect, FMain != nullptr && FMain->Tools().OvalFeedback());
}

TRect TToolDriver::DragRectTo(TPoint p, bool clip) const {
    TRect r{std::min(FDrag->LastPoint.X, p.X), std::min(FDrag->LastPoint.Y, p.Y),
            std::max(FDrag->LastPoint.X, p.X), std::max(FDrag->LastPoint.Y, p.Y)};
    if (clip) {
        if (TFastLayerList* stack = CurrentLayers()) {
            r.Left = std::clamp(r.Left, 0, stack->GetWidth());
            r.Right = std::clamp(r.Right, 0, stack->GetWidth());
            r.Top = std::clamp(r.Top, 0, stack->GetHeight());
            r.Bottom = std::clamp(r.Bottom, 0, stack->GetHeight());
        }
    }
    return r;
}

void TToolDriver::RedrawImage() {
    FView.RedrawImage();
}

void TToolDriver::ReleaseCanvas() {
    if (FPolyline.GetCount() > 0) CancelPolyline();
    DropToolPreview();
    // A tool's cross-hair belongs to the window the mouse is in.
    const TRect drag = FView.DragRect();
    if (drag.Left >= 0 && drag.Top >= 0 && drag.Right < 0 && drag.Bottom < 0) SetDragRect(NoDragRect);
}

// What else the tools use of the window.
const TColorState& TToolDriver::Colors() const {
    // A window built without the main window draws with the default colours.
    static const TColorState defaults;
    return FMain != nullptr ? FMain->Colors() : defaults;
}

uint8_t TToolDriver::PaintMode() const {
    return FMain->PaintMode();
}

TTileDIB* TToolDriver::TilePattern() {
    // The Clear paint mode on a layer without alpha (with alpha it lowers the alpha) paints the key the layer
    // shows transparent, its own, else its frame's: the stroke, the flood fill and every other painter.
    TCustomLayer* layer = ToolLayer();
    if (layer != nullptr && !layer->HasAlpha() && FMain->Tools().ChosenPaintMode() == 1)
        if (TTileDIB* clear = ClearPattern(*layer)) return clear;
    return FMain->Tools().TilePattern(FMain->ActiveLayers());
}

TTileDIB* TToolDriver::ClearPattern(TCustomLayer& layer) {
    const int32_t clear = KeyShownBy(layer);
    if (clear < 0) return nullptr;
    TTileDIB* pattern = FMain->Tools().BuildTilePattern(FMain->ActiveLayers(), clear, clear, true);
    // The next pattern asked for is built from the first and second colours again.
    FMain->Tools().TileChanged();
    return pattern;
}

TDIBSurface& TToolDriver::PenBrush() {
    return FMain->Tools().PenBrush();
}

void TToolDriver::SetTool(uint8_t tool) {
    FMain->Tools().SetTool(tool);
}

QCursor TToolDriver::ToolCursorShape() const {
    return FMain->Tools().ToolCursorShape();
}

bool TToolDriver::TextWindowOpen() const {
    return FSite.Text().DialogOpen();
}

void TToolDriver::StartText(int32_t x, int32_t y) {
    FSite.Text().Start(x, y);
}

void TToolDriver::EndTextEdit(bool keep, bool closeDialog) {
    FSite.Text().End(keep, closeDialog);
}

void TToolDriver::CommandsChanged() {
    if (FMain != nullptr) FMain->UpdateActions();
}

// ---- picking a colour off the image ----

void TToolDriver::PickAt(TPoint at, Qt::KeyboardModifiers shift, bool press) {
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr || FMain == nullptr || at.X < 0 || at.Y < 0 || at.X >= stack->GetWidth() ||
        at.Y >= stack->GetHeight())
        return;
    int32_t alpha = 255;
    const bool fromLayer = ((shift & Qt::ShiftModifier) != 0) != AppSettings.PickCurLayer;
    const auto value = static_cast<int32_t>(PickColor(at.X, at.Y, alpha, fromLayer));
    if (shift & Qt::ControlModifier) {
        FMain->Colors().SetSecondColor(value);
        if (press && FSite.ColorPicked) FSite.ColorPicked(true, value);
    } else {
        FMain->Colors().SetFirstColor(value);
        if (press && FSite.ColorPicked) FSite.ColorPicked(false, value);
        // A pick on a layer with alpha takes its opacity too, for the current paint mode.
        TCustomLayer* layer = ToolLayer();
        if (!press && layer != nullptr && layer->HasAlpha()) FMain->Colors().SetOpacity(alpha);
    }
    FMain->Tools().TileChanged();
}

uint32_t TToolDriver::PickColor(int32_t x, int32_t y, int32_t& alpha, bool fromCurrentLayer) {
    alpha = 255;
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return 0;
    auto alphaAt = [&](TCustomLayer& layer) -> int32_t {
        TDIBSurface* s = layer.GetSurface();
        return s->AlphaPlane ? int32_t(s->AlphaPlane->GetPixel(x - layer.Left, y - layer.Top)) : 255;
    };
    auto pixelAt = [&](TCustomLayer& layer) -> uint32_t {
        TDIBSurface* s = layer.GetSurface();
        const int32_t lx = x - layer.Left, ly = y - layer.Top;
        if (s == nullptr || lx < 0 || ly < 0 || lx >= s->Width || ly >= s->Height) return 0;
        return s->GetPixel(lx, ly);
    };
    if (fromCurrentLayer) {
        TCustomLayer* layer = ToolLayer();
        if (layer == nullptr || layer->GetSurface() == nullptr) return 0;
        if (layer->HasAlpha()) alpha = alphaAt(*layer);
        return pixelAt(*layer);
    }
    uint32_t result = 0;
    for (int32_t i = stack->Count() - 1; i >= 0; --i) {
        TCustomLayer* layer = stack->GetLayer(i);
        if (layer->Temporary || !layer->Visible || layer->GetSurface() == nullptr) continue;
        result = pixelAt(*layer);
        if (layer->HasAlpha()) {
            const int32_t a = alphaAt(*layer);
            if (a != 0) {
                alpha = a;
                return result;
            }
        } else if (const int32_t own = TLayerOwnKey::Get(*layer); int64_t(result) != own || own < 0) {
            // The layers below show through where this one has its own key, as the composite draws it; a
            // pixel of the frame's key shows the whole frame clear there and is the answer.
            return result;
        }
    }
    return result;
}

} // namespace vell
