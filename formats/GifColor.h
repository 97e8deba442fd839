#pragma once
// The colour services of the GIF codec: the 216-colour web palette and its lookup, reduction of a deep
// bitmap to it, Floyd-Steinberg error diffusion for dithered rendering. Table packing and merging are
// members of the colour tables and of TGIFImage (formats/GifImage.h).
#include <cstdint>
#include <memory>
#include <vector>

#include "raster/DIB.h"

namespace vell {

// Maps a colour to a palette index and the palette colour chosen.
class TColorLookup {
public:
    virtual ~TColorLookup() = default;
    virtual uint8_t Lookup(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                           uint8_t& outBlue) const = 0;
    int32_t Colors = 0;
};

// The web palette: each channel becomes the level (c + 3) div 51.
class TNetscapeColorLookup : public TColorLookup {
public:
    TNetscapeColorLookup() { Colors = 216; }
    uint8_t Lookup(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                   uint8_t& outBlue) const override;
};

// Entry 36i + 6j + k is (51i, 51j, 51k); the other 40 entries black.
TColorTable WebSafeColorTable();
// A palette handle of the 216 web colours; the caller owns it.
TPaletteHandle WebSafePalette();

// Walks rows in alternating directions; the plain engine maps every pixel on its own.
class TDitherEngine {
public:
    TDitherEngine(int32_t width, const TColorLookup& lookup);
    virtual ~TDitherEngine() = default;
    virtual uint8_t Map(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                        uint8_t& outBlue);
    virtual void NextRow();
    // A pixel passed over (transparent): the engine moves on.
    virtual void Skip();
    int32_t Direction = 1;
    int32_t Column = 0;

protected:
    const TColorLookup& FLookup;
    int32_t FWidth;
};

class TFloydSteinbergDitherer : public TDitherEngine {
public:
    TFloydSteinbergDitherer(int32_t width, const TColorLookup& lookup);
    uint8_t Map(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                uint8_t& outBlue) override;
    void NextRow() override;
    void Skip() override;

private:
    struct TChannel {
        std::vector<int32_t> Errors;
        int32_t Current = 0;
        int32_t Below = 0;
        int32_t BelowBehind = 0;
    };
    int32_t Correct(TChannel& ch, uint8_t value) const;
    void Spread(TChannel& ch, int32_t diff);
    TChannel FChannels[3];
    int32_t FCursor = 1;
};

// A new 8-bit bitmap of source's size in the web palette (216 colours, then 40 black), every pixel the
// nearest web colour. Reduction kinds other than 6 and dither modes other than 0 are never asked for.
std::unique_ptr<TDIB> ReduceToPalette(TDIB& source, uint8_t reduction = 6, uint8_t ditherMode = 0,
                                      TPaletteHandle palette = 0, int32_t reductionBits = 8);

// The colour value ($00BBGGRR) of each pixel of a bitmap of any depth, row by row from the top.
void ReadBitmapColors(TDIB& bitmap, std::vector<uint32_t>& colors);

} // namespace vell
