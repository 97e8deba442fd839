// The peak resident memory of `Vell -c` loading a TIFF with alpha of side x side, against the document it
// makes (document_MiB: 24-bit pixels and the alpha plane, 4 bytes a pixel). Each row reports the run's peak
// (peak_MiB, measured by /usr/bin/time), the peak of a run that makes a 1 x 1 image (own_MiB: the program
// itself) and the rise over that as a share of the document (ratio = (peak - own) / document). The files:
// RGBA in LZW strips as this program writes them, the same uncompressed (tiffcp), grey with alpha
// (ImageMagick; read through libtiff's RGBA route), and RGBA in one LZW strip (tiffcp; decoded a line at a
// time). The reader goes through the file a strip at a time into
// the surface and its plane, so every file stays near 1, as a PNG does (bench_png_memory); holding the
// file's bytes beside the picture took up to 2 (2.9 for the one strip). A file in one compressed strip
// adds that strip's coded bytes, which libtiff reads whole (1.9 for this barely compressible picture). VELL_BENCH_PROGRAM names another Vell to measure (an older
// build, for before-and-after figures).

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchFolder.h"
#include "bench/BenchSupport.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"

#include <benchmark/benchmark.h>

namespace {

const std::string& Work() {
    static const std::string folder = [] {
        const std::string path = vell::bench::RunFolder("tiff_memory");
        vell::bench::MakeScriptFolders(path);
        return path;
    }();
    return folder;
}

const char* const Kinds[] = {"rgba-lzw", "rgba-uncompressed", "grey-alpha", "rgba-lzw-one-strip"};

// The file of the kind at side x side; "" when the tool that makes it is missing.
std::string EnsureImage(int kind, int32_t side) {
    const std::string lzw = Work() + "/lzw" + std::to_string(side) + ".tif";
    if (!std::filesystem::exists(lzw)) {
        vell::TDIBSurface image;
        vell::bench::FillGrainyAlphaPicture(image, side);
        vell::TFileStream out(lzw, vell::fmCreate);
        image.SaveTIFF(out, image.AlphaPlane.get(), -1);
    }
    if (kind == 0) return lzw;
    const std::string path = Work() + "/" + Kinds[kind] + std::to_string(side) + ".tif";
    if (std::filesystem::exists(path)) return path;
    const std::string command =
        kind == 1   ? "tiffcp -c none '" + lzw + "' '" + path + "'"
        : kind == 3 ? "tiffcp -m 0 -c lzw -r " + std::to_string(side) + " '" + lzw + "' '" + path + "'"
                    : "convert '" + lzw + "' -colorspace Gray -compress None -define tiff:rows-per-strip=16 '" +
                          path + "'";
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return {};
    return path;
}

void BM_TiffPeak(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const auto side = static_cast<int32_t>(state.range(1));
    state.SetLabel(Kinds[kind]);
    const std::string image = EnsureImage(kind, side);
    if (image.empty()) {
        state.SkipWithError("tiffcp or convert (Debian packages libtiff-tools, imagemagick) is missing");
        return;
    }
    vell::bench::ReportScriptPeak(state, Work(), "Load,a," + image + "\n", "document_MiB",
                                  double(side) * side * 4 / (1024.0 * 1024.0));
}

void Args(benchmark::internal::Benchmark* b) {
    for (int kind = 0; kind < 4; ++kind)
        for (int side : {4096, 8000})
            b->Args({kind, side});
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_TiffPeak)->Apply(Args);
