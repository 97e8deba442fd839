#include "document/LayerKeys.h"

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/LayerOwnKey.h"
#include "raster/DIBSurface.h"

#include <algorithm>

namespace vell {

std::vector<int32_t> KeysShownBy(TCustomLayer& target, TCustomLayer& owner) {
    std::vector<int32_t> keys;
    auto add = [&keys](int32_t key) {
        if (key >= 0) keys.push_back(key);
    };
    add(TLayerOwnKey::Get(owner));
    if (&owner != &target) add(TLayerOwnKey::Get(target));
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

void KeepOpaquePixels(TDIBSurface& target, TDIBSurface& saved, const std::vector<int32_t>& keys,
                      const std::function<void(TDIBSurface&)>& change) {
    if (keys.empty() || target.GetEmpty() || target.Width != saved.Width || target.Height != saved.Height ||
        target.BitCount != saved.BitCount)
        return;
    TDIBSurface kept;
    kept.SetSwappable(false);
    kept.CopyFrom(saved);
    THeldLayerKeys held(kept, keys);
    change(kept);
    held.Place();
    std::vector<TKeyTest> tests;
    for (int32_t key : keys)
        tests.emplace_back(key, target.BitCount);
    auto keyed = [&tests](uint32_t pixel) {
        return std::any_of(tests.begin(), tests.end(), [pixel](const TKeyTest& t) { return t.Match(pixel); });
    };
    DispatchBits(target.BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int32_t y = 0; y < target.Height; ++y) {
            const uint8_t* before = saved.GetScanLineReadOnly(y);
            const uint8_t* apart = kept.GetScanLineReadOnly(y);
            uint8_t* row = target.GetScanLine(y);
            for (int32_t x = 0; x < target.Width; ++x)
                if (keyed(P::Get(row, x)) && !keyed(P::Get(before, x))) P::Set(row, x, P::Get(apart, x));
        }
    });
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
