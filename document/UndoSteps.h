#pragma once
// Undo steps that change pixels, alpha planes and palettes of layers and frames, and whole documents.
//
// Three ways of keeping a state: swap steps hold the other state in memory and exchange it with the
// document on every Undo and Redo; parameter steps keep only what repeats or inverts the operation;
// file steps keep frames or the whole document in an undo file of the work folder, created with the
// step and deleted with it.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/CustomUndo.h"
#include "platform/Geometry.h"
#include "raster/DIBSurface.h"

namespace vell {

class TFastLayerList;

// Saves an area of a layer with its alpha; Undo and Redo exchange it with the layer.
class TDrawUndo : public TCustomUndo {
public:
    // rect is clipped by the caller (AddDrawUndo).
    TDrawUndo(TFrameList* owner, std::string caption, const TRect& rect, TCustomLayer* layer);
    std::unique_ptr<TDIBSurface> Pixels;
    int32_t X = 0;
    int32_t Y = 0;
    std::string Caption;

    std::string GetCaption() const override { return Caption; }
    void Undo() override { Swap(); }
    void Redo() override { Swap(); }
    // Keeps only the saved pixels inside rect (layer coordinates).
    void CropTo(const TRect& rect);

private:
    void Swap();
};

// Keeps the layer's alpha plane (none when it had none) and exchanges it with the layer's.
class TAlphaUndo : public TCustomUndo {
public:
    TAlphaUndo(TFrameList* owner, std::string caption, TCustomLayer* layer);
    std::unique_ptr<TDIBSurface> Alpha;
    std::string Caption;
    // Adding a plane switches the layer's alpha on and its opacity to full: both go back with the plane.
    bool AlphaOn = false;
    int32_t Opacity = 255;

    std::string GetCaption() const override { return Caption; }
    void Undo() override { Swap(); }
    void Redo() override { Swap(); }
    UndoRefreshFlags GetRefreshFlags() const override { return urAllComposites; }

private:
    void Swap();
};

// The lifted area of a floating selection and, once the float is committed, the area it dropped on.
class TMoveUndo : public TCustomUndo {
public:
    TMoveUndo(TFrameList* owner, const TRect& sourceRect, TCustomLayer* layer);
    std::unique_ptr<TDrawUndo> Source;
    std::unique_ptr<TDrawUndo> Drop;

    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override { return urFrameLayerLists; }
    void SetDropRect(const TRect& rect);
};

// One move per editable layer of the frame.
class TMoveAllUndo : public TCustomUndo {
public:
    TMoveAllUndo(TFrameList* owner, const TRect& sourceRect, TFrame* frame);
    std::vector<std::unique_ptr<TMoveUndo>> Moves;

    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override { return urFrameLayerLists; }
    void SetDropRect(const TRect& rect);
};

// Flips the entry layer again; the creator sets WithAlpha and adds it with AddUndoForLayer.
class TFlipHUndo : public TCustomUndo {
public:
    using TCustomUndo::TCustomUndo;
    bool WithAlpha = false;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override { Undo(); }
};

class TFlipVUndo : public TFlipHUndo {
public:
    using TFlipHUndo::TFlipHUndo;
    std::string GetCaption() const override;
    void Undo() override;
};

// Negates the entry layer again, keeping its transparent pixels when its transparency is locked. Made
// before the command negates the layer. Where negating back cannot give the old pixels (at 8 bits and
// below each pixel takes the nearest inverse in the table; a kept transparent colour swallows pixels
// whose inverse it is), the step saves the layer's pixels and exchanges them instead.
class TNegaUndo : public TCustomUndo {
public:
    TNegaUndo(TFrameList* owner, TCustomLayer* layer);
    // nullptr while negating again is exact.
    std::unique_ptr<TDrawUndo> Saved;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override { Undo(); }
};

// A wrap-around scroll of one layer; the caller has scrolled already.
class TScrollUndo : public TCustomUndo {
public:
    TScrollUndo(TFrameList* owner, TCustomLayer* layer, int32_t dx, int32_t dy);
    int32_t DX = 0;
    int32_t DY = 0;
    bool WithAlpha = false;
    std::string GetCaption() const override;
    void Undo() override { Scroll(-DX, -DY); }
    void Redo() override { Scroll(DX, DY); }

private:
    void Scroll(int32_t dx, int32_t dy);
};

// Per layer of every frame (temporary layers included), in frame and layer order: whether it takes
// part (visible or allLayers, and not locked) and whether it had alpha, judged at creation.
class TAllLayersUndo : public TCustomUndo {
public:
    TAllLayersUndo(TFrameList* owner, bool allLayers);
    std::vector<uint8_t> HadAlpha;
    std::vector<uint8_t> Affected;
    UndoRefreshFlags GetRefreshFlags() const override { return urAllComposites; }

protected:
    // Runs action on every affected layer with its HadAlpha; stacks are marked changed.
    template <typename Action> void ForAffected(Action action);
};

class TScrollAllUndo : public TAllLayersUndo {
public:
    TScrollAllUndo(TFrameList* owner, int32_t dx, int32_t dy, bool allLayers);
    int32_t DX = 0;
    int32_t DY = 0;
    std::string GetCaption() const override;
    void Undo() override { Scroll(-DX, -DY); }
    void Redo() override { Scroll(DX, DY); }

private:
    void Scroll(int32_t dx, int32_t dy);
};

// The creator performs the flip by calling Undo.
class TFlipHAllUndo : public TAllLayersUndo {
public:
    using TAllLayersUndo::TAllLayersUndo;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override { Undo(); }

protected:
    virtual bool Vertical() const { return false; }
};

class TFlipVAllUndo : public TFlipHAllUndo {
public:
    using TFlipHAllUndo::TFlipHAllUndo;
    std::string GetCaption() const override;

protected:
    bool Vertical() const override { return true; }
};

// Base of the palette steps: the entry frame's palette pushed to its layers and, when asked, to every
// frame.
class TPaletteStepUndo : public TCustomUndo {
public:
    using TCustomUndo::TCustomUndo;
    UndoRefreshFlags GetRefreshFlags() const override { return urPaletteView | urAllComposites; }

protected:
    // UpdatePalette and SpreadPalette of the entry frame, then CopyPaletteToAll when toAll.
    void PushPalette(bool toAll);
};

// Keeps the entry frame's whole colour table.
class TPaletteUndo : public TPaletteStepUndo {
public:
    TPaletteUndo(TFrameList* owner, std::string caption, TFrame* frame);
    TColorTable Palette{};
    bool SavedSyncPal = false;
    std::string Caption;
    std::string GetCaption() const override { return Caption; }
    void Undo() override;
    void Redo() override { Undo(); }
};

class TPaletteColorUndo : public TPaletteStepUndo {
public:
    // newColour: colour value.
    TPaletteColorUndo(TFrameList* owner, TFrame* frame, int32_t index, int32_t newColour);
    int32_t OldColour = 0;
    int32_t Index = 0;
    int32_t NewColour = 0;
    std::string GetCaption() const override;
    void Undo() override { Apply(OldColour); }
    void Redo() override { Apply(NewColour); }

private:
    void Apply(int32_t colour);
};

// The palette panel performs the copy by calling Undo once.
class TPaletteCopyUndo : public TPaletteStepUndo {
public:
    TPaletteCopyUndo(TFrameList* owner, TFrame* frame, int32_t index, TRGBQuad entry);
    TRGBQuad Saved{};
    int32_t Index = 0;
    bool SavedSyncPal = false;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override { Undo(); }
};

// Exchanges palette entries A and B; with RemapPixels also the pixel values and transparent colours,
// so that the picture looks the same.
class TSwapPixelAllUndo : public TPaletteStepUndo {
public:
    TSwapPixelAllUndo(TFrameList* owner, TFrame* frame, bool remapPixels, int32_t a, int32_t b,
                      bool allFrames);
    bool RemapPixels = false;
    bool AllFrames = false;
    int32_t A = 0;
    int32_t B = 0;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override { Undo(); }
};

// Palette commands that remap pixels: the entry frame (every frame with AllFrames, then the whole
// document) goes to an undo file when the step is made; Undo reads it back, Redo remaps again. Where a
// floating block took part (its pixels remapped and counted with its layer), a Redo cannot remap alike,
// as the block is in its layer only once a later step is redone: the first Undo keeps what the step made
// in a second file, and Redo reads that back.
class TPaletteFileUndo : public TCustomUndo {
public:
    TPaletteFileUndo(TFrameList* owner, TFrame* frame, bool allFrames);
    ~TPaletteFileUndo() override;
    bool AllFrames = false;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override {
        return urPaletteView | urFrameLayerLists | urAllComposites;
    }

protected:
    // The step's change, made on the document as it is.
    virtual void Remap() = 0;
    // Every affected frame takes table, each layer's pixels and transparent colour going to the nearest
    // colour of table; the frames' transparent colours are judged by the entry frame's old table.
    void RemapToTable(const TColorTable& table);
    // Every affected frame takes table; pixels and transparent colours go through map.
    void ApplyMap(const TColorTable& table, const std::array<uint8_t, 256>& map);
    template <typename Action> void ForAffectedFrames(Action action);
    std::string FFileName;

private:
    // The affected frames (or the whole document) into a new file, and back from one.
    void Keep(const std::string& fileName);
    void Restore(const std::string& fileName);
    bool FWithFloat = false;
    bool FResultKept = false;
};

// Remaps the pixels of the entry frame (or all frames) to a new colour table.
class TReplacePixelsUndo : public TPaletteFileUndo {
public:
    TReplacePixelsUndo(TFrameList* owner, TFrame* frame, const TColorTable& newPalette, bool allFrames,
                       std::string caption);
    TColorTable NewPalette{};
    std::string Caption;
    std::string GetCaption() const override { return Caption; }

protected:
    void Remap() override { RemapToTable(NewPalette); }
};

// Packs the used palette entries to the front in their order; the unused ones go to the back in
// reverse order and take FillColour.
class TRemoveUnusedColorUndo : public TPaletteFileUndo {
public:
    TRemoveUnusedColorUndo(TFrameList* owner, TFrame* frame, TRGBQuad fillColour, bool allFrames)
        : TPaletteFileUndo(owner, frame, allFrames), FillColour(fillColour) {}
    TRGBQuad FillColour{};
    std::string GetCaption() const override;

protected:
    void Remap() override;
};

// Keeps the first of every set of equal entries, packed to the front; the freed entries at the back
// take FillColour, and pixels of a duplicate move to the first entry of that colour.
class TUniteDuplicateColorUndo : public TPaletteFileUndo {
public:
    TUniteDuplicateColorUndo(TFrameList* owner, TFrame* frame, TRGBQuad fillColour, bool allFrames)
        : TPaletteFileUndo(owner, frame, allFrames), FillColour(fillColour) {}
    TRGBQuad FillColour{};
    std::string GetCaption() const override;

protected:
    void Remap() override;
};

// The whole document in an undo file; Undo and Redo exchange the document with the file.
class TDrawAllUndo : public TCustomUndo {
public:
    TDrawAllUndo(TFrameList* owner, std::string caption);
    ~TDrawAllUndo() override;
    std::string Caption;
    bool SizeChanged = false;
    std::string GetCaption() const override { return Caption; }
    void Undo() override;
    void Redo() override { Undo(); }
    UndoRefreshFlags GetRefreshFlags() const override;

protected:
    std::string FFileName;
};

class TFrameAllUndo : public TDrawAllUndo {
public:
    using TDrawAllUndo::TDrawAllUndo;
    UndoRefreshFlags GetRefreshFlags() const override { return urDocumentView | urAllComposites; }
};

// The image properties: single palette, background colour and bottom-layer fill. Switching the
// single palette on in a paletted document unifies the frames' palettes and keeps the document in a
// file for the Undo. The dialog pushes the step and calls Redo.
class TPropertyUndo : public TCustomUndo {
public:
    // paletteMode: 0 merge the colours of all frames, 1 remap to the source frame's palette, 2 take the
    // source frame's palette as it is.
    TPropertyUndo(TFrameList* owner, bool newSyncPal, uint8_t paletteMode, int32_t sourceFrame,
                  int32_t newBGColor, bool newNotFillBG);
    ~TPropertyUndo() override;
    bool NewSyncPal = false;
    bool OldSyncPal = false;
    uint8_t PaletteMode = 0;
    int32_t NewBGColor = 0;
    int32_t OldBGColor = 0;
    bool NewNotFillBG = false;
    bool OldNotFillBG = false;
    int32_t SourceFrame = 0;

    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override;
    bool UnifiesPalettes() const { return FUnifies; }

private:
    // The colours of the merged palette; refuses a merge that does not fit.
    std::vector<TRGBQuad> MergedColors();
    void MergePalettes(const std::vector<TRGBQuad>& colors);
    void RemapToSource(TFrame& source);
    bool FUnifies = false;
    std::string FFileName;
    // As for TPaletteFileUndo: a floating block took part, and what the step made is kept for Redo.
    bool FWithFloat = false;
    bool FResultKept = false;
};

// Message of a merge that needs more colours than the depth holds.
constexpr const char* ColorsTooManyMessage = "Colors are too many!";

// rect clipped to (0, 0, width, height); empty (all 0) when nothing is left.
TRect ClipRectToSize(const TRect& rect, int32_t width, int32_t height);

// Every pixel of a surface of 8 bits and below becomes map[pixel].
void MapPixelIndices(TDIBSurface& surface, const std::array<uint8_t, 256>& map);

} // namespace vell
