/*
 * Checks the surface that adds an optional alpha plane, a 15-bit depth and clipped drawing to the
 * plain bitmap. The tests fill small surfaces with a position-dependent pattern, run one operation
 * and compare pixel by pixel, mostly against the source or a copy made another way. Many loop over
 * the depths, since 1 and 4 bits pack several pixels into a byte and 15 and 16 bits differ only in
 * their channel masks. Two rules run through the copying tests: the alpha plane goes wherever the
 * pixels go, and surfaces that share an image part before either one is written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GeoTestUtil.h"
#include "platform/Exceptions.h"
#include "raster/DIBSurface.h"

using namespace vell;
using vell::test::FillPattern;

namespace {

// Goes through SetPixel, so one loop serves every depth, and the row padding is left alone.
void FillConstant(TDIB& dib, uint32_t value) {
    for (int32_t y = 0; y < dib.Height; ++y)
        for (int32_t x = 0; x < dib.Width; ++x)
            dib.SetPixel(x, y, value);
}

} // namespace

// Depth 15 is stored as BitCount 16 with 5-5-5 masks, so BitCount alone cannot tell it from 16.
// GetDIBColorDepth can, which is why the test asks both.
TEST(DIBSurface, DepthsAndAlphaFollowTheSize) {
    TDIBSurface s;
    EXPECT_TRUE(s.GetEmpty());
    EXPECT_TRUE(s.ClipRect.IsEmpty());
    s.SetSize(8, 8, 15);
    EXPECT_EQ(s.BitCount, 16);
    EXPECT_EQ(s.NowPixelFormat.GreenMask, 0x3E0u);
    EXPECT_EQ(GetDIBColorDepth(s), 15);
    s.SetSize(8, 8, 16);
    EXPECT_EQ(GetDIBColorDepth(s), 16);
    s.SetSize(8, 8, 32);
    EXPECT_TRUE(s.NowPixelFormat.SameMasks(PixelFormat888()));
    EXPECT_EQ(GetColorDepth(&s), 32);

    // The plane is made once and then has to follow each later size change: an alpha plane of
    // another size than its picture could not be indexed by the same x and y.
    s.SetSize(10, 10, 24);
    s.CreateAlpha();
    EXPECT_EQ(s.AlphaPlane->BitCount, 8);
    EXPECT_EQ(s.AlphaPlane->ImageColorTable(), MakeGreyColorTable());
    s.SetSize(20, 5, 24);
    EXPECT_EQ(s.AlphaPlane->Width, 20);
    EXPECT_EQ(s.AlphaPlane->Height, 5);
    // Width and height changes keep a 15-bit surface 15 bits.
    s.SetSize(4, 4, 15);
    s.SetWidth(6);
    EXPECT_EQ(GetDIBColorDepth(s), 15);
    EXPECT_EQ(s.AlphaPlane->Width, 6);
    // Clear drops the plane as well, so the next part has to create a new one.
    s.Clear();
    EXPECT_EQ(s.AlphaPlane, nullptr);

    // A failed size change leaves surface and plane as they were.
    s.SetSize(3, 3, 8);
    s.CreateAlpha();
    // 70000 is beyond the side limit. The refusal has to come before either image is touched, or
    // picture and plane could end up with different sizes.
    EXPECT_THROW(s.SetSize(70000, 3, 8), EInvalidGraphicOperation);
    EXPECT_EQ(s.Width, 3);
    EXPECT_EQ(s.AlphaPlane->Width, 3);

    // A plain TDIB can hold 5-5-5 too; SetDIBSize sets that up without the surface class.
    TDIB plain;
    SetDIBSize(plain, 4, 4, 15);
    EXPECT_EQ(GetDIBColorDepth(plain), 15);
}

// ClipBlitRect moves the target point and trims the source by the same amounts; an empty clip
// means the whole 10 x 10 surface. First case: x = -3 cuts three columns, so x becomes 0 and
// source.Left 3, while y = 8 leaves two rows, so source.Bottom becomes 2.
TEST(DIBSurface, ClipBlit) {
    struct Case {
        TRect clip;
        int32_t x, y;
        TRect source;
        bool result;
        int32_t outX, outY;
        TRect outSource;
    } cases[] = {
        {{}, -3, 8, {0, 0, 10, 10}, true, 0, 8, {3, 0, 10, 2}},
        {{}, 5, 5, {0, 0, 10, 10}, true, 5, 5, {0, 0, 5, 5}},
        {{}, 10, 0, {0, 0, 4, 4}, false, 10, 0, {0, 0, 0, 4}},
        {{2, 2, 6, 6}, 0, 0, {0, 0, 10, 10}, true, 2, 2, {2, 2, 6, 6}},
        {{}, -20, 0, {0, 0, 10, 10}, false, 0, 0, {20, 0, 10, 10}},
    };
    for (const Case& c : cases) {
        int32_t x = c.x, y = c.y;
        TRect source = c.source;
        // The result is false when nothing is left to draw. At x = -20 the source's left edge
        // passes its right one, 20 against 10, and that rectangle must not be drawn from.
        EXPECT_EQ(ClipBlitRect(c.clip, 10, 10, x, y, source), c.result);
        if (c.result) {
            EXPECT_EQ(x, c.outX);
            EXPECT_EQ(y, c.outY);
        }
        // The trimmed source is compared for refused cases too, but the target point only for
        // accepted ones.
        EXPECT_EQ(source, c.outSource);
    }
    // Stretched: a 10 x 5 source into (-5, 0, 15, 10) on a 10 x 10 surface.
    TRect dest{-5, 0, 15, 10}, source{0, 0, 10, 5};
    // The target is twice the size of the source in both directions. Cutting five target columns
    // on each side leaves source columns 2.5 to 7.5, which come out as the whole numbers 2 and 7.
    // The height fits and stays 0 to 5.
    EXPECT_TRUE(ClipStretchRect({}, 10, 10, dest, source));
    EXPECT_EQ(dest, (TRect{0, 0, 10, 10}));
    EXPECT_EQ(source, (TRect{2, 0, 7, 5}));
    // The target starts at column 12, past the right edge at 10, so nothing is visible.
    dest = {12, 0, 20, 10};
    source = {0, 0, 8, 8};
    EXPECT_FALSE(ClipStretchRect({}, 10, 10, dest, source));
}

// Drawing at (-3, 8) shows source column x + 3 in column x and source row y - 8 in row y. That
// leaves columns 0 to 6 of the last two rows, and the rest must keep the zero it was filled with.
// The shift by three also makes 1- and 4-bit pixels change their place within a byte.
TEST(DIBSurface, DrawCopiesTheClippedRectangle) {
    for (int32_t bits : {1, 4, 8, 16, 24, 32}) {
        TDIBSurface source, dest;
        source.SetSize(10, 10, bits);
        dest.SetSize(10, 10, bits);
        FillPattern(source, 3);
        FillConstant(dest, 0);
        dest.Draw(-3, 8, source, source.GetBounds());
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 10; ++x) {
                uint32_t want = (y >= 8 && x < 7) ? source.GetPixel(x + 3, y - 8) : 0;
                ASSERT_EQ(dest.GetPixel(x, y), want) << bits << " bits at " << x << ", " << y;
            }
        // A rectangle reaching beyond the source copies only its inside part, moved along.
        FillConstant(dest, 0);
        // Of the rectangle, source columns 0 to 2 and rows 0 to 1 exist. Two columns and one row
        // are skipped, so source (0, 0) lands at (2 + 2, 2 + 1) = (4, 3) and source (2, 1) at (6,
        // 4). The pixels beside them stay 0.
        dest.Draw(2, 2, source, Rect(-2, -1, 3, 2));
        EXPECT_EQ(dest.GetPixel(4, 3), source.GetPixel(0, 0)) << bits;
        EXPECT_EQ(dest.GetPixel(6, 4), source.GetPixel(2, 1)) << bits;
        EXPECT_EQ(dest.GetPixel(7, 4), 0u) << bits;
        EXPECT_EQ(dest.GetPixel(3, 3), 0u) << bits;
    }
}

TEST(DIBSurface, DrawOntoItselfAndAcrossBitCounts) {
    for (int32_t bits : {1, 4, 8, 24}) {
        TDIBSurface s, original;
        s.SetSize(12, 6, bits);
        FillPattern(s, 1);
        // The copy is taken before the draw, because the draw overwrites part of what it reads.
        original.CopyFrom(s);
        // Pixel (3, 1) receives (0, 0) but is itself the source of (6, 2). The result has to look
        // as if the whole source had been read before the first write.
        s.Draw(3, 1, s, Rect(0, 0, 9, 5)); // overlapping, moving right and down
        for (int32_t y = 1; y < 6; ++y)
            for (int32_t x = 3; x < 12; ++x)
                ASSERT_EQ(s.GetPixel(x, y), original.GetPixel(x - 3, y - 1))
                    << bits << ": " << x << ", " << y;
    }
    TDIBSurface wide, narrow;
    wide.SetSize(4, 4, 32);
    narrow.SetSize(4, 4, 8);
    FillConstant(wide, 5);
    // Draw does not convert between depths. A mismatch is passed over without an exception and
    // leaves the target as it was.
    wide.DrawWhole(0, 0, narrow); // another bit count: nothing
    EXPECT_EQ(wide.GetPixel(3, 3), 5u);
}

// Worked case at 16 bits: 0x8410 holds red 16, green 32 and blue 16. Five bits widen as 16 * 8 +
// 16 / 4 = 132, six bits as 32 * 4 + 32 / 16 = 130. Full fields thus reach 255 and zero stays 0.
TEST(DIBSurface, PixelAndColourConversions) {
    struct Case {
        int32_t depth;
        uint32_t raw;
        uint8_t r, g, b;
    } cases[] = {
        // 15 and 16 bits widen by the top bits repeated.
        {16, 0xFFFF, 255, 255, 255},
        {16, 0x0000, 0, 0, 0},
        {16, 0x8410, 132, 130, 132},
        {15, 0x7FFF, 255, 255, 255},
        {15, 0x0421, 8, 8, 8},
        {24, 0x123456, 0x12, 0x34, 0x56},
        {32, 0xFF123456, 0x12, 0x34, 0x56},
    };
    for (const Case& c : cases) {
        TDIBSurface s;
        s.SetSize(1, 1, c.depth);
        uint8_t r, g, b;
        s.PixelToRGB(c.raw, r, g, b);
        EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{c.r, c.g, c.b})) << c.depth;
        // Decode then encode gives the raw value back (32 bits: without the top byte).
        int32_t dr, dg, db;
        // The raw channels are the fields as stored, not widened to 0..255, so encoding them again
        // loses nothing. At 32 bits the top byte is no channel and comes back as 0.
        s.DecodeRawRGB(c.raw, dr, dg, db);
        EXPECT_EQ(s.EncodeRawRGB(dr, dg, db), c.depth == 32 ? (c.raw & 0xFFFFFF) : c.raw) << c.depth;
    }
    struct White {
        int32_t depth;
        uint32_t raw;
    } whites[] = {{15, 0x7FFF}, {16, 0xFFFF}, {24, 0xFFFFFF}, {32, 0xFFFFFF}};
    for (const White& w : whites) {
        TDIBSurface s;
        s.SetSize(1, 1, w.depth);
        EXPECT_EQ(s.RGBToPixel(255, 255, 255), w.raw) << w.depth;
    }
    TDIBSurface deep;
    deep.SetSize(1, 1, 24);
    // A colour value keeps red in its low byte, while a 24-bit pixel keeps it in the high one, so
    // pure red 0x0000FF becomes 0xFF0000.
    EXPECT_EQ(deep.ColorToPixel(0x0000FF), 0xFF0000u);
    // Values that no conversion of 5 would be expected to leave behind, so a write to the outputs
    // would be noticed.
    uint8_t r = 1, g = 2, b = 3;
    TDIBSurface empty;
    empty.PixelToRGB(5, r, g, b); // unknown depth: outputs untouched
    EXPECT_EQ(r, 1);
    EXPECT_EQ(empty.RGBToPixel(1, 2, 3), 0u);
    int32_t dr, dg, db;
    deep.SetSize(1, 1, 16);
    deep.DecodeRawRGB(0xFFFF, dr, dg, db);
    // The field maxima of 5-6-5: 31, 63 and 31, where PixelToRGB would give 255 for each.
    EXPECT_EQ((std::array<int, 3>{dr, dg, db}), (std::array<int, 3>{31, 63, 31}));

    // Indexed: the nearest entry, the first of equal ones, and the colours of the entries.
    TDIBSurface indexed;
    // The table is filled before SetSize, which takes it into the image. The entries not set here
    // are black as well, so black has many equal matches and entries 1 and 2 are a second set of
    // equals.
    indexed.ColorTable = TColorTable{};
    indexed.ColorTable[0] = MakeRGBQuad(0, 0, 0);
    indexed.ColorTable[1] = MakeRGBQuad(200, 10, 10);
    indexed.ColorTable[2] = MakeRGBQuad(200, 10, 10);
    indexed.ColorTable[3] = MakeRGBQuad(255, 255, 255);
    indexed.SetSize(1, 1, 8);
    EXPECT_EQ(indexed.RGBToPixel(200, 10, 10), 1u);
    // Red 240 is 40 away from entry 1 in red and 10 in green and blue; black and white are much
    // farther off. Entry 2 is just as near, and the lower index wins.
    EXPECT_EQ(indexed.ColorToPixel(0x0000F0), 1u);
    EXPECT_EQ(indexed.EncodeRawRGB(250, 250, 250), 3u);
    // On an indexed surface the raw channels are the colour of the table entry, so they run from 0
    // to 255.
    indexed.DecodeRawRGB(1, dr, dg, db);
    EXPECT_EQ(dr, 200);
    // The top byte is dropped, not carried over.
    EXPECT_EQ(SwapRedBlue(0xFF123456), 0x563412u);
}

// A crop in place gives what copying the rectangle into another surface gives, at every depth, with or
// without an alpha plane, and leaves the surface as swappable as it was and no longer sharing.
TEST(DIBSurface, CropInPlaceMatchesACopyOfTheRectangle) {
    for (const int32_t depth : {1, 4, 8, 15, 16, 24, 32}) {
        for (const bool alpha : {false, true}) {
            SCOPED_TRACE(std::to_string(depth) + (alpha ? " with alpha" : ""));
            TDIBSurface source;
            source.SetSwappable(false);
            source.SetSize(37, 11, depth);
            if (depth <= 8)
                for (int32_t i = 0; i < 256; ++i)
                    source.ColorTable[size_t(i)] = TRGBQuad{uint8_t(i * 3), uint8_t(i * 5), uint8_t(i * 7), 0};
            // Pushes the edited ColorTable into the image; without it the crop would be compared
            // on the default colours.
            source.UpdatePalette();
            for (int32_t y = 0; y < source.Height; ++y)
                for (int32_t x = 0; x < source.Width; ++x)
                    source.SetPixel(x, y, uint32_t(x * 2654435761u + y * 40503u));
            if (alpha) {
                source.CreateAlpha();
                FillPattern(*source.AlphaPlane, 3);
            }
            // Left edge 3 lies inside a byte at 1 bit and on its second half at 4 bits, so the
            // crop cannot simply copy whole bytes. The size is 34 - 3 = 31 by 9 - 2 = 7.
            const TRect rect = Rect(3, 2, 34, 9);
            // What the crop gave by way of a temporary copy.
            TDIBSurface temporary, expected;
            temporary.SetSwappable(false);
            temporary.CopyRectFrom(source, rect, true);
            expected.CopyRectFrom(temporary, temporary.GetBounds(), true);
            TDIBSurface cropped;
            cropped.SetSwappable(false);
            // Sharing first makes the crop start from an image that source still uses, so it must
            // build its own and leave that one alone.
            cropped.ShareFrom(source);
            cropped.Crop(rect);
            EXPECT_NE(&cropped.Image(), &source.Image());
            EXPECT_FALSE(cropped.GetSwappable());
            ASSERT_EQ(cropped.Width, 31);
            ASSERT_EQ(cropped.Height, 7);
            ASSERT_EQ(cropped.BitCount, expected.BitCount);
            // BitCount is 16 for both 15 and 16 bits, so the depth is compared as well to catch a
            // lost 5-5-5 format.
            EXPECT_EQ(GetDIBColorDepth(cropped), GetDIBColorDepth(source));
            EXPECT_EQ(std::memcmp(cropped.ImageColorTable().data(), expected.ImageColorTable().data(),
                                  sizeof(TColorTable)),
                      0);
            // The plane must be there exactly when the source had one: a crop may neither lose nor
            // invent it.
            ASSERT_EQ(cropped.AlphaPlane != nullptr, alpha);
            // Pixel by pixel: the padding of fresh rows is undefined.
            for (int32_t y = 0; y < cropped.Height; ++y)
                for (int32_t x = 0; x < cropped.Width; ++x) {
                    ASSERT_EQ(cropped.GetPixel(x, y), expected.GetPixel(x, y)) << x << "," << y;
                    if (alpha) {
                        ASSERT_EQ(cropped.AlphaPlane->GetPixel(x, y), expected.AlphaPlane->GetPixel(x, y));
                    }
                }
            // The source is untouched.
            EXPECT_EQ(source.Width, 37);
        }
    }
}

TEST(DIBSurface, CopiesCarryTheAlphaPlane) {
    TDIBSurface source;
    source.SetSize(6, 4, 24);
    FillPattern(source, 0x10);
    source.CreateAlpha();
    FillPattern(*source.AlphaPlane, 100);

    TDIBSurface copy;
    copy.CopyFrom(source);
    EXPECT_EQ(copy.GetPixel(5, 3), source.GetPixel(5, 3));
    ASSERT_NE(copy.AlphaPlane, nullptr);
    EXPECT_EQ(copy.AlphaPlane->GetPixel(5, 3), source.AlphaPlane->GetPixel(5, 3));
    // From a plain surface or one without a plane, the plane goes.
    TDIB plain;
    plain.SetSize(6, 4, 24);
    // The copy has a plane from the first CopyFrom. Left in place, it would put the old alpha over
    // the new pixels.
    copy.CopyFrom(plain);
    EXPECT_EQ(copy.AlphaPlane, nullptr);

    // Crop takes the plane along.
    TDIBSurface cropped;
    cropped.CopyFrom(source);
    // The right and bottom edges are exclusive: 5 - 2 = 3 columns and 3 - 1 = 2 rows. Pixel (2, 1)
    // of the crop is therefore (4, 2) of the source, in the picture and the plane alike.
    cropped.Crop(Rect(2, 1, 5, 3));
    EXPECT_EQ(cropped.Width, 3);
    EXPECT_EQ(cropped.Height, 2);
    EXPECT_EQ(cropped.GetPixel(0, 0), source.GetPixel(2, 1));
    EXPECT_EQ(cropped.GetPixel(2, 1), source.GetPixel(4, 2));
    ASSERT_NE(cropped.AlphaPlane, nullptr);
    EXPECT_EQ(cropped.AlphaPlane->Width, 3);
    EXPECT_EQ(cropped.AlphaPlane->GetPixel(2, 1), source.AlphaPlane->GetPixel(4, 2));

    // CopyExact keeps the 5-5-5 format and every bit.
    TDIBSurface fifteen, exact;
    fifteen.SetSize(3, 2, 15);
    FillPattern(fifteen, 0x7000);
    exact.CopyExact(fifteen);
    EXPECT_EQ(GetDIBColorDepth(exact), 15);
    EXPECT_EQ(exact.GetPixel(2, 1), fifteen.GetPixel(2, 1));
}

// The second argument decides what becomes of the top byte: 1 keeps it in a 32-bit surface, 2
// moves it into an alpha plane beside 24-bit pixels, 0 drops it. Pixel (2, 1) is written with top
// byte 2 * 40 + 1 = 81 and colour 0x102032, the values expected after the split.
TEST(DIBSurface, AssignDIB32Modes) {
    TDIBSurface source;
    source.SetSize(3, 2, 32);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            source.SetPixel(x, y, (uint32_t(x * 40 + y) << 24) | (0x102030u + x));

    TDIBSurface keep;
    // A plane made beforehand shows that mode 1 removes it: the alpha stays inside the pixels.
    keep.CreateAlpha();
    keep.AssignDIB32(source, 1);
    EXPECT_EQ(keep.BitCount, 32);
    EXPECT_EQ(keep.AlphaPlane, nullptr);
    EXPECT_EQ(keep.GetPixel(2, 1), source.GetPixel(2, 1));

    TDIBSurface split;
    split.AssignDIB32(source, 2);
    EXPECT_EQ(split.BitCount, 24);
    EXPECT_EQ(split.GetPixel(2, 1), 0x102032u);
    ASSERT_NE(split.AlphaPlane, nullptr);
    EXPECT_EQ(split.AlphaPlane->GetPixel(2, 1), 81u);

    TDIBSurface plain;
    plain.AssignDIB32(source, 0);
    EXPECT_EQ(plain.BitCount, 24);
    EXPECT_EQ(plain.AlphaPlane, nullptr);

    // Onto itself: the pixels survive the size change.
    source.AssignDIB32(source, 2);
    EXPECT_EQ(source.BitCount, 24);
    EXPECT_EQ(source.GetPixel(1, 0), 0x102031u);
    EXPECT_EQ(source.AlphaPlane->GetPixel(1, 0), 40u);
}

// Case and one leading dot are ignored. The other extensions tried count as cursors, even the
// empty one and "..ico", which still has a dot after the first is removed.
TEST(DIBSurface, HelperFunctions) {
    struct Case {
        const char* ext;
        bool cursor;
    } cases[] = {{".ICO", false}, {"ico", false}, {".cur", true}, {"..ico", true}, {"", true}};
    for (const Case& c : cases)
        EXPECT_EQ(IsCursorExt(c.ext), c.cursor) << c.ext;
    TFloatPoint p = FloatPoint(1.5, -2.25);
    EXPECT_EQ(p.X, 1.5);
    EXPECT_EQ(p.Y, -2.25);
}

TEST(DIBSurface, ShareFromGivesCopyFromsResultAndPartsOnTheFirstWrite) {
    for (int32_t depth : {1, 4, 8, 15, 16, 24, 32}) {
        TDIBSurface source;
        source.SetSize(9, 5, depth);
        FillPattern(source, 3);
        source.CreateAlpha();
        FillPattern(*source.AlphaPlane, 40);
        // A changed entry makes the table differ from the default, so a share that forgot the
        // colours would show.
        if (depth <= 8) {
            source.ColorTable[1] = TRGBQuad{1, 2, 3, 0};
            source.UpdatePalette();
        }
        TDIBSurface copied, shared;
        copied.CopyFrom(source);
        // The target already has another size and depth, so the share has to replace its format
        // and dimensions, not just its pixels.
        shared.SetSize(3, 3, 8);
        shared.ShareFrom(source);
        ASSERT_EQ(GetDIBColorDepth(shared), depth);
        EXPECT_EQ(shared.NowPixelFormat.GreenMask, copied.NowPixelFormat.GreenMask);
        EXPECT_EQ(shared.ImageColorTable(), copied.ImageColorTable()) << depth;
        ASSERT_NE(shared.AlphaPlane, nullptr);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 9; ++x) {
                ASSERT_EQ(shared.GetPixel(x, y), copied.GetPixel(x, y)) << depth;
                ASSERT_EQ(shared.AlphaPlane->GetPixel(x, y), copied.AlphaPlane->GetPixel(x, y)) << depth;
            }
        // A write to either side leaves the other as it was, pixels and alpha alike.
        const uint32_t before = source.GetPixel(2, 2);
        // Flipping the lowest bit gives a different value at every depth, 1 bit included.
        shared.SetPixel(2, 2, before ^ 1);
        shared.AlphaPlane->SetPixel(2, 2, 7);
        EXPECT_EQ(source.GetPixel(2, 2), before) << depth;
        EXPECT_EQ(source.AlphaPlane->GetPixel(2, 2), copied.AlphaPlane->GetPixel(2, 2)) << depth;
        // Now the other direction, through a row address: asking for a writable row must part the
        // images before the byte changes.
        source.GetScanLine(0)[0] ^= 0xFF;
        EXPECT_EQ(shared.GetPixel(0, 0), copied.GetPixel(0, 0)) << depth;
    }
    // Without a plane in the source the plane goes, as with CopyFrom.
    TDIBSurface plain, target;
    plain.SetSize(4, 4, 24);
    target.SetSize(4, 4, 24);
    target.CreateAlpha();
    target.ShareFrom(plain);
    EXPECT_EQ(target.AlphaPlane, nullptr);
}

TEST(DIBSurface, DrawingSharedPixelsOntoThemselvesKeepsThemShared) {
    TDIBSurface layer, composite;
    layer.SetSize(16, 8, 24);
    FillPattern(layer, 9);
    composite.ShareFrom(layer);
    // Both surfaces have the same image and the draw would put each pixel where it already is, so
    // nothing is copied and the sharing survives.
    composite.DrawWhole(0, 0, layer);
    EXPECT_EQ(&composite.Image(), &layer.Image());
    // Anywhere else it is a real copy into composite's own pixels.
    composite.Draw(1, 0, layer, Rect(0, 0, 4, 1));
    EXPECT_NE(&composite.Image(), &layer.Image());
    EXPECT_EQ(composite.GetPixel(1, 0), layer.GetPixel(0, 0));
    // The layer keeps its pattern value, 9 + 1 * 7 = 16, although the draw put another pixel at
    // that place in composite.
    EXPECT_EQ(layer.GetPixel(1, 0), 9u + 7u);
}
