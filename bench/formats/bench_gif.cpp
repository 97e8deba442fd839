// Encoding and decoding a GIF of 200 frames of 320 x 240 with a 256-colour global table, beside
// ImageMagick's convert doing the same with the same file in the same run (skipped without it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "formats/GifImage.h"
#include "platform/Stream.h"

using namespace vell;

namespace {

constexpr int32_t Frames = 200;
constexpr int32_t Width = 320;
constexpr int32_t Height = 240;
const char* const Convert = "/usr/bin/convert";

// Pixel-art-like frames: flat shapes that move, gradients and a little noise.
std::unique_ptr<TGIFImage> MakeAnimation() {
    auto gif = std::make_unique<TGIFImage>();
    gif->Header.Width = Width;
    gif->Header.Height = Height;
    // Fills all 256 entries. Entry 1 is 0x010305 + 0x203040 = 0x213345; from entry 222 on the sum
    // passes 24 bits and the mask wraps it, so entry 255 is 0x22323B.
    for (int32_t i = 0; i < 256; ++i)
        gif->Header.ColorMap.AppendColor((i * 0x010305 + 0x203040) & 0xFFFFFF);
    // A fixed seed gives the same frames in every run, which keeps times and file sizes
    // comparable. The sequence goes on from frame to frame, so the grain differs between them.
    uint32_t noise = 12345;
    for (int32_t f = 0; f < Frames; ++f) {
        auto frame = std::make_unique<TGIFSubImage>(gif.get());
        frame->Width = Width;
        frame->Height = Height;
        frame->Data.resize(size_t(Width) * Height);
        for (int32_t y = 0; y < Height; ++y)
            for (int32_t x = 0; x < Width; ++x) {
                // A linear congruential step; the unsigned arithmetic wraps at 32 bits by
                // definition.
                noise = noise * 1664525u + 1013904223u;
                const bool shape = ((x + f * 3) / 24 + (y + f) / 24) % 3 == 0;
                // Shapes use indices 0 to 158, at most (319 + 199) / 4 + 239 / 8 = 129 + 29. The
                // background takes 200 or 201 from one bit of the noise, so the two never share an
                // index.
                frame->Data[size_t(y) * Width + size_t(x)] =
                    shape ? uint8_t((x + f) / 4 + y / 8) : uint8_t(200 + ((noise >> 29) & 1));
            }
        auto gce = std::make_unique<TGIFGraphicControlExtension>(frame.get());
        gce->SetDelayTime(5);
        gce->SetDisposalMethod(1);
        frame->Extensions.AddItem(std::move(gce));
        // Only the first frame carries the loop extension, put at index 0 so that it comes before
        // the graphic control extension added above.
        if (f == 0) frame->Extensions.Insert(0, std::make_unique<TGIFAppExtNSLoop>(frame.get()));
        // Moving the unique_ptr leaves the frame at the same address, so the pointers given to the
        // extensions above stay good.
        gif->AddFrame(std::move(frame));
    }
    return gif;
}

TGIFImage& Animation() {
    static std::unique_ptr<TGIFImage> gif = MakeAnimation();
    return *gif;
}

// Encoded once and shared by the decoders, the file on disk and the byte counter, so they all work
// on the same bytes.
const std::vector<uint8_t>& Encoded() {
    static std::vector<uint8_t> bytes = [] {
        TMemoryStream stream;
        Animation().SaveToStream(stream);
        return stream.Data();
    }();
    return bytes;
}

// The animation as a file (and as ImageMagick's own format for its encoder run), in a scratch folder.
struct TFiles {
    std::string Dir, Gif, Miff, Out;
    TFiles() {
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // array and not a literal.
        char pattern[] = "/tmp/bench_gif_XXXXXX";
        Dir = mkdtemp(pattern);
        Gif = Dir + "/anim.gif";
        Miff = Dir + "/anim.miff";
        Out = Dir + "/out.gif";
        TMemoryStream stream;
        stream.Data() = Encoded();
        stream.SaveToFile(Gif);
    }
    ~TFiles() {
        if (std::system(("rm -rf '" + Dir + "'").c_str()) != 0) {
        }
    }
};

TFiles& Files() {
    static TFiles files;
    return files;
}

bool HaveConvert() {
    // Other programs may also be called convert, so the version text is searched for ImageMagick.
    // The pipeline's status is that of grep, and it is kept, so the shell runs once.
    static const bool have =
        std::system((std::string(Convert) + " -version 2>/dev/null | grep -q ImageMagick").c_str()) == 0;
    return have;
}

void MakeMiff() {
    // The result is tested only to use it. If the conversion fails there is no usable input, and
    // RunConvert then reports the failure.
    if (HaveConvert() &&
        std::system((std::string(Convert) + " " + Files().Gif + " " + Files().Miff).c_str()) != 0) {
    }
}

void BM_GifEncode(benchmark::State& state) {
    TGIFImage& gif = Animation();
    for (auto _ : state) {
        TMemoryStream stream;
        gif.SaveToStream(stream);
        benchmark::DoNotOptimize(stream.Memory());
    }
    state.counters["bytes"] = double(Encoded().size());
}

void BM_GifDecode(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = Encoded();
    for (auto _ : state) {
        TGIFImage gif;
        // Reading moves the stream's position, so each pass opens a new stream over the same
        // bytes.
        TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
        gif.LoadFromStream(stream);
        benchmark::DoNotOptimize(gif.Images.Count());
    }
}

void BM_GifDecodeFile(benchmark::State& state) {
    // Files() writes the file before the loop; compared with BM_GifDecode, the difference is the
    // cost of reading from disk.
    const std::string& file = Files().Gif;
    for (auto _ : state) {
        TGIFImage gif;
        gif.LoadFromFile(file);
        benchmark::DoNotOptimize(gif.Images.Count());
    }
}

void RunConvert(benchmark::State& state, const std::string& arguments) {
    if (!HaveConvert()) {
        state.SkipWithError("ImageMagick's convert is not installed");
        return;
    }
    const std::string command = std::string(Convert) + " " + arguments + " 2>/dev/null";
    // Each pass starts a shell and a convert process, so their start-up is part of the time,
    // unlike in the in-process runs.
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("convert failed");
            break;
        }
}

// Reads all 200 frames and throws them away.
void BM_ConvertDecode(benchmark::State& state) {
    RunConvert(state, Files().Gif + " null:");
}

// Writes the 200 frames as GIF from ImageMagick's own format (whose reading is measured below).
void BM_ConvertEncode(benchmark::State& state) {
    MakeMiff();
    RunConvert(state, Files().Miff + " " + Files().Out);
}

// Subtract this time from that of BM_ConvertEncode to estimate the encoding alone.
void BM_ConvertReadMiff(benchmark::State& state) {
    MakeMiff();
    RunConvert(state, Files().Miff + " null:");
}

} // namespace

BENCHMARK(BM_GifEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifDecodeFile)->Unit(benchmark::kMillisecond);
// The work happens in a child process, which this process's CPU time does not include, so the
// convert runs are measured by the wall clock.
BENCHMARK(BM_ConvertDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertReadMiff)->Unit(benchmark::kMillisecond)->UseRealTime();
