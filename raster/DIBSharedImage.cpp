#include "raster/DIBSharedImage.h"
#include "raster/DecodeBudget.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/Exceptions.h"
#include "platform/StrFormat.h"
#include "raster/DIBBmp.h"
#include "raster/DeferCommit.h"
#include "raster/Prefault.h"

namespace vell {

TRLEDecodeProc RLEDecodeProc = DecodeDIBRLE;

// The images whose swap stream is mapped, most recently used first, with their mapped bytes.
// One process-wide re-entrant lock guards it, the pin counts and every map and unmap.
struct TMappedList {
    std::recursive_mutex Lock;
    std::list<TDIBSharedImage*> Images;
    int64_t Bytes = 0;

    static TMappedList& Get() {
        // Never destroyed: images in static storage may unlock during exit.
        static TMappedList* const list = new TMappedList;
        return *list;
    }

    void Remove(TDIBSharedImage& image) {
        if (!image.FInMappedList) return;
        Images.erase(image.FMappedPos);
        Bytes -= image.SwapStream ? image.SwapStream->GetSize() : 0;
        image.FInMappedList = false;
    }

    void PushFront(TDIBSharedImage& image) {
        Images.push_front(&image);
        image.FMappedPos = Images.begin();
        image.FInMappedList = true;
        Bytes += image.SwapStream->GetSize();
    }

    void MoveToFront(TDIBSharedImage& image) {
        if (image.FMappedPos != Images.begin()) Images.splice(Images.begin(), Images, image.FMappedPos);
    }

    // Unmaps least recently used images while at least MinMappedImages are mapped and the total
    // plus extra exceeds the budget. Pinned images and `keep` are skipped; when nothing else can
    // go, the budget is exceeded for the moment rather than unmapping memory in use.
    void MakeRoom(int64_t extra, TDIBSharedImage* keep) {
        auto it = Images.end();
        while (static_cast<int32_t>(Images.size()) >= MinMappedImages && Bytes + extra > MappedBudget &&
               it != Images.begin()) {
            --it;
            TDIBSharedImage* candidate = *it;
            if (candidate == keep || candidate->FPins > 0) continue;
            auto next = std::next(it);
            candidate->UnlockLocked();
            it = next;
        }
    }
};

namespace {

std::atomic<TDIBErrorText> DIBErrorTextSource{nullptr};

// The text of key (a format taking one number), else english.
std::string ErrorText(const char* key, const char* english, int32_t number) {
    const TDIBErrorText source = DIBErrorTextSource.load();
    std::string text = source != nullptr ? source(key) : std::string();
    if (text.empty()) text = english;
    return Format(text.c_str(), number);
}

void CheckFormat(int32_t bitCount, const TDIBChannelFormat& format) {
    switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
    case 32:
        if (!format.SameMasks(PixelFormat888())) throw EInvalidGraphicOperation(BadPixelFormatText());
        break;
    case 16:
        if (!format.SameMasks(PixelFormat555()) && !format.SameMasks(PixelFormat565()))
            throw EInvalidGraphicOperation(BadPixelFormatText());
        break;
    default:
        throw EInvalidGraphicOperation(BadBitCountText(bitCount));
    }
}

void PutU32(std::vector<uint8_t>& block, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

struct TImagePin {
    explicit TImagePin(TDIBSharedImage& image) : Image(image) { Image.Pin(); }
    ~TImagePin() { Image.Unpin(); }
    TDIBSharedImage& Image;
};

} // namespace

void SetDIBErrorTextSource(TDIBErrorText source) {
    DIBErrorTextSource.store(source);
}

std::string BadPixelFormatText() {
    return ErrorText("BadPixelFormat", "The pixel format is not supported", 0);
}

std::string BadBitCountText(int32_t bitCount) {
    return ErrorText("BadBitCount", "A depth of %d bits per pixel is not supported", bitCount);
}

std::string RowOutOfRangeText(int32_t y) {
    return ErrorText("RowOutOfRange", "Row %d lies outside the image", y);
}

std::recursive_mutex& SwapLock() {
    return TMappedList::Get().Lock;
}

TDIBSharedImage::TDIBSharedImage() {
    Reset();
}

TDIBSharedImage::~TDIBSharedImage() {
    FreeMemory();
    PaletteManager().DeletePalette(Palette);
}

void TDIBSharedImage::Release() {
    if (FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void TDIBSharedImage::Reset() {
    MemoryImage = true;
    SetColorTable(MakeGreyColorTable());
    NowPixelFormat = PixelFormat888();
}

void TDIBSharedImage::NewImage(int32_t width, int32_t height, int32_t bitCount,
                               const TDIBChannelFormat& format, const TColorTable& colorTable,
                               bool memoryImage, bool compressed) {
    CheckFormat(bitCount, format);
    // Sizes in 64 bits; nothing beyond the limits is ever allocated.
    int64_t widthBytes = DIBWidthBytes(width, bitCount);
    if (width < 0 || height < 0 || width > MaxDIBDimension || height > MaxDIBDimension ||
        widthBytes * height > MaxDIBPixelBytes)
        throw EInvalidGraphicOperation(
            Format("Image size out of range (%d x %d, %d bits)", width, height, bitCount));
    // A decode past its budget keeps the image as it was.
    if (!compressed) CheckDecodeBudget(widthBytes * height);

    FreeMemory();
    Reset();
    BuildHeader(width, height, bitCount, format, colorTable, compressed);
    // Every image is a memory image here: canvas drawing uses a shadow, not a device section.
    (void)memoryImage;
    MemoryImage = true;
    if (!Compressed) {
        AllocMemory(Size);
        if (!Lock()) throw std::bad_alloc();
    }
}

void TDIBSharedImage::BuildHeader(int32_t width, int32_t height, int32_t bitCount,
                                  const TDIBChannelFormat& format, const TColorTable& colorTable,
                                  bool compressed) {
    BitCount = bitCount;
    Width = width;
    Height = height;
    WidthBytes = DIBWidthBytes(width, bitCount);
    NextLine = -WidthBytes;
    Size = WidthBytes * Height;
    NowPixelFormat = format;
    ColorCount = bitCount <= 8 ? 1 << bitCount : 0;

    bool masks = bitCount == 16 || bitCount == 32;
    ColorTableOffset = masks ? 52 : 40;
    BitmapInfoSize = ColorTableOffset + 4 * ColorCount;
    BitmapInfo.assign(static_cast<size_t>(BitmapInfoSize), 0);
    uint32_t compression = BI_RGB;
    if (masks)
        compression = BI_BITFIELDS;
    else if (compressed && bitCount == 4)
        compression = BI_RLE4;
    else if (compressed && bitCount == 8)
        compression = BI_RLE8;
    TBitmapInfoHeader header;
    header.biWidth = width;
    header.biHeight = height;
    header.biBitCount = static_cast<uint16_t>(bitCount);
    header.biCompression = compression;
    header.biSizeImage = static_cast<uint32_t>(Size); // 0 for exactly 4 GiB, as BMP allows for BI_RGB
    std::memcpy(BitmapInfo.data(), &header, sizeof(header));
    if (masks) {
        PutU32(BitmapInfo, 40, format.RedMask);
        PutU32(BitmapInfo, 44, format.GreenMask);
        PutU32(BitmapInfo, 48, format.BlueMask);
    }

    ColorTable = colorTable;
    ColorTableChanged = true;
    if (ColorCount > 0)
        std::memcpy(BitmapInfo.data() + ColorTableOffset, ColorTable.data(),
                    static_cast<size_t>(ColorCount) * 4);

    Compressed = compression == BI_RLE4 || compression == BI_RLE8;
}

void TDIBSharedImage::Duplicate(TDIBSharedImage& source, bool memoryImage) {
    if (&source == this) return;
    if (source.Size == 0) {
        FreeMemory();
        Reset();
        return;
    }
    NewImage(source.Width, source.Height, source.BitCount, source.NowPixelFormat, source.ColorTable,
             memoryImage, source.Compressed);
    if (Compressed) {
        Size = source.Size;
        Header().biSizeImage = static_cast<uint32_t>(Size);
        AllocMemory(Size);
        if (!Lock()) throw std::bad_alloc();
    }
    // Both pinned while copying, so that mapping one cannot unmap the other.
    TImagePin sourcePin(source);
    TImagePin ownPin(*this);
    if (!source.Lock() || !Lock()) throw std::bad_alloc();
    std::memcpy(PBits, source.PBits, static_cast<size_t>(std::min(Size, source.Size)));
}

void TDIBSharedImage::Decompress(TDIBSharedImage& source, bool memoryImage) {
    if (!source.Compressed) {
        Duplicate(source, memoryImage);
        return;
    }
    if (RLEDecodeProc == nullptr) throw EInvalidGraphic("RLE decoding unavailable");
    NewImage(source.Width, source.Height, source.BitCount, source.NowPixelFormat, source.ColorTable,
             memoryImage, false);
    RLEDecodeProc(*this, source);
}

namespace {
thread_local int32_t DeferScopes = 0;
} // namespace

TDeferCommitScope::TDeferCommitScope() {
    ++DeferScopes;
}

TDeferCommitScope::~TDeferCommitScope() {
    --DeferScopes;
}

bool TDeferCommitScope::Active() {
    return DeferScopes > 0;
}

void TDIBSharedImage::AllocMemory(int64_t size) {
    ChargeDecodeBudget(this, size);
    Unlock();
    SwapStream.reset();
    const bool defer = TDeferCommitScope::Active();
    if (Swappable && size > SwapThreshold) {
        auto stream = std::make_unique<TSwapStream>(
            Format("VellumarMapObj%.08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this))));
        stream->SetSize(size);
        if (defer) DeferStreamPrefault(*stream);
        std::free(FMemory);
        FMemory = nullptr;
        SwapStream = std::move(stream);
        AllocatedSize = size;
        return;
    }
    void* block = std::realloc(FMemory, static_cast<size_t>(std::max<int64_t>(size, 1)));
    if (block == nullptr) throw std::bad_alloc();
    FMemory = static_cast<uint8_t*>(block);
    // The pixels are written whole before they are read.
    if (!defer) {
        PrefaultForWrite(FMemory, static_cast<size_t>(size));
        PrefaultHeapGrowth();
    }
    AllocatedSize = size;
}

void PrefaultHeapGrowth() {
#ifdef MADV_POPULATE_WRITE
    static std::atomic<uintptr_t> mapped{0};
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t top = reinterpret_cast<uintptr_t>(::sbrk(0)) & ~(page - 1);
    uintptr_t from = mapped.load();
    // Once, and after the heap gave memory back: from here on.
    if (from == 0 || top <= from) {
        mapped.compare_exchange_strong(from, top);
        return;
    }
    if (mapped.compare_exchange_strong(from, top))
        ::madvise(reinterpret_cast<void*>(from), top - from, MADV_POPULATE_WRITE);
#endif
}

void TDIBSharedImage::FreeMemory() {
    ReleaseDecodeBudget(this);
    Unlock();
    SwapStream.reset();
    std::free(FMemory);
    FMemory = nullptr;
    AllocatedSize = 0;
}

bool TDIBSharedImage::Lock() {
    // Clearing fresh memory is the slow part of a first lock, and it concerns no other image: done before
    // the process-wide lock, so that threads making images side by side do not wait on each other.
    if (SwapStream && SwapStream->InMemory() && PBits == nullptr) SwapStream->PrefaultMemory();
    TMappedList& mapped = TMappedList::Get();
    std::lock_guard<std::recursive_mutex> guard(mapped.Lock);
    // Streams held in memory stay out of the mapped budget: unmapping them would free nothing.
    const bool fileBacked = SwapStream && !SwapStream->InMemory();
    if (fileBacked) {
        mapped.MakeRoom(FInMappedList ? 0 : SwapStream->GetSize(), this);
        if (FInMappedList) mapped.MoveToFront(*this);
    }
    if (PBits != nullptr) return true;
    if (SwapStream) {
        PBits = SwapStream->MapAll();
        if (fileBacked) mapped.PushFront(*this);
    } else if (FMemory != nullptr) {
        PBits = FMemory;
    } else {
        return false;
    }
    TopPBits = Height > 0 ? PBits + (Height - 1) * WidthBytes : PBits;
    return true;
}

void TDIBSharedImage::Unlock() {
    std::lock_guard<std::recursive_mutex> guard(TMappedList::Get().Lock);
    UnlockLocked();
}

void TDIBSharedImage::UnlockLocked() {
    TMappedList::Get().Remove(*this);
    if (PBits != nullptr && SwapStream) SwapStream->Unmap();
    PBits = nullptr;
    TopPBits = nullptr;
}

uint8_t* TDIBSharedImage::GetPBits() {
    Lock();
    return PBits;
}

uint8_t* TDIBSharedImage::GetTopPBits() {
    Lock();
    return TopPBits;
}

void TDIBSharedImage::SetColorTable(const TColorTable& colorTable) {
    ColorTable = colorTable;
    ColorTableChanged = true;
    if (Size > 0 && ColorCount > 0 &&
        BitmapInfo.size() >= static_cast<size_t>(ColorTableOffset + 4 * ColorCount))
        std::memcpy(BitmapInfo.data() + ColorTableOffset, ColorTable.data(),
                    static_cast<size_t>(ColorCount) * 4);
}

TPaletteHandle TDIBSharedImage::GetPalette() {
    if (ColorCount == 0) return 0;
    if (ColorTableChanged) {
        PaletteManager().DeletePalette(Palette);
        Palette = PaletteManager().CreatePalette(ColorTable.data(), ColorCount);
        ColorTableChanged = false;
    }
    return Palette;
}

void TDIBSharedImage::SetSwappable(bool value) {
    if (Swappable == value) return;
    Swappable = value;
    if (AllocatedSize == 0) return;
    // Someone still works through this image's addresses: the storage moves at the next
    // allocation instead of under them.
    if (PinCount() > 0) return;
    bool wasLocked = PBits != nullptr;
    int64_t size = AllocatedSize;
    // The new storage is filled before the old one goes: a failure leaves the pixels where they were.
    TDIBSharedImage fresh;
    fresh.Swappable = value;
    try {
        fresh.AllocMemory(size);
        TImagePin ownPin(*this);
        TImagePin freshPin(fresh);
        if (!Lock() || !fresh.Lock()) throw std::bad_alloc();
        std::memcpy(fresh.PBits, PBits, static_cast<size_t>(size));
    } catch (...) {
        Swappable = !value;
        throw;
    }
    fresh.Unlock();
    Unlock();
    std::swap(FMemory, fresh.FMemory);
    std::swap(SwapStream, fresh.SwapStream);
    if (wasLocked && !Lock()) throw std::bad_alloc();
}

bool TDIBSharedImage::CropInPlace(int32_t left, int32_t top, int32_t width, int32_t height) {
    if (Compressed || BitCount < 8 || Size == 0 || NextLine != -WidthBytes || !SwapStream ||
        !SwapStream->InMemory() || left < 0 || top < 0 || width <= 0 || height <= 0 ||
        int64_t(left) + width > Width || int64_t(top) + height > Height)
        return false;
    TImagePin pin(*this);
    if (!Lock()) return false;
    const int64_t pixelBytes = BitCount / 8;
    const int64_t stride = DIBWidthBytes(width, BitCount);
    const int64_t rowBytes = width * pixelBytes;
    const int64_t skip = left * pixelBytes;
    // Rows are stored bottom up: the kept ones start this many rows above the first in memory.
    const int64_t below = Height - (int64_t(top) + height);
    // No row moves to a higher address and rows are narrower or as wide, so going from the first row
    // in memory up never overwrites a row still to be moved.
    for (int64_t row = 0; row < height; ++row) {
        uint8_t* to = PBits + row * stride;
        std::memmove(to, PBits + (row + below) * WidthBytes + skip, static_cast<size_t>(rowBytes));
        std::memset(to + rowBytes, 0, static_cast<size_t>(stride - rowBytes));
    }
    Width = width;
    Height = height;
    WidthBytes = stride;
    NextLine = -stride;
    Size = stride * height;
    Header().biWidth = width;
    Header().biHeight = height;
    Header().biSizeImage = static_cast<uint32_t>(Size);
    TopPBits = PBits + (height - 1) * stride;
    KeepFirstBytes(Size);
    return true;
}

bool TDIBSharedImage::NarrowInPlace(const TColorTable& colorTable, const std::function<void(uint8_t*)>& fill) {
    if (Compressed || BitCount <= 8 || Size == 0 || NextLine != -WidthBytes || !SwapStream ||
        !SwapStream->InMemory())
        return false;
    TImagePin pin(*this);
    if (!Lock()) return false;
    fill(PBits);
    BuildHeader(Width, Height, 8, PixelFormat888(), colorTable, false);
    TopPBits = PBits + (Height - 1) * WidthBytes;
    KeepFirstBytes(Size);
    return true;
}

void TDIBSharedImage::KeepFirstBytes(int64_t size) {
    SwapStream->ReleaseTail(size);
    AllocatedSize = size;
}

void TDIBSharedImage::Pin() {
    std::lock_guard<std::recursive_mutex> guard(TMappedList::Get().Lock);
    ++FPins;
}

void TDIBSharedImage::Unpin() {
    std::lock_guard<std::recursive_mutex> guard(TMappedList::Get().Lock);
    if (FPins > 0) --FPins;
}

int32_t TDIBSharedImage::PinCount() const {
    std::lock_guard<std::recursive_mutex> guard(TMappedList::Get().Lock);
    return FPins;
}

TDIBSharedImage& EmptyDIBImage() {
    // Never destroyed (and one extra reference held), so no surface ever frees it, even at exit.
    static TDIBSharedImage* const empty = [] {
        auto* image = new TDIBSharedImage;
        image->Swappable = false;
        image->AddRef();
        return image;
    }();
    return *empty;
}

int32_t MappedImageCount() {
    TMappedList& mapped = TMappedList::Get();
    std::lock_guard<std::recursive_mutex> guard(mapped.Lock);
    return static_cast<int32_t>(mapped.Images.size());
}

int64_t MappedImageBytes() {
    TMappedList& mapped = TMappedList::Get();
    std::lock_guard<std::recursive_mutex> guard(mapped.Lock);
    return mapped.Bytes;
}

} // namespace vell
