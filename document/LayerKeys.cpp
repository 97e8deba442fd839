#include "document/LayerKeys.h"

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "raster/DIBSurface.h"

#include <algorithm>

namespace vell {

std::vector<int32_t> KeysShownBy(TCustomLayer& target, TCustomLayer& owner) {
    std::vector<int32_t> keys;
    auto add = [&keys](int32_t key) {
        if (key >= 0) keys.push_back(key);
    };
    add(owner.GetTransColor());
    if (&owner != &target) add(target.GetTransColor());
    const TFastLayerList* stack = target.Owner != nullptr ? target.Owner : owner.Owner;
    // The composite's own surface is the frame's picture, not a layer of it.
    if (stack != nullptr && static_cast<const TCustomLayer*>(stack->Composite.get()) != &target)
        if (const TFrame* frame = stack->GetFrame()) add(frame->TransColor);
    return keys;
}

std::vector<int32_t> KeysShownBy(TCustomLayer& layer, int32_t rulesKey) {
    std::vector<int32_t> keys = KeysShownBy(layer, layer);
    if (rulesKey >= 0 && std::find(keys.begin(), keys.end(), rulesKey) == keys.end()) keys.push_back(rulesKey);
    return keys;
}

int32_t KeyShownBy(TCustomLayer& layer) {
    const std::vector<int32_t> keys = KeysShownBy(layer, layer);
    return keys.empty() ? -1 : keys.front();
}

void RestoreShownTransparentPixels(TDIBSurface& target, TDIBSurface& saved, bool useAlpha,
                                   const std::vector<int32_t>& keys) {
    // By alpha the keys play no part: one pass does it.
    if (keys.empty() || (useAlpha && target.AlphaPlane && saved.AlphaPlane)) {
        RestoreTransparentPixels(target, saved, useAlpha, -1);
        return;
    }
    for (int32_t key : keys)
        RestoreTransparentPixels(target, saved, useAlpha, key);
}

TShownKeyTest::TShownKeyTest(TCustomLayer& layer) {
    TDIBSurface* surface = layer.GetSurface();
    if (surface == nullptr || surface->GetEmpty()) return;
    const std::vector<int32_t> keys = KeysShownBy(layer, layer);
    if (!keys.empty()) FFirst = TKeyTest(keys[0], surface->BitCount);
    if (keys.size() > 1) FSecond = TKeyTest(keys[1], surface->BitCount);
}

THeldLayerKeys::THeldLayerKeys(TCustomLayer& target, TCustomLayer& owner) {
    TDIBSurface* surface = target.GetSurface();
    if (surface == nullptr || surface->GetEmpty()) return;
    const std::vector<int32_t> keys = KeysShownBy(target, owner);
    if (keys.empty()) return;
    FKeyed.Hold(*surface, keys);
    for (int32_t key : keys)
        FKeyed.Pin(key);
}

THeldLayerKeys::THeldLayerKeys(TDIBSurface& surface, const std::vector<int32_t>& keys) {
    if (surface.GetEmpty() || keys.empty()) return;
    FKeyed.Hold(surface, keys);
    for (int32_t key : keys)
        FKeyed.Pin(key);
}

void THeldLayerKeys::Place() {
    if (FPlaced) return;
    FPlaced = true;
    FKeyed.Place();
}

} // namespace vell
