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
#include "raster/KeyedPixels.h"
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

// The offsets of the file's images, sorted.
std::vector<int64_t> SortedOffsets(const std::vector<uint8_t>& data, int32_t count) {
    std::vector<int64_t> offsets(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        offsets[size_t(i)] = GetLE32(&data[size_t(DirHeaderSize + DirEntrySize * i + 12)]);
    std::sort(offsets.begin(), offsets.end());
    return offsets;
}

// Where the bytes of the image at offset end: at the next image's offset, or at the end of the file.
// The sizes of directory entries are not trusted for this: writers leave the mask out of it, or write 0.
int64_t ImageRegionEnd(const std::vector<uint8_t>& data, const std::vector<int64_t>& offsets, int64_t offset) {
    const auto next = std::upper_bound(offsets.begin(), offsets.end(), offset);
    return next == offsets.end() ? int64_t(data.size()) : std::min<int64_t>(*next, int64_t(data.size()));
}

// How one bitmap image of the file lies in its bytes, or why it cannot be read.
struct TIconPlan {
    const uint8_t* Entry = nullptr;
    const uint8_t* Info = nullptr;
    int64_t Offset = 0;
    // Bytes from the offset up to the next image or the end of the file.
    int64_t Region = 0;
    bool Png = false;
    int64_t HeaderSize = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Bits = 0;
    bool BitFields = false;
    uint32_t Colors = 0;
    int64_t InfoBytes = 0;
    int64_t RowBytes = 0;
    int64_t MaskRow = 0;
    int64_t ImageBytes = 0;
    int64_t MaskBytes = 0;
    bool HaveMask = false;
    // Bytes the entry counts are not there (the mask of a 32-bit image, read without it).
    bool Missing = false;
    // What the image lacks or says of itself that it was read past (empty when whole).
    std::string Loss;
    // The bytes from the offset that the image uses.
    int64_t UsedBytes() const {
        if (Png) return Region;
        return InfoBytes + ImageBytes + (HaveMask ? MaskBytes : 0);
    }
};

// The plan of image index; raises what a reader of the image would raise.
TIconPlan PlanIconImage(const std::vector<uint8_t>& data, const std::vector<int64_t>& offsets, int32_t index) {
    TIconPlan p;
    p.Entry = &data[size_t(DirHeaderSize + DirEntrySize * index)];
    p.Offset = ImageOffset(data, index);
    p.Info = &data[size_t(p.Offset)];
    const int64_t fileEnd = int64_t(data.size());
    const int64_t regionEnd = ImageRegionEnd(data, offsets, p.Offset);
    p.Region = regionEnd - p.Offset;
    if (std::memcmp(p.Info, "\x89PNG\r\n\x1a\n", 8) == 0) {
        p.Png = true;
        return p;
    }
    // An image that needs more than its bytes: the file ends first, or another image begins.
    auto raiseCut = [&]() {
        if (regionEnd == fileEnd)
            RaiseCannotLoad("IconImageCut", "The icon file is cut short: an image runs past its end");
        throw EInvalidGraphic(Format(CodecText("IconImageOverlaps",
                                               "Image %d of the icon file runs into the bytes of the image "
                                               "stored after it")
                                         .c_str(),
                                     index + 1));
    };
    const uint8_t* info = p.Info;
    p.HeaderSize = GetLE32(info);
    p.Width = static_cast<int32_t>(GetLE32(info + 4));
    const auto storedHeight = static_cast<int32_t>(GetLE32(info + 8));
    p.Bits = GetLE16(info + 14);
    const uint32_t compression = GetLE32(info + 16);
    // Top-down or odd headers are not icon bitmaps this reader knows.
    if (p.HeaderSize < InfoHeaderSize || p.HeaderSize > 124 || storedHeight < 2)
        RaiseCannotLoad("IconImageUnsupported", "The icon image has a format this reader does not know");
    const int32_t bits = p.Bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        RaiseCannotLoad("IconImageUnsupported", "The icon image has a format this reader does not know");
    p.BitFields = compression == BI_BITFIELDS_ && (bits == 16 || bits == 32);
    if (compression != BI_RGB_ && !p.BitFields)
        RaiseCannotLoad("IconImageUnsupported", "The icon image has a format this reader does not know");
    CheckDIBColorsUsed(GetLE32(info + 32), bits);
    if (p.Region < p.HeaderSize) raiseCut();

    uint32_t colors = GetLE32(info + 32);
    if (colors == 0 && bits <= 8) colors = 1u << bits;
    p.Colors = std::min<uint32_t>(colors, 256);
    const int64_t maskBytesField = p.HeaderSize == InfoHeaderSize && p.BitFields ? 12 : 0;
    p.RowBytes = (int64_t(bits) * p.Width + 31) / 32 * 4;
    p.MaskRow = (int64_t(p.Width) + 31) / 32 * 4;
    p.InfoBytes = p.HeaderSize + maskBytesField + int64_t(p.Colors) * 4;
    // The stored height covers the image and its mask. One that is not doubled (the directory's height)
    // is read at the directory's size when the bytes hold that many rows and their mask (a 32-bit image
    // may go without its mask), and said so.
    p.Height = storedHeight / 2;
    const uint8_t* entry = p.Entry;
    const int32_t dirWidth = entry[0] == 0 ? 256 : entry[0];
    if (entry[1] != 0 && storedHeight == entry[1] && dirWidth == p.Width &&
        p.InfoBytes + (p.RowBytes + (bits == 32 ? 0 : p.MaskRow)) * storedHeight <= p.Region) {
        p.Height = storedHeight;
        p.Loss = Format(CodecText("IconHeightNotDoubled",
                                  "the image's bitmap height (%d) is not doubled for its mask where the "
                                  "directory says %d x %d; it was read at that size")
                            .c_str(),
                        storedHeight, dirWidth, int32_t(entry[1]));
    }
    CheckLoadSize(p.Width, p.Height, bits);
    p.ImageBytes = p.RowBytes * p.Height;
    p.MaskBytes = p.MaskRow * p.Height;
    if (p.InfoBytes + p.ImageBytes > p.Region) raiseCut();
    p.HaveMask = p.InfoBytes + p.ImageBytes + p.MaskBytes <= p.Region;
    // The entry's size plays no part in reading: writers leave the mask out of it, say 0, or give the
    // header alone, and the bytes of a whole image are there all the same.
    if (p.HaveMask) return p;
    // Writers of 32-bit images with an alpha channel may leave the mask out, and say so in the entry's
    // size. Where the entry counts mask bytes (or says nothing) they are missing: the file ends, or another
    // image begins, inside the mask, or bytes before it were lost. The colours read are taken with their
    // alpha channel all the same, as other readers take them, and the loss is said.
    if (bits != 32) raiseCut();
    const int64_t declared = GetLE32(entry + 8);
    p.Missing = declared == 0 || declared > p.InfoBytes + p.ImageBytes;
    if (p.Missing)
        AddReadLoss(p.Loss, Format(CodecText("IconMaskMissing",
                                             "the image lacks %lld of its %lld bytes (its transparency mask "
                                             "is cut short, or bytes before it are lost); it was read "
                                             "without its mask")
                                       .c_str(),
                                   (long long)(p.InfoBytes + p.ImageBytes + p.MaskBytes - p.Region),
                                   (long long)(p.InfoBytes + p.ImageBytes + p.MaskBytes)));
    return p;
}

// The images of the file other than index that cannot be read, as a loss ("image 2 of 3: ..."; past a few,
// how many more); empty when every other image can be read.
std::string OtherImagesLoss(const std::vector<uint8_t>& data, int32_t count, int32_t index) {
    constexpr int32_t Named = 3;
    const std::vector<int64_t> offsets = SortedOffsets(data, count);
    std::string loss;
    int32_t damaged = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (i == index) continue;
        // What the image says of itself is told when it is opened; here only what is missing.
        std::string damage;
        try {
            const TIconPlan plan = PlanIconImage(data, offsets, i);
            if (plan.Missing) damage = plan.Loss;
        } catch (const EVellError& e) {
            damage = e.what();
        }
        if (damage.empty()) continue;
        if (++damaged <= Named)
            AddReadLoss(loss, Format(CodecText("IconOtherImageLoss", "image %d of %d: %s").c_str(), i + 1,
                                     count, damage.c_str()));
    }
    if (damaged == Named + 1)
        AddReadLoss(loss,
                    Format(CodecText("IconMoreImageLoss", "%d more image of the file cannot be read").c_str(),
                           damaged - Named));
    else if (damaged > Named)
        AddReadLoss(loss, Format(CodecText("IconMoreImagesLoss", "%d more images of the file cannot be read").c_str(),
                                 damaged - Named));
    return loss;
}

// The sizes the chooser lists; the directory entry's when the image's header is not in the file.
TIconHeader ReadIconHeader(const std::vector<uint8_t>& data, int32_t index) {
    const uint8_t* entry = &data[size_t(DirHeaderSize + DirEntrySize * index)];
    const int64_t offset = GetLE32(entry + 12);
    TIconHeader h;
    if (offset + InfoHeaderSize > int64_t(data.size()) || std::memcmp(&data[size_t(offset)], "\x89PNG", 4) == 0) {
        // A PNG-coded image, or one cut short: the sizes of its directory entry (0 meaning 256).
        h.Width = entry[0] == 0 ? 256 : entry[0];
        h.Height = entry[1] == 0 ? 256 : entry[1];
        h.BitCount = GetLE16(entry + 6);
        return h;
    }
    const uint8_t* info = &data[size_t(offset)];
    h.Width = static_cast<int32_t>(GetLE32(info + 4));
    h.Height = static_cast<int32_t>(GetLE32(info + 8)) / 2;
    h.BitCount = GetLE16(info + 14);
    return h;
}

} // namespace

std::vector<int64_t> IconImageOffsets(const std::vector<uint8_t>& data) {
    return SortedOffsets(data, CheckDirectory(data));
}

int64_t IconImageBytes(const std::vector<uint8_t>& data, const std::vector<int64_t>& offsets, int32_t index) {
    const int32_t count = CheckDirectory(data);
    if (index < 0 || index >= count || offsets.size() != size_t(count)) RaiseCannotLoad();
    const TIconPlan plan = PlanIconImage(data, offsets, index);
    // Bytes the entry gives the image beyond what it needs (padding, a mask nothing reads) stay with it.
    const int64_t declared = std::min<int64_t>(GetLE32(plan.Entry + 8), plan.Region);
    return std::max(plan.UsedBytes(), declared);
}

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
    bool chosen = false;
    std::shared_ptr<TIconChooser> chooser = allowChooser && count > 1 ? GetIconChooser() : nullptr;
    if (chooser) {
        std::vector<std::string> items;
        for (int32_t i = 0; i < count; ++i) {
            TIconHeader h = ReadIconHeader(data, i);
            items.push_back(Format("%.3d : %d x %d  %d bpp", i + 1, h.Width, h.Height, h.BitCount));
        }
        TReadOnlyMemoryStream preview(data.data(), int64_t(data.size()));
        index = chooser->ChooseIcon(preview, items);
        chosen = index >= 0;
        if (index < 0 || index >= count) index = 0;
    }
    TReadOnlyMemoryStream file(data.data(), int64_t(data.size()));
    TPoint hotSpot{0, 0};
    options.ReadLoss = LoadIconEntry(file, index, hotSpot, wasAlpha32, useAlpha, key);
    // The file's verdict is the same whichever image is shown, and whether a chooser was asked or not:
    // images that cannot be read are the file's loss.
    AddReadLoss(options.ReadLoss, OtherImagesLoss(data, count, index));
    options.ImageIndex = index;
    options.ImageChosen = chosen;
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

    const TIconPlan plan = PlanIconImage(data, SortedOffsets(data, count), index);
    const uint8_t* info = plan.Info;
    if (plan.Png) {
        // Other programs store large entries as PNG files, which end where their last chunk says.
        const TIconPngDecoder decoder = GetIconPngDecoder();
        if (!decoder) RaiseCannotLoad();
        Clear();
        std::string loss = decoder(info, size_t(plan.Region), *this);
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
    std::string loss = plan.Loss;
    const int32_t width = plan.Width, height = plan.Height, bits = plan.Bits;
    const bool bitFields = plan.BitFields;
    const int64_t headerSize = plan.HeaderSize, infoBytes = plan.InfoBytes, imageBytes = plan.ImageBytes;
    const int64_t maskRow = plan.MaskRow;
    const uint32_t colors = plan.Colors;
    const bool haveMask = plan.HaveMask;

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
    // The mask becomes a colour key: a free palette entry given the key colour, else the entry nearest to
    // it (above 8 bits the colour's own value). A key that an opaque pixel has would take that pixel too:
    // then the mask stays the alpha plane, as for a 1-bit image.
    const int32_t unused = BitCount <= 8 ? GetUnusedIndex() : -1;
    const uint32_t raw = unused >= 0 ? static_cast<uint32_t>(unused) : ColorToPixel(key);
    if (unused < 0) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (!masked(x, y) && GetPixel(x, y) == raw) {
                    key = -1;
                    return loss;
                }
    } else {
        UpdatePalette();
        // The free entry takes the key colour unless an opaque pixel's entry has it (magenta drawn): then
        // the nearest colour no such entry has, so that the key names only the masked pixels by its colour
        // as well as by its index.
        std::vector<char> inUse(256, 0);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (!masked(x, y)) inUse[GetPixel(x, y) & 0xFF] = 1;
        const auto c = static_cast<uint32_t>(ColorApart(ColorTable, inUse, unused, key));
        ColorTable[size_t(unused)] =
            MakeRGBQuad(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16));
        UpdatePalette();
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
