#include "raster/SwapStream.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/StrFormat.h"

namespace vell {

namespace {

int64_t RoundUp(int64_t value, int64_t step) {
    return (value + step - 1) / step * step;
}

} // namespace

int64_t SwapChunkSize() {
    static const int64_t chunk = RoundUp(1048576, TFileMapping::AllocationGranularity());
    return chunk;
}

TSwapStream::TSwapStream(std::string namePrefix)
    : FNamePrefix(std::move(namePrefix)), FGranularity(TFileMapping::AllocationGranularity()) {}

TSwapStream::~TSwapStream() {
    Unmap();
}

void TSwapStream::Reserve(int64_t capacity) {
    if (capacity <= FCapacity) return;
    // A file-backed mapping grows in place: the content stays, and a failed growth leaves the
    // old size and content as they were.
    if (!FMapping) {
        FMapping = std::make_unique<TFileMapping>(
            FNamePrefix + Format("%.08x", static_cast<unsigned>(FGeneration)), capacity);
    } else {
        FMapping->Grow(capacity);
    }
    ++FGeneration;
    FCapacity = capacity;
}

uint8_t* TSwapStream::MapView(int64_t position, int64_t length, bool write) {
    Unmap();
    if (!FMapping || position < 0 || length <= 0) return nullptr;
    int64_t start = position / FGranularity * FGranularity;
    int64_t offsetInView = position - start;
    int64_t viewLength = std::min(RoundUp(length + offsetInView, FGranularity), FCapacity - start);
    if (viewLength < length + offsetInView) return nullptr;
    void* base = FMapping->MapView(start, viewLength, write);
    if (base == nullptr) return nullptr;
    FViewBase = base;
    FViewLength = viewLength;
    return static_cast<uint8_t*>(base) + offsetInView;
}

void TSwapStream::Unmap() {
    if (FViewBase == nullptr) return;
    TFileMapping::UnmapView(FViewBase, FViewLength);
    FViewBase = nullptr;
    FViewLength = 0;
}

uint8_t* TSwapStream::MapAll() {
    uint8_t* p = MapView(0, std::max<int64_t>(FSize, 1), true);
    if (p == nullptr) RaiseLastOSError("Cannot map " + FNamePrefix);
#ifdef MADV_POPULATE_WRITE
    // A new or grown file is nearly always written whole next: one call that maps every page is far
    // cheaper than a fault per page. Content mapped again is left to fault in as it is used, so that
    // pages that went to disk come back only when needed. Only a hint: on failure (an older kernel)
    // pages fault in as usual.
    if (FPrefaulted != FGeneration) {
        ::madvise(FViewBase, static_cast<size_t>(FViewLength), MADV_POPULATE_WRITE);
        FPrefaulted = FGeneration;
    }
#endif
    return p;
}

int64_t TSwapStream::Read(void* buffer, int64_t count) {
    if (!FMapping) return 0;
    int64_t n = std::min(count, FSize - FPosition);
    if (n <= 0) return 0;
    uint8_t* p = MapView(FPosition, n, false);
    if (p == nullptr) RaiseLastOSError("Cannot map " + FNamePrefix);
    std::memcpy(buffer, p, static_cast<size_t>(n));
    Unmap();
    FPosition += n;
    return n;
}

int64_t TSwapStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    Reserve(RoundUp(FPosition + count, SwapChunkSize()));
    uint8_t* p = MapView(FPosition, count, true);
    if (p == nullptr) RaiseLastOSError("Cannot map " + FNamePrefix);
    std::memcpy(p, buffer, static_cast<size_t>(count));
    Unmap();
    FSize = std::max(FSize, FPosition + count);
    FPosition += count;
    return count;
}

int64_t TSwapStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t pos = offset;
    if (origin == soCurrent)
        pos = FPosition + offset;
    else if (origin == soEnd)
        pos = FSize + offset;
    FPosition = std::clamp<int64_t>(pos, 0, FSize);
    return FPosition;
}

void TSwapStream::SetSize(int64_t newSize) {
    newSize = std::max<int64_t>(newSize, 0);
    Reserve(RoundUp(newSize, SwapChunkSize()));
    FSize = newSize;
}

} // namespace vell
