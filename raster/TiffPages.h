#pragma once
// How many pages a TIFF file holds, for the note an open gives of the pages it leaves behind.
#include <cstdint>

namespace vell {

class TStream;

// The pages (image directories in the file's chain) of the TIFF file that starts at the stream's start,
// read from the directory headers alone: the chain is followed while each directory lies inside the file
// and was not seen before, so a damaged or looping chain ends the count. 0 for a stream that is no TIFF.
int32_t CountTiffPages(TStream& stream);

} // namespace vell
