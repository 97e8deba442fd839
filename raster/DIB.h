#pragma once
// TDIB: the device-independent pixel surface every raster object stands on. Bottom-up rows
// padded to 4 bytes, 1/4/8/16/24/32 bits per pixel, a 256-entry colour table, pixels in a
// shared TDIBSharedImage with copy on write.
//
// Pixel addresses: GetScanLine, GetPBits, GetTopPBits and their ReadOnly forms pin the current
// image, and the address (and every row address derived from it) stays valid until this surface
// changes its image (SetSize, Assign, Clear, a write that unshares, a depth change) or calls
// ReleasePixelAccess, or is destroyed. Code that holds row pointers therefore never sees them
// unmapped by the swap budget, whichever thread locks other images meanwhile.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Canvas.h"
#include "platform/Graphic.h"
#include "raster/DIBChannelFormat.h"
#include "raster/DIBSharedImage.h"
#include "raster/PaletteManager.h"

class QImage;

namespace vell {

class TDIB : public TGraphic {
public:
    TDIB();
    ~TDIB() override;

    // nullptr clears; a TDIB shares its image (Swappable is not copied); anything else raises
    // EConvertError.
    void Assign(TGraphic* source) override;
    // The platform bitmap: indexed 8 and mono keep their palette and depth, others become 24 bits.
    // (raster/DIBQImage.cpp: only the window programs use it.)
    void Assign(const QImage& image);
    // Draws the whole surface stretched into rect (nearest neighbour).
    void Draw(TCanvas& canvas, const TRect& rect) override;

    virtual void Clear();
    // Kept for callers of the section model; every image here is a memory image.
    virtual void MakeMemoryImage();
    // New, undefined pixels (nothing changes when size, depth and PixelFormat's masks are the
    // current ones). w or h <= 0 clears. Raises EInvalidGraphicOperation for a wrong depth or
    // format and for sizes over 65535 or 4 GiB of pixels; the surface then keeps its old image.
    virtual void SetSize(int32_t width, int32_t height, int32_t bitCount);

    bool GetEmpty() override { return Size == 0; }
    int32_t GetWidth() override { return Width; }
    int32_t GetHeight() override { return Height; }
    void SetWidth(int32_t value) override;
    void SetHeight(int32_t value) override;
    int32_t GetBitCount() const { return BitCount; }
    // Converts the pixels to a new depth (see the .cpp for the rules).
    void SetBitCount(int32_t value);
    int32_t ColorCount() const;

    // The image's cached palette handle (0 above 8 bits); the surface keeps ownership.
    TPaletteHandle GetPalette();
    // Reads the palette's entries into ColorTable, deletes the handle given, then UpdatePalette.
    void SetPalette(TPaletteHandle palette);
    // Pushes ColorTable into the image (unsharing first) when it differs.
    void UpdatePalette();
    // The colour table of the image (what pixels mean now, unlike unsaved edits of ColorTable).
    const TColorTable& ImageColorTable() const;

    // The canvas: drawing is written back to the pixels before any pixel access of this surface
    // (or FlushCanvas). At 8 bits and below drawn colours map to the nearest palette entry.
    TCanvas& GetCanvas();
    void FlushCanvas();

    // Row y counted from the top, for writing (unshares). Raises EInvalidGraphicOperation
    // outside 0..Height-1.
    uint8_t* GetScanLine(int32_t y);
    // The same without unsharing; the caller does not write.
    const uint8_t* GetScanLineReadOnly(int32_t y);
    uint8_t* GetPBits();
    uint8_t* GetTopPBits();
    const uint8_t* GetPBitsReadOnly();
    const uint8_t* GetTopPBitsReadOnly();
    // Drops the pin taken by the address accessors: earlier addresses may be unmapped after it.
    void ReleasePixelAccess();
    // Whether the current image is pinned by this surface (its addresses stay valid).
    bool PixelsPinned() const { return FPinned != nullptr && FPinned == FImage; }

    // Raw pixel values; 0 / nothing outside the surface.
    uint32_t GetPixel(int32_t x, int32_t y);
    void SetPixel(int32_t x, int32_t y, uint32_t value);
    // Through the top-row address of a locked image; fall back to GetPixel/SetPixel otherwise.
    uint32_t GetPixelFast(int32_t x, int32_t y);
    void SetPixelFast(int32_t x, int32_t y, uint32_t value);

#include "raster/DIBBmp.inc"

    const uint8_t* GetBitmapInfo() const;
    int32_t GetBitmapInfoSize() const;

    // Converts one row of the current depth at from into 8 bits at to, which may be from itself: each byte
    // is written only after the pixels it stands on have been read.
    using TNarrowRow = std::function<void(const uint8_t* from, uint8_t* to)>;
    // Told that the rows first..last-1 (from the top) are narrowed, with where row y of them now is.
    using TNarrowedRows =
        std::function<void(int32_t first, int32_t last, const std::function<const uint8_t*(int32_t y)>& row)>;
    // Makes this surface one of 8 bits with colorTable in its own pixels, where nothing else holds them and
    // they live in a swap stream's memory: bands of rows are narrowed by row side by side, and done (if
    // any) is told of each band. False, with nothing called, otherwise (then a new image has to be made).
    // row and done must not fail. Earlier pixel addresses of this surface must not be used after it.
    bool NarrowInPlace(const TColorTable& colorTable, const TNarrowRow& row, const TNarrowedRows& done = {});

    bool GetSwappable() const { return FSwappable; }
    void SetSwappable(bool value);

    // The shared image (for the codecs and tests); one reference is held by this surface.
    TDIBSharedImage& Image() const { return *FImage; }

    // Cached from the image; refreshed only when the image is replaced.
    int32_t BitCount = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int64_t NextLine = 0;
    int64_t WidthBytes = 0;
    int64_t Size = 0;
    TDIBChannelFormat NowPixelFormat{};
    // The surface's own colour table; edit it, then UpdatePalette.
    TColorTable ColorTable{};
    // The channel format the next SetSize uses.
    TDIBChannelFormat PixelFormat{};

protected:
    // Installs image (taking a reference), copying ColorTable, PixelFormat and the cached fields.
    void SetImage(TDIBSharedImage* image);
    // Copies the cached size, depth and row fields from the image after it changed its own layout.
    void TakeImageLayout();
    // Gives this surface a private, uncompressed image when it shares or is compressed.
    void Unshare(bool allowMemoryImage = true);
    void Decompress();
    // Locks the image (raising bad_alloc on failure) and pins it for the address accessors.
    void PinPixels();
    // The depth argument SetSize takes to keep the current depth and format (SetWidth, SetHeight).
    virtual int32_t SizeDepth() const { return BitCount; }
    bool FSwappable = true;

private:
    void FillShadow(TCanvasShadow& shadow);
    void BeginCanvas(TCanvasShadow& shadow);
    void EndCanvas(const TCanvasShadow& shadow);
    void ConvertDepth(int32_t bitCount);
    uint32_t ReadPixel(const uint8_t* top, int32_t x, int32_t y) const;
    void WritePixel(uint8_t* top, int32_t x, int32_t y, uint32_t value) const;

    TDIBSharedImage* FImage = nullptr;
    TDIBSharedImage* FPinned = nullptr;
    std::unique_ptr<TCanvas> FCanvas;
};

// Raw pixel value at x, y of rows laid out from top by nextLine, at bitCount (0 for unknown counts).
uint32_t ReadRaw(const uint8_t* top, int64_t nextLine, int32_t bitCount, int32_t x, int32_t y);
void WriteRaw(uint8_t* top, int64_t nextLine, int32_t bitCount, int32_t x, int32_t y, uint32_t value);

// The pixels of one surface by rows for as long as this object lives: the image is mapped and pinned once
// (one pass through the swap lock), so a loop over every pixel pays for no lock per pixel. Writable access
// gives the surface a private image first. Holds no mutex between calls: a pinned image is never unmapped,
// whichever thread locks other images meanwhile. While it lives, the surface must not change its image
// (no SetSize, Assign, depth change or canvas drawing); the pin the surface held before is kept, one taken
// here is dropped at the end.
class TDIBRows {
public:
    TDIBRows(TDIB& dib, bool write);
    ~TDIBRows();
    TDIBRows(const TDIBRows&) = delete;
    TDIBRows& operator=(const TDIBRows&) = delete;

    // Row y from the top (0 <= y < Height); nullptr for an empty surface.
    const uint8_t* Row(int32_t y) const { return FTop + y * FNextLine; }
    // Only for writable access.
    uint8_t* WriteRow(int32_t y) const { return FTop + y * FNextLine; }
    uint32_t Get(int32_t x, int32_t y) const { return ReadRaw(FTop, FNextLine, FBitCount, x, y); }
    void Set(int32_t x, int32_t y, uint32_t value) const { WriteRaw(FTop, FNextLine, FBitCount, x, y, value); }
    int32_t BitCount() const { return FBitCount; }

private:
    TDIB& FDib;
    bool FWasPinned;
    uint8_t* FTop = nullptr;
    int64_t FNextLine = 0;
    int32_t FBitCount = 0;
};

// The R-G-B bit palette used when a depth change must reduce to a fixed palette: index i holds
// the fields of i scaled to 0..255 (all 256 entries computed).
TColorTable MakeBitPalette(uint32_t redBits, uint32_t greenBits, uint32_t blueBits);

} // namespace vell
