#pragma once
// TFrameList: one open image. The frames (owned, index 0 first) and what belongs to the document as
// a whole: the shared palette switch, background colour and fill, onion skin, the undo history, the
// cache of recently used frames, the work surfaces of the frame view, the preview's repeat section
// and the floating selection's position. All frames share one width, height and depth (frame 0's).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/CustomLayer.h"
#include "document/CustomUndo.h"
#include "document/DocumentChange.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "platform/Geometry.h"
#include "raster/ColorStats.h"
#include "raster/DIBSurface.h"

namespace vell {

class TFastLayerList;
struct TFrameClipHeader;

// Frames whose images may keep their platform sections (the most recently used ones).
constexpr int32_t RecentFrameLimit = 10;

class TFrameList {
public:
    TFrameList();
    ~TFrameList();
    TFrameList(const TFrameList&) = delete;
    TFrameList& operator=(const TFrameList&) = delete;

    // Smooth scaling and rotation of floating selections.
    bool Antialias = false;
    // All frames of a paletted document (8 bits and below) use frame 0's palette.
    bool SyncPal = true;
    std::vector<std::unique_ptr<TCustomUndo>> History;
    // Entries before the cursor are done; from it on they can be redone.
    int32_t HistoryCursor = 0;
    int32_t CurrentFrame = 0;
    bool Modified = false;
    // The document holds what no file holds (a paste, a capture, a scan, an import, a copy of another
    // document or of one of its layers or frames) and has not been saved since; MarkSaved clears it.
    // The history never clears it: undoing every step leaves such a document as unsaved as before.
    bool UnsavedContent = false;
    // What the last LoadFromFile could not read ("frames 4-4 of 4 could not be read"); empty when the file
    // was read whole. The document readers fill it; a window opens what was read and shows the loss, a
    // script stops with it, so that a save never makes the loss permanent unnoticed.
    std::string ReadLoss;
    // Floating selections are drawn and committed with their transparent colour as colour key.
    bool TransparentFloat = true;
    // At most RecentFrameLimit after each touch; the most recently used last. Not owned.
    std::vector<TFrame*> RecentFrames;
    // Colour value.
    int32_t BGColor = 0xFFFFFF;
    // Bit 1 previous, bit 2 next frame; off when not above 0.
    int32_t OnionMode = -1;
    bool NotFillBG = true;
    // True while the document window's mouse drags; unassigned counts as false.
    std::function<bool()> IsDragging;
    bool HistoryTruncated = false;
    // Entries added since the history was last cleared, minus cancelled ones.
    int32_t ChangeCount = 0;

    // The observers of the document hear every change (DocumentChange.h) in the order they subscribed:
    // a composite built again (pixels of a region of a frame), the frames, a palette, the selection,
    // the history (each step pushed, dropped, undone or redone with its refresh flags), and what the
    // window showing it announces (its current frame and layer, its view). Subscribe returns the id
    // that Unsubscribe takes; an observer may unsubscribe any observer while it is told.
    int32_t Subscribe(TDocumentObserver observer);
    void Unsubscribe(int32_t id);
    void Announce(const TDocumentChange& change);
    // While one lives, the document tells its observers nothing: the program writes the last copies of
    // the work as it ends, and no view is drawn again for them.
    class TUnobserved {
    public:
        explicit TUnobserved(TFrameList& document) : FDocument(document) { ++document.FUnobserved; }
        ~TUnobserved() { --FDocument.FUnobserved; }
        TUnobserved(const TUnobserved&) = delete;
        TUnobserved& operator=(const TUnobserved&) = delete;

    private:
        TFrameList& FDocument;
    };
    bool Observed() const { return FUnobserved == 0; }
    // Announces that the colour table of frame (-1: every frame) changed. While the shared palette is
    // spread to every frame the frames are not announced one by one: the spread is, once, at its end.
    void AnnouncePalette(int32_t frame);

    // The view's work surfaces, sized by ResizeViewSurfaces.
    std::unique_ptr<TDIBSurface> OnionBuffer; // 24 bits
    std::unique_ptr<TDIBSurface> WorkMask;    // 1 bit
    std::unique_ptr<TDIBSurface> TransMask;   // 1 bit: the current frame's transparent pixels
    std::unique_ptr<TDIBSurface> PreviewMask; // 1 bit: the shape a tool previews
    std::array<std::unique_ptr<TDIBSurface>, 2> NeighbourImages; // 24 bits: previous, next
    std::array<std::unique_ptr<TDIBSurface>, 2> NeighbourMasks;  // 1 bit
    // Where the transparency mask must be rebuilt before the next onion-skinned paint.
    TRect DirtyRect{};
    bool OnionDirty = false;
    bool PreviewMaskValid = false;

    // 0 ask with the dialog, 1 first frame only, 2 one frame chosen in the dialog, 3 the stored range.
    uint8_t AviImportMode = 0;
    int32_t AviStartFrame = 0;
    int32_t AviEndFrame = 0;
    float AviRateFactor = 1.0f;

    // Preview direction: 0 forward, 1 backward, 2 ping-pong.
    uint8_t RepeatMode = 0;
    int32_t RepeatStart = 0;
    // Below 0: the last frame.
    int32_t RepeatEnd = -1;
    bool PingPongBack = false;
    TPoint FloatPos{};

    // Frames
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    int32_t IndexOf(const TFrame* frame) const;
    // nullptr out of range; marks the frame most recently used.
    TFrame* GetFrame(int32_t index);
    // nullptr out of range; leaves the cache alone (loops over all frames).
    TFrame* GetFrameRaw(int32_t index) const;
    TFrame* AddFrame(bool fill);
    // Appends a frame whose stack has no layers and no size: a reader sizes it and adds its layers,
    // so no default layer is built only to be thrown away.
    TFrame* AddBareFrame();
    TFrame* InsertFrame(int32_t index, bool fill);
    void DeleteFrame(int32_t index);
    // Not checked against the frame count.
    void SetCurrentFrame(int32_t index);
    int32_t IndexOfLayerList(const TFastLayerList* stack) const;
    double GetTotalSeconds() const;
    // Frees every frame; the history is left alone.
    void Clear();

    // Colour
    int32_t GetBpp() const;
    // The stacks take the depth; their pixels are not converted here.
    void SetBpp(int32_t depth);
    void SetSyncPal(bool value);
    // The 256-entry colour table in effect for the frame.
    const TColorTable& GetPalette(int32_t index);
    // Every other frame takes the palette of frame sourceIndex (announced as a change of every frame).
    void CopyPaletteToAll(int32_t sourceIndex);
    bool PalettesEqual() const;
    // The distinct colours of all frame composites in order of first appearance, as (blue, green,
    // red, 0); returns their number.
    int32_t CollectUsedColors(TDynamicRGBQuadArray& colors);
    void SetBGColor(int32_t color);
    void SetNotFillBG(bool value);

    // View and editing (the operations that read frame 0 need at least one frame)
    // Announced as a change of how the document is shown (View).
    void SetOnionMode(int32_t mode);
    // The onion skins are built again at the next paint, over the whole image.
    void MarkOnionStale();
    void ResizeViewSurfaces();
    void RefreshAll();
    void TouchFrame(TFrame* frame);
    // Clears this document, then copies Antialias, TransparentFloat, SyncPal, with frames a copy of
    // every frame, BGColor and NotFillBG. History, events and view state are not copied.
    void AssignFrom(TFrameList& source, bool withFrames);
    // Rotates every frame by angle degrees onto the rotated bounding size. Visible layers (all with
    // allLayers) that are not locked are rotated; the others only get their canvas centred on the
    // new size. The new area takes fillValue when fillGiven, else each layer's transparent colour.
    void RotateAll(bool smooth, bool fillGiven, double angle, uint32_t fillValue, bool allLayers);
    void MergeVisibleLayers(bool deleteMerged);
    bool AnyLayerHasLock(TQrLayerLock value) const;
    // Writes all frames as one sheet of cells (frame size plus margin on each side), columns across,
    // through TFrame::SaveToFile with options (Alpha := transparent, HotSpot (0, 0), BGColor of this
    // document). Returns its result.
    // Frames whose palettes differ are carried over by colour, never by index (see SheetColors). Without
    // transparent, the sheet is keyed when any frame has a transparent colour: the pixels each frame shows
    // transparent (those of its own transparent colour) take a key that no opaque pixel of the sheet has
    // (margins included); where none can be had, the sheet goes by value, then to an alpha plane where the
    // file type holds one, else keeps the first keyed frame's key.
    bool ExportSheet(const std::string& fileName, const std::string& ext, int32_t columns, int32_t margin,
                     const TFrameSaveParams& options, bool transparent);
    // The depth and colour table a sheet of all frames is made at, and the key it wants (a raw value at
    // that depth, -1 for none; with keyed, else none): by index, the document's own depth, frame 0's
    // table and the first keyed frame's transparent colour; by value, one table of every colour the frames
    // show and the background colour, plus with keyed an entry of its own for the key coloured apart from
    // the others, at the document's depth when it holds them, at 8 bits up to 256 entries, and at 24 bits
    // past that (the key then that frame's transparent colour as a pixel value). Documents deeper than 8
    // bits go by index.
    int32_t SheetColors(TColorTable& table, bool byValue, bool keyed, int32_t& key);
    // The first frame with a transparent colour, nullptr when none has one.
    TFrame* FirstKeyedFrame() const;
    // The sheet ExportSheet lays out, as a document of one frame whose one layer shows, in its alpha plane,
    // the pixels each frame shows transparent (its transparent colour or its layers' alpha; margins
    // opaque), for writers that reduce a picture with its transparency as a document is saved. nullptr
    // where ExportSheet lays out nothing.
    std::unique_ptr<TFrameList> SheetDocument(int32_t columns, int32_t margin);

    // Files
    // Fills the document from a file of any type: a registered document reader for its type, else one
    // frame "Frame1" holding the image the layer loader reads. A single image the loader cannot read
    // leaves an empty document and, with raiseErrors, its reason (or out of memory) is raised after
    // that; without it nothing is raised. A document reader's errors pass on. A file read only in part
    // keeps what was read, sets ReadLoss and says so in a message box naming the file.
    void LoadFromFile(const std::string& fileName, TSaveOption& options, const TFrameLoadedEvent& onFrame,
                      bool pick, bool raiseErrors = false);

    // Clipboard (defined in FrameClipboard.cpp). Pastes need at least one frame.
    // The listed frames (each once, in document order) as one block of the frame format.
    void CopyFramesToClipboard(const std::vector<int32_t>& frames);
    // Inserts the clipboard frames at index; returns their number, 0 when none can be pasted (no or a
    // malformed block, another depth without adoptFormat). A negative index only asks for the number.
    // adoptFormat: the document takes the block's size and depth; adoptSettings: its SyncPal,
    // NotFillBG and BGColor, once frames are inserted. A record that cannot be read raises; the frames
    // before it stay.
    int32_t PasteFrames(int32_t index, TFrameClipHeader& header, bool adoptFormat, bool adoptSettings);
    // Adds the layers of the clipboard frames to the frames from index on (new frames past the end);
    // returns the number of clipboard frames, 0 when frame 0's size or depth differs from the block's.
    int32_t PasteFramesAsLayers(int32_t index, int32_t& width, int32_t& height, int32_t& depth);
    // The same two with a block read from the clipboard once (a dry run and the paste agree). In a
    // document of one palette (SyncPal, 8 bits or less) the new frames take that palette, their pixels
    // the nearest colours it has: fitted, when given, receives the number of pixels that show another
    // colour than the frames brought, for the caller to say so.
    int32_t PasteFrames(const std::vector<uint8_t>& block, int32_t index, TFrameClipHeader& header,
                        bool adoptFormat, bool adoptSettings, int64_t* fitted = nullptr);
    int32_t PasteFramesAsLayers(const std::vector<uint8_t>& block, int32_t index, int32_t& width,
                                int32_t& height, int32_t& depth, int64_t* fitted = nullptr);
    // Frame 0 (made when missing) becomes the clipboard bitmap; false when there is none.
    bool PasteDIBAsImage();

    // History (defined in UndoHistory.cpp)
    // The cursor at the last save (MarkSaved); -1 when that state is no longer in the history.
    int32_t SavedHistoryCursor = 0;
    // Takes ownership; drops the redo tail and, above UndoMax, the oldest entry.
    void AddUndo(std::unique_ptr<TCustomUndo> entry);
    void AddUndoForLayer(std::unique_ptr<TCustomUndo> entry, TCustomLayer* layer);
    // Saves rect of the layer (clipped to it); nothing when the clipped rect is empty.
    void AddDrawUndo(const TRect& rect, TCustomLayer* layer, const std::string& caption);
    void AddDrawAllUndo(const std::string& caption, bool sizeChanged);
    TCustomUndo* LastUndo() const;
    TCustomUndo* GetUndo(int32_t index) const;
    int32_t UndoCount() const { return static_cast<int32_t>(History.size()); }
    int32_t IndexOfUndo(const TCustomUndo* entry) const;
    // After a step that raises the cursor is where it was before the call.
    void Undo(UndoRefreshFlags& flags);
    void Redo(UndoRefreshFlags& flags);
    void UndoGroup(UndoRefreshFlags& flags);
    void RedoGroup(UndoRefreshFlags& flags);
    bool CanUndo();
    bool CanRedo();
    void CancelLastUndo();
    // The document as it is now is the saved one: Modified off until the cursor leaves this place, and
    // its content is in a file.
    void MarkSaved();
    // Closing it would lose something: changes since the last save, or content that no file holds.
    bool NeedsSaving() const { return Modified || UnsavedContent; }
    // Frees every entry without events; cursor, truncation and change count to 0. Modified stays.
    void ClearUndo();

private:
    void Notify(THistoryEvent event, TCustomUndo* entry);
    // The frame's images give back their platform sections; the pixels stay.
    void ReleaseFrameSections(TFrame& frame);
    TFrame* TakeFrame(std::unique_ptr<TFrame> frame, int32_t index, bool fill);
    // What a sheet's alpha plane follows while the frames are drawn: nothing; the file's alpha (margins
    // transparent); the pixels of each frame's transparent colour, for a key (margins opaque); or every
    // pixel a frame shows transparent, by its colour or its layers' alpha (margins opaque).
    enum class TSheetMode { Opaque, Alpha, Keyed, Shown };
    // All frames laid out as one sheet frame of cells (see ExportSheet); wanted receives the key it wants.
    std::unique_ptr<TFrame> LayOutSheet(int32_t columns, int32_t margin, bool byValue, TSheetMode mode,
                                        int32_t& wanted);
    // The frames from index from on learn their new places.
    void Renumber(int32_t from);

    std::vector<std::unique_ptr<TFrame>> FItems;
    std::vector<std::pair<int32_t, TDocumentObserver>> FObservers;
    int32_t FNextObserver = 1;
    // Above 0 while a TUnobserved lives.
    int32_t FUnobserved = 0;
    // Above 0 while CopyPaletteToAll runs.
    int32_t FPaletteSpreading = 0;
    // Cleared while the document is destroyed, so that nothing touches the cache any more.
    bool FCacheAlive = true;
};

// The texts of a partial read: the box naming the file, and what the readers put in ReadLoss.
std::string ReadLossMessage(const std::string& fileName, const std::string& loss);
std::string FramesLostText(int32_t first, int32_t last, int32_t count);
std::string FramesLostAfterText(int32_t frames);

} // namespace vell
