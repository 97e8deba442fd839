// Inflating a TIFF page's Deflate strips and tiles to their checksum, and starting their check beside
// libtiff.
#include "raster/TiffInflate.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "raster/RowSplit.h"
#include "raster/TiffDeflateCheck.h"

namespace vell::tiff {

namespace {

// The strips of a page, or its tiles (libtiff counts a tiled page's strips by its rows per strip).
uint32_t UnitCount(TIFF* tif) {
    return Tiff().IsTiled(tif) ? Tiff().NumberOfTiles(tif) : Tiff().NumberOfStrips(tif);
}

} // namespace

bool InflatesItself(TIFF* tif, const TTiffMemory& memory, const TSampleLayout& l) {
    uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if ((compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE) ||
        memory.Target == nullptr || !TiffDeflateCheck())
        return false;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    return predictor == PREDICTOR_NONE && !ReadsLineByLine(tif, l);
}

bool StoredLowBitFirst(TIFF* tif) {
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    return fillOrder == FILLORDER_LSB2MSB;
}

TInflated InflateUnit(TIFF* tif, TTiffMemory& m, libdeflate_decompressor* inflater, uint32_t index,
                      std::vector<uint8_t>& buffer, uint64_t expected, bool swap, bool reverseBits,
                      std::vector<uint8_t>& in) {
    if (inflater == nullptr || index >= UnitCount(tif) || expected > buffer.size()) return TInflated::Unsure;
    const uint64_t offset = Tiff().GetStrileOffset(tif, index), size = Tiff().GetStrileByteCount(tif, index);
    if (size == 0 || offset >= m.Size() || size > m.Size() - offset || size > uint64_t(GetLoadPixelLimit()))
        return TInflated::Unsure;
    in.resize(size_t(size));
    if (m.ReadAt(offset, in.data(), int64_t(size)) != int64_t(size)) return TInflated::Unsure;
    if (reverseBits) ReverseBitsOfBytes(in.data(), in.size());
    size_t used = 0, made = 0;
    switch (libdeflate_zlib_decompress_ex(inflater, in.data(), in.size(), buffer.data(), buffer.size(), &used,
                                          &made)) {
    case LIBDEFLATE_SUCCESS:
        break;
    case LIBDEFLATE_BAD_DATA:           // damaged, cut short, or a checksum that does not hold
    case LIBDEFLATE_INSUFFICIENT_SPACE: // more bytes than the unit holds, or data that go on past it
        return TInflated::Failed;
    default:
        return TInflated::Unsure;
    }
    // Fewer bytes than the unit holds: libtiff names that.
    if (made < expected) return TInflated::Unsure;
    std::memset(buffer.data() + expected, 0, buffer.size() - size_t(expected));
    if (swap)
        for (size_t i = 0; i + 1 < size_t(expected); i += 2)
            std::swap(buffer[i], buffer[i + 1]);
    return TInflated::Whole;
}

void CheckDeflateUnits(TIFF* tif, TTiffMemory& memory, uint32_t width, uint32_t height) {
    memory.Deflate.reset();
    uint16_t compression = COMPRESSION_NONE;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if ((compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE) ||
        memory.Target == nullptr || height == 0 || width == 0 || !TiffDeflateCheck())
        return;
    const bool tiled = Tiff().IsTiled(tif) != 0;
    uint32_t unitWidth = width, unitRows = 0;
    if (tiled) {
        Tiff().GetField(tif, TIFFTAG_TILEWIDTH, &unitWidth);
        Tiff().GetField(tif, TIFFTAG_TILELENGTH, &unitRows);
    } else {
        Tiff().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unitRows);
    }
    if (unitWidth == 0 || unitRows == 0) return;
    unitRows = std::min(unitRows, height);
    const uint64_t across = tiled ? (uint64_t(width) + unitWidth - 1) / unitWidth : 1;
    const uint64_t bands = (uint64_t(height) + unitRows - 1) / unitRows;
    const uint64_t perPlane = across * bands;
    const tmsize_t unitSize = tiled ? Tiff().TileSize(tif) : Tiff().StripSize(tif);
    if (unitSize <= 0) return;
    const uint32_t count = UnitCount(tif);
    std::vector<TDeflateCheck::TUnit> units;
    units.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t offset = Tiff().GetStrileOffset(tif, i), size = Tiff().GetStrileByteCount(tif, i);
        // Data out of the file, or none, libtiff names itself when it reads them.
        if (size == 0 || offset >= memory.Size() || size > memory.Size() - offset) continue;
        units.push_back({offset, size, uint32_t((i % perPlane) / across)});
    }
    // Workers beside the calling thread, which is busy with libtiff's decoding meanwhile (a page of one
    // strip gets one).
    const int32_t threads = RasterThreadsFor(int32_t(height), int64_t(width) * height) - 1;
    auto readAt = [&memory](uint64_t offset, void* buffer, int64_t count) {
        return memory.ReadAt(offset, buffer, count);
    };
    memory.DeflateBandRows = unitRows;
    memory.Deflate = std::make_unique<TDeflateCheck>(readAt, std::move(units), uint32_t(bands),
                                                     uint64_t(unitSize), StoredLowBitFirst(tif), threads);
}

} // namespace vell::tiff
