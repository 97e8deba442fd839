// Files of other programs, cut short or with a flipped byte: every codec either keeps what it could read
// and says what was lost (TSaveOption::ReadLoss), or refuses the file saying why. The intact files read
// silently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CodecTestUtil.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"
#include "tests/support/TestSupport.h"

using namespace vell;
using namespace vell::test;

namespace {

using TOutcome = TCodecRead;


std::string Fixture(const char* name) {
    return ReadFileBytes(FixturePath(VELL_FIXTURES, name));
}

uint16_t Le16At(const std::string& b, size_t at) {
    return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}
uint32_t Le32At(const std::string& b, size_t at) {
    return Le16At(b, at) | (uint32_t(Le16At(b, at + 2)) << 16);
}
void PutLe32At(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = char(v >> (8 * i));
}

// The position of the 12-byte entry of tag in the first directory of a little-endian TIFF.
size_t TiffEntry(const std::string& b, uint16_t tag) {
    const size_t ifd = Le32At(b, 4);
    for (size_t i = 0, n = Le16At(b, ifd); i < n; ++i)
        if (Le16At(b, ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// The position of value i of a directory entry (inline when they fit its four bytes).
size_t TiffValue(const std::string& b, size_t entry, uint32_t i) {
    const uint16_t type = Le16At(b, entry + 2);
    const size_t size = type == 3 ? 2 : 4;
    const size_t start = Le32At(b, entry + 4) * size <= 4 ? entry + 8 : Le32At(b, entry + 8);
    return start + size * i;
}
uint32_t TiffGet(const std::string& b, size_t entry, uint32_t i) {
    const size_t at = TiffValue(b, entry, i);
    return Le16At(b, entry + 2) == 3 ? Le16At(b, at) : Le32At(b, at);
}
void TiffPut(std::string& b, size_t entry, uint32_t i, uint32_t v) {
    const size_t at = TiffValue(b, entry, i);
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
    if (Le16At(b, entry + 2) != 3) {
        b[at + 2] = char(v >> 16);
        b[at + 3] = char(v >> 24);
    }
}

// The file with count bytes from the middle of strip strip's data set to value (past a JPEG strip's
// scan header, in its coded data).
std::string SpoilStrip(std::string b, uint32_t strip, size_t count, char value) {
    const uint32_t offset = TiffGet(b, TiffEntry(b, 273), strip), size = TiffGet(b, TiffEntry(b, 279), strip);
    const size_t from = offset + size / 2;
    for (size_t i = 0; i < count && from + i < offset + size; ++i)
        b[from + i] = value;
    return b;
}

} // namespace

TEST(DamagedCodecTest, IntactFilesOfOtherProgramsReadWhole) {
    for (const char* name :
         {"tga_rgb24_rle.tga", "tga_rgba32.tga", "tga_rle_bottomup_pil.tga", "jpeg_baseline.jpg",
          "jpeg_progressive.jpg", "tiff_pal8.tif", "tiff_rgb.tif", "tiff_tiled.tif", "ico_multi.ico",
          "tiff_grey8.tif", "tiff_grey16.tif", "tiff_g4.tif", "tiff_jpeg.tif", "tiff_jpeg_ycbcr.tif"}) {
        SCOPED_TRACE(name);
        const std::string file(name);
        const TOutcome o = ReadByExtension(file.substr(file.rfind('.') + 1), Fixture(name));
        EXPECT_EQ(o.Error, "");
        EXPECT_EQ(o.Loss, "");
        EXPECT_GT(o.Width, 0);
    }
}

TEST(DamagedCodecTest, CutOrSpoiledFilesSayWhatWasLost) {
    const std::string rle = Fixture("tga_rgb24_rle.tga");
    const std::string raw = Fixture("tga_rgba32.tga");
    // 8 x 30, bottom row first, one run packet of 4 bytes per row.
    const std::string bottomUp = Fixture("tga_rle_bottomup_pil.tga");
    const std::string jpeg = Fixture("jpeg_baseline.jpg");
    const std::string progressive = Fixture("jpeg_progressive.jpg");
    const std::string tiff = Fixture("tiff_rgb.tif");
    // Height (bytes 14-15) one row more than the data gives, and far more than it could.
    std::string taller = rle;
    taller[14] = char(taller[14] + 1);
    std::string tallest = rle;
    tallest[14] = char(0xFF);
    tallest[15] = char(0x7F);
    // The data read from two bytes on (the ID length changed): a run-length packet runs past the picture's
    // last pixel, every pixel given (read, and the overrun noted, as the format's readers cut the packet).
    std::string shifted = rle;
    shifted[0] = 2;
    const TOutcome overrun = ReadByExtension("tga", shifted);
    EXPECT_EQ(overrun.Error + overrun.Loss, "");
    EXPECT_EQ(overrun.Note.rfind("the run-length data run on past the picture's last pixel", 0), 0u)
        << overrun.Note;
    const std::string jpegCut = "the file ends before its image data does: part of the picture is made up";
    struct TCase {
        const char* Name;
        const char* Ext;
        std::string Bytes;
        // The loss reported, or (with Error) the start of the refusal.
        std::string Expected;
        bool Error = false;
    } cases[] = {
        // The pattern is 13 x 5; its RLE data is packed runs across rows.
        {"rle tga one byte short", "tga", rle.substr(0, rle.size() - 1), "row 5 of 5 could not be read"},
        {"rle tga cut in half", "tga", rle.substr(0, 18 + (rle.size() - 18) / 2), "rows "},
        {"rle tga one row taller", "tga", taller, "row 6 of 6 could not be read"},
        {"rle tga far taller", "tga", tallest, "The TGA header declares far more pixels than its data holds",
         true},
        // The file's first rows are the picture's last: a cut loses the top rows.
        {"bottom-up rle tga cut after ten rows", "tga", bottomUp.substr(0, 18 + 10 * 4 + 2),
         "rows 1-20 of 30 could not be read"},
        {"raw tga cut after two rows", "tga", raw.substr(0, 18 + 13 * 4 * 2 + 7),
         "rows 3-5 of 5 could not be read"},
        {"raw tga without pixels", "tga", raw.substr(0, 18 + 13 * 4 - 1),
         "The TGA file ends before its pixel data", true},
        // The 64 x 32 baseline file's one scan starts at byte 271, the progressive file's ten at 227 to 588:
        // libjpeg makes up the rows (or the detail) after the cut.
        {"jpeg cut early in its scan", "jpg", jpeg.substr(0, 290), "rows "},
        {"jpeg cut late in its scan", "jpg", jpeg.substr(0, 350), "rows "},
        {"progressive jpeg cut in its first scan", "jpg", progressive.substr(0, 280), jpegCut},
        {"progressive jpeg cut in its seventh scan", "jpg", progressive.substr(0, 490), jpegCut},
        // Cut inside the table before a scan: libjpeg refuses the tables.
        {"progressive jpeg cut in a table", "jpg", progressive.substr(0, 320),
         "The JPEG image data is damaged", true},
        {"jpeg header cut", "jpg", jpeg.substr(0, 200), "The JPEG header is missing, cut short or damaged",
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TOutcome o = ReadByExtension(c.Ext, c.Bytes);
        if (c.Error) {
            EXPECT_EQ(o.Error.rfind(c.Expected, 0), 0u) << o.Error;
        } else {
            EXPECT_EQ(o.Error, "");
            EXPECT_EQ(o.Loss.rfind(c.Expected, 0), 0u) << o.Loss;
            EXPECT_GT(o.Width, 0);
        }
    }
    // The rows a bottom-up file gave are the picture's bottom ten, where the file put them.
    const TOutcome cut = ReadByExtension("tga", bottomUp.substr(0, 18 + 10 * 4 + 2));
    ASSERT_EQ(cut.Pixels.size(), size_t(8 * 30));
    EXPECT_EQ(cut.Pixels[29 * 8], (vell::test::TRGB{232, 23, 100}));
    EXPECT_EQ(cut.Pixels[20 * 8 + 7], (vell::test::TRGB{160, 95, 100}));
}

// TIFF files cut anywhere: refused saying why, read in part saying so, or (cut only in tag values the
// picture does not need) read with every pixel as the whole file has it. Never a different picture in
// silence.
TEST(DamagedCodecTest, CutTiffFilesAreNeverReadWrongInSilence) {
    for (const char* name : {"tiff_rgb.tif", "tiff_tiled.tif", "tiff_pal8.tif", "tiff_rgba.tif"}) {
        const std::string intact = Fixture(name);
        const TOutcome whole = ReadByExtension("tif", intact);
        for (size_t cut = 8; cut < intact.size(); cut += 7) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            const TOutcome o = ReadByExtension("tif", intact.substr(0, cut));
            if (!o.Error.empty()) {
                EXPECT_EQ(o.Error.rfind("The TIFF file", 0), 0u) << o.Error;
            } else if (o.Loss.empty()) {
                EXPECT_TRUE(o.Pixels == whole.Pixels);
            }
        }
    }
}

// libtiff drops a colour map it cannot read whole and would read the page as greys: refused instead.
TEST(DamagedCodecTest, TiffColourMapCutOrDamagedIsRefused) {
    const std::string intact = Fixture("tiff_pal8.tif");
    const size_t entry = TiffEntry(intact, 320);
    ASSERT_NE(entry, 0u);
    const uint32_t count = Le32At(intact, entry + 4), offset = Le32At(intact, entry + 8);
    ASSERT_EQ(count, 768u);
    std::string shortCount = intact;
    PutLe32At(shortCount, entry + 4, count - 3);
    std::string pastTheEnd = intact;
    PutLe32At(pastTheEnd, entry + 8, uint32_t(intact.size()) - 100);
    std::string cut = intact.substr(0, offset + 700);
    if (offset + 1536 < intact.size()) {
        // The map lies before the directory: the cut keeps the directory and loses the map's end.
        cut = intact;
        PutLe32At(cut, entry + 8, uint32_t(intact.size()) - 700);
    }
    for (const auto& [name, bytes] : {std::pair{"count short", shortCount},
                                      std::pair{"past the end", pastTheEnd}, std::pair{"cut", cut}}) {
        SCOPED_TRACE(name);
        const TOutcome o = ReadByExtension("tif", bytes);
        EXPECT_EQ(o.Error, "The TIFF file's colour table is cut short or damaged");
    }
}

// Pages that libtiff reads through its RGBA route (8- and 16-bit grey, JPEG in YCbCr), line by line
// (Group 4 fax) or strip by strip (JPEG in RGB): a strip it cannot decode, or decodes only by filling in,
// is a loss of its rows; a page of which nothing decodes is refused with libtiff's reason.
TEST(DamagedCodecTest, TiffStripsThatDoNotDecodeAreLostRows) {
    const std::string grey8 = Fixture("tiff_grey8.tif"), grey16 = Fixture("tiff_grey16.tif"),
                      g4 = Fixture("tiff_g4.tif"), jpeg = Fixture("tiff_jpeg.tif"),
                      ycbcr = Fixture("tiff_jpeg_ycbcr.tif");
    auto withValue = [](std::string b, uint16_t tag, uint32_t i, uint32_t v) {
        TiffPut(b, TiffEntry(b, tag), i, v);
        return b;
    };
    auto halfStrip = [&](const std::string& b, uint32_t strip) {
        return withValue(b, 279, strip, TiffGet(b, TiffEntry(b, 279), strip) / 2);
    };
    // The page without the entry of tag (the entries after it move up).
    auto withoutTag = [](std::string b, uint16_t tag) {
        const size_t ifd = Le32At(b, 4), entry = TiffEntry(b, tag);
        const uint16_t count = Le16At(b, ifd);
        b.erase(entry, 12);
        b.insert(ifd + 2 + 12 * (count - 1) + 4, 12, '\0');
        b[ifd] = char(count - 1);
        b[ifd + 1] = char((count - 1) >> 8);
        return b;
    };
    const std::string refused = "The TIFF file cannot be read (";
    struct TCase {
        const char* Name;
        std::string Bytes;
        std::string Expected;
        bool Error = false;
    } const cases[] = {
        // 64 x 32 in strips of 8 rows.
        {"grey of an unknown compression", withValue(grey8, 259, 0, 12345), refused, true},
        {"grey with its last strip's byte count halved", halfStrip(grey8, 3),
         "rows 25-32 of 32 could not be read"},
        {"grey 65535 wide over its 64 columns of data", withValue(grey8, 256, 0, 65535), refused, true},
        {"16-bit grey with its third strip spoiled", SpoilStrip(grey16, 2, 6, '\x55'),
         "rows 17-24 of 32 could not be read"},
        // One strip of 32 rows of fax codes.
        {"Group 4 with its strip's byte count halved", halfStrip(g4, 0), "rows "},
        {"Group 4 of an unknown compression", withValue(g4, 259, 0, 12345), refused, true},
        // Read as uncompressed rows, the fax codes are too few: libtiff sizes the strip by the picture,
        // and it runs into the directory.
        {"Group 4 without its Compression tag", withoutTag(g4, 259),
         "The TIFF file's picture size does not match", true},
        // Two strips of 16 rows, each a JPEG stream.
        {"JPEG in RGB with its second strip spoiled", SpoilStrip(jpeg, 1, 24, '\0'),
         "rows 17-32 of 32 could not be read"},
        {"JPEG in YCbCr with its first strip spoiled", SpoilStrip(ycbcr, 0, 24, '\0'),
         "rows 1-16 of 32 could not be read"},
        {"JPEG in YCbCr with its second strip cut short", halfStrip(ycbcr, 1),
         "rows 17-32 of 32 could not be read"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TOutcome o = ReadByExtension("tif", c.Bytes);
        if (c.Error) {
            EXPECT_EQ(o.Error.rfind(c.Expected, 0), 0u) << o.Error;
        } else {
            EXPECT_EQ(o.Error, "");
            EXPECT_EQ(o.Loss.rfind(c.Expected, 0), 0u) << o.Loss;
            EXPECT_EQ(o.Width, 64);
        }
    }
    // The rows before a lost strip are the file's own.
    const TOutcome whole = ReadByExtension("tif", grey8), lastHalved = ReadByExtension("tif", halfStrip(grey8, 3));
    ASSERT_EQ(lastHalved.Pixels.size(), whole.Pixels.size());
    EXPECT_TRUE(std::equal(whole.Pixels.begin(), whole.Pixels.begin() + 24 * 64, lastHalved.Pixels.begin()));
    // An uncompressed strip whose byte count alone is wrong while its rows are all in the file: libtiff
    // takes the count from the picture's size, and the picture is whole.
    const TOutcome secondHalved = ReadByExtension("tif", halfStrip(grey8, 1));
    EXPECT_EQ(secondHalved.Error, "");
    EXPECT_EQ(secondHalved.Loss, "");
    EXPECT_TRUE(secondHalved.Pixels == whole.Pixels);
}

// Data libjpeg itself calls corrupt is a loss naming its words, and so are stray bytes among the header's
// segments.
TEST(DamagedCodecTest, CorruptJpegDataIsALossButStrayBytesAreNot) {
    const std::string jpeg = Fixture("jpeg_baseline.jpg"), progressive = Fixture("jpeg_progressive.jpg");
    // The 64 x 32 baseline file's one scan starts at byte 271 and runs to its end; the CMYK file's (with
    // an Adobe marker) at byte 289.
    const std::string cmyk = Fixture("jpeg_cmyk.jpg");
    auto spoil = [](std::string b, size_t at, const std::string& with) { return b.replace(at, with.size(), with); };
    auto stray = [](const std::string& b, const char* marker) {
        const size_t at = b.find(marker, 2);
        return b.substr(0, at) + std::string("\0\0\0", 3) + b.substr(at);
    };
    const std::string damaged = "the image data is damaged";
    const std::string header = "a segment of the header is damaged";
    struct TCase {
        const char* Name;
        std::string Bytes;
        // The start of the loss; "" for a file that reads whole.
        std::string Loss;
    } const cases[] = {
        // Zeros decode as codes too: the decoder ends the scan short of its data (libjpeg says "extraneous
        // bytes before marker"), so where the damage starts is not known.
        {"part of the scan zeroed", spoil(jpeg, 300, std::string(40, '\0')),
         damaged + " (Corrupt JPEG data: "},
        {"a bad Huffman code", spoil(jpeg, 320, std::string("\xFF\x00\xFF\x00\xFF\x00\xFF\x00", 8)),
         damaged + " from row "},
        {"a marker inside the scan", spoil(jpeg, 330, std::string("\xFF\xD3", 2)), damaged + " from row "},
        {"a progressive scan zeroed", spoil(progressive, 240, std::string(60, '\0')), damaged + " ("},
        // One rule for every colour space.
        {"a CMYK scan zeroed", spoil(cmyk, 300, std::string(40, '\0')), damaged},
        {"a bad Huffman code in a CMYK scan",
         spoil(cmyk, 320, std::string("\xFF\x00\xFF\x00\xFF\x00\xFF\x00", 8)), damaged},
        {"a marker inside a CMYK scan", spoil(cmyk, 330, std::string("\xFF\xD3", 2)), damaged},
        // Stray bytes among the header's segments: a segment's length and content disagree.
        {"stray bytes before the frame header", stray(jpeg, "\xFF\xC0"), header},
        {"stray bytes before the scan", stray(jpeg, "\xFF\xDA"), header},
        {"stray bytes before a progressive scan", stray(progressive, "\xFF\xDA"), header},
    };
    const TOutcome whole = ReadByExtension("jpg", jpeg), wholeProgressive = ReadByExtension("jpg", progressive);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TOutcome o = ReadByExtension("jpg", c.Bytes);
        EXPECT_EQ(o.Error, "");
        EXPECT_EQ(o.Width, 64);
        if (c.Loss.empty()) {
            EXPECT_EQ(o.Loss, "");
            EXPECT_TRUE(o.Pixels == whole.Pixels || o.Pixels == wholeProgressive.Pixels);
        } else {
            EXPECT_EQ(o.Loss.rfind(c.Loss, 0), 0u) << o.Loss;
        }
    }
}

// A picture in one large compressed strip is decoded a line at a time: whole, it reads as the same
// picture in many strips; cut, the rows before the cut are kept and the rest named.
TEST(DamagedCodecTest, OneLargeStripIsReadByLinesAndCutWhereItEnds) {
    if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp (Debian package libtiff-tools) is not installed";
    TempDir dir;
    // 2400 x 2400 RGB: a strip of 16.5 MiB, past the size read whole.
    constexpr int32_t side = 2400;
    TDIBSurface picture;
    picture.SetSwappable(false);
    picture.SetSize(side, side, 24);
    for (int32_t y = 0; y < side; ++y) {
        uint8_t* row = picture.GetScanLine(y);
        for (int32_t x = 0; x < side; ++x) {
            row[3 * x] = uint8_t(x * 7 + y);
            row[3 * x + 1] = uint8_t(y * 3);
            row[3 * x + 2] = uint8_t(x ^ y);
        }
    }
    const std::string strips = dir.File("strips.tif"), one = dir.File("one.tif");
    {
        TFileStream out(strips, fmCreate);
        picture.SaveTIFF(out, nullptr, -1);
    }
    int status = 0;
    RunCommand("tiffcp -m 0 -c lzw -r " + std::to_string(side) + " '" + strips + "' '" + one + "'", &status);
    ASSERT_EQ(status, 0);
    // Loads a file as Open does; rows compared as bytes (the picture is too large to compare pixel by pixel).
    struct TLoaded {
        TDIBSurface Surface;
        std::string Loss, Error;
    };
    auto load = [&dir](const std::string& bytes, TLoaded& loaded) {
        const std::string path = dir.File("load.tif");
        WriteFileBytes(path, bytes);
        loaded.Surface.SetSwappable(false);
        int32_t key = 0;
        bool wasAlpha32 = false;
        TSaveOption options;
        try {
            loaded.Surface.LoadFromFileEx(path, key, true, true, wasAlpha32, options);
            loaded.Loss = options.ReadLoss;
        } catch (const EInvalidGraphic& e) {
            loaded.Error = e.what();
        }
    };
    auto sameRows = [](TDIBSurface& a, TDIBSurface& b, int32_t rows) {
        if (a.Width != b.Width || a.Height != b.Height || a.BitCount != b.BitCount) return false;
        for (int32_t y = 0; y < rows; ++y)
            if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), size_t(a.Width) * 3) != 0) return false;
        return true;
    };
    const std::string bytes = ReadFileBytes(one);
    TLoaded many, whole, part;
    load(ReadFileBytes(strips), many);
    load(bytes, whole);
    EXPECT_EQ(whole.Error, "");
    EXPECT_EQ(whole.Loss, "");
    EXPECT_TRUE(sameRows(whole.Surface, many.Surface, side));
    // The strip's data lies before the directory tiffcp writes at the end: its byte count is cut to 60%.
    std::string cut = bytes;
    const size_t entry = TiffEntry(cut, 279);
    TiffPut(cut, entry, 0, TiffGet(cut, entry, 0) * 3 / 5);
    load(cut, part);
    EXPECT_EQ(part.Error, "");
    EXPECT_EQ(part.Loss.rfind("rows ", 0), 0u) << part.Loss;
    EXPECT_NE(part.Loss.find(" of 2400 could not be read"), std::string::npos) << part.Loss;
    const int32_t firstLost = std::atoi(part.Loss.c_str() + 5) - 1;
    EXPECT_GT(firstLost, side / 3);
    EXPECT_TRUE(sameRows(part.Surface, whole.Surface, firstLost));
}
