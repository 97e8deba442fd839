#pragma once
// Adler-32 as zlib defines it, with vector code where the processor has it: zlib's own routine is
// scalar, and the PNG codec sums every byte of the image data.
#include <cstddef>
#include <cstdint>

namespace vell {

// Continues adler (1 to start) over n bytes of data; equal to zlib's adler32_z in every case.
uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t n);

} // namespace vell
