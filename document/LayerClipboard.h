#pragma once
// The private layer block "VellumarDIBClipFormat": three parts, each a little-endian int32 length and
// its bytes: the image as a BMP file (32 bits carry alpha in the top bytes), the alpha image as a BMP
// file, and the layer's properties as INI text (section "Layer": TransColor as a colour value, Alpha,
// AlphaOn, Name). Blocks come from other processes and are checked before use.
#include <cstdint>
#include <string>
#include <vector>

namespace vell {

class TCustomLayer;

struct TLayerClipParts {
    const uint8_t* Image = nullptr;
    int64_t ImageSize = 0;
    const uint8_t* AlphaImage = nullptr;
    int64_t AlphaSize = 0;
    const uint8_t* Properties = nullptr;
    int64_t PropertiesSize = 0;
};

// Splits a block into its parts; false when a length is negative or runs past the block's end.
bool SplitLayerClipBlock(const uint8_t* data, int64_t size, TLayerClipParts& parts);
// The block for a layer: its image (merged into 32 bits when alpha is in effect), its alpha plane (an
// empty part without one) and its properties.
std::vector<uint8_t> MakeLayerClipBlock(TCustomLayer& layer);

} // namespace vell
