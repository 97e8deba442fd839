#pragma once
// Memory for a large buffer filled at once (a file read whole): in whole huge pages, asked for them on the
// same terms as the swap storage's images (raster/SwapStream.cpp), since a fresh page costs far more than
// the bytes read into it, most of all in a virtual machine; from the heap when small or when mapping fails.
#include <cstdint>
#include <memory>

namespace vell {

std::shared_ptr<uint8_t[]> LargeBufferMemory(int64_t size);

} // namespace vell
