#pragma once
// The window of one open image: the widget of an MDI sub-window that owns its document for its whole
// life, shows it on a canvas at any zoom, fills it from a file or as a new image, and binds the main
// window's layer panel and frame strip to itself while it is the active window (the panels observe its
// document and read its frame, layer and frame selection). Its parts: the canvas (CanvasView.h: zoom,
// grids, snapping, coordinates, redraws), the file behind it (DocumentFile.h: save, autosave, the close
// question), the text session (TextSession.h) and the drawing tools' part (ToolDriver.h: the canvas's mouse
// and keys, the tools' shared state and previews). Its users outside the shell see it as a
// TDocumentWindow (DocumentWindow.h).
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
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

class TFormEdit : public QWidget, public TDocumentWindow {
    Q_OBJECT
public:
    // main may be nullptr (tests of the window alone): then the window is never bound to panels.
    explicit TFormEdit(TFormMain* main, QWidget* parent = nullptr);
    ~TFormEdit() override;
    // Every document window is one of these: the shell's own way back from the interface.
    static TFormEdit* Of(TDocumentWindow* window) { return static_cast<TFormEdit*>(window); }

    // ---- TDocumentWindow (DocumentWindow.h documents them) ----
    void NewImage(int32_t width, int32_t height, int32_t bpp) override;
    bool LoadFromFile(const std::string& fileName) override;
    void LoadFromDocument(TFrameList& source) override;
    void LoadFromClipboard() override;
    void LoadFramesFromClipboard() override;
    void LoadFromSurface(TDIBSurface& surface) override;
    void LoadFromBuilder(int32_t index, const TDocumentBuilder& builder) override;
    void LoadFromLayer(TCustomLayer& layer) override;
    void LoadFromFrame(TFrame& frame) override;
    bool LoadFilesAsFrames(const std::vector<std::string>& names, int32_t hAlign, int32_t vAlign) override;
    bool LoadSheetAsFrames(const std::string& fileName, TDIBSurface* surface, int32_t cellWidth,
                           int32_t cellHeight) override;
    void CloseUnasked() override;
    TFrameList* Document() const override { return FDocument.get(); }
    TFastLayerList* CurrentLayers() const override;
    int32_t FrameIndex() const override { return FFrameIndex; }
    void SetFrameIndex(int32_t index) override;
    int32_t LayerIndex() const override { return FLayerIndex; }
    void SetLayerIndex(int32_t index) override;
    const std::vector<int32_t>& SelectedFrames() const override { return FSelectedFrames; }
    void SetSelectedFrames(std::vector<int32_t> frames) override;
    int32_t FirstColor() const override { return FFirstColor; }
    int32_t SecondColor() const override { return FSecondColor; }
    void SetFirstColor(int32_t value) override { FFirstColor = value; }
    void SetSecondColor(int32_t value) override { FSecondColor = value; }
    TPoint GetPastePos() const override;
    void SetPastePos(TPoint p) override;
    bool IsPastePointVisible(int32_t width, int32_t height) const override;
    void FlushChanges() override;
    TCanvasView& View() const override { return *FView; }
    TDocumentFile& File() const override { return *FFile; }
    TTextSession& Text() const override { return *FText; }
    TToolDriver& Tools() const override { return *FTools; }
    bool ShowsPanels() const override;
    QWidget* Widget() override { return this; }
    QMdiSubWindow* SubWindow() const override;

    // ---- closing ----
    // The close question as closing asks it, with the window shown in front and painted first: true
    // when the window may close (nothing to lose, saved, or No). The answer holds for the close that
    // follows (which then asks nothing) until ForgetCloseAnswer: closing many windows asks them all
    // before any closes, and one that refuses keeps every window as it was.
    bool AskToClose();
    void ForgetCloseAnswer() { FCloseAgreed = false; }

    // ---- panels ----
    // The window takes the panels: the layer panel and the frame strip show its document (TookPanels),
    // the palette window, the tool actions and the zoom display its state.
    void BindPanels();
    // The window gives the panels up: what belongs to the canvas it showed them with goes.
    void SavePanelState();

    // The pixel under the pointer, as the tools' part keeps it.
    TPoint CurPoint() const;
    void SetCurPoint(TPoint value);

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
    // The colour refresh (vcColors, from ApplyChange): the tile pattern, the composites of the frames whose
    // palette the document announced (unless what rebuilt every one), the overlay's palette and the text
    // being written. It follows the document's Palette announcements and the colour state's
    // imageColorsEdited (the drawing colours or the opacity), and waits while the main window is busy.
    void RefreshColors(TViewChange what);
    // The shown frame holds a selection: the tool becomes the text tool for a text, else a selecting tool.
    void ChooseToolForSelection();
    // What a fill made the document from. A blank page or a file leaves nothing unsaved; anything else
    // (the clipboard, a capture, a scan, an import, a copy of a document, a layer or a frame) exists
    // nowhere else until it is saved, so closing asks.
    enum class TFillSource { BlankOrFile, Elsewhere };
    void CommonTail(bool advanceCounter, TFillSource source);
    void SubWindowStateChanged(Qt::WindowStates before, Qt::WindowStates now);
    // The window observes its document (DocumentChange.h): what changed is noted for the views.
    void DocumentChange(const TDocumentChange& change);
    // Notes what changed: only the document's announcements (its history notices with the steps'
    // refresh flags among them) and the window's own state. The window and its panels follow at the end
    // of the running command, else at the next pass of the event loop.
    void NoteChange(TViewChange what);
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
    // The autosave check, queued so that it runs once the command (or the stroke) that changed the
    // document has done its whole change, outside any menu's or widget's handler; after delayMs.
    void QueueAutoSave(int delayMs = 0);
    bool FAutoSaveQueued = false;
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
    // AskToClose answered yes (closing may go on without asking again).
    bool FCloseAgreed = false;
};

} // namespace vell
