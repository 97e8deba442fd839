// Loading a 6000 x 4000 Deflate TIFF (made here with libtiff: gradients with grain, level 6) with the
// check of its strips and tiles to their checksum and without it: RGB in strips of 16 rows and in tiles
// of 256 x 256 (our own sample reader), grey in strips (libtiff's general reader), RGB in one strip
// (read a line at a time) and RGB tiles with a predictor (decoded by libtiff, checked beside it). Arguments:
// the layout, then 1 with the check, 0 without; a third 1 keeps the work on the calling thread (as a pool
// that gives each picture one thread does). Bytes processed count pixel bytes.
#include <benchmark/benchmark.h>

#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/RowSplit.h"
#include "raster/SaveOption.h"
#include "raster/TiffDeflateCheck.h"

using namespace vell;

namespace {

constexpr uint32_t Width = 6000, Height = 4000;

enum TLayout : int { RgbStrips, RgbTiles, GreyStrips, RgbOneStrip, RgbTilesPredictor };

std::string Write(TLayout layout) {
    char path[] = "/tmp/vell-bench-tiff-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    TIFF* tif = TIFFOpen(path, "w");
    const uint16_t samples = layout == GreyStrips ? 1 : 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, Width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, Height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    auto value = [](uint32_t x, uint32_t y, uint32_t c, uint32_t& seed) {
        seed = seed * 1103515245u + 12345u;
        return uint8_t((x * 255 / Width) * (c != 1) + (y * 255 / Height) * (c != 0) / 2 + (seed >> 16) % 12);
    };
    uint32_t seed = 7;
    if (layout == RgbTilesPredictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (layout == RgbTiles || layout == RgbTilesPredictor) {
        constexpr uint32_t T = 256;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, T);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, T);
        std::vector<uint8_t> tile(size_t(T) * T * samples);
        for (uint32_t ty = 0; ty < Height; ty += T)
            for (uint32_t tx = 0; tx < Width; tx += T) {
                for (uint32_t y = 0; y < T; ++y)
                    for (uint32_t x = 0; x < T; ++x)
                        for (uint32_t c = 0; c < samples; ++c)
                            tile[(size_t(y) * T + x) * samples + c] = value(tx + x, ty + y, c, seed);
                TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout == RgbOneStrip ? Height : 16u);
        std::vector<uint8_t> row(size_t(Width) * samples);
        for (uint32_t y = 0; y < Height; ++y) {
            for (uint32_t x = 0; x < Width; ++x)
                for (uint32_t c = 0; c < samples; ++c)
                    row[size_t(x) * samples + c] = value(x, y, c, seed);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
    }
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    return bytes;
}

const std::string& File(TLayout layout) {
    static std::map<TLayout, std::string> files;
    auto it = files.find(layout);
    if (it == files.end()) it = files.emplace(layout, Write(layout)).first;
    return it->second;
}

void BM_LoadDeflateTiff(benchmark::State& state) {
    const auto layout = TLayout(state.range(0));
    const std::string& bytes = File(layout);
    if (bytes.empty()) {
        state.SkipWithError("the TIFF could not be written");
        return;
    }
    SetTiffDeflateCheck(state.range(1) != 0);
    const TLocalRasterThreads threads(state.range(2) != 0 ? 1 : 0);
    for (auto _ : state) {
        TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
        TDIBSurface s;
        s.SetSwappable(false);
        TSaveOption options;
        s.LoadTIFF(stream, options);
        if (!options.ReadLoss.empty()) {
            state.SkipWithError(options.ReadLoss.c_str());
            break;
        }
        benchmark::DoNotOptimize(s.GetScanLine(0));
    }
    SetTiffDeflateCheck(true);
    state.SetBytesProcessed(int64_t(state.iterations()) * Width * Height * (layout == GreyStrips ? 1 : 3));
}

} // namespace

BENCHMARK(BM_LoadDeflateTiff)
    ->ArgNames({"layout", "check", "onethread"})
    ->Args({RgbStrips, 0, 0})
    ->Args({RgbStrips, 1, 0})
    ->Args({RgbStrips, 1, 1})
    ->Args({RgbTiles, 0, 0})
    ->Args({RgbTiles, 1, 0})
    ->Args({RgbTiles, 1, 1})
    ->Args({GreyStrips, 0, 0})
    ->Args({GreyStrips, 1, 0})
    ->Args({GreyStrips, 1, 1})
    ->Args({RgbOneStrip, 0, 0})
    ->Args({RgbOneStrip, 1, 0})
    ->Args({RgbOneStrip, 1, 1})
    ->Args({RgbTilesPredictor, 0, 0})
    ->Args({RgbTilesPredictor, 1, 0})
    ->Args({RgbTilesPredictor, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
