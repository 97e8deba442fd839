#pragma once
// The layer on the clipboard as the clipboard commands put and take it: the picture as CF_DIB and the
// private block "VellumarDIBClipFormat" beside it. The block holds three parts, each a little-endian
// int32 length and its bytes: the picture as a BMP file (32 bits carry alpha in the top bytes), the
// copied shape as a 1-bit BMP file of the same size, and the layer's properties as INI text (section
// "Layer": TransColor as a colour value, Alpha, AlphaOn, Name, and for a picture of 8 bits or fewer
// TransIndex, the entry that shows transparent: two entries may share the key's colour).
//
// Unlike MakeLayerClipBlock (a whole layer, its alpha plane as the second part), the second part here
// is always a 1-bit mask; a block with anything else there is refused.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clipboard.h"
#include "raster/DIBSurface.h"

namespace vell {

struct TLayerClipContent {
    TLayerClipContent();
    std::unique_ptr<TDIBSurface> Image;
    // 1 bit, the image's size; empty when the block had no mask.
    std::unique_ptr<TDIBSurface> Mask;
    // A colour value $00BBGGRR, -1 for none.
    int32_t TransColor = -1;
    // The entry of an indexed Image that shows transparent; -1 where the block names none.
    int32_t TransIndex = -1;
    int32_t Opacity = 255;
    bool AlphaOn = false;
    std::string Name;

    // The key as a raw value of Image, -1 for none: the entry the block names where it names one that
    // Image has, else the value of TransColor.
    int32_t ImageKey() const;
};

// A part's length is a signed 32-bit number: longer parts are refused with a message (EWriteError).
void CheckClipPartSize(int64_t size);

// The clipboard items of a copied layer: CF_DIB (the picture) and the layer block. The mask must be a
// 1-bit image of the picture's size. The colour key keeps its lower 24 bits (negative: none);
// transIndex is the entry of an indexed image that shows transparent (-1 none, ignored deeper).
std::vector<TClipboardItem> MakeLayerClipItems(TDIB& image, TDIB& mask, int32_t transColor, int32_t opacity,
                                               bool alphaOn, const std::string& name, int32_t transIndex = -1);

// Reads a layer block. The image and mask are replaced; each property keeps content's value when its
// key is missing. A truncated or malformed block, or a mask that is not 1 bit of the image's size,
// raises EReadError with a message and leaves content as it was.
void ReadLayerClipBlock(const uint8_t* data, int64_t size, TLayerClipContent& content);

} // namespace vell
