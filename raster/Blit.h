#pragma once
// Plain-code stand-ins for the device blits the raster core leans on (raster operations on a
// surface's own pixels, nearest-neighbour stretching), the stipple patterns of the low-depth
// opacity blit, and the tiling helpers.
#include <cstdint>

#include "platform/Geometry.h"

namespace vell {

class TDIB;

// Raster operations (the usual device codes), applied to raw pixel values.
constexpr uint32_t RopSrcCopy = 0x00CC0020;
constexpr uint32_t RopSrcPaint = 0x00EE0086;
constexpr uint32_t RopSrcAnd = 0x008800C6;
constexpr uint32_t RopSrcInvert = 0x00660046;
constexpr uint32_t RopSrcErase = 0x00440328;
constexpr uint32_t RopNotSrcCopy = 0x00330008;
constexpr uint32_t RopNotSrcErase = 0x001100A6;
constexpr uint32_t RopDstInvert = 0x00550009;
constexpr uint32_t RopBlackness = 0x00000042;
constexpr uint32_t RopWhiteness = 0x00FF0062;

// Ordered-dither matrix of the stipple patterns: pattern k has a dot where the entry is at most k.
inline constexpr uint8_t StippleMatrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Level 0..15 stipple: true where pattern `level` has a dot at (x mod 4, y mod 4).
inline bool StippleDot(int32_t level, int64_t x, int64_t y) {
    return StippleMatrix[y & 3][x & 3] <= level;
}

// Nearest-neighbour stretch of sourceRect of source onto destRect of dest with a raster operation.
// A negative destination extent mirrors from the far edge (x = right - 1, width = left - right).
// Clipped to dest's bounds only. Same bit count and format copy raw values; otherwise colours are
// converted (the nearest colour-table entry at 8 bits and below).
void StretchBltDIB(TDIB& dest, int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight,
                   TDIB& source, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
                   uint32_t rop = RopSrcCopy);
// 1:1 form.
void BitBltDIB(TDIB& dest, int32_t destX, int32_t destY, int32_t width, int32_t height, TDIB& source,
               int32_t srcX, int32_t srcY, uint32_t rop = RopSrcCopy);

// Tiles pattern over rect of dest; the pattern is fixed to dest's origin.
void TileCopyRect(TDIB& pattern, TDIB& dest, const TRect& rect);
// Tiles tile over rect (phase: rect's top-left modulo the tile size) onto dc at an offset, pieces cut
// at maxX, maxY.
void TileDIBToDC(TDIB& tile, TDIB& dc, int32_t offsetX, int32_t offsetY, int32_t maxX, int32_t maxY,
                 const TRect& rect);

} // namespace vell
