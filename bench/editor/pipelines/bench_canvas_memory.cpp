// The peak resident memory of whole-document script commands against the images they hold: `Vell -c` runs
// of New, New and a whole-layer Fill, a loaded photograph-like BMP turned into 256 colours with and without
// dithering, and Stretch and Copy from a loaded image into a new one, at side x side and 24 bits. Each row
// reports the run's peak (peak_MiB, measured by /usr/bin/time), the pixels of the images involved
// (image_MiB), the peak of a run that makes a 1 x 1 image (own_MiB: the program itself), and the rise over
// that as a share of those pixels (ratio = (peak - own) / image). A command that makes its canvas once,
// fills it in place and quantises row by row stays near 1 (the 256-colour rows hold the 8-bit result beside
// the 24-bit image, 1.33); a Stretch or Copy writes the destination where it stands, near 1 too, and a save
// of a layer with alpha as TGA, TIFF or BMP stays within 1.5 of the layer and its plane.
// VELL_BENCH_PROGRAM names another Vell to measure (an older build, for before-and-after figures).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;

struct TCase {
    const char* Name;
    // %d is the side, %h half of it; a loaded image is in<side>.bmp (or in<half>.bmp).
    const char* Script;
    bool NeedsImage;
    // The pixels of the images involved, in images of side x side.
    double Images = 1;
};

const TCase Cases[] = {
    {"new", "New,a,%d,%d,24\n", false},
    {"new-fill", "New,a,%d,%d,24\nFill,a,255\n", false},
    {"load", "Load,a,in%d.bmp\n", true},
    {"load-256colours", "Load,a,in%d.bmp\nColorDepth,a,8,256,0\n", true},
    {"load-256colours-dither", "Load,a,in%d.bmp\nColorDepth,a,8,256,1\n", true},
    // Drawing into an image writes its layer where it stands: the composite that shared it lets go first.
    {"stretch-half-to-whole", "New,a,%d,%d,24\nLoad,b,in%h.bmp\nStretch,a,0,0,%d,%d,b,0,0,%h,%h,0\n", true,
     1.25},
    {"stretch-whole", "New,a,%d,%d,24\nLoad,b,in%d.bmp\nStretch,a,0,0,%d,%d,b,0,0,%d,%d,1\n", true, 2},
    {"copy-quarter", "New,a,%d,%d,24\nLoad,b,in%d.bmp\nCopy,a,0,0,%h,%h,b,0,0\n", true, 2},
    // A layer with alpha saved by the writers that keep alpha (besides PNG): rows are written as they are
    // made from the layer and its plane.
    {"alpha-save-tga", "Load,a,in%d.bmp\nFillAlpha,a,128\nSave,a,out.tga\n", true, 4.0 / 3},
    {"alpha-save-tif", "Load,a,in%d.bmp\nFillAlpha,a,128\nSave,a,out.tif\n", true, 4.0 / 3},
    {"alpha-save-bmp", "Load,a,in%d.bmp\nFillAlpha,a,128\nSave,a,out.bmp\n", true, 4.0 / 3},
};

const std::string& Work() {
    static const std::string folder = [] {
        const std::string path = vell::bench::RunFolder("canvas_memory");
        vell::bench::MakeScriptFolders(path);
        return path;
    }();
    return folder;
}

// A photograph-like 24-bit BMP of side x side (gradients with grain: many colours), written row by row so
// that this process holds none of it.
void EnsureImage(int32_t side) {
    const std::string path = Work() + "/in" + std::to_string(side) + ".bmp";
    if (fs::exists(path)) return;
    const int64_t rowBytes = (int64_t(side) * 3 + 3) / 4 * 4;
    const int64_t pixelBytes = rowBytes * side;
    std::vector<uint8_t> header(54, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    header[0] = 'B';
    header[1] = 'M';
    put32(2, static_cast<uint32_t>(54 + pixelBytes));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(side));
    put32(22, static_cast<uint32_t>(side));
    header[26] = 1;
    header[28] = 24;
    put32(34, static_cast<uint32_t>(pixelBytes));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), 54);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes), 0);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int32_t grain = int32_t((seed >> 16) % 48);
            row[size_t(x) * 3] = static_cast<uint8_t>((x * 255 / (side - 1) + grain) / 2 + (y & 63));
            row[size_t(x) * 3 + 1] = static_cast<uint8_t>(y * 255 / (side - 1) * 3 / 4 + grain / 2);
            row[size_t(x) * 3 + 2] = static_cast<uint8_t>(((x + y) * 255 / (2 * side)) ^ grain);
        }
        out.write(reinterpret_cast<const char*>(row.data()), rowBytes);
    }
}

std::string Fill(const char* pattern, int32_t side) {
    std::string text;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (p[0] == '%' && (p[1] == 'd' || p[1] == 'h')) {
            text += std::to_string(p[1] == 'd' ? side : side / 2);
            ++p;
        } else {
            text += *p;
        }
    }
    return text;
}

void BM_CanvasPeak(benchmark::State& state) {
    const TCase& c = Cases[state.range(0)];
    const auto side = static_cast<int32_t>(state.range(1));
    state.SetLabel(c.Name);
    if (c.NeedsImage) {
        EnsureImage(side);
        EnsureImage(side / 2);
    }
    vell::bench::ReportScriptPeak(state, Work(), Fill(c.Script, side), "image_MiB",
                                  c.Images * double(side) * side * 3 / (1024.0 * 1024.0));
}

void Args(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(Cases)); ++i)
        for (int side : {4096, 8192})
            b->Args({i, side});
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_CanvasPeak)->Apply(Args);
