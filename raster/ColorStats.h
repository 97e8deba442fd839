#pragma once
// Colour statistics beside the TDIBSurface members: counting against a caller's marking table (so
// that the frames of one image count together), palette comparison and index exchange.
#include <cstdint>
#include <vector>

#include "raster/DIBChannelFormat.h"

namespace vell {

class TDIB;

using TDynamicRGBQuadArray = std::vector<TRGBQuad>;
using TDynamicByteArray = std::vector<uint8_t>;

// Sizes of the zeroed marking tables the caller supplies.
constexpr int32_t NewColorsTable4Size = 16;
constexpr int32_t NewColorsTable8Size = 256;
constexpr int32_t NewColorsTable16Size = 65536;
constexpr int32_t NewColorsTable24Size = 2097152; // one bit per 24-bit colour

// Colours of image not yet marked in table; they are counted and marked. The image must have the
// function's bit count (any other counts nothing; CountNewColors4 takes 1-bit images as well). 32 bits
// ignores the top byte and uses the 24-bit table.
int32_t CountNewColors4(TDIB& image, uint8_t* table);
int32_t CountNewColors8(TDIB& image, uint8_t* table);
int32_t CountNewColors16(TDIB& image, uint8_t* table);
int32_t CountNewColors24(TDIB& image, uint8_t* table);
int32_t CountNewColors32(TDIB& image, uint8_t* table);

// True when a is deeper than 8 bits or the first 2^depth colour-table entries are equal.
bool SamePalette(const TDIB& a, const TDIB& b);
// Exchanges two palette indices in every pixel of a 1-, 4- or 8-bit image (padding included).
// Equal indices, or one outside the depth's range, change nothing.
void SwapPixelIndices(TDIB& image, int32_t indexA, int32_t indexB);

} // namespace vell
