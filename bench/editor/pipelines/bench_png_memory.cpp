// The peak resident memory of `Vell -c` loading an RGBA image of side x side (PNG, TGA and 32-bit BMP), and
// loading and saving it in its format again, against the document it makes (document_MiB: 24-bit pixels
// and the alpha plane, 4 bytes a pixel). Each row reports the run's peak (peak_MiB, measured by
// /usr/bin/time), the peak of a run that makes a 1 x 1 image (own_MiB: the program itself) and the rise
// over that as a share of the document (ratio = (peak - own) / document). The PNG reader holds the image,
// its alpha and the plane made of it (about 1.25); the TGA and BMP readers put each row straight into the
// 24-bit pixels and the plane (about 1, where a 32-bit image split afterwards took 2); the writers write
// the rows from the layer and its alpha plane as they go, so a save adds only its buffers (the 8000 x 8000
// PNG: under 420 MiB for load and save, where flattening and an inverted alpha copy took 938).
// VELL_BENCH_PROGRAM names another Vell to measure (an older build, for before-and-after figures).

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>

#include "BenchFolder.h"
#include "bench/BenchSupport.h"
#include "formats/Png.h"
#include "raster/DIBSurface.h"

#include <benchmark/benchmark.h>

namespace {

const std::string& Work() {
    static const std::string folder = [] {
        const std::string path = vell::bench::RunFolder("png_memory");
        vell::bench::MakeScriptFolders(path);
        return path;
    }();
    return folder;
}

const char* const Formats[] = {"png", "tga", "bmp"};

// A valid RGBA image of side x side in the format: gradients with grain under an alpha that runs from
// clear to opaque.
std::string EnsureImage(int32_t side, const std::string& ext) {
    const std::string path = Work() + "/in" + std::to_string(side) + "." + ext;
    if (std::filesystem::exists(path)) return path;
    vell::TDIBSurface image;
    vell::bench::FillGrainyAlphaPicture(image, side);
    if (ext != "png") {
        image.SaveToFileEx(path, -1, image.AlphaPlane.get(), false, false, vell::TPoint{0, 0});
        return path;
    }
    vell::TGLDPNG png;
    vell::AssignToPNG(image, png, -1, -1, image.AlphaPlane.get());
    png.FilterMode = vell::pfAdaptive;
    png.SaveToFile(path);
    return path;
}

void BM_PngPeak(benchmark::State& state) {
    const bool save = state.range(0) != 0;
    const auto side = static_cast<int32_t>(state.range(1));
    const std::string ext = Formats[state.range(2)];
    state.SetLabel(ext + (save ? "-load-save" : "-load"));
    const std::string image = EnsureImage(side, ext);
    vell::bench::ReportScriptPeak(
        state, Work(), "Load,a," + image + "\n" + (save ? "Save,a," + Work() + "/out." + ext + "\n" : ""),
        "document_MiB", double(side) * side * 4 / (1024.0 * 1024.0));
}

void Args(benchmark::internal::Benchmark* b) {
    for (int format = 0; format < static_cast<int>(std::size(Formats)); ++format)
        for (int save : {0, 1})
            for (int side : {4096, 8000})
                b->Args({save, side, format});
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_PngPeak)->Apply(Args);
