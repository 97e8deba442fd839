/*
 * Decides which raw pixel values of a layer show transparent and protects them while its pixels
 * change. KeysShownBy gathers the keys, and the other functions take its list or build on it. For
 * a change in place, THeldLayerKeys marks the key pixels first and Place puts them back
 * afterwards. Where the change or drawing is already done, KeepOpaquePixels and
 * KeepDrawnPixelsOpaque move opaque pixels off the key values. Keys are raw values, so a list fits
 * only surfaces of the depth it was gathered for.
 */
#include "document/LayerKeys.h"

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/LayerOwnKey.h"
#include "raster/DIBSurface.h"

#include <algorithm>

namespace vell {

// The order is a rule: owner's key, then target's, then the frame's, as KeyShownBy and UniteKeys
// take the first. Missing keys are left out, so the first may be the frame's. Equal keys are not
// merged: an own key 5 and a frame key 5 give 5 twice.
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

// With useAlpha but a plane missing on either surface, the keys still decide, one pass for each.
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

namespace {

// Whether a pixel value of a surface of this depth equals one of the keys.
auto KeysTest(const std::vector<int32_t>& keys, int32_t bitCount) {
    std::vector<TKeyTest> tests;
    for (int32_t key : keys)
        tests.emplace_back(key, bitCount);
    // The tests move into the returned function, so it stays usable after the list of keys is
    // gone.
    return [tests = std::move(tests)](uint32_t pixel) {
        return std::any_of(tests.begin(), tests.end(), [pixel](const TKeyTest& t) { return t.Match(pixel); });
    };
}

} // namespace

// Runs change a second time, on a copy of saved, so change must give the same result on each run.
// Surfaces that differ in size or depth are left alone, since the pixels are compared one to one.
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
    const auto keyed = KeysTest(keys, target.BitCount);
    DispatchBits(target.BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int32_t y = 0; y < target.Height; ++y) {
            const uint8_t* before = saved.GetScanLineReadOnly(y);
            const uint8_t* apart = kept.GetScanLineReadOnly(y);
            uint8_t* row = target.GetScanLine(y);
            // Only a pixel that became a key is replaced. With key 0, a pixel that went from 3 to
            // 0 takes the value from kept, while one that was 0 before stays as the change left
            // it.
            for (int32_t x = 0; x < target.Width; ++x)
                if (keyed(P::Get(row, x)) && !keyed(P::Get(before, x))) P::Set(row, x, P::Get(apart, x));
        }
    });
}

void KeepDrawnPixelsOpaque(TDIBSurface& target, TDIBSurface& image, int32_t imageKey,
                           const std::vector<int32_t>& keys) {
    if (keys.empty() || target.GetEmpty() || image.GetEmpty()) return;
    const auto keyed = KeysTest(keys, target.BitCount);
    // The value a keyed one moves to: indexed, the entry nearest in colour that no key has (none: it
    // stays); deeper, the lowest bit of blue, then of green and red, flipped.
    std::vector<int64_t> apart;
    // Worked out once per entry and not per pixel. Distance is the sum of squared colour
    // differences: for a black key, (0,5,5) at 50 beats (10,0,0) at 100. On a tie the lower entry
    // wins, as only a smaller distance replaces the best.
    if (target.BitCount <= 8) {
        const int32_t count = 1 << target.BitCount;
        apart.assign(size_t(count), -1);
        for (int32_t i = 0; i < count; ++i) {
            if (!keyed(uint32_t(i))) continue;
            const TRGBQuad& k = target.ColorTable[size_t(i)];
            int64_t best = -1;
            for (int32_t j = 0; j < count; ++j) {
                if (keyed(uint32_t(j))) continue;
                const TRGBQuad& e = target.ColorTable[size_t(j)];
                const int64_t dr = e.rgbRed - k.rgbRed, dg = e.rgbGreen - k.rgbGreen, db = e.rgbBlue - k.rgbBlue;
                const int64_t d = dr * dr + dg * dg + db * db;
                if (best < 0 || d < best) best = d, apart[size_t(i)] = j;
            }
        }
    }
    auto away = [&](uint32_t value) -> uint32_t {
        if (!apart.empty()) return apart[value] >= 0 ? uint32_t(apart[value]) : value;
        // The first flip that gives no key wins. At 24 bits with keys 0x000000 and 0x000001, a
        // pixel of 0 cannot become 1 and becomes 0x000100.
        for (uint32_t bit : {0x1u, 0x100u, 0x10000u, 0x20u})
            if (!keyed(value ^ bit)) return value ^ bit;
        return value;
    };
    // imageKey is a raw value of image, so it is tested at image's depth, not at target's. Where
    // it matches, nothing was drawn and a key value in target is its own transparent pixel, which
    // must stay.
    const TKeyTest skipped(imageKey, image.BitCount);
    const int32_t width = std::min(target.Width, image.Width), height = std::min(target.Height, image.Height);
    DispatchBits(target.BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = target.GetScanLine(y);
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t v = P::Get(row, x);
                if (keyed(v) && !skipped.Match(image.GetPixel(x, y))) P::Set(row, x, away(v));
            }
        }
    });
}

void UniteKeys(TDIBSurface& s, const std::vector<int32_t>& keys) {
    if (keys.size() < 2 || s.GetEmpty()) return;
    std::vector<TKeyTest> others;
    // Keys equal to the first are dropped, so a list such as 5, 5 ends without a pass over the
    // pixels. With 5, 9 every 9 becomes 5.
    for (size_t i = 1; i < keys.size(); ++i)
        if (keys[i] != keys.front()) others.emplace_back(keys[i], s.BitCount);
    if (others.empty()) return;
    const uint32_t first = static_cast<uint32_t>(keys.front());
    DispatchBits(s.BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int32_t y = 0; y < s.Height; ++y) {
            uint8_t* row = s.GetScanLine(y);
            for (int32_t x = 0; x < s.Width; ++x) {
                const uint32_t v = P::Get(row, x);
                if (std::any_of(others.begin(), others.end(), [v](const TKeyTest& t) { return t.Match(v); }))
                    P::Set(row, x, first);
            }
        }
    });
}

// Two tests are enough: with the layer as its own owner, KeysShownBy gives at most its key and the
// frame's. Without a surface both stay inactive and Match is not to be relied on for keys.
TShownKeyTest::TShownKeyTest(TCustomLayer& layer) {
    TDIBSurface* surface = layer.GetSurface();
    if (surface == nullptr || surface->GetEmpty()) return;
    const std::vector<int32_t> keys = KeysShownBy(layer, layer);
    if (!keys.empty()) FFirst = TKeyTest(keys[0], surface->BitCount);
    if (keys.size() > 1) FSecond = TKeyTest(keys[1], surface->BitCount);
}

// The key pixels change as soon as this returns, so copies that need the old values must be taken
// before. With an empty surface or no keys, nothing is held.
THeldLayerKeys::THeldLayerKeys(TCustomLayer& target, TCustomLayer& owner) {
    TDIBSurface* surface = target.GetSurface();
    if (surface == nullptr || surface->GetEmpty()) return;
    const std::vector<int32_t> keys = KeysShownBy(target, owner);
    if (keys.empty()) return;
    FKeyed.Hold(*surface, keys);
    for (int32_t key : keys)
        FKeyed.Pin(key);
}

// Place takes no surface and works on the one given here, which must therefore still exist when it
// is called. The keys must be raw values of that surface's depth.
THeldLayerKeys::THeldLayerKeys(TDIBSurface& surface, const std::vector<int32_t>& keys) {
    if (surface.GetEmpty() || keys.empty()) return;
    FKeyed.Hold(surface, keys);
    for (int32_t key : keys)
        FKeyed.Pin(key);
}

// The flag makes a second call do nothing, so pixels changed after the first are not overwritten.
void THeldLayerKeys::Place() {
    if (FPlaced) return;
    FPlaced = true;
    FKeyed.Place();
}

} // namespace vell
