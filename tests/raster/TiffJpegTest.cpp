/*
 * Loads TIFF and JPEG fixtures into surfaces and sends surfaces through the savers and back,
 * comparing pixels with the shared test patterns. A typical round trip fills a surface, saves it
 * to a memory stream, rewinds the stream and loads it into a second surface. Load options and the
 * key are preset to values the load must replace or keep, so a loader that ignores them fails.
 * TIFF pixels are compared exactly or through the pattern checks, JPEG colours within a tolerance
 * because the format is lossy. One TIFF test also parses the written bytes by hand and runs
 * external readers on the file.
 */
#include <gtest/gtest.h>

#include <string>

#include "CodecTestUtil.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/JpegCodec.h"
#include "raster/SaveOption.h"
#include "tests/support/TestSupport.h"

using namespace vell;
using namespace vell::test;

namespace {

// Both options and key are passed by reference, so a test presets them and then checks what the
// load did to them.
void LoadFile(TDIBSurface& s, const std::string& path, TSaveOption& options, int32_t& key) {
    LoadPath(s, path, key, false, false, options);
}

// True-colour pages load at 24 bits, palette pages at their own depth with their table.
TEST(TiffTest, FixturesLoadWithTheirColours) {
    struct TCase {
        const char* File;
        bool Alpha;
        int32_t Bits;
    } cases[] = {{"tiff_rgba.tif", true, 24},
                 {"tiff_assoc.tif", true, 24},
                 {"tiff_rgb.tif", false, 24},
                 {"tiff_pal.tif", false, 4},
                 {"tiff_tiled.tif", false, 24}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        TDIBSurface s;
        TSaveOption options;
        // Neither 4 nor the key of 3 is an expected result, so the checks for 0 and -1 pass only
        // if the load wrote both.
        options.ImageIndex = 4;
        int32_t key = 3;
        LoadFile(s, FixturePath(VELL_FIXTURES, c.File), options, key);
        EXPECT_EQ(key, -1);
        EXPECT_EQ(options.ImageIndex, 0);
        EXPECT_EQ(s.BitCount, c.Bits);
        EXPECT_TRUE(HasPattern(s));
        // Compared in both directions: a page without alpha must not gain a plane, just as an
        // alpha page must not lose its own.
        EXPECT_EQ(bool(s.AlphaPlane), c.Alpha);
        if (c.Alpha) {
            EXPECT_TRUE(HasPatternAlpha(s));
        }
    }
}

TEST(TiffTest, PagesOfAMultiPageFile) {
    const std::string bytes = ReadFileBytes(FixturePath(VELL_FIXTURES, "tiff_pages.tif"));
    TDIBSurface s;
    s.SetSwappable(false);
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    TSaveOption options;
    s.LoadTIFF(stream, options);
    ASSERT_EQ(s.Width, 24);
    // The plain load must give the grey page: row 3 is compared across the full width, with all
    // three channels equal to GreyAt.
    for (int32_t x = 0; x < 24; ++x)
        ASSERT_EQ(ColourOf(s, x, 3), (TRGB{GreyAt(x, 3), GreyAt(x, 3), GreyAt(x, 3)}));
    // Each load is to start at the head of the file, wherever the previous one left the position.
    stream.SetPosition(0);
    s.LoadTIFFPage(stream, 1);
    EXPECT_TRUE(HasPattern(s));
    stream.SetPosition(0);
    // Page numbers count from zero: index 1 gave the colour pattern instead of the grey first
    // page, and index 2 is past the end, which must throw instead of falling back to another page.
    EXPECT_THROW(s.LoadTIFFPage(stream, 2), EInvalidGraphic);
}

TEST(TiffTest, SavesEveryDepthAndAlpha) {
    for (int depth : {1, 4, 8, 15, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        TDIBSurface s, alpha;
        // Two table entries cannot hold the pattern's colours, so the 1-bit page is black with one
        // white pixel at (4, 2). Checking (5, 2) as well catches shifted or inverted bits.
        if (depth == 1) {
            s.SetSwappable(false);
            s.SetSize(PatternW, PatternH, 1);
            s.ColorTable[1] = MakeRGBQuad(255, 255, 255);
            s.UpdatePalette();
            for (int32_t y = 0; y < PatternH; ++y)
                for (int32_t x = 0; x < PatternW; ++x)
                    s.SetPixel(x, y, x == 4 && y == 2 ? 1 : 0);
        } else {
            MakePattern(s, depth);
        }
        MakePatternAlpha(alpha);
        // Alpha comes from a separate surface. Depths 8 and 24 cover a palette source and a
        // true-colour one; the others pass null and must come back without a plane.
        const bool withAlpha = depth == 24 || depth == 8;
        TMemoryStream stream;
        s.SaveTIFF(stream, withAlpha ? &alpha : nullptr);
        stream.SetPosition(0);
        TDIBSurface back;
        back.SetSwappable(false);
        TSaveOption options;
        back.LoadTIFF(stream, options);
        // A palette file would load at its own depth, as tiff_pal.tif does at 4 bits, so 24 here
        // also shows that the saver writes true colour for every source depth.
        EXPECT_EQ(back.BitCount, 24);
        if (depth == 1) {
            EXPECT_EQ(ColourOf(back, 4, 2), (TRGB{255, 255, 255}));
            EXPECT_EQ(ColourOf(back, 5, 2), (TRGB{0, 0, 0}));
        } else {
            EXPECT_TRUE(HasPattern(back));
        }
        EXPECT_EQ(bool(back.AlphaPlane), withAlpha);
        if (withAlpha) {
            EXPECT_TRUE(HasPatternAlpha(back));
        }
    }
}

TEST(TiffTest, TallPagesComeInBands) {
    // Several strips of rows, read a band at a time.
    TDIBSurface s;
    s.SetSwappable(false);
    s.SetSize(300, 1000, 24);
    // Each pixel gets its own value: x stays below 16411, and the largest, 999 * 16411 + 299 =
    // 16394888, still fits in 24 bits. A row taken from the wrong band therefore cannot match by
    // chance.
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            s.SetPixel(x, y, uint32_t(y * 16411 + x));
    TMemoryStream stream;
    s.SaveTIFF(stream, nullptr);
    stream.SetPosition(0);
    TDIBSurface back;
    back.SetSwappable(false);
    TSaveOption options;
    back.LoadTIFF(stream, options);
    ASSERT_EQ(back.Height, 1000);
    // Every row is checked but only each seventh column, which is enough to find a misplaced row.
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; x += 7)
            ASSERT_EQ(back.GetPixel(x, y), s.GetPixel(x, y)) << x << "," << y;
}

TEST(TiffTest, StripsNeverDeclareMoreRowsThanTheImageHas) {
    // A short, wide page: the library's default strip would claim rows that are not there, and other
    // readers refuse that as too little data.
    TDIBSurface s;
    s.SetSwappable(false);
    s.SetSize(300, 2, 24);
    for (int32_t x = 0; x < 300; ++x) {
        s.SetPixel(x, 0, uint32_t(x * 0x010203));
        s.SetPixel(x, 1, 0xFFFFFF);
    }
    TMemoryStream stream;
    s.SaveTIFF(stream, nullptr);
    const std::string bytes(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.GetSize()));
    // The mark for little-endian order, which the two readers below depend on.
    ASSERT_EQ(bytes.substr(0, 2), "II");
    // The casts to uint8_t keep bytes of 0x80 and above from being sign-extended into the upper
    // bits.
    auto u16 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8;
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    const size_t ifd = u32(4);
    uint32_t rowsPerStrip = 0;
    for (uint32_t i = 0; i < u16(ifd); ++i) {
        // A directory is a 2-byte count followed by 12-byte entries: tag, type, value count, then
        // the value at offset 8.
        const size_t entry = ifd + 2 + 12 * i;
        // Tag 278 is RowsPerStrip. Type 3 is a 16-bit value held in the first two bytes of the
        // field; otherwise all four are read. A missing tag leaves 0, which fails the check below.
        if (u16(entry) == 278) rowsPerStrip = u16(entry + 2) == 3 ? u16(entry + 8) : u32(entry + 8);
    }
    EXPECT_EQ(rowsPerStrip, 2u);

    // Other readers take every pixel without a complaint.
    TempDir dir;
    const std::string file = "'" + dir.File("wide.tif") + "'";
    WriteFileBytes(dir.File("wide.tif"), bytes);
    // Warnings must reach the captured output, since the test demands that it be empty. For
    // tiffinfo the order of the redirections matters: stderr goes to the captured output first,
    // and then the normal listing is discarded. The Python command prints nothing and succeeds
    // when PIL is not installed.
    const struct {
        const char* Tool;
        std::string Command;
    } readers[] = {
        {"convert", "convert " + file + " '" + dir.File("wide.ppm") + "' 2>&1"},
        {"tiffinfo", "tiffinfo -D " + file + " 2>&1 >/dev/null"},
        {"python3",
         "if python3 -c 'import PIL' 2>/dev/null; then python3 -c 'import sys; from PIL import Image; "
         "Image.open(sys.argv[1]).load()' " +
             file + " 2>&1; fi"},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.Tool);
        if (!HaveTool(reader.Tool)) continue;
        int status = -1;
        const std::string out = RunCommand(reader.Command, &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, "");
    }
}

::testing::AssertionResult HasBlocks(TDIBSurface& s, bool grey) {
    if (s.Width != 64 || s.Height != 32 || s.BitCount != 24)
        return ::testing::AssertionFailure() << "size or depth";
    // Samples lie at 2, 6, 10 and 14 within each 16-pixel block, away from the block edges where
    // JPEG loss is strongest.
    for (int32_t y = 2; y < 32; y += 4)
        for (int32_t x = 2; x < 64; x += 4) {
            TRGB c = ColourOf(s, x, y);
            // A grey page is checked for equal channels, not for its levels; a colour page must be
            // within 12 of the block's colour.
            if (grey ? !(c.R == c.G && c.G == c.B) : !Near(c, BlockColour(x, y), 12))
                return ::testing::AssertionFailure() << "at " << x << "," << y << ": " << c;
        }
    return ::testing::AssertionSuccess();
}

TEST(JpegTest, FixturesLoadAtTwentyFourBitsWithTheProgressiveFlag) {
    struct TCase {
        const char* File;
        bool Progressive, Grey;
    } cases[] = {{"jpeg_baseline.jpg", false, false},
                 {"jpeg_progressive.jpg", true, false},
                 {"jpeg_grey.jpg", false, true},
                 {"jpeg_cmyk.jpg", false, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string path = FixturePath(VELL_FIXTURES, c.File);
        TDIBSurface s;
        TSaveOption options;
        options.JpegQuality = 85;
        // Set to the opposite of the expected flag, so the load has to write it in both
        // directions.
        options.Progressive = !c.Progressive;
        int32_t key = 7;
        LoadFile(s, path, options, key);
        EXPECT_EQ(key, 7) << "JPEG leaves the key alone";
        EXPECT_EQ(options.JpegQuality, 0);
        EXPECT_EQ(options.Progressive, c.Progressive);
        EXPECT_EQ(IsProgressiveJpeg(path), c.Progressive);
        EXPECT_TRUE(HasBlocks(s, c.Grey));
    }
    // A file that is not a JPEG answers false.
    EXPECT_FALSE(IsProgressiveJpeg(FixturePath(VELL_FIXTURES, "tiff_rgb.tif")));
}

TEST(JpegTest, SavesBaselineAndProgressiveAtAQuality) {
    TDIBSurface s;
    s.SetSwappable(false);
    s.SetSize(64, 32, 8);
    for (int k = 0; k < 8; ++k) {
        TRGB c = ColourK(k);
        s.ColorTable[size_t(k)] = MakeRGBQuad(uint8_t(c.R), uint8_t(c.G), uint8_t(c.B));
    }
    s.UpdatePalette();
    // Eight blocks in two rows of four, one table entry each: pixel (40, 20) gets 40 / 16 + 4 *
    // (20 / 16) = 6.
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x)
            s.SetPixel(x, y, uint32_t((x / 16) + 4 * (y / 16)));
    TempDir dir;
    int64_t sizes[2] = {};
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive);
        TJpegGraphic jpeg;
        jpeg.Assign(&s);
        jpeg.Progressive = progressive;
        jpeg.Quality = 95;
        jpeg.SaveToFile(dir.File("a.jpg"));
        EXPECT_EQ(IsProgressiveJpeg(dir.File("a.jpg")), progressive);
        TDIBSurface back;
        TSaveOption options;
        int32_t key = -1;
        LoadFile(back, dir.File("a.jpg"), options, key);
        EXPECT_EQ(options.Progressive, progressive);
        EXPECT_TRUE(HasBlocks(back, false));
    }
    // The same picture must take fewer bytes at quality 10 than at 100, which shows that the
    // setting reaches the encoder.
    for (int i = 0; i < 2; ++i) {
        TMemoryStream stream;
        s.SaveJPEG(stream, i == 0 ? 10 : 100, false);
        sizes[i] = stream.GetSize();
    }
    EXPECT_LT(sizes[0], sizes[1]);
    // Saving by extension writes JPEG, not a BMP under a JPEG name.
    s.SaveToFile(dir.File("b.JPEG"));
    // FF D8 is the JPEG start-of-image marker. The upper-case extension shows that the choice of
    // format ignores case.
    EXPECT_EQ(ReadFileBytes(dir.File("b.JPEG")).substr(0, 2), "\xFF\xD8");
}

} // namespace
