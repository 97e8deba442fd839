// Feeds arbitrary bytes to the PNG reader (through a memory stream's own memory or the buffered path,
// with and without the low-depth option), then writes what it read and reads it again: the second
// read must give the same pixels.
#include <cstddef>
#include <cstdint>
#include <new>

#include "formats/Png.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Small pictures keep the search fast; the size checks are the same at any limit.
    SetLoadPixelLimit(int64_t(4) << 20);
    TGLDPNG png;
    png.KeepLowDepth = (data[0] & 1) != 0;
    try {
        if (data[0] & 2) {
            TMemoryStream m;
            m.WriteBuffer(data + 1, int64_t(size - 1));
            m.SetPosition(0);
            png.LoadFromStream(m);
        } else {
            TReadOnlyMemoryStream s(data + 1, int64_t(size - 1));
            png.LoadFromStream(s);
        }
    } catch (const EVellError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    TDIB& image = png.GetImageBitmap();
    if (image.GetEmpty()) __builtin_trap();
    if (png.HasAlpha) {
        TDIB& a = png.GetAlphaBitmap();
        if (a.BitCount != 8 || a.Width != image.Width || a.Height != image.Height) __builtin_trap();
    }
    TDIBSurface surface;
    surface.SetSwappable(false);
    AssignFromPNG(surface, png);

    TMemoryStream saved;
    png.FilterMode = data[0] >> 4;
    png.WriteInterlaced = (data[0] & 4) != 0;
    png.SaveToStream(saved);
    saved.SetPosition(0);
    TGLDPNG again;
    again.KeepLowDepth = true;
    again.LoadFromStream(saved);
    TDIB& back = again.GetImageBitmap();
    if (back.Width != image.Width || back.Height != image.Height || back.BitCount != image.BitCount)
        __builtin_trap();
    // True colour keeps its alpha; palette images keep their palette alpha table (grey alpha samples
    // are not written at 8 bits).
    const bool trueColour = image.BitCount > 8;
    if (trueColour && again.HasAlpha != png.HasAlpha) __builtin_trap();
    for (int32_t y = 0; y < image.Height; ++y)
        for (int32_t x = 0; x < image.Width; ++x) {
            const uint32_t v = image.GetPixel(x, y);
            if (v != back.GetPixel(x, y)) __builtin_trap();
            if (!again.HasAlpha) continue;
            const uint32_t a = again.GetAlphaBitmap().GetPixel(x, y);
            if (trueColour ? a != png.GetAlphaBitmap().GetPixel(x, y)
                           : a != 255u - png.PaletteAlpha[v & 0xFF])
                __builtin_trap();
        }
    return 0;
}
