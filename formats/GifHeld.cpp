#include "formats/GifHeld.h"

#include <algorithm>

#include "formats/GifImage.h"
#include "raster/DIBSharedImage.h"

namespace vell {

int32_t GifOwnDepth(TGIFSubImage& frame) {
    const int32_t bits = frame.ActiveColorMap().IndexBits();
    return bits <= 1 ? 1 : bits <= 4 ? 4 : 8;
}

int32_t GifDocumentDepth(TGIFImage& image) {
    int32_t depth = 1;
    for (int32_t i = 0; i < image.Images.Count(); ++i)
        depth = std::max(depth, GifOwnDepth(*image.Images.Items(i)));
    return depth;
}

int64_t GifHeldBytes(int64_t width, int64_t height, int64_t frames, int32_t depth) {
    const int64_t frame = (DIBWidthBytes(width, depth) + DIBWidthBytes(width, 1)) * height;
    return frames * frame + (frames > 1 ? width * height * 4 : 0);
}

} // namespace vell
