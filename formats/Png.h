#pragma once
// PNG files through our own codec over zlib. TGLDPNG keeps the image in a TDIB at the depth the
// reader makes of the file (1, 4, 8, 16 or 24 bits), an optional 8-bit alpha bitmap that holds
// 255 minus the alpha (0 opaque, 255 transparent), and the metadata the file carried.
//
// Transparent and background colours are colour values ($00BBGGRR) or a palette index i written as
// $01000000 + i, -1 for none.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Graphic.h"
#include "raster/DIB.h"
#include "raster/PaletteManager.h"

namespace vell {

class TDIBSurface;
class TGLDPNGReadStream;
class TStream;

// Every reader and writer error.
VELL_DECLARE_ERROR(EGLDPNG, EInvalidGraphic);

constexpr int32_t PngIndexFlag = 0x01000000;

struct TPNGTime {
    uint16_t Year = 0;
    uint8_t Month = 0;
    uint8_t Day = 0;
    uint8_t Hour = 0;
    uint8_t Minute = 0;
    uint8_t Second = 0;
    bool operator==(const TPNGTime&) const = default;
};

// Filter modes of the writer.
enum : uint8_t {
    pfAdaptive = 0,
    pfNone = 1,
    pfSub = 2,
    pfUp = 3,
    pfAverage = 4,
    pfPaeth = 5,
};

class TGLDPNG : public TGraphic {
public:
    TGLDPNG();
    ~TGLDPNG() override;

    // Reads from the stream's position to its end (a 128-byte MacBinary header is skipped) and leaves
    // the stream just after the bytes it used.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    // From another TGLDPNG: the bitmaps, every setting and the metadata; from any other graphic: the
    // image bitmap takes it.
    void Assign(TGraphic* source) override;
    // The destination takes the image bitmap.
    void AssignTo(TGraphic& dest);
    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool GetEmpty() override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    // Resize the image bitmap and the alpha bitmap, each when it is not empty.
    void SetWidth(int32_t value) override;
    void SetHeight(int32_t value) override;

    // -1 switches transparency off.
    void SetTransparentColor(int32_t value);
    int32_t GetTransparentColor() const { return FTransparentColor; }

    // External bitmaps (nullptr returns to the internal ones); the caller keeps them alive.
    void SetImageTarget(TDIB* bitmap);
    void SetAlphaTarget(TDIB* bitmap);
    // Writing with a surface's own alpha plane (255 opaque) as the alpha, whatever HasAlpha and the alpha
    // bitmap say, so that a layer is written without an inverted copy of its plane; where the plane is 0
    // the pixel written is clearPixel (a raw pixel value of the image bitmap, as a frame flattened onto its
    // background has there), or the image's own with -1. The caller keeps the plane alive; nullptr
    // returns to the alpha bitmap.
    void SetAlphaPlaneSource(TDIB* plane, int64_t clearPixel = -1);
    TDIB& GetImageBitmap() { return FImageTarget != nullptr ? *FImageTarget : *FImage; }
    TDIB& GetAlphaBitmap() { return FAlphaTarget != nullptr ? *FAlphaTarget : *FAlpha; }

    // Metadata (reading sets it; writing uses it).
    bool HasAlpha = false;
    int32_t BackgroundColor = -1;
    std::string Comment;
    double Gamma = 0.45455;
    // Red, green, blue and alpha significant bits from the low byte up.
    int32_t SignificantBits = 0;
    uint8_t PixelUnit = 0;
    int32_t PixelsPerUnitX = 0;
    int32_t PixelsPerUnitY = 0;
    // White point x, y, then red, green and blue x, y, each times 100000.
    std::array<int32_t, 8> Chromaticities{};
    // Disposal, user input, delay (big-endian) of a GIF graphic control block.
    std::array<uint8_t, 4> GIFControl{};
    TPNGTime Time;
    // Of the last file read.
    bool Interlaced = false;
    bool IsGrey = false;
    // Of the last file read: 1, 4, 8, 15, 16 or 24 (what the image bitmap holds).
    int32_t ColorDepth = 0;
    // The flags of our private chunk as read (never set by this program's writer).
    bool UserDataFlag = false;
    bool GreyAlphaFlag = false;
    // Of the last file read: what of it could not be used (a transparency chunk that fails its check),
    // as a document's partial-read notice says it; empty when the file was read whole.
    std::string ReadLoss;
    // Per palette index; 255 is opaque.
    std::array<uint8_t, 256> PaletteAlpha;

    // Write settings.
    // zlib's levels; -1 its default.
    int32_t CompressionLevel = -1;
    uint8_t FilterMode = pfNone;
    bool WriteInterlaced = false;
    int32_t IDATSize = 32768;
    // Read true-colour images whose significant bits are 5-5-5 or 5-6-5 at 15 or 16 bits.
    bool KeepLowDepth = false;

private:
    void ReadPng(TGLDPNGReadStream& in);
    void WritePng(TStream& stream);

    int32_t FTransparentColor = -1;
    std::unique_ptr<TDIB> FImage;
    std::unique_ptr<TDIB> FAlpha;
    TDIB* FImageTarget = nullptr;
    TDIB* FAlphaTarget = nullptr;
    TDIB* FAlphaPlane = nullptr;
    int64_t FClearPixel = -1;
};

// The surface becomes the PNG's image: indices and colours at 1, 4 and 8 bits, else the bitmap's own
// pixels. The alpha bitmap is left to the caller.
void AssignFromPNG(TDIBSurface& surface, TGLDPNG& png);
// The surface takes the PNG's alpha bitmap (0 opaque there) as its alpha plane (255 opaque). Nothing
// happens, and false is answered, when the two differ in size.
bool AssignAlphaFromPNG(TDIBSurface& surface, TDIB& alpha);
// Fills png before it is saved. key: a raw pixel value of the surface, -1 none; background: a colour
// value, -1 none; alphaImage: an 8-bit alpha image of the surface's size (255 opaque), or nullptr. With
// an alpha image the PNG becomes true colour with alpha.
void AssignToPNG(TDIBSurface& surface, TGLDPNG& png, int32_t key, int32_t background, TDIB* alphaImage);

// Registers the PNG image reader and single-frame writer with the document's file registry.
// Undoes PNG filter type filter (0 to 4) on one row of n bytes in place; prev is the row above, already
// unfiltered (zeros above the first row); bpp the bytes of a whole pixel, at least 1. Vector paths are
// taken where they pay; vector false keeps to the byte loop, which they must match exactly.
void PngUnfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prev, int64_t n, int32_t bpp,
                    bool vector = true);

void RegisterPngFormat();
void UnregisterPngFormat();

// ---- helpers of the codec, shared with other formats ----

inline int32_t IntMin(int32_t a, int32_t b) {
    return a < b ? a : b;
}
inline int32_t IntMax(int32_t a, int32_t b) {
    return a > b ? a : b;
}
// Bytes of a row of width pixels at bits per pixel, rounded up to a multiple of 4.
int64_t RowBytesAligned(int64_t width, int32_t bits);
// The index of an exact match, else of the smallest sum of absolute red, green and blue differences
// (the first on ties); -1 for an empty or unknown palette.
int32_t NearestPaletteIndex(TPaletteHandle palette, int32_t color);
// The same over the first count entries of a colour table.
int32_t NearestQuadIndex(const TRGBQuad* quads, int32_t count, int32_t color);
TPaletteHandle CreatePaletteFromQuads(const TRGBQuad* quads, int32_t count);
// Entry index as a colour value, -1 outside the palette.
int32_t PaletteEntryColor(TPaletteHandle palette, int32_t index);
// The entries as blue, green, red, 0; returns their count.
int32_t GetPaletteQuads(TPaletteHandle palette, TRGBQuad* quads);
// The grey table of a grey PNG of bitDepth (1, 2, 4 or 8: 2, 4, 16 or 256 levels); returns the count.
int32_t MakeGreyPalette(TRGBQuad* quads, int32_t bitDepth);

} // namespace vell
