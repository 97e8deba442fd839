#pragma once
// Transparency that rides on a key value (a raw pixel value: a palette index at 8 bits and below, the
// pixel word above), carried through a change of colour depth, palette or colours by which pixels are
// transparent rather than by the key's colour.
//
// Before the change, Hold marks the pixels of each image that equal a key and gives them the value of an
// opaque pixel beside them, so that the key's colour takes no part in a palette, a reduction or a dither.
// The change is then made by any means (a reduction of the images should keep Reserve() entries free).
// Afterwards Place gives every key a value that no opaque pixel of the images has (at indexed depths an
// entry of the shared colour table, coloured apart from every entry in use), writes it into the marked
// pixels and tells the new key. Where no value is free (every entry drawn: taking one would merge two
// drawn colours), the marked pixels go to the image's alpha plane (0 there) instead and the key becomes
// -1. So a pixel that was transparent stays transparent, an opaque one opaque, and the opaque pixels keep
// every entry of their depth.
#include <cstdint>
#include <memory>
#include <vector>

#include "raster/DIBChannelFormat.h"

namespace vell {

class TDIBSurface;

class TKeyedPixels {
public:
    TKeyedPixels();
    ~TKeyedPixels();
    TKeyedPixels(const TKeyedPixels&) = delete;
    TKeyedPixels& operator=(const TKeyedPixels&) = delete;

    // Marks the pixels of image equal to one of keys (raw values at the image's depth; below 0 ignored;
    // the first key a pixel equals wins) and fills them from opaque neighbours. Every image of one
    // object shares its keys by value: at indexed depths the images share one colour table.
    void Hold(TDIBSurface& image, const std::vector<int32_t>& keys);
    // Keeps oldKey (held before) at its own value through Place: opaque pixels that took it move to the
    // nearest other value (at indexed depths the entry nearest in colour, whose colour stays). For a key
    // that other images share (a frame's key seen by one of its layers), so that they stay as they are.
    void Pin(int32_t oldKey);
    // Whether any key was held (even one no pixel has).
    bool Any() const { return !FKeys.empty(); }
    // The number of distinct keys that some pixel has: the entries a reduction to an indexed depth keeps
    // free. (A key no pixel has takes a free value where there is one and is dropped where there is none:
    // nothing was transparent by it.)
    int32_t Reserve() const;
    // The highest index a reduction to depth may use: where keys are held, depth is indexed, the held
    // images (as Hold left them) have more colours than highestIndex + 1 and the reserved entries are
    // fewer than half of the entries left, highestIndex (held to the entries of depth) lowered by the
    // reserved entries; else highestIndex (the keys then find a free entry or the alpha plane).
    int32_t ReducedHighest(int32_t highestIndex, int32_t depth) const;
    // After the change: every held image is at the same depth (and, indexed, the same colour table).
    void Place();
    // The key after Place of a key given to Hold; -1 for none, and where its pixels went to the alpha plane.
    int32_t NewKey(int32_t oldKey) const;
    // Whether Place had to put some pixels into alpha planes.
    bool UsedAlpha() const { return FUsedAlpha; }

private:
    struct TKey {
        int32_t Old = -1;
        int32_t Color = 0; // $00BBGGRR of the old key
        int32_t New = -1;
        int64_t Pixels = 0;
        bool Pinned = false;
    };
    struct THeld {
        TDIBSurface* Image = nullptr;
        int32_t Width = 0, Height = 0;
        std::vector<uint8_t> Mask; // 0 opaque, else the key's slot + 1; empty: all opaque
    };
    static const uint8_t* MaskRow(const THeld& held, int32_t y);
    int32_t SlotOf(int32_t oldKey) const;
    bool AtMostColors(int64_t limit) const;
    void PlaceIndexed();
    void PlaceDeep();
    void WriteKeys();
    void ToAlpha(int32_t slot);
    std::vector<TKey> FKeys;
    std::vector<THeld> FHeld;
    bool FUsedAlpha = false;
};

// A colour value as near color as can be (color itself when free) that no entry of table marked in inUse
// (one flag per entry, entry except left out) has.
int32_t ColorApart(const TColorTable& table, const std::vector<char>& inUse, int32_t except, int32_t color);

// Converts image to depth as TDIBSurface::ChangeColorDepth does, keeping which pixels are transparent:
// key is a raw value of the image (-1 none) and the result the key at the new depth; -1 with the
// transparent pixels in the alpha plane where no key value is free.
int32_t ChangeColorDepthKeyed(TDIBSurface& image, int32_t method, int32_t depth, int32_t highestIndex,
                              bool dither, int32_t key);

} // namespace vell
