// Feeds arbitrary bytes to the JPEG decoder and the progressive test, then encodes what was decoded
// (baseline or progressive) and decodes it again.
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/Exceptions.h"
#include "raster/CodecUtil.h"
#include "raster/DIB.h"
#include "raster/JpegCodec.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetLoadPixelLimit(int64_t(4) << 20);
    const bool progressive = IsProgressiveJpegData(data, static_cast<int64_t>(size));
    TDIB dib;
    dib.SetSwappable(false);
    try {
        DecodeJpeg(data, static_cast<int64_t>(size), dib);
    } catch (const EVellError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (dib.BitCount != 24) __builtin_trap();
    const std::vector<uint8_t> again = EncodeJpeg(dib, 50, progressive);
    TDIB back;
    back.SetSwappable(false);
    DecodeJpeg(again.data(), static_cast<int64_t>(again.size()), back);
    if (back.Width != dib.Width || back.Height != dib.Height ||
        IsProgressiveJpegData(again.data(), static_cast<int64_t>(again.size())) != progressive)
        __builtin_trap();
    return 0;
}
