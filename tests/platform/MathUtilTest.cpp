/*
 * Checks Round64 and Round against a table of hand-picked ties and edge values, then Round64 alone
 * against nearbyint, which rounds halves to even in the default rounding mode.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "platform/MathUtil.h"

using namespace vell;

TEST(Round, HalvesToEvenAsTheLibraryDoes) {
    // Adding 0.5 and flooring would fail here: 0.49999999999999994 + 0.5 is already 1.0 in double,
    // giving 1 instead of 0.
    const std::pair<double, int64_t> cases[] = {{0.5, 0},
                                                {1.5, 2},
                                                {2.5, 2},
                                                {-0.5, 0},
                                                {-1.5, -2},
                                                {-2.5, -2},
                                                {0.49999999999999994, 0},
                                                {127.5, 128},
                                                {-127.5, -128},
                                                {1e15 + 0.5, 1000000000000000},
                                                {4503599627370497.0, 4503599627370497},
                                                {-9007199254740993.0, -9007199254740992}};
    // Round gives 32 bits, so larger values skip it; 2e9 lies below 2147483647.
    for (auto [x, want] : cases) {
        EXPECT_EQ(Round64(x), want) << x;
        if (std::abs(x) < 2e9) {
            EXPECT_EQ(Round(x), static_cast<int32_t>(want)) << x;
        }
    }
    // Agreement with nearbyint over many values of every magnitude.
    std::mt19937_64 rng(5);
    // The quotient stays near ±1 and the exponent below 60, so x fits int64_t.
    for (int i = 0; i < 100000; ++i) {
        double x = std::ldexp(double(int64_t(rng())) / 9.2e18, int(rng() % 60));
        ASSERT_EQ(Round64(x), static_cast<int64_t>(std::nearbyint(x))) << x;
    }
}
