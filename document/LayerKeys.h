#pragma once
// The pixels of one layer that are transparent by a key, held through a change of that layer's pixels in
// place (negative, greyscale, colour adjustment, effects): the layer's own transparent colour and its
// frame's, which the composite shows transparent where the layer has it. The change then cannot turn a
// transparent pixel opaque, nor give an opaque one a key's value, and the keys keep their values (the
// frame's key is every layer's, and a history step of the layer's pixels gives the picture back whole).
#include <cstdint>
#include <functional>
#include <vector>

#include "raster/KeyedPixels.h"
#include "raster/PixelAccess.h"

namespace vell {

class TCustomLayer;
class TDIBSurface;

// The keys that rule which pixels of target show transparent: those of owner (the layer a float lies
// over, else target itself) and of the frame target belongs to. Raw values; none below 0.
std::vector<int32_t> KeysShownBy(TCustomLayer& target, TCustomLayer& owner);
// Those of layer and its frame, and rulesKey (the key a float's owner gives it; below 0 none).
std::vector<int32_t> KeysShownBy(TCustomLayer& layer, int32_t rulesKey);

// The value a pixel of layer takes to show transparent (what a command that clears or uncovers writes):
// its own key, else its frame's; -1 for none. Which pixels show transparent is asked of KeysShownBy or
// TShownKeyTest: the composite shows each of those keys transparent (lower layers through the layer's own,
// the frame through its frame's, its ground under the bottom layer), and every command holds them.
int32_t KeyShownBy(TCustomLayer& layer);

// Gives the pixels of target that were transparent in saved (its copy from before a change) their old
// values back: by alpha with useAlpha (RestoreTransparentPixels), else by each of keys (KeysShownBy).
void RestoreShownTransparentPixels(TDIBSurface& target, TDIBSurface& saved, bool useAlpha,
                                   const std::vector<int32_t>& keys);

// After a change of target from saved (its pixels before) that moves transparent pixels with the rest (a
// colour adjustment without Preserve Transparency): the pixels that were opaque and took the value of
// one of keys take theirs from the same change made with the keys held apart (THeldLayerKeys), which
// moves them to the nearest other value. change makes the change on the surface it is given. No opaque
// pixel turns transparent; nothing is done without keys.
void KeepOpaquePixels(TDIBSurface& target, TDIBSurface& saved, const std::vector<int32_t>& keys,
                      const std::function<void(TDIBSurface&)>& change);

// After image was drawn into target at 0, 0 (image pixels equal to imageKey skipped; -1 none): each
// pixel image drew that took the value of one of keys (raw values of target) moves to the nearest value
// none of them has (at indexed depths the entry nearest in colour, deeper a neighbouring value), so that a
// pasted colour equal to a key of what it lands on stays shown. Nothing is done without keys.
void KeepDrawnPixelsOpaque(TDIBSurface& target, TDIBSurface& image, int32_t imageKey,
                           const std::vector<int32_t>& keys);

// The pixels of s equal to one of keys (raw values) take the first, where one key must stand for all: a
// copy or a block that carries one key.
void UniteKeys(TDIBSurface& s, const std::vector<int32_t>& keys);

// Whether a raw pixel of a layer shows transparent by a key: the layer's own or its frame's. Inactive
// when default made, or when neither has a key.
class TShownKeyTest {
public:
    TShownKeyTest() = default;
    explicit TShownKeyTest(TCustomLayer& layer);
    bool Active() const { return FFirst.Active || FSecond.Active; }
    bool Match(uint32_t pixel) const { return FFirst.Match(pixel) || FSecond.Match(pixel); }

private:
    TKeyTest FFirst{-1, 0};
    TKeyTest FSecond{-1, 0};
};

class THeldLayerKeys {
public:
    // Marks the key pixels of target's surface and fills them from opaque neighbours.
    THeldLayerKeys(TCustomLayer& target, TCustomLayer& owner);
    explicit THeldLayerKeys(TCustomLayer& layer) : THeldLayerKeys(layer, layer) {}
    // The same for a surface standing for target's pixels (a copy a dialog works on).
    THeldLayerKeys(TDIBSurface& surface, const std::vector<int32_t>& keys);
    THeldLayerKeys(const THeldLayerKeys&) = delete;
    THeldLayerKeys& operator=(const THeldLayerKeys&) = delete;
    // After the change: the marked pixels take their keys again, and opaque pixels that took a key's
    // value move to the nearest other value.
    void Place();

private:
    TKeyedPixels FKeyed;
    bool FPlaced = false;
};

} // namespace vell
