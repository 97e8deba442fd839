/*
 * Checks how TDIB loads and saves BMP data, and how it turns pictures grey, inverts them and
 * samples indexed ones. Input comes from fixture files or from MakeBmp, which assembles a file as
 * a string whose fields Put32 can then alter at fixed offsets; LoadBytes and SaveBytes carry such
 * strings through memory streams. Results are compared as colours through ColourAt where the pixel
 * layout may differ, and as raw values through RawRows where it must not. BMP rows lie bottom-up
 * unless the height is negative, while GetPixel counts from the top, so expected rows usually
 * stand in the reverse order of the bytes.
 */
#include "raster/DIB.h"
#include "raster/DIBBmp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/GreyLevel.h"
#include "raster/RowSplit.h"
#include "raster/SwapStream.h"
#include "tests/support/TestSupport.h"

using namespace vell;

namespace {

// Channels are ints so that a failed comparison prints numbers; uint8_t values would go to the
// stream as characters.
struct TRGB {
    int R, G, B;
    bool operator==(const TRGB&) const = default;
};

// GoogleTest finds this operator when it prints a failed EXPECT_EQ, so the colours appear as
// (r,g,b) instead of a byte dump.
std::ostream& operator<<(std::ostream& os, const TRGB& c) {
    return os << "(" << c.R << "," << c.G << "," << c.B << ")";
}

// Brings a pixel of whatever depth to 8-bit channels: up to 8 bits the value is an index into the
// image's own table, 24 bits are split as $RRGGBB, and the rest is unpacked with the current
// channel masks. A fourth byte is left out of the result, so alpha needs a check of its own.
TRGB ColourAt(TDIB& dib, int32_t x, int32_t y) {
    const uint32_t v = dib.GetPixel(x, y);
    if (dib.BitCount <= 8) {
        const TRGBQuad& q = dib.ImageColorTable()[v];
        return {q.rgbRed, q.rgbGreen, q.rgbBlue};
    }
    if (dib.BitCount == 24) return {int(v >> 16) & 255, int(v >> 8) & 255, int(v) & 255};
    uint8_t r, g, b;
    UnpackDIBPixel(dib.NowPixelFormat, v, r, g, b);
    return {r, g, b};
}

// Takes the whole stream from its start, and copies it, so the result outlives the stream that
// SaveBytes destroys on return.
std::string Bytes(TMemoryStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.GetSize()));
}

// The bytes go in with their length, so embedded zeros are kept and an empty string gives a stream
// of size 0.
void LoadBytes(TDIB& dib, const std::string& bytes) {
    TReadOnlyMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    dib.LoadFromStream(stream);
}

// Each call saves afresh into a new stream, which lets a test compare the output before and after
// a change to the same surface.
std::string SaveBytes(TDIB& dib) {
    TMemoryStream stream;
    dib.SaveToStream(stream);
    return Bytes(stream);
}

// Writes the low byte first, as BMP fields are stored, over bytes that already exist. The string
// does not grow: at() throws when the offset is past its end, so a wrong offset shows up as an
// exception.
void Put16(std::string& s, size_t at, uint16_t v) {
    s.at(at) = char(v & 255);
    s.at(at + 1) = char(v >> 8);
}
// Same order for four bytes: 0x12345678 becomes 78 56 34 12. Negative sizes are passed converted
// to uint32_t, which keeps their two's complement bits.
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s.at(at + i) = char((v >> (8 * i)) & 255);
}
// Reads the highest byte first and shifts it up. The cast to uint8_t matters where char is signed:
// a byte of 0x80 would otherwise widen to 0xFFFFFF80 and overwrite the bytes gathered before it.
// Indexing is unchecked, so at + 3 must lie inside the string.
uint32_t Get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(s[at + i]);
    return v;
}

// A BMP file built byte by byte: file header, a header of headerSize bytes (40, 108 or 124 with
// the masks inside; 40 with bit fields puts them after it), the table, the pixels.
std::string MakeBmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                    const std::string& pixels, const std::vector<uint32_t>& table = {},
                    const std::vector<uint32_t>& masks = {}, uint32_t headerSize = 40) {
    // Fields not set below stay 0. The header needs at least 36 bytes for the writes that follow,
    // or Put32 throws.
    std::string info(headerSize, '\0');
    Put32(info, 0, headerSize);
    Put32(info, 4, uint32_t(width));
    // A negative height is stored as it is and marks the rows as top-down.
    Put32(info, 8, uint32_t(height));
    Put16(info, 12, 1);
    Put16(info, 14, bits);
    Put32(info, 16, compression);
    // The size of the pixel data as given; RLE loading depends on it, and one case further down
    // sets it to 0 to get an error.
    Put32(info, 20, uint32_t(pixels.size()));
    // Count of table entries. With an empty table this is 0, which for indexed depths means a full
    // table in the format, so tests of short tables must pass the entries they want counted.
    Put32(info, 32, uint32_t(table.size()));
    std::string extra;
    for (size_t i = 0; i < masks.size(); ++i) {
        // Inside a larger header red, green, blue and alpha masks sit at 40, 44, 48 and 52, so
        // four of them need at least 56 bytes. After a 40-byte header they go into extra, ahead of
        // the colour table.
        if (headerSize > 40) {
            Put32(info, 40 + 4 * i, masks[i]);
        } else {
            extra.append(4, '\0');
            Put32(extra, extra.size() - 4, masks[i]);
        }
    }
    for (uint32_t entry : table) {
        extra.append(4, '\0');
        Put32(extra, extra.size() - 4, entry); // $00RRGGBB is the B, G, R, 0 byte order
    }
    std::string file(14, '\0');
    file[0] = 'B';
    file[1] = 'M';
    // Total size and pixel offset are derived from the parts, so an unpatched file is consistent.
    // With a 40-byte header, three masks and no table, the pixels start at 14 + 40 + 12 = 66.
    Put32(file, 2, uint32_t(14 + info.size() + extra.size() + pixels.size()));
    Put32(file, 10, uint32_t(14 + info.size() + extra.size()));
    return file + info + extra + pixels;
}

// Takes ints so that values above 127 can be written without a narrowing error, and builds by
// push_back so that zero bytes do not end the string, as they would in a plain literal.
std::string Hex(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s.push_back(char(b));
    return s;
}

// Rows (top first) of raw pixel values.
std::vector<std::vector<uint32_t>> RawRows(TDIB& dib) {
    // Sized by the height first, so comparing two results also compares the dimensions, and an
    // empty surface gives no rows.
    std::vector<std::vector<uint32_t>> rows(dib.Height);
    for (int32_t y = 0; y < dib.Height; ++y)
        for (int32_t x = 0; x < dib.Width; ++x)
            rows[y].push_back(dib.GetPixel(x, y));
    return rows;
}

// Which formula in Expected describes the fixture's picture.
enum TPicture { Mono, Pattern, Greys };

// One fixture file with the depth and size it must load as, and the picture it must show.
struct TFixtureCase {
    const char* File;
    int32_t Bits;
    int32_t Width, Height;
    TPicture Picture;
    TRGB Full; // what 255 reads back as in each channel
};

// Computes the colour from the position alone, so the loader is checked against a formula and not
// against another decode. Mono and Pattern use blocks three pixels wide that shift with each row;
// in Pattern the bits of k switch red, green and blue, so (3, 0) has k = 1 and is pure red. Greys
// climbs by 8 per four pixels and by 48 per row, up to (5 + 24) * 8 = 232 at (23, 4), which still
// fits a byte.
TRGB Expected(const TFixtureCase& c, int x, int y) {
    switch (c.Picture) {
    case Mono:
        return ((x / 3) + y) % 2 ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
    case Greys: {
        const int v = ((x / 4) + 6 * y) * 8;
        return {v, v, v};
    }
    default: {
        const int k = ((x / 3) + y) % 8;
        return {k & 1 ? c.Full.R : 0, k & 2 ? c.Full.G : 0, k & 4 ? c.Full.B : 0};
    }
    }
}

} // namespace

TEST(BmpCodec, FixturesFromAnotherWriterLoadAndRoundTrip) {
    // Full intensity must come back as 255 at 16 bits too, where 31 of 31 or 63 of 63 is widened.
    const TRGB full{255, 255, 255};
    const TFixtureCase cases[] = {
        {"bmp_mono1.bmp", 1, 13, 5, Mono, full},
        {"bmp_core1.bmp", 1, 13, 5, Mono, full},
        {"bmp_pal4.bmp", 4, 13, 5, Pattern, full},
        {"bmp_rle8.bmp", 8, 24, 5, Greys, full},
        {"bmp_rgb555.bmp", 16, 13, 5, Pattern, full},
        {"bmp_rgb565.bmp", 16, 13, 5, Pattern, full},
        {"bmp_rgb24.bmp", 24, 13, 5, Pattern, full},
        {"bmp_argb32.bmp", 32, 13, 5, Pattern, full},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TDIB dib;
        dib.LoadFromFile(test::FixturePath(VELL_FIXTURES, c.File));
        // Depth and size are asserted before the loops, because a wrong size would make the pixel
        // reads below meaningless.
        ASSERT_EQ(dib.BitCount, c.Bits);
        ASSERT_EQ(dib.Width, c.Width);
        ASSERT_EQ(dib.Height, c.Height);
        for (int y = 0; y < c.Height; ++y)
            for (int x = 0; x < c.Width; ++x)
                ASSERT_EQ(ColourAt(dib, x, y), Expected(c, x, y)) << x << "," << y;

        // The second half saves what was loaded and loads it again.
        TDIB again;
        LoadBytes(again, SaveBytes(dib));
        EXPECT_EQ(again.BitCount, dib.BitCount);
        // Equal raw values alone would not show a 5-6-5 picture that came back as 5-5-5, so the
        // masks are compared as well.
        EXPECT_TRUE(again.NowPixelFormat.SameMasks(dib.NowPixelFormat));
        EXPECT_EQ(RawRows(again), RawRows(dib));
        for (int i = 0; i < again.ColorCount(); ++i)
            EXPECT_EQ(again.ImageColorTable()[i], dib.ImageColorTable()[i]) << i;
    }
}

TEST(BmpCodec, AlphaByteOf32BitFileStaysInThePixel) {
    TDIB dib;
    dib.LoadFromFile(test::FixturePath(VELL_FIXTURES, "bmp_argb32.bmp"));
    // The fixture's alpha follows x * 20 + y * 7 modulo 256: at (12, 4) that is 268, stored as 12.
    // The formula gives many different bytes, so a constant or shifted alpha would not pass.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x)
            EXPECT_EQ(dib.GetPixel(x, y) >> 24, uint32_t((x * 20 + y * 7) % 256));
}

// Loaded with alpha, a bitmap that reads as 32 bits goes row by row into 24-bit pixels and the alpha plane:
// the same picture and plane as the 32-bit read split afterwards, for every layout and row order.
TEST(BmpCodec, AlphaReadByRowsEqualsTheSplitOfTheThirtyTwoBitRead) {
    const std::string argb = test::ReadFileBytes(test::FixturePath(VELL_FIXTURES, "bmp_argb32.bmp"));
    std::string topDown = argb;
    // Offset 22 is the height (14 + 8). Negating it without moving the rows turns the picture
    // upside down, which does no harm here: both ways of loading get the same bytes.
    Put32(topDown, 22, uint32_t(-int32_t(Get32(argb, 22))));
    std::string pixels32, pixels4444;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // Stored as blue, green, red and the fourth byte, which is 0 across row 1 and differs
            // from pixel to pixel elsewhere.
            pixels32 += {char(10 * x), char(20 * y), char(x + y), char(y == 1 ? 0 : 40 * x + y)};
            // Alpha, red, green and blue from the top nibble down, matching the masks in the last
            // case. The largest values are 12, 10, 6 and 15, so no channel spills into its
            // neighbour.
            const uint16_t w = uint16_t(((x * 3) << 12) | ((y * 5) << 8) | ((x + y) << 4) | (15 - x));
            pixels4444 += {char(w & 255), char(w >> 8)};
        }
    std::string packed4444;
    // Five 16-bit pixels take 10 bytes, and BMP rows end on a multiple of 4, hence two bytes of
    // padding per row.
    for (int y = 0; y < 3; ++y)
        packed4444 += pixels4444.substr(size_t(y) * 10, 10) + std::string(2, '\0');
    std::string zeroAlpha = pixels32;
    // Clears each pixel's fourth byte. Even then both surfaces must end up with an alpha plane, as
    // the assert on AlphaPlane below demands.
    for (size_t i = 3; i < zeroAlpha.size(); i += 4)
        zeroAlpha[i] = 0;
    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"a V5 file with an alpha mask", argb},
        {"the same, top-down", topDown},
        {"plain 32 bits", MakeBmp(5, 3, 32, 0, pixels32)},
        {"plain 32 bits, fourth bytes all 0", MakeBmp(5, 3, 32, 0, zeroAlpha)},
        {"4-4-4-4 bit fields", MakeBmp(5, 3, 16, 3, packed4444, {}, {0x0F00, 0x00F0, 0x000F, 0xF000}, 56)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDIBSurface split, reference;
        split.SetSwappable(false);
        reference.SetSwappable(false);
        TReadOnlyMemoryStream in(c.Bytes.data(), int64_t(c.Bytes.size()));
        // A true result means that the picture was split into colour and alpha.
        ASSERT_TRUE(LoadBmpWithAlpha(split, in, true));
        LoadBytes(reference, c.Bytes);
        // Guards the reference: SplitAlpha32 is to start from the 32-bit read, so a layout that
        // loads at another depth would make the comparison pointless.
        ASSERT_EQ(reference.BitCount, 32);
        SplitAlpha32(reference);
        ASSERT_EQ(split.BitCount, 24);
        ASSERT_TRUE(split.AlphaPlane && reference.AlphaPlane);
        EXPECT_EQ(RawRows(split), RawRows(reference));
        // The planes are compared apart from the colours, since a 24-bit pixel no longer carries
        // its alpha.
        EXPECT_EQ(RawRows(*split.AlphaPlane), RawRows(*reference.AlphaPlane));
    }
    // Other depths keep their pixels and get no plane.
    TDIBSurface plain;
    // 5 pixels of 3 bytes make 15, padded to 16; three rows need 48 bytes.
    const std::string bytes = MakeBmp(5, 3, 24, 0, std::string(48, '\x40'));
    TReadOnlyMemoryStream in(bytes.data(), int64_t(bytes.size()));
    EXPECT_FALSE(LoadBmpWithAlpha(plain, in, true));
    EXPECT_EQ(plain.BitCount, 24);
    EXPECT_FALSE(plain.AlphaPlane);
}

// Indexes past a short colour table are named, whether the bitmap is a file, a clipboard block or RLE
// data; a table of every index used is no loss, however short.
TEST(BmpCodec, IndexesPastAShortColourTableAreNamed) {
    const std::string lacks = "pixels use colours the file's palette lacks";
    // Two rows that use indexes 0 to 3, so four entries are just enough and three are one too few.
    const std::string rows8 = std::string{0, 1, 2, 3, 3, 2, 1, 0};
    // The length is given because the codes contain zeros. They read: two 1s, two 3s, end of line,
    // four 0s, end of bitmap. The highest index is 3, so a table of two entries lacks it.
    const std::string rle8 = std::string("\x02\x01\x02\x03\x00\x00\x04\x00\x00\x01", 10);
    // In the 1-bit cases 0x81 sets the first and the last of eight pixels, which needs entry 1,
    // while a byte of 0 uses entry 0 and so loses nothing with a single entry.
    const struct {
        const char* Name;
        std::string Bytes;
        std::string Loss;
    } cases[] = {
        {"8 bits, 4 entries", MakeBmp(4, 2, 8, 0, rows8, {1, 2, 3, 4}), ""},
        {"8 bits, 3 entries", MakeBmp(4, 2, 8, 0, rows8, {1, 2, 3}), lacks},
        {"1 bit, 1 entry", MakeBmp(8, 1, 1, 0, std::string("\x81\0\0\0", 4), {7}), lacks},
        {"1 bit, 1 entry, index 1 unused", MakeBmp(8, 1, 1, 0, std::string(4, '\0'), {7}), ""},
        {"RLE8, 4 entries", MakeBmp(4, 2, 8, 1, rle8, {1, 2, 3, 4}), ""},
        {"RLE8, 2 entries", MakeBmp(4, 2, 8, 1, rle8, {1, 2}), lacks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDIB dib;
        // A load must replace the old text even when nothing is lost; otherwise the cases that
        // expect an empty string would report an earlier picture's loss.
        dib.LoadLoss = "left from before";
        LoadBytes(dib, c.Bytes);
        EXPECT_EQ(dib.LoadLoss, c.Loss);
        // A clipboard block is the file without its 14-byte header, and so without the pixel
        // offset. The table's length has to come from the info header alone, yet the loss must be
        // the same.
        const std::string block = c.Bytes.substr(14);
        TDIB pasted;
        pasted.LoadFromClipboardFormat(TDIB::CF_DIB, block.data(), int64_t(block.size()));
        EXPECT_EQ(pasted.LoadLoss, c.Loss);
        EXPECT_EQ(pasted.Width, dib.Width);
    }
}

// The pixels start at the file header's offset. One inside the headers is refused (the pixels would be
// read from the headers); a colour table that runs into the pixels ends there, and pixels that use what
// it then lacks are named.
TEST(BmpCodec, PixelOffsetInsideTheHeadersIsRefusedAndOneInsideTheTableEndsIt) {
    // Takes the string by value, so the original stays usable for the next case.
    auto patched = [](std::string s, size_t at, uint32_t v) {
        Put32(s, at, v);
        return s;
    };
    const std::string rows8 = std::string{0, 1, 2, 3, 3, 2, 1, 0};
    // The four entries end at 54 + 16 = 70, where the pixels begin.
    const std::string good = MakeBmp(4, 2, 8, BI_RGB, rows8, {0x010101, 0x020202, 0x030303, 0x040404});
    // The masks after the header take bytes 54 to 65, so an offset of 58 falls between them, and
    // the header part ends at 66.
    const std::string masked =
        MakeBmp(1, 1, 32, BI_BITFIELDS, std::string(4, '\x7F'), {}, {0xFF0000, 0xFF00, 0xFF});
    for (const auto& [name, file, error] : {
             std::tuple{"offset 1", patched(good, 10, 1), "points into the bitmap header, which ends at 54"},
             std::tuple{"offset inside the header", patched(good, 10, 30), "points into the bitmap header"},
             std::tuple{"offset inside the masks after the header", patched(masked, 10, 58),
                        "points into the bitmap header, which ends at 66"},
         }) {
        SCOPED_TRACE(name);
        TDIB dib;
        try {
            LoadBytes(dib, file);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << e.what();
        }
    }
    // A colour count past the entries written, the offset right: what other writers leave.
    TDIB dib;
    // Offset 46 is the count of colours (14 + 32). It claims 256, but the pixel offset of 70
    // leaves room for four, and those four are all that the pixels use.
    LoadBytes(dib, patched(good, 46, 256));
    EXPECT_EQ(dib.LoadLoss, "");
    // The bottom row comes first in the file, so the top row is the second one, 3 2 1 0.
    EXPECT_EQ(dib.GetPixel(0, 0), 3u);
    EXPECT_EQ(dib.ColorTable[3], MakeRGBQuad(4, 4, 4));
    // The offset two entries into the table: the pixels begin with entries 2 and 3 (indexes 3 and 4).
    LoadBytes(dib, patched(good, 10, 54 + 8));
    // Entries 0 and 1 are all that is left of the table. The bottom row is then 3 3 3 0 and the
    // top row 4 4 4 0, taken from the bytes of entries 2 and 3.
    EXPECT_EQ(dib.LoadLoss, "pixels use colours the file's palette lacks");
    EXPECT_EQ(dib.GetPixel(0, 1), 3u);
    EXPECT_EQ(dib.GetPixel(0, 0), 4u);
}

TEST(BmpCodec, UnchangedRleImageIsSavedAsRead) {
    const std::string file = test::ReadFileBytes(test::FixturePath(VELL_FIXTURES, "bmp_rle8.bmp"));
    // Offset 10 holds where the pixel data starts, and 34 (14 + 20) their size in bytes.
    const uint32_t offset = Get32(file, 10), rleSize = Get32(file, 34);
    TDIB dib;
    LoadBytes(dib, file);
    // Loading keeps the codes as they are, which is why the save below can give back the same
    // bytes.
    EXPECT_TRUE(dib.Image().Compressed);
    const std::string saved = SaveBytes(dib);
    EXPECT_EQ(Get32(saved, 30), BI_RLE8);
    EXPECT_EQ(Get32(saved, 34), rleSize);
    EXPECT_EQ(saved.substr(Get32(saved, 10)), file.substr(offset, rleSize));
    // A full table of 256 entries is written, 1024 bytes, between the 40-byte header and the
    // codes.
    EXPECT_EQ(saved.size(), 14 + 40 + 1024 + rleSize);

    // Reading pixels decodes a private copy; writing one makes the next save uncompressed.
    TDIB shared;
    // Made before the pixel is written, so both surfaces start from the same compressed image.
    shared.Assign(&dib);
    EXPECT_EQ(ColourAt(dib, 23, 4), (TRGB{232, 232, 232})); // grey (5 + 24) x 8
    dib.SetPixel(0, 0, 1);
    EXPECT_EQ(Get32(SaveBytes(dib), 30), BI_RGB);
    // The write to dib must not reach the surface that was assigned from it: shared still saves
    // its codes.
    EXPECT_EQ(Get32(SaveBytes(shared), 30), BI_RLE8);
}

TEST(BmpCodec, RleCodesWithDeltasEndOfLineAndAbsoluteRuns) {
    // RLE8, 6 x 3: two 5s; delta (3, 1); one 7; end of line; absolute 1 2 3 (padded); end.
    const std::string rle8 = Hex({2, 5, 0, 2, 3, 1, 1, 7, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1});
    TDIB dib;
    LoadBytes(dib, MakeBmp(6, 3, 8, BI_RLE8, rle8, std::vector<uint32_t>(256, 0)));
    using Rows = std::vector<std::vector<uint32_t>>;
    // The two 5s leave x at 2 in the bottom row; the delta moves to x = 5 one row up, where the 7
    // lands; after the end of line the absolute run fills the top row from x = 0. Pixels that were
    // skipped read as 0.
    EXPECT_EQ(RawRows(dib), (Rows{{1, 2, 3, 0, 0, 0}, {0, 0, 0, 0, 0, 7}, {5, 5, 0, 0, 0, 0}}));

    // RLE4, 7 x 3: five pixels alternating 1 and 2; end of line; delta (2, 1); absolute 3..7
    // from three bytes plus padding; end. Saved unchanged it stays RLE4.
    const std::string rle4 = Hex({5, 0x12, 0, 0, 0, 2, 2, 1, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1});
    const std::string file = MakeBmp(7, 3, 4, BI_RLE4, rle4, std::vector<uint32_t>(16, 0));
    TDIB four;
    LoadBytes(four, file);
    const std::string saved = SaveBytes(four);
    EXPECT_EQ(Get32(saved, 30), BI_RLE4);
    EXPECT_EQ(saved.substr(Get32(saved, 10)), rle4);
    // The end of line leads to the middle row, and the delta (2, 1) goes on to x = 2 in the top
    // row, so 3 to 7 fill columns 2 to 6 and the middle row stays 0.
    EXPECT_EQ(RawRows(four), (Rows{{0, 0, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0}, {1, 2, 1, 2, 1, 0, 0}}));
}

TEST(BmpCodec, RlePixelsPastTheWidthAreDropped) {
    // Runs that reach into the row padding or beyond, and a delta past the width, as other
    // writers make them: the pixels inside the row are kept, the rest is dropped.
    using Rows = std::vector<std::vector<uint32_t>>;
    // Three 8-bit pixels are padded to 4 bytes, so a run of 4 ends inside the padding and one of
    // 255 would cross many rows. Five 4-bit pixels are padded to eight, so a run of 8 just fills
    // the row's memory, of which 1 2 1 2 1 is picture. Each case then writes the next row, which
    // would be out of place if the surplus had moved the position upwards.
    const struct {
        const char* Name;
        int32_t Width;
        uint16_t Bits;
        std::string Codes;
        Rows Expected; // top row first
    } cases[] = {
        // clang-format off
        {"run into the padding", 3, 8, Hex({4, 5, 0, 0, 2, 6, 0, 1}), {{6, 6, 0}, {5, 5, 5}}},
        {"run far past the row", 3, 8, Hex({255, 5, 0, 0, 1, 6, 0, 1}), {{6, 0, 0}, {5, 5, 5}}},
        {"absolute run into the padding", 3, 8, Hex({0, 4, 1, 2, 3, 4, 0, 0, 1, 7, 0, 1}),
         {{7, 0, 0}, {1, 2, 3}}},
        {"delta past the row, then a run", 3, 8, Hex({0, 2, 9, 0, 2, 5, 0, 0, 1, 6, 0, 1}),
         {{6, 0, 0}, {0, 0, 0}}},
        {"RLE4 run into the padding", 5, 4, Hex({8, 0x12, 0, 0, 0, 7, 0x34, 0x56, 0x78, 0x90, 0, 1}),
         {{3, 4, 5, 6, 7}, {1, 2, 1, 2, 1}}},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDIB dib;
        LoadBytes(dib, MakeBmp(c.Width, 2, c.Bits, c.Bits == 8 ? BI_RLE8 : BI_RLE4, c.Codes,
                               std::vector<uint32_t>(size_t(1) << c.Bits, 0)));
        EXPECT_EQ(RawRows(dib), c.Expected);
    }
}

// RLE data that stops before the picture ends, with no end-of-bitmap code, is named by the rows it never
// reached (the top ones: the codes fill from the bottom), whether every size is consistent, the data stop
// inside a code, or the file itself is cut short (Cut bytes gone from its end, its sizes as written); data
// that covers every row or ends with its code is whole, and codes above the top row are ignored and told
// as a note beside the whole picture.
TEST(BmpCodec, RleDataThatStopsShortNamesTheRowsLost) {
    const std::string surplus =
        "the RLE data runs on above the picture's top row: what lies there was ignored";
    // Rows are numbered from the top, and a partly filled row counts as lost: after 4 1 0 0 2 5
    // the middle row has two of its four pixels, so rows 1-2 are named. The delta (0, 1) after a
    // full bottom row arrives at x = 4 of the middle row, which is its end, so just row 1 is
    // missing. The delta (0, 2) from the middle row lands above the top one, so the run after it
    // is surplus.
    const struct {
        const char* Name;
        uint16_t Bits;
        std::string Codes;
        std::string Loss;
        size_t Cut = 0;
        // Told beside a whole picture (a note, no loss).
        std::string Note = {};
    } cases[] = {
        {"after the bottom row's end of line", 8, Hex({4, 1, 0, 0}), "rows 1-2 of 3 could not be read"},
        {"inside the middle row", 8, Hex({4, 1, 0, 0, 2, 5}), "rows 1-2 of 3 could not be read"},
        {"inside the top row", 8, Hex({4, 1, 0, 0, 4, 2, 0, 0, 1, 3}), "row 1 of 3 could not be read"},
        {"after a delta into the top row", 8, Hex({4, 1, 0, 2, 0, 1}), "row 1 of 3 could not be read"},
        {"RLE4 after the bottom row", 4, Hex({4, 0x12, 0, 0}), "rows 1-2 of 3 could not be read"},
        {"with the top row full", 8, Hex({4, 1, 0, 0, 4, 2, 0, 0, 4, 3}), ""},
        {"after the top row's end of line", 8, Hex({4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0}), ""},
        {"with its end code", 8, Hex({4, 1, 0, 1}), ""},
        {"inside an absolute run", 8, Hex({4, 1, 0, 0, 0, 4, 1, 2}), "rows 1-2 of 3 could not be read"},
        {"inside a delta", 8, Hex({4, 1, 0, 0, 0, 2, 1, 0}).substr(0, 7), "rows 1-2 of 3 could not be read"},
        {"the file cut before its end code", 8, Hex({4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1}), "", 2},
        {"the file cut in the middle row", 8, Hex({4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1}),
         "rows 1-2 of 3 could not be read", 7},
        {"the file cut inside an absolute run", 8, Hex({4, 1, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1}),
         "rows 1-2 of 3 could not be read", 4},
        {"rows past the top row, then its end code", 8,
         Hex({4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 0, 0, 0, 0, 0, 1}), ""},
        {"a run past the top row", 8, Hex({4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 4, 9, 0, 1}), "", 0, surplus},
        {"a delta past the top row, then a run", 8, Hex({4, 1, 0, 0, 0, 2, 0, 2, 1, 1, 0, 1}), "", 0,
         surplus},
        {"RLE4 run past the top row", 4, Hex({4, 0x12, 0, 0, 4, 0x12, 0, 0, 4, 0x12, 0, 0, 2, 0x12, 0, 1}),
         "", 0, surplus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string file = MakeBmp(4, 3, c.Bits, c.Bits == 8 ? BI_RLE8 : BI_RLE4, c.Codes,
                                   std::vector<uint32_t>(size_t(1) << c.Bits, 0));
        // Cutting after MakeBmp leaves the header sizes too large on purpose. Of twelve code bytes
        // a Cut of 7 keeps five, 4 1 0 0 4, which ends halfway through a code in the middle row.
        file.resize(file.size() - c.Cut);
        TDIB dib;
        LoadBytes(dib, file);
        EXPECT_EQ(dib.LoadLoss, c.Loss);
        EXPECT_EQ(dib.LoadNote, c.Note);
        // Lost rows do not shrink the picture; it keeps the height from the header.
        EXPECT_EQ(dib.Height, 3);
        const std::string block = file.substr(14);
        TDIB pasted;
        pasted.LoadFromClipboardFormat(TDIB::CF_DIB, block.data(), int64_t(block.size()));
        EXPECT_EQ(pasted.LoadLoss, c.Loss);
    }
}

TEST(BmpCodec, ImageMagickRle8OfEveryRowPaddingEqualsPillowsDecode) {
    // ImageMagick pads every row's runs to the padded width; *_pil.bmp is Pillow's decode of the same
    // file written uncompressed (tests/raster/fixtures/make_rle_fixtures.sh).
    for (int width = 33; width <= 40; ++width) {
        SCOPED_TRACE(width);
        TDIB rle, plain;
        rle.LoadFromFile(test::FixturePath(VELL_FIXTURES, "bmp_rle8_w" + std::to_string(width) + ".bmp"));
        plain.LoadFromFile(
            test::FixturePath(VELL_FIXTURES, "bmp_rle8_w" + std::to_string(width) + "_pil.bmp"));
        // Confirms that the fixture really is RLE; if it had been stored uncompressed, the
        // comparison would not touch the decoder.
        EXPECT_TRUE(rle.Image().Compressed);
        ASSERT_EQ(rle.Width, width);
        ASSERT_EQ(plain.Width, width);
        ASSERT_EQ(rle.Height, plain.Height);
        for (int32_t y = 0; y < rle.Height; ++y)
            for (int32_t x = 0; x < width; ++x)
                ASSERT_EQ(ColourAt(rle, x, y), ColourAt(plain, x, y)) << x << "," << y;
    }
}

TEST(BmpCodec, HeaderKindsTopDownAndBitFields) {
    // Top-down 24 bits, 2 x 2: the first file row is the top row.
    const std::string rows = Hex({0, 0, 255, 0, 255, 0, 0, 0, /**/ 255, 0, 0, 255, 255, 255, 0, 0});
    TDIB dib;
    LoadBytes(dib, MakeBmp(2, -2, 24, BI_RGB, rows));
    EXPECT_EQ(ColourAt(dib, 0, 0), (TRGB{255, 0, 0}));
    EXPECT_EQ(ColourAt(dib, 1, 0), (TRGB{0, 255, 0}));
    EXPECT_EQ(ColourAt(dib, 0, 1), (TRGB{0, 0, 255}));
    EXPECT_EQ(ColourAt(dib, 1, 1), (TRGB{255, 255, 255}));
    // Saved bottom-up with a positive height.
    const std::string saved = SaveBytes(dib);
    EXPECT_EQ(int32_t(Get32(saved, 22)), 2);
    // Written bottom-up, the two 8-byte rows change places.
    EXPECT_EQ(saved.substr(54), rows.substr(8) + rows.substr(0, 8));

    // 16 bits: no masks reads as 5-5-5; 5-6-5 masks in a 40-byte header.
    const std::string px16 = Hex({0xE0, 0x07, 0, 0});
    LoadBytes(dib, MakeBmp(1, 1, 16, BI_RGB, px16));
    EXPECT_TRUE(dib.NowPixelFormat.SameMasks(PixelFormat555()));
    EXPECT_EQ(ColourAt(dib, 0, 0), (TRGB{8, 255, 0})); // $07E0 in 5-5-5: red 1, green 31
    // The same word under 5-6-5 masks is green at its full 63 and nothing else, so the masks alone
    // decide the colour.
    LoadBytes(dib, MakeBmp(1, 1, 16, BI_BITFIELDS, px16, {}, {0xF800, 0x7E0, 0x1F}));
    EXPECT_TRUE(dib.NowPixelFormat.SameMasks(PixelFormat565()));
    EXPECT_EQ(ColourAt(dib, 0, 0), (TRGB{0, 255, 0}));

    // V4 (108) and V5 (124) headers with 8-8-8 masks inside the header.
    for (uint32_t headerSize : {108u, 124u}) {
        // Three masks are given, so the header's alpha mask stays 0, yet the fourth byte 0x80 must
        // survive in the raw pixel. This is the layout that 32-bit surfaces hold directly, so
        // nothing is converted.
        LoadBytes(dib, MakeBmp(1, 1, 32, BI_BITFIELDS, Hex({0x30, 0x20, 0x10, 0x80}), {},
                               {0xFF0000, 0xFF00, 0xFF}, headerSize));
        EXPECT_EQ(dib.GetPixel(0, 0), 0x80102030u) << headerSize;
    }
}

TEST(BmpCodec, EveryBitFieldLayoutReadsEachChannelWidenedToEightBits) {
    // Two pixels a layout, each channel of n bits widened to 8 as every 15- and 16-bit pixel is (its bits
    // repeated from the top down; 8 bits or more keep their top 8), so a 5-bit 3 is 24 in any layout,
    // never the 25 that scaling by 255 / 31 rounds to; alpha only where an alpha mask says so (opaque 255
    // in a 32-bit image without one). Layouts the surfaces do not hold as they are come in at 24 bits, or
    // 32 with alpha.
    struct TRGBA {
        // A is compared just for pictures that load at 32 bits; in the others it is there to
        // complete the row.
        int R, G, B, A;
    };
    // In 2-3-1 the pixel 0x2B is binary 10 101 1: red 10 repeats to 10101010 = 170, green 101 to
    // 10110110 = 182, and blue 1 to 255. A 10-bit channel keeps its top eight bits, so 0x1FF gives
    // 127, and the 2-bit alpha 01 becomes 01010101 = 85.
    const struct {
        const char* Name;
        uint16_t Bits;
        std::vector<uint32_t> Masks; // red, green, blue, alpha
        uint32_t HeaderSize;
        uint32_t Pixels[2];
        TRGBA Expected[2];
        int32_t LoadedBits;
    } cases[] = {
        // clang-format off
        {"32: R ff000000, G 00000ff0, B 00ff0000", 32, {0xFF000000, 0x00000FF0, 0x00FF0000, 0}, 124,
         {0x12AB0340, 0xFF000000}, {{0x12, 0x34, 0xAB, 255}, {255, 0, 0, 255}}, 32},
        {"32: XBGR", 32, {0xFF000000, 0xFF0000, 0xFF00, 0}, 124, {0x11223344, 0x000000FF},
         {{0x11, 0x22, 0x33, 255}, {0, 0, 0, 255}}, 32},
        {"32: XBGR, 40-byte header", 32, {0xFF000000, 0xFF0000, 0xFF00}, 40, {0x11223344, 0xFFFFFF00},
         {{0x11, 0x22, 0x33, 255}, {255, 255, 255, 255}}, 32},
        {"32: RGBA", 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 124, {0x80332211, 0x00FFFFFF},
         {{0x11, 0x22, 0x33, 0x80}, {255, 255, 255, 0}}, 32},
        {"32: ABGR", 32, {0xFF000000, 0xFF0000, 0xFF00, 0xFF}, 108, {0x11223380, 0xFF0000FF},
         {{0x11, 0x22, 0x33, 0x80}, {255, 0, 0, 255}}, 32},
        {"32: ABGR, 56-byte header", 32, {0xFF000000, 0xFF0000, 0xFF00, 0xFF}, 56,
         {0x112233C0, 0}, {{0x11, 0x22, 0x33, 0xC0}, {0, 0, 0, 0}}, 32},
        {"32: 11-11-10", 32, {0xFFE00000, 0x1FFC00, 0x3FF}, 124, {0x801FFC00, 0x002003FF},
         {{128, 255, 0, 255}, {0, 0, 255, 255}}, 32},
        {"32: 10-10-10-2", 32, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, 124, {0x7FF001FF, 0xC0000000},
         {{255, 0, 127, 85}, {0, 0, 0, 255}}, 32},
        {"32: 7-18-7", 32, {0xFE000000, 0x1FFFF80, 0x7F}, 124, {0x8100007F, 0x01FFFF80},
         {{129, 128, 255, 255}, {0, 255, 0, 255}}, 32},
        {"16: 4-4-4", 16, {0xF00, 0xF0, 0xF, 0}, 124, {0x0F84, 0x0001}, {{255, 136, 68, 255}, {0, 0, 17, 255}}, 24},
        {"16: 4-4-4-4", 16, {0xF00, 0xF0, 0xF, 0xF000}, 124, {0x7F84, 0xF000},
         {{255, 136, 68, 119}, {0, 0, 0, 255}}, 32},
        {"16: 2-3-1", 16, {0x30, 0xE, 0x1, 0}, 124, {0x2B, 0x10}, {{170, 182, 255, 255}, {85, 0, 0, 255}}, 24},
        {"16: 3-10-3", 16, {0xE000, 0x1FF8, 0x7, 0}, 124, {0x3007, 0x0008},
         {{36, 128, 255, 255}, {0, 0, 0, 255}}, 24},
        {"16: 1-5-5-5", 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, 124, {0x801F, 0x7C00},
         {{0, 0, 255, 255}, {255, 0, 0, 0}}, 32},
        {"16: 1-5-5-5, threes", 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, 124, {0x8C63, 0x7FFF},
         {{24, 24, 24, 255}, {255, 255, 255, 0}}, 32},
        {"16: 5-5-5, blue highest", 16, {0x1F, 0x3E0, 0x7C00, 0}, 124, {0x2623, 0x7C00},
         {{24, 140, 74, 255}, {0, 0, 255, 255}}, 24},
        {"16: 5-5-5 as the surfaces hold it", 16, {0x7C00, 0x3E0, 0x1F, 0}, 124, {0x0C63, 0x7FFF},
         {{24, 24, 24, 255}, {255, 255, 255, 255}}, 16},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string pixels;
        // Writes the low bytes first, two for a 16-bit pixel and four for a 32-bit one.
        for (uint32_t p : c.Pixels)
            for (int i = 0; i < c.Bits / 8; ++i)
                pixels.push_back(char((p >> (8 * i)) & 255));
        // Rounds the row up to a multiple of 4. Two pixels already give 4 or 8 bytes; an odd
        // number of 16-bit pixels would need it.
        pixels.resize((pixels.size() + 3) / 4 * 4, '\0');
        TDIB dib;
        LoadBytes(dib, MakeBmp(2, 1, c.Bits, BI_BITFIELDS, pixels, {}, c.Masks, c.HeaderSize));
        ASSERT_EQ(dib.BitCount, c.LoadedBits);
        for (int x = 0; x < 2; ++x) {
            const TRGBA& e = c.Expected[x];
            EXPECT_EQ(ColourAt(dib, x, 0), (TRGB{e.R, e.G, e.B})) << x;
            // Pictures loaded at 16 or 24 bits have no byte above the colours to look at.
            if (dib.BitCount == 32) {
                EXPECT_EQ(dib.GetPixel(x, 0) >> 24, uint32_t(e.A)) << x;
            }
        }
    }

    // Masks that are not contiguous, overlap or reach past the pixel are refused.
    const std::vector<uint32_t> broken[] = {{0xF0F0, 0x0F00, 0x000F},
                                            {0xFF00, 0x0FF0, 0x000F},
                                            {0x1F0000, 0x3E0, 0x1F},
                                            {0x7C00, 0x3E0, 0x1F, 0x20}};
    // In order: red 0xF0F0 has a gap; red 0xFF00 and green 0x0FF0 share the bits 0x0F00; red
    // 0x1F0000 lies above the 16 bits of the pixel; alpha 0x20 is a bit of green 0x3E0.
    for (const auto& masks : broken) {
        SCOPED_TRACE(masks[0]);
        TDIB dib;
        EXPECT_THROW(LoadBytes(dib, MakeBmp(1, 1, 16, BI_BITFIELDS, std::string(4, '\0'), {}, masks, 124)),
                     EInvalidGraphic);
    }
}

TEST(BmpCodec, SurfacesOfEveryDepthRoundTrip) {
    // The sizes add up as file header, info header, table of 4 bytes per entry, and two padded
    // rows. At 16 and 32 bits the info part is 52 because three 4-byte masks follow the 40-byte
    // header.
    struct {
        int32_t Bits;
        TDIBChannelFormat Format;
        size_t FileSize; // 2 x 2 pixels
    } cases[] = {
        {1, PixelFormat888(), 14 + 40 + 8 + 8},    {4, PixelFormat888(), 14 + 40 + 64 + 8},
        {8, PixelFormat888(), 14 + 40 + 1024 + 8}, {16, PixelFormat555(), 14 + 52 + 8},
        {16, PixelFormat565(), 14 + 52 + 8},       {24, PixelFormat888(), 14 + 40 + 16},
        {32, PixelFormat888(), 14 + 52 + 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bits);
        TDIB dib;
        // The channel format is set before SetSize, which then makes the 16-bit cases differ
        // between 5-5-5 and 5-6-5.
        dib.PixelFormat = c.Format;
        dib.SetSize(2, 2, c.Bits);
        for (int i = 0; i < 256; ++i)
            dib.ColorTable[i] = MakeRGBQuad(uint8_t(i), uint8_t(255 - i), uint8_t(i * 3));
        // The table is filled first, then passed on to the image; the comparison below reads it
        // back through ImageColorTable.
        dib.UpdatePalette();
        // 32 bits need their own branch, because shifting a 32-bit value by 32 is undefined.
        const uint32_t mask = c.Bits == 32 ? 0xFFFFFFFFu : (1u << c.Bits) - 1;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                dib.SetPixel(x, y, (0x9E3779B9u * (x + 2 * y + 1)) & mask);
        const std::string bytes = SaveBytes(dib);
        EXPECT_EQ(bytes.size(), c.FileSize);
        TDIB again;
        LoadBytes(again, bytes);
        EXPECT_EQ(again.BitCount, c.Bits);
        EXPECT_TRUE(again.NowPixelFormat.SameMasks(c.Format));
        EXPECT_EQ(RawRows(again), RawRows(dib));
        for (int i = 0; i < again.ColorCount(); ++i)
            EXPECT_EQ(again.ImageColorTable()[i], dib.ImageColorTable()[i]) << i;
        // A second save must give the same bytes, so loading and saving again changes no header
        // field, table entry or padding.
        EXPECT_EQ(SaveBytes(again), bytes);
    }
}

// Row padding and the unused bits of a row's last byte reach the file as zeros, whatever the memory
// under them held (it once carried stale heap bytes into files and clipboard blocks).
TEST(BmpCodec, RowPaddingIsWrittenAsZeros) {
    for (int32_t bits : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        TDIB dib;
        dib.PixelFormat = bits == 16 ? PixelFormat565() : PixelFormat888();
        dib.SetSize(13, 5, bits);
        // Thirteen pixels leave something unused at most depths: 3 bits and 2 bytes at 1 bit, 4
        // bits and 1 byte at 4 bits, and 3, 2 and 1 bytes at 8, 16 and 24. At 32 bits the row is
        // full, which covers the case with no padding.
        const int64_t usedBits = int64_t(13) * bits;
        for (int32_t y = 0; y < 5; ++y) {
            for (int32_t x = 0; x < 13; ++x)
                dib.SetPixel(x, y,
                             0x9E3779B9u * uint32_t(x + 13 * y + 1) & (bits == 32 ? ~0u : (1u << bits) - 1));
            uint8_t* row = dib.GetScanLine(y);
            // Pixels fill a byte from its top bit, so the unused bits are the low ones: 13 % 8 = 5
            // gives the mask 0xFF >> 5 = 0x07. They are set after the pixels, so that the rows
            // hold visible rubbish when the save begins.
            if (usedBits % 8) row[usedBits / 8] |= uint8_t(0xFF >> (usedBits % 8));
            for (int64_t i = (usedBits + 7) / 8; i < dib.WidthBytes; ++i)
                row[i] = 0xA5;
        }
        const std::string file = SaveBytes(dib);
        uint16_t format = 0;
        std::vector<uint8_t> block;
        dib.SaveToClipboardFormat(format, block);
        // File and clipboard block go through the same checks, since both carry the rows.
        for (const std::string& bytes : {file, std::string(block.begin(), block.end())}) {
            ASSERT_GE(bytes.size(), size_t(dib.WidthBytes * 5));
            // The rows are the last part of both forms, so taking them from the end avoids working
            // out the header and table sizes.
            const std::string rows = bytes.substr(bytes.size() - size_t(dib.WidthBytes * 5));
            for (int32_t y = 0; y < 5; ++y) {
                const auto* row = reinterpret_cast<const uint8_t*>(rows.data()) + y * dib.WidthBytes;
                if (usedBits % 8) {
                    EXPECT_EQ(row[usedBits / 8] & (0xFF >> (usedBits % 8)), 0) << y;
                }
                for (int64_t i = (usedBits + 7) / 8; i < dib.WidthBytes; ++i)
                    EXPECT_EQ(row[i], 0) << y << " " << i;
            }
        }
        TDIB again;
        // Clearing the padding must not touch the picture: a mask one bit too wide would lose the
        // last pixel of a 1-bit row.
        LoadBytes(again, file);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 13; ++x)
                EXPECT_EQ(again.GetPixel(x, y), dib.GetPixel(x, y)) << x << "," << y;
    }
}

TEST(BmpCodec, CoreHeaderTableAndClipboardBlock) {
    TDIB dib;
    dib.LoadFromFile(test::FixturePath(VELL_FIXTURES, "bmp_core1.bmp"));
    uint16_t format = 0;
    std::vector<uint8_t> block;
    dib.SaveToClipboardFormat(format, block);
    EXPECT_EQ(format, TDIB::CF_DIB);
    const std::string file = SaveBytes(dib);
    // The block is the saved file less its 14-byte file header, although the picture was read from
    // a file with another kind of header.
    EXPECT_EQ(std::string(block.begin(), block.end()), file.substr(14));

    TDIB pasted;
    pasted.LoadFromClipboardFormat(TDIB::CF_DIB, block.data(), int64_t(block.size()));
    EXPECT_EQ(RawRows(pasted), RawRows(dib));
    // (3 / 3 + 0) % 2 is 1, so this pixel is white in the Mono picture.
    EXPECT_EQ(ColourAt(pasted, 3, 0), (TRGB{255, 255, 255}));
    // An empty block empties the surface; an empty stream leaves a load unchanged.
    pasted.LoadFromClipboardFormat(TDIB::CF_DIB, nullptr, 0);
    EXPECT_TRUE(pasted.GetEmpty());
    LoadBytes(dib, "");
    EXPECT_EQ(dib.Width, 13);
    // An empty surface writes no bytes at all, which matches an empty stream being accepted on
    // load.
    EXPECT_TRUE(SaveBytes(pasted).empty());
}

TEST(BmpCodec, SaveToFileReplacesTheFile) {
    test::TempDir dir;
    const std::string name = dir.File("picture.bmp");
    // The old file is much longer than the new one (54 + 5 * 40 = 254 bytes), so a save that wrote
    // over it without shortening it would leave a tail of x.
    test::WriteFileBytes(name, std::string(5000, 'x'));
    TDIB dib;
    dib.LoadFromFile(test::FixturePath(VELL_FIXTURES, "bmp_rgb24.bmp"));
    dib.SaveToFile(name);
    EXPECT_EQ(test::ReadFileBytes(name), SaveBytes(dib));
    TDIB again;
    again.LoadFromFile(name);
    EXPECT_EQ(RawRows(again), RawRows(dib));
}

TEST(BmpCodec, BrokenFilesRaiseAndKeepTheOldImage) {
    // Two rows of 6 bytes padded to 8 give the 16 pixel bytes.
    const std::string good24 = MakeBmp(2, 2, 24, BI_RGB, std::string(16, '\x11'));
    const std::string good8 = MakeBmp(4, 2, 8, BI_RGB, std::string(8, '\1'), std::vector<uint32_t>(256, 0));
    // Takes only the codes, with the header and a full table around them, so the RLE cases differ
    // just in the field they patch.
    auto rle8 = [&](const std::string& codes) {
        return MakeBmp(4, 2, 8, BI_RLE8, codes, std::vector<uint32_t>(256));
    };
    auto patched = [](std::string s, size_t at, uint32_t v) {
        Put32(s, at, v);
        return s;
    };
    // The patched offsets are 10 pixel offset, 14 header size, 18 width, 22 height, 28 bits, 30
    // compression, 34 data size and 46 colour count. INT32_MIN is tried as a height because it has
    // no positive counterpart in 32 bits. In "colour count lying" 224 bytes follow the 200 claimed
    // entries, but the pixel offset still says 1078, the end of the file, so they must not pass as
    // pixels.
    struct {
        const char* Name;
        std::string File;
        const char* Message; // a part of the message
    } cases[] = {
        {"short file header", good24.substr(0, 10), "not a valid bitmap"},
        {"foreign type", "XY" + good24.substr(2), "not a valid bitmap"},
        {"header size cut to 2 bytes", good24.substr(0, 16), "not a valid bitmap"},
        {"unknown header size", patched(good24, 14, 64), "not a valid bitmap"},
        {"header cut short", good24.substr(0, 30), "cut short"},
        {"zero width", patched(good24, 18, 0), "0 x 2"},
        {"negative width", patched(good24, 18, uint32_t(-5)), "-5 x 2"},
        {"zero height", patched(good24, 22, 0), "2 x 0"},
        {"width over 65535", patched(good24, 18, 70000), "too large"},
        {"most negative height", patched(good24, 22, uint32_t(INT32_MIN)), "too large"},
        {"huge image in a tiny file", patched(patched(good24, 18, 65535), 22, 65535), "cut short"},
        {"unknown compression", patched(good24, 30, 7), "not a valid bitmap"},
        {"JPEG compression", patched(good24, 30, 4), "compression 4 (BI_JPEG) is not supported"},
        {"PNG compression", patched(good24, 30, 5), "compression 5 (BI_PNG) is not supported"},
        {"alpha bit fields", patched(patched(good24, 28, 32), 30, 6),
         "compression 6 (BI_ALPHABITFIELDS) is not supported"},
        {"RLE8 at 24 bits", patched(good24, 30, BI_RLE8), "compression"},
        {"pixels cut short", good24.substr(0, good24.size() - 1), "cut short"},
        {"colour table cut short", good8.substr(0, 54 + 500), "cut short"},
        {"colour count lying", patched(good8.substr(0, 54 + 1024), 46, 200), "cut short"},
        {"pixel offset past the end", patched(good24, 10, 1u << 31), "beyond the end"},
        {"RLE size missing", patched(rle8(Hex({0, 1})), 34, 0), "size is missing"},
        {"RLE data offset at the end of the file", patched(rle8(Hex({0, 1})), 10, 54 + 1024 + 2), "cut short"},
        {"RLE4 at 8 bits", patched(rle8(Hex({0, 1})), 30, BI_RLE4), "compression"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDIB dib;
        // A picture that is there before the load: after the error its size and its pixel must be
        // as they were, so a failed load may not leave a half-built image.
        dib.SetSize(1, 1, 24);
        dib.SetPixel(0, 0, 0x123456);
        try {
            LoadBytes(dib, c.File);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
        EXPECT_EQ(dib.Width, 1);
        EXPECT_EQ(dib.GetPixel(0, 0), 0x123456u);
    }
    // An unknown depth is the surface's own depth error.
    TDIB dib;
    EXPECT_THROW(LoadBytes(dib, MakeBmp(2, 2, 12, BI_RGB, std::string(8, '\0'))), EInvalidGraphicOperation);
}

TEST(BmpCodec, DecoderNeverWritesOutsideTheTarget) {
    // Compressed images whose data was never checked (as another path could give one): a run past the
    // last pixel of the top row is cut at the width; one above the top row is dropped.
    for (const bool above : {false, true}) {
        SCOPED_TRACE(above);
        TDIBSharedImage source;
        source.NewImage(3, 2, 8, PixelFormat888(), MakeGreyColorTable(), true, true);
        // The delta goes to x = 2, one row up or two, and then comes a run of nine 9s. One row up
        // is the top row, where a single pixel is left.
        const std::string codes = Hex({0, 2, 2, above ? 2 : 1, 9, 9, 0, 1});
        source.Size = int64_t(codes.size());
        source.AllocMemory(source.Size);
        ASSERT_TRUE(source.Lock());
        // The codes are put straight into the image's memory, so the checks made when a file is
        // loaded do not see them.
        std::memcpy(source.PBits, codes.data(), codes.size());
        TDIBSharedImage target;
        target.Decompress(source, true);
        ASSERT_TRUE(target.Lock());
        // Each row takes 4 bytes, bottom row first, so x = 2 of the top row is byte 6. Byte 7 is
        // padding and must stay 0, as must everything when the run starts above the picture.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.PBits), size_t(target.Size)),
                  Hex({0, 0, 0, 0, 0, 0, above ? 0 : 9, 0}));
    }
}

TEST(BmpGreyscale, GreyLevelsAndTables) {
    TDIB dib;
    dib.SetSize(2, 1, 24);
    dib.SetPixel(0, 0, 0xFFFFFF);
    dib.SetPixel(1, 0, 0x649600 | 200); // red 100, green 150, blue 200
    // The second pixel is (3588 * 100 + 4020 * 150 + 2392 * 200) / 10000 = 144.02, so 144 or $90.
    // Four bits keep 144 >> 4 = 9, and one bit keeps the top bit, 1.
    struct {
        int32_t Bits;
        uint32_t White, Other;
    } cases[] = {{8, 255, 144}, {4, 15, 144 >> 4}, {1, 1, 1}, {24, 0xFFFFFF, 0x909090}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bits);
        TDIB grey;
        grey.Assign(&dib);
        grey.Greyscale(c.Bits);
        EXPECT_EQ(grey.BitCount, c.Bits);
        EXPECT_EQ(grey.GetPixel(0, 0), c.White);
        EXPECT_EQ(grey.GetPixel(1, 0), c.Other);
        EXPECT_EQ(dib.GetPixel(0, 0), 0xFFFFFFu); // the source is not touched
    }
    TDIB grey;
    grey.Assign(&dib);
    grey.Greyscale(1);
    EXPECT_EQ(ColourAt(grey, 0, 0), (TRGB{255, 255, 255}));
    grey.Assign(&dib);
    grey.Greyscale(4);
    // Sixteen levels are spread over 0 to 255 in steps of 17.
    EXPECT_EQ(grey.ImageColorTable()[1], MakeRGBQuad(17, 17, 17));
    EXPECT_EQ(grey.ImageColorTable()[15], MakeRGBQuad(255, 255, 255));

    // From an indexed surface the old table gives the colours; 16 bits packs with the new format.
    TDIB indexed;
    indexed.SetSize(1, 1, 8);
    indexed.ColorTable[3] = MakeRGBQuad(255, 255, 255);
    indexed.UpdatePalette();
    indexed.SetPixel(0, 0, 3);
    // The channel format is chosen before the call, because Greyscale packs its 16-bit result with
    // it.
    indexed.PixelFormat = PixelFormat565();
    indexed.Greyscale(16);
    EXPECT_EQ(indexed.GetPixel(0, 0), PackDIBPixel(PixelFormat565(), 255, 255, 255));
}

// To 8 bits from 24 or 32: pixels nothing else holds turn grey in their own image (rows padded or not, one
// thread or several), and give what greying shared pixels into a new image gives.
TEST(BmpGreyscale, ToEightBitsInTheirOwnImageAsIntoANewOne) {
    // The threshold and the thread count are settings outside the surfaces, so they are put back
    // at the end; otherwise later tests would run with them.
    const int64_t threshold = RasterSplitThreshold();
    SetRasterSplitThreshold(1);
    for (const int32_t depth : {24, 32})
        for (const int32_t width : {3, 301})
            for (const int32_t threads : {1, 3}) {
                SCOPED_TRACE(testing::Message() << depth << " bits, " << width << " wide, " << threads << " threads");
                SetRasterThreads(threads);
                // The division gives the rows that fill the threshold at 3 bytes a pixel; the 7
                // added rows go beyond what it rounds off.
                const int32_t height = int32_t(SwapThreshold / (int64_t(width) * 3) + 7); // past the swap threshold
                TDIB source;
                source.SetSize(width, height, depth);
                uint32_t seed = uint32_t(width + depth);
                for (int32_t y = 0; y < height; ++y)
                    for (int32_t x = 0; x < width; ++x) {
                        // Unsigned arithmetic wraps, so the sequence is the same on each run; the
                        // shift leaves a 24-bit colour.
                        seed = seed * 1664525u + 1013904223u;
                        source.SetPixel(x, y, seed >> 8);
                    }
                TDIB own, shared, sharer;
                own.Assign(&source);
                own.GetScanLine(0); // a write: own now holds pixels of its own
                shared.Assign(&source);
                // A second holder of the pixels keeps shared from being converted in place. It
                // also preserves the original colours, from which the expected levels are computed
                // below.
                sharer.Assign(&shared);
                // Taken after the write above, since that is what gives own an image of its own.
                const TDIBSharedImage* before = &own.Image();
                own.Greyscale(8);
                shared.Greyscale(8);
                EXPECT_EQ(&own.Image(), before); // in its own image
                ASSERT_EQ(own.BitCount, 8);
                ASSERT_EQ(shared.BitCount, 8);
                // The -1 makes a missing swap stream fail. The stream must also have shrunk to the
                // 8-bit size and not have kept the length of the 24- or 32-bit rows.
                EXPECT_EQ(own.Image().SwapStream ? own.Image().SwapStream->GetSize() : -1, own.Size);
                EXPECT_TRUE(own.ImageColorTable() == shared.ImageColorTable());
                int64_t wrong = 0;
                for (int32_t y = 0; y < height; ++y)
                    for (int32_t x = 0; x < width; ++x) {
                        const uint32_t c = sharer.GetPixel(x, y);
                        const uint32_t level = GreyLevel(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
                        // Counts each wrong pixel but prints the first three, so a broken
                        // conversion does not flood the log.
                        if ((own.GetPixel(x, y) != level || shared.GetPixel(x, y) != level) && wrong++ < 3)
                            ADD_FAILURE() << x << "," << y;
                    }
                EXPECT_EQ(wrong, 0);
            }
    SetRasterThreads(0);
    SetRasterSplitThreshold(threshold);
}

// The weighted sum is rounded once, so white stays white and greys keep their level, from every kind of
// source, in place (same depth, unshared) or into a new image, on one thread or split over several.
TEST(BmpGreyscale, RoundsTheWeightedSumOnce) {
    // The weights add up to 10000, so a grey v gives v exactly. Cutting off each term by itself
    // would turn white into 91 + 102 + 60 = 253.
    auto reference = [](uint32_t r, uint32_t g, uint32_t b) {
        return uint32_t(std::nearbyint((3588.0 * r + 4020.0 * g + 2392.0 * b) / 10000.0));
    };
    const int64_t threshold = RasterSplitThreshold();
    SetRasterSplitThreshold(1);
    // Row 0 holds every grey, the others arbitrary colours.
    TDIB colours;
    colours.SetSize(256, 64, 24);
    uint32_t seed = 7;
    for (int32_t y = 0; y < colours.Height; ++y)
        for (int32_t x = 0; x < colours.Width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // Multiplying by 0x010101 repeats x in the three channels, so row 0 runs through the
            // greys 0 to 255.
            colours.SetPixel(x, y, y == 0 ? uint32_t(x) * 0x010101u : seed >> 8);
        }
    TDIB indexed; // grey entries below 128, random ones above
    indexed.SetSize(256, 64, 8);
    for (int32_t i = 0; i < 256; ++i) {
        seed = seed * 1664525u + 1013904223u;
        indexed.ColorTable[i] = MakeRGBQuad(uint8_t(i), uint8_t(i), uint8_t(i));
        if (i >= 128)
            indexed.ColorTable[i] = MakeRGBQuad(uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 24));
    }
    indexed.UpdatePalette();
    // Row 0 uses each table entry once, so none of the 256 colours is left untested.
    for (int32_t y = 0; y < indexed.Height; ++y)
        for (int32_t x = 0; x < indexed.Width; ++x)
            indexed.SetPixel(x, y, y == 0 ? uint32_t(x) : uint32_t(x * 7 + y) & 0xFF);
    // Reduces both kinds of source to $RRGGBB, so that one comparison serves direct colours and
    // indexes with a table.
    auto colourOf = [](TDIB& dib, int32_t x, int32_t y) {
        const uint32_t v = dib.GetPixel(x, y);
        if (dib.BitCount > 8) return v & 0xFFFFFF;
        const TRGBQuad& q = dib.ImageColorTable()[v];
        return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
    };
    // Same depth and not shared is the case that must work in place; a shared source or another
    // depth has to produce its result without harming the original.
    struct {
        TDIB* Source;
        int32_t Bits;
        bool Shared;
    } cases[] = {{&colours, 24, false}, {&colours, 24, true}, {&colours, 8, false},
                 {&indexed, 8, false},  {&indexed, 8, true},  {&indexed, 24, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Source->BitCount << " -> " << c.Bits << (c.Shared ? " shared" : ""));
        TDIB grey, other;
        grey.SetSize(c.Source->Width, c.Source->Height, c.Source->BitCount);
        grey.ColorTable = c.Source->ImageColorTable();
        grey.UpdatePalette();
        // Copying the bytes, where Assign would share them, leaves grey as the only holder of its
        // pixels. Size, depth and row layout are the same on both sides, which the copy relies on.
        std::memcpy(grey.GetPBits(), c.Source->GetPBitsReadOnly(), size_t(grey.Size));
        if (c.Shared) other.Assign(&grey);
        const TDIBSharedImage* before = &grey.Image();
        grey.Greyscale(c.Bits);
        if (!c.Shared && c.Bits == c.Source->BitCount) {
            EXPECT_EQ(&grey.Image(), before); // in place
        }
        ASSERT_EQ(grey.BitCount, c.Bits);
        for (int32_t y = 0; y < grey.Height; ++y)
            for (int32_t x = 0; x < grey.Width; ++x) {
                const uint32_t colour = colourOf(*c.Source, x, y);
                const uint32_t level = reference(colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF);
                // Checks the reference formula itself: on the grey row the level must equal the
                // column.
                if (y == 0 && c.Source == &colours) {
                    ASSERT_EQ(level, uint32_t(x));
                }
                ASSERT_EQ(colourOf(grey, x, y), level * 0x010101u) << x << "," << y;
            }
        if (c.Shared) {
            // The other holder must still show the colours from before the conversion.
            EXPECT_EQ(colourOf(other, 5, 5), colourOf(*c.Source, 5, 5));
        }
    }
    SetRasterSplitThreshold(threshold);
}

TEST(BmpGreyscale, AFailureMidwayKeepsTheOldImage) {
    // A type known just to this test, so EXPECT_THROW cannot be satisfied by some error from the
    // library.
    struct TStopped {};
    TDIB dib;
    dib.SetSize(3, 40, 24);
    dib.SetPixel(1, 2, 0x123456);
    TDIBSharedImage* before = &dib.Image();
    // One failure comes as the work is announced, the other when part of it has been done.
    for (auto failAt : {TDIB::psStarting, TDIB::psRunning}) {
        SCOPED_TRACE(failAt);
        dib.OnProgress = [&](TDIB&, TDIB::TProgressStage stage, uint8_t, bool, const TRect&,
                             const std::string&) {
            if (stage == failAt) throw TStopped();
        };
        EXPECT_THROW(dib.Greyscale(8), TStopped);
        // The same image object, depth and pixel after the exception show that the new picture is
        // put in place at the end and not piece by piece.
        EXPECT_EQ(&dib.Image(), before);
        EXPECT_EQ(dib.BitCount, 24);
        EXPECT_EQ(dib.GetPixel(1, 2), 0x123456u);
    }
}

// Sets TMPDIR for one scope and keeps swap storage out of memory, so that swap images cannot be made.
struct TBadTempFolder {
    TBadTempFolder()
        : Had(std::getenv("TMPDIR") != nullptr), Saved(Had ? std::getenv("TMPDIR") : ""),
          SavedBudget(SwapMemoryBudget()) {
        setenv("TMPDIR", "/nonexistent-vellumar-folder", 1);
        // With no memory allowed, swap storage has to use the folder, which does not exist.
        SetSwapMemoryBudget(0);
    }
    ~TBadTempFolder() {
        // A variable that was not set is removed again; setting it to an empty string would leave
        // the environment different from before.
        if (Had)
            setenv("TMPDIR", Saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
        SetSwapMemoryBudget(SavedBudget);
    }
    // Members are initialised in the order of declaration, and Saved reads Had, so Had has to stay
    // first. Saved is a copy because setenv may invalidate the pointer that getenv returned.
    bool Had;
    std::string Saved;
    int64_t SavedBudget;
};

TEST(BmpCodec, DepthChangeThatFailsKeepsTheRleImage) {
    // RLE8, 512 x 513: a 9 at the bottom left, every other pixel 0. Decoded it needs swap storage.
    std::string rle = Hex({1, 9});
    // 512 line ends lead from the bottom row to the top one, the 513th, so the end code comes in
    // the last row and the image is complete.
    for (int i = 0; i < 512; ++i)
        rle += Hex({0, 0});
    rle += Hex({0, 1});
    TDIB dib;
    LoadBytes(dib, MakeBmp(512, 513, 8, BI_RLE8, rle, std::vector<uint32_t>(256, 0)));
    ASSERT_TRUE(dib.Image().Compressed);
    {
        // The inner scope restores the folder and the budget before GetPixel below, which has to
        // decode the picture and needs the swap storage itself.
        TBadTempFolder noSwap;
        EXPECT_THROW(dib.SetBitCount(4), EOSError);
    }
    EXPECT_EQ(dib.BitCount, 8);
    EXPECT_TRUE(dib.Image().Compressed);
    // Bottom left is y = 512 when counting from the top. Reading the 9 shows that the codes
    // survived the failed change.
    EXPECT_EQ(dib.GetPixel(0, 512), 9u);
}

TEST(BmpGreyscale, ReportsProgress) {
    TDIB dib;
    dib.SetSize(4, 200, 24);
    std::vector<std::pair<TDIB::TProgressStage, int>> events;
    dib.OnProgress = [&](TDIB&, TDIB::TProgressStage stage, uint8_t percent, bool, const TRect&,
                         const std::string& message) {
        // Each event must carry the name of the operation, whatever its stage.
        EXPECT_EQ(message, "Greyscale");
        events.emplace_back(stage, percent);
    };
    dib.Greyscale(8);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), std::make_pair(TDIB::psStarting, 0));
    EXPECT_EQ(events.back(), std::make_pair(TDIB::psEnding, 100));
    // Every new percentage is reported (rows 2, 4, ... 198 of 200); timed redraws may repeat one.
    std::vector<int> percents;
    for (const auto& [stage, percent] : events)
        if (stage == TDIB::psRunning && (percents.empty() || percents.back() != percent))
            percents.push_back(percent);
    // 1 to 99 are sent while running; 0 belongs to the start and 100 to the end, which are checked
    // above.
    ASSERT_EQ(percents.size(), 99u);
    EXPECT_EQ(percents.front(), 1);
    EXPECT_EQ(percents.back(), 99);
}

TEST(BmpNegative, InvertsTableOrBytes) {
    TDIB indexed;
    indexed.SetSize(2, 1, 8);
    indexed.ColorTable[5] = MakeRGBQuad(10, 20, 30);
    indexed.UpdatePalette();
    indexed.SetPixel(1, 0, 5);
    indexed.Negative();
    // With a table the colours are inverted there, 255 - 10 = 245, and the pixel keeps its index.
    EXPECT_EQ(indexed.GetPixel(1, 0), 5u);
    EXPECT_EQ(indexed.ImageColorTable()[5], MakeRGBQuad(245, 235, 225));

    TDIB rgb;
    rgb.SetSize(1, 1, 24);
    rgb.SetPixel(0, 0, 0xFFFFFF);
    // The pixel takes bytes 0 to 2 of a 4-byte row, so byte 3 is padding; 0x0F must come back as
    // 0xF0.
    std::memset(rgb.GetPBits() + 3, 0x0F, 1); // row padding is inverted too
    rgb.Negative();
    EXPECT_EQ(rgb.GetPixel(0, 0), 0u);
    EXPECT_EQ(rgb.GetPBitsReadOnly()[3], 0xF0);
}

TEST(BmpCodec, SamplingTakesEveryStepthPixelOfCodesAndRowsAlike) {
    // RLE4 of 13 x 5: runs, an absolute run, a delta and an end of line that leave pixels at 0.
    const std::string rle4 = MakeBmp(13, 5, 4, BI_RLE4,
                                     Hex({5, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 3, 0xAB, 0, 0, 0, 2, 3, 1,
                                          9, 0xCD, 0, 0, 13, 0xEF, 0, 1}),
                                     std::vector<uint32_t>(16, 0));
    // The two RLE files stand first, and the check on f below depends on it. In the 4-bit one the
    // bottom row is full, the delta goes from row 1 to x = 3 of row 2, and the fourth row is full
    // again; row 1 and the top row stay 0.
    std::vector<std::string> files = {
        test::ReadFileBytes(test::FixturePath(VELL_FIXTURES, "bmp_rle8.bmp")), rle4,
        test::ReadFileBytes(test::FixturePath(VELL_FIXTURES, "bmp_pal4.bmp")),
        test::ReadFileBytes(test::FixturePath(VELL_FIXTURES, "bmp_mono1.bmp")),
        test::ReadFileBytes(test::FixturePath(VELL_FIXTURES, "bmp_core1.bmp"))};
    for (size_t f = 0; f < files.size(); ++f) {
        TDIB source;
        LoadBytes(source, files[f]);
        // Loaded separately because reading its pixels decodes it, while source has to stay
        // compressed up to the last check.
        TDIB whole;
        LoadBytes(whole, files[f]);
        for (const int32_t step : {1, 2, 3}) {
            TDIB sampled;
            // The division drops what does not fill a step: 13 x 5 with step 3 gives 4 x 1.
            sampled.SetSize(source.Width / step, source.Height / step, 8);
            SampleIndexedDIB(source.Image(), sampled.Image(), step);
            for (int32_t y = 0; y < sampled.Height; ++y)
                for (int32_t x = 0; x < sampled.Width; ++x) {
                    // Rows count from the bottom in the sampling, from the top in GetPixel.
                    const int32_t fromBottom = sampled.Height - 1 - y;
                    // The middle pixel of each step is taken. With step 3 and height 5 the single
                    // sampled row is row 1 from the bottom, so y = 5 - 1 - 1 = 3; its columns are
                    // 1, 4, 7 and 10.
                    const int32_t wholeY = whole.Height - 1 - (fromBottom * step + step / 2);
                    ASSERT_EQ(sampled.GetPixel(x, y), whole.GetPixel(x * step + step / 2, wholeY))
                        << "file " << f << " step " << step << " at " << x << "," << y;
                }
        }
        // If the codes had been decoded on the way, the pixels would still match, so this is what
        // shows that sampling worked on them directly.
        if (f < 2) {
            EXPECT_TRUE(source.Image().Compressed) << "sampled from the codes, not a decode";
        }
    }
}
