#pragma once
// Fresh heap memory about to be written whole (a frame's pixels, decoded indexes) is mapped in one call
// instead of one page fault per page: a fault costs far more than the write, most of all in a virtual
// machine, and a long animation takes thousands of them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace vell {

// Below this a block is mostly pages already mapped, and the call would cost more than it spares.
constexpr size_t PrefaultMinBytes = 32768;

// Maps the whole pages of [data, data + size) writable. The content is unchanged; a kernel without the
// call leaves the pages to fault in as they are written.
inline void PrefaultForWrite(void* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
    if (size < PrefaultMinBytes) return;
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

// Maps in one call the pages the heap has grown by since the last call (the first call only notes where
// it ends). A long animation's frames are many small blocks (pictures, masks, the objects of their layers)
// that each take fresh pages of the heap's top, one fault a page, which cost most of loading it; what
// lies past the blocks in use there is the heap's free top, which the next blocks take. Safe from any
// thread: it changes no content.
void PrefaultHeapGrowth();

} // namespace vell
