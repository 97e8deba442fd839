// The selection half of the Edit menu: select all (one layer or every layer), invert, expand and
// contract, moving and aligning the selection with the keyboard (the mouse pointer without one), and
// picking the colour under the mouse.
#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "editor/commands/EditCommands.h"
#include "editor/dialogs/FormExpandSelection.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/EditGuards.h"
#include "editor/shell/FormEditSupport.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ToolDriver.h"
#include "services/Geometry.h"
#include "services/Settings.h"

#include <QCursor>

#include <algorithm>
#include <memory>

namespace vell {

namespace {

// Every editable layer's selected pixels float, each above its own layer.
void LiftAllLayers(const TCommandContext& c) {
    c.Layers->LiftSelection(-1, AppSettings.UseSecondColor, true, AppSettings.DupliSelection,
                            LiftFillValue(*c.Main));
}

// The float goes into its layer (an unmoved lift is undone and leaves no step; a moved, flipped or
// pasted float is drawn and recorded), and the selection becomes the float's outline where it is now.
void CommitKeepingOutline(TFastLayerList& stack) {
    const TRect at = stack.GetFloatRect();
    std::unique_ptr<TDIBSurface> outline;
    for (int32_t i = 0; i < stack.Count(); ++i) {
        TCustomLayer* layer = stack.GetLayer(i);
        if (!layer->Temporary || layer->IsTextLayer() || !layer->IsPixelLayer()) continue;
        TDIBSurface* mask = static_cast<TFastLayer*>(layer)->Mask.get();
        // A stretched float keeps its rectangle only.
        if (mask != nullptr && mask->Width == at.Width() && mask->Height == at.Height()) {
            outline = std::make_unique<TDIBSurface>();
            outline->SetSwappable(false);
            outline->CopyFrom(*mask);
        }
        break;
    }
    stack.CommitFloat();
    stack.FloatModified = false;
    stack.FloatPasted = false;
    stack.FloatMoved = false;
    stack.Selection->Clear();
    if (outline)
        stack.Selection->AddLayerAt(at.Left, at.Top, *outline);
    else
        stack.Selection->AddRect(at);
}

void actEditSelAllExecute(const TCommandContext& c) {
    TFastLayerList& stack = *c.Layers;
    c.Window->Tools().SetDragRect(TToolHost::NoDragRect);
    // Switching the selection off commits a float first.
    stack.SetSelectionActive(false);
    stack.CancelSelection();
    c.Main->Tools().SetTool(dtSelRect);
    TCustomLayer* base = stack.GetLayer(0);
    stack.Selection->SelectRect(Bounds(base->Left, base->Top, base->GetWidth(), base->GetHeight()));
}

void actEditSelAllLayerExecute(const TCommandContext& c) {
    TFastLayerList& stack = *c.Layers;
    const uint8_t tool = c.Main->Tools().Tool();
    if (tool != dtSelCircle && tool != dtSelPoly && tool != dtMagicWand && tool != dtColorWand)
        c.Main->Tools().SetTool(dtSelRect);
    if (!stack.SelectionActive) {
        if (TCustomLayer* layer = stack.GetRealLayer(c.LayerIndex))
            stack.Selection->AddRect(Bounds(layer->Left, layer->Top, layer->GetWidth(), layer->GetHeight()));
    } else if (stack.HasTemporaryLayer()) {
        CommitKeepingOutline(stack);
    }
    LiftAllLayers(c);
}

bool SelAllLayerEnabled(const TCommandContext& c) {
    return !(c.Layers->SelectionActive && c.Layers->Selection->Angle != 0);
}

void actEditInvertExecute(const TCommandContext& c) {
    TFastLayerList& stack = *c.Layers;
    const bool floated = stack.HasTemporaryLayer();
    if (floated) stack.DropFloat(true);
    stack.Selection->Invert();
    if (stack.Selection->Bounds.IsEmpty()) {
        stack.SetSelectionActive(false);
        c.Window->Tools().SetDragRect(TToolHost::NoDragRect);
    } else if (floated) {
        LiftAllLayers(c);
    }
}

bool InvertEnabled(const TCommandContext& c) {
    return c.Layers->IsFloatUntransformed();
}

void actEditSelExpandExecute(const TCommandContext& c) {
    TExpandSelectionParams params;
    params.Mode = c.Id == TActionId::actEditSelContract ? 1 : 0;
    if (!ExecuteFormExpandSelection(c.Main, params)) return;
    TFastLayerList& stack = *c.Layers;
    if (params.Mode == 1)
        stack.Selection->Contract(params.Pixels);
    else
        stack.Selection->Expand(params.Pixels);
    if (stack.Selection->Bounds.IsEmpty()) {
        stack.SetSelectionActive(false);
        c.Window->Tools().SetDragRect(TToolHost::NoDragRect);
    }
}

bool SelExpandEnabled(const TCommandContext& c) {
    return c.Layers->IsFloatUntransformed() && !c.Layers->HasTemporaryLayer();
}

// The tags of the keyboard moves: 0..3 a pixel left, right, up, down; 4..9 align left, centre
// horizontally, right, top, centre vertically, bottom.
TRect MovedRect(TRect r, int32_t tag, int32_t frameWidth, int32_t frameHeight) {
    const int32_t w = r.Width(), h = r.Height();
    int32_t left = r.Left, top = r.Top;
    switch (tag) {
    case 0:
        --left;
        break;
    case 1:
        ++left;
        break;
    case 2:
        --top;
        break;
    case 3:
        ++top;
        break;
    case 4:
        left = 0;
        break;
    case 5:
        left = (frameWidth - w) / 2;
        break;
    case 6:
        left = frameWidth - w;
        break;
    case 7:
        top = 0;
        break;
    case 8:
        top = (frameHeight - h) / 2;
        break;
    case 9:
        top = frameHeight - h;
        break;
    default:
        break;
    }
    return Bounds(left, top, w, h);
}

void MoveSelection(const TCommandContext& c) {
    TFastLayerList& stack = *c.Layers;
    TDocumentWindow& window = *c.Window;
    // Refused before anything is lifted, so a locked layer gets no step in the history.
    if (CheckLayerLocked(c, true)) return;
    LiftStep(c, AppSettings.DupliSelection);
    const TRect floatRect = stack.GetFloatRect();
    if (floatRect.IsEmpty()) return;
    // Moved and aligned as it shows: a turned float by its turned frame.
    const double angle = stack.GetFloatAngle();
    const TRect shown = TurnedBounds(floatRect, angle);
    const TRect r = MovedRect(shown, c.Tag, stack.GetWidth(), stack.GetHeight());
    const int32_t dx = r.Left - shown.Left, dy = r.Top - shown.Top;
    stack.SetFloatRect(
        TRect{floatRect.Left + dx, floatRect.Top + dy, floatRect.Right + dx, floatRect.Bottom + dy});
    if (c.Tag >= 4) {
        // An aligned selection out of sight is brought to the middle of the view.
        const int64_t zoom = window.View().Zoom();
        const TRect onCanvas{
            static_cast<int32_t>(r.Left * zoom / 100), static_cast<int32_t>(r.Top * zoom / 100),
            static_cast<int32_t>(r.Right * zoom / 100), static_cast<int32_t>(r.Bottom * zoom / 100)};
        const TRect visible = window.View().VisibleRect();
        if (onCanvas.Left < visible.Left || onCanvas.Top < visible.Top || onCanvas.Right > visible.Right ||
            onCanvas.Bottom > visible.Bottom)
            window.View().LayoutCanvas((onCanvas.Left + onCanvas.Right) / 2,
                                       (onCanvas.Top + onCanvas.Bottom) / 2);
    }
    const TRect now = TurnedBounds(stack.GetFloatRect(), stack.GetFloatAngle());
    c.Main->Status().SetStatusText(
        QStringLiteral("(%1,%2) %3x%4").arg(now.Left).arg(now.Top).arg(now.Width()).arg(now.Height()));
}

// Without a selection the arrows move the mouse pointer by one image pixel, onto the pixel's middle.
void MovePointer(const TCommandContext& c) {
    if (c.Tag > 3) return;
    TDocumentWindow& window = *c.Window;
    const int32_t step = std::max(1, window.View().Zoom() / 100);
    const QPoint origin = window.View().Canvas()->mapToGlobal(QPoint(0, 0));
    QPoint pos = QCursor::pos();
    auto snap = [step](int32_t position, int32_t start) {
        return start + step * formedit::FloorDiv(int64_t(position) - start, step) + step / 2;
    };
    if (c.Tag <= 1)
        pos.setX(snap(pos.x() + (c.Tag == 0 ? -step : step), origin.x()));
    else
        pos.setY(snap(pos.y() + (c.Tag == 2 ? -step : step), origin.y()));
    // Moving the pointer is refused by some display servers; the command then does nothing.
    QCursor::setPos(pos);
}

void actEditLeftExecute(const TCommandContext& c) {
    if (c.Layers->SelectionActive)
        MoveSelection(c);
    else
        MovePointer(c);
}

// Tags 0 and 1 set the first colour, 2 and 3 the second; 1 and 3 read the current layer, 0 and 2 the
// colour shown.
void actEditPickColorExecute(const TCommandContext& c) {
    TDocumentWindow& window = *c.Window;
    const TPoint at = window.View().ClientToImage(window.View().Canvas()->mapFromGlobal(QCursor::pos()));
    if (at.X < 0 || at.Y < 0 || at.X >= c.Layers->GetWidth() || at.Y >= c.Layers->GetHeight()) return;
    int32_t alpha = 255;
    const auto value =
        static_cast<int32_t>(window.Tools().PickColor(at.X, at.Y, alpha, c.Tag == 1 || c.Tag == 3));
    if (c.Tag <= 1)
        c.Main->Colors().SetFirstColor(value);
    else
        c.Main->Colors().SetSecondColor(value);
}

} // namespace

void RegisterEditSelectCommands(TCommandRegistry& registry) {
    registry.Add(TActionId::actEditSelAll, cnEditable, actEditSelAllExecute);
    registry.Add(TActionId::actEditSelAllLayer, cnEditable, actEditSelAllLayerExecute, SelAllLayerEnabled);
    registry.Add(TActionId::actEditInvert, cnSelection, actEditInvertExecute, InvertEnabled);
    registry.Add({TActionId::actEditSelExpand, TActionId::actEditSelContract}, cnSelection,
                 actEditSelExpandExecute, SelExpandEnabled);
    registry.Add({TActionId::actEditPickColor, TActionId::actEditPickColorLayer,
                  TActionId::actEditPickSecondColor, TActionId::actEditPickSecondColorLayer},
                 cnEditable, actEditPickColorExecute);
    registry.Add({TActionId::actEditLeft, TActionId::actEditRight, TActionId::actEditUp,
                  TActionId::actEditDown, TActionId::actEditSelMoveLeft, TActionId::actEditSelMoveHCenter,
                  TActionId::actEditSelMoveRight, TActionId::actEditSelMoveTop,
                  TActionId::actEditSelMoveVCenter, TActionId::actEditSelMoveBottom},
                 cnWindow, actEditLeftExecute, [](const TCommandContext& c) { return c.Layers != nullptr; });
}

} // namespace vell
