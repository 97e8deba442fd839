#pragma once
// The window of one open image: the widget of an MDI sub-window that owns its document for its whole
// life, shows it on a canvas at any zoom, fills it from a file or as a new image, and binds the main
// window's layer panel and frame strip to itself while it is the active window. Its parts: the file
// behind it (DocumentFile.h: save, autosave, the close question), the text session (TextSession.h) and
// what the drawing tools see of it (ToolHost.h).
#include "document/LayerShapes.h"
#include "document/SelectLayer.h"
#include "document/ViewPaint.h"
#include "editor/shell/BigScrollBox.h"
#include "editor/shell/DragSession.h"
#include "editor/shell/ImageStatus.h"
#include "editor/shell/ToolHost.h"
#include "editor/shell/ViewChange.h"
#include "platform/Geometry.h"
#include "raster/Spline.h"
#include "services/GridDataSets.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMdiSubWindow;
class QTimer;

namespace vell {

class TFormMain;
class TFrameList;
class TFastLayerList;
class TCustomLayer;
class TStrokeUndo;
class TTileDIB;
class TOverLayer;
class TCustomUndo;
class TFrame;
class TDIBSurface;
class TTool;
struct TDocumentChange;
class TDocumentFile;
class TTextSession;

// The exact image position of a window point: the pixel and where inside it (0 <= fraction < 1).
struct TImagePointExact {
    TPoint Pixel;
    double FracX = 0;
    double FracY = 0;
};

class TFormEdit : public QWidget, public TToolHost {
    Q_OBJECT
public:
    // main may be nullptr (tests of the window alone): then the window is never bound to panels.
    explicit TFormEdit(TFormMain* main, QWidget* parent = nullptr);
    ~TFormEdit() override;

    // ---- filling: each leaves a complete, bound, captioned window ----
    // Raises EVellError for a size or depth the editor cannot make.
    void NewImage(int32_t width, int32_t height, int32_t bpp);
    // False when nothing opened: the reason was shown in a "Vellumar" box and the window closes itself.
    bool LoadFromFile(const std::string& fileName);
    // A full copy of another document.
    void LoadFromDocument(TFrameList& source);
    // The clipboard bitmap as a one-layer image; raises "Invalid image format" (changing nothing) when
    // the clipboard holds none.
    void LoadFromClipboard();
    // The frames of the private frame format; raises "Invalid image format" when none can be pasted,
    // and the document keeps its frame.
    void LoadFramesFromClipboard();
    // A one-layer image copied from a surface (32 bits: 24 bits and the top bytes as alpha).
    void LoadFromSurface(TDIBSurface& surface);
    // The builder fills the document (called with this window and index).
    using TDocumentBuilder = std::function<void(TFormEdit* window, int32_t index)>;
    void LoadFromBuilder(int32_t index, const TDocumentBuilder& builder);
    // A one-layer image copied from a layer, or a copy of one frame.
    void LoadFromLayer(TCustomLayer& layer);
    void LoadFromFrame(TFrame& frame);
    // Every frame of every file as frames of one image of the largest size and depth; hAlign 1 right,
    // 4 centre, vAlign 3 bottom, 4 centre, else left / top. False when nothing opened: the reason was
    // shown and the window closes itself.
    bool LoadFilesAsFrames(const std::vector<std::string>& names, int32_t hAlign, int32_t vAlign);
    // A sheet (the file, or surface when fileName is empty) cut into whole cells, one frame each,
    // row by row. A cut past the import limits (a side below 1, too many frames, too much memory) is
    // refused with the reason. False as for LoadFilesAsFrames.
    bool LoadSheetAsFrames(const std::string& fileName, TDIBSurface* surface, int32_t cellWidth,
                           int32_t cellHeight);

    // ---- files ----
    // Closes the window without the close question: for a fill that failed, whose window holds nothing
    // to keep.
    void CloseUnasked();
    // The file behind the window and the text tool's session.
    TDocumentFile& File() const { return *FFile; }
    TTextSession& Text() const { return *FText; }

    // ---- panels ----
    void BindPanels();
    // The shown frame holds a selection: the tool becomes the text tool for a text, else a selecting tool.
    void ChooseToolForSelection();
    void SavePanelState();
    // The layer stack this window shows; nullptr without one.
    TFastLayerList* CurrentLayers() const override;
    // The frame index this window shows.
    int32_t ShownFrameIndex() const;
    // The main window's panels show this window (it is the active one, or was when the main window lost
    // the focus to a dialog).
    bool ShowsPanels() const;
    QMdiSubWindow* SubWindow() const;

    // ---- the one refresh path (FormEditRefresh.cpp) ----
    // Notes what changed. The document's history notes every step pushed, undone or redone with its
    // refresh flags; a change outside the history is noted by whoever makes it. The window and its
    // panels follow at the end of the running command, else at the next pass of the event loop.
    void NoteChange(TViewChange what);
    // Brings the canvas and the panels up to date with what was noted, now (nothing when nothing was).
    void FlushChanges();

    // ---- view ----
    void LayoutCanvas(int32_t x, int32_t y);
    void ComposeView();
    void RedrawImage() override;
    void SetZoom(int32_t z);
    int32_t NextZoomStep(bool up) const;
    // Zooms one list step about cursor (paint-box coordinates); nothing at either end of the list.
    void ZoomAtCursor(bool in, bool fit, QPoint cursor) override;
    // Window (paint-box) point to image pixel; points left of or above the image give negative pixels.
    TPoint ClientToImage(QPoint p) const override;
    TImagePointExact ClientToImageExact(QPoint p) const;
    // Image pixel to paint-box point (the top left of the pixel on the canvas).
    QPoint ImageToClient(TPoint p) const;
    int32_t GridModeAtZoom() const;
    const TGridDataSet& GridSet() const;
    void SetGridMode(int32_t mode);
    void SetCustomGridVisible(bool value);
    void SetCustomGrid(const TGridDataSet& grid);
    void SnapPoint(TPoint& p) const;
    void SnapCorner(TPoint& p) const;
    void SnapUp(TPoint& p) const;
    // The document's paste position, for the clipboard commands.
    TPoint GetPastePos() const;
    void SetPastePos(TPoint p);
    // True when width x height at the paste position overlaps the visible part of the canvas.
    bool IsPastePointVisible(int32_t width, int32_t height) const;
    // The rectangle spanned by LastPoint and p, cut to the image with clip.
    TRect DragRectTo(TPoint p, bool clip) const override;

    // ---- the view's data ----
    int32_t Zoom() const override { return FZoom; }
    // The last zoom other than 100 % (the toggle goes back to it).
    int32_t LastZoom() const { return FLastZoom; }
    int32_t GridMode() const { return FGridMode; }
    bool CustomGridVisible() const { return FCustomGridVisible; }
    const TGridDataSet& CustomGrid() const { return FCustomGrid; }
    bool SnapEnabled() const { return FSnapEnabled; }
    void SetSnapEnabled(bool on) { FSnapEnabled = on; }
    // The shown frame and the current layer (row of the layer panel) of this window. Setting one
    // announces it to the document's observers (the strip, the layer rows, the canvas, the loupe and
    // the status bar follow); commands change them only here, never through a panel.
    int32_t FrameIndex() const { return FFrameIndex; }
    void SetFrameIndex(int32_t index);
    int32_t LayerIndex() const { return FLayerIndex; }
    void SetLayerIndex(int32_t index);
    // The scroll position kept while the window is minimised.
    TPoint ScrollPosition() const { return FScrollPosition; }
    // ---- partial redraw, drag feedback and the selection outline (FormEditView.cpp) ----
    // Recomposes rect (image pixels) into the view buffer; below 100 % the whole view. flush: the
    // pending part goes to the screen now, else it waits for the next flush or paint.
    void RedrawRect(const TRect& rect, bool flush);
    // The drag feedback (image pixels): NoDragRect for none; left and top >= 0 with a negative right
    // or bottom: a cross-hair at (left, top). Lines (and the oval of the oval tools) are inverted
    // over the screen's copy of the view buffer, never drawn into the buffer.
    void SetDragRect(const TRect& rect) override;
    void SetDragRect(const TRect& rect, bool ellipse);
    // Inverts the feedback over picture (the paint box's copy of the view buffer) within area.
    void PaintFeedback(QImage& picture, const QRect& area) const;
    // Repaints the hatched parts of the paint box past the image.
    void PaintOutside();
    // One step of the marching ants of the shown frame's selection (the 200 ms selection timer); the loupe
    // is told.
    void StepMarchingAnts();
    // The rubber band of the lasso (image pixels, through the pixel centres), inverted
    // like the lines; closed joins the last point to the first. An empty list removes it.
    void SetFeedbackPolyline(std::vector<TPoint> points, bool closed);

    TBigScrollBox* ScrollBox() const { return FScrollBox; }
    TDXPaintBoxEx* Canvas() const { return FCanvas; }

    // ---- state ----
    // The document this window owns for its whole life (never nullptr once constructed).
    TFrameList* Document() const override { return FDocument.get(); }
    TPoint CurPoint() const override { return FCurPoint; }
    void SetCurPoint(TPoint value) override { FCurPoint = value; }
    TRect DragRect() const override { return FDragRect; }
    // Paint-box rectangles of the feedback lines and the oval's bounds (empty: none).
    std::vector<QRect>& FeedbackLines() { return FFeedbackLines; }
    const std::vector<QRect>& FeedbackLines() const { return FFeedbackLines; }
    QRect& FeedbackEllipse() { return FFeedbackEllipse; }
    const QRect& FeedbackEllipse() const { return FFeedbackEllipse; }
    std::vector<TPoint>& FeedbackPolyline() { return FFeedbackPolyline; }
    const std::vector<TPoint>& FeedbackPolyline() const { return FFeedbackPolyline; }
    bool FeedbackPolylineClosed() const { return FFeedbackPolylineClosed; }
    void SetFeedbackPolylineClosed(bool value) { FFeedbackPolylineClosed = value; }
    // Paint-box area composed by RedrawRect but not yet on the screen.
    QRect& PendingRect() { return FPendingRect; }
    const QRect& PendingRect() const { return FPendingRect; }
    int32_t FirstColor() const { return FFirstColor; }
    int32_t SecondColor() const { return FSecondColor; }
    std::vector<int32_t>& SelectedFrames() { return FSelectedFrames; }
    const std::vector<int32_t>& SelectedFrames() const { return FSelectedFrames; }
    // ---- drawing tools (FormEditTools.cpp, FormEditSelectionDrag.cpp; the tools themselves: Tool.h) ----
    // The drag of the last press (DragSession.h); a new one starts at each press.
    TDragSession& Drag() override { return *FDrag; }
    const TDragSession& Drag() const override { return *FDrag; }
    TSpline& Polyline() override { return FPolyline; }
    const TSpline& Polyline() const override { return FPolyline; }
    // 0 none, 1 points by clicks, 2 by dragging.
    int32_t LineMode() const override { return FLineMode; }
    void SetLineMode(int32_t value) override { FLineMode = value; }
    // 0 new, 1 add, 2 subtract.
    int32_t SelectionMode() const override { return FSelectionMode; }
    void SetSelectionMode(int32_t value) { FSelectionMode = value; }
    // The modifier key (or the pick command) turned the tool into the colour picker.
    bool PickMode() const { return FPickMode; }
    // Pick mode ends without touching the cursor or the feedback (the key's release that follows puts
    // them right).
    void ForgetPickMode() { FPickMode = false; }
    bool EraserActive() const override { return FEraserActive; }
    void SetEraserActive(bool value) { FEraserActive = value; }
    // The tool a temporary tool returns to; 2 none.
    int32_t TempToolOrigin() const override { return FTempToolOrigin; }
    void SetTempToolOrigin(int32_t value) override { FTempToolOrigin = value; }
    TDIBSurface* Brush() const override { return FBrush; }
    void SetBrush(TDIBSurface* value) override { FBrush = value; }
    TTileDIB* Pattern() const override { return FPattern; }
    void SetPattern(TTileDIB* value) override { FPattern = value; }
    bool BrushPreviewShown() const { return FBrushPreviewShown; }
    void SetBrushPreviewShown(bool value) { FBrushPreviewShown = value; }

    void PaintBoxMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint p);
    // forced: not an event of the paint box itself (the press's first move, a resend).
    void PaintBoxMouseMove(Qt::KeyboardModifiers shift, QPoint p, bool forced);
    void PaintBoxMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint p);
    // The scroll box's own mouse events (beside the image), in paint-box coordinates.
    void ScrollBoxMouseEvent(QMouseEvent* event);
    // The move handler again at the cursor's position, so cursor and previews follow a change.
    void ResendMouseMove();
    bool ToolKeyDown(int key, Qt::KeyboardModifiers shift);
    bool ToolKeyUp(int key, Qt::KeyboardModifiers shift);
    void SetPickMode(bool on);
    // The raw pixel at x, y of the current layer, or of the first layer from the top that shows one.
    uint32_t PickColor(int32_t x, int32_t y, int32_t& alpha, bool fromCurrentLayer);
    void UpdateSelectionCursor() override;
    void CanvasLeave();
    void RemoveBrushPreview() override;
    void CancelPolyline();
    // Esc: the last vertex of the pending line or polygon goes.
    void RemoveLastVertex();
    // Ends a stroke whose button release never arrived (a box took the mouse, the focus went).
    void FinishStroke();
    // The window's part of a tool change.
    void ToolChanging(uint8_t oldTool, uint8_t newTool);
    QString ToolHintText() const;
    // The status line at CurPoint; lineInfo for a line being drawn (Mode 1), else the drag or selection.
    void ReportToolStatus(const TRect* lineInfo);
    // A corner drag (state 4 to 7) with Shift: r keeps the natural size's aspect, the opposite corner fixed.
    static TRect KeepAspect(uint8_t state, TRect r, int32_t naturalWidth, int32_t naturalHeight);
    // The layer the tools draw on; nullptr without one.
    TCustomLayer* ToolLayer() const override;
    // What the tools use of the window.
    TFormMain* Main() const { return FMain; }
    // The current tool's object.
    const TTool& ActiveTool() const;
    // Layer locks and hidden layers: true (with the drag ended) when the layer is not to be drawn on.
    bool ToolGuardsRefuse() override;
    // A stroke's undo step, named by the language key; EndStroke drops it when nothing was painted.
    void BeginStroke(const std::string& captionKey) override;
    void EndStroke() override;
    bool HasColor() const override;
    // The modifier key (Alt, or Space with the pop-up on Space) is held.
    bool ModifierKeyHeld(Qt::KeyboardModifiers shift) const override;
    // The floating selection's rectangle, else the selection's bounds.
    TRect SelectionBounds() const;
    // Back to the tool a temporary tool came from; false when none was pending.
    bool RestoreTempTool() override;
    // A press on the selection's handle, turning handle or inside (hit, TSelectionHit) starts its drag.
    void GrabSelection(int32_t hit) override;
    // A right click of the selection tools: the selection goes, a temporary tool ends.
    void DropSelectionByRightClick() override;
    // The mouse went more than four screen pixels from the press.
    bool MovedFarFromPress() const override;
    // The feedback of the pending vertices, the dragged line or the lasso points (stamped or inverted).
    void UpdatePolylineFeedback() override;
    // The right release: the tool's, else a colour pick at LastPoint.
    void ReleaseRight(Qt::KeyboardModifiers shift) override;
    // ---- the tools' previews on the view only (FormEditPreview.cpp) ----
    // brush stamped at x, y (image pixels; the brush offset is added) on layer in pattern's colours with the
    // paint mode and opacity; doneMask: the pixels not to paint again. The brush's rectangle; empty without
    // a brush or pattern.
    TRect StampPenBrush(TCustomLayer& layer, TDIBSurface* brush, TTileDIB* pattern, int32_t x, int32_t y,
                        TDIBSurface* doneMask) const override;
    // The pending vertices as a connected line or a curve, every pixel handed to proc with control.
    void WalkVertices(TCustomLayer& layer, void* control, TLayerPixelProc proc, bool curve) const override;
    // The pen's stamp at CurPoint, as the press would paint it.
    void ShowBrushPreview();
    // The pending vertices (or the line being dragged) stamped with the pen as they would be drawn; curve:
    // through them as a curve. Without them (or without a colour) the band goes.
    void DrawRubberBand(bool curve);
    bool RubberBandShown() const { return FRubberBandShown; }
    // Takes the brush preview or the rubber band off the view; Drop also lets the overlay go.
    void ClearToolPreview();
    void DropToolPreview();
    // What else the tools use (ToolHost.h).
    TRect VisibleRect() const override;
    const TColorState& Colors() const override;
    uint8_t PaintMode() const override;
    TTileDIB* TilePattern() override;
    TDIBSurface& PenBrush() override;
    void SetTool(uint8_t tool) override;
    QCursor ToolCursorShape() const override;
    void CommandsChanged() override;
    bool TextWindowOpen() const override;
    void StartText(int32_t x, int32_t y) override;
    void EndTextEdit(bool keep, bool closeDialog) override;
    // ---- end of drawing tools ----
    // After an edit of the image's colours (the palette window's): the tile pattern, the shared palette
    // spread to every frame, the composites, the canvas, the text being written and the panels, now.
    // The active window does it by itself at the next idle moment when the colour state says
    // imageColorsEdited (vcColors), and not before the main window stops being busy.
    void RefreshColors();

    // This window's colours (raw pixel values of the document's depth).
    void SetFirstColor(int32_t value) { FFirstColor = value; }
    void SetSecondColor(int32_t value) { FSecondColor = value; }
    // Lays the canvas out again and redraws it (another window was restored).
    void Relayout();
    // This window's custom grids as the view paints them.
    TViewGridSet ViewGridSet() const;

signals:
    // The window brought itself up to date after a change; the panels follow what (ViewChange.h).
    void Changed(TFormEdit* window, TViewChange what);
    // The zoom changed, or the window took the panels: the zoom display follows.
    void ZoomChanged(TFormEdit* window);
    // The canvas was laid out again: the preview centres on it. nullptr when the document the preview
    // showed closes (the preview is left empty).
    void PreviewRecentre(TFormEdit* window);
    // The pointer moved or pressed on the canvas (CurPoint is set): the loupe follows it.
    void CanvasPointer(TFormEdit* window);
    // The selection timer's tick found a selection on the shown frame: the loupe draws its outline again.
    void SelectionOutlineStepped(TFormEdit* window);

protected:
    void closeEvent(QCloseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Drawing tools (FormEditTools.cpp).
    void InitTools();
    uint8_t Tool() const;
    void ToolMoveSelection(Qt::KeyboardModifiers shift);
    // CurPoint snapped for the drag in progress; pixel: the pixel under the pointer.
    void SnapDragPoint(TPoint pixel);
    void PickAt(TPoint at, Qt::KeyboardModifiers shift, bool press);
    int32_t StackIndexOfToolLayer() const;
    bool FSpaceDown = false;
    QTimer* FKeyWatcher = nullptr;

    // What a fill made the document from. A blank page or a file leaves nothing unsaved; anything else
    // (the clipboard, a capture, a scan, an import, a copy of a document, a layer or a frame) exists
    // nowhere else until it is saved, so closing asks.
    enum class TFillSource { BlankOrFile, Elsewhere };
    void CommonTail(bool advanceCounter, TFillSource source);
    void SubWindowStateChanged(Qt::WindowStates before, Qt::WindowStates now);
    // The window observes its document (DocumentChange.h): what changed is noted for the views.
    void DocumentChange(const TDocumentChange& change);
    int32_t FObserverId = 0;
    // The document's history notice: what the step changed is noted for the views.
    void HistoryChanged(const THistoryNotice& notice);
    // The update of the canvas and the panels for what (FlushChanges).
    void ApplyChange(TViewChange what, int32_t cellBefore);
    // The panels and the canvas on the window's frame after it changed.
    void ShowCurrentFrame();
    TViewChange FPending = 0;
    // The frame strip's active cell when the first pending change was noted.
    int32_t FPendingCell = -1;
    bool FFlushQueued = false;
    // Inside ApplyChange; what of the shown frame's composite was built again since the last redraw
    // (image pixels, empty: nothing), and whether the rows and cells wait for the end of the update.
    bool FApplying = false;
    TRect FRebuiltArea{};
    bool FRowsWait = false;
    // Brings every stale composite up to date (vcStale).
    void BuildStaleComposites();
    // A composite built again (the document's Pixels): the canvas shows it, the thumbnails follow.
    void CompositeRebuilt(const TDocumentChange& change);
    // [Common] DefPal4 / DefPal8 over a new image's palette.
    static void LoadDefaultPalette(TFastLayerList& stack, int32_t bpp);
    // Offers a wheel notch to the configurable shortcuts; true when a command took it.
    bool WheelShortcut(bool up);
    // Shows why a fill failed and closes the window.
    void LoadFailed(const std::string& message);
    void ScrollBoxResize();
    void ScrollBoxScroll();
    void CanvasMouseMove(QMouseEvent* event);
    // The status line's position, grid, snap and frame values for the pixel under the mouse.
    TImageStatus PointerStatus();
    // PaintView of the shown stack into the view buffer with this window's grids and zoom.
    void PaintViewPart(TFastLayerList& stack, int32_t destX, int32_t destY, int32_t sourceX, int32_t sourceY,
                       int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth, int32_t destHeight);
    void SetBusy(bool on);
    static int32_t RealLayerCount(const TFastLayerList& stack);

    // ---- the window's own state, read and written only by its sources ----
    std::unique_ptr<TFrameList> FDocument;
    bool FPickMode = false;
    TPoint FCurPoint{};
    int32_t FFirstColor = 0;
    int32_t FSecondColor = 0xFFFFFF;
    int32_t FLineMode = 0;
    int32_t FSelectionMode = 0;
    bool FEraserActive = false;
    int32_t FTempToolOrigin = 2;
    TDIBSurface* FBrush = nullptr;
    TTileDIB* FPattern = nullptr;
    bool FBrushPreviewShown = false;
    // The tools' preview: the stack whose overlay holds it and the image area it covers there.
    TOverLayer* PreviewOverlay();
    // The stack holding the preview while it still belongs to the document.
    TFastLayerList* PreviewStack();
    void ShowPreview(const TRect& drawn);
    bool FRubberBandShown = false;
    TFastLayerList* FPreviewStack = nullptr;
    TRect FPreviewRect{};
    bool FFeedbackPolylineClosed = false;
    TRect FDragRect = NoDragRect;
    std::vector<QRect> FFeedbackLines;
    QRect FFeedbackEllipse;
    std::vector<TPoint> FFeedbackPolyline;
    QRect FPendingRect;
    std::vector<int32_t> FSelectedFrames;
    TSpline FPolyline;
    int32_t FZoom = 100;
    int32_t FLastZoom = 100;
    int32_t FGridMode = 0;
    bool FCustomGridVisible = true;
    TGridDataSet FCustomGrid;
    bool FSnapEnabled = false;
    int32_t FFrameIndex = 0;
    int32_t FLayerIndex = 0;
    TPoint FScrollPosition{};
    // Set while the canvas is laid out, or a zoom step lays it out again.
    bool LayoutBusy = false;
    bool ZoomChanging = false;
    // The layer panel's scroll position while another window has the panels.
    int32_t LayerScrollPos = 0;
    // Set by the move handler when it took care of the status line (or meant to leave it alone).
    bool StatusByTools = false;

    std::unique_ptr<TDragSession> FDrag = std::make_unique<TDragSession>();
    std::unique_ptr<TDocumentFile> FFile;
    std::unique_ptr<TTextSession> FText;
    // A new drag session for a press; the stroke mask's buffer goes over to it.
    void StartDragSession();
    TFormMain* FMain;
    TBigScrollBox* FScrollBox;
    TDXPaintBoxEx* FCanvas;
    int32_t FWheelX = 0;
    int32_t FWheelY = 0;
    bool FDestroying = false;
    bool FSubWindowHooked = false;
    // The selection outline's view values of the last full composition (compared, never followed):
    // partial redraws paint with their own, and the marching ants step with these.
    const TFastLayerList* FViewStack = nullptr;
    TViewParams FViewParams{};
};

} // namespace vell
