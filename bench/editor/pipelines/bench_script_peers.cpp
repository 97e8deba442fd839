// Whole `Vell -c` runs beside the programs that do the like, in the same run, on the same processors
// (the first four this process may use): an empty script beside `convert -version`; a 1024 x 1024 zone
// plate reduced to 256 x 256 by a smooth Stretch (its distance from the exact area average, and the
// Resample command's); a 100-frame 320 x 240 GIF opened and saved as .vel beside gifsicle copying it,
// and saved as GIF again beside `gifsicle -O3`; greyscale to 8 bits and 256 colours over 100 frames of
// 1024 x 1024 (an AVI of 300 MB of pixels) beside mogrify on the frames as BMP files, with the peak
// memory of each process. Every row reports milliseconds per run (vell_ms, peer_ms), their ratio and the
// peak resident memory of our process (vell_peak_MiB); a peer that is missing leaves its figures out.
// VELL_BENCH_PROGRAM names another Vell to time (an older build, for before-and-after figures).
#include <sched.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "bench/BenchAnimation.h"
#include "bench/BenchSupport.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/pipelines/SaveDocument.h"
#include "formats/GifDocument.h"
#include "formats/GraphicClasses.h"
#include "formats/OpenDispatcher.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

namespace {

using namespace vell;
namespace fs = std::filesystem;

constexpr int32_t PlateSide = 1024, PlateTarget = 256;
constexpr int32_t GifFrames = 100, GifWidth = 320, GifHeight = 240;
constexpr int32_t DocFrames = 100, DocSide = 1024;

// The work folder, made once, with this process and its children on four processors.
const std::string& Work() {
    static const std::string folder = [] {
        cpu_set_t allowed, four;
        CPU_ZERO(&four);
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 4; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &four);
                    ++taken;
                }
            sched_setaffinity(0, sizeof four, &four);
        }
        const std::string path = bench::RunFolder("peers");
        for (const char* sub : {"config", "data", "run", "magick"})
            fs::create_directories(path + "/" + sub);
        fs::permissions(path + "/run", fs::perms::owner_all);
        InitGraphicClasses();
        RegisterFileReaders();
        return path;
    }();
    return folder;
}

std::string Program() {
    if (const char* other = std::getenv("VELL_BENCH_PROGRAM")) return other;
    return (fs::read_symlink("/proc/self/exe").parent_path() / "Vell").string();
}

bench::TChildRun RunVell(const std::string& name, const std::string& script) {
    const std::string& work = Work();
    std::ofstream(work + "/" + name) << script;
    return bench::RunChild(Program(), {"-c" + work + "/" + name},
                           {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME=" + work + "/config",
                            "XDG_DATA_HOME=" + work + "/data", "XDG_RUNTIME_DIR=" + work + "/run"},
                           work);
}

// Our script and the peer's command turn about in every iteration, so that both meet the same load.
void VersusPeer(benchmark::State& state, const std::string& script, const std::string& peer,
                const std::vector<std::string>& peerArgs) {
    const std::string program = bench::FindProgram(peer);
    double ours = 0, theirs = 0, peak = 0, peerPeak = 0;
    for (auto _ : state) {
        const bench::TChildRun run = RunVell("job.txt", script);
        if (!run.Ok) {
            state.SkipWithError("the script failed");
            return;
        }
        ours += run.Seconds;
        peak = std::max(peak, run.PeakMiB);
        if (program.empty()) continue;
        const bench::TChildRun other = bench::RunChild(program, peerArgs, {}, Work());
        if (!other.Ok) {
            state.SkipWithError((peer + " failed").c_str());
            return;
        }
        theirs += other.Seconds;
        peerPeak = std::max(peerPeak, other.PeakMiB);
    }
    const double n = double(state.iterations());
    state.counters["vell_ms"] = ours / n * 1000;
    state.counters["vell_peak_MiB"] = peak;
    if (program.empty()) {
        state.SetLabel(peer + " is missing (scripts/setup.sh installs it)");
        return;
    }
    state.SetLabel("beside " + peer);
    state.counters["peer_ms"] = theirs / n * 1000;
    state.counters["peer_peak_MiB"] = peerPeak;
    state.counters["ratio"] = ours / theirs;
}

// ---- start-up

void BM_EmptyScript(benchmark::State& state) {
    VersusPeer(state, "", "convert", {"-version"});
}
BENCHMARK(BM_EmptyScript)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- the zone plate

// Rings whose frequency grows from the centre to half a cycle per pixel at the edges.
double Plate(int32_t x, int32_t y) {
    const double dx = x + 0.5 - PlateSide / 2.0, dy = y + 0.5 - PlateSide / 2.0;
    return std::round(127.5 + 127.5 * std::cos(std::numbers::pi * (dx * dx + dy * dy) / PlateSide));
}

double PsnrAgainstAreaAverage(TDIBSurface& image) {
    constexpr int32_t k = PlateSide / PlateTarget;
    double error = 0;
    for (int32_t y = 0; y < PlateTarget; ++y)
        for (int32_t x = 0; x < PlateTarget; ++x) {
            double sum = 0;
            for (int32_t j = 0; j < k; ++j)
                for (int32_t i = 0; i < k; ++i)
                    sum += Plate(x * k + i, y * k + j);
            uint8_t r, g, b;
            image.PixelToRGB(image.GetPixel(x, y), r, g, b, false);
            const double d = g - sum / (k * k);
            error += d * d;
        }
    error /= double(PlateTarget) * PlateTarget;
    return 10 * std::log10(255.0 * 255.0 / error);
}

void BM_ZonePlateStretch(benchmark::State& state) {
    const std::string plate = Work() + "/plate.bmp";
    TDIBSurface source;
    source.SetSwappable(false);
    source.SetSize(PlateSide, PlateSide, 24);
    for (int32_t y = 0; y < PlateSide; ++y) {
        uint8_t* row = source.GetScanLine(y);
        for (int32_t x = 0; x < PlateSide; ++x)
            row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = uint8_t(Plate(x, y));
    }
    source.SaveToFile(plate);
    const std::string size = std::to_string(PlateTarget);
    VersusPeer(state,
               "Load,p,plate.bmp\nNew,t," + size + "," + size + ",24\nStretch,t,0,0," + size + "," + size +
                   ",p,0,0,1024,1024,1\nSave,t,plate_out.bmp\n",
               "convert", {"plate.bmp", "-scale", "25%", "plate_magick.bmp"});
    TDIBSurface stretched;
    stretched.SetSwappable(false);
    stretched.LoadFromFile(Work() + "/plate_out.bmp");
    state.counters["stretch_dB"] = PsnrAgainstAreaAverage(stretched);
    // The Resample command's smooth reduction of the same picture.
    source.Resize(PlateTarget, PlateTarget, false, true, -1);
    state.counters["resample_dB"] = PsnrAgainstAreaAverage(source);
}
BENCHMARK(BM_ZonePlateStretch)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- GIF

// The GIF benchmarks' animation, as one file with one palette.
void MakeGif(const std::string& path) {
    std::unique_ptr<TFrameList> doc = bench::MakeAnimation(GifFrames, GifWidth, GifHeight);
    doc->SyncPal = true;
    SaveToGif(*doc, path, false, false, true, 0, "");
}

void EnsureGif() {
    if (!fs::exists(Work() + "/anim.gif")) MakeGif(Work() + "/anim.gif");
}

void BM_GifToVel(benchmark::State& state) {
    EnsureGif();
    VersusPeer(state, "Load,a,anim.gif\nSave,a,anim.vel\n", "gifsicle", {"anim.gif", "-o", "anim_copy.gif"});
}
BENCHMARK(BM_GifToVel)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GifToGif(benchmark::State& state) {
    EnsureGif();
    VersusPeer(state, "Load,a,anim.gif\nSave,a,anim_out.gif\n", "gifsicle",
               {"-O3", "anim.gif", "-o", "anim_o3.gif"});
}
BENCHMARK(BM_GifToGif)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- all frames of a large document

// The frames as one AVI for us and as BMP files for mogrify, made once.
const std::vector<std::string>& Bitmaps() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> names;
        TFrameList doc;
        std::mt19937 rng(42);
        for (int32_t f = 0; f < DocFrames; ++f) {
            TFastLayerList& stack = *doc.AddFrame(false)->Layers;
            stack.SetSize(DocSide, DocSide, 24);
            TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
            bench::FillGrainyFrame(s, DocSide, f, rng);
            const std::string name = "f" + std::to_string(1000 + f) + ".bmp";
            s.SaveToFile(Work() + "/" + name);
            names.push_back(name);
            stack.Changed = true;
            stack.Refresh();
        }
        TSaveOption options;
        SaveDocument(doc, Work() + "/frames.avi", {}, options);
        return names;
    }();
    return files;
}

void AllFrames(benchmark::State& state, const std::string& command, std::vector<std::string> magick) {
    std::vector<std::string> args{"-path", "magick"};
    args.insert(args.end(), magick.begin(), magick.end());
    for (const std::string& name : Bitmaps())
        args.push_back(name);
    VersusPeer(state, "Load,a,frames.avi\n" + command + "\nSave,a,out.avi\n", "mogrify", args);
    const double document = double(DocSide) * DocSide * 3 * DocFrames / (1024.0 * 1024.0);
    state.counters["document_MiB"] = document;
    state.counters["peak_per_document"] = state.counters["vell_peak_MiB"] / document;
}

void BM_AllFramesGreyscale8(benchmark::State& state) {
    AllFrames(state, "Greyscale,a,8", {"-colorspace", "Gray"});
}
BENCHMARK(BM_AllFramesGreyscale8)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AllFrames256Colours(benchmark::State& state) {
    AllFrames(state, "ColorDepth,a,8,256,1", {"-dither", "FloydSteinberg", "-colors", "256"});
}
BENCHMARK(BM_AllFrames256Colours)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
