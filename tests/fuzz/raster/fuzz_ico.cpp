// Feeds arbitrary bytes to the icon reader (every image of the directory, with and without alpha and a
// colour key), then writes each image as a one-image file and reads it again.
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
    SetLoadPixelLimit(int64_t(64) << 20);
    if (size < 2) return 0;
    const bool useAlpha = data[0] & 1;
    const bool alpha32 = data[0] & 2;
    TReadOnlyMemoryStream file(data + 1, static_cast<int64_t>(size - 1));
    for (int32_t index = 0; index < 4; ++index) {
        TDIBSurface s;
        s.SetSwappable(false);
        TPoint hotSpot{};
        bool wasAlpha32 = false;
        int32_t key = useAlpha ? -1 : 0xFF00FF;
        try {
            file.SetPosition(0);
            s.LoadIconEntry(file, index, hotSpot, wasAlpha32, useAlpha, key);
        } catch (const EVellError&) {
            continue;
        } catch (const std::bad_alloc&) {
            continue;
        }
        TMemoryStream saved;
        s.SaveIcon(saved, index & 1, key, s.AlphaPlane.get(), alpha32, hotSpot);
        saved.SetPosition(0);
        TDIBSurface again;
        again.SetSwappable(false);
        TPoint hot2{};
        bool was2 = false;
        int32_t key2 = -1;
        again.LoadIconEntry(saved, 0, hot2, was2, true, key2);
        if (again.Width != s.Width || again.Height != s.Height) __builtin_trap();
    }
    // The whole-file path with the chooser allowed (the default one takes the first image).
    TDIBSurface s;
    s.SetSwappable(false);
    int32_t key = 0;
    bool wasAlpha32 = false;
    TSaveOption options;
    try {
        file.SetPosition(0);
        s.LoadIcon(file, true, true, key, useAlpha, wasAlpha32, options);
    } catch (const EVellError&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
