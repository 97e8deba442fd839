#pragma once
// TFastLayerList: the layer stack of one frame. The layers (bottom first, owned), the frame's composite
// (size, depth and palette of the frame), its 1-bit selection and an optional preview overlay. It
// builds the composite from the visible layers, paints the frame into a view buffer, answers the guard
// queries of the commands and brings whole images into a frame.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/FastLayer.h"
#include "document/OverLayer.h"
#include "document/SelectLayer.h"
#include "document/ViewPaint.h"
#include "platform/Exceptions.h"
#include "raster/SaveOption.h"

namespace vell {

class TFrame;
class TFrameList;
class TTextLayer;

class TFastLayerList {
public:
    explicit TFastLayerList(TFrameList* document);
    ~TFastLayerList();
    TFastLayerList(const TFastLayerList&) = delete;
    TFastLayerList& operator=(const TFastLayerList&) = delete;

    TFrameList* Document = nullptr; // not owned; nullptr for a stand-alone stack
    // The frame whose stack this is (not owned); nullptr for a stack of no frame.
    TFrame* OwnerFrame = nullptr;
    std::unique_ptr<TFastLayer> Composite;
    std::unique_ptr<TSelectLayer> Selection;
    std::unique_ptr<TOverLayer> Overlay;
    // The composite is out of date (somewhere in StaleArea); set through Invalidate.
    bool Changed = false;
    bool SelectionActive = false;
    // 8 x 8, 1 bit, the marching-ants stripes: made when the selection is first drawn (a document of many
    // frames seldom shows most of their selections).
    TDIBSurface& GetDashPattern();
    TRect LiftRect{};
    bool FloatModified = false;
    bool FloatPasted = false;
    bool MultiLayerChange = false;
    bool LiftedAll = false;
    bool OutlineEnabled = false;
    bool FloatMoved = false;
    // The target and view values of the last paint that showed the selection.
    TDIBSurface* ViewTarget = nullptr;
    TViewParams ViewParams{};

    // The list: index 0 at the bottom.
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TCustomLayer* GetLayer(int32_t index) const;
    int32_t IndexOf(const TCustomLayer* layer) const;
    // Takes ownership; the layer's Owner becomes this stack.
    int32_t Add(std::unique_ptr<TCustomLayer> layer);
    void Insert(int32_t index, std::unique_ptr<TCustomLayer> layer);
    // Removes the layer from the list and hands it over (nullptr out of range).
    std::unique_ptr<TCustomLayer> Extract(int32_t index);
    void Move(int32_t curIndex, int32_t newIndex);
    // Frees every layer.
    void Clear();

    // Layers and size
    std::unique_ptr<TCustomLayer> NewLayer(bool pixelLayer, int32_t width, int32_t height, bool swappable);
    int32_t AddLayer(bool pixelLayer, bool fillBackground);
    int32_t InsertLayer(int32_t newIndex, bool pixelLayer, bool fillBackground);
    void DeleteLayer(int32_t index);
    int32_t GetWidth() const;
    int32_t GetHeight() const;
    int32_t GetBpp() const;
    void SetSize(int32_t width, int32_t height, int32_t depth);
    // other must hold at least one non-temporary layer.
    void AssignFrom(TFastLayerList& other);
    void AssignSurface(TDIBSurface& surface);
    // The same, taking the surface over instead of copying it, and rebuilding the composite.
    void AssignSurface(std::unique_ptr<TDIBSurface> surface);

    // Palette. Each setter announces the frame's palette to the document's observers (Palette).
    int32_t GetPaletteEntry(int32_t i) const;
    void SetPaletteEntry(int32_t i, int32_t color);
    // The composite's colour table becomes every pixel layer's.
    void SpreadPalette();
    void CopyPaletteFrom(TFastLayerList& other);
    void LoadSystemPalette();
    // At 8 bits and below layer 0's colour table becomes the composite's and every layer's.
    void TakePaletteFromFirstLayer();
    // The composite and every layer turned grey (transparent pixels not kept); marks the stack changed.
    void Greyscale();

    // Composite and view
    // The layers changed over area (frame pixels, clipped to the frame; empty: all of it): the composite
    // is stale there until the next build. The document's observers hear Stale once per stretch.
    void Invalidate(const TRect& area = TRect{});
    // The part of the composite that is out of date; empty when it is up to date.
    TRect StaleArea() const;
    // Builds the stale part of the composite again (nothing when up to date), then Pixels.
    void Update();
    void Refresh();
    // Refresh for a stack whose layers hold what same's hold (a step that shows the same image again):
    // the composite is same's, shared until either side changes, instead of one built anew.
    void RefreshFrom(TFastLayerList& same);
    // Refresh of one area only (clipped to the image); the view learns the area on top of what it
    // already had to redraw, so several areas in a row are all shown.
    void RefreshArea(const TRect& rect);
    void RefreshUpTo(int32_t n);
    // rect empty: the whole image; n < 0: all layers.
    void RebuildComposite(const TRect& rect, int32_t n);
    void FlattenTo(TDIBSurface& surface);
    // Paints sourceX, sourceY, sourceWidth x sourceHeight of the frame into destX, destY, destWidth x
    // destHeight of a 24-bit target. gridSet nullptr: no custom grid; pixelGridStep 0: no pixel grid.
    void PaintView(TDIBSurface& target, int32_t destX, int32_t destY, bool noExtras, int32_t zoom,
                   const TViewGridSet* gridSet, int32_t pixelGridStep, int32_t sourceX, int32_t sourceY,
                   int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth, int32_t destHeight);
    void StepMarchingAnts(TDIBSurface& target);
    // Byte-wise AND of 1-bit surfaces (or with other's inverse) over rect clipped to the frame.
    void AndMask(TDIBSurface& mask, const TRect& rect, TDIBSurface& other);
    void AndNotMask(TDIBSurface& mask, const TRect& rect, TDIBSurface& other);

    // Overlay
    TOverLayer* GetOverlay();
    TOverLayer* PeekOverlay() const { return Overlay.get(); }
    void FreeOverlay() { Overlay.reset(); }
    // What the view shows of the frame changed without its composite: the overlay was drawn on over
    // area (empty: all), or it went (RemoveOverlay). Heard as Pixels of the frame.
    void OverlayChanged(const TRect& area = TRect{}) { AnnouncePixels(area); }
    void RemoveOverlay() {
        if (!Overlay) return;
        Overlay.reset();
        AnnouncePixels(TRect{});
    }

    // Imports
    // Returns what of the file could not be read (a damaged file opens with what could), empty when it
    // was read whole.
    std::string LoadFromFile(const std::string& fileName, TSaveOption& options, bool pick);
    // Merging
    void MergeVisible(bool deleteMerged, int32_t nameSourceIndex);

    // Queries (temporary layers are the floating and text layers)
    int32_t IndexOfName(const std::string& text) const;
    int32_t FindNameNear(const std::string& text, int32_t index) const;
    bool HasTextLayer() const;
    TCustomLayer* GetTextLayer() const;
    int32_t RealToIndex(int32_t n) const;
    TCustomLayer* GetRealLayer(int32_t n) const;
    int32_t RealIndexOf(const TCustomLayer* layer) const;
    int32_t FloatIndex(int32_t n) const;
    TCustomLayer* FirstVisibleUpperLayer() const;
    bool HasLock(TQrLayerLock value) const;
    bool FloatOverLock(TQrLayerLock value) const;
    bool FloatOverInvisible() const;
    bool FloatHasAlpha() const;
    bool IsPastedFloat() const;
    TFrame* GetFrame() const;
    bool GetSmoothTransform() const;
    bool IsDragging() const;

    // Floating selection (defined in document/FloatSelection.cpp). Floats are temporary pixel layers
    // directly above their layers; the frame's selection holds their geometry (Bounds, OrigBounds, Angle).
    // Makes the selection float above the layer (layerIndex < 0: every editable layer); the source's
    // pixels under it take fillColor (useFillColor) or the transparent colour unless keepSource.
    // Returns MultiLayerChange.
    bool LiftSelection(int32_t layerIndex, bool useFillColor, bool recordHistory, bool keepSource,
                       uint32_t fillColor);
    // A new float at x, y above the target layer holding image; colorKey (raw value of the image) is
    // skipped when the target has a transparent colour; maskImage (1 bit) limits the float's pixels.
    void PasteAsFloat(int32_t targetIndex, int32_t x, int32_t y, int32_t colorKey, TDIBSurface* maskImage,
                      TDIBSurface& image);
    // The same with the image of a file; the reader's errors pass on and leave the stack as it was.
    void ImportAsFloat(int32_t targetIndex, const std::string& fileName, int32_t x, int32_t y);
    // The first float's rectangle (position and scaled size), empty without one.
    TRect GetFloatRect() const;
    // Moves and stretches the floats; refused with a message over a locked or hidden layer.
    void SetFloatRect(const TRect& rect);
    double GetFloatAngle() const;
    void SetFloatAngle(double degrees);
    // No float, or one still at LiftRect, unrotated and not otherwise changed.
    bool IsFloatUntransformed() const;
    // Any change commits the float first; switching off clears the selection and the float flags.
    void SetSelectionActive(bool value);
    // Shows or hides the selection's outline; the views hear of it as a change of the selection.
    void SetOutlineEnabled(bool value);
    // Draws the floats (or the text layer) into the layers below them and records the history.
    void CommitFloat();
    // Ends the selection and deletes the floats without drawing them.
    void CancelSelection();
    // Puts the floats back where they were lifted from (merge) or throws them away.
    void DropFloat(bool merge);
    // The text tool's way in: every temporary layer goes, layer (a text layer) is put directly above
    // layerIndex, and the selection is switched on directly, without committing anything.
    void InsertTemporaryLayer(int32_t layerIndex, std::unique_ptr<TCustomLayer> layer);
    // A new, empty text layer above layerIndex, as InsertTemporaryLayer puts it; nullptr when there is
    // no such layer.
    TTextLayer* InsertTextLayer(int32_t layerIndex);
    bool HasTemporaryLayer() const;
    void DeleteTemporaryLayers();
    // The layers whose pixel values make up the frame as it is seen, bottom first: every layer with a
    // surface and, directly above its layer, a floating block not yet dropped (the text layer holds no
    // pixels of its own). Whatever rewrites or counts a layer's indexes goes over these, so that a block
    // that was pasted or moved stays part of its layer.
    std::vector<TCustomLayer*> ShownPixelLayers() const;

    // The document's background colour as a raw value of the composite (nearest index when paletted).
    uint32_t BackgroundPixel() const;
    // What shows under bottom (the lowest visible layer; nullptr: none) where it lets through: in a frame
    // with a key, that key, so that the keys a layer shows are transparent in its frame; else, and under a
    // layer blended over it (alpha, opacity), the background colour (BackgroundPixel).
    uint32_t GroundPixel(TCustomLayer* bottom) const;

    // Tells the document's observers that this frame's layers changed: added, removed or moved (the
    // stack does that itself), or a layer's name, visibility, lock or opacity (whoever changes them).
    void AnnounceLayers();

private:
    // Tells the document's observers that area (empty: all) of this frame's composite was built again.
    void AnnouncePixels(const TRect& area);
    // Above zero while a change of several layers is under way: it is told once, at its end.
    int32_t FLayerNoticeHold = 0;
    // Tells them that this frame's colour table changed.
    void AnnouncePalette();
    // A float moved or turned: the places it left and took were built again.
    void AnnounceFloatMove(const TRect& oldArea, const TRect& newArea);
    // area (empty: all) of the composite was built again: up to date when that covers what was stale.
    void MarkBuilt(const TRect& area);
    void MakeDashPattern();
    std::unique_ptr<TDIBSurface> FDashPattern;
    void CombineMask(TDIBSurface& mask, const TRect& rect, TDIBSurface& other, bool invert);
    // The composite rule over rect (empty: whole image) with layers 0..last; skipTemporary leaves the
    // floating and text layers out.
    void RebuildLayers(const TRect& rect, int32_t last, bool skipTemporary = false);
    // The composite rule without the floats over the part of oldArea outside newArea.
    void RebuildOutside(const TRect& oldArea, const TRect& newArea);
    // False, after the message, when a float lies over a locked or (as the setting says) hidden layer.
    bool FloatMayMove();
    // Draws a float into the layer below it as committing does.
    void DrawFloatInto(TFastLayer& source, TCustomLayer& target, const TRect& area);
    void PaintGrids(TDIBSurface& target, int32_t destX, int32_t destY, int32_t zoom,
                    const TViewGridSet* gridSet, int32_t pixelGridStep, int32_t sourceX, int32_t sourceY,
                    int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth, int32_t destHeight);
    void PaintOnion(TDIBSurface& target, TDIBSurface& image, const TRect& destRect, const TRect& sourceRect,
                    bool halftone, int32_t prev, int32_t next);

    std::vector<std::unique_ptr<TCustomLayer>> FItems;
    // What Invalidate gathered since the last build, and whether its Stale went out.
    TRect FStale{};
    bool FStaleHeard = false;
};

// Every stretch of the view goes through here: HALFTONE (box filter) or nearest neighbour.
void StretchView(TDIBSurface& target, const TRect& destRect, TDIBSurface& source, const TRect& sourceRect,
                 bool halftone);

} // namespace vell
