#pragma once
// How many pages a TIFF file holds, for the note an open gives of the pages it leaves behind.
#include <cstdint>

namespace vell {

class TStream;

// The chain of image directories of a TIFF file, read from the directory headers alone.
struct TTiffChain {
    // How the chain ends after its last page.
    enum class TEnd {
        Whole,  // a link of 0: the pages are all there
        Loops,  // a link back to a directory already read
        Broken, // a link out of the file, or to bytes that are no directory (none of its entries, or too
                // many, or without the picture's height)
        Cut,    // the file ends inside the next directory
    };
    // The directories that can be read as pages, from the first on.
    int32_t Pages = 0;
    TEnd End = TEnd::Whole;
};

// The chain of the TIFF file that starts at the stream's start: followed while each directory lies whole
// inside the file, holds entries and was not seen before. No pages for a stream that is no TIFF.
TTiffChain ReadTiffChain(TStream& stream);

// The pages of ReadTiffChain.
int32_t CountTiffPages(TStream& stream);

} // namespace vell
