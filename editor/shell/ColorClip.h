#pragma once
// Colours on their way out of and into the palette window: the editor's own clipboard block of colour
// values, the colour text other programs read ("#rrggbb", one line per colour), and the default
// palette file kept between runs.
#include "raster/DIBChannelFormat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vell {

// Colour values are $00BBGGRR.
// A 32-bit count, then the colours, little-endian.
std::vector<uint8_t> MakeRGBClipBlock(const std::vector<int32_t>& colors);
// Never more colours than the block holds; a negative count reads as none.
std::vector<int32_t> ReadRGBClipBlock(const std::vector<uint8_t>& data);
// "#rrggbb" lines joined by CR LF, no line break after the last.
std::string MakeColorText(const std::vector<int32_t>& colors);

// The default palette (JASC-PAL text). Returns how many entries it supplied (0 to maxCount) into
// colors: nothing without a "JASC-PAL" line or with a count below 1; a short file supplies the entries
// it has. Never raises: a file that cannot be read supplies nothing.
int32_t ReadDefaultPalette(const std::string& fileName, int32_t maxCount, TColorTable& colors);
// All 256 entries, written through a temporary file; raises on failure with the old file intact.
void WriteDefaultPalette(const std::string& fileName, const TColorTable& colors);

} // namespace vell
