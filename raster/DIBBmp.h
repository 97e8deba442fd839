#pragma once
// The BMP reading side of the shared image and the RLE8/RLE4 decoders. TDIB's BMP and clipboard
// members are declared in raster/DIBBmp.inc.
#include <cstdint>
#include <string>

#include "raster/DIBSharedImage.h"

namespace vell {

class TDIB;
class TStream;

// Where the text of a broken bitmap comes from, asked when raised; the language layer installs it, and
// without it or when it gives nothing the English text is used.
using TInvalidDIBText = std::string (*)();
void SetInvalidDIBTextSource(TInvalidDIBText source);
// Likewise the texts of the surfaces' depth, pixel-format and row errors, by language key.
using TDIBErrorText = std::string (*)(const char* key);
void SetDIBErrorTextSource(TDIBErrorText source);
// "The pixel format is not supported".
std::string BadPixelFormatText();
// "A depth of <bitCount> bits per pixel is not supported".
std::string BadBitCountText(int32_t bitCount);
// "Row <y> lies outside the image".
std::string RowOutOfRangeText(int32_t y);

// Raises EInvalidGraphic when a header's colours used (biClrUsed) exceed what an indexed bit count can
// address: the header disagrees with itself. True-colour tables (an aid for displays) are any length.
void CheckDIBColorsUsed(uint32_t colorsUsed, int32_t bitCount);

class TDIB;
// The 14 bytes before a BMP file's bitmap info, for dib's info and pixels; raises where the file would
// be too large for the format.
void WriteBmpFileHeader(TStream& stream, TDIB& dib);
// The file header and a version-5 bitmap header of a width x height picture of 32 bits whose fourth bytes
// are alpha (bit fields with an alpha mask), as other programs read alpha; the bottom-up rows follow.
void WriteAlphaBmpHeaders(TStream& stream, int32_t width, int32_t height);

// Reads bitmap info and pixels at the stream's position into image, a fresh image. When
// image.HasFileHeader, a non-zero pixel offset counts from image.FileHeaderPosition. RLE data
// stays compressed (checked first). 0 bytes left: the image is reset and stays empty.
// Broken or lying data raises EInvalidGraphic; nothing is allocated beyond what the stream holds.
// extras, when given, asks for more and tells more (see TDIBReadExtras).
struct TDIBReadExtras {
    // In: a bitmap that reads as 32 bits is read as 24-bit pixels with its fourth bytes in this plane
    // (sized here, 8 bits), row by row, so that no 32-bit picture is held beside them.
    TDIB* Alpha = nullptr;
    // Out: Alpha was filled; AlphaReal: some fourth byte was not 0.
    bool AlphaFilled = false;
    bool AlphaReal = false;
    // Out: what the bitmap could not give, for a reader's ReadLoss (pixels whose indexes the colour
    // table lacks, shown black); empty when it was read whole.
    std::string Loss;
    // Out: what the bitmap holds beyond its picture and was passed over, with every pixel read (RLE codes
    // above the top row); empty when there is none.
    std::string Note;
};
void ReadDIBImageData(TDIBSharedImage& image, TStream& stream, bool memoryImage,
                      TDIBReadExtras* extras = nullptr);

// Fill dest (uncompressed, same size and depth, with memory) from the RLE data of source.
// Pixels the codes skip are index 0; pixels past the width are dropped. Data that ends inside a
// code or goes above the top row raises EInvalidGraphic; nothing is read or written out of bounds.
void DecodeRLE8(TDIBSharedImage& source, TDIBSharedImage& dest);
void DecodeRLE4(TDIBSharedImage& source, TDIBSharedImage& dest);
// The decompression hook of TDIBSharedImage: RLE4 for 4-bit sources, RLE8 otherwise.
void DecodeDIBRLE(TDIBSharedImage& dest, TDIBSharedImage& source);
// Fills dest, an uncompressed 8-bit image of (source.Width / step) x (source.Height / step) pixels, with
// every step-th pixel of source, an image of 1 to 8 bits, RLE-compressed or not: pixel x of dest's row y
// (rows counted from the bottom) is pixel x * step + step / 2 of source's row y * step + step / 2, as an
// index. RLE data is walked once writing only the pixels kept, so a picture far larger than its data is
// never decoded whole. Broken RLE data raises EInvalidGraphic as the decoders do.
void SampleIndexedDIB(TDIBSharedImage& source, TDIBSharedImage& dest, int32_t step);
// Raises EInvalidGraphic unless the RLE data decodes within its bytes and a width x height image.
// Returns the rows (counted from the last row the codes fill, at the top of a bottom-up image) that data
// ending without an end-of-bitmap code never reached; 0 for data the codes end or that covers every row.
int64_t CheckRLE(const uint8_t* data, int64_t size, int32_t width, int32_t height, bool fourBits,
                 int64_t* surplus = nullptr);

// Writes rows of rowBytes each (the first at first, the next step bytes on) with every bit past
// width pixels of bitCount bits cleared, so that no stale memory in the row padding reaches a file.
void WriteRowsZeroPadded(TStream& stream, const uint8_t* first, int64_t step, int64_t rows, int64_t width,
                         int32_t bitCount, int64_t rowBytes);

} // namespace vell
