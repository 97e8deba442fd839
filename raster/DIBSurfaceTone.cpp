#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELL_TONE_SSE41 1
#endif

#include "platform/Processors.h"
#include "raster/Blit.h"
#include "raster/ColorStats.h"
#include "raster/DIBSurface.h"
#include "raster/FastDIB.h"
#include "raster/FastQuant.h"
#include "raster/GreyLevel.h"
#include "raster/MedianCut.h"
#include "raster/NearestColor.h"
#include "raster/Octree.h"
#include "raster/PixelAccess.h"
#include "raster/RowSplit.h"
#include "raster/SharedPalette.h"
#include "raster/StaticErrDef.h"
#include "raster/ToneTables.h"

namespace vell {

namespace {

// True when the surface has at most limit colours. Deep images stop at the first colour past the
// limit, so a photograph costs a few rows instead of a full count over a 2 MB table.
bool AtMostColors(TDIBSurface& s, int64_t limit) {
    if (s.BitCount != 24 && s.BitCount != 32) return s.CountColors() <= limit;
    // Open addressing in four times as many entries as the most colours asked for here.
    if (limit > 256) return s.CountColors() <= limit;
    constexpr uint32_t NoColour = 0xFFFFFFFFu; // no 24-bit colour has a top byte
    std::array<uint32_t, 1024> table;
    table.fill(NoColour);
    int64_t count = 0;
    const int32_t step = s.BitCount / 8;
    const uint8_t* top = s.GetTopPBitsReadOnly();
    for (int32_t y = 0; y < s.Height; ++y) {
        const uint8_t* p = top + y * s.NextLine;
        for (int32_t x = 0; x < s.Width; ++x, p += step) {
            const uint32_t c = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
            uint32_t i = (c * 2654435761u) >> 22;
            while (table[i] != c && table[i] != NoColour)
                i = (i + 1) & 1023u;
            if (table[i] == NoColour) {
                if (++count > limit) return false;
                table[i] = c;
            }
        }
    }
    return true;
}

bool HasPixels(const TDIB& dib) {
    int32_t b = dib.BitCount;
    return dib.Size != 0 && dib.Width > 0 && dib.Height > 0 &&
           (b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32);
}

// Maps every colour of the surface through f(r, g, b): the colour table at 8 bits and below, the pixels
// above. keepTop keeps the top byte of 32-bit pixels, else it becomes 0.
template <typename F> void MapColors(TDIBSurface& s, bool keepTop, F&& f) {
    if (!HasPixels(s)) return;
    if (s.BitCount <= 8) {
        for (int32_t i = 0; i < (1 << s.BitCount); ++i) {
            TRGBQuad& q = s.ColorTable[static_cast<size_t>(i)];
            f(q.rgbRed, q.rgbGreen, q.rgbBlue);
        }
        s.UpdatePalette();
        return;
    }
    uint8_t* top = s.GetTopPBits();
    if (s.BitCount == 16) {
        // Every word once, through its widened channels.
        std::vector<uint16_t> lut(65536);
        for (uint32_t v = 0; v < lut.size(); ++v) {
            uint8_t r, g, b;
            s.PixelToRGB(v, r, g, b);
            f(r, g, b);
            lut[v] = static_cast<uint16_t>(s.RGBToPixel(r, g, b));
        }
        SplitRows(s.Height, int64_t(s.Width) * s.Height, [&](int32_t first, int32_t last) {
            for (int32_t y = first; y < last; ++y) {
                uint8_t* row = top + y * s.NextLine;
                for (int32_t x = 0; x < s.Width; ++x)
                    TPix16::Set(row, x, lut[TPix16::Get(row, x)]);
            }
        });
        return;
    }
    // Each pixel on its own: the rows go over the cores, the loop specialised for each pixel size.
    auto rows = [&](auto stepConstant) {
        constexpr int64_t step = decltype(stepConstant)::value;
        SplitRows(s.Height, int64_t(s.Width) * s.Height, [&](int32_t first, int32_t last) {
            for (int32_t y = first; y < last; ++y) {
                uint8_t* p = top + y * s.NextLine;
                for (int32_t x = 0; x < s.Width; ++x, p += step) {
                    f(p[2], p[1], p[0]);
                    if constexpr (step == 4)
                        if (!keepTop) p[3] = 0;
                }
            }
        });
    };
    if (s.BitCount == 32)
        rows(std::integral_constant<int64_t, 4>{});
    else
        rows(std::integral_constant<int64_t, 3>{});
}

// Raw values of one surface turned into raw values of another: through a table of every index for
// indexed sources, through a memo of the last value for deeper ones (runs of one colour are common).
class TRawConverter {
public:
    template <typename F> TRawConverter(int32_t sourceBits, F&& convert) {
        if (sourceBits <= 8) {
            FTable.resize(size_t(1) << sourceBits);
            for (uint32_t v = 0; v < FTable.size(); ++v)
                FTable[v] = convert(v);
        } else {
            FConvert = std::forward<F>(convert);
        }
    }
    uint32_t operator()(uint32_t v) {
        if (!FTable.empty()) return FTable[v];
        if (!FAny || v != FLastIn) {
            FAny = true;
            FLastIn = v;
            FLastOut = FConvert(v);
        }
        return FLastOut;
    }

private:
    std::vector<uint32_t> FTable;
    std::function<uint32_t(uint32_t)> FConvert;
    bool FAny = false;
    uint32_t FLastIn = 0;
    uint32_t FLastOut = 0;
};

// Writes source pixels (not the key) converted at x, y, pixel by pixel held to dest's bounds.
void ConvertPixels(TDIBSurface& dest, int32_t x, int32_t y, TDIB& source, const TKeyTest& key,
                   TRawConverter& convert) {
    int64_t left = std::max<int64_t>(0, x), top = std::max<int64_t>(0, y);
    int64_t right = std::min<int64_t>(dest.Width, int64_t(x) + source.Width);
    int64_t bottom = std::min<int64_t>(dest.Height, int64_t(y) + source.Height);
    if (left >= right || top >= bottom) return;
    std::vector<uint32_t> values(static_cast<size_t>(right - left));
    const uint8_t* sTop = source.GetTopPBitsReadOnly();
    uint8_t* dTop = dest.GetTopPBits();
    for (int64_t dy = top; dy < bottom; ++dy) {
        const uint8_t* s = sTop + (dy - y) * source.NextLine;
        uint8_t* d = dTop + dy * dest.NextLine;
        DispatchBits(source.BitCount, [&](auto pix) {
            using P = decltype(pix);
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = P::Get(s, left + int64_t(i) - x);
        });
        DispatchBits(dest.BitCount, [&](auto pix) {
            using P = decltype(pix);
            for (size_t i = 0; i < values.size(); ++i)
                if (!key.Match(values[i])) P::Set(d, left + int64_t(i), convert(values[i]));
        });
    }
}

bool IsColorDepth(int32_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

// A scratch surface sharing the pixels of source (so that writing to source's image leaves it whole)
// with source's colour table.
void ShareInto(TDIBSurface& scratch, TDIB& source) {
    scratch.SetSwappable(false);
    scratch.Assign(&source);
    scratch.ColorTable = source.ColorTable;
}

// Sizes s at an indexed depth with colors as entries 0 .. count - 1 (the rest black) and draws
// copy back, which maps every colour onto its entry.
void RedrawIndexed(TDIBSurface& s, int32_t depth, TDIBSurface& copy, const TRGBQuad* colors, size_t count) {
    s.SetSize(copy.Width, copy.Height, depth);
    TColorTable table{};
    std::copy(colors, colors + count, table.begin());
    s.ColorTable = table;
    s.UpdatePalette();
    s.DrawConverted(0, 0, copy, -1);
}

// The distinct colours of s in order of first occurrence, told apart by red, green and blue only.
std::vector<TRGBQuad> DistinctColors(TDIBSurface& s) {
    std::vector<TRGBQuad> used;
    s.GetUsedColors(used);
    // 32-bit pixels that differ only in the top byte are listed apart, though they are one colour.
    std::vector<uint8_t> seen(size_t(1) << 21, 0);
    std::vector<TRGBQuad> colors;
    for (const TRGBQuad& q : used) {
        uint32_t c = (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
        uint8_t bit = static_cast<uint8_t>(1u << (c & 7));
        if (seen[c >> 3] & bit) continue;
        seen[c >> 3] |= bit;
        colors.push_back(MakeRGBQuad(q.rgbRed, q.rgbGreen, q.rgbBlue));
    }
    return colors;
}

// A 24-bit bitmap of the surface's colours for the palette quantisers.
std::unique_ptr<TDIB> Bitmap24(TDIBSurface& s) {
    auto bitmap = std::make_unique<TDIB>();
    bitmap->SetSwappable(false);
    bitmap->Assign(&s);
    if (bitmap->BitCount != 24) {
        bitmap->ColorTable = s.ColorTable;
        bitmap->UpdatePalette();
        bitmap->PixelFormat = PixelFormat888();
        bitmap->SetBitCount(24);
    }
    return bitmap;
}

// Channel formats the fast conversion reads as they stand.
bool FastReadable(const TDIB& s) {
    if (s.BitCount == 16)
        return s.NowPixelFormat.SameMasks(PixelFormat555()) || s.NowPixelFormat.SameMasks(PixelFormat565());
    if (s.BitCount == 32) return s.NowPixelFormat.SameMasks(PixelFormat888());
    return true;
}

int32_t FastMaskCode(int32_t depth) {
    return depth == 15 ? 555 : (depth == 16 ? 565 : (depth == 24 ? 0 : 888));
}

} // namespace

void TDIBSurface::ApplyTones(const TToneTable& red, const TToneTable& green, const TToneTable& blue) {
    MapColors(*this, false, [&](uint8_t& r, uint8_t& g, uint8_t& b) {
        r = red[r];
        g = green[g];
        b = blue[b];
    });
}

void TDIBSurface::ApplyTonesMasked(const TRect& rect, const TToneTable& red, const TToneTable& green,
                                   const TToneTable& blue, TDIB& mask) {
    if (!HasPixels(*this) || mask.BitCount != 1 || mask.GetEmpty()) return;
    TRect r;
    if (!IntersectRect(r, rect, GetBounds()) || !IntersectRect(r, r, Rect(0, 0, mask.Width, mask.Height)))
        return;
    // New raw value of every old one: tables of every index, or of every word at 16 bits.
    auto mapped = [&](uint32_t v) {
        uint8_t cr, cg, cb;
        PixelToRGB(v, cr, cg, cb);
        return RGBToPixel(red[cr], green[cg], blue[cb]);
    };
    TRawConverter convert(BitCount, [&](uint32_t v) { return mapped(v & 0xFFFFFF); });
    const uint8_t* mTop = mask.GetTopPBitsReadOnly();
    uint8_t* top = GetTopPBits();
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        const uint8_t* m = mTop + y * mask.NextLine;
        uint8_t* row = top + y * NextLine;
        DispatchBits(BitCount, [&](auto pix) {
            using P = decltype(pix);
            for (int32_t x = r.Left; x < r.Right; ++x)
                if (TPix1::Get(m, x) != 0) P::Set(row, x, convert(P::Get(row, x)));
        });
    }
}

void TDIBSurface::ApplySaturationTones(const TSaturationTable& saturation, const TToneTable& red,
                                       const TToneTable& green, const TToneTable& blue) {
    MapColors(*this, false, [&](uint8_t& r, uint8_t& g, uint8_t& b) {
        int32_t sum = r + g + b;
        r = red[vell::ApplySaturation(saturation, sum, r)];
        g = green[vell::ApplySaturation(saturation, sum, g)];
        b = blue[vell::ApplySaturation(saturation, sum, b)];
    });
}

void TDIBSurface::ApplySaturation(const TSaturationTable& saturation) {
    MapColors(*this, true, [&](uint8_t& r, uint8_t& g, uint8_t& b) {
        int32_t sum = r + g + b;
        r = vell::ApplySaturation(saturation, sum, r);
        g = vell::ApplySaturation(saturation, sum, g);
        b = vell::ApplySaturation(saturation, sum, b);
    });
}

void TDIBSurface::DrawConverted(int32_t x, int32_t y, TDIB& source, int32_t key) {
    if (!HasPixels(*this) || !HasPixels(source)) return;
    if (BitCount > 8 && key < 0) {
        BitBltDIB(*this, x, y, source.Width, source.Height, source, 0, 0);
        return;
    }
    // Read through a reference of its own, so that a source sharing this image stays whole.
    TDIBSurface from;
    ShareInto(from, source);
    TKeyTest keyTest(key, from.BitCount);
    if (from.BitCount > 8) {
        if (BitCount <= 8) {
            TNearestColorCache nearest(ImageColorTable().data(), ColorCount());
            TRawConverter convert(from.BitCount, [&](uint32_t v) {
                uint8_t r, g, b;
                from.PixelToRGB(v, r, g, b);
                return static_cast<uint32_t>(std::max(0, nearest.Find(r, g, b)));
            });
            ConvertPixels(*this, x, y, from, keyTest, convert);
        } else if (from.BitCount == BitCount && from.NowPixelFormat.SameMasks(NowPixelFormat)) {
            TRawConverter raw(from.BitCount, [](uint32_t v) { return v; });
            ConvertPixels(*this, x, y, from, keyTest, raw);
        } else {
            TRawConverter convert(from.BitCount, [&](uint32_t v) {
                uint8_t r, g, b;
                from.PixelToRGB(v, r, g, b);
                return RGBToPixel(r, g, b);
            });
            ConvertPixels(*this, x, y, from, keyTest, convert);
        }
        return;
    }
    if (from.BitCount == BitCount && SamePalette(*this, from)) {
        if (key < 0)
            DrawRect(x, y, from.GetBounds(), from);
        else
            DrawTrans(x, y, from, from.GetBounds(), key);
        return;
    }
    // Each source index looked up once.
    TRawConverter convert(from.BitCount, [&](uint32_t v) {
        const TRGBQuad& q = from.ColorTable[v];
        return RGBToPixel(q.rgbRed, q.rgbGreen, q.rgbBlue);
    });
    ConvertPixels(*this, x, y, from, keyTest, convert);
}

void TDIBSurface::ChangeColorDepth(int32_t method, int32_t depth, int32_t highestIndex, bool dither) {
    if (!IsColorDepth(depth) || !HasPixels(*this)) return;
    const int32_t b = BitCount;
    const int64_t wanted = int64_t(highestIndex) + 1;

    // Widening an indexed image: every pixel keeps its index, so entries that share a colour (a
    // transparent entry beside an opaque one of its colour) stay apart.
    if (b <= 8 && depth <= 8 && depth >= b && highestIndex >= (1 << b)) {
        TDIBSurface copy;
        ShareInto(copy, *this);
        SetSize(copy.Width, copy.Height, depth);
        TColorTable table{};
        std::copy_n(copy.ColorTable.begin(), size_t(1) << b, table.begin());
        ColorTable = table;
        UpdatePalette();
        const uint8_t* from = copy.GetTopPBitsReadOnly();
        uint8_t* to = GetTopPBits();
        DispatchBits(b, [&](auto in) {
            using I = decltype(in);
            DispatchBits(depth, [&](auto out) {
                using O = decltype(out);
                for (int32_t y = 0; y < Height; ++y) {
                    const uint8_t* s = from + y * copy.NextLine;
                    uint8_t* d = to + y * NextLine;
                    for (int32_t x = 0; x < Width; ++x)
                        O::Set(d, x, I::Get(s, x));
                }
            });
        });
        return;
    }

    // Few enough colours: an exact palette in order of first occurrence.
    if (depth <= 8 && AtMostColors(*this, wanted)) {
        std::vector<TRGBQuad> colors = DistinctColors(*this);
        if (colors.size() <= (size_t(1) << depth)) {
            TDIBSurface copy;
            ShareInto(copy, *this);
            RedrawIndexed(*this, depth, copy, colors.data(), colors.size());
            return;
        }
    }

    // The palette quantisers, each held to the count asked. The fixed palette of the dithered octree
    // choice has more entries than a smaller count allows, so that choice goes to the fast
    // conversion there.
    const int32_t limit =
        static_cast<int32_t>(std::clamp<int64_t>(wanted, 2, int64_t(1) << std::min(depth, 8)));
    if (method != 0 && depth <= 8 && !(method == 1 && dither && limit < StaticPaletteCount)) {
        std::unique_ptr<TDIB> bitmap = Bitmap24(*this);
        std::unique_ptr<TDIB> result;
        if (method == 1)
            result = dither ? StaticPaletteDither(*bitmap) : OctreeQuantize(*bitmap, limit);
        else
            result = MedianCutColors(*bitmap, depth, limit, method >= 3, dither);
        bitmap.reset();
        if (depth == 8) {
            TDIB::Assign(result.get());
            return;
        }
        // At most 2^depth colours came back: narrow the indices onto them.
        TDIBSurface copy;
        ShareInto(copy, *result);
        result.reset();
        RedrawIndexed(*this, depth, copy, copy.ColorTable.data(), size_t(1) << depth);
        return;
    }

    // The fast conversion through two scratch buffers.
    if (!FastReadable(*this)) {
        // Channel layouts of its own: read as 24 bits.
        std::unique_ptr<TDIB> bitmap = Bitmap24(*this);
        TDIB::Assign(bitmap.get());
    }
    const int32_t from = GetDIBColorDepth(*this);
    auto source = std::make_unique<TFastDIB>();
    source->SetSize(Width, Height, BitCount, FastMaskCode(from));
    if (BitCount <= 8) source->ColorTable() = ColorTable;
    const size_t rowBytes = static_cast<size_t>(std::min<int64_t>(source->RowBytes, WidthBytes));
    for (int32_t y = 0; y < Height; ++y)
        std::memcpy(source->Row(y), GetScanLineReadOnly(y), rowBytes);

    TFastDIB target;
    if (depth == 15 || depth == 16)
        target.SetSize(Width, Height, 16, FastMaskCode(depth));
    else
        target.SetSize(Width, Height, depth, 0);
    if (depth == 1 && BitCount >= 8) {
        // Two colours are found among sixteen.
        auto reduced = std::make_unique<TFastDIB>();
        reduced->SetSize(Width, Height, 4, 0);
        FastQuant(*reduced, *source, false, 15, dither);
        source = std::move(reduced);
    }
    // A count beyond the byte is held to it rather than wrapped (300 colours must not become 44).
    FastQuant(target, *source, false, static_cast<uint8_t>(std::clamp(highestIndex, 0, 255)), dither);
    source.reset();

    SetSize(Width, Height, depth);
    if (BitCount <= 8) {
        ColorTable = target.ColorTable();
        UpdatePalette();
    }
    const int64_t count = std::min<int64_t>(target.RowBytes, WidthBytes);
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* d = GetScanLine(y);
        const uint8_t* s = target.Row(y);
        if (BitCount <= 16) {
            std::memcpy(d, s, static_cast<size_t>(count));
        } else if (BitCount == 24) {
            for (int32_t x = 0; x < Width; ++x)
                TPix24::Set(d, x, PackDIBPixel(NowPixelFormat, s[3 * x + 2], s[3 * x + 1], s[3 * x]));
        } else {
            for (int32_t x = 0; x < Width; ++x)
                TPix32::Set(d, x,
                            PackDIBPixel(NowPixelFormat, s[4 * x + 2], s[4 * x + 1], s[4 * x]) | 0xFF000000u);
        }
    }
}

// ---- one palette for many images

TSharedPaletteDepth::TSharedPaletteDepth(int32_t method, int32_t depth, int32_t highestIndex, bool dither)
    : FMethod(method), FDepth(depth), FWanted(int64_t(highestIndex) + 1), FDither(dither),
      FCut(std::make_unique<TMedianCut>()) {
    // Open addressing in four times as many entries as colours are kept.
    FSeen.assign(1024, 0xFFFFFFFFu);
    FIndex.assign(1024, 0);
}

TSharedPaletteDepth::~TSharedPaletteDepth() = default;

bool TSharedPaletteDepth::Handles(int32_t method, int32_t sourceDepth, int32_t depth) {
    return (method == 2 || method == 3) && (sourceDepth == 24 || sourceDepth == 32) &&
           (depth == 1 || depth == 4 || depth == 8);
}

namespace {

constexpr uint32_t NoColour = 0xFFFFFFFFu; // no 24-bit colour has a top byte

uint32_t ColourAt(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

// The slot of colour c in the open-addressed table of 1024 entries: its own or the free one to take.
uint32_t SlotOf(const std::vector<uint32_t>& seen, uint32_t c) {
    uint32_t i = (c * 2654435761u) >> 22;
    while (seen[i] != c && seen[i] != NoColour)
        i = (i + 1) & 1023u;
    return i;
}

} // namespace

namespace {

#ifdef VELL_TONE_SSE41
// The byte indices that gather one channel (0 blue, 1 green, 2 red) of 16 BGR pixels from the k-th of their
// three 16-byte pieces, 0x80 where the piece holds none of them.
struct TGreyShuffles {
    alignas(16) uint8_t Index[3][3][16];
    TGreyShuffles() {
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < 16; ++j) {
                    const int at = 3 * j + c - 16 * k;
                    Index[c][k][j] = at >= 0 && at < 16 ? static_cast<uint8_t>(at) : 0x80;
                }
    }
};

// GreyLevel of 16 pixels at a time: with the weights and the divisor divided by 4, n = 897 red + 1005 green +
// 598 blue (at most 637500) and the level is n / 2500 rounded halves to even. (n + 0.5) / 2500 lies at least
// 0.0002 from a whole number, and single precision computes it within 0.00004, so its truncation is the
// quotient exactly; the remainder then decides the rounding as GreyLevel does. Returns the pixels done, a
// multiple of 16.
__attribute__((target("sse4.1"))) int32_t GreyRowSse41(const uint8_t* from, uint8_t* out, int32_t count) {
    static const TGreyShuffles shuffles;
    const __m128i* mask = reinterpret_cast<const __m128i*>(shuffles.Index);
    const __m128i zero = _mm_setzero_si128();
    const __m128i redGreen = _mm_set1_epi32((1005 << 16) | 897);
    const __m128i blue = _mm_set1_epi32(598);
    const __m128 inverse = _mm_set1_ps(1.0f / 2500.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i divisor = _mm_set1_epi32(2500);
    const __m128i one = _mm_set1_epi32(1);
    const __m128i limit = _mm_set1_epi32(5000);
    int32_t x = 0;
    for (; x + 16 <= count; x += 16, from += 48) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
        __m128i channel[3];
        for (int c = 0; c < 3; ++c)
            channel[c] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, _mm_load_si128(mask + c * 3)),
                                                   _mm_shuffle_epi8(a1, _mm_load_si128(mask + c * 3 + 1))),
                                      _mm_shuffle_epi8(a2, _mm_load_si128(mask + c * 3 + 2)));
        __m128i wide[3][2];
        for (int c = 0; c < 3; ++c) {
            wide[c][0] = _mm_unpacklo_epi8(channel[c], zero);
            wide[c][1] = _mm_unpackhi_epi8(channel[c], zero);
        }
        __m128i level[4];
        for (int q = 0; q < 4; ++q) {
            // Four pixels: red and green as the two halves of each 32-bit lane for one multiply-add, blue beside
            // a zero for another.
            const int h = q / 2;
            const bool low = q % 2 == 0;
            const __m128i pairs = low ? _mm_unpacklo_epi16(wide[2][h], wide[1][h]) : _mm_unpackhi_epi16(wide[2][h], wide[1][h]);
            const __m128i blues = low ? _mm_unpacklo_epi16(wide[0][h], zero) : _mm_unpackhi_epi16(wide[0][h], zero);
            const __m128i n = _mm_add_epi32(_mm_madd_epi16(pairs, redGreen), _mm_madd_epi16(blues, blue));
            const __m128i whole = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(n), half), inverse));
            const __m128i rest = _mm_sub_epi32(n, _mm_mullo_epi32(whole, divisor));
            const __m128i up =
                _mm_cmpgt_epi32(_mm_add_epi32(_mm_slli_epi32(rest, 2), _mm_and_si128(whole, one)), limit);
            level[q] = _mm_sub_epi32(whole, up);
        }
        const __m128i packed =
            _mm_packus_epi16(_mm_packus_epi32(level[0], level[1]), _mm_packus_epi32(level[2], level[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), packed);
    }
    return x;
}
#endif

// The pixels of a row greyed 16 at a time where the processor can: a multiple of 16, 0 where it cannot.
#ifdef VELL_TONE_SSE41
int32_t GreyRowWide(const uint8_t* from, uint8_t* out, int32_t count) {
    return HaveSse41() ? GreyRowSse41(from, out, count) : 0;
}
#else
int32_t GreyRowWide(const uint8_t*, uint8_t*, int32_t) {
    return 0;
}
#endif

} // namespace

bool TSharedPaletteDepth::HandlesGrey(int32_t depth, int32_t highestIndex) {
    return depth == 8 && highestIndex >= 255;
}

void TSharedPaletteDepth::CountGrey(TDIBSurface& image) {
    const int32_t w = image.Width, h = image.Height;
    const TColorTable greys = MakeGreyColorTable();
    // Where each level first occurs (row-major from the top), so that the levels join the palette in
    // the order a scan of the grey image would meet them, however the rows are split.
    constexpr int64_t Never = std::numeric_limits<int64_t>::max();
    std::array<std::atomic<int64_t>, 256> firstAt;
    for (std::atomic<int64_t>& at : firstAt)
        at.store(Never, std::memory_order_relaxed);
    // Greys a row of 24-bit pixels at from into out.
    auto greyRow = [w](const uint8_t* from, uint8_t* out) {
        const int32_t done = GreyRowWide(from, out, w);
        const uint8_t* p = from + int64_t(done) * 3;
        for (int32_t x = done; x < w; ++x, p += 3)
            out[x] = GreyLevel(p[2], p[1], p[0]);
    };
    // Notes in seen where the levels of grey row y (from the top) first occur, rows being noted from the
    // top; found counts the levels seen (all 256: no later row can add one).
    auto noteLevels = [w](const uint8_t* out, int32_t y, std::array<int64_t, 256>& seen, int32_t& found) {
        const int64_t start = int64_t(y) * w;
        for (int32_t x = 0; x < w; ++x)
            if (seen[out[x]] == Never) {
                seen[out[x]] = start + x;
                ++found;
            }
    };
    auto merge = [&firstAt](const std::array<int64_t, 256>& seen) {
        for (size_t g = 0; g < 256; ++g) {
            int64_t known = firstAt[g].load(std::memory_order_relaxed);
            while (seen[g] < known && !firstAt[g].compare_exchange_weak(known, seen[g])) {
            }
        }
    };

    std::unique_ptr<TDIBSurface> alpha = std::move(image.AlphaPlane);
    // 24-bit pixels nothing else holds turn grey where they are: no second image is made, and the memory
    // past the grey rows is given back. The levels of each band are noted from its top once it is grey.
    const bool narrowed = image.BitCount == 24 &&
                          image.NarrowInPlace(greys, greyRow, [&](int32_t first, int32_t last, const auto& row) {
                              std::array<int64_t, 256> seen;
                              seen.fill(Never);
                              int32_t found = 0;
                              for (int32_t y = first; y < last && found < 256; ++y)
                                  noteLevels(row(y), y, seen, found);
                              merge(seen);
                          });
    if (!narrowed) {
        const std::unique_ptr<TDIB> deep = Bitmap24(image); // holds the deep pixels while the image turns
        image.SetSize(w, h, 8);
        image.ColorTable = greys;
        image.UpdatePalette();
        const uint8_t* from = deep->GetTopPBitsReadOnly();
        uint8_t* to = image.GetTopPBits();
        const int64_t fromNext = deep->NextLine, toNext = image.NextLine;
        SplitRows(h, int64_t(w) * h, [&](int32_t first, int32_t last) {
            std::array<int64_t, 256> seen;
            seen.fill(Never);
            int32_t found = 0;
            for (int32_t y = first; y < last; ++y) {
                greyRow(from + y * fromNext, to + y * toNext);
                if (found < 256) noteLevels(to + y * toNext, y, seen, found);
            }
            merge(seen);
        });
    }
    image.AlphaPlane = std::move(alpha);
    std::vector<std::pair<int64_t, uint32_t>> met;
    for (uint32_t g = 0; g < 256; ++g)
        if (const int64_t at = firstAt[g].load(); at != Never) met.emplace_back(at, g);
    std::sort(met.begin(), met.end());
    for (const auto& [at, g] : met) {
        const uint32_t i = SlotOf(FSeen, g * 0x010101u);
        if (FSeen[i] != NoColour) continue;
        FSeen[i] = g * 0x010101u;
        FIndex[i] = static_cast<uint8_t>(FColors.size());
        FColors.push_back(MakeRGBQuad(uint8_t(g), uint8_t(g), uint8_t(g)));
    }
}

void TSharedPaletteDepth::ConvertGrey(TDIBSurface& image) {
    image.FreeAlpha();
    std::array<uint8_t, 256> index;
    bool same = true;
    for (uint32_t g = 0; g < 256; ++g) {
        const uint32_t i = SlotOf(FSeen, g * 0x010101u);
        index[g] = FSeen[i] != NoColour ? FIndex[i] : 0;
        same = same && (FSeen[i] == NoColour || index[g] == g);
    }
    image.ColorTable = FPalette;
    image.UpdatePalette();
    if (same) return;
    uint8_t* top = image.GetTopPBits();
    const int64_t next = image.NextLine;
    const int32_t w = image.Width;
    SplitRows(image.Height, int64_t(w) * image.Height, [&](int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
            uint8_t* row = top + y * next;
            for (int32_t x = 0; x < w; ++x)
                row[x] = index[row[x]];
        }
    });
}

void TSharedPaletteDepth::Count(TDIBSurface& image) {
    if (!HasPixels(image)) return;
    if (FGreyFirst) {
        if (image.BitCount == 24) {
            CountGrey(image);
            return;
        }
        // Other depths are greyed where they stand and counted as colours.
        image.Greyscale(image.BitCount);
    }
    std::unique_ptr<TDIB> bitmap = Bitmap24(image);
    if (FFew) {
        const uint8_t* top = bitmap->GetTopPBitsReadOnly();
        const int64_t limit = std::min<int64_t>(FWanted, 256);
        for (int32_t y = 0; y < bitmap->Height && FFew; ++y) {
            const uint8_t* p = top + y * bitmap->NextLine;
            uint32_t last = NoColour;
            for (int32_t x = 0; x < bitmap->Width; ++x, p += 3) {
                const uint32_t c = ColourAt(p);
                if (c == last) continue;
                last = c;
                const uint32_t i = SlotOf(FSeen, c);
                if (FSeen[i] != NoColour) continue;
                if (int64_t(FColors.size()) >= limit) {
                    FFew = false;
                    break;
                }
                FSeen[i] = c;
                FIndex[i] = static_cast<uint8_t>(FColors.size());
                FColors.push_back(MakeRGBQuad(p[2], p[1], p[0]));
            }
        }
        if (FFew) {
            // Counted for the median cut only if it turns out to be needed.
            FPending.push_back(&image);
            return;
        }
        for (TDIBSurface* earlier : FPending) {
            std::unique_ptr<TDIB> pending = Bitmap24(*earlier);
            CountMedianCut(*pending, *FCut);
        }
        FPending.clear();
    }
    CountMedianCut(*bitmap, *FCut);
}

void TSharedPaletteDepth::Build() {
    FFew = FFew && FColors.size() <= (size_t(1) << FDepth);
    if (FFew) {
        FPalette = TColorTable{};
        std::copy(FColors.begin(), FColors.end(), FPalette.begin());
        FCut.reset();
        return;
    }
    FCut->Build(FDepth, FDither, FMethod == 3, static_cast<int32_t>(std::clamp<int64_t>(FWanted, 2, 256)));
    FPalette = TColorTable{};
    std::copy_n(FCut->Palette.begin(), size_t(1) << FDepth, FPalette.begin());
}

void TSharedPaletteDepth::Convert(TDIBSurface& image) {
    if (!HasPixels(image)) return;
    if (FGreyFirst && image.BitCount == 8) {
        ConvertGrey(image);
        return;
    }
    TDIBSurface copy;
    if (FFew) {
        // Every colour has its entry: looked up, not searched for.
        std::unique_ptr<TDIB> bitmap = Bitmap24(image);
        image.FreeAlpha();
        image.SetSize(bitmap->Width, bitmap->Height, FDepth);
        image.ColorTable = FPalette;
        image.UpdatePalette();
        const uint8_t* from = bitmap->GetTopPBitsReadOnly();
        uint8_t* to = image.GetTopPBits();
        const int64_t fromNext = bitmap->NextLine, toNext = image.NextLine;
        const int32_t w = bitmap->Width;
        DispatchBits(FDepth, [&](auto pix) {
            using P = decltype(pix);
            SplitRows(bitmap->Height, int64_t(w) * bitmap->Height, [&](int32_t first, int32_t last) {
                for (int32_t y = first; y < last; ++y) {
                    const uint8_t* p = from + y * fromNext;
                    uint8_t* out = to + y * toNext;
                    uint32_t lastColour = NoColour, index = 0;
                    for (int32_t x = 0; x < w; ++x, p += 3) {
                        const uint32_t c = ColourAt(p);
                        if (c != lastColour) {
                            lastColour = c;
                            index = FIndex[SlotOf(FSeen, c)];
                        }
                        P::Set(out, x, index);
                    }
                }
            });
        });
        return;
    }
    std::unique_ptr<TDIB> result;
    {
        std::unique_ptr<TDIB> bitmap = Bitmap24(image);
        result = MapMedianCut(*bitmap, *FCut, FDither);
    }
    image.FreeAlpha();
    if (FDepth == 8) {
        image.TDIB::Assign(result.get());
        return;
    }
    // Narrowed onto the first 2^depth entries, as a single image is.
    ShareInto(copy, *result);
    result.reset();
    RedrawIndexed(image, FDepth, copy, copy.ColorTable.data(), size_t(1) << FDepth);
}

} // namespace vell
