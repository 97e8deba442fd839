/*
 * Checks colour statistics on small surfaces generated from a function of x and y: distinct
 * colours, lists in order of first appearance, free palette indices, palette comparison and index
 * swapping. Expected values come from a plain pixel scan or are worked out by hand. The
 * frame-counting routines also share state, a mark table that the caller owns and passes from one
 * call to the next.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "GeoTestUtil.h"
#include "raster/ColorStats.h"

using namespace vell;
using vell::test::MakeSurface;

namespace {

TRGBQuad Entry(TDIB& s, uint32_t index) {
    return s.ColorTable[index];
}

} // namespace

// Counting and listing at every depth against a direct reference: the distinct raw values in scan
// order (top row first, left to right).
TEST(ColorStats, CountsAndListsInOrderOfFirstOccurrenceAtEveryDepth) {
    for (int32_t depth : {1, 4, 8, 15, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        // Few distinct values, repeated, with the first new value far into the image.
        auto s = MakeSurface(13, 7, depth, [&](int32_t x, int32_t y) {
            // k stays within 0 to 3 except in the very last pixel, where 66 % 4 + 4 = 6. A scan
            // that ends early would miss that value.
            uint32_t k = (x * 3 + y * 5) % 4 + (y == 6 && x == 12 ? 1 : 0) * 4;
            return vell::test::RawFor(depth, k);
        });
        std::vector<uint32_t> order;
        std::set<uint32_t> seen, colours;
        for (int32_t y = 0; y < s->Height; ++y)
            for (int32_t x = 0; x < s->Width; ++x) {
                uint32_t v = s->GetPixel(x, y);
                if (seen.insert(v).second) order.push_back(v);
                // Two sets are needed because the count and the list differ at 32 bits:
                // CountColors ignores the top byte, while the list has an entry for each distinct
                // raw value.
                colours.insert(depth == 32 ? v & 0xFFFFFF : v);
            }
        EXPECT_EQ(s->CountColors(), static_cast<int32_t>(colours.size()));
        std::vector<TRGBQuad> list;
        ASSERT_EQ(s->GetUsedColors(list), static_cast<int32_t>(order.size()));
        for (size_t i = 0; i < order.size(); ++i) {
            uint8_t r, g, b;
            s->PixelToRGB(order[i], r, g, b);
            EXPECT_EQ(list[i], MakeRGBQuad(r, g, b)) << i;
        }
        std::vector<uint8_t> indices;
        // Indices exist only up to 8 bits. Deeper surfaces return 0 and leave the vector empty.
        int32_t n = s->GetUsedIndices(indices);
        if (depth <= 8) {
            ASSERT_EQ(n, static_cast<int32_t>(order.size()));
            for (size_t i = 0; i < order.size(); ++i)
                EXPECT_EQ(indices[i], order[i]);
        } else {
            EXPECT_EQ(n, 0);
            EXPECT_TRUE(indices.empty());
        }
    }
}

TEST(ColorStats, OneBitImages) {
    // 5 wide, all index 0: one colour, one index, the free index is 1.
    auto narrow = MakeSurface(5, 3, 1, [](int32_t, int32_t) { return 0u; });
    std::vector<TRGBQuad> colours;
    std::vector<uint8_t> indices;
    EXPECT_EQ(narrow->CountColors(), 1);
    EXPECT_EQ(narrow->GetUsedColors(colours), 1);
    EXPECT_EQ(colours[0], Entry(*narrow, 0));
    EXPECT_EQ(narrow->GetUsedIndices(indices), 1);
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(narrow->GetUnusedIndex(), 1);

    // 16 wide: first byte all ones, second byte 0F: entry 1, then entry 0.
    auto wide =
        MakeSurface(16, 2, 1, [](int32_t x, int32_t y) { return y == 0 && (x < 8 || x >= 12) ? 1u : 0u; });
    // The list follows the pixels, not the palette: the first pixel is 1, so entry 1 comes before
    // entry 0.
    EXPECT_EQ(wide->GetUsedColors(colours), 2);
    EXPECT_EQ(colours[0], Entry(*wide, 1));
    EXPECT_EQ(colours[1], Entry(*wide, 0));
    EXPECT_EQ(wide->CountColors(), 2);
    EXPECT_EQ(wide->GetUnusedIndex(), -1);

    // Uniform whole bytes with one odd pixel in a partial byte; padding bits never count.
    auto tail = MakeSurface(11, 3, 1, [](int32_t x, int32_t y) { return x == 10 && y == 2 ? 0u : 1u; });
    // The second byte of a row holds only three pixels at this width. The single 0 is the last of
    // them in the last row, so it is found only if partial bytes are read up to their final pixel.
    EXPECT_EQ(tail->CountColors(), 2);
    tail->SetPixel(10, 2, 1);
    EXPECT_EQ(tail->CountColors(), 1);
    EXPECT_EQ(tail->GetUnusedIndex(), 0);
}

TEST(ColorStats, IndexedEdgeCases) {
    // 4 bits, odd width: index 15 only in the last column.
    auto odd =
        MakeSurface(5, 4, 4, [](int32_t x, int32_t y) { return x == 4 && y == 3 ? 15u : uint32_t(x % 3); });
    EXPECT_EQ(odd->CountColors(), 4);
    std::vector<uint8_t> indices;
    odd->GetUsedIndices(indices);
    EXPECT_EQ(indices, (std::vector<uint8_t>{0, 1, 2, 15}));
    // Indices 3 to 14 are all free here, and the lowest is returned.
    EXPECT_EQ(odd->GetUnusedIndex(), 3);

    auto all = MakeSurface(16, 16, 8, [](int32_t x, int32_t y) { return uint32_t(y * 16 + x); });
    EXPECT_EQ(all->CountColors(), 256);
    EXPECT_EQ(all->GetUnusedIndex(), -1);
    // Pixel (7, 0) was the only one with index 7, so overwriting it with 0 frees exactly that
    // index.
    all->SetPixel(7, 0, 0);
    EXPECT_EQ(all->GetUnusedIndex(), 7);

    auto deep = MakeSurface(4, 4, 24, [](int32_t, int32_t) { return 0u; });
    // A surface without a palette gives -1, the same result as a palette with no free index.
    EXPECT_EQ(deep->GetUnusedIndex(), -1);
}

TEST(ColorStats, ThirtyTwoBitTopByteCountsForTheListOnly) {
    // The four columns differ only in the top byte, so there are four raw values but one colour.
    // The list then holds four equal entries, and its size must not be taken as the number of
    // colours.
    auto s = MakeSurface(4, 2, 32, [](int32_t x, int32_t) { return (uint32_t(x) << 24) | 0x123456u; });
    EXPECT_EQ(s->CountColors(), 1);
    std::vector<TRGBQuad> colours;
    EXPECT_EQ(s->GetUsedColors(colours), 4);
    for (const TRGBQuad& q : colours)
        EXPECT_EQ(q, MakeRGBQuad(0x12, 0x34, 0x56));
}

TEST(ColorStats, SixteenBitListWidensByRepeatingTopBits) {
    auto s = MakeSurface(2, 1, 16, [](int32_t x, int32_t) { return x == 0 ? 0xFFFFu : 0x0821u; });
    std::vector<TRGBQuad> colours;
    ASSERT_EQ(s->GetUsedColors(colours), 2);
    EXPECT_EQ(colours[0], MakeRGBQuad(255, 255, 255));
    // 0x0821 has the value 1 in each channel. Five bits widen to (1 << 3) | (1 >> 2) = 8 and six
    // bits to (1 << 2) | (1 >> 4) = 4.
    EXPECT_EQ(colours[1], MakeRGBQuad(8, 4, 8));
}

TEST(ColorStats, CountNewColorsAccumulatesOverFrames) {
    struct TCase {
        int32_t Depth;
        int32_t (*Count)(TDIB&, uint8_t*);
        // Returns how many colours of the image were not yet marked in the table, and marks them.
        size_t TableSize;
    };
    for (const TCase& c :
         {TCase{4, CountNewColors4, NewColorsTable4Size}, TCase{8, CountNewColors8, NewColorsTable8Size},
          TCase{16, CountNewColors16, NewColorsTable16Size},
          TCase{24, CountNewColors24, NewColorsTable24Size},
          TCase{32, CountNewColors32, NewColorsTable24Size}}) {
        SCOPED_TRACE(c.Depth);
        auto a = MakeSurface(3, 3, c.Depth, [](int32_t x, int32_t) { return uint32_t(x + 1); }); // 1, 2, 3
        auto b = MakeSurface(3, 3, c.Depth, [](int32_t x, int32_t y) { return uint32_t(x + y + 2); }); // 2..6
        // The table must start zeroed and be kept between frames. Its size depends on the depth,
        // and the 32-bit routine takes one of the 24-bit size.
        std::vector<uint8_t> table(c.TableSize, 0);
        EXPECT_EQ(c.Count(*a, table.data()), 3);
        EXPECT_EQ(c.Count(*b, table.data()), 3); // 4, 5, 6 are new
        EXPECT_EQ(c.Count(*a, table.data()), 0);
    }
    // 1 bit goes through the 4-bit routine, with its two indices.
    auto white = MakeSurface(3, 2, 1, [](int32_t, int32_t) { return 1u; });
    auto mixed = MakeSurface(3, 2, 1, [](int32_t x, int32_t) { return uint32_t(x & 1); });
    std::vector<uint8_t> marks(NewColorsTable4Size, 0);
    EXPECT_EQ(CountNewColors4(*white, marks.data()), 1);
    // Index 1 was marked by the white image, so only index 0 is new.
    EXPECT_EQ(CountNewColors4(*mixed, marks.data()), 1);
    EXPECT_EQ(CountNewColors4(*mixed, marks.data()), 0);
    // An image of another depth counts nothing.
    auto wrong = MakeSurface(2, 2, 8, [](int32_t, int32_t) { return 1u; });
    std::vector<uint8_t> table(NewColorsTable24Size, 0);
    EXPECT_EQ(CountNewColors24(*wrong, table.data()), 0);
}

TEST(ColorStats, SamePalette) {
    auto a = MakeSurface(2, 2, 4, [](int32_t, int32_t) { return 0u; });
    auto b = MakeSurface(2, 2, 4, [](int32_t, int32_t) { return 0u; });
    EXPECT_TRUE(SamePalette(*a, *b));
    // Only the entries the depth can address are compared, 0 to 15 at 4 bits.
    b->ColorTable[16] = MakeRGBQuad(1, 2, 3); // beyond the 16 entries of the depth
    EXPECT_TRUE(SamePalette(*a, *b));
    b->ColorTable[15] = MakeRGBQuad(1, 2, 3);
    EXPECT_FALSE(SamePalette(*a, *b));
    auto deep = MakeSurface(2, 2, 24, [](int32_t, int32_t) { return 0u; });
    // True is also returned when the first surface has 24 bits, although b's palette was changed
    // above. The result therefore does not show that both surfaces have palettes.
    EXPECT_TRUE(SamePalette(*deep, *b));
}

TEST(ColorStats, SwapPixelIndices) {
    // 1 bit: two different indices invert; the same index twice changes nothing.
    auto mono = MakeSurface(9, 2, 1, [](int32_t x, int32_t y) { return uint32_t((x + y) & 1); });
    // Inverting the bits is right only for two different indices, so equal ones must be caught
    // first.
    SwapPixelIndices(*mono, 1, 1);
    EXPECT_EQ(mono->GetPixel(0, 0), 0u);
    SwapPixelIndices(*mono, 0, 1);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 9; ++x)
            EXPECT_EQ(mono->GetPixel(x, y), uint32_t(1 - ((x + y) & 1)));

    for (int32_t depth : {4, 8}) {
        SCOPED_TRACE(depth);
        auto s = MakeSurface(5, 3, depth, [](int32_t x, int32_t y) { return uint32_t((x + y) % 4); });
        SwapPixelIndices(*s, 1, 3);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                // Both directions happen at once: 1 becomes 3 and 3 becomes 1, while 0 and 2 stay.
                // Replacing one after the other would merge the two indices.
                uint32_t v = (x + y) % 4, want = v == 1 ? 3 : v == 3 ? 1 : v;
                EXPECT_EQ(s->GetPixel(x, y), want);
            }
        // An index the depth cannot hold changes nothing.
        SwapPixelIndices(*s, 2, 300);
        EXPECT_EQ(s->GetPixel(2, 0), 2u);
    }
}
