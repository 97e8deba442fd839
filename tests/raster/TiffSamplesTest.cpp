// TIFF pages read at full sample precision: alpha in every layout, 16-bit samples and CMYK, written
// here with libtiff itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include "TiffUnitWriter.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"
#include "tests/support/TestSupport.h"

namespace vell {
namespace {

// Describes one page for WriteTiff. The defaults give 8-bit RGB with unassociated alpha in LZW
// strips, and the cases are aggregate-initialised in field order, naming just the leading fields
// they need. A new field therefore belongs at the end, or existing cases would shift onto the
// wrong members.
struct TLayout {
    const char* Name;
    uint16_t Bits = 8;
    uint16_t Photometric = PHOTOMETRIC_RGB;
    uint16_t Samples = 4;
    uint16_t Extra = EXTRASAMPLE_UNASSALPHA; // 0: no extra-samples tag
    bool Separate = false;
    bool Tiled = false;
    uint16_t Orientation = ORIENTATION_TOPLEFT;
    uint16_t Compression = COMPRESSION_LZW;
};

// Chosen to divide evenly by neither unit size: 21 = 16 + 5 and 19 = 16 + 3 leave partial tiles on
// the right and at the bottom, and 19 = 3 * 5 + 4 leaves a short last strip.
constexpr uint32_t W = 21, H = 19;

using TSampleFunc = uint32_t (*)(uint32_t x, uint32_t y, uint32_t c, uint32_t max);

// Writes a page whose sample c of file pixel (x, y) is f(x, y, c, max).
std::string WriteTiff(const std::string& path, const TLayout& l, TSampleFunc f) {
    // The result is an empty string on success and a short reason otherwise, so callers compare it
    // with "". An existing file is overwritten, which lets a test reuse one path for all its
    // cases.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return "cannot open";
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.Bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.Samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.Photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.Separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, l.Orientation);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.Compression);
    // Without this tag the samples beyond the colour channels stay undeclared, which the
    // mislabelled pages rely on. CMYK pages also use 0, as their fourth sample is an ink.
    if (l.Extra != 0) {
        uint16_t extra[1] = {l.Extra};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    // Sample values are scaled for 8 or 16 bits; no other depth is provided for here.
    const uint32_t max = l.Bits == 16 ? 65535 : 255;
    // TIFF tile sides must be multiples of 16. Strips span the whole width and hold five rows, so
    // a page of 19 rows takes four of them.
    const uint32_t uw = l.Tiled ? 16 : W, uh = l.Tiled ? 16 : 5;
    if (l.Tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, uw);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, uh);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uh);
    }
    if (!test::WriteTiffUnits(tif, W, H, l.Tiled, uw, uh, l.Samples, l.Separate, l.Bits,
                              [&](uint32_t x, uint32_t y, uint32_t c) { return f(x, y, c, max); })) {
        TIFFClose(tif);
        return "write failed";
    }
    TIFFClose(tif);
    return "";
}

// Goes through a memory stream, not a path, and drops the options afterwards. Tests that need
// ReadLoss call LoadTIFF themselves.
void Load(TDIBSurface& s, const std::string& path) {
    const std::string bytes = test::ReadFileBytes(path);
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    TSaveOption options;
    s.SetSwappable(false);
    s.LoadTIFF(stream, options);
}

// Where file pixel (x, y) lands on screen.
void Place(const TLayout& l, uint32_t x, uint32_t y, int32_t& dx, int32_t& dy) {
    // Covers the four orientations that keep rows as rows: with top-right, file x = 0 lands at 20.
    // The four that swap rows and columns would pass through unflipped, so they must not be
    // checked with this helper.
    const bool flipX = l.Orientation == ORIENTATION_TOPRIGHT || l.Orientation == ORIENTATION_BOTRIGHT;
    const bool flipY = l.Orientation == ORIENTATION_BOTLEFT || l.Orientation == ORIENTATION_BOTRIGHT;
    dx = int32_t(flipX ? W - 1 - x : x);
    dy = int32_t(flipY ? H - 1 - y : y);
}

// Colours everywhere, alphas that include the very low ones where premultiplied colour is lost.
uint32_t Colour(uint32_t x, uint32_t y, uint32_t c, uint32_t max) {
    if (c == 3) {
        // Nine alphas repeat along the diagonals, 0 included, so colour under a fully transparent
        // pixel is tested too.
        const uint32_t low[] = {0, 1, 2, 3, 7, 12, 40, 128, 255};
        // Multiplying by 257 repeats the byte, so 255 becomes 65535. The XOR with 0, 40 or 80
        // touches the low byte alone: alpha 2 is 0x0202, or 0x022A after 40, and its high byte
        // stays 2. A loader that took the low byte would be caught.
        return max == 255 ? low[(x + y) % 9] : (low[(x + y) % 9] * 257) ^ ((x % 3) * 40);
    }
    // Scatters the values so that neighbouring pixels and channels differ. The products wrap in 32
    // bits, which is well defined for unsigned values, and since max + 1 is a power of two the
    // remainder just keeps the low bits.
    return (x * 4099 + y * 7 * (c + 1) + c * 100003) * 2654435761u % (max + 1);
}

TEST(TiffSamplesTest, UnassociatedAlphaIsExactInEveryLayout) {
    const TLayout layouts[] = {
        {"8-bit strips"},
        {"8-bit tiles", 8, PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNASSALPHA, false, true},
        {"8-bit planes", 8, PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNASSALPHA, true, false},
        {"16-bit strips", 16},
        {"16-bit planes in tiles", 16, PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNASSALPHA, true, true},
        {"bottom-left", 8, PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNASSALPHA, false, false, ORIENTATION_BOTLEFT},
        {"top-right 16-bit tiles", 16, PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNASSALPHA, false, true,
         ORIENTATION_TOPRIGHT},
    };
    test::TempDir dir;
    for (const TLayout& l : layouts) {
        SCOPED_TRACE(l.Name);
        const std::string path = dir.File("a.tif");
        ASSERT_EQ(WriteTiff(path, l, Colour), "");
        TDIBSurface s;
        Load(s, path);
        ASSERT_EQ(s.BitCount, 24);
        ASSERT_TRUE(s.AlphaPlane);
        // The surface holds 8 bits per channel, and a 16-bit sample is expected to be cut to its
        // high byte, not rounded: 0x01FF gives 1.
        const uint32_t max = l.Bits == 16 ? 65535 : 255, shift = l.Bits == 16 ? 8 : 0;
        bool same = true;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                int32_t dx, dy;
                // The file is compared as it is meant to be shown, so the loader has to have
                // applied the orientation already.
                Place(l, x, y, dx, dy);
                // Shifts group from left to right: each sample first drops to 8 bits and then
                // moves to its place in 0xRRGGBB.
                const uint32_t rgb = (Colour(x, y, 0, max) >> shift << 16) |
                                     (Colour(x, y, 1, max) >> shift << 8) | (Colour(x, y, 2, max) >> shift);
                // Equality without tolerance, even where alpha is 0. A loader that premultiplied
                // the colours and divided again would lose them at the low alphas.
                const bool ok = s.GetPixel(dx, dy) == rgb &&
                                s.AlphaPlane->GetPixel(dx, dy) == Colour(x, y, 3, max) >> shift;
                // Only the first wrong pixel of a layout is printed; the rest are folded into one
                // result, or a bad layout could report all 399.
                if (!ok && same)
                    ADD_FAILURE() << x << "," << y << ": " << std::hex << s.GetPixel(dx, dy) << " " << rgb
                                  << " " << s.AlphaPlane->GetPixel(dx, dy) << " "
                                  << (Colour(x, y, 3, max) >> shift);
                same = same && ok;
            }
        EXPECT_TRUE(same);
    }
}

// Colours premultiplied by alpha at 16 bits; the alpha stays at 2/255 or more.
uint32_t Premultiplied(uint32_t x, uint32_t y, uint32_t c, uint32_t max) {
    // Alpha ignores max, so this suits 16-bit pages alone. On this page the sum reaches at most 20
    // * 977 + 18 * 131 = 21898, which gives alphas from 512 to 22410; the lowest has a high byte
    // of 2.
    const uint32_t a = 512 + (x * 977 + y * 131) % 65000;
    if (c == 3) return a;
    // Adding max / 2 rounds to the nearest unit. At alpha 512 a colour of 30000 is stored as 234,
    // the true value being about 234.4.
    return uint32_t((uint64_t(Colour(x, y, c, max)) * a + max / 2) / max);
}

TEST(TiffSamplesTest, AssociatedAlphaIsUndoneAtFullPrecision) {
    for (bool tiled : {false, true}) {
        SCOPED_TRACE(tiled);
        TLayout l{"16-bit associated", 16, PHOTOMETRIC_RGB, 4, EXTRASAMPLE_ASSOCALPHA, false, tiled};
        test::TempDir dir;
        ASSERT_EQ(WriteTiff(dir.File("a.tif"), l, Premultiplied), "");
        TDIBSurface s;
        Load(s, dir.File("a.tif"));
        ASSERT_TRUE(s.AlphaPlane);
        // Rounding while premultiplying loses up to half a unit, which division by the smallest
        // alpha enlarges by 65535 / 512, about 128, to 64 units of 16 bits. That is a quarter of
        // an 8-bit step, so a channel may slip by one level but no more. From 8-bit samples, an
        // alpha of 2 would leave just the colour levels 0, 1 and 2 to divide.
        int worst = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                const uint32_t got = s.GetPixel(int32_t(x), int32_t(y));
                for (uint32_t c = 0; c < 3; ++c) {
                    const int expect = int(Colour(x, y, c, 65535) >> 8);
                    // Channel 0 is red in bits 16 to 23, channel 1 green, channel 2 blue.
                    const int channel = int((got >> (16 - 8 * c)) & 0xFF);
                    worst = std::max(worst, std::abs(channel - expect));
                }
                // Alpha itself is not divided by anything, so it gets no tolerance.
                EXPECT_EQ(s.AlphaPlane->GetPixel(int32_t(x), int32_t(y)), Premultiplied(x, y, 3, 65535) >> 8);
            }
        EXPECT_LE(worst, 1);
    }
}

// Pure inks and their mixes.
uint32_t Inks(uint32_t x, uint32_t, uint32_t c, uint32_t max) {
    // One row per column of the page, repeating every five pixels; y plays no part. The order
    // within a row is cyan, magenta, yellow, black.
    static const uint32_t table[5][4] = {
        {0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 0, 255}, {0, 128, 0, 0}};
    const uint32_t v = table[x % 5][c];
    return max == 255 ? v : v * 257;
}

TEST(TiffSamplesTest, CmykLoadsAtEightAndSixteenBits) {
    // What the rows of Inks look like as 0xRRGGBB: cyan removes red, magenta removes green, and
    // black ink removes everything. Magenta at 128 leaves green at 255 - 128 = 127, which is 0x7F.
    const uint32_t expect[5] = {0xFFFFFF, 0x00FFFF, 0xFF00FF, 0x000000, 0xFF7FFF};
    for (uint16_t bits : {uint16_t(8), uint16_t(16)}) {
        SCOPED_TRACE(bits);
        TLayout l{"cmyk", bits, PHOTOMETRIC_SEPARATED, 4, 0};
        test::TempDir dir;
        ASSERT_EQ(WriteTiff(dir.File("c.tif"), l, Inks), "");
        TDIBSurface s;
        Load(s, dir.File("c.tif"));
        // The fourth sample is black ink and must not be taken for alpha.
        EXPECT_FALSE(s.AlphaPlane);
        for (uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(s.GetPixel(int32_t(x), 3), expect[x]) << x;
    }
}

// Writes a palette page of bits whose pixel (x, y) is (x + 3y) mod the colour count, entry i of the
// table (i * 37, 255 - i, i * 11) in 16-bit units, or in the 8-bit units some writers use.
// A page of one sample of bits per pixel; pixel (x, y) is (x + 3 * y) % levels (0 on pages too wide to fill).
// A palette page has a table of distinct colours, 8-bit values scaled to 16 unless eightBitTable.
void WriteOneSampleTiff(const std::string& path, uint16_t bits, uint16_t photometric, uint32_t width,
                        uint32_t height, bool eightBitTable = false) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // A failed ASSERT in a helper ends this function but not the test that called it.
    ASSERT_NE(tif, nullptr);
    const uint32_t count = 1u << bits;
    const bool palette = photometric == PHOTOMETRIC_PALETTE;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, palette ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height > 1000 ? 64 : 5));
    std::vector<uint16_t> red(count), green(count), blue(count);
    // With 257 an 8-bit value fills the 16-bit range, 255 becoming 65535. With 1 no entry exceeds
    // 255, and the loader has to notice that the table is in 8-bit units.
    const uint16_t scale = eightBitTable ? 1 : 257;
    for (uint32_t i = 0; i < count; ++i) {
        // Multiplication binds tighter than the mask, so entry 7 gives 259 & 0xFF = 3. As 37 and
        // 11 are odd, no value repeats within a channel over 256 entries.
        red[i] = uint16_t((i * 37 & 0xFF) * scale);
        green[i] = uint16_t((255 - i) * scale);
        blue[i] = uint16_t((i * 11 & 0xFF) * scale);
    }
    if (palette) TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    // Scanlines are rounded up to whole bytes: 21 pixels of 4 bits are 84 bits, so 11 bytes.
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < height; ++y) {
        // The samples are ORed in below, so bits of the previous row must be cleared first.
        std::fill(line.begin(), line.end(), 0);
        for (uint32_t x = 0; x < width && width < 1000; ++x) {
            const uint32_t v = (x + 3 * y) % count, bit = x * bits;
            // Packs from the high bits down: at 4 bits, pixel 0 is shifted by 4 and pixel 1 by 0.
            // The depth must divide 8, otherwise a sample would straddle two bytes.
            line[bit / 8] |= uint8_t(v << (8 - bits - bit % 8));
        }
        ASSERT_GE(TIFFWriteScanline(tif, line.data(), y, 0), 0);
    }
    TIFFClose(tif);
}

TEST(TiffSamplesTest, PalettePagesOpenAtTheirDepthWithTheirTable) {
    for (uint16_t bits : {uint16_t(1), uint16_t(4), uint16_t(8)})
        for (bool eightBitTable : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (eightBitTable ? " bits, 8-bit table" : " bits"));
            test::TempDir dir;
            WriteOneSampleTiff(dir.File("p.tif"), bits, PHOTOMETRIC_PALETTE, W, H, eightBitTable);
            TDIBSurface s;
            Load(s, dir.File("p.tif"));
            ASSERT_EQ(s.BitCount, bits);
            EXPECT_FALSE(s.AlphaPlane);
            const uint32_t count = 1u << bits;
            // The same 8-bit table is expected from both forms of the file. Taking the high byte
            // of an 8-bit table would turn every entry black.
            for (uint32_t i = 0; i < count; ++i) {
                const TRGBQuad& q = s.ColorTable[i];
                EXPECT_EQ(q.rgbRed, i * 37 & 0xFF) << i;
                EXPECT_EQ(q.rgbGreen, 255 - i) << i;
                EXPECT_EQ(q.rgbBlue, i * 11 & 0xFF) << i;
            }
            // On a palette surface GetPixel returns the table index, so the stored samples are
            // compared directly, apart from the colours.
            for (uint32_t y = 0; y < H; ++y)
                for (uint32_t x = 0; x < W; ++x)
                    ASSERT_EQ(s.GetPixel(int32_t(x), int32_t(y)), (x + 3 * y) % count) << x << "," << y;
        }
}

TEST(TiffSamplesTest, BilevelAndFourBitGreyPagesOpenAtTheirDepth) {
    for (uint16_t bits : {uint16_t(1), uint16_t(4)})
        for (uint16_t photometric : {uint16_t(PHOTOMETRIC_MINISBLACK), uint16_t(PHOTOMETRIC_MINISWHITE)}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, photometric " + std::to_string(photometric));
            test::TempDir dir;
            WriteOneSampleTiff(dir.File("g.tif"), bits, photometric, W, H);
            TDIBSurface s;
            Load(s, dir.File("g.tif"));
            ASSERT_EQ(s.BitCount, bits);
            const uint32_t count = 1u << bits;
            for (uint32_t i = 0; i < count; ++i) {
                // The stored indexes stay as they are for both photometrics and the table carries
                // the inversion: with white as zero at 4 bits, index 0 has level 15 and index 15
                // has level 0.
                const uint32_t level = photometric == PHOTOMETRIC_MINISWHITE ? count - 1 - i : i;
                const TRGBQuad& q = s.ColorTable[i];
                // Spreads the levels over 0 to 255: steps of 17 at 4 bits, plain black and white
                // at 1 bit.
                EXPECT_EQ(q.rgbRed, level * 255 / (count - 1)) << i;
                EXPECT_EQ(q.rgbGreen, q.rgbRed);
                EXPECT_EQ(q.rgbBlue, q.rgbRed);
            }
            for (uint32_t y = 0; y < H; ++y)
                for (uint32_t x = 0; x < W; ++x)
                    ASSERT_EQ(s.GetPixel(int32_t(x), int32_t(y)), (x + 3 * y) % count) << x << "," << y;
        }
    // A deflated bilevel page of 16384 x 16384 takes 32 MiB as the bitmap it is: in proportion to its 33 KB.
    test::TempDir dir;
    WriteOneSampleTiff(dir.File("big.tif"), 1, PHOTOMETRIC_MINISWHITE, 16384, 16384);
    TDIBSurface s;
    Load(s, dir.File("big.tif"));
    // Expanded to 24 bits, this page would need 16384 * 16384 * 3 bytes, or 768 MiB.
    EXPECT_EQ(s.BitCount, 1);
    EXPECT_EQ(s.Width, 16384);
    // A page this wide is written with zero samples, so the index is 0 although the table shows it
    // as white.
    EXPECT_EQ(s.GetPixel(16383, 16383), 0u);
}

// The first directory of a little-endian TIFF without the entry of tag (the entries after it move up).
std::string WithoutTiffTag(std::string b, uint16_t tag) {
    // Reads n bytes at an offset, least significant first, by starting from the last one. It
    // refers to b itself and so sees any edits made to it.
    auto le = [&b](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | uint8_t(b[at + size_t(i)]);
        return v;
    };
    const size_t ifd = le(4, 4);
    const uint32_t count = le(ifd, 2);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        // If the tag is absent, no entry passes this point and the bytes are returned unchanged.
        if (le(entry, 2) != tag) continue;
        b.erase(entry, 12);
        // Twelve zero bytes go in behind the remaining entries and the 4-byte offset of the next
        // directory. The file keeps its length, so the offsets to strips and tables stored after
        // the directory still point at their data.
        b.insert(ifd + 2 + 12 * (count - 1) + 4, 12, '\0');
        // The entry count is two bytes, low byte first, and has to match the shortened list.
        b[ifd] = char(count - 1);
        b[ifd + 1] = char((count - 1) >> 8);
        break;
    }
    return b;
}

// A page whose colour type does not fit its samples (an RGB or CMYK page labelled grey or not labelled
// at all, grey and alpha without ExtraSamples) is read as libtiff reads it, as grey, and says so; the same
// pages labelled right load without a word.
TEST(TiffSamplesTest, AColourTypeThatDoesNotFitTheSamplesIsNamed) {
    // Grey accounts for one sample, so three samples without ExtraSamples leave two unexplained,
    // and two leave one. DropPhotometric removes the colour type after writing; Fits marks the
    // pages that must load without a message.
    struct TCase {
        TLayout Layout;
        bool DropPhotometric = false;
        bool Fits = false;
    } const cases[] = {
        {{"RGB labelled black-is-zero grey", 8, PHOTOMETRIC_MINISBLACK, 3, 0}},
        {{"RGB labelled white-is-zero grey", 8, PHOTOMETRIC_MINISWHITE, 3, 0}},
        {{"RGB without a colour type", 8, PHOTOMETRIC_RGB, 3, 0}, true},
        {{"16-bit RGB labelled grey", 16, PHOTOMETRIC_MINISBLACK, 3, 0}},
        {{"CMYK labelled grey", 8, PHOTOMETRIC_MINISBLACK, 4, 0}},
        {{"grey and alpha without ExtraSamples", 8, PHOTOMETRIC_MINISBLACK, 2, 0}},
        {{"RGB", 8, PHOTOMETRIC_RGB, 3, 0}, false, true},
        {{"16-bit RGB", 16, PHOTOMETRIC_RGB, 3, 0}, false, true},
        {{"CMYK", 8, PHOTOMETRIC_SEPARATED, 4, 0}, false, true},
        {{"16-bit CMYK", 16, PHOTOMETRIC_SEPARATED, 4, 0}, false, true},
        {{"grey and alpha", 8, PHOTOMETRIC_MINISBLACK, 2, EXTRASAMPLE_UNASSALPHA}, false, true},
        {{"RGB and alpha", 8, PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNASSALPHA}, false, true},
    };
    test::TempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Layout.Name);
        const std::string path = dir.File("a.tif");
        ASSERT_EQ(WriteTiff(path, c.Layout, Colour), "");
        std::string bytes = test::ReadFileBytes(path);
        // The tag is cut from the finished bytes, so the rest of the page is exactly what libtiff
        // wrote for RGB.
        if (c.DropPhotometric) bytes = WithoutTiffTag(bytes, TIFFTAG_PHOTOMETRIC);
        TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
        TDIBSurface s;
        s.SetSwappable(false);
        TSaveOption options;
        s.LoadTIFF(stream, options);
        if (c.Fits) {
            EXPECT_EQ(options.ReadLoss, "");
        } else {
            // Looks for a fragment of the message, so its other wording can change. The load
            // itself must succeed for these pages, as an exception would fail the test.
            EXPECT_NE(options.ReadLoss.find("colour type does not fit"), std::string::npos)
                << options.ReadLoss;
        }
    }
}

} // namespace
} // namespace vell

namespace vell {
namespace {

// The level of one-sample pixel (x, y) of a page of bits per sample: varied in every bit; at 16 bits the
// 8-bit level in both bytes (the same picture).
uint32_t OneSampleLevel(uint32_t x, uint32_t y, uint16_t bits) {
    // A level of 0x5A becomes 0x5A5A, so the high byte of a 16-bit page equals the matching 8-bit
    // page. The comparison of turned pages further down depends on this.
    if (bits == 16) return OneSampleLevel(x, y, 8) * 257;
    // The shift applies to the whole XOR and comes before the mask, which keeps the lowest bits of
    // the result, so the level always fits the depth.
    return ((x * 2654435761u) ^ (y * 40503u) ^ (x * y * 7u)) >> 7 & ((1u << bits) - 1);
}

// Entry i of a palette page's table, in 16-bit units.
uint16_t TableEntry(uint32_t i, uint32_t channel) {
    // The channels step by 37, 87 and 137; these are odd, so 256 entries give 256 different values
    // in each. Entry 2 of channel 1 is (2 * 87 + 91) & 0xFF = 9, stored as 9 * 257 = 2313, whose
    // high byte is 9 again.
    return uint16_t(((i * (37 + channel * 50) + channel * 91) & 0xFF) * 257);
}

// A grey or palette page of one sample of bits, width x height, in tiles of tw x th (0: in strips of 5 rows),
// uncompressed or deflated, pixel (x, y) at OneSampleLevel.
void WriteOneSamplePage(const std::string& path, uint16_t bits, uint16_t photometric, uint32_t width,
                        uint32_t height, uint32_t tw, uint32_t th, uint16_t compression,
                        uint16_t orientation = ORIENTATION_TOPLEFT) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    if (photometric == PHOTOMETRIC_PALETTE) {
        const uint32_t count = 1u << bits;
        std::vector<uint16_t> table[3];
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t i = 0; i < count; ++i)
                table[c].push_back(TableEntry(i, c));
        TIFFSetField(tif, TIFFTAG_COLORMAP, table[0].data(), table[1].data(), table[2].data());
    }
    const bool tiled = tw != 0;
    // A strip is treated as a unit as wide as the page, so one pair of loops serves both layouts.
    // th is ignored when tw is 0.
    const uint32_t uw = tiled ? tw : width, uh = tiled ? th : 5;
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tw);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, th);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uh);
    }
    // Each row of a unit starts on a byte boundary: 67 pixels of 2 bits are 134 bits, so 17 bytes.
    const size_t rowBytes = (size_t(uw) * bits + 7) / 8;
    for (uint32_t y0 = 0; y0 < height; y0 += uh)
        for (uint32_t x0 = 0; x0 < width; x0 += uw) {
            // Tiles are stored at full size even at the page's edge, while the last strip is cut
            // to the rows left: 43 rows in strips of 5 end with one of 3.
            const uint32_t rows = tiled ? uh : std::min(uh, height - y0);
            std::vector<uint8_t> unit(rowBytes * rows, 0);
            // Stops at the page's edge, leaving the rest of a partial tile zero. On a page 67 wide
            // the last tile starts at 64 and holds 3 columns of pixels and 13 of padding.
            for (uint32_t y = 0; y < rows && y0 + y < height; ++y)
                for (uint32_t x = 0; x < uw && x0 + x < width; ++x) {
                    const uint32_t v = OneSampleLevel(x0 + x, y0 + y, bits);
                    uint8_t* row = &unit[rowBytes * y];
                    if (bits == 16) {
                        const uint16_t v16 = uint16_t(v);
                        // Copies the sample in the machine's own byte order, in which libtiff
                        // takes 16-bit samples, and needs no alignment of the byte buffer.
                        std::memcpy(row + x * 2, &v16, 2);
                    } else if (bits == 8) {
                        row[x] = uint8_t(v);
                    } else {
                        const uint32_t bit = x * bits;
                        row[bit / 8] |= uint8_t(v << (8 - bits - bit % 8));
                    }
                }
            const tmsize_t n = tmsize_t(unit.size());
            // TIFFComputeTile turns the unit's pixel origin into a tile index and TIFFComputeStrip
            // does the same for its first row, so units land correctly whatever the loop order.
            ASSERT_GE(tiled ? TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, 0), unit.data(), n)
                            : TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y0, 0), unit.data(), n),
                      0);
        }
    TIFFClose(tif);
}

// Grey and palette pages of every depth in tiles of every shape, the right-hand and bottom tiles partial,
// read exactly: uncompressed tiles smaller than libtiff's read buffer, and 16-bit grey in partial tiles.
TEST(TiffSamplesTest, OneSamplePagesInTilesReadExactly) {
    // 67 x 43 leaves 3 columns and 11 rows in the edge tiles, 40 x 40 leaves 8 of each, and 33 x
    // 17 in tiles of 32 x 16 leaves a single column and row. The last shape is the same page in
    // strips.
    struct TShape {
        uint32_t Width, Height, TileWidth, TileHeight; // tile width 0: strips
    } const shapes[] = {{67, 43, 16, 16}, {40, 40, 16, 16}, {33, 17, 32, 16}, {67, 43, 0, 0}};
    // Bits and Count below point into these arrays, so they must outlive kinds. Palette pages stop
    // at 8 bits.
    const uint16_t greyBits[] = {1, 2, 4, 8, 16}, paletteBits[] = {1, 2, 4, 8};
    struct TKind {
        uint16_t Photometric;
        const uint16_t* Bits;
        size_t Count;
    } const kinds[] = {{PHOTOMETRIC_MINISBLACK, greyBits, std::size(greyBits)},
                       {PHOTOMETRIC_MINISWHITE, greyBits, std::size(greyBits)},
                       {PHOTOMETRIC_PALETTE, paletteBits, std::size(paletteBits)}};
    test::TempDir dir;
    for (const TShape& shape : shapes)
        for (const TKind& kind : kinds)
            for (size_t b = 0; b < kind.Count; ++b)
                for (uint16_t compression :
                     {uint16_t(COMPRESSION_NONE), uint16_t(COMPRESSION_ADOBE_DEFLATE)}) {
                    const uint16_t bits = kind.Bits[b];
                    SCOPED_TRACE(std::to_string(shape.Width) + "x" + std::to_string(shape.Height) + " in " +
                                 std::to_string(shape.TileWidth) + "x" + std::to_string(shape.TileHeight) +
                                 ", photometric " + std::to_string(kind.Photometric) + ", " +
                                 std::to_string(bits) + " bits, compression " + std::to_string(compression));
                    const std::string path = dir.File("t.tif");
                    WriteOneSamplePage(path, bits, kind.Photometric, shape.Width, shape.Height,
                                       shape.TileWidth, shape.TileHeight, compression);
                    const std::string bytes = test::ReadFileBytes(path);
                    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
                    TDIBSurface s;
                    s.SetSwappable(false);
                    TSaveOption options;
                    ASSERT_NO_THROW(s.LoadTIFF(stream, options));
                    EXPECT_EQ(options.ReadLoss, "");
                    ASSERT_EQ(s.Width, int32_t(shape.Width));
                    const uint32_t max = (1u << bits) - 1;
                    uint32_t wrong = 0;
                    for (uint32_t y = 0; y < shape.Height; ++y)
                        for (uint32_t x = 0; x < shape.Width; ++x) {
                            const uint32_t v = OneSampleLevel(x, y, bits);
                            uint32_t expect;
                            if (kind.Photometric == PHOTOMETRIC_PALETTE) {
                                // The table is written in 16-bit units, and the high byte is what
                                // a surface shows.
                                expect = uint32_t(TableEntry(v, 0) >> 8) << 16 |
                                         uint32_t(TableEntry(v, 1) >> 8) << 8 |
                                         uint32_t(TableEntry(v, 2) >> 8);
                            } else {
                                const uint32_t level =
                                    kind.Photometric == PHOTOMETRIC_MINISWHITE ? max - v : v;
                                // At 16 bits the high byte is taken; lower depths are stretched to
                                // 0 to 255, so level 2 of a 2-bit page becomes 2 * 255 / 3 = 170.
                                const uint32_t g = bits == 16 ? level >> 8 : level * 255 / max;
                                expect = g << 16 | g << 8 | g;
                            }
                            uint32_t got = s.GetPixel(int32_t(x), int32_t(y));
                            // Up to 8 bits the pixel is an index, so it is looked up before
                            // comparing. The test thus checks the visible colour and does not fix
                            // the depth at which a page opens.
                            if (s.BitCount <= 8) {
                                const TRGBQuad& q = s.ColorTable[got];
                                got = uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
                            }
                            // The counter moves only on a mismatch, as the right side is not
                            // evaluated otherwise, and just the first wrong pixel is printed.
                            if (got != expect && wrong++ == 0)
                                ADD_FAILURE()
                                    << x << "," << y << ": " << std::hex << got << " for " << expect;
                        }
                    EXPECT_EQ(wrong, 0u);
                }
    // Turned pages show their rows as stored, as libtiff's general reader shows them: 8 bits in strips (read
    // by it), in small uncompressed tiles, and 16 bits in tiles read alike.
    for (uint16_t orientation : {uint16_t(ORIENTATION_LEFTTOP), uint16_t(ORIENTATION_RIGHTTOP),
                                 uint16_t(ORIENTATION_RIGHTBOT), uint16_t(ORIENTATION_LEFTBOT)}) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        // The first layout, 8-bit strips, is the reference for the other two. The 16-bit page can
        // match it because OneSampleLevel repeats the 8-bit level in both bytes.
        const struct {
            uint16_t Bits;
            uint32_t TileWidth;
        } layouts[] = {{8, 0}, {8, 16}, {16, 16}};
        std::vector<uint32_t> pixels[std::size(layouts)];
        for (size_t i = 0; i < std::size(layouts); ++i) {
            const std::string path = dir.File("turned.tif");
            WriteOneSamplePage(path, layouts[i].Bits, PHOTOMETRIC_MINISBLACK, 67, 43, layouts[i].TileWidth,
                               16, COMPRESSION_NONE, orientation);
            const std::string bytes = test::ReadFileBytes(path);
            TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
            TDIBSurface s;
            s.SetSwappable(false);
            TSaveOption options;
            ASSERT_NO_THROW(s.LoadTIFF(stream, options));
            EXPECT_EQ(options.ReadLoss, "");
            // Uses the size the surface reports, not 67 x 43, so the test does not assume which
            // way round a turned page comes out.
            for (int32_t y = 0; y < s.Height; ++y)
                for (int32_t x = 0; x < s.Width; ++x)
                    pixels[i].push_back(s.GetPixel(x, y));
        }
        // Vector equality includes the length. The comparison sits inside EXPECT_TRUE so that a
        // failure does not print the pixel lists.
        EXPECT_TRUE(pixels[1] == pixels[0]);
        EXPECT_TRUE(pixels[2] == pixels[0]);
    }
    // A turned RGB page in uncompressed tiles of 768 bytes reads as the same page in strips.
    std::vector<uint32_t> rgb[2];
    for (bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "RGB tiles" : "RGB strips");
        const TLayout l{"turned RGB",    8, PHOTOMETRIC_RGB, 3, 0, false, tiled, ORIENTATION_RIGHTTOP,
                        COMPRESSION_NONE};
        const std::string path = dir.File("rgb.tif");
        ASSERT_EQ(WriteTiff(path, l, Colour), "");
        TDIBSurface s;
        ASSERT_NO_THROW(Load(s, path));
        for (int32_t y = 0; y < s.Height; ++y)
            for (int32_t x = 0; x < s.Width; ++x)
                rgb[tiled].push_back(s.GetPixel(x, y));
    }
    EXPECT_TRUE(rgb[0] == rgb[1]);
}

} // namespace
} // namespace vell
