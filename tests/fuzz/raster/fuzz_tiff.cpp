// Feeds arbitrary bytes to the TIFF reader (pages 0 and 1), then writes what it read and reads it again.
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Small pictures keep the search fast; the size checks are the same at any limit.
    SetLoadPixelLimit(int64_t(4) << 20);
    TReadOnlyMemoryStream stream(data, static_cast<int64_t>(size));
    for (int32_t page = 0; page < 2; ++page) {
        TDIBSurface s;
        s.SetSwappable(false);
        try {
            stream.SetPosition(0);
            s.LoadTIFFPage(stream, page);
        } catch (const EVellError&) {
            continue;
        } catch (const std::bad_alloc&) {
            continue;
        }
        if (s.GetEmpty() || s.BitCount != 24) __builtin_trap();
        TMemoryStream saved;
        s.SaveTIFF(saved, s.AlphaPlane.get());
        saved.SetPosition(0);
        TDIBSurface again;
        again.SetSwappable(false);
        TSaveOption options;
        again.LoadTIFF(saved, options);
        if (again.Width != s.Width || again.Height != s.Height ||
            bool(again.AlphaPlane) != bool(s.AlphaPlane))
            __builtin_trap();
        for (int32_t y = 0; y < s.Height; ++y)
            for (int32_t x = 0; x < s.Width; ++x)
                if (s.GetPixel(x, y) != again.GetPixel(x, y)) __builtin_trap();
    }
    return 0;
}
