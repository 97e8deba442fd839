// Counts the pages of arbitrary bytes, feeds them to the TIFF reader (pages 0 and 1), then writes what it read and reads it again.
// A palette page keeps its own depth (1, 4 or 8 bits) and no alpha; every other page reads as 24 bits.
// The writer always writes 24 bits, so the second read must give the first one's colours and alpha.
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"
#include "raster/TiffPages.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Small pictures keep the search fast; the size checks are the same at any limit.
    SetLoadPixelLimit(int64_t(4) << 20);
    TReadOnlyMemoryStream stream(data, static_cast<int64_t>(size));
    // The note of an open walks the directory chain by itself: whole, or ended at its first fault.
    const TTiffChain chain = ReadTiffChain(stream);
    if (chain.Pages < 0 || chain.Pages > 65535 || chain.End < TTiffChain::TEnd::Whole ||
        chain.End > TTiffChain::TEnd::Cut)
        __builtin_trap();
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
        const bool palette = s.BitCount == 1 || s.BitCount == 4 || s.BitCount == 8;
        if (s.GetEmpty() || !(palette || s.BitCount == 24) || (palette && s.AlphaPlane)) __builtin_trap();
        TMemoryStream saved;
        s.SaveTIFF(saved, s.AlphaPlane.get());
        saved.SetPosition(0);
        TDIBSurface again;
        again.SetSwappable(false);
        TSaveOption options;
        again.LoadTIFF(saved, options);
        if (again.BitCount != 24 || again.Width != s.Width || again.Height != s.Height ||
            bool(again.AlphaPlane) != bool(s.AlphaPlane))
            __builtin_trap();
        for (int32_t y = 0; y < s.Height; ++y)
            for (int32_t x = 0; x < s.Width; ++x) {
                uint8_t r = 0, g = 0, b = 0, r2 = 0, g2 = 0, b2 = 0;
                s.PixelToRGB(s.GetPixel(x, y), r, g, b);
                again.PixelToRGB(again.GetPixel(x, y), r2, g2, b2);
                if (r != r2 || g != g2 || b != b2) __builtin_trap();
                if (s.AlphaPlane && s.AlphaPlane->GetPixel(x, y) != again.AlphaPlane->GetPixel(x, y))
                    __builtin_trap();
            }
    }
    return 0;
}
