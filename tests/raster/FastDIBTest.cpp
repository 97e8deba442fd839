/*
 * Checks the pixel buffer TFastDIB and the conversion FastQuant against colours worked out
 * independently. The helpers read and write pixels straight from the row bytes, so a conversion is
 * judged by the bit layout and not by the buffer's own accessors. A typical conversion test fills
 * a source, sizes the target with SetSize, calls FastQuant, then compares indices, table entries
 * or whole colours. SetSize has to come before pixels or table entries are written, since it sets
 * the format they depend on. Random inputs come from generators with fixed seeds, so a failure
 * repeats.
 */
#include "raster/FastDIB.h"
#include "raster/FastQuant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

using namespace vell;

namespace {

// Channels are int, not bytes, so that differences may go negative and shifts don't wrap.
struct TRgb {
    int R = 0, G = 0, B = 0;
    bool operator==(const TRgb&) const = default;
};

std::string Show(const TRgb& c) {
    return "(" + std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B) + ")";
}

// Channel bit counts of a buffer's pixels, written out here rather than taken from the buffer.
void Bits16(int32_t maskCode, int& rb, int& gb, int& bb) {
    rb = 5;
    gb = maskCode == 565 ? 6 : 5;
    bb = 5;
}

// A field of n bits (5 or 6) as 8 bits: its top bits repeated below it.
int FastDIBWiden(int v, int n) {
    // With 5 bits, 16 becomes 128 | 4 = 132 and 31 becomes 248 | 7 = 255, so a full field reaches
    // full brightness. With 6 bits, 10 becomes 40. The formula needs 2 * n >= 8, or the second
    // shift would be negative.
    return v << (8 - n) | v >> (2 * n - 8);
}

// The colour of a pixel by the layout rules alone.
TRgb FastDIBColourAt(const TFastDIB& d, int32_t x, int32_t y) {
    // Row 0 is taken to start at Bits, with later rows at higher addresses. RowBytes includes the
    // padding, so it can't be replaced by a size computed from the width.
    const uint8_t* row = d.Bits + y * d.RowBytes;
    auto fromTable = [&](int i) {
        const TRGBQuad& q = d.ColorTable()[static_cast<size_t>(i)];
        return TRgb{q.rgbRed, q.rgbGreen, q.rgbBlue};
    };
    switch (d.BitCount) {
    case 1:
        // The leftmost pixel sits in the highest bit: x = 0 shifts by 7 and x = 7 by 0.
        return fromTable((row[x / 8] >> (7 - x % 8)) & 1);
    case 4:
        // Even x is the upper half of the byte, odd x the lower.
        return fromTable(x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4);
    case 8:
        return fromTable(row[x]);
    case 16: {
        // The word is put together low byte first, whatever the byte order of the machine running
        // the test.
        int w = row[2 * x] | (row[2 * x + 1] << 8), rb, gb, bb;
        Bits16(d.MaskCode, rb, gb, bb);
        // Blue is lowest, green above it, red on top. For 565 the red shift is 6 + 5 = 11, for 555
        // it is 10.
        return {FastDIBWiden((w >> (gb + bb)) & ((1 << rb) - 1), rb), FastDIBWiden((w >> bb) & ((1 << gb) - 1), gb),
                FastDIBWiden(w & ((1 << bb) - 1), bb)};
    }
    default: {
        const uint8_t* p = row + x * (d.BitCount / 8);
        // Bytes are stored blue, green, red. A fourth byte at 32 bits is left out, so noise there
        // can't fail a comparison.
        return {p[2], p[1], p[0]};
    }
    }
}

// What a colour becomes in a buffer of this format (16 bits drop the low bits).
TRgb Representable(const TFastDIB& d, TRgb c) {
    if (d.BitCount != 16) return c;
    int rb, gb, bb;
    Bits16(d.MaskCode, rb, gb, bb);
    // At 565 a green of 200 is cut to 50 and widens to 203, while a red of 200 is cut to 25 and
    // widens to 206. Comparing with the uncut colour would fail on such values.
    return {FastDIBWiden(c.R >> (8 - rb), rb), FastDIBWiden(c.G >> (8 - gb), gb), FastDIBWiden(c.B >> (8 - bb), bb)};
}

// Writes colour number i of palette into the buffer: as an index at 8 bits and below (the table
// holds the palette), packed otherwise. At 32 bits the top byte is noise, which is no colour.
void Put(TFastDIB& d, int32_t x, int32_t y, int i, const std::vector<TRgb>& palette, std::mt19937& rng) {
    uint8_t* row = d.Bits + y * d.RowBytes;
    const TRgb c = palette[static_cast<size_t>(i)];
    switch (d.BitCount) {
    case 1:
        // The old bit is cleared before the new one is set, so earlier contents don't matter. For
        // x = 2 the mask is 0x20 and the shift 5. The index must be 0 or 1, or it would spill into
        // neighbouring pixels.
        row[x / 8] = static_cast<uint8_t>((row[x / 8] & ~(0x80 >> x % 8)) | (i << (7 - x % 8)));
        break;
    case 4:
        // Only one half of the byte is replaced, which keeps the neighbour already written. The
        // index must be below 16.
        row[x / 2] = static_cast<uint8_t>(x % 2 ? (row[x / 2] & 0xF0) | i : (row[x / 2] & 0x0F) | (i << 4));
        break;
    case 8:
        row[x] = static_cast<uint8_t>(i);
        break;
    case 16: {
        int rb, gb, bb;
        Bits16(d.MaskCode, rb, gb, bb);
        int w = ((c.R >> (8 - rb)) << (gb + bb)) | ((c.G >> (8 - gb)) << bb) | (c.B >> (8 - bb));
        row[2 * x] = static_cast<uint8_t>(w);
        row[2 * x + 1] = static_cast<uint8_t>(w >> 8);
        break;
    }
    default: {
        uint8_t* p = row + x * (d.BitCount / 8);
        p[0] = static_cast<uint8_t>(c.B);
        p[1] = static_cast<uint8_t>(c.G);
        p[2] = static_cast<uint8_t>(c.R);
        // The generator advances only at 32 bits, so adding or reordering formats in a test
        // changes the random data that follows.
        if (d.BitCount == 32) p[3] = static_cast<uint8_t>(rng());
    }
    }
}

struct TFormat {
    int32_t Bits;
    int32_t Mask;
};

// A source of w x h pixels drawn from `colours` random colours (in the given scan order when set).
void MakeSource(TFastDIB& s, TFormat f, int32_t w, int32_t h, const std::vector<TRgb>& palette,
                const std::vector<int>& order, std::mt19937& rng) {
    s.SetSize(w, h, f.Bits, f.Mask);
    // The table is filled only for indexed formats. At 16 and 32 bits its first entries hold the
    // channel masks, which a palette would overwrite.
    for (size_t i = 0; i < palette.size() && f.Bits <= 8; ++i)
        s.ColorTable()[i] =
            MakeRGBQuad(static_cast<uint8_t>(palette[i].R), static_cast<uint8_t>(palette[i].G),
                        static_cast<uint8_t>(palette[i].B));
    // The scan order is row by row, left to right, so order needs at least w * h entries, each a
    // valid position in palette.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            Put(s, x, y, order[static_cast<size_t>(y * w + x)], palette, rng);
}

std::vector<TRgb> RandomPalette(size_t n, std::mt19937& rng) {
    std::vector<TRgb> p;
    std::set<int> seen;
    while (p.size() < n) {
        // Colours that a 5-5-5 buffer holds exactly, so that every source format keeps them apart.
        TRgb c{static_cast<int>(rng() % 32) * 8, static_cast<int>(rng() % 32) * 8,
               static_cast<int>(rng() % 32) * 8};
        // The three channels packed into one int make a unique key; a colour drawn twice is
        // dropped and drawn again. Only 32 * 32 * 32 = 32768 colours exist, so a larger n would
        // never finish.
        if (seen.insert(c.R << 16 | c.G << 8 | c.B).second) p.push_back(c);
    }
    return p;
}

int Capacity(int32_t bits) {
    // The limit of 40 for 8 bits and more is a test choice, not a format limit: it stays below the
    // 13 * 4 = 52 pixels of the conversion test, so each colour can appear there at least once.
    return bits == 1 ? 2 : (bits == 4 ? 16 : 40);
}

} // namespace

TEST(FastDIB, HeaderAndDerivedFields) {
    TFastDIB d;
    d.SetSize(10, -3, 1);
    // A negative height is kept in the header, while Height holds its absolute value.
    EXPECT_EQ(d.Height, 3);
    EXPECT_EQ(d.RowBytes, 4);
    // Ten 1-bit pixels need two bytes, padded to 4. The gap counts from the whole bytes only, 4 -
    // 10 / 8 = 3, so the partly filled byte belongs to it.
    EXPECT_EQ(d.RowGap, 3);
    EXPECT_EQ(d.Info.Header.biHeight, -3);
    EXPECT_EQ(d.Info.Header.biSizeImage, 12u);
    EXPECT_EQ(d.Row(2), d.Bits + 8);

    struct TCase {
        int32_t Bits, Mask;
        uint32_t Red, Green, Blue;
    } cases[] = {
        {16, 555, 0x7C00, 0x3E0, 0x1F}, {16, 565, 0xF800, 0x7E0, 0x1F}, {32, 888, 0xFF0000, 0xFF00, 0xFF}};
    for (const TCase& c : cases) {
        d.SetSize(5, 2, c.Bits, c.Mask);
        uint32_t masks[3];
        // The masks occupy the first three table entries as plain 32-bit values, so they are
        // copied out rather than read as colours.
        std::memcpy(masks, d.ColorTable().data(), sizeof masks);
        EXPECT_EQ(masks[0], c.Red) << c.Mask;
        EXPECT_EQ(masks[1], c.Green) << c.Mask;
        EXPECT_EQ(masks[2], c.Blue) << c.Mask;
        // In the Windows bitmap header 3 is BI_BITFIELDS, which says that channel masks follow the
        // header.
        EXPECT_EQ(d.Info.Header.biCompression, 3u);
    }
    d.SetSize(5, 2, 24);
    // Five pixels of 3 bytes make 15, rounded up to 16, which leaves a gap of 1.
    EXPECT_EQ(d.RowBytes, 16);
    EXPECT_EQ(d.RowGap, 1);
}

TEST(FastDIB, RefusesBadFormatsAndSizesKeepingTheBuffer) {
    TFastDIB d;
    d.SetSize(4, 4, 8);
    uint8_t* bits = d.Bits;
    EXPECT_THROW(d.SetSize(4, 4, 3), EInvalidGraphicOperation);
    EXPECT_THROW(d.SetSize(4, 4, 16, 444), EInvalidGraphicOperation);
    try {
        // This image would need only about 280,000 bytes, so the refusal concerns the width and
        // not the memory. The try block is there because the message is checked too.
        d.SetSize(70000, 4, 8);
        FAIL();
    } catch (const EVellError& e) {
        EXPECT_STREQ(e.what(), "Can not alloc memory");
    }
    EXPECT_THROW(d.SetSize(65535, 65535, 32), EVellError); // over 4 GiB
    // The same address, width and depth after four refusals show that a failed SetSize must do its
    // checks before it releases or changes anything.
    EXPECT_EQ(d.Bits, bits);
    EXPECT_EQ(d.Width, 4);
    EXPECT_EQ(d.BitCount, 8);
}

TEST(FastDIB, CountColorsAndFillGradient) {
    TFastDIB d;
    d.SetSize(3, 1, 32);
    uint32_t px[3] = {0xAA102030, 0x00102030, 0x00102031}; // the top byte is no colour
    std::memcpy(d.Bits, px, sizeof px);
    EXPECT_EQ(CountColors(d), 2);

    d.SetSize(4, 1, 8);
    FillGradient(d, 0, 2, 0, 0xFFFFFF);
    EXPECT_EQ(d.ColorTable()[1].rgbGreen, 127); // 255 shl 16 div 2, integer part
    EXPECT_EQ(d.ColorTable()[2].rgbBlue, 255);
    FillGradient(d, 5, 5, 0x336699, 0xFFFFFF); // a single entry takes the start colour
    // The colour argument has red in its lowest byte, so 0x336699 gives red 0x99, green 0x66 and
    // blue 0x33.
    EXPECT_EQ(d.ColorTable()[5], MakeRGBQuad(0x99, 0x66, 0x33));
    std::memcpy(d.Bits, "\x00\x05\x05\x09", 4);
    // Indices 0, 5 and 9 occur, and the repeated 5 counts once.
    EXPECT_EQ(CountColors(d), 3);
}

// Every pair of depths whose colours fit the target converts each pixel to its own colour (as far
// as the target's format holds it).
TEST(FastQuant, DirectConversionsKeepEveryPixelsColour) {
    const TFormat formats[] = {{1, 0}, {4, 0}, {8, 0}, {16, 555}, {16, 565}, {24, 0}, {32, 888}};
    std::mt19937 rng(7);
    for (TFormat sf : formats)
        for (TFormat tf : formats) {
            if (sf.Bits == 8 && tf.Bits == 4) continue; // always quantised
            // The smaller capacity of the two formats decides, so the colours fit both the source
            // and the target and no quantising is needed.
            const int n = std::min(Capacity(sf.Bits), Capacity(tf.Bits));
            const int32_t w = 13, h = 4;
            std::vector<TRgb> palette = RandomPalette(static_cast<size_t>(n), rng);
            std::vector<int> order(static_cast<size_t>(w * h));
            // The first n places take each colour once, so the full count is really present; the
            // rest are random. The shuffle then breaks up the ascending run.
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = static_cast<int>(i < size_t(n) ? i : rng() % n);
            std::shuffle(order.begin(), order.end(), rng);
            TFastDIB s, t;
            MakeSource(s, sf, w, h, palette, order, rng);
            t.SetSize(w, h, tf.Bits, tf.Mask);
            FastQuant(t, s, false, 255, false);
            // The expected colour is read back from the source, not taken from palette, because a
            // 16-bit source has already widened its fields. The odd width of 13 also makes rows
            // end inside a byte at 1 and 4 bits.
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    ASSERT_EQ(FastDIBColourAt(t, x, y), Representable(t, FastDIBColourAt(s, x, y)))
                        << sf.Bits << "/" << sf.Mask << " -> " << tf.Bits << "/" << tf.Mask << " at " << x
                        << "," << y << " " << Show(FastDIBColourAt(t, x, y));
        }
}

TEST(FastQuant, DistinctColoursPackInOrderOfFirstAppearance) {
    std::mt19937 rng(1);
    for (int n : {3, 100}) {
        std::vector<TRgb> palette = RandomPalette(static_cast<size_t>(n), rng);
        std::vector<int> order;
        for (int i = 0; i < n; ++i)
            order.push_back(i);
        // The second row repeats the colours backwards. They must be found again under their old
        // indices and must not add entries or disturb the order set by the first row.
        for (int i = 0; i < n; ++i)
            order.push_back(n - 1 - i);
        TFastDIB s, t;
        MakeSource(s, {24, 0}, n, 2, palette, order, rng);
        t.SetSize(n, 2, 8);
        FastQuant(t, s, false, 255, true);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(t.GetIndex(0, i), i);
            EXPECT_EQ(FastDIBColourAt(t, i, 0), palette[static_cast<size_t>(i)]);
        }
        // The entry just past the last colour stays zero, so exactly n entries were filled.
        EXPECT_EQ(t.ColorTable()[static_cast<size_t>(n)], TRGBQuad{});
    }
}

TEST(FastQuant, RepacksSixteenBitFormats) {
    TFastDIB s, t;
    s.SetSize(1, 1, 16, 555);
    uint16_t w = 5 << 5; // green field 5
    std::memcpy(s.Bits, &w, 2);
    t.SetSize(1, 1, 16, 565);
    FastQuant(t, s, false, 255, false);
    std::memcpy(&w, t.Bits, 2);
    // Green gains a bit going from 555 to 565: 5 widens to 41, and 41 >> 2 is 10.
    EXPECT_EQ(w, 10 << 5);
}

TEST(FastQuant, TwoColoursToOneBit) {
    // 24 bits: entry 0 is the top-left colour.
    TFastDIB s, t;
    s.SetSize(3, 1, 24);
    std::memcpy(s.Bits, "\x10\x20\x30\x01\x02\x03\x10\x20\x30", 9);
    t.SetSize(3, 1, 1);
    FastQuant(t, s, false, 1, false);
    EXPECT_EQ(t.ColorTable()[0], MakeRGBQuad(0x30, 0x20, 0x10));
    EXPECT_EQ(t.ColorTable()[1], MakeRGBQuad(0x03, 0x02, 0x01));
    // The pixels take indices 0, 1, 0, and from the highest bit down that is 0x40.
    EXPECT_EQ(t.Bits[0], 0x40);

    // An indexed source using indices 5 and 7 keeps their colours.
    s.SetSize(3, 1, 8);
    s.ColorTable()[5] = MakeRGBQuad(1, 2, 3);
    s.ColorTable()[7] = MakeRGBQuad(4, 5, 6);
    std::memcpy(s.Bits, "\x07\x05\x07", 3);
    FastQuant(t, s, false, 1, false);
    // Here the lower source index gets entry 0, although index 7 comes first in the image. The
    // pixels 7, 5, 7 thus become 1, 0, 1, which is 0xA0.
    EXPECT_EQ(t.ColorTable()[0], MakeRGBQuad(1, 2, 3));
    EXPECT_EQ(t.ColorTable()[1], MakeRGBQuad(4, 5, 6));
    EXPECT_EQ(t.Bits[0], 0xA0);
}

// Box colours are (lo + hi) * 4, * 2, * 4 of grid cells, so a quantised table holds reds that are
// multiples of 4; sources here use reds of 1 mod 8 so that packing and quantising are told apart.
TEST(FastQuant, QuantisesOnlyWhenTheColoursDoNotFit) {
    // The cases sit around the limit: 16 colours fit 4 bits and 17 don't, and 5 colours just fit
    // when Highest is 4. A Highest of 255 at 4 bits is still held to 16 entries. The 8-bit source
    // going to 4 bits is quantised even with 3 colours.
    struct TCase {
        TFormat Source;
        int Colours;
        int32_t TargetBits;
        uint8_t Highest;
        bool Quantised;
    } cases[] = {
        {{24, 0}, 16, 4, 15, false}, {{24, 0}, 17, 4, 15, true}, {{24, 0}, 16, 4, 255, false},
        {{8, 0}, 3, 4, 15, true},    {{24, 0}, 3, 1, 1, true},   {{16, 565}, 40, 8, 19, true},
        {{32, 888}, 5, 8, 4, false}, {{4, 0}, 9, 8, 3, true},
    };
    std::mt19937 rng(3);
    for (const TCase& c : cases) {
        std::vector<TRgb> palette;
        for (int i = 0; i < c.Colours; ++i)
            palette.push_back({i * 8 + 1, (i * 37) % 256, (i * 91) % 256});
        std::vector<int> order;
        for (int i = 0; i < 2 * c.Colours; ++i)
            order.push_back(i % c.Colours);
        TFastDIB s, t;
        MakeSource(s, c.Source, c.Colours, 2, palette, order, rng);
        t.SetSize(c.Colours, 2, c.TargetBits);
        FastQuant(t, s, false, c.Highest, false);
        std::set<int> used;
        // One red that isn't a multiple of 4 clears the flag. Packed reds such as 1 or 9 leave 1,
        // so the flag ends true only if the table came from boxes.
        bool boxColours = true;
        for (int32_t x = 0; x < t.Width; ++x)
            for (int32_t y = 0; y < 2; ++y) {
                used.insert(t.GetIndex(y, x));
                boxColours &= FastDIBColourAt(t, x, y).R % 4 == 0;
            }
        EXPECT_EQ(boxColours, c.Quantised) << c.Source.Bits << " " << c.Colours << " -> " << c.TargetBits;
        // Both the depth and Highest limit the indices. For 4 bits and Highest 255 the bound is
        // min(255, 15) + 1 = 16.
        EXPECT_LE(used.size(), size_t(std::min(c.Highest, uint8_t((1 << c.TargetBits) - 1))) + 1);
    }
}

TEST(FastQuant, BoxColourIsBuiltFromCorners) {
    TFastDIB s, t;
    s.SetSize(2, 1, 24);
    std::memcpy(s.Bits, "\x00\x00\x10\x00\x00\x28", 6); // reds 16 and 40: cells 2 and 5
    t.SetSize(2, 1, 8);
    FastQuant(t, s, false, 0, false);
    // Highest 0 leaves a single box for both pixels, with corners at red cells 2 and 5, so its red
    // is (2 + 5) * 4 = 28.
    EXPECT_EQ(t.ColorTable()[0], MakeRGBQuad(28, 0, 0));
    EXPECT_EQ(t.Bits[0], 0);
    EXPECT_EQ(t.Bits[1], 0);
}

// A direct rendering of serpentine Floyd-Steinberg with whole-image error arrays. Black, red 120
// and red 248 make two boxes: red cells 0..15 (colour 60, 0, 0) and cell 31 (248, 0, 0); the
// errors of red 120 push later pixels over to the other box.
TEST(FastQuant, BoxDitherFollowsTheSerpentineOrder) {
    const int32_t w = 9, h = 6;
    const TRgb colours[3] = {{0, 0, 0}, {248, 0, 0}, {120, 0, 0}};
    // Both corners are inclusive and count in cells, not in colour values.
    struct TCellBox {
        int Lo[3], Hi[3];
    } boxes[2] = {{{0, 0, 0}, {15, 0, 0}}, {{31, 0, 0}, {31, 0, 0}}};
    const TRgb table[2] = {{60, 0, 0}, {248, 0, 0}};

    std::mt19937 rng(11);
    std::vector<TRgb> px(static_cast<size_t>(w * h));
    // About three pixels in five are red 120, the colour farthest from its table entry, so there
    // is plenty of error to spread.
    for (auto& p : px)
        p = colours[rng() % 5 < 3 ? 2 : rng() % 2];
    TFastDIB s, t;
    s.SetSize(w, h, 24);
    for (int32_t i = 0; i < w * h; ++i) {
        uint8_t* p = s.Row(i / w) + 3 * (i % w);
        p[0] = static_cast<uint8_t>(px[static_cast<size_t>(i)].B);
        p[1] = static_cast<uint8_t>(px[static_cast<size_t>(i)].G);
        p[2] = static_cast<uint8_t>(px[static_cast<size_t>(i)].R);
    }
    t.SetSize(w, h, 8);
    // Highest 1 allows two entries for three colours, which forces quantising; the last argument
    // turns the dithering on.
    FastQuant(t, s, false, 1, true);
    EXPECT_EQ(t.ColorTable()[0], MakeRGBQuad(60, 0, 0));
    EXPECT_EQ(t.ColorTable()[1], MakeRGBQuad(248, 0, 0));

    std::map<int, int> known; // cell -> index, for cells outside both boxes once looked up
    auto indexOf = [&](const int* v) {
        // Cells are 5, 6 and 5 bits wide, so green is shifted by 2 and the others by 3.
        const int cell[3] = {v[0] >> 3, v[1] >> 2, v[2] >> 3};
        for (int k = 0; k < 2; ++k) {
            bool inside = true;
            for (int a = 0; a < 3; ++a)
                inside &= cell[a] >= boxes[k].Lo[a] && cell[a] <= boxes[k].Hi[a];
            if (inside) return k;
        }
        const int key = cell[0] << 11 | cell[1] << 5 | cell[2];
        // The first colour to reach a cell decides for the whole cell, so the visiting order
        // matters. Reds 152 and 155 share cell 19, yet 152 is nearer to 60 (92 against 96) and 155
        // nearer to 248 (93 against 95). Looking up each colour afresh would give other indices.
        if (!known.count(key)) {
            int best = 1 << 30;
            // Counting down with a strict comparison gives a tie to entry 1: red 154 is 94 away
            // from both.
            for (int k = 1; k >= 0; --k) {
                int dist = (v[0] - table[k].R) * (v[0] - table[k].R) +
                           (v[1] - table[k].G) * (v[1] - table[k].G) +
                           (v[2] - table[k].B) * (v[2] - table[k].B);
                if (dist < best) best = dist, known[key] = k;
            }
        }
        return known[key];
    };
    std::vector<int> err(static_cast<size_t>(w * h * 3));
    for (int32_t i = 0; i < w * h; ++i) {
        // Values are kept in sixteenths, so the weights 7, 3, 5 and 1 add up without rounding each
        // share.
        err[static_cast<size_t>(3 * i)] = px[static_cast<size_t>(i)].R * 16;
        err[static_cast<size_t>(3 * i + 1)] = px[static_cast<size_t>(i)].G * 16;
        err[static_cast<size_t>(3 * i + 2)] = px[static_cast<size_t>(i)].B * 16;
    }
    auto add = [&](int32_t x, int32_t y, int c, int v) {
        // Shares that fall past either side or below the last row are dropped, not given to other
        // pixels. Since y never decreases, no check for y < 0 is needed.
        if (x >= 0 && x < w && y < h) err[static_cast<size_t>(3 * (y * w + x) + c)] += v;
    };
    int changed = 0; // pixels whose index the diffusion changed
    for (int32_t y = 0; y < h; ++y) {
        // Even rows run left to right and odd rows right to left; the same sign mirrors the
        // weights below.
        const int d = y % 2 == 0 ? 1 : -1;
        for (int32_t k = 0; k < w; ++k) {
            const int32_t x = d > 0 ? k : w - 1 - k;
            int v[3];
            // The division drops the fraction and the clamp cuts what leaves 0..255, and the error
            // is then taken from this result. Three reds of 120 at the start of row 0 become 120,
            // 146 and 157: the first two take entry 0 and the third entry 1.
            for (int c = 0; c < 3; ++c)
                v[c] = std::clamp(err[static_cast<size_t>(3 * (y * w + x) + c)] / 16, 0, 255);
            const int index = indexOf(v);
            const TRgb& own = px[static_cast<size_t>(y * w + x)];
            // Without diffusion only red 248 would take entry 1, so a different index here is the
            // work of the spread error.
            changed += index != (own.R == 248 ? 1 : 0);
            ASSERT_EQ(t.GetIndex(y, x), index) << x << "," << y;
            const int e[3] = {v[0] - table[index].R, v[1] - table[index].G, v[2] - table[index].B};
            for (int c = 0; c < 3; ++c) {
                add(x + d, y, c, e[c] * 7);
                add(x - d, y + 1, c, e[c] * 3);
                add(x, y + 1, c, e[c] * 5);
                add(x + d, y + 1, c, e[c]);
            }
        }
    }
    // Guards the test itself: if hardly any pixel changed box, the comparison above would prove
    // little about the dithering.
    EXPECT_GT(changed, 5);
}

TEST(FastQuant, DitheredSixteenBits) {
    // 3 in a 5-bit channel stays 0 but passes its error on: the next 3 becomes 4, which rounds up.
    TFastDIB s, t;
    s.SetSize(2, 1, 24);
    std::memcpy(s.Bits, "\x03\x03\x03\x03\x03\x03", 6);
    t.SetSize(2, 1, 16, 555);
    FastQuant(t, s, false, 255, true);
    uint16_t w[2];
    std::memcpy(w, t.Bits, 4);
    EXPECT_EQ(w[0], 0);
    // 0x0421 is a field value of 1 in all three channels.
    EXPECT_EQ(w[1], 0x0421);
    FastQuant(t, s, false, 255, false);
    std::memcpy(w, t.Bits, 4);
    // Without dithering the low bits are simply cut, 3 >> 3 = 0, so the second pixel stays black.
    EXPECT_EQ(w[1], 0);

    // A colour that a field shows exactly (132 is 16 widened, 255 is 31) leaves no error to spread: every
    // pixel takes that field.
    for (uint8_t level : {uint8_t(132), uint8_t(255)}) {
        s.SetSize(8, 3, 24);
        for (int32_t y = 0; y < 3; ++y)
            std::memset(s.Row(y), level, 24);
        t.SetSize(8, 3, 16, 555);
        FastQuant(t, s, false, 255, true);
        // Level 132 gives field 16 and the word 0x4210; level 255 gives field 31 and 0x7FFF.
        const uint32_t f = level >> 3, word = f << 10 | f << 5 | f;
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                uint16_t got;
                std::memcpy(&got, t.Row(y) + 2 * x, 2);
                ASSERT_EQ(got, word) << int(level) << " at " << x << "," << y;
            }
    }
}

TEST(FastQuant, GreyLevels) {
    TFastDIB s, t;
    s.SetSize(3, 1, 24);
    std::memcpy(s.Bits, "\xFF\xFF\xFF\xFE\xFE\xFE\x00\x00\xFF", 9);
    t.SetSize(3, 1, 1);
    // With the third argument set the table is a grey ramp. The limit of 255 is held to 1 by the
    // depth, and a level is (grey + 1) * highest >> 8: 256 >> 8 is 1 for white, 255 >> 8 is 0 for
    // grey 254.
    FastQuant(t, s, true, 255, false);
    EXPECT_EQ(t.Bits[0], 0x80); // white level 1, grey 254 and red (85) level 0
    EXPECT_EQ(t.ColorTable()[1], MakeRGBQuad(255, 255, 255));

    t.SetSize(3, 1, 8);
    FastQuant(t, s, true, 2, false);
    EXPECT_EQ(t.Bits[0], 2);
    EXPECT_EQ(t.Bits[2], 0); // (85 + 1) * 2 shr 8
    // Entry 1 of a ramp from 0 to 2 is 255 * 1 / 2, cut to 127.
    EXPECT_EQ(t.ColorTable()[1], MakeRGBQuad(127, 127, 127));
}

TEST(FastQuant, RefusesBuffersOfDifferentSizes) {
    TFastDIB s, t;
    s.SetSize(4, 4, 24);
    t.SetSize(4, 3, 8);
    // Only the heights differ, 4 against 3, so equal widths alone are not enough.
    EXPECT_THROW(FastQuant(t, s, false, 255, false), EInvalidGraphicOperation);
}
