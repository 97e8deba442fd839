/*
 * Builds 1-bit masks from a key value and finds the box in which two pictures differ, comparing
 * raw pixel values row by row.
 */
#include "raster/Mask.h"

#include "raster/DIB.h"
#include "raster/DIBSurface.h"
#include "raster/PixelAccess.h"

namespace vell {

// Inside the clipped rectangle both 0 and 1 are written, so old mask bits there are replaced; bits
// outside it stay.
void MakeKeyMask(TDIB& source, TDIB& mask, const TRect& rect, int32_t key, bool markKey) {
    TRect r;
    // Clipping to both pictures keeps the row arithmetic below in bounds: columns 0 to 100 over an
    // 80 wide source and a 64 wide mask become 0 to 64.
    if (mask.BitCount != 1 || !IntersectRect(r, rect, Rect(0, 0, source.Width, source.Height)) ||
        !IntersectRect(r, r, Rect(0, 0, mask.Width, mask.Height)))
        return;
    TKeyTest k(key, source.BitCount);
    uint8_t* mTop = mask.GetTopPBits();
    const uint8_t* sTop = source.GetTopPBitsReadOnly();
    DispatchBits(source.BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int32_t y = r.Top; y < r.Bottom; ++y) {
            const uint8_t* s = sTop + int64_t(y) * source.NextLine;
            uint8_t* m = mTop + int64_t(y) * mask.NextLine;
            for (int32_t x = r.Left; x < r.Right; ++x)
                TPix1::Set(m, x, k.Match(P::Get(s, x)) == markKey ? 1 : 0);
        }
    });
}

void MakeOpaqueMask(TDIB& source, TDIB& mask, int32_t key) {
    if (&source == &mask) return;
    SetDIBSize(mask, source.Width, source.Height, 1);
    mask.ColorTable[0] = MakeRGBQuad(0, 0, 0);
    mask.ColorTable[1] = MakeRGBQuad(255, 255, 255);
    mask.UpdatePalette();
    // With markKey false, pixels matching the key get 0 (black) and the others 1 (white).
    MakeKeyMask(source, mask, Rect(0, 0, source.Width, source.Height), key, false);
}

TRect GetDifferenceBounds(TDIB& a, TDIB& b, int32_t keyA, int32_t keyB) {
    TRect bounds = Rect(0, 0, a.Width, a.Height);
    if (a.GetEmpty()) return {};
    // Raw values compare only at equal size and depth; otherwise all of a counts as changed.
    if (b.Width != a.Width || b.Height != a.Height || b.BitCount != a.BitCount) return bounds;
    TKeyTest ka(keyA, a.BitCount), kb(keyB, b.BitCount);
    const uint8_t* aTop = a.GetTopPBitsReadOnly();
    const uint8_t* bTop = b.GetTopPBitsReadOnly();
    TRect result;
    DispatchBits(a.BitCount, [&](auto pix) {
        using P = decltype(pix);
        result = BoundingBox(bounds, [&](int32_t x, int32_t y) {
            uint32_t pa = P::Get(aTop + int64_t(y) * a.NextLine, x);
            uint32_t pb = P::Get(bTop + int64_t(y) * b.NextLine, x);
            bool ta = ka.Match(pa), tb = kb.Match(pb);
            // Two transparent pixels count as equal whatever their values: with keys 5 and 9, a 5
            // in a matches a 9 in b. Colour tables are not compared.
            return ta != tb || (!ta && pa != pb);
        });
    });
    return result;
}

} // namespace vell
