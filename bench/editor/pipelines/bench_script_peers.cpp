// Whole `Vell -c` runs beside the programs that do the like, in the same run, on the same processors
// (the first two this process may use, as `taskset -c 0,1` would; VELL_BENCH_CPUS=n takes n): an empty
// script beside `convert -version`; a 1 x 1 PNG made and saved; a 1024 x 1024 zone plate reduced to
// 256 x 256 by a smooth Stretch (its distance from the exact area average, and the Resample command's); a
// 100-frame 320 x 240 GIF opened and saved as .vel beside gifsicle copying it, and saved as GIF again
// beside gifsicle and `gifsicle -O3`; over 100 frames of 1024 x 1024 (an AVI or a .vel of 300 MB of
// pixels): a copy, a crop, greyscale to 8 bits (into an AVI, and from .vel into .vel) and 256 colours
// beside mogrify and `gm mogrify` on the frames as BMP files and vips on one strip of them (not the crop,
// which vips cannot do to each frame of the strip in one run); greyscale at 24 bits of one large BMP
// beside `gm convert` and `convert`. Our run and the peers' turn about in every iteration (who goes first
// alternates), so that all meet the same load; before each run the work folder's file system is synced,
// untimed, so that no run is held up writing back the files an earlier run left in the page cache (ours
// makes what it saves durable before it renames it into place, and pays for that; the peers leave their
// files to the page cache, and whoever wrote next was throttled while the kernel wrote them back). Every
// row reports the median
// milliseconds of a run (vell_ms, peer_ms of the fastest peer, named in the label), their ratio and the
// peak resident memory of each (vell_peak_MiB, peer_peak_MiB); a peer that is missing or fails is left out.
// VELL_BENCH_PROGRAM names another Vell to time (an older build, for before-and-after figures).
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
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

// The work folder, made once, with this process and its children on two processors.
const std::string& Work() {
    static const std::string folder = [] {
        const char* wanted = std::getenv("VELL_BENCH_CPUS");
        const int cpus = wanted != nullptr && std::atoi(wanted) > 0 ? std::atoi(wanted) : 2;
        cpu_set_t allowed, some;
        CPU_ZERO(&some);
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &some);
                    ++taken;
                }
            sched_setaffinity(0, sizeof some, &some);
        }
        const std::string path = bench::RunFolder("peers");
        for (const char* sub : {"config", "data", "run", "magick", "gm"})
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

bench::TChildRun RunVell(const std::string& name, const std::string& script, bool measurePeak = false) {
    const std::string& work = Work();
    std::ofstream(work + "/" + name) << script;
    return bench::RunChild(Program(), {"-c" + work + "/" + name},
                           {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME=" + work + "/config",
                            "XDG_DATA_HOME=" + work + "/data", "XDG_RUNTIME_DIR=" + work + "/run"},
                           work, measurePeak);
}

// A program doing the like: its name on PATH, its arguments, and what the label calls it.
struct TPeer {
    std::string Program;
    std::vector<std::string> Args;
    std::string Name;
};

// Writes back what earlier runs left dirty on the work folder's file system (see above).
void Settle() {
    const int folder = ::open(Work().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    ::syncfs(folder);
    ::close(folder);
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Our script and the peers' commands turn about in every iteration, the first to go alternating, so that
// all meet the same load; the fastest peer by median is the one compared with.
void VersusPeers(benchmark::State& state, const std::string& script, const std::vector<TPeer>& peers) {
    struct TTimes {
        std::string Path;
        std::vector<double> Seconds;
        double Peak = 0;
    };
    std::vector<TTimes> others;
    std::string missing, failed;
    for (const TPeer& peer : peers) {
        others.push_back({bench::FindProgram(peer.Program), {}, 0});
        if (others.back().Path.empty()) missing += (missing.empty() ? "" : ", ") + peer.Name;
    }
    std::vector<double> ours;
    bool oursFirst = true;
    auto runOurs = [&] {
        Settle();
        const bench::TChildRun run = RunVell("job.txt", script);
        ours.push_back(run.Seconds);
        return run.Ok;
    };
    // Each peer's run; a peer that gives up on the job (its own resource limits) leaves the row, the
    // others stay.
    auto runPeer = [&](size_t p, bool measurePeak) -> std::optional<bench::TChildRun> {
        if (others[p].Path.empty()) return std::nullopt;
        Settle();
        bench::TChildRun other = bench::RunChild(others[p].Path, peers[p].Args, {}, Work(), measurePeak);
        if (other.Ok) return other;
        failed += (failed.empty() ? "" : ", ") + peers[p].Name;
        others[p].Path.clear();
        others[p].Seconds.clear();
        return std::nullopt;
    };
    // The peaks come from one untimed run of each under /usr/bin/time, so that the timed runs hold
    // none of the wrapper's own start.
    const bench::TChildRun measured = RunVell("job.txt", script, true);
    if (!measured.Ok) {
        state.SkipWithError("the script failed");
        return;
    }
    const double peak = measured.PeakMiB;
    for (size_t p = 0; p < peers.size(); ++p)
        if (const auto other = runPeer(p, true)) others[p].Peak = other->PeakMiB;
    for (auto _ : state) {
        if (oursFirst && !runOurs()) {
            state.SkipWithError("the script failed");
            return;
        }
        for (size_t p = 0; p < peers.size(); ++p)
            if (const auto other = runPeer(p, false)) others[p].Seconds.push_back(other->Seconds);
        if (!oursFirst && !runOurs()) {
            state.SkipWithError("the script failed");
            return;
        }
        oursFirst = !oursFirst;
    }
    const double mine = Median(ours);
    state.counters["vell_ms"] = mine * 1000;
    state.counters["vell_peak_MiB"] = peak;
    int best = -1;
    for (size_t p = 0; p < peers.size(); ++p)
        if (!others[p].Seconds.empty() &&
            (best < 0 || Median(others[p].Seconds) < Median(others[size_t(best)].Seconds)))
            best = int(p);
    std::string label;
    if (best >= 0) {
        const TTimes& fastest = others[size_t(best)];
        label = "beside " + peers[size_t(best)].Name;
        state.counters["peer_ms"] = Median(fastest.Seconds) * 1000;
        state.counters["peer_peak_MiB"] = fastest.Peak;
        state.counters["ratio"] = mine / Median(fastest.Seconds);
    }
    if (!missing.empty()) label += (label.empty() ? "" : "; ") + missing + " missing (scripts/setup.sh installs it)";
    if (!failed.empty()) label += (label.empty() ? "" : "; ") + failed + " failed and was left out";
    state.SetLabel(label);
}

void VersusPeer(benchmark::State& state, const std::string& script, const std::string& peer,
                const std::vector<std::string>& peerArgs) {
    VersusPeers(state, script, {{peer, peerArgs, peer}});
}

// ---- start-up

void BM_EmptyScript(benchmark::State& state) {
    VersusPeer(state, "", "convert", {"-version"});
}
BENCHMARK(BM_EmptyScript)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TinyPng(benchmark::State& state) {
    VersusPeer(state, "New,a,1,1,24\nSave,a,tiny.png\n", "convert",
               {"-size", "1x1", "xc:black", "tiny_magick.png"});
}
BENCHMARK(BM_TinyPng)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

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
            image.PixelToRGB(image.GetPixel(x, y), r, g, b);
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
BENCHMARK(BM_GifToVel)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

// Beside gifsicle copying the file and optimising it (-O3): each is reported as the fastest of its row.
void BM_GifToGif(benchmark::State& state) {
    EnsureGif();
    VersusPeer(state, "Load,a,anim.gif\nSave,a,anim_out.gif\n", "gifsicle", {"anim.gif", "-o", "anim_copy.gif"});
}
BENCHMARK(BM_GifToGif)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GifToGifO3(benchmark::State& state) {
    EnsureGif();
    VersusPeer(state, "Load,a,anim.gif\nSave,a,anim_out.gif\n", "gifsicle",
               {"-O3", "anim.gif", "-o", "anim_o3.gif"});
}
BENCHMARK(BM_GifToGifO3)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- all frames of a large document

// The frames as one AVI and one .vel for us, as BMP files for mogrify and gm and as one strip of them in
// vips's own format for vips, made once.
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
        SaveDocument(doc, Work() + "/frames.vel", {}, options);
        if (const std::string vips = bench::FindProgram("vips"); !vips.empty()) {
            std::string list;
            for (const std::string& name : names)
                list += (list.empty() ? "" : " ") + name;
            bench::RunChild(vips, {"arrayjoin", list, "strip.v", "--across", "1"}, {}, Work());
        }
        return names;
    }();
    return files;
}

// Our script from source to target beside mogrify and `gm mogrify` doing magick (and gm, where given: empty
// leaves gm out) to every BMP file, and vips running vipsArgs on the strip (empty: no vips).
void AllFrames(benchmark::State& state, const std::string& command, std::vector<std::string> magick,
               std::vector<std::string> gm, const std::vector<std::string>& vipsArgs,
               const std::string& source = "frames.avi", const std::string& target = "out.avi") {
    std::vector<std::string> magickArgs{"-path", "magick"};
    magickArgs.insert(magickArgs.end(), magick.begin(), magick.end());
    std::vector<std::string> gmArgs{"mogrify", "-output-directory", "gm"};
    gmArgs.insert(gmArgs.end(), gm.begin(), gm.end());
    for (const std::string& name : Bitmaps()) {
        magickArgs.push_back(name);
        gmArgs.push_back(name);
    }
    std::vector<TPeer> peers{{"mogrify", magickArgs, "mogrify"}};
    if (!gm.empty()) peers.push_back({"gm", gmArgs, "gm mogrify"});
    if (!vipsArgs.empty()) peers.push_back({"vips", vipsArgs, "vips"});
    VersusPeers(state, "Load,a," + source + "\n" + command + (command.empty() ? "" : "\n") + "Save,a," + target + "\n",
                peers);
    const double document = double(DocSide) * DocSide * 3 * DocFrames / (1024.0 * 1024.0);
    state.counters["document_MiB"] = document;
    state.counters["peak_per_document"] = state.counters["vell_peak_MiB"] / document;
}

// vips copies every pixel of the strip, as ours copies every frame, and below greys every pixel of it into
// one band of 8 bits, as ours greys every frame: the same jobs, from and into vips's own uncompressed
// format (ours reads and writes uncompressed AVI frames, and deflated .vel frames).
void BM_AllFramesCopy(benchmark::State& state) {
    AllFrames(state, "", {}, {"-format", "bmp"}, {"copy", "strip.v", "strip_copy.v"});
}
BENCHMARK(BM_AllFramesCopy)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Without vips: its crop of the strip is one rectangle, a hundredth of the job, and cropping each frame of
// the strip takes it several runs (crop the columns, lay the frames side by side with grid, crop the rows).
void BM_AllFramesCrop(benchmark::State& state) {
    AllFrames(state, "Trim,a,64,64,896,896", {"-crop", "896x896+64+64", "+repage"}, {"-crop", "896x896+64+64"}, {});
}
BENCHMARK(BM_AllFramesCrop)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AllFramesGreyscale8(benchmark::State& state) {
    AllFrames(state, "Greyscale,a,8", {"-colorspace", "Gray"}, {"-colorspace", "Gray"}, {});
}
BENCHMARK(BM_AllFramesGreyscale8)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// From .vel into .vel beside vips turning the strip into one band of grey.
void BM_AllFramesGreyscale8Vel(benchmark::State& state) {
    AllFrames(state, "Greyscale,a,8", {"-colorspace", "Gray"}, {"-colorspace", "Gray"},
              {"colourspace", "strip.v", "strip_grey.v", "b-w"}, "frames.vel", "out.vel");
}
BENCHMARK(BM_AllFramesGreyscale8Vel)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AllFrames256Colours(benchmark::State& state) {
    AllFrames(state, "ColorDepth,a,8,256,1", {"-dither", "FloydSteinberg", "-colors", "256"}, {}, {});
}
BENCHMARK(BM_AllFrames256Colours)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- one large image

// Greyscale at 24 bits of a side x side BMP, with our peak over the image's pixels.
void BM_Greyscale24(benchmark::State& state) {
    const int32_t side = int32_t(state.range(0));
    const std::string name = "grey" + std::to_string(side) + ".bmp";
    if (!fs::exists(Work() + "/" + name)) {
        TDIBSurface image;
        image.SetSwappable(false);
        std::mt19937 rng(7);
        bench::FillGrainyFrame(image, side, 0, rng);
        image.SaveToFile(Work() + "/" + name);
    }
    VersusPeers(state, "Load,a," + name + "\nGreyscale,a,24\nSave,a,grey_out.bmp\n",
                {{"gm", {"convert", name, "-colorspace", "Gray", "grey_gm.bmp"}, "gm convert"},
                 {"convert", {name, "-colorspace", "Gray", "grey_magick.bmp"}, "convert"}});
    const double image = double(side) * side * 3 / (1024.0 * 1024.0);
    state.counters["image_MiB"] = image;
    state.counters["peak_per_image"] = state.counters["vell_peak_MiB"] / image;
}
BENCHMARK(BM_Greyscale24)->Arg(4096)->Arg(8192)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
