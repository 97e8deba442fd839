#pragma once
// A stream for the pixels of large surfaces. While the process's swap streams held in memory stay
// within SwapMemoryBudget, a stream lives in anonymous memory (huge pages where the kernel offers
// them), which is much cheaper to fill than a file; beyond it, streams go to one growable
// disk-backed mapping each, so that large documents can leave RAM.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileMapping.h"
#include "platform/Stream.h"

namespace vell {

// Images whose pixel memory is larger than this go to swap storage (when swappable).
constexpr int64_t SwapThreshold = 262144;
// The budget for the sizes of mapped swap streams.
constexpr int64_t MappedBudget = 268435456;
// Eviction happens only while at least this many swap images are mapped.
constexpr int32_t MinMappedImages = 4;
// The growth step of a swap stream: the smallest multiple of the allocation granularity of at least 1 MiB.
int64_t SwapChunkSize();

// The bytes that swap streams may hold in memory at once, process-wide: an eighth of the physical
// memory unless set. 0 puts every stream in a file.
int64_t SwapMemoryBudget();
void SetSwapMemoryBudget(int64_t bytes);
// The bytes swap streams hold in memory now.
int64_t SwapMemoryInUse();

class TSwapStream : public TStream {
public:
    explicit TSwapStream(std::string namePrefix);
    ~TSwapStream() override;

    // Grows the storage to hold at least capacity bytes, keeping the content. Memory that grows
    // may move: addresses from earlier views are then invalid.
    void Reserve(int64_t capacity);
    // Address of the byte at position in a fresh view (the previous view is unmapped first);
    // nullptr without storage or when mapping fails.
    uint8_t* MapView(int64_t position, int64_t length, bool write);
    void Unmap();
    // A writable view of bytes 0..Size-1; raises EOSError on failure.
    uint8_t* MapAll();
    // Maps every page of a stream held in memory that has not been yet, as MapAll would; needs no view,
    // so callers may do it before taking a lock that other images' views wait on.
    void PrefaultMemory();

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return FSize; }
    void SetSize(int64_t newSize) override;
    // Shortens the content to size and, for a stream in memory, gives the whole pages past it back
    // to the system (they read as zeros if touched again); the capacity stays. A huge page partly
    // kept is kept whole.
    void ReleaseTail(int64_t size);

    int64_t Capacity() const { return FCapacity; }
    int32_t Generation() const { return FGeneration; }
    const std::string& NamePrefix() const { return FNamePrefix; }
    bool Mapped() const { return FViewBase != nullptr; }
    // Held in memory rather than in a file: views cost nothing and unmapping frees nothing.
    bool InMemory() const { return FMemory != nullptr; }

private:
    void MoveToFile(int64_t capacity);
    void ReleaseMemory();

    std::string FNamePrefix;
    std::unique_ptr<TFileMapping> FMapping;
    uint8_t* FMemory = nullptr;
    int64_t FCapacity = 0;
    int64_t FSize = 0;
    int64_t FPosition = 0;
    void* FViewBase = nullptr;
    int64_t FViewLength = 0;
    int64_t FGranularity;
    int32_t FGeneration = 0;
    // The generation whose whole view was last prefaulted (a fresh file has nothing to read back).
    std::atomic<int32_t> FPrefaulted{-1};
};

} // namespace vell
