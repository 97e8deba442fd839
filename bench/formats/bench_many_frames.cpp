// Opening documents of many small frames: a GIF of 1,000, 10,000 and 60,000 frames of 4 x 4 pixels, and an
// animated cursor of as many steps of one 16 x 16 icon. The time per frame (us_per_frame) stays the same
// from the smallest to the largest: nothing done for a frame may look at every other frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/BenchSupport.h"
#include "document/FrameList.h"
#include "formats/AniList.h"
#include "formats/GifDocument.h"
#include "raster/SaveOption.h"

using namespace vell;

namespace {

std::string Scratch() {
    static const std::string dir = [] {
        std::string d =
            std::filesystem::temp_directory_path() / ("vell_bench_frames_" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void Append(std::vector<uint8_t>& out, const char* text) {
    out.insert(out.end(), text, text + std::char_traits<char>::length(text));
}

void Write(const std::string& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Each frame one pixel of one of four colours over a 4 x 4 screen, 0.1 s, left in place.
std::string GifOf(int32_t frames) {
    const std::string file = Scratch() + "/frames" + std::to_string(frames) + ".gif";
    if (std::filesystem::exists(file)) return file;
    std::vector<uint8_t> out;
    Append(out, "GIF89a");
    Put16(out, 4);
    Put16(out, 4);
    out.insert(out.end(), {0xF1, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255});
    for (int32_t i = 0; i < frames; ++i) {
        out.insert(out.end(), {0x21, 0xF9, 4, 4, 10, 0, 0, 0});
        out.push_back(0x2C);
        for (int k = 0; k < 4; ++k)
            Put16(out, k < 2 ? 0 : 1);
        out.push_back(0);
        // Codes of 3 bits: clear (4), the pixel, end (5).
        const uint32_t bits = 4u | (uint32_t(i % 4) << 3) | (5u << 6);
        out.insert(out.end(), {2, 2, uint8_t(bits), uint8_t(bits >> 8), 0});
    }
    out.push_back(0x3B);
    Write(file, out);
    return file;
}

// Steps that all show one 16 x 16 icon of 8 bits.
std::string AniOf(int32_t steps) {
    const std::string file = Scratch() + "/steps" + std::to_string(steps) + ".ani";
    if (std::filesystem::exists(file)) return file;
    std::vector<uint8_t> icon;
    Put16(icon, 0);
    Put16(icon, 1);
    Put16(icon, 1);
    const uint32_t bitmap = 40 + 256 * 4 + 16 * 16 + 16 * 4;
    icon.insert(icon.end(), {16, 16, 0, 0});
    Put16(icon, 1);
    Put16(icon, 8);
    Put32(icon, bitmap);
    Put32(icon, 22);
    for (uint32_t v : {40u, 16u, 32u})
        Put32(icon, v);
    Put16(icon, 1);
    Put16(icon, 8);
    for (int k = 0; k < 6; ++k)
        Put32(icon, 0);
    for (uint32_t c = 0; c < 256; ++c)
        Put32(icon, c * 0x010101u);
    for (int p = 0; p < 16 * 16; ++p)
        icon.push_back(uint8_t(p));
    icon.insert(icon.end(), 16 * 4, 0);

    std::vector<uint8_t> body;
    Append(body, "ACON");
    Append(body, "anih");
    Put32(body, 36);
    for (uint32_t v : {36u, 1u, uint32_t(steps), 0u, 0u, 0u, 0u, 6u, 1u})
        Put32(body, v);
    Append(body, "LIST");
    Put32(body, uint32_t(4 + 8 + icon.size() + (icon.size() & 1)));
    Append(body, "fram");
    Append(body, "icon");
    Put32(body, uint32_t(icon.size()));
    body.insert(body.end(), icon.begin(), icon.end());
    if (icon.size() & 1) body.push_back(0);
    std::vector<uint8_t> out;
    Append(out, "RIFF");
    Put32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    Write(file, out);
    return file;
}

void Report(benchmark::State& state, int32_t frames) {
    state.counters["frames"] = frames;
    state.counters["us_per_frame"] = benchmark::Counter(
        double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peak_MiB"] = bench::PeakRssMiB();
}

void BM_OpenGifFrames(benchmark::State& state) {
    const auto frames = static_cast<int32_t>(state.range(0));
    const std::string file = GifOf(frames);
    for (auto _ : state) {
        TFrameList doc;
        TSaveOption options;
        if (!LoadFromGif(doc, file, options, {}) || doc.Count() != frames) {
            state.SkipWithError("the GIF did not open whole");
            return;
        }
    }
    Report(state, frames);
}
BENCHMARK(BM_OpenGifFrames)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenAniSteps(benchmark::State& state) {
    const auto steps = static_cast<int32_t>(state.range(0));
    const std::string file = AniOf(steps);
    for (auto _ : state) {
        TFrameList doc;
        bool alpha = false;
        TPoint hotSpot{};
        LoadFromAni(doc, file, alpha, hotSpot, {});
        if (doc.Count() != steps) {
            state.SkipWithError("the cursor did not open whole");
            return;
        }
    }
    Report(state, steps);
}
BENCHMARK(BM_OpenAniSteps)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
