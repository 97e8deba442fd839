// Decoding and encoding a 4096 x 4096 RGBA PNG, with ImageMagick's convert doing the same on the same
// files in the same run for comparison (skipped when /usr/bin/convert is missing). The Gradient rows do
// the same on the 24-bit picture the script benchmark converts: very redundant data, where zlib's own
// work (deflate, inflate, Adler-32) is most of the time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <string>
#include <unistd.h>

#include "formats/Png.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"

using namespace vell;

namespace {

constexpr int32_t Side = 4096;
const char* const Convert = "/usr/bin/convert";

// Drawing-like content: flat shapes, gradients, soft alpha edges and some noise.
TDIBSurface& Picture() {
    static TDIBSurface* s = [] {
        auto* p = new TDIBSurface;
        p->SetSwappable(false);
        p->SetSize(Side, Side, 24);
        p->CreateAlpha();
        uint32_t noise = 12345;
        for (int32_t y = 0; y < Side; ++y) {
            uint8_t* row = p->GetScanLine(y);
            uint8_t* a = p->AlphaPlane->GetScanLine(y);
            for (int32_t x = 0; x < Side; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const bool shape = (x / 64 + y / 64) % 3 == 0;
                row[3 * x] = shape ? uint8_t(x) : uint8_t(0x40 + ((noise >> 29) & 3));
                row[3 * x + 1] = shape ? uint8_t(y) : 0x60;
                row[3 * x + 2] = shape ? uint8_t(x + y) : 0x20;
                a[x] = (x / 256 + y / 256) % 4 == 0 ? uint8_t(x * 255 / Side) : 255;
            }
        }
        return p;
    }();
    return *s;
}

std::string Encode(uint8_t filter) {
    TGLDPNG png;
    AssignToPNG(Picture(), png, -1, -1, Picture().AlphaPlane.get());
    png.FilterMode = filter;
    TMemoryStream m;
    png.SaveToStream(m);
    return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.GetSize()));
}

const std::string& Encoded() {
    static const std::string bytes = Encode(pfAdaptive);
    return bytes;
}

std::string TempFile(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/vell_bench_png_" + std::to_string(getpid()) + name;
}

// Decodes the file bytes once per iteration; pixelBytes is what a pixel of the picture holds.
void RunDecode(benchmark::State& state, const std::string& bytes, int32_t pixelBytes) {
    for (auto _ : state) {
        TGLDPNG png;
        TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
        png.LoadFromStream(stream);
        benchmark::DoNotOptimize(png.GetImageBitmap().Width);
    }
    state.counters["file_MB"] = double(bytes.size()) / 1e6;
    state.SetBytesProcessed(state.iterations() * int64_t(Side) * Side * pixelBytes);
}

void BM_PngDecode(benchmark::State& state) {
    RunDecode(state, Encoded(), 4);
}
BENCHMARK(BM_PngDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: the filter mode (0 adaptive, as the single-frame export writes; 1 None, the default).
void BM_PngEncode(benchmark::State& state) {
    Picture();
    size_t size = 0;
    for (auto _ : state)
        size = Encode(uint8_t(state.range(0))).size();
    state.counters["file_MB"] = double(size) / 1e6;
    state.SetBytesProcessed(state.iterations() * int64_t(Side) * Side * 4);
}
BENCHMARK(BM_PngEncode)->Arg(pfAdaptive)->Arg(pfNone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The script benchmark's picture: smooth gradients with fine detail, 24 bits, no alpha.
TDIBSurface& Gradient() {
    static TDIBSurface* s = [] {
        auto* p = new TDIBSurface;
        p->SetSwappable(false);
        p->SetSize(Side, Side, 24);
        for (int32_t y = 0; y < Side; ++y) {
            uint8_t* row = p->GetScanLine(y);
            for (int32_t x = 0; x < Side; ++x) {
                row[x * 3] = static_cast<uint8_t>(x / 16 + ((x * y) & 15));
                row[x * 3 + 1] = static_cast<uint8_t>(y / 16 + ((x ^ y) & 7));
                row[x * 3 + 2] = static_cast<uint8_t>((x + y) / 32);
            }
        }
        return p;
    }();
    return *s;
}

std::string EncodeGradient() {
    TGLDPNG png;
    AssignToPNG(Gradient(), png, -1, -1, nullptr);
    png.FilterMode = pfAdaptive;
    TMemoryStream m;
    png.SaveToStream(m);
    return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.GetSize()));
}

void BM_PngEncodeGradient(benchmark::State& state) {
    Gradient();
    size_t size = 0;
    for (auto _ : state)
        size = EncodeGradient().size();
    state.counters["file_MB"] = double(size) / 1e6;
    state.SetBytesProcessed(state.iterations() * int64_t(Side) * Side * 3);
}
BENCHMARK(BM_PngEncodeGradient)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngDecodeGradient(benchmark::State& state) {
    static const std::string bytes = EncodeGradient();
    RunDecode(state, bytes, 3);
}
BENCHMARK(BM_PngDecodeGradient)->Unit(benchmark::kMillisecond)->UseRealTime();

// A photograph-like picture: smooth light and shade over the whole frame with sensor-like noise on
// every channel, 24 bits. Its rows mostly take the Paeth and Average filters, whose unfiltering is
// where decoding such files spends its time.
TDIBSurface& Photo() {
    static TDIBSurface* s = [] {
        auto* p = new TDIBSurface;
        p->SetSwappable(false);
        p->SetSize(Side, Side, 24);
        uint32_t noise = 987654321;
        for (int32_t y = 0; y < Side; ++y) {
            uint8_t* row = p->GetScanLine(y);
            for (int32_t x = 0; x < Side; ++x) {
                noise = noise * 1664525u + 1013904223u;
                // Broad gradients bent by a slow wave, like a sky over a landscape.
                const int32_t wave = ((x * 3 + y * 5) / 37 % 64) - 32;
                const int32_t light = 60 + (y * 120) / Side + wave / 2;
                const int32_t n = int32_t((noise >> 24) % 7) - 3;
                row[x * 3] = uint8_t(std::clamp(light + (x * 60) / Side + n, 0, 255));
                row[x * 3 + 1] = uint8_t(std::clamp(light + 20 - (x * 40) / Side + n, 0, 255));
                row[x * 3 + 2] = uint8_t(std::clamp(light / 2 + (y * 80) / Side + wave + n, 0, 255));
            }
        }
        return p;
    }();
    return *s;
}

void BM_PngDecodePhoto(benchmark::State& state) {
    static const std::string bytes = [] {
        TGLDPNG png;
        AssignToPNG(Photo(), png, -1, -1, nullptr);
        png.FilterMode = pfAdaptive;
        TMemoryStream m;
        png.SaveToStream(m);
        return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.GetSize()));
    }();
    RunDecode(state, bytes, 3);
}
BENCHMARK(BM_PngDecodePhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

// Unfiltering Paeth rows of 4096 pixels alone. Args: bytes a pixel, 1 the vector path or 0 the byte loop.
void BM_PngUnfilterPaeth(benchmark::State& state) {
    const auto bpp = int32_t(state.range(0));
    const int64_t n = int64_t(Side) * bpp;
    const auto bytes = static_cast<size_t>(n);
    std::vector<uint8_t> prev(bytes), row(bytes), work(bytes);
    uint32_t noise = 1;
    for (size_t i = 0; i < bytes; ++i) {
        noise = noise * 1664525u + 1013904223u;
        prev[i] = uint8_t(i / 7 + (noise >> 29));
        row[i] = uint8_t(noise >> 27);
    }
    for (auto _ : state) {
        work = row;
        PngUnfilterRow(4, work.data(), prev.data(), n, bpp, state.range(1) != 0);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_PngUnfilterPaeth)->ArgsProduct({{1, 2, 3, 4, 6, 8}, {0, 1}});

bool HaveConvert() {
    return access(Convert, X_OK) == 0;
}

// convert decodes the same file to raw RGBA (process start-up included).
void BM_ImageMagickDecode(benchmark::State& state) {
    if (!HaveConvert()) {
        state.SkipWithError("ImageMagick's convert is missing");
        return;
    }
    const std::string png = TempFile(".png");
    TMemoryStream m;
    m.WriteBuffer(Encoded().data(), int64_t(Encoded().size()));
    m.SaveToFile(png);
    const std::string command = std::string(Convert) + " " + png + " -depth 8 rgba:/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("convert failed");
    std::remove(png.c_str());
    state.SetBytesProcessed(state.iterations() * int64_t(Side) * Side * 4);
}
BENCHMARK(BM_ImageMagickDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// convert encodes the same pixels from raw RGBA to PNG at its default settings.
void BM_ImageMagickEncode(benchmark::State& state) {
    if (!HaveConvert()) {
        state.SkipWithError("ImageMagick's convert is missing");
        return;
    }
    const std::string raw = TempFile(".rgba"), out = TempFile("_out.png");
    {
        TMemoryStream m;
        TDIBSurface& s = Picture();
        std::string row(size_t(Side) * 4, '\0');
        for (int32_t y = 0; y < Side; ++y) {
            const uint8_t* p = s.GetScanLineReadOnly(y);
            const uint8_t* a = s.AlphaPlane->GetScanLineReadOnly(y);
            for (int32_t x = 0; x < Side; ++x) {
                row[4 * x] = char(p[3 * x + 2]);
                row[4 * x + 1] = char(p[3 * x + 1]);
                row[4 * x + 2] = char(p[3 * x]);
                row[4 * x + 3] = char(a[x]);
            }
            m.WriteBuffer(row.data(), int64_t(row.size()));
        }
        m.SaveToFile(raw);
    }
    const std::string command = std::string(Convert) + " -size " + std::to_string(Side) + "x" +
                                std::to_string(Side) + " -depth 8 rgba:" + raw + " " + out;
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("convert failed");
    TMemoryStream written;
    written.LoadFromFile(out);
    state.counters["file_MB"] = double(written.GetSize()) / 1e6;
    std::remove(raw.c_str());
    std::remove(out.c_str());
    state.SetBytesProcessed(state.iterations() * int64_t(Side) * Side * 4);
}
BENCHMARK(BM_ImageMagickEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
