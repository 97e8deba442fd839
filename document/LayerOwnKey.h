#pragma once
// The transparent colour a layer stores as its own: a raw value of its depth, -1 none. It is only one of
// the keys the layer shows (a loaded file's key lives on its frame), so which pixels of a layer are
// transparent is asked of document/LayerKeys.h (KeyShownBy, KeysShownBy, TShownKeyTest). Only the code
// that stores or edits this value reaches it here: the file readers and writers, the layer properties,
// new and duplicated layers, the depth and palette changes that carry it along, and their history steps.
#include <cstdint>

#include "document/CustomLayer.h"

namespace vell {

class TLayerOwnKey {
public:
    static int32_t Get(TCustomLayer& layer) { return layer.OwnKey(); }
    // Marks the layer's composite stale.
    static void Set(TCustomLayer& layer, int32_t value) { layer.SetOwnKey(value); }
};

} // namespace vell
