// Batch conversion of the same 64 PNG files (512 x 512, 24 bits, a photograph-like mix of gradients
// and detail): files per second on one worker and on the pool, and ImageMagick's mogrify doing the same
// conversion of the same files in the same run (skipped when it is missing).
//  - BM_Batch/<case>/<threads>: threads 1 is one worker, 0 the pool Run picks.
//  - BM_PoolVsOne/<case>: both in every iteration; "speedup" is the one-worker time over the pool's.
//  - BM_Mogrify/<case>: mogrify -path ... -format ... on the 64 files (one process, its own threads).
// Cases: 0 PNG to 8-bit dithered GIF (quantising and diffusion dominate), 1 PNG to BMP (the codecs).
//  - BM_ResizeVsMogrify: 60 PNG files of 1200 x 900 to BMP at 50 % with the smooth resize, the batch
//    (the pool Run picks) and mogrify -format bmp -resize 50% on copies, alternating in every
//    iteration so both see the same machine load; "ratio" is the batch's time over mogrify's. Run it
//    pinned (taskset -c 0,1 bench_batch --benchmark_filter=ResizeVsMogrify): both follow the mask.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchFolder.h"

#include <benchmark/benchmark.h>

#include "editor/pipelines/BatchConv.h"
#include "formats/OpenDispatcher.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t FileCount = 64;
constexpr int32_t Side = 512;

// Removed when the program ends; a plain array outlives the static string below.

const std::string& Work() {
    static const std::string folder = [] {
        vell::RegisterFileReaders();
        const std::string path = vell::bench::RunFolder("batch");
        fs::create_directories(path + "/in");
        for (int32_t i = 0; i < FileCount; ++i) {
            vell::TBatchDIBList list;
            vell::TBatchDIB& image = *list.AddFrame();
            image.SetSize(Side, Side, 24);
            for (int32_t y = 0; y < Side; ++y) {
                uint8_t* row = image.GetScanLine(y);
                for (int32_t x = 0; x < Side; ++x) {
                    row[x * 3] = static_cast<uint8_t>(x / 2 + i + ((x * y) & 15));
                    row[x * 3 + 1] = static_cast<uint8_t>(y / 2 + ((x ^ (y + i)) & 7));
                    row[x * 3 + 2] = static_cast<uint8_t>((x + y + 4 * i) / 4);
                }
            }
            vell::TBatchConv writer;
            bool abort = false;
            writer.WriteFile(path + "/in/p" + std::to_string(i) + ".png", list, abort);
        }
        return path;
    }();
    return folder;
}

std::vector<std::string> Inputs() {
    std::vector<std::string> files;
    for (int32_t i = 0; i < FileCount; ++i)
        files.push_back(Work() + "/in/p" + std::to_string(i) + ".png");
    return files;
}

const char* OutputExt(int64_t kase) {
    return kase == 0 ? ".gif" : ".bmp";
}

// Seconds for one batch run; false when a file failed.
double RunBatch(int64_t kase, int32_t threads, bool& ok) {
    const std::string out = Work() + "/out" + std::to_string(threads);
    fs::remove_all(out);
    fs::create_directories(out);
    vell::TBatchConv conv;
    conv.Files = Inputs();
    conv.SetOutputFolder(out);
    conv.OutputExt = OutputExt(kase);
    conv.ThreadCount = threads;
    if (kase == 0) {
        conv.Color.KeepDepth = false;
        conv.Color.Depth = 8;
        conv.Color.Dither = true;
    }
    int32_t written = 0;
    conv.OnLog = [&](vell::TBatchConv&, const std::string& line, bool&, int32_t) {
        written += line.find(" --> ") != std::string::npos;
    };
    const auto start = std::chrono::steady_clock::now();
    conv.Run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ok = written == FileCount;
    return seconds;
}

void BM_Batch(benchmark::State& state) {
    Work();
    const int32_t threads = static_cast<int32_t>(state.range(1));
    for (auto _ : state) {
        bool ok = false;
        state.SetIterationTime(RunBatch(state.range(0), threads, ok));
        if (!ok) state.SkipWithError("a file was not converted");
    }
    state.counters["files_per_s"] =
        benchmark::Counter(FileCount, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["workers"] = threads > 0 ? threads : vell::TBatchConv::DefaultThreadCount();
}
BENCHMARK(BM_Batch)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"case", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_PoolVsOne(benchmark::State& state) {
    Work();
    double one = 0, pool = 0;
    for (auto _ : state) {
        bool ok1 = false, ok2 = false;
        one += RunBatch(state.range(0), 1, ok1);
        const double t = RunBatch(state.range(0), 0, ok2);
        pool += t;
        state.SetIterationTime(t);
        if (!ok1 || !ok2) state.SkipWithError("a file was not converted");
    }
    state.counters["one_ms"] = one * 1000 / double(state.iterations());
    state.counters["pool_ms"] = pool * 1000 / double(state.iterations());
    state.counters["speedup"] = pool > 0 ? one / pool : 0;
}
BENCHMARK(BM_PoolVsOne)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("case")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_Mogrify(benchmark::State& state) {
    Work();
    if (std::system("mogrify -version >/dev/null 2>&1") != 0) {
        state.SkipWithError("ImageMagick's mogrify is missing");
        return;
    }
    const std::string out = Work() + "/mogrify";
    const std::string options = state.range(0) == 0 ? "-format gif -dither FloydSteinberg -colors 256"
                                                    : "-format bmp -type TrueColor";
    for (auto _ : state) {
        fs::remove_all(out);
        fs::create_directories(out);
        const std::string command = "mogrify -path '" + out + "' " + options + " '" + Work() + "/in/'*.png";
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("mogrify failed");
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["files_per_s"] =
        benchmark::Counter(FileCount, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Mogrify)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("case")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---- photographs halved to BMP beside mogrify -----------------------------------------------------

constexpr int32_t PhotoCount = 60;

// 24-bit photograph-like images (smooth gradients with fine detail, so PNG compresses them as it does
// photographs).
const std::string& PhotoWork() {
    static const std::string folder = [] {
        vell::RegisterFileReaders();
        const std::string path = Work() + "/photos";
        fs::create_directories(path + "/in");
        for (int32_t i = 0; i < PhotoCount; ++i) {
            vell::TBatchDIBList list;
            vell::TBatchDIB& image = *list.AddFrame();
            image.SetSize(1200, 900, 24);
            uint32_t noise = 2463534242u + uint32_t(i);
            for (int32_t y = 0; y < 900; ++y) {
                uint8_t* row = image.GetScanLine(y);
                for (int32_t x = 0; x < 1200; ++x) {
                    noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
                    const int32_t grain = int32_t(noise & 7) - 4;
                    row[x * 3] = static_cast<uint8_t>(std::clamp((x * 255 / 1200 + i * 3) + grain, 0, 255));
                    row[x * 3 + 1] = static_cast<uint8_t>(std::clamp((y * 255 / 900) + grain, 0, 255));
                    row[x * 3 + 2] = static_cast<uint8_t>(std::clamp(((x + y) * 255 / 2100) + grain, 0, 255));
                }
            }
            vell::TBatchConv writer;
            bool abort = false;
            writer.WriteFile(path + "/in/photo" + std::to_string(i) + ".png", list, abort);
        }
        return path;
    }();
    return folder;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ResizeVsMogrify(benchmark::State& state) {
    const std::string work = PhotoWork();
    const bool haveMogrify = std::system("mogrify -version >/dev/null 2>&1") == 0;
    double batch = 0, mogrify = 0;
    for (auto _ : state) {
        const std::string out = work + "/out";
        fs::remove_all(out);
        fs::create_directories(out);
        vell::TBatchConv conv;
        for (int32_t i = 0; i < PhotoCount; ++i)
            conv.Files.push_back(work + "/in/photo" + std::to_string(i) + ".png");
        conv.SetOutputFolder(out);
        conv.OutputExt = ".bmp";
        conv.Resample.Mode = 3;
        conv.Resample.Percent = 50;
        conv.Resample.Smooth = true;
        int32_t written = 0;
        conv.OnLog = [&](vell::TBatchConv&, const std::string& line, bool&, int32_t) {
            written += line.find(" --> ") != std::string::npos;
        };
        auto start = std::chrono::steady_clock::now();
        conv.Run();
        const double t = Seconds(start);
        batch += t;
        state.SetIterationTime(t);
        if (written != PhotoCount) state.SkipWithError("a file was not converted");
        if (!haveMogrify) continue;
        // mogrify works in place: on fresh copies, outside the time.
        const std::string copies = work + "/mogrify";
        fs::remove_all(copies);
        fs::create_directories(copies);
        for (int32_t i = 0; i < PhotoCount; ++i)
            fs::copy_file(work + "/in/photo" + std::to_string(i) + ".png",
                          copies + "/photo" + std::to_string(i) + ".png");
        const std::string command = "mogrify -format bmp -resize 50% '" + copies + "/'*.png";
        start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("mogrify failed");
        mogrify += Seconds(start);
    }
    const double n = double(state.iterations());
    state.counters["batch_ms"] = batch * 1000 / n;
    if (haveMogrify) {
        state.counters["mogrify_ms"] = mogrify * 1000 / n;
        state.counters["ratio"] = mogrify > 0 ? batch / mogrify : 0;
    }
    state.counters["workers"] = vell::TBatchConv::DefaultThreadCount();
}
BENCHMARK(BM_ResizeVsMogrify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
