#pragma once
// Arithmetic helpers shared by every layer.
#include <cmath>
#include <cstdint>

namespace vell {

// Rounds to the nearest integer, halves to even (the default floating-point rounding mode).
inline int32_t Round(double x) { return static_cast<int32_t>(std::nearbyint(x)); }
inline int64_t Round64(double x) { return static_cast<int64_t>(std::nearbyint(x)); }

// Truncating division toward zero is C++'s own; these make the intent plain where the
// sign of either operand may be negative.
inline int32_t Trunc(double x) { return static_cast<int32_t>(x); }

template <typename T> constexpr T Clamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

} // namespace vell
