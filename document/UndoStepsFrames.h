#pragma once
// Undo steps of the document's structure: adding, deleting, moving, duplicating and reversing frames,
// adding, deleting, moving, duplicating and copying layers, and the properties of frames and layers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/CustomUndo.h"

namespace vell {

struct TFrameLayerIndex {
    int32_t FrameIndex = 0;
    int32_t LayerIndex = 0;
    bool operator==(const TFrameLayerIndex&) const = default;
};
using TDynamicFrameLayerIndex = std::vector<TFrameLayerIndex>;

// ---- Frames

// The caller inserts the frame.
class TFrameAddUndo : public TCustomUndo {
public:
    TFrameAddUndo(TFrameList* owner, int32_t index, std::string name, int32_t transColor, int32_t delay,
                  uint8_t disposal);
    int32_t Index = 0;
    std::string Name;
    int32_t TransColor = -1;
    int32_t Delay = 0;
    uint8_t Disposal = 0;
    bool WithAlpha = false;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override { return urPaletteView | urDocumentView; }
};

// Keeps the frames in an undo file; the caller deletes them.
class TFrameDelUndo : public TCustomUndo {
public:
    // indices increasing.
    TFrameDelUndo(TFrameList* owner, std::vector<int32_t> indices);
    ~TFrameDelUndo() override;
    std::vector<int32_t> Indices;
    int32_t SavedCurrent = 0;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override {
        return urPaletteView | urDocumentView | urSelectCurrentFrame;
    }

private:
    // All deleted frames in one file, in Indices order.
    std::string FFileName;
};

// The creator fills Indices (increasing), pushes the step and calls Redo.
class TFrameMoveUndo : public TCustomUndo {
public:
    TFrameMoveUndo(TFrameList* owner, int32_t target) : TCustomUndo(owner), Target(target) {}
    int32_t Target = 0;
    int32_t NewIndex = 0;
    std::vector<int32_t> Indices;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override { return urPaletteView | urDocumentView; }
};

// The caller inserts and assigns the frame.
class TFrameDupliUndo : public TCustomUndo {
public:
    TFrameDupliUndo(TFrameList* owner, int32_t target, int32_t source, std::string name, int32_t transColor,
                    int32_t delay, uint8_t disposal);
    int32_t Target = 0;
    int32_t Source = 0;
    std::string Name;
    int32_t TransColor = -1;
    int32_t Delay = 0;
    uint8_t Disposal = 0;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override { return urPaletteView | urDocumentView; }
};

class TFrameReverseUndo : public TCustomUndo {
public:
    TFrameReverseUndo(TFrameList* owner, int32_t first, int32_t last)
        : TCustomUndo(owner), First(first), Last(last) {}
    int32_t First = 0;
    int32_t Last = 0;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override { Undo(); }
    UndoRefreshFlags GetRefreshFlags() const override { return urPaletteView | urDocumentView; }
};

// A frame's delay after a properties edit: mode 0 sets value, 1 multiplies by it (rounded), 2 adds it.
// Held to 0 .. 2^31-1, since the factor and the addend may take the result anywhere.
int32_t FramePropDelay(int32_t delay, uint8_t mode, long double value);

class TFramePropUndo : public TCustomUndo {
public:
    // changeMask: 1 Name, 2 TransColor, 4 Delay, 8 Disposal. delayMode: 0 set, 1 multiply, 2 add.
    TFramePropUndo(TFrameList* owner, uint8_t changeMask, uint8_t delayMode)
        : TCustomUndo(owner), ChangeMask(changeMask), DelayMode(delayMode) {}
    uint8_t ChangeMask = 0;
    uint8_t DelayMode = 0;
    std::vector<int32_t> Frames;
    std::vector<std::string> OldNames;
    std::vector<int32_t> OldTransColors;
    std::vector<int32_t> OldDelays;
    std::vector<uint8_t> OldDisposals;
    std::string NewName;
    int32_t NewTransColor = -1;
    long double DelayValue = 0;
    uint8_t NewDisposal = 0;

    void AddFrame(TFrame* frame);
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override { return urRestartPreview | urFrameCaptions; }
};

// ---- Layers (indexes are list indexes of the frame's stack)

class TLayerAddUndo : public TCustomUndo {
public:
    TLayerAddUndo(TFrameList* owner, TFrame* frame, std::string name, int32_t transColor, int32_t opacity,
                  bool withAlpha);
    bool WithAlpha = false;
    std::string Name;
    int32_t TransColor = -1;
    int32_t Opacity = 255;
    // At least 0: the new layer is filled with this raw value (a pasted layer).
    int32_t FillValue = -1;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override { return urLayerList; }
};

// A new layer at each entry's index (the layer count of its frame: on top).
class TLayerAddMultiUndo : public TCustomUndo {
public:
    TLayerAddMultiUndo(TFrameList* owner, TDynamicFrameLayerIndex entries, std::string name,
                       int32_t transColor, int32_t opacity, bool withAlpha);
    TDynamicFrameLayerIndex Entries;
    bool WithAlpha = false;
    std::string Name;
    int32_t TransColor = -1;
    int32_t Opacity = 255;
    int32_t FillValue = -1;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override { return urDocumentView | urAllComposites; }
};

// One place up (+1) or down (-1) in each entry's frame; the command calls Redo.
class TLayerMoveMultiUndo : public TCustomUndo {
public:
    TLayerMoveMultiUndo(TFrameList* owner, TDynamicFrameLayerIndex entries, int32_t direction)
        : TCustomUndo(owner), Entries(std::move(entries)), Direction(direction) {}
    TDynamicFrameLayerIndex Entries;
    int32_t Direction = 1;
    std::string GetCaption() const override;
    void Undo() override { Move(false); }
    void Redo() override { Move(true); }
    UndoRefreshFlags GetRefreshFlags() const override { return urDocumentView | urAllComposites; }

private:
    void Move(bool forward);
};

// A copy of each frame's layer named SourceName nearest to Source, inserted at each entry's index.
class TLayerDupliMultiUndo : public TCustomUndo {
public:
    TLayerDupliMultiUndo(TFrameList* owner, TDynamicFrameLayerIndex entries, int32_t source,
                         std::string sourceName, std::string name, int32_t transColor, int32_t opacity);
    TDynamicFrameLayerIndex Entries;
    int32_t Source = 0;
    std::string SourceName;
    std::string Name;
    int32_t TransColor = -1;
    int32_t Opacity = 255;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override { return urDocumentView | urAllComposites; }
};

// Keeps the layer in an undo file; the caller deletes it.
class TLayerDelUndo : public TCustomUndo {
public:
    TLayerDelUndo(TFrameList* owner, TCustomLayer* layer);
    ~TLayerDelUndo() override;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override { return urLayerList; }

private:
    std::string FFileName;
};

// One layer in each of several frames, in one undo file; the caller deletes them. Entries of one frame
// in increasing layer order.
class TLayerDelMultiUndo : public TCustomUndo {
public:
    TLayerDelMultiUndo(TFrameList* owner, TDynamicFrameLayerIndex entries);
    ~TLayerDelMultiUndo() override;
    TDynamicFrameLayerIndex Entries;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override { return urDocumentView | urAllComposites; }

private:
    std::string FFileName;
};

class TLayerMoveUndo : public TCustomUndo {
public:
    TLayerMoveUndo(TFrameList* owner, TFrame* frame, int32_t from, int32_t to)
        : TCustomUndo(owner, frame), From(from), To(to) {}
    int32_t From = 0;
    int32_t To = 0;
    std::string GetCaption() const override;
    void Undo() override { Move(To, From); }
    void Redo() override { Move(From, To); }
    UndoRefreshFlags GetRefreshFlags() const override { return urLayerList; }

private:
    void Move(int32_t from, int32_t to);
};

class TLayerDupliUndo : public TCustomUndo {
public:
    TLayerDupliUndo(TFrameList* owner, TFrame* frame, int32_t source, std::string name, int32_t transColor,
                    int32_t opacity);
    int32_t Source = 0;
    std::string Name;
    int32_t TransColor = -1;
    int32_t Opacity = 255;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override { return urLayerList; }
};

// A copy of a layer on top of another frame; the command calls Redo.
class TLayerToFrameUndo : public TCustomUndo {
public:
    TLayerToFrameUndo(TFrameList* owner, TCustomLayer* source, TFrame* targetFrame);
    int32_t TargetFrame = 0;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override { return urLayerList; }
};

// One frame's part of a layer merge.
class TCombineLayerData {
public:
    int32_t FrameIndex = 0;
    // The layer the result replaces (merged layers removed) or lies above.
    int32_t Target = 0;
    // The merged layers' indexes, increasing.
    std::vector<int32_t> Merged;
    // The target layer, saved and deleted by the last Redo when the merged layers are removed.
    std::unique_ptr<TLayerDelMultiUndo> TargetSave;
};

// Merges layers in one or more frames. The creator pushes the step, fills one frame data per frame,
// calls SaveSources when the merged layers are to be removed, and calls Redo.
class TLayerCombineUndo : public TCustomUndo {
public:
    TLayerCombineUndo(TFrameList* owner, bool withAlpha) : TCustomUndo(owner), WithAlpha(withAlpha) {}
    bool WithAlpha = false;
    std::vector<std::unique_ptr<TCombineLayerData>> FrameData;
    // The merged layers other than the targets, when they are removed.
    std::unique_ptr<TLayerDelMultiUndo> Sources;

    TCombineLayerData* AddFrameData(int32_t frameIndex);
    void SaveSources();
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override { return urLayerList; }

protected:
    // Merging down hides the other visible layers while the result is made.
    virtual bool MergesDown() const { return false; }
};

class TLayerCombineDownUndo : public TLayerCombineUndo {
public:
    using TLayerCombineUndo::TLayerCombineUndo;
    std::string GetCaption() const override;

protected:
    bool MergesDown() const override { return true; }
};

class TLayerPropUndo : public TCustomUndo {
public:
    // Kind bits.
    static constexpr uint8_t lpVisible = 1, lpTransColor = 2, lpOpacity = 4, lpAlphaOn = 8, lpName = 16,
                             lpLock = 32;

    // One target with the layer's current values.
    TLayerPropUndo(TFrameList* owner, TCustomLayer* layer, uint8_t mask);
    // No target yet: AddLayer per layer.
    static std::unique_ptr<TLayerPropUndo> CreateEmpty(TFrameList* owner, uint8_t mask);

    uint8_t Kind = 0;
    // Layer index: position among the non-temporary layers.
    TDynamicFrameLayerIndex Targets;
    std::vector<uint8_t> OldVisible;
    std::vector<uint8_t> OldAlphaOn;
    std::vector<std::string> OldNames;
    std::vector<int32_t> OldTransColors;
    std::vector<int32_t> OldOpacities;
    std::vector<uint8_t> OldLocks;
    bool NewVisible = true;
    bool NewAlphaOn = false;
    std::string NewName;
    int32_t NewTransColor = -1;
    int32_t NewOpacity = 255;
    uint8_t NewLock = 0;

    void AddLayer(TCustomLayer* layer);
    // Same Kind and the same targets: the shell folds a repeated change into this step.
    bool SameTarget(const TCustomUndo* other) const;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override;
    UndoRefreshFlags GetRefreshFlags() const override { return urAllComposites | urLayerButtons; }

private:
    explicit TLayerPropUndo(TFrameList* owner, uint8_t mask) : TCustomUndo(owner), Kind(mask) {}
};

// Every layer of every frame gets the opposite visibility.
class TLayerToggleVisibleUndo : public TCustomUndo {
public:
    using TCustomUndo::TCustomUndo;
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override { Undo(); }
    UndoRefreshFlags GetRefreshFlags() const override { return urAllComposites | urLayerButtons; }
};

// Every layer named like the entry layer becomes visible when the entry layer is hidden, else hidden.
class TLayerToggleVisibleSameNameUndo : public TCustomUndo {
public:
    TLayerToggleVisibleSameNameUndo(TFrameList* owner, TCustomLayer* layer) : TCustomUndo(owner, layer) {}
    std::string GetCaption() const override;
    void Undo() override;
    void Redo() override { Undo(); }
    UndoRefreshFlags GetRefreshFlags() const override { return urAllComposites | urLayerButtons; }
};

} // namespace vell
