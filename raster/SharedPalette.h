#pragma once
// One palette for many images without an image that holds them all: the images are counted one after
// another, the palette is made from all of them, then each image is converted onto it. The result is
// what ChangeColorDepth gives for one image: an exact palette (colours in order of first occurrence,
// image after image) when all images together have few enough colours, else the median cut of all
// their pixels, each image mapped plainly or with its own error diffusion.
#include <cstdint>
#include <memory>
#include <vector>

#include "raster/DIB.h"

namespace vell {

class TDIBSurface;
class TMedianCut;

class TSharedPaletteDepth {
public:
    // method 2 median cut by range, 3 by variance; depth 1, 4 or 8; highestIndex the highest palette
    // index wanted.
    TSharedPaletteDepth(int32_t method, int32_t depth, int32_t highestIndex, bool dither);
    ~TSharedPaletteDepth();
    TSharedPaletteDepth(const TSharedPaletteDepth&) = delete;
    TSharedPaletteDepth& operator=(const TSharedPaletteDepth&) = delete;

    // Whether a change of images at sourceDepth to depth by method goes this way (median cut from 24 or
    // 32 bits to an indexed depth); other changes have no palette to share or need no streaming.
    static bool Handles(int32_t method, int32_t sourceDepth, int32_t depth);

    // The first pass: every image, in order. The images stay as they are until Build.
    void Count(TDIBSurface& image);
    // Between the passes.
    void Build();
    // The second pass: the image at the depth on the palette (its alpha plane is dropped, as
    // ChangeColorDepth drops it).
    void Convert(TDIBSurface& image);
    const TColorTable& Palette() const { return FPalette; }

    // Grey first, for a change to 8 bits of 256 entries: Count turns each 24-bit image into its grey
    // levels at 8 bits as it counts them (a grey is one of 256 colours, so they always fit; images of
    // other depths are greyed where they stand), and Convert puts the levels onto the palette. The
    // result is that of greying each image at its depth and converting it as above, with one pass over
    // the deep pixels instead of three.
    static bool HandlesGrey(int32_t depth, int32_t highestIndex);
    void SetGreyFirst() { FGreyFirst = true; }

private:
    void CountGrey(TDIBSurface& image);
    void ConvertGrey(TDIBSurface& image);
    int32_t FMethod, FDepth;
    int64_t FWanted;
    bool FDither;
    bool FGreyFirst = false;
    // The distinct colours so far while there are at most FWanted of them.
    bool FFew = true;
    std::vector<uint32_t> FSeen;
    std::vector<uint8_t> FIndex;
    std::vector<TRGBQuad> FColors;
    // Images counted while the colours were few, for the median cut should they stop being few.
    std::vector<TDIBSurface*> FPending;
    std::unique_ptr<TMedianCut> FCut;
    TColorTable FPalette{};
};

} // namespace vell
