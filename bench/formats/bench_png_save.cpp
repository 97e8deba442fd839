// A whole-file conversion of a BMP to PNG as the single-frame save writes it (adaptive filters, the
// default level; a BMP with alpha is written with its alpha plane): load the BMP, write the PNG file.
// scripts/bench_png_vs_vips.sh runs it beside `vips copy` on the same files. The input is
// $VELL_BENCH_PNG_IMAGE (a BMP); without it the rows are skipped. Arg: raster threads (0 one per usable
// processor, 1 the single-threaded path).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "formats/Png.h"
#include "raster/DIBSurface.h"
#include "raster/RowSplit.h"
#include "raster/SaveOption.h"

using namespace vell;

namespace {

void BM_PngSaveBmp(benchmark::State& state) {
    const char* in = std::getenv("VELL_BENCH_PNG_IMAGE");
    if (in == nullptr || *in == 0) {
        state.SkipWithError("VELL_BENCH_PNG_IMAGE names no BMP");
        return;
    }
    const char* outEnv = std::getenv("VELL_BENCH_PNG_OUT");
    const std::string out = outEnv != nullptr && *outEnv != 0
                                ? std::string(outEnv)
                                : (std::filesystem::temp_directory_path() /
                                   ("vell_bench_save_" + std::to_string(getpid()) + ".png"))
                                      .string();
    SetRasterThreads(int32_t(state.range(0)));
    for (auto _ : state) {
        TDIBSurface image;
        int32_t key = -1;
        bool wasAlpha32 = false;
        TSaveOption options;
        image.LoadFromFileEx(in, key, true, false, wasAlpha32, options);
        TGLDPNG png;
        AssignToPNG(image, png, -1, -1, nullptr);
        if (image.AlphaPlane) png.SetAlphaPlaneSource(image.AlphaPlane.get());
        png.CompressionLevel = -1;
        png.FilterMode = pfAdaptive;
        png.WriteInterlaced = false;
        png.SaveToFile(out);
    }
    SetRasterThreads(0);
    std::error_code ec;
    state.counters["file_bytes"] = double(std::filesystem::file_size(out, ec));
    if (outEnv == nullptr || *outEnv == 0) std::remove(out.c_str());
}
BENCHMARK(BM_PngSaveBmp)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
