#pragma once
// What a document's frame holds in memory, for the readers that count a file's frames before making any
// (the load allowance): the figure a refusal advises must open the file and be about what it then takes.
#include <cstdint>

#include "raster/DIBSharedImage.h"

namespace vell {

// What every frame holds beside its pixels: the frame, its layer stack with its layer, composite and
// selection layers, their surfaces and images with their colour tables and headers, and the heap's
// keeping of them (about 9.5 KiB with a full colour table, measured on a long animation).
constexpr int64_t FrameObjectBytes = int64_t(10) << 10;

// A frame of one layer of width x height at depth whose composite shares the layer's pixels: its
// picture, its selection mask and its objects.
inline int64_t FrameHeldBytes(int64_t width, int64_t height, int32_t depth) {
    return (DIBWidthBytes(width, depth) + DIBWidthBytes(width, 1)) * height + FrameObjectBytes;
}

// What a frame that shows the picture of another one holds beside its mask: the objects above but the
// picture's own surface and image (about 6.4 KiB, measured on a cursor of steps that share one icon).
constexpr int64_t SharingFrameObjectBytes = int64_t(13) << 9;

// A frame that shows the picture of another one: its selection mask and its objects.
inline int64_t SharingFrameHeldBytes(int64_t width, int64_t height) {
    return DIBWidthBytes(width, 1) * height + SharingFrameObjectBytes;
}

} // namespace vell
