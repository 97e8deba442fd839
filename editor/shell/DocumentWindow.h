#pragma once
// What the commands, the docks, the dialogs and the main window's users see of a document window: its
// document and what it shows of it (frame, layer, chosen frames), its parts (the canvas view, the file
// behind it, the text session, what the tools see), its colours and the fills that make a document. The
// window itself (FormEdit.h) is the shell's business; no one outside the shell reaches into its widgets.
#include "platform/Geometry.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QMdiSubWindow;

namespace vell {

class TCanvasView;
class TCustomLayer;
class TDIBSurface;
class TDocumentFile;
class TFastLayerList;
class TFrame;
class TFrameList;
class TTextSession;
class TToolDriver;

class TDocumentWindow {
public:
    // ---- filling: each leaves a complete, bound, captioned window ----
    // Raises EVellError for a size or depth the editor cannot make.
    virtual void NewImage(int32_t width, int32_t height, int32_t bpp) = 0;
    // False when nothing opened: the reason was shown in a "Vellumar" box and the window closes itself.
    virtual bool LoadFromFile(const std::string& fileName) = 0;
    // A full copy of another document.
    virtual void LoadFromDocument(TFrameList& source) = 0;
    // The clipboard bitmap as a one-layer image; raises "Invalid image format" (changing nothing) when
    // the clipboard holds none.
    virtual void LoadFromClipboard() = 0;
    // The frames of the private frame format; raises "Invalid image format" when none can be pasted,
    // and the document keeps its frame.
    virtual void LoadFramesFromClipboard() = 0;
    // A one-layer image copied from a surface (32 bits: 24 bits and the top bytes as alpha).
    virtual void LoadFromSurface(TDIBSurface& surface) = 0;
    // The builder fills the document (called with this window and index).
    using TDocumentBuilder = std::function<void(TDocumentWindow* window, int32_t index)>;
    virtual void LoadFromBuilder(int32_t index, const TDocumentBuilder& builder) = 0;
    // A one-layer image copied from a layer, or a copy of one frame.
    virtual void LoadFromLayer(TCustomLayer& layer) = 0;
    virtual void LoadFromFrame(TFrame& frame) = 0;
    // Every frame of every file as frames of one image of the largest size and depth; hAlign 1 right,
    // 4 centre, vAlign 3 bottom, 4 centre, else left / top. False when nothing opened: the reason was
    // shown and the window closes itself.
    virtual bool LoadFilesAsFrames(const std::vector<std::string>& names, int32_t hAlign, int32_t vAlign) = 0;
    // A sheet (the file, or surface when fileName is empty) cut into whole cells, one frame each,
    // row by row. A cut past the import limits (a side below 1, too many frames, too much memory) is
    // refused with the reason. False as for LoadFilesAsFrames.
    virtual bool LoadSheetAsFrames(const std::string& fileName, TDIBSurface* surface, int32_t cellWidth,
                                   int32_t cellHeight) = 0;
    // Closes the window without the close question: for a fill that failed, whose window holds nothing
    // to keep.
    virtual void CloseUnasked() = 0;

    // ---- the document and what the window shows of it ----
    // The document this window owns for its whole life (never nullptr once constructed).
    virtual TFrameList* Document() const = 0;
    // The layer stack of the shown frame; nullptr without one.
    virtual TFastLayerList* CurrentLayers() const = 0;
    // The shown frame and the current layer (row of the layer panel). Setting one announces it to the
    // document's observers (the strip, the layer rows, the canvas, the loupe and the status bar follow);
    // commands change them only here, never through a panel.
    virtual int32_t FrameIndex() const = 0;
    virtual void SetFrameIndex(int32_t index) = 0;
    virtual int32_t LayerIndex() const = 0;
    virtual void SetLayerIndex(int32_t index) = 0;
    // The frames chosen (the cells selected in the strip), increasing, the shown frame among them.
    // Setting them announces it (SelectedFrames); showing another frame leaves that one alone chosen.
    virtual const std::vector<int32_t>& SelectedFrames() const = 0;
    virtual void SetSelectedFrames(std::vector<int32_t> frames) = 0;
    // This window's colours (raw pixel values of the document's depth).
    virtual int32_t FirstColor() const = 0;
    virtual int32_t SecondColor() const = 0;
    virtual void SetFirstColor(int32_t value) = 0;
    virtual void SetSecondColor(int32_t value) = 0;
    // The document's paste position, for the clipboard commands.
    virtual TPoint GetPastePos() const = 0;
    virtual void SetPastePos(TPoint p) = 0;
    // True when width x height at the paste position overlaps the visible part of the canvas.
    virtual bool IsPastePointVisible(int32_t width, int32_t height) const = 0;

    // ---- following changes ----
    // The window follows what the document and its canvas announce at the end of the running command,
    // else at the next pass of the event loop; this brings the canvas and the views up to date with it
    // now (nothing when nothing is pending).
    virtual void FlushChanges() = 0;

    // ---- the window's parts ----
    // The canvas: zoom, grids, snapping, coordinates, drag feedback and redraws.
    virtual TCanvasView& View() const = 0;
    // The file behind the window: save, autosave, the close question.
    virtual TDocumentFile& File() const = 0;
    // The text tool's session.
    virtual TTextSession& Text() const = 0;
    // The drawing tools' part: the canvas's mouse and keys, the pointer, the drag, the pending vertices,
    // the tool state kept between presses, the previews and the tool work in progress (ToolDriver.h).
    virtual TToolDriver& Tools() const = 0;
    // The main window's panels show this window (it is the active one, or was when the main window lost
    // the focus to a dialog).
    virtual bool ShowsPanels() const = 0;
    // The window as a widget (to watch it go, to parent a box) and the MDI frame around it (nullptr for
    // a window shown alone).
    virtual QWidget* Widget() = 0;
    virtual QMdiSubWindow* SubWindow() const = 0;

protected:
    ~TDocumentWindow() = default;
};

// A document window that may close meanwhile (a box ran the event loop, a queued call comes late):
// nullptr once it has gone.
class TDocumentWindowRef {
public:
    TDocumentWindowRef(TDocumentWindow* window = nullptr)
        : FWindow(window), FWidget(window != nullptr ? window->Widget() : nullptr) {}
    TDocumentWindow* get() const { return FWidget.isNull() ? nullptr : FWindow; }
    operator TDocumentWindow*() const { return get(); }
    TDocumentWindow* operator->() const { return get(); }
    bool isNull() const { return get() == nullptr; }

private:
    TDocumentWindow* FWindow;
    QPointer<QWidget> FWidget;
};

} // namespace vell
