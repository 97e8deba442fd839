// One image of an ICO or CUR file: reading (with its AND mask) and writing a one-image file.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBBmp.h"
#include "raster/DIBSurface.h"
#include "raster/IconChooser.h"
#include "raster/SaveOption.h"

namespace vell {

namespace {

std::mutex ChooserLock;
std::shared_ptr<TIconChooser> InstalledChooser;
TIconPngDecoder InstalledPngDecoder;

constexpr int64_t DirHeaderSize = 6;
constexpr int64_t DirEntrySize = 16;
constexpr int64_t InfoHeaderSize = 40;
constexpr uint32_t BI_RGB_ = 0;
constexpr uint32_t BI_BITFIELDS_ = 3;

struct TIconHeader {
    int32_t Width = 0;
    int32_t Height = 0; // of the image, half the stored height
    int32_t BitCount = 0;
};

// The directory of the file in data; raises unless it is an icon or cursor directory with images.
int32_t CheckDirectory(const std::vector<uint8_t>& data) {
    if (data.size() < size_t(DirHeaderSize))
        RaiseCannotLoad("IconDirectoryDamaged", "The icon file's directory is cut short or damaged");
    const uint16_t type = GetLE16(&data[2]);
    const int32_t count = GetLE16(&data[4]);
    if (GetLE16(&data[0]) != 0 || (type != 1 && type != 2) || count == 0)
        RaiseCannotLoad("IconDirectoryDamaged", "The icon file's directory is cut short or damaged");
    if (DirHeaderSize + DirEntrySize * count > int64_t(data.size()))
        RaiseCannotLoad("IconDirectoryDamaged", "The icon file's directory is cut short or damaged");
    return count;
}

int64_t ImageOffset(const std::vector<uint8_t>& data, int32_t index) {
    const int64_t offset = GetLE32(&data[size_t(DirHeaderSize + DirEntrySize * index + 12)]);
    if (offset + InfoHeaderSize > int64_t(data.size()))
        RaiseCannotLoad("IconImageCut", "The icon file is cut short: an image runs past its end");
    return offset;
}

TIconHeader ReadIconHeader(const std::vector<uint8_t>& data, int32_t index) {
    const uint8_t* info = &data[size_t(ImageOffset(data, index))];
    TIconHeader h;
    if (std::memcmp(info, "\x89PNG", 4) == 0) {
        // A PNG-coded image: the sizes of its directory entry (0 meaning 256).
        const uint8_t* entry = &data[size_t(DirHeaderSize + DirEntrySize * index)];
        h.Width = entry[0] == 0 ? 256 : entry[0];
        h.Height = entry[1] == 0 ? 256 : entry[1];
        h.BitCount = GetLE16(entry + 6);
        return h;
    }
    h.Width = static_cast<int32_t>(GetLE32(info + 4));
    h.Height = static_cast<int32_t>(GetLE32(info + 8)) / 2;
    h.BitCount = GetLE16(info + 14);
    return h;
}

} // namespace

void SetIconChooser(std::shared_ptr<TIconChooser> chooser) {
    std::lock_guard<std::mutex> lock(ChooserLock);
    InstalledChooser = std::move(chooser);
}

std::shared_ptr<TIconChooser> GetIconChooser() {
    std::lock_guard<std::mutex> lock(ChooserLock);
    return InstalledChooser;
}

void SetIconPngDecoder(TIconPngDecoder decoder) {
    std::lock_guard<std::mutex> lock(ChooserLock);
    InstalledPngDecoder = std::move(decoder);
}

TIconPngDecoder GetIconPngDecoder() {
    std::lock_guard<std::mutex> lock(ChooserLock);
    return InstalledPngDecoder;
}

void TDIBSurface::LoadIcon(TStream& stream, bool /*isCursor*/, bool allowChooser, int32_t& key, bool useAlpha,
                           bool& wasAlpha32, TSaveOption& options) {
    const int64_t start = stream.GetPosition();
    uint8_t signature[2] = {};
    if (stream.Read(signature, 2) == 2 && signature[0] == 'B' && signature[1] == 'M') {
        stream.SetPosition(start);
        LoadFromStream(stream);
        options.ReadLoss = LoadLoss;
        key = -1;
        return;
    }
    stream.SetPosition(start);
    const std::vector<uint8_t> data = ReadStreamRest(stream);
    const int32_t count = CheckDirectory(data);
    const bool cursor = GetLE16(&data[2]) == 2;
    int32_t index = 0;
    std::shared_ptr<TIconChooser> chooser = allowChooser && count > 1 ? GetIconChooser() : nullptr;
    if (chooser) {
        std::vector<std::string> items;
        for (int32_t i = 0; i < count; ++i) {
            TIconHeader h = ReadIconHeader(data, i);
            items.push_back(Format("%.3d : %d x %d  %d bpp", i + 1, h.Width, h.Height, h.BitCount));
        }
        TReadOnlyMemoryStream preview(data.data(), int64_t(data.size()));
        index = chooser->ChooseIcon(preview, items);
        if (index < 0 || index >= count) index = 0;
    }
    TReadOnlyMemoryStream file(data.data(), int64_t(data.size()));
    TPoint hotSpot{0, 0};
    options.ReadLoss = LoadIconEntry(file, index, hotSpot, wasAlpha32, useAlpha, key);
    options.ImageIndex = index;
    options.IcoAlpha = AlphaPlane != nullptr;
    if (cursor) options.HotSpot = hotSpot;
}

std::string TDIBSurface::LoadIconEntry(TStream& stream, int32_t index, TPoint& hotSpot, bool& wasAlpha32,
                                       bool useAlpha, int32_t& key) {
    const std::vector<uint8_t> data = ReadStreamRest(stream);
    const int32_t count = CheckDirectory(data);
    if (index < 0 || index >= count) RaiseCannotLoad();
    const uint8_t* entry = &data[size_t(DirHeaderSize + DirEntrySize * index)];
    if (GetLE16(&data[2]) == 2) hotSpot = TPoint{GetLE16(entry + 4), GetLE16(entry + 6)};

    const int64_t offset = ImageOffset(data, index);
    const uint8_t* info = &data[size_t(offset)];
    // An image is its directory entry's bytes: what lies past them belongs to another image or to none.
    const int64_t entryBytes = GetLE32(entry + 8);
    const int64_t bound = std::min<int64_t>(entryBytes, int64_t(data.size()) - offset);
    auto raiseCut = [&]() {
        if (entryBytes <= int64_t(data.size()) - offset)
            throw EInvalidGraphic(Format(CodecText("IconImagePastEntry",
                                                   "Image %d of the icon file runs past the %lld bytes its "
                                                   "directory entry gives it")
                                             .c_str(),
                                         index + 1, (long long)entryBytes));
        RaiseCannotLoad("IconImageCut", "The icon file is cut short: an image runs past its end");
    };
    if (std::memcmp(info, "\x89PNG\r\n\x1a\n", 8) == 0) {
        // Other programs store large entries as PNG files; the entry's size bounds the stream.
        const TIconPngDecoder decoder = GetIconPngDecoder();
        if (!decoder) RaiseCannotLoad();
        Clear();
        std::string loss = decoder(info, size_t(bound), *this);
        if (GetEmpty()) RaiseCannotLoad();
        // An opaque plane for a true-colour image, as its icon reads back; a palette or grey image without
        // transparency stays the image the PNG reader makes, without a plane of eight times its bytes.
        if (AlphaPlane == nullptr && BitCount > 8) {
            CreateAlpha();
            AlphaPlane->FillRect(TRect{0, 0, Width, Height}, 255);
        }
        wasAlpha32 = true;
        key = -1;
        return loss;
    }
    if (bound < InfoHeaderSize) raiseCut();
    const int64_t headerSize = GetLE32(info);
    const auto width = static_cast<int32_t>(GetLE32(info + 4));
    const auto storedHeight = static_cast<int32_t>(GetLE32(info + 8));
    const int32_t bits = GetLE16(info + 14);
    const uint32_t compression = GetLE32(info + 16);
    // PNG-coded images and top-down or odd headers are not icon bitmaps this reader knows.
    if (headerSize < InfoHeaderSize || headerSize > 124 || storedHeight < 2)
        RaiseCannotLoad("IconImageUnsupported", "The icon image has a format this reader does not know");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        RaiseCannotLoad("IconImageUnsupported", "The icon image has a format this reader does not know");
    const bool bitFields = compression == BI_BITFIELDS_ && (bits == 16 || bits == 32);
    if (compression != BI_RGB_ && !bitFields)
        RaiseCannotLoad("IconImageUnsupported", "The icon image has a format this reader does not know");

    uint32_t colors = GetLE32(info + 32);
    if (colors == 0 && bits <= 8) colors = 1u << bits;
    colors = std::min<uint32_t>(colors, 256);
    const int64_t maskBytesField = headerSize == InfoHeaderSize && bitFields ? 12 : 0;
    const int64_t rowBytes = (int64_t(bits) * width + 31) / 32 * 4;
    const int64_t maskRow = (int64_t(width) + 31) / 32 * 4;
    const int64_t infoBytes = headerSize + maskBytesField + int64_t(colors) * 4;
    // The stored height covers the image and its mask. One that is not doubled (the directory's height)
    // is read at the directory's size when the entry holds that many rows and their mask (a 32-bit image
    // may go without its mask), and said so.
    std::string loss;
    int32_t height = storedHeight / 2;
    const int32_t dirWidth = entry[0] == 0 ? 256 : entry[0];
    if (entry[1] != 0 && storedHeight == entry[1] && dirWidth == width &&
        infoBytes + (rowBytes + (bits == 32 ? 0 : maskRow)) * storedHeight <= bound) {
        height = storedHeight;
        loss = Format(CodecText("IconHeightNotDoubled",
                                "the image's bitmap height (%d) is not doubled for its mask where the "
                                "directory says %d x %d; it was read at that size")
                          .c_str(),
                      storedHeight, dirWidth, int32_t(entry[1]));
    }
    CheckLoadSize(width, height, bits);
    const int64_t imageBytes = rowBytes * height;
    const int64_t maskBytes = maskRow * height;
    if (infoBytes + imageBytes > bound) raiseCut();
    // Writers of 32-bit images with an alpha channel may leave the mask out.
    const bool haveMask = infoBytes + imageBytes + maskBytes <= bound;
    if (!haveMask && bits != 32) raiseCut();

    // The image as a BMP file in memory, height halved, for the BMP reader.
    TMemoryStream bmp;
    bmp.SetSize(14 + infoBytes + imageBytes);
    uint8_t* b = bmp.Memory();
    b[0] = 'B';
    b[1] = 'M';
    PutLE32(b + 2, static_cast<uint32_t>(14 + infoBytes + imageBytes));
    PutLE32(b + 6, 0);
    PutLE32(b + 10, static_cast<uint32_t>(14 + infoBytes));
    std::memcpy(b + 14, info, size_t(infoBytes + imageBytes));
    PutLE32(b + 14 + 8, static_cast<uint32_t>(height));
    PutLE32(b + 14 + 20, static_cast<uint32_t>(imageBytes));
    PutLE32(b + 14 + 32, bits <= 8 || GetLE32(info + 32) != 0 ? colors : 0);
    bmp.SetPosition(0);
    Clear();
    LoadFromStream(bmp);
    if (Width != width || Height != height) RaiseCannotLoad();
    AddReadLoss(loss, LoadLoss);

    // AND mask: bottom row first, most significant bit first, 1 = transparent.
    const uint8_t* mask = info + infoBytes + imageBytes;
    auto masked = [&](int32_t x, int32_t y) {
        return haveMask && (mask[(int64_t(height) - 1 - y) * maskRow + x / 8] & (0x80 >> (x % 8))) != 0;
    };
    auto alphaFromMask = [&]() {
        CreateAlpha();
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* a = AlphaPlane->GetScanLine(y);
            for (int32_t x = 0; x < width; ++x)
                a[x] = masked(x, y) ? 0 : 255;
        }
    };

    if (bits == 32) {
        // Fourth bytes left at 0 by the writer mean the mask alone says what is transparent. Otherwise
        // the alpha channel is the transparency and the mask only its coarse copy for old readers
        // (writers set its bit below alpha 128), as the systems that draw icons take it. Bit fields of
        // another layout carry alpha only in an alpha mask.
        bool alphaChannel = !FourthBytesAllZero(*this);
        if (bitFields) {
            const uint32_t red = GetLE32(info + 40), green = GetLE32(info + 44), blue = GetLE32(info + 48);
            const uint32_t alphaMask = headerSize >= 56 ? GetLE32(info + 52) : 0;
            if (red != 0xFF0000 || green != 0xFF00 || blue != 0xFF) alphaChannel = alphaMask != 0;
        }
        if (!alphaChannel)
            alphaFromMask();
        else
            SetAlphaFrom32(*this);
        SetBitCount(24);
        wasAlpha32 = true;
        key = -1;
        return loss;
    }
    wasAlpha32 = false;
    alphaFromMask();
    if (useAlpha || bits == 1 || key < 0) {
        key = -1;
        return loss;
    }
    bool anyMasked = false;
    for (int32_t y = 0; y < height && !anyMasked; ++y)
        for (int32_t x = 0; x < width && !anyMasked; ++x)
            anyMasked = masked(x, y);
    // An icon whose mask sets no bit has no transparent colour.
    if (!anyMasked) {
        FreeAlpha();
        key = -1;
        return loss;
    }
    // The mask becomes a colour key: a free palette entry given the key colour, else the nearest one.
    uint32_t raw;
    if (BitCount <= 8) {
        const int32_t unused = GetUnusedIndex();
        if (unused >= 0) {
            UpdatePalette();
            const auto c = static_cast<uint32_t>(key);
            ColorTable[size_t(unused)] = MakeRGBQuad(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                                     static_cast<uint8_t>(c >> 16));
            UpdatePalette();
            raw = static_cast<uint32_t>(unused);
        } else {
            raw = ColorToPixel(key);
        }
    } else {
        raw = ColorToPixel(key);
    }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (masked(x, y)) SetPixel(x, y, raw);
    FreeAlpha();
    key = static_cast<int32_t>(raw);
    return loss;
}

void TDIBSurface::SaveIcon(TStream& stream, bool isCursor, int32_t key, TDIB* alphaImage, bool icoAlpha32,
                           const TPoint& hotSpot) {
    if (GetEmpty()) throw EInvalidGraphicOperation("Cannot save image");
    const int32_t w = Width, h = Height;
    // Mask values, top row first: 255 opaque.
    std::vector<uint8_t> mask(size_t(int64_t(w) * h), 255);
    TDIBSurface copy;
    copy.SetSwappable(false);
    copy.Assign(this);
    if (BitCount == 16 || BitCount == 32) copy.SetBitCount(24);
    bool alpha32 = false;

    if (key >= 0) {
        bool anyKeyed = false;
        {
            const TDIBRows pixels(*this, false);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if (pixels.Get(x, y) == static_cast<uint32_t>(key)) {
                        mask[size_t(int64_t(y) * w + x)] = 0;
                        anyKeyed = true;
                    }
        }
        if (copy.BitCount > 8 && anyKeyed) {
            const TDIBRows out(copy, true);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if (mask[size_t(int64_t(y) * w + x)] == 0) out.Set(x, y, 0);
        }
        if (copy.BitCount <= 8) {
            copy.UpdatePalette();
            copy.ColorTable[size_t(key & 0xFF)] = MakeRGBQuad(0, 0, 0);
            copy.UpdatePalette();
        }
    } else if (alphaImage != nullptr) {
        if (alphaImage->BitCount == 8) {
            const TDIBRows alpha(*alphaImage, false);
            const int32_t aw = std::min(w, alphaImage->Width), ah = std::min(h, alphaImage->Height);
            for (int32_t y = 0; y < ah; ++y)
                std::memcpy(mask.data() + int64_t(y) * w, alpha.Row(y), size_t(aw));
        }
        if (icoAlpha32) {
            copy.SetBitCount(32);
            alpha32 = true;
            for (int32_t y = 0; y < h; ++y) {
                uint8_t* row = copy.GetScanLine(y);
                for (int32_t x = 0; x < w; ++x) {
                    uint8_t a = mask[size_t(int64_t(y) * w + x)];
                    if (a == 0)
                        std::memset(row + int64_t(x) * 4, 0, 4);
                    else
                        row[int64_t(x) * 4 + 3] = a;
                }
            }
        } else {
            uint32_t black = 0;
            if (copy.BitCount <= 8) {
                const int32_t unused = copy.GetUnusedIndex();
                copy.UpdatePalette();
                if (unused >= 0) {
                    copy.ColorTable[size_t(unused)] = MakeRGBQuad(0, 0, 0);
                    copy.UpdatePalette();
                    black = static_cast<uint32_t>(unused);
                } else {
                    black = copy.RGBToPixel(0, 0, 0);
                }
            }
            if (std::any_of(mask.begin(), mask.end(), [](uint8_t a) { return a < 128; })) {
                const TDIBRows out(copy, true);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x)
                        if (mask[size_t(int64_t(y) * w + x)] < 128) out.Set(x, y, black);
            }
        }
    }

    // Image block: a 40-byte plain header (no bit fields, which other readers skip), the colour
    // table, the rows, then the mask rows; the stored height covers image and mask.
    const int32_t bits = copy.BitCount;
    const int64_t colors = bits <= 8 ? int64_t(1) << bits : 0;
    const int64_t rowBytes = (int64_t(bits) * w + 31) / 32 * 4;
    const int64_t maskRow = (int64_t(w) + 31) / 32 * 4;
    const int64_t imageSize = rowBytes * h + maskRow * h;
    const int64_t blockSize = InfoHeaderSize + colors * 4 + imageSize;
    if (blockSize + 22 > int64_t(UINT32_MAX)) throw EInvalidGraphicOperation("Cannot save image");

    uint8_t head[22] = {};
    PutLE16(head + 2, isCursor ? 2 : 1);
    PutLE16(head + 4, 1);
    uint8_t* e = head + 6;
    // Sizes of 256 and more are stored as 0.
    e[0] = w >= 256 ? 0 : static_cast<uint8_t>(w);
    e[1] = h >= 256 ? 0 : static_cast<uint8_t>(h);
    e[2] = bits < 8 ? static_cast<uint8_t>(1 << bits) : 0;
    if (isCursor) {
        PutLE16(e + 4, static_cast<uint32_t>(hotSpot.X));
        PutLE16(e + 6, static_cast<uint32_t>(hotSpot.Y));
    } else {
        PutLE16(e + 6, static_cast<uint32_t>(bits));
    }
    PutLE32(e + 8, static_cast<uint32_t>(blockSize));
    PutLE32(e + 12, 22);
    stream.WriteBuffer(head, sizeof(head));

    uint8_t info[InfoHeaderSize] = {};
    PutLE32(info, InfoHeaderSize);
    PutLE32(info + 4, static_cast<uint32_t>(w));
    PutLE32(info + 8, static_cast<uint32_t>(h * 2));
    PutLE16(info + 12, 1);
    PutLE16(info + 14, static_cast<uint32_t>(bits));
    PutLE32(info + 20, static_cast<uint32_t>(imageSize));
    stream.WriteBuffer(info, sizeof(info));
    if (colors > 0) {
        copy.UpdatePalette();
        stream.WriteBuffer(copy.ColorTable.data(), colors * 4);
    }
    const uint8_t* top = copy.GetTopPBitsReadOnly();
    WriteRowsZeroPadded(stream, top + (h - 1) * copy.NextLine, -copy.NextLine, h, w, bits, rowBytes);

    std::vector<uint8_t> maskRowBits(static_cast<size_t>(maskRow));
    for (int64_t y = h - 1; y >= 0; --y) {
        std::fill(maskRowBits.begin(), maskRowBits.end(), 0);
        for (int32_t x = 0; x < w; ++x) {
            uint8_t m = mask[size_t(y * w + x)];
            if (alpha32 ? m == 0 : m < 128)
                maskRowBits[size_t(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        stream.WriteBuffer(maskRowBits.data(), maskRow);
    }
}

} // namespace vell
