#pragma once
// The variable-length LZW coding of GIF image data.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vell {

class TStream;

// The rows of a frame in the order they are stored: top to bottom, or the four interlace passes
// (every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1).
std::vector<int32_t> GIFRowOrder(int32_t height, bool interlaced);

struct TGIFLzwDecodeResult {
    // Decoding wanted another code after the data ran out.
    bool RanOut = false;
    // ... and not a single unread bit was left.
    bool NoBitsLeft = false;
};

// Decodes the joined data sub-blocks into width x height index bytes (rows top to bottom). Pixels the
// data does not reach keep their value. Ends at the end-of-information code, one code after the last
// pixel, or when the data runs out. A code beyond the next free table entry (or a string code with no
// string before it) raises GIFException "Invalid LZW code".
TGIFLzwDecodeResult GIFLzwDecode(const uint8_t* data, size_t size, int32_t minCodeSize, uint8_t* pixels,
                                 int32_t width, int32_t height, bool interlaced);

// Writes the minimum code size byte, the LZW data in sub-blocks and the block terminator. A pixel not
// below colorLimit raises GIFException "Color not in color table".
void GIFLzwEncode(TStream& stream, const uint8_t* pixels, int32_t width, int32_t height, bool interlaced,
                  int32_t minCodeSize, int32_t colorLimit);

} // namespace vell
