#pragma once
// The Deflate strips and tiles of a TIFF page taken to the end of their data, where the zlib checksum is:
// inflated by the codec itself, or checked beside libtiff's decoding (inside raster/).
#include <cstdint>
#include <memory>
#include <vector>

#include <libdeflate.h>

#include "raster/TiffSamples.h"
#include "raster/TiffStream.h"

namespace vell::tiff {

// Whether ReadSamples inflates the page's Deflate strips or tiles itself (InflateUnit), in one pass that
// reaches their checksum, where libtiff would stop short of it: when nothing but inflating stands between
// the data and the samples (no predictor), and the strips are read whole. Other Deflate pages are decoded
// by libtiff and checked beside it (CheckDeflateUnits).
bool InflatesItself(TIFF* tif, const TTiffMemory& memory, const TSampleLayout& l);

// Whether the page stores the bits of each byte from the low one up: libtiff turns them round before it
// inflates the data.
bool StoredLowBitFirst(TIFF* tif);

enum class TInflated {
    Whole,  // the data are one whole zlib stream whose checksum holds, and give the unit's bytes
    Failed, // the data fail their checksum, never end, or give more bytes than the unit holds
    Unsure, // anything else (data out of the file, too few bytes): libtiff reads the unit and says so
};

struct TDecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using TDecompressor = std::unique_ptr<libdeflate_decompressor, TDecompressorFree>;

// Strip or tile index inflated here to the end of its data, where the checksum is, into buffer as
// libtiff's ReadUnit would give it: expected bytes, zeros after them (16-bit samples swapped when swap;
// the compressed bytes' bits turned round first when reverseBits, as libtiff does). buffer holds the whole
// unit: data that would give more, or that go on past it without an end, fail. in is scratch for the
// compressed bytes.
TInflated InflateUnit(TIFF* tif, TTiffMemory& m, libdeflate_decompressor* inflater, uint32_t index,
                      std::vector<uint8_t>& buffer, uint64_t expected, bool swap, bool reverseBits,
                      std::vector<uint8_t>& in);

// Starts the check of the Deflate data of every strip or tile of the page to its end (libtiff does not
// reach it) in memory.Deflate: on worker threads while libtiff decodes, its verdicts taken once the page
// is read (TLostRows::Settle).
void CheckDeflateUnits(TIFF* tif, TTiffMemory& memory, uint32_t width, uint32_t height);

} // namespace vell::tiff
