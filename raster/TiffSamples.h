#pragma once
// The TIFF codec's own reader of samples, and the rows of a page it could not read (inside raster/).
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "raster/CodecUtil.h"
#include "raster/TiffStream.h"

namespace vell {
class TDIBSurface;
}

namespace vell::tiff {

// A page whose samples we read ourselves, at full precision: RGB or CMYK of unsigned 8- or 16-bit
// integers, with or without an alpha sample, grey with an alpha sample, 16-bit grey, and tiled grey or
// palette pages of any depth up to 16 bits, in strips or tiles, contiguous or plane by plane, in one of the
// four unrotated orientations. libtiff's RGBA reader hands back colours premultiplied by alpha at 8 bits,
// which loses colour where alpha is low, refuses 16-bit CMYK, drops the alpha of 16-bit grey, misplaces
// the samples of 16-bit grey in a partial tile, and cannot read an uncompressed tile smaller than its own
// read buffer from a stream.
struct TSampleLayout {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint16_t Bits = 8;
    uint16_t Samples = 3;
    uint16_t Colors = 3;
    bool Cmyk = false;
    // One grey sample (0 black, or 0 white), with or without an alpha sample after it.
    bool Grey = false;
    bool WhiteIsZero = false;
    // One sample, an index into the colour table (Red, Green, Blue; 8-bit values where EightBitTable).
    bool Palette = false;
    const uint16_t* Red = nullptr;
    const uint16_t* Green = nullptr;
    const uint16_t* Blue = nullptr;
    bool EightBitTable = false;
    bool Separate = false;
    uint16_t Orientation = ORIENTATION_TOPLEFT;
    // 0 none, else the extra sample's kind (EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA).
    uint16_t Alpha = 0;
};

bool GetSampleLayout(TIFF* tif, TSampleLayout& l);

// The rows of a page that were not read whole, counted from the top as the picture is shown.
struct TLostRows {
    uint32_t First = UINT32_MAX;
    uint32_t Last = 0;
    // Units (strips, tiles, bands, rows) read whole, and those that were not.
    uint64_t Good = 0;
    uint64_t Bad = 0;

    // Rows first to last (inclusive) of the page as the file stores them; flipped pages show them turned.
    void Add(uint32_t first, uint32_t last, uint32_t height, bool flipped) {
        if (flipped) std::tie(first, last) = std::pair(height - 1 - last, height - 1 - first);
        First = std::min(First, first);
        Last = std::max(Last, last);
        ++Bad;
    }
    // Rows first to last as libtiff read them. Rows it read whole wait for the page's Deflate check, if
    // any (Settle).
    void Read(const TTiffMemory& m, bool whole, uint32_t first, uint32_t last, uint32_t height,
              bool flipped) {
        if (!whole)
            Add(first, last, height, flipped);
        else if (m.Deflate)
            Pending.push_back({first, last, height, flipped});
        else
            ++Good;
    }
    // Once the page is read: the rows libtiff read whole whose Deflate data fail the check are lost too.
    void Settle(TTiffMemory& m) {
        m.FinishDeflateCheck();
        for (const TPending& p : Pending) {
            if (m.ChecksumFailedIn(p.First, p.Last))
                Add(p.First, p.Last, p.Height, p.Flipped);
            else
                ++Good;
        }
        Pending.clear();
    }
    std::string Text(uint32_t height) const {
        if (Bad == 0) return {};
        // Nothing of the picture came through: no picture, libtiff's reason instead.
        if (Good == 0) RaiseCannotLoad();
        return RowsLostText(int32_t(First), int32_t(Last), int32_t(height));
    }

private:
    struct TPending {
        uint32_t First, Last, Height;
        bool Flipped;
    };
    std::vector<TPending> Pending;
};

// Whether ReadSamples decodes the page's strips a line at a time: large strips of one plane (a whole
// compressed picture in one strip), so that no strip-sized buffer stands beside the picture.
bool ReadsLineByLine(TIFF* tif, const TSampleLayout& l);

// Reads the page into the surface; the rows it could not read whole go into lost.
void ReadSamples(TIFF* tif, TTiffMemory& memory, TDIBSurface& surface, const TSampleLayout& l,
                 TLostRows& lost);

} // namespace vell::tiff
