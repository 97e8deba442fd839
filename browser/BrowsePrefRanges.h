#pragma once
// The ranges of the browser's numeric preferences: the preferences dialog offers exactly these, and
// the values read from the settings are clamped to them (a SearchMax of 0 or less would mean a walk
// without end).
#include <cstdint>

namespace vell {

struct TPrefRange {
    int32_t Min;
    int32_t Max;
    constexpr int32_t Clamp(int32_t value) const { return value < Min ? Min : value > Max ? Max : value; }
};

// Most files one folder scan collects.
constexpr TPrefRange SearchMaxRange{100, 100000};
// Largest animated file, in KB, that is read with all its frames.
constexpr TPrefRange AnimeMaxRange{1, 20000};
// MB of pixel memory one thumbnail's load may hold at once; a file that needs more shows the hatch.
constexpr TPrefRange MemoryMaxRange{16, 4096};

} // namespace vell
