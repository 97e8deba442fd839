// Opening documents of many small frames: a GIF of 1,000, 10,000 and 60,000 frames of 4 x 4 pixels, and an
// animated cursor of as many steps of one 16 x 16 icon. The time per frame (us_per_frame) stays the same
// from the smallest to the largest: nothing done for a frame may look at every other frame.
//
// Saving many frames that share one image: `Vell -c` loads an animated cursor of 4,000 steps that all show
// one 256 x 256 icon of 32 bits with alpha (a file of about 300 KB) and saves it as GIF (plain and with
// optimized frames), AVI, native and animated cursor. Each row reports the run's peak (peak_MiB, by
// /usr/bin/time) beside the peak of a run that only loads it (load_MiB): a save encodes shared frames from
// the one image and writes each frame as it is made, so it stays near the load (an optimized GIF holds every
// frame's indexes once, for the two ways of optimizing in turn, and writes each way to a file of its own
// rather than to memory). VELL_BENCH_PROGRAM names another Vell to
// measure (an older build, for before-and-after figures).
//
// Beside gifsicle: the same load and plain GIF save, and the save as animated cursor, each timed in turn with
// gifsicle copying the GIF the save wrote (`gifsicle out.gif -o copy.gif`: it decodes and codes every frame
// again). Saves work by rows and make the image of repeated frames once, so each stays near gifsicle's copy
// (gif_ratio, ani_ratio: the save's time over gifsicle's; the fastest of three turns each).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/BenchSupport.h"
#include "bench/editor/pipelines/BenchFolder.h"
#include "document/FrameList.h"
#include "formats/AniList.h"
#include "formats/GifDocument.h"
#include "raster/CodecUtil.h"
#include "raster/SaveOption.h"

using namespace vell;

namespace {

std::string Scratch() {
    // Removed when the run ends.
    static const std::string dir = vell::bench::RunFolder("frames");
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

// Steps that all show one icon of side x side (side at most 256), of 8 bits or of 32 with alpha: the file
// holds the icon once and a "seq " chunk sends every step to it.
std::string AniOf(int32_t steps, int32_t side = 16, int32_t bits = 8) {
    const std::string file = Scratch() + "/steps" + std::to_string(steps) + "_" + std::to_string(side) + "_" +
                             std::to_string(bits) + ".ani";
    if (std::filesystem::exists(file)) return file;
    const uint32_t maskRow = uint32_t((side + 31) / 32 * 4);
    const uint32_t colours = bits == 8 ? 256 : 0;
    std::vector<uint8_t> icon;
    Put16(icon, 0);
    Put16(icon, 1);
    Put16(icon, 1);
    const uint32_t bitmap = 40 + colours * 4 + uint32_t(side * side * bits / 8) + maskRow * uint32_t(side);
    icon.insert(icon.end(), {uint8_t(side), uint8_t(side), 0, 0});
    Put16(icon, 1);
    Put16(icon, uint16_t(bits));
    Put32(icon, bitmap);
    Put32(icon, 22);
    for (uint32_t v : {40u, uint32_t(side), uint32_t(2 * side)})
        Put32(icon, v);
    Put16(icon, 1);
    Put16(icon, uint16_t(bits));
    for (int k = 0; k < 6; ++k)
        Put32(icon, 0);
    for (uint32_t c = 0; c < colours; ++c)
        Put32(icon, c * 0x010101u);
    for (int32_t p = 0; p < side * side; ++p) {
        const int32_t x = p % side, y = p / side;
        if (bits == 8) {
            icon.push_back(uint8_t(y * 3 + x));
        } else {
            // A disc that fades out towards its rim over a gradient.
            const int32_t dx = 2 * x - side, dy = 2 * y - side;
            const int32_t rim = std::max(0, side * side - dx * dx - dy * dy);
            icon.insert(icon.end(),
                        {uint8_t(x), uint8_t(y), uint8_t(x ^ y), uint8_t(std::min(255, rim / side))});
        }
    }
    icon.insert(icon.end(), maskRow * uint32_t(side), 0);

    std::vector<uint8_t> body;
    Append(body, "ACON");
    Append(body, "anih");
    Put32(body, 36);
    for (uint32_t v : {36u, 1u, uint32_t(steps), 0u, 0u, 0u, 0u, 6u, 3u})
        Put32(body, v);
    Append(body, "seq ");
    Put32(body, uint32_t(4 * steps));
    body.insert(body.end(), size_t(4 * steps), 0);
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
    // Every step holds its frame's objects (some KiB) beside the shared icon: 60,000 of them take more than
    // the default allowance lets a file of this size declare, which the open timed here is given.
    struct TRoom {
        int64_t Saved = GetDecodeAllowance();
        TRoom() { SetDecodeAllowance(int64_t(1) << 30); }
        ~TRoom() { SetDecodeAllowance(Saved); }
    } room;
    for (auto _ : state) {
        TFrameList doc;
        bool alpha = false;
        TPoint hotSpot{};
        try {
            LoadFromAni(doc, file, alpha, hotSpot, {});
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        if (doc.Count() != steps) {
            state.SkipWithError("the cursor did not open whole");
            return;
        }
    }
    Report(state, steps);
}
BENCHMARK(BM_OpenAniSteps)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- saving shared frames through `Vell -c` ----

std::string Program() {
    if (const char* other = std::getenv("VELL_BENCH_PROGRAM")) return other;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Vell").string();
}

const std::string& Work() {
    static const std::string folder = [] {
        const std::string path = Scratch() + "/save";
        for (const char* sub : {"/config", "/data", "/run"})
            std::filesystem::create_directories(path + sub);
        std::filesystem::permissions(path + "/run", std::filesystem::perms::owner_all);
        return path;
    }();
    return folder;
}

bench::TChildRun RunScript(const std::string& text, bool gifOptimized = false) {
    const std::string& work = Work();
    std::filesystem::create_directories(work + "/config/QUARROW");
    std::ofstream(work + "/config/QUARROW/Vell.conf")
        << "[Common]\nGifOptimized=" << (gifOptimized ? 1 : 0) << "\n";
    std::ofstream(work + "/job.txt") << text;
    return bench::RunChild(Program(), {"-c", work + "/job.txt"},
                           {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                            "XDG_CONFIG_HOME=" + work + "/config", "XDG_DATA_HOME=" + work + "/data",
                            "XDG_RUNTIME_DIR=" + work + "/run"},
                           work);
}

// The type saved to (empty for a run that only loads), and for GIF whether frames are optimized.
const struct {
    const char* Type;
    bool Optimized;
} Saves[] = {{"", false}, {"gif", false}, {"gif", true}, {"avi", false}, {"vel", false}, {"ani", false}};

void BM_SaveSharedStepsPeak(benchmark::State& state) {
    const std::string type = Saves[state.range(0)].Type;
    const bool optimized = Saves[state.range(0)].Optimized;
    state.SetLabel(type.empty() ? "load" : "load-save-" + type + (optimized ? "-optimized" : ""));
    if (access("/usr/bin/time", X_OK) != 0) {
        state.SkipWithError("/usr/bin/time is missing: no peak to read");
        return;
    }
    const std::string load = "Load,a," + AniOf(4000, 256, 32) + "\n";
    const double loaded = RunScript(load).PeakMiB;
    double peak = 0;
    for (auto _ : state) {
        const bench::TChildRun run =
            RunScript(type.empty() ? load : load + "Save,a,out." + type + "\n", optimized);
        if (!run.Ok) {
            state.SkipWithError("the script failed");
            return;
        }
        peak = std::max(peak, run.PeakMiB);
    }
    state.counters["peak_MiB"] = peak;
    state.counters["load_MiB"] = loaded;
}
BENCHMARK(BM_SaveSharedStepsPeak)
    ->DenseRange(0, int(std::size(Saves)) - 1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);


void BM_SaveSharedStepsBesideGifsicle(benchmark::State& state) {
    if (std::system("gifsicle --version >/dev/null 2>&1") != 0) {
        state.SkipWithError("gifsicle is missing");
        return;
    }
    const std::string load = "Load,a," + AniOf(4000, 256, 32) + "\n";
    const std::string& work = Work();
    double gif = 0, ani = 0, peer = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 3; ++turn) {
            const bench::TChildRun savedGif = RunScript(load + "Save,a,peer.gif\n");
            const bench::TChildRun copied =
                bench::RunChild("/usr/bin/gifsicle", {work + "/peer.gif", "-o", work + "/peer_copy.gif"}, {}, work);
            const bench::TChildRun savedAni = RunScript(load + "Save,a,peer.ani\n");
            if (!savedGif.Ok || !copied.Ok || !savedAni.Ok) {
                state.SkipWithError("a run failed");
                return;
            }
            auto least = [turn](double& best, double seconds) { best = turn == 0 ? seconds : std::min(best, seconds); };
            least(gif, savedGif.Seconds);
            least(peer, copied.Seconds);
            least(ani, savedAni.Seconds);
        }
    }
    state.counters["gif_s"] = gif;
    state.counters["ani_s"] = ani;
    state.counters["gifsicle_s"] = peer;
    state.counters["gif_ratio"] = gif / peer;
    state.counters["ani_ratio"] = ani / peer;
}
BENCHMARK(BM_SaveSharedStepsBesideGifsicle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
