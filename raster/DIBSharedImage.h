#pragma once
// The reference-counted pixel storage that TDIB surfaces share (copy on write). Small or
// non-swappable images live in plain heap memory; large swappable ones in a TSwapStream that is
// mapped only while in use, within a process-wide budget of mapped bytes.
//
// Pointer validity rule: PBits/TopPBits (and every row address derived from them) stay valid
// while the image is pinned. The budget never unmaps a pinned image; when every candidate is
// pinned it lets the mapped total exceed the budget for that moment. TDIB pins its image as
// soon as it hands out a pixel address (see TDIB in DIB.h), so routines that work through row
// pointers need nothing more.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "raster/DIBChannelFormat.h"
#include "raster/PaletteManager.h"
#include "raster/SwapStream.h"

namespace vell {

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;

// Limits of every surface: larger sizes are refused before anything is allocated.
constexpr int32_t MaxDIBDimension = 65535;
constexpr int64_t MaxDIBPixelBytes = int64_t(1) << 32;

// The BMP file header, as the reader met it before the bitmap info.
struct TBitmapFileHeader {
    uint16_t bfType = 0;
    uint32_t bfSize = 0;
    uint16_t bfReserved1 = 0;
    uint16_t bfReserved2 = 0;
    uint32_t bfOffBits = 0;
};

// The BITMAPINFOHEADER layout (40 bytes, little-endian) inside BitmapInfo.
struct TBitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(TBitmapInfoHeader) == 40);

// Row stride of a DIB row: padded to 4 bytes, in 64 bits.
inline int64_t DIBWidthBytes(int64_t width, int64_t bitCount) {
    return ((width * bitCount + 31) >> 5) * 4;
}

class TDIBSharedImage;
// Decodes the RLE data of a compressed source into dest, an uncompressed image of the same
// size and depth that already has its memory. Installed by the BMP reader; while it is not
// installed, decompressing raises EInvalidGraphic.
using TRLEDecodeProc = void (*)(TDIBSharedImage& dest, TDIBSharedImage& source);
extern TRLEDecodeProc RLEDecodeProc;

class TDIBSharedImage {
public:
    TDIBSharedImage(); // Swappable, then Reset
    ~TDIBSharedImage();
    TDIBSharedImage(const TDIBSharedImage&) = delete;
    TDIBSharedImage& operator=(const TDIBSharedImage&) = delete;

    // Reference count (atomic: the shared empty image is used from several threads).
    void AddRef() { FRefCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference and deletes the image at zero.
    void Release();
    int32_t RefCount() const { return FRefCount.load(std::memory_order_acquire); }

    // MemoryImage, grey table (palette marked changed), 8-8-8; pixels and header untouched.
    void Reset();
    // Frees the old pixels and builds header and storage. Raises EInvalidGraphicOperation for a
    // wrong depth or format and for sizes beyond the limits, bad_alloc when memory fails.
    void NewImage(int32_t width, int32_t height, int32_t bitCount, const TDIBChannelFormat& format,
                  const TColorTable& colorTable, bool memoryImage, bool compressed);
    void Duplicate(TDIBSharedImage& source, bool memoryImage);
    // Like Duplicate, but RLE data is decoded.
    void Decompress(TDIBSharedImage& source, bool memoryImage);
    void AllocMemory(int64_t size);
    void FreeMemory();
    // Makes the pixels addressable (PBits, TopPBits); true on success.
    bool Lock();
    void Unlock();
    uint8_t* GetPBits();
    uint8_t* GetTopPBits();
    void SetColorTable(const TColorTable& colorTable);
    // The cached palette of the first ColorCount entries; 0 above 8 bits. The image owns it.
    TPaletteHandle GetPalette();
    // Moves the pixels into the other kind of storage.
    void SetSwappable(bool value);
    // Keeps only the width x height rectangle at left, top, moving its rows within this image's own
    // memory and giving back the memory past them. The caller holds the only reference. False, with
    // nothing changed, where that cannot be done: compressed, below 8 bits, pixels not in memory, a
    // rectangle outside the image.
    bool CropInPlace(int32_t left, int32_t top, int32_t width, int32_t height);
    // Turns the image into one of 8 bits with colorTable in its own memory. fill is handed the first pixel
    // byte (the bottom row) and leaves the new rows there, bottom row first, DIBWidthBytes(Width, 8) apart,
    // never writing over a byte of the old rows before it has read it; it must not fail. The memory past the
    // new rows is given back. The caller holds the only reference. False, with fill never called, where that
    // cannot be done: compressed, at 8 bits or below, pixels not in memory.
    bool NarrowInPlace(const TColorTable& colorTable, const std::function<void(uint8_t* bottom)>& fill);

    // Pins keep a mapped image from being unmapped by the budget (see the rule above).
    void Pin();
    void Unpin();
    int32_t PinCount() const;
    // True while the pixels sit in a swap stream / are mapped or locked.
    bool IsSwapImage() const { return SwapStream != nullptr; }
    bool IsLocked() const { return PBits != nullptr; }

    TBitmapInfoHeader& Header() { return *reinterpret_cast<TBitmapInfoHeader*>(BitmapInfo.data()); }

    int32_t BitCount = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int64_t WidthBytes = 0;
    int64_t NextLine = 0;
    // Bytes of pixel memory; for a compressed image the size of the compressed data.
    int64_t Size = 0;

    // BITMAPINFOHEADER, the masks at 16 and 32 bits, then ColorCount table entries.
    std::vector<uint8_t> BitmapInfo;
    int32_t BitmapInfoSize = 0;
    int32_t ColorTableOffset = 40;

    TColorTable ColorTable{};
    int32_t ColorCount = 0;
    bool Compressed = false;
    // Always true here: canvas drawing goes through a shadow image, never a device section.
    bool MemoryImage = true;

    uint8_t* PBits = nullptr;
    uint8_t* TopPBits = nullptr;
    TDIBChannelFormat NowPixelFormat{};

    TPaletteHandle Palette = 0;
    bool ColorTableChanged = true;

    bool Swappable = true;
    std::unique_ptr<TSwapStream> SwapStream;
    int64_t AllocatedSize = 0;

    // During reading only: the file header before the bitmap info, and where it began.
    TBitmapFileHeader FileHeader{};
    bool HasFileHeader = false;
    int64_t FileHeaderPosition = 0;

private:
    friend struct TMappedList;
    // The header of an uncompressed or compressed image (NewImage); the pixels are left alone.
    void BuildHeader(int32_t width, int32_t height, int32_t bitCount, const TDIBChannelFormat& format,
                     const TColorTable& colorTable, bool compressed);
    // Keeps the first size bytes of pixels held in a swap stream's memory, giving back the memory past them.
    void KeepFirstBytes(int64_t size);
    void UnlockLocked(); // with the swap lock held
    std::atomic<int32_t> FRefCount{0};
    uint8_t* FMemory = nullptr; // heap block of a non-swap image
    int32_t FPins = 0;          // guarded by the swap lock
    bool FInMappedList = false;
    std::list<TDIBSharedImage*>::iterator FMappedPos;
};

// Holds a reference to each image it is given for its own life, so that while a job keys its work by
// image addresses (to find frames that share a picture) no address is freed and reused for another picture.
class TImageHold {
public:
    TImageHold() = default;
    TImageHold(const TImageHold&) = delete;
    TImageHold& operator=(const TImageHold&) = delete;
    ~TImageHold() {
        for (TDIBSharedImage* image : FImages)
            image->Release();
    }
    // The image's address as a key.
    uintptr_t Hold(TDIBSharedImage& image) {
        if (FHeld.insert(&image).second) {
            image.AddRef();
            FImages.push_back(&image);
        }
        return reinterpret_cast<uintptr_t>(&image);
    }

private:
    std::vector<TDIBSharedImage*> FImages;
    std::unordered_set<const TDIBSharedImage*> FHeld;
};

// The process-wide empty image (Size 0, not swappable, grey table); it holds one extra
// reference so that no surface ever frees it.
TDIBSharedImage& EmptyDIBImage();

// The one lock of the swap storage: held while mapping, unmapping and evicting. Holding it
// keeps every image mapped that is mapped now (pixel reads of unpinned images take it).
std::recursive_mutex& SwapLock();

// Diagnostics of the mapped list (tests, benchmarks): images mapped and their total bytes.
int32_t MappedImageCount();
int64_t MappedImageBytes();

} // namespace vell
