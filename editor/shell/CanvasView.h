#pragma once
// The canvas of a document window: the scroll box and the paint box in it, the zoom, the grids and
// snapping, the mapping between paint-box points and image pixels, the composition of the visible part
// (whole, or a rectangle at a time) and the tools' feedback inverted over it. A change of the zoom, a grid
// or snapping is announced to the document's observers as a View change.
#include "document/SelectLayer.h"
#include "document/ViewPaint.h"
#include "editor/shell/BigScrollBox.h"
#include "platform/Geometry.h"
#include "services/GridDataSets.h"

#include <QRect>

#include <cstdint>
#include <functional>
#include <vector>

namespace vell {

class TFastLayerList;
class TFrameList;

// The exact image position of a paint-box point: the pixel and where inside it (0 <= fraction < 1).
struct TImagePointExact {
    TPoint Pixel;
    double FracX = 0;
    double FracY = 0;
};

class TCanvasView {
public:
    // What the view asks of the window it is part of.
    struct TSite {
        // The layer stack shown; nullptr without one.
        std::function<TFastLayerList*()> Stack;
        // A drag is in progress (the marching ants wait for its end).
        std::function<bool()> Dragging;
        // The window is fitted to the image (after a zoom, when asked).
        std::function<void()> FitWindow;
        // The zoom changed: the zoom display and the commands follow.
        std::function<void()> ZoomChanged;
        // The canvas was laid out again.
        std::function<void()> LaidOut;
        // The marching ants stepped on the shown frame.
        std::function<void()> OutlineStepped;
    };

    // The scroll box and paint box become children of owner (the scroll box is added to its layout).
    TCanvasView(QWidget& owner, TFrameList& document, TSite site);
    TCanvasView(const TCanvasView&) = delete;
    TCanvasView& operator=(const TCanvasView&) = delete;

    TBigScrollBox* ScrollBox() const { return FScrollBox; }
    TDXPaintBoxEx* Canvas() const { return FCanvas; }

    // ---- zoom ----
    int32_t Zoom() const { return FZoom; }
    // The last zoom other than 100 % (the toggle goes back to it).
    int32_t LastZoom() const { return FLastZoom; }
    // The largest list entry not above z, the middle of the view kept.
    void SetZoom(int32_t z);
    // The list entry next above or below the zoom; the zoom itself at either end.
    int32_t NextZoomStep(bool up) const;
    // Zooms one list step about cursor (paint-box coordinates); nothing at either end of the list.
    void ZoomAtCursor(bool in, bool fit, QPoint cursor);

    // ---- grids and snapping ----
    int32_t GridMode() const { return FGridMode; }
    void SetGridMode(int32_t mode);
    bool CustomGridVisible() const { return FCustomGridVisible; }
    void SetCustomGridVisible(bool value);
    const TGridDataSet& CustomGrid() const { return FCustomGrid; }
    void SetCustomGrid(const TGridDataSet& grid);
    bool SnapEnabled() const { return FSnapEnabled; }
    void SetSnapEnabled(bool on);
    // The program's view settings changed (grid colours, halftone, the onion skins' opacity and looping):
    // the onion skins are made again and the canvas shows them.
    void ShowViewSettings();
    // The custom grids as the view paints them (the default set while the custom grid is hidden).
    TViewGridSet ViewGridSet() const;
    // Snapping to the custom grid's cells while snapping is on: a point to its cell's corner; the moving
    // corner of a rectangle dragged from anchor so that it covers whole cells; a point to the next corner.
    void SnapPoint(TPoint& p) const;
    void SnapCorner(TPoint& p, TPoint anchor) const;
    void SnapUp(TPoint& p) const;

    // ---- coordinates ----
    // Paint-box point to image pixel; points left of or above the image give negative pixels.
    TPoint ClientToImage(QPoint p) const;
    TImagePointExact ClientToImageExact(QPoint p) const;
    // Image pixel to paint-box point (the top left of the pixel on the canvas).
    QPoint ImageToClient(TPoint p) const;
    // The part of the zoomed image the canvas shows (zoomed pixels).
    TRect VisibleRect() const;

    // ---- layout and composition ----
    // Lays the canvas out for the shown stack; x, y >= 0: the zoomed point to centre.
    void LayoutCanvas(int32_t x, int32_t y);
    // Lays out and composes the whole view again.
    void Relayout();
    // The whole visible part composed again, the tool's feedback kept.
    void RedrawImage();
    // Recomposes rect (image pixels) into the view buffer; below 100 % the whole view. flush: the pending
    // part goes to the screen now, else it waits for the next flush or paint.
    void RedrawRect(const TRect& rect, bool flush);
    // One step of the marching ants of the shown frame's selection (the selection timer).
    void StepMarchingAnts();

    // ---- the tools' feedback, inverted over the screen's copy of the view buffer ----
    // NoDragRect for none; left and top >= 0 with a negative right or bottom: a cross-hair at (left,
    // top); ellipse: the oval inside the rectangle too.
    TRect DragRect() const { return FDragRect; }
    void SetDragRect(const TRect& rect, bool ellipse);
    // The rubber band of the lasso (image pixels, through the pixel centres); closed joins the last point
    // to the first. An empty list removes it.
    void SetFeedbackPolyline(std::vector<TPoint> points, bool closed);

private:
    void ComposeView();
    void PaintViewPart(TFastLayerList& stack, int32_t destX, int32_t destY, int32_t sourceX, int32_t sourceY,
                       int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth, int32_t destHeight);
    void PaintFeedback(QImage& picture, const QRect& area) const;
    void PaintOutside();
    int32_t GridModeAtZoom() const;
    void Announce();

    TFrameList& FDocument;
    TSite FSite;
    TBigScrollBox* FScrollBox;
    TDXPaintBoxEx* FCanvas;
    int32_t FZoom = 100;
    int32_t FLastZoom = 100;
    int32_t FGridMode = 0;
    bool FCustomGridVisible = true;
    TGridDataSet FCustomGrid;
    bool FSnapEnabled = false;
    // The scroll position last chosen (scrolled, or set by a layout): a box made smaller cuts the bars'
    // positions, and they come back as it grows again (restored from minimised or maximised).
    TPoint FScrollPosition{};
    bool FRestoringScroll = false;
    void RestoreScrollPosition();
    // Set while the canvas is laid out, or a zoom step lays it out again.
    bool FLayoutBusy = false;
    bool FZoomChanging = false;
    TRect FDragRect{-1, -1, -1, -1};
    bool FDragEllipse = false;
    // Paint-box rectangles of the feedback lines and the oval's bounds (empty: none).
    std::vector<QRect> FFeedbackLines;
    QRect FFeedbackEllipse;
    std::vector<TPoint> FFeedbackPolyline;
    bool FFeedbackPolylineClosed = false;
    // Paint-box area composed by RedrawRect but not yet on the screen.
    QRect FPendingRect;
    // The selection outline's view values of the last full composition (compared, never followed):
    // partial redraws paint with their own, and the marching ants step with these.
    const TFastLayerList* FViewStack = nullptr;
    TViewParams FViewParams{};
    // Where the selection's outline and handles were when the view was last composed whole: a partial
    // redraw paints them over the whole view, so once they moved the whole view is composed again, or
    // their old place would stay behind.
    struct TOutlinePlace {
        bool Shown = false;
        TRect Bounds{};
        TRect OrigBounds{};
        double Angle = 0;
        bool Suspended = false;
        bool Text = false;
        bool operator==(const TOutlinePlace&) const = default;
    };
    static TOutlinePlace OutlinePlace(const TFastLayerList& stack);
    TOutlinePlace FOutlinePlace{};
};

} // namespace vell
