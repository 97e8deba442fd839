#include "services/ImageCompare.h"

#include "raster/DIB.h"

#include <cstring>

namespace vell {

bool SameColorTable(TDIB& a, TDIB& b) {
    if (a.BitCount != b.BitCount) return false;
    if (a.BitCount > 8) return true; // no colour table to differ in
    const size_t entries = size_t(1) << a.BitCount;
    return std::memcmp(a.ColorTable.data(), b.ColorTable.data(), entries * sizeof(TRGBQuad)) == 0;
}

namespace {

bool InsideImage(TDIB& image, const TRect& r) {
    return r.Left >= 0 && r.Top >= 0 && r.Right <= image.Width && r.Bottom <= image.Height &&
           r.Left <= r.Right && r.Top <= r.Bottom;
}

// Pixel x of a row of 1 or 4 bits per pixel (leftmost pixel in the high bits).
uint8_t SubBytePixel(const uint8_t* row, int32_t x, int32_t bits) {
    const int32_t perByte = 8 / bits;
    const int32_t shift = (perByte - 1 - x % perByte) * bits;
    return static_cast<uint8_t>((row[x / perByte] >> shift) & ((1 << bits) - 1));
}

} // namespace

bool SameDIBRect(TDIB& a, const TRect& rectA, TDIB& b, const TRect& rectB) {
    if (a.BitCount != b.BitCount) return false;
    if (rectA.Width() != rectB.Width() || rectA.Height() != rectB.Height()) return false;
    // Pixels outside an image do not exist, so they cannot be the same.
    if (!InsideImage(a, rectA) || !InsideImage(b, rectB)) return false;
    const int32_t w = rectA.Width(), h = rectA.Height();
    if (w == 0 || h == 0) return true;
    const int32_t bits = a.BitCount;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* rowA = a.GetScanLineReadOnly(rectA.Top + y);
        const uint8_t* rowB = b.GetScanLineReadOnly(rectB.Top + y);
        if (bits >= 8) {
            const int64_t bytesPerPixel = bits / 8;
            if (std::memcmp(rowA + rectA.Left * bytesPerPixel, rowB + rectB.Left * bytesPerPixel,
                            static_cast<size_t>(w * bytesPerPixel)) != 0)
                return false;
        } else {
            // Exactly the pixels of the rectangles, whatever their alignment in the bytes.
            for (int32_t x = 0; x < w; ++x)
                if (SubBytePixel(rowA, rectA.Left + x, bits) != SubBytePixel(rowB, rectB.Left + x, bits))
                    return false;
        }
    }
    return true;
}

} // namespace vell
