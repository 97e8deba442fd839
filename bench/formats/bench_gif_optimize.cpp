// The optimised GIF save beside gifsicle -O3 optimising the plain file of the same frames, on the kinds of
// animation it meets: sprites moving over a still background on a table of 128 entries (320 x 240, 200
// frames and 100 frames; 64 x 64, 40 frames), the shared pixel-art one (320 x 240, 200 frames, few
// colours) and one made as video converters make them (256 x 256, 100 frames, one global table of 256
// entries all shown in every frame: a dithered still background, moving shapes and a patch of noise).
// Reported per animation: our file and time, gifsicle's, and the two ratios (size_ratio, time_ratio: ours
// over gifsicle's). gifsicle is skipped when it is missing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "bench/BenchAnimation.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "formats/GifDocument.h"
#include "raster/DIBSurface.h"

using namespace vell;

namespace {

// 100 frames of 256 x 256 on a 6 x 7 x 6 colour cube (and 4 greys): the background is a smooth
// gradient with an ordered dither, so every entry shows in every frame; three shapes move over it and a
// 48 x 48 patch of noise changes every frame, as in a clip taken from video.
std::unique_ptr<TFrameList> FullTableAnimation() {
    constexpr int32_t Side = 256, Count = 100;
    TColorTable table{};
    for (int32_t i = 0; i < 252; ++i)
        table[size_t(i)] = {uint8_t(i / 42 * 51), uint8_t(i / 6 % 7 * 42), uint8_t(i % 6 * 51), 0};
    for (int32_t i = 252; i < 256; ++i)
        table[size_t(i)] = {uint8_t((i - 251) * 50), uint8_t((i - 251) * 50), uint8_t((i - 251) * 50), 0};
    static const int32_t bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    auto level = [](int32_t value, int32_t steps, int32_t threshold) {
        const int32_t scaled = value * (steps - 1) * 16 / 255 + threshold;
        return std::clamp(scaled / 16, 0, steps - 1);
    };
    auto doc = std::make_unique<TFrameList>();
    uint32_t noise = 12345;
    for (int32_t f = 0; f < Count; ++f) {
        TDIBSurface& s = bench::AddPaletteFrame(*doc, Side, Side, table);
        TFrame* frame = doc->GetFrameRaw(f);
        for (int32_t y = 0; y < Side; ++y) {
            uint8_t* row = s.GetScanLine(y);
            for (int32_t x = 0; x < Side; ++x) {
                const int32_t t = bayer[y & 3][x & 3];
                row[x] = (x + y) % 97 == 0
                             ? uint8_t(252 + (x / 7) % 4)
                             : uint8_t(level(x, 6, t) * 42 + level(y, 7, t) * 6 + level((x + y) / 2, 6, t));
            }
        }
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t cx = (f * (k + 2) + k * 60) % (Side - 32),
                          cy = (k * 70 + f * (3 - k)) % (Side - 32);
            for (int32_t y = cy; y < cy + 32; ++y)
                for (int32_t x = cx; x < cx + 32; ++x)
                    s.GetScanLine(y)[x] = uint8_t(k * 80 + (x - cx + y - cy) % 16);
        }
        for (int32_t y = 180; y < 228; ++y)
            for (int32_t x = 190; x < 238; ++x) {
                noise = noise * 1103515245u + 12345u;
                s.GetScanLine(y)[x] = uint8_t((noise >> 16) % 256);
            }
        frame->Layers->Refresh();
        frame->Delay = 40;
        frame->Disposal = 1;
    }
    doc->SetSyncPal(true);
    return doc;
}

// Sprites over a still background on a table of 128 entries: the background a textured field of 96
// colours, five sprites of 8 colours each (two of them 16 x 16, three 24 x 24) moving and turning.
std::unique_ptr<TFrameList> SpriteAnimation(int32_t count, int32_t width, int32_t height) {
    TColorTable table{};
    for (int32_t i = 0; i < 128; ++i)
        table[size_t(i)] = {uint8_t(i * 29 % 256), uint8_t(60 + i * 11 % 180), uint8_t(i * 2), 0};
    auto doc = std::make_unique<TFrameList>();
    for (int32_t f = 0; f < count; ++f) {
        TDIBSurface& s = bench::AddPaletteFrame(*doc, width, height, table);
        TFrame* frame = doc->GetFrameRaw(f);
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = s.GetScanLine(y);
            for (int32_t x = 0; x < width; ++x)
                row[x] = uint8_t(((x / 8) * 7 + (y / 6) * 5 + (x * y) % 5) % 96);
        }
        for (int32_t k = 0; k < 5; ++k) {
            const int32_t side = k < 2 ? 16 : 24;
            const int32_t cx = (f * (k + 1) * 3 + k * 50) % (width - side);
            const int32_t cy = (k * 37 + f * (k % 3 + 1) * 2) % (height - side);
            for (int32_t y = 0; y < side; ++y)
                for (int32_t x = 0; x < side; ++x) {
                    // A round sprite whose pattern turns with the frame.
                    const int32_t dx = 2 * x - side + 1, dy = 2 * y - side + 1;
                    if (dx * dx + dy * dy > side * side) continue;
                    s.GetScanLine(cy + y)[cx + x] =
                        uint8_t(96 + k * 6 + ((x + y + f) / 3) % 8 % 6 + (k == 4 ? 2 : 0));
                }
        }
        frame->Layers->Refresh();
        frame->Delay = 50;
        frame->Disposal = 1;
    }
    doc->SetSyncPal(true);
    return doc;
}

const char* const Labels[] = {"sprites 320x240x200, 128 entries", "sprites 320x240x100, 128 entries",
                              "sprites 64x64x40, 128 entries", "kit's 320x240x200", "full table 256x256x100"};

TFrameList& Animation(int64_t which) {
    static std::unique_ptr<TFrameList> made[5];
    std::unique_ptr<TFrameList>& doc = made[which];
    if (!doc) {
        switch (which) {
        case 0:
            doc = SpriteAnimation(200, 320, 240);
            break;
        case 1:
            doc = SpriteAnimation(100, 320, 240);
            break;
        case 2:
            doc = SpriteAnimation(40, 64, 64);
            break;
        case 3:
            doc = bench::MakeAnimation(200, 320, 240);
            break;
        default:
            doc = FullTableAnimation();
            break;
        }
    }
    return *doc;
}

std::string Scratch() {
    static const std::string dir = [] {
        std::string d =
            std::filesystem::temp_directory_path() / ("vell_bench_gifopt_" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

double Seconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_OptimisedSaveBesideGifsicleO3(benchmark::State& state) {
    TFrameList& doc = Animation(state.range(0));
    state.SetLabel(Labels[state.range(0)]);
    const std::string dir = Scratch(), ours = dir + "/ours.gif", plain = dir + "/plain.gif",
                      theirs = dir + "/gifsicle.gif";
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SaveToGif(doc, ours, true, false, true, 0, "");
        best = std::min(best, Seconds(start));
    }
    const double ourSize = double(std::filesystem::file_size(ours));
    state.counters["file_KB"] = ourSize / 1024.0;
    SaveToGif(doc, plain, false, false, true, 0, "");
    state.counters["plain_KB"] = double(std::filesystem::file_size(plain)) / 1024.0;
    if (std::system("gifsicle --version >/dev/null 2>&1") == 0) {
        double theirBest = 1e9;
        for (int32_t i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (std::system(("gifsicle -O3 '" + plain + "' -o '" + theirs + "'").c_str()) != 0) {
                state.SkipWithError("gifsicle failed");
                return;
            }
            theirBest = std::min(theirBest, Seconds(start));
        }
        const double theirSize = double(std::filesystem::file_size(theirs));
        state.counters["gifsicle_KB"] = theirSize / 1024.0;
        state.counters["size_ratio"] = ourSize / theirSize;
        state.counters["time_ratio"] = best / theirBest;
        state.counters["gifsicle_ms"] = theirBest * 1000.0;
    }
    state.counters["ours_ms"] = best * 1000.0;
    std::error_code ec;
    for (const std::string& f : {ours, plain, theirs})
        std::filesystem::remove(f, ec);
}
BENCHMARK(BM_OptimisedSaveBesideGifsicleO3)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace
