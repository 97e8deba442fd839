// Compression of native-format blocks: 64 MB through CompressStream and DecompressStream.
#include "services/StreamUtils.h"

#include <benchmark/benchmark.h>
#include <random>

using namespace vell;

namespace {

// 67,108,864 bytes, which at 4 bytes a pixel is an image of 2048 x 8192.
constexpr size_t BlockSize = size_t(64) << 20;

// Pixel-like data: smooth gradients with some noise, as in a 32-bit image.
const std::vector<uint8_t>& SampleData() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes(BlockSize);
        std::mt19937 rng(1);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const size_t pixel = i / 4, x = pixel % 2048, y = pixel / 2048;
            // Every fourth byte is a constant 255, like an opaque alpha channel. For i = 40002 the
            // pixel is 10000, so x = 1808, y = 4 and the byte is (1808 + 4 * 2) / 8 = 227 plus 0
            // to 3.
            bytes[i] = static_cast<uint8_t>((i % 4 == 3) ? 255 : (x + y * (i % 4)) / 8 + (rng() % 4));
        }
        return bytes;
    }();
    return data;
}

void BM_CompressStream(benchmark::State& state) {
    const std::vector<uint8_t>& data = SampleData();
    TMemoryStream s;
    for (auto _ : state) {
        state.PauseTiming();
        // CompressStream leaves its result in the same stream, so the raw data is put back before
        // each pass, off the clock.
        s.Data() = data;
        state.ResumeTiming();
        CompressStream(s);
        benchmark::DoNotOptimize(s.Memory());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BlockSize));
    // The stream still holds the last packed result here, so this is packed size over raw size:
    // lower is better.
    state.counters["ratio"] = double(s.GetSize()) / double(BlockSize);
}
BENCHMARK(BM_CompressStream)->Unit(benchmark::kMillisecond);

void BM_DecompressStream(benchmark::State& state) {
    TMemoryStream packed;
    packed.Data() = SampleData();
    CompressStream(packed);
    const std::vector<uint8_t> compressed = packed.Data();
    TMemoryStream s;
    for (auto _ : state) {
        state.PauseTiming();
        s.Data() = compressed;
        state.ResumeTiming();
        DecompressStream(s, int64_t(BlockSize));
        benchmark::DoNotOptimize(s.Memory());
    }
    // Counts unpacked bytes, so the rate compares directly with BM_CompressStream.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BlockSize));
}
BENCHMARK(BM_DecompressStream)->Unit(benchmark::kMillisecond);

} // namespace
