#pragma once
// The drawing tools' part of a document window: it takes the canvas's mouse, the scroll box's keys and
// the pen's eraser end, hands them to the current tool (Tool.h) and keeps what the tools share between
// presses (the drag, the pending vertices, the line and selection modes, a temporary tool, the brush and
// pattern of the stroke, colour pick mode) and their previews on the canvas. It is the tools' host: the
// tools see the window only through TToolHost. It reaches its window through the document, the canvas
// view and the few services of TSite (the text session among them); the main window gives the tool
// settings, the colours, the status line and the commands' state.
#include "editor/shell/DragSession.h"
#include "editor/shell/ImageStatus.h"
#include "editor/shell/ToolHost.h"
#include "editor/shell/ViewChange.h"
#include "raster/Spline.h"

#include <QString>

#include <functional>
#include <memory>

class QMouseEvent;
class QObject;
class QTimer;

namespace vell {

class TCanvasView;
class TFormMain;
class TOverLayer;
class TTextSession;
class TTool;

class TToolDriver final : public TToolHost {
public:
    // What the part uses of its window besides the document and the canvas view.
    struct TSite {
        // The window's text session (the text tool's window and layer).
        std::function<TTextSession&()> Text;
        // The layer stack shown; nullptr without one.
        std::function<TFastLayerList*()> Stack;
        // The window's current layer (row of the layer panel).
        std::function<int32_t()> LayerIndex;
        // The window is the active document window (only that one takes the tools' input).
        std::function<bool()> IsActive;
        // A press on a window that is not the active one makes it active.
        std::function<void()> Activate;
        // The status line's position, grid, snap and frame values at CurPoint.
        std::function<TImageStatus()> PointerStatus;
        // The pointer moved or pressed on the canvas (CurPoint is set).
        std::function<void()> PointerMoved;
        // What a stroke changed outside the history (its thumbnails) is noted for the views.
        std::function<void(TViewChange)> NoteChange;
        // A press ended: the autosave may run.
        std::function<void()> Released;
        // A colour picked by a press: the window keeps it as its own first or second colour.
        std::function<void(bool second, int32_t value)> ColorPicked;
    };
    // main may be nullptr (a window built alone): then the part takes no input. The canvas's mouse
    // handlers set before keep running after the tools' own.
    TToolDriver(TFormMain* main, TFrameList& document, TCanvasView& view, TSite site);
    ~TToolDriver();
    TToolDriver(const TToolDriver&) = delete;
    TToolDriver& operator=(const TToolDriver&) = delete;

    // ---- the canvas's input ----
    // The canvas's mouse; forced: not an event of the paint box itself (the press's first move, a resend).
    void PaintBoxMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint p);
    void PaintBoxMouseMove(Qt::KeyboardModifiers shift, QPoint p, bool forced);
    void PaintBoxMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint p);
    // The scroll box's own mouse events (beside the image), in paint-box coordinates.
    void ScrollBoxMouseEvent(QMouseEvent* event);
    // The move handler again at the cursor's position, so cursor and previews follow a change.
    void ResendMouseMove();
    bool ToolKeyDown(int key, Qt::KeyboardModifiers shift);
    bool ToolKeyUp(int key, Qt::KeyboardModifiers shift);
    void CanvasLeave();
    // Set by the move handler when it took care of the status line (or meant to leave it alone).
    bool StatusByTools() const { return FStatusByTools; }

    // ---- the window's and the main window's side of the tools ----
    // The pen's eraser end is down (the tablet input sets it; a mouse press or the pen's leaving clears it).
    void SetEraserActive(bool value) { FEraserActive = value; }
    // Pick mode ends without touching the cursor or the feedback (the key's release that follows puts
    // them right).
    void ForgetPickMode() { FPickMode = false; }
    // The raw pixel at x, y of the current layer, or of the first layer from the top that shows one.
    uint32_t PickColor(int32_t x, int32_t y, int32_t& alpha, bool fromCurrentLayer);
    void CancelPolyline();
    // Esc: the last vertex of the pending line or polygon goes.
    void RemoveLastVertex();
    // Ends a stroke whose button release never arrived (a box took the mouse, the focus went).
    void FinishStroke();
    // The part of a tool change that concerns the canvas.
    void ToolChanging(uint8_t oldTool, uint8_t newTool);
    // The status line at CurPoint; lineInfo for a line being drawn (Mode 1), else the drag or selection.
    void ReportToolStatus(const TRect* lineInfo);
    // The window gives the panels up: the pending line, the previews and a hover cross-hair go.
    void ReleaseCanvas();
    // A pending line or curve shows stamped with the pen (a change under it stamps it again).
    bool RubberBandShown() const { return FRubberBandShown; }

    // ---- TToolHost ----
    TFrameList* Document() const override { return &FDocument; }
    TFastLayerList* CurrentLayers() const override;
    TCustomLayer* ToolLayer() const override;
    TPoint CurPoint() const override { return FCurPoint; }
    void SetCurPoint(TPoint value) override { FCurPoint = value; }
    TPoint ClientToImage(QPoint p) const override;
    int32_t Zoom() const override;
    TRect VisibleRect() const override;
    void ZoomAtCursor(bool in, bool fit, QPoint cursor) override;
    bool MovedFarFromPress() const override;
    bool ModifierKeyHeld(Qt::KeyboardModifiers shift) const override;
    TDragSession& Drag() override { return *FDrag; }
    const TDragSession& Drag() const override { return *FDrag; }
    TRect DragRect() const override;
    void SetDragRect(const TRect& rect) override;
    TRect DragRectTo(TPoint p, bool clip) const override;
    void UpdatePolylineFeedback() override;
    void RemoveBrushPreview() override;
    TSpline& Polyline() override { return FPolyline; }
    const TSpline& Polyline() const override { return FPolyline; }
    int32_t LineMode() const override { return FLineMode; }
    void SetLineMode(int32_t value) override { FLineMode = value; }
    int32_t SelectionMode() const override { return FSelectionMode; }
    bool EraserActive() const override { return FEraserActive; }
    int32_t TempToolOrigin() const override { return FTempToolOrigin; }
    void SetTempToolOrigin(int32_t value) override { FTempToolOrigin = value; }
    bool RestoreTempTool() override;
    TDIBSurface* Brush() const override { return FBrush; }
    void SetBrush(TDIBSurface* value) override { FBrush = value; }
    TTileDIB* Pattern() const override { return FPattern; }
    void SetPattern(TTileDIB* value) override { FPattern = value; }
    const TColorState& Colors() const override;
    bool HasColor() const override;
    uint8_t PaintMode() const override;
    TTileDIB* TilePattern() override;
    // A pattern of the key layer shows transparent; none when it shows none.
    TTileDIB* ClearPattern(TCustomLayer& layer);
    TDIBSurface& PenBrush() override;
    void SetTool(uint8_t tool) override;
    QCursor ToolCursorShape() const override;
    void CommandsChanged() override;
    bool ToolGuardsRefuse() override;
    void BeginStroke(const std::string& captionKey) override;
    void EndStroke() override;
    TRect StampPenBrush(TCustomLayer& layer, TDIBSurface* brush, TTileDIB* pattern, int32_t x, int32_t y,
                        TDIBSurface* doneMask) const override;
    void WalkVertices(TCustomLayer& layer, void* control, TLayerPixelProc proc, bool curve) const override;
    void RedrawImage() override;
    void GrabSelection(int32_t hit) override;
    void DropSelectionByRightClick() override;
    void UpdateSelectionCursor() override;
    void ReleaseRight(Qt::KeyboardModifiers shift) override;
    bool TextWindowOpen() const override;
    void StartText(int32_t x, int32_t y) override;
    void EndTextEdit(bool keep, bool closeDialog) override;

private:
    // Set-up (ToolDriver.cpp): the filters and the canvas's handlers.
    void HookCanvas();
    uint8_t Tool() const;
    const TTool& ActiveTool() const;
    void SetPickMode(bool on);
    QString ToolHintText() const;
    // The floating selection's rectangle, else the selection's bounds.
    TRect SelectionBounds() const;
    // SelectionBounds as the selection shows: turned with the float.
    TRect ShownSelectionBounds() const;
    int32_t StackIndexOfToolLayer() const;
    // A new drag session for a press; the stroke mask's buffer goes over to it.
    void StartDragSession();
    void PickAt(TPoint at, Qt::KeyboardModifiers shift, bool press);
    // The selection's drag (ToolDriverSelection.cpp).
    void ToolMoveSelection(Qt::KeyboardModifiers shift);
    // CurPoint snapped for the drag in progress; pixel: the pixel under the pointer.
    void SnapDragPoint(TPoint pixel);
    // The previews (ToolDriverPreview.cpp).
    // The pen's stamp at CurPoint, as the press would paint it.
    void ShowBrushPreview();
    // The pending vertices (or the line being dragged) stamped with the pen as they would be drawn; curve:
    // through them as a curve. Without them (or without a colour) the band goes.
    void DrawRubberBand(bool curve);
    // Takes the brush preview or the rubber band off the view; Drop also lets the overlay go.
    void ClearToolPreview();
    void DropToolPreview();
    // The stack whose overlay holds the preview, and the image area it covers there.
    TOverLayer* PreviewOverlay();
    // The stack holding the preview while it still belongs to the document.
    TFastLayerList* PreviewStack();
    void ShowPreview(const TRect& drawn);

    TFormMain* FMain;
    TFrameList& FDocument;
    TCanvasView& FView;
    TSite FSite;

    std::unique_ptr<TDragSession> FDrag;
    TSpline FPolyline;
    TPoint FCurPoint{};
    int32_t FLineMode = 0;
    int32_t FSelectionMode = 0;
    bool FEraserActive = false;
    int32_t FTempToolOrigin = 2;
    TDIBSurface* FBrush = nullptr;
    TTileDIB* FPattern = nullptr;
    bool FPickMode = false;
    bool FSpaceDown = false;
    bool FStatusByTools = false;
    bool FBrushPreviewShown = false;
    bool FRubberBandShown = false;
    TFastLayerList* FPreviewStack = nullptr;
    TRect FPreviewRect{};
    // The key filter of the scroll box and the tablet input of the canvas: they go with the part.
    std::unique_ptr<QObject> FKeyFilter;
    std::unique_ptr<QObject> FTablet;
    // Watches the Alt key while it subtracts from the selection.
    std::unique_ptr<QTimer> FKeyWatcher;
};

} // namespace vell
