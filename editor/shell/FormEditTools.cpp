// The window's side of the drawing tools: the mouse and key events handed to the current tool (Tool.h),
// the state shared by every tool (the drag, the temporary modes of colour pick, adding to and
// subtracting from the selection and the temporary line), the undo steps of the strokes, the stamps, the
// selection's move, resize and turn, and the feedback common to the tools.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/StrokeUndo.h"
#include "document/TileDIB.h"
#include "document/UndoSteps.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/EditGuards.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ShortcutDispatch.h"
#include "editor/shell/TabletInput.h"
#include "editor/shell/TextSession.h"
#include "editor/shell/Tool.h"
#include "raster/PixelAccess.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "widgets/ColorSliders.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vell {

namespace {

// Looks the key up in the "ToolHint" group of the language texts.
QString HintText(const char* key) {
    return QString::fromStdString(LangString("ToolHint", key));
}

// The edges are half-open, so rectangles that merely touch share nothing: a right edge of 10
// against a left edge of 10 gives the empty TRect, not one with crossed or equal edges.
// PaintBoxMouseUp relies on this to tell when a float has left the image.
TRect Intersect(const TRect& a, const TRect& b) {
    const TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                  std::min(a.Bottom, b.Bottom)};
    return r.Left < r.Right && r.Top < r.Bottom ? r : TRect{};
}

// Key presses, releases and the loss of focus of the canvas's scroll box.
class TToolKeyFilter : public QObject {
public:
    // InitTools passes the window as the parent too, so Qt deletes the filter along with the
    // window it points to.
    TToolKeyFilter(TFormEdit* window, QObject* parent) : QObject(parent), FWindow(window) {}

protected:
    // Returning true ends the event here. Whatever the tools do not take goes on to the base class
    // and then to the scroll box itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (FWindow->ToolKeyDown(key->key(), key->modifiers())) return true;
            break;
        }
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            // A held key sends repeated releases between its presses. Skipping them keeps a mode
            // such as colour pick on until the key really goes up.
            if (!key->isAutoRepeat() && FWindow->ToolKeyUp(key->key(), key->modifiers())) return true;
            break;
        }
        case QEvent::FocusOut:
            // No release can be counted on once the focus is gone, so the drag is closed now. The
            // event is still passed on.
            FWindow->FinishStroke();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            // These are the events beside the image, in the box's own coordinates. The canvas
            // reports its own mouse events through the handlers set in InitTools.
            if (watched == FWindow->View().ScrollBox()) {
                FWindow->ScrollBoxMouseEvent(static_cast<QMouseEvent*>(event));
                return true;
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TFormEdit* FWindow;
};

} // namespace

// ---- set-up and small helpers ----------------------------------------------------------------

void TFormEdit::InitTools() {
    // The key filter sits on the scroll box, so the box must be able to take the keyboard focus,
    // by click as well as by Tab.
    FView->ScrollBox()->setFocusPolicy(Qt::StrongFocus);
    FView->ScrollBox()->installEventFilter(new TToolKeyFilter(this, this));
    // Before the canvas's own handlers, so a mouse press has put the eraser flag right.
    new TTabletInput(this, FView->Canvas());
    // Handlers the window set before keep running after the tools' own.
    FView->Canvas()->OnMouseDown = [this, down = FView->Canvas()->OnMouseDown](QWidget* sender,
                                                                               QMouseEvent* e) {
        PaintBoxMouseDown(e->button(), e->modifiers(), e->position().toPoint());
        if (down) down(sender, e);
        emit CanvasPointer(this);
    };
    FView->Canvas()->OnMouseUp = [this, up = FView->Canvas()->OnMouseUp](QWidget* sender, QMouseEvent* e) {
        PaintBoxMouseUp(e->button(), e->modifiers(), e->position().toPoint());
        if (up) up(sender, e);
    };
    auto statusMove = FView->Canvas()->OnMouseMove;
    FView->Canvas()->OnMouseMove = [this, statusMove](QWidget* sender, QMouseEvent* e) {
        PaintBoxMouseMove(e->modifiers(), e->position().toPoint(), false);
        // PaintBoxMouseMove sets StatusByTools when it takes the move. The older status handler
        // runs just for the moves it turned down, such as those over a window that is not the
        // active one.
        if (statusMove && !StatusByTools) {
            // The status line reads the point on its own; the tools' point stays as they made it.
            const TPoint keep = FCurPoint;
            statusMove(sender, e);
            FCurPoint = keep;
        }
        emit CanvasPointer(this);
    };
    FView->Canvas()->OnMouseLeave = [this, leave = FView->Canvas()->OnMouseLeave](QWidget* sender) {
        if (leave) leave(sender);
        CanvasLeave();
    };
    // The timer stands still until ToolKeyDown starts it for Alt, and it stops itself at the first
    // tick that finds Alt up.
    FKeyWatcher = new QTimer(this);
    FKeyWatcher->setInterval(50);
    // Alt may be released while another window has the keyboard: its state is read, not waited for.
    connect(FKeyWatcher, &QTimer::timeout, this, [this] {
        if (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier) return;
        FKeyWatcher->stop();
        FSelectionMode = 0;
        UpdateSelectionCursor();
    });
}

uint8_t TFormEdit::Tool() const {
    return FMain != nullptr ? FMain->Tools().Tool() : 0;
}

// The tool is looked up anew at each call. A reference fetched before SetTool still names the
// former tool, which is why PaintBoxMouseDown asks again after the press.
const TTool& TFormEdit::ActiveTool() const {
    return Tools().Find(Tool());
}

// An origin of 2 means that no temporary tool is waiting to be put back. The origin is copied out
// and the field reset before the switch, so a second call does nothing and returns false.
bool TFormEdit::RestoreTempTool() {
    if (FTempToolOrigin == 2 || FMain == nullptr) return false;
    const int32_t origin = FTempToolOrigin;
    FTempToolOrigin = 2;
    FMain->Tools().SetTool(static_cast<uint8_t>(origin));
    return true;
}

// Turns the part of the selection that was hit into the drag state. The resize states must follow
// one another in the order of the hit codes: code 1 gives dsResizeTopLeft, code 2 the state after
// it. A hit that is neither a handle nor the rotation grip moves the selection.
void TFormEdit::GrabSelection(int32_t hit) {
    TFastLayerList* stack = CurrentLayers();
    if (hit >= shTopLeft && hit <= shRightMiddle) {
        FDrag->State = static_cast<uint8_t>(dsResizeTopLeft + hit - 1);
    } else if (hit == shRotation) {
        FDrag->State = dsRotating;
        FDrag->HandleAngle = stack->Selection->GetHandleFlipAngle(FView->Zoom());
    } else {
        FDrag->State = dsMovingSelection;
        // Keeps the corner's distance from the press point, so the selection need not jump to the
        // pointer. With the left edge at 20 and a press at 25 the offset is -5.
        const TRect b = SelectionBounds();
        FDrag->MoveOffset = TPoint{b.Left - FDrag->LastPoint.X, b.Top - FDrag->LastPoint.Y};
    }
}

void TFormEdit::DropSelectionByRightClick() {
    CurrentLayers()->SetSelectionActive(false);
    RestoreTempTool();
    FCurPoint = FDrag->LastPoint;
    RedrawImage();
}

// The last point is kept in screen coordinates and the press in canvas coordinates, so one is
// mapped back before they are compared. More than 4 pixels along either axis counts: 4 is still a
// click, 5 is a drag.
bool TFormEdit::MovedFarFromPress() const {
    const QPoint moved = FView->Canvas()->mapFromGlobal(FDrag->LastScreenPoint) - FDrag->DownClientPoint;
    return std::abs(moved.x()) > 4 || std::abs(moved.y()) > 4;
}

// The layer selected in the main window counts only while this window is the active one and the
// index is not negative. Otherwise the window falls back on its own FLayerIndex. Null without a
// layer stack.
TCustomLayer* TFormEdit::ToolLayer() const {
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return nullptr;
    int32_t index = FLayerIndex;
    if (FMain != nullptr && FMain->ActiveImageWindow() == this) {
        const int32_t shown = FMain->CurrentLayerIndex();
        if (shown >= 0) index = shown;
    }
    return stack->GetRealLayer(index);
}

int32_t TFormEdit::StackIndexOfToolLayer() const {
    TFastLayerList* stack = CurrentLayers();
    TCustomLayer* layer = ToolLayer();
    return stack != nullptr && layer != nullptr ? stack->IndexOf(layer) : -1;
}

// A negative colour means that none is set; one of the two is enough.
bool TFormEdit::HasColor() const {
    return FMain != nullptr && (FMain->Colors().FirstColor() >= 0 || FMain->Colors().SecondColor() >= 0);
}

// Space is not among Qt's keyboard modifiers, so with Popup at 1 the answer comes from FSpaceDown,
// which ToolKeyDown and ToolKeyUp maintain, and shift is not looked at.
bool TFormEdit::ModifierKeyHeld(Qt::KeyboardModifiers shift) const {
    return AppSettings.Popup == 1 ? FSpaceDown : (shift & Qt::AltModifier) != 0;
}

// True means the tool must not go on. The lock is tested first, and a layer refused there is not
// tested for visibility. Both checks receive the callback that ends the drag.
bool TFormEdit::ToolGuardsRefuse() {
    if (FMain == nullptr) return false;
    auto reset = [this] { FDrag->State = dsNone; };
    const TCommandContext c = FMain->CommandContext();
    if (CheckLayerLocked(c, true, reset)) return true;
    return CheckLayerInvisible(c, true, false, reset);
}

// A float's rectangle takes precedence; the outline's bounds serve only when there is no float or
// its rectangle is empty.
TRect TFormEdit::SelectionBounds() const {
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return {};
    const TRect floatRect = stack->GetFloatRect();
    return floatRect.IsEmpty() ? stack->Selection->Bounds : floatRect;
}

// StrokeStep is a plain pointer into the document's history, valid until EndStroke at the latest.
// Without a layer it is null, and EndStroke then has nothing to do.
void TFormEdit::BeginStroke(const std::string& captionKey) {
    TCustomLayer* layer = ToolLayer();
    FDrag->EnumRect = TRect{};
    FDrag->StrokeStep = layer != nullptr
                            ? AddStrokeUndo(*FDocument, layer, LangString("ActionName", captionKey.c_str()))
                            : nullptr;
}

void TFormEdit::EndStroke() {
    TFastLayerList* stack = CurrentLayers();
    TStrokeUndo* step = FDrag->StrokeStep;
    FDrag->StrokeStep = nullptr;
    // The pointers are compared before the step is read, so a step that is no longer the
    // document's last one is left untouched. The field was cleared above, which makes a second
    // call harmless.
    if (step == nullptr || FDocument->LastUndo() != step) return;
    if (step->IsEmpty()) {
        // Nothing was painted: no step in the history.
        FDocument->CancelLastUndo();
        return;
    }
    const TRect touched = step->Bounds();
    // The stroke's area announced once more: the thumbnails follow the stroke when it ends.
    if (stack != nullptr) {
        stack->RefreshArea(touched);
        NoteChange(vcRebuilt);
    }
    // The mask outlives the stroke, since StartDragSession hands it on. Its marks are therefore
    // wiped here, and only within the stroke's bounds rather than over the whole layer.
    if (FDrag->StrokeMask && !FDrag->StrokeMask->GetEmpty()) FDrag->StrokeMask->FillRect(touched, 0);
    if (FMain != nullptr) FMain->UpdateActions();
}

// Ends a drag that got no release, as on loss of focus or at a new press. With no drag under way
// it does nothing, so both callers may come one after the other.
void TFormEdit::FinishStroke() {
    if (FDrag->State == dsNone) return;
    // The tool is told while the state and the session's points are still in place; they are
    // cleared only afterwards.
    if (FDrag->State == dsDrawing) ActiveTool().AbortDrag(*this, *FDrag);
    FDrag->State = dsNone;
    SetDragRect(NoDragRect);
    FDrag->LassoPoints.clear();
    if (FLineMode == 2) FLineMode = 0;
    UpdatePolylineFeedback();
    RedrawImage();
}

// ---- press -----------------------------------------------------------------------------------

void TFormEdit::PaintBoxMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint p) {
    if (FMain == nullptr) return;
    // A press on an inactive window only activates it. Nothing is drawn by that click.
    if (FMain->ActiveImageWindow() != this) {
        if (QMdiSubWindow* sub = SubWindow()) FMain->MdiArea()->setActiveSubWindow(sub);
        return;
    }
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return;
    // A stroke whose release never came is finished before the next one starts.
    if (FDrag->State != dsNone) FinishStroke();
    // The stroke paints where the preview was.
    RemoveBrushPreview();
    // FinishStroke has to come before this, because the old drag's state, lasso points and undo
    // step pointer are gone with the session replaced here.
    StartDragSession();
    FMain->ActionListUpdate();
    // Keys reach the tools through the filter on the scroll box, so the box must hold the focus
    // during the stroke.
    FView->ScrollBox()->setFocus();
    FDrag->LastScreenPoint = FView->Canvas()->mapToGlobal(p);
    FDrag->DownClientPoint = p;
    const TTool& tool = ActiveTool();
    const TImagePointExact exact = FView->ClientToImageExact(p);
    FDrag->LastPoint = exact.Pixel;
    // Tools that work on pixel corners take the nearer one: 0.7 of the way into pixel 10 gives
    // corner 11, while exactly 0.5 stays at 10.
    if (tool.UsesCorners()) {
        if (exact.FracX > 0.5) ++FDrag->LastPoint.X;
        if (exact.FracY > 0.5) ++FDrag->LastPoint.Y;
    }
    FView->SnapPoint(FDrag->LastPoint);
    // The current point stays unset until the move at the end of this method works it out. The
    // press code of a tool has to start from LastPoint.
    FCurPoint = TPoint{-1, -1};
    // Lets the press itself set the mode when no key event has done so. Shift wins if both keys
    // are down, a mode already set is kept, and a pasted float is not combined with anything.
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
            // The state is set before the tool is asked, so a state the tool puts in its place,
            // through GrabSelection for instance, is not overwritten. When LeftDown returns false
            // the press ends here, without pattern, mask or first move.
            FDrag->State = dsDrawing;
            if (!tool.LeftDown(*this, *FDrag, shift, p)) return;
        }
    }
    // The press may have changed the tool (the temporary line).
    const TTool& now = ActiveTool();
    // A press that was refused or has already ended leaves dsNone, and then neither the pattern
    // nor the mask is prepared.
    if (now.PaintsLayer() && FDrag->State != dsNone) {
        FBrush = &FMain->Tools().PenBrush();
        FPattern = FMain->Tools().TilePattern(FMain->ActiveLayers());
        if (FEraserActive && now.Erases()) {
            // The eraser end paints the layer's transparent colour for this stroke; the next stroke
            // builds the pattern from the first and second colours again.
            TCustomLayer* layer = ToolLayer();
            const int32_t clear = layer != nullptr ? layer->GetTransColor() : -1;
            // A layer with no transparent colour reports a negative value, and the eraser end then
            // paints with the ordinary pattern.
            if (clear >= 0) {
                FPattern = FMain->Tools().BuildTilePattern(FMain->ActiveLayers(), clear, clear, true);
                FMain->Tools().TileChanged();
            }
        }
        // The mask of pixels painted in this stroke, sized to the layer at every press.
        if (TCustomLayer* layer = ToolLayer(); layer != nullptr && layer->GetSurface() != nullptr) {
            TDIBSurface& s = *layer->GetSurface();
            if (!FDrag->StrokeMask) {
                FDrag->StrokeMask = std::make_unique<TDIBSurface>();
                FDrag->StrokeMask->SetSwappable(false);
            }
            // A mask of the right size and depth is used again as it stands. Only a change of
            // either sets it up anew, and then it is cleared as a whole.
            if (FDrag->StrokeMask->Width != s.Width || FDrag->StrokeMask->Height != s.Height ||
                FDrag->StrokeMask->BitCount != 1) {
                FDrag->StrokeMask->SetSize(s.Width, s.Height, 1);
                FDrag->StrokeMask->FillRect(FDrag->StrokeMask->GetBounds(), 0);
            }
        }
    }
    // The forced move gives a drawing tool its first DragMove at the press point, so a click
    // without any movement still has an effect.
    PaintBoxMouseMove(shift, p, true);
}

// Resets every field of the drag at once by replacing the session; only the mask is carried over,
// to spare building it again. References to the old session are dead afterwards, so code that can
// lead to a new press must read FDrag afresh.
void TFormEdit::StartDragSession() {
    auto session = std::make_unique<TDragSession>();
    session->StrokeMask = std::move(FDrag->StrokeMask);
    FDrag = std::move(session);
}

void TFormEdit::ScrollBoxMouseEvent(QMouseEvent* event) {
    // Beside the image the mapped point may be negative or lie beyond the canvas size.
    QPoint p = FView->Canvas()->mapFrom(FView->ScrollBox(), event->position().toPoint());
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // Beside the image: some tools have nothing to do there, some start at the image's edge.
        const TBesideImage beside = ActiveTool().BesideImage();
        if (beside == TBesideImage::Ignore) return;
        // On a canvas 640 pixels wide, x = -7 becomes 0 and x = 700 becomes 639. The size is
        // tested first because std::clamp must not be given an upper limit below the lower one.
        if (beside == TBesideImage::Clamp && FView->Canvas()->width() > 0 && FView->Canvas()->height() > 0)
            p = QPoint(std::clamp(p.x(), 0, FView->Canvas()->width() - 1),
                       std::clamp(p.y(), 0, FView->Canvas()->height() - 1));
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

void TFormEdit::ResendMouseMove() {
    const QPoint at = FView->Canvas()->mapFromGlobal(QCursor::pos());
    PaintBoxMouseMove(QGuiApplication::queryKeyboardModifiers(), at, true);
}

void TFormEdit::PaintBoxMouseMove(Qt::KeyboardModifiers shift, QPoint p, bool forced) {
    StatusByTools = false;
    if (FMain == nullptr || FMain->ActiveImageWindow() != this) return;
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return;
    // The tools own the status line from here on, also when one of the returns further down is
    // taken.
    StatusByTools = true;
    const TTool& tool = ActiveTool();
    const TImagePointExact exact = FView->ClientToImageExact(p);
    TPoint pt = exact.Pixel;
    if (tool.UsesCorners()) {
        if (exact.FracX > 0.5) ++pt.X;
        if (exact.FracY > 0.5) ++pt.Y;
    }
    // Desensitized pens ignore slow moves into the next pixel unless they reach its middle.
    const double factor = tool.Sensitivity();
    if (factor < 1 && FDrag->State == dsDrawing && FView->Zoom() >= 200 &&
        (FDrag->DamageRect.Width() > 1 || FDrag->DamageRect.Height() > 1) &&
        std::abs(pt.X - FDrag->LastPoint.X) <= 1 && std::abs(pt.Y - FDrag->LastPoint.Y) <= 1) {
        // A sensitivity of 0.5 gives lo = 0.25 and hi = 0.75. A pointer 0.2 into the neighbouring
        // pixel is ignored, one at 0.3 on both axes is accepted. Faster moves, of more than one
        // pixel, do not come here.
        const double lo = (1 - factor) / 2, hi = 1 - lo;
        if (!(exact.FracX >= lo && exact.FracX < hi && exact.FracY >= lo && exact.FracY < hi)) return;
    }
    // Outside a drawing drag a move within the same pixel still matters: scrolling and the hover
    // cursors work from positions finer than an image pixel.
    if (!forced && pt == FCurPoint && FDrag->State == dsDrawing) return;
    FCurPoint = pt;
    if (FDrag->State == dsDrawing) {
        if (tool.UsesCorners())
            FView->SnapCorner(FCurPoint, FDrag->LastPoint);
        else
            FView->SnapPoint(FCurPoint);
    } else if (FDrag->State != dsMovingSelection && FDrag->State != dsRotating) {
        // This gets the raw pixel, not the corner rounded above. Moving and turning the selection
        // are left out and keep the point as it is.
        SnapDragPoint(exact.Pixel);
    }
    // The modifier key keeps rectangles and ovals square.
    if (FDrag->State == dsDrawing && tool.UsesCorners() && ModifierKeyHeld(shift)) {
        const int64_t dx = int64_t(FCurPoint.X) - FDrag->LastPoint.X,
                      dy = int64_t(FCurPoint.Y) - FDrag->LastPoint.Y;
        // The shorter side sets the square and each axis keeps its direction. A drag from (10,10)
        // to (30,4) has dx = 20 and dy = -6, so len is 6 and the point becomes (16,4). The
        // differences are taken in 64 bits so they cannot overflow.
        const int64_t len = std::min(std::abs(dx), std::abs(dy));
        FCurPoint.X = static_cast<int32_t>(FDrag->LastPoint.X + (dx < 0 ? -len : len));
        FCurPoint.Y = static_cast<int32_t>(FDrag->LastPoint.Y + (dy < 0 ? -len : len));
    }
    const bool lineTool = tool.TakesVertices();
    if ((FDrag->State == dsDrawing && tool.ConstrainsDrag()) ||
        (FDrag->State == dsNone && lineTool && FPolyline.GetCount() >= 2)) {
        TPoint anchor = FDrag->LastPoint;
        // While vertices are being placed the last one follows the mouse, so the line is measured
        // from the one before it. The count of at least 2 tested above makes that index valid.
        if (FDrag->State == dsNone) FPolyline.GetPoint(FPolyline.GetCount() - 2, anchor);
        const int64_t dx = int64_t(FCurPoint.X) - anchor.X, dy = int64_t(FCurPoint.Y) - anchor.Y;
        if (shift & Qt::ShiftModifier) {
            // The shorter axis is dropped: from (0,0) the point (3,8) becomes (0,8). With equal
            // distances the line turns out horizontal.
            if (std::abs(dx) < std::abs(dy))
                FCurPoint.X = anchor.X;
            else
                FCurPoint.Y = anchor.Y;
        } else if (lineTool && ModifierKeyHeld(shift)) {
            // Equal stair steps: the longer extent cut to a multiple of the shorter.
            int64_t ex = std::abs(dx) + 1, ey = std::abs(dy) + 1;
            // The extents count pixels with both ends included. For dx = 10 and dy = 3 they are 11
            // and 4; 11 / 4 * 4 gives 8, so the line ends 7 to the side and 3 down, in four steps
            // of two pixels. An extent of 1 is already a straight line.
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
    const QPoint screen = FView->Canvas()->mapToGlobal(p);
    if ((FDrag->State >= dsDrawing && FDrag->State <= dsMovingSelection && (shift & Qt::ControlModifier)) ||
        (FDrag->State == dsDrawing && tool.ScrollsOnDrag()) || FDrag->State == dsScrolling) {
        // Measured on the screen, because the canvas itself shifts under the pointer while it
        // scrolls. The difference is last minus current, so the image follows the hand: 10 to the
        // right scrolls by -10.
        const QPoint delta = FDrag->LastScreenPoint - screen;
        FDrag->LastScreenPoint = screen;
        FView->ScrollBox()->ScrollBy(delta.x(), delta.y());
        return;
    }
    // Kept up to date in the other states too. Otherwise Ctrl pressed in mid-drag would scroll at
    // once by the whole way covered since the last scroll or press.
    FDrag->LastScreenPoint = screen;

    TRect lineInfo{};
    bool hasLineInfo = false;
    if (FDrag->State == dsDrawing) {
        hasLineInfo = tool.DragMove(*this, *FDrag, lineInfo);
    } else if (FDrag->State == dsRightButton) {
        const QPoint d = p - FDrag->DownClientPoint;
        // Both axes must reach 5 pixels: a right drag of 40 by 3 still counts as a click. Pending
        // vertices rule this out.
        if (AppSettings.SelRightDrag && FPolyline.GetCount() == 0 && std::abs(d.x()) >= 5 &&
            std::abs(d.y()) >= 5) {
            // A right drag selects a rectangle from the press pixel with the rectangle tool, for the moment.
            TPoint start = FDrag->LastPoint;
            // A corner is wanted here, not a pixel. Dragging left from pixel 10 starts at corner
            // 11, so the pressed pixel lies inside the rectangle.
            if (d.x() < 0) ++start.X;
            if (d.y() < 0) ++start.Y;
            FTempToolOrigin = Tool();
            FMain->Tools().SetTool(dtSelRect);
            // Without this the press below would take the right-button drag for an unfinished
            // stroke and call FinishStroke.
            FDrag->State = dsNone;
            // The right drag goes on as a left drag of the rectangle tool. PaintBoxMouseUp does
            // not look at the button, so letting go of the right one ends it. The tool reference
            // and the session from the start of this method are out of date now, hence the return.
            PaintBoxMouseDown(Qt::LeftButton, Qt::NoModifier, FView->ImageToClient(start));
            PaintBoxMouseMove(Qt::NoModifier, p, true);
            return;
        }
    } else if (FDrag->State >= dsMovingSelection && FDrag->State <= dsRotating) {
        ToolMoveSelection(shift);
    } else if (FDrag->State == dsNone && !FPickMode) {
        if (tool.ShowsBrush() && AppSettings.DrawPenPoint) ShowBrushPreview();
        if (lineTool && FPolyline.GetCount() > 0) {
            // The last vertex is not placed yet; it follows the pointer until the next click.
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
            // A rectangle with -1 for right and bottom stands for the cross-hair. CanvasLeave
            // recognises it by these negative edges.
            SetDragRect(inside ? TRect{FCurPoint.X, FCurPoint.Y, -1, -1} : NoDragRect);
        }
        if (tool.SelectsArea() && FPolyline.GetCount() == 0 && stack->SelectionActive &&
            FSelectionMode == 0) {
            const QPoint canvasPoint =
                p + QPoint(FView->ScrollBox()->VisibleRect().Left, FView->ScrollBox()->VisibleRect().Top);
            static const Qt::CursorShape shapes[] = {
                Qt::ArrowCursor,     Qt::SizeFDiagCursor,    Qt::SizeBDiagCursor, Qt::SizeBDiagCursor,
                Qt::SizeFDiagCursor, Qt::SizeVerCursor,      Qt::SizeVerCursor,   Qt::SizeHorCursor,
                Qt::SizeHorCursor,   Qt::PointingHandCursor, Qt::SizeAllCursor};
            const int32_t hit = stack->Selection->HitTest(canvasPoint.x(), canvasPoint.y(), FView->Zoom());
            // The table is indexed by the hit code, so its order must follow the codes. The clamp
            // keeps an unexpected code inside the table.
            FView->Canvas()->setCursor(shapes[std::clamp(hit, 0, 10)]);
        }
        QCursor cursor;
        // Asked last, so a cursor the tool wants wins over the one for the selection's handles.
        if (tool.HoverCursor(*this, p, cursor)) FView->Canvas()->setCursor(cursor);
    }
    ReportToolStatus(hasLineInfo ? &lineInfo : nullptr);
    if (FMain != nullptr) FMain->Status().SetHintText(ToolHintText());
}

// A null lineInfo means that there is no line to measure; the status then shows the selection's
// rectangle or, with none active, the drag rectangle.
void TFormEdit::ReportToolStatus(const TRect* lineInfo) {
    if (FMain == nullptr) return;
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return;
    TImageStatus status = PointerStatus();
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
            // The alpha is reported only for a surface that has an alpha plane; -1 stands for
            // none.
            status.Alpha = layer->GetSurface()->AlphaPlane ? alpha : -1;
        }
    }
    if (lineInfo != nullptr) {
        status.Mode = 1;
        status.Rect = *lineInfo;
    } else {
        status.Rect = stack->SelectionActive ? SelectionBounds() : FView->DragRect();
    }
    FMain->Status().ShowImageStatus(status);
}

// ---- release ---------------------------------------------------------------------------------

void TFormEdit::PaintBoxMouseUp(Qt::MouseButton, Qt::KeyboardModifiers shift, QPoint p) {
    if (FMain == nullptr || FMain->ActiveImageWindow() != this) return;
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return;
    if (FDrag->State == dsDrawing) {
        ActiveTool().Release(*this, *FDrag, shift, p);
    } else if (FDrag->State == dsMovingSelection) {
        const TRect floatRect = stack->GetFloatRect();
        // A float moved wholly off the image is given up. On an image 100 pixels wide, one whose
        // left edge is at 100 goes, while at 99 it still shares a column and stays.
        if (!floatRect.IsEmpty() &&
            Intersect(floatRect, TRect{0, 0, stack->GetWidth(), stack->GetHeight()}).IsEmpty()) {
            stack->SetSelectionActive(false);
            UpdateSelectionCursor();
        }
    } else if (FDrag->State == dsRightButton) {
        ReleaseRight(shift);
    }
    // Cleared only now, because the branches above, and the tools they call, still need to see
    // which drag is ending.
    FDrag->State = dsNone;
    // An outline made of several clicks keeps its selection mode until the last vertex is gone;
    // releasing the button between clicks must not reset it.
    if (FPolyline.GetCount() == 0) {
        FSelectionMode = 0;
        UpdateSelectionCursor();
    }
    SetDragRect(NoDragRect);
    if (stack->SelectionActive && (FDocument->Antialias || stack->FloatHasAlpha())) stack->Invalidate();
    RedrawImage();
    UpdatePolylineFeedback();
    // Autosave is asked once the drag is over and the state cleared, not while the pointer moves.
    FFile->AutoSave(false);
    FMain->UpdateActions();
}

// The tool has the first say. Only a release it does not take picks the colour, at the press point
// rather than where the button went up.
void TFormEdit::ReleaseRight(Qt::KeyboardModifiers shift) {
    if (!ActiveTool().RightRelease(*this, *FDrag)) PickAt(FDrag->LastPoint, shift, false);
}

// ---- keys, modes and cursors -----------------------------------------------------------------

bool TFormEdit::ToolKeyDown(int key, Qt::KeyboardModifiers) {
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return false;
    const TTool& tool = ActiveTool();
    const bool dragging = FDrag->State != dsNone;
    const bool selectionOn = stack->SelectionActive && !stack->IsPastedFloat();
    // Escape takes back one vertex at a time and is used up here, so while vertices are pending it
    // does not reach anything else.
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
    // These modes start only between drags, so a key pressed in mid-drag cannot change how the
    // running selection is combined. Shift is not used up: the method goes on to the cursor update
    // and returns false.
    if (key == Qt::Key_Shift && !dragging && tool.SelectsArea() && selectionOn) {
        FSelectionMode = 1;
    } else if (key == Qt::Key_Space && AppSettings.Popup == 1 && !dragging && tool.SelectsArea()) {
        FSelectionMode = 2;
    } else if (key == Qt::Key_Alt && AppSettings.Popup == 0 && !dragging) {
        if (tool.PicksWithModifier() && AppSettings.PickColorAltClick) {
            // With vertices pending Alt does not start colour pick, but the key is used up all the
            // same.
            if (FPolyline.GetCount() == 0) SetPickMode(true);
            return true;
        }
        if (tool.SelectsArea() && selectionOn) {
            FSelectionMode = 2;
            UpdateSelectionCursor();
            // ToolKeyUp does not end this mode when Alt goes up; the timer set up in InitTools
            // does.
            FKeyWatcher->start();
            return true;
        }
    }
    UpdateSelectionCursor();
    return false;
}

// Always returns false, so the scroll box sees the release as well.
bool TFormEdit::ToolKeyUp(int key, Qt::KeyboardModifiers) {
    if (key == Qt::Key_Space) FSpaceDown = false;
    const int modifierKey = AppSettings.Popup == 1 ? Qt::Key_Space : Qt::Key_Alt;
    // During a drag the pick mode stays on although its key has gone up.
    if (FPickMode && key == modifierKey && FDrag->State == dsNone && ActiveTool().PicksWithModifier()) {
        SetPickMode(false);
    } else if ((key == Qt::Key_Shift || (key == Qt::Key_Space && AppSettings.Popup == 1)) &&
               FSelectionMode != 0) {
        FSelectionMode = 0;
        UpdateSelectionCursor();
    }
    return false;
}

void TFormEdit::SetPickMode(bool on) {
    // Key repeat calls this again and again while the key is held; only a real change does any
    // work.
    if (FPickMode == on) return;
    FPickMode = on;
    if (on) {
        SetDragRect(NoDragRect);
        if (ActiveTool().ShowsBrush()) RemoveBrushPreview();
        FView->Canvas()->update();
        FView->Canvas()->setCursor(ScreenCursor(crPick));
    } else {
        // FPickMode is already false here, as it must be: UpdateSelectionCursor leaves the cursor
        // alone while the mode is on.
        UpdateSelectionCursor();
        // The hover feedback comes back as if the key had never been held.
        PaintBoxMouseMove(Qt::NoModifier, FView->Canvas()->mapFromGlobal(QCursor::pos()), true);
    }
}

void TFormEdit::UpdateSelectionCursor() {
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr || FMain == nullptr) return;
    const TTool& tool = ActiveTool();
    if (FPickMode) return;
    // Over an active selection the arrow is only a starting point. The next hover move replaces it
    // with the cursor for the part under the pointer.
    if (FSelectionMode == 0 || !tool.SelectsArea()) {
        if (stack->SelectionActive && tool.SelectsArea())
            FView->Canvas()->setCursor(Qt::ArrowCursor);
        else
            FView->Canvas()->setCursor(FMain->Tools().ToolCursorShape());
        return;
    }
    FView->Canvas()->setCursor(ScreenCursor(tool.SelectionCursor(FSelectionMode == 1)));
}

void TFormEdit::CanvasLeave() {
    if (FMain == nullptr || FMain->ActiveImageWindow() != this || FDrag->State != dsNone) return;
    // The hover cross-hair goes with the mouse; a pending selection's rectangle stays.
    if (FView->DragRect().Left >= 0 && FView->DragRect().Top >= 0 &&
        (FView->DragRect().Right < 0 || FView->DragRect().Bottom < 0))
        SetDragRect(NoDragRect);
    RemoveBrushPreview();
    // Out of the canvas the overlay is of no more use, unless a pending line still shows on it.
    if (!FRubberBandShown) DropToolPreview();
    FView->Canvas()->update();
}

void TFormEdit::RemoveBrushPreview() {
    // The overlay is shared with the rubber band of a pending line. The flag keeps a call from
    // here from wiping that line when no brush preview is shown.
    if (FBrushPreviewShown) ClearToolPreview();
}

void TFormEdit::CancelPolyline() {
    // The points go first, since UpdatePolylineFeedback draws whatever they still hold.
    FPolyline.Clear();
    FDrag->LassoPoints.clear();
    FLineMode = 0;
    UpdatePolylineFeedback();
}

void TFormEdit::RemoveLastVertex() {
    const int32_t count = FPolyline.GetCount();
    if (count == 0) return;
    // Two points are one placed vertex and the one following the mouse. Taking back the placed one
    // leaves no line, so the whole line is cancelled and a temporary tool ends with it.
    if (count <= 2) {
        CancelPolyline();
        RestoreTempTool();
        return;
    }
    FPolyline.DeleteLastPoint();
    // With A, B, C and the moving point, the deletion leaves A, B, C. C then becomes the moving
    // point, so it is C that was taken back.
    FPolyline.SetPoint(FPolyline.GetCount() - 1, FCurPoint);
    UpdatePolylineFeedback();
}

void TFormEdit::ToolChanging(uint8_t oldTool, uint8_t newTool) {
    TFastLayerList* stack = CurrentLayers();
    if (Tools().Find(oldTool).ShowsBrush()) RemoveBrushPreview();
    // The overlay is kept if the new tool draws on it as well, or if a pending line is still
    // showing there.
    if (!Tools().Find(newTool).ShowsBrush() && !Tools().Find(newTool).StampsVertices() && !FRubberBandShown)
        DropToolPreview();
    if (stack != nullptr && Tools().Find(newTool).PaintsLayer()) {
        // Drawing tools work on the layer itself: a float is committed first.
        SetDragRect(NoDragRect);
        stack->SetSelectionActive(false);
        RedrawImage();
        FText->CloseDialog(true);
    } else if (stack != nullptr && !stack->SelectionActive) {
        SetDragRect(NoDragRect);
        RedrawImage();
    }
    // A temporary line keeps its points; any other change of tool drops them.
    if (!(newTool == dtLine && FTempToolOrigin != 2) && newTool != oldTool &&
        !(oldTool == dtLine && FTempToolOrigin == newTool))
        CancelPolyline();
}

QString TFormEdit::ToolHintText() const {
    QStringList parts;
    if (FDrag->State == dsMovingSelection)
        parts << QStringLiteral("Shift: ") + HintText("MoveVerticallyOrHorizontally");
    // The range is written in plain numbers, so any change to the order of the drag states has to
    // be carried over to this test.
    if (FDrag->State >= 4 && FDrag->State <= 11)
        parts << QStringLiteral("Shift: ") + HintText("KeepAspectRatio");
    if (FDrag->State == dsRotating) parts << QStringLiteral("Shift: ") + HintText("RotateBy45Degrees");
    ActiveTool().AddHints(*this, parts);
    return parts.join(QStringLiteral("  "));
}

// ---- feedback --------------------------------------------------------------------------------

void TFormEdit::UpdatePolylineFeedback() {
    const TTool& tool = ActiveTool();
    std::vector<TPoint> points;
    bool closed = false;
    if (tool.StampsVertices()) {
        // Lines and curves show as the pen will draw them.
        DrawRubberBand(tool.CurvesVertices());
    } else {
        if (FRubberBandShown) ClearToolPreview();
        // A single point makes no line. With fewer than two the tool itself may supply points for
        // the drag under way.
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
    FView->SetFeedbackPolyline(std::move(points), closed);
}

// What else the tools use of the window.
const TColorState& TFormEdit::Colors() const {
    // A window built without the main window draws with the default colours.
    static const TColorState defaults;
    return FMain != nullptr ? FMain->Colors() : defaults;
}

// This and the next few methods go straight to the main window and require one, whereas Tool,
// HasColor and Colors have an answer without it.
uint8_t TFormEdit::PaintMode() const {
    return FMain->PaintMode();
}

// Gives the pattern for the current colours. The running stroke paints with FPattern, which
// PaintBoxMouseDown may have replaced for the eraser end.
TTileDIB* TFormEdit::TilePattern() {
    return FMain->Tools().TilePattern(FMain->ActiveLayers());
}

TDIBSurface& TFormEdit::PenBrush() {
    return FMain->Tools().PenBrush();
}

void TFormEdit::SetTool(uint8_t tool) {
    FMain->Tools().SetTool(tool);
}

QCursor TFormEdit::ToolCursorShape() const {
    return FMain->Tools().ToolCursorShape();
}

bool TFormEdit::TextWindowOpen() const {
    return FText->DialogOpen();
}

void TFormEdit::StartText(int32_t x, int32_t y) {
    FText->Start(x, y);
}

void TFormEdit::EndTextEdit(bool keep, bool closeDialog) {
    FText->End(keep, closeDialog);
}

void TFormEdit::CommandsChanged() {
    if (FMain != nullptr) FMain->UpdateActions();
}

} // namespace vell
