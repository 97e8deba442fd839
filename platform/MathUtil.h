#pragma once
// Arithmetic helpers shared by every layer.
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace vell {

// Rounds to the nearest integer, halves to even (the default floating-point rounding mode).
// Pixel loops round millions of values: below 2^51 adding and taking away 1.5 * 2^52 rounds by the
// current mode exactly as nearbyint does, without its library call.
inline double RoundToIntegral(double x) {
#if FLT_EVAL_METHOD == 0
    constexpr double Shift = 6755399441055744.0;
    if (std::abs(x) < 2251799813685248.0) {
        double shifted = x + Shift;
        return shifted - Shift;
    }
#endif
    return std::nearbyint(x);
}
inline int32_t Round(double x) { return static_cast<int32_t>(RoundToIntegral(x)); }
inline int64_t Round64(double x) { return static_cast<int64_t>(RoundToIntegral(x)); }

// Truncating division toward zero is C++'s own; these make the intent plain where the
// sign of either operand may be negative.
inline int32_t Trunc(double x) { return static_cast<int32_t>(x); }

template <typename T> constexpr T Clamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

} // namespace vell
