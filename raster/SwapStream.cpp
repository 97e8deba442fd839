#include "raster/SwapStream.h"
#include "raster/LargeMemory.h"
#include "raster/DeferCommit.h"

#include <sys/mman.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Processors.h"
#include "platform/StrFormat.h"

namespace vell {

namespace {

int64_t RoundUp(int64_t value, int64_t step) {
    return (value + step - 1) / step * step;
}

constexpr int64_t HugePageSize = 2097152;

std::atomic<int64_t> MemoryInUse{0};
// Negative until set: the default then applies.
std::atomic<int64_t> MemoryBudget{-1};

int64_t DefaultMemoryBudget() {
    static const int64_t budget = [] {
        long pages = ::sysconf(_SC_PHYS_PAGES);
        long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0) return int64_t(0);
        return static_cast<int64_t>(pages) * pageSize / 8;
    }();
    return budget;
}

bool TakeMemory(int64_t bytes) {
    const int64_t budget = SwapMemoryBudget();
    int64_t used = MemoryInUse.load();
    do {
        if (used + bytes > budget) return false;
    } while (!MemoryInUse.compare_exchange_weak(used, used + bytes));
    return true;
}

void GiveMemory(int64_t bytes) {
    MemoryInUse -= bytes;
}

// Bytes the kernel holds free now in blocks of at least a huge page (the buddy lists of
// /proc/buddyinfo), 0 where that cannot be read.
int64_t FreeHugeBlockBytes() {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return 0;
    int hugeOrder = 0;
    while ((int64_t(page) << hugeOrder) < HugePageSize)
        ++hugeOrder;
    std::ifstream in("/proc/buddyinfo");
    int64_t bytes = 0;
    for (std::string line; std::getline(in, line);) {
        // "Node 0, zone   Normal  n0 n1 ... n10": the counts follow the zone's name.
        std::istringstream fields(line);
        std::string node, number, zone, name;
        fields >> node >> number >> zone >> name;
        int64_t count = 0;
        for (int order = 0; fields >> count; ++order)
            if (order >= hugeOrder) bytes += count * (int64_t(page) << order);
    }
    return bytes;
}

// Whether a fresh block of length bytes should be asked for huge pages. On a virtual machine every
// 4 KiB page costs a fault the first time the program touches it and again the first time the kernel
// does (a file read into it, a write from it): a crop of 100 read frames spent most of its time so.
// Asking also makes a kernel that defragments only for those who ask do so on the spot, which stalled
// filling large images for seconds on a fragmented machine; so the program asks only while the free
// huge blocks cover what it asks for with room to spare, a check made again after each 64 MiB asked.
bool AskHugePages(int64_t length) {
    static std::mutex guard;
    static int64_t credit = 0, sinceCheck = 0;
    constexpr int64_t CheckEvery = int64_t(64) << 20;
    std::lock_guard<std::mutex> lock(guard);
    if (credit < length || sinceCheck >= CheckEvery) {
        credit = FreeHugeBlockBytes() / 2;
        sinceCheck = 0;
    }
    if (credit < length) return false;
    credit -= length;
    sinceCheck += length;
    return true;
}

// Anonymous memory of length bytes, aligned to the huge page size when that large (so that a kernel
// that backs all memory with huge pages can do so here) and asked for huge pages where AskHugePages
// allows. nullptr on failure.
uint8_t* MapMemory(int64_t length) {
    const bool huge = length >= HugePageSize;
    const size_t span = static_cast<size_t>(huge ? length + HugePageSize : length);
    void* block = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    auto* start = static_cast<uint8_t*>(block);
    if (huge) {
        const auto address = reinterpret_cast<uintptr_t>(block);
        const uintptr_t aligned = (address + HugePageSize - 1) & ~uintptr_t(HugePageSize - 1);
        start = reinterpret_cast<uint8_t*>(aligned);
        const size_t head = aligned - address;
        if (head > 0) ::munmap(block, head);
        const size_t tail = span - head - static_cast<size_t>(length);
        if (tail > 0) ::munmap(start + length, tail);
#ifdef MADV_HUGEPAGE
        if (AskHugePages(length)) ::madvise(start, static_cast<size_t>(length), MADV_HUGEPAGE);
#endif
    }
    return start;
}

#ifdef MADV_POPULATE_WRITE
// The whole pages that hold size bytes of content in a stream of capacity bytes: what prefaulting maps.
// The capacity past them is only reserved and costs memory once a write reaches it, so a surface of
// 300 KB holds 300 KB rather than a whole chunk.
int64_t HeldLength(int64_t size, int64_t capacity) {
    const long page = ::sysconf(_SC_PAGESIZE);
    return std::min(capacity, RoundUp(std::max<int64_t>(size, 1), page > 0 ? page : 4096));
}

// Maps every page of [base, base + length) writable in one go. Fresh memory has to be cleared first,
// which for a large image is worth sharing among a few cores; a thread that cannot be started
// leaves its piece to fault in as it is used.
void Populate(uint8_t* base, int64_t length) {
    constexpr int64_t MinPiece = int64_t(8) << 20;
    const auto cores = static_cast<int64_t>(UsableProcessorCount());
    const int64_t pieces = std::clamp<int64_t>(length / MinPiece, 1, std::min<int64_t>(cores, 4));
    // Whole huge pages per piece, so that no two threads clear the same one.
    const int64_t piece = (length / pieces + HugePageSize - 1) / HugePageSize * HugePageSize;
    std::vector<std::thread> helpers;
    for (int64_t start = piece; start < length; start += piece) {
        try {
            helpers.emplace_back([base, start, n = std::min(piece, length - start)] {
                ::madvise(base + start, static_cast<size_t>(n), MADV_POPULATE_WRITE);
            });
        } catch (...) {
            break;
        }
    }
    ::madvise(base, static_cast<size_t>(std::min(piece, length)), MADV_POPULATE_WRITE);
    for (std::thread& helper : helpers)
        helper.join();
}
#endif

// The streams of deferred images (DeferCommit.h), with their count for the quick answer while there are none.
struct TDeferredStreams {
    std::mutex Guard;
    std::unordered_set<const TSwapStream*> Streams;
    std::atomic<int64_t> Count{0};

    static TDeferredStreams& Get() {
        // Never destroyed: streams in static storage may go during exit.
        static TDeferredStreams* const streams = new TDeferredStreams;
        return *streams;
    }
    bool Contains(const TSwapStream& stream) {
        if (Count.load(std::memory_order_acquire) == 0) return false;
        std::lock_guard<std::mutex> lock(Guard);
        return Streams.count(&stream) != 0;
    }
    bool Remove(const TSwapStream& stream) {
        if (Count.load(std::memory_order_acquire) == 0) return false;
        std::lock_guard<std::mutex> lock(Guard);
        if (Streams.erase(&stream) == 0) return false;
        Count.fetch_sub(1, std::memory_order_release);
        return true;
    }
};

} // namespace

void DeferStreamPrefault(const TSwapStream& stream) {
    TDeferredStreams& deferred = TDeferredStreams::Get();
    std::lock_guard<std::mutex> lock(deferred.Guard);
    if (deferred.Streams.insert(&stream).second) deferred.Count.fetch_add(1, std::memory_order_release);
}

bool IsStreamDeferred(const TSwapStream& stream) {
    return TDeferredStreams::Get().Contains(stream);
}

void CommitDeferredStream(TSwapStream& stream) {
    if (TDeferredStreams::Get().Remove(stream)) stream.PrefaultMemory();
}

int64_t SwapMemoryBudget() {
    const int64_t budget = MemoryBudget.load();
    return budget >= 0 ? budget : DefaultMemoryBudget();
}

void SetSwapMemoryBudget(int64_t bytes) {
    MemoryBudget = std::max<int64_t>(bytes, 0);
}

int64_t SwapMemoryInUse() {
    return MemoryInUse.load();
}

int64_t SwapChunkSize() {
    static const int64_t chunk = RoundUp(1048576, TFileMapping::AllocationGranularity());
    return chunk;
}

TSwapStream::TSwapStream(std::string namePrefix)
    : FNamePrefix(std::move(namePrefix)), FGranularity(TFileMapping::AllocationGranularity()) {}

TSwapStream::~TSwapStream() {
    TDeferredStreams::Get().Remove(*this);
    Unmap();
    ReleaseMemory();
}

void TSwapStream::ReleaseMemory() {
    if (FMemory == nullptr) return;
    ::munmap(FMemory, static_cast<size_t>(FCapacity));
    GiveMemory(FCapacity);
    FMemory = nullptr;
}

void TSwapStream::MoveToFile(int64_t capacity) {
    auto mapping = std::make_unique<TFileMapping>(
        FNamePrefix + Format("%.08x", static_cast<unsigned>(FGeneration)), capacity);
    if (FSize > 0) {
        void* view = mapping->MapView(0, FSize, true);
        if (view == nullptr) RaiseLastOSError("Cannot map " + FNamePrefix);
        std::memcpy(view, FMemory, static_cast<size_t>(FSize));
        TFileMapping::UnmapView(view, FSize);
    }
    Unmap();
    ReleaseMemory();
    FMapping = std::move(mapping);
    ++FGeneration;
    FCapacity = capacity;
}

void TSwapStream::Reserve(int64_t capacity) {
    if (capacity <= FCapacity) return;
    if (FMemory != nullptr) {
        // Memory grows while the budget allows (it may move); otherwise the content moves to a file.
        if (TakeMemory(capacity - FCapacity)) {
            uint8_t* grown = MapMemory(capacity);
            if (grown != nullptr) {
                std::memcpy(grown, FMemory, static_cast<size_t>(FSize));
                Unmap();
                ::munmap(FMemory, static_cast<size_t>(FCapacity));
                FMemory = grown;
                ++FGeneration;
                FCapacity = capacity;
                return;
            }
            GiveMemory(capacity - FCapacity);
        }
        MoveToFile(capacity);
        return;
    }
    if (!FMapping && TakeMemory(capacity)) {
        if (uint8_t* memory = MapMemory(capacity)) {
            FMemory = memory;
            ++FGeneration;
            FCapacity = capacity;
            return;
        }
        GiveMemory(capacity);
    }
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
    if (FMemory != nullptr) {
        if (position < 0 || length <= 0 || position + length > FCapacity) return nullptr;
        FViewBase = FMemory;
        return FMemory + position;
    }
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
    if (FMemory == nullptr) TFileMapping::UnmapView(FViewBase, FViewLength);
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
    if (FPrefaulted != FGeneration && IsStreamDeferred(*this)) {
        // Nothing mapped ahead: a file's pages fault in as they are written, memory is mapped when the
        // image is committed (CommitDeferredStream).
        if (FMemory == nullptr) FPrefaulted = FGeneration;
    } else if (FPrefaulted != FGeneration) {
        if (FMemory != nullptr)
            Populate(FMemory, HeldLength(FSize, FCapacity));
        else
            ::madvise(FViewBase, static_cast<size_t>(FViewLength), MADV_POPULATE_WRITE);
        FPrefaulted = FGeneration;
    }
#endif
    return p;
}

void TSwapStream::PrefaultMemory() {
#ifdef MADV_POPULATE_WRITE
    if (FMemory == nullptr || FPrefaulted == FGeneration || IsStreamDeferred(*this)) return;
    Populate(FMemory, HeldLength(FSize, FCapacity));
    FPrefaulted = FGeneration;
#endif
}

int64_t TSwapStream::Read(void* buffer, int64_t count) {
    if (!FMapping && FMemory == nullptr) return 0;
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

void TSwapStream::ReleaseTail(int64_t size) {
    if (size < 0 || size >= FSize) return;
    FSize = size;
    FPosition = std::min(FPosition, FSize);
    if (FMemory == nullptr) return;
    const int64_t page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
    int64_t from = RoundUp(size, page);
    // Memory of a huge page or more starts on one (MapMemory), and its whole huge pages may well be backed
    // by them: giving back part of one splits it, after which every small page of the part kept faults
    // again when it is next touched, by the program and by the kernel (a write to a file), which on a
    // virtual machine costs more than the memory was worth. So it is kept whole.
    if (from < FCapacity / HugePageSize * HugePageSize) from = RoundUp(from, HugePageSize);
    if (from < FCapacity) ::madvise(FMemory + from, static_cast<size_t>(FCapacity - from), MADV_DONTNEED);
}

std::shared_ptr<uint8_t[]> LargeBufferMemory(int64_t size) {
    // From a quarter of a huge page up, rounded up to whole ones.
    if (size >= HugePageSize / 4 && uint64_t(size) <= uint64_t(SIZE_MAX / 2)) {
        const int64_t length = RoundUp(size, HugePageSize);
        if (uint8_t* memory = MapMemory(length))
            return {memory, [length](uint8_t* p) { ::munmap(p, static_cast<size_t>(length)); }};
    }
    return std::shared_ptr<uint8_t[]>(new uint8_t[size_t(std::max<int64_t>(size, 1))]);
}

} // namespace vell
