#pragma once
// The window of one open image: the widget of an MDI sub-window that owns its document for its whole
// life, shows it on a canvas at any zoom, fills it from a file or as a new image, and binds the main
// window's layer panel and frame strip to itself while it is the active window (the panels observe its
// document and read its frame, layer and frame selection). Its parts: the canvas (CanvasView.h: zoom,
// grids, snapping, coordinates, redraws), the file behind it (DocumentFile.h: save, autosave, the close
// question), the text session (TextSession.h) and the drawing tools' part (ToolDriver.h: the canvas's mouse
// and keys, the tools' shared state and previews).
#include "editor/shell/CanvasView.h"
#include "editor/shell/ImageStatus.h"
#include "editor/shell/ViewChange.h"
#include "platform/Geometry.h"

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
class TToolDriver;

class TFormEdit : public QWidget {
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
    // The window takes the panels: the layer panel and the frame strip show its document (TookPanels),
    // the palette window, the tool actions and the zoom display its state.
    void BindPanels();
    // The shown frame holds a selection: the tool becomes the text tool for a text, else a selecting tool.
    void ChooseToolForSelection();
    // The window gives the panels up: what belongs to the canvas it showed them with goes.
    void SavePanelState();
    // The layer stack this window shows; nullptr without one.
    TFastLayerList* CurrentLayers() const;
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

    // ---- the canvas: zoom, grids, snapping, coordinates and redraws ----
    TCanvasView& View() const { return *FView; }
    // The document's paste position, for the clipboard commands.
    TPoint GetPastePos() const;
    void SetPastePos(TPoint p);
    // True when width x height at the paste position overlaps the visible part of the canvas.
    bool IsPastePointVisible(int32_t width, int32_t height) const;

    // The shown frame and the current layer (row of the layer panel) of this window. Setting one
    // announces it to the document's observers (the strip, the layer rows, the canvas, the loupe and
    // the status bar follow); commands change them only here, never through a panel.
    int32_t FrameIndex() const { return FFrameIndex; }
    void SetFrameIndex(int32_t index);
    int32_t LayerIndex() const { return FLayerIndex; }
    void SetLayerIndex(int32_t index);
    // ---- state ----
    // The document this window owns for its whole life (never nullptr once constructed).
    TFrameList* Document() const { return FDocument.get(); }
    // The pixel under the pointer, as the tools' part keeps it.
    TPoint CurPoint() const;
    void SetCurPoint(TPoint value);
    int32_t FirstColor() const { return FFirstColor; }
    int32_t SecondColor() const { return FSecondColor; }
    // The frames chosen (the cells selected in the strip), increasing, the shown frame among them.
    // Setting them announces it (SelectedFrames); showing another frame leaves that one alone chosen.
    const std::vector<int32_t>& SelectedFrames() const { return FSelectedFrames; }
    void SetSelectedFrames(std::vector<int32_t> frames);
    // ---- drawing tools: the tools' part (ToolDriver.h) takes the canvas's mouse and keys ----
    TToolDriver& Tools() const { return *FTools; }
    // The colour refresh (vcColors, from ApplyChange): the tile pattern, the composites of the frames whose
    // palette the document announced (unless what rebuilt every one), the overlay's palette and the text
    // being written. It follows the document's Palette announcements and the colour state's
    // imageColorsEdited (the drawing colours or the opacity), and waits while the main window is busy.
    void RefreshColors(TViewChange what);

    // This window's colours (raw pixel values of the document's depth).
    void SetFirstColor(int32_t value) { FFirstColor = value; }
    void SetSecondColor(int32_t value) { FSecondColor = value; }

signals:
    // The window brought itself up to date after a change; the panels follow what (ViewChange.h).
    void Changed(TFormEdit* window, TViewChange what);
    // The zoom changed, or the window took the panels: the zoom display follows.
    void ZoomChanged(TFormEdit* window);
    // The window took the panels (BindPanels): the layer panel and the frame strip show its document.
    void TookPanels(TFormEdit* window);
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
    // What a fill made the document from. A blank page or a file leaves nothing unsaved; anything else
    // (the clipboard, a capture, a scan, an import, a copy of a document, a layer or a frame) exists
    // nowhere else until it is saved, so closing asks.
    enum class TFillSource { BlankOrFile, Elsewhere };
    void CommonTail(bool advanceCounter, TFillSource source);
    void SubWindowStateChanged(Qt::WindowStates before, Qt::WindowStates now);
    // The window observes its document (DocumentChange.h): what changed is noted for the views.
    void DocumentChange(const TDocumentChange& change);
    // The palette of frame (-1: every frame) changed: noted for the colour refresh.
    void NotePalette(int32_t frame);
    // The frames whose palette changed since the last colour refresh: one, every one (-1) or none.
    static constexpr int32_t NoPaletteFrames = -2;
    int32_t FPaletteFrames = NoPaletteFrames;
    // A palette change of every frame builds the shown frame's composite again at once and the others at
    // most every PaletteRebuildInterval ms (and once after the last change), so that a burst of changes (a
    // slider dragged over a long animation) stays smooth; till then they are marked changed, so every
    // reader that composes (save, export, preview) builds them itself.
    void RebuildPaletteFrames();
    QTimer* FPaletteRebuild = nullptr;
    int64_t FPaletteRebuiltAt = 0;
    int32_t FObserverId = 0;
    // The document's history notice: what the step changed is noted for the views.
    void HistoryChanged(const THistoryNotice& notice);
    // The update of the canvas and the panels for what (FlushChanges).
    void ApplyChange(TViewChange what);
    // The canvas (and the palette of the frame) on the window's frame after it changed.
    void ShowCurrentFrame();
    // The chosen frames after the frames changed: those still there, the shown frame among them.
    void KeepSelectedFrames();
    TViewChange FPending = 0;
    bool FFlushQueued = false;
    // Inside ApplyChange; what of the shown frame's composite was built again since the last redraw
    // (image pixels, empty: nothing).
    bool FApplying = false;
    TRect FRebuiltArea{};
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
    void CanvasMouseMove(QMouseEvent* event);
    // The status line's position, grid, snap and frame values for the pixel under the mouse.
    TImageStatus PointerStatus();
    void SetBusy(bool on);
    static int32_t RealLayerCount(const TFastLayerList& stack);

    // ---- the window's own state, read and written only by its sources ----
    std::unique_ptr<TFrameList> FDocument;
    int32_t FFirstColor = 0;
    int32_t FSecondColor = 0xFFFFFF;
    std::vector<int32_t> FSelectedFrames;
    int32_t FFrameIndex = 0;
    int32_t FLayerIndex = 0;

    std::unique_ptr<TDocumentFile> FFile;
    std::unique_ptr<TTextSession> FText;
    TFormMain* FMain;
    std::unique_ptr<TCanvasView> FView;
    std::unique_ptr<TToolDriver> FTools;
    int32_t FWheelX = 0;
    int32_t FWheelY = 0;
    bool FDestroying = false;
    bool FSubWindowHooked = false;
};

} // namespace vell
