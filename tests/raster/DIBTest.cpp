/*
 * Checks the plain bitmap: a reference-counted image behind each surface, its row layout and
 * header, and the ways to read and change pixels. Surfaces that were assigned share one image
 * until one of them writes, so many tests compare image addresses as well as pixels. ColorTable is
 * the surface's editable table and ImageColorTable the one its image uses; a new size or
 * UpdatePalette carries the first into the second. Canvas drawing is held apart from the pixels
 * until it is written back. Refused sizes and formats must throw and leave the surface as it was.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "GeoTestUtil.h"
#include "platform/Exceptions.h"
#include "raster/DIB.h"
#include "raster/DIBSurface.h"
#include "raster/NearestColor.h"

using namespace vell;
using vell::test::FillPattern;

// A new surface has no image of its own: all empty ones point to a single shared one, yet table
// and pixel format already have usable defaults.
TEST(DIB, NewSurfaceIsEmptyAndSharesTheEmptyImage) {
    TDIB a, b;
    EXPECT_TRUE(a.GetEmpty());
    EXPECT_EQ(a.Width, 0);
    EXPECT_EQ(&a.Image(), &EmptyDIBImage());
    EXPECT_EQ(&a.Image(), &b.Image());
    EXPECT_EQ(a.ColorTable, MakeGreyColorTable());
    EXPECT_TRUE(a.PixelFormat.SameMasks(PixelFormat888()));
    // Drawing an empty surface paints nothing.
    TCanvasShadow target;
    target.SetSize(4, 4);
    std::fill(target.Pixels.begin(), target.Pixels.end(), 0xFFFF0000u);
    // The first callback loads the canvas's working copy from target, the second stores it back.
    // Flush must come before the check, or a stray draw could remain in the working copy unseen.
    TCanvas canvas([&](TCanvasShadow& shadow) { shadow = target; },
                   [&](const TCanvasShadow& shadow) { target = shadow; });
    a.Draw(canvas, Rect(0, 0, 4, 4));
    canvas.Flush();
    EXPECT_EQ(target.Row(1)[1], 0xFFFF0000u);
}

TEST(DIB, CopyOnWriteBetweenSharingSurfaces) {
    TDIB a;
    a.SetSize(5, 3, 8);
    FillPattern(a, 1);
    TDIB b;
    b.Assign(&a);
    EXPECT_EQ(&a.Image(), &b.Image());
    // Two surfaces, one image: the count is what tells a later write that it has to part first.
    EXPECT_EQ(a.Image().RefCount(), 2);

    b.SetPixel(2, 1, 200);
    EXPECT_NE(&a.Image(), &b.Image());
    EXPECT_EQ(b.GetPixel(2, 1), 200u);
    // The pattern adds 7 per column and 13 per row to its start value: 1 + 14 + 13 = 28 here. The
    // write through b must not reach it.
    EXPECT_EQ(a.GetPixel(2, 1), uint32_t(1 + 2 * 7 + 13));
    // Writing through a row address also unshares first.
    TDIB c;
    c.Assign(&a);
    c.GetScanLine(0)[0] = 99;
    EXPECT_EQ(c.GetPixel(0, 0), 99u);
    EXPECT_EQ(a.GetPixel(0, 0), 1u);
    // The fast setter never writes into a shared image either.
    TDIB d;
    d.Assign(&a);
    (void)d.GetTopPBitsReadOnly();
    // The address was fetched for reading only, so the image is still shared at this point. The
    // fast setter must part before it stores 77; the value in a stays 1 + 7 + 13 = 21.
    d.SetPixelFast(1, 1, 77);
    EXPECT_EQ(d.GetPixel(1, 1), 77u);
    EXPECT_NE(a.GetPixel(1, 1), 77u);
}

TEST(DIB, SetSizeKeepsOrDropsTheImage) {
    TDIB a;
    a.SetSize(6, 4, 24);
    FillPattern(a, 0x102030);
    TDIBSharedImage* image = &a.Image();
    // The same size and depth again is no change: image and pixels stay, so callers cannot count
    // on SetSize to clear.
    a.SetSize(6, 4, 24);
    EXPECT_EQ(&a.Image(), image);
    EXPECT_EQ(a.GetPixel(3, 2), uint32_t(0x102030 + 3 * 7 + 2 * 13));
    a.SetSize(7, 4, 24);
    EXPECT_NE(&a.Image(), image);
    EXPECT_EQ(a.Width, 7);
    // One side of zero is enough to make the surface empty; it is not an error.
    a.SetSize(0, 4, 24);
    EXPECT_TRUE(a.GetEmpty());
}

// Rows are padded to a multiple of four bytes. 33 pixels at 1 bit need 33 bits and take 8 bytes; 5
// pixels at 24 bits need 15 bytes and take 16.
TEST(DIB, RowLayout) {
    struct Case {
        int32_t width, bits;
        int64_t widthBytes;
    } cases[] = {{1, 1, 4},   {33, 1, 8},  {3, 4, 4},   {9, 4, 8},
                 {5, 24, 16}, {4, 24, 12}, {3, 32, 12}, {3, 16, 8}};
    for (const Case& c : cases) {
        TDIB dib;
        // The default 8-8-8 masks do not fit into 16 bits, so SetSize would throw without this.
        if (c.bits == 16) dib.PixelFormat = PixelFormat565();
        dib.SetSize(c.width, 2, c.bits);
        EXPECT_EQ(dib.WidthBytes, c.widthBytes) << c.width << "x" << c.bits;
        // The step to the next row down is negative because the image is stored bottom-up.
        EXPECT_EQ(dib.NextLine, -c.widthBytes);
        EXPECT_EQ(dib.Size, 2 * c.widthBytes);
        // Row 0 is the top row and lies highest in memory.
        EXPECT_EQ(dib.GetScanLine(0), dib.GetPBits() + c.widthBytes);
        EXPECT_EQ(dib.GetScanLine(1), dib.GetPBits());
        // With two rows, 0 and 1 are valid. Both the writable and the read-only access check the
        // range, at either end.
        EXPECT_THROW(dib.GetScanLine(2), EInvalidGraphicOperation);
        EXPECT_THROW(dib.GetScanLineReadOnly(-1), EInvalidGraphicOperation);
    }
}

TEST(DIB, SixteenBitHeaderAndFormatErrors) {
    TDIB dib;
    // A plain EXPECT_THROW could not look at the message, so the exception is caught by hand; FAIL
    // covers the case where none comes.
    try {
        dib.SetSize(10, 10, 16);
        FAIL() << "8-8-8 at 16 bits must be refused";
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_STREQ(e.what(), "The pixel format is not supported");
    }
    EXPECT_THROW(dib.SetSize(10, 10, 12), EInvalidGraphicOperation);
    EXPECT_TRUE(dib.GetEmpty());

    dib.PixelFormat = PixelFormat565();
    dib.SetSize(10, 10, 16);
    EXPECT_EQ(dib.WidthBytes, 20);
    // 40 bytes of header and three 4-byte channel masks.
    ASSERT_EQ(dib.GetBitmapInfoSize(), 52);
    const auto* header = reinterpret_cast<const TBitmapInfoHeader*>(dib.GetBitmapInfo());
    EXPECT_EQ(header->biCompression, BI_BITFIELDS);
    EXPECT_EQ(header->biBitCount, 16);
    // Ten rows of 20 bytes.
    EXPECT_EQ(header->biSizeImage, 200u);
    uint32_t masks[3];
    // The masks follow the 40-byte header directly. Copying them out avoids reading the byte
    // buffer through a pointer of another type.
    std::memcpy(masks, dib.GetBitmapInfo() + 40, 12);
    EXPECT_EQ(masks[0], 0xF800u);
    EXPECT_EQ(masks[1], 0x7E0u);
    EXPECT_EQ(masks[2], 0x1Fu);

    // An 8-bit header carries its 256-entry table.
    TDIB indexed;
    indexed.SetSize(2, 2, 8);
    // The table has 256 entries of four bytes whatever the picture size, here for just four
    // pixels.
    EXPECT_EQ(indexed.GetBitmapInfoSize(), 40 + 1024);
}

TEST(DIB, SizesBeyondTheLimitsAreRefusedBeforeAllocating) {
    TDIB dib;
    dib.SetSize(3, 3, 8);
    TDIBSharedImage* image = &dib.Image();
    EXPECT_THROW(dib.SetSize(65536, 1, 8), EInvalidGraphicOperation);
    EXPECT_THROW(dib.SetSize(1, 65536, 8), EInvalidGraphicOperation);
    // 65535 x 65535 at 32 bits is about 16 GiB; at 24 bits with 32768 rows just over 4 GiB.
    EXPECT_THROW(dib.SetSize(65535, 65535, 32), EInvalidGraphicOperation);
    // A row of 65535 * 3 = 196605 bytes is padded to 196608. Times 21846 that is 4295098368, which
    // is 131072 more than 2^32, so a size kept in 32 bits would wrap to a small number.
    EXPECT_THROW(dib.SetSize(65535, 21846, 24), EInvalidGraphicOperation);
    // The same image after four refusals: the checks run before the old one is given up.
    EXPECT_EQ(&dib.Image(), image);
    EXPECT_EQ(dib.Width, 3);
}

// At 1 bit, pixels 8, 9 and 10 share a byte, and at 4 bits 8 and 9 do, so the neighbours show
// whether a write masks out its own bits only. Reads outside the picture give 0 and do not throw.
TEST(DIB, PixelsAtEveryDepth) {
    struct Case {
        int32_t bits;
        TDIBChannelFormat format;
        uint32_t value;
    } cases[] = {{1, PixelFormat888(), 1},          {4, PixelFormat888(), 0xB},
                 {8, PixelFormat888(), 0xC3},       {16, PixelFormat555(), 0x7ABC},
                 {16, PixelFormat565(), 0xFABC},    {24, PixelFormat888(), 0x123456},
                 {32, PixelFormat888(), 0xFF123456}};
    for (const Case& c : cases) {
        TDIB dib;
        dib.PixelFormat = c.format;
        dib.SetSize(11, 3, c.bits);
        // Fresh pixels have no defined value; the neighbour checks need a known 0.
        std::memset(dib.GetPBits(), 0, static_cast<size_t>(dib.Size));
        dib.SetPixel(9, 1, c.value);
        EXPECT_EQ(dib.GetPixel(9, 1), c.value) << c.bits;
        EXPECT_EQ(dib.GetPixel(8, 1), 0u) << "neighbour untouched at " << c.bits;
        EXPECT_EQ(dib.GetPixel(10, 1), 0u) << "neighbour untouched at " << c.bits;
        EXPECT_EQ(dib.GetPixel(11, 1), 0u);
        EXPECT_EQ(dib.GetPixel(-1, 0), 0u);
        dib.SetPixel(11, 1, c.value); // outside: nothing
        EXPECT_EQ(dib.GetPixelFast(9, 1), c.value);
    }
    // Layout: leftmost pixel in the high bits.
    TDIB mono;
    mono.SetSize(8, 1, 1);
    std::memset(mono.GetPBits(), 0, 4);
    mono.SetPixel(0, 0, 1);
    EXPECT_EQ(mono.GetScanLine(0)[0], 0x80);
    TDIB nibble;
    nibble.SetSize(2, 1, 4);
    nibble.SetPixel(0, 0, 0xA);
    // The upper bits of the value would fall on the left neighbour if they were not cut off; the
    // byte must read 0xA5.
    nibble.SetPixel(1, 0, 0x5 | 0xF0); // only the low four bits count
    EXPECT_EQ(nibble.GetScanLine(0)[0], 0xA5);
}

// Deepening keeps indices or looks up colours, while going down to 8 bits builds a fixed palette
// and searches it for the nearest entry.
TEST(DIB, SetBitCount) {
    // 8 to 8: nothing happens.
    TDIB same;
    same.SetSize(4, 4, 8);
    TDIBSharedImage* image = &same.Image();
    same.SetBitCount(8);
    EXPECT_EQ(&same.Image(), image);

    // 4 to 8 keeps every index and colour.
    TDIB four;
    for (int i = 0; i < 16; ++i)
        four.ColorTable[i] = MakeRGBQuad(uint8_t(i * 16), uint8_t(255 - i), uint8_t(i));
    four.SetSize(5, 2, 4);
    FillPattern(four, 0);
    four.SetBitCount(8);
    EXPECT_EQ(four.BitCount, 8);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(four.ImageColorTable()[i], MakeRGBQuad(uint8_t(i * 16), uint8_t(255 - i), uint8_t(i)));
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(four.GetPixel(x, y), uint32_t(x * 7 + y * 13) & 15);

    // 24 to 8: the 3-3-2 palette and the nearest entry.
    TDIB deep;
    deep.SetSize(4, 1, 24);
    deep.SetPixel(0, 0, 0xFFFFFF);
    deep.SetPixel(1, 0, 0x000000);
    deep.SetPixel(2, 0, 0xFF0000); // red
    deep.SetPixel(3, 0, 0x2A5081); // r 42, g 80, b 129
    deep.SetBitCount(8);
    const TColorTable& t = deep.ImageColorTable();
    EXPECT_EQ(t[0], MakeRGBQuad(0, 0, 0));
    EXPECT_EQ(t[255], MakeRGBQuad(255, 255, 255));
    // Index bits are red 3, green 3, blue 2, from the top. 0xE0 is red field 7 alone, and 0x25 is
    // 001 001 01. A field scales to 0..255: 1 of 7 gives 36, 1 of 3 gives 85.
    EXPECT_EQ(t[0xE0], MakeRGBQuad(255, 0, 0));
    EXPECT_EQ(t[0x25], MakeRGBQuad(36, 36, 85)); // fields 1, 1, 1 (blue has two bits)
    EXPECT_EQ(deep.GetPixel(0, 0), 255u);
    EXPECT_EQ(deep.GetPixel(1, 0), 0u);
    EXPECT_EQ(deep.GetPixel(2, 0), 0xE0u);
    // Nearest of (42, 80, 129): red 36 (field 1), green 72 (field 2), blue 170 (field 2).
    EXPECT_EQ(deep.GetPixel(3, 0), uint32_t((1 << 5) | (2 << 2) | 2));

    // 8 to 24 takes the colours of the table; to 15 bits packs 5-5-5.
    TDIB up;
    up.ColorTable[3] = MakeRGBQuad(10, 20, 30);
    up.SetSize(1, 1, 8);
    up.SetPixel(0, 0, 3);
    up.SetBitCount(24);
    EXPECT_EQ(up.GetPixel(0, 0), 0x0A141Eu);
    // Asking for 15 gives 16 stored bits with 5-5-5 masks, so BitCount and the green mask are
    // checked together.
    up.SetBitCount(15);
    EXPECT_EQ(up.BitCount, 16);
    EXPECT_EQ(up.NowPixelFormat.GreenMask, 0x3E0u);
    EXPECT_EQ(up.GetPixel(0, 0), PackDIBPixel(PixelFormat555(), 10, 20, 30));
}

TEST(DIB, PaletteCacheSharesHandles) {
    TColorTable table{};
    for (int i = 0; i < 16; ++i)
        table[i] = MakeRGBQuad(uint8_t(i), uint8_t(i * 2), uint8_t(i * 3));
    TDIB a, b, c;
    a.ColorTable = table;
    b.ColorTable = table;
    a.SetSize(2, 2, 4);
    b.SetSize(3, 3, 4);
    // Surfaces a and b took their copies above, so this change reaches c alone.
    table[5] = MakeRGBQuad(1, 1, 1);
    c.ColorTable = table;
    c.SetSize(2, 2, 4);
    TPaletteHandle ha = a.GetPalette(), hb = b.GetPalette(), hc = c.GetPalette();
    EXPECT_NE(ha, 0u);
    // The colours decide which handle is given, not the surface: a and b differ in size and still
    // share one.
    EXPECT_EQ(ha, hb);
    EXPECT_NE(ha, hc);
    TDIB deep;
    deep.SetSize(2, 2, 24);
    // Without a colour table there is no palette, and 0 stands for none.
    EXPECT_EQ(deep.GetPalette(), 0u);

    // SetPalette takes the entries and releases the handle it was given.
    int32_t before = PaletteManager().Count();
    TPaletteHandle extra = PaletteManager().CreatePalette(MakeBitPalette(3, 3, 2).data(), 256);
    EXPECT_EQ(PaletteManager().Count(), before + 1);
    TDIB d;
    d.SetSize(2, 2, 8);
    d.SetPalette(extra);
    EXPECT_EQ(d.ImageColorTable()[0xE0], MakeRGBQuad(255, 0, 0));
    TPaletteHandle dh = d.GetPalette(); // the same colours: the cache hands out the same item
    (void)dh;
    EXPECT_EQ(PaletteManager().Count(), before + 1);
    TPaletteHandle unknown = 0x7FFFFFF0;
    // Deleting a handle the manager does not know has no effect, and the variable keeps its value.
    PaletteManager().DeletePalette(unknown);
    EXPECT_EQ(unknown, 0x7FFFFFF0u);
}

TEST(DIB, UpdatePaletteUnsharesOnlyWhenTheTableChanges) {
    TDIB a;
    a.SetSize(2, 2, 8);
    TDIB b;
    b.Assign(&a);
    // The tables are equal, so there is nothing to write and no reason to part.
    b.UpdatePalette();
    EXPECT_EQ(&a.Image(), &b.Image());
    b.ColorTable[1] = MakeRGBQuad(9, 9, 9);
    EXPECT_EQ(b.ImageColorTable()[1], MakeRGBQuad(1, 1, 1)); // not pushed yet
    // Now the tables differ. The image is still shared, so b gets its own before the table is
    // written; otherwise the colours of a would change too.
    b.UpdatePalette();
    EXPECT_NE(&a.Image(), &b.Image());
    EXPECT_EQ(b.ImageColorTable()[1], MakeRGBQuad(9, 9, 9));
    EXPECT_EQ(a.ImageColorTable()[1], MakeRGBQuad(1, 1, 1));
    // The header's table follows.
    const auto* quads = reinterpret_cast<const TRGBQuad*>(b.GetBitmapInfo() + 40);
    EXPECT_EQ(quads[1], MakeRGBQuad(9, 9, 9));
}

// The drawing is turned back into indices by colour. Red 250 is nearest to the palette's 255,
// which is entry 0xE0.
TEST(DIB, CanvasDrawingReachesThePixels) {
    TDIB dib;
    dib.ColorTable = MakeBitPalette(3, 3, 2);
    // With two black entries, converting every pixel back by colour would turn index 7 into 0.
    // Pixel (5, 3) shows that only pixels the drawing changed are converted.
    dib.ColorTable[7] = dib.ColorTable[0]; // a duplicate of black
    dib.SetSize(6, 4, 8);
    std::memset(dib.GetPBits(), 0, static_cast<size_t>(dib.Size));
    dib.SetPixel(5, 3, 7);
    QPainter& painter = dib.GetCanvas().Painter();
    painter.fillRect(QRect(1, 1, 2, 2), QColor(250, 0, 0));
    // Any pixel access writes the drawing back first.
    EXPECT_EQ(dib.GetPixel(1, 1), 0xE0u);
    EXPECT_EQ(dib.GetPixel(2, 2), 0xE0u);
    EXPECT_EQ(dib.GetPixel(0, 0), 0u);
    EXPECT_EQ(dib.GetPixel(5, 3), 7u) << "untouched pixels keep their index";

    TDIB deep;
    deep.SetSize(3, 1, 32);
    // The top byte has no place in an opaque drawing, so it shows whether the untouched pixel was
    // rewritten. The painted pixel gets 0 there.
    deep.SetPixel(0, 0, 0xAB000000);
    deep.GetCanvas().Painter().fillRect(QRect(1, 0, 1, 1), QColor(1, 2, 3));
    deep.FlushCanvas();
    EXPECT_EQ(deep.GetPixel(0, 0), 0xAB000000u);
    EXPECT_EQ(deep.GetPixel(1, 0), 0x010203u);
}

// A 32-bit RGB image arrives as 24 bits, since its fourth byte holds no picture data. An indexed
// one keeps its indices and takes its table along.
TEST(DIB, AssignFromPlatformBitmap) {
    QImage rgb(3, 2, QImage::Format_RGB32);
    rgb.fill(QColor(1, 2, 3));
    rgb.setPixel(2, 1, qRgb(200, 100, 50));
    TDIB dib;
    dib.Assign(rgb);
    EXPECT_EQ(dib.BitCount, 24);
    EXPECT_EQ(dib.GetPixel(0, 0), 0x010203u);
    EXPECT_EQ(dib.GetPixel(2, 1), 0xC86432u);

    QImage indexed(2, 1, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(10, 20, 30)});
    indexed.setPixel(1, 0, 1);
    indexed.setPixel(0, 0, 0);
    dib.Assign(indexed);
    EXPECT_EQ(dib.BitCount, 8);
    EXPECT_EQ(dib.GetPixel(1, 0), 1u);
    EXPECT_EQ(dib.ImageColorTable()[1], MakeRGBQuad(10, 20, 30));
    // The cast picks the overload for graphics. Null is a valid argument and empties the surface.
    dib.Assign(static_cast<TGraphic*>(nullptr));
    EXPECT_TRUE(dib.GetEmpty());
}

TEST(DIB, ChannelFormats) {
    TDIBChannelFormat f565 = MakeDIBPixelFormatFromMasks(0xF800, 0x7E0, 0x1F);
    EXPECT_EQ(f565, PixelFormat565());
    // The shifts run from the top bit of an 8-bit value to the top bit of its field: red from 7 up
    // to 15, green from 7 up to 10, blue from 7 down to 4.
    EXPECT_EQ(f565.RedShift, 8u);
    EXPECT_EQ(f565.GreenShift, 3u);
    EXPECT_EQ(f565.BlueShift, 3u);
    EXPECT_EQ(PackDIBPixel(f565, 255, 255, 255), 0xFFFFu);
    uint8_t r, g, b;
    UnpackDIBPixel(PixelFormat555(), 0x7FFF, r, g, b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(b, 255);
    // Fields widen by repeating their top bits: red 16 and blue 1 of 5, green 33 of 6.
    UnpackDIBPixel(f565, 0x8421, r, g, b);
    // Red is 16 * 8 + 16 / 4 = 132, green 33 * 4 + 33 / 16 = 134, blue 1 * 8 = 8. The repeated
    // bits lie below each field, so packing gives the same word again.
    EXPECT_EQ(r, 132);
    EXPECT_EQ(g, 134);
    EXPECT_EQ(b, 8);
    EXPECT_EQ(PackDIBPixel(f565, r, g, b), 0x8421u);
    EXPECT_EQ(PackDIBPixel(PixelFormat888(), 1, 2, 3), 0x010203u);
    TPaletteEntry entries[256];
    TRGBQuad back[256];
    TColorTable grey = MakeGreyColorTable();
    grey[4] = MakeRGBQuad(1, 2, 3);
    RGBQuadsToPaletteEntries(grey.data(), entries);
    EXPECT_EQ(entries[4], (TPaletteEntry{1, 2, 3, 0}));
    PaletteEntriesToRGBQuads(entries, back);
    EXPECT_EQ(back[4], grey[4]);
}

// Equal distances go to the lowest index, which keeps conversions repeatable when a palette holds
// duplicates.
TEST(DIB, NearestColorRule) {
    TRGBQuad table[4] = {MakeRGBQuad(10, 10, 10), MakeRGBQuad(0, 0, 0), MakeRGBQuad(0, 0, 0),
                         MakeRGBQuad(20, 20, 20)};
    EXPECT_EQ(FindNearestColor(table, 4, 0, 0, 0), 1);    // first exact entry
    // Entries 0 and 3 are both 5 away in each channel.
    EXPECT_EQ(FindNearestColor(table, 4, 15, 15, 15), 0); // tie: the first one
    // The squared distance is 1 + 100 + 1 = 102 to entry 3 and 81 + 400 + 81 = 562 to entry 0.
    EXPECT_EQ(FindNearestColor(table, 4, 19, 30, 19), 3);
    // An empty table has no nearest entry, so callers must expect -1 before using the result as an
    // index.
    EXPECT_EQ(FindNearestColor(table, 0, 1, 2, 3), -1);
    TNearestColorCache cache(table, 4);
    // The cache must follow the same rule for ties and duplicates, or a result would depend on
    // which way a colour was looked up.
    EXPECT_EQ(cache.Find(15, 15, 15), 0);
    EXPECT_EQ(cache.Find(0, 0, 0), 1);
}
