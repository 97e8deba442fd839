// Feeds arbitrary bytes to the TGA reader (with and without alpha), then writes what it read (raw and
// run-length) and reads that again: the second read must give the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Stay inside the fuzzer's memory budget.
    SetLoadPixelLimit(int64_t(64) << 20);
    if (size == 0) return 0;
    TDIBSurface s;
    s.SetSwappable(false);
    int32_t key = -1;
    TSaveOption options;
    try {
        TReadOnlyMemoryStream stream(data + 1, static_cast<int64_t>(size - 1));
        s.LoadTGA(stream, key, options, data[0] & 1);
    } catch (const EVellError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (s.GetEmpty()) __builtin_trap();
    TMemoryStream saved;
    s.SaveTGA(saved, key, data[0] & 2, nullptr);
    saved.SetPosition(0);
    TDIBSurface again;
    again.SetSwappable(false);
    int32_t key2 = -1;
    again.LoadTGA(saved, key2, options, false);
    if (again.Width != s.Width || again.Height != s.Height) __builtin_trap();
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            if (s.BitCount >= 8 && s.GetPixel(x, y) != again.GetPixel(x, y)) __builtin_trap();
    return 0;
}
