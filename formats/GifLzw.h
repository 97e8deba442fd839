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
    // Every pixel was decoded and the code after the last one is the end-of-information code: the data
    // is a whole coding of the frame, as the writer itself would end it.
    bool Complete = false;
    // Every pixel of the frame got its value from the data.
    bool Filled = false;
    // The data goes on with pixels past the frame's last: the last string reaches past it, or the code
    // after the last pixel (or after a clear code there) is neither the end nor a clear code (zero bits
    // that only fill the last byte do not count).
    bool Superfluous = false;
    // The bytes of the data the codes took, up to the byte that holds the last bit of the code that ended
    // the decode (the end-of-information code, or the code read after the last pixel); all of it when the
    // data ran out first.
    size_t Used = 0;
};

// A part of a frame, in the frame's own coordinates, inside 0, 0, width, height.
struct TGIFDecodeClip {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};

// Decodes the joined data sub-blocks into width x height index bytes (rows top to bottom); with a clip
// only that part is kept, as clip width x clip height bytes. Pixels the data does not reach get fill.
// Ends at the end-of-information code, one code after the last pixel, or when the data runs out. A
// code beyond the next free table entry (or a string code with no string before it) raises
// GIFException "Invalid LZW code"; the pixels are then undefined.
TGIFLzwDecodeResult GIFLzwDecode(const uint8_t* data, size_t size, int32_t minCodeSize, uint8_t* pixels,
                                 int32_t width, int32_t height, bool interlaced, uint8_t fill,
                                 const TGIFDecodeClip* clip = nullptr);

// Walks the codes as GIFLzwDecode of the whole frame would, with the same result and the same errors,
// without making any pixel.
TGIFLzwDecodeResult GIFLzwCheck(const uint8_t* data, size_t size, int32_t minCodeSize, int32_t width,
                                int32_t height);
// Whether the data is a complete coding (TGIFLzwDecodeResult::Complete) of exactly the width x height
// index bytes at pixels; damaged data is not one. scratch: decoding room for interlaced frames.
bool GIFLzwCodes(const uint8_t* data, size_t size, int32_t minCodeSize, const uint8_t* pixels, int32_t width,
                 int32_t height, bool interlaced, std::vector<uint8_t>& scratch);

// Writes the minimum code size byte, the LZW data in sub-blocks and the block terminator. A pixel not
// below colorLimit raises GIFException "Color not in color table".
void GIFLzwEncode(TStream& stream, const uint8_t* pixels, int32_t width, int32_t height, bool interlaced,
                  int32_t minCodeSize, int32_t colorLimit);

} // namespace vell
