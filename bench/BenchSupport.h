#pragma once
// Helpers the benchmark programs share (header only: every bench_*.cpp is a program of its own).
#include <sys/resource.h>

#include <cstdint>
#include <random>

#include "raster/DIB.h"

namespace vell::bench {

// The process's peak resident memory so far, in MiB.
inline double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Frame number frame of an animation of side x side at 24 bits: gradients with grain that move from frame
// to frame, photograph-like content that neither quantises, resamples nor compresses trivially.
inline void FillGrainyFrame(TDIB& s, int32_t side, int32_t frame, std::mt19937& rng) {
    s.SetSize(side, side, 24);
    for (int32_t y = 0; y < side; ++y) {
        uint8_t* row = s.GetScanLine(y);
        for (int32_t x = 0; x < side; ++x)
            for (int32_t c = 0; c < 3; ++c)
                row[int64_t(x) * 3 + c] =
                    static_cast<uint8_t>((x * (c + 1) + y * (3 - c) + frame * 5) / 8 + (rng() & 15));
    }
}

} // namespace vell::bench
