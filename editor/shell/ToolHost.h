#pragma once
// What a drawing tool may use of the document window it works in: the document and the layer it draws
// on, the pointer in image pixels, the drag session and the tool state kept between presses (pending
// vertices, line mode, brush and pattern), the colours, the strokes as undo steps, the drag feedback. The
// window's tools part (ToolDriver.h) implements it; the tools see the window only through this, and the
// canvas follows what the document announces.
#include "document/LayerShapes.h"
#include "editor/shell/DragSession.h"
#include "platform/Geometry.h"

#include <QPoint>
#include <Qt>

#include <cstdint>
#include <string>

class QCursor;

namespace vell {

class TColorState;
class TCustomLayer;
class TDIBSurface;
class TFastLayerList;
class TFrameList;
class TSpline;
class TTileDIB;

class TToolHost {
public:
    // The State of a drag session.
    enum TDragState : uint8_t {
        dsNone = 0,
        dsDrawing = 1,
        dsScrolling = 2,
        dsMovingSelection = 3,
        dsResizeTopLeft = 4, // 4 to 11: the eight handles
        dsRotating = 12,
        dsRightButton = 13
    };

    // ---- the document ----
    // The document of the window (never nullptr).
    virtual TFrameList* Document() const = 0;
    // The layer stack the window shows; nullptr without one.
    virtual TFastLayerList* CurrentLayers() const = 0;
    // The layer the tools draw on; nullptr without one.
    virtual TCustomLayer* ToolLayer() const = 0;

    // ---- the pointer and the view ----
    // The pixel under the pointer (snapped for the drag in progress).
    virtual TPoint CurPoint() const = 0;
    virtual void SetCurPoint(TPoint value) = 0;
    // Window (paint-box) point to image pixel; points left of or above the image give negative pixels.
    virtual TPoint ClientToImage(QPoint p) const = 0;
    virtual int32_t Zoom() const = 0;
    // The part of the zoomed image the canvas shows (zoomed pixels): paint-box point + its top left.
    virtual TRect VisibleRect() const = 0;
    // Zooms one list step about cursor (paint-box coordinates); nothing at either end of the list.
    virtual void ZoomAtCursor(bool in, bool fit, QPoint cursor) = 0;
    // The mouse went more than four screen pixels from the press.
    virtual bool MovedFarFromPress() const = 0;
    // The modifier key (Alt, or Space with the pop-up on Space) is held.
    virtual bool ModifierKeyHeld(Qt::KeyboardModifiers shift) const = 0;

    // ---- the drag ----
    // The drag of the last press; a new one starts at each press.
    virtual TDragSession& Drag() = 0;
    virtual const TDragSession& Drag() const = 0;
    // The drag feedback (image pixels): NoDragRect for none; left and top >= 0 with a negative right or
    // bottom: a cross-hair at (left, top).
    virtual TRect DragRect() const = 0;
    virtual void SetDragRect(const TRect& rect) = 0;
    static constexpr TRect NoDragRect{-1, -1, -1, -1};
    // The rectangle spanned by the session's LastPoint and p, cut to the image with clip.
    virtual TRect DragRectTo(TPoint p, bool clip) const = 0;
    // The feedback of the pending vertices, the dragged line or the lasso points (stamped or inverted).
    virtual void UpdatePolylineFeedback() = 0;
    // Takes the pen's stamp preview off the view.
    virtual void RemoveBrushPreview() = 0;

    // ---- the tool state kept between presses ----
    // The vertices put down by clicks.
    virtual TSpline& Polyline() = 0;
    virtual const TSpline& Polyline() const = 0;
    // 0 none, 1 points by clicks, 2 by dragging.
    virtual int32_t LineMode() const = 0;
    virtual void SetLineMode(int32_t value) = 0;
    // 0 new, 1 add, 2 subtract.
    virtual int32_t SelectionMode() const = 0;
    // The eraser end of a tablet pen is down.
    virtual bool EraserActive() const = 0;
    // The tool a temporary tool returns to; 2 none.
    virtual int32_t TempToolOrigin() const = 0;
    virtual void SetTempToolOrigin(int32_t value) = 0;
    // Back to the tool a temporary tool came from; false when none was pending.
    virtual bool RestoreTempTool() = 0;
    // The brush and tile pattern of the stroke.
    virtual TDIBSurface* Brush() const = 0;
    virtual void SetBrush(TDIBSurface* value) = 0;
    virtual TTileDIB* Pattern() const = 0;
    virtual void SetPattern(TTileDIB* value) = 0;

    // ---- colours and the tool settings ----
    virtual const TColorState& Colors() const = 0;
    // There is a colour to draw with.
    virtual bool HasColor() const = 0;
    // The paint mode in effect on the active layer: Normal without alpha.
    virtual uint8_t PaintMode() const = 0;
    // The tile pattern of the current colours, the pen brush cropped to its set pixels.
    virtual TTileDIB* TilePattern() = 0;
    virtual TDIBSurface& PenBrush() = 0;
    // Makes tool the current one (the tools part's ToolChanging follows).
    virtual void SetTool(uint8_t tool) = 0;
    // The cursor of the current tool.
    virtual QCursor ToolCursorShape() const = 0;
    // The commands' enabled state is to be looked at again.
    virtual void CommandsChanged() = 0;

    // ---- strokes ----
    // Layer locks and hidden layers: true (with the drag ended) when the layer is not to be drawn on.
    virtual bool ToolGuardsRefuse() = 0;
    // A stroke's undo step, named by the language key; EndStroke drops it when nothing was painted.
    virtual void BeginStroke(const std::string& captionKey) = 0;
    virtual void EndStroke() = 0;
    // brush stamped at x, y (image pixels; the brush offset is added) on layer in pattern's colours with
    // the paint mode and opacity; doneMask: the pixels not to paint again. The brush's rectangle.
    virtual TRect StampPenBrush(TCustomLayer& layer, TDIBSurface* brush, TTileDIB* pattern, int32_t x,
                                int32_t y, TDIBSurface* doneMask) const = 0;
    // The pending vertices as a connected line or a curve, every pixel handed to proc with control.
    virtual void WalkVertices(TCustomLayer& layer, void* control, TLayerPixelProc proc, bool curve) const = 0;
    // The whole canvas composed again now (the text session, which lives beside the window, shows each
    // keystroke at once); the tools leave the canvas to what the document announces.
    virtual void RedrawImage() = 0;

    // ---- the selection ----
    // A press on the selection's handle, turning handle or inside (hit, TSelectionHit) starts its drag.
    virtual void GrabSelection(int32_t hit) = 0;
    // A right click of the selection tools: the selection goes, a temporary tool ends.
    virtual void DropSelectionByRightClick() = 0;
    virtual void UpdateSelectionCursor() = 0;
    // The right release: the tool's, else a colour pick at the session's LastPoint.
    virtual void ReleaseRight(Qt::KeyboardModifiers shift) = 0;

    // ---- the text ----
    // The text window is open.
    virtual bool TextWindowOpen() const = 0;
    // A new text at x, y (image pixels) above the current layer; opens the text window when none is open.
    virtual void StartText(int32_t x, int32_t y) = 0;
    // Ends the text: kept or dropped; closeDialog also closes the window.
    virtual void EndTextEdit(bool keep, bool closeDialog) = 0;

    // The stair step of the line from (x0, y0) to (x1, y1): 0 when it has none.
    static int32_t StairStep(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    // The status line's line info from a to b: dx, dy, length, stair step.
    static TRect LineInfo(TPoint a, TPoint b);

protected:
    ~TToolHost() = default;
};

} // namespace vell
