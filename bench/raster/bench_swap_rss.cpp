// Resident memory of a 16384 x 16384 x 32-bit swappable surface: created, then filled. The
// pixels live in a file-backed mapping, so anonymous memory stays small and the touched pages
// are file pages the kernel can write back and drop.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <sys/resource.h>

#include "raster/DIB.h"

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
    }
}
BENCHMARK(BM_LargeSwapSurfaceRss)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
