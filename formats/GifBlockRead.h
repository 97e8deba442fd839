#pragma once
// What the GIF codec's own files share to read and write blocks: byte helpers, the walk over data
// sub-blocks and the checks that tell a damaged length byte from a block of another length. Not for use
// outside the codec (GifImage.cpp, GifBlockWalk.cpp, GifFrameDecode.cpp).
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/GifImage.h"
#include "formats/GifLzw.h"

namespace vell {

class TStream;

namespace gifio {

// One byte, -1 at the end of the stream.
int32_t ReadByte(TStream& stream);
// The next byte, the position kept; -1 at the end.
int32_t PeekByte(TStream& stream);
// A fixed-size part; short: "Premature end of data".
void ReadFixed(TStream& stream, void* buffer, int64_t count);

inline uint16_t U16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Data sub-blocks up to the terminator; short: "Premature end of data".
std::vector<std::vector<uint8_t>> ReadSubBlocks(TStream& stream);
// The same sub-blocks written back, with their terminator.
void WriteSubBlocks(TStream& stream, const std::vector<std::vector<uint8_t>>& blocks);

// Whether the bytes at pos read as the start of a block of the file: an image descriptor followed by its
// table and a code size, an extension of a known label with the length its kind always has, or the
// trailer as the file's last byte. The stream's position is kept.
bool BlockStartsAt(TStream& stream, int64_t pos);

// Whether the sub-blocks whose first length byte stands at pos end in the stream and what follows them
// may be the next block (the end of the stream, a zero byte, an introducer, a separator or the trailer):
// 1 so, 0 when something else follows, -1 when the stream ends first. A length byte that takes in the
// blocks after it seldom leaves such a chain. The stream's position is kept.
int32_t ChainCheck(TStream& stream, int64_t pos);

// The length byte at pos of a block whose kind has usual bytes there (a fixed field, an identifier)
// gives another length: what the file's writer chose, unless, read with the usual length, the block ends
// and the next block starts inside the bytes the length byte gives, or as declared the sub-blocks end in
// something that is no block. Then the length byte was damaged and takes in the blocks after it: raises
// "LengthRunsOn". The stream's position is kept.
void CheckLength(TStream& stream, int64_t pos, int32_t usual);

// Indexes of a frame, size bytes of fill; fresh memory is mapped in one call rather than a fault a page.
void FillIndexes(std::vector<uint8_t>& indexes, size_t size, uint8_t fill);

template <typename T> TGIFExtensionFactory Factory() {
    return [](TGIFSubImage* frame) -> std::unique_ptr<TGIFExtension> { return std::make_unique<T>(frame); };
}

} // namespace gifio

struct TGIFSubImage::TDeferredPixels {
    // The frame's data at its size in the file (before any clip).
    std::shared_ptr<TGIFCodedPixels> Coded;
    bool Whole = true;
    TGIFDecodeClip Clip{};
    uint8_t Fill = 0;
};

} // namespace vell
