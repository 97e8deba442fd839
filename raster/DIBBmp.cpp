#include "raster/DIBBmp.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/ChannelExpand.h"
#include "platform/Exceptions.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIB.h"
#include "raster/GreyLevel.h"
#include "raster/PixelAccess.h"
#include "raster/RowSplit.h"

namespace vell {

namespace {

std::atomic<TInvalidDIBText> InvalidDIBTextSource{nullptr};

std::string InvalidDIB() {
    const TInvalidDIBText source = InvalidDIBTextSource.load();
    std::string text = source != nullptr ? source() : std::string();
    return text.empty() ? std::string("The file is not a valid bitmap") : text;
}

[[noreturn]] void RaiseInvalid(const std::string& detail) {
    throw EInvalidGraphic(Format("%s (%s)", InvalidDIB().c_str(), detail.c_str()));
}

uint16_t GetU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Reads exactly count bytes; a stream that ends early is a truncated file.
void ReadExact(TStream& stream, void* buffer, int64_t count, const char* what) {
    if (stream.Read(buffer, count) != count) RaiseInvalid(Format("the %s is cut short", what));
}

// One channel of a bit-field pixel: where it sits and the largest value it holds.
struct TMaskChannel {
    uint32_t Mask = 0;
    int32_t Shift = 0;
    uint64_t Max = 0;
    uint32_t Bits = 0;

    explicit TMaskChannel(uint32_t mask) : Mask(mask) {
        if (mask == 0) return;
        while (((mask >> Shift) & 1) == 0)
            ++Shift;
        Max = mask >> Shift;
        for (uint64_t m = Max; (m & 1) != 0; m >>= 1)
            ++Bits;
    }
    bool Contiguous() const { return (Max & (Max + 1)) == 0; }
    // Widened to 8 bits as every 15- and 16-bit pixel is, so a 5-bit channel reads the same in any layout.
    uint8_t Get(uint32_t pixel) const { return ExpandChannel((pixel & Mask) >> Shift, Bits); }
};

// A bit-field layout the surfaces do not hold as it is (any other than 5-5-5 and 5-6-5 at 16 bits,
// 8-8-8 at 32): its pixels are read into 8 bits a channel, at 24 bits, or at 32 with the alpha in the
// fourth byte (opaque when the file has no alpha mask, as a 32-bit file keeps its depth).
struct TMaskLayout {
    TMaskChannel Red, Green, Blue, Alpha;
    int32_t SourceBits;

    TMaskLayout(const uint32_t masks[4], int32_t bits)
        : Red(masks[0]), Green(masks[1]), Blue(masks[2]), Alpha(masks[3]), SourceBits(bits) {}
    int32_t TargetBits() const { return Alpha.Mask != 0 || SourceBits == 32 ? 32 : 24; }

    void Row(const uint8_t* from, uint8_t* to, int64_t width) const {
        const int32_t step = TargetBits() / 8;
        for (int64_t x = 0; x < width; ++x, to += step) {
            const uint32_t pixel = SourceBits == 16 ? GetU16(from + x * 2) : GetU32(from + x * 4);
            to[0] = Blue.Get(pixel);
            to[1] = Green.Get(pixel);
            to[2] = Red.Get(pixel);
            if (step == 4) to[3] = Alpha.Mask != 0 ? Alpha.Get(pixel) : 255;
        }
    }
};

// Refuses masks that are not contiguous, overlap, or reach past the pixel.
void CheckMasks(const uint32_t masks[4], int32_t bitCount) {
    const uint64_t room = bitCount >= 32 ? 0xFFFFFFFFull : (uint64_t(1) << bitCount) - 1;
    uint32_t seen = 0;
    for (int i = 0; i < 4; ++i) {
        if (!TMaskChannel(masks[i]).Contiguous() || (masks[i] & seen) != 0 || masks[i] > room)
            RaiseInvalid(Format("colour masks %08X %08X %08X %08X at %d bits", masks[0], masks[1], masks[2],
                                masks[3], bitCount));
        seen |= masks[i];
    }
}

// Keeps an image mapped while its pixels are worked through.
struct TPinGuard {
    explicit TPinGuard(TDIBSharedImage& image) : Image(image) { Image.Pin(); }
    ~TPinGuard() { Image.Unpin(); }
    TPinGuard(const TPinGuard&) = delete;
    TPinGuard& operator=(const TPinGuard&) = delete;
    TDIBSharedImage& Image;
};

// Walks RLE codes from the bottom row up and hands every pixel to put(row, x, value), row
// counted from the bottom. Pixels past the width are dropped: writers pad runs to the padded row
// (or further), and other readers clip them. Pixels above the top row are dropped too, and counted in
// *surplus when given: every row of the picture was there. Data that ends inside a code (a file cut
// short) stops before that code, as data that ends between two codes does. Returns the rows at the top
// that data ending without its end-of-bitmap code never reached (the row it stopped in counts when it
// stopped inside it); 0 when the codes end the bitmap or cover every row.
template <bool Nibbles, typename TPut>
int64_t WalkRLE(const uint8_t* data, int64_t size, int32_t width, int32_t height, TPut&& put,
                int64_t* surplus = nullptr) {
    int64_t p = 0, x = 0, row = 0;
    auto need = [&](int64_t n) { return size - p >= n; };
    // The number of a run's n pixels that lie inside the row (none above the top row).
    auto fits = [&](int64_t n) -> int64_t {
        if (row >= height) {
            if (surplus != nullptr) *surplus += n;
            return 0;
        }
        return std::clamp<int64_t>(width - x, 0, n);
    };
    while (p < size) {
        if (!need(2)) break;
        const uint8_t n = data[p], second = data[p + 1];
        p += 2;
        if (n > 0) {
            const int64_t inside = fits(n);
            for (int64_t i = 0; i < inside; ++i)
                put(row, x + i, Nibbles ? ((i & 1) == 0 ? second >> 4 : second & 0x0F) : second);
            x += n;
            continue;
        }
        switch (second) {
        case 0: // end of line
            x = 0;
            ++row;
            break;
        case 1: // end of bitmap
            return 0;
        case 2: // delta
            if (!need(2)) {
                p = size;
                break;
            }
            x += data[p];
            row += data[p + 1];
            p += 2;
            break;
        default: { // absolute run of `second` pixels, padded to an even byte count
            const int64_t bytes = Nibbles ? (second + 1) / 2 : second;
            if (!need(bytes)) {
                p = size;
                break;
            }
            const int64_t inside = fits(second);
            const uint8_t* src = data + p;
            for (int64_t i = 0; i < inside; ++i)
                put(row, x + i, Nibbles ? ((i & 1) == 0 ? src[i >> 1] >> 4 : src[i >> 1] & 0x0F) : src[i]);
            x += second;
            p = std::min(size, p + bytes + (bytes & 1));
            break;
        }
        }
    }
    // Data that ends between two codes leaves the rows it did not reach unwritten.
    return std::max<int64_t>(0, height - row - (x >= width ? 1 : 0));
}

template <bool Nibbles> void DecodeRLEInto(TDIBSharedImage& source, TDIBSharedImage& dest) {
    if (dest.Compressed || dest.Width != source.Width || dest.Height != source.Height ||
        dest.BitCount != (Nibbles ? 4 : 8))
        throw EInvalidGraphicOperation("RLE target does not match its source");
    TPinGuard sourcePin(source);
    TPinGuard destPin(dest);
    if (!source.Lock() || !dest.Lock()) throw std::bad_alloc();
    uint8_t* bits = dest.PBits;
    const int64_t stride = dest.WidthBytes;
    std::memset(bits, 0, static_cast<size_t>(dest.Size));
    WalkRLE<Nibbles>(source.PBits, source.Size, dest.Width, dest.Height,
                     [&](int64_t row, int64_t x, uint8_t value) {
                         uint8_t* line = bits + row * stride;
                         if (!Nibbles) {
                             line[x] = value;
                         } else if ((x & 1) == 0) {
                             line[x >> 1] = static_cast<uint8_t>((line[x >> 1] & 0x0F) | (value << 4));
                         } else {
                             line[x >> 1] = static_cast<uint8_t>((line[x >> 1] & 0xF0) | value);
                         }
                     });
}

// The grey table of an indexed depth: 0, 17, ..., 255 at 4 bits, the identity at 8, black and white at 1 bit.
TColorTable GreyTable(int32_t bits) {
    TColorTable table{};
    // Evenly from black to white: level i of n is i * 255 / (n - 1) (at 4 bits the nibble repeated).
    const uint32_t top = (1u << bits) - 1;
    for (int32_t i = 0; i < (1 << bits); ++i) {
        const uint32_t v = top == 0 ? 0 : static_cast<uint32_t>(i) * 255 / top;
        table[static_cast<size_t>(i)] =
            MakeRGBQuad(static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v));
    }
    return table;
}

// One pass from the source rows to the target rows (which may be the same rows at the same depth):
// levels gives the grey of a raw value below 24 bits, out the target's raw value of a grey level.
void GreyRows(const uint8_t* from, int64_t fromNext, int32_t fromBits, const TDIBChannelFormat& fromFormat,
              const std::vector<uint8_t>& levels, uint8_t* to, int64_t toNext, int32_t toBits,
              const std::array<uint32_t, 256>& out, int32_t width, int32_t height,
              const TRowsDoneProc& onRowsDone) {
    const bool bytes32 = fromFormat.SameMasks(PixelFormat888());
    DispatchBits(fromBits, [&](auto sp) {
        DispatchBits(toBits, [&](auto dp) {
            using S = decltype(sp);
            using D = decltype(dp);
            SplitRows(
                height, int64_t(width) * height,
                [&](int32_t first, int32_t last) {
                    for (int32_t y = first; y < last; ++y) {
                        const uint8_t* s = from + y * fromNext;
                        uint8_t* d = to + y * toNext;
                        for (int32_t x = 0; x < width; ++x) {
                            uint8_t grey;
                            if constexpr (S::Bits <= 16) {
                                grey = levels[S::Get(s, x)];
                            } else if constexpr (S::Bits == 24) {
                                const uint8_t* p = s + int64_t(x) * 3;
                                grey = GreyLevel(p[2], p[1], p[0]);
                            } else if (bytes32) {
                                const uint8_t* p = s + int64_t(x) * 4;
                                grey = GreyLevel(p[2], p[1], p[0]);
                            } else {
                                uint8_t r, g, b;
                                UnpackDIBPixel(fromFormat, S::Get(s, x), r, g, b);
                                grey = GreyLevel(r, g, b);
                            }
                            D::Set(d, x, out[grey]);
                        }
                    }
                },
                onRowsDone);
        });
    });
}

} // namespace

void SampleIndexedDIB(TDIBSharedImage& source, TDIBSharedImage& dest, int32_t step) {
    if (step < 1 || source.BitCount < 1 || source.BitCount > 8 || dest.Compressed || dest.BitCount != 8 ||
        dest.Width != source.Width / step || dest.Height != source.Height / step)
        throw EInvalidGraphicOperation("Sample target does not match its source");
    TPinGuard sourcePin(source);
    TPinGuard destPin(dest);
    if (!source.Lock() || !dest.Lock()) throw std::bad_alloc();
    uint8_t* bits = dest.PBits;
    const int64_t stride = dest.WidthBytes;
    const int64_t half = step / 2;
    if (source.Compressed) {
        std::memset(bits, 0, static_cast<size_t>(dest.Size));
        const int64_t width = dest.Width, height = dest.Height;
        auto put = [&](int64_t row, int64_t x, uint8_t value) {
            if (row % step != half || x % step != half) return;
            row /= step;
            x /= step;
            if (row < height && x < width) bits[row * stride + x] = value;
        };
        if (source.BitCount == 4)
            WalkRLE<true>(source.PBits, source.Size, source.Width, source.Height, put);
        else
            WalkRLE<false>(source.PBits, source.Size, source.Width, source.Height, put);
        return;
    }
    const int32_t bitCount = source.BitCount;
    const uint32_t mask = (1u << bitCount) - 1;
    for (int64_t y = 0; y < dest.Height; ++y) {
        const uint8_t* from = source.PBits + (y * step + half) * source.WidthBytes;
        uint8_t* to = bits + y * stride;
        for (int64_t x = 0; x < dest.Width; ++x) {
            const int64_t bit = (x * step + half) * bitCount;
            to[x] = static_cast<uint8_t>((from[bit >> 3] >> (8 - bitCount - (bit & 7))) & mask);
        }
    }
}

void SetInvalidDIBTextSource(TInvalidDIBText source) {
    InvalidDIBTextSource.store(source);
}

void CheckDIBColorsUsed(uint32_t colorsUsed, int32_t bitCount) {
    if (bitCount != 1 && bitCount != 4 && bitCount != 8) return;
    const uint32_t most = 1u << bitCount;
    if (colorsUsed <= most) return;
    RaiseInvalid(
        Format(CodecText("BmpColorsDisagree", "its header disagrees with itself: it counts %u colours "
                                              "where %d-bit pixels address at most %u")
                   .c_str(),
               colorsUsed, bitCount, most));
}

int64_t CheckRLE(const uint8_t* data, int64_t size, int32_t width, int32_t height, bool fourBits,
                 int64_t* surplus) {
    auto ignore = [](int64_t, int64_t, uint8_t) {};
    if (fourBits) return WalkRLE<true>(data, size, width, height, ignore, surplus);
    return WalkRLE<false>(data, size, width, height, ignore, surplus);
}

void DecodeRLE8(TDIBSharedImage& source, TDIBSharedImage& dest) {
    DecodeRLEInto<false>(source, dest);
}

void DecodeRLE4(TDIBSharedImage& source, TDIBSharedImage& dest) {
    DecodeRLEInto<true>(source, dest);
}

void DecodeDIBRLE(TDIBSharedImage& dest, TDIBSharedImage& source) {
    if (source.BitCount == 4)
        DecodeRLE4(source, dest);
    else
        DecodeRLE8(source, dest);
}

void WriteRowsZeroPadded(TStream& stream, const uint8_t* first, int64_t step, int64_t rows, int64_t width,
                         int32_t bitCount, int64_t rowBytes) {
    const int64_t usedBits = width * bitCount;
    const int64_t wholeBytes = std::min(usedBits / 8, rowBytes);
    const int32_t tailBits = static_cast<int32_t>(usedBits % 8);
    if (wholeBytes == rowBytes && step == rowBytes) {
        stream.WriteBuffer(first, rows * rowBytes);
        return;
    }
    // Rows gathered into blocks of about a megabyte, so that a large image costs few writes.
    const int64_t perBlock = std::max<int64_t>(1, (int64_t(1) << 20) / std::max<int64_t>(rowBytes, 1));
    std::vector<uint8_t> block(static_cast<size_t>(std::min(perBlock, rows) * rowBytes));
    for (int64_t y = 0; y < rows;) {
        const int64_t n = std::min(perBlock, rows - y);
        for (int64_t i = 0; i < n; ++i) {
            uint8_t* out = block.data() + i * rowBytes;
            const uint8_t* in = first + (y + i) * step;
            std::memcpy(out, in, static_cast<size_t>(wholeBytes));
            std::memset(out + wholeBytes, 0, static_cast<size_t>(rowBytes - wholeBytes));
            // Pixels fill a byte from its high bits down.
            if (tailBits != 0 && wholeBytes < rowBytes)
                out[wholeBytes] = static_cast<uint8_t>(in[wholeBytes] & (0xFF00 >> tailBits));
        }
        stream.WriteBuffer(block.data(), n * rowBytes);
        y += n;
    }
}

void ReadDIBImageData(TDIBSharedImage& image, TStream& stream, bool memoryImage, TDIBReadExtras* extras) {
    const int64_t streamSize = stream.GetSize();
    uint8_t header[124] = {};
    const int64_t got = stream.Read(header, 4);
    if (got == 0) {
        image.Reset();
        return;
    }
    if (got < 4) throw EInvalidGraphic(InvalidDIB());
    const uint32_t headerSize = GetU32(header);
    // 52 and 56 bytes: the header of 40 with the masks (and the alpha mask) in it.
    if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124)
        throw EInvalidGraphic(InvalidDIB());
    ReadExact(stream, header + 4, headerSize - 4, "bitmap header");

    int64_t width, height;
    int32_t bitCount;
    uint32_t compression = BI_RGB, sizeImage = 0, colorsUsed = 0;
    if (headerSize == 12) {
        width = GetU16(header + 4);
        height = GetU16(header + 6);
        bitCount = GetU16(header + 10);
    } else {
        width = static_cast<int32_t>(GetU32(header + 4));
        height = static_cast<int32_t>(GetU32(header + 8));
        bitCount = GetU16(header + 14);
        compression = GetU32(header + 16);
        sizeImage = GetU32(header + 20);
        colorsUsed = GetU32(header + 32);
    }
    CheckDIBColorsUsed(colorsUsed, bitCount);
    const bool topDown = height < 0;
    const int64_t rows = topDown ? -height : height;
    if (width <= 0 || rows == 0)
        RaiseInvalid(Format("%lld x %lld pixels", (long long)width, (long long)height));
    if (width > MaxDIBDimension || rows > MaxDIBDimension)
        RaiseInvalid(Format("%lld x %lld pixels is too large", (long long)width, (long long)rows));
    if (compression >= 4 && compression <= 6) {
        // Kinds of bitmap that exist but are not read here: the file is named as such, not as invalid.
        static const char* const names[] = {"BI_JPEG", "BI_PNG", "BI_ALPHABITFIELDS"};
        throw EInvalidGraphic(Format(CodecText("BmpCompressionUnsupported",
                                               "The bitmap's compression %u (%s) is not supported")
                                         .c_str(),
                                     compression, names[compression - 4]));
    }
    if (compression > BI_BITFIELDS) throw EInvalidGraphic(InvalidDIB());
    const bool compressed = compression == BI_RLE8 || compression == BI_RLE4;
    if ((compression == BI_RLE8 && bitCount != 8) || (compression == BI_RLE4 && bitCount != 4))
        RaiseInvalid(Format("compression %u at %d bits", compression, bitCount));

    TDIBChannelFormat format = bitCount == 16 ? PixelFormat555() : PixelFormat888();
    std::unique_ptr<TMaskLayout> layout;
    int32_t imageBits = bitCount;
    if (compression == BI_BITFIELDS) {
        uint8_t raw[16] = {};
        if (headerSize == 40)
            ReadExact(stream, raw, 12, "bit field masks");
        else
            std::memcpy(raw, header + 40, headerSize >= 56 ? 16 : 12);
        const uint32_t masks[4] = {GetU32(raw), GetU32(raw + 4), GetU32(raw + 8), GetU32(raw + 12)};
        const bool noMasks = masks[0] == 0 && masks[1] == 0 && masks[2] == 0;
        if (bitCount == 16 || bitCount == 32) CheckMasks(masks, bitCount);
        if (!noMasks) format = MakeDIBPixelFormatFromMasks(masks[0], masks[1], masks[2]);
        // What the surfaces hold as it is stays so (the alpha of a 32-bit file in the fourth byte, as
        // this program writes it); other layouts are read channel by channel.
        auto are = [&masks](const TDIBChannelFormat& f) {
            return masks[0] == f.RedMask && masks[1] == f.GreenMask && masks[2] == f.BlueMask;
        };
        const bool native =
            noMasks ||
            (bitCount == 16 && masks[3] == 0 && (are(PixelFormat555()) || are(PixelFormat565()))) ||
            (bitCount == 32 && are(PixelFormat888()) && (masks[3] == 0 || masks[3] == 0xFF000000u));
        if (!native && (bitCount == 16 || bitCount == 32)) {
            layout = std::make_unique<TMaskLayout>(masks, bitCount);
            imageBits = layout->TargetBits();
            format = PixelFormat888();
        }
    }

    int64_t colorCount = colorsUsed;
    if (colorCount == 0 && bitCount >= 1 && bitCount <= 8) colorCount = int64_t(1) << bitCount;
    colorCount = std::min<int64_t>(colorCount, 256);
    const int64_t entrySize = headerSize == 12 ? 3 : 4;
    // The pixels start where the file header says, which is never inside the headers; a colour table
    // that runs into them ends there (its entries past that were never written, and pixels that use
    // them are named below as colours the table lacks).
    int64_t pixelPos = -1;
    if (image.HasFileHeader && image.FileHeader.bfOffBits != 0) {
        pixelPos = image.FileHeaderPosition + image.FileHeader.bfOffBits;
        const int64_t tableStart = stream.GetPosition();
        if (pixelPos < tableStart)
            RaiseInvalid(Format("the pixel data offset %u points into the bitmap header, which ends at %lld",
                                image.FileHeader.bfOffBits,
                                (long long)(tableStart - image.FileHeaderPosition)));
        colorCount = std::min(colorCount, (pixelPos - tableStart) / entrySize);
    }
    TColorTable table{};
    if (colorCount > 0) {
        uint8_t raw[256 * 4];
        ReadExact(stream, raw, colorCount * entrySize, "colour table");
        // A true-colour bitmap's table is read past and ignored.
        for (int64_t i = 0; bitCount <= 8 && i < colorCount; ++i) {
            const uint8_t* e = raw + i * entrySize;
            table[i] = MakeRGBQuad(e[2], e[1], e[0]);
        }
    }

    if (pixelPos < 0) pixelPos = stream.GetPosition();
    if (pixelPos > streamSize) RaiseInvalid("the pixel offset lies beyond the end of the file");
    if (compressed && sizeImage == 0) RaiseInvalid("the RLE data size is missing");
    // RLE data cut short with the file is read as far as it goes: the rows it never reached are named.
    if (compressed && int64_t(sizeImage) > streamSize - pixelPos) {
        if (streamSize - pixelPos < 2) RaiseInvalid("the pixel data is cut short");
        sizeImage = uint32_t(streamSize - pixelPos);
    }
    const int64_t pixelBytes = compressed ? sizeImage : DIBWidthBytes(width, bitCount) * rows;
    // Checked before anything is allocated, so a lying header cannot ask for huge memory.
    // (An unknown depth is left to NewImage, which names it.)
    const bool knownDepth =
        bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
    if (knownDepth && pixelBytes > streamSize - pixelPos) RaiseInvalid("the pixel data is cut short");
    // RLE end and delta codes leave pixels unwritten, so a few bytes can declare gigabytes.
    if (compressed && knownDepth)
        CheckDeclaredPixels(width, rows, DIBWidthBytes(width, bitCount) * rows, sizeImage);

    TDIB* alpha = extras != nullptr && imageBits == 32 && !compressed ? extras->Alpha : nullptr;
    image.NewImage(static_cast<int32_t>(width), static_cast<int32_t>(rows), alpha != nullptr ? 24 : imageBits,
                   alpha != nullptr ? PixelFormat888() : format, table, memoryImage, compressed);
    stream.SetPosition(pixelPos);
    TPinGuard pin(image);
    if (alpha != nullptr) {
        alpha->SetSize(static_cast<int32_t>(width), static_cast<int32_t>(rows), 8);
        uint8_t* alphaTop = alpha->GetTopPBits();
        const int64_t alphaNext = alpha->NextLine;
        if (!image.Lock()) throw std::bad_alloc();
        const int64_t fileRow = DIBWidthBytes(width, bitCount);
        // A band of file rows at a time; with masks each row goes through a row of 32-bit pixels first.
        const int64_t band = std::clamp<int64_t>((int64_t(1) << 18) / fileRow, 1, rows);
        std::vector<uint8_t> buffer(size_t(band * fileRow));
        std::vector<uint8_t> wide(layout ? size_t(width * 4) : 0);
        uint8_t seen = 0;
        for (int64_t i = 0; i < rows; i += band) {
            const int64_t n = std::min(band, rows - i);
            ReadExact(stream, buffer.data(), n * fileRow, "pixel data");
            for (int64_t k = 0; k < n; ++k) {
                const int64_t fromTop = topDown ? i + k : rows - 1 - (i + k);
                const uint8_t* from = buffer.data() + k * fileRow;
                if (layout) {
                    layout->Row(from, wide.data(), width);
                    from = wide.data();
                }
                uint8_t* to = image.TopPBits + fromTop * image.NextLine;
                uint8_t* a = alphaTop + fromTop * alphaNext;
                for (int64_t x = 0; x < width; ++x, from += 4) {
                    to[3 * x] = from[0];
                    to[3 * x + 1] = from[1];
                    to[3 * x + 2] = from[2];
                    a[x] = from[3];
                    seen |= from[3];
                }
            }
        }
        extras->AlphaFilled = true;
        extras->AlphaReal = seen != 0;
        return;
    }
    if (compressed) {
        image.Size = sizeImage;
        image.Header().biSizeImage = sizeImage;
        image.AllocMemory(image.Size);
        if (!image.Lock()) throw std::bad_alloc();
        ReadExact(stream, image.PBits, image.Size, "pixel data");
        int64_t surplus = 0;
        const int64_t unreached =
            CheckRLE(image.PBits, image.Size, image.Width, image.Height, bitCount == 4, &surplus);
        // RLE rows run from the bottom up: the rows never reached are the top ones.
        if (extras != nullptr && unreached > 0)
            AddReadLoss(extras->Loss, RowsLostText(0, int32_t(unreached - 1), int32_t(rows)));
        // The picture is whole: what lies above it is only told.
        if (extras != nullptr && surplus > 0)
            AddReadLoss(extras->Note, CodecText("BmpRleSurplus", "the RLE data runs on above the picture's "
                                                                 "top row: what lies there was ignored"));
    } else if (layout) {
        if (!image.Lock()) throw std::bad_alloc();
        std::vector<uint8_t> row(static_cast<size_t>(DIBWidthBytes(width, bitCount)));
        for (int32_t i = 0; i < image.Height; ++i) {
            ReadExact(stream, row.data(), int64_t(row.size()), "pixel data");
            layout->Row(row.data(),
                        topDown ? image.TopPBits + i * image.NextLine : image.PBits + i * image.WidthBytes,
                        width);
        }
    } else if (!topDown) {
        if (!image.Lock()) throw std::bad_alloc();
        ReadExact(stream, image.PBits, image.Size, "pixel data");
    } else {
        if (!image.Lock()) throw std::bad_alloc();
        for (int32_t y = 0; y < image.Height; ++y)
            ReadExact(stream, image.TopPBits + y * image.NextLine, image.WidthBytes, "pixel data");
    }
    // Indexes past a short colour table are black.
    if (extras != nullptr && bitCount <= 8 && colorCount < (int64_t(1) << bitCount)) {
        bool lacks = false;
        if (compressed) {
            const auto count = static_cast<uint32_t>(colorCount);
            auto check = [&](int64_t, int64_t, uint8_t value) { lacks = lacks || value >= count; };
            if (bitCount == 4)
                WalkRLE<true>(image.PBits, image.Size, image.Width, image.Height, check);
            else
                WalkRLE<false>(image.PBits, image.Size, image.Width, image.Height, check);
        } else {
            lacks = RowsUseIndexesOutside(image.TopPBits, image.NextLine, image.Width, image.Height, bitCount,
                                          0, static_cast<int32_t>(colorCount));
        }
        if (lacks) AddReadLoss(extras->Loss, PaletteLacksText());
    }
}

void TDIB::LoadFromStream(TStream& stream) {
    LoadFromStreamSplitAlpha(stream, nullptr);
}

bool TDIB::LoadFromStreamSplitAlpha(TStream& stream, TDIB* alpha) {
    LoadLoss.clear();
    LoadNote.clear();
    const int64_t start = stream.GetPosition();
    uint8_t raw[14];
    const int64_t got = stream.Read(raw, 14);
    if (got == 0) return false;
    if (got < 14 || GetU16(raw) != 0x4D42) throw EInvalidGraphic(InvalidDIB());
    TBitmapFileHeader fileHeader;
    fileHeader.bfType = GetU16(raw);
    fileHeader.bfSize = GetU32(raw + 2);
    fileHeader.bfReserved1 = GetU16(raw + 6);
    fileHeader.bfReserved2 = GetU16(raw + 8);
    fileHeader.bfOffBits = GetU32(raw + 10);
    return ReadDataFrom(stream, &fileHeader, start, alpha);
}

void TDIB::ReadData(TStream& stream) {
    LoadLoss.clear();
    LoadNote.clear();
    ReadDataFrom(stream, nullptr, 0, nullptr);
}

bool TDIB::ReadDataFrom(TStream& stream, const TBitmapFileHeader* fileHeader, int64_t start, TDIB* alpha) {
    // The image is built aside and installed only when complete; a failure frees it.
    auto image = std::make_unique<TDIBSharedImage>();
    image->Swappable = FSwappable;
    if (fileHeader != nullptr) {
        image->FileHeader = *fileHeader;
        image->HasFileHeader = true;
        image->FileHeaderPosition = start;
    }
    TDIBReadExtras extras;
    extras.Alpha = alpha;
    ReadDIBImageData(*image, stream, FImage->MemoryImage, &extras);
    image->FileHeader = {};
    image->HasFileHeader = false;
    image->FileHeaderPosition = 0;
    if (image->Size == 0) {
        Clear();
        return false;
    }
    SetImage(image.release());
    LoadLoss = std::move(extras.Loss);
    LoadNote = std::move(extras.Note);
    // Fourth bytes all 0 (writers that leave the byte unused) give an opaque plane.
    if (extras.AlphaFilled && !extras.AlphaReal) {
        uint8_t* top = alpha->GetTopPBits();
        for (int32_t y = 0; y < alpha->Height; ++y)
            std::memset(top + int64_t(y) * alpha->NextLine, 255, size_t(alpha->Width));
    }
    return extras.AlphaFilled;
}

void TDIB::SaveToStream(TStream& stream) {
    if (Size == 0) return;
    WriteBmpFileHeader(stream, *this);
    WriteData(stream);
}

void WriteBmpFileHeader(TStream& stream, TDIB& dib) {
    const int64_t infoSize = dib.GetBitmapInfoSize();
    const int64_t fileSize = 14 + infoSize + dib.Size;
    if (fileSize > UINT32_MAX)
        throw EInvalidGraphicOperation(Format("%s (too large for a BMP file)", InvalidDIB().c_str()));
    uint8_t raw[14];
    auto put32 = [&raw](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            raw[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    raw[0] = 'B';
    raw[1] = 'M';
    put32(2, static_cast<uint32_t>(fileSize));
    put32(6, 0);
    put32(10, static_cast<uint32_t>(14 + infoSize));
    stream.WriteBuffer(raw, 14);
}

void WriteAlphaBmpHeaders(TStream& stream, int32_t width, int32_t height) {
    // A version-5 header with an alpha mask: other programs take the fourth bytes as alpha only when
    // the header says so. Its first 40 bytes and the colour masks stand where a 40-byte header and its
    // masks would, so readers of either kind find the pixels as before.
    constexpr uint32_t infoSize = 124, offset = 14 + infoSize;
    const uint64_t pixelBytes = uint64_t(width) * uint64_t(height) * 4;
    if (offset + pixelBytes > UINT32_MAX)
        throw EInvalidGraphicOperation(Format("%s (too large for a BMP file)", InvalidDIB().c_str()));
    uint8_t raw[offset] = {};
    raw[0] = 'B';
    raw[1] = 'M';
    PutLE32(raw + 2, uint32_t(offset + pixelBytes));
    PutLE32(raw + 10, offset);
    uint8_t* info = raw + 14;
    PutLE32(info, infoSize);
    PutLE32(info + 4, uint32_t(width));
    PutLE32(info + 8, uint32_t(height));
    PutLE16(info + 12, 1);
    PutLE16(info + 14, 32);
    PutLE32(info + 16, BI_BITFIELDS);
    PutLE32(info + 20, uint32_t(pixelBytes));
    PutLE32(info + 40, 0x00FF0000u);
    PutLE32(info + 44, 0x0000FF00u);
    PutLE32(info + 48, 0x000000FFu);
    PutLE32(info + 52, 0xFF000000u);
    PutLE32(info + 56, 0x73524742u); // 'sRGB'
    PutLE32(info + 108, 4);          // rendering intent: pictures
    stream.WriteBuffer(raw, offset);
}

void TDIB::WriteData(TStream& stream) {
    if (Size == 0) return;
    FlushCanvas();
    stream.WriteBuffer(GetBitmapInfo(), GetBitmapInfoSize());
    // Read-only access keeps RLE data compressed, so an unchanged RLE image is written as read.
    if (FImage->Compressed)
        stream.WriteBuffer(GetPBitsReadOnly(), Size);
    else
        WriteRowsZeroPadded(stream, GetPBitsReadOnly(), WidthBytes, Height, Width, BitCount, WidthBytes);
}

void TDIB::LoadFromClipboardFormat(uint16_t /*format*/, const void* data, int64_t size) {
    TReadOnlyMemoryStream stream(data, size);
    ReadData(stream);
}

void TDIB::SaveToClipboardFormat(uint16_t& format, std::vector<uint8_t>& data) {
    TMemoryStream stream;
    stream.Data().reserve(Size == 0 ? 0 : static_cast<size_t>(GetBitmapInfoSize() + Size));
    WriteData(stream);
    data = std::move(stream.Data());
    format = CF_DIB;
}

void TDIB::Greyscale(int32_t bitCount) {
    if (Size == 0) return;
    // The grey level as it is written at the target depth, by level.
    auto outOf = [](int32_t bits, const TDIBChannelFormat& format) {
        std::array<uint32_t, 256> out{};
        for (uint32_t g = 0; g < 256; ++g)
            out[g] = bits == 1    ? (g > 127 ? 1u : 0u)
                     : bits == 4  ? g >> 4
                     : bits == 8  ? g
                     : bits == 24 ? g * 0x010101u
                                  : PackDIBPixel(format, static_cast<uint8_t>(g), static_cast<uint8_t>(g),
                                                 static_cast<uint8_t>(g));
        return out;
    };
    // Raw values of indexed and 16-bit sources, each looked up once.
    auto rawLevels = [](int32_t bits, const TColorTable& table, const TDIBChannelFormat& format) {
        std::vector<uint8_t> levels;
        if (bits > 16) return levels;
        levels.resize(size_t(1) << bits);
        for (size_t v = 0; v < levels.size(); ++v) {
            uint8_t r, g, b;
            if (bits <= 8) {
                r = table[v].rgbRed;
                g = table[v].rgbGreen;
                b = table[v].rgbBlue;
            } else {
                UnpackDIBPixel(format, static_cast<uint32_t>(v), r, g, b);
            }
            levels[v] = GreyLevel(r, g, b);
        }
        return levels;
    };
    // In place when nothing else reads these pixels and no listener can stop the run half-way (a stop
    // must leave the old image).
    const bool inPlace = bitCount == BitCount && !OnProgress && FImage->RefCount() == 1 &&
                         !FImage->Compressed &&
                         (BitCount != 16 && BitCount != 32 ? true : PixelFormat == NowPixelFormat);
    if (inPlace) {
        const std::vector<uint8_t> levels = rawLevels(BitCount, ImageColorTable(), NowPixelFormat);
        const std::array<uint32_t, 256> out = outOf(BitCount, NowPixelFormat);
        uint8_t* top = GetTopPBits();
        GreyRows(top, NextLine, BitCount, NowPixelFormat, levels, top, NextLine, BitCount, out, Width, Height,
                 {});
        if (BitCount <= 8) {
            ColorTable = GreyTable(BitCount);
            UpdatePalette();
        }
        return;
    }

    // To 8 bits from 24 or 32, where no listener can stop the run half-way: pixels nothing else holds turn
    // grey where they are.
    if (bitCount == 8 && !OnProgress &&
        (BitCount == 24 || (BitCount == 32 && NowPixelFormat.SameMasks(PixelFormat888())))) {
        const int32_t step = BitCount / 8, width = Width;
        if (NarrowInPlace(GreyTable(8), [step, width](const uint8_t* from, uint8_t* to) {
                for (int32_t x = 0; x < width; ++x, from += step)
                    to[x] = GreyLevel(from[2], from[1], from[0]);
            }))
            return;
    }

    TDIB old;
    old.Assign(this);
    const TDIBChannelFormat savedFormat = PixelFormat;
    const TColorTable savedTable = ColorTable;
    SetSize(Width, Height, bitCount);
    try {
        if (BitCount <= 8) {
            ColorTable = GreyTable(BitCount);
            UpdatePalette();
        }
        const uint8_t* from = old.GetTopPBitsReadOnly();
        const std::vector<uint8_t> levels =
            rawLevels(old.BitCount, old.ImageColorTable(), old.NowPixelFormat);
        const std::array<uint32_t, 256> out = outOf(BitCount, NowPixelFormat);
        uint8_t* to = GetTopPBits();
        BeginProgress("Greyscale");
        try {
            int32_t stepped = 0;
            TRowsDoneProc onRows;
            if (OnProgress)
                onRows = [&](int32_t done) {
                    for (; stepped < done; ++stepped)
                        StepProgress(stepped);
                };
            GreyRows(from, old.NextLine, old.BitCount, old.NowPixelFormat, levels, to, NextLine, BitCount,
                     out, Width, Height, onRows);
        } catch (...) {
            FinishProgress();
            throw;
        }
        FinishProgress();
    } catch (...) {
        // A run that fails or is stopped leaves the old image, not a half-grey one.
        SetImage(old.FImage);
        PixelFormat = savedFormat;
        ColorTable = savedTable;
        throw;
    }
}

void TDIB::Negative() {
    if (Size == 0) return;
    if (BitCount > 8) {
        uint8_t* bits = GetPBits();
        for (int64_t i = 0; i < Size; ++i)
            bits[i] = static_cast<uint8_t>(~bits[i]);
        return;
    }
    for (TRGBQuad& entry : ColorTable) {
        entry.rgbRed = static_cast<uint8_t>(~entry.rgbRed);
        entry.rgbGreen = static_cast<uint8_t>(~entry.rgbGreen);
        entry.rgbBlue = static_cast<uint8_t>(~entry.rgbBlue);
    }
    UpdatePalette();
}

namespace {

int64_t TickCount() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void TDIB::ReportProgress(TProgressStage stage, int32_t percent, bool redraw, const TRect& rect) {
    if (OnProgress) OnProgress(*this, stage, static_cast<uint8_t>(percent), redraw, rect, FProgressMessage);
}

void TDIB::BeginProgress(const std::string& message) {
    FProgressMessage = message;
    FProgressPercent = 0;
    FProgressTime = TickCount();
    FProgressRows = 0;
    FProgressRedrawRow = 0;
    ReportProgress(psStarting, 0, false, Rect(0, 0, Width, Height));
}

void TDIB::StepProgress(int32_t y) {
    const int64_t now = TickCount();
    // Redraw at most every 200 ms and 32 rows; a first redraw only early in the run.
    const bool redraw = now - FProgressTime > 200 && FProgressRows - FProgressRedrawRow > 32 &&
                        ((FProgressRows < Height / 3 && FProgressRedrawRow == 0) || FProgressRedrawRow != 0);
    const int32_t percent = Height > 0 ? static_cast<int32_t>(int64_t(y) * 100 / Height) : 0;
    if (percent != FProgressPercent || redraw) {
        ReportProgress(psRunning, percent, redraw, Rect(0, FProgressRedrawRow, Width, FProgressRows));
        if (redraw) {
            FProgressRedrawRow = FProgressRows;
            FProgressTime = now;
        }
    }
    FProgressPercent = percent;
    ++FProgressRows;
}

void TDIB::FinishProgress() {
    ReportProgress(psEnding, 100, true, Rect(0, FProgressRedrawRow, Width, Height));
}

} // namespace vell
