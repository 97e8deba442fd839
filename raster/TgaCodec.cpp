// TGA reading (raw and run-length, colour-mapped, true-colour and grey, every origin) and writing.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/KeyedPixels.h"
#include "raster/SaveOption.h"

namespace vell {

namespace {

constexpr int64_t TgaHeaderSize = 18;
constexpr int64_t TgaExtensionSize = 495;
constexpr int64_t TgaFooterSize = 26;
const char TgaSignature[] = "TRUEVISION-XFILE";

struct TTgaLayout {
    int64_t ExtensionOffset = 0;
    int64_t DataEnd = 0;
};

// count bytes at offset of the file that starts at start (the caller has checked the range).
void ReadAt(TStream& stream, int64_t start, int64_t offset, void* buffer, int64_t count) {
    stream.SetPosition(start + offset);
    stream.ReadBuffer(buffer, count);
}

// Finds the footer (after any trailing zero bytes) and checks its offsets against the file.
TTgaLayout ReadTgaFooter(TStream& stream, int64_t start, int64_t size) {
    TTgaLayout layout;
    layout.DataEnd = size;
    // The last non-zero byte, looked for a block at a time from the end.
    uint8_t block[4096];
    int64_t p = -1;
    for (int64_t end = size; end > 0 && p < 0;) {
        const int64_t from = std::max<int64_t>(end - int64_t(sizeof(block)), 0);
        ReadAt(stream, start, from, block, end - from);
        for (int64_t i = end - from - 1; i >= 0; --i)
            if (block[i] != 0) {
                p = from + i;
                break;
            }
        end = from;
    }
    if (p < 24) return layout;
    uint8_t footer[25];
    ReadAt(stream, start, p - 24, footer, 25);
    if (footer[24] != '.' || std::memcmp(footer + 8, TgaSignature, 16) != 0) return layout;
    const auto extension = static_cast<int32_t>(GetLE32(footer));
    const auto developer = static_cast<int32_t>(GetLE32(footer + 4));
    if (extension > 0 && (extension < TgaHeaderSize || extension + TgaExtensionSize > size))
        RaiseCannotLoad("TgaExtensionOffsetBad",
                        "The TGA footer is damaged: its extension area offset points into the header or "
                        "past the end of the file");
    if (developer > 0 && (developer < TgaHeaderSize || developer > size))
        RaiseCannotLoad("TgaDeveloperOffsetBad",
                        "The TGA footer is damaged: its developer area offset points into the header or "
                        "past the end of the file");
    if (extension > 0) layout.ExtensionOffset = extension;
    layout.DataEnd = developer > 0 ? developer : extension > 0 ? extension : size;
    return layout;
}

// Colour-map entry of 15/16, 24 or 32 bits.
TRGBQuad ReadMapEntry(const uint8_t* p, int32_t bytes) {
    if (bytes == 2) {
        uint8_t r, g, b;
        UnpackWord555(GetLE16(p), r, g, b);
        return MakeRGBQuad(r, g, b);
    }
    return MakeRGBQuad(p[2], p[1], p[0]);
}

// Packs one row: runs of 2..128 equal pixels as run packets, single pixels gathered into raw packets
// of up to 128; packets never cross rows.
template <int Bpp> void PackRow(const uint8_t* row, int32_t width, std::vector<uint8_t>& out) {
    auto same = [row](int32_t a, int32_t b) { return std::memcmp(row + a * Bpp, row + b * Bpp, Bpp) == 0; };
    int32_t rawStart = 0, rawCount = 0;
    auto flushRaw = [&]() {
        if (rawCount == 0) return;
        out.push_back(static_cast<uint8_t>(rawCount - 1));
        out.insert(out.end(), row + int64_t(rawStart) * Bpp, row + int64_t(rawStart + rawCount) * Bpp);
        rawCount = 0;
    };
    int32_t x = 0;
    while (x < width) {
        int32_t n = 1;
        while (x + n < width && n < 128 && same(x + n, x))
            ++n;
        if (n >= 2) {
            flushRaw();
            out.push_back(static_cast<uint8_t>(n + 127));
            out.insert(out.end(), row + int64_t(x) * Bpp, row + int64_t(x + 1) * Bpp);
        } else {
            if (rawCount == 0) rawStart = x;
            if (++rawCount == 128) flushRaw();
        }
        x += n;
    }
    flushRaw();
}

void PackRowAnyDepth(const uint8_t* row, int32_t width, int32_t bpp, std::vector<uint8_t>& out) {
    switch (bpp) {
    case 1:
        PackRow<1>(row, width, out);
        break;
    case 2:
        PackRow<2>(row, width, out);
        break;
    case 3:
        PackRow<3>(row, width, out);
        break;
    default:
        PackRow<4>(row, width, out);
        break;
    }
}

} // namespace

void TDIBSurface::LoadTGA(TStream& stream, int32_t& key, TSaveOption& options, bool useAlpha) {
    key = -1;
    LoadNote.clear();
    // Raw pixels go from the stream straight into the rows; only run-length data is held in memory.
    const int64_t start = stream.GetPosition();
    const int64_t size = stream.GetSize() - start;
    if (size < TgaHeaderSize) RaiseCannotLoad("TgaTooShort", "The file is too short to hold a TGA header");
    uint8_t h[TgaHeaderSize];
    ReadAt(stream, start, 0, h, TgaHeaderSize);
    const int32_t idLength = h[0], mapType = h[1], imageType = h[2];
    const int32_t mapFirst = GetLE16(h + 3), mapLength = GetLE16(h + 5), mapEntryBits = h[7];
    const int32_t width = GetLE16(h + 12), height = GetLE16(h + 14), depth = h[16], descriptor = h[17];

    const bool rle = imageType >= 9 && imageType <= 11;
    const int32_t kind = rle ? imageType - 8 : imageType;
    bool depthOk = false;
    switch (kind) {
    case 1:
    case 3:
        depthOk = depth == 8;
        break;
    case 2:
        depthOk = depth == 15 || depth == 16 || depth == 24 || depth == 32;
        break;
    default:
        break; // unknown image types are refused
    }
    if (!depthOk)
        RaiseCannotLoad("TgaUnsupported", "The TGA image type or its bits per pixel are not supported");
    CheckLoadSize(width, height, depth);

    const TTgaLayout layout = ReadTgaFooter(stream, start, size);
    int64_t pos = TgaHeaderSize + idLength;
    int32_t mapEntryBytes = 0;
    if (mapType != 0 && mapLength * mapEntryBits != 0) {
        if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32)
            RaiseCannotLoad("TgaUnsupported", "The TGA image type or its bits per pixel are not supported");
        mapEntryBytes = (mapEntryBits + 7) / 8;
    }
    const int64_t mapStart = pos;
    // The whole map is skipped, also entries beyond the 256 a surface holds.
    pos += int64_t(mapLength) * mapEntryBytes;
    if (pos > layout.DataEnd) RaiseCannotLoad("TgaMapCut", "The TGA colour map is longer than the file");

    const int32_t bpp = (depth + 7) / 8;
    const int64_t rowBytes = int64_t(width) * bpp;
    const int64_t pixels = int64_t(width) * height;
    const int64_t dataBytes = layout.DataEnd - pos;
    // Raw data cut short keeps its whole rows; without one there is no picture.
    const int64_t rawRows = rle ? height : std::min<int64_t>(height, dataBytes / rowBytes);
    if (rawRows == 0) RaiseCannotLoad("TgaNoPixels", "The TGA file ends before its pixel data");
    if (!rle) CheckDeclaredPixels(width, height, rowBytes * height, dataBytes);
    // A run packet of 1 + bpp bytes covers at most 128 pixels: more pixels than that cannot be meant.
    if (rle && (pixels + 127) / 128 > dataBytes / (1 + bpp))
        RaiseCannotLoad("TgaTooManyPixels", "The TGA header declares far more pixels than its data holds");

    // A 32-bit image wanted with alpha is read into 24-bit rows and the alpha plane as it comes, a row at
    // a time: no 32-bit copy of the picture is held beside them.
    const bool split = depth == 32 && useAlpha;
    const bool mirrored = (descriptor & 0x10) != 0;
    SetSize(width, height, split ? 24 : depth == 16 ? 15 : depth);
    if (depth == 8) {
        ColorTable = TColorTable{};
        if (kind == 3) {
            // Grey levels are the indices themselves.
            for (int32_t i = 0; i < 256; ++i) {
                auto v = static_cast<uint8_t>(i);
                ColorTable[size_t(i)] = MakeRGBQuad(v, v, v);
            }
        } else if (mapEntryBytes > 0) {
            std::vector<uint8_t> map(size_t(mapLength) * size_t(mapEntryBytes));
            ReadAt(stream, start, mapStart, map.data(), int64_t(map.size()));
            for (int32_t i = 0; i < mapLength && mapFirst + i < 256; ++i)
                ColorTable[size_t(mapFirst + i)] =
                    ReadMapEntry(&map[size_t(i) * size_t(mapEntryBytes)], mapEntryBytes);
        }
        UpdatePalette();
    }

    const bool bottomUp = (descriptor & 0x20) == 0;
    uint8_t* top = GetTopPBits();
    auto destRow = [&](int64_t r) { return top + (bottomUp ? height - 1 - r : r) * NextLine; };
    uint8_t* alphaTop = nullptr;
    int64_t alphaNext = 0;
    if (split) {
        CreateAlpha();
        alphaTop = AlphaPlane->GetTopPBits();
        alphaNext = AlphaPlane->NextLine;
    }
    bool anyAlpha = false;
    // Row r in file order, given as the file holds it, into the surface (and the alpha plane).
    auto emit = [&](int64_t r, const uint8_t* from) {
        uint8_t* to = destRow(r);
        if (!split) {
            std::memcpy(to, from, size_t(rowBytes));
            return;
        }
        uint8_t* a = alphaTop + (bottomUp ? height - 1 - r : r) * alphaNext;
        uint8_t seen = 0;
        for (int64_t x = 0; x < width; ++x, from += 4) {
            const int64_t t = mirrored ? width - 1 - x : x;
            to[3 * t] = from[0];
            to[3 * t + 1] = from[1];
            to[3 * t + 2] = from[2];
            a[t] = from[3];
            seen |= from[3];
        }
        anyAlpha = anyAlpha || seen != 0;
    };
    // The first row (counted in file order) the data did not give; height when it gave them all.
    int64_t lostFrom = height;
    // The first row left black: a row the run-length data ended in keeps the pixels it gave.
    int64_t blackFrom = height;
    // What the run-length data said past the picture.
    std::string overrun;
    if (!rle && !split) {
        stream.SetPosition(start + pos);
        for (int64_t r = 0; r < rawRows; ++r)
            stream.ReadBuffer(destRow(r), rowBytes);
        lostFrom = rawRows;
    } else if (!rle) {
        stream.SetPosition(start + pos);
        const int64_t band = std::clamp<int64_t>((int64_t(1) << 18) / rowBytes, 1, rawRows);
        std::vector<uint8_t> rows(size_t(band * rowBytes));
        for (int64_t r = 0; r < rawRows; r += band) {
            const int64_t n = std::min(band, rawRows - r);
            stream.ReadBuffer(rows.data(), n * rowBytes);
            for (int64_t k = 0; k < n; ++k)
                emit(r + k, rows.data() + k * rowBytes);
        }
        lostFrom = rawRows;
    } else {
        std::vector<uint8_t> data(static_cast<size_t>(dataBytes));
        ReadAt(stream, start, pos, data.data(), dataBytes);
        std::vector<uint8_t> rowBuffer(size_t(rowBytes), 0);
        uint8_t* row = rowBuffer.data();
        const uint8_t* p = data.data();
        const uint8_t* end = p + dataBytes;
        int64_t done = 0, x = 0, r = 0;
        // A packet that runs past the last pixel: the data (or the header that places them) is damaged.
        bool overran = false;
        auto put = [&](const uint8_t* px) {
            std::memcpy(row + x * bpp, px, size_t(bpp));
            if (++x == width) {
                emit(r, row);
                x = 0;
                ++r;
            }
        };
        // Decoding ends where a packet would run past the data: the rows from there on are lost.
        while (done < pixels && p < end) {
            const uint8_t packet = *p++;
            const int64_t count = (packet & 0x7F) + 1;
            const int64_t take = std::min(count, pixels - done);
            overran = overran || take < count;
            if (packet & 0x80) {
                if (end - p < bpp) break;
                for (int64_t i = 0; i < take; ++i)
                    put(p);
                p += bpp;
            } else {
                if (end - p < count * bpp) break;
                for (int64_t i = 0; i < take; ++i)
                    put(p + i * bpp);
                p += count * bpp;
            }
            done += take;
        }
        // The packet is cut at the pixel count: with every pixel given the picture is whole, and what
        // lay beyond is only told (as other readers take it); where pixels are missing too it joins the loss.
        if (overran) {
            const std::string text =
                CodecText("TgaRleOverrun", "the run-length data run on past the picture's last pixel: what "
                                           "lay beyond was ignored");
            (done == pixels ? LoadNote : overrun) = text;
        }
        if (done < pixels) {
            lostFrom = r;
            // The pixels of the row the data ended in stay; the rest of it is black.
            blackFrom = r;
            if (x > 0) {
                std::memset(row + x * bpp, 0, size_t(rowBytes - x * bpp));
                emit(r, row);
                ++blackFrom;
            }
        }
    }
    if (!rle) blackFrom = lostFrom;
    // Rows the data did not give are black (and clear); a partly given row keeps its pixels.
    for (int64_t r = blackFrom; r < height; ++r) {
        std::memset(destRow(r), 0, size_t(split ? int64_t(width) * 3 : rowBytes));
        if (split) std::memset(alphaTop + (bottomUp ? height - 1 - r : r) * alphaNext, 0, size_t(width));
    }
    options.TgaRle = rle;
    // Named as the picture shows them: a bottom-up file loses its top rows.
    if (lostFrom < height)
        options.ReadLoss = bottomUp ? RowsLostText(0, int32_t(height - 1 - lostFrom), height)
                                    : RowsLostText(int32_t(lostFrom), height);
    AddReadLoss(options.ReadLoss, overrun);
    if (mirrored && !split) FlipHorizontal();
    // Indexes the colour map does not give are black.
    if (kind == 1) {
        const int32_t first = mapEntryBytes > 0 ? mapFirst : 0;
        const int32_t last = mapEntryBytes > 0 ? mapFirst + mapLength : 0;
        if (UsesIndexesOutside(*this, first, last)) AddReadLoss(options.ReadLoss, PaletteLacksText());
    }

    options.TgaAlpha = false;
    if (split) {
        // Fourth bytes all 0 (writers that leave the byte unused) give an opaque plane.
        if (!anyAlpha) FillAlphaOpaque();
        options.TgaAlpha = true;
    }
    if (depth == 16 && (descriptor & 0x0F) == 1 && useAlpha) {
        // One attribute bit (A1R5G5B5): the top bit of each pixel is its alpha. Where every pixel has
        // the same bit (writers that leave it unused, 0 or 1), the picture is opaque.
        uint8_t* const words = GetTopPBits();
        bool clearSeen = false, opaqueSeen = false;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = words + y * NextLine;
            for (int32_t x = 0; x < width; ++x)
                (row[2 * x + 1] & 0x80 ? opaqueSeen : clearSeen) = true;
        }
        if (clearSeen && opaqueSeen) {
            CreateAlpha();
            uint8_t* planeTop = AlphaPlane->GetTopPBits();
            for (int32_t y = 0; y < height; ++y) {
                const uint8_t* row = words + y * NextLine;
                uint8_t* a = planeTop + y * AlphaPlane->NextLine;
                for (int32_t x = 0; x < width; ++x)
                    a[x] = row[2 * x + 1] & 0x80 ? 255 : 0;
            }
            options.TgaAlpha = true;
        }
        // The surface's 15-bit pixels leave the top bit clear.
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = words + y * NextLine;
            for (int32_t x = 0; x < width; ++x)
                row[2 * x + 1] &= 0x7F;
        }
    }
    if (layout.ExtensionOffset == 0) return;
    uint8_t area[TgaExtensionSize];
    ReadAt(stream, start, layout.ExtensionOffset, area, TgaExtensionSize);
    const uint8_t* e = area + 470;
    // This program marks a key it writes in the key field's first byte. Its earlier files wrote the key
    // without the mark in an area otherwise empty but for its size: their key stands, black included.
    // Writers that fill the area's other fields (author, date, software, job) leave an unset key zero.
    const bool marked = e[0] != 0 || e[1] != 0 || e[2] != 0 || e[3] != 0;
    const bool keyOnly = std::all_of(area + 2, area + 470, [](uint8_t b) { return b == 0; }) &&
                         std::all_of(area + 474, area + TgaExtensionSize, [](uint8_t b) { return b == 0; });
    if (marked || keyOnly) {
        int32_t red = e[1], green = e[2], blue = e[3];
        if (GetDIBColorDepth(*this) == 15) {
            red = std::min(red, 31);
            green = std::min(green, 31);
            blue = std::min(blue, 31);
        }
        key = static_cast<int32_t>(EncodeRawRGB(red, green, blue));
    }
}

void TDIBSurface::SaveTGA(TStream& stream, int32_t key, bool rle, TDIB* alphaImage, int64_t clearPixel) {
    if (GetEmpty()) throw EInvalidGraphicOperation("Cannot save image");
    // The working copy holds the pixels as written: 32 bits with alpha, 5-5-5 for 5-6-5, 8 bits for 1 and 4.
    TDIBSurface copy;
    copy.SetSwappable(false);
    TDIBSurface* image = this;
    // With alpha, the rows are composed one at a time as they are written.
    std::unique_ptr<TComposedRows> composed;
    if (alphaImage != nullptr) {
        composed = std::make_unique<TComposedRows>(*this, *alphaImage, clearPixel);
    } else if (key >= 0 || GetDIBColorDepth(*this) == 16 || BitCount < 8) {
        // A key is written as its colour and read back by it: the transparent pixels keep a value whose
        // colour no opaque pixel has, through the narrowing of 5-6-5 and the widening of 1 and 4 bits too.
        copy.Assign(this);
        TKeyedPixels keyed;
        if (key >= 0) keyed.Hold(copy, {key});
        if (GetDIBColorDepth(*this) == 16)
            copy.SetBitCount(15);
        else if (BitCount < 8)
            copy.SetBitCount(8);
        if (key >= 0) {
            keyed.Place();
            key = keyed.NewKey(key);
            // No value was free: the transparent pixels are written through alpha.
            if (keyed.UsedAlpha() && copy.AlphaPlane)
                composed = std::make_unique<TComposedRows>(copy, *copy.AlphaPlane, clearPixel);
        }
        image = &copy;
    }
    const int32_t bits = composed ? 32 : image->BitCount;
    const bool mapped = bits <= 8;
    uint8_t header[TgaHeaderSize] = {};
    header[1] = mapped ? 1 : 0;
    header[2] = static_cast<uint8_t>((mapped ? 1 : 2) + (rle ? 8 : 0));
    if (mapped) {
        PutLE16(header + 5, 256);
        header[7] = 24;
    }
    PutLE16(header + 12, static_cast<uint32_t>(Width));
    PutLE16(header + 14, static_cast<uint32_t>(Height));
    header[16] = static_cast<uint8_t>(bits);
    // Alpha bits in the descriptor, so that other readers take the fourth byte as alpha.
    header[17] = composed ? 8 : 0;
    stream.WriteBuffer(header, TgaHeaderSize);
    const int64_t start = stream.GetPosition() - TgaHeaderSize;

    if (mapped) {
        image->UpdatePalette();
        uint8_t map[256 * 3];
        for (int32_t i = 0; i < 256; ++i) {
            const TRGBQuad& q = image->ColorTable[size_t(i)];
            map[i * 3] = q.rgbBlue;
            map[i * 3 + 1] = q.rgbGreen;
            map[i * 3 + 2] = q.rgbRed;
        }
        stream.WriteBuffer(map, sizeof(map));
    }

    const int64_t rowBytes = (int64_t(bits) * Width + 7) / 8;
    const int32_t bpp = bits / 8;
    const uint8_t* top = composed ? nullptr : image->GetTopPBitsReadOnly();
    std::vector<uint8_t> buffer;
    buffer.reserve(size_t(std::max<int64_t>(rowBytes * 2, 1 << 16)));
    for (int64_t y = Height - 1; y >= 0; --y) {
        const uint8_t* row = composed ? composed->Row(int32_t(y)) : top + y * image->NextLine;
        if (rle)
            PackRowAnyDepth(row, Width, bpp, buffer);
        else
            buffer.insert(buffer.end(), row, row + rowBytes);
        if (buffer.size() >= (1u << 16) || y == 0) {
            stream.WriteBuffer(buffer.data(), static_cast<int64_t>(buffer.size()));
            buffer.clear();
        }
    }

    int64_t extensionOffset = 0;
    if (!composed && key >= 0) {
        extensionOffset = stream.GetPosition() - start;
        uint8_t extension[TgaExtensionSize] = {};
        PutLE16(extension, TgaExtensionSize);
        uint8_t r, g, b;
        image->DecodeRawRGB(static_cast<uint32_t>(key), r, g, b);
        extension[470] = 0xFF; // a key is set, even one of black
        extension[471] = r;
        extension[472] = g;
        extension[473] = b;
        stream.WriteBuffer(extension, TgaExtensionSize);
    }
    uint8_t footer[TgaFooterSize] = {};
    PutLE32(footer, static_cast<uint32_t>(extensionOffset));
    std::memcpy(footer + 8, TgaSignature, 16);
    footer[24] = '.';
    stream.WriteBuffer(footer, TgaFooterSize);
}

} // namespace vell
