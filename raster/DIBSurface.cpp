/*
 * Gives a bitmap surface its sizing, colour conversion, clipping and copying. Pixels travel along
 * one of two routes: DrawRect cuts a rectangle to the source, to the clip rectangle and to the
 * surface and then moves rows, while ShareFrom and ShareWholeFrom take over the source's image
 * without copying it. The copying methods size the surface first, then set the colour table, then
 * bring the pixels and finally deal with the alpha plane, because sizing settles the row layout
 * and the channel masks. Depth 15 exists only in this interface: it is stored as 16 bits with
 * 5-5-5 masks, so code that needs the true depth asks GetDIBColorDepth rather than BitCount.
 */
#include "raster/DIBSurface.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "raster/NearestColor.h"
#include "raster/RowSplit.h"

namespace vell {

namespace {

// Rectangles in 64 bits while clipping, so that far-off coordinates cannot overflow.
struct TRect64 {
    // Right and Bottom are exclusive, so Right - Left is the width.
    int64_t Left, Top, Right, Bottom;
};

TRect64 To64(const TRect& r) {
    return {r.Left, r.Top, r.Right, r.Bottom};
}

// An empty clip means "no clip", not "nothing visible". A caller that intersects clip rectangles
// must therefore stop by itself when the intersection is empty, as DrawRect does, or the whole
// destination would open up.
TRect ClipRegion(const TRect& clip, int32_t destWidth, int32_t destHeight) {
    return clip.IsEmpty() ? TRect{0, 0, destWidth, destHeight} : clip;
}

// Keeps source position sLow landing on pos while both are cut. With a clip of 0..20, pos -10 and
// source 5..50, the low cut gives pos 0 and sLow 15, and the high cut gives sHigh 20 + 15 - 0 =
// 35. False when no source pixel is left.
bool ClipAxis(int64_t cLow, int64_t cHigh, int64_t& pos, int64_t& sLow, int64_t& sHigh) {
    if (pos < cLow) {
        sLow += cLow - pos;
        pos = cLow;
    }
    // The sum is the destination end. The low cut moved pos and sLow by the same amount, so it did
    // not change this value.
    if (sHigh - sLow + pos > cHigh) sHigh = cHigh + sLow - pos;
    return sLow < sHigh;
}

// Cuts the destination range and moves the source range in proportion. Destination -10..30 from
// source 0..20 has a step of one half (32768); a clip of 0..20 gives sLow 5, then sHigh 5 + 10 =
// 15. Only the destination range decides the result.
bool ClipStretchAxis(int64_t cLow, int64_t cHigh, int64_t& dLow, int64_t& dHigh, int64_t& sLow,
                     int64_t& sHigh) {
    // Source pixels per destination pixel in 16.16, taken from the uncut ranges so that clipping
    // does not change the scale. The max keeps an empty destination from dividing by zero.
    int64_t step = ((sHigh - sLow) << 16) / std::max<int64_t>(1, dHigh - dLow);
    if (dLow < cLow) {
        sLow += (step * (cLow - dLow)) >> 16;
        dLow = cLow;
    }
    // Counts from the low edges as they now stand, so sLow and dLow must have been moved together
    // before this.
    if (dHigh > cHigh) {
        sHigh = sLow + ((step * (cHigh - dLow)) >> 16);
        dHigh = cHigh;
    }
    return dLow < dHigh;
}

// Copies count pixels of 1 or 4 bits from bit/nibble position sx of src to dx of dst; backwards
// when the two overlap in the same row so that a copy onto itself stays right.
void CopySubBytePixels(const uint8_t* src, int64_t sx, uint8_t* dst, int64_t dx, int64_t count, int32_t bits,
                       bool backwards) {
    int32_t perByte = 8 / bits;
    uint8_t low = static_cast<uint8_t>((1 << bits) - 1);
    // Not used backwards: moving the whole bytes first could overwrite the tail pixels before they
    // are read.
    if (!backwards && sx % perByte == 0 && dx % perByte == 0) {
        // Aligned: whole bytes, then the tail pixel by pixel.
        int64_t whole = count / perByte;
        std::memmove(dst + dx / perByte, src + sx / perByte, static_cast<size_t>(whole));
        sx += whole * perByte;
        dx += whole * perByte;
        count -= whole * perByte;
    }
    for (int64_t n = 0; n < count; ++n) {
        int64_t i = backwards ? count - 1 - n : n;
        int64_t s = sx + i, d = dx + i;
        // The leftmost pixel sits in the highest bits of its byte. At 1 bit, pixel 10 is number 2
        // of byte 1, shift 8 - 1 - 2 = 5; at 4 bits, pixel 3 is the low nibble of byte 1, shift 0.
        int32_t sShift = 8 - bits - static_cast<int32_t>(s % perByte) * bits;
        int32_t dShift = 8 - bits - static_cast<int32_t>(d % perByte) * bits;
        uint8_t v = static_cast<uint8_t>((src[s / perByte] >> sShift) & low);
        uint8_t& out = dst[d / perByte];
        // Only this pixel's bits are replaced; its neighbours in the same byte keep theirs.
        out = static_cast<uint8_t>((out & ~(low << dShift)) | (v << dShift));
    }
}

} // namespace

// An empty extension gives true as well.
bool IsCursorExt(const std::string& ext) {
    std::string e = !ext.empty() && ext[0] == '.' ? ext.substr(1) : ext;
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 could become.
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e != "ico";
}

// 0x3E0 is a five-bit green field, which tells 5-5-5 from 5-6-5 (0x7E0) where BitCount is 16 for
// both.
int32_t GetDIBColorDepth(const TDIB& dib) {
    if (dib.BitCount == 16 && dib.NowPixelFormat.GreenMask == 0x3E0) return 15;
    return dib.BitCount;
}

// A null graphic also gives 0, since dynamic_cast of a null pointer is null.
int32_t GetColorDepth(const TGraphic* graphic) {
    auto* dib = dynamic_cast<const TDIB*>(graphic);
    return dib != nullptr ? GetDIBColorDepth(*dib) : 0;
}

void SetDIBSize(TDIB& dib, int32_t width, int32_t height, int32_t depth) {
    // A surface translates the depth in its own SetSize. Sent down the lower path, a depth of 15
    // would reach it as 16 bits and come out as 5-6-5.
    if (auto* surface = dynamic_cast<TDIBSurface*>(&dib)) {
        surface->SetSize(width, height, depth);
        return;
    }
    int32_t bits = depth;
    if (depth == 15) {
        dib.PixelFormat = PixelFormat555();
        bits = 16;
    } else if (depth == 16) {
        dib.PixelFormat = PixelFormat565();
    } else {
        dib.PixelFormat = PixelFormat888();
    }
    dib.SetSize(width, height, bits);
}

// Channels are cut to the depth's width, not rounded. Red 200, green 100, blue 50 gives 0x6586 at
// depth 15 and 0xCB26 at depth 16. At 32 bits the top byte is 0, and an unknown depth gives 0.
uint32_t RGBToPixel(const TDIB& dib, uint8_t red, uint8_t green, uint8_t blue) {
    switch (GetDIBColorDepth(dib)) {
    case 1:
    case 4:
    case 8: {
        int32_t index = FindNearestColor(dib.ImageColorTable().data(), dib.ColorCount(), red, green, blue);
        // A search that finds nothing falls back to index 0.
        return index < 0 ? 0 : static_cast<uint32_t>(index);
    }
    case 15:
        return ((uint32_t(green) >> 3) << 5) | (uint32_t(blue) >> 3) | ((uint32_t(red) << 7) & 0x7C00);
    case 16:
        return ((uint32_t(green) >> 2) << 5) | (uint32_t(blue) >> 3) | ((uint32_t(red) << 8) & 0xF800);
    case 24:
    case 32:
        return uint32_t(blue) | (uint32_t(green) << 8) | (uint32_t(red) << 16);
    default:
        return 0;
    }
}

// On success x, y and sourceRect describe the visible part. On false x and y keep their old
// values, but sourceRect still receives what the cuts left of it.
bool ClipBlitRect(const TRect& clip, int32_t destWidth, int32_t destHeight, int32_t& x, int32_t& y,
                  TRect& sourceRect) {
    TRect c = ClipRegion(clip, destWidth, destHeight);
    TRect64 s = To64(sourceRect);
    int64_t px = x, py = y;
    // Both axes are cut before either result is tested, so sourceRect is adjusted in both
    // directions even when the first one is empty.
    bool h = ClipAxis(c.Left, c.Right, px, s.Left, s.Right);
    bool v = ClipAxis(c.Top, c.Bottom, py, s.Top, s.Bottom);
    if (!h || !v) {
        // An empty result may lie far outside 32 bits, so it is saturated rather than truncated.
        sourceRect = {static_cast<int32_t>(std::clamp<int64_t>(s.Left, INT32_MIN, INT32_MAX)),
                      static_cast<int32_t>(std::clamp<int64_t>(s.Top, INT32_MIN, INT32_MAX)),
                      static_cast<int32_t>(std::clamp<int64_t>(s.Right, INT32_MIN, INT32_MAX)),
                      static_cast<int32_t>(std::clamp<int64_t>(s.Bottom, INT32_MIN, INT32_MAX))};
        return false;
    }
    // Non-empty results lie within the clip region, so they fit 32 bits again.
    x = static_cast<int32_t>(px);
    y = static_cast<int32_t>(py);
    sourceRect = {static_cast<int32_t>(s.Left), static_cast<int32_t>(s.Top), static_cast<int32_t>(s.Right),
                  static_cast<int32_t>(s.Bottom)};
    return true;
}

// Both rectangles are written back whatever the result, so callers must test it before using them.
bool ClipStretchRect(const TRect& clip, int32_t destWidth, int32_t destHeight, TRect& destRect,
                     TRect& sourceRect) {
    TRect c = ClipRegion(clip, destWidth, destHeight);
    TRect64 d = To64(destRect), s = To64(sourceRect);
    bool h = ClipStretchAxis(c.Left, c.Right, d.Left, d.Right, s.Left, s.Right);
    bool v = ClipStretchAxis(c.Top, c.Bottom, d.Top, d.Bottom, s.Top, s.Bottom);
    auto fit = [](int64_t value) {
        return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    };
    destRect = {fit(d.Left), fit(d.Top), fit(d.Right), fit(d.Bottom)};
    sourceRect = {fit(s.Left), fit(s.Top), fit(s.Right), fit(s.Bottom)};
    return h && v;
}

TDIBSurface::TDIBSurface() {
    MakeMemoryImage();
}

TDIBSurface::~TDIBSurface() {
    FreeAlpha();
}

void TDIBSurface::Clear() {
    TDIB::Clear();
    FreeAlpha();
}

void TDIBSurface::SetSize(int32_t width, int32_t height, int32_t depth) {
    // Remembered so that a failing TDIB::SetSize does not leave the old pixels described by the
    // new masks.
    TDIBChannelFormat previous = PixelFormat;
    int32_t bits = depth;
    if (depth == 15) {
        PixelFormat = PixelFormat555();
        bits = 16;
    } else if (depth == 16) {
        PixelFormat = PixelFormat565();
    } else {
        PixelFormat = PixelFormat888();
    }
    try {
        TDIB::SetSize(width, height, bits);
    } catch (...) {
        PixelFormat = previous;
        throw;
    }
    // Runs only after the surface itself has its new size. The plane is a TDIBSurface too, so this
    // is the same method at depth 8.
    if (AlphaPlane) AlphaPlane->SetSize(width, height, 8);
}

// Gives 15 rather than 16 for 5-5-5, so handing the value back to SetSize selects the same masks
// again.
int32_t TDIBSurface::SizeDepth() const {
    return GetDIBColorDepth(*this);
}

// Callers have to fill the plane afterwards, since neither a new nor a resized one has defined
// contents.
void TDIBSurface::CreateAlpha() {
    if (!AlphaPlane) {
        AlphaPlane = std::make_unique<TDIBSurface>();
        AlphaPlane->SetSwappable(FSwappable);
    }
    AlphaPlane->SetSize(Width, Height, 8);
}

void TDIBSurface::FreeAlpha() {
    AlphaPlane.reset();
}

bool TDIBSurface::ClipToClipRect(int32_t& x, int32_t& y, TRect& sourceRect) const {
    return ClipBlitRect(ClipRect, Width, Height, x, y, sourceRect);
}

bool TDIBSurface::ClipStretchToClipRect(TRect& destRect, TRect& sourceRect) const {
    return ClipStretchRect(ClipRect, Width, Height, destRect, sourceRect);
}

// An unknown depth leaves the three outputs as they were.
void TDIBSurface::PixelToRGB(uint32_t value, uint8_t& red, uint8_t& green, uint8_t& blue) const {
    switch (GetDIBColorDepth(*this)) {
    case 1:
    case 4:
    case 8: {
        // The mask drops anything above an 8-bit index. This reads the surface's own ColorTable,
        // whereas RGBToPixel searches ImageColorTable(), so the two conversions are inverse only
        // while both tables agree.
        const TRGBQuad& q = ColorTable[value & 0xFF];
        red = q.rgbRed;
        green = q.rgbGreen;
        blue = q.rgbBlue;
        break;
    }
    case 15:
        UnpackWord555(value, red, green, blue);
        break;
    case 16:
        UnpackWord565(value, red, green, blue);
        break;
    case 24:
    case 32:
        blue = static_cast<uint8_t>(value);
        green = static_cast<uint8_t>(value >> 8);
        red = static_cast<uint8_t>(value >> 16);
        break;
    default:
        break;
    }
}

uint32_t TDIBSurface::RGBToPixel(uint8_t red, uint8_t green, uint8_t blue) const {
    // The qualification is needed: inside the class the plain name finds this three-argument
    // member and hides the free function.
    return vell::RGBToPixel(*this, red, green, blue);
}

// A colour value has red in its low byte, so 0x0000FF becomes 0xFF0000 at 24 bits. The value -1
// would come out as white; callers must test for "none" first.
uint32_t TDIBSurface::ColorToPixel(int32_t color) const {
    auto c = static_cast<uint32_t>(color);
    return RGBToPixel(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16));
}

// Nothing is widened: 0xFFFF at depth 16 gives 31, 63, 31, where PixelToRGB would give 255 for
// each.
void TDIBSurface::DecodeRawRGB(uint32_t value, int32_t& red, int32_t& green, int32_t& blue) const {
    switch (GetDIBColorDepth(*this)) {
    case 1:
    case 4:
    case 8: {
        const TRGBQuad& q = ColorTable[value & 0xFF];
        red = q.rgbRed;
        green = q.rgbGreen;
        blue = q.rgbBlue;
        break;
    }
    case 15:
        red = (value >> 10) & 31;
        green = (value >> 5) & 31;
        blue = value & 31;
        break;
    case 16:
        red = (value >> 11) & 31;
        green = (value >> 5) & 63;
        blue = value & 31;
        break;
    case 24:
    case 32:
        red = (value >> 16) & 255;
        green = (value >> 8) & 255;
        blue = value & 255;
        break;
    default:
        break;
    }
}

void TDIBSurface::DecodeRawRGB(uint32_t value, uint8_t& red, uint8_t& green, uint8_t& blue) const {
    // Starting from the current outputs keeps them unchanged when the depth is unknown. No decoded
    // value exceeds 255, so narrowing loses nothing.
    int32_t r = red, g = green, b = blue;
    DecodeRawRGB(value, r, g, b);
    red = static_cast<uint8_t>(r);
    green = static_cast<uint8_t>(g);
    blue = static_cast<uint8_t>(b);
}

// Out-of-range channels are clamped only at palette depths. Elsewhere the masks make them wrap:
// red 32 at depth 15 becomes 0, so callers must limit the values themselves.
uint32_t TDIBSurface::EncodeRawRGB(int32_t red, int32_t green, int32_t blue) const {
    auto r = static_cast<uint32_t>(red), g = static_cast<uint32_t>(green), b = static_cast<uint32_t>(blue);
    switch (GetDIBColorDepth(*this)) {
    case 1:
    case 4:
    case 8:
        return vell::RGBToPixel(*this, static_cast<uint8_t>(std::clamp(red, 0, 255)),
                                static_cast<uint8_t>(std::clamp(green, 0, 255)),
                                static_cast<uint8_t>(std::clamp(blue, 0, 255)));
    case 15:
        return ((r << 10) & 0x7C00) | ((g * 32) & 0x3E0) | (b & 31);
    case 16:
        return ((r << 11) & 0xF800) | ((g * 32) & 0x7E0) | (b & 31);
    default:
        return ((r << 16) & 0xFF0000) | ((g << 8) & 0xFF00) | (b & 0xFF);
    }
}

void TDIBSurface::DrawRect(int32_t x, int32_t y, const TRect& sourceRect, TDIB& source) {
    TRect r;
    if (!IntersectRect(r, sourceRect, Rect(0, 0, source.Width, source.Height))) return;
    // What the source bounds cut off at the left or top moves the target by the same amount: a
    // sourceRect starting at -5 moves x by +5. The shift is never negative, so only the upper
    // limit needs a test.
    int64_t nx = int64_t(x) + (r.Left - sourceRect.Left), ny = int64_t(y) + (r.Top - sourceRect.Top);
    if (nx > INT32_MAX || ny > INT32_MAX) return;
    x = static_cast<int32_t>(nx);
    y = static_cast<int32_t>(ny);
    // A clip rectangle reaching beyond the surface is held to it.
    TRect clip = ClipRect;
    // A clip rectangle wholly outside the surface must end here, since ClipBlitRect would take the
    // empty intersection for "no clip".
    if (!clip.IsEmpty() && !IntersectRect(clip, clip, GetBounds())) return;
    if (!ClipBlitRect(clip, Width, Height, x, y, r)) return;
    // Rows of another bit count have another length: copying them would run past the rows.
    if (source.BitCount != BitCount) return;
    int32_t bits = BitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return;

    // Compares the images, not the objects, so two surfaces sharing one image count as the same.
    bool sameImage = &source.Image() == &Image();
    // Pixels onto the same pixels: nothing changes, and a shared image stays shared.
    if (sameImage && x == r.Left && y == r.Top) return;
    uint8_t* dTop = GetTopPBits();
    // For one image the source is read through the address just obtained for writing, so both
    // sides see the same memory.
    const uint8_t* sTop = sameImage ? dTop : source.GetTopPBitsReadOnly();
    int32_t w = r.Width(), h = r.Height();
    // Onto itself: walk rows and pixels away from the overlap.
    bool rowsBackwards = sameImage && y > r.Top;
    bool pixelsBackwards = sameImage && y == r.Top && x > r.Left;
    for (int32_t n = 0; n < h; ++n) {
        int32_t i = rowsBackwards ? h - 1 - n : n;
        const uint8_t* s = sTop + (r.Top + i) * source.NextLine;
        uint8_t* d = dTop + (y + i) * NextLine;
        if (bits < 8) {
            CopySubBytePixels(s, r.Left, d, x, w, bits, pixelsBackwards);
        } else {
            // memmove copes with overlap inside a row, so pixelsBackwards matters only below 8
            // bits.
            int32_t bpp = bits / 8;
            std::memmove(d + int64_t(x) * bpp, s + int64_t(r.Left) * bpp, static_cast<size_t>(w) * bpp);
        }
    }
}

void TDIBSurface::Draw(int32_t x, int32_t y, TDIB& source, const TRect& sourceRect) {
    DrawRect(x, y, sourceRect, source);
}

void TDIBSurface::DrawWhole(int32_t x, int32_t y, TDIB& source) {
    DrawRect(x, y, Rect(0, 0, source.Width, source.Height), source);
}

namespace {

// The source's raw rows into dest, a surface of the same size and depth, as DrawWhole would copy them
// but row by row over the cores and into dest's own memory (a preview that restores its pixels at every
// step allocates nothing). False when only DrawWhole will do: a compressed source, a clip rectangle.
bool CopyRows(TDIBSurface& dest, TDIB& source) {
    // Equal BitCount is enough for a raw copy, but palette indices and 16-bit words keep their
    // meaning only if the caller matches the table and masks, as CopyFrom does beforehand.
    if (dest.Width != source.Width || dest.Height != source.Height || dest.BitCount != source.BitCount ||
        dest.WidthBytes != source.WidthBytes || source.Image().Compressed || !dest.ClipRect.IsEmpty())
        return false;
    // One image shared by both already holds the pixels.
    if (&dest.Image() == &source.Image()) return true;
    // Both addresses are taken once, before the split; the ranges then only calculate with them,
    // and each writes rows of its own.
    const uint8_t* from = source.GetTopPBitsReadOnly();
    uint8_t* to = dest.GetTopPBits();
    const int64_t fromNext = source.NextLine, toNext = dest.NextLine;
    const auto bytes = static_cast<size_t>(dest.WidthBytes);
    SplitRows(dest.Height, int64_t(dest.Width) * dest.Height, [&](int32_t first, int32_t last) {
        for (int64_t y = first; y < last; ++y)
            std::memcpy(to + y * toNext, from + y * fromNext, bytes);
    });
    return true;
}

// Copies the rows of one alpha plane into another of the same size.
void CopyPlane(TDIBSurface& dest, TDIBSurface& source) {
    // The loop below serves planes CopyRows refuses, such as a compressed one, and stays within
    // the shorter of the two rows.
    if (CopyRows(dest, source)) return;
    for (int32_t y = 0; y < source.Height && y < dest.Height; ++y)
        std::memcpy(dest.GetScanLine(y), source.GetScanLineReadOnly(y),
                    static_cast<size_t>(std::min(dest.WidthBytes, source.WidthBytes)));
}

// The source's alpha plane when it is a surface that has one.
TDIBSurface* AlphaOf(TDIB& source) {
    auto* surface = dynamic_cast<TDIBSurface*>(&source);
    return surface != nullptr ? surface->AlphaPlane.get() : nullptr;
}

} // namespace

void TDIBSurface::CopyFrom(TDIB& source) {
    if (&source == this) return;
    int32_t depth = GetDIBColorDepth(source);
    // Surfaces that already match keep their pixel memory. The test uses the colour depth, so a
    // change between 5-5-5 and 5-6-5 also goes through SetSize.
    if (Width != source.Width || Height != source.Height || GetDIBColorDepth(*this) != depth)
        SetSize(source.Width, source.Height, depth);
    ColorTable = source.ColorTable;
    UpdatePalette();
    // DrawWhole respects ClipRect, so with a clip rectangle set only the pixels inside it are
    // replaced.
    if (!CopyRows(*this, source)) DrawWhole(0, 0, source);
    if (TDIBSurface* plane = AlphaOf(source)) {
        CreateAlpha();
        CopyPlane(*AlphaPlane, *plane);
    } else {
        FreeAlpha();
    }
}

void TDIBSurface::ShareFrom(TDIB& source) {
    if (&source == this) return;
    // A compressed image is decoded by the copy, and an alpha plane of another size is fitted by it.
    TDIBSurface* sourcePlane = AlphaOf(source);
    if (source.Image().Compressed || source.GetEmpty() ||
        (sourcePlane != nullptr &&
         (sourcePlane->Width != source.Width || sourcePlane->Height != source.Height ||
          sourcePlane->BitCount != 8 || sourcePlane->Image().Compressed))) {
        CopyFrom(source);
        return;
    }
    // Copied out before Assign and put back after it, so the surface ends with the source's table
    // whatever Assign does to ColorTable.
    TColorTable table = source.ColorTable;
    TDIB::Assign(&source);
    ColorTable = table;
    UpdatePalette();
    if (sourcePlane != nullptr) {
        // CreateAlpha is not used here, because it would allocate pixels that the sharing below
        // replaces at once.
        if (!AlphaPlane) {
            AlphaPlane = std::make_unique<TDIBSurface>();
            AlphaPlane->SetSwappable(FSwappable);
        }
        AlphaPlane->ShareFrom(*sourcePlane);
    } else {
        FreeAlpha();
    }
}

bool TDIBSurface::ShareWholeFrom(TDIB& source) {
    if (&source == this || &source.Image() == &Image()) return true;
    // BitCount alone cannot tell 5-5-5 from 5-6-5; with different masks the same raw words would
    // show other colours.
    const TDIBChannelFormat& mine = NowPixelFormat;
    const TDIBChannelFormat& theirs = source.NowPixelFormat;
    if (source.GetEmpty() || source.Width != Width || source.Height != Height || source.BitCount != BitCount ||
        source.WidthBytes != WidthBytes || source.NextLine != NextLine || source.Image().Compressed ||
        !ClipRect.IsEmpty() || mine.RedMask != theirs.RedMask || mine.GreenMask != theirs.GreenMask ||
        mine.BlueMask != theirs.BlueMask)
        return false;
    // Above 8 bits no pixel refers to the table.
    if (BitCount <= 8 &&
        std::memcmp(ImageColorTable().data(), source.ImageColorTable().data(), sizeof(TColorTable)) != 0)
        return false;
    // Assign brings the source's settings along with its image, so this surface's own table and
    // format are saved and restored around it.
    const TColorTable table = ColorTable;
    const TDIBChannelFormat format = PixelFormat;
    source.FlushCanvas();
    TDIB::Assign(&source);
    ColorTable = table;
    PixelFormat = format;
    return true;
}

void TDIBSurface::CopyExact(TDIB& source) {
    if (&source == this) return;
    PixelFormat = source.PixelFormat;
    SetSize(source.Width, source.Height, GetDIBColorDepth(source));
    ColorTable = source.ColorTable;
    UpdatePalette();
    // Rows are copied directly, so unlike CopyFrom the clip rectangle plays no part. Size and
    // depth were just made equal, which gives both sides rows of the same length.
    for (int32_t y = 0; y < Height; ++y)
        std::memcpy(GetScanLine(y), source.GetScanLineReadOnly(y), static_cast<size_t>(WidthBytes));
    if (TDIBSurface* plane = AlphaOf(source)) {
        CreateAlpha();
        CopyPlane(*AlphaPlane, *plane);
    } else {
        FreeAlpha();
    }
}

void TDIBSurface::CopyRectFrom(TDIBSurface& source, const TRect& rect, bool withAlpha) {
    // Sizing this surface would destroy the pixels to be read. Crop calls this method only on a
    // temporary, so the two cannot call each other endlessly.
    if (&source == this) {
        Crop(rect);
        return;
    }
    // The result has the full size of rect even where rect leaves the source. With rect -2..8
    // across, the surface is 10 wide and source columns 0..7 land in columns 2..9.
    SetSize(rect.Width(), rect.Height(), GetDIBColorDepth(source));
    ColorTable = source.ColorTable;
    UpdatePalette();
    Draw(0, 0, source, rect);
    if (withAlpha && source.AlphaPlane) {
        CreateAlpha();
        AlphaPlane->DrawRect(0, 0, rect, *source.AlphaPlane);
    }
}

bool TDIBSurface::CropInPlace(const TRect& rect) {
    FlushCanvas();
    // The order matters: Image().CropInPlace moves pixels, so it comes last, after the tests that
    // nobody else holds the image and that rect means the same area in the plane.
    if (!ClipRect.IsEmpty() || Image().RefCount() != 1 ||
        (AlphaPlane && (AlphaPlane->Width != Width || AlphaPlane->Height != Height)) ||
        !Image().CropInPlace(rect.Left, rect.Top, rect.Width(), rect.Height()))
        return false;
    // Addresses handed out before point into the old layout.
    ReleasePixelAccess();
    TakeImageLayout();
    if (AlphaPlane) AlphaPlane->Crop(rect);
    return true;
}

void TDIBSurface::Crop(const TRect& rect) {
    // Pixels nothing else holds are cropped where they are: no second image, nothing to fill.
    if (CropInPlace(rect)) return;
    // The kept pixels are copied once, into an image of their own that this surface then takes over.
    TDIBSurface cropped;
    cropped.SetSwappable(FSwappable);
    cropped.PixelFormat = PixelFormat;
    cropped.ClipRect = ClipRect;
    cropped.CopyRectFrom(*this, rect, true);
    const TDIBChannelFormat format = PixelFormat;
    // Taken out before Assign and attached afterwards. It is null only when this surface had no
    // plane, since the copy was made with alpha.
    std::unique_ptr<TDIBSurface> alpha = std::move(cropped.AlphaPlane);
    TDIB::Assign(&cropped);
    PixelFormat = format;
    if (alpha) AlphaPlane = std::move(alpha);
}

void TDIBSurface::AssignDIB32(TDIB& source, uint8_t mode) {
    // Keeps the source's pixels even when it is this surface, whose image the size change replaces.
    TDIB from;
    from.Assign(&source);
    TColorTable table = source.ColorTable;
    FreeAlpha();
    int32_t depth = GetDIBColorDepth(from);
    // Only 32-bit sources change depth; the others keep theirs in every mode.
    if (from.BitCount == 32 && mode != 1) depth = 24;
    if (Width != from.Width || Height != from.Height || GetDIBColorDepth(*this) != depth)
        SetSize(from.Width, from.Height, depth);
    ColorTable = table;
    UpdatePalette();
    if (from.BitCount == BitCount) {
        DrawWhole(0, 0, from);
    } else if (from.BitCount == 32 && BitCount == 24) {
        // Drops the fourth byte of each pixel: pixel 10 moves from bytes 40..42 to bytes 30..32.
        for (int32_t y = 0; y < Height; ++y) {
            const uint8_t* s = from.GetScanLineReadOnly(y);
            uint8_t* d = GetScanLine(y);
            for (int32_t x = 0; x < Width; ++x)
                std::memcpy(d + 3 * int64_t(x), s + 4 * int64_t(x), 3);
        }
    }
    // The top bytes are still available here because from holds the 32-bit pixels, even when this
    // surface was the source and is now 24 bits.
    if (from.BitCount == 32 && mode == 2) {
        CreateAlpha();
        for (int32_t y = 0; y < Height; ++y) {
            const uint8_t* s = from.GetScanLineReadOnly(y);
            uint8_t* a = AlphaPlane->GetScanLine(y);
            for (int32_t x = 0; x < Width; ++x)
                a[x] = s[4 * int64_t(x) + 3];
        }
    }
}

} // namespace vell
