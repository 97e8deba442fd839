/*
 * Implements a bitmap surface over a reference-counted image that several surfaces may share.
 * Assigning one surface to another shares the image, and the writing calls first go through
 * Unshare, which makes a private, uncompressed copy when needed. The layout fields, ColorTable and
 * PixelFormat are the surface's own copies, refreshed when the image changes. Canvas drawing
 * happens on a shadow that FlushCanvas writes back, so pixel access flushes first. Addresses
 * handed out rely on a pin, which lasts until the image is replaced or ReleasePixelAccess is
 * called.
 */
#include "raster/DIB.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>


#include "platform/Exceptions.h"
#include "platform/StrFormat.h"
#include "raster/DIBBmp.h"
#include "raster/DeferCommit.h"
#include "raster/NearestColor.h"
#include "raster/RowSplit.h"

namespace vell {

namespace {

// 8-bit channels of a raw value of an image (table at 1-8 bits, the image's masks at 16 and 32).
void RawToRGB(const TDIBSharedImage& image, uint32_t value, uint8_t& red, uint8_t& green, uint8_t& blue) {
    // Up to 8 bits the value is a table index, masked to stay within the 256 entries. The default
    // branch reads 24-bit values, held as 0xRRGGBB.
    switch (image.BitCount) {
    case 1:
    case 4:
    case 8: {
        const TRGBQuad& q = image.ColorTable[value & 0xFF];
        red = q.rgbRed;
        green = q.rgbGreen;
        blue = q.rgbBlue;
        break;
    }
    case 16:
    case 32:
        UnpackDIBPixel(image.NowPixelFormat, value, red, green, blue);
        break;
    default:
        red = static_cast<uint8_t>(value >> 16);
        green = static_cast<uint8_t>(value >> 8);
        blue = static_cast<uint8_t>(value);
        break;
    }
}

// Raw value of a colour in an image of more than 8 bits.
uint32_t RGBToRawDeep(const TDIBSharedImage& image, uint8_t red, uint8_t green, uint8_t blue) {
    // Channels 1, 2, 3 give 0x010203, the same order ReadRaw returns for 24 bits; the other depths
    // go by the image's masks.
    if (image.BitCount == 24) return (uint32_t(red) << 16) | (uint32_t(green) << 8) | blue;
    return PackDIBPixel(image.NowPixelFormat, red, green, blue);
}

// The channel format SetBitCount gives a depth: 15 and 16 bits keep a 16-bit PixelFormat the
// caller chose (15 forces 5-5-5, 16 without a choice gives 5-6-5); other depths 8-8-8.
TDIBChannelFormat FormatForDepth(int32_t& bitCount, const TDIBChannelFormat& wanted) {
    // 15 is only a way of asking: the reference parameter turns it into the stored depth of 16.
    if (bitCount == 15) {
        bitCount = 16;
        return PixelFormat555();
    }
    if (bitCount == 16)
        return wanted.SameMasks(PixelFormat555()) || wanted.SameMasks(PixelFormat565()) ? wanted
                                                                                        : PixelFormat565();
    return PixelFormat888();
}

} // namespace

// The index is split into bit fields, red highest, each scaled to 0..255. With 3, 3, 2 bits, index
// 227 has red 7, green 0 and blue 3, giving (255, 0, 255). Each count must be at least 1, or the
// scaling divides by zero. With fewer than 8 bits in total the colours repeat: for 1, 2, 1 entry
// 16 equals entry 0.
TColorTable MakeBitPalette(uint32_t redBits, uint32_t greenBits, uint32_t blueBits) {
    TColorTable table{};
    uint32_t rMax = (1u << redBits) - 1, gMax = (1u << greenBits) - 1, bMax = (1u << blueBits) - 1;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = (i >> (greenBits + blueBits)) & rMax;
        uint32_t g = (i >> blueBits) & gMax;
        uint32_t b = i & bMax;
        table[i] = MakeRGBQuad(static_cast<uint8_t>(r * 255 / rMax), static_cast<uint8_t>(g * 255 / gMax),
                               static_cast<uint8_t>(b * 255 / bMax));
    }
    return table;
}

TDIB::TDIB() {
    PixelFormat = PixelFormat888();
    // An empty surface holds the common empty image, so the other methods can use FImage without a
    // null test.
    SetImage(&EmptyDIBImage());
}

TDIB::~TDIB() {
    // The canvas goes first because its callbacks refer to this surface. The pin is undone while
    // this surface's reference still keeps the image alive.
    FCanvas.reset();
    if (FPinned != nullptr) FPinned->Unpin();
    FImage->Release();
}

// Each change of image passes through here. The surface's ColorTable and PixelFormat are
// overwritten with the image's, so a caller with changes not yet applied must save them first, as
// UpdatePalette does.
void TDIB::SetImage(TDIBSharedImage* image) {
    if (image == FImage) return;
    // Pending drawing belongs to the old image and is written while the size fields still describe
    // it.
    FlushCanvas();
    // The new reference is taken before the old one is dropped, so the new image cannot be freed
    // in between.
    image->AddRef();
    if (FPinned != nullptr) {
        FPinned->Unpin();
        FPinned = nullptr;
    }
    if (FImage != nullptr) FImage->Release();
    FImage = image;
    ColorTable = image->ColorTable;
    PixelFormat = image->NowPixelFormat;
    TakeImageLayout();
}

// Turns the image into 8 bits within its own memory, without a second buffer. It returns false
// when another surface shares the image, since that surface would see its pixels change; the
// caller then needs another way.
bool TDIB::NarrowInPlace(const TColorTable& colorTable, const TNarrowRow& row, const TNarrowedRows& done) {
    FlushCanvas();
    if (FImage->RefCount() != 1) return false;
    // The image pins itself while it is narrowed; addresses handed out before point into the old layout.
    ReleasePixelAccess();
    const int32_t w = Width, h = Height;
    const int64_t deepNext = WidthBytes, narrowNext = DIBWidthBytes(w, 8);
    // Each band of rows is narrowed into the start of its own memory, lowest row first, so that no row is
    // written over pixels still to be read; the bands then move down into place, lowest first.
    const bool narrowed = FImage->NarrowInPlace(colorTable, [&](uint8_t* bottom) {
        std::mutex guard;
        std::vector<std::pair<int64_t, int64_t>> bands; // first row in memory, rows
        SplitRows(h, int64_t(w) * h, [&](int32_t first, int32_t last) {
            // Rows are counted from the top but stored from the bottom: with h = 10, rows 0 to 3
            // (last = 4) are memory rows 6 to 9.
            const int64_t low = h - last, rows = last - first; // rows are stored bottom up
            uint8_t* base = bottom + low * deepNext;
            for (int64_t k = 0; k < rows; ++k) {
                uint8_t* to = base + k * narrowNext;
                // For k = 0 source and target start at the same address, so the callback must read
                // each pixel before writing over it. Later targets fall ever further behind their
                // sources.
                row(base + k * deepNext, to);
                // Clears the padding, which would otherwise keep leftovers of the deeper pixels.
                std::memset(to + w, 0, static_cast<size_t>(narrowNext - w));
            }
            if (done)
                done(first, last, [&](int32_t y) -> const uint8_t* { return base + (h - 1 - y - low) * narrowNext; });
            // Bands may finish on different threads, so the list is guarded.
            std::lock_guard<std::mutex> lock(guard);
            bands.emplace_back(low, rows);
        });
        // Bands finish in any order, so they are sorted first. Moving the lowest first keeps each
        // move off bands still waiting: with rows of 16 bytes narrowed to 8, a band at memory row
        // 4 goes from offset 64 to 32. Source and target can overlap, hence memmove.
        std::sort(bands.begin(), bands.end());
        for (const auto& [low, rows] : bands)
            std::memmove(bottom + low * narrowNext, bottom + low * deepNext, static_cast<size_t>(rows * narrowNext));
    });
    if (!narrowed) return false;
    // The image object stays the same, so SetImage does not run and the surface's copies are
    // refreshed by hand.
    TakeImageLayout();
    PixelFormat = NowPixelFormat;
    ColorTable = FImage->ColorTable;
    PaletteModified = true;
    return true;
}

void TDIB::TakeImageLayout() {
    BitCount = FImage->BitCount;
    Height = FImage->Height;
    NextLine = FImage->NextLine;
    NowPixelFormat = FImage->NowPixelFormat;
    Size = FImage->Size;
    Width = FImage->Width;
    WidthBytes = FImage->WidthBytes;
}

// Must come before any write to the pixels or the image's table. Even a sole owner gets a new
// image when the old one is compressed, and addresses obtained earlier are then no longer valid.
void TDIB::Unshare(bool /*allowMemoryImage*/) {
    if (FImage->RefCount() <= 1 && !FImage->Compressed) return;
    auto image = std::make_unique<TDIBSharedImage>();
    image->Swappable = FSwappable;
    image->Decompress(*FImage, true);
    SetImage(image.release());
}

// Unlike Unshare this leaves an uncompressed image shared, which is enough for reading. Other
// holders of a compressed image keep the compressed one.
void TDIB::Decompress() {
    if (!FImage->Compressed) return;
    auto image = std::make_unique<TDIBSharedImage>();
    image->Swappable = FSwappable;
    image->Decompress(*FImage, true);
    SetImage(image.release());
}

void TDIB::PinPixels() {
    if (Size == 0) return;
    FlushCanvas();
    if (FPinned != FImage) {
        // Pinned before mapping, so that no other lock can unmap it in between.
        FImage->Pin();
        if (FPinned != nullptr) FPinned->Unpin();
        // Recorded before Lock, so if Lock fails and this throws, the pin is still known and is
        // undone later by ReleasePixelAccess, SetImage or the destructor.
        FPinned = FImage;
    }
    if (!FImage->Lock()) throw std::bad_alloc();
}

// Pixel addresses taken from this surface must not be used after this call.
void TDIB::ReleasePixelAccess() {
    if (FPinned == nullptr) return;
    FPinned->Unpin();
    FPinned = nullptr;
}

// Another TDIB is assigned by sharing its image, with no pixels copied. Any other graphic is drawn
// onto a new 24-bit surface that starts black; a null or empty source clears.
void TDIB::Assign(TGraphic* source) {
    if (source == nullptr) {
        Clear();
        return;
    }
    if (auto* dib = dynamic_cast<TDIB*>(source)) {
        if (dib == this) return;
        // The source's pending drawing must reach its image before that image is shared, or this
        // surface would miss it.
        dib->FlushCanvas();
        SetImage(dib->FImage);
        return;
    }
    int32_t w = source->GetWidth(), h = source->GetHeight();
    if (source->GetEmpty() || w <= 0 || h <= 0) {
        Clear();
        return;
    }
    PixelFormat = PixelFormat888();
    SetSize(w, h, 24);
    std::memset(GetPBits(), 0, static_cast<size_t>(Size));
    source->Draw(GetCanvas(), Rect(0, 0, w, h));
    FlushCanvas();
}

// Expands the pixels to 32-bit values with the top byte set to 0xFF, so whatever a 32-bit image
// holds there does not reach the canvas. Asking for the pixels also flushes pending drawing.
void TDIB::FillShadow(TCanvasShadow& shadow) {
    shadow.SetSize(Width, Height);
    const uint8_t* top = GetTopPBitsReadOnly();
    const TDIBSharedImage& image = *FImage;
    for (int32_t y = 0; y < Height; ++y) {
        uint32_t* out = shadow.Row(y);
        for (int32_t x = 0; x < Width; ++x) {
            uint8_t r, g, b;
            RawToRGB(image, ReadPixel(top, x, y), r, g, b);
            out[x] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
        }
    }
}

void TDIB::Draw(TCanvas& canvas, const TRect& rect) {
    if (Size == 0) return;
    TCanvasShadow picture;
    FillShadow(picture);
    canvas.DrawPixels(rect, picture.Pixels.data(), picture.Width, picture.Height);
}

void TDIB::Clear() {
    SetImage(&EmptyDIBImage());
}

void TDIB::MakeMemoryImage() {
    FlushCanvas();
}

void TDIB::SetSize(int32_t width, int32_t height, int32_t bitCount) {
    // An unchanged request keeps the pixels. The masks count too: going from 5-6-5 to 5-5-5 at 16
    // bits makes a new image although the size and depth are equal.
    if (width == Width && height == Height && bitCount == BitCount && PixelFormat.SameMasks(NowPixelFormat))
        return;
    if (width <= 0 || height <= 0) {
        Clear();
        return;
    }
    // The new image is complete before SetImage runs, so a failed allocation leaves the surface as
    // it was. The old pixels are not carried over.
    auto image = std::make_unique<TDIBSharedImage>();
    image->Swappable = FSwappable;
    image->NewImage(width, height, bitCount, PixelFormat, ColorTable, true, false);
    SetImage(image.release());
    PaletteModified = true;
}

// Gives dib a newly made image of the same size, depth, masks and table, without copying the
// pixels. Empty and compressed images are left alone.
void RenewImage(TDIB& dib) {
    if (dib.GetEmpty() || dib.Image().Compressed) return;
    const TColorTable table = dib.ColorTable;
    const TDIBChannelFormat format = dib.PixelFormat;
    TDIB fresh;
    fresh.SetSwappable(dib.GetSwappable());
    fresh.PixelFormat = dib.NowPixelFormat;
    fresh.ColorTable = dib.ImageColorTable();
    {
        // The scope covers only the allocation and ends before dib takes the image.
        TDeferCommitScope defer;
        fresh.SetSize(dib.Width, dib.Height, dib.BitCount);
    }
    // Assign shares the new image, and fresh gives up its reference on return. It also overwrites
    // dib's table and format, so the saved ones, which may hold changes not yet applied, are put
    // back afterwards.
    dib.TDIB::Assign(&fresh);
    dib.ColorTable = table;
    dib.PixelFormat = format;
}

// An empty surface has no depth to keep, so it starts at 8 bits with a height of at least 1.
// SetHeight mirrors this.
void TDIB::SetWidth(int32_t value) {
    if (value <= 0)
        Clear();
    else if (Size == 0)
        SetSize(value, std::max(Height, 1), 8);
    else
        SetSize(value, Height, SizeDepth());
}

void TDIB::SetHeight(int32_t value) {
    if (value <= 0)
        Clear();
    else if (Size == 0)
        SetSize(std::max(Width, 1), value, 8);
    else
        SetSize(Width, value, SizeDepth());
}

void TDIB::SetBitCount(int32_t value) {
    if (value <= 0) {
        Clear();
        return;
    }
    // Without pixels there is nothing to convert, so a surface of at least 1 x 1 is made at the
    // wanted depth.
    if (Size == 0) {
        int32_t bits = value;
        PixelFormat = FormatForDepth(bits, PixelFormat);
        TDIB::SetSize(std::max(Width, 1), std::max(Height, 1), bits);
        return;
    }
    ConvertDepth(value);
}

void TDIB::ConvertDepth(int32_t value) {
    TDIB old;
    // Shares the current image, which keeps the source pixels alive while this surface moves to a
    // new one.
    old.Assign(this);
    const TDIBChannelFormat savedFormat = PixelFormat;
    const TColorTable savedTable = ColorTable;
    try {
        int32_t c = value;
        PixelFormat = FormatForDepth(c, PixelFormat);
        TDIB::SetSize(Width, Height, c);
        // The same image means SetSize found nothing to change, so the pixels are already in the
        // wanted form.
        if (FImage == old.FImage) return;
        int32_t b = old.BitCount;

        const uint8_t* from = old.GetTopPBitsReadOnly();
        const TDIBSharedImage& oldImage = old.Image();
        // Going to an equal or deeper indexed format keeps each index as it is, because SetSize
        // passed the colour table on to the new image.
        if (b <= 8 && c <= 8 && c >= b) {
            uint8_t* to = GetTopPBits();
            for (int32_t y = 0; y < Height; ++y)
                for (int32_t x = 0; x < Width; ++x)
                    WritePixel(to, x, y, ReadRaw(from, old.NextLine, b, x, y));
            return;
        }
        if (c > 8) {
            uint8_t* to = GetTopPBits();
            const TDIBSharedImage& image = *FImage;
            for (int32_t y = 0; y < Height; ++y)
                for (int32_t x = 0; x < Width; ++x) {
                    uint8_t r, g, bl;
                    RawToRGB(oldImage, ReadRaw(from, old.NextLine, b, x, y), r, g, bl);
                    WritePixel(to, x, y, RGBToRawDeep(image, r, g, bl));
                }
            return;
        }
        // Fewer colours: a fixed palette and the nearest entry for every pixel.
        TColorTable table{};
        // 1 bit gets black and white; 4 bits get 16 colours from 1-2-1 bits, 8 bits get 256 from
        // 3-3-2.
        if (c == 1) {
            table[1] = MakeRGBQuad(255, 255, 255);
        } else {
            table = c == 4 ? MakeBitPalette(1, 2, 1) : MakeBitPalette(3, 3, 2);
        }
        // The table goes into the image before any pixel is written, so the indexes and the
        // palette agree. The search is limited to 1 << c entries, so each index found fits the
        // depth.
        ColorTable = table;
        UpdatePalette();
        TNearestColorCache nearest(table.data(), 1 << c);
        uint8_t* to = GetTopPBits();
        for (int32_t y = 0; y < Height; ++y)
            for (int32_t x = 0; x < Width; ++x) {
                uint8_t r, g, bl;
                RawToRGB(oldImage, ReadRaw(from, old.NextLine, b, x, y), r, g, bl);
                WritePixel(to, x, y, static_cast<uint32_t>(nearest.Find(r, g, bl)));
            }
    } catch (...) {
        // A conversion that fails midway leaves the old image, not a blank one.
        SetImage(old.FImage);
        // Restored after SetImage, which has just overwritten both with the image's values.
        PixelFormat = savedFormat;
        ColorTable = savedTable;
        throw;
    }
}

int32_t TDIB::ColorCount() const {
    return FImage->ColorCount;
}

TPaletteHandle TDIB::GetPalette() {
    return FImage->GetPalette();
}

// Takes over the handle and deletes it, so the caller must not use it afterwards. Entries beyond
// the n received keep their colours.
void TDIB::SetPalette(TPaletteHandle palette) {
    TPaletteEntries entries{};
    int32_t n = PaletteManager().GetPaletteEntries(palette, entries.data(), 256);
    for (int32_t i = 0; i < n; ++i)
        ColorTable[i] = MakeRGBQuad(entries[i].peRed, entries[i].peGreen, entries[i].peBlue);
    PaletteManager().DeletePalette(palette);
    UpdatePalette();
}

void TDIB::UpdatePalette() {
    // Whole-table compare: a synchronised palette asks this of every layer of every frame.
    if (std::memcmp(ColorTable.data(), FImage->ColorTable.data(), sizeof(TColorTable)) == 0) return;
    // Unshare may install a new image, and SetImage then resets ColorTable, so the wanted table is
    // saved and put back.
    TColorTable saved = ColorTable;
    Unshare(true);
    ColorTable = saved;
    FImage->SetColorTable(saved);
    PaletteModified = true;
}

const TColorTable& TDIB::ImageColorTable() const {
    return FImage->ColorTable;
}

// The canvas is made on first use and calls back into this surface: BeginCanvas fills its shadow,
// EndCanvas stores the result.
TCanvas& TDIB::GetCanvas() {
    if (!FCanvas)
        FCanvas = std::make_unique<TCanvas>([this](TCanvasShadow& shadow) { BeginCanvas(shadow); },
                                            [this](const TCanvasShadow& shadow) { EndCanvas(shadow); });
    return *FCanvas;
}

void TDIB::FlushCanvas() {
    if (FCanvas && FCanvas->Active()) FCanvas->Flush();
}

void TDIB::BeginCanvas(TCanvasShadow& shadow) {
    if (Size == 0) return;
    Unshare(true);
    FillShadow(shadow);
}

void TDIB::EndCanvas(const TCanvasShadow& shadow) {
    // A shadow of another size no longer matches the pixels, so it is dropped instead of being
    // written out of bounds.
    if (Size == 0 || shadow.Width != Width || shadow.Height != Height) return;
    uint8_t* top = GetTopPBits();
    const TDIBSharedImage& image = *FImage;
    std::unique_ptr<TNearestColorCache> nearest;
    if (BitCount <= 8)
        nearest = std::make_unique<TNearestColorCache>(image.ColorTable.data(), image.ColorCount);
    for (int32_t y = 0; y < Height; ++y) {
        const uint32_t* in = shadow.Row(y);
        for (int32_t x = 0; x < Width; ++x) {
            uint32_t old = ReadPixel(top, x, y);
            uint8_t r, g, b;
            RawToRGB(image, old, r, g, b);
            uint8_t nr = static_cast<uint8_t>(in[x] >> 16), ng = static_cast<uint8_t>(in[x] >> 8),
                    nb = static_cast<uint8_t>(in[x]);
            // Untouched pixels keep their raw value (duplicate palette entries, the top byte).
            if (r == nr && g == ng && b == nb) continue;
            uint32_t value = BitCount <= 8 ? static_cast<uint32_t>(nearest->Find(nr, ng, nb))
                                           : RGBToRawDeep(image, nr, ng, nb);
            WritePixel(top, x, y, value);
        }
    }
}

// Row 0 is the top row. The order matters: Unshare may replace the image, so the deferred stream
// is committed and the pixels pinned on the image that will be written.
uint8_t* TDIB::GetScanLine(int32_t y) {
    if (y < 0 || y >= Height) throw EInvalidGraphicOperation(RowOutOfRangeText(y));
    FlushCanvas();
    Unshare(true);
    if (FImage->SwapStream) CommitDeferredStream(*FImage->SwapStream);
    PinPixels();
    return FImage->TopPBits + y * NextLine;
}

// The image may still be shared, so writing through this address would change other surfaces as
// well.
const uint8_t* TDIB::GetScanLineReadOnly(int32_t y) {
    if (y < 0 || y >= Height) throw EInvalidGraphicOperation(RowOutOfRangeText(y));
    FlushCanvas();
    Decompress();
    PinPixels();
    return FImage->TopPBits + y * NextLine;
}

uint8_t* TDIB::GetPBits() {
    if (Size == 0) return nullptr;
    FlushCanvas();
    Unshare(true);
    if (FImage->SwapStream) CommitDeferredStream(*FImage->SwapStream);
    PinPixels();
    return FImage->PBits;
}

uint8_t* TDIB::GetTopPBits() {
    if (Size == 0) return nullptr;
    FlushCanvas();
    Unshare(true);
    if (FImage->SwapStream) CommitDeferredStream(*FImage->SwapStream);
    PinPixels();
    return FImage->TopPBits;
}

// A compressed image is not expanded here, unlike in GetTopPBitsReadOnly, so its bytes are given
// as stored.
const uint8_t* TDIB::GetPBitsReadOnly() {
    if (Size == 0) return nullptr;
    FlushCanvas();
    PinPixels();
    return FImage->PBits;
}

const uint8_t* TDIB::GetTopPBitsReadOnly() {
    if (Size == 0) return nullptr;
    FlushCanvas();
    Decompress();
    PinPixels();
    return FImage->TopPBits;
}

uint32_t TDIB::ReadPixel(const uint8_t* top, int32_t x, int32_t y) const {
    return ReadRaw(top, NextLine, BitCount, x, y);
}

void TDIB::WritePixel(uint8_t* top, int32_t x, int32_t y, uint32_t value) const {
    WriteRaw(top, NextLine, BitCount, x, y, value);
}

// Multi-byte values are low byte first: bytes 0x34, 0x12 at 16 bits give 0x1234. Neither x nor y
// is checked, so callers must stay within the image.
uint32_t ReadRaw(const uint8_t* top, int64_t nextLine, int32_t bitCount, int32_t x, int32_t y) {
    const uint8_t* row = top + y * nextLine;
    switch (bitCount) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (x & 1) == 0 ? row[x >> 1] >> 4 : row[x >> 1] & 0x0F;
    case 8:
        return row[x];
    case 16:
        return row[2 * x] | (uint32_t(row[2 * x + 1]) << 8);
    case 24:
        return row[3 * x] | (uint32_t(row[3 * x + 1]) << 8) | (uint32_t(row[3 * x + 2]) << 16);
    // memcpy reads the four bytes without requiring an aligned address.
    case 32: {
        uint32_t v;
        std::memcpy(&v, row + 4 * static_cast<int64_t>(x), 4);
        return v;
    }
    default:
        return 0;
    }
}

// The counterpart of ReadRaw. Below 8 bits only the pixel's own bits change: at 1 bit, x = 10 uses
// mask 0x20 in byte 1. Excess high bits of value are ignored.
void WriteRaw(uint8_t* top, int64_t nextLine, int32_t bitCount, int32_t x, int32_t y, uint32_t value) {
    uint8_t* row = top + y * nextLine;
    switch (bitCount) {
    case 1: {
        uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
        if (value & 1)
            row[x >> 3] |= mask;
        else
            row[x >> 3] &= static_cast<uint8_t>(~mask);
        break;
    }
    case 4:
        if ((x & 1) == 0)
            row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0x0F) | ((value & 0x0F) << 4));
        else
            row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0xF0) | (value & 0x0F));
        break;
    case 8:
        row[x] = static_cast<uint8_t>(value);
        break;
    case 16:
        row[2 * x] = static_cast<uint8_t>(value);
        row[2 * x + 1] = static_cast<uint8_t>(value >> 8);
        break;
    case 24:
        row[3 * x] = static_cast<uint8_t>(value);
        row[3 * x + 1] = static_cast<uint8_t>(value >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(value >> 16);
        break;
    case 32:
        std::memcpy(row + 4 * static_cast<int64_t>(x), &value, 4);
        break;
    default:
        break;
    }
}

// Whether the surface was pinned is noted before the accessor pins it. The row step and depth are
// read afterwards, because unsharing or decompressing may have replaced the image.
TDIBRows::TDIBRows(TDIB& dib, bool write) : FDib(dib), FWasPinned(dib.PixelsPinned()) {
    FTop = write ? dib.GetTopPBits() : const_cast<uint8_t*>(dib.GetTopPBitsReadOnly());
    FNextLine = dib.NextLine;
    FBitCount = dib.BitCount;
}

TDIBRows::~TDIBRows() {
    // Only a pin made by this object is undone; one that was there before may still back the
    // caller's addresses.
    if (!FWasPinned) FDib.ReleasePixelAccess();
}

uint32_t TDIB::GetPixel(int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return 0;
    // A pinned, uncompressed image stays mapped: read without the lock.
    if (PixelsPinned() && FImage->TopPBits != nullptr && !FImage->Compressed && !(FCanvas && FCanvas->Active()))
        return ReadPixel(FImage->TopPBits, x, y);
    FlushCanvas();
    Decompress();
    // Under the swap lock, so that no other thread unmaps the image during the read.
    std::lock_guard<std::recursive_mutex> guard(SwapLock());
    if (!FImage->Lock()) throw std::bad_alloc();
    return ReadPixel(FImage->TopPBits, x, y);
}

// Points outside the image are ignored. Nothing is pinned, so the swap lock is held until the
// pixel is written.
void TDIB::SetPixel(int32_t x, int32_t y, uint32_t value) {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return;
    FlushCanvas();
    Unshare(true);
    std::lock_guard<std::recursive_mutex> guard(SwapLock());
    if (!FImage->Lock()) throw std::bad_alloc();
    WritePixel(FImage->TopPBits, x, y, value);
}

uint32_t TDIB::GetPixelFast(int32_t x, int32_t y) {
    return GetPixel(x, y);
}

void TDIB::SetPixelFast(int32_t x, int32_t y, uint32_t value) {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return;
    // Only a private image is written directly: a shared one would change every sharer.
    if (FPinned == FImage && FImage->TopPBits != nullptr && FImage->RefCount() <= 1 && !FImage->Compressed &&
        !(FCanvas && FCanvas->Active())) {
        WritePixel(FImage->TopPBits, x, y, value);
        return;
    }
    // The general route handles what the direct write cannot: shared or compressed images, pixels
    // not pinned and drawing still pending.
    SetPixel(x, y, value);
}

const uint8_t* TDIB::GetBitmapInfo() const {
    return FImage->BitmapInfo.data();
}

int32_t TDIB::GetBitmapInfoSize() const {
    return FImage->BitmapInfoSize;
}

void TDIB::SetSwappable(bool value) {
    if (value == FSwappable) return;
    FSwappable = value;
    // The common empty image is not this surface's to change; the flag alone is kept and applies
    // to images made later.
    if (FImage == &EmptyDIBImage() || FImage->Size == 0) return;
    // Moving the storage invalidates this surface's own addresses.
    ReleasePixelAccess();
    try {
        FImage->SetSwappable(value);
    } catch (...) {
        // Puts the flag back so that it still matches the image's storage after a failure.
        FSwappable = !value;
        throw;
    }
}

} // namespace vell
