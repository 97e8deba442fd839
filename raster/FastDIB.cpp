/*
 * Holds a bitmap as one block of rows, top row first, with a table of row pointers and a matching
 * Windows bitmap header, and works on its pixels and colour table. SetSize allocates the block,
 * while SetHeader can describe pixels that the caller supplies. Both pass the format through
 * NormaliseFormat and set the geometry before SetBits builds the row table from it. The colour
 * counter and the gradient filler then rely on those rows, the depth and the table held in the
 * header.
 */
#include "raster/FastDIB.h"

#include <cstring>
#include <new>

#include "platform/Exceptions.h"
#include "platform/StrFormat.h"
#include "raster/DIBBmp.h"

namespace vell {

namespace {

[[noreturn]] void RaiseAllocError() {
    throw EVellError("Can not alloc memory");
}

// The depth the screen is taken to have: every pixel format the canvas draws into is 32 bits.
constexpr int32_t ScreenBitCount = 32;

// Rewrites its arguments in place, so callers go on with the settled values. A mask code's decimal
// digits are the bits of red, green and blue, as in 565. Depths other than 16 and 32 get 0.
void NormaliseFormat(int32_t& height, int32_t& bitCount, int32_t& maskCode) {
    if (height < 0) height = -height;
    if (bitCount == 0) bitCount = ScreenBitCount;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        throw EInvalidGraphicOperation(BadBitCountText(bitCount));
    if (bitCount == 16) {
        if (maskCode == 0) maskCode = ScreenMaskCode16();
        if (maskCode != 555 && maskCode != 565) throw EInvalidGraphicOperation(BadPixelFormatText());
    } else if (bitCount == 32) {
        if (maskCode == 0) maskCode = 888;
        if (maskCode != 888) throw EInvalidGraphicOperation(BadPixelFormatText());
    } else {
        maskCode = 0;
    }
}

} // namespace

int32_t ScreenMaskCode16() {
    // No screen of 16 bits is ever drawn on here; 5-6-5 is what 16-bit displays use.
    return 565;
}

TFastDIB::TFastDIB() = default;
TFastDIB::~TFastDIB() = default;

void TFastDIB::SetSize(int32_t width, int32_t height, int32_t bitCount, int32_t maskCode) {
    NormaliseFormat(height, bitCount, maskCode);
    // Compared after normalising, so a request for depth 0 matches an existing 32-bit bitmap. An
    // unchanged shape keeps its pixels rather than clearing them.
    if (width == Width && height == Height && bitCount == BitCount && maskCode == MaskCode) return;
    if (width < 0 || width > MaxDIBDimension || height > MaxDIBDimension) RaiseAllocError();
    int64_t size = DIBWidthBytes(width, bitCount) * height;
    if (size > MaxDIBPixelBytes) RaiseAllocError();
    // The trailing parentheses zero the pixels, and an empty bitmap still gets one byte, so its
    // pointer is not null. Allocating before SetHeader leaves the old bitmap intact if memory runs
    // out.
    std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[static_cast<size_t>(size > 0 ? size : 1)]());
    if (!memory) RaiseAllocError();
    // Null bits make SetHeader leave Bits and RowTable alone; SetBits must follow, once the new
    // block is owned, because it reads the Height and RowBytes set here.
    SetHeader(nullptr, width, height, bitCount, maskCode);
    FMemory = std::move(memory);
    SetBits(FMemory.get());
}

// The bits are neither copied nor owned, so the caller must keep them alive while this bitmap
// points at them.
void TFastDIB::SetHeader(uint8_t* bits, int32_t width, int32_t height, int32_t bitCount, int32_t maskCode) {
    NormaliseFormat(height, bitCount, maskCode);
    Width = width;
    Height = height;
    BitCount = bitCount;
    MaskCode = maskCode;
    RowBytes = DIBWidthBytes(width, bitCount);
    if (bitCount < 8)
        RowGap = RowBytes - width / (8 / bitCount);
    else
        RowGap = RowBytes - int64_t(bitCount / 8) * width;

    // For 565 the digits give 5, 6 and 5 bits. Red then has right shift 3 and left shift 11, green
    // 2 and 5, and blue right shift 3 alone.
    RedBits = maskCode / 100;
    GreenBits = maskCode / 10 % 10;
    BlueBits = maskCode % 10;
    RedShr = 8 - RedBits;
    RedShl = GreenBits + BlueBits;
    GreenShr = 8 - GreenBits;
    GreenShl = BlueBits;
    BlueShr = 8 - BlueBits;

    TBitmapInfoHeader& h = Info.Header;
    h = TBitmapInfoHeader{};
    h.biWidth = width;
    // A negative height marks the rows as top-down, which matches SetBits placing row 0 at the
    // start of the block.
    h.biHeight = -height;
    h.biBitCount = static_cast<uint16_t>(bitCount);
    h.biCompression = (bitCount == 16 || bitCount == 32) ? BI_BITFIELDS : BI_RGB;
    h.biSizeImage = static_cast<uint32_t>(RowBytes * height);
    if (bitCount == 16 || bitCount == 32) {
        uint32_t l = bitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        // Each channel's mask is a run of low ones with the lower channels cut out. For 565 this
        // gives blue 0x001F, green 0x07E0 and red 0xF800, stored red first where the colour table
        // would begin.
        uint32_t blue = l >> (bitCount - BlueBits);
        uint32_t green = (l >> (bitCount - BlueBits - GreenBits)) & ~blue;
        uint32_t red = (l >> (bitCount - BlueBits - GreenBits - RedBits)) & ~(blue | green);
        uint32_t masks[3] = {red, green, blue};
        std::memcpy(Info.Colors.data(), masks, sizeof masks);
    }
    if (bits != nullptr) SetBits(bits);
}

void TFastDIB::SetBits(uint8_t* bits) {
    Bits = bits;
    RowTable.assign(static_cast<size_t>(Height), nullptr);
    for (int32_t y = 0; y < Height; ++y)
        RowTable[static_cast<size_t>(y)] = bits + y * RowBytes;
}

// Coordinates are not checked. The leftmost pixel sits in the highest bits: at 1 bit, x = 10 reads
// bit 5 of byte 1. Depths above 8 have no index and give 0.
uint8_t TFastDIB::GetIndex(int32_t y, int32_t x) const {
    const uint8_t* row = Row(y);
    switch (BitCount) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    case 8:
        return row[x];
    default:
        return 0;
    }
}

int64_t CountColors(const TFastDIB& dib) {
    const int32_t w = dib.Width, h = dib.Height;
    switch (dib.BitCount) {
    case 1:
        return 2;
    case 4:
    case 8: {
        // Counts distinct indices in use, so two table entries of the same colour count as two.
        bool used[256] = {};
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                used[dib.GetIndex(y, x)] = true;
        int64_t n = 0;
        for (bool u : used)
            n += u;
        return n;
    }
    case 16: {
        std::vector<uint8_t> seen(65536, 0);
        int64_t n = 0;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = dib.Row(y);
            for (int32_t x = 0; x < w; ++x) {
                uint32_t v = row[2 * x] | (uint32_t(row[2 * x + 1]) << 8);
                n += !seen[v];
                seen[v] = 1;
            }
        }
        return n;
    }
    case 24:
    case 32: {
        const int32_t step = dib.BitCount / 8;
        // One bit for each 24-bit colour takes 2 MB whatever the image size. Colour 65 is bit 1 of
        // word 1; the fourth byte of a 32-bit pixel is ignored.
        std::vector<uint64_t> seen((1u << 24) / 64, 0);
        int64_t n = 0;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* p = dib.Row(y);
            for (int32_t x = 0; x < w; ++x, p += step) {
                uint32_t v = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
                uint64_t bit = uint64_t(1) << (v & 63);
                uint64_t& word = seen[v >> 6];
                n += (word & bit) == 0;
                word |= bit;
            }
        }
        return n;
    }
    default:
        return 0;
    }
}

// Both ends are inclusive, and a range outside 0 to 255 or running backwards leaves the table
// untouched. Steps are 16.16 fixed point: a channel going from 0 to 100 over four entries steps by
// 2184533 and yields 0, 33, 66 and 99.
void FillGradient(TFastDIB& dib, int32_t first, int32_t last, int32_t startColor, int32_t endColor) {
    if (first < 0 || last > 255 || last < first) return;
    TColorTable& table = dib.ColorTable();
    const int32_t shifts[3] = {0, 8, 16}; // red, green, blue of a colour value
    int32_t start[3], step[3];
    for (int c = 0; c < 3; ++c) {
        start[c] = (startColor >> shifts[c]) & 0xFF;
        int32_t end = (endColor >> shifts[c]) & 0xFF;
        // A single entry would divide by zero; it takes the start colour.
        step[c] = last > first ? ((end - start[c]) * 65536) / (last - first) : 0;
    }
    for (int32_t i = 0; i <= last - first; ++i) {
        TRGBQuad& q = table[static_cast<size_t>(first + i)];
        q.rgbRed = static_cast<uint8_t>((start[0] * 65536 + i * step[0]) >> 16);
        q.rgbGreen = static_cast<uint8_t>((start[1] * 65536 + i * step[1]) >> 16);
        q.rgbBlue = static_cast<uint8_t>((start[2] * 65536 + i * step[2]) >> 16);
        q.rgbReserved = 0;
    }
}

} // namespace vell
