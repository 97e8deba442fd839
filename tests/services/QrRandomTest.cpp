#include "services/QrRandom.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>

using namespace vell;

namespace {

std::vector<int32_t> Draw(TQrRandom& r, int32_t count) {
    r.Reset(count);
    std::vector<int32_t> out;
    for (int32_t i = 0; i < count; ++i)
        out.push_back(r.Next());
    return out;
}

// Randomized native files depend on these numbers: they must never change.
TEST(QrRandom, PinnedSequence) {
    const uint32_t seed = 0x314C4556; // "VEL1" read as a little-endian 32-bit value
    TQrRandom r(seed);
    EXPECT_EQ(Draw(r, 10), (std::vector<int32_t>{3, 9, 8, 5, 7, 1, 6, 0, 4, 2}));
    // A second reset continues the state, so the permutation differs.
    EXPECT_EQ(Draw(r, 10), (std::vector<int32_t>{9, 7, 3, 5, 4, 1, 8, 2, 6, 0}));
    TQrRandom zero(0);
    EXPECT_EQ(Draw(zero, 5), (std::vector<int32_t>{3, 1, 2, 4, 0}));
    TQrRandom again(seed);
    EXPECT_EQ(Draw(again, 10), (std::vector<int32_t>{3, 9, 8, 5, 7, 1, 6, 0, 4, 2}));
}

TEST(QrRandom, LargePoolIsAPermutation) {
    TQrRandom r(12345);
    std::vector<int32_t> out = Draw(r, 70'000);
    EXPECT_NE(out[0], 0);
    std::sort(out.begin(), out.end());
    std::vector<int32_t> expected(70'000);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(out, expected);
    EXPECT_THROW(r.Next(), EListError);
    EXPECT_THROW(r.Reset(-1), EListError);
    r.Reset(0);
    EXPECT_THROW(r.Next(), EListError);
}

} // namespace
