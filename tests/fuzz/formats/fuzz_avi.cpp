// Reads arbitrary bytes as an AVI clip: every stream's frames are decoded in order and then once
// backwards (delta frames and palette changes start over), and the first few become document frames.
#include "document/FrameList.h"
#include "formats/AviDocument.h"
#include "platform/AviCodecs.h"
#include "platform/AviFile.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Enough for real frames, small enough for the fuzzer's memory budget.
constexpr int64_t PixelLimit = int64_t(16) << 20;
// A hostile index can list millions of frames; a few hundred show every path.
constexpr int64_t FrameLimit = 300;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vell::AviFramePixelLimit = PixelLimit;
    vell::SetLoadPixelLimit(PixelLimit);
    try {
        vell::TAviReader reader(
            std::make_unique<vell::TReadOnlyMemoryStream>(data, static_cast<int64_t>(size)));
        for (int32_t s = 0; s < reader.StreamCount(); ++s) {
            std::unique_ptr<vell::TAviGetFrame> frames;
            try {
                frames = std::make_unique<vell::TAviGetFrame>(reader, s);
            } catch (const vell::EVellError&) {
                continue;
            }
            vell::TFrameList doc;
            std::vector<uint8_t> dib;
            const int64_t count = std::min(frames->Length(), FrameLimit);
            for (int64_t f = 0; f < count; ++f) {
                if (!frames->GetFrame(frames->Start() + f, dib)) continue;
                if (doc.Count() < 3) {
                    try {
                        vell::AddAviFrame(doc, dib, 10);
                    } catch (const vell::EVellError&) {
                    }
                }
            }
            for (int64_t f = count - 1; f >= 0 && f >= count - 3; --f)
                frames->GetFrame(frames->Start() + f, dib);
        }
    } catch (const vell::EVellError&) {
    }
    return 0;
}
