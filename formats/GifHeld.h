#pragma once
// What a GIF's frames cost once composed into a document: the depth the document takes and the pixel
// memory the load holds, known from the frames' descriptors, tables and pixels before any is composed.
#include <cstdint>

namespace vell {

class TGIFImage;
class TGIFSubImage;

// The paletted depth a frame's colour table asks for: 1, 4 or 8.
int32_t GifOwnDepth(TGIFSubImage& frame);
// The depth every frame of a document composed from image takes: the deepest any frame's table asks for.
int32_t GifDocumentDepth(TGIFImage& image);
// The depth the frames of image come at once composed, never less: each frame holds the entries it
// shows (its transparent one aside), a transparent place where it has a transparent colour, and, where it
// leaves parts uncovered or has a transparent colour, the colours the picture may show below it,
// transparent among them. With readPixels the frames' pixels are read, one at a time, for the entries
// they show (a frame of more than 16M pixels still counts all of them), and nothing is composed; without,
// every entry of each table counts, and a frame that shows pixels past its table (drawn black, each index
// in a place of its own) may still need more places.
int32_t GifHeldDepth(TGIFImage& image, bool readPixels);
// The memory a load of frames frames on a screen of width x height at depth holds: each frame as a
// document keeps it (its picture of the screen, its selection mask, its objects, the record of its coded
// pixels) and as the file read holds it until the load ends; and composing: the indexes of the frame drawn (frameArea: the most pixels
// a frame has on the screen), and for an animation the composer's picture of the screen (4 bytes a pixel)
// that carries what one frame leaves to the next, the indexes of the frame before that may stand for it,
// and, where a frame restores what lay under it (restores), that. The file's bytes come on top.
int64_t GifHeldBytes(int64_t width, int64_t height, int64_t frames, int32_t depth, int64_t frameArea = 0,
                     bool restores = false);

} // namespace vell
