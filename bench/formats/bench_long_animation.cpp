// Long GIF animations: what loading and saving them costs, and what the load allowance counts for them.
//
// The file: 3,001 frames of 200 x 150, a still picture of a 256-colour table and an 8 x 8 sprite moving
// over it (about 110 KB). The document holds every frame as a picture of the whole screen at 8 bits
// (30 KB), a selection mask (4 KB) and the objects of the frame's layer stack (about 10 KB).
// BM_LongAnimationLoad and BM_LongAnimationSave time it in this process (the plain save);
// BM_LongAnimationBesidePeers runs `Vell -c` with Load, and Load then Save, beside ImageMagick's convert and
// gifsicle copying the same file (the fastest of three turns each; load_ratio and save_ratio over convert's
// time).
//
// Where the time of a load goes (perf, 3,001 frames): every frame's picture, mask and layer objects are
// new heap memory, and in a virtual machine the first touch of each fresh page costs far more than what is
// written to it. Loads took about 32,600 page faults (11 a frame) and a third of their time in the kernel;
// the first stores into the new pictures showed as a third of the user time in memcpy and a quarter in
// malloc. Surfaces now map the heap's growth in one call (PrefaultHeapGrowth): 2,500 faults, the kernel
// time 0.36 s -> 0.13 s and the load about a quarter faster. What remains (perf, about 160 us a frame): the
// first stores into each frame's new picture (the rows copied in, 30 %), taking the picture's and the
// mask's memory (22 %), and composing each frame over the whole screen (each pixel's colour found again
// among the frame's entries, 21 %: composing gives the colours showing through each frame's free entries
// in the order met, so the tables of a sprite's frames differ and no row of the frame before serves).
//
// A save used to write every frame over the whole screen, coded as LZW again: 39 MB from the 110 KB file,
// 0.8 s. A frame the file gave as a smaller rectangle is now written as that rectangle (its pixels as the
// file coded them, on the global table where that shows its colours) wherever the screens a player shows
// and hands on come out the same, which the save finds by playing the screen along: 114 KB, 0.1 s. What a
// save spends now: making each frame over the whole screen as before (its picture copied, 7 %) and
// comparing it outside the sprite with the screen played so far, pixel by pixel in colours as the frames'
// tables differ (60 %).
//
// BM_AdvisedBesidePeak: deep frames (more than 256 colours composed: true colour) of 360 x 270 and
// 400 x 300, the allowance a refused file is told to set (advised_MiB) beside the peak of `Vell -c`
// loading it at that setting (peak_MiB). They took whole 1 MiB chunks of swap storage each before, so the
// peak was up to 3.6 times the advice; held_ratio stays near 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/BenchSupport.h"
#include "bench/editor/pipelines/BenchFolder.h"
#include "document/FrameList.h"
#include "formats/GifDocument.h"
#include "formats/GifImage.h"
#include "formats/OpenDispatcher.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/SaveOption.h"

using namespace vell;

namespace {

constexpr int32_t Frames = 3001;

std::string Scratch() {
    static const std::string dir = bench::RunFolder("longgif");
    return dir;
}

TGIFSubImage* AddFrame(TGIFImage& gif, int32_t l, int32_t t, int32_t w, int32_t h, std::vector<uint8_t> pixels,
                       const std::vector<int32_t>& colors = {}) {
    auto frame = std::make_unique<TGIFSubImage>(&gif);
    frame->Left = uint16_t(l);
    frame->Top = uint16_t(t);
    frame->Width = uint16_t(w);
    frame->Height = uint16_t(h);
    frame->Data = std::move(pixels);
    for (int32_t c : colors)
        frame->ColorMap.AppendColor(c);
    auto control = std::make_unique<TGIFGraphicControlExtension>(frame.get());
    control->SetDisposalMethod(1);
    control->SetDelayTime(4);
    frame->Extensions.AddItem(std::move(control));
    TGIFSubImage* raw = frame.get();
    gif.AddFrame(std::move(frame));
    return raw;
}

void Write(TGIFImage& gif, const std::string& file) {
    TMemoryStream out;
    gif.SaveToStream(out);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.Data().data()), std::streamsize(out.Data().size()));
}

// A picture over the whole screen whose rows repeat, of every entry of a 256-colour table.
std::vector<uint8_t> Still(int32_t width, int32_t height) {
    std::vector<uint8_t> picture(size_t(width) * size_t(height));
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t(i % size_t(width) / 2);
    return picture;
}

const std::string& SpriteFile() {
    static const std::string file = [] {
        const std::string path = Scratch() + "/sprite.gif";
        TGIFImage gif;
        gif.Header.Width = 200;
        gif.Header.Height = 150;
        for (int32_t c = 0; c < 256; ++c)
            gif.Header.ColorMap.AppendColor(c * 0x010101);
        AddFrame(gif, 0, 0, 200, 150, Still(200, 150));
        for (int32_t i = 1; i < Frames; ++i)
            AddFrame(gif, (i * 3) % 192, (i * 5) % 142, 8, 8, std::vector<uint8_t>(64, uint8_t(i % 256)));
        Write(gif, path);
        return path;
    }();
    return file;
}

// The still picture with a table of its own, then frames of 4 x 4 of two colours none of its: composed,
// every frame shows more than 256 colours.
std::string DeepFile(int32_t width, int32_t height, int32_t frames) {
    const std::string path = Scratch() + "/deep" + std::to_string(width) + ".gif";
    if (std::filesystem::exists(path)) return path;
    TGIFImage gif;
    gif.Header.Width = uint16_t(width);
    gif.Header.Height = uint16_t(height);
    std::vector<int32_t> table;
    for (int32_t c = 0; c < 256; ++c)
        table.push_back(c * 0x010101);
    AddFrame(gif, 0, 0, width, height, Still(width, height), table);
    for (int32_t i = 1; i < frames; ++i)
        AddFrame(gif, (i * 7) % (width - 4), (i * 11) % (height - 4), 4, 4,
                 {0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0},
                 {0x010000 * (i % 256) + 0x0101, 0x000100 * (i % 256) + 0x020001});
    Write(gif, path);
    return path;
}

void BM_LongAnimationLoad(benchmark::State& state) {
    const std::string& file = SpriteFile();
    for (auto _ : state) {
        TFrameList doc;
        TSaveOption options;
        if (!LoadFromGif(doc, file, options, {}) || doc.Count() != Frames) {
            state.SkipWithError("the GIF did not open whole");
            return;
        }
    }
    state.counters["us_per_frame"] = benchmark::Counter(
        double(Frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LongAnimationLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LongAnimationSave(benchmark::State& state) {
    TFrameList doc;
    TSaveOption options;
    if (!LoadFromGif(doc, SpriteFile(), options, {})) {
        state.SkipWithError("the GIF did not open whole");
        return;
    }
    const std::string out = Scratch() + "/saved.gif";
    for (auto _ : state)
        SaveToGif(doc, out, false, false, true, 0, "");
    state.counters["file_MB"] = double(std::filesystem::file_size(out)) / 1e6;
}
BENCHMARK(BM_LongAnimationSave)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- as a script runs it, beside the peers ----

std::string Program() {
    if (const char* other = std::getenv("VELL_BENCH_PROGRAM")) return other;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Vell").string();
}

bench::TChildRun RunScript(const std::string& text, int64_t limitMiB = 256, bool measurePeak = false) {
    const std::string work = Scratch() + "/run";
    for (const char* sub : {"/config/QUARROW", "/data", "/run"})
        std::filesystem::create_directories(work + sub);
    std::filesystem::permissions(work + "/run", std::filesystem::perms::owner_all);
    std::ofstream(work + "/config/QUARROW/Vell.conf") << "[Common]\nDecodeLimitMB=" << limitMiB << "\n";
    std::ofstream(work + "/job.txt") << text;
    return bench::RunChild(Program(), {"-c", work + "/job.txt"},
                           {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME=" + work + "/config",
                            "XDG_DATA_HOME=" + work + "/data", "XDG_RUNTIME_DIR=" + work + "/run"},
                           work, measurePeak);
}

void BM_LongAnimationBesidePeers(benchmark::State& state) {
    const std::string& file = SpriteFile();
    const std::string out = Scratch() + "/out.gif";
    const bool convert = access("/usr/bin/convert", X_OK) == 0, gifsicle = access("/usr/bin/gifsicle", X_OK) == 0;
    double load = 0, save = 0, peerConvert = 0, peerGifsicle = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 3; ++turn) {
            auto least = [turn](double& best, double seconds) { best = turn == 0 ? seconds : std::min(best, seconds); };
            const bench::TChildRun loaded = RunScript("Load,a," + file + "\n");
            const bench::TChildRun saved = RunScript("Load,a," + file + "\nSave,a," + out + "\n");
            if (!loaded.Ok || !saved.Ok) {
                state.SkipWithError("the script failed");
                return;
            }
            least(load, loaded.Seconds);
            least(save, saved.Seconds);
            if (convert) least(peerConvert, bench::RunChild("/usr/bin/convert", {file, out}, {}, {}, false).Seconds);
            if (gifsicle) least(peerGifsicle, bench::RunChild("/usr/bin/gifsicle", {file, "-o", out}, {}, {}, false).Seconds);
        }
    }
    state.counters["load_s"] = load;
    state.counters["load_save_s"] = save;
    if (convert) {
        state.counters["convert_s"] = peerConvert;
        state.counters["load_ratio"] = load / peerConvert;
        state.counters["save_ratio"] = save / peerConvert;
    }
    if (gifsicle) state.counters["gifsicle_s"] = peerGifsicle;
}
BENCHMARK(BM_LongAnimationBesidePeers)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AdvisedBesidePeak(benchmark::State& state) {
    if (access("/usr/bin/time", X_OK) != 0) {
        state.SkipWithError("/usr/bin/time is missing: no peak to read");
        return;
    }
    const int32_t width = int32_t(state.range(0)), height = width * 3 / 4;
    const std::string file = DeepFile(width, height, 500);
    // The advice, as the readers the program registers give it.
    RegisterFileReaders();
    const int64_t saved = GetDecodeAllowance();
    SetDecodeAllowance(0);
    std::string refusal;
    try {
        TFrameList doc;
        TSaveOption options;
        doc.LoadFromFile(file, options, {}, false, true);
    } catch (const std::exception& e) {
        refusal = e.what();
    }
    SetDecodeAllowance(saved);
    UnregisterFileReaders();
    const std::string setting = "DecodeLimitMB in the settings to ";
    const size_t at = refusal.find(setting);
    if (at == std::string::npos) {
        state.SkipWithError("the file was not refused");
        return;
    }
    const int64_t advised = std::stoll(refusal.substr(at + setting.size()));
    double peak = 0;
    for (auto _ : state) {
        const bench::TChildRun run = RunScript("Load,a," + file + "\n", advised, true);
        if (!run.Ok) {
            state.SkipWithError("the file did not open at the advised setting");
            return;
        }
        peak = run.PeakMiB;
    }
    state.counters["advised_MiB"] = double(advised);
    state.counters["peak_MiB"] = peak;
    state.counters["held_ratio"] = peak / double(advised);
}
BENCHMARK(BM_AdvisedBesidePeak)->Arg(360)->Arg(400)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
