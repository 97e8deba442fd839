#pragma once
// What a document tells its observers: which kind of thing changed, in which frame and where. The
// document keeps a list of observers (TFrameList::Subscribe); every view of it is one.
#include "document/CustomUndo.h"
#include "platform/Geometry.h"

#include <cstdint>
#include <functional>

namespace vell {

class TFrameList;

enum class TDocumentChangeKind : uint8_t {
    // The composite of Frame was built again over Region (empty: the whole frame).
    Pixels,
    // The layers of Frame changed over Region (empty: the whole frame): its composite is out of date
    // until whoever needs it builds it again (TFastLayerList::Update), which a Pixels follows. Heard
    // once per stretch: later changes before the build only widen the stack's StaleArea.
    Stale,
    // The frames were added, removed or reordered (the document was filled anew, too).
    Frames,
    // The layers of Frame were added, removed or reordered, or one was renamed, shown or hidden,
    // locked or given another opacity.
    Layers,
    // The colour table of Frame (-1: every frame) changed, its pixels maybe with it.
    Palette,
    // The selection of Frame or its outline.
    Selection,
    // A step pushed, dropped, undone or redone (Notice).
    History,
    // The window showing the document chose another frame or layer.
    CurrentFrame,
    CurrentLayer,
    // The window showing the document chose other frames (the cells selected in the strip).
    SelectedFrames,
    // How the window shows the document (zoom, grids, snap, onion skins), not the document itself.
    View,
};

struct TDocumentChange {
    TDocumentChangeKind Kind = TDocumentChangeKind::Pixels;
    // The frame the change is in; -1 for every frame or none in particular.
    int32_t Frame = -1;
    TRect Region{};
    // The history notice (History only).
    const THistoryNotice* Notice = nullptr;
};

using TDocumentObserver = std::function<void(TFrameList& document, const TDocumentChange& change)>;

} // namespace vell
