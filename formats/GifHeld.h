#pragma once
// What a GIF's frames cost once composed into a document: the depth the document takes and the pixel
// memory the load holds, known from the frames' descriptors and tables before any pixel is decoded.
#include <cstdint>

namespace vell {

class TGIFImage;
class TGIFSubImage;

// The paletted depth a frame's colour table asks for: 1, 4 or 8.
int32_t GifOwnDepth(TGIFSubImage& frame);
// The depth every frame of a document composed from image takes: the deepest any frame's table asks for.
int32_t GifDocumentDepth(TGIFImage& image);
// The pixel memory a load of frames frames on a screen of width x height at depth holds: a picture of the
// screen and a selection mask for each frame, and, for an animation, the composer's picture of the
// screen (4 bytes a pixel) that carries what one frame leaves to the next.
int64_t GifHeldBytes(int64_t width, int64_t height, int64_t frames, int32_t depth);

} // namespace vell
