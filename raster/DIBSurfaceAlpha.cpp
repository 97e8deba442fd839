// The alpha plane, 32-bit alpha bytes, mask growth and shrinking, bounds searches.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Stream.h"
#include "raster/Blit.h"
#include "raster/DIBBmp.h"
#include "raster/DIBSurface.h"
#include "raster/PixelAccess.h"

namespace vell {

namespace {

// When this holds, one pixel position addresses matching places in both, and a column is also a
// byte offset in the plane.
bool IsPlaneOf(const TDIB& image, const TDIB& surface) {
    return image.BitCount == 8 && image.Width == surface.Width && image.Height == surface.Height;
}

// Copies w bytes of each of h rows.
void CopyRows(TDIB& dest, int64_t dx, int64_t dy, TDIB& source, int64_t sx, int64_t sy, int64_t w,
              int64_t h) {
    // Nothing is clipped here: callers must have limited the area to both images. The columns dx
    // and sx are byte offsets, which equal pixels only at 8 bits.
    uint8_t* d = dest.GetTopPBits();
    const uint8_t* s = source.GetTopPBitsReadOnly();
    for (int64_t j = 0; j < h; ++j)
        std::memcpy(d + (dy + j) * dest.NextLine + dx, s + (sy + j) * source.NextLine + sx,
                    static_cast<size_t>(w));
}

// A grid of bit rows, 64 pixels a word, pixel 0 in the top bit of word 0, so that shifting a row
// along the image is a shift of a big-endian bit string. Bits beyond W are kept 0.
struct TBitGrid {
    int64_t W = 0;
    int64_t H = 0;
    // Words per row, rounded up: a width of 100 needs 2.
    int64_t NW = 0;
    std::vector<uint64_t> Bits;

    TBitGrid(int64_t w, int64_t h) : W(w), H(h), NW((w + 63) / 64), Bits(size_t(NW * h), 0) {}
    uint64_t* Row(int64_t y) { return Bits.data() + y * NW; }
    const uint64_t* Row(int64_t y) const { return Bits.data() + y * NW; }
    // Clears the bits beyond W in the last word of a row.
    void Trim(uint64_t* row) const {
        // For W = 100 the last word holds 36 pixels, so the mask is shifted by 28. The test also
        // avoids a shift by 64, which is undefined, when the row fills its words exactly.
        if (W % 64) row[NW - 1] &= ~uint64_t(0) << (64 - W % 64);
    }
};

// Row bytes (MSB-first pixels) of width pixels into words.
void LoadBits(const uint8_t* src, int64_t width, uint64_t* dst, int64_t nw) {
    int64_t bytes = (width + 7) / 8;
    for (int64_t k = 0; k < nw; ++k) {
        // Starts at zero so that words reaching past the row's bytes are filled with 0 instead of
        // reading beyond them.
        uint8_t b[8] = {};
        int64_t n = std::min<int64_t>(8, bytes - k * 8);
        if (n > 0) std::memcpy(b, src + k * 8, size_t(n));
        uint64_t v;
        std::memcpy(&v, b, 8);
        // Puts the first byte of the row at the top of the word, so pixel 0 is bit 63 and
        // neighbouring pixels stay neighbours across byte borders.
        dst[k] = __builtin_bswap64(v);
    }
    // The last byte may hold pixels beyond width (or padding).
    if (width % 64 && width / 64 < nw) dst[width / 64] &= ~uint64_t(0) << (64 - width % 64);
}

// Words back into the row bytes of width pixels; pixels beyond width keep their bits.
void StoreBits(const uint64_t* src, int64_t width, uint8_t* dst) {
    int64_t bytes = (width + 7) / 8;
    for (int64_t i = 0; i < bytes; ++i) {
        // Byte 9 comes from word 1 with a shift of 48, that is, its second byte from the top.
        uint8_t b = static_cast<uint8_t>(src[i / 8] >> (56 - 8 * (i % 8)));
        if (i == bytes - 1 && width % 8) {
            // For width 10 the last byte holds two pixels, keep is 0x3F, and the six low bits stay
            // as they are in dst.
            uint8_t keep = static_cast<uint8_t>(0xFF >> (width % 8));
            b = static_cast<uint8_t>((b & ~keep) | (dst[i] & keep));
        }
        dst[i] = b;
    }
}

// out bit i = in bit (i + r): pixels move r places towards the row's start (r < 0: towards its end).
void ShiftBits(const uint64_t* in, uint64_t* out, int64_t nw, int64_t r) {
    // q whole words and s remaining bits. For r = 70 that is 1 and 6, so out[0] joins in[1] << 6
    // with in[2] >> 58. The two rows must be separate, because neighbouring words are read after
    // earlier ones are written.
    int64_t q = (r >= 0 ? r : -r) / 64, s = (r >= 0 ? r : -r) % 64;
    // Words outside the row read as 0, so empty pixels move in at the ends.
    auto at = [&](int64_t k) { return k >= 0 && k < nw ? in[k] : 0; };
    for (int64_t k = 0; k < nw; ++k) {
        // The s == 0 cases are separate because shifting a 64-bit word by 64 is undefined.
        if (r >= 0)
            out[k] = s ? (at(k + q) << s) | (at(k + q + 1) >> (64 - s)) : at(k + q);
        else
            out[k] = s ? (at(k - q) >> s) | (at(k - q - 1) << (64 - s)) : at(k - q);
    }
}

// Dilation by rx columns and ry rows each way, in steps that each add the pixels q places either
// side: from radius R, a step of q <= R + 1 gives the whole of radius R + q, so steps double.
TBitGrid Dilate(const TBitGrid& in, int64_t rx, int64_t ry) {
    // Columns are spread first and the result is then spread over rows, which turns each pixel
    // into a rectangle of 2 * rx + 1 by 2 * ry + 1. A radius of 0 skips its loop.
    TBitGrid g = in;
    std::vector<uint64_t> a(size_t(g.NW)), b(size_t(g.NW));
    for (int64_t radius = 0, p; radius < rx; radius += p) {
        // For a radius of 5 the steps are 1, 2 and 2, reaching 1, 3 and 5. A step longer than
        // radius + 1 would leave gaps.
        p = std::min(radius + 1, rx - radius);
        for (int64_t y = 0; y < g.H; ++y) {
            // Both shifted rows are made before the row changes, so one step cannot feed on its
            // own result.
            uint64_t* row = g.Row(y);
            ShiftBits(row, a.data(), g.NW, p);
            ShiftBits(row, b.data(), g.NW, -p);
            for (int64_t k = 0; k < g.NW; ++k)
                row[k] |= a[k] | b[k];
            // The shift towards the end can push pixels past W, and the grid promises zeros there.
            g.Trim(row);
        }
    }
    for (int64_t radius = 0, p; radius < ry; radius += p) {
        p = std::min(radius + 1, ry - radius);
        // Without this copy a row would pick up the row above after that had already grown, and
        // pixels would run down the image beyond the radius.
        TBitGrid prev = g;
        for (int64_t y = 0; y < g.H; ++y) {
            uint64_t* row = g.Row(y);
            if (y >= p)
                for (int64_t k = 0; k < g.NW; ++k)
                    row[k] |= prev.Row(y - p)[k];
            if (y + p < g.H)
                for (int64_t k = 0; k < g.NW; ++k)
                    row[k] |= prev.Row(y + p)[k];
        }
    }
    return g;
}

} // namespace

// An image that is not 8 bits or not of this size leaves the surface and any existing plane as
// they are.
void TDIBSurface::SetAlphaFrom(TDIB& image) {
    if (!IsPlaneOf(image, *this) || GetEmpty()) return;
    CreateAlpha();
    CopyRows(*AlphaPlane, 0, 0, image, 0, 0, Width, Height);
}

// Copies rect of image to the plane's top left corner: with rect starting at (10, 5), image pixel
// (10, 5) goes to plane pixel (0, 0). The plane keeps its size and is not created when absent.
void TDIBSurface::SetAlphaRectFrom(TDIB& image, const TRect& rect) {
    if (!AlphaPlane || image.BitCount != 8) return;
    TBlitArea a;
    // Subtracted in 64 bits, since the difference of two 32-bit coordinates may not fit 32.
    a.W = int64_t(rect.Right) - rect.Left;
    a.H = int64_t(rect.Bottom) - rect.Top;
    // The order of the Add calls fixes the indices used below: 0 is the plane, 1 is the image.
    a.Add(0, 0);
    a.Add(rect.Left, rect.Top);
    if (a.Empty() || !a.LimitTo(1, image.Width, image.Height) ||
        !a.LimitTo(0, AlphaPlane->Width, AlphaPlane->Height))
        return;
    CopyRows(*AlphaPlane, a.X[0], a.Y[0], image, a.X[1], a.Y[1], a.W, a.H);
}

// A surface without a plane reports itself as fully opaque, 255 everywhere. image is resized only
// when its size or depth does not fit, and an empty surface leaves it alone.
void TDIBSurface::GetAlphaCopy(TDIB& image) {
    if (GetEmpty()) return;
    if (!IsPlaneOf(image, *this)) SetDIBSize(image, Width, Height, 8);
    if (AlphaPlane) {
        CopyRows(image, 0, 0, *AlphaPlane, 0, 0, Width, Height);
        return;
    }
    uint8_t* top = image.GetTopPBits();
    for (int32_t y = 0; y < Height; ++y)
        std::memset(top + int64_t(y) * image.NextLine, 255, size_t(Width));
}

void TDIBSurface::ClearAlpha() {
    FillAlphaRect(GetBounds(), 0);
}

void TDIBSurface::FillAlphaOpaque() {
    FillAlphaRect(GetBounds(), 255);
}

// Works on an existing plane only, so ClearAlpha and FillAlphaOpaque do nothing on a surface that
// has none. The rectangle is held to the plane; ClipRect is not consulted.
void TDIBSurface::FillAlphaRect(const TRect& rect, uint8_t value) {
    TRect r;
    if (!AlphaPlane || !IntersectRect(r, rect, AlphaPlane->GetBounds())) return;
    uint8_t* top = AlphaPlane->GetTopPBits();
    for (int32_t y = r.Top; y < r.Bottom; ++y)
        std::memset(top + int64_t(y) * AlphaPlane->NextLine + r.Left, value, size_t(r.Width()));
}

void TDIBSurface::SetOpaqueAlphaBytes() {
    if (BitCount != 32 || GetEmpty()) return;
    uint8_t* top = GetTopPBits();
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* row = top + int64_t(y) * NextLine;
        for (int32_t x = 0; x < Width; ++x)
            row[int64_t(x) * 4 + 3] = 0xFF;
    }
}

// Inverts raw bytes, which are indices if the surface has a palette; the colour table stays as it
// is. A second call restores the pixels.
void TDIBSurface::InvertBytes8() {
    if (BitCount != 8 || GetEmpty()) return;
    uint8_t* top = GetTopPBits();
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* row = top + int64_t(y) * NextLine;
        for (int32_t x = 0; x < Width; ++x)
            row[x] = static_cast<uint8_t>(255 - row[x]);
    }
}

void TDIBSurface::InvertBits1() {
    if (BitCount != 1 || GetEmpty()) return;
    // Rows lie back to back, padding included.
    uint8_t* bits = GetPBits();
    // Bits beyond the width flip too. LoadBits masks such bits away, so they cannot enter GrowMask
    // or ShrinkMask as pixels.
    for (int64_t i = 0; i < Size; ++i)
        bits[i] = static_cast<uint8_t>(~bits[i]);
}

// Turns this surface into a 32-bit image with colorImage's pixels and alphaImage's values in the
// fourth bytes. Pixels the alpha image does not cover become opaque, as does the whole picture
// when that image is not 8 bits.
void TDIBSurface::ComposeFrom(TDIB& colorImage, TDIB& alphaImage) {
    if (colorImage.GetEmpty()) {
        Clear();
        return;
    }
    // Composing from itself: keep the old pixels alive through a shared reference.
    TDIBSurface hold;
    TDIB* color = &colorImage;
    if (&colorImage == this) {
        hold.Assign(this);
        color = &hold;
    }
    // Replaces this surface's pixels, so the source must be held before this point.
    SetSize(color->Width, color->Height, 32);
    BitBltDIB(*this, 0, 0, Width, Height, *color, 0, 0);
    // This surface cannot serve as the alpha image, since its old pixels have been replaced by
    // now.
    bool haveAlpha = alphaImage.BitCount == 8 && &alphaImage != this;
    const uint8_t* aTop = haveAlpha ? alphaImage.GetTopPBitsReadOnly() : nullptr;
    // The fourth bytes are set after the blit, so whatever it left in them does not matter.
    uint8_t* top = GetTopPBits();
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* row = top + int64_t(y) * NextLine;
        const uint8_t* ar =
            haveAlpha && y < alphaImage.Height ? aTop + int64_t(y) * alphaImage.NextLine : nullptr;
        for (int32_t x = 0; x < Width; ++x)
            row[int64_t(x) * 4 + 3] = ar != nullptr && x < alphaImage.Width ? ar[x] : 255;
    }
}

namespace {

// The channel order is a template argument, so it is settled at compile time rather than tested
// for each pixel. A fourth byte in the source pixel is ignored; out[3] comes from alpha.
template <bool RedFirst>
void PackAlphaPixels(const uint8_t* pixels, int32_t pixelBytes, const uint8_t* alpha, int32_t width,
                     int64_t clearPixel, uint8_t* out) {
    const uint8_t clear[3] = {uint8_t(clearPixel), uint8_t(clearPixel >> 8), uint8_t(clearPixel >> 16)};
    // Tested on the 64-bit value, so 0xFFFFFFFF would still count as a colour and only a true -1
    // means none.
    const bool clears = clearPixel != -1;
    // Source bytes 10, 20, 30 with alpha 40 come out as 10, 20, 30, 40, or as 30, 20, 10, 40 with
    // red first. The clear colour is stored blue first too, so it goes through the same exchange.
    constexpr int first = RedFirst ? 2 : 0, last = 2 - first;
    for (int32_t x = 0; x < width; ++x, pixels += pixelBytes, out += 4) {
        const uint8_t a = alpha[x];
        const uint8_t* s = clears && a == 0 ? clear : pixels;
        out[0] = s[first];
        out[1] = s[1];
        out[2] = s[last];
        out[3] = a;
    }
}

} // namespace

void PackAlphaRow(const uint8_t* pixels, int32_t pixelBytes, const uint8_t* alpha, int32_t width,
                  int64_t clearPixel, bool redFirst, uint8_t* out) {
    if (redFirst)
        PackAlphaPixels<true>(pixels, pixelBytes, alpha, width, clearPixel, out);
    else
        PackAlphaPixels<false>(pixels, pixelBytes, alpha, width, clearPixel, out);
}

// Both images are kept by reference and must outlive this object. The single row buffer is
// allocated here and used again for every row.
TComposedRows::TComposedRows(TDIB& colorImage, TDIB& alphaImage, int64_t clearPixel)
    : FColor(colorImage), FAlpha(alphaImage), FClearPixel(clearPixel) {
    FRow.SetSwappable(false);
    FRow.SetSize(colorImage.Width, 1, 32);
}

// y is not checked and must be a row of the colour image. Both paths below give the same kind of
// row; the second one serves other depths and planes that are missing, too small or not 8 bits.
const uint8_t* TComposedRows::Row(int32_t y) {
    uint8_t* row = FRow.GetTopPBits();
    const uint8_t* ar = FAlpha.BitCount == 8 && y < FAlpha.Height
                            ? FAlpha.GetTopPBitsReadOnly() + int64_t(y) * FAlpha.NextLine
                            : nullptr;
    // 8-8-8 pixels with a plane that covers them are packed as they stand.
    if ((FColor.BitCount == 24 || FColor.BitCount == 32) && ar != nullptr && FAlpha.Width >= FRow.Width) {
        PackAlphaRow(FColor.GetScanLineReadOnly(y), FColor.BitCount / 8, ar, FRow.Width, FClearPixel, false,
                     row);
        return row;
    }
    BitBltDIB(FRow, 0, 0, FRow.Width, 1, FColor, 0, y);
    const uint8_t clear[3] = {uint8_t(FClearPixel), uint8_t(FClearPixel >> 8), uint8_t(FClearPixel >> 16)};
    for (int32_t x = 0; x < FRow.Width; ++x) {
        uint8_t* p = row + int64_t(x) * 4;
        p[3] = ar != nullptr && x < FAlpha.Width ? ar[x] : 255;
        // Comes after the alpha is known and copies three bytes, leaving the alpha in place.
        if (p[3] == 0 && FClearPixel != -1) std::memcpy(p, clear, 3);
    }
    return row;
}

// An empty colour image writes nothing at all, not even headers.
void SaveComposedBMP(TStream& stream, TDIB& colorImage, TDIB& alphaImage, int64_t clearPixel) {
    if (colorImage.GetEmpty()) return;
    WriteAlphaBmpHeaders(stream, colorImage.Width, colorImage.Height);
    // Bottom row first, as the image lies in memory; 32-bit rows have no padding.
    TComposedRows rows(colorImage, alphaImage, clearPixel);
    const int64_t rowBytes = int64_t(colorImage.Width) * 4;
    std::vector<uint8_t> buffer;
    buffer.reserve(size_t(std::max<int64_t>(rowBytes * 2, 1 << 16)));
    // Row's result is overwritten by the next call, so it is copied into the buffer at once. At
    // 1000 pixels a row takes 4000 bytes, and the buffer is written after 17 rows, when it passes
    // 65536; y == 0 writes the remainder.
    for (int32_t y = colorImage.Height - 1; y >= 0; --y) {
        const uint8_t* row = rows.Row(y);
        buffer.insert(buffer.end(), row, row + rowBytes);
        if (buffer.size() >= (1u << 16) || y == 0) {
            stream.WriteBuffer(buffer.data(), static_cast<int64_t>(buffer.size()));
            buffer.clear();
        }
    }
}

// Turns the surface into 32 bits with its plane in the fourth bytes. hold keeps the old pixels
// readable while ComposeFrom resizes this surface, and the plane is not freed.
void TDIBSurface::MergeAlphaTo32() {
    if (!AlphaPlane || GetEmpty()) return;
    TDIBSurface hold;
    hold.Assign(this);
    ComposeFrom(hold, *AlphaPlane);
}

// Takes only the fourth bytes, for pixel 2 byte 11; this surface's colours are not touched and its
// own depth does not matter.
void TDIBSurface::SetAlphaFrom32(TDIB& image) {
    if (image.BitCount != 32 || image.Width != Width || image.Height != Height || GetEmpty()) return;
    CreateAlpha();
    uint8_t* d = AlphaPlane->GetTopPBits();
    const uint8_t* s = image.GetTopPBitsReadOnly();
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* dr = d + int64_t(y) * AlphaPlane->NextLine;
        const uint8_t* sr = s + int64_t(y) * image.NextLine;
        for (int32_t x = 0; x < Width; ++x)
            dr[x] = sr[int64_t(x) * 4 + 3];
    }
}

// Pixels that match the key become 0, all others 255, and earlier plane contents are lost.
void TDIBSurface::SetAlphaFromColorKey(int32_t key) {
    if (GetEmpty()) return;
    CreateAlpha();
    TKeyTest k(key, BitCount);
    uint8_t* d = AlphaPlane->GetTopPBits();
    const uint8_t* s = GetTopPBitsReadOnly();
    // The argument only carries a type: its static Get reads a pixel at this depth, so the loop is
    // compiled once for each depth.
    DispatchBits(BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int32_t y = 0; y < Height; ++y) {
            uint8_t* dr = d + int64_t(y) * AlphaPlane->NextLine;
            const uint8_t* sr = s + int64_t(y) * NextLine;
            for (int32_t x = 0; x < Width; ++x)
                dr[x] = k.Match(P::Get(sr, x)) ? 0 : 255;
        }
    });
}

// Adds this mask, grown by n pixels each way, to the target, which may be this surface. With n = 2
// a pixel at (10, 10) sets 8..12 in both directions. Pixels already set in the target stay set,
// and n = 0 simply adds the mask.
void TDIBSurface::GrowMask(int32_t n, TDIBSurface* target) {
    TDIBSurface& t = target != nullptr ? *target : *this;
    if (n < 0 || BitCount != 1 || t.BitCount != 1 || GetEmpty() || t.GetEmpty()) return;
    // The copy is read within the smaller size and spread over the target's whole area.
    int32_t w = std::min(Width, t.Width), h = std::min(Height, t.Height);
    // The grid has the target's size, not the common one, so growth can run past the copied area.
    TBitGrid grid(t.Width, t.Height);
    const uint8_t* sTop = GetTopPBitsReadOnly();
    for (int32_t y = 0; y < h; ++y)
        LoadBits(sTop + int64_t(y) * NextLine, w, grid.Row(y), grid.NW);
    TBitGrid grown = Dilate(grid, n, n);
    uint8_t* top = t.GetTopPBits();
    std::vector<uint64_t> row(size_t(grid.NW));
    for (int32_t y = 0; y < t.Height; ++y) {
        uint8_t* bytes = top + int64_t(y) * t.NextLine;
        // The target's own bits are read only now, after the growth was computed, so they are kept
        // but not grown.
        LoadBits(bytes, t.Width, row.data(), grid.NW);
        for (int64_t k = 0; k < grid.NW; ++k)
            row[k] |= grown.Row(y)[k];
        StoreBits(row.data(), t.Width, bytes);
    }
}

// Clears target pixels lying near an unset pixel of this mask. Outside counts as unset, so a full
// 5 by 5 mask shrunk by 1 onto itself keeps its inner 3 by 3.
void TDIBSurface::ShrinkMask(int32_t n, TDIBSurface* target) {
    TDIBSurface& t = target != nullptr ? *target : *this;
    // With n = 0 the square is its own corner: nothing is cleared.
    if (n <= 0 || BitCount != 1 || t.BitCount != 1 || GetEmpty() || t.GetEmpty()) return;
    int32_t w = std::min(Width, t.Width), h = std::min(Height, t.Height);
    // Grid over x, y = -1 .. target size (grid position = pixel + 1): every position from -1 to the
    // smaller size whose copy pixel is not set (the ring outside included) clears around it.
    TBitGrid clearing(int64_t(t.Width) + 2, int64_t(t.Height) + 2);
    // Positions -1 .. w of a row.
    std::vector<uint64_t> range(size_t(clearing.NW), 0), row(size_t(clearing.NW)),
        loaded(size_t(clearing.NW));
    // Limits clearing to positions -1..w. Without it, target pixels beyond the copy would count as
    // unset and clear themselves.
    for (int64_t i = 0; i < int64_t(w) + 2; ++i)
        range[size_t(i / 64)] |= uint64_t(1) << (63 - i % 64);
    const uint8_t* sTop = GetTopPBitsReadOnly();
    for (int64_t gy = 0; gy <= int64_t(h) + 1; ++gy) {
        std::fill(row.begin(), row.end(), 0);
        // The first and last rows are the ring above and below: row stays 0 there, so every
        // position in range clears.
        if (gy >= 1 && gy <= h) {
            LoadBits(sTop + (gy - 1) * NextLine, w, loaded.data(), clearing.NW);
            // Moves pixel 0 to grid position 1, leaving position 0 for the ring.
            ShiftBits(loaded.data(), row.data(), clearing.NW, -1);
        }
        for (int64_t k = 0; k < clearing.NW; ++k)
            clearing.Row(gy)[k] = ~row[k] & range[k];
    }
    // The square without its corners is the union of two rectangles.
    TBitGrid wide = Dilate(clearing, n, n - 1);
    TBitGrid tall = Dilate(clearing, n - 1, n);
    uint8_t* top = t.GetTopPBits();
    std::vector<uint64_t> cleared(size_t(clearing.NW));
    for (int32_t y = 0; y < t.Height; ++y) {
        for (int64_t k = 0; k < clearing.NW; ++k)
            row[k] = wide.Row(y + 1)[k] | tall.Row(y + 1)[k];
        // Undoes the offset of the grid: position 1 becomes pixel 0 again, matching the y + 1
        // above.
        ShiftBits(row.data(), cleared.data(), clearing.NW, 1);
        uint8_t* bytes = top + int64_t(y) * t.NextLine;
        LoadBits(bytes, t.Width, row.data(), clearing.NW);
        for (int64_t k = 0; k < clearing.NW; ++k)
            row[k] &= ~cleared[k];
        StoreBits(row.data(), t.Width, bytes);
    }
}

// Blends rect of this surface into dest at x, y wherever the mask has a set bit. Both surfaces
// must be 24 bits; otherwise nothing happens.
void TDIBSurface::BlendMaskedInto(int32_t x, int32_t y, TDIBSurface& dest, TDIB& mask, const TRect& rect,
                                  int32_t opacity) {
    if (BitCount != 24 || dest.BitCount != 24 || GetEmpty() || dest.GetEmpty()) return;
    TBlitArea a;
    a.W = int64_t(rect.Right) - rect.Left;
    a.H = int64_t(rect.Bottom) - rect.Top;
    a.Add(x, y);
    a.Add(rect.Left, rect.Top);
    // The mask is addressed with the source's coordinates, not the destination's, so its bits line
    // up with this surface.
    int im = a.Add(rect.Left, rect.Top);
    if (a.Empty() || !a.LimitTo(1, Width, Height) || !a.Limit(0, DestRegion(*this)) ||
        !a.LimitTo(0, dest.Width, dest.Height) || !LimitToMask(a, im, &mask))
        return;
    int32_t o = std::clamp(opacity, 0, 255);
    uint8_t* dTop = dest.GetTopPBits();
    const uint8_t* sTop = GetTopPBitsReadOnly();
    const uint8_t* mTop = mask.GetTopPBitsReadOnly();
    // The positions in a are pixels: colour rows need a factor of 3, while the 1-bit mask is read
    // by pixel number.
    for (int64_t j = 0; j < a.H; ++j) {
        uint8_t* d = dTop + (a.Y[0] + j) * dest.NextLine;
        const uint8_t* s = sTop + (a.Y[1] + j) * NextLine;
        const uint8_t* m = mTop + (a.Y[im] + j) * mask.NextLine;
        for (int64_t i = 0; i < a.W; ++i)
            if (TPix1::Get(m, a.X[im] + i)) BlendBytesShr8(d + (a.X[0] + i) * 3, s + (a.X[1] + i) * 3, o);
    }
}

// Bounds of the pixels inside rect that do not match the key. A negative key, or a rect outside
// the surface, gives the bounds of the whole surface rather than an empty rectangle.
TRect TDIBSurface::GetContentBoundsIn(int32_t key, const TRect& rect) {
    TRect r;
    if (key < 0 || !IntersectRect(r, rect, GetBounds())) return GetBounds();
    TKeyTest k(key, BitCount);
    const uint8_t* top = GetTopPBitsReadOnly();
    TRect result;
    DispatchBits(BitCount, [&](auto pix) {
        using P = decltype(pix);
        result = BoundingBox(
            r, [&](int32_t x, int32_t y) { return !k.Match(P::Get(top + int64_t(y) * NextLine, x)); });
    });
    return result;
}

TRect TDIBSurface::GetContentBounds(int32_t key) {
    return GetContentBoundsIn(key, GetBounds());
}

// Bounds of the plane values that differ from value, so 0 finds everything not fully transparent.
// Unlike GetContentBoundsIn, a missing or unfitting plane or a rect outside gives an empty
// rectangle.
TRect TDIBSurface::GetAlphaBoundsIn(uint8_t value, const TRect& rect) {
    TRect r;
    if (!AlphaPlane || !IsPlaneOf(*AlphaPlane, *this) || !IntersectRect(r, rect, GetBounds())) return {};
    const uint8_t* top = AlphaPlane->GetTopPBitsReadOnly();
    int64_t next = AlphaPlane->NextLine;
    return BoundingBox(r, [&](int32_t x, int32_t y) { return top[int64_t(y) * next + x] != value; });
}

TRect TDIBSurface::GetAlphaBounds(uint8_t value) {
    return GetAlphaBoundsIn(value, GetBounds());
}

// Compares the planes only, not the colours. Two missing planes count as equal and give an empty
// rectangle; if just one is missing, or their sizes differ, the whole surface counts as different.
TRect TDIBSurface::GetAlphaDifferenceBounds(TDIBSurface& other) {
    TDIBSurface* a = AlphaPlane.get();
    TDIBSurface* b = other.AlphaPlane.get();
    if (a == nullptr && b == nullptr) return {};
    if (a == nullptr || b == nullptr || a->Width != b->Width || a->Height != b->Height || a->BitCount != 8 ||
        b->BitCount != 8)
        return GetBounds();
    const uint8_t* at = a->GetTopPBitsReadOnly();
    const uint8_t* bt = b->GetTopPBitsReadOnly();
    return BoundingBox(a->GetBounds(), [&](int32_t x, int32_t y) {
        return at[int64_t(y) * a->NextLine + x] != bt[int64_t(y) * b->NextLine + x];
    });
}

void TDIBSurface::StretchToDC(TDIB& dc, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight,
                              int32_t xSrc, int32_t ySrc, int32_t srcWidth, int32_t srcHeight) {
    StretchBltDIB(dc, xDest, yDest, destWidth, destHeight, *this, xSrc, ySrc, srcWidth, srcHeight);
}

// The copy has the size of rect and includes the matching part of the alpha plane when there is
// one; the caller owns it.
std::unique_ptr<TDIBSurface> TDIBSurface::CreateRectCopy(const TRect& rect) {
    auto copy = std::make_unique<TDIBSurface>();
    copy->CopyRectFrom(*this, rect, true);
    return copy;
}

} // namespace vell
