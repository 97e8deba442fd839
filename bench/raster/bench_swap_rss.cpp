// Resident memory of a 16384 x 16384 x 32-bit swappable surface: created, then filled.
// Arg 0: no in-memory swap budget, so the pixels live in a file-backed mapping; anonymous memory
// stays small and the touched pages are file pages the kernel can write back and drop.
// Arg 1: the default budget (an eighth of the physical memory); where 1 GiB fits in it the pixels
// are anonymous memory.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <sys/resource.h>

#include "raster/DIB.h"
#include "raster/SwapStream.h"

using namespace vell;

namespace {

// A field of /proc/self/status in KiB (VmRSS, RssAnon, RssFile, RssShmem).
double StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
    return 0;
}

double PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss);
}

void BM_LargeSwapSurfaceRss(benchmark::State& state) {
    const int64_t saved = SwapMemoryBudget();
    if (state.range(0) == 0) SetSwapMemoryBudget(0);
    for (auto _ : state) {
        double before = PeakRssKiB();
        TDIB dib;
        dib.SetSize(16384, 16384, 32);
        state.counters["created_rss_MiB"] = StatusKiB("VmRSS") / 1024;
        state.counters["created_peak_MiB"] = PeakRssKiB() / 1024;
        for (int32_t y = 0; y < dib.Height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(dib.GetScanLine(y));
            for (int32_t x = 0; x < dib.Width; ++x)
                row[x] = uint32_t(y) * 40503u + uint32_t(x);
        }
        state.counters["filled_anon_MiB"] = StatusKiB("RssAnon") / 1024;
        state.counters["filled_file_MiB"] = (StatusKiB("RssFile") + StatusKiB("RssShmem")) / 1024;
        state.counters["filled_peak_MiB"] = PeakRssKiB() / 1024;
        state.counters["start_peak_MiB"] = before / 1024;
        state.counters["in_memory"] = dib.Image().IsSwapImage() && SwapMemoryInUse() > 0;
    }
    SetSwapMemoryBudget(saved);
}
BENCHMARK(BM_LargeSwapSurfaceRss)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
