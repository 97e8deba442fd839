#pragma once
// A disk-backed shared mapping: an unlinked temporary file that views are mapped from, so that
// large pixel blocks can leave RAM the way paging-file pages do. Nothing ever opens a mapping
// by name; the name is kept for diagnostics only and carries the process id.
#include <cstdint>
#include <string>

namespace vell {

class TFileMapping {
public:
    // Creates a mapping of capacity bytes with its blocks reserved, so that writing through a view never
    // faults on a full disk; raises EOSError when the file cannot be made or the space is not there.
    TFileMapping(const std::string& name, int64_t capacity);
    ~TFileMapping();
    TFileMapping(const TFileMapping&) = delete;
    TFileMapping& operator=(const TFileMapping&) = delete;

    // Grows the backing file to capacity bytes, keeping the content; raises EOSError on failure
    // (the mapping is then unchanged). Existing views stay valid.
    void Grow(int64_t capacity);
    // Maps length bytes at offset (a multiple of AllocationGranularity); nullptr on failure.
    void* MapView(int64_t offset, int64_t length, bool writable);
    static void UnmapView(void* base, int64_t length);

    const std::string& Name() const { return FName; }
    int64_t Capacity() const { return FCapacity; }

    // The alignment of view offsets (the page size).
    static int64_t AllocationGranularity();
    // The folder the backing files go into ($TMPDIR, else /tmp).
    static std::string TempFolder();

private:
    std::string FName;
    int64_t FCapacity = 0;
    int FHandle = -1;
};

} // namespace vell
