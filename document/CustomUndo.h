#pragma once
// TCustomUndo: one undoable step of a document's history. Steps name their frame and layer by index,
// never by object, because other steps free and recreate frames and layers; the history is linear, so
// the indexes are right again whenever the step runs.
#include <cstdint>
#include <string>

namespace vell {

class TCustomLayer;
class TFrame;
class TFrameList;

// What the receiver of an undo or redo rebuilds.
using UndoRefreshFlags = uint16_t;
constexpr UndoRefreshFlags urPaletteView = 1;
constexpr UndoRefreshFlags urFrameLayerLists = 2;
constexpr UndoRefreshFlags urDocumentView = 4;
constexpr UndoRefreshFlags urLayerList = 8;
constexpr UndoRefreshFlags urSizeChanged = 16;
constexpr UndoRefreshFlags urAllComposites = 32;
constexpr UndoRefreshFlags urLayerButtons = 64;
constexpr UndoRefreshFlags urRestartPreview = 128;
constexpr UndoRefreshFlags urFrameCaptions = 256;
constexpr UndoRefreshFlags urSelectCurrentFrame = 512;

class TCustomUndo;

// What a document tells its window about its history: the step and what it changed.
enum class THistoryEvent : uint8_t { Added, Removed, Undone, Redone };
struct THistoryNotice {
    THistoryEvent Event = THistoryEvent::Added;
    TCustomUndo* Entry = nullptr;
    // The step's refresh flags (none for a removed step).
    UndoRefreshFlags Flags = 0;
    int32_t HistoryCursor = 0;
};

class TCustomUndo {
public:
    explicit TCustomUndo(TFrameList* owner) : Owner(owner) {}
    // For a frame (SetFrame) or a layer (SetLayer) of owner.
    TCustomUndo(TFrameList* owner, TFrame* frame);
    TCustomUndo(TFrameList* owner, TCustomLayer* layer);
    virtual ~TCustomUndo() = default;
    TCustomUndo(const TCustomUndo&) = delete;
    TCustomUndo& operator=(const TCustomUndo&) = delete;

    TFrameList* Owner = nullptr; // not owned
    int32_t FrameIndex = 0;
    // Counted among the non-temporary layers of the frame.
    int32_t LayerIndex = 0;

    virtual std::string GetCaption() const { return {}; }
    virtual void Undo() {}
    virtual void Redo() {}
    virtual UndoRefreshFlags GetRefreshFlags() const { return 0; }

    // -1 when the frame is not in Owner.
    void SetFrame(TFrame* frame);
    TFrame* GetFrame() const;
    void SetLayer(TCustomLayer* layer);
    // nullptr when the frame or layer no longer exists.
    TCustomLayer* GetLayer() const;
    // WorkFolder + this step's number in upper-case hex + ".und".
    std::string GetTempFileName() const;
};

} // namespace vell
