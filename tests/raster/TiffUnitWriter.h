#pragma once
// The strips or tiles of a TIFF page the raster tests write with libtiff itself.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

namespace vell::test {

// Writes every strip (of unitRows rows) or tile (unitWidth x unitRows) of the open page tif of width x
// height, samples of bits 8 or 16 (the machine's order): sample c of file pixel (x, y) is sample(x, y, c),
// where c is the plane of a page of separate planes. False when libtiff refuses a unit.
template <class TSample>
bool WriteTiffUnits(TIFF* tif, uint32_t width, uint32_t height, bool tiled, uint32_t unitWidth,
                    uint32_t unitRows, uint32_t samples, bool separate, uint32_t bits, TSample sample) {
    const uint32_t planes = separate ? samples : 1, perPixel = separate ? 1 : samples, bytes = bits / 8;
    for (uint32_t plane = 0; plane < planes; ++plane)
        for (uint32_t y0 = 0; y0 < height; y0 += unitRows)
            for (uint32_t x0 = 0; x0 < width; x0 += unitWidth) {
                const uint32_t rows = tiled ? unitRows : std::min(unitRows, height - y0);
                std::vector<uint8_t> unit(size_t(unitWidth) * rows * perPixel * bytes, 0);
                for (uint32_t y = 0; y < rows && y0 + y < height; ++y)
                    for (uint32_t x = 0; x < unitWidth && x0 + x < width; ++x)
                        for (uint32_t c = 0; c < perPixel; ++c) {
                            const uint32_t v = sample(x0 + x, y0 + y, separate ? plane : c);
                            uint8_t* at = &unit[((size_t(y) * unitWidth + x) * perPixel + c) * bytes];
                            if (bytes == 1) {
                                at[0] = uint8_t(v);
                            } else {
                                const uint16_t v16 = uint16_t(v);
                                std::memcpy(at, &v16, 2);
                            }
                        }
                const tmsize_t n = tmsize_t(unit.size());
                const tmsize_t written =
                    tiled ? TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, uint16_t(plane)),
                                                 unit.data(), n)
                          : TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y0, uint16_t(plane)),
                                                  unit.data(), n);
                if (written < 0) return false;
            }
    return true;
}

// Puts change(bytes) in place of the stored bytes of strip or tile index of the first page of the file at
// path (libtiff moves the unit to the end of the file where the new bytes are longer). False when libtiff
// refuses the file or the unit.
template <class TChange> bool ReplaceTiffUnit(const std::string& path, uint32_t index, TChange change) {
    TIFF* tif = TIFFOpen(path.c_str(), "r+");
    if (tif == nullptr) return false;
    const bool tiled = TIFFIsTiled(tif) != 0;
    std::string bytes(size_t(TIFFGetStrileByteCount(tif, index)), '\0');
    const tmsize_t n = tmsize_t(bytes.size());
    const tmsize_t got =
        tiled ? TIFFReadRawTile(tif, index, bytes.data(), n) : TIFFReadRawStrip(tif, index, bytes.data(), n);
    bool done = got == n;
    if (done) {
        std::string changed = change(bytes);
        const tmsize_t size = tmsize_t(changed.size());
        done = (tiled ? TIFFWriteRawTile(tif, index, changed.data(), size)
                      : TIFFWriteRawStrip(tif, index, changed.data(), size)) == size;
    }
    TIFFClose(tif);
    return done;
}

} // namespace vell::test
