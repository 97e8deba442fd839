// Whole-process runs of command scripts on a 4096 x 4096 24-bit BMP (start the program, load, work,
// save), each beside ImageMagick's convert doing the like on the same file in the same run.
// BM_VsConvert/<n> runs both in every iteration and reports their mean times (vell_ms, convert_ms) and
// the ratio of the two; without /usr/bin/convert the rows are skipped. BM_LargeScript/<n> times runs
// whose cost lies in the script itself: 15,000 nested loops, and one line of 10 MB of escaped quotes. VELL_BENCH_PROGRAM names another
// Vell to time (an older build, for before-and-after figures). The script commands have no flip, so
// there is no flip row. PNG files are written at zlib's default level (the PNG writer's fixed level),
// convert at its own default.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchFolder.h"

#include <benchmark/benchmark.h>

#include "raster/DIBSurface.h"

namespace {

namespace fs = std::filesystem;

struct TCase {
    const char* Name;
    const char* Script;
    const char* Convert;
};

const TCase Cases[] = {
    {"load-256colours-save", "Load,a,in.bmp\nColorDepth,a,8,256,0\nSave,a,out.bmp\n",
     "in.bmp +dither -colors 256 out.bmp"},
    {"load-256colours-dither-save", "Load,a,in.bmp\nColorDepth,a,8,256,1\nSave,a,out.bmp\n",
     "in.bmp -dither FloydSteinberg -colors 256 out.bmp"},
    {"load-resize1024-save",
     "Load,a,in.bmp\nNew,b,1024,1024,24\nStretch,b,0,0,1024,1024,a,0,0,4096,4096,1\nSave,b,out.bmp\n",
     "in.bmp -resize 1024x1024 out.bmp"},
    {"bmp-to-png", "Load,a,in.bmp\nSave,a,out.png\n", "in.bmp out.png"},
    {"png-to-bmp", "Load,a,in.png\nSave,a,out.bmp\n", "in.png out.bmp"},
};

// Removed when the program ends; a plain array outlives the static string below.

// The work folder with the input images, made once per run.
const std::string& Work() {
    static const std::string folder = [] {
        const std::string path = vell::bench::RunFolder("scripts");
        fs::create_directories(path + "/config");
        fs::create_directories(path + "/data");
        fs::create_directories(path + "/run");
        fs::permissions(path + "/run", fs::perms::owner_all);
        vell::TDIBSurface image;
        image.SetSwappable(false);
        image.SetSize(4096, 4096, 24);
        // A photograph-like mix of gradients and fine detail, so quantising has work to do.
        for (int32_t y = 0; y < 4096; ++y) {
            uint8_t* row = static_cast<uint8_t*>(image.GetScanLine(y));
            for (int32_t x = 0; x < 4096; ++x) {
                row[x * 3] = static_cast<uint8_t>(x / 16 + ((x * y) & 15));
                row[x * 3 + 1] = static_cast<uint8_t>(y / 16 + ((x ^ y) & 7));
                row[x * 3 + 2] = static_cast<uint8_t>((x + y) / 32);
            }
        }
        image.SaveToFile(path + "/in.bmp");
        return path;
    }();
    return folder;
}

std::string Program() {
    if (const char* other = std::getenv("VELL_BENCH_PROGRAM")) return other;
    return (fs::read_symlink("/proc/self/exe").parent_path() / "Vell").string();
}

int RunVell(const std::string& script) {
    const std::string& work = Work();
    const std::string command =
        "cd '" + work + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME='" + work +
        "/config' XDG_DATA_HOME='" + work + "/data' XDG_RUNTIME_DIR='" + work + "/run' '" + Program() +
        "' -c'" + work + "/" + script + "' >/dev/null 2>&1";
    return std::system(command.c_str());
}

void EnsurePng() {
    if (fs::exists(Work() + "/in.png")) return;
    std::ofstream(Work() + "/make_png.txt") << "Load,a,in.bmp\nSave,a,in.png\n";
    RunVell("make_png.txt");
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_VsConvert(benchmark::State& state) {
    const TCase& c = Cases[state.range(0)];
    state.SetLabel(c.Name);
    if (!fs::exists("/usr/bin/convert")) {
        state.SkipWithError("ImageMagick's convert is missing (scripts/setup.sh installs it)");
        return;
    }
    EnsurePng();
    const std::string name = std::string("job_") + std::to_string(state.range(0)) + ".txt";
    std::ofstream(Work() + "/" + name) << c.Script;
    const std::string convert = "cd '" + Work() + "' && /usr/bin/convert " + c.Convert + " >/dev/null 2>&1";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        // Turn about, so that both meet the same load of the machine.
        auto t0 = std::chrono::steady_clock::now();
        if (RunVell(name) != 0) state.SkipWithError("the script failed");
        ours += Seconds(t0);
        t0 = std::chrono::steady_clock::now();
        if (std::system(convert.c_str()) != 0) state.SkipWithError("convert failed");
        theirs += Seconds(t0);
    }
    const double n = double(state.iterations());
    state.counters["vell_ms"] = ours / n * 1000;
    state.counters["convert_ms"] = theirs / n * 1000;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

// Scripts that are large rather than busy; each must run in a few seconds.
std::string LargeScript(int64_t which) {
    std::string text;
    if (which == 0) {
        constexpr int Depth = 15000;
        for (int i = 0; i < Depth; ++i)
            text += "Dim $v" + std::to_string(i) + "\n";
        text += "Dim $n\n$n = 0\n";
        for (int i = 0; i < Depth; ++i)
            text += "For $v" + std::to_string(i) + " = 1 to 1\n";
        text += "$n = $n + 1\n";
        for (int i = Depth - 1; i >= 0; --i)
            text += "Next $v" + std::to_string(i) + "\n";
    } else {
        text = "Dim $s\n$s = \"";
        for (int i = 0; i < (10 << 20) / 2; ++i)
            text += "\\\"";
        text += "\"\n";
    }
    return text;
}

void BM_LargeScript(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0 ? "15000-nested-loops" : "10MB-escaped-line");
    const std::string name = "large_" + std::to_string(state.range(0)) + ".txt";
    std::ofstream(Work() + "/" + name, std::ios::binary) << LargeScript(state.range(0));
    for (auto _ : state)
        if (RunVell(name) != 0) state.SkipWithError("the script failed");
}

void Args(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(Cases)); ++i)
        b->Arg(i);
    b->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_VsConvert)->Apply(Args);
BENCHMARK(BM_LargeScript)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
