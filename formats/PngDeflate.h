#pragma once
// The image data of a PNG that is not interlaced, deflated in bands of rows side by side. Each band is a
// raw deflate stream of its own (whole-buffer compression, no history from the band before); all but the
// last have their last block made non-final and are closed by an empty stored block, so they end on a
// byte boundary and join into one zlib stream, whose Adler-32 is combined from the bands'. The bands are
// cut by rows alone, so the bytes are the same whatever the number of threads.
// Used by formats/PngWrite.cpp, and by formats/NativeWriter.cpp for its huge planes.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vell::png {

// Filters rows first..last - 1 into out, each row's filter byte first. Called on any thread, for
// disjoint bands.
using TFilterRowsProc = std::function<void(int32_t first, int32_t last, uint8_t* out)>;
// Takes the zlib stream's bytes in order, on the calling thread.
using TDeflateSinkProc = std::function<void(const uint8_t* data, size_t n)>;

// Filtered data of about this many bytes per band.
inline constexpr int64_t DeflateBandBytes = int64_t(1) << 20;

// The rows of one band for rows of lineBytes bytes (filter byte included), at least 1.
int32_t DeflateBandRows(int64_t lineBytes);

// The zlib stream (header, bands, Adler-32) of rows filtered rows of lineBytes bytes each, at zlib's
// level (-1 its default), on up to threads threads. At most threads + 2 bands are held at once. The
// calling thread writes and checks for a quit signal between two bands (StopIfQuitSignal); the first
// error of any band is raised here once every thread has stopped.
void DeflateRowsInBands(int32_t rows, int64_t lineBytes, int32_t level, int32_t threads,
                        const TFilterRowsProc& filter, const TDeflateSinkProc& sink);

// Walks a complete raw deflate stream of size bytes, clears the final bit of its last block and closes it
// with an empty stored block, so more blocks may follow it. Returns the new size (at most size + 5, which
// capacity must allow), 0 when the data is not one complete deflate stream.
size_t OpenDeflateEnd(uint8_t* data, size_t size, size_t capacity);

} // namespace vell::png
